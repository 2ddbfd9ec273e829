// The test host's event stream: events raised inside the application reach every open stream as
// server-sent events, one frame per event, in the order they were emitted.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "shell/testhost/test_host.h"

namespace velmari::shell::testhost {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Reads up to and including `delimiter` from the stream.
std::string read_frame(tcp::socket& socket, asio::streambuf& buf, const std::string& delimiter) {
  // read_until may take in more bytes than asked for; n counts only up to and including the
  // delimiter. The rest stays in buf, so each socket must keep its own buffer from one call to the
  // next.
  const std::size_t n = asio::read_until(socket, buf, delimiter);
  std::string frame(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n);
  // Drops just this frame and leaves any bytes of the next one in place.
  buf.consume(n);
  return frame;
}

TEST(TestHostEventsTest, EventsReachEveryOpenStreamAsServerSentEvents) {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
  char tmpl[] = "/tmp/velmari-events-XXXXXX";
  const std::filesystem::path root = mkdtemp(tmpl);
  // The host serves for the rest of the process, on a thread of its own.
  auto* host = new TestHost(root / "data", "events-key", 0);
  host->set_setup([](App&) { return Status<std::string>(); });
  host->set_command_handler([](App&, Invoke&&) { return false; });
  std::thread([host] { (void)host->run(make_context()); }).detach();
  // bound_port stays 0 until the host listens. The loop waits at most 500 * 10 ms, about 5
  // seconds.
  for (int i = 0; i < 500 && host->bound_port() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(host->bound_port(), 0);

  asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> streams;
  std::vector<std::unique_ptr<asio::streambuf>> buffers;
  for (int i = 0; i < 2; ++i) {
    auto socket = std::make_unique<tcp::socket>(io);
    socket->connect({asio::ip::address_v4::loopback(), host->bound_port()});
    timeval tv{30, 0};
    setsockopt(socket->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    asio::write(*socket, asio::buffer(std::string(
                             "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nx-invoke-key: events-key\r\n\r\n")));
    auto buf = std::make_unique<asio::streambuf>();
    // Lines starting with a colon are comments in server-sent events. Both streams are read up to
    // this one before anything is emitted, so neither can miss the first event.
    const std::string head = read_frame(*socket, *buf, ": ready\n\n");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    streams.push_back(std::move(socket));
    buffers.push_back(std::move(buf));
  }

  ASSERT_TRUE(emit_event(host->events(), "drafts-changed", nullptr));
  // The payload is written with its keys sorted, so "progress" comes before "stage" in the frame
  // although it is given second.
  ASSERT_TRUE(emit_event(host->events(), "media-convert-progress",
                         {{"stage", "0b9a3c6e-1d2f-4a5b-8c7d-9e0f1a2b3c4d"}, {"progress", 0.5}}));
  // Each stream gets its own copy of both events, and reading them one after the other also checks
  // their order.
  for (std::size_t i = 0; i < streams.size(); ++i) {
    EXPECT_EQ(read_frame(*streams[i], *buffers[i], "\n\n"), "event: drafts-changed\ndata: null\n\n");
    EXPECT_EQ(read_frame(*streams[i], *buffers[i], "\n\n"),
              "event: media-convert-progress\ndata: "
              "{\"progress\":0.5,\"stage\":\"0b9a3c6e-1d2f-4a5b-8c7d-9e0f1a2b3c4d\"}\n\n");
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace velmari::shell::testhost
