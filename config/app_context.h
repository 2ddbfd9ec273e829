// The application context: the one immutable configuration object the shell is built from.
//
// Everything the shell needs to open its window, serve the embedded web user interface, admit the
// page's calls to the shell's own and its add-ons' commands, receive deep links and look for
// updates is compiled in; the program reads no configuration file. The build generates the body
// of `generate_context` from one committed settings file per variant (config/<variant>.json), the
// permission manifests and capabilities beside it, the window icon and the web user interface's
// built files. The object is built once per process, before the application is built, and never
// changed afterwards; readers may share it across threads without synchronisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/embedded_assets.h"
#include "config/permissions.h"

namespace velmari::config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // text after "-", empty when absent
  std::string build;  // text after "+", empty when absent

  std::string text() const;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with numbers without leading zeros; none otherwise.
std::optional<SemVer> parse_semver(std::string_view text);

// An address of the form scheme://host[:port][/path]; only what the context needs of it.
struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
};
std::optional<ParsedUrl> parse_url(std::string_view text);

struct WindowConfig {
  std::string label;  // "main": the single-instance callback finds the window by it
  std::string url;    // the document of the embedded files the window opens
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// The origins outside the application, one set per build variant: HTTPS in the release, the local
// stand-in's loopback origins in the local variant. The policy admits the first three.
struct Origins {
  std::string api;              // the service's API
  std::string stock_images;     // the stock-image service's image host
  std::string auth_storage;     // the service's hosted authentication and storage
  std::string release_storage;  // where releases and update manifests are published
  std::string web_site;         // the maker's web site (help, contact and terms pages)
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // with {{target}} and {{arch}} still to fill in
  std::string pubkey;                  // Base64 of a minisign public-key document
  bool require_signed_version = true;
  bool allow_loopback_http = false;   // test builds only: plain HTTP to a loopback host
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// An RGBA image, rows top to bottom, 4 bytes per pixel.
struct Icon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

struct AppContext {
  std::string variant;
  std::string product_name;
  SemVer version;
  std::string identifier;  // reverse-domain, last label "desktop"; also the keychain service
  WindowConfig window;
  Origins origins;
  std::string content_security_policy;  // the policy before script hashes are merged in
  std::string frontend_dist;            // the embedded folder, relative to the build tree
  std::vector<std::string> deep_link_schemes;
  UpdaterConfig updater;
  PackageInfo package;
  Icon window_icon;
  std::vector<std::string> bundle_icons;
  Permissions permissions;
  EmbeddedAssets assets;
};

// What the shell serves for a request path of the page's origin: the embedded file decompressed,
// with its MIME type and, for every answer, the content security policy with the file's script
// hashes merged in. "/" is the window's document. Status 404 for a path not in the table, 500 for
// an entry that does not decompress (reported in `body`).
struct ServedFile {
  int status = 200;
  std::string mime;
  std::string body;
  std::string policy;
};
ServedFile serve_embedded(const AppContext& context, std::string_view path);

// Builds the context. Called once, by start-up, on a thread of its own; nothing else calls it.
// A constant that fails to parse (the version, the development address) throws: start-up reports
// that as a failure of the context's creation.
AppContext generate_context();

}  // namespace velmari::config
