// Secrets: the application's values in the login keychain, each stored whole under a name, with
// the multi-part item format for reading values that span several items.
//
// Multi-part format: the item with the value's own name holds the header "velmari-parts:"
// <generation>:<count> (generation 0 or 1); the value is the concatenation of the items
// "<name>#<generation>.<index>" for the indexes 1 to count. The writer uses it only for a value
// that itself begins with the marker (so that such a value is never mistaken for a header), and
// always with the count 1; it writes the new part before the header that points to it and
// deletes the other generation's parts only after the header has been replaced.
//
// The service name is set once (`init`) and only read afterwards; the keychain store is set up
// once, by the first item operation that finds the service name set, and a failed set-up is
// remembered for the life of the object. All operations may block on the keychain; a Secrets
// object is safe for concurrent use without external synchronisation (it takes no lock around
// the items: two writers of one name may interleave).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/command_error.h"
#include "core/result.h"
#include "store/keychain.h"

namespace velmari::store {

inline constexpr std::string_view kPartsMarker = "velmari-parts:";

// Items of the shell itself, which the page's commands must neither read nor change.
inline constexpr std::string_view kBridgeSecretItem = "local-bridge-secret";
inline constexpr std::string_view kBackupKeyItem = "backup-key";
inline constexpr std::string_view kBackupKeyPendingItem = "backup-key-pending";

class SecretError {
 public:
  enum class Kind { Keychain, ServiceNotSet, Unavailable, Reserved };

  static SecretError keychain(std::string_view layer_text);     // "Schlüsselbund: {}"
  static SecretError service_not_set();                          // "... (secrets::init)"
  static SecretError unavailable(std::string_view setup_text);   // "Schlüsselbund nicht verfügbar: {}"
  // A page command named an item of the shell or a part item.
  static SecretError reserved(std::string_view name);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

 private:
  SecretError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Code "secret" with the error's text.
CommandError secret_error_to_command_error(const SecretError& error);

// (generation, count) of a header, or none when the text is not one: the marker, a generation of
// 0 or 1 and a count, each a decimal number with an optional leading "+", separated by ":".
std::optional<std::pair<std::uint8_t, std::uint64_t>> parse_parts_header(std::string_view text);

// The name of part `index` of `generation` of the value `name`: "{}#{}.{}".
std::string part_item_name(std::string_view name, unsigned generation, std::uint64_t index);

class Secrets {
 public:
  explicit Secrets(KeychainOpener opener);
  Secrets(const Secrets&) = delete;
  Secrets& operator=(const Secrets&) = delete;

  // Sets the keychain service name if it is still empty; a later call keeps the first name.
  void init(std::string_view service);

  // One keychain item. Fail with ServiceNotSet before init, Unavailable when the keychain store
  // could not be set up, Keychain for the layer's failures (data that is not UTF-8 included).
  Result<std::optional<std::string>, SecretError> read_secret_item(std::string_view name);
  Status<SecretError> write_secret_item(std::string_view name, std::string_view value);
  Status<SecretError> delete_secret_item(std::string_view name);  // a missing item is a success

  // The value under `name`, multi-part values joined; none when there is no item, or when a
  // multi-part value's header does not parse or one of its parts is missing.
  Result<std::optional<std::string>, SecretError> read_secret(std::string_view name);
  // Stores `value` whole and removes leftover part items. The first failing step ends the
  // operation; what was written or deleted before stays.
  Status<SecretError> write_secret(std::string_view name, std::string_view value);
  // Deletes the part items of `generation` from `start` upwards, up to the first missing index.
  Status<SecretError> delete_secret_parts(std::string_view name, unsigned generation,
                                          std::uint64_t start);

 private:
  Result<Keychain*, SecretError> store();

  KeychainOpener opener_;
  std::mutex init_mu_;
  std::string service_;
  std::atomic<bool> service_set_{false};
  std::once_flag setup_once_;
  std::shared_ptr<Keychain> keychain_;
  std::string setup_error_;
};

// The page's commands. They refuse the shell's own items and every part item name (a name
// holding "#") with a Reserved error, so that the page can never read or replace the bridge
// secret or the backup keys; the shell's own code uses the Secrets operations directly.
bool is_reserved_secret_name(std::string_view name);
Result<std::optional<std::string>, SecretError> secret_get(Secrets& secrets, std::string_view key);
Status<SecretError> secret_set(Secrets& secrets, std::string_view key, std::string_view value);
// Deletes the item, then the part items of generation 0 and of generation 1 from index 1; the
// first failure stops the sequence.
Status<SecretError> secret_remove(Secrets& secrets, std::string_view key);

}  // namespace velmari::store
