// The drafts listing's text (list_drafts_text, what the drafts_list command answers) against the
// canonical text of the tree listing (list_drafts): byte for byte the same over the golden drafts
// table and over 5,000 generated rows in many stored forms, conforming or not, and for a row that
// is not JSON. The same for the unscheduled drafts' text (what the
// assistant bridge lists) against the tree listing's drafts of rows without post ids.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "contract/document.h"
#include "contract/json.h"
#include "store/contract_use.h"
#include "store/drafts.h"
#include "store/tests/profile_db.h"
#include "contract/tests/golden.h"

namespace velmari::store {
namespace {

using nlohmann::json;
using velmari::testing::ProfileDb;

void insert_row(ProfileDb& p, int n, const std::string& body, const std::string& post_ids) {
  char id[40];
  std::snprintf(id, sizeof id, "row-%08d", n);
  char updated[32];
  // Ties and distinct times both occur, so the order by updated_at then id is exercised.
  std::snprintf(updated, sizeof updated, "2024-05-%02dT10:00:00Z", 1 + n % 27);
  p.insert_draft_row(id, body, updated, post_ids);
}

// The previous answer: the tree listing written by the canonical writer.
std::string tree_listing(ProfileDb& p) {
  auto records = list_drafts(p.db());
  if (!records) return "error: " + records.error().text();
  json list = json::array();
  for (auto& r : *records) list.push_back(std::move(r));
  return contract::write_canonical(list);
}

// The assistant bridge's previous drafts answer: the tree listing's drafts of the rows whose post
// ids are an empty list, written by the canonical writer.
std::string tree_unscheduled(ProfileDb& p) {
  auto records = list_drafts(p.db());
  if (!records) return "error: " + records.error().text();
  json list = json::array();
  for (auto& r : *records) {
    auto ids = r.find("postIds");
    if (ids == r.end() || !ids->is_array() || !ids->empty()) continue;
    auto d = r.find("draft");
    list.push_back(d == r.end() ? json(nullptr) : std::move(*d));
  }
  return contract::write_canonical(list);
}

std::string text_unscheduled(ProfileDb& p) {
  auto text = unscheduled_drafts_text(p.db());
  if (!text) return "error: " + text.error().text();
  return *text;
}

std::string text_listing(ProfileDb& p) {
  auto text = list_drafts_text(p.db());
  if (!text) return "error: " + text.error().text();
  return *text;
}

// The stored forms a body can take: as a save writes it, and as other writers (or an older
// program, or a hand edit) could have left it.
enum class Form { Canonical, Pretty, AsciiEscapes, KeysReversed, RepeatedKey, TrailingSpace, Count };

std::string keys_reversed_text(const json& v) {
  if (v.is_object()) {
    std::string out = "{";
    std::vector<std::string> parts;
    for (const auto& [k, m] : v.items()) {
      std::string part;
      contract::append_json_string(k, part);
      parts.push_back(part + ":" + keys_reversed_text(m));
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      if (out.size() > 1) out += ",";
      out += *it;
    }
    return out + "}";
  }
  if (v.is_array()) {
    std::string out = "[";
    for (const auto& e : v) {
      if (out.size() > 1) out += ",";
      out += keys_reversed_text(e);
    }
    return out + "]";
  }
  return contract::write_canonical(v);
}

std::string text_in_form(const json& v, Form form) {
  switch (form) {
    case Form::Canonical: return contract::write_canonical(v);
    case Form::Pretty: return v.dump(2);
    case Form::AsciiEscapes: return v.dump(-1, ' ', true);
    case Form::KeysReversed: return keys_reversed_text(v);
    case Form::RepeatedKey: {
      std::string t = contract::write_canonical(v);
      if (!t.empty() && t[0] == '{' && t.size() > 2) t.insert(1, R"("text":"earlier",)");
      return t;
    }
    case Form::TrailingSpace: return contract::write_canonical(v) + " \n";
    case Form::Count: break;
  }
  return {};
}

using contract::testing::load_golden;

TEST(DraftsListingText, SameAsTheTreeListingOverTheGoldenTable) {
  const json doc = load_golden();
  ASSERT_TRUE(doc.contains("rows"));
  ProfileDb p;
  int n = 0;
  std::size_t rows = 0;
  for (const auto& row : doc["rows"]) {
    const json& input = row["input"];
    std::vector<std::pair<json, json>> stored;  // body value, post ids value
    if (row["type"] == "DraftRecord") {
      // The table keeps post ids as a JSON array only.
      if (input.is_object() && input.contains("draft") && input.contains("postIds") &&
          input["postIds"].is_array())
        stored.emplace_back(input["draft"], input["postIds"]);
      else
        stored.emplace_back(input, json::array());
    } else {
      stored.emplace_back(input, json::array());
      if (row.contains("output")) stored.emplace_back(row["output"], json::array());
    }
    for (const auto& [body, ids] : stored) {
      for (int f = 0; f < static_cast<int>(Form::Count); ++f) {
        insert_row(p, n++, text_in_form(body, static_cast<Form>(f)), contract::write_canonical(ids));
      }
    }
    ++rows;
  }
  ASSERT_GT(rows, 10u);
  const std::string expected = tree_listing(p);
  ASSERT_EQ(expected.rfind("error: ", 0), std::string::npos) << expected;
  EXPECT_EQ(text_listing(p), expected);
  EXPECT_EQ(text_unscheduled(p), tree_unscheduled(p));
}

constexpr const char* kChannels[] = {"11111111-1111-4111-8111-111111111111",
                                     "22222222-2222-4222-8222-222222222222",
                                     "33333333-3333-4333-8333-333333333333"};

std::string id_of(std::mt19937& rng) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-a%03x-%012llx", static_cast<unsigned>(rng()),
                static_cast<unsigned>(rng() & 0xffff), static_cast<unsigned>(rng() & 0xfff),
                static_cast<unsigned>(rng() & 0xfff),
                static_cast<unsigned long long>(rng()) * 65537ull & 0xffffffffffffull);
  return buf;
}

