// The export document: the joined server and local parts read and written back through the
// contract's DataExport type, with the readers' exact texts, and the printed form of the archive's
// "velmari-export.json" against a byte-exact golden file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "contract/json.h"
#include "export/document.h"
#include "export/tests/support.h"

namespace velmari::data_export {
namespace {

// Built during static initialisation, before any test runs, so VELMARI_SOURCE_DIR has to be in the
// environment when the binary starts. The trailing slash lets callers append a bare file name.
const std::string kFixtures = std::string(std::getenv("VELMARI_SOURCE_DIR")) + "/export/tests/fixtures/";

using testing::read_file;

// Each call reads and parses the file anew and returns a value of its own, so a test may change
// what it gets without touching another test. The parse result is dereferenced unchecked: a
// fixture has to be valid JSON.
Json fixture(const char* name) { return *contract::parse_json(read_file(kFixtures + name)); }

// The logo is handed over as a second argument beside the whole local JSON. Since `local` is
// const, looking up "logo" cannot insert it, so the fixture must have that key.
LocalPart fixture_local() {
  const Json local = fixture("local.json");
  return local_part(local, local["logo"]);
}

// This instant ends up in the golden file as `exportedAt`, so changing it means writing that file
// anew. Its fraction is not zero, which keeps it clear of the shortening that a whole second gets.
constexpr const char* kExportedAt = "2026-03-01T10:00:00.120Z";

TEST(ExportDocument, GoldenDocumentByteForByte) {
  auto document = export_document(fixture("server.json"), fixture_local(), kExportedAt);
  ASSERT_TRUE(document) << document.error().text();
  const std::string printed = pretty_json(*document);
  // Any value of the variable, even an empty one, rewrites the golden file first. The comparison
  // below then checks the output against itself, so after such a run only the file's diff shows
  // what changed.
  if (std::getenv("VELMARI_WRITE_GOLDEN") != nullptr) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are on file
    // before they are read back below. Binary mode keeps the line ends as printed.
    std::ofstream(kFixtures + "velmari-export.json", std::ios::binary) << printed;
  }
  EXPECT_EQ(printed, read_file(kFixtures + "velmari-export.json"));
  // Printing changes nothing but the layout.
  EXPECT_EQ(contract::write_canonical(*contract::parse_json(printed)),
            contract::write_canonical(*document));
}

TEST(ExportDocument, PrintedForm) {
  // The input has its keys out of order on both levels (b before a, z before y) and, in the raw
  // string, JSON escapes for a quote, a backslash, a newline and the control character 1.
  const Json value = *contract::parse_json(
      R"({"b":[],"a":{},"c":[1,{"z":null,"y":60.0}],"d":"Ä\"\\\n\u0001/","e":true,"f":-3})");
  EXPECT_EQ(pretty_json(value),
            "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    1,\n    {\n      \"y\": 60.0,\n"
            "      \"z\": null\n    }\n  ],\n  \"d\": \"Ä\\\"\\\\\\n\\u0001/\",\n  \"e\": true,\n"
            "  \"f\": -3\n}");
}

TEST(ExportDocument, LocalMembersReplaceTheServersAndFormatIsTheInteger1) {
  Json server = fixture("server.json");
  // Both values contradict what the export must write, so a server member that won over the local
  // one would show up in the checks below.
  server["drafts"] = Json::array({"not a draft"});
  server["format"] = 7;
  // Filled by position: drafts, account statistics, post statistics, logo.
  LocalPart empty{Json::array(), Json::array(), Json::array(), nullptr};
  auto document = export_document(server, empty, "2026-03-01T10:00:00.000Z");
  ASSERT_TRUE(document) << document.error().text();
  EXPECT_EQ((*document)["drafts"], Json::array());
  // The type is checked apart from the value because the JSON library compares numbers across
  // types: 1.0 would equal 1 in the next check.
  EXPECT_TRUE((*document)["format"].is_number_integer());
  EXPECT_EQ((*document)["format"], 1);
  EXPECT_EQ((*document)["logo"], nullptr);
  // A whole second loses its fraction.
  EXPECT_EQ((*document)["exportedAt"], "2026-03-01T10:00:00Z");
}

TEST(ExportDocument, ServerPartMustBeAnObject) {
  // An empty array, a string and null: the local part is the good fixture each time, so the
  // refusal can only come from the server part.
  for (const Json& server : {Json::array(), Json("text"), Json(nullptr)}) {
    auto document = export_document(server, fixture_local(), kExportedAt);
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().to_command_error(),
              (CommandError{"invalid", "ungültige Datei im Export: Teil des Servers ist kein Objekt"}));
  }
}

