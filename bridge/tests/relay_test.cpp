// The library page, the action entrance with its file checks, relayed calls (event, wait, the
// clamp of the reply status, time-out), the attached file, and the bridge state commands.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <regex>

#include "bridge/relay.h"
#include "bridge/routes.h"
#include "bridge/tests/bridge_fixture.h"

namespace velmari::bridge::testing {
namespace {

using nlohmann::json;

// Sends real HTTP requests to the fixture's server while the test itself plays the web page. An
// action request blocks until it is replied to, so act() sends it on another thread; call() or
// id() then waits for the bridge-call event, and bridge_reply() with that id releases the answer.
// Waiting calls are kept in the pending map of state_, which several tests expect to be empty
// afterwards. The state commands are called directly, and their effect is read from state_ or from
// the next HTTP answer. name_of() builds distinct UUID-shaped file names from a number.
std::string name_of(int i, const char* ext = "jpg") {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-000000000000.%s", i, ext);
  return buf;
}

// The index n counts bridge-call events from the start of the test, so a test that relays several
// calls must raise it by one for each.
class RelayTest : public BridgeTest {
 protected:
  // Sends an action request on a thread of its own.
  std::future<Answer> act(const std::string& name, const json& body) {
    const std::string bytes =
        Req{.method = "POST", .target = "/v1/act/" + name, .body = body.dump()}.text();
    // Port and bytes are copied into the task, so the thread does not touch the fixture. The
    // future comes from std::async: its destructor waits for the exchange to end, even if a test
    // leaves early.
    const std::uint16_t port = server_->port();
    return std::async(std::launch::async, [port, bytes] { return exchange(port, bytes); });
  }
  // The payload of the n-th `bridge-call` event, waiting for it at most 10 s.
  json call(std::size_t n = 0) {
    for (int i = 0; i < 1000; ++i) {
      std::size_t seen = 0;
      for (const auto& e : events()) {
        // seen grows only on a bridge-call event, so events such as drafts-changed do not shift
        // the index.
        if (e.name == "bridge-call" && seen++ == n) return json::parse(e.payload_json);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // ADD_FAILURE does not leave the test. The null returned next makes id() throw, since there is
    // no string to get.
    ADD_FAILURE() << "no bridge-call event";
    return json();
  }
  std::string id(std::size_t n = 0) { return call(n)["id"].get<std::string>(); }
};

TEST_F(RelayTest, LibraryPagesWithPreviews) {
  std::filesystem::create_directories(profile().library_dir);
  for (int i = 0; i < 30; ++i) {
    // The first 36 characters are the name without ".jpg". The offsets 100 and 200 keep image and
    // preview names apart from the ids and from each other for all 30 rows.
    json image = {{"id", name_of(i).substr(0, 36)}, {"fileName", name_of(i + 100)},
                  {"thumbFileName", name_of(i + 200)}, {"name", "Bild " + std::to_string(i)}};
    if (i == 3) image["thumbFileName"] = "../escape.jpg";
    if (i == 4) image.erase("thumbFileName");
    auto st = profile().db.prepare(
        "INSERT INTO library_images (id, body, used_at, added_at) VALUES (?1, ?2, NULL, ?3)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_text(1, image["id"].get<std::string>()));
    ASSERT_TRUE(st->bind_text(2, image.dump()));
    char added[32];
    // Zero-padded seconds make the text order of added_at equal to the order of i, which holds up
    // to i = 59.
    std::snprintf(added, sizeof added, "2024-05-01T10:00:%02dZ", i);
    ASSERT_TRUE(st->bind_text(3, added));
    ASSERT_TRUE(st->run());
    // Image 5 keeps a well-formed preview name but gets no file.
    if (i != 5) std::ofstream(profile().library_dir / name_of(i + 200)) << "thumb" << i;
  }
  // The file that "../escape.jpg" points to does exist, so the null preview of image 3 comes from
  // its name being refused, not from a missing file.
  std::ofstream(profile().library_dir.parent_path() / "escape.jpg") << "outside";

  Answer a = send(Req{.target = "/v1/library"});
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body["total"], 30);
  ASSERT_EQ(a.body["images"].size(), 30u);
  // Newest added first; previews as standard base64; a bad name, no name or a missing file null.
  EXPECT_EQ(a.body["images"][0]["image"]["name"], "Bild 29");
  EXPECT_EQ(a.body["images"][0]["thumbJpegBase64"], base64_encode("thumb29"));
  // With the newest first, image i stands at position 29 - i: image 3 is at index 26.
  for (int i : {3, 4, 5}) EXPECT_TRUE(a.body["images"][29 - i]["thumbJpegBase64"].is_null()) << i;
  EXPECT_EQ(a.body["images"][29 - 6]["thumbJpegBase64"], base64_encode("thumb6"));

  struct Case {
    const char* query;
    std::size_t count;
    const char* first;
  };
  // Offset 25 of 30 leaves the five oldest, starting with "Bild 4". An unreadable number falls
  // back to its default: offset -1 starts at the newest, and the overlong limit still returns all
  // 30. The total stays 30 even where the page is empty.
  const Case cases[] = {
      {"?offset=25&limit=24", 5, "Bild 4"}, {"?offset=40", 0, nullptr}, {"?limit=0", 0, nullptr},
      {"?offset=-1&limit=2", 2, "Bild 29"}, {"?offset=abc&offset=3&limit=1", 1, "Bild 26"},
      {"?limit=123456789012345678901", 30, "Bild 29"},
  };
  for (const Case& c : cases) {
    a = send(Req{.target = std::string("/v1/library") + c.query});
    EXPECT_EQ(a.body["total"], 30) << c.query;
    // ASSERT rather than EXPECT, because the next check indexes the first image.
    ASSERT_EQ(a.body["images"].size(), c.count) << c.query;
    if (c.first) {
      EXPECT_EQ(a.body["images"][0]["image"]["name"], c.first) << c.query;
    }
  }
}

TEST(Base64, StandardAlphabetWithPadding) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  // The bits 11111011 11111111 split into 62, 63 and 60, giving "+", "/" and "8" plus one pad.
  // This covers the two symbols of the alphabet and bytes above 0x7f.
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

TEST_F(RelayTest, ActionFileChecks) {
  const auto file = dir_ / "photo.jpg";
  std::ofstream(file) << "jpeg";
  const auto big = dir_ / "big.mov";
  {
    std::ofstream(big).close();
    // Only the size matters here: 600 MiB is over the limit of 512 MiB, without that much data
    // being written.
    std::filesystem::resize_file(big, 600ull << 20);  // sparse
  }
  struct Case {
    const char* name;
    json body;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"a number", {{"filePath", 42}}, 400, "filePath must be a string"},
      {"relative", {{"filePath", "photo.jpg"}}, 400, "filePath must be an absolute path"},
      {"empty", {{"filePath", ""}}, 400, "filePath must be an absolute path"},
      {"a folder", {{"filePath", "/"}}, 400, "/ is not a file"},
      {"nothing there", {{"filePath", "/no/such/file"}}, 404, "no readable file at /no/such/file"},
      {"too large", {{"filePath", big.string()}}, 400, big.string() + " is larger than 512 MB"},
  };
  for (const Case& c : cases) {
    // get() returns without any bridge_reply(), since these requests are refused before they are
    // relayed.
    const Answer a = act("add_media", c.body).get();
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body["message"], c.message) << c.name;
  }
  EXPECT_EQ(count_events("bridge-call"), 0u);
  // The one-byte body is complete by its Content-Length, so the refusal comes from parsing and not
  // from waiting for more.
  EXPECT_EQ(send_raw("POST /v1/act/x HTTP/1.1\r\nHost: 127.0.0.1:47811\r\nAuthorization: Bearer " +
                     std::string(kSecret) + "\r\nContent-Length: 1\r\n\r\n{")
                .body,
            error_body("invalid_request", "body is not JSON"));
  // The body is empty and so no JSON either; 401 instead of 400 shows that the guard comes first.
  EXPECT_EQ(send(Req{.method = "POST", .target = "/v1/act/x", .auth = "Bearer no"}).status, 401);