json media_item(std::mt19937& rng, bool video) {
  json facts = video ? json{{"durationSec", 12.5}, {"heightPx", 720}, {"kind", "video"},
                            {"mimeType", "video/mp4"}, {"sizeBytes", 1 + rng() % 100000000},
                            {"widthPx", 1280}}
                     : json{{"heightPx", 1080}, {"kind", "image"}, {"mimeType", "image/jpeg"},
                            {"sizeBytes", 1 + rng() % 1000000}, {"widthPx", 1920}};
  json item = {{"facts", facts}, {"fileName", id_of(rng) + (video ? ".mp4" : ".jpg")},
               {"id", id_of(rng)}};
  if (rng() % 2) item["altText"] = "Messestand – Halle 4";
  return item;
}

const char* const kTexts[] = {
    "Hallo",
    "Wir freuen uns auf die Messe in Köln – besuchen Sie uns an Stand B12!",
    "Zeile eins\nZeile zwei\n\n#messe",
    "Zitat: \"so\" und ein Backslash \\ und ein Tab\t",
    "Steuerzeichen \x01 und \x1f",
    "Emoji 🎉 und ein Schrägstrich / am Ende",
    "",
};

// A draft as the user interface writes one, with some of its members left out or varied.
json base_draft(std::mt19937& rng, int n) {
  std::vector<std::string> chosen;
  for (const char* c : kChannels)
    if (rng() % 2) chosen.push_back(c);
  json variants = json::array();
  for (const auto& c : chosen) {
    if (rng() % 3 == 0) continue;
    json v = {{"channelId", c}, {"text", kTexts[rng() % std::size(kTexts)]}};
    if (rng() % 2) v["media"] = json::array({media_item(rng, rng() % 4 == 0)});
    if (rng() % 2)
      v["reshares"] = json::array({{{"channelId", kChannels[rng() % 3]}, {"delayMinutes", 60.0}}});
    variants.push_back(v);
  }
  json media = json::array();
  for (unsigned k = rng() % 3; k > 0; --k) media.push_back(media_item(rng, rng() % 3 == 0));
  char updated[40];
  std::snprintf(updated, sizeof updated, "2024-%02d-%02dT%02d:%02d:%02d.%03dZ", 1 + n % 12,
                1 + n % 28, n % 24, n % 60, (n / 60) % 60, n % 1000);
  json d = {{"channelIds", chosen},
            {"createdAt", "2024-01-01T08:00:00Z"},
            {"id", id_of(rng)},
            {"media", media},
            {"origin", rng() % 4 == 0 ? json{{"app", "Assistent"}, {"kind", "assistant"}}
                                      : json{{"kind", "self"}}},
            {"sendTime", rng() % 2 ? json(nullptr)
                                   : json{{"at", "2024-09-01T07:30:00Z"}, {"timeZone", "Europe/Berlin"}}},
            {"text", kTexts[rng() % std::size(kTexts)]},
            {"updatedAt", updated},
            {"variants", variants}};
  if (!chosen.empty() && rng() % 3 == 0)
    d["firstComment"] = {{"channelIds", json::array({chosen[0]})}, {"delayMinutes", 5.0},
                         {"text", "Mehr dazu: Link"}};
  if (rng() % 5 == 0) d["logo"] = static_cast<bool>(rng() % 2);
  return d;
}

