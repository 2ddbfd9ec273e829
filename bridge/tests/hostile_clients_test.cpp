// The bridge against clients without the secret and against bytes no client should send: the
// guard runs on the head before any body byte is read, a parser that throws ends only its own
// connection, idle connections without the secret never keep the paired client out, the bodies
// being read share one budget, and no socket of the bridge outlives an exec.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "bridge/tests/bridge_fixture.h"

namespace velmari::bridge::testing {
namespace {

const std::string kPaired = std::string("Authorization: Bearer ") + kSecret + "\r\n";

// A chunked POST whose trailer carries one field of `value_bytes` bytes.
std::string with_trailer(std::size_t value_bytes, const std::string& auth) {
  return "POST /v1/drafts HTTP/1.1\r\nHost: 127.0.0.1:47811\r\n" + auth +
         "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n2\r\n{}\r\n0\r\nX-Trailer: " +
         std::string(value_bytes, 'a') + "\r\n\r\n";
}

// A field value of 65,534 bytes or more is more than Beast's field table holds: it throws while
// the trailer is read. The connection is answered 400 and the bridge goes on serving.
TEST_F(BridgeTest, AnOversizedTrailerEndsOnlyItsOwnRequest) {
  struct Case {
    const char* name;
    std::size_t value_bytes;
    std::string auth;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"the largest value the table holds", 65533, kPaired, 400, "origin.kind must be assistant"},
      {"one byte more", 65534, kPaired, 400, "malformed request"},
      {"far more", 200000, kPaired, 400, "malformed request"},
      {"without the secret: refused on the head", 65534, "", 401,
       "pairing invalid: set up velmari in Claude again from the app"},
  };
  for (const Case& c : cases) {
    const Answer a = send_raw(with_trailer(c.value_bytes, c.auth));
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body["message"], c.message) << c.name;
    EXPECT_EQ(send(Req{.target = "/v1/account"}).status, 200) << c.name;
  }
  EXPECT_EQ(log_.text(), "");
}

// A head without the secret is answered at once, although its declared body never comes: no
// body byte is waited for, read or held, and no interim answer invites one.
TEST_F(BridgeTest, TheGuardAnswersOnTheHeadBeforeAnyBodyByte) {
  struct Case {
    const char* name;
    std::string head;
    int status;
  };
  const std::string host = "Host: 127.0.0.1:47811\r\n";
  const Case cases[] = {
      {"no secret", "PUT /v1/drafts HTTP/1.1\r\n" + host + "Content-Length: 8388608\r\n\r\n", 401},
      {"a wrong secret", "POST /v1/drafts HTTP/1.1\r\n" + host +
                             "Authorization: Bearer x\r\nContent-Length: 1000\r\n\r\n",
       401},
      {"an origin", "POST /v1/act/delete_draft HTTP/1.1\r\n" + host + kPaired +
                        "Origin: https://evil.example\r\nContent-Length: 1000\r\n\r\n",
       403},
      {"a wrong host", "POST /v1/drafts HTTP/1.1\r\nHost: evil.example\r\n" + kPaired +
                           "Content-Length: 1000\r\n\r\n",
       403},
      {"waiting for the interim answer", "POST /v1/drafts HTTP/1.1\r\n" + host +
                                             "Expect: 100-continue\r\nContent-Length: 1000\r\n\r\n",
       401},
      {"chunked", "POST /v1/drafts HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", 401},
  };
  options_.body_timeout = std::chrono::milliseconds(60000);
  restart();
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = connect_to(server_->port());
    const Answer a = exchange_on(fd, c.head);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.raw.find("100 Continue"), std::string::npos) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
    // The connection ends after the answer: the unread body leaves it unusable.
    char byte;
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0) << c.name;
    ::close(fd);
  }
  // Without a profile snapshot the guard's 503 also comes on the head.
  *state_->account.lock() = std::nullopt;
  EXPECT_EQ(send_raw("POST /v1/drafts HTTP/1.1\r\nHost: 127.0.0.1:47811\r\n" + kPaired +
                     "Content-Length: 1000\r\n\r\n")
                .status,
            503);
}

