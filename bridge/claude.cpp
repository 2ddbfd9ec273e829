// The Claude extension's status and set-up.
#include "bridge/claude.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

#include "bridge/protocol.h"
#include "bridge/relay.h"
#include "contract/conform.h"
#include "contract/json.h"
#include "contract/timestamp.h"
#include "core/decimal.h"
#include "export/zip_writer.h"
#include "store/errors.h"

namespace velmari::bridge {

namespace fs = std::filesystem;
using Json = contract::Json;

namespace {

constexpr std::string_view kPrefix = "local.mcpb.";
constexpr std::string_view kSuffix = ".velmari";

// An empty file gives an empty string; none means that the file could not be opened or that
// reading broke off.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return std::nullopt;
  return bytes;
}

// A file that is missing, unreadable or not valid JSON gives none alike, so callers handle one
// case and need no error text.
std::optional<Json> read_json_file(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  auto parsed = contract::parse_json(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// The extension folders' names in listing order; none when the folder cannot be listed, with
// `missing` telling whether it does not exist.
std::optional<std::vector<std::string>> extension_folders(const fs::path& support, bool* missing) {
  std::error_code ec;
  // The error_code overloads report a failed listing through `ec` instead of throwing. `missing`
  // is written only when the listing fails, so a caller has to initialise it.
  fs::directory_iterator it(support / "Claude Extensions", ec);
  if (ec) {
    if (missing) *missing = ec == std::errc::no_such_file_or_directory;
    return std::nullopt;
  }
  std::vector<std::string> names;
  // A failure part-way ends the listing and keeps the names found so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (is_extension_folder_name(name)) names.push_back(name);
  }
  return names;
}

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

CommandError store_error(std::string message) { return CommandError{"store", std::move(message)}; }

}  // namespace

// The two lengths are checked separately, so the prefix's last dot may also be the suffix's first:
// "local.mcpb.velmari" has 18 characters, one fewer than both together, and is accepted. The
// length check before the second substr keeps the unsigned subtraction from wrapping around.
bool is_extension_folder_name(std::string_view name) {
  return name.size() >= kPrefix.size() && name.substr(0, kPrefix.size()) == kPrefix &&
         name.size() >= kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix &&
         contract::code_points(name) > 0;
}

std::optional<std::array<std::uint64_t, 3>> parse_version_triple(std::string_view version) {
  std::array<std::uint64_t, 3> out{};
  std::size_t part = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = version.find('.', start);
    std::string_view text = version.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Checked before the store below, since a fourth part would land beyond the end of `out`.
    if (part >= 3) return std::nullopt;
    const auto value = parse_plain_decimal(text);
    if (!value) return std::nullopt;
    out[part++] = *value;
    if (end == std::string_view::npos) break;
    // After a trailing dot `start` equals the length, which substr still accepts; the next part is
    // then empty text.
    start = end + 1;
  }
  if (part != 3) return std::nullopt;
  return out;
}

