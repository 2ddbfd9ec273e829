/*
 * Pins the contract's behaviour through exact text: conform steps, cross-field rules, the
 * compiled-in document, and the small readers and writers are run on literal JSON and compared
 * with whole outputs or whole error messages. Most tests are tables whose rows carry a name, an
 * input and either an output or an error, and one loop drives each table. Outputs are compared as
 * canonical text, so key order in the literals is free, while number form, such as 1 against 1.0,
 * counts. Drafts go through conform before the cross-field check where spelling matters, because
 * that check is a separate step.
 */
#include "contract/draft.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "contract/document.h"
#include "tests/support/files.h"

namespace velmari::contract {
namespace {

// Parses a literal. ADD_FAILURE is used because an ASSERT macro returns void and cannot stand in a
// function with a result; the test is marked failed and goes on with a null value.
Json J(const char* text) {
  auto r = parse_json(text);
  if (!r) ADD_FAILURE() << r.error().to_string();
  return r ? *r : Json();
}

// The smallest starting point of the draft tests: one chosen channel, no variants and no
// firstComment. Each call parses anew, so a test may change its copy without touching another's.
Json base_draft() {
  return J(R"({"channelIds":["11111111-1111-4111-8111-111111111111"],"createdAt":"2024-03-01T09:00:00Z",
    "id":"6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70","media":[],"origin":{"kind":"self"},"sendTime":null,
    "text":"Hallo","updatedAt":"2024-03-01T09:00:00Z","variants":[]})");
}

// Appends whole copies of s, so a multi-byte character is never split; n counts copies, not bytes.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(DraftText, LimitCountsCodePoints) {
  Json d = base_draft();
  // The character takes four bytes in UTF-8 and two units in UTF-16. A limit counted in bytes
  // (280000) or in UTF-16 units (140000) would refuse this text, so passing shows that code points
  // are counted.
  d["text"] = repeat("\xF0\x9F\x98\x80", 70000);  // 280000 bytes, 70000 characters
  EXPECT_TRUE(conform_draft(d).has_value());
  // One character over the limit, which makes 70000 the last accepted length.
  d["text"] = repeat("\xF0\x9F\x98\x80", 70001);
  EXPECT_EQ(conform_draft(d).error(), "longer than 70000 characters");
}

// Calls the cross-field check directly, without conform, so the variants and comments need only
// the keys the rules look at. The repeat rule for sharers works per variant: B twice within one
// variant is refused, B once in each of two variants passes. With A chosen and variants for A, A
// and B, the repeated A is reported, not the unchosen B.
TEST(DraftCrossFields, Table) {
  const char* A = "11111111-1111-4111-8111-111111111111";
  const char* B = "22222222-2222-4222-8222-222222222222";
  struct Case {
    const char* name;
    // In nlohmann's brace syntax {A} is a one-element array; braces give an object only when every
    // element is a pair that starts with a string.
    Json channels;
    Json variants;
    // Null leaves the key out of the draft altogether; it is not written as a null firstComment.
    Json first_comment;  // null: none
    const char* issue;   // nullptr: passes
  } cases[] = {
      {"plain", {A}, Json::array(), nullptr, nullptr},
      {"no_channels_no_variants", Json::array(), Json::array(), nullptr, nullptr},
      {"channel_twice", {A, A}, Json::array(), nullptr, "Kanal doppelt"},
      {"no_channels_one_variant", Json::array(), Json::array({{{"channelId", A}}}), nullptr,
       "Fassung für einen nicht gewählten Kanal"},
      {"variant_for_unchosen", {A}, Json::array({{{"channelId", B}}}), nullptr,
       "Fassung für einen nicht gewählten Kanal"},
      {"duplicate_variant_before_unchosen", {A}, Json::array({{{"channelId", A}}, {{"channelId", A}}, {{"channelId", B}}}),
       nullptr, "zwei Fassungen für einen Kanal"},
      {"same_sharer_twice", {A},
       Json::array({{{"channelId", A}, {"reshares", {{{"channelId", B}}, {{"channelId", B}}}}}}), nullptr,
       "Konto teilt doppelt"},
      {"same_sharer_in_two_variants", {A, B},
       Json::array({{{"channelId", A}, {"reshares", {{{"channelId", B}}}}}, {{"channelId", B}, {"reshares", {{{"channelId", B}}}}}}),
       nullptr, nullptr},
      {"comment_for_unchosen", {A}, Json::array(), {{"channelIds", {A, B}}}, "Kommentar für einen nicht gewählten Kanal"},
      {"comment_without_channels_passes", {A}, Json::array(), {{"channelIds", Json::array()}}, nullptr},
  };
  for (const auto& c : cases) {
    Json d = base_draft();
    d["channelIds"] = c.channels;
    d["variants"] = c.variants;
    if (!c.first_comment.is_null()) d["firstComment"] = c.first_comment;
    auto issue = draft_cross_field_issue(d);
    if (c.issue == nullptr) {
      // The streamed *issue is evaluated only when the expectation fails, and then the optional
      // holds a value, so an empty optional is not dereferenced.
      EXPECT_FALSE(issue.has_value()) << c.name << ": " << *issue;
    } else {
      // ASSERT guards the dereference below. It leaves the whole test, so later rows do not run
      // after such a failure.
      ASSERT_TRUE(issue.has_value()) << c.name;
      EXPECT_EQ(*issue, c.issue) << c.name;
    }
  }
}

