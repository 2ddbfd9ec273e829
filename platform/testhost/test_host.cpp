// The loopback test host's HTTP server (Boost.Beast, one thread per connection).
#include "platform/testhost/test_host.h"

#include <csignal>
#include <condition_variable>
#include <deque>
#include <future>
#include <iostream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "config/app_context.h"
#include "config/embedded_assets.h"
#include "config/policy.h"
#include "contract/json.h"

namespace velmari::shell::testhost {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Bodies as large as the page's media chunks (tens of MiB) and more.
constexpr std::uint64_t kBodyLimit = 1ull << 30;

// The application's generated context: its identifier names the keychain service, and its
// embedded files and policy are what GET / serves.
class Context : public AppContext {
 public:
  // `info_` is built from the member `context_`, not from the parameter, which has been moved from
  // by then. This works because members are initialised in declaration order, so `context_` must
  // stay declared before `info_`.
  explicit Context(config::AppContext context)
      : context_(std::move(context)),
        info_{context_.product_name, context_.version.text(), context_.identifier} {}
  const AppInfo& info() const override { return info_; }
  const config::AppContext& config() const { return context_; }

 private:
  config::AppContext context_;
  AppInfo info_;
};

// A length mismatch sets `diff` to 1, and since later steps only OR bits in, nothing clears it.
// With key "abc" and given "abcabc" the XOR is zero throughout, yet the answer is false. An empty
// key matches nothing, not even an empty header.
bool same_key(std::string_view given, std::string_view key) {
  // Compares every byte whatever the first difference, so the answer time tells nothing.
  unsigned char diff = given.size() == key.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    // The modulo wraps the index so that a given text longer than the key stays inside the key.
    diff |= static_cast<unsigned char>(given[i] ^ key[i % (key.empty() ? 1 : key.size())]);
  }
  return diff == 0 && !key.empty();
}

// Builds a full response that follows the request's HTTP version and keep-alive wish;
// `serve_connection` later reads that wish back from the response to decide whether to go on.
http::response<http::string_body> plain(const http::request<http::string_body>& req,
                                        http::status status, std::string body,
                                        std::string_view type = "text/plain; charset=utf-8") {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, beast::string_view(type.data(), type.size()));
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  // Derives Content-Length from the body, so it has to come after the body is set.
  res.prepare_payload();
  return res;
}

// Percent-decodes a path segment; none when an escape is broken.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // Both digits must exist: "%4" has size 2, so at i = 0 the test 2 >= 2 refuses it, while "%41"
    // with size 3 passes.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "%2F" the digits are 2 and 15, giving 2 * 16 + 15 = 47, which is '/'. Skipping two more
    // characters here, plus the loop's own step, lands behind the escape.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace

// The object behind the pointer is a `Context`. `run`, `serve_asset` and `second_instance` cast
// back to that type unchecked, so a context given to `run` has to come from here.
std::unique_ptr<AppContext> make_context() {
  return std::make_unique<Context>(config::generate_context());
}

// Only stores its arguments; the port is opened in `run`, after the setup hook has succeeded.
TestHost::TestHost(std::filesystem::path data_dir, std::filesystem::path cache_dir, std::string key,
                   unsigned short port, std::optional<std::filesystem::path> home)
    : folders_(std::move(data_dir), std::move(cache_dir), std::move(home)), key_(std::move(key)), port_(port) {}

void TestHost::add_single_instance(SecondInstanceHandler on_second) {
  on_second_ = std::move(on_second);
}

// Ends the process at once with status 0. Static destructors and atexit handlers do not run, so
// the detached connection threads never meet half-destroyed objects.
void TestHost::restart() { std::_Exit(0); }

