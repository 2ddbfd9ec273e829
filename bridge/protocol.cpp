// The request guard, the error body and the readers of the request target.
#include "bridge/protocol.h"

#include <string>

#include "core/decimal.h"

namespace velmari::bridge {

namespace {

// Decides whether a request may be served and takes its target apart. refuse_request yields an
// error answer or nothing; check_request runs it and then reads the account snapshot under a fresh
// lock. The secret and the snapshot live in the shared BridgeState and are read here only under
// their own locks. The target readers work on text alone and touch no shared state.
constexpr std::string_view kBearer = "Bearer ";
constexpr std::string_view kHostIp = "127.0.0.1:47811";
constexpr std::string_view kHostName = "localhost:47811";

}  // namespace

BridgeResponse error_response(std::uint16_t status, std::string_view code, std::string_view message) {
  return BridgeResponse{Json{{"error", code}, {"message", message}}, status, false};
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A bit that differs stays set in diff whatever follows: 'a' against 'c' gives 0x61 ^ 0x63 =
    // 0x02. The volatile keeps the compiler from ending the loop at the first difference.
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

std::optional<BridgeResponse> refuse_request(const BridgeRequest& request, BridgeState& state) {
  if (request.origin) return error_response(403, "forbidden", "browser requests are not allowed");
  if (!request.host || request.repeated_host || (*request.host != kHostIp && *request.host != kHostName)) {
    return error_response(403, "forbidden", "unexpected host");
  }
  const std::string_view auth = request.authorization ? *request.authorization : std::string_view();
  bool paired = false;
  if (request.authorization && !request.repeated_authorization && auth.size() >= kBearer.size() &&
      auth.substr(0, kBearer.size()) == kBearer) {
    auto secret = state.secret.lock();  // a poisoned secret counts as absent
    paired = !secret.poisoned() && secret->has_value() &&
             equal_in_constant_time(auth.substr(kBearer.size()), **secret);
  }
  if (!paired) {
    return error_response(401, "unauthorized",
                          "pairing invalid: set up velmari in Claude again from the app");
  }
  // The secret comes first, so an unpaired client gets 401 even while nobody is signed in; 503 is
  // only told to a paired one.
  bool ready = false;
  {
    auto account = state.account.lock();  // a poisoned snapshot counts as none
    ready = !account.poisoned() && account->has_value();
  }
  if (!ready) return error_response(503, "app_not_ready", kNotReadyMessage);
  return std::nullopt;
}

std::variant<Json, BridgeResponse> check_request(const BridgeRequest& request, BridgeState& state) {
  if (auto refusal = refuse_request(request, state)) return std::move(*refusal);
  // refuse_request has released its lock by now, so the snapshot may have been cleared since and
  // must be tested again before it is copied out.
  auto account = state.account.lock();
  if (account.poisoned() || !account->has_value()) {
    return error_response(503, "app_not_ready", kNotReadyMessage);  // taken back meanwhile
  }
  return **account;
}

std::pair<std::string, std::string> split_target(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {std::string(target), std::string()};
  return {std::string(target.substr(0, q)), std::string(target.substr(q + 1))};
}

std::optional<std::string> action_name(std::string_view method, std::string_view path) {
  // The prefix test also guards the substr below, which would throw on a path shorter than the
  // prefix.
  if (method != "POST" || path.substr(0, kActPrefix.size()) != kActPrefix) return std::nullopt;
  const std::string_view name = path.substr(kActPrefix.size());
  if (name.empty() || name.size() > kActionNameMax) return std::nullopt;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return std::nullopt;
  }
  return std::string(name);
}

std::optional<std::uint64_t> query_number(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view part = query.substr(start, end - start);
    // The "=" must follow the name directly, so "offsets=3" does not match "offset". With
    // "offset=-1&offset=20" the first part fails to parse and the result is 20.
    if (part.size() > name.size() && part.substr(0, name.size()) == name &&
        part[name.size()] == '=') {
      if (auto value = parse_plain_decimal(part.substr(name.size() + 1))) return value;
    }
    // For the last part end is query.size(), so start passes it and the loop ends.
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace velmari::bridge
