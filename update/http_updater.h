// The real updater: the release manifest and the archive over HTTPS (libcurl), the minisign
// verification (libsodium), the installation of the application folder (libarchive, install.h).
//
// Only HTTPS addresses are fetched, the manifest's download address too; plain HTTP to a loopback
// host only when the settings allow it (test builds). Redirects stay on HTTPS. The download is
// written to an unnamed temporary file while it is counted, up to `max_download_bytes`, and is
// verified whole before anything is installed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "update/updater.h"

namespace velmari::update {

struct HttpUpdaterOptions {
  // The running executable; its folder is the installed application folder (install.h).
  std::filesystem::path executable;
  std::string bundle_type = "folder";
  // A certificate file to trust instead of the system's (test builds only); empty: the system's.
  std::string ca_file;
  std::uint64_t max_download_bytes = 1ull << 30;
  long connect_timeout_s = 30;
  long check_timeout_s = 60;
  // The download fails when fewer than 1 byte/s arrive for this long.
  long stall_timeout_s = 60;
};

// The backend of the real updater. Building an updater fails with NoEndpoint when the settings
// name none, Semver when the running version is not a version, UnsupportedOs or UnsupportedArch.
UpdaterBackend http_updater_backend(HttpUpdaterOptions options);

// The canonical reason phrase of an HTTP status ("Not Found"), "<unknown status code>" otherwise.
std::string_view status_reason(long status);

}  // namespace velmari::update
