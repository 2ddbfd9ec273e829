// The bridge server on Boost.Beast, the bridge thread's loop and the response writer.
#include "bridge/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "bridge/relay.h"
#include "bridge/request_reader.h"
#include "bridge/routes.h"
#include "contract/json.h"
#include "store/draft_commands.h"
#include "store/errors.h"

namespace velmari::bridge {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

void RelayTracker::begin() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++running_;
}
void RelayTracker::end() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
  }
  cv_.notify_all();
}
void RelayTracker::wait_idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return running_ == 0; });
}

void write_log_line(std::ostream* err, std::string_view text) {
  std::string line(kLogPrefix);
  line.append(text);
  line.push_back('\n');
  std::ostream& out = err ? *err : std::cerr;
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
}

void BridgeContext::log_line(std::string_view text) const { write_log_line(err, text); }

namespace {

std::string system_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  }
  return ec.message();
}

class Connection;

// What the connections of one server share; used on the bridge thread only.
struct Shared {
  ServerOptions options;
  const BridgeContext* context = nullptr;  // the server's; lives as long as the server
  std::size_t open = 0;                    // connections not yet closed
  // Open connections on which no request has passed the guard yet, oldest first: when the cap
  // is reached, the oldest of them that waits for a head makes room for the newcomer, so that
  // idle clients without the secret can never keep the paired client out.
  std::list<std::weak_ptr<Connection>> unproven;
  // Bytes of the bodies being read: a declared length from the start, a chunked body as it
  // grows. A body that would take it over `options.body_budget` waits until others are done.
  std::size_t body_bytes = 0;
  std::deque<std::weak_ptr<Connection>> waiting_for_room;
  bool wake_posted = false;
};

void wake_waiting(const std::shared_ptr<Shared>& shared);

// One client connection, run by the bridge thread. It reads one request at a time: the head,
// which it guards at once (a request that is refused is answered without a body byte read), then
// the body in receives of up to 64 KiB; it serves the request as soon as it is complete, and
// reads the next only after the answer went out.
//
// The socket is non-blocking: an answer is written at once as far as the socket takes it, and
// the rest when the socket is writable again, so a client that does not read holds only its own
// connection. Each phase has a deadline (head, body, write); one timer per connection enforces
// them and is moved only when a deadline comes earlier than the time it is set for, so that the
// usual request costs no timer change.
class Connection : public Replier, public std::enable_shared_from_this<Connection> {
 public:
  static constexpr std::size_t kHeadReceive = 4096;
  static constexpr std::size_t kBodyReceive = 65536;
  static constexpr std::chrono::milliseconds kDrainTime{1000};
  static constexpr std::size_t kDrainMax = 16 << 20;

