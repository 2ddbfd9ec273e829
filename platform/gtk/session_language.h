// The language the session asks for, read once from the environment and used by everything that
// speaks before the account has a language of its own: the web view's language (and with it the
// sign-in screen's), and the opener's texts. The stand-in of the service reads the same variables
// in the same order for the new accounts of `make run`, so that a session keeps one language.
//
// It is the language asked for, not the process locale: a locale that is not installed (common in
// containers and minimal installs) leaves the process in "C", but the session still asked for
// German.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmari::platform {

// As gettext orders the variables: the first entry of LANGUAGE (a list separated by ":"), else
// LC_ALL, else LC_MESSAGES, else LANG, the first that is set and not empty. Empty when none is.
std::string requested_language(const std::function<const char*(const char*)>& getenv);

// A locale name ("de_DE.UTF-8", "de_AT@euro", "en") as the web view's language ("de-DE", "de-AT",
// "en"); none for "C", "POSIX" and anything that is not a language.
std::optional<std::string> web_view_language_of_locale(std::string_view name);

}  // namespace velmari::platform
