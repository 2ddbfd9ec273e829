// The draft routes on a real profile: the listing without scheduled drafts, creating an
// assistant draft, and changing a draft with the busy, scheduled, protected-field and stale
// checks; and the protected comparison itself as a table.
#include <poll.h>

#include <vector>

#include "bridge/tests/bridge_fixture.h"

#include "bridge/relay.h"
#include "bridge/routes.h"
#include "contract/json.h"
#include "store/drafts.h"

namespace velmari::bridge::testing {
namespace {

using nlohmann::json;

constexpr const char* kA = "0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b";
constexpr const char* kB = "1b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b";
constexpr const char* kC = "2b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b";
constexpr const char* kCh = "11111111-1111-4111-8111-111111111111";
constexpr const char* kM1 = "aaaaaaaa-1111-4111-8111-111111111111";
constexpr const char* kM2 = "bbbbbbbb-1111-4111-8111-111111111111";

// Without alt the member is left out, not set to null.
json medium(const char* id, const char* file, const char* alt = nullptr) {
  json m = {{"id", id},
            {"fileName", file},
            {"facts",
             {{"kind", "image"}, {"mimeType", "image/jpeg"}, {"sizeBytes", 10},
              {"widthPx", 100}, {"heightPx", 100}}}};
  if (alt) m["altText"] = alt;
  return m;
}

// A complete draft that fits the contract, with one detail tests rely on: its single variant has a
// media list of its own, though an empty one. Removing that list or the variant counts as a change
// to variants.media. An assistant origin also names its app; a self origin does not.
json draft(const char* id, const char* updated, const char* kind = "assistant") {
  json origin = {{"kind", kind}};
  if (std::string(kind) == "assistant") origin["app"] = "Claude";
  return {{"channelIds", json::array({kCh})},
          {"createdAt", "2024-04-01T10:00:00.000Z"},
          {"id", id},
          {"media", json::array({medium(kM1, "a.jpg", "first"), medium(kM2, "b.jpg")})},
          {"origin", origin},
          {"sendTime", nullptr},
          {"text", "Hallo"},
          {"updatedAt", updated},
          {"variants", json::array({json{{"channelId", kCh}, {"media", json::array()}}})}};
}

class DraftRoutesTest : public BridgeTest {
 protected:
  // Writes past the bridge, so no event is emitted. A saved draft starts unscheduled; a list of
  // post ids is put into its column afterwards, and a non-empty list is what makes it scheduled. A
  // failed ASSERT here leaves only this helper, not the calling test.
  void store_draft(const json& d, const char* post_ids = "[]") {
    ASSERT_TRUE(store::save_draft(profile().db, d, std::nullopt));
    if (std::string(post_ids) != "[]") {
      auto st = profile().db.prepare("UPDATE drafts SET post_ids = ?1 WHERE id = ?2");
      ASSERT_TRUE(st);
      ASSERT_TRUE(st->bind_text(1, post_ids));
      ASSERT_TRUE(st->bind_text(2, d["id"].get<std::string>()));
      ASSERT_TRUE(st->run());
    }
  }
  // A null expected leaves expectedUpdatedAt out of the body, which is how a test sends a request
  // without it. The draft's id travels inside the draft itself.
  Answer put(const json& d, const json& expected) {
    json body = {{"draft", d}};
    if (!expected.is_null()) body["expectedUpdatedAt"] = expected;
    return send(Req{.method = "PUT", .body = body.dump()});
  }
  // Reads the store directly to show what was really saved, not what the answer claimed. The
  // result is not checked, so the draft must exist and be readable.
  json stored(const char* id) { return (*store::get_draft(profile().db, id))["draft"]; }
};

TEST_F(DraftRoutesTest, ListingLeavesOutScheduledDraftsNewestFirst) {
  Answer a = send(Req{});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, (json{{"drafts", json::array()}}));

