// Release versions as the updater reads them: semantic versions, compared by precedence.
//
// A manifest's version may carry leading "v" characters and may leave out the minor or patch
// number ("0.3" reads as 0.3.0); numbers have no leading zeros. Build metadata ("+build.1") is
// kept but never ranks: 0.3.0+a and 0.3.0+b have the same precedence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/app_context.h"
#include "core/result.h"

namespace velmari::update {

// The same fields as the configuration's version (major, minor, patch, pre, build).
using Version = config::SemVer;

// Failure: the parser's text, naming what was wrong ("unexpected character 'a' while parsing
// major version number", "empty string, expected a semver version", ...).
Result<Version, std::string> parse_version(std::string_view text);

// Semantic-version precedence: negative, zero or positive as `a` ranks below, with or above `b`.
// A pre-release ranks below its release; pre-release identifiers compare numerically when both
// are numbers, a number ranks below a word, and a longer list ranks above its prefix.
int compare_versions(const Version& a, const Version& b);

}  // namespace velmari::update
