// The libsecret backend against a locked keyring that cannot be unlocked (the private session
// has no prompter): an item behind the lock is a failure of the keychain layer, never a missing
// item, so that no caller takes a stored secret for an absent one or believes it deleted.
// Runs in its own keyring session (scripts/with-keyring.sh), since it leaves the keyring locked.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include "platform/secret/secret_service_keychain.h"
#include "store/secrets.h"

namespace velmari::platform {
namespace {

// Locks the default collection through the Secret Service itself.
void lock_default_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                       nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
  GList* objects = g_list_append(nullptr, collection);
  gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_EQ(locked, 1);
}

TEST(SecretServiceKeychainLocked, AnItemBehindTheLockIsAFailure) {
  auto opened = open_secret_service_keychain();
  ASSERT_TRUE(opened) << opened.error().text;
  store::Keychain& keychain = **opened;
  const std::string service = "app.velmari.desktop.test-" + std::to_string(getpid());
  ASSERT_TRUE(keychain.write(service, "stored", "value"));
  ASSERT_TRUE(keychain.write(service, "sb-auth", "token"));
  lock_default_collection();

  struct Case {
    const char* name;
    bool ok;
  };
  const Case reads[] = {{"stored", false}, {"never-written", true}};
  for (const Case& c : reads) {
    SCOPED_TRACE(std::string("read ") + c.name);
    auto got = keychain.read(service, c.name);
    ASSERT_EQ(bool(got), c.ok);
    if (got) EXPECT_EQ(*got, std::nullopt);
  }
  const Case removes[] = {{"stored", false}, {"never-written", true}};
  for (const Case& c : removes) {
    SCOPED_TRACE(std::string("remove ") + c.name);
    EXPECT_EQ(bool(keychain.remove(service, c.name)), c.ok);
  }
  EXPECT_FALSE(keychain.write(service, "stored", "replaced"));
  EXPECT_FALSE(keychain.read(service, "stored"));  // still there behind the lock

  // Through the store's secrets the page sees the error, not a signed-out state.
  store::Secrets secrets(open_secret_service_keychain);
  secrets.init(service);
  auto got = store::secret_get(secrets, "sb-auth");
  ASSERT_FALSE(got);
  EXPECT_EQ(store::secret_error_to_command_error(got.error()).code, "secret");
  EXPECT_TRUE(got.error().text().starts_with("Schlüsselbund: ")) << got.error().text();
  EXPECT_FALSE(store::secret_remove(secrets, "sb-auth"));
}

}  // namespace
}  // namespace velmari::platform