TEST(DraftCrossFields, CapitalsAndLowerCaseAreOneChannelAfterConform) {
  Json d = base_draft();
  // Fills the array with two entries first, so that both indexes assigned below exist.
  d["channelIds"] = {"11111111-1111-4111-8111-111111111111", "11111111-1111-4111-8111-111111111111"};
  d["channelIds"][0] = "11111111-1111-4111-8111-11111111111A";
  d["channelIds"][1] = "11111111-1111-4111-8111-11111111111a";
  // Conform accepts the two spellings and does not object to the repeat itself. Only the check on
  // the conformed value reports it, so callers need both steps, in this order.
  auto conformed = conform_draft(d);
  ASSERT_TRUE(conformed.has_value());
  // value_or turns "no issue" into an empty string, which fails as a plain text mismatch.
  EXPECT_EQ(draft_cross_field_issue(*conformed).value_or(""), "Kanal doppelt");
}

// Compares byte for byte, so an edit to contract.json that has not reached the compiled-in text
// fails here, even one in white space.
TEST(ContractDocument, CompiledInTextIsTheCommittedFile) {
  EXPECT_EQ(contract_document(),
            velmari::testing::read_file(velmari::testing::source_path("contract/contract.json")));
  auto doc = parse_json(contract_document());
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["definitions"].size(), 32u);
}

// The document's form: two members, 32 self-contained definitions in their fixed order, two-space
// indentation with a final line break, closed objects whose "required" follows "properties".
TEST(ContractDocument, Form) {
  const std::string_view text = contract_document();
  // ordered_json keeps keys as they stand in the text. The default nlohmann object sorts them,
  // which would hide the order this test is about.
  auto doc = nlohmann::ordered_json::parse(text);
  // Parsing and dumping again must give the same bytes, so a duplicate key, a needless escape or
  // another spelling of a number fails as well as wrong indentation.
  EXPECT_EQ(doc.dump(2) + "\n", text);
  // Stands before the lookups by key, since operator[] on a non-const object adds a missing key
  // instead of failing.
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc.begin().key(), "$schema");
  EXPECT_EQ(doc["$schema"], "http://json-schema.org/draft-07/schema#");
  const char* order[] = {"Platform", "Channel", "Media", "PostContent", "LocalDateTime", "SendTime", "PostState",
                         "PostEvent", "PlatformError", "PublishResult", "DeleteResult", "LookupResult", "PostStats",
                         "AccountStats", "Draft", "DraftRecord", "DailyAccountStats", "DailyPostStats",
                         "BackupEnvelope", "BackupContent", "DataExportServer", "DataExport", "ClaudeStatus",
                         "LogoSettings", "LibraryImage", "AppUpdateCheck", "AppUpdateProgress", "CalendarEntry",
                         "CalendarEntries", "CalendarOwner", "AppleCalendarStatus", "AppleCalendarSyncResult"};
  std::size_t i = 0;
  for (const auto& [name, definition] : doc["definitions"].items()) {
    // Stops before order[i] would run past the table when the document holds more definitions than
    // names.
    ASSERT_LT(i, std::size(order));
    EXPECT_EQ(name, order[i++]);
    EXPECT_EQ(definition.begin().key(), "$schema") << name;
  }
  // The loop visits only definitions that are present, so this is what catches one missing at the
  // end.
  EXPECT_EQ(i, 32u);
  EXPECT_EQ(text.find("$ref"), std::string_view::npos);
  // A std::function held by name lets the lambda call itself through its reference capture. It
  // visits arrays and objects at any depth and returns at scalars.
  std::function<void(const nlohmann::ordered_json&)> walk = [&](const nlohmann::ordered_json& s) {
    if (s.is_array()) {
      for (const auto& e : s) walk(e);
      return;
    }
    if (!s.is_object()) return;
    // Nodes without a "type", such as the root or a map of properties, give the empty default and
    // are only walked through.
    if (s.value("type", "") == "object") {
      EXPECT_EQ(s["additionalProperties"], false);
      std::vector<std::string> in_order;
      // Collects the required names in the order of the properties. For properties a, b, c a
      // "required" of [a, c] gives the same list and passes; [c, a] gives [a, c] and fails, as
      // does a required name that is no property.
      for (const auto& [k, _] : s["properties"].items())
        if (std::find(s["required"].begin(), s["required"].end(), k) != s["required"].end()) in_order.push_back(k);
      EXPECT_EQ(nlohmann::ordered_json(in_order), s["required"]);
    }
    // The values of these three keywords are data, not schemas. An object used as a default must
    // not be held to the rules for object schemas.
    for (const auto& [k, v] : s.items())
      if (k != "enum" && k != "const" && k != "default") walk(v);
  };
  walk(doc);
}

