// Keychain secrets over the in-memory keychain: the set-once service name, the set-up failure,
// the multi-part format (generations, headers that do not parse, count 0, gaps) and the page
// commands' refusal of the shell's own items.
#include "store/secrets.h"

#include <gtest/gtest.h>

#include <map>

#include "store/memory_keychain.h"

namespace velmari::store {
namespace {

using Items = std::map<std::string, std::string>;
using Value = std::optional<std::string>;
// Runs the secret calls against an in-memory keychain that the tests also read and write directly,
// so stored items can be compared with what callers see. A value that starts with "velmari-parts:"
// is kept as a header under its own name, giving a generation and a part count, with its data in
// items such as k#0.1; the plain values here are stored whole. Most tests seed items, make one
// call and compare the item map. The page commands sit on top and turn away certain names. Item
// calls fail until init has given the service name.
constexpr const char* kService = "app.velmari.desktop";

class SecretsTest : public ::testing::Test {
 protected:
  // The opener shares keychain_, so items the tests write directly are the ones secrets_ reads,
  // and the reverse.
  SecretsTest() : secrets_(MemoryKeychain::opener(keychain_)) { secrets_.init(kService); }
  // Goes past Secrets, so headers and parts can be put in states that its own writes would not
  // leave. A failed ASSERT ends only this helper, not the test that called it.
  void seed(const Items& items) {
    for (const auto& [name, data] : items) ASSERT_TRUE(keychain_->write(kService, name, data));
  }
  Items items() const { return keychain_->items(kService); }
  // A failed read is recorded and returned as "<error>", so it cannot pass for nullopt, which
  // stands for a successful read that found no value.
  Value read(std::string_view name) {
    auto v = secrets_.read_secret(name);
    EXPECT_TRUE(v) << v.error().text();
    return v ? *v : Value("<error>");
  }

