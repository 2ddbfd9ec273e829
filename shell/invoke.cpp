// Request headers of a call.
#include "shell/invoke.h"

#include <cctype>

namespace velmari::shell {

namespace {
std::string lower(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

Headers::Headers(std::initializer_list<std::pair<std::string, std::string>> entries) {
  for (const auto& [name, value] : entries) set(name, value);
}

// Names differing only in case share one entry: setting "A" to "1" and then "a" to "2" leaves just
// "a" with "2".
void Headers::set(std::string_view name, std::string value) {
  entries_[lower(name)] = std::move(value);
}

// The pointer leads into the map, so a later set of the same name changes the text behind it.
const std::string* Headers::find(std::string_view name) const {
  auto it = entries_.find(lower(name));
  return it == entries_.end() ? nullptr : &it->second;
}

std::optional<std::string> Headers::text(std::string_view name) const {
  const std::string* value = find(name);
  if (value == nullptr) return std::nullopt;
  for (unsigned char c : *value) {
    // One disallowed byte hides the whole value, which then looks absent here; find still returns
    // it.
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  }
  return *value;
}

}  // namespace velmari::shell
