// The bridge server over real sockets: headers exactly as written, the route table and unknown
// paths, body sizes and malformed heads, the profile slot, and the response writer's event and
// last-contact file.
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <regex>

#include "bridge/tests/bridge_fixture.h"
#include "tests/support/files.h"

namespace velmari::bridge::testing {
namespace {

using nlohmann::json;



TEST_F(BridgeTest, RawHeadersAreTakenExactlyAsWritten) {
  struct Case {
    const char* name;
    std::string request;
    int status;
    const char* message;
  };
  const std::string auth = std::string("Authorization: Bearer ") + kSecret + "\r\n";
  const Case cases[] = {
      {"paired", "GET /v1/account HTTP/1.1\r\nHost: 127.0.0.1:47811\r\n" + auth + "\r\n", 200,
       nullptr},
      {"header names in any case",
       "GET /v1/account HTTP/1.1\r\nhOsT: localhost:47811\r\nauthorization: Bearer " +
           std::string(kSecret) + "\r\n\r\n",
       200, nullptr},
      {"bearer in lower case",
       "GET /v1/account HTTP/1.1\r\nHost: 127.0.0.1:47811\r\nAuthorization: bearer " +
           std::string(kSecret) + "\r\n\r\n",
       401, "pairing invalid: set up velmari in Claude again from the app"},
      {"two spaces after Bearer",
       "GET /v1/account HTTP/1.1\r\nHost: 127.0.0.1:47811\r\nAuthorization: Bearer  " +
           std::string(kSecret) + "\r\n\r\n",
       401, "pairing invalid: set up velmari in Claude again from the app"},
      {"LOCALHOST", "GET /v1/account HTTP/1.1\r\nHost: LOCALHOST:47811\r\n" + auth + "\r\n", 403,
       "unexpected host"},
      {"[::1]", "GET /v1/account HTTP/1.1\r\nHost: [::1]:47811\r\n" + auth + "\r\n", 403,
       "unexpected host"},
      {"Origin with a wrong Host",
       "GET /v1/account HTTP/1.1\r\nHost: evil.example\r\nOrigin: https://evil.example\r\n" + auth +
           "\r\n",
       403, "browser requests are not allowed"},
      {"empty Origin",
       "GET /v1/account HTTP/1.1\r\nHost: 127.0.0.1:47811\r\nOrigin: \r\n" + auth + "\r\n", 403,
       "browser requests are not allowed"},
      {"first Host counts",
       "GET /v1/account HTTP/1.1\r\nHost: evil.example\r\nHost: 127.0.0.1:47811\r\n" + auth + "\r\n",
       403, "unexpected host"},
      // A second Host or Authorization header is refused, even behind a right first one.
      {"a wrong Host behind the right one",
       "GET /v1/account HTTP/1.1\r\nHost: 127.0.0.1:47811\r\nHost: evil.example\r\n" + auth + "\r\n",
       403, "unexpected host"},
      {"the right Host twice",
       "GET /v1/account HTTP/1.1\r\nHost: 127.0.0.1:47811\r\nhost: 127.0.0.1:47811\r\n" + auth +
           "\r\n",
       403, "unexpected host"},
      {"a wrong Authorization behind the right one",
       "GET /v1/account HTTP/1.1\r\nHost: 127.0.0.1:47811\r\n" + auth + "Authorization: Bearer x\r\n\r\n",
       401, "pairing invalid: set up velmari in Claude again from the app"},
      {"the right Authorization twice",
       "GET /v1/account HTTP/1.1\r\nHost: 127.0.0.1:47811\r\n" + auth + auth + "\r\n", 401,
       "pairing invalid: set up velmari in Claude again from the app"},
  };
  for (const Case& c : cases) {
    const Answer a = send_raw(c.request);
    EXPECT_EQ(a.status, c.status) << c.name;
    if (c.message) {
      EXPECT_EQ(a.body["message"], c.message) << c.name;
    }
    EXPECT_NE(a.head.find("Content-Type: application/json"), std::string::npos) << c.name;
    EXPECT_EQ(a.head.find("Access-Control"), std::string::npos) << c.name;
  }
}

TEST_F(BridgeTest, RouteTableMatchesMethodAndPathExactly) {
  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"GET", "/v1/drafts", 200},
      {"GET", "/v1/drafts?anything=1&x", 200},
      {"GET", "/v1/account", 200},
      {"GET", "/v1/library?offset=0&limit=24", 200},
      {"GET", "/v1/drafts/", 404},
      {"GET", "/V1/drafts", 404},
      {"GET", "/v1/Drafts", 404},
      {"HEAD", "/v1/drafts", 404},
      {"OPTIONS", "/v1/drafts", 404},
      {"DELETE", "/v1/drafts", 404},
      {"PATCH", "/v1/drafts", 404},
      {"get", "/v1/drafts", 404},
      {"POST", "/v1/account", 404},
      {"GET", "/v1/act/delete_draft", 404},
      {"POST", "/v1/act/", 404},
      {"POST", "/v1/act/Delete_draft", 404},
      {"POST", "/v1/act/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 404},  // 41 letters
      {"GET", "/", 404},
  };
  for (const Case& c : cases) {
    Req r;
    r.method = c.method;
    r.target = c.target;
    const Answer a = send(r);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
    if (c.status == 404) {
      EXPECT_EQ(a.body, error_body("not_found", "unknown path")) << c.method << " " << c.target;
    }
  }
}

TEST_F(BridgeTest, BodySizes) {
  // Exactly the limit is read and handled (here: refused by the route for its origin).
  std::string body = "{}";
  body.resize(kBodyLimit, ' ');
  Req exact{.method = "POST", .body = body};
  Answer a = send(exact);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body["message"], "origin.kind must be assistant");