TEST(ContractDocument, ReshareDelaysReadFromTheDocument) {
  EXPECT_EQ(allowed_reshare_delays(), (std::vector<std::int64_t>{0, 15, 60, 180, 1440}));
  // Equal addresses show that the calls return a reference to one shared list, not a fresh copy
  // each time.
  EXPECT_EQ(&allowed_reshare_delays(), &allowed_reshare_delays());
}

// The step takes what was written and the original input, and puts back "media":[] where the input
// had it empty and the written object lacks it. Other empty arrays, such as reshares, stay out,
// and so does a media list that had items. Objects are matched by key and arrays by position, but
// only if their lengths agree: one element against two leaves the array as it is. Keys found only
// in the input, like b and y in the last row, are not copied.
TEST(RestoreEmptyMedia, Table) {
  struct Case {
    const char* name;
    const char* written;
    const char* input;
    const char* expected;
  } cases[] = {
      {"puts_back_empty_media", R"({"a":1})", R"({"a":1,"media":[]})", R"({"a":1,"media":[]})"},
      {"only_media", R"({})", R"({"reshares":[],"collaborators":[]})", R"({})"},
      {"not_when_input_had_items", R"({})", R"({"media":[1]})", R"({})"},
      {"nested_by_key", R"({"v":[{"c":1}]})", R"({"v":[{"c":1,"media":[]}]})", R"({"v":[{"c":1,"media":[]}]})"},
      {"arrays_of_other_length", R"({"v":[{"c":1}]})", R"({"v":[{"c":1,"media":[]},{}]})", R"({"v":[{"c":1}]})"},
      {"array_form_input", R"({"a":1})", R"([1,[]])", R"({"a":1})"},
      {"keys_of_one_side_only_interleaved", R"({"a":1,"n":2,"z":{"c":1}})",
       R"({"b":0,"media":[],"y":3,"z":{"c":1,"media":[]}})",
       R"({"a":1,"media":[],"n":2,"z":{"c":1,"media":[]}})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(write_canonical(restore_empty_media(J(c.written), J(c.input))), write_canonical(J(c.expected))) << c.name;
}

// One row for any conform step with this signature; the function pointer lets a single loop serve
// several types.
struct ConformCase {
  const char* name;
  ReadResult<Json> (*step)(const Json&);
  const char* input;
  const char* output;  // nullptr: refused with `error`
  const char* error;
};

// The rows show what conform normalises and what it insists on. Times move to UTC, so
// 2026-01-01T00:00:00+02:00 becomes 2025-12-31T22:00:00Z, and a fraction of .25 is written .250.
// Array forms are read by position and come out as objects. A null light logo is dropped, whereas
// usedAt stays null and must be present. In the envelope, format and version become floats while
// iterations stays an integer.
TEST(OtherContractTypes, Table) {
  const ConformCase cases[] = {
      {"logo_object", conform_logo_settings,
       R"({"size":"small","corner":"top_left","defaultOn":true,"light":null,"dark":{"mimeType":"image/png","fileName":"a.png"}})",
       R"({"corner":"top_left","dark":{"fileName":"a.png","mimeType":"image/png"},"defaultOn":true,"size":"small"})", nullptr},
      {"logo_array_form", conform_logo_settings, R"(["bottom_right",null,false,["b.jpg","image/jpeg"],"large"])",
       R"({"corner":"bottom_right","defaultOn":false,"light":{"fileName":"b.jpg","mimeType":"image/jpeg"},"size":"large"})", nullptr},
      {"logo_unknown_key", conform_logo_settings, R"({"corner":"top_left","defaultOn":true,"size":"small","x":1})", nullptr,
       "unknown field `x`, expected one of `corner`, `dark`, `defaultOn`, `light`, `size`"},
      {"logo_bad_corner", conform_logo_settings, R"({"corner":"middle","defaultOn":true,"size":"small"})", nullptr,
       "unknown variant `middle`, expected one of `top_left`, `top_right`, `bottom_left`, `bottom_right`"},
      {"logo_bad_mime", conform_logo_settings,
       R"({"corner":"top_left","defaultOn":true,"size":"small","light":{"fileName":"a","mimeType":"image/gif"}})", nullptr,
       "unknown variant `image/gif`, expected `image/png` or `image/jpeg`"},
      {"library_image", conform_library_image,
       R"({"addedAt":"2024-03-01T10:00:00+01:00","facts":{"heightPx":2,"kind":"picture","mimeType":"image/png","sizeBytes":3,"widthPx":4},
           "fileName":"6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70.png","id":"6F1C2B9E-0D3A-4C5E-9F7A-2B3C4D5E6F70","name":"Bild",
           "thumbFileName":"6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f71.jpg","usedAt":null})",
       R"({"addedAt":"2024-03-01T09:00:00Z","facts":{"heightPx":2,"kind":"picture","mimeType":"image/png","sizeBytes":3,"widthPx":4},
           "fileName":"6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70.png","id":"6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70","name":"Bild",
           "thumbFileName":"6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f71.jpg","usedAt":null})", nullptr},
      {"library_file_name_pattern", conform_library_image,
       R"({"addedAt":"2024-03-01T10:00:00Z","facts":{"heightPx":2,"kind":"image","mimeType":"image/png","sizeBytes":3,"widthPx":4},
           "fileName":"6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70.mp4","id":"6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70","name":"Bild",
           "thumbFileName":"6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f71.jpg","usedAt":null})", nullptr,
       R"(doesn't match pattern "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.(jpg|png|gif)$")"},
      {"library_used_at_missing", conform_library_image,
       R"({"addedAt":"2024-03-01T10:00:00Z","facts":{"heightPx":2,"kind":"image","mimeType":"image/png","sizeBytes":3,"widthPx":4},
           "fileName":"6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70.png","id":"6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70","name":"Bild",
           "thumbFileName":"6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f71.jpg"})", nullptr, "missing field `usedAt`"},
      {"claude_status", conform_claude_status,
       R"({"available":true,"extension":"enabled","extensionVersion":"1.2.3-beta.1","lastContactAt":"2024-03-01T10:00:00.25+01:00"})",
       R"({"available":true,"extension":"enabled","extensionVersion":"1.2.3-beta.1","lastContactAt":"2024-03-01T09:00:00.250Z"})", nullptr},
      {"claude_status_bad_version", conform_claude_status,
       R"({"available":true,"extension":"missing","extensionVersion":"1.2","lastContactAt":null})", nullptr,
       R"(doesn't match pattern "^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?$")"},
      {"update_check", conform_app_update_check,
       R"({"updatedBy":"app","currentVersion":"0.2.14","available":{"version":"0.3.0","publishedAt":"2026-01-01T00:00:00+02:00"}})",
       R"({"available":{"publishedAt":"2025-12-31T22:00:00Z","version":"0.3.0"},"currentVersion":"0.2.14","updatedBy":"app"})", nullptr},
      {"update_check_by_unknown", conform_app_update_check,
       R"({"updatedBy":"me","currentVersion":"0.2.14","available":null})", nullptr,
       "unknown variant `me`, expected one of `app`, `apple`, `microsoft`, `google`, `none`"},
      {"envelope_numbers_as_floats", conform_backup_envelope,
       R"({"cipher":"xchacha20poly1305","ciphertext":"QUJD","format":1,"kdf":{"algorithm":"argon2id","iterations":3,
           "memoryKib":65536,"parallelism":1,"salt":"QUJDRA==","version":19},"nonce":"QUJD"})",
       R"({"cipher":"xchacha20poly1305","ciphertext":"QUJD","format":1.0,"kdf":{"algorithm":"argon2id","iterations":3,
           "memoryKib":65536,"parallelism":1,"salt":"QUJDRA==","version":19.0},"nonce":"QUJD"})", nullptr},
      {"envelope_bad_base64", conform_backup_envelope,
       R"({"cipher":"x","ciphertext":"QUJ","format":1,"kdf":{"algorithm":"a","iterations":3,
           "memoryKib":65536,"parallelism":1,"salt":"","version":19},"nonce":"QUJD"})", nullptr,
       R"(doesn't match pattern "^$|^(?:[0-9a-zA-Z+/]{4})*(?:(?:[0-9a-zA-Z+/]{2}==)|(?:[0-9a-zA-Z+/]{3}=))?$")"},
      {"envelope_iterations_zero", conform_backup_envelope,
       R"({"cipher":"x","ciphertext":"","format":1,"kdf":{"algorithm":"a","iterations":0,
           "memoryKib":65536,"parallelism":1,"salt":"","version":19},"nonce":""})", nullptr,
       "invalid value: integer `0`, expected a nonzero u64"},
      {"backup_content_negative_stats_pass", conform_backup_content,
       R"({"accountStats":[{"channelId":"c","day":"2024-02-29","stats":{"fetchedAt":"2024-03-01T10:00:00+01:00","followers":-1}}],
           "deletedDrafts":[["2024-03-01T10:00:00Z","6F1C2B9E-0D3A-4C5E-9F7A-2B3C4D5E6F70"]],"drafts":[],"exportedAt":"2024-03-01T10:00:00Z",
           "format":1,"postStats":[]})",
       R"({"accountStats":[{"channelId":"c","day":"2024-02-29","stats":{"fetchedAt":"2024-03-01T09:00:00Z","followers":-1}}],
           "deletedDrafts":[{"deletedAt":"2024-03-01T10:00:00Z","id":"6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70"}],"drafts":[],
           "exportedAt":"2024-03-01T10:00:00Z","format":1.0,"postStats":[]})", nullptr},
      {"backup_content_impossible_day", conform_backup_content,
       R"({"accountStats":[{"channelId":"c","day":"2023-02-29","stats":{"fetchedAt":"2024-03-01T10:00:00Z","followers":1}}],
           "deletedDrafts":[],"drafts":[],"exportedAt":"2024-03-01T10:00:00Z","format":1,"postStats":[]})", nullptr,
       "no possible date and time matching input"},
      {"backup_content_empty_channel", conform_backup_content,
       R"({"accountStats":[{"channelId":"","day":"2023-02-28","stats":{"fetchedAt":"2024-03-01T10:00:00Z","followers":1}}],
           "deletedDrafts":[],"drafts":[],"exportedAt":"2024-03-01T10:00:00Z","format":1,"postStats":[]})", nullptr,
       "shorter than 1 characters"},
      {"backup_content_draft_type_names", conform_backup_content,
       R"({"accountStats":[],"deletedDrafts":[],"drafts":[{"draft":1,"postIds":[]}],"exportedAt":"2024-03-01T10:00:00Z","format":1,"postStats":[]})",
       nullptr, "invalid type: integer `1`, expected struct BackupContentDraftsItemDraft"},
  };
  for (const auto& c : cases) {
    // Adds the row's name to each failure reported within this pass of the loop, including those
    // from J.
    SCOPED_TRACE(c.name);
    Json input = J(c.input);
    auto got = c.step(input);
    if (c.output == nullptr) {
      ASSERT_FALSE(got.has_value()) << write_canonical(*got);
      EXPECT_EQ(got.error(), c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      // The expected literal goes through the same writer, so its line breaks and spacing do not
      // matter.
      EXPECT_EQ(write_canonical(*got), write_canonical(J(c.output)));
      // Conforms the result once more: normalised output must be a fixed point. For rows given in
      // array form this also makes the step read the object form it wrote.
      auto again = c.step(*got);
      ASSERT_TRUE(again.has_value()) << again.error();
      EXPECT_EQ(write_canonical(*again), write_canonical(*got));
    }
  }
}