  store_draft(draft(kA, "2024-05-01T10:00:00.000Z", "self"));
  // The newest of the three is the scheduled one, so it would come first if it were not filtered
  // out. What remains is kC of 2 May before kA of 1 May.
  store_draft(draft(kB, "2024-05-03T10:00:00.000Z"), R"(["cccccccc-1111-4111-8111-111111111111"])");
  store_draft(draft(kC, "2024-05-02T10:00:00.000Z"));
  a = send(Req{});
  ASSERT_EQ(a.status, 200);
  ASSERT_EQ(a.body["drafts"].size(), 2u);
  EXPECT_EQ(a.body["drafts"][0]["id"], kC);
  EXPECT_EQ(a.body["drafts"][1]["id"], kA);
  EXPECT_EQ(count_events("drafts-changed"), 0u);
}

// The listing's bytes are what the drafts read as trees, filtered and written anew, gave: for
// drafts a save wrote, drafts stored in another form, unfit ones, and without scheduled ones.
TEST_F(DraftRoutesTest, ListingBytesAsTheTreesWroteThem) {
  store_draft(draft(kA, "2024-05-01T10:00:00.000Z", "self"));
  store_draft(draft(kB, "2024-05-03T10:00:00.000Z"), R"(["cccccccc-1111-4111-8111-111111111111"])");
  store_draft(draft(kC, "2024-05-02T10:00:00.000Z"));
  // The rows below are inserted by hand because a save would not produce them: an indented body,
  // an offset timestamp, and a row id that differs from the id in the body.
  json pretty = draft("3b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b", "2024-05-04T10:00:00+02:00");
  json unfit = draft("4b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b", "2024-05-05T10:00:00.000Z");
  // A number where text belongs makes the draft unfit for the contract. It must still be treated
  // in the listing just as list_drafts treats it.
  unfit["text"] = 17;
  json scheduled_unfit = unfit;
  scheduled_unfit["id"] = "5b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b";
  struct Row {
    const char* id;
    std::string body;
    // The first value is an empty list with spaces, which still means unscheduled, so comparing
    // the column with "[]" would not do. The third is non-empty and therefore scheduled, although
    // its entry is no proper id.
    const char* post_ids;
  } rows[] = {{"row-1", pretty.dump(2), " [ ]"},
              {"row-2", unfit.dump(), "[]"},
              {"row-3", scheduled_unfit.dump(), R"(["keine-id"])"}};
  for (const Row& r : rows) {
    auto st = profile().db.prepare(
        "INSERT INTO drafts (id, body, post_ids, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, '2024-04-01T10:00:00Z', '2024-05-09T10:00:00Z')");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_text(1, r.id));
    ASSERT_TRUE(st->bind_text(2, r.body));
    ASSERT_TRUE(st->bind_text(3, r.post_ids));
    ASSERT_TRUE(st->run());
  }
  // Builds the expected answer the long way: read each record as a tree, keep those with an empty
  // postIds array, and write the result anew. The order is taken from list_drafts, so the route
  // must keep the same one.
  auto records = store::list_drafts(profile().db);
  ASSERT_TRUE(records);
  json drafts = json::array();
  for (json& r : *records) {
    if (r["postIds"].is_array() && r["postIds"].empty()) drafts.push_back(std::move(r["draft"]));
  }
  // Six rows are stored. kB and row-3 have post ids, which leaves kA, kC, row-1 and row-2.
  ASSERT_EQ(drafts.size(), 4u);
  Answer a = send(Req{});
  ASSERT_EQ(a.status, 200);
  const auto end = a.raw.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  // Compares bytes after the blank line that ends the headers, so key order, spacing and number
  // forms count, not just equal JSON values.
  EXPECT_EQ(a.raw.substr(end + 4), contract::write_canonical(json{{"drafts", drafts}}));
}

