// The bridge server on Boost.Beast, the bridge thread's loop and the response writer.
#include "bridge/server.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "bridge/relay.h"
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

struct Shared {
  ServerOptions options;
  const BridgeContext* context = nullptr;  // the server's; lives as long as the server
  std::atomic<std::size_t> connections{0};
};

// One client connection, run by the bridge thread. It reads one request at a time (head, then
// body), serves it as soon as it is complete, and reads the next only after the answer went out.
//
// The socket is non-blocking: an answer is written at once as far as the socket takes it, and
// the rest when the socket is writable again, so a client that does not read holds only its own
// connection. Each phase has a deadline (head, body, write); one timer per connection enforces
// them and is moved only when a deadline comes earlier than the time it is set for, so that the
// usual request costs no timer change.
class Connection : public Replier, public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<Shared> shared)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), shared_(std::move(shared)) {
    ++shared_->connections;
    beast::error_code ignored;
    socket_.non_blocking(true, ignored);
  }
  ~Connection() override { --shared_->connections; }

  void start() { read_head(); }

  // Called on the bridge thread, which starts the write at once, or on a relay thread, which
  // leaves it to the bridge thread.
  void send(std::uint16_t status, std::string json_body) override {
    net::dispatch(socket_.get_executor(),
                  [self = shared_from_this(), status, body = std::move(json_body)]() mutable {
                    self->write(status, std::move(body));
                  });
  }

 private:
  using Clock = std::chrono::steady_clock;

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
    head_.emplace();
    // The length is judged below, before any body byte is read. (No "none" here: this Beast
    // compares a length with an empty limit as greater.)
    head_->body_limit(std::numeric_limits<std::uint64_t>::max());
    set_deadline(shared_->options.head_timeout);
    http::async_read_header(socket_, buffer_, *head_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_head(ec);
                            });
  }

  void on_head(beast::error_code ec) {
    if (closed_) return;
    if (ec) {
      if (ec == http::error::end_of_stream || ec == net::error::operation_aborted ||
          ec == net::error::connection_reset || ec == net::error::eof) {
        return close();
      }
      // A malformed head (two lengths, a length with chunked encoding, a bad line): refused.
      keep_alive_ = false;
      write(400, R"({"error":"invalid_request","message":"malformed request"})");
      return;
    }
    auto& header = head_->get();
    request_ = BridgeRequest{};
    request_.method = std::string(header.method_string());
    auto [path, query] = split_target(std::string_view(header.target().data(), header.target().size()));
    request_.path = std::move(path);
    request_.query = std::move(query);
    auto field = [&header](http::field f) -> std::optional<std::string> {
      auto it = header.find(f);
      if (it == header.end()) return std::nullopt;
      return std::string(it->value());
    };
    request_.host = field(http::field::host);
    request_.origin = field(http::field::origin);
    request_.authorization = field(http::field::authorization);
    keep_alive_ = header.keep_alive();

    const auto length = head_->content_length();
    if (length && *length > kBodyLimit) {
      request_.too_large = true;
      keep_alive_ = false;  // the unread body makes the connection unusable
      return hand_over();
    }
    if (head_->is_done()) return hand_over();

    auto expect = header.find(http::field::expect);
    const bool wants_continue =
        expect != header.end() && beast::iequals(expect->value(), "100-continue");
    body_.emplace(std::move(*head_));  // `header` is gone from here on
    body_->body_limit(kBodyLimit);
    if (wants_continue) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      set_deadline(shared_->options.write_timeout);
      http::async_write(socket_, *cont,
                        [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
                          if (ec || self->closed_) return self->close();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    set_deadline(shared_->options.body_timeout);
    http::async_read(socket_, buffer_, *body_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->on_body(ec);
                     });
  }

  void on_body(beast::error_code ec) {
    if (closed_) return;
    if (ec == http::error::body_limit) {
      request_.too_large = true;
      keep_alive_ = false;
    } else if (ec) {
      return close();  // the peer went or was too slow: nobody is left to answer
    } else {
      request_.body = std::move(body_->get().body());
    }
    body_.reset();
    hand_over();
  }

  void hand_over() {
    clear_deadline();
    request_.replier = shared_from_this();
    serve_request(*shared_->context, std::move(request_));
  }

  void write(std::uint16_t status, std::string body) {
    if (closed_) return;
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
    if (!keep_alive_) return close();
    read_head();
  }

  void write_failed(beast::error_code ec) {
    if (timed_out_) ec = beast::error::timeout;
    shared_->context->log_line("Antwort fehlgeschlagen: " + system_text(ec));
    close();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  net::steady_timer timer_;
  std::shared_ptr<Shared> shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> head_;
  std::optional<http::request_parser<http::string_body>> body_;
  BridgeRequest request_;
  bool keep_alive_ = true;
  std::optional<http::response<http::string_body>> answer_;
  std::optional<http::response_serializer<http::string_body>> writer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point timer_at_{};
  bool timer_set_ = false;
  bool timed_out_ = false;
  bool closed_ = false;
};

}  // namespace


struct BridgeServer::Impl {
  BridgeContext context;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  net::io_context ioc{1};  // run by the bridge thread alone
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  bool stopped = false;
  std::mutex serving_mutex;
  std::condition_variable serving_cv;
  bool serving = false;  // guarded by serving_mutex

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted) return;
      if (!ec) {
        if (shared->connections.load() >= shared->options.max_connections) {
          beast::error_code ignored;
          socket.close(ignored);
        } else {
          std::make_shared<Connection>(std::move(socket), shared)->start();
        }
      }
      if (acceptor.is_open()) accept();
    });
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
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(128, ec);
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
  impl_->ioc.run();  // returns at once when `stop` came first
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
    context.log_line("Port " + std::to_string(options.port) + " nicht verfügbar: " + server.error());
    return;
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