// Changes that the conform step normalises (the row still fits, but its answer is not its
// stored text), changes that make the row unfit, and changes that keep the written form.
void mutate(std::mt19937& rng, json& d) {
  if (!d.is_object()) return;
  switch (rng() % 22) {
    case 0: d["id"] = "6F1C2B9E-0D3A-4C5E-9F7A-2B3C4D5E6F70"; break;            // upper case id
    case 1: d["updatedAt"] = "2024-03-01T10:00:00+01:00"; break;                // offset time
    case 2: d["createdAt"] = "2024-03-01 09:00:00.500z"; break;                 // lenient time
    case 3: d["logo"] = nullptr; break;                                         // null optional
    case 4: d["firstComment"] = nullptr; break;
    case 5: d["variants"] = json::array({{{"channelId", kChannels[0]}, {"reshares", json::array()},
                                          {"text", "v"}}}); break;             // empty optional list
    case 6: d["variants"] = json::array({{{"channelId", kChannels[0]}, {"media", json::array()},
                                          {"text", "v"}}}); break;             // empty media kept
    case 7: d["variants"] = json::array({{{"channelId", kChannels[1]},
                                          {"reshares", json::array({{{"channelId", kChannels[0]},
                                                                     {"delayMinutes", 42.5}}})},
                                          {"text", "v"}}}); break;             // snapped interval
    case 8: d["variants"] = json::array({{{"channelId", kChannels[1]},
                                          {"reshares", json::array({{{"channelId", kChannels[0]},
                                                                     {"delayMinutes", 60}}})},
                                          {"text", "v"}}}); break;             // integer interval
    case 9: d["unknownMember"] = 1; break;                                      // unfit
    case 10: d.erase("text"); break;                                            // unfit
    case 11: d["text"] = 17; break;                                             // unfit
    case 12: d["media"] = json::array({{{"facts", {{"kind", "image"}}}, {"fileName", "x.jpg"},
                                        {"id", id_of(rng)}}}); break;          // unfit facts
    case 13: d["origin"] = {{"app", nullptr}, {"kind", "self"}}; break;         // null app
    case 14: d["origin"] = {{"kind", "assistant"}}; break;                      // unfit origin
    case 15: d["sendTime"] = {{"at", "2024-09-01T07:30:00.000000001Z"}, {"timeZone", "Europe/Berlin"}}; break;
    case 16: d["firstComment"] = {{"channelIds", json::array()}, {"delayMinutes", 5}, {"text", "k"}}; break;
    case 17: d["media"] = json::array({{{"facts", {{"heightPx", 1.0}, {"kind", "image"}, {"mimeType", "image/png"},
                                                   {"sizeBytes", 1}, {"widthPx", 1}}},
                                        {"fileName", "x.png"}, {"id", id_of(rng)}}}); break;  // float integer
    case 18: d = json::array({d["channelIds"], d["createdAt"]}); break;        // array form, unfit
    case 19: d = "a draft as a string"; break;                                  // unfit
    default: break;                                                             // written form
  }
}

