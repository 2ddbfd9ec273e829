// The local bridge's HTTP interface as the serving code sees it: the constants, one request as
// the server hands it over, the answer a route produces, the error body, the request guard and
// the small readers of the request target.
//
// Invariants: every failure answer is {"error", "message"} with `drafts_changed` false; the
// guard looks at Origin, then Host, then the bearer secret, then the account snapshot (the server
// runs it on the head, before any body byte is read, and again before it serves), and takes
// the `secret` and `account` locks one after the other, never both at once. The secret is
// compared in constant time over its whole length.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/bridge_state.h"
#include "contract/json.h"

namespace velmari::bridge {

using Json = contract::Json;

inline constexpr std::uint16_t kBridgePort = 47811;
inline constexpr std::size_t kBodyLimit = 8388608;  // 8 MiB: exactly this many bytes are accepted
inline constexpr std::uint64_t kFileMaxBytes = 536870912;  // 512 MiB, the limit of an action's file
inline constexpr std::size_t kActionNameMax = 40;
inline constexpr std::string_view kActPrefix = "/v1/act/";
inline constexpr std::string_view kDraftsPath = "/v1/drafts";
inline constexpr std::string_view kAccountPath = "/v1/account";
inline constexpr std::string_view kLibraryPath = "/v1/library";
inline constexpr std::string_view kUnknownPath = "unknown path";
inline constexpr std::string_view kSecretItem = "local-bridge-secret";
inline constexpr std::string_view kLastContactFile = "claude-last-contact";
// The prefix of every line the bridge writes to standard error.
inline constexpr std::string_view kLogPrefix = "Lokale Schnittstelle: ";

inline constexpr std::string_view kNotReadyMessage =
    "velmari is not signed in yet; ask the user to open velmari and sign in";
inline constexpr std::string_view kNoAnswerMessage =
    "velmari did not answer in time; ask the user to look at velmari";

// Answers one request exactly once. The server's connection implements it; the send is handed to
// the connection's own thread and never blocks the caller. Safe to call from any thread.
class Replier {
 public:
  virtual ~Replier() = default;
  // Sends `json_body` with the status and "Content-Type: application/json". A failure to send is
  // written to standard error by the implementation; the request is finished either way.
  virtual void send(std::uint16_t status, std::string json_body) = 0;
};

// One request, owned by the bridge thread until it is answered or handed to a relay thread.
struct BridgeRequest {
  std::string method;  // as the client sent it
  std::string path;    // the target up to the first "?"
  std::string query;   // the text after the first "?", or empty
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::optional<std::string> authorization;
  // The head carried a second Host or Authorization header (the fields above hold the first).
  bool repeated_host = false;
  bool repeated_authorization = false;
  std::string body;
  bool too_large = false;  // the body was over the limit or could not be read
  std::shared_ptr<Replier> replier;
};

struct BridgeResponse {
  Json body;
  std::uint16_t status = 200;
  bool drafts_changed = false;
  // The body already written as canonical JSON text; when set, it is sent instead of `body`.
  std::optional<std::string> text = std::nullopt;
};

// {"error": code, "message": message} with `drafts_changed` false.
BridgeResponse error_response(std::uint16_t status, std::string_view code, std::string_view message);

// The guard, in its order (Origin, Host, the bearer secret, the account snapshot): the refusal,
// or none when the request may pass. A second Host header fails the Host check, a second
// Authorization header the secret's. Takes no copy of the secret or the snapshot.
std::optional<BridgeResponse> refuse_request(const BridgeRequest& request, BridgeState& state);
// The guard: the account snapshot when the request may pass, else the refusal.
std::variant<Json, BridgeResponse> check_request(const BridgeRequest& request, BridgeState& state);

// Whether `a` and `b` are equal, comparing every byte of equally long texts without an early exit.
bool equal_in_constant_time(std::string_view a, std::string_view b);

// Splits a request target at the first "?" into path and query.
std::pair<std::string, std::string> split_target(std::string_view target);

// The action name when the request is an action request: POST to "/v1/act/" and 1 to 40
// characters of lower-case ASCII letters and "_"; none otherwise.
std::optional<std::string> action_name(std::string_view method, std::string_view path);

// The first "name=<unsigned decimal>" part of the query (split at "&", no decoding); an optional
// "+" and leading zeros are allowed, a sign "-", spaces or an overflow make a part not count.
std::optional<std::uint64_t> query_number(std::string_view query, std::string_view name);

}  // namespace velmari::bridge
