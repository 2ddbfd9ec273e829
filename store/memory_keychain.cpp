// In-memory keychain double; see memory_keychain.h.
#include "store/memory_keychain.h"

namespace velmari::store {

// Keeps items in one map keyed by service and account, with one mutex guarding both map and
// failure rule. Reads, writes and removals take the lock and ask the rule before touching the map,
// so a call made to fail changes nothing. The rule runs under that non-recursive lock and must not
// call back into the same keychain.
std::optional<std::string> MemoryKeychain::failure(Op op, std::string_view account) const {
  return rule_ ? rule_(op, account) : std::nullopt;
}

Result<std::optional<std::string>, KeychainError> MemoryKeychain::read(std::string_view service,
                                                                       std::string_view account) {
  std::lock_guard lock(mu_);
  if (auto text = failure(Op::Read, account)) return Err(KeychainError{*text});
  auto it = items_.find({std::string(service), std::string(account)});
  // A missing item is a success without a value, distinct from a stored empty string.
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status<KeychainError> MemoryKeychain::write(std::string_view service, std::string_view account,
                                            std::string_view data) {
  std::lock_guard lock(mu_);
  if (auto text = failure(Op::Write, account)) return Err(KeychainError{*text});
  items_[{std::string(service), std::string(account)}] = std::string(data);
  return {};
}

Status<KeychainError> MemoryKeychain::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  if (auto text = failure(Op::Remove, account)) return Err(KeychainError{*text});
  // Erasing an absent key does nothing, so removing twice succeeds.
  items_.erase({std::string(service), std::string(account)});
  return {};
}

void MemoryKeychain::set_failure_rule(FailureRule rule) {
  std::lock_guard lock(mu_);
  rule_ = std::move(rule);
}

std::map<std::string, std::string> MemoryKeychain::items(std::string_view service) const {
  std::lock_guard lock(mu_);
  std::map<std::string, std::string> out;
  for (const auto& [key, data] : items_) {
    if (key.first == service) out[key.second] = data;
  }
  return out;
}

KeychainOpener MemoryKeychain::opener(std::shared_ptr<MemoryKeychain> keychain) {
  // The captured pointer keeps the keychain alive as long as the opener, and repeated opens share
  // its items.
  return [keychain]() -> Result<std::shared_ptr<Keychain>, KeychainError> {
    return std::shared_ptr<Keychain>(keychain);
  };
}

}  // namespace velmari::store
