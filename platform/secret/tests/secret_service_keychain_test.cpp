// The libsecret backend against a real Secret Service (gnome-keyring in a private session bus,
// started by scripts/with-keyring.sh): items are created, replaced, read back byte for byte and
// deleted, and the store's secrets work on top of it.
#include "platform/secret/secret_service_keychain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "store/secrets.h"

namespace velmari::platform {
namespace {

// A service name of this run only, so that runs never see each other's items.
std::string test_service() { return "app.velmari.desktop.test-" + std::to_string(getpid()); }

TEST(SecretServiceKeychain, ItemsRoundTrip) {
  auto opened = open_secret_service_keychain();
  ASSERT_TRUE(opened) << opened.error().text;
  store::Keychain& keychain = **opened;
  const std::string service = test_service();

  auto missing = keychain.read(service, "nothing-here");
  ASSERT_TRUE(missing) << missing.error().text;
  EXPECT_EQ(*missing, std::nullopt);
  EXPECT_TRUE(keychain.remove(service, "nothing-here"));

  const std::string value = std::string("grüße\0zwei\nzeilen", 19) + std::string(20000, 'x');
  ASSERT_TRUE(keychain.write(service, "item", "first"));
  ASSERT_TRUE(keychain.write(service, "item", value));  // replaces, does not add a second item
  auto back = keychain.read(service, "item");
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, value);

  // The same account under another service is another item.
  auto other = keychain.read(service + ".other", "item");
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, std::nullopt);

  ASSERT_TRUE(keychain.remove(service, "item"));
  auto gone = keychain.read(service, "item");
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, std::nullopt);

  auto bad = keychain.read(service, std::string("a\0b", 3));
  EXPECT_FALSE(bad);
}

TEST(SecretServiceKeychain, SecretsOnTheRealKeyring) {
  store::Secrets secrets(open_secret_service_keychain);
  secrets.init(test_service());
  ASSERT_TRUE(secrets.write_secret("sb-auth", "velmari-parts:looks like a header"));
  auto back = secrets.read_secret("sb-auth");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, "velmari-parts:looks like a header");
  auto header = secrets.read_secret_item("sb-auth");
  ASSERT_TRUE(header);
  EXPECT_EQ(*header, "velmari-parts:0:1");

  ASSERT_TRUE(store::secret_remove(secrets, "sb-auth"));
  EXPECT_EQ(*secrets.read_secret("sb-auth"), std::nullopt);
  EXPECT_EQ(*secrets.read_secret_item("sb-auth#0.1"), std::nullopt);
}

}  // namespace
}  // namespace velmari::platform