// The embedded web user interface under the application's content security policy, so that a
// browser driven by a test loads the real page. Static files only; they need no key.
http::response<http::string_body> TestHost::serve_asset(const http::request<http::string_body>& req,
                                                        std::string_view path) {
  const std::string file_path = path.empty() || path == "/" ? "/index.html" : std::string(path);
  const auto& context = static_cast<const Context&>(*context_).config();
  const config::EmbeddedFile* file = context.assets.find(file_path);
  if (file == nullptr) return plain(req, http::status::not_found, "not found");
  auto bytes = config::decompress(*file);
  if (!bytes) return plain(req, http::status::internal_server_error, bytes.error());
  auto res = plain(req, http::status::ok, std::move(bytes).value(),
                   config::mime_type_for(file_path));
  // The policy is put together per file: the hashes of that file's scripts are merged into the
  // application's policy, so two pages can carry different headers.
  res.set("Content-Security-Policy",
          config::merge_script_hashes(context.content_security_policy,
                                      context.assets.script_hashes_for(file_path)));
  return res;
}

// The add-on commands the page calls, which never reach the command handler. Events arrive
// through GET /events here, so listening needs no command.
std::optional<Response> TestHost::addon_command(const std::string& command) {
  // An answer here keeps the command from the handler; `nullopt` sends it on. The version goes out
  // as a quoted JSON text, and the opener commands answer null without opening anything.
  if (command == "plugin:app|version") return Response::json(json_quote(info().version));
  if (command == "plugin:deep-link|get_current") return Response::json("null");
  if (command == "plugin:opener|open_url" || command == "plugin:opener|reveal_item_in_dir") {
    return Response::json("null");
  }
  return std::nullopt;
}

// Checks the whole body before handing anything over, so a request answered with 400 has had no
// effect on the running application. The hand-over itself runs on the connection's thread.
http::response<http::string_body> TestHost::second_instance(const http::request<http::string_body>& req) {
  auto parsed = contract::parse_json(req.body());
  if (!parsed) return plain(req, http::status::bad_request, "invalid JSON body: " + parsed.error().to_string());
  const contract::Json& body = parsed.value();
  const auto bad = [&](const char* why) { return plain(req, http::status::bad_request, why); };
  if (!body.is_object()) return bad("expected {\"args\": [...], \"cwd\": \"...\"}");
  const auto args = body.find("args");
  const auto cwd = body.find("cwd");
  if (args == body.end() || !args->is_array()) return bad("args must be a list of texts");
  if (cwd == body.end() || !cwd->is_string()) return bad("cwd must be a text");
  std::vector<std::string> list;
  for (const auto& a : *args) {
    if (!a.is_string()) return bad("args must be a list of texts");
    list.push_back(a.get<std::string>());
  }
  // An empty list stands in when `deep_link_` is not set. Being a named object of the same type as
  // `schemes`, it lets the conditional below pick a reference without copying either list.
  static const std::vector<std::string> kNoSchemes;
  const auto& schemes = static_cast<const Context&>(*context_).config().deep_link_schemes;
  hand_over_second_launch(*this, deep_link_ ? schemes : kNoSchemes, on_second_, std::move(list),
                          cwd->get<std::string>());
  return plain(req, http::status::ok, "null", "application/json");
}

// Returns only on failure: a failed setup hook or a port that cannot be taken. Setup runs before
// the socket is opened, so no request can reach a command before the hook is done. Once listening,
// the accept loop has no exit.
Status<std::string> TestHost::run(std::unique_ptr<AppContext> context) {
  // With the signal ignored, writing to a peer that has closed is an error code for that
  // connection instead of the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  context_ = std::move(context);
  // As in the window: the update commands receive the context's updater settings.
  if (updater_) state_.manage<config::UpdaterConfig>(static_cast<const Context&>(*context_).config().updater);
  if (auto setup = setup_(*this); !setup) return Err(setup_failure_text(setup.error()));

  asio::io_context io;
  tcp::acceptor acceptor(io);
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port_);
  acceptor.open(endpoint.protocol(), ec);
  // Lets a new run take the port while connections of an earlier one still linger in TIME_WAIT.
  // Each further step runs only when `ec` is clear, so the message below carries the first
  // failure.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Err("127.0.0.1:" + std::to_string(port_) + " nicht belegbar: " + ec.message());

  // With port 0 the system picks a free port, so the real number is read back from the socket. The
  // line below prints it, and `std::endl` flushes it, so a test reading the output through a pipe
  // sees it at once.
  bound_port_ = acceptor.local_endpoint().port();
  std::cout << "velmari-testhost listening on http://127.0.0.1:" << bound_port_ << std::endl;
  for (;;) {
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec) continue;
    // Detaches the descriptor from this loop's `io_context`, so that the connection's thread can
    // attach it to one of its own. From here on that thread has to close it.
    const int fd = socket.release(ec);
    if (ec) continue;
    // The threads are never joined and use `this`, so the host must live as long as they run; the
    // endless loop keeps it alive.
    std::thread([this, fd] { serve_connection(fd); }).detach();
  }
}