  Connection(tcp::socket socket, std::shared_ptr<Shared> shared)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), shared_(std::move(shared)) {
    ++shared_->open;
    beast::error_code ignored;
    socket_.non_blocking(true, ignored);
  }
  ~Connection() override { leave(/*wake=*/false); }  // nothing may be posted from here

  void start() {
    shared_->unproven.push_back(weak_from_this());
    unproven_at_ = std::prev(shared_->unproven.end());
    unproven_ = true;
    read_head();
  }

  // Whether the connection may be closed to make room: no request on it passed the guard, and
  // it waits for a head.
  bool evictable() const { return unproven_ && waiting_for_head_ && !closed_; }

  // Called on the bridge thread, which starts the write at once, or on a relay thread, which
  // leaves it to the bridge thread.
  void send(std::uint16_t status, std::string json_body) override {
    net::dispatch(socket_.get_executor(),
                  [self = shared_from_this(), status, body = std::move(json_body)]() mutable {
                    self->write(status, std::move(body));
                  });
  }

  // Room for bodies was given back: a body waiting for it tries again.
  void resume() {
    if (closed_ || !waiting_for_room_) return;
    waiting_for_room_ = false;
    if (reader_ && reader_->phase() == RequestReader::Phase::HeadRead) return start_body();
    receive();
  }

  void close() {
    if (closed_) return;
    beast::error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    leave();
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Gives up what the connection holds of the shared state (once).
  void leave(bool wake = true) {
    if (closed_) return;
    closed_ = true;
    --shared_->open;
    if (unproven_) {
      shared_->unproven.erase(unproven_at_);
      unproven_ = false;
    }
    release_body(wake);
  }

  void prove() {
    if (!unproven_) return;
    shared_->unproven.erase(unproven_at_);
    unproven_ = false;
  }

  void set_deadline(std::chrono::milliseconds after) {
    deadline_ = Clock::now() + after;
    if (!timer_set_ || deadline_ < timer_at_) set_timer(deadline_);
  }
  void clear_deadline() { deadline_ = Clock::time_point::max(); }

  void set_timer(Clock::time_point at) {
    timer_set_ = true;
    timer_at_ = at;
    timer_.expires_at(at);  // a wait still pending ends with operation_aborted
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) { self->on_timer(ec); });
  }

  void on_timer(beast::error_code ec) {
    if (ec == net::error::operation_aborted || closed_) return;
    timer_set_ = false;
    if (Clock::now() >= deadline_) {
      timed_out_ = true;
      return close();  // ends the pending read or write
    }
    if (deadline_ != Clock::time_point::max()) set_timer(deadline_);
  }

  void read_head() {
    reader_.emplace();
    answered_ = false;
    waiting_for_head_ = true;
    set_deadline(shared_->options.head_timeout);
    if (buffer_.size() == 0) return receive();
    // Bytes of a request sent right behind the last one come first, on a turn of their own, so
    // that a client sending many at once cannot deepen this stack.
    net::post(socket_.get_executor(), [self = shared_from_this()] {
      if (!self->closed_) self->parse();
    });
  }

  void receive() {
    const bool body = reader_->phase() == RequestReader::Phase::Body;
    socket_.async_read_some(buffer_.prepare(body ? kBodyReceive : kHeadReceive),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->on_receive(ec, n);
                            });
  }

  void on_receive(beast::error_code ec, std::size_t n) {
    if (closed_) return;
    if (ec) return close();  // the peer went, or was too slow: nobody is left to answer
    buffer_.commit(n);
    parse();
  }

  void parse() {
    const auto& data = buffer_.data();
    const std::size_t used =
        reader_->put(std::string_view(static_cast<const char*>(data.data()), data.size()));
    buffer_.consume(used);
    switch (reader_->phase()) {
      case RequestReader::Phase::Head:
        return receive();
      case RequestReader::Phase::HeadRead:
        return on_head();
      case RequestReader::Phase::Body:
        note_body();
        // A chunked body, whose length nobody knows, waits while the others fill the budget.
        if (!reader_->declared_length() && shared_->body_bytes > shared_->options.body_budget &&
            shared_->body_bytes > held_) {
          return wait_for_room();
        }
        return receive();
      case RequestReader::Phase::Done:
        request_.body = std::move(reader_->request().body);
        release_body();
        return hand_over();
      case RequestReader::Phase::TooLarge:
        release_body();
        request_.too_large = true;
        keep_alive_ = false;
        return hand_over();
      case RequestReader::Phase::Malformed:
        // A malformed head (two lengths, a length with chunked encoding, a bad line, a field too
        // long) or body: refused, and the connection ends.
        release_body();
        keep_alive_ = false;
        return write(400, R"({"error":"invalid_request","message":"malformed request"})");
    }
  }

  void on_head() {
    waiting_for_head_ = false;
    request_ = std::move(reader_->request());
    keep_alive_ = reader_->keep_alive();
    const auto length = reader_->declared_length();
    if (length && *length > kBodyLimit) {
      request_.too_large = true;
      keep_alive_ = false;  // the unread body makes the connection unusable
      drain_after_answer_ = true;
      return hand_over();
    }
    // The guard on the head: a request it refuses never has a body byte read or held.
    if (auto refusal = refuse_request(request_, *shared_->context->state)) {
      reader_->read_body();
      if (reader_->phase() != RequestReader::Phase::Done) {
        keep_alive_ = false;
        drain_after_answer_ = true;
      }
      clear_deadline();
      request_.replier = shared_from_this();
      send_response(*shared_->context, std::move(request_), std::move(*refusal));
      return;
    }
    prove();
    start_body();
  }

  void start_body() {
    const std::size_t want = reader_->declared_length().value_or(0);
    if (want > 0 && shared_->body_bytes > 0 &&
        shared_->body_bytes + want > shared_->options.body_budget) {
      set_deadline(shared_->options.body_timeout);
      return wait_for_room();
    }
    held_ += want;
    shared_->body_bytes += want;
    reader_->read_body();
    if (reader_->phase() == RequestReader::Phase::Done) {
      release_body();
      return hand_over();
    }
    set_deadline(shared_->options.body_timeout);
    if (!reader_->expects_continue()) return parse();
    auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    set_deadline(shared_->options.write_timeout);
    http::async_write(socket_, *cont, [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
      if (ec || self->closed_) return self->close();
      self->set_deadline(self->shared_->options.body_timeout);
      self->parse();
    });
  }

  // Counts a chunked body's growth against the bodies' budget.
  void note_body() {
    const std::size_t size = reader_->body_size();
    if (size > held_) {
      shared_->body_bytes += size - held_;
      held_ = size;
    }
  }

  void wait_for_room() {
    waiting_for_room_ = true;
    shared_->waiting_for_room.push_back(weak_from_this());
  }

  void release_body(bool wake = true) {
    if (held_ == 0) return;
    shared_->body_bytes -= held_;
    held_ = 0;
    if (wake && !shared_->waiting_for_room.empty() && !shared_->wake_posted) {
      shared_->wake_posted = true;
      net::post(socket_.get_executor(), [shared = shared_] { wake_waiting(shared); });
    }
  }

  void hand_over() {
    clear_deadline();
    request_.replier = shared_from_this();
    try {
      serve_request(*shared_->context, std::move(request_));
    } catch (const std::exception& e) {
      // Nothing a route throws may end the bridge: the request is answered, if it still can be.
      shared_->context->log_line(std::string("Anfrage fehlgeschlagen: ") + e.what());
      if (!answered_) write(500, R"({"error":"internal","message":"request failed"})");
    }
  }

  void write(std::uint16_t status, std::string body) {
    if (closed_ || answered_) return;
    answered_ = true;
    answer_.emplace();
    answer_->version(11);
    answer_->result(status);
    answer_->set(http::field::content_type, "application/json");
    answer_->body() = std::move(body);
    answer_->keep_alive(keep_alive_);
    answer_->prepare_payload();
    writer_.emplace(*answer_);
    set_deadline(shared_->options.write_timeout);
    write_more();
  }

  // Writes what the socket takes now; waits for it to become writable for the rest.
  void write_more() {
    beast::error_code ec;
    http::write(socket_, *writer_, ec);
    if (ec == net::error::would_block || ec == net::error::try_again || ec == net::error::interrupted) {
      socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
        if (self->closed_) return self->write_failed(beast::error::timeout);
        if (ec) return self->write_failed(ec);
        self->write_more();
      });
      return;
    }
    writer_.reset();
    answer_.reset();
    if (ec) return write_failed(ec);
    if (drain_after_answer_) return drain();
    if (!keep_alive_) return close();
    read_head();
  }

  // After an answer to a request whose body was not read: the sending side is shut, and what the
  // client still sends is read and dropped for a short while, so that the close does not reset
  // the connection before the client has read the answer. Nothing of it is kept.
  void drain() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    set_deadline(kDrainTime);
    drain_more();
  }
  void drain_more() {
    socket_.async_read_some(buffer_.prepare(kHeadReceive),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (self->closed_) return;
                              self->drained_ += n;
                              if (ec || self->drained_ > kDrainMax) return self->close();
                              self->drain_more();
                            });
  }

  void write_failed(beast::error_code ec) {
    if (timed_out_) ec = beast::error::timeout;
    shared_->context->log_line("Antwort fehlgeschlagen: " + system_text(ec));
    close();
  }

  tcp::socket socket_;
  net::steady_timer timer_;
  std::shared_ptr<Shared> shared_;
  beast::flat_buffer buffer_;
  std::optional<RequestReader> reader_;
  BridgeRequest request_;
  bool keep_alive_ = true;
  bool answered_ = false;  // the current request's answer has begun
  std::optional<http::response<http::string_body>> answer_;
  std::optional<http::response_serializer<http::string_body>> writer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point timer_at_{};
  bool timer_set_ = false;
  bool timed_out_ = false;
  bool closed_ = false;
  bool unproven_ = false;
  std::list<std::weak_ptr<Connection>>::iterator unproven_at_;
  bool waiting_for_head_ = false;
  bool waiting_for_room_ = false;
  std::size_t held_ = 0;  // this connection's part of `Shared::body_bytes`
  bool drain_after_answer_ = false;
  std::size_t drained_ = 0;
};

