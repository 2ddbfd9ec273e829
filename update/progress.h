// The download progress of one update install: which received pieces are reported to the page,
// and with what payload.
//
// Rule: the first piece always reports; with a known size, the piece that reaches it reports;
// otherwise a piece reports when at least 200 ms passed on the monotonic clock since the last
// report (a clock that cannot tell counts as not passed). A size of 0 is reached by every piece
// and reported as no total.
// One `ProgressRule` belongs to one install and is used from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmari::update {

inline constexpr std::chrono::milliseconds kProgressInterval{200};

// The monotonic clock the rule reads; none when it cannot tell the time.
using MonotonicClock = std::function<std::optional<std::chrono::steady_clock::time_point>()>;
MonotonicClock steady_clock_source();

// The size from a Content-Length value: a plain decimal number, an optional leading "+" allowed,
// only visible ASCII; none otherwise.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

struct ProgressEvent {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;  // the known size, never 0
  // {"downloaded":n,"total":n} or {"downloaded":n,"total":null}
  std::string payload_json() const;
  friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

class ProgressRule {
 public:
  explicit ProgressRule(MonotonicClock clock) : clock_(std::move(clock)) {}
  // Counts a piece of `bytes`; answers the event to send, or none.
  std::optional<ProgressEvent> piece(std::uint64_t bytes, std::optional<std::uint64_t> size);

 private:
  MonotonicClock clock_;
  std::uint64_t received_ = 0;
  bool sent_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace velmari::update