// Serves one connection with blocking calls, one request after another, until an error, a response
// without keep-alive or the end of an event stream. Returning destroys `socket`, which closes the
// descriptor.
void TestHost::serve_connection(int socket_fd) {
  asio::io_context io;
  beast::error_code ec;
  tcp::socket socket(io);
  socket.assign(tcp::v4(), socket_fd, ec);
  if (ec) return;
  // Kept outside the loop because a read may fetch bytes of the next request as well; they wait
  // here for the next parser.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // Beast's default limit for a request body is 1 MiB; without this line larger uploads would
    // end in a read error.
    parser.body_limit(kBodyLimit);
    // Reads the header alone, so that the go-ahead can be sent before the body is awaited. The
    // second read carries on with the same parser.
    http::read_header(socket, buffer, parser, ec);
    if (ec) return;
    // Clients that ask before sending a large body (curl does above 1 MiB) get the go-ahead.
    if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go{http::status::continue_, parser.get().version()};
      http::write(socket, go, ec);
      if (ec) return;
    }
    http::read(socket, buffer, parser, ec);
    if (ec) return;
    http::request<http::string_body> req = parser.release();

    const std::string_view target(req.target().data(), req.target().size());
    const auto question = target.find('?');
    // Without a '?' `question` is `npos` and the whole target is the path; "/ipc/x?a=1" becomes
    // "/ipc/x".
    const std::string_view path = target.substr(0, question);
    auto key_header = req.find("x-invoke-key");
    const std::string given = key_header != req.end() ? std::string(key_header->value()) : "";

    if (path == "/events" && req.method() == http::verb::get) {
      if (!same_key(given, key_)) {
        http::write(socket, plain(req, http::status::unauthorized, "missing or wrong invoke key"), ec);
        return;
      }
      // The stream: events queued by the hub's listener, written here until the peer goes.
      struct Queue {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::string> frames;
      };
      // Shared with the listener, whose copy keeps the queue alive for as long as the listener
      // itself exists.
      auto queue = std::make_shared<Queue>();
      // Subscribes before the head is written, so an event raised as soon as the client has read
      // ": ready" is already queued for it.
      auto subscription = hub_.subscribe([queue](const std::string& name, const std::string& data) {
        std::lock_guard lock(queue->mutex);
        // The blank line ends an event. `data` has to be a single line, as a line break inside it
        // would start a new field of the stream.
        queue->frames.push_back("event: " + name + "\ndata: " + data + "\n\n");
        queue->cv.notify_one();
      });
      // Written by hand because the body has no known length: no Content-Length is sent, and
      // closing the connection marks its end.
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
          "Connection: close\r\n\r\n: ready\n\n";
      asio::write(socket, asio::buffer(head), ec);
      while (!ec) {
        std::string frame;
        {
          std::unique_lock lock(queue->mutex);
          // The predicate is checked before waiting, so frames queued during the last write go out
          // without delay. After ten seconds without one a comment line is sent, which clients
          // ignore but whose failing write ends the loop.
          if (!queue->cv.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return !queue->frames.empty(); })) {
            frame = ": ping\n\n";  // finds a peer that has gone
          } else {
            frame = std::move(queue->frames.front());
            queue->frames.pop_front();
          }
        }
        // Runs after the lock is released, so a slow peer does not hold up whoever raises events.
        asio::write(socket, asio::buffer(frame), ec);
      }
      return;
    }

    // The order of the branches decides who needs a key: a GET outside "/ipc/" is answered as a
    // file before the key is looked at.
    http::response<http::string_body> res;
    if (path == "/second-instance" && req.method() == http::verb::post) {
      res = same_key(given, key_) ? second_instance(req)
                                  : plain(req, http::status::unauthorized, "missing or wrong invoke key");
    } else if (req.method() == http::verb::get && path.substr(0, 5) != "/ipc/") {
      res = serve_asset(req, path);
    } else if (path.substr(0, 5) != "/ipc/" || req.method() != http::verb::post) {
      // Reached by a method other than POST on "/ipc/", and by anything but GET on other paths,
      // save the POST handled above.
      res = plain(req, http::status::not_found, "not found");
    } else if (!same_key(given, key_)) {
      res = plain(req, http::status::unauthorized, "missing or wrong invoke key");
    } else {
      // "plugin%3Aapp%7Cversion" becomes "plugin:app|version". A name with a broken escape is used
      // as it was sent.
      std::string command = percent_decode(path.substr(5)).value_or(std::string(path.substr(5)));
      std::string type(req[http::field::content_type]);
      // Cuts parameters off before lower-casing, so "Application/JSON; charset=utf-8" compares
      // equal to "application/json".
      type = type.substr(0, type.find(';'));
      for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      InvokeBody body;
      if (type == "application/json") {
        if (req.body().empty()) {
          // An empty body counts as an empty object, so a command without arguments can be called
          // without sending "{}".
          body = InvokeBody::json(contract::Json::object());
        } else {
          auto parsed = contract::parse_json(req.body());
          // Refused where the arguments are read, after the name has been looked up.
          body = parsed ? InvokeBody::json(std::move(parsed).value())
                        : InvokeBody::unreadable(parsed.error().to_string());
        }
      } else {
        // Any other type, or none, is passed on as raw bytes. The body is moved out of `req`,
        // whose header fields are still read below.
        body = InvokeBody::raw(std::move(req.body()));
      }
      {
        Headers headers;
        for (const auto& field : req) {
          headers.set(std::string_view(field.name_string().data(), field.name_string().size()),
                      std::string(field.value()));
        }
        // The reply callback shares the promise, so a command may answer from another thread after
        // the handler has returned. It must answer exactly once: a second `set_value` throws, and
        // `future.get()` waits without a time limit.
        auto answer = std::make_shared<std::promise<Response>>();
        auto future = answer->get_future();
        Invoke call{command, std::move(body), std::move(headers),
                    [answer](Response r) { answer->set_value(std::move(r)); }};
        std::optional<Response> reply = addon_command(command);
        // The handler is not called when an add-on command has replied. False from it means the
        // name is unknown, which becomes a rejection, so there is no future to wait for.
        if (!reply && !handler_(*this, std::move(call))) {
          reply = Response::rejected(command_not_found_text(command));
        }
        // Blocks this connection's thread alone; other connections go on being served.
        if (!reply) reply = future.get();
        switch (reply->kind) {
          case Response::Kind::Json:
            res = plain(req, http::status::ok, std::move(reply->body), "application/json");
            break;
          case Response::Kind::Raw:
            res = plain(req, http::status::ok, std::move(reply->body), "application/octet-stream");
            break;
          case Response::Kind::Error:
            res = plain(req, http::status::unprocessable_entity, std::move(reply->body),
                        "application/json");
            break;
          case Response::Kind::Rejected:
            res = plain(req, http::status::bad_request, std::move(reply->body));
            break;
        }
      }
    }
    http::write(socket, res, ec);
    if (ec || !res.keep_alive()) return;
  }
}

}  // namespace velmari::shell::testhost