  // One byte more is refused from its declared length alone: no body byte is ever sent, and the
  // answer comes before the guard, even without any pairing header.
  a = send_raw("POST /v1/drafts HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n");
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.body, error_body("invalid_request", "body too large"));
  a = send_raw("POST /v1/act/delete_draft HTTP/1.1\r\nOrigin: x\r\nContent-Length: 9437184\r\n\r\n");
  EXPECT_EQ(a.status, 413);

  // A client waiting for the interim answer gets none when its length is over the limit...
  a = send_raw("PUT /v1/drafts HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 8388609\r\n\r\n");
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.raw.find("100 Continue"), std::string::npos);

  // ...and gets it first within the limit.
  {
    const int fd = connect_to(server_->port());
    Req r{.method = "POST", .extra = "Expect: 100-continue\r\n"};
    std::string head = r.text();
    head.replace(head.find("Content-Length: 0"), 17, "Content-Length: 2");
    char buf[64];
    ASSERT_GT(::send(fd, head.data(), head.size(), 0), 0);
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)).rfind("HTTP/1.1 100 Continue", 0), 0u);
    a = exchange_on(fd, "{}");
    ::close(fd);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["message"], "origin.kind must be assistant");
  }

  // Chunked bodies are counted as they arrive, once the head has passed the guard; a head that
  // does not pass is answered before any byte of its body is read.
  auto chunked = [](std::size_t total, const std::string& auth) {
    std::string out = "POST /v1/drafts HTTP/1.1\r\nHost: 127.0.0.1:47811\r\n" + auth +
                      "Transfer-Encoding: chunked\r\n\r\n";
    const std::size_t chunk = 1 << 20;
    for (std::size_t sent = 0; sent < total; sent += chunk) {
      const std::size_t n = std::min(chunk, total - sent);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      out += size + std::string(n, ' ') + "\r\n";
    }
    return out + "0\r\n\r\n";
  };
  const std::string paired = std::string("Authorization: Bearer ") + kSecret + "\r\n";
  a = send_raw(chunked(kBodyLimit + 1, paired));
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.body, error_body("invalid_request", "body too large"));
  a = send_raw(chunked(kBodyLimit + 1, ""));
  EXPECT_EQ(a.status, 401);
  a = send_raw(chunked(3, ""));
  EXPECT_EQ(a.status, 401);
  a = send_raw(chunked(3, paired));
  EXPECT_EQ(a.status, 400);  // read whole, then refused by the route: "   " is no JSON

  // A length together with chunked encoding, or two different lengths, is malformed.
  for (const char* head : {
           "POST /v1/drafts HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n",
           "POST /v1/drafts HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n",
           "POST /v1/drafts HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       }) {
    a = send_raw(head);
    EXPECT_EQ(a.status, 400) << head;
    EXPECT_EQ(a.body, error_body("invalid_request", "malformed request")) << head;
  }
  EXPECT_EQ(last_contact().substr(0, 2), "20");  // the 400 of the route counted
}

