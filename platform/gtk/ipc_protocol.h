// The wire form of the page's command calls in the velmari window, without any GTK type.
//
// The page posts each call to "ipc://localhost/<command>" (the command name percent-encoded)
// with the per-process invoke key in "x-invoke-key", a JSON body ("application/json") or raw
// bytes ("application/octet-stream") and the command's own headers. A call is admitted only with
// the right key and from the page's own origin; everything else is answered before any command
// runs. Answers map onto HTTP statuses the page module reads: 200 with JSON or bytes (success),
// 422 with the command error's JSON (a failing command), and any other status with a plain text
// (refused before a command ran). All functions are pure and safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmari::platform {

struct IpcRequest {
  std::string method;
  std::string path;                            // as requested, still percent-encoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpReply {
  int status = 200;
  std::string content_type;
  std::string body;
  friend bool operator==(const HttpReply&, const HttpReply&) = default;
};

// The four answers of a call, as the command handler and the add-ons give them.
enum class AnswerKind { Json, Raw, Error, Rejected };
struct Answer {
  AnswerKind kind;
  std::string body;
};

// What a call must carry to be admitted.
struct IpcGate {
  std::string invoke_key;   // random per process
  std::string page_origin;  // "app://localhost"
};

// Folds header names to lower case (HTTP names are case-insensitive).
std::map<std::string, std::string> lower_case_headers(std::map<std::string, std::string> headers);

// The command named by the request, when the request may run; otherwise the reply that refuses it:
// 405 for a method other than POST, 401 for a missing or wrong key, 403 for another origin, 400 for
// a path that names no command.
Result<std::string, HttpReply> admit_ipc_request(const IpcRequest& request, const IpcGate& gate);

// Decodes "%XX" escapes; none for a malformed escape.
Result<std::string, Unit> percent_decode(std::string_view text);

// The reply the page receives for an answer.
HttpReply reply_for(const Answer& answer);

// The command transport's init script with the invoke key written in place of its one marker
// "@VELMARI_INVOKE_KEY@", so that the key is a literal of the script's closure and never a
// global of the page. None when the script does not hold the marker exactly once.
std::optional<std::string> transport_with_key(std::string_view script, std::string_view key);

// Compares without an early exit, so the time taken does not tell how much of a key was right.
bool equal_in_constant_time(std::string_view a, std::string_view b);

// The document's language as the web view's locale, from the `lang` its page set: a language of
// two or three letters with up to two subtags of letters and digits ("de-DE", "en-GB"), in the
// "language-REGION" form WebKit takes; nullopt for anything else, which leaves the locale as it was.
std::optional<std::string> web_view_language(std::string_view lang);

}  // namespace velmari::platform