void wake_waiting(const std::shared_ptr<Shared>& shared) {
  shared->wake_posted = false;
  auto waiting = std::move(shared->waiting_for_room);
  shared->waiting_for_room.clear();
  for (auto& entry : waiting) {
    if (auto connection = entry.lock()) connection->resume();
  }
}

}  // namespace


struct BridgeServer::Impl {
  BridgeContext context;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  net::io_context ioc{1};  // run by the bridge thread alone
  tcp::acceptor acceptor{ioc};
  net::steady_timer accept_pause{ioc};
  std::uint16_t port = 0;
  bool stopped = false;
  std::mutex serving_mutex;
  std::condition_variable serving_cv;
  bool serving = false;  // guarded by serving_mutex

  // Accepts what waits, each connection close-on-exec from its first moment (a helper process
  // that the window starts meanwhile must never inherit a client's socket).
  void accept() {
    acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      for (int taken = 0; taken < 64; ++taken) {
        const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          // Out of descriptors or memory: the connection stays in the backlog for a while.
          accept_pause.expires_after(std::chrono::milliseconds(100));
          accept_pause.async_wait([this](beast::error_code e) {
            if (!e && acceptor.is_open()) accept();
          });
          return;
        }
        admit(fd);
      }
      accept();
    });
  }

  void admit(int fd) {
    tcp::socket socket(ioc);
    beast::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    if (shared->open >= shared->options.max_connections) {
      for (const auto& entry : shared->unproven) {
        auto oldest = entry.lock();
        if (oldest && oldest->evictable()) {
          oldest->close();  // takes itself off the list
          break;
        }
      }
    }
    if (shared->open >= shared->options.max_connections) {
      socket.close(ec);
      return;
    }
    std::make_shared<Connection>(std::move(socket), shared)->start();
  }
};

