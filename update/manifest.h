// The release manifest: the manifest address from the configured endpoint, the rule for which
// addresses may be fetched, and the reading of the manifest into the update it offers.
//
// Manifest (JSON): `version` (required), `notes`, `pub_date` (RFC 3339), and either `platforms`
// (per platform key an object {url, signature}) or, without it, `url` and `signature` at the top.
// Only a version strictly greater than the running one is offered. Stateless functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "update/failure.h"
#include "update/update_state.h"
#include "update/version.h"

namespace velmari::update {

// What the endpoint variables and the platform keys are filled with.
struct Platform {
  std::string target;       // the operating system: "linux"
  std::string arch;         // "x86", "x86_64", "arm" or "aarch64"
  std::string bundle_type;  // how this copy was installed ("folder"); empty when unknown
};

// The platform this program was built for. Failure: UnsupportedOs or UnsupportedArch.
Result<Platform, UpdateFailure> build_platform(std::string bundle_type);

// The keys looked up in `platforms`, in order: "<target>-<arch>-<bundle_type>" (when the bundle
// type is known), then "<target>-<arch>".
std::vector<std::string> platform_keys(const Platform& platform);

// The endpoint with its variables replaced, each in its percent-encoded and then its plain form:
// {{current_version}} (percent-encoded), {{target}}, {{arch}}, {{bundle_type}}.
std::string fill_endpoint(std::string_view endpoint, std::string_view current_version,
                          const Platform& platform);

// An address the updater may fetch: HTTPS, or plain HTTP to a loopback host (127.0.0.1, ::1,
// localhost) when `allow_loopback_http`. Failure: Url with the parser's text, or InsecureTransport.
// `what` names the address in the refusal ("updater endpoint", "update download URL").
Status<UpdateFailure> check_address(std::string_view url, bool allow_loopback_http,
                                    std::string_view what);

// Reads a 2xx manifest body against the running version. No update when the offered version is
// not strictly greater. Failure: Json ("<text> at line <l> column <c>"), Semver, TargetNotFound,
// TargetsNotFound.
Result<std::optional<UpdateRecord>, UpdateFailure> read_manifest(std::string_view body,
                                                                 const Version& current,
                                                                 const Platform& platform);

}  // namespace velmari::update
