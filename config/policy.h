// The content security policy of the documents the shell serves from the embedded files.
//
// Images load only from the page itself, data and blob addresses, the shell's asset scheme and the
// stock-image host; network requests go only to the shell and the three outside origins; inline
// scripts are refused unless their hash is listed, inline styles are allowed. The text must stay
// byte for byte as built here: the first five directives are fixed, the origins are settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.h"

namespace velmari::config {

// The policy text for the given outside origins, directives in their fixed order, "; " between.
std::string build_policy(const Origins& origins);

// The policy with the given script-hash sources added to "script-src" after its own sources.
// A policy without a script-src directive gets one, after default-src's sources. Hashes already
// present are not added twice.
std::string merge_script_hashes(std::string_view policy, const std::vector<std::string>& hashes);

}  // namespace velmari::config
