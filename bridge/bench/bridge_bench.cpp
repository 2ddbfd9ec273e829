// Load on the bridge over loopback: requests per second and the latency percentiles of
// GET /v1/account and GET /v1/drafts (50 drafts) on one keep-alive connection, alone, with 100
// relayed calls waiting, and while 200 clients trickle one byte per second. Each is paired with
// an anchor: a minimal Boost.Beast server (a thread per connection, no guard, no store) that
// answers the same bytes, so the ratio is what the bridge's own layer costs. Last, the paired
// client's GET /v1/account while 300 clients without the secret send declared 8 MiB bodies
// slowly (reopening what the bridge closes): the growth of this process's resident memory at its
// peak and the client's p99, against the same requests without them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <fstream>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "bridge/server.h"
#include "bridge/tests/raw_client.h"
#include "contract/json.h"
#include "shell/testing/doubles.h"
#include "store/drafts.h"
#include "store/profile.h"
#include "store/tests/sample_draft.h"
#include "tests/support/temp_dir.h"

namespace velmari::bridge {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::Req;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr const char* kAccount = "0f8c2a51-7d3e-4b6a-9c1d-2e5f7a8b9c0d";

json a_draft(int i) { return velmari::testing::sample_draft(i, std::string(400, 'x')); }

// The bridge on a free port with 50 drafts and a published account.
struct Bridge {
  velmari::testing::TempDir dir;
  std::shared_ptr<BridgeState> state = std::make_shared<BridgeState>();
  std::shared_ptr<store::ProfileSlot> slot = std::make_shared<store::ProfileSlot>(
      [](store::Connection&) -> Result<std::set<std::string>, store::StoreError> {
        return std::set<std::string>{};
      });
  shell::testing::RecordingEmitter events;
  std::unique_ptr<BridgeServer> server;
  std::thread serving;

  Bridge() {
    *state->secret.lock() = std::string(testing::kSecret);
    *state->account.lock() = json{
        {"channels", json::array({json{{"id", "11111111-1111-4111-8111-111111111111"},
                                       {"name", "Kanal"}, {"platform", "linkedin"}}})},
        {"timeZone", "Europe/Berlin"}};
    (void)store::profile_open(*slot, dir.path(), kAccount);
    {
      auto guard = slot->lock();
      for (int i = 0; i < 50; ++i) (void)store::save_draft(guard->profile()->db, a_draft(i), std::nullopt);
    }
    BridgeContext context;
    context.events = &events;
    context.data_dir = dir.path();
    context.state = state;
    context.slot = slot;
    context.relay_wait = std::chrono::seconds(120);
    server = std::move(BridgeServer::listen(context, ServerOptions{.port = 0})).value();
    serving = std::thread([s = server.get()] { s->serve(); });
  }
};

// A minimal Beast server answering every request with `body`. It lives for the whole run.
struct Anchor {
  net::io_context io;
  net::ip::tcp::acceptor acceptor{io, {net::ip::address_v4::loopback(), 0}};
  std::string body;
  std::thread accepting;