// Unreadable files never make this fail: they show up as null, "missing" or "unknown". The one
// error returned is a status that does not conform to the contract.
Result<Json, CommandError> claude_status(const std::optional<fs::path>& support, const fs::path& data_dir) {
  Json last_contact = nullptr;
  if (auto text = read_file(data_dir / std::string(kLastContactFile))) {
    std::string_view t = *text;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    // The time is written out anew from the parsed value, not passed on as the file spells it;
    // text that does not parse leaves null.
    if (auto at = contract::parse_timestamp(t)) last_contact = at->to_string();
  }

  std::string extension = "unknown";
  Json version = nullptr;
  if (support) {
    bool missing = false;
    auto names = extension_folders(*support, &missing);
    if (!names) {
      extension = missing ? "missing" : "unknown";
    } else if (names->empty()) {
      extension = "missing";
    } else {
      // One folder that is switched on decides for "enabled". "disabled" needs an explicit false
      // from every folder, so one false beside one folder without readable settings gives
      // "unknown".
      bool any_on = false, all_off = true;
      for (const auto& name : *names) {
        auto settings = read_json_file(*support / "Claude Extensions Settings" / (name + ".json"));
        // Null stands for "not stated", which differs from a stated false. Otherwise it points
        // into `settings` and is valid only within this pass of the loop.
        const Json* enabled = nullptr;
        if (settings && settings->is_object()) {
          auto it = settings->find("isEnabled");
          if (it != settings->end() && it->is_boolean()) enabled = &*it;
        }
        if (enabled && enabled->get<bool>()) any_on = true;
        if (!enabled || enabled->get<bool>()) all_off = false;
      }
      extension = any_on ? "enabled" : all_off ? "disabled" : "unknown";
    }
    // The version is looked up whether or not an extension is switched on, from a fresh listing;
    // if that fails, it stays null.
    if (auto again = extension_folders(*support, nullptr)) {
      std::optional<std::array<std::uint64_t, 3>> best;
      for (const auto& name : *again) {
        auto manifest = read_json_file(*support / "Claude Extensions" / name / "manifest.json");
        if (!manifest || !manifest->is_object()) continue;
        auto v = manifest->find("version");
        if (v == manifest->end() || !v->is_string()) continue;
        auto triple = parse_version_triple(v->get_ref<const std::string&>());
        if (!triple) continue;
        // Arrays compare number by number, so {1, 10, 0} beats {1, 9, 3}, which a comparison as
        // text would reverse. Among equals the folder listed last wins.
        if (!best || *triple >= *best) {
          best = triple;
          version = *v;
        }
      }
    }
  }
  Json status = {{"available", true},
                 {"extension", extension},
                 {"extensionVersion", version},
                 {"lastContactAt", last_contact}};
  auto conformed = contract::conform_claude_status(status);
  if (!conformed) return Err(store_error(conformed.error()));
  return std::move(conformed).value();
}

// Finds the secret that installed extensions of exactly this version already carry. Folders
// sharing one secret count once in the set; two different secrets, or none, give no result,
// because no single value would suit them all.
std::optional<std::string> installed_secret(const std::optional<fs::path>& support, std::string_view version) {
  if (!support) return std::nullopt;
  auto names = extension_folders(*support, nullptr);
  if (!names) return std::nullopt;
  std::set<std::string> secrets;
  for (const auto& name : *names) {
    auto manifest = read_json_file(*support / "Claude Extensions" / name / "manifest.json");
    if (!manifest || !manifest->is_object()) continue;
    auto v = manifest->find("version");
    // Another version is merely skipped, whereas a matching manifest without a secret string at
    // the expected place ends the search with none.
    if (v == manifest->end() || !v->is_string() || v->get_ref<const std::string&>() != version) continue;
    const Json* at = &*manifest;
    // This path mirrors the nesting that bundle_manifest writes; change both together, or
    // installed secrets are no longer found.
    for (const char* key : {"server", "mcp_config", "env", "VELMARI_BRIDGE_SECRET"}) {
      // The key must be known to exist first: operator[] on a const object does not insert a
      // missing one.
      if (!at->is_object() || at->find(key) == at->end()) return std::nullopt;
      at = &(*at)[key];
    }
    if (!at->is_string()) return std::nullopt;
    secrets.insert(at->get<std::string>());
  }
  // The size is tested first, so begin() is not dereferenced on an empty set.
  if (secrets.size() != 1 || !is_hex64(*secrets.begin())) return std::nullopt;
  return *secrets.begin();
}

std::string bundle_manifest(std::string_view secret, std::string_view version) {
  const Json manifest = {
      {"manifest_version", "0.3"},
      {"name", "velmari"},
      {"display_name", "velmari"},
      {"version", version},
      {"description",
       "Drafts in the velmari app on this computer: list channels and drafts, create and revise "
       "drafts for the user to review and schedule."},
      {"author", {{"name", "velmari"}, {"url", "https://velmari.app"}}},
      {"homepage", "https://velmari.app"},
      {"server",
       {{"type", "node"},
        {"entry_point", "server/index.mjs"},
        {"mcp_config",
         {{"command", "node"},
          {"args", Json::array({"${__dirname}/server/index.mjs"})},
          {"env",
           {{"VELMARI_BRIDGE_SECRET", secret},
            {"VELMARI_BRIDGE_PORT", std::to_string(kBridgePort)},
            {"VELMARI_VERSION", version},
            {"VELMARI_CLIENT_NAME", "Claude"}}}}}}},
      {"compatibility",
       {{"platforms", Json::array({"darwin", "win32", "linux"})}, {"runtimes", {{"node", ">=20.0.0"}}}}},
  };
  // With the strict handler, dump throws if the secret or the version is not valid UTF-8.
  return manifest.dump(2, ' ', false, Json::error_handler_t::strict);
}