// A refused request whose body the client sends anyway: the client reads its answer, even with
// megabytes still coming after it.
TEST_F(BridgeTest, ARefusedClientStillSendingItsBodyReadsTheAnswer) {
  const std::string body(3 << 20, ' ');
  const int fd = connect_to(server_->port());
  std::thread sender([&] {
    const std::string head = "PUT /v1/drafts HTTP/1.1\r\nHost: 127.0.0.1:47811\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    (void)::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
  });
  const Answer a = exchange_on(fd, "");
  sender.join();
  ::close(fd);
  EXPECT_EQ(a.status, 401);
  EXPECT_EQ(send(Req{}).status, 200);
}

// Idle connections without the secret up to and past the cap, reopened as soon as the bridge
// closes one: each request of the paired client on a new connection is still served.
TEST_F(BridgeTest, IdleClientsWithoutTheSecretNeverKeepThePairedClientOut) {
  constexpr int kIdle = 520;
  std::mutex mutex;
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    const int fd = connect_to(server_->port());
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::atomic<int> reopened{0};
  std::thread reopen([&] {
    while (!done) {
      std::vector<pollfd> polls;
      {
        std::lock_guard<std::mutex> lock(mutex);
        for (int fd : idle) polls.push_back(pollfd{fd, POLLIN, 0});
      }
      if (::poll(polls.data(), polls.size(), 20) <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex);
      for (std::size_t i = 0; i < polls.size(); ++i) {
        if (polls[i].revents == 0) continue;
        ::close(idle[i]);
        idle[i] = connect_to(server_->port());
        ++reopened;
      }
    }
  });
  int served = 0;
  for (int i = 0; i < 40; ++i) served += send(Req{.target = "/v1/account"}).status == 200;
  done = true;
  reopen.join();
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(served, 40);
  EXPECT_GT(reopened.load(), 0) << "the cap was never reached";
}

// The bodies being read share the budget: a second body that does not fit waits until the first
// is done (here one byte of it is late), then both are served; a body over the budget alone
// still fits.
TEST_F(BridgeTest, BodiesBeingReadShareOneBudget) {
  options_.body_budget = 1 << 20;
  restart();
  auto post = [](std::size_t size) {
    std::string body = "{}";
    body.resize(size, ' ');
    return Req{.method = "POST", .body = body}.text();
  };
  const std::string first = post(700000);
  const int slow = connect_to(server_->port());
  ASSERT_EQ(::send(slow, first.data(), first.size() - 1, MSG_NOSIGNAL), static_cast<ssize_t>(first.size() - 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  std::atomic<bool> second_answered{false};
  std::atomic<bool> first_finished{false};
  std::atomic<bool> answered_before_first{false};
  std::thread second([&] {
    const Answer a = send_raw(post(700000));
    answered_before_first = !first_finished.load();
    second_answered = a.status == 400 && a.body["message"] == "origin.kind must be assistant";
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  first_finished = true;
  const Answer a = exchange_on(slow, first.substr(first.size() - 1));
  ::close(slow);
  second.join();
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body["message"], "origin.kind must be assistant");
  EXPECT_TRUE(second_answered);
  EXPECT_FALSE(answered_before_first) << "the second body was read beside the first";
  EXPECT_EQ(send_raw(post(kBodyLimit)).status, 400);  // one body always fits
}

// The sockets of the bridge (listening and accepted) are close-on-exec: a process that the
// window starts inherits none of them.
TEST_F(BridgeTest, EverySocketOfTheBridgeIsCloseOnExec) {
  const int client = connect_to(server_->port());
  ASSERT_GE(client, 0);
  ASSERT_EQ(exchange_on(client, [] {
              std::string r = Req{}.text();
              r.replace(r.find("Connection: close\r\n"), 19, "");
              return r;
            }()).status,
            200);  // the connection stays open on both sides
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != server_->port()) {
      continue;
    }
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "socket " << fd;
    ++checked;
  }
  ::close(client);
  EXPECT_EQ(checked, 2);  // the listening socket and the accepted connection
}

}  // namespace
}  // namespace velmari::bridge::testing