  explicit Anchor(std::string answer) : body(std::move(answer)) {
    accepting = std::thread([this] {
      for (;;) {
        net::ip::tcp::socket socket(io);
        beast::error_code ec;
        acceptor.accept(socket, ec);
        if (ec) return;
        std::thread([this, s = std::move(socket)]() mutable {
          beast::flat_buffer buffer;
          beast::error_code e;
          for (;;) {
            http::request<http::string_body> req;
            http::read(s, buffer, req, e);
            if (e) return;
            http::response<http::string_body> res{http::status::ok, 11};
            res.set(http::field::content_type, "application/json");
            res.body() = body;
            res.keep_alive(req.keep_alive());
            res.prepare_payload();
            http::write(s, res, e);
            if (e || !req.keep_alive()) return;
          }
        }).detach();
      }
    });
  }
  std::uint16_t port() { return acceptor.local_endpoint().port(); }
};

std::string keep_alive(const std::string& target) {
  std::string r = Req{.target = target}.text();
  r.replace(r.find("Connection: close\r\n"), 19, "");
  return r;
}

// Sends `request` on `fd` and appends the round trip's time in microseconds to `micros`;
// whether the answer was 200.
bool timed_exchange(int fd, const std::string& request, std::vector<double>& micros) {
  const auto start = std::chrono::steady_clock::now();
  const Answer a = testing::exchange_on(fd, request);
  micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  return a.status == 200;
}

// The value at `per100` percent of the sorted, non-empty `v`.
double percentile(const std::vector<double>& v, std::size_t per100) {
  return v[std::min(v.size() - 1, v.size() * per100 / 100)];
}

// Sends `request` over one keep-alive connection once per iteration; counts p50 and p99.
void run_requests(benchmark::State& state, std::uint16_t port, const std::string& request) {
  const int fd = testing::connect_to(port);
  std::vector<double> micros;
  micros.reserve(100000);
  for (auto _ : state) {
    if (!timed_exchange(fd, request, micros)) {
      state.SkipWithError("no 200 answer");
      break;
    }
  }
  ::close(fd);
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = percentile(micros, 50);
  state.counters["p99_us"] = percentile(micros, 99);
  state.SetItemsProcessed(static_cast<std::int64_t>(micros.size()));
}

Bridge& bridge() {
  static Bridge* b = new Bridge;  // one bridge for every benchmark of this run
  return *b;
}

std::string answer_of(const std::string& target) {
  Answer a = testing::exchange(bridge().server->port(), Req{.target = target}.text());
  return contract::write_canonical(a.body);
}

void BM_BridgeGet(benchmark::State& state, const char* target) {
  run_requests(state, bridge().server->port(), keep_alive(target));
}
Anchor& anchor_for(const std::string& target) {
  static std::map<std::string, Anchor*> anchors;
  auto& a = anchors[target];
  if (a == nullptr) a = new Anchor(answer_of(target));
  return *a;
}

void BM_BridgeGet_Anchor(benchmark::State& state, const char* target) {
  run_requests(state, anchor_for(target).port(), keep_alive(target));
}

// The bridge and its anchor in turns, one request each per iteration on two keep-alive
// connections, so that the machine's load falls on both alike: the rate of each while it was
// being asked, their ratio, and each one's p50 and p99.
void BM_BridgeAgainstAnchor(benchmark::State& state, const char* target) {
  const std::string request = keep_alive(target);
  const int ours = testing::connect_to(bridge().server->port());
  const int theirs = testing::connect_to(anchor_for(target).port());
  std::vector<double> ours_us, theirs_us;
  ours_us.reserve(100000);
  theirs_us.reserve(100000);
  for (auto _ : state) {
    if (!timed_exchange(ours, request, ours_us) || !timed_exchange(theirs, request, theirs_us)) {
      state.SkipWithError("no 200 answer");
      break;
    }
  }
  ::close(ours);
  ::close(theirs);
  if (ours_us.empty() || theirs_us.empty()) return;
  auto total = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); };
  const double ours_total = total(ours_us), theirs_total = total(theirs_us);
  std::sort(ours_us.begin(), ours_us.end());
  std::sort(theirs_us.begin(), theirs_us.end());
  state.counters["bridge_per_s"] = 1e6 * static_cast<double>(ours_us.size()) / ours_total;
  state.counters["anchor_per_s"] = 1e6 * static_cast<double>(theirs_us.size()) / theirs_total;
  state.counters["rate_ratio"] = theirs_total / ours_total;  // the goal: at least 0.8
  state.counters["p50_us"] = percentile(ours_us, 50);
  state.counters["p99_us"] = percentile(ours_us, 99);
  state.counters["anchor_p50_us"] = percentile(theirs_us, 50);
  state.counters["anchor_p99_us"] = percentile(theirs_us, 99);
}