BridgeServer::BridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BridgeServer::~BridgeServer() { stop(); }

Result<std::unique_ptr<BridgeServer>, std::string> BridgeServer::listen(BridgeContext context,
                                                                        ServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->context = std::move(context);
  if (!impl->context.contact) {
    impl->context.contact = std::make_shared<ContactRecorder>(impl->context.data_dir, impl->context.err);
  }
  impl->shared->options = options;
  impl->shared->context = &impl->context;
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), options.port);
  // Close-on-exec from the start: the window's helper processes, started from another thread at
  // any time, must never inherit the port.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Err(system_text(beast::error_code(errno, boost::system::system_category())));
  impl->acceptor.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return Err(system_text(ec));
  }
  impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  // A port still taken by a process that is ending (an instance that just closed) is tried again
  // for a while.
  const auto give_up = std::chrono::steady_clock::now() + options.bind_retry;
  while (!ec) {
    impl->acceptor.bind(endpoint, ec);
    if (ec != net::error::address_in_use || std::chrono::steady_clock::now() >= give_up) break;
    ec = {};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ec) impl->acceptor.listen(128, ec);
  if (!ec) impl->acceptor.non_blocking(true, ec);
  if (ec) return Err(system_text(ec));
  impl->port = impl->acceptor.local_endpoint(ec).port();
  impl->accept();
  return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
}

void BridgeServer::serve() {
  {
    std::lock_guard<std::mutex> lock(impl_->serving_mutex);
    impl_->serving = true;
  }
  auto work = net::make_work_guard(impl_->ioc);
  for (;;) {
    // Nothing thrown on this thread may end the process: what a handler throws has ended its
    // connection (its handler is gone), and the loop goes on with the others.
    try {
      impl_->ioc.run();  // returns at once when `stop` came first
      break;
    } catch (const std::exception& e) {
      impl_->context.log_line(std::string("Verbindung abgebrochen: ") + e.what());
    } catch (...) {
      impl_->context.log_line("Verbindung abgebrochen");
    }
  }
  {
    std::lock_guard<std::mutex> lock(impl_->serving_mutex);
    impl_->serving = false;
  }
  impl_->serving_cv.notify_all();
}

void BridgeServer::stop() {
  if (impl_ == nullptr || impl_->stopped) return;
  impl_->stopped = true;
  impl_->context.relays->wait_idle();
  impl_->ioc.stop();
  {
    std::unique_lock<std::mutex> lock(impl_->serving_mutex);
    impl_->serving_cv.wait(lock, [impl = impl_.get()] { return !impl->serving; });
  }
  // Nothing runs the connections any more: the port can be closed from here.
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

std::uint16_t BridgeServer::port() const { return impl_->port; }
const BridgeContext& BridgeServer::context() const { return impl_->context; }

Status<std::string> write_last_contact(const std::filesystem::path& data_dir, std::string_view time) {
  const auto target = data_dir / std::string(kLastContactFile);
  auto temp = target;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << time;
    out.close();
    if (!out) {
      std::error_code ec(errno ? errno : EIO, std::system_category());
      return Err(store::io_error_text(ec));
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return Err(store::io_error_text(ec));
  }
  return {};
}

ContactRecorder::ContactRecorder(std::filesystem::path data_dir, std::ostream* err,
                                 std::chrono::milliseconds spacing)
    : data_dir_(std::move(data_dir)), err_(err), spacing_(spacing), thread_([this] { run(); }) {}

ContactRecorder::~ContactRecorder() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void ContactRecorder::record() {
  const auto now = std::chrono::system_clock::now();  // written out by the recorder's thread
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = now;
    wake = idle_;  // while it writes or waits out the spacing it looks for the time itself
  }
  if (wake) cv_.notify_all();
}

