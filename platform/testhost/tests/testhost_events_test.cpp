// The test host's event stream: events raised inside the application reach every open stream as
// server-sent events, one frame per event, in the order they were emitted; a second launch handed
// over through POST /second-instance reaches the page as the window's hand-over does.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "platform/testhost/test_host.h"
#include "tests/support/temp_dir.h"

namespace velmari::shell::testhost {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Reads up to and including `delimiter` from the stream.
std::string read_frame(tcp::socket& socket, asio::streambuf& buf, const std::string& delimiter) {
  // read_until returns the length through the delimiter, but the buffer may already hold bytes of
  // the next frame. Copying and consuming just `n` bytes leaves those for the next call, so two
  // frames that arrive together still come out one by one.
  const std::size_t n = asio::read_until(socket, buf, delimiter);
  std::string frame(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n);
  buf.consume(n);
  return frame;
}

// A host serving for the rest of the process on a thread of its own, with `builder` applied first.
TestHost* start_host(const std::filesystem::path& root, const std::function<void(TestHost&)>& builder = {}) {
  // Never deleted: the detached thread below is still inside `run` when the test returns, and it
  // uses this object. Port 0 lets the system choose a free port, which `bound_port` then reports.
  auto* host = new TestHost(root / "data", root / "cache", "events-key", 0);
  host->set_setup([](App&) { return Status<std::string>(); });
  host->set_command_handler([](App&, Invoke&&) { return false; });
  // Runs before the thread starts, so whatever the builder registers is in place when `run`
  // begins, without any locking.
  if (builder) builder(*host);
  std::thread([host] { (void)host->run(make_context()); }).detach();
  // Polls for up to 500 x 10 ms = 5 s. The host is returned even if no port came up, so callers
  // must check `bound_port()` for 0 before connecting.
  for (int i = 0; i < 500 && host->bound_port() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return host;
}

// An open event stream, read up to its ": ready" line.
struct Stream {
  // Held by pointer because a streambuf can be neither copied nor moved, while a Stream has to
  // move into a vector. The buffer stays with its socket, as it may hold bytes read past the last
  // frame.
  std::unique_ptr<tcp::socket> socket;
  std::unique_ptr<asio::streambuf> buf;
  std::string next() { return read_frame(*socket, *buf, "\n\n"); }
};

// The socket refers to `io`, so the context must outlive the returned stream; the tests declare it
// first.
Stream open_stream(asio::io_context& io, unsigned short port) {
  Stream s{std::make_unique<tcp::socket>(io), std::make_unique<asio::streambuf>()};
  s.socket->connect({asio::ip::address_v4::loopback(), port});
  timeval tv{30, 0};
  setsockopt(s.socket->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  asio::write(*s.socket, asio::buffer(std::string(
                             "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nx-invoke-key: events-key\r\n\r\n")));
  // Waiting for the ready marker keeps the caller from emitting before the host has answered this
  // stream. The frame read here is the whole response head plus that marker, so the first `next()`
  // starts at an event.
  const std::string head = read_frame(*s.socket, *s.buf, ": ready\n\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  return s;
}

// One POST on a connection of its own: the status line and the body.
std::pair<std::string, std::string> post(unsigned short port, const std::string& path, const std::string& body,
                                         const std::string& key) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  timeval tv{30, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // `Connection: close` makes the host end the connection after its answer, which is what ends the
  // read loop below.
  std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  // An empty key leaves the header out altogether, which is how the "no key" case is sent.
  if (!key.empty()) req += "x-invoke-key: " + key + "\r\n";
  req += "content-type: application/json\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  asio::write(socket, asio::buffer(req));
  std::string answer;
  boost::system::error_code ec;
  char chunk[4096];
  // Reads until an error; end of file is the ordinary one. Bytes that came before it are kept and
  // taken apart below.
  for (;;) {
    const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
    answer.append(chunk, n);
    if (ec) break;
  }
  const auto line_end = answer.find("\r\n");
  const auto body_at = answer.find("\r\n\r\n");
  return {answer.substr(0, line_end), body_at == std::string::npos ? "" : answer.substr(body_at + 4)};
}

// Both streams are open before anything is emitted, so each must receive both events, in the order
// of emission.
TEST(TestHostEventsTest, EventsReachEveryOpenStreamAsServerSentEvents) {
  const velmari::testing::TempDir tmp("velmari-events");
  const std::filesystem::path root = tmp.path();
  TestHost* host = start_host(root);
  ASSERT_NE(host->bound_port(), 0);

  asio::io_context io;
  std::vector<Stream> streams;
  for (int i = 0; i < 2; ++i) streams.push_back(open_stream(io, host->bound_port()));

  ASSERT_TRUE(emit_event(host->events(), "drafts-changed", nullptr));
  // The payload names `stage` first, yet the expected text has `progress` first: the object's keys
  // are written in sorted order.
  ASSERT_TRUE(emit_event(host->events(), "media-convert-progress",
                         {{"stage", "0b9a3c6e-1d2f-4a5b-8c7d-9e0f1a2b3c4d"}, {"progress", 0.5}}));
  for (Stream& stream : streams) {
    EXPECT_EQ(stream.next(), "event: drafts-changed\ndata: null\n\n");
    EXPECT_EQ(stream.next(),
              "event: media-convert-progress\ndata: "
              "{\"progress\":0.5,\"stage\":\"0b9a3c6e-1d2f-4a5b-8c7d-9e0f1a2b3c4d\"}\n\n");
  }
}

TEST(TestHostEventsTest, SecondLaunchReachesThePageAsTheWindowHandsItOver) {
  const velmari::testing::TempDir tmp("velmari-second");
  const std::filesystem::path root = tmp.path();
  struct Seen {
    std::mutex mutex;
    std::vector<std::pair<std::vector<std::string>, std::string>> launches;
  };
  // Shared with the callback, which lives in a host that outlives this test; a reference to a
  // local would dangle.
  auto seen = std::make_shared<Seen>();
  TestHost* host = start_host(root, [seen](TestHost& h) {
    h.add_deep_link();
    h.add_single_instance([seen](App&, std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(seen->mutex);
      seen->launches.emplace_back(std::move(args), std::move(cwd));
    });
  });
  ASSERT_NE(host->bound_port(), 0);
  asio::io_context io;
  Stream stream = open_stream(io, host->bound_port());

  const auto port = host->bound_port();
  const std::string link = "velmari://connected?code=abcdefghijklmnop&provider=meta";
  auto ok = post(port, "/second-instance",
                 R"({"args":["/usr/bin/velmari","--flag",")" + link + R"(","https://x.example"],"cwd":"/home/ada"})",
                 "events-key");
  EXPECT_EQ(ok.first, "HTTP/1.1 200 OK");
  EXPECT_EQ(ok.second, "null");
  EXPECT_EQ(stream.next(), "event: deep-link://new-url\ndata: [\"" + link + "\"]\n\n");

  // A launch without links runs the callback and sends no event.
  EXPECT_EQ(post(port, "/second-instance", R"({"args":[],"cwd":"/"})", "events-key").first, "HTTP/1.1 200 OK");

  struct Bad {
    const char* name;
    std::string body;
    std::string key;
    std::string status;
  };
  // Key failures answer 401 and malformed bodies 400. The count of launches below also shows that
  // none of these requests reached the callback.
  const Bad bad[] = {
      {"no key", R"({"args":[],"cwd":"/"})", "", "HTTP/1.1 401 Unauthorized"},
      {"a wrong key", R"({"args":[],"cwd":"/"})", "wrong", "HTTP/1.1 401 Unauthorized"},
      {"not JSON", "{", "events-key", "HTTP/1.1 400 Bad Request"},
      {"args not a list", R"({"args":"velmari://open","cwd":"/"})", "events-key", "HTTP/1.1 400 Bad Request"},
      {"an argument not a text", R"({"args":[1],"cwd":"/"})", "events-key", "HTTP/1.1 400 Bad Request"},
      {"no cwd", R"({"args":[]})", "events-key", "HTTP/1.1 400 Bad Request"},
  };
  for (const Bad& b : bad) EXPECT_EQ(post(port, "/second-instance", b.body, b.key).first, b.status) << b.name;

  // The callback runs on the host's threads, so the list is read under its lock. Two entries are
  // expected: the launch with the link and the one with empty arguments.
  std::lock_guard lock(seen->mutex);
  ASSERT_EQ(seen->launches.size(), 2u);
  EXPECT_EQ(seen->launches[0].first,
            (std::vector<std::string>{"/usr/bin/velmari", "--flag", link, "https://x.example"}));
  EXPECT_EQ(seen->launches[0].second, "/home/ada");
  EXPECT_EQ(seen->launches[1].second, "/");
}

}  // namespace
}  // namespace velmari::shell::testhost