// While a command holds the open profile, the bridge waits in the request it is serving and
// answers nothing else, not even what needs no profile (413); afterwards every request is served
// in the order it came, each seeing the drafts the earlier ones wrote.
TEST_F(DraftRoutesTest, RequestsAreServedOneAtATimeInArrivalOrder) {
  std::vector<int> fds;
  // Sends on a new connection without reading the answer, and keeps the socket open for later.
  // Using send() here would block on the first request for as long as the profile is held.
  auto send_on_new = [&](const std::string& bytes) {
    const int fd = connect_to(server_->port());
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    fds.push_back(fd);
    // Time for the bridge to take the request before the next one comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  {
    // The first listing needs this lock and waits for it inside the bridge. The guard must be gone
    // before the answers are read below, or the test would wait for itself.
    auto held = slot_->lock();
    ASSERT_TRUE(held);
    send_on_new(Req{}.text());
    send_on_new(Req{.method = "POST", .body = json{{"draft", draft(kA, "2024-05-01T10:00:00Z")}}.dump()}.text());
    // The header alone announces 9000000 bytes and no body follows. The refusal needs no profile,
    // so an early 413 would show that the bridge had gone past the waiting request.
    send_on_new(Req{.extra = "Content-Length: 9000000\r\n"}.text());  // too large
    send_on_new(Req{}.text());
    std::vector<pollfd> polls;
    for (int fd : fds) polls.push_back(pollfd{fd, POLLIN, 0});
    // poll returns the number of sockets with something to report, including one the bridge has
    // closed, so 0 means that none of the four was answered or dropped.
    EXPECT_EQ(::poll(polls.data(), polls.size(), 300), 0) << "answered while the profile was held";
  }
  std::vector<Answer> answers;
  for (int fd : fds) {
    // The request is already on its way, so nothing more is sent and the answer is read.
    answers.push_back(exchange_on(fd, ""));
    ::close(fd);
  }
  EXPECT_EQ(answers[0].status, 200);
  // The first listing was taken before the POST and must not see its draft; the fourth came after
  // it and must.
  EXPECT_EQ(answers[0].body["drafts"].size(), 0u);
  EXPECT_EQ(answers[1].status, 201);
  EXPECT_EQ(answers[2].status, 413);
  EXPECT_EQ(answers[3].status, 200);
  ASSERT_EQ(answers[3].body["drafts"].size(), 1u);
  EXPECT_EQ(answers[3].body["drafts"][0]["id"], kA);
}

// A client that asks for a large listing and does not read it holds only its own connection: the
// bridge writes what the socket takes, serves the others meanwhile, and gives the answer up at
// its write deadline.
TEST_F(DraftRoutesTest, AClientThatDoesNotReadHoldsOnlyItsOwnConnection) {
  // The options are read when the server starts, so the shorter deadline takes effect only through
  // the restart. The profile and the state stay as they are.
  options_.write_timeout = std::chrono::milliseconds(500);
  restart();
  for (int i = 0; i < 80; ++i) {  // 4.8 MB, more than a socket buffer holds
    char id[40];
    // The loop index fills the first group of the id, so 79 gives 0000004f. The id has 36
    // characters and fits the buffer with its final zero.
    std::snprintf(id, sizeof id, "%08x-3c1d-4e2f-9a7b-5c6d7e8f9a0b", i);
    json d = draft(id, "2024-05-01T10:00:00.000Z");
    d["text"] = std::string(60000, 'x');
    store_draft(d);
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  // The receive buffer has to be set before connecting to limit the TCP window from the start,
  // which is why this socket is made by hand. A larger buffer would take in more of the answer
  // without any read.
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server_->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = Req{}.text();
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));

  // These run while the large answer is still stuck, each on its own connection. A bridge that
  // blocked in the write would not serve them in the meantime.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(send(Req{.target = "/v1/account"}).status, 200) << i;
  const auto start = std::chrono::steady_clock::now();
  // Waits for the log line instead of a fixed time. The deadline is 500 ms, so the 10 seconds
  // matter only when the line never comes.
  while (log_.text().find("Antwort fehlgeschlagen") == std::string::npos &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(log_.text().find("Antwort fehlgeschlagen: The socket was closed due to a timeout"),
            std::string::npos)
      << log_.text();
  // What arrived is a cut-off answer, and the connection is closed.
  const Answer cut = exchange_on(fd, "");
  EXPECT_EQ(cut.status, 0);
  ::close(fd);
  // Giving up one answer must not end the serving loop.
  EXPECT_EQ(send(Req{.target = "/v1/account"}).status, 200);
}

