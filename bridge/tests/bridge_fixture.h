// A running bridge server for tests: on a free loopback port (the Host check still wants the
// fixed port in the header), with a real profile open, a recording event emitter, a secret and
// an account snapshot.
#pragma once

#include <chrono>
#include <fstream>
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
#include "bridge/tests/raw_client.h"
#include "shell/testing/doubles.h"
#include "store/profile.h"
#include "tests/support/temp_dir.h"
#include "tests/support/files.h"

namespace velmari::bridge::testing {

inline constexpr const char* kAccount = "0f8c2a51-7d3e-4b6a-9c1d-2e5f7a8b9c0d";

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
  // The last-contact file's content once every recorded contact is written; "<none>" without one.
  std::string last_contact() {
    server_->context().contact->flush();
    const auto file = dir_ / "claude-last-contact";
    return std::filesystem::exists(file) ? velmari::testing::read_file(file) : "<none>";
  }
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
