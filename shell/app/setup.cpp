// The setup hook and the sweep of deleted accounts.
#include "shell/app/startup.h"

#include <iostream>
#include <system_error>

#include "media/references.h"
#include "shell/app_state.h"
#include "store/profile.h"
#include "store/secrets.h"

namespace velmari::shell {

namespace fs = std::filesystem;

Result<std::size_t, store::ProfileError> sweep_deleted_accounts(const fs::path& data_dir,
                                                                std::ostream& err) {
  static constexpr std::string_view kMarkerSuffix = ".deleted";
  const fs::path accounts = data_dir / "accounts";
  std::error_code ec;
  (void)fs::status(accounts, ec);
  if (ec) return std::size_t{0};

  fs::directory_iterator it(accounts, ec);
  if (ec) {
    auto error = store::ProfileError::data_dir(ec);
    err << "Lokaler Bestand: Reste gelöschter Konten nicht entfernt: " << error.text() << std::endl;
    return Err(std::move(error));
  }

  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // an entry that cannot be read ends nothing else; the listing stops here
    const std::string name = it->path().filename().string();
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
    fs::remove(it->path(), marker_ec);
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

Status<std::string> setup_app(App& app) {
  if (auto* secrets = app.state().try_get<store::Secrets>()) {
    secrets->init(app.info().identifier);
  }

  auto data_dir = app.folders().app_data_dir();
  if (!data_dir) return Err(std::move(data_dir).error());
  std::error_code ec;
  fs::create_directories(*data_dir, ec);
  if (ec) return Err(store::io_error_text(ec));

  (void)sweep_deleted_accounts(*data_dir, std::cerr);

  auto slot = std::make_shared<store::ProfileSlot>(&media::referenced_media_files);
  auto bridge = std::make_shared<bridge::BridgeState>();
  app.state().manage<AppState>(AppState{*data_dir, std::move(slot), std::move(bridge)});
  return {};
}

}  // namespace velmari::shell
