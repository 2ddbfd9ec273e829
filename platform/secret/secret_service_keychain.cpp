// libsecret backend of the Keychain interface. Every GLib object and GError is owned by a
// unique_ptr with its own release function, so no early return leaks one.
#include "platform/secret/secret_service_keychain.h"

#include <libsecret/secret.h>

#include <mutex>
#include <string>

namespace velmari::platform {
namespace {

using store::KeychainError;

const SecretSchema* item_schema() {
  static const SecretSchema schema = {
      "app.velmari.GenericPassword",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &schema;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct HashUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using Attributes = std::unique_ptr<GHashTable, HashUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

KeychainError failure(GError* error, const char* fallback) {
  ErrorPtr owned(error);
  return KeychainError{owned && owned->message ? owned->message : fallback};
}

// Secret Service attributes are UTF-8 texts without NUL; anything else cannot address an item.
bool addressable(std::string_view text) {
  return text.find('\0') == std::string_view::npos &&
         g_utf8_validate_len(text.data(), text.size(), nullptr);
}

KeychainError unaddressable() {
  return KeychainError{"the item name is not a UTF-8 text without NUL characters"};
}

class SecretServiceKeychain final : public store::Keychain {
 public:
  explicit SecretServiceKeychain(SecretService* service) : service_(service) {}

  Result<std::optional<std::string>, KeychainError> read(std::string_view service,
                                                         std::string_view account) override {
    if (!addressable(service) || !addressable(account)) return Err(unaddressable());
    std::lock_guard lock(mu_);
    Attributes attrs = attributes(service, account);
    GError* error = nullptr;
    ValuePtr value(secret_service_lookup_sync(service_.get(), item_schema(), attrs.get(), nullptr,
                                              &error));
    if (error) return Err(failure(error, "lookup failed"));
    if (!value) {
      // The look-up also answers nothing for an item in a locked keyring it could not unlock
      // (no prompt, or the prompt dismissed); that item is there, and answering "none" would let
      // a caller take a stored secret for a missing one.
      VELMARI_TRY(refuse_if_present(attrs.get()));
      return std::optional<std::string>();
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(data ? data : "", data ? length : 0));
  }

  Status<KeychainError> write(std::string_view service, std::string_view account,
                              std::string_view data) override {
    if (!addressable(service) || !addressable(account)) return Err(unaddressable());
    std::lock_guard lock(mu_);
    Attributes attrs = attributes(service, account);
    ValuePtr value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
    std::string label = std::string(account) + " (" + std::string(service) + ")";
    GError* error = nullptr;
    // Storing with attributes that match an existing item replaces that item's data.
    gboolean ok = secret_service_store_sync(service_.get(), item_schema(), attrs.get(),
                                            SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                            nullptr, &error);
    if (!ok || error) return Err(failure(error, "store failed"));
    return {};
  }

  Status<KeychainError> remove(std::string_view service, std::string_view account) override {
    if (!addressable(service) || !addressable(account)) return Err(unaddressable());
    std::lock_guard lock(mu_);
    Attributes attrs = attributes(service, account);
    GError* error = nullptr;
    // FALSE without an error means that nothing was deleted: no such item, which counts as
    // removed, or one in a locked keyring that could not be unlocked, which does not.
    gboolean removed =
        secret_service_clear_sync(service_.get(), item_schema(), attrs.get(), nullptr, &error);
    if (error) return Err(failure(error, "delete failed"));
    if (!removed) return refuse_if_present(attrs.get());
    return {};
  }

 private:
  // An item matching `attrs` that the caller could not reach is a failure; none is no failure.
  // Called with mu_ held.
  Status<KeychainError> refuse_if_present(GHashTable* attrs) {
    GError* error = nullptr;
    GList* found = secret_service_search_sync(service_.get(), item_schema(), attrs,
                                              SECRET_SEARCH_NONE, nullptr, &error);
    if (error) {
      g_list_free_full(found, g_object_unref);
      return Err(failure(error, "search failed"));
    }
    bool present = found != nullptr;
    g_list_free_full(found, g_object_unref);
    if (present) return Err(KeychainError{"the item's keyring is locked and could not be unlocked"});
    return {};
  }

  static Attributes attributes(std::string_view service, std::string_view account) {
    Attributes attrs(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    g_hash_table_insert(attrs.get(), const_cast<char*>("service"),
                        g_strndup(service.data(), service.size()));
    g_hash_table_insert(attrs.get(), const_cast<char*>("account"),
                        g_strndup(account.data(), account.size()));
    return attrs;
  }

  std::mutex mu_;
  std::unique_ptr<SecretService, ObjectUnref> service_;
};

}  // namespace

Result<std::shared_ptr<store::Keychain>, KeychainError> open_secret_service_keychain() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) return Err(failure(error, "no Secret Service"));
  if (error) g_error_free(error);
  return std::shared_ptr<store::Keychain>(std::make_shared<SecretServiceKeychain>(service));
}

}  // namespace velmari::platform
