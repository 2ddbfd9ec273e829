// Admission and answers of the page's command calls (see ipc_protocol.h).
#include "platform/gtk/ipc_protocol.h"

#include <cctype>

namespace velmari::platform {

// Decides whether a page's call may run and shapes what goes back. admit_ipc_request looks headers
// up by lower-case name, so they have to be folded before it sees them; it yields the decoded
// command name or the refusing reply, and reply_for later turns the command's answer into a status
// and content type. The remaining functions serve the page's own set-up: the key written into its
// script and its language checked for the web view.
std::map<std::string, std::string> lower_case_headers(std::map<std::string, std::string> headers) {
  std::map<std::string, std::string> out;
  for (auto& [name, value] : headers) {
    std::string n = name;
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Names that differ only in case fall together and the last in map order stays: of "X-A" and
    // "x-a", the value of "x-a".
    out[n] = std::move(value);
  }
  return out;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  // A difference in length counts from the start, since the loop covers only the shorter text:
  // "ab" against "abc" would otherwise match.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Result<std::string, Unit> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: "%4" is refused (0 + 2 >= 2), while "%41" gives 4 * 16 + 1 = 65, an
    // "A".
    if (i + 2 >= text.size()) return Err(Unit{});
    int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return Err(Unit{});
    out += static_cast<char>(hi * 16 + lo);
    // Steps over the digits, so decoded text is not decoded again: "%2541" becomes "%41".
    i += 2;
  }
  return out;
}

namespace {

HttpReply text_reply(int status, std::string text) {
  return HttpReply{status, "text/plain; charset=utf-8", std::move(text)};
}

const std::string* header(const IpcRequest& r, const char* name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? nullptr : &it->second;
}

}  // namespace

Result<std::string, HttpReply> admit_ipc_request(const IpcRequest& request, const IpcGate& gate) {
  if (request.method != "POST") return Err(text_reply(405, "only POST calls are accepted"));
  const std::string* origin = header(request, "origin");
  // Checked before the key, so a call with both wrong gets 403.
  if (origin == nullptr || *origin != gate.page_origin) {
    return Err(text_reply(403, "calls are accepted only from the application's own page"));
  }
  const std::string* key = header(request, "x-invoke-key");
  if (key == nullptr || !equal_in_constant_time(*key, gate.invoke_key)) {
    return Err(text_reply(401, "invalid invoke key"));
  }
  std::string_view path = request.path;
  if (path.empty() || path.front() != '/') return Err(text_reply(400, "no command named"));
  path.remove_prefix(1);
  auto name = percent_decode(path);
  // A bare "/" ends here with an empty name. The path is not split, so "/a%2Fb" and "/a/b" both
  // name "a/b".
  if (!name || name->empty()) return Err(text_reply(400, "no command named"));
  return *name;
}

HttpReply reply_for(const Answer& answer) {
  switch (answer.kind) {
    case AnswerKind::Json:
      return HttpReply{200, "application/json", answer.body};
    case AnswerKind::Raw:
      return HttpReply{200, "application/octet-stream", answer.body};
    case AnswerKind::Error:
      return HttpReply{422, "application/json", answer.body};
    case AnswerKind::Rejected:
      break;
  }
  return text_reply(400, answer.body);
}

std::optional<std::string> transport_with_key(std::string_view script, std::string_view key) {
  constexpr std::string_view kMarker = "@VELMARI_INVOKE_KEY@";
  const size_t at = script.find(kMarker);
  // Searching on from at + 1 finds a second marker, which would otherwise stay in the script
  // unreplaced.
  if (at == std::string_view::npos || script.find(kMarker, at + 1) != std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(script.size() - kMarker.size() + key.size());
  out.append(script.substr(0, at)).append(key).append(script.substr(at + kMarker.size()));
  return out;
}

std::optional<std::string> web_view_language(std::string_view lang) {
  const auto letters = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto alnum = [&](char c) { return letters(c) || (c >= '0' && c <= '9'); };
  std::string out;
  size_t start = 0;
  // The bound includes the end, so the empty part after a trailing hyphen is still seen and
  // refused, as in "de-".
  for (int part = 0; start <= lang.size(); ++part) {
    size_t end = lang.find('-', start);
    if (end == std::string_view::npos) end = lang.size();
    const std::string_view sub = lang.substr(start, end - start);
    if (part == 0) {
      if (sub.size() < 2 || sub.size() > 3) return std::nullopt;
      for (char c : sub) {
        if (!letters(c)) return std::nullopt;
        out += static_cast<char>(c | 0x20);
      }
    } else {
      if (part > 2 || sub.size() < 2 || sub.size() > 8) return std::nullopt;
      out += '-';
      // Digits skip the capitalizing mask, which would turn "1" (0x31) into 0x11; longer subtags
      // keep their case, as in "zh-Hant".
      for (char c : sub) {
        if (!alnum(c)) return std::nullopt;
        // A region of two letters in capitals, as "language-REGION" has it.
        out += (sub.size() == 2 && letters(c)) ? static_cast<char>(c & ~0x20) : c;
      }
    }
    start = end + 1;
  }
  return out;
}

}  // namespace velmari::platform
