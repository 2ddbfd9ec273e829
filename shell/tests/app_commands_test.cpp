// The application's command table on the real store: name matching, the rejection texts of the
// store's commands, their command errors, and calls that run side by side.
#include "shell/app/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "shell/app/startup.h"
#include "shell/testing/app_fixture.h"
#include "store/memory_keychain.h"
#include "store/tests/sample_draft.h"
#include "tests/support/temp_dir.h"

namespace velmari::shell {

namespace {

namespace fs = std::filesystem;

using testing::kAccount;
using AppCommandsTest = testing::AppFixture;

// A refused name comes back in the spelling it was sent with, because `call` builds the rejection
// from the name when `handle_command` declines it. The near misses cover a change of case, a
// longer name, a bare prefix of registered names and a registered name with more text behind it.
// The exact case also shows that `profile_close` answers null when no profile is open.
TEST_F(AppCommandsTest, NamesMatchExactly) {
  struct Case {
    const char* label;
    std::string name;
    Response expected;
  };
  const Case cases[] = {
      {"exact", "profile_close", Response::json("null")},
      {"one letter changed in case", "profile_Close", Response::rejected("Command profile_Close not found")},
      {"a letter added", "profile_closer", Response::rejected("Command profile_closer not found")},
      {"7 bytes", "profile", Response::rejected("Command profile not found")},
      {"23 bytes", "profile_close_profile_c", Response::rejected("Command profile_close_profile_c not found")},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, "{}"), c.expected) << c.label;
}

TEST_F(AppCommandsTest, SecretCommandsRejectBadArgumentsBeforeTouchingTheKeychain) {
  struct Case {
    const char* label;
    const char* command;
    const char* args;
    Response expected;
  };
  // The first two rows fail while arguments are read: one key is absent, the other has the wrong
  // type. The third has good arguments and does run, and removing a key that was not stored
  // answers null instead of an error.
  const Case cases[] = {
      {"secret_set without value", "secret_set", R"({"key":"session"})",
       Response::rejected("invalid args `value` for command `secret_set`: command secret_set "
                          "missing required key value")},
      {"secret_get with a number", "secret_get", R"({"key":7})",
       Response::rejected("invalid args `key` for command `secret_get`: invalid type: integer "
                          "`7`, expected a string")},
      {"secret_remove of nothing", "secret_remove", R"({"key":"session"})", Response::json("null")},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.expected) << c.label;
  // The service name is the third value of `FakeApp`'s default `app_info`; with a different one
  // there, this lookup would no longer look where the secrets are kept.
  EXPECT_TRUE(keychain_->items("app.velmari.desktop").empty());

  // The positive half of the check: a valid set leaves exactly one item under the same service
  // name, which shows that the empty result above was not due to looking in the wrong place.
  EXPECT_EQ(call("secret_set", R"({"key":"session","value":"s3"})"), Response::json("null"));
  // The raw literal keeps the inner quotes, since the answer's body is the JSON text of a string
  // and not the bare characters s3.
  EXPECT_EQ(call("secret_get", R"({"key":"session"})"), Response::json(R"("s3")"));
  EXPECT_EQ(keychain_->items("app.velmari.desktop").size(), 1u);
}

TEST_F(AppCommandsTest, ProfileCommandsAnswerTheirCommandErrors) {
  struct Case {
    const char* label;
    const char* command;
    std::string args;
    Response expected;
  };
  // The rows share one application and depend on their order. The account is opened, then deleted
  // while it is open, and only after that does opening it again give the "gelöscht" error. The row
  // in capitals holds the same digits as kAccount, so letter case alone is what gets it refused.
  const Case cases[] = {
      {"open", "profile_open", std::string(R"({"accountId":")") + kAccount + "\"}",
       Response::json("null")},
      {"open in capitals", "profile_open", R"({"accountId":"0F8C2A51-7D3E-4B6A-9C1D-2E5F7A8B9C0D"})",
       Response::error(R"({"code":"invalid","message":"ungültige Kontokennung: 0F8C2A51-7D3E-4B6A-9C1D-2E5F7A8B9C0D"})")},
      {"delete", "profile_delete", std::string(R"({"accountId":")") + kAccount + "\"}",
       Response::json("true")},
      {"open a deleted account", "profile_open", std::string(R"({"accountId":")") + kAccount + "\"}",
       Response::error(std::string(R"({"code":"invalid","message":"das Konto )") + kAccount +
                       R"( ist gelöscht"})")},
      {"missing accountId", "profile_open", "{}",
       Response::rejected("invalid args `accountId` for command `profile_open`: command "
                          "profile_open missing required key accountId")},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.expected) << c.label;
}

// Only the id and the update time vary between drafts; creation time and the single channel are
// fixed. The call is qualified with `velmari::testing` because a plain `testing` would find
// `velmari::shell::testing` in this namespace.
std::string draft_json(const std::string& id, const std::string& updated_at) {
  return velmari::testing::draft_json({.id = id,
                                       .created_at = "2024-03-01T09:00:00Z",
                                       .updated_at = updated_at,
                                       .channel_ids = nlohmann::json::array({"11111111-1111-4111-8111-111111111111"})})
      .dump();
}

// `draft` and `base` are pasted in as JSON text, not as string values. The default therefore
// becomes a JSON null, and a caller passing a time must bring the quotes along, as in
// R"("2024-02-01T00:00:00Z")".
std::string save_args(const std::string& draft, const std::string& base = "null") {
  return std::string(R"({"accountId":")") + kAccount + R"(","draft":)" + draft +
         R"(,"baseUpdatedAt":)" + base + "}";
}

TEST_F(AppCommandsTest, BackupArgumentsAreReadBeforeTheCommandAndNeverShowThePassword) {
  struct Case {
    const char* label;
    const char* command;
    std::string args;
    Response expected;
  };
  // The numeric password has 11 digits, so it would be long enough as text; it is refused for its
  // type, and the message says only "number", while the revision rows quote the value they refuse.
  // 9223372036854775808 is one more than the largest i64, so it is an integer but out of range.
  // The `R"j(` delimiter is needed where a message contains `)"`, which would end a plain raw
  // string early.
  const Case cases[] = {
      {"a password that is a number", "backup_stage",
       std::string(R"({"password":12345678901,"accountId":")") + kAccount + "\"}",
       Response::rejected("invalid args `password` for command `backup_stage`: invalid type: "
                          "number, expected a string")},
      {"a short password", "backup_stage",
       std::string(R"({"password":"kurz","accountId":")") + kAccount + "\"}",
       Response::error(R"j({"code":"password_too_short","message":"Passwort zu kurz (mindestens 10 Zeichen)"})j")},
      {"a fractional revision", "backup_mark", R"({"revision":1.5})",
       Response::rejected("invalid args `revision` for command `backup_mark`: invalid type: "
                          "floating point `1.5`, expected i64")},
      {"a revision as text", "backup_mark", R"({"revision":"7"})",
       Response::rejected("invalid args `revision` for command `backup_mark`: invalid type: "
                          "string \"7\", expected i64")},
      {"a revision above i64", "backup_activate",
       std::string(R"({"accountId":")") + kAccount + R"(","revision":9223372036854775808,"fingerprint":"f"})",
       Response::rejected("invalid args `revision` for command `backup_activate`: invalid value: "
                          "integer `9223372036854775808`, expected i64")},
      {"a null fingerprint for activate", "backup_activate",
       std::string(R"({"accountId":")") + kAccount + R"(","revision":1,"fingerprint":null})",
       Response::rejected("invalid args `fingerprint` for command `backup_activate`: invalid "
                          "type: null, expected a string")},
      {"status without a profile", "backup_status", std::string(R"({"accountId":")") + kAccount + "\"}",
       Response::error(R"j({"code":"store","message":"kein Konto geöffnet (profile_open)"})j")},
      {"discard with nothing staged", "backup_discard", "{}", Response::json("null")},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.expected) << c.label;
  // Checked after all rows, so it covers those refused while reading arguments as well as those
  // that reached their command, such as the short password and the discard.
  EXPECT_TRUE(keychain_->items("app.velmari.desktop").empty());
}

// The fixture's SetUp runs the setup hook but opens no profile, so these calls meet an application
// with its state in place and no account open. The arguments are valid, which leaves the missing
// profile as the reason for the error.
TEST_F(AppCommandsTest, ProfileDataCommandsNeedTheOpenProfile) {
  EXPECT_EQ(call("drafts_list", "{}"),
            Response::error(R"j({"code":"store","message":"kein Konto geöffnet (profile_open)"})j"));
  EXPECT_EQ(call("library_read", R"({"fileName":"x"})"),
            Response::error(R"j({"code":"store","message":"kein Konto geöffnet (profile_open)"})j"));
}

TEST_F(AppCommandsTest, DraftsAndStatisticsThroughTheTable) {
  ASSERT_EQ(call("profile_open", std::string(R"({"accountId":")") + kAccount + "\"}"),
            Response::json("null"));
  const std::string a = "6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70";
  const std::string b = "7a2d3c0f-1e4b-4d6f-8a8b-3c4d5e6f7a81";
  struct Case {
    const char* label;
    const char* command;
    std::string args;
    // The kind is compared for every row. An empty `body` skips the exact comparison, and the loop
    // then checks error and rejected rows by their code or the start of their text.
    Response::Kind kind;
    std::string body;  // exact when set
  };
  // The rows build on each other: "save a" stores the draft with the update time
  // 2024-03-01T09:00:00Z, so the later save based on 2024-02-01T00:00:00Z no longer matches what
  // is stored and must conflict. In the statistics rows, an object with only `views` is refused,
  // while one that spells out the other figures as null is accepted.
  const Case cases[] = {
      {"save a", "draft_save", save_args(draft_json(a, "2024-03-01T09:00:00Z")),
       Response::Kind::Json, "null"},
      {"save b", "draft_save", save_args(draft_json(b, "2024-03-02T09:00:00Z")),
       Response::Kind::Json, "null"},
      {"a stale base is a conflict", "draft_save",
       save_args(draft_json(a, "2024-03-03T09:00:00Z"), R"("2024-02-01T00:00:00Z")"),
       Response::Kind::Error, ""},
      {"baseUpdatedAt absent counts as null", "draft_get", R"({"id":")" + a + "\"}",
       Response::Kind::Json, ""},
      {"postIds must be texts", "draft_mark_scheduled", R"({"id":")" + a + R"(","postIds":[1]})",
       Response::Kind::Rejected,
       "invalid args `postIds` for command `draft_mark_scheduled`: invalid type: integer `1`, "
       "expected a string"},
      {"stats are typed before the command runs", "post_stats_record",
       R"({"postId":"p","day":"2024-03-01","stats":{"views":1}})", Response::Kind::Rejected, ""},
      {"stats record", "post_stats_record",
       R"({"postId":"p","day":"2024-03-01","stats":{"views":5,"reach":null,"reactions":null,"comments":null,"shares":null,"saves":null,"clicks":null,"fetchedAt":"2024-03-01T10:00:00Z"}})",
       Response::Kind::Json, "null"},
  };
  for (const auto& c : cases) {
    const Response r = call(c.command, c.args);
    EXPECT_EQ(r.kind, c.kind) << c.label << ": " << r.body;
    if (!c.body.empty()) EXPECT_EQ(r.body, c.body) << c.label;
    if (c.kind == Response::Kind::Error) {
      // The conflict row is the only one here that expects an error, so the code can be fixed in
      // the loop; a new error row with another code would need its own field.
      EXPECT_EQ(nlohmann::json::parse(r.body)["code"], "conflict") << c.label;
    }
    if (c.kind == Response::Kind::Rejected && c.body.empty()) {
      // `rfind` with position 0 tests for a prefix. The rest of the text, which says what is wrong
      // inside `stats`, is left open.
      EXPECT_EQ(r.body.rfind("invalid args `stats` for command `post_stats_record`: ", 0), 0u)
          << r.body;
    }
  }
  const Response history = call("post_stats_history", R"({"postId":"p"})");
  // An assertion that stops the test, because parsing a body that is not JSON would throw on the
  // next line.
  ASSERT_EQ(history.kind, Response::Kind::Json) << history.body;
  // The refused record named the same post and day with 1 view, so reading 5 shows that the
  // accepted call supplied the entry.
  EXPECT_EQ(nlohmann::json::parse(history.body)[0]["stats"]["views"], 5);
}

TEST_F(AppCommandsTest, TwoDraftsListCallsSentTogetherAreBothAnsweredInFull) {
  ASSERT_EQ(call("profile_open", std::string(R"({"accountId":")") + kAccount + "\"}"),
            Response::json("null"));
  for (int i = 0; i < 20; ++i) {
    // 36 characters of id and the terminating zero. The fixed part has 24 characters and `%012d`
    // adds 12 digits, so i = 7 ends in 000000000007 and each pass saves a draft of its own.
    char id[37];
    std::snprintf(id, sizeof id, "6f1c2b9e-0d3a-4c5e-9f7a-%012d", i);
    ASSERT_EQ(call("draft_save", save_args(draft_json(id, "2024-03-01T09:00:00Z"))),
              Response::json("null"));
  }
  testing::AnswerSlot first, second;
  // Goes to `handle_command` directly because `call` would wait for the first answer before the
  // second command could be sent. Each invocation has its own slot, so the answers cannot be mixed
  // up.
  ASSERT_TRUE(handle_command(table_, *runtime_, *app_,
                             Invoke{"drafts_list", InvokeBody{}, {}, first.responder()}));
  ASSERT_TRUE(handle_command(table_, *runtime_, *app_,
                             Invoke{"drafts_list", InvokeBody{}, {}, second.responder()}));
  for (auto* slot : {&first, &second}) {
    auto answer = slot->wait();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->kind, Response::Kind::Json) << answer->body;
    // Both lists must hold all 20 drafts saved above; an answer cut short or shared out between
    // the two calls would have fewer.
    EXPECT_EQ(nlohmann::json::parse(answer->body).size(), 20u);
    // `wait` leaves the answer in its slot, so the count is still 1 here, and a second answer that
    // had arrived by now would make it 2.
    EXPECT_EQ(slot->answers(), 1);
  }
}

// Every registered command against the command list: its name, whether it receives the
// application state, and its argument keys in their order. The list holds the commands of every
// subsystem that is built; a command of a subsystem not built yet must not be registered at all.
TEST(AppCommandListTest, NamesStateAndArgumentKeysAreTheListedOnes) {
  struct Key {
    const char* name;
    // It must have the right type: a mistyped sample would be refused itself, and the loop below
    // would then not see the next key reported as missing. The empty objects do not disturb this,
    // as each stands last among its command's required keys.
    nlohmann::json sample;  // a value of the key's type
  };
  struct Case {
    const char* command;
    bool app_state;
    // The order matters, since the loop adds the keys one by one and expects the first one still
    // absent to be named.
    std::vector<Key> keys;  // required, in reading order
    // an optional key with a value of the wrong type, or none
    std::optional<Key> optional_key = std::nullopt;
  };
  const nlohmann::json text = "x";
  const nlohmann::json texts = nlohmann::json::array();
  const nlohmann::json account = kAccount;
  // A new command needs a row here, and a removed one must lose its row, or the comparison of
  // names below fails. The position of a row does not matter for that comparison, but it does set
  // the order in which the commands run on the shared application.
  const Case cases[] = {
      {"secret_get", false, {{"key", text}}},
      {"secret_set", false, {{"key", text}, {"value", text}}},
      {"secret_remove", false, {{"key", text}}},
      {"profile_open", true, {{"accountId", account}}},
      {"profile_close", true, {}},
      {"profile_delete", true, {{"accountId", account}}},
      {"drafts_list", true, {}},
      {"draft_get", true, {{"id", text}}},
      {"draft_save", true, {{"accountId", account}, {"draft", nlohmann::json::object()}},
       Key{"baseUpdatedAt", 5}},
      {"draft_mark_scheduled", true, {{"id", text}, {"postIds", texts}}},
      {"draft_drop_post_ids", true, {{"id", text}, {"postIds", texts}}},
      {"draft_delete", true, {{"id", text}}},
      {"account_stats_record", true,
       {{"channelId", text}, {"day", text}, {"stats", nlohmann::json::object()}}},
      {"account_stats_history", true, {{"channelId", text}, {"from", text}, {"to", text}}},
      {"post_stats_record", true,
       {{"postId", text}, {"day", text}, {"stats", nlohmann::json::object()}}},
      {"post_stats_history", true, {{"postId", text}}},
      {"post_stats_delete", true, {{"postIds", texts}}},
      {"media_fingerprint", true, {{"fileName", text}}},
      {"media_remove", true, {{"fileName", text}}},
      {"media_stage", true, {}},
      {"media_stage_discard", true, {{"stage", text}, {"ext", text}}},
      {"media_commit", true, {{"stage", text}, {"ext", text}, {"fileName", text}}},
      {"media_convert_video", true, {{"stage", text}, {"ext", text}, {"fileName", text}},
       Key{"sourceCodec", 5}},
      {"media_decode_image", false, {}},
      {"media_read", true, {{"fileName", text}}},
      {"media_missing", true, {{"fileNames", texts}}},
      {"media_read_range", true, {{"fileName", text}, {"offset", 0}, {"length", 0}}},
      {"library_list", true, {}},
      {"library_add", true, {{"image", nlohmann::json::object()}}},
      {"library_read", true, {{"fileName", text}}},
      {"library_touch", true, {{"id", text}, {"usedAt", text}}},
      {"library_remove", true, {{"id", text}}},
      {"logo_get", true, {}},
      {"logo_set", true, {}},
      {"data_export_stage", true, {}},
      {"data_export_discard", true, {}},
      {"data_export_write", true, {{"accountId", account}, {"server", nlohmann::json::object()}}},
      {"bridge_reply", true, {{"id", text}, {"status", 200}}},
      {"bridge_call_file", true, {{"id", text}}},
      {"bridge_account_set", true, {}},
      {"bridge_busy_set", true, {{"ids", texts}}},
      {"claude_status", true, {}},
      {"claude_setup", true, {}},
      {"apple_calendar_status", false, {}},
      {"apple_calendar_enable", false, {}},
      {"apple_calendar_sync", false, {{"entries", nlohmann::json::object()}}},
      {"apple_calendar_disable", false, {{"owner", nlohmann::json::object()}}},
      {"update_check", true, {}},
      {"update_install", true, {}},
      {"backup_stage", false, {{"password", text}, {"accountId", account}}},
      {"backup_seal", true, {{"accountId", account}, {"pending", false}}},
      {"backup_merge", true, {{"accountId", account}, {"envelope", text}}},
      {"backup_restore", true, {{"password", text}, {"accountId", account}, {"envelope", text}}},
      {"backup_activate", true, {{"accountId", account}, {"revision", 1}, {"fingerprint", text}}},
      {"backup_discard", false, {}},
      {"backup_status", true, {{"accountId", account}}},
      {"backup_mark", true, {{"revision", 1}}, Key{"fingerprint", 5}},
      {"backup_forget", true, {}},
  };

  const CommandTable table = app_commands();
  std::vector<std::string> listed;
  for (const auto& c : cases) listed.emplace_back(c.command);
  // The equality below compares element by element, so it relies on `names` giving its names in
  // sorted order. It catches a command missing on either side.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(table.names(), listed);

  const velmari::testing::TempDir tmp("velmari-command-list");
  const fs::path root = tmp.path();
  auto keychain = std::make_shared<store::MemoryKeychain>();
  {
    TaskRuntime runtime;
    // Without the application state, a command that receives it is refused before any argument
    // is read; the others get as far as their arguments.
    testing::FakeApp bare(root / "bare");
    // The secrets are supplied even to the bare application, so that what it lacks is the state
    // that `setup_app` would add, and the secret commands still get as far as their arguments.
    bare.state().manage<store::Secrets>(store::MemoryKeychain::opener(keychain));
    testing::FakeApp app(root / "data");
    app.state().manage<store::Secrets>(store::MemoryKeychain::opener(keychain));
    ASSERT_TRUE(setup_app(app));

    for (const auto& c : cases) {
      const Response without_state = testing::call_json(table, runtime, bare, c.command, "{}");
      // Comparing two booleans checks both directions: a command listed with state must give
      // exactly this refusal, and one listed without it must give anything else.
      EXPECT_EQ(without_state == Response::rejected(state_not_managed_text(c.command)), c.app_state)
          << c.command << ": " << without_state.body;

      nlohmann::json args = nlohmann::json::object();
      for (const auto& key : c.keys) {
        // For `draft_save`, the empty object must be refused for `accountId`, and the object with
        // only `accountId` for `draft`. A command that read its keys in another order would name
        // the wrong one.
        EXPECT_EQ(testing::call_json(table, runtime, app, c.command, args.dump()),
                  Response::rejected(invalid_args_text(key.name, c.command,
                                                       missing_key_text(c.command, key.name))))
            << c.command << " before " << key.name;
        args[key.name] = key.sample;
      }
      // This call has every required key and may really run, on an application that all rows
      // share. By then `profile_close` and `profile_delete` have had their turn, so later commands
      // find no open profile. That is why only the absence of a missing-key text is checked and
      // not success. The optional key is left out here, so it also proves that leaving it out is
      // accepted.
      const Response full = testing::call_json(table, runtime, app, c.command, args.dump());
      EXPECT_EQ(full.body.find("missing required key"), std::string::npos)
          << c.command << ": " << full.body;
      if (c.optional_key) {
        args[c.optional_key->name] = c.optional_key->sample;
        // All required keys are still in `args`, so the optional one is what can be refused: 5
        // stands where a text belongs. Only the start of the message is compared, which ties the
        // refusal to this key and command and leaves the wording of the type error open.
        const Response mistyped = testing::call_json(table, runtime, app, c.command, args.dump());
        EXPECT_EQ(mistyped.kind, Response::Kind::Rejected) << c.command;
        EXPECT_EQ(mistyped.body.rfind(std::string("invalid args `") + c.optional_key->name +
                                          "` for command `" + c.command + "`: ",
                                      0),
                  0u)
            << mistyped.body;
      }
    }
  }
}

}  // namespace
}  // namespace velmari::shell