TEST_F(BridgeTest, ProfileSlotAndSnapshot) {
  ASSERT_TRUE(store::profile_close(*slot_));
  Answer a = send(Req{.target = "/v1/account"});
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.body, error_body("app_not_ready", kNotReadyMessage.data()));
  // The 404 of an unknown path also waits for an open profile.
  a = send(Req{.target = "/nothing"});
  EXPECT_EQ(a.status, 503);

  ASSERT_TRUE(store::profile_open(*slot_, dir_.path(), kAccount));
  *state_->account.lock() = std::nullopt;
  a = send(Req{.target = "/v1/account"});
  EXPECT_EQ(a.status, 503);
  // A wrong secret without a snapshot is 401, not 503.
  a = send(Req{.target = "/v1/account", .auth = "Bearer nope"});
  EXPECT_EQ(a.status, 401);

  *state_->account.lock() = json{{"channels", json::array({json{{"id", "c"}}})}, {"timeZone", "UTC"}};
  a = send(Req{.target = "/v1/account"});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, (json{{"channels", json::array({json{{"id", "c"}}})}, {"timeZone", "UTC"}}));
  // Compact, keys in byte order.
  EXPECT_NE(a.raw.find(R"({"channels":[{"id":"c"}],"timeZone":"UTC"})"), std::string::npos);
}

TEST_F(BridgeTest, APoisonedProfileSlotAnswersStoreUnavailable) {
  try {
    auto guard = slot_->lock();
    throw 1;
  } catch (int) {
  }
  const Answer a = send(Req{});
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, error_body("internal", "store unavailable"));
}

TEST_F(BridgeTest, LastContactIsRecordedExceptFor401And403And413) {
  const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
  EXPECT_EQ(last_contact(), "<none>");
  EXPECT_EQ(send(Req{.auth = "Bearer x"}).status, 401);
  EXPECT_EQ(send(Req{.host = "x"}).status, 403);
  EXPECT_EQ(send_raw("POST /v1/drafts HTTP/1.1\r\nContent-Length: 9000000\r\n\r\n").status, 413);
  EXPECT_EQ(last_contact(), "<none>");

  EXPECT_EQ(send(Req{.target = "/unknown"}).status, 404);
  const std::string first = last_contact();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(send(Req{.auth = "Bearer x"}).status, 401);
  EXPECT_EQ(last_contact(), first);
  EXPECT_EQ(send(Req{}).status, 200);
  EXPECT_NE(last_contact(), first);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "claude-last-contact.tmp"));
  EXPECT_EQ(events().size(), 0u);  // reads change no drafts

  // A folder in the way: the answer still goes out, one line goes to standard error.
  std::filesystem::remove(dir_ / "claude-last-contact");
  std::filesystem::create_directory(dir_ / "claude-last-contact");
  std::filesystem::create_directory(dir_ / "claude-last-contact" / "x");
  EXPECT_EQ(send(Req{}).status, 200);
  server_->context().contact->flush();
  EXPECT_NE(log_.text().find("Lokale Schnittstelle: letzter Kontakt nicht gespeichert: "),
            std::string::npos)
      << log_.text();
}

// Each phase of a request has its own deadline, counted from the phase's start: bytes that keep
// trickling do not extend it, and a connection that went past it is closed without an answer
// (an idle kept-alive connection after its answer). Other clients are served meanwhile.
TEST_F(BridgeTest, HeadsBodiesAndIdleConnectionsEndAtTheirDeadlines) {
  options_.head_timeout = std::chrono::milliseconds(300);
  options_.body_timeout = std::chrono::milliseconds(300);
  restart();
  std::string keep_alive = Req{.target = "/v1/account"}.text();
  keep_alive.replace(keep_alive.find("Connection: close\r\n"), 19, "");
  const std::string head = Req{.method = "POST"}.text();  // Content-Length: 0 here
  std::string body_head = head;
  body_head.replace(body_head.find("Content-Length: 0"), 17, "Content-Length: 40");
  struct Case {
    const char* name;
    std::string first;    // sent at once
    std::string trickle;  // then one byte each 50 ms
    int status;           // of an answer before the close; 0 for none
  };
  const Case cases[] = {
      {"a head that never ends", "GET /v1/account HTTP/1.1\r\nHost: 127.0.0.1:47811\r\n", "", 0},
      {"a head trickled without end", "GET /v1/account HTTP/1.1\r\n", std::string(200, 'X'), 0},
      {"a body that never ends", body_head + "{\"a\"", "", 0},
      {"a body trickled without end", body_head, std::string(40, ' '), 0},
      {"an idle connection after its answer", keep_alive, "", 200},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = connect_to(server_->port());
    ASSERT_GE(fd, 0) << c.name;
    std::atomic<bool> done{false};
    std::thread trickle([&] {
      (void)::send(fd, c.first.data(), c.first.size(), MSG_NOSIGNAL);
      for (char byte : c.trickle) {
        if (done) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
      }
    });
    EXPECT_EQ(send(Req{.target = "/v1/account"}).status, 200) << c.name;  // served meanwhile
    const Answer a = exchange_on(fd, "");
    EXPECT_EQ(a.status, c.status) << c.name;
    char byte;
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0) << c.name;  // closed by the bridge
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(300)) << c.name;
    EXPECT_LT(took, std::chrono::seconds(5)) << c.name;
    done = true;
    trickle.join();
    ::close(fd);
  }
  EXPECT_EQ(send(Req{.target = "/v1/account"}).status, 200);
}

