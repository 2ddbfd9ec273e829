// The argument reader's texts.
#include "shell/args.h"

namespace velmari::shell {

std::string describe_json_value(const contract::Json& value) {
  switch (value.type()) {
    case contract::Json::value_t::null:
      return "null";
    case contract::Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case contract::Json::value_t::number_integer:
    case contract::Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    // A fraction keeps its point in the dump, so 1.0 read for a `u8` gives "invalid type: floating
    // point `1.0`, expected u8".
    case contract::Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    // Quoting escapes control characters and replaces invalid UTF-8, but the string is included at
    // full length.
    case contract::Json::value_t::string:
      return "string " + json_quote(value.get_ref<const std::string&>());
    // Arrays and objects are named by kind only, so their contents never enter the error text.
    case contract::Json::value_t::array:
      return "sequence";
    case contract::Json::value_t::object:
      return "map";
    // Reached by the library's remaining kinds, binary and discarded.
    default:
      return "value";
  }
}

std::string invalid_type_text(const contract::Json& value, std::string_view expected) {
  std::string out = "invalid type: " + describe_json_value(value) + ", expected ";
  out.append(expected);
  return out;
}

}  // namespace velmari::shell