TEST_F(DraftRoutesTest, CreateTakesOnlyNewAssistantDrafts) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string message;
  };
  json self = draft(kA, "2024-05-01T10:00:00.000Z", "self");
  self["text"] = 5;  // invalid as well: the origin is looked at first
  json bad = draft(kA, "2024-05-01T10:00:00.000Z");
  bad["text"] = 5;
  json two_variants = draft(kA, "2024-05-01T10:00:00.000Z");
  // A second variant for the same channel. Each is valid alone, so only the rule across variants
  // can refuse this draft.
  two_variants["variants"].push_back(json{{"channelId", kCh}});
  // The checks run from the outside in: JSON, then the origin, then the contract, then rules
  // across fields. A body without a draft has no origin.kind and so gets the origin message, even
  // when it is an array or null.
  const Case cases[] = {
      {"not JSON", "{", 400, "body is not JSON"},
      {"self origin", json{{"draft", self}}.dump(), 400, "origin.kind must be assistant"},
      {"empty object", "{}", 400, "origin.kind must be assistant"},
      {"array", "[]", 400, "origin.kind must be assistant"},
      {"null", "null", 400, "origin.kind must be assistant"},
      {"fails the contract", json{{"draft", bad}}.dump(), 400, "draft: "},
      {"breaks a cross-field rule", json{{"draft", two_variants}}.dump(), 400,
       "draft: zwei Fassungen für einen Kanal"},
  };
  for (const Case& c : cases) {
    const Answer a = send(Req{.method = "POST", .body = c.body});
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body["error"], "invalid_request") << c.name;
    // Finding the text at position 0 is a test for a prefix, so "draft: " fits whatever detail
    // follows it.
    EXPECT_EQ(a.body["message"].get<std::string>().rfind(c.message, 0), 0u)
        << c.name << ": " << a.body;
  }
  EXPECT_EQ(count_events("drafts-changed"), 0u);
  EXPECT_EQ(send(Req{}).body["drafts"].size(), 0u);

  const Answer made = send(Req{.method = "POST", .body = json{{"draft", draft(kA, "2024-05-01T10:00:00Z")}}.dump()});
  EXPECT_EQ(made.status, 201);
  EXPECT_EQ(made.body["draft"]["id"], kA);
  // The time comes back as it was sent, without milliseconds being added.
  EXPECT_EQ(made.body["draft"]["updatedAt"], "2024-05-01T10:00:00Z");
  // The 24 characters are exactly the expected text; channelIds comes first because the keys are
  // sorted.
  EXPECT_EQ(made.raw.substr(made.raw.find("\r\n\r\n") + 4, 24), R"({"draft":{"channelIds":[)");
  EXPECT_EQ(count_events("drafts-changed"), 1u);
  // The event carries no data; it says just that the drafts changed.
  EXPECT_EQ(events().back().payload_json, "null");

  // The same id again, and an id whose stored row no longer fits the contract.
  Answer again = send(Req{.method = "POST", .body = json{{"draft", draft(kA, "2024-05-01T10:00:00Z")}}.dump()});
  EXPECT_EQ(again.body, error_body("invalid_request", "a draft with this id exists"));
  // This row's body cannot be read as a draft. The check for an existing id must therefore go by
  // the row and not by the readable drafts, or the new draft would meet the stored one under the
  // same id.
  ASSERT_TRUE(profile().db.execute_batch(std::string("INSERT INTO drafts (id, body, post_ids, created_at, updated_at) VALUES ('") +
                             kB + "', '{\"id\":\"" + kB + "\",\"unfit\":1}', '[]', 'x', 'y')"));
  again = send(Req{.method = "POST", .body = json{{"draft", draft(kB, "2024-05-01T10:00:00Z")}}.dump()});
  EXPECT_EQ(again.body, error_body("invalid_request", "a draft with this id exists"));
  EXPECT_EQ(count_events("drafts-changed"), 1u);
}