TEST_F(BridgeTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  const int fd = connect_to(server_->port());
  for (int i = 0; i < 3; ++i) {
    std::string r = Req{}.text();
    r.replace(r.find("Connection: close\r\n"), 19, "");
    const Answer a = exchange_on(fd, r);
    EXPECT_EQ(a.status, 200) << i;
  }
  ::close(fd);
}

// Faults on the wire leave the bridge serving: garbage, heads that never end, and clients that
// trickle one byte per second each hold only their own connection.
TEST_F(BridgeTest, MalformedAndSlowClientsDoNotStopTheBridge) {
  const char* garbage[] = {"\r\n\r\n", "GET\r\n\r\n", "GET / HTTP/9.9\r\n\r\n",
                           "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n",
                           "POST /v1/drafts HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
                           nullptr};
  // A malformed chunked body behind a head that passes the guard.
  const std::string bad_chunk = "POST /v1/drafts HTTP/1.1\r\nHost: 127.0.0.1:47811\r\nAuthorization: Bearer " +
                                std::string(kSecret) + "\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n";
  for (int i = 0; i < 500; ++i) {
    const Answer a = send_raw(garbage[i % 6] ? std::string(garbage[i % 6]) : bad_chunk);
    ASSERT_TRUE(a.status == 0 || a.status == 400) << i << " " << a.status;
  }
  EXPECT_EQ(send(Req{}).status, 200);

  std::vector<int> slow;
  for (int i = 0; i < 200; ++i) slow.push_back(connect_to(server_->port()));
  const std::string head = Req{}.text();
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (std::size_t byte = 0; byte < 4 && !done; ++byte) {
      for (int fd : slow) (void)::send(fd, head.data() + byte, 1, MSG_NOSIGNAL);
      for (int t = 0; t < 10 && !done; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (int i = 0; i < 30; ++i) ASSERT_EQ(send(Req{}).status, 200) << i;
  done = true;
  trickle.join();
  for (int fd : slow) ::close(fd);
  EXPECT_EQ(send(Req{}).status, 200);
}

// The recorder writes a burst's contacts once per spacing, yet loses no time: the last one noted
// is written when the spacing ends, at a flush and when the recorder goes.
TEST(ContactRecorderSpacing, ABurstWaitsOutTheSpacingButNoTimeIsLost) {
  velmari::testing::TempDir dir;
  const auto file = dir.path() / "claude-last-contact";
  auto read = [&file] {
    return std::filesystem::exists(file) ? velmari::testing::read_file(file) : std::string("<none>");
  };
  auto changes_from = [&read](const std::string& old) {  // waits up to 10 s for another text
    for (int i = 0; i < 1000 && read() == old; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read();
  };
  std::ostringstream err;
  std::string first, second;
  {
    ContactRecorder recorder(dir.path(), &err, std::chrono::seconds(60));
    recorder.record();
    first = changes_from("<none>");  // the first contact is written at once
    ASSERT_NE(first, "<none>");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    recorder.record();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read(), first) << "written again within the spacing";
    recorder.flush();
    second = read();
    EXPECT_NE(second, first);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    recorder.record();
  }
  EXPECT_NE(read(), second) << "the last contact is written when the recorder goes";

  ContactRecorder quick(dir.path(), &err, std::chrono::milliseconds(50));
  const std::string before = read();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  quick.record();
  const std::string third = changes_from(before);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  quick.record();
  EXPECT_NE(changes_from(third), third) << "written when the spacing ends, without a flush";
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace velmari::bridge::testing