// Builds one complete export that passes, then breaks a single spot per copy, so each message can
// come only from that spot.
TEST(OtherContractTypes, DataExportReadsTheServiceShapes) {
  Json doc = J(R"({
    "account":{"email":"max@example.de","settings":{"assistantMayApprove":false,"locale":"de","requireApproval":true,"timeZone":"Europe/Berlin"},
      "license":{"licensed":true,"product":null,"renewalHold":null,"renews":false,"source":null,"status":null,"unlocked":false,"validUntil":null},
      "trialEndsAt":null},
    "channels":[{"accessValidUntil":"2026-01-01T00:00:00Z","channel":{"kind":"instagram_account","igUserId":"1","facebookPageId":"2"},
      "id":"11111111-1111-4111-8111-111111111111","name":"Kanal","platform":"instagram","status":"active"}],
    "posts":[{"attempts":0,"channelId":"11111111-1111-4111-8111-111111111111","collaboratorsDropped":false,
      "content":{"collaborators":[],"media":[{"mediaId":"22222222-2222-4222-8222-222222222222","media":{"durationSec":null,"heightPx":null,
        "id":"22222222-2222-4222-8222-222222222222","kind":"image","mimeType":"video/mp4","ready":true,"sizeBytes":5,"widthPx":null}}],
        "poll":null,"text":"t","trialReel":false},
      "followUps":[],"groupId":null,"id":"33333333-3333-4333-8333-333333333333","lastError":{"at":"2026-01-01T00:00:00Z","code":"overdue"},
      "origin":"app","originApp":null,"platformPostId":null,"platformUrl":null,"publishedAt":null,
      "sendTime":{"at":"2026-01-01T00:00:00Z","timeZone":"UTC"},"state":"scheduled","updatedAt":"2026-01-01T00:00:00Z","version":1}],
    "serverMedia":[{"file":"server/22222222-2222-4222-8222-222222222222.jpg","mediaId":"22222222-2222-4222-8222-222222222222"}],
    "format":1,"exportedAt":"2026-01-01T00:00:00Z","drafts":[],"accountStats":[],"postStats":[],"logo":null})");
  auto got = conform_data_export(doc);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ((*got)["format"], Json(1.0));
  Json bad = doc;
  // renewalHold is null in the good document, so null is accepted there while leaving the key out
  // is not.
  bad["account"]["license"].erase("renewalHold");
  EXPECT_EQ(conform_data_export(bad).error(), "missing field `renewalHold`");
  bad = doc;
  bad["channels"][0]["channel"]["kind"] = "tiktok";
  EXPECT_EQ(conform_data_export(bad).error(),
            "unknown variant `tiktok`, expected one of `linkedin_member`, `linkedin_organization`, `facebook_page`, `instagram_account`");
  bad = doc;
  bad["account"]["email"] = "not an address";
  // rfind with position 0 can match only at the start, so this is a "begins with" test. It pins
  // the opening of the message and leaves the rest of the long pattern open.
  EXPECT_EQ(conform_data_export(bad).error().rfind("doesn't match pattern \"^(?:[A-Za-z0-9_'+\\-]+", 0), 0u);
}

