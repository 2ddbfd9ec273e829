// Keychain: the user's login keyring as the store's secrets see it — generic password items,
// each addressed by two texts, the service and the account (the item name), holding one value.
//
// Implementations are safe for concurrent use without external synchronisation. The Linux
// backend (platform/secret) talks to the Secret Service; MemoryKeychain is the test double.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmari::store {

// A failure of the keychain layer, in the layer's own words.
struct KeychainError {
  std::string text;
};

class Keychain {
 public:
  virtual ~Keychain() = default;

  // The item's data, or none when no such item exists. Changes nothing.
  virtual Result<std::optional<std::string>, KeychainError> read(std::string_view service,
                                                                 std::string_view account) = 0;
  // Replaces the data of an existing item, else adds a new one. On failure the item is as it was.
  virtual Status<KeychainError> write(std::string_view service, std::string_view account,
                                      std::string_view data) = 0;
  // Deletes the item; a missing item is a success. On failure the item is as it was.
  virtual Status<KeychainError> remove(std::string_view service, std::string_view account) = 0;
};

// Sets up the process's keychain store: the handle on success, the set-up's error text on failure.
using KeychainOpener = std::function<Result<std::shared_ptr<Keychain>, KeychainError>()>;

}  // namespace velmari::store
