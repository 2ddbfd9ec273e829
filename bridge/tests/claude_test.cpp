// The Claude extension's status over fake home folders, and the set-up: the bridge check, the
// secret reused or made, the keychain and bridge state, and the bundle file.
#include "bridge/claude.h"

#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "bridge/protocol.h"
#include "store/memory_keychain.h"
#include "tests/support/temp_dir.h"
#include "tests/support/files.h"

namespace velmari::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using velmari::testing::touch;

// Stands in for the installed app. Tests set support and installed directly; open_bundle then
// either fails with claude_missing, recording nothing, or appends the path to opened so a test can
// compare what was handed over.
class FakeClaude : public ClaudeDesktop {
 public:
  std::optional<fs::path> support;
  bool installed = true;
  std::vector<fs::path> opened;
  std::optional<fs::path> support_folder() const override { return support; }
  Status<CommandError> open_bundle(const fs::path& bundle) override {
    if (!installed) return Err(CommandError{"claude_missing", "Claude ist nicht installiert"});
    opened.push_back(bundle);
    return {};
  }
};

// One installed copy. A nullopt text means the file is not written at all, which lets a case tell
// a missing file from one with unusable content.
struct Extension {
  std::string folder;
  std::optional<std::string> manifest;  // the manifest's text
  std::optional<std::string> settings;  // the settings file's text
};

// Lays the copies out as the code under test looks for them: the manifest inside the copy's own
// folder, the settings in a sibling folder under the copy's name plus .json. An empty list still
// creates the extensions folder.
void install(const fs::path& support, const std::vector<Extension>& extensions) {
  fs::create_directories(support / "Claude Extensions");
  for (const auto& e : extensions) {
    fs::create_directories(support / "Claude Extensions" / e.folder);
    if (e.manifest) touch(support / "Claude Extensions" / e.folder / "manifest.json", *e.manifest);
    if (e.settings) touch(support / "Claude Extensions Settings" / (e.folder + ".json"), *e.settings);
  }
}

// The secret sits at server.mcp_config.env. Without one the whole server member is absent, not
// just the variable.
std::string manifest_of(const std::string& version, const std::optional<std::string>& secret = std::nullopt) {
  json m = {{"version", version}};
  if (secret) m["server"] = {{"mcp_config", {{"env", {{"VELMARI_BRIDGE_SECRET", *secret}}}}}};
  return m.dump();
}

TEST(ClaudeStatus, Table) {
  const std::string on = R"({"isEnabled":true})", off = R"({"isEnabled":false})";
  struct Case {
    const char* name;
    bool home;
    std::optional<std::vector<Extension>> extensions;  // none: no extensions folder
    std::string extension;
    json version;
  };
  // An enabled copy decides over a disabled one, and a copy whose setting is absent or not a
  // boolean gives unknown, not disabled. The version is judged separately: the copy with "yes" as
  // its setting still reports 1.0.0, while 1.2.3-beta.1 beside 1.2 reports null.
  const Case cases[] = {
      {"no home", false, std::nullopt, "unknown", nullptr},
      {"no extensions folder", true, std::nullopt, "missing", nullptr},
      {"only other extensions", true, std::vector<Extension>{{"local.mcpb.other", manifest_of("1.0.0"), on}}, "missing", nullptr},
      {"one on, one off", true,
       std::vector<Extension>{{"local.mcpb.a.velmari", manifest_of("0.2.9"), off}, {"local.mcpb.b.velmari", manifest_of("0.2.14"), on}},
       "enabled", "0.2.14"},
      {"both off", true,
       std::vector<Extension>{{"local.mcpb.a.velmari", manifest_of("0.2.9"), off}, {"local.mcpb.b.velmari", std::nullopt, off}},
       "disabled", "0.2.9"},
      {"off and undetermined", true,
       std::vector<Extension>{{"local.mcpb.a.velmari", manifest_of("1.2.3-beta.1"), off}, {"local.mcpb.b.velmari", manifest_of("1.2"), std::nullopt}},
       "unknown", nullptr},
      {"settings of another type", true,
       std::vector<Extension>{{"local.mcpb.velmari", manifest_of("1.0.0"), R"({"isEnabled":"yes"})"}}, "unknown", "1.0.0"},
  };
  for (const Case& c : cases) {
    velmari::testing::TempDir home;
    const fs::path support = home / "Claude";
    if (c.extensions) install(support, *c.extensions);
    // Without a support folder the answer is unknown, whereas a path whose extensions folder does
    // not exist gives missing. The second argument is the data folder; it holds no contact file
    // here, so lastContactAt is null in each case.
    auto status = claude_status(c.home ? std::optional<fs::path>(support) : std::nullopt, home.path());
    ASSERT_TRUE(status) << c.name << ": " << status.error().message;
    EXPECT_EQ(*status, (json{{"available", true}, {"extension", c.extension}, {"extensionVersion", c.version},
                             {"lastContactAt", nullptr}}))
        << c.name;
  }
}