TEST_F(DraftRoutesTest, ChangeChecksInOrder) {
  const char* at = "2024-05-01T10:00:00.000Z";
  store_draft(draft(kA, at, "self"));
  store_draft(draft(kB, at), R"(["cccccccc-1111-4111-8111-111111111111"])");
  // kC is marked busy by its id before it is even stored; the set knows nothing of the store.
  bridge_busy_set(*state_, {kC});
  store_draft(draft(kC, at));

  json changed = draft(kA, "2024-05-02T10:00:00.000Z", "self");
  changed["text"] = "Neu";
  json unknown = draft("3b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b", at);
  json busy_and_bad = draft(kC, at);
  // A changed logo would be refused as a protected field, so the busy answer for this draft shows
  // which check comes first.
  busy_and_bad["logo"] = true;
  struct Case {
    const char* name;
    json draft;
    json expected;
    int status;
    std::string message;
  };
  // The timestamp is checked before the draft, as the first case shows, where both are wrong. The
  // stale case names 30 April while the stored draft has 1 May.
  const Case cases[] = {
      {"no expectedUpdatedAt", "not even a draft", nullptr, 400,
       "expectedUpdatedAt missing or not a timestamp"},
      {"a word", changed, "yesterday", 400, "expectedUpdatedAt missing or not a timestamp"},
      {"a number", changed, 5, 400, "expectedUpdatedAt missing or not a timestamp"},
      {"not a draft", "text", at, 400, "draft: "},
      {"busy, before anything else", busy_and_bad, at, 409,
       "the user has this draft open in velmari, or velmari is still saving it; ask them to close "
       "it if it is open, then call list_drafts again"},
      {"unknown", unknown, at, 404, "no draft with this id; call list_drafts"},
      {"scheduled", draft(kB, at), at, 409,
       "the draft is already scheduled; it can no longer be changed here"},
      {"stale", changed, "2024-04-30T10:00:00Z", 409,
       "the draft changed since you read it; call list_drafts and apply your change again"},
  };
  for (const Case& c : cases) {
    const Answer a = put(c.draft, c.expected);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body["message"].get<std::string>().rfind(c.message, 0), 0u)
        << c.name << ": " << a.body;
  }
  EXPECT_EQ(count_events("drafts-changed"), 0u);
  EXPECT_EQ(stored(kA)["text"], "Hallo");

  // A hidden draft.
  ASSERT_TRUE(profile().db.execute_batch(std::string("UPDATE drafts SET body = '{\"id\":\"") + kC +
                             "\",\"unfit\":1}' WHERE id = '" + kC + "'"));
  // Passing an empty set replaces the earlier one and frees kC. Were it still busy, the answer
  // would be the busy refusal and the unreadable row would not be reached.
  bridge_busy_set(*state_, {});
  Answer a = put(draft(kC, at), at);
  EXPECT_EQ(a.body, error_body("not_found",
                               "this draft could not be read by this version of velmari; it stays "
                               "saved, do not recreate it"));

  // Text and send time of the user's own draft, with the stored updatedAt (in another form).
  changed["sendTime"] = {{"at", "2024-06-01T08:00:00Z"}, {"timeZone", "Europe/Berlin"}};
  // Alt text is not part of the protected comparison, so sending another one is no error; the
  // stored text is put back without a word to the caller.
  changed["media"][0]["altText"] = "assistant's alt text, dropped";
  // 12:00 at +02:00 is the same instant as the stored 10:00Z, so this is not stale: instants are
  // compared, not the text.
  a = put(changed, "2024-05-01T12:00:00+02:00");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body["draft"]["text"], "Neu");
  EXPECT_EQ(a.body["draft"]["media"][0]["altText"], "first");
  EXPECT_EQ(stored(kA)["text"], "Neu");
  EXPECT_EQ(stored(kA)["media"][0]["altText"], "first");
  EXPECT_EQ(count_events("drafts-changed"), 1u);
}

TEST_F(DraftRoutesTest, ProtectedFieldsOverHttp) {
  const char* at = "2024-05-01T10:00:00.000Z";
  store_draft(draft(kA, at));
  // Each edit starts from a fresh copy of the stored draft with a later updatedAt. As each change
  // is refused, the stored time stays the same and one expected value serves for all four.
  auto change = [&](const std::function<void(json&)>& edit) {
    json d = draft(kA, "2024-05-02T10:00:00.000Z");
    edit(d);
    return put(d, at);
  };
  EXPECT_EQ(change([](json& d) { std::swap(d["media"][0], d["media"][1]); }).body["message"],
            "media cannot be changed here");
  // The dropped variant had an empty media list of its own, and losing that is already a change to
  // variants.media.
  EXPECT_EQ(change([](json& d) { d["variants"] = json::array(); }).body["message"],
            "variants.media cannot be changed here");
  EXPECT_EQ(change([](json& d) { d["logo"] = true; }).body["message"], "logo cannot be changed here");
  EXPECT_EQ(change([](json& d) { d["origin"]["app"] = "Other"; }).body["message"],
            "origin cannot be changed here");
  EXPECT_EQ(count_events("drafts-changed"), 0u);
}