// JSON has no spelling for infinity or NaN, so the writers put null in their place.
TEST(Writers, NonFiniteNumbersWriteNull) {
  DraftMediaItemFacts facts;
  // The values 1, 2 and 3 differ so that two swapped members would show in the output.
  facts.value = DraftMediaItemFacts::Video{std::numeric_limits<double>::infinity(), 1, VideoMimeType::VideoMp4, 2, 3};
  Json w = write(facts);
  EXPECT_EQ(write_canonical(w), R"({"durationSec":null,"heightPx":1,"kind":"video","mimeType":"video/mp4","sizeBytes":2,"widthPx":3})");
  Json o = Json::object();
  put_number_field(o, "n", std::nan(""));
  // An integral value in a number field is still written as a float: 60 becomes 60.0.
  put_number_field(o, "d", 60);
  // The largest 64-bit value; a detour through double could not hold it exactly, so the digits
  // below show it stays an integer.
  put_u64_field(o, "u", 18446744073709551615ull);
  // The parser takes capitals and no hyphens; the writer gives the hyphenated lower-case form.
  put_uuid_list_field(o, "ids", {*parse_uuid("6F1C2B9E0D3A4C5E9F7A2B3C4D5E6F70")});
  put_timestamp_field(o, "at", *parse_timestamp("2024-03-01T10:00:00.000001+01:00"));
  // Both this call and the next write the key "kind", and the later one wins, hence "assistant" in
  // the expected text.
  put_kind_tag(o, "image");
  put_origin_kind(o, OriginKind::Assistant);
  EXPECT_EQ(write_canonical(o),
            R"({"at":"2024-03-01T09:00:00.000001Z","d":60.0,"ids":["6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70"],"kind":"assistant","n":null,"u":18446744073709551615})");
}