// 100 relayed calls wait for the page while the same requests are served.
void BM_BridgeGetWithRelaysPending(benchmark::State& state, const char* target) {
  std::vector<std::thread> relays;
  const std::uint16_t port = bridge().server->port();
  for (int i = 0; i < 100; ++i) {
    relays.emplace_back([port] {
      (void)testing::exchange(port, Req{.method = "POST", .target = "/v1/act/delete_draft", .body = "{}"}.text());
    });
  }
  while (bridge().state->pending.lock()->size() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  run_requests(state, port, keep_alive(target));
  {
    auto pending = bridge().state->pending.lock();
    for (auto& [id, call] : *pending) call.reply->send(Reply{200, nullptr});
  }
  for (auto& t : relays) t.join();
}
void BM_BridgeGetWithRelaysPending_Anchor(benchmark::State& state, const char* target) {
  BM_BridgeGet_Anchor(state, target);
}

// 200 clients trickle a request head at one byte per second while the good client is served.
void trickling(std::uint16_t port, benchmark::State& state, const std::string& request) {
  std::vector<int> slow;
  for (int i = 0; i < 200; ++i) slow.push_back(testing::connect_to(port));
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string head = Req{}.text();
    for (std::size_t byte = 0; byte < head.size() && !done; ++byte) {
      for (int fd : slow) (void)::send(fd, head.data() + byte, 1, MSG_NOSIGNAL);
      for (int t = 0; t < 20 && !done; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  run_requests(state, port, request);
  done = true;
  trickle.join();
  for (int fd : slow) ::close(fd);
}
void BM_BridgeAccountWhileSlowClients(benchmark::State& state) {
  trickling(bridge().server->port(), state, keep_alive("/v1/account"));
}
void BM_BridgeAccountWhileSlowClients_Anchor(benchmark::State& state) {
  trickling(anchor_for("/v1/account").port(), state, keep_alive("/v1/account"));
}

// This process's resident memory in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// 300 connections without the secret, each declaring an 8 MiB body and sending 32 KiB of it
// every 100 ms; a connection the bridge answers or closes is opened again at once.
class BodyFlood {
 public:
  static constexpr int kClients = 300;
  static constexpr std::size_t kDeclared = 8388608;
  static constexpr std::size_t kPiece = 32768;

  explicit BodyFlood(std::uint16_t port) : port_(port), piece_(kPiece, ' ') {
    clients_.resize(kClients);
    for (auto& c : clients_) open(c);
    thread_ = std::thread([this] { run(); });
  }
  ~BodyFlood() {
    done_ = true;
    thread_.join();
    for (auto& c : clients_) ::close(c.fd);
  }
  std::size_t reopened() const { return reopened_; }
  double sent_mib() const { return static_cast<double>(sent_) / (1 << 20); }

 private:
  struct Client {
    int fd = -1;
    std::size_t body_sent = 0;
  };
  void open(Client& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = testing::connect_to(port_);
    c.body_sent = 0;
    if (c.fd < 0) return;
    const std::string head = "POST /v1/drafts HTTP/1.1\r\nHost: 127.0.0.1:47811\r\nContent-Length: " +
                             std::to_string(kDeclared) + "\r\n\r\n";
    (void)::send(c.fd, head.data(), head.size(), MSG_NOSIGNAL);
    ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
  }
  void run() {
    while (!done_) {
      for (auto& c : clients_) {
        pollfd p{c.fd, POLLIN, 0};
        // An answer or a close: the client goes again.
        if (c.fd < 0 || (::poll(&p, 1, 0) > 0 && p.revents != 0)) {
          open(c);
          ++reopened_;
          continue;
        }
        if (c.body_sent + kPiece >= kDeclared) continue;  // never completes
        const ssize_t n = ::send(c.fd, piece_.data(), piece_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          c.body_sent += static_cast<std::size_t>(n);
          sent_ += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
          open(c);
          ++reopened_;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::uint16_t port_;
  std::string piece_;
  std::vector<Client> clients_;
  std::atomic<bool> done_{false};
  std::atomic<std::size_t> reopened_{0};
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

// Samples the resident memory every 10 ms; the peak's growth over the start.
class PeakResident {
 public:
  PeakResident() : start_(resident_bytes()), peak_(start_) {
    thread_ = std::thread([this] {
      while (!done_) {
        peak_ = std::max<std::size_t>(peak_, resident_bytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  double growth_mib() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return static_cast<double>(peak_ - start_) / (1 << 20);
  }
  ~PeakResident() { (void)growth_mib(); }

 private:
  std::size_t start_;
  std::atomic<std::size_t> peak_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

void BM_BridgeAccountWhileBodyFlood(benchmark::State& state) {
  const std::uint16_t port = bridge().server->port();
  PeakResident resident;
  {
    BodyFlood flood(port);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the bodies are under way
    run_requests(state, port, keep_alive("/v1/account"));
    state.counters["flood_sent_mib"] = flood.sent_mib();
    state.counters["flood_reopened"] = static_cast<double>(flood.reopened());
  }
  state.counters["rss_growth_mib"] = resident.growth_mib();
}
void BM_BridgeAccountWhileBodyFlood_Anchor(benchmark::State& state) {
  PeakResident resident;
  run_requests(state, bridge().server->port(), keep_alive("/v1/account"));
  state.counters["rss_growth_mib"] = resident.growth_mib();
}

BENCHMARK_CAPTURE(BM_BridgeGet, account, "/v1/account")->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_BridgeGet_Anchor, account, "/v1/account")->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_BridgeGet, drafts50, "/v1/drafts")->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_BridgeGet_Anchor, drafts50, "/v1/drafts")->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_BridgeAgainstAnchor, account, "/v1/account")->MinTime(4.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_BridgeAgainstAnchor, drafts50, "/v1/drafts")->MinTime(4.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_BridgeGetWithRelaysPending, account, "/v1/account")->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_BridgeGetWithRelaysPending_Anchor, account, "/v1/account")->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_BridgeGetWithRelaysPending, drafts50, "/v1/drafts")->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_BridgeGetWithRelaysPending_Anchor, drafts50, "/v1/drafts")->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_BridgeAccountWhileSlowClients)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_BridgeAccountWhileSlowClients_Anchor)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_BridgeAccountWhileBodyFlood_Anchor)->UseRealTime()->Iterations(30000);
BENCHMARK(BM_BridgeAccountWhileBodyFlood)->UseRealTime()->Iterations(30000);

}  // namespace
}  // namespace velmari::bridge

BENCHMARK_MAIN();