// The protected comparison on bare documents: the first differing member is named.
TEST(ProtectedChange, Table) {
  const json m1 = {{"id", "1"}, {"fileName", "a"}};
  const json m2 = {{"id", "2"}, {"fileName", "b"}};
  // The first variant has an own empty list and the second has none. The cases rely on this
  // difference, because the two must not be taken for equal.
  const json base = {{"origin", {{"kind", "self"}}},
                     {"createdAt", "t"},
                     {"logo", false},
                     {"media", json::array({m1, m2})},
                     {"variants", json::array({json{{"channelId", "c"}, {"media", json::array()}},
                                               json{{"channelId", "d"}}})}};
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    std::optional<std::string> field;
  };
  // Media are compared in order by id and file name, and the id 2 as a number is not the text "2".
  // Variants are compared by channel, so their order is free, and a new channel passes as long as
  // it brings no media list. Text and alt text are ignored.
  const Case cases[] = {
      {"unchanged", [](json&) {}, std::nullopt},
      {"other members", [](json& d) { d["text"] = "x"; d["media"][0]["altText"] = "y"; }, std::nullopt},
      {"origin", [](json& d) { d["origin"]["kind"] = "assistant"; }, "origin"},
      {"origin removed", [](json& d) { d.erase("origin"); }, "origin"},
      {"createdAt", [](json& d) { d["createdAt"] = "u"; }, "createdAt"},
      {"logo removed", [](json& d) { d.erase("logo"); }, "logo"},
      {"logo null", [](json& d) { d["logo"] = nullptr; }, "logo"},
      {"logo turned", [](json& d) { d["logo"] = true; }, "logo"},
      {"origin and logo: origin first", [](json& d) { d["logo"] = true; d["origin"] = 1; }, "origin"},
      {"media swapped", [](json& d) { std::swap(d["media"][0], d["media"][1]); }, "media"},
      {"media added", [m1](json& d) { d["media"].push_back(m1); }, "media"},
      {"media removed", [](json& d) { d.erase("media"); }, "media"},
      {"media not an array equals empty", [](json& d) { d["media"] = json::array(); }, "media"},
      {"file renamed", [](json& d) { d["media"][1]["fileName"] = "c"; }, "media"},
      {"number kind differs", [](json& d) { d["media"][1]["id"] = 2; }, "media"},
      {"own empty list dropped", [](json& d) { d["variants"][0].erase("media"); }, "variants.media"},
      {"own list added", [](json& d) { d["variants"][1]["media"] = json::array(); }, "variants.media"},
      {"variant with own list removed",
       [](json& d) { d["variants"].erase(d["variants"].begin()); }, "variants.media"},
      {"new channel with a list",
       [](json& d) { d["variants"].push_back(json{{"channelId", "e"}, {"media", json::array()}}); },
       "variants.media"},
      {"new channel without a list", [](json& d) { d["variants"].push_back(json{{"channelId", "e"}}); },
       std::nullopt},
      {"variants reordered", [](json& d) { std::swap(d["variants"][0], d["variants"][1]); }, std::nullopt},
  };
  for (const Case& c : cases) {
    json changed = base;
    c.edit(changed);
    EXPECT_EQ(find_protected_change(base, changed), c.field) << c.name;
  }
  // Absent and empty-list signatures differ; a non-array counts as the empty list.
  json a = {{"media", 5}};
  json b = {{"media", json::array()}};
  EXPECT_EQ(find_protected_change(a, b), std::nullopt);
  // Neither side has the other protected members, and absent on both sides counts as unchanged, so
  // media is the first difference.
  EXPECT_EQ(find_protected_change(json::object(), b), "media");
  EXPECT_TRUE(json_equal(json::parse("1"), json::parse("1")));
  // The library's own == treats 1 and 1.0 as equal, so json_equal has to tell integers from
  // floating-point numbers itself.
  EXPECT_FALSE(json_equal(json::parse("1"), json::parse("1.0")));
  EXPECT_FALSE(json_equal(json::parse("-1"), json::parse("-1.0")));
}

TEST(CarryOverMedia, StoredListsReplaceTheSubmittedOnes) {
  const json stored = {{"media", json::array({json{{"id", "1"}, {"altText", "kept"}}})},
                       {"variants", json::array({json{{"channelId", "c"},
                                                      {"media", json::array({json{{"id", "2"}, {"altText", "own"}}})}},
                                                 json{{"channelId", "d"}}})}};
  json submitted = {{"media", json::array({json{{"id", "1"}, {"altText", "sent"}}})},
                    {"variants", json::array({json{{"channelId", "d"}, {"text", "x"}},
                                              json{{"channelId", "c"},
                                                   {"media", json::array({json{{"id", "2"}}})}}})}};
  // Variants are matched by channelId, not by position: the stored list of c, at index 0, lands in
  // the submitted variant at index 1.
  carry_over_media(stored, submitted);
  EXPECT_EQ(submitted["media"][0]["altText"], "kept");
  EXPECT_EQ(submitted["variants"][1]["media"][0]["altText"], "own");
  // The stored d has no list of its own, so none is added, not even an empty one.
  EXPECT_FALSE(submitted["variants"][0].contains("media"));
}

}  // namespace
}  // namespace velmari::bridge::testing
