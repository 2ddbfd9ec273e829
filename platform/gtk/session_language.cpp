// The session's language from the environment (see session_language.h).
#include "platform/gtk/session_language.h"

#include "platform/gtk/ipc_protocol.h"

namespace velmari::platform {

// The lookup is passed in, so a caller can supply variables without changing the process
// environment. The result is a copy and does not depend on the environment staying unchanged.
std::string requested_language(const std::function<const char*(const char*)>& getenv) {
  if (const char* list = getenv("LANGUAGE")) {
    const std::string_view entries(list);
    // Empty entries are skipped: ":de:en" gives "de", while "" and ":" fall through to the locale
    // variables. The step past the separator, or past the end, is what ends the loop.
    for (size_t start = 0; start <= entries.size();) {
      size_t end = entries.find(':', start);
      if (end == std::string_view::npos) end = entries.size();
      if (end > start) return std::string(entries.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::optional<std::string> web_view_language_of_locale(std::string_view name) {
  // Cutting the codeset and modifier comes first, so that "C.UTF-8" is also recognised as "C"
  // below. Without either mark find_first_of gives npos and the whole name stays.
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return std::nullopt;
  std::string tag(name);
  // Locale names join language and region with "_", language tags with "-": "de_DE" becomes
  // "de-DE" before web_view_language judges it.
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return web_view_language(tag);
}

}  // namespace velmari::platform