  // Must stay above secrets_: members are initialised in declaration order, and the constructor
  // hands keychain_ to the opener.
  std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
  Secrets secrets_;
};

// The opener would succeed here, so the missing init alone makes the calls fail.
TEST(SecretsSetUp, EveryOperationFailsBeforeTheServiceNameIsSet) {
  Secrets secrets(MemoryKeychain::opener(std::make_shared<MemoryKeychain>()));
  auto got = secret_get(secrets, "sb-auth");
  ASSERT_FALSE(got);
  EXPECT_EQ(secret_error_to_command_error(got.error()),
            (CommandError{"secret", "Schlüsselbund: Dienst nicht gesetzt (secrets::init)"}));
  EXPECT_FALSE(secrets.write_secret("x", "y"));
  EXPECT_FALSE(secrets.delete_secret_item("x"));
}

// Both services are inspected, because the item would land under "second" if the later init
// replaced the name.
TEST(SecretsSetUp, TheFirstServiceNameStays) {
  auto keychain = std::make_shared<MemoryKeychain>();
  Secrets secrets(MemoryKeychain::opener(keychain));
  secrets.init("first");
  secrets.init("second");
  ASSERT_TRUE(secrets.write_secret("x", "y"));
  EXPECT_EQ(keychain->items("first"), (Items{{"x", "y"}}));
  EXPECT_TRUE(keychain->items("second").empty());
}

// The opener counts its calls. Three failed reads with a count of 1 show that the first error is
// kept and given again.
TEST(SecretsSetUp, AFailedSetUpIsRememberedAndNotTriedAgain) {
  int attempts = 0;
  Secrets secrets([&]() -> Result<std::shared_ptr<Keychain>, KeychainError> {
    ++attempts;
    return Err(KeychainError{"no secret service"});
  });
  secrets.init(kService);
  for (int i = 0; i < 3; ++i) {
    auto got = secrets.read_secret("x");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "Schlüsselbund nicht verfügbar: no secret service");
  }
  EXPECT_EQ(attempts, 1);
}

TEST_F(SecretsTest, APlainValueIsStoredAloneAndLeftoverPartsGo) {
  // Clean-up counts upwards in each generation until a part is missing. It removes k#0.1, k#0.2
  // and k#1.1, then finds no k#1.2 and never reaches k#1.3.
  seed({{"k#0.1", "a"}, {"k#0.2", "b"}, {"k#1.1", "c"}, {"k#1.3", "beyond a gap"}});
  ASSERT_TRUE(secrets_.write_secret("k", std::string(100000, 'v')));
  EXPECT_EQ(items(), (Items{{"k", std::string(100000, 'v')}, {"k#1.3", "beyond a gap"}}));
  EXPECT_EQ(read("k"), std::string(100000, 'v'));
}

// A value that itself starts with the marker would be read back as a header, so even a short one
// goes into a part. The steps share one keychain and depend on their order: generations 0, 1, 0,
// each write also removing the parts of the one before.
TEST_F(SecretsTest, MarkerValuesAlternateGenerations) {
  // Each write puts the value into part 1 of the generation the current header does not use.
  struct Step {
    const char* value;
    Items after;
  };
  const Step steps[] = {
      {"velmari-parts:", {{"k", "velmari-parts:0:1"}, {"k#0.1", "velmari-parts:"}}},
      {"velmari-parts:1:9", {{"k", "velmari-parts:1:1"}, {"k#1.1", "velmari-parts:1:9"}}},
      {"velmari-parts:x", {{"k", "velmari-parts:0:1"}, {"k#0.1", "velmari-parts:x"}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.value);
    ASSERT_TRUE(secrets_.write_secret("k", s.value));
    EXPECT_EQ(items(), s.after);
    EXPECT_EQ(read("k"), s.value);
  }
  // A plain value afterwards clears the parts of both generations.
  ASSERT_TRUE(secrets_.write_secret("k", "plain"));
  EXPECT_EQ(items(), (Items{{"k", "plain"}}));
}

// Only a header that parses as generation 0 sends the new value to generation 1; everything else
// leads to generation 0. The "0:2" header has no parts behind it, so the choice rests on the
// header alone.
TEST_F(SecretsTest, GenerationFollowsOnlyAGenerationZeroHeader) {
  struct Case {
    const char* name;
    Items before;
    const char* part_written;
  };
  const Case cases[] = {
      {"no item", {}, "k#0.1"},
      {"plain value", {{"k", "plain"}}, "k#0.1"},
      {"header of generation 0", {{"k", "velmari-parts:0:2"}}, "k#1.1"},
      {"header of generation 1", {{"k", "velmari-parts:1:1"}}, "k#0.1"},
      {"header that does not parse", {{"k", "velmari-parts:0"}}, "k#0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A keychain per case keeps the parts of one case from deciding the next; the fixture's own
    // pair is not used.
    auto keychain = std::make_shared<MemoryKeychain>();
    Secrets secrets(MemoryKeychain::opener(keychain));
    secrets.init(kService);
    for (const auto& [n, d] : c.before) ASSERT_TRUE(keychain->write(kService, n, d));
    ASSERT_TRUE(secrets.write_secret("k", "velmari-parts:v"));
    EXPECT_EQ(keychain->items(kService).count(c.part_written), 1u);
    auto back = secrets.read_secret("k");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "velmari-parts:v");
  }
}

// A header that does not parse, or a missing part, reads as no value and not as an error. Count 0
// differs from both: it is a present, empty string.
TEST_F(SecretsTest, ReadingHeaders) {
  struct Case {
    const char* name;
    Items items;
    Value expected;
  };
  // "+1:+2" parses as generation 1 with 2 parts, giving "ab" + "cd"; the k#0.1 item shows that the
  // other generation is not mixed in. A count of 3 without part 2 gives nothing, not "ac". Without
  // its final colon the marker is ordinary text and comes back as it is.
  const Case cases[] = {
      {"missing item", {}, std::nullopt},
      {"plain value", {{"k", "hello"}}, "hello"},
      {"marker without its last byte", {{"k", "velmari-parts"}}, "velmari-parts"},
      {"generation 2", {{"k", "velmari-parts:2:1"}, {"k#2.1", "x"}}, std::nullopt},
      {"no colon after the marker", {{"k", "velmari-parts:01"}}, std::nullopt},
      {"generation not a number", {{"k", "velmari-parts:a:1"}}, std::nullopt},
      {"generation overflows a byte", {{"k", "velmari-parts:256:1"}}, std::nullopt},
      {"count followed by a colon", {{"k", "velmari-parts:0:1:2"}, {"k#0.1", "x"}}, std::nullopt},
      {"empty count", {{"k", "velmari-parts:0:"}}, std::nullopt},
      {"count 0", {{"k", "velmari-parts:0:0"}}, ""},
      {"plus signs", {{"k", "velmari-parts:+1:+2"}, {"k#1.1", "ab"}, {"k#1.2", "cd"}, {"k#0.1", "no"}},
       "abcd"},
      {"double plus", {{"k", "velmari-parts:++1:1"}, {"k#1.1", "x"}}, std::nullopt},
      {"gap at part 2", {{"k", "velmari-parts:0:3"}, {"k#0.1", "a"}, {"k#0.3", "c"}}, std::nullopt},
      {"part data is never a header",
       {{"k", "velmari-parts:0:1"}, {"k#0.1", "velmari-parts:1:1"}, {"k#1.1", "no"}},
       "velmari-parts:1:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto keychain = std::make_shared<MemoryKeychain>();
    Secrets secrets(MemoryKeychain::opener(keychain));
    secrets.init(kService);
    for (const auto& [n, d] : c.items) ASSERT_TRUE(keychain->write(kService, n, d));
    auto got = secrets.read_secret("k");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.expected);
  }
}

// The first count is 2^64 - 1, the largest that fits; one more is refused and does not wrap to 0.
// A minus sign is refused even before 0, and the marker must stand at the very start.
TEST(PartsHeader, Parses) {
  using P = std::pair<std::uint8_t, std::uint64_t>;
  EXPECT_EQ(parse_parts_header("velmari-parts:1:18446744073709551615"),
            (P{1, 18446744073709551615u}));
  EXPECT_EQ(parse_parts_header("velmari-parts:0:18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_parts_header("velmari-parts:-0:1"), std::nullopt);
  EXPECT_EQ(parse_parts_header("xvelmari-parts:0:1"), std::nullopt);
}

// Removes k#0.1 and k#0.2, finds no k#0.3 and stops there with success, so k#0.4 stays.
TEST_F(SecretsTest, DeletingPartsStopsAtTheFirstGap) {
  seed({{"k#0.1", "a"}, {"k#0.2", "b"}, {"k#0.4", "d"}});
  ASSERT_TRUE(secrets_.delete_secret_parts("k", 0, 1));
  EXPECT_EQ(items(), (Items{{"k#0.4", "d"}}));
}

// Removing twice is harmless. The second call clears the parts of both generations, although the
// header names only generation 1.
TEST_F(SecretsTest, RemoveOfANameWithoutItemsSucceeds) {
  EXPECT_TRUE(secret_remove(secrets_, "sb-auth"));
  seed({{"sb-auth", "velmari-parts:1:1"}, {"sb-auth#1.1", "x"}, {"sb-auth#0.1", "y"}, {"other", "z"}});
  EXPECT_TRUE(secret_remove(secrets_, "sb-auth"));
  EXPECT_EQ(items(), (Items{{"other", "z"}}));
}

// The rule fails only the removal of k#0.1, so seeding and the write of k go through and the error
// comes from the clean-up. A caller that gets this error may therefore already have the new value
// stored.
TEST_F(SecretsTest, KeychainFailuresCarryTheLayersText) {
  keychain_->set_failure_rule([](MemoryKeychain::Op op, std::string_view account)
                                  -> std::optional<std::string> {
    if (op == MemoryKeychain::Op::Remove && account == "k#0.1") return "locked";
    return std::nullopt;
  });
  seed({{"k#0.1", "old"}});
  auto done = secrets_.write_secret("k", "new");
  ASSERT_FALSE(done);
  EXPECT_EQ(secret_error_to_command_error(done.error()),
            (CommandError{"secret", "Schlüsselbund: locked"}));
  // Nothing is rolled back: the value was written before the failing clean-up.
  EXPECT_EQ(items(), (Items{{"k", "new"}, {"k#0.1", "old"}}));
}

TEST_F(SecretsTest, AFailedLookUpBeforeAWriteCountsAsNoItem) {
  keychain_->set_failure_rule([](MemoryKeychain::Op op, std::string_view account)
                                  -> std::optional<std::string> {
    if (op == MemoryKeychain::Op::Read && account == "k") return "busy";
    return std::nullopt;
  });
  // Had this header been read, the new part would go to k#1.1; finding k#0.1 proves that the
  // failed look-up did not count.
  seed({{"k", "velmari-parts:0:1"}});
  ASSERT_TRUE(secrets_.write_secret("k", "velmari-parts:z"));
  EXPECT_EQ(items().count("k#0.1"), 1u);  // generation 0, as for a missing item
}

// The bytes FF and FE never occur in UTF-8. Such data is an error, unlike a malformed header,
// which reads as no value.
TEST_F(SecretsTest, DataThatIsNotUtf8IsAKeychainError) {
  seed({{"k", std::string("\xff\xfe", 2)}});
  auto got = secrets_.read_secret("k");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), SecretError::Kind::Keychain);
}

// Names holding "#" are refused because that sign separates a name from its part number; a page
// could otherwise change a single part of a stored value. The bare "#" is refused although no such
// item exists.
TEST_F(SecretsTest, PageCommandsRefuseTheShellsOwnItems) {
  seed({{"local-bridge-secret", "bearer"}, {"backup-key", "k1"}, {"backup-key-pending", "k2"},
        {"sb-auth#0.1", "part"}});
  // Taken before the refused calls, so the comparison afterwards shows that none of them changed,
  // added or removed an item.
  const Items before = items();
  for (const char* name : {"local-bridge-secret", "backup-key", "backup-key-pending",
                           "sb-auth#0.1", "#"}) {
    SCOPED_TRACE(name);
    auto got = secret_get(secrets_, name);
    ASSERT_FALSE(got);
    EXPECT_EQ(secret_error_to_command_error(got.error()).code, "secret");
    EXPECT_FALSE(secret_set(secrets_, name, "overwritten"));
    EXPECT_FALSE(secret_remove(secrets_, name));
  }
  EXPECT_EQ(items(), before);
  // The shell's own code still reaches them, and similar names stay the page's.
  EXPECT_EQ(read("local-bridge-secret"), "bearer");
  // The reserved names match as a whole, not as prefixes: "backup-key2" is accepted.
  EXPECT_TRUE(secret_set(secrets_, "backup-key2", "mine"));
  EXPECT_EQ(*secret_get(secrets_, "backup-key2"), "mine");
}

}  // namespace
}  // namespace velmari::store