TEST(ExportDocument, ExportedAtText) {
  using namespace std::chrono;
  // The 7 milliseconds test the padding: the fraction must read .007, not .7.
  const system_clock::time_point at = sys_days{2026y / 3 / 1} + 23h + 59min + 59s + 7ms;
  EXPECT_EQ(exported_at_text(at), "2026-03-01T23:59:59.007Z");
  // Here a whole second keeps its .000; it is the reading into the document that drops it.
  EXPECT_EQ(exported_at_text(sys_days{2026y / 1 / 1}), "2026-01-01T00:00:00.000Z");
}

// One change to the joined document, and what the export makes of it: the reader's exact text
// (behind "Export passt nicht zum Schema: "), or acceptance with the written value at `pointer`.
struct Case {
  const char* name;
  const char* pointer;               // JSON pointer into the joined document
  // The text "null" puts a JSON null at the pointer, whereas std::nullopt takes the key away; the
  // reader can treat the two differently.
  std::optional<const char*> value;  // the JSON text put there; none erases it
  const char* error;                 // the reader's text, or nullptr for acceptance
  // The text is compared in canonical form, so strings carry their quotes. "<absent>" demands
  // instead that nothing is written there; it is no JSON text and cannot clash with a real value.
  const char* written = nullptr;     // on acceptance: the written value at `pointer`, if checked
};

// Puts both fixtures together into one document, so that a pointer can reach a member of either
// part, makes the case's single change, splits the document again and exports it. The cases hold
// bare pointers, which must live until this returns; temporaries in the caller's argument list do.
void run_cases(const std::vector<Case>& cases) {
  const Json server = fixture("server.json");
  const LocalPart local = fixture_local();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so changes do not add up.
    Json joined = server;
    joined["format"] = 1;
    joined["exportedAt"] = kExportedAt;
    joined["drafts"] = local.drafts;
    joined["accountStats"] = local.account_stats;
    joined["postStats"] = local.post_stats;
    joined["logo"] = local.logo;
    const Json::json_pointer at(c.pointer);
    if (c.value) {
      // Writing through the pointer creates an object member that is not there yet, which the
      // cases with unknown fields such as "/extra" rely on.
      joined[at] = *contract::parse_json(*c.value);
    } else {
      // The last pointer part is used as an object key, so only object members can be erased this
      // way, not array elements.
      joined[at.parent_pointer()].erase(at.back());
    }
    // The changed local members go in as the local part, the rest as the server part.
    LocalPart changed{joined["drafts"], joined["accountStats"], joined["postStats"], joined["logo"]};
    Json server_part = joined;
    // Without these six keys the server part holds only what is left, a stranger such as "/extra"
    // included. `format` and `exportedAt` go too, so a case that changed either would have no
    // effect.
    for (const char* key : {"format", "exportedAt", "drafts", "accountStats", "postStats", "logo"}) {
      server_part.erase(key);
    }
    auto document = export_document(server_part, changed, kExportedAt);
    if (c.error != nullptr) {
      // The message is evaluated only if the assertion fails, when there is a document to print. A
      // failed ASSERT leaves the function, so the remaining cases do not run.
      ASSERT_FALSE(document) << contract::write_canonical(*document);
      EXPECT_EQ(document.error().to_command_error().code, "invalid");
      EXPECT_EQ(document.error().text(), std::string("Export passt nicht zum Schema: ") + c.error);
    } else {
      ASSERT_TRUE(document) << document.error().text();
      if (c.written != nullptr) {
        if (std::string(c.written) == "<absent>") {
          EXPECT_FALSE(document->contains(at));
        } else {
          // Checked first because the lookup below would insert null for a missing member, and a
          // case expecting "null" would then pass wrongly.
          ASSERT_TRUE(document->contains(at));
          EXPECT_EQ(contract::write_canonical((*document)[at]), c.written);
        }
      }
    }
  }
}