TEST(ClaudeStatus, LastContactAndTheContractsVersionPattern) {
  velmari::testing::TempDir home;
  // The stored time has an offset and a final line break; the status gives it in UTC, so 10:00 at
  // +02:00 becomes 08:00Z.
  touch(home / "claude-last-contact", "2026-05-01T10:00:00+02:00\n");
  auto status = claude_status(std::nullopt, home.path());
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["lastContactAt"], "2026-05-01T08:00:00Z");
  // Text that is no timestamp counts as no contact and does not fail the status.
  touch(home / "claude-last-contact", "gestern");
  EXPECT_TRUE((*claude_status(std::nullopt, home.path()))["lastContactAt"].is_null());

  // A leading plus makes the whole status fail with the code store, unlike 1.2 in the table above,
  // which merely leaves the version null.
  install(home / "Claude", {{"local.mcpb.velmari", manifest_of("+1.2.3"), std::nullopt}});
  auto refused = claude_status(home / "Claude", home.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "store");
  EXPECT_TRUE(is_extension_folder_name("local.mcpb.velmari"));
  EXPECT_FALSE(is_extension_folder_name("local.mcpb.velmar"));
  // The parts are compared as numbers, so 14 is one part and not two digits. Four parts or an
  // empty middle part give no triple.
  EXPECT_EQ(parse_version_triple("0.2.14"), (std::array<std::uint64_t, 3>{0, 2, 14}));
  EXPECT_EQ(parse_version_triple("1.2.3.4"), std::nullopt);
  EXPECT_EQ(parse_version_triple("1..3"), std::nullopt);
}

// A set-up that would succeed: each test changes just the part it is about. The keychain is shared
// with secrets_ through its opener, so a test can look into it without going through the code
// under test.
class ClaudeSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name given here is the service under which keychain_secret() looks the items up; the two
    // must stay the same.
    secrets_.init("app.velmari.desktop");
    *state_.running.lock() = true;
    claude_.support = home_ / "Claude";
    places_.version = "0.2.14";
    places_.script = "export {};\n";
    places_.cache_dir = home_ / "cache" / "app.velmari.desktop";
  }
  std::string keychain_secret() {
    auto items = keychain_->items("app.velmari.desktop");
    return items.count("local-bridge-secret") ? items["local-bridge-secret"] : "<none>";
  }
  // Dereferences cache_dir, so it may be called only while places_ holds a path and not an error.
  fs::path bundle() { return *places_.cache_dir / "velmari.mcpb"; }

  velmari::testing::TempDir home_;
  std::shared_ptr<store::MemoryKeychain> keychain_ = std::make_shared<store::MemoryKeychain>();
  store::Secrets secrets_{store::MemoryKeychain::opener(keychain_)};
  BridgeState state_;
  FakeClaude claude_;
  SetupPlaces places_;
};