void ContactRecorder::flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++flushing_;
  cv_.notify_all();
  cv_.wait(lock, [this] { return !pending_ && !writing_; });
  --flushing_;
}

void ContactRecorder::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    idle_ = true;
    cv_.wait(lock, [this] { return stopping_ || pending_; });
    idle_ = false;
    if (!pending_) return;  // stopping with nothing left
    const std::string time = store::utc_millis_text(*pending_);
    pending_.reset();
    writing_ = true;
    lock.unlock();
    auto written = write_last_contact(data_dir_, time);
    if (!written) write_log_line(err_, "letzter Kontakt nicht gespeichert: " + written.error());
    lock.lock();
    writing_ = false;
    cv_.notify_all();
    cv_.wait_for(lock, spacing_, [this] { return stopping_ || (flushing_ > 0 && pending_); });
  }
}

void send_response(const BridgeContext& context, BridgeRequest request, BridgeResponse response) {
  if (response.drafts_changed && context.events != nullptr) {
    (void)shell::emit_event(*context.events, "drafts-changed", nullptr);
  }
  if (response.status != 401 && response.status != 403 && response.status != 413) {
    if (context.contact) context.contact->record();
  }
  if (!request.replier) return;
  request.replier->send(response.status, response.text ? std::move(*response.text)
                                                       : contract::write_canonical(response.body));
}

void serve_request(const BridgeContext& context, BridgeRequest request) {
  if (request.too_large) {
    send_response(context, std::move(request), error_response(413, "invalid_request", "body too large"));
    return;
  }
  if (auto action = action_name(request.method, request.path)) {
    accept_action(context, std::move(request), std::move(*action));
    return;
  }
  if (auto refusal = refuse_request(request, *context.state)) {
    send_response(context, std::move(request), std::move(*refusal));
    return;
  }

  BridgeResponse response;
  {
    auto guard = context.slot->lock();
    if (!guard) {
      response = error_response(500, "internal", "store unavailable");
    } else if (store::OpenProfile* profile = guard->profile(); profile == nullptr) {
      response = error_response(503, "app_not_ready", kNotReadyMessage);
    } else {
      const std::string& m = request.method;
      const std::string& p = request.path;
      if (m == "GET" && p == kDraftsPath) {
        response = handle_get_drafts(*profile, *context.drafts_listing);
      } else if (m == "POST" && p == kDraftsPath) {
        response = handle_post_draft(*profile, request.body);
      } else if (m == "PUT" && p == kDraftsPath) {
        response = handle_put_draft(*profile, *context.state, request.body);
      } else if (m == "GET" && p == kAccountPath) {
        response = handle_get_account(*context.state);
      } else if (m == "GET" && p == kLibraryPath) {
        response = handle_get_library(*profile, request.query);
      } else {
        response = error_response(404, "not_found", kUnknownPath);
      }
    }
  }
  send_response(context, std::move(request), std::move(response));
}

void run_bridge(BridgeContext context, ServerOptions options) {
  auto server = BridgeServer::listen(context, options);
  if (!server) {
    // Said once; another program may hold the port for a long time, and the bridge takes it as
    // soon as it is free, whenever that is.
    context.log_line("Port " + std::to_string(options.port) + " nicht verfügbar: " + server.error());
    while (!server) {
      std::this_thread::sleep_for(options.rebind_pause);
      server = BridgeServer::listen(context, options);
    }
  }
  {
    auto running = context.state->running.lock();
    if (!running.poisoned()) *running = true;
  }
  if (context.read_secret) {
    auto secret = context.read_secret();
    if (!secret) {
      context.log_line("Geheimnis nicht lesbar: " + secret.error());
    } else {
      auto guard = context.state->secret.lock();
      if (!guard.poisoned()) *guard = std::move(secret).value();
    }
  }
  (*server)->serve();
}

}  // namespace velmari::bridge