// Pairs of near neighbours mark the limits: `content` may be null but not missing, `attempts` may
// be 0 but `version` may not, and an organization id of 21 digits fails a pattern that takes 1 to
// 20. Some accepted cases show what the reader does not check, such as the number of poll options.
TEST(ExportDocumentReading, ServerPart) {
  run_cases({
      {"sent post without content", "/posts/0/content", "null", nullptr, "null"},
      {"post lacking the content key", "/posts/0/content", std::nullopt, "missing field `content`"},
      {"png stays a string", "/posts/0/content/media/0/media/mimeType", R"("image/png")", nullptr,
       R"("image/png")"},
      {"image kind with a video type", "/posts/0/content/media/0/media/mimeType", R"("video/mp4")",
       nullptr},
      {"license with five nulls", "/account/license",
       R"({"licensed":false,"source":null,"product":null,"status":null,"validUntil":null,"renews":false,"renewalHold":null,"unlocked":false})",
       nullptr},
      {"license without renewalHold", "/account/license/renewalHold", std::nullopt,
       "missing field `renewalHold`"},
      {"license without unlocked", "/account/license/unlocked", std::nullopt,
       "missing field `unlocked`"},
      {"instagram without its page", "/channels/1/channel/facebookPageId", std::nullopt,
       "missing field `facebookPageId`"},
      {"instagram with a page id", "/channels/1/channel/pageId", R"("1")",
       "unknown field `pageId`, expected `facebookPageId` or `igUserId`"},
      {"organization id of 21 digits", "/channels/0/channel/organizationId",
       R"("123456789012345678901")", R"(doesn't match pattern "^\d{1,20}$")"},
      {"channel kind unknown", "/channels/0/channel/kind", R"("tiktok")",
       "unknown variant `tiktok`, expected one of `linkedin_member`, `linkedin_organization`, "
       "`facebook_page`, `instagram_account`"},
      {"server file too short", "/serverMedia/0/file", R"("server/5555.png")",
       R"(doesn't match pattern "^server\/[0-9a-f-]{36}\.[a-z0-9]{2,4}$")"},
      {"version 0", "/posts/0/version", "0", "invalid value: integer `0`, expected a nonzero u64"},
      {"attempts 0", "/posts/0/attempts", "0", nullptr, "0"},
      {"attempts -1", "/posts/0/attempts", "-1", "invalid value: integer `-1`, expected u64"},
      {"attempts 1.5", "/posts/0/attempts", "1.5",
       "invalid type: floating point `1.5`, expected u64"},
      {"poll of one option", "/posts/0/content/poll/options", R"(["Ja"])", nullptr},
      {"poll of five options", "/posts/0/content/poll/options", R"(["a","b","c","d","e"])", nullptr},
      {"blank option", "/posts/0/content/poll/options/1", R"("   ")",
       R"(doesn't match pattern "\S")"},
      {"platform address that is no address", "/posts/1/platformUrl", R"("nicht da")", nullptr},
      {"e-mail without a dot after the at sign", "/account/email", R"("max@localhost")",
       R"(doesn't match pattern "^(?:[A-Za-z0-9_'+\-]+\.)*[A-Za-z0-9_'+\-]*[A-Za-z0-9_+-]@(?:[A-Za-z0-9][A-Za-z0-9\-]*\.)+[A-Za-z]{2,}$")"},
      {"sizeBytes 0", "/posts/0/content/media/0/media/sizeBytes", "0",
       "invalid value: integer `0`, expected a nonzero u64"},
      {"failure code outside the list", "/posts/1/lastError/code", R"("gone")",
       "unknown variant `gone`, expected one of `token_invalid`, `permission_missing`, "
       "`rate_limited`, `content_rejected`, `request_rejected`, `media_unavailable`, "
       "`media_processing_failed`, `media_processing_timeout`, `not_found`, "
       "`platform_unavailable`, `network`, `invalid_response`, `unsupported`, "
       "`trial_reel_not_eligible`, `configuration_invalid`, `internal`, `reconnect_required`, "
       "`overdue`"},
      {"top-level extra member", "/extra", "1",
       "unknown field `extra`, expected one of `account`, `accountStats`, `channels`, `drafts`, "
       "`exportedAt`, `format`, `logo`, `postStats`, `posts`, `serverMedia`"},
  });
}

// Accepted input may be written differently. A send time given as an array is read by position and
// written with names, 09:00+02:00 becoming 07:00Z; likewise 02:00:00.5+02:00 becomes
// 00:00:00.500Z. An empty poll question is reported for its length, while three spaces pass that
// check and fail the pattern.
TEST(ExportDocumentReading, FamilyRules) {
  run_cases({
      {"channel with a stranger member", "/channels/0/colour", R"("blau")",
       "unknown field `colour`, expected one of `accessValidUntil`, `channel`, `id`, `name`, "
       "`platform`, `status`"},
      {"post state unknown", "/posts/0/state", R"("deleted")",
       "unknown variant `deleted`, expected one of `awaiting_approval`, `scheduled`, "
       "`publishing`, `published`, `failed`, `unclear`, `cancelled`"},
      {"send time as an array", "/posts/0/sendTime", R"(["2026-03-02T09:00:00+02:00","Europe/Athens"])",
       nullptr, R"({"at":"2026-03-02T07:00:00Z","timeZone":"Europe/Athens"})"},
      {"send time array too short", "/posts/0/sendTime", R"(["2026-03-02T09:00:00Z"])",
       "invalid length 1, expected struct DataExportPostsItemSendTime with 2 elements"},
      {"state as a one-member map", "/posts/0/state", R"({"scheduled":null})", nullptr,
       R"("scheduled")"},
      {"state as a map of two", "/posts/0/state", R"({"scheduled":null,"failed":null})",
       "invalid value: map, expected map with a single key"},
      {"upper-case id without hyphens", "/posts/0/id", R"("33333333333343338333333333333333")",
       nullptr, R"("33333333-3333-4333-8333-333333333333")"},
      {"id that is no UUID", "/posts/0/channelId", R"("kanal")",
       "UUID parsing failed: invalid character: found `k` at 1"},
      {"poll question of 141", "/posts/0/content/poll/question",
       (std::string("\"") + std::string(141, 'x') + "\"").c_str(), "longer than 140 characters"},
      {"empty poll question", "/posts/0/content/poll/question", R"("")", "shorter than 1 characters"},
      {"poll question of spaces", "/posts/0/content/poll/question", R"("   ")",
       R"(doesn't match pattern "\S")"},
      {"nullable null stays", "/posts/0/groupId", "null", nullptr, "null"},
      {"optional null is left out", "/posts/0/content/media/0/altText", "null", nullptr, "<absent>"},
      {"timestamp with an offset", "/channels/0/accessValidUntil", R"("2026-06-01T02:00:00.5+02:00")",
       nullptr, R"("2026-06-01T00:00:00.500Z")"},
      {"timestamp that does not parse", "/posts/0/updatedAt", R"("gestern")",
       "input contains invalid characters"},
      {"boolean as text", "/posts/0/collaboratorsDropped", R"("no")",
       "invalid type: string \"no\", expected a boolean"},
  });
}

// A variant's empty `media` is written, but its empty `collaborators` and `reshares` are dropped.
// The delay 5 is accepted and written as 5.0, whereas 7 is refused. The draft text of 70001
// characters is one past the limit, and a post id in capitals without hyphens comes back in lower
// case with them.
TEST(ExportDocumentReading, LocalPart) {
  run_cases({
      {"empty local part", "/drafts", "[]", nullptr, "[]"},
      {"variant keeps its empty media, drops other empty lists", "/drafts/0/draft/variants/0",
       R"({"channelId":"11111111-1111-4111-8111-111111111111","media":[],"collaborators":[],"reshares":[]})",
       nullptr, R"({"channelId":"11111111-1111-4111-8111-111111111111","media":[]})"},
      {"draft's own empty media", "/drafts/0/draft/media", "[]", nullptr, "[]"},
      {"draft text one over", "/drafts/0/draft/text",
       (std::string("\"") + std::string(70001, 'a') + "\"").c_str(),
       "longer than 70000 characters"},
      {"followers null", "/accountStats/0/stats/followers", "null", nullptr, "null"},
      {"day that does not exist", "/accountStats/0/day", R"("2026-02-30")",
       "no possible date and time matching input"},
      {"empty post id", "/postStats/0/postId", R"("")", "shorter than 1 characters"},
      {"negative views", "/postStats/0/stats/views", "-1", "invalid value: integer `-1`, expected u64"},
      {"logo corner unknown", "/logo/corner", R"("middle")",
       "unknown variant `middle`, expected one of `top_left`, `top_right`, `bottom_left`, "
       "`bottom_right`"},
      {"logo without either image", "/logo/light", std::nullopt, nullptr},
      {"first comment delay outside its list", "/drafts/0/draft/firstComment/delayMinutes", "7",
       "invalid value"},
      {"first comment delay written as a number", "/drafts/0/draft/firstComment/delayMinutes", "5",
       nullptr, "5.0"},
      {"post ids in canonical form", "/drafts/0/postIds/0", R"("3333333333334333833333333333333A")",
       nullptr, R"("33333333-3333-4333-8333-33333333333a")"},
  });
}

}  // namespace
}  // namespace velmari::data_export