TEST(DraftsListingText, SameAsTheTreeListingOver5000GeneratedRows) {
  std::mt19937 rng(20240501);
  ProfileDb p;
  p.exec("BEGIN");
  for (int n = 0; n < 5000; ++n) {
    json d = base_draft(rng, n);
    if (rng() % 2) mutate(rng, d);
    if (rng() % 4 == 0) mutate(rng, d);
    const Form form = rng() % 3 ? Form::Canonical : static_cast<Form>(rng() % static_cast<int>(Form::Count));
    json ids = json::array();
    switch (rng() % 8) {
      case 0: ids.push_back(id_of(rng)); break;
      case 1: ids.push_back("0B6F8A9E-3C1D-4E2F-9A7B-5C6D7E8F9A0B"); break;  // normalised
      case 2: ids.push_back("keine-id"); break;                               // unfit
      case 3: ids.push_back(id_of(rng)); ids.push_back(ids[0]); break;        // duplicates kept
      default: break;
    }
    insert_row(p, n, text_in_form(d, form),
               rng() % 10 == 0 ? ids.dump(1) : contract::write_canonical(ids));
  }
  p.exec("COMMIT");
  const std::string expected = tree_listing(p);
  ASSERT_EQ(expected.rfind("error: ", 0), std::string::npos) << expected;
  const std::string got = text_listing(p);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  const std::string unscheduled = tree_unscheduled(p);
  const std::string got_unscheduled = text_unscheduled(p);
  ASSERT_EQ(got_unscheduled.size(), unscheduled.size());
  EXPECT_TRUE(got_unscheduled == unscheduled);
  // Scheduled rows were left out, so the two answers are not the same listing.
  EXPECT_LT(unscheduled.size() * 4, expected.size() * 3);
  // The table holds every kind: rows whose answer is their stored text, normalised rows and
  // unfit rows.
  auto records = read_draft_rows(p.db());
  ASSERT_TRUE(records);
  std::size_t unfit = 0, verbatim = 0;
  auto bodies = p.column("SELECT body FROM drafts ORDER BY updated_at DESC, id");
  ASSERT_EQ(bodies.size(), records->size());
  for (std::size_t i = 0; i < records->size(); ++i) {
    const auto& r = (*records)[i];
    unfit += r.unfit;
    verbatim += !r.unfit && contract::write_canonical(r.record["draft"]) == bodies[i];
  }
  EXPECT_GT(unfit, 200u);
  EXPECT_GT(verbatim, 1500u);
  EXPECT_GT(records->size() - unfit - verbatim, 500u);
}

