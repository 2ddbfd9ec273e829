// A scripted updater for tests of the update commands: each step answers what the script says,
// the download hands its pieces to the callback, and every call is counted. The script is shared
// by every updater the backend makes, so a test can change it between calls.
//
// Thread-safety: the script is read and the counters are written under one mutex.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "update/updater.h"

namespace velmari::update::testing {

struct UpdaterScript {
  std::optional<UpdateFailure> make_failure;
  Result<std::optional<UpdateRecord>, UpdateFailure> check = std::optional<UpdateRecord>{};
  std::vector<std::uint64_t> pieces;  // bytes of each piece of the download
  std::optional<std::uint64_t> size;  // the announced size
  std::optional<UpdateFailure> download_failure;  // after the pieces
  std::optional<UpdateFailure> verify_failure;
  std::optional<UpdateFailure> install_failure;
};

struct UpdaterCalls {
  int makes = 0, checks = 0, downloads = 0, verifies = 0, installs = 0;
  std::vector<std::string> downloaded_versions;
  std::vector<UpdaterSettings> settings;
};

class FakeUpdaters {
 public:
  UpdaterScript script() const {
    std::lock_guard lock(mutex_);
    return script_;
  }
  void set_script(UpdaterScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }
  UpdaterCalls calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  static UpdaterBackend backend(std::shared_ptr<FakeUpdaters> fakes) {
    return UpdaterBackend{[fakes](const UpdaterSettings& settings)
                              -> Result<std::unique_ptr<Updater>, UpdateFailure> {
      std::lock_guard lock(fakes->mutex_);
      ++fakes->calls_.makes;
      fakes->calls_.settings.push_back(settings);
      if (fakes->script_.make_failure) return Err(*fakes->script_.make_failure);
      return std::unique_ptr<Updater>(std::make_unique<Fake>(fakes));
    }};
  }

 private:
  class Fake : public Updater {
   public:
    explicit Fake(std::shared_ptr<FakeUpdaters> fakes) : fakes_(std::move(fakes)) {}
    Result<std::optional<UpdateRecord>, UpdateFailure> check() override {
      std::lock_guard lock(fakes_->mutex_);
      ++fakes_->calls_.checks;
      return fakes_->script_.check;
    }
    Result<Archive, UpdateFailure> download(const UpdateRecord& update,
                                            const PieceCallback& on_piece) override {
      UpdaterScript script;
      {
        std::lock_guard lock(fakes_->mutex_);
        ++fakes_->calls_.downloads;
        fakes_->calls_.downloaded_versions.push_back(update.version);
        script = fakes_->script_;
      }
      std::uint64_t total = 0;
      for (auto n : script.pieces) {
        total += n;
        on_piece(n, script.size);
      }
      if (script.download_failure) return Err(*script.download_failure);
      std::vector<std::uint8_t> bytes(total, 0x5a);
      auto archive = Archive::from_bytes(bytes);
      if (!archive) return Err(UpdateFailure{FailureKind::Io, archive.error()});
      return std::move(archive).value();
    }
    Status<UpdateFailure> verify(const Archive&, const UpdateRecord&) override {
      std::lock_guard lock(fakes_->mutex_);
      ++fakes_->calls_.verifies;
      if (fakes_->script_.verify_failure) return Err(*fakes_->script_.verify_failure);
      return Unit{};
    }
    Status<UpdateFailure> install(const Archive&) override {
      std::lock_guard lock(fakes_->mutex_);
      ++fakes_->calls_.installs;
      if (fakes_->script_.install_failure) return Err(*fakes_->script_.install_failure);
      return Unit{};
    }

   private:
    std::shared_ptr<FakeUpdaters> fakes_;
  };

  mutable std::mutex mutex_;
  UpdaterScript script_;
  UpdaterCalls calls_;
};

}  // namespace velmari::update::testing
