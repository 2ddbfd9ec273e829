// One command call as the host hands it to the command handler, and the answer it gets back.
//
// A host (the GTK window, the loopback test host, a test) turns what the page sent into an
// `Invoke`: the command name, the body (a JSON object of camelCase arguments, or raw bytes for the
// raw-body commands) and the request's headers. The handler answers through `respond` exactly once,
// from whichever thread the command finished on; the host must accept that call on any thread.
//
// The four kinds of answer stay distinct all the way to the page, because the page treats them
// differently: a JSON value and raw bytes resolve the call, a command error rejects it with the
// {code, message} object, and a rejection before any command ran rejects it with a plain text.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "contract/json.h"

namespace velmari::shell {

// Bytes of a raw body or a raw answer. A std::string because the hosts' HTTP and IPC layers hand
// bodies over as strings, and bodies of tens of MiB must move, never copy.
using Bytes = std::string;

// Request headers by name. Names are stored in lower case (HTTP header names are
// case-insensitive); `header_text` looks them up case-insensitively.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<std::pair<std::string, std::string>> entries);

  // Sets (or replaces) a header; the name is folded to lower case.
  void set(std::string_view name, std::string value);
  // The raw value of a header, whatever bytes it holds; none when absent.
  const std::string* find(std::string_view name) const;
  // The header's value as text: present only when every byte is printable ASCII (0x20-0x7e) or a
  // tab, the rule by which HTTP header values are readable as text.
  std::optional<std::string> text(std::string_view name) const;

  const std::map<std::string, std::string>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string> entries_;
};

// Why a body that was sent as JSON could not be read: the JSON reader's error text. Kept until
// argument reading, so that a call is first matched by its name and only then refused for its
// arguments.
struct UnreadableJson {
  std::string reason;
};

// The body of a call: the parsed JSON the page sent, raw bytes, or a JSON body that did not parse.
class InvokeBody {
 public:
  InvokeBody() : value_(contract::Json::object()) {}
  static InvokeBody json(contract::Json value) { return InvokeBody(std::move(value)); }
  static InvokeBody raw(Bytes bytes) { return InvokeBody(std::move(bytes)); }
  static InvokeBody unreadable(std::string reason) {
    InvokeBody body;
    body.value_ = UnreadableJson{std::move(reason)};
    return body;
  }

  bool is_raw() const { return std::holds_alternative<Bytes>(value_); }
  bool is_unreadable() const { return std::holds_alternative<UnreadableJson>(value_); }
  // Only valid for the matching kind.
  const contract::Json& as_json() const { return std::get<contract::Json>(value_); }
  const Bytes& as_raw() const { return std::get<Bytes>(value_); }
  Bytes take_raw() { return std::move(std::get<Bytes>(value_)); }
  const std::string& unreadable_reason() const { return std::get<UnreadableJson>(value_).reason; }

 private:
  explicit InvokeBody(contract::Json value) : value_(std::move(value)) {}
  explicit InvokeBody(Bytes bytes) : value_(std::move(bytes)) {}
  std::variant<contract::Json, Bytes, UnreadableJson> value_;
};

// The answer to one call.
struct Response {
  enum class Kind {
    Json,      // success: `body` is a JSON text (for example "null", "true", "[...]")
    Raw,       // success: `body` is the answer's bytes
    Error,     // command failure: `body` is the JSON text of the command error {code, message}
    Rejected,  // refused before any command ran: `body` is a plain text
  };
  Kind kind;
  std::string body;

  static Response json(std::string text) { return {Kind::Json, std::move(text)}; }
  static Response raw(Bytes bytes) { return {Kind::Raw, std::move(bytes)}; }
  static Response error(std::string json_text) { return {Kind::Error, std::move(json_text)}; }
  static Response rejected(std::string text) { return {Kind::Rejected, std::move(text)}; }

  friend bool operator==(const Response&, const Response&) = default;
};

using Responder = std::function<void(Response)>;

struct Invoke {
  std::string command;
  InvokeBody body;
  Headers headers;
  Responder respond;
};

// The host's rejection of a name the handler did not take.
std::string command_not_found_text(std::string_view command);

}  // namespace velmari::shell
