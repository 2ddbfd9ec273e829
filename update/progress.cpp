// The download progress rule (see progress.h).
#include "update/progress.h"

#include "core/decimal.h"

namespace velmari::update {

MonotonicClock steady_clock_source() {
  return [] { return std::optional(std::chrono::steady_clock::now()); };
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  return parse_plain_decimal(value);
}

std::string ProgressEvent::payload_json() const {
  return "{\"downloaded\":" + std::to_string(downloaded) +
         ",\"total\":" + (total ? std::to_string(*total) : std::string("null")) + "}";
}

std::optional<ProgressEvent> ProgressRule::piece(std::uint64_t bytes,
                                                 std::optional<std::uint64_t> size) {
  received_ += bytes;
  const auto now = clock_();
  bool send = !sent_ || (size && received_ >= *size);
  if (!send && now && last_ && *now - *last_ >= kProgressInterval) send = true;
  if (!send) return std::nullopt;
  sent_ = true;
  last_ = now;
  // A size of 0 is "reached" by every piece, yet is no total the page can divide by.
  return ProgressEvent{received_, size && *size != 0 ? size : std::nullopt};
}

}  // namespace velmari::update