TEST_F(ClaudeSetupTest, ANewSecretGoesEverywhereAndTheBundleIsReproducible) {
  ASSERT_TRUE(claude_setup(state_, secrets_, claude_, places_));
  const std::string secret = state_.secret.lock()->value_or("");
  EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(keychain_secret(), secret);
  ASSERT_EQ(claude_.opened, std::vector<fs::path>{bundle()});
  struct stat st {};
  ASSERT_EQ(::stat(bundle().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string first = velmari::testing::read_file(bundle());
  // The search runs over the raw file, so it finds the secret only because the manifest is stored
  // uncompressed. That the secret is readable there is why the file mode above matters.
  EXPECT_NE(first.find(secret), std::string::npos);
  // A ZIP local file header is 30 bytes long and the entry's name follows it, so this shows that
  // the manifest is the first entry.
  EXPECT_EQ(first.substr(30, 13), "manifest.json");
  // Equal input must give equal bytes, so nothing that varies between runs, such as the current
  // time, may enter the archive.
  EXPECT_EQ(*build_bundle(secret, "0.2.14", "export {};\n"), first);

  // The manifest, pretty-printed with sorted keys and without a final line break.
  const std::string manifest = bundle_manifest(secret, "0.2.14");
  EXPECT_EQ(manifest.rfind("{\n  \"author\": {\n    \"name\": ", 0), 0u) << manifest;
  // The placeholder must reach the manifest literally, not expanded during the set-up.
  EXPECT_NE(manifest.find("\"args\": [\n        \"${__dirname}/server/index.mjs\"\n      ]"), std::string::npos) << manifest;
  EXPECT_NE(manifest.back(), '\n');

  // A second run with that copy installed reuses its secret and writes the same bytes, over a
  // read-only file.
  install(home_ / "Claude", {{"local.mcpb.velmari", manifest_of("0.2.14", secret), std::nullopt}});
  // Takes the write permission away, so the second run has to cope with a file it cannot simply
  // open for writing, and must leave it at 0600 again.
  fs::permissions(bundle(), fs::perms::owner_read);
  ASSERT_TRUE(claude_setup(state_, secrets_, claude_, places_));
  EXPECT_EQ(velmari::testing::read_file(bundle()), first);
  ASSERT_EQ(::stat(bundle().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A secret is reused when the copies agree on it, carry exactly the wanted version and hold 64 hex
// digits. One copy without a secret is enough to prevent reuse, even if the other copy's is fine.
TEST_F(ClaudeSetupTest, WhichInstalledSecretIsReused) {
  // Upper-case digits are valid and come back unchanged, although a newly made secret is lower
  // case.
  const std::string upper(64, 'A');
  const std::string other(64, 'b');
  struct Case {
    const char* name;
    std::vector<Extension> installed;
    std::optional<std::string> reused;
  };
  const Case cases[] = {
      {"upper case kept", {{"local.mcpb.a.velmari", manifest_of("0.2.14", upper), std::nullopt}}, upper},
      {"two agreeing", {{"local.mcpb.a.velmari", manifest_of("0.2.14", upper), std::nullopt},
                        {"local.mcpb.b.velmari", manifest_of("0.2.14", upper), std::nullopt}}, upper},
      {"two differing", {{"local.mcpb.a.velmari", manifest_of("0.2.14", upper), std::nullopt},
                         {"local.mcpb.b.velmari", manifest_of("0.2.14", other), std::nullopt}}, std::nullopt},
      {"one without", {{"local.mcpb.a.velmari", manifest_of("0.2.14"), std::nullopt},
                       {"local.mcpb.b.velmari", manifest_of("0.2.14", upper), std::nullopt}}, std::nullopt},
      {"other version", {{"local.mcpb.a.velmari", manifest_of("v0.2.14", upper), std::nullopt}}, std::nullopt},
      {"63 characters", {{"local.mcpb.a.velmari", manifest_of("0.2.14", upper.substr(1)), std::nullopt}}, std::nullopt},
      {"a g", {{"local.mcpb.a.velmari", manifest_of("0.2.14", upper.substr(1) + "g"), std::nullopt}}, std::nullopt},
  };
  for (const Case& c : cases) {
    velmari::testing::TempDir home;
    install(home / "Claude", c.installed);
    EXPECT_EQ(installed_secret(home / "Claude", "0.2.14"), c.reused) << c.name;
  }
}

// The steps build on each other: the first must leave nothing behind, and the later ones run with
// the secret and bundle the second has written.
TEST_F(ClaudeSetupTest, Failures) {
  *state_.running.lock() = false;
  EXPECT_EQ(claude_setup(state_, secrets_, claude_, places_).error(),
            (CommandError{"bridge_unavailable", "Port 47811 ist belegt"}));
  // The running check comes before the first write, so a refused set-up leaves neither a secret
  // nor a bundle.
  EXPECT_EQ(keychain_secret(), "<none>");
  EXPECT_FALSE(fs::exists(bundle()));

  *state_.running.lock() = true;
  claude_.installed = false;
  EXPECT_EQ(claude_setup(state_, secrets_, claude_, places_).error(),
            (CommandError{"claude_missing", "Claude ist nicht installiert"}));
  // Opening the bundle is the last step. When it fails, the secret stays in the keychain and the
  // bridge state, and the bundle stays on disk.
  EXPECT_NE(keychain_secret(), "<none>");
  EXPECT_EQ(*state_.secret.lock(), keychain_secret());
  EXPECT_TRUE(fs::exists(bundle()));

  // Claude is still marked as not installed here, so getting other codes shows that the script and
  // the cache folder are checked before the bundle is opened. An empty script shares its code with
  // a bridge that is not running.
  places_.script = "";
  EXPECT_EQ(claude_setup(state_, secrets_, claude_, places_).error().code, "bridge_unavailable");
  places_.script = "x";
  places_.cache_dir = Err(std::string("kein Zwischenspeicher"));
  EXPECT_EQ(claude_setup(state_, secrets_, claude_, places_).error(),
            (CommandError{"store", "kein Zwischenspeicher"}));
}

}  // namespace
}  // namespace velmari::bridge
