// The updater: the service the update commands use to look for a newer release, download its
// archive, verify the archive's signature and install it.
//
// The commands build one `Updater` per call from the configured settings through the managed
// `UpdaterBackend` (the real one over HTTPS in http_updater.h; tests hand in doubles). An Updater
// is used by one command call on one thread at a time; the backend is safe for concurrent use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "update/failure.h"
#include "update/update_state.h"

namespace velmari::update {

// The updater settings of the application configuration, with the running version.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // {{target}}, {{arch}}, ... still to fill in
  std::string pubkey;                  // Base64 of a minisign public-key document
  bool require_signed_version = true;
  bool allow_loopback_http = false;    // test builds only: plain HTTP to 127.0.0.1
  std::string current_version;
};

// A downloaded archive: an unnamed temporary file, removed with the object. Move-only.
class Archive {
 public:
  // A file holding `bytes` (for tests and doubles). Failure: the system's text.
  static Result<Archive, std::string> from_bytes(std::span<const std::uint8_t> bytes);
  // An empty unnamed file in the temporary folder. Failure: the system's text.
  static Result<Archive, std::string> create_temporary();
  Archive(Archive&& other) noexcept;
  Archive& operator=(Archive&& other) noexcept;
  ~Archive();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  void set_size(std::uint64_t size) { size_ = size; }
  // The whole file, mapped read-only; empty for an empty file. Failure: the system's text.
  Result<std::span<const std::uint8_t>, std::string> bytes() const;

 private:
  explicit Archive(int fd) : fd_(fd) {}
  void release();
  int fd_ = -1;
  std::uint64_t size_ = 0;
  mutable void* map_ = nullptr;
  mutable std::size_t map_size_ = 0;
};

// Called for every received piece of the download with its length and the announced size
// (Content-Length), when there is one.
using PieceCallback = std::function<void(std::uint64_t bytes, std::optional<std::uint64_t> size)>;

class Updater {
 public:
  virtual ~Updater() = default;
  // Fetches the release manifest. Success: the offered update, or none when the manifest offers
  // no strictly newer version (or the endpoint answered 204). Changes nothing on this computer.
  virtual Result<std::optional<UpdateRecord>, UpdateFailure> check() = 0;
  // Downloads the update's archive, handing each piece to `on_piece`. Failure: transport, status
  // or size failures; no file is left behind.
  virtual Result<Archive, UpdateFailure> download(const UpdateRecord& update,
                                                  const PieceCallback& on_piece) = 0;
  // Verifies the archive against the update's signature with the configured key and the
  // signed-version rule. Touches nothing.
  virtual Status<UpdateFailure> verify(const Archive& archive, const UpdateRecord& update) = 0;
  // Replaces the installed application folder with the verified archive's. On failure the
  // installed folder is as it was (or the failure names where the previous one was left).
  virtual Status<UpdateFailure> install(const Archive& archive) = 0;
};

// The managed state through which the update commands build their updater.
struct UpdaterBackend {
  // Failure: the settings cannot make an updater (no endpoint, unknown platform, ...).
  std::function<Result<std::unique_ptr<Updater>, UpdateFailure>(const UpdaterSettings&)> make;
};

}  // namespace velmari::update
