// The Linux keychain backend: the login keyring of the freedesktop Secret Service (gnome-keyring,
// KWallet), reached through libsecret. Items are generic secrets in the default collection with
// the attributes "service" and "account"; their data is stored as bytes, so any text round-trips.
// An item in a locked keyring that cannot be unlocked is a failure of every operation on it,
// never a missing item.
//
// The returned Keychain is safe for concurrent use without external synchronisation (its calls
// are serialised internally; each may block on the session bus).
#pragma once

#include <memory>

#include "core/result.h"
#include "store/keychain.h"

namespace velmari::platform {

// Connects to the Secret Service of the session bus and opens a session with it. Fails with the
// service's error text when there is no session bus or no Secret Service on it.
Result<std::shared_ptr<store::Keychain>, store::KeychainError> open_secret_service_keychain();

}  // namespace velmari::platform