  // Handed over: a checked file, no file, a body that is no object; the file is not read here.
  auto with_file = act("add_media", {{"filePath", file.string()}, {"draftId", "d"}});
  const json payload = call(0);
  EXPECT_EQ(payload["action"], "add_media");
  EXPECT_EQ(payload["body"], (json{{"filePath", file.string()}, {"draftId", "d"}}));
  EXPECT_TRUE(std::regex_match(payload["id"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  // The file has to be fetched before the reply: once a call is answered, its id no longer leads
  // to a file.
  auto bytes = bridge_call_file(*state_, payload["id"].get<std::string>());
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, "jpeg");
  ASSERT_TRUE(bridge_reply(*state_, payload["id"].get<std::string>(), 200, json{{"ok", true}}));
  EXPECT_EQ(with_file.get().body, (json{{"ok", true}}));

  auto array = act("unknown_to_the_page", json::array({1, 2}));
  const std::string array_id = id(1);
  EXPECT_EQ(call(1)["body"], json::array({1, 2}));
  // A waiting call without a file gives the same error as a call that is already over, checked
  // again below after the reply.
  EXPECT_EQ(bridge_call_file(*state_, array_id).error(),
            (CommandError{"store", "keine Datei für diesen Aufruf"}));
  ASSERT_TRUE(bridge_reply(*state_, array_id, 404, json{{"error", "not_found"}}));
  EXPECT_EQ(array.get().status, 404);
  EXPECT_EQ(bridge_call_file(*state_, array_id).error(),
            (CommandError{"store", "keine Datei für diesen Aufruf"}));
}

TEST_F(RelayTest, ReplyStatusIsClampedAndEveryReplyChangesDrafts) {
  struct Case {
    std::uint16_t sent;
    int answered;
  };
  // A status below 200 becomes 200 and one above 599 becomes 599, so 150 is answered as 200 and
  // 700 as 599. Values in between pass unchanged.
  const Case cases[] = {{0, 200}, {150, 200}, {200, 200}, {201, 201}, {599, 599}, {700, 599}, {65535, 599}};
  std::size_t n = 0;
  for (const Case& c : cases) {
    auto answer = act("delete_draft", {{"draftId", "x"}, {"expectedUpdatedAt", "t"}});
    const json payload = call(n++);
    EXPECT_EQ(payload["body"], (json{{"draftId", "x"}, {"expectedUpdatedAt", "t"}}));
    // Counted after the call was announced and before the reply, so the difference is what this
    // one reply caused.
    const std::size_t before = count_events("drafts-changed");
    ASSERT_TRUE(bridge_reply(*state_, payload["id"].get<std::string>(), c.sent, json{{"s", c.sent}}));
    const Answer a = answer.get();
    EXPECT_EQ(a.status, c.answered) << c.sent;
    EXPECT_EQ(a.body, (json{{"s", c.sent}}));
    // The event went out before the answer.
    EXPECT_EQ(count_events("drafts-changed"), before + 1) << c.sent;
  }
  EXPECT_EQ(clamp_status(300), 300);
  EXPECT_TRUE(state_->pending.lock()->empty());
}

TEST_F(RelayTest, OnlyTheFirstReplyCountsAndLateRepliesAreDropped) {
  auto answer = act("schedule_draft", json::object());
  const std::string call_id = id();
  ASSERT_TRUE(bridge_reply(*state_, call_id, 201, "first"));
  // A second reply also reports success although it has no effect, so the page cannot learn from
  // the result whether its reply was used.
  ASSERT_TRUE(bridge_reply(*state_, call_id, 500, "second"));
  const Answer a = answer.get();
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(a.body, "first");
  EXPECT_TRUE(bridge_reply(*state_, call_id, 200, nullptr));  // after the answer: null, no error
  EXPECT_TRUE(bridge_reply(*state_, "unknown", 200, nullptr));
}

TEST_F(RelayTest, NoReplyInTimeAnswers504WithoutDraftsChanged) {
  // The shorter wait is set before restart(), so that the new server runs with it.
  relay_wait_ = std::chrono::milliseconds(300);
  restart();
  auto answer = act("delete_draft", json::object());
  const Answer a = answer.get();
  EXPECT_EQ(a.status, 504);
  EXPECT_EQ(a.body, error_body("internal", kNoAnswerMessage.data()));
  EXPECT_EQ(count_events("drafts-changed"), 0u);
  // Flushed before the file is looked for. An action that got no reply still counts as contact.
  server_->context().contact->flush();
  EXPECT_TRUE(std::filesystem::exists(dir_ / "claude-last-contact"));
  EXPECT_TRUE(state_->pending.lock()->empty());
}

TEST_F(RelayTest, ActionsNeedNoOpenProfileAndDoNotHoldTheBridge) {
  ASSERT_TRUE(store::profile_close(*slot_));
  auto first = act("delete_draft", json::object());
  auto second = act("delete_draft", json::object());
  // The two requests race, so id(0) may belong to either of them. The checks below therefore ask
  // only that the answers are 1 and 2 in some order: their sum is 3 and they differ.
  const std::string a = id(0), b = id(1);
  // While both wait, other requests are answered.
  EXPECT_EQ(send(Req{.target = "/v1/account"}).status, 503);
  // The later call is answered first, as replies are matched by id and not by order.
  ASSERT_TRUE(bridge_reply(*state_, b, 200, 2));
  ASSERT_TRUE(bridge_reply(*state_, a, 200, 1));
  const Answer fa = first.get(), fb = second.get();
  EXPECT_EQ(fa.body.get<int>() + fb.body.get<int>(), 3);
  EXPECT_NE(fa.body, fb.body);
}

TEST_F(RelayTest, AnEndedPageAnswersItsPendingCallsAtOnceAndTakesBackWhatItPublished) {
  // Gives page_ended() a published busy set to take back, next to the account the fixture's guard
  // needs.
  bridge_busy_set(*state_, {"A"});
  auto first = act("schedule_draft", json::object());
  auto second = act("delete_draft", json::object());
  // Both are announced (and so registered) before the page ends.
  const std::string a = id(0);
  (void)id(1);
  const auto start = std::chrono::steady_clock::now();
  page_ended(*state_);
  for (auto* answer : {&first, &second}) {
    const Answer got = answer->get();
    EXPECT_EQ(got.status, 504);
    EXPECT_EQ(got.body, error_body("internal", kNoAnswerMessage.data()));
  }
  // At once, not after the relay's wait of 600 s; and no reply came, so no drafts-changed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(count_events("drafts-changed"), 0u);
  EXPECT_TRUE(state_->pending.lock()->empty());
  EXPECT_TRUE(bridge_reply(*state_, a, 200, nullptr));  // a late reply of the old page: dropped
  EXPECT_TRUE(state_->busy.lock()->empty());
  // The account went with the page, so the guard refuses again.
  EXPECT_EQ(send(Req{.target = "/v1/account"}).status, 503);
  // Refused before it is relayed, so it raises no bridge-call event. That is why the next relayed
  // call has index 2 and not 3.
  EXPECT_EQ(act("delete_draft", json::object()).get().status, 503);

  // The next page publishes again and its calls are relayed as before.
  ASSERT_TRUE(bridge_account_set(*state_, json::object()));
  auto third = act("delete_draft", json::object());
  ASSERT_TRUE(bridge_reply(*state_, id(2), 200, "next"));
  EXPECT_EQ(third.get().body, "next");
}

// An emitter that cannot reach the web view.
class FailingEmitter : public shell::EventEmitter {
 public:
  Status<std::string> emit(std::string_view, std::string) override { return Err(std::string("weg")); }
};

TEST_F(RelayTest, AnEventThatCannotBeEmittedAnswers504AtOnce) {
  // The fixture's server has to end first, because the one built below works on the same state and
  // slot.
  stop();
  // Declared before the server, so it outlives it: the context holds only a pointer to it.
  FailingEmitter failing;
  BridgeContext context;
  context.events = &failing;
  context.data_dir = dir_.path();
  context.state = state_;
  context.slot = slot_;
  context.err = &log_;
  auto server = BridgeServer::listen(context, options_);
  ASSERT_TRUE(server);
  // serve() runs on its own thread and uses a raw pointer, so the server must stay alive until the
  // join.
  std::thread serving([s = server->get()] { s->serve(); });
  const auto start = std::chrono::steady_clock::now();
  // Sent from the test's own thread: no reply is needed, since the failed emit itself ends the
  // call.
  const Answer a = exchange((*server)->port(), Req{.method = "POST", .target = "/v1/act/x", .body = "{}"}.text());
  EXPECT_EQ(a.status, 504);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(state_->pending.lock()->empty());
  (*server)->stop();
  // Joined after stop(), as destroying a std::thread that is still joinable would terminate the
  // process.
  serving.join();
}

// The path is checked when the request arrives but read only when the page asks for it, so it can
// change in between. A path sent as a link is followed, while a path that was a plain file and has
// become a link is not. What is opened must be a regular file of at most 512 MiB at that time.
TEST_F(RelayTest, AttachedFileIsReadOnlyAsARegularFileWithinTheLimit) {
  const auto file = dir_ / "photo.jpg";
  std::ofstream(file) << "jpeg";
  const auto link = dir_ / "link.jpg";
  std::filesystem::create_symlink(file, link);

  struct Case {
    const char* name;
    std::filesystem::path sent;
    std::function<void()> swap;  // what happens between the request and the read
    std::optional<std::string> bytes;
    std::string message;
  };
  const Case cases[] = {
      {"unchanged", file, [] {}, "jpeg", ""},
      {"a link as sent stays followed", link, [] {}, "jpeg", ""},
      {"deleted", file, [&] { std::filesystem::remove(file); }, std::nullopt,
       "No such file or directory (os error 2)"},
      {"swapped for a FIFO", file,
       [&] { std::filesystem::remove(file); ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
       std::nullopt, "keine reguläre Datei: " + file.string()},
      {"swapped for a link to /dev/zero", file,
       [&] { std::filesystem::remove(file); std::filesystem::create_symlink("/dev/zero", file); },
       std::nullopt, "Too many levels of symbolic links (os error 40)"},
      {"link swapped to /dev/zero", link,
       [&] { std::filesystem::remove(link); std::filesystem::create_symlink("/dev/zero", link); },
       std::nullopt, "keine reguläre Datei: " + link.string()},
      {"grown past the limit", file,
       [&] { std::filesystem::resize_file(file, (512ull << 20) + 1); }, std::nullopt,
       "Datei größer als 512 MiB: " + file.string()},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    // The previous case may have left a FIFO or a link to /dev/zero here. Opening the FIFO for
    // writing would block without a reader, and the link would take the bytes in place of a new
    // file.
    std::filesystem::remove(file);
    std::ofstream(file) << "jpeg";
    // is_symlink() is asked first because read_symlink() throws on a path that is no link. The
    // link is rebuilt only when a case has changed it.
    if (!std::filesystem::is_symlink(link) || std::filesystem::read_symlink(link) != file) {
      std::filesystem::remove(link);
      std::filesystem::create_symlink(file, link);
    }
    auto answer = act("add_media", {{"filePath", c.sent.string()}});
    // Waiting for the event ensures that the request has passed its own file check before the
    // swap.
    const std::string call_id = id(n++);
    c.swap();
    auto got = bridge_call_file(*state_, call_id);
    if (c.bytes) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      EXPECT_EQ(*got, *c.bytes) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), (CommandError{"store", c.message})) << c.name;
    }
    // A failed read does not end the call: it still waits for its reply and is answered with 200.
    ASSERT_TRUE(bridge_reply(*state_, call_id, 200, nullptr));
    EXPECT_EQ(answer.get().status, 200) << c.name;
  }
}

TEST_F(RelayTest, StateCommandsReplaceTheirField) {
  // A JSON null and, further down, nullopt both count as no account, while an empty object is a
  // valid one.
  ASSERT_TRUE(bridge_account_set(*state_, json(nullptr)));
  EXPECT_EQ(send(Req{.target = "/v1/account"}).status, 503);
  ASSERT_TRUE(bridge_account_set(*state_, json::object()));
  Answer a = send(Req{.target = "/v1/account"});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, json::object());
  ASSERT_TRUE(bridge_account_set(*state_, std::nullopt));
  EXPECT_EQ(send(Req{.target = "/v1/account"}).status, 503);

