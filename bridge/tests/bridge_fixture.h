// A running bridge server for tests: on a free loopback port (the Host check still wants the
// fixed port in the header), with a real profile open, a recording event emitter, a secret and
// an account snapshot; and a raw HTTP client that sends bytes exactly as written.
#pragma once

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/server.h"
#include "shell/testing/doubles.h"
#include "store/profile.h"
#include "store/tests/temp_dir.h"

namespace velmari::bridge::testing {

inline constexpr const char* kAccount = "0f8c2a51-7d3e-4b6a-9c1d-2e5f7a8b9c0d";
inline constexpr const char* kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// An ostream whose writes from several threads do not race.
class LockedLog : public std::ostream {
 public:
  LockedLog() : std::ostream(&buf_) {}
  std::string text() {
    std::lock_guard<std::mutex> lock(buf_.mutex);
    return buf_.text;
  }

 private:
  struct Buf : std::streambuf {
    std::mutex mutex;
    std::string text;
    int overflow(int c) override {
      if (c == EOF) return 0;
      std::lock_guard<std::mutex> lock(mutex);
      text.push_back(static_cast<char>(c));
      return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard<std::mutex> lock(mutex);
      text.append(s, static_cast<std::size_t>(n));
      return n;
    }
  } buf_;
};

struct Answer {
  int status = 0;  // 0: the connection closed without an answer
  std::string head;
  nlohmann::json body;
  std::string raw;
};

// Connects to 127.0.0.1:port, writes `bytes`, and reads until one whole answer (head and its
// Content-Length body) has arrived or the peer closed. Interim 100 answers are kept in `raw`
// and skipped.
inline Answer exchange_on(int fd, const std::string& bytes) {
  if (!bytes.empty()) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  Answer a;
  std::string data;
  char buf[65536];
  for (;;) {
    // Strip interim answers.
    while (data.rfind("HTTP/1.1 100", 0) == 0) {
      auto end = data.find("\r\n\r\n");
      if (end == std::string::npos) break;
      a.raw += data.substr(0, end + 4);
      data.erase(0, end + 4);
    }
    auto end = data.find("\r\n\r\n");
    if (end != std::string::npos && data.rfind("HTTP/1.1 100", 0) != 0) {
      std::string head = data.substr(0, end);
      std::size_t length = 0;
      std::string lower = head;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto cl = lower.find("content-length: ");
      if (cl != std::string::npos) length = std::stoul(head.substr(cl + 16));
      if (data.size() >= end + 4 + length) {
        a.head = head;
        a.status = std::stoi(head.substr(9, 3));
        const std::string body = data.substr(end + 4, length);
        a.raw += data.substr(0, end + 4 + length);
        a.body = nlohmann::json::parse(body, nullptr, false);
        return a;
      }
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return a;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

inline int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

inline Answer exchange(std::uint16_t port, const std::string& bytes) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  Answer a = exchange_on(fd, bytes);
  ::close(fd);
  return a;
}

// A request with the paired headers (Host 127.0.0.1:47811, the bearer secret) unless overridden.
struct Req {
  std::string method = "GET";
  std::string target = "/v1/drafts";
  std::string body;
  std::string host = "127.0.0.1:47811";
  std::string auth = std::string("Bearer ") + kSecret;
  std::string extra;  // more header lines, each ending in \r\n
  std::string text() const {
    std::string out = method + " " + target + " HTTP/1.1\r\n";
    if (!host.empty()) out += "Host: " + host + "\r\n";
    if (!auth.empty()) out += "Authorization: " + auth + "\r\n";
    out += extra;
    if (!body.empty() || method == "POST" || method == "PUT") {
      out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    out += "Connection: close\r\n\r\n" + body;
    return out;
  }
};

// The error body {"error": code, "message": message}.
inline nlohmann::json error_body(const std::string& code, const std::string& message) {
  return {{"error", code}, {"message", message}};
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_shared<BridgeState>();
    *state_->secret.lock() = std::string(kSecret);
    *state_->account.lock() =
        nlohmann::json{{"channels", nlohmann::json::array()}, {"timeZone", "Europe/Berlin"}};
    slot_ = std::make_shared<store::ProfileSlot>(
        [](store::Connection&) -> Result<std::set<std::string>, store::StoreError> {
          return std::set<std::string>{};
        });
    ASSERT_TRUE(store::profile_open(*slot_, dir_.path(), kAccount));
    start();
  }
  void TearDown() override { stop(); }

  void start() {
    BridgeContext context;
    context.events = emitter_.get();
    context.data_dir = dir_.path();
    context.state = state_;
    context.slot = slot_;
    context.err = &log_;
    context.relay_wait = relay_wait_;
    auto server = BridgeServer::listen(std::move(context), options_);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(server).value();
    serving_ = std::thread([s = server_.get()] { s->serve(); });
  }
  void stop() {
    if (!server_) return;
    server_->stop();
    serving_.join();
    server_.reset();
  }
  void restart() {
    stop();
    start();
  }

  Answer send(const Req& r) { return exchange(server_->port(), r.text()); }
  Answer send_raw(const std::string& bytes) { return exchange(server_->port(), bytes); }

  store::OpenProfile& profile() {
    // Only between requests: the tests never hold the slot while the bridge serves.
    auto guard = slot_->lock();
    return *guard->profile();
  }
  std::vector<shell::testing::RecordingEmitter::Event> events() { return emitter_->events(); }
  std::size_t count_events(const std::string& name) {
    std::size_t n = 0;
    for (const auto& e : events()) n += e.name == name;
    return n;
  }

  velmari::testing::TempDir dir_;
  std::shared_ptr<BridgeState> state_;
  std::shared_ptr<store::ProfileSlot> slot_;
  std::shared_ptr<shell::testing::RecordingEmitter> emitter_ =
      std::make_shared<shell::testing::RecordingEmitter>();
  LockedLog log_;
  ServerOptions options_{.port = 0};
  std::chrono::milliseconds relay_wait_{3000};
  std::unique_ptr<BridgeServer> server_;
  std::thread serving_;
};

}  // namespace velmari::bridge::testing