TEST(SharedReaders, Table) {
  EXPECT_EQ(read_nonempty_string(Json("")).error(), "shorter than 1 characters");
  EXPECT_EQ(read_file_name(Json(1)).error(), "invalid type: integer `1`, expected a string");
  // Two layers: reading null succeeds, and the result holds an empty optional. The outer result
  // must have a value for the arrow to be used.
  EXPECT_FALSE(read_alt_text(Json(nullptr))->has_value());
  EXPECT_EQ(read_media_title(Json("")).error(), "shorter than 1 characters");
  // These readers return the position in the list of variants, counted from 0: bottom_left follows
  // top_left and top_right, so it gives 2. The second argument is the variant's payload, with
  // nullptr for none.
  EXPECT_EQ(*logo_size_from_json("large", nullptr), 2u);
  EXPECT_EQ(*logo_corner_from_json("bottom_left", nullptr), 2u);
  EXPECT_EQ(*logo_mime_type_from_json("image/jpeg", nullptr), 1u);
  Json one = 1;
  // A variant without data refuses a payload, even when its name is known.
  EXPECT_EQ(logo_size_from_json("small", &one).error(), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(image_facts_field_from_bytes("a\xFF").error(),
            "unknown field `a\xEF\xBF\xBD`, expected one of `heightPx`, `mimeType`, `sizeBytes`, `widthPx`");
  EXPECT_EQ(*video_facts_field_from_str("durationSec"), 0u);
  EXPECT_EQ(document_facts_field_from_bytes("kind").error(), "unknown field `kind`, expected `mimeType` or `sizeBytes`");
  EXPECT_EQ(origin_app_from_str(std::string(101, 'x')).error(), "longer than 100 characters");
  EXPECT_EQ(read_uuid_list(J("[1]")).error(), "invalid type: integer `1`, expected a formatted UUID string");
  // A variant may also be written as an object with its name as the key and null as the payload.
  EXPECT_EQ(*read_poll_duration(J(R"({"FOURTEEN_DAYS":null})")), DraftVariantsItemPollDuration::FourteenDays);
  EXPECT_EQ(nonzero_u64_from_json(J("0")).error(), "invalid value: integer `0`, expected a nonzero u64");
}

// An unknown key given as raw bytes shows with one U+FFFD per maximal ill-formed subpart, as
// lossy UTF-8 decoders do: overlong forms, surrogates and code points above U+10FFFF lose every
// byte, a sequence cut short loses one replacement in all.
TEST(SharedReaders, KeyBytesShowInvalidUtf8AsReplacements) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string bytes;
    std::string shown;
  };
  // The counts follow from which second bytes UTF-8 allows: A0 to BF after E0, 80 to 9F after ED,
  // 80 to 8F after F4. E0 80 80 breaks that at once, so each byte is replaced alone, three in all.
  // E2 82 is a valid beginning that merely ends early, so both bytes share one replacement.
  const Case cases[] = {
      {"stray_byte", "a\xFF", "a" + r},
      {"overlong_three_bytes", "\xE0\x80\x80", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above_last_code_point", "\xF4\x90\x80\x80", r + r + r + r},
      {"overlong_two_bytes", "\xC0\x80", r + r},
      {"cut_short_at_end", "\xE2\x82", r},
      {"cut_short_before_ascii", "\xE2\x82x", r + "x"},
      {"cut_short_four_bytes", "\xF0\x9F\x98", r},
      {"lone_continuations", "\x80\x80", r + r},
      {"valid_kept", "\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_lossy(c.bytes), c.shown);
    // The reader's message must show the key just as utf8_lossy does, so the two cannot drift
    // apart.
    EXPECT_EQ(document_facts_field_from_bytes(c.bytes).error(),
              "unknown field `" + c.shown + "`, expected `mimeType` or `sizeBytes`");
  }
}

}  // namespace
}  // namespace velmari::contract
