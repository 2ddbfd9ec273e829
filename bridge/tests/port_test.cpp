// The bridge thread on its fixed port (this test runs in a network namespace of its own): only
// 127.0.0.1:47811 listens, a port taken at start is tried again until it is free (with one line on
// standard error when it stays taken past the first attempts), the secret comes from the keychain
// once at start, and a second bridge thread that finds the port taken says so once and keeps
// trying without ever listening beside the first.
#include <atomic>
#include <sstream>

#include "bridge/tests/bridge_fixture.h"
#include "tests/support/process.h"

namespace velmari::bridge::testing {
namespace {

std::vector<std::string> listening() {
  std::vector<std::string> lines;
  std::istringstream out(velmari::testing::run_command("ss -ltnH").output);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

// A plain listening socket on 127.0.0.1:47811, as a process that is ending still holds it.
int hold_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(47811);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool wait_running(BridgeState& state) {
  for (int i = 0; i < 500; ++i) {
    if (*state.running.lock()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Lives for the whole process, like the application's: the bridge thread never ends.
struct Running {
  std::shared_ptr<BridgeState> state = std::make_shared<BridgeState>();
  shell::testing::RecordingEmitter events;
  LockedLog log;
  velmari::testing::TempDir dir;
};

bool wait_logged(LockedLog& log) {
  for (int i = 0; i < 500 && log.text().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !log.text().empty();
}

constexpr const char* kPortTaken =
    "Lokale Schnittstelle: Port 47811 nicht verfügbar: Address already in use (os error 98)\n";

TEST(BridgePort, OnlyTheFixedLoopbackPortListensOnceATakenPortIsFreeAndASecondBridgeKeepsTrying) {
  ASSERT_TRUE(listening().empty());
  static Running* first = new Running;  // reachable for the rest of the process
  BridgeContext context;
  context.events = &first->events;
  context.data_dir = first->dir.path();
  context.state = first->state;
  context.slot = std::make_shared<store::ProfileSlot>(nullptr);
  context.err = &first->log;
  context.read_secret = []() -> Result<std::optional<std::string>, std::string> {
    return std::optional<std::string>(kSecret);
  };
  *first->state->account.lock() = nlohmann::json::object();
  // The port is taken when the bridge starts, for longer than its first attempts, then freed.
  const int holder = hold_port();
  ASSERT_GE(holder, 0);
  std::thread([context] { run_bridge(context, ServerOptions{.bind_retry = std::chrono::milliseconds(200)}); })
      .detach();
  ASSERT_TRUE(wait_logged(first->log));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(*first->state->running.lock());
  ::close(holder);
  ASSERT_TRUE(wait_running(*first->state));

  const auto lines = listening();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" 127.0.0.1:47811 "), std::string::npos) << lines[0];
  // The secret was loaded: the guard passes, and without a profile the answer is 503.
  EXPECT_EQ(exchange(47811, Req{}.text()).status, 503);
  EXPECT_EQ(exchange(47811, Req{.auth = "Bearer other"}.text()).status, 401);
  // Said once, however often the port was tried.
  EXPECT_EQ(first->log.text(), kPortTaken);

  // A second bridge finds the port taken by the first: it says so once and keeps trying, for the
  // rest of the process.
  static Running* second = new Running;
  static std::atomic<bool> read{false};
  BridgeContext other = context;
  other.state = second->state;
  other.err = &second->log;
  other.read_secret = []() -> Result<std::optional<std::string>, std::string> {
    read = true;
    return std::optional<std::string>();
  };
  std::thread([other] { run_bridge(other, ServerOptions{.bind_retry = std::chrono::milliseconds(100)}); })
      .detach();
  ASSERT_TRUE(wait_logged(second->log));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(second->log.text(), kPortTaken);
  EXPECT_FALSE(*second->state->running.lock());
  EXPECT_FALSE(read);
  EXPECT_EQ(listening().size(), 1u);
  EXPECT_EQ(exchange(47811, Req{}.text()).status, 503);
}

TEST(BridgePort, AnUnreadableSecretLeavesTheBridgeRunningWithoutOne) {
  static Running* running = new Running;
  BridgeContext context;
  context.events = &running->events;
  context.data_dir = running->dir.path();
  context.state = running->state;
  context.slot = std::make_shared<store::ProfileSlot>(nullptr);
  context.err = &running->log;
  context.read_secret = []() -> Result<std::optional<std::string>, std::string> {
    return Err(std::string("Schlüsselbund gesperrt"));
  };
  std::thread([context] { run_bridge(context, ServerOptions{.port = 0}); }).detach();
  ASSERT_TRUE(wait_running(*running->state));
  for (int i = 0; i < 200 && running->log.text().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(running->log.text(), "Lokale Schnittstelle: Geheimnis nicht lesbar: Schlüsselbund gesperrt\n");
  EXPECT_FALSE(running->state->secret.lock()->has_value());
}

}  // namespace
}  // namespace velmari::bridge::testing