// The script's entry name has to match "entry_point" and the argument path in the manifest.
Result<std::string, CommandError> build_bundle(std::string_view secret, std::string_view version,
                                               std::string_view script) {
  auto bytes = zip::stored_zip({{"manifest.json", bundle_manifest(secret, version)},
                                {"server/index.mjs", std::string(script)}});
  if (!bytes) {
    const auto& e = bytes.error();
    return Err(store_error(e.kind == zip::ZipError::Kind::Io ? store::io_error_text(e.io) : e.text));
  }
  return std::move(bytes).value();
}

namespace {

// Replaces the file at `path` by a new one, for its owner only, holding `bytes`.
Status<CommandError> write_private_file(const fs::path& path, std::string_view bytes) {
  std::error_code ignored;
  // The mode 0600 applies only to a file that open creates, so the old one has to go first. A
  // failed removal can be ignored here, because O_EXCL then makes the open fail.
  fs::remove(path, ignored);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Err(store_error(store::io_error_text({errno, std::system_category()})));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so the loop goes on from `done`; an interrupted
    // call is repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before the close, which may overwrite errno.
      const int e = errno;
      ::close(fd);
      return Err(store_error(store::io_error_text({e, std::system_category()})));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on closing.
  if (::close(fd) != 0) return Err(store_error(store::io_error_text({errno, std::system_category()})));
  return {};
}

}  // namespace

// The checks that need no change come first, and opening the bundle comes last, once the file is
// complete. Each lock is released at the end of its own block, so no two are held together and
// none during file work.
Status<CommandError> claude_setup(BridgeState& state, store::Secrets& secrets, ClaudeDesktop& claude,
                                  const SetupPlaces& places) {
  {
    auto running = state.running.lock();
    if (running.poisoned()) return Err(store_error("lock poisoned"));
    if (!*running) {
      return Err(CommandError{"bridge_unavailable", "Port " + std::to_string(kBridgePort) + " ist belegt"});
    }
  }
  if (places.script.empty()) {
    return Err(CommandError{"bridge_unavailable", "MCP-Server nicht gebündelt (mcp/build.mjs)"});
  }
  const auto support = claude.support_folder();
  std::string secret;
  // Reusing the secret keeps an already installed extension of this version working when set-up is
  // run again.
  if (auto reused = installed_secret(support, places.version)) {
    secret = *reused;
  } else {
    auto fresh = random_hex();
    if (!fresh) return Err(CommandError{"secret", fresh.error()});
    secret = *fresh;
  }
  // Stored before it is published to the bridge: if storing fails, the running bridge keeps its
  // previous secret.
  if (auto written = secrets.write_secret_item(kSecretItem, secret); !written) {
    return Err(store::secret_error_to_command_error(written.error()));
  }
  {
    auto guard = state.secret.lock();
    if (guard.poisoned()) return Err(store_error("lock poisoned"));
    *guard = secret;
  }
  VELMARI_ASSIGN_OR_RETURN(const std::string bundle, build_bundle(secret, places.version, places.script));
  if (!places.cache_dir) return Err(store_error(places.cache_dir.error()));
  std::error_code ec;
  // A folder that already exists is no error here, so repeated set-ups pass.
  fs::create_directories(*places.cache_dir, ec);
  if (ec) return Err(store_error(store::io_error_text(ec)));
  const fs::path file = *places.cache_dir / "velmari.mcpb";
  VELMARI_TRY(write_private_file(file, bundle));
  return claude.open_bundle(file);
}

}  // namespace velmari::bridge