// A row whose texts the JSON reader refuses stays as stored and is listed unfit in its place
// (draft null, or post ids null), so that the rows around it are still listed, in both forms.
TEST(DraftsListingText, ARowTheReaderRefusesIsListedUnfitAmongTheOthers) {
  struct Case {
    const char* name;
    std::string body;
    const char* post_ids;
  } cases[] = {
      {"body cut off", R"({"id":"x","text":"Hal)", "[]"},
      {"body not JSON", "nicht JSON", "[]"},
      {"invalid UTF-8 in the body", "{\"text\":\"\xff\xfe\"}", "[]"},
      {"number beyond a double", R"({"text":1e400})", "[]"},
      {"nesting deeper than 128", "{\"text\":" + std::string(129, '[') + std::string(129, ']') + "}", "[]"},
      {"lone surrogate", R"({"text":"\ud800"})", "[]"},
      {"post ids not JSON", R"({"text":"x"})", "[oops"},
      {"empty post ids", R"({"text":"x"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileDb p;
    // The table's checks refuse such texts now; a file written before them, or edited by hand,
    // can still hold them.
    p.exec("PRAGMA ignore_check_constraints = ON");
    std::mt19937 rng(7);
    insert_row(p, 0, contract::write_canonical(base_draft(rng, 0)), "[]");
    insert_row(p, 1, c.body, c.post_ids);
    insert_row(p, 2, contract::write_canonical(base_draft(rng, 2)), "[]");
    const std::string expected = tree_listing(p);
    ASSERT_EQ(expected.rfind("error: ", 0), std::string::npos) << expected;
    EXPECT_EQ(text_listing(p), expected);
    EXPECT_EQ(text_unscheduled(p), tree_unscheduled(p));
    auto listed = contract::parse_json(expected);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    const bool body_read = contract::parse_json(c.body).has_value();
    auto rows = read_draft_rows(p.db());
    ASSERT_TRUE(rows);
    std::size_t refused = 0;
    for (const auto& r : *rows) {
      if (!r.unfit) continue;
      ++refused;
      EXPECT_EQ(r.undecodable_body.has_value(), !body_read);
      if (!body_read) {
        EXPECT_EQ(*r.undecodable_body, c.body);
        EXPECT_TRUE(r.record["draft"].is_null());
      } else {
        EXPECT_TRUE(r.record["postIds"].is_null());
      }
    }
    EXPECT_EQ(refused, 1u);
  }
}

// Which rows count as unscheduled: post ids that are an empty list in any spelling, whether the
// body fits or not; a list with ids, or post ids that are not a list, leave the row out.
TEST(DraftsListingText, UnscheduledDraftsAsTheTreeListingPicksThem) {
  std::mt19937 rng(11);
  const std::string fit = contract::write_canonical(base_draft(rng, 1));
  json normalised = base_draft(rng, 2);
  normalised["id"] = "6F1C2B9E-0D3A-4C5E-9F7A-2B3C4D5E6F70";
  json unfit = base_draft(rng, 3);
  unfit["unknownMember"] = 1;
  const std::string bodies[] = {fit, contract::write_canonical(normalised),
                                contract::write_canonical(unfit), base_draft(rng, 4).dump(2),
                                R"("a draft as a string")", "[1,2]"};
  const char* const post_ids[] = {"[]", " [ ] ", "[\n]", R"(["0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b"])",
                                  R"(["keine-id"])", "{}", "null", R"("")", "0"};
  ProfileDb p;
  p.exec("PRAGMA ignore_check_constraints = ON");
  int n = 0;
  for (const auto& body : bodies)
    for (const char* ids : post_ids) insert_row(p, n++, body, ids);
  const std::string expected = tree_unscheduled(p);
  ASSERT_EQ(expected.rfind("error: ", 0), std::string::npos) << expected;
  EXPECT_EQ(text_unscheduled(p), expected);
  auto listed = contract::parse_json(expected);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), std::size(bodies) * 3);
}

// A row in the written form is answered from its stored texts without the reshare snap. That is
// the same answer only while every interval the contract accepts snaps to itself.
TEST(DraftsListingText, EveryAcceptedIntervalSnapsToItself) {
  auto doc = contract::parse_json(contract::contract_document());
  ASSERT_TRUE(doc);
  const json& delays = (*doc)["definitions"]["Draft"]["properties"]["variants"]["items"]
                           ["properties"]["reshares"]["items"]["properties"]["delayMinutes"]["enum"];
  ASSERT_TRUE(delays.is_array());
  ASSERT_FALSE(delays.empty());
  for (const auto& d : delays) {
    ASSERT_TRUE(d.is_number());
    const double minutes = d.get<double>();
    EXPECT_EQ(static_cast<double>(snap_reshare_delay(minutes, contract_use::allowed_reshare_delays())), minutes);
  }
}

}  // namespace
}  // namespace velmari::store
