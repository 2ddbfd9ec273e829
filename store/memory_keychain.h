// MemoryKeychain: a Keychain held in memory, for tests and the test host. A test can make any
// operation fail (with the text the failure should carry) through a rule it sets.
//
// Safe for concurrent use without external synchronisation.
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "store/keychain.h"

namespace velmari::store {

class MemoryKeychain : public Keychain {
 public:
  enum class Op { Read, Write, Remove };
  // Gives the error text for an operation that is to fail, none to let it run.
  using FailureRule = std::function<std::optional<std::string>(Op op, std::string_view account)>;

  Result<std::optional<std::string>, KeychainError> read(std::string_view service,
                                                         std::string_view account) override;
  Status<KeychainError> write(std::string_view service, std::string_view account,
                              std::string_view data) override;
  Status<KeychainError> remove(std::string_view service, std::string_view account) override;

  void set_failure_rule(FailureRule rule);
  // The accounts of `service` that hold an item, in ascending order, with their data.
  std::map<std::string, std::string> items(std::string_view service) const;

  // An opener that hands out `keychain` itself.
  static KeychainOpener opener(std::shared_ptr<MemoryKeychain> keychain);

 private:
  std::optional<std::string> failure(Op op, std::string_view account) const;

  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  FailureRule rule_;
};

}  // namespace velmari::store