  // Each call replaces the whole set. Duplicates collapse and case matters, so "A", "A", "a"
  // leaves two entries.
  bridge_busy_set(*state_, {"A", "A", "a"});
  EXPECT_EQ(*state_->busy.lock(), (std::set<std::string>{"A", "a"}));
  bridge_busy_set(*state_, {"B"});
  EXPECT_EQ(*state_->busy.lock(), (std::set<std::string>{"B"}));
  bridge_busy_set(*state_, {});
  EXPECT_TRUE(state_->busy.lock()->empty());

  // Poisoned locks: the account command fails and keeps the value, the busy set is taken over.
  ASSERT_TRUE(bridge_account_set(*state_, json{{"kept", 1}}));
  try {
    auto g = state_->account.lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(bridge_account_set(*state_, json::object()).error(), (CommandError{"store", "lock poisoned"}));
  // lock() still gives access to a poisoned value, so the test can see that the refused command
  // left it unchanged.
  EXPECT_EQ(**state_->account.lock(), (json{{"kept", 1}}));
  try {
    auto g = state_->busy.lock();
    throw 1;
  } catch (int) {
  }
  // Unlike the account command, this one writes despite the poisoned lock, so the page's newest
  // set still counts.
  bridge_busy_set(*state_, {"C"});
  EXPECT_EQ(*state_->busy.lock(), (std::set<std::string>{"C"}));
  try {
    auto g = state_->pending.lock();
    throw 1;
  } catch (int) {
  }
  // An unknown id alone would make bridge_reply() succeed, so this error can only come from the
  // poisoned lock.
  EXPECT_EQ(bridge_reply(*state_, "x", 200, nullptr).error(), (CommandError{"store", "lock poisoned"}));
  EXPECT_EQ(bridge_call_file(*state_, "x").error(), (CommandError{"store", "lock poisoned"}));
}

TEST(RandomHex, SixtyFourLowerCaseDigitsEachTimeNew) {
  auto a = random_hex();
  auto b = random_hex();
  // Generation can fail, so both results are checked before they are dereferenced.
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace velmari::bridge::testing
