// The setup hook and the sweep of deleted accounts.
#include "shell/app/startup.h"

#include <dirent.h>

#include <cerrno>
#include <iostream>
#include <system_error>
#include <thread>

#include "bridge/server.h"
#include "media/references.h"
#include "shell/app/app_state.h"
#include "store/data_dir_lock.h"
#include "store/profile.h"
#include "store/secrets.h"
#include "update/install.h"
#include "update/relaunch.h"

namespace velmari::shell {

namespace fs = std::filesystem;

Result<std::size_t, store::ProfileError> sweep_deleted_accounts(const fs::path& data_dir,
                                                                std::ostream& err) {
  const fs::path accounts = data_dir / "accounts";
  std::error_code ec;
  (void)fs::status(accounts, ec);
  if (ec) return std::size_t{0};

  auto listing = list_folder(accounts);
  if (!listing) {
    auto error = store::ProfileError::data_dir(listing.error());
    err << "Lokaler Bestand: Reste gelöschter Konten nicht entfernt: " << error.text() << std::endl;
    return Err(std::move(error));
  }
  return sweep_listed_accounts(accounts, *listing, err);
}

Result<FolderListing, std::error_code> list_folder(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return Err(std::error_code(errno, std::system_category()));
  FolderListing names;
  // A failing read leaves the stream where it was, so the next read goes on after the entry;
  // a folder whose every read fails ends the listing after a few tries.
  int failures_in_a_row = 0;
  while (failures_in_a_row < 16) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno == 0) break;
      names.emplace_back(std::nullopt);
      ++failures_in_a_row;
      continue;
    }
    failures_in_a_row = 0;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(std::string(name));
  }
  ::closedir(dir);
  return names;
}

std::size_t sweep_listed_accounts(const fs::path& accounts, const FolderListing& listing,
                                  std::ostream& err) {
  static constexpr std::string_view kMarkerSuffix = ".deleted";
  std::size_t removed = 0;
  for (const auto& entry : listing) {
    if (!entry) continue;  // an entry that cannot be read is skipped
    const std::string& name = *entry;
    if (name.size() <= kMarkerSuffix.size() ||
        name.compare(name.size() - kMarkerSuffix.size(), kMarkerSuffix.size(), kMarkerSuffix) != 0) {
      continue;
    }
    const std::string id = name.substr(0, name.size() - kMarkerSuffix.size());
    // Only a valid account id can name a folder to remove; the rule also keeps every other name
    // (a path part, capitals, a second suffix) away from the removal.
    if (!store::is_account_id(id)) continue;

    const fs::path folder = accounts / id;
    std::error_code folder_ec;
    (void)fs::symlink_status(folder, folder_ec);
    if (!folder_ec) {
      std::error_code remove_ec;
      fs::remove_all(folder, remove_ec);
      if (remove_ec) {
        err << "Lokaler Bestand: Rest des gelöschten Kontos " << id
            << " nicht entfernt: " << store::io_error_text(remove_ec) << std::endl;
        continue;
      }
      ++removed;
    }
    std::error_code marker_ec;
    fs::remove(accounts / name, marker_ec);
    if (marker_ec) {
      err << "Lokaler Bestand: Rest des gelöschten Kontos " << id
          << " nicht entfernt: " << store::io_error_text(marker_ec) << std::endl;
    }
  }
  if (removed >= 1) {
    err << "Lokaler Bestand: Reste von " << removed << " gelöschten Konten entfernt" << std::endl;
  }
  return removed;
}

std::error_code start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return e.code();
  }
  return {};
}

Status<std::string> start_bridge_thread(App& app, const AppState& state,
                                        const DetachedThreadStarter& start_thread) {
  bridge::BridgeContext context;
  context.events = &app.events();
  context.data_dir = state.data_dir;
  context.state = state.bridge;
  context.slot = state.store;
  if (auto* secrets = app.state().try_get<store::Secrets>()) {
    context.read_secret = [secrets]() -> Result<std::optional<std::string>, std::string> {
      auto value = secrets->read_secret_item(store::kBridgeSecretItem);
      if (!value) return Err(value.error().text());
      return std::move(value).value();
    };
  }
  const std::error_code failed = start_thread(
      [context = std::move(context)]() mutable { bridge::run_bridge(std::move(context)); });
  if (failed) return Err(std::string(kBridgeThreadFailed) + failed.message());
  return {};
}

Status<std::string> setup_app(App& app, const BridgeStarter& start_bridge) {
  if (auto* secrets = app.state().try_get<store::Secrets>()) {
    secrets->init(app.info().identifier);
  }

  auto data_dir = app.folders().app_data_dir();
  if (!data_dir) return Err(std::move(data_dir).error());
  std::error_code ec;
  fs::create_directories(*data_dir, ec);
  if (ec) return Err(store::io_error_text(ec));
  // Before anything in the folder is read or removed: a second instance on the same folder (a
  // network home, another login) would delete what this one just wrote.
  auto data_dir_lock = store::DataDirLock::acquire(*data_dir);
  if (!data_dir_lock) return Err(std::move(data_dir_lock).error());

  (void)sweep_deleted_accounts(*data_dir, std::cerr);
  // What an update left beside the installed folder: the previous folder, kept until the new
  // program was executed (this one), or the folder of an install that was cut short.
  if (auto installed = update::installed_folder(update::running_executable())) {
    (void)update::remove_leftover_update_folders(*installed, std::cerr);
  }

  AppState state{*data_dir, std::make_shared<store::ProfileSlot>(&media::media_references_for_cleaning),
                 std::make_shared<bridge::BridgeState>(), std::move(data_dir_lock).value()};
  if (start_bridge) {
    if (auto started = start_bridge(app, state); !started) return Err(std::move(started).error());
  }
  app.state().manage<AppState>(std::move(state));
  return {};
}

}  // namespace velmari::shell
