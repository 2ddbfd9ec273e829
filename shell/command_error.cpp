// JSON writing of the command error and of JSON strings.
#include "shell/command_error.h"

#include "contract/json.h"
#include "contract/reading.h"

namespace velmari::shell {

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  contract::append_json_string(contract::utf8_lossy(text), out);
  return out;
}

std::string command_error_to_json(const CommandError& error) {
  return "{\"code\":" + json_quote(error.code) + ",\"message\":" + json_quote(error.message) + "}";
}

}  // namespace velmari::shell
