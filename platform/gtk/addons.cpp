// The window's own add-on commands (see addons.h).
#include "platform/gtk/addons.h"

#include <algorithm>
#include <cctype>

namespace velmari::platform {

// Answers the page's add-on calls by matching a set and command pair, reading the arguments and
// replying with JSON or a rejection. Event, version and start-link calls are answered at once,
// while the opener calls return a job that does the work and yields the answer when it is run.
// Argument errors are found before a job is made, so a malformed call never reaches the opener.
// Listener ids count upwards and are not reused after a removal, so an old id cannot hit a newer
// listener.
std::uint64_t EventListeners::add(std::string event, std::uint64_t handler) {
  std::uint64_t id = next_id_++;
  listeners_.push_back({std::move(event), handler, id});
  return id;
}

// Both the id and the event name must match; the right id under another event's name removes
// nothing and returns false.
bool EventListeners::remove(std::string_view event, std::uint64_t id) {
  auto it = std::find_if(listeners_.begin(), listeners_.end(),
                         [&](const Listener& l) { return l.id == id && l.event == event; });
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

// Gives (handler, id) pairs in the order of registration. The result is a copy, so listeners may
// be added or removed while a caller walks through it.
std::vector<std::pair<std::uint64_t, std::uint64_t>> EventListeners::of(std::string_view event) const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const Listener& l : listeners_) {
    if (l.event == event) out.emplace_back(l.handler, l.id);
  }
  return out;
}

// The ranges are spelled out in ASCII, so the locale has no influence: "posts/new:1" passes, while
// "a.b", a space or a byte of a non-ASCII letter fails.
bool valid_event_name(std::string_view event) {
  if (event.empty()) return false;
  for (char c : event) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

namespace {

Answer rejected(std::string text) { return Answer{AnswerKind::Rejected, std::move(text)}; }
// Start links come from the command line, whose bytes need not be UTF-8: a stray byte becomes
// U+FFFD instead of an exception on the main loop.
Answer json(const nlohmann::json& v) {
  return Answer{AnswerKind::Json, v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// A failed open: the opener's text as a plain refusal, or, for an application that ended at once,
// the command error "handler_ended" with its parts, so that the page can say it in the language
// it shows: {code, message (the text), names {de, en}, status, signal, line}.
Answer open_failure_answer(const OpenFailure& failure) {
  // Without the details of an ended application there is only the text to pass on, as a rejection
  // instead of a structured error.
  if (!failure.ended) return rejected(failure.text);
  const OpenFailure::Ended& ended = *failure.ended;
  const nlohmann::json body = {{"code", "handler_ended"}, {"message", failure.text}, {"names", ended.names},
                               {"status", ended.status}, {"signal", ended.signal}, {"line", ended.line}};
  return Answer{AnswerKind::Error, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// Reads one argument; on failure `error` holds the rejection.
struct Args {
  const nlohmann::json& args;
  std::string_view command;
  std::optional<Answer> error;

  // The first error sticks: later reads return nullptr and leave it unchanged, so a command can
  // read all its arguments and check error once. The returned pointer refers into args and is
  // valid only as long as that is.
  const nlohmann::json* get(std::string_view key, bool required) {
    if (error) return nullptr;
    if (!args.is_object()) {
      error = rejected(invalid_args_text(key, command, "the arguments are not an object"));
      return nullptr;
    }
    auto it = args.find(key);
    // A null counts as absent only for an optional argument. A required one that is null is handed
    // back, and the type check of the caller then rejects it.
    if (it == args.end() || (it->is_null() && !required)) {
      if (required) {
        error = rejected(invalid_args_text(
            key, command,
            "command " + std::string(command) + " missing required key " + std::string(key)));
      }
      return nullptr;
    }
    return &*it;
  }
  std::optional<std::string> text(std::string_view key, bool required = true) {
    const nlohmann::json* v = get(key, required);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string()) {
      error = rejected(invalid_args_text(key, command, "invalid type: expected a string"));
      return std::nullopt;
    }
    return v->get<std::string>();
  }
  std::optional<std::uint64_t> number(std::string_view key) {
    const nlohmann::json* v = get(key, true);
    if (v == nullptr) return std::nullopt;
    // The library stores integers as signed or unsigned, so a signed value is accepted if it is
    // not negative: 7 passes in either form, -1 fails, and 7.0 fails because it is a
    // floating-point value.
    if (!v->is_number_integer() || (!v->is_number_unsigned() && v->get<std::int64_t>() < 0)) {
      error = rejected(invalid_args_text(key, command, "invalid type: expected an unsigned integer"));
      return std::nullopt;
    }
    return v->get<std::uint64_t>();
  }
};

}  // namespace

AddonOutcome run_addon_call(std::string_view set, std::string_view command,
                            const nlohmann::json& args, AddonEnv& env) {
  Args a{args, command, std::nullopt};
  auto done = [](Answer x) { return AddonOutcome{std::move(x), nullptr}; };

  if (set == "event" && command == "listen") {
    auto event = a.text("event");
    // The error check comes first because event is empty after a failed read and must not be
    // dereferenced. A bad name is recorded before the handler is read, so it is the error reported
    // when both are wrong.
    if (!a.error && !valid_event_name(*event)) {
      a.error = rejected(invalid_args_text("event", command,
                                           "Event name must include only alphanumeric characters, "
                                           "`-`, `/`, `:` and `_`."));
    }
    auto handler = a.number("handler");
    if (a.error) return done(*a.error);
    return done(json(env.listeners->add(*event, *handler)));
  }
  if (set == "event" && command == "unlisten") {
    auto event = a.text("event");
    auto id = a.number("eventId");
    if (a.error) return done(*a.error);
    // The result is dropped on purpose of the reply: an unknown id is answered with null just like
    // a removed one.
    env.listeners->remove(*event, *id);
    return done(json(nullptr));
  }
  if (set == "app" && command == "version") return done(json(env.version));
  if (set == "deep-link" && command == "get_current") {
    // Without start links the answer is null and start_urls_read stays as it was; the flag is set
    // only when links are really handed out.
    if (!env.start_urls) return done(json(nullptr));
    env.start_urls_read = true;
    return done(json(*env.start_urls));
  }
  if (set == "opener" && command == "open_url") {
    auto url = a.text("url");
    auto with = a.text("with", false);
    if (a.error) return done(*a.error);
    Opener* opener = env.opener;
    // The job may run after this call has returned, so it holds copies of the strings and the bare
    // opener pointer instead of references to a, args or env. The opener itself must outlive the
    // job.
    return AddonOutcome{std::nullopt, [opener, url = *url, with]() {
                          auto r = opener->open_url(url, with);
                          return r ? json(nullptr) : open_failure_answer(r.error());
                        }};
  }
  if (set == "opener" && command == "reveal_item_in_dir") {
    const nlohmann::json* list = a.get("paths", true);
    std::vector<std::filesystem::path> paths;
    if (list != nullptr) {
      if (!list->is_array() || list->empty()) {
        a.error = rejected(invalid_args_text("paths", command, "expected a non-empty list of paths"));
      } else {
        for (const auto& p : *list) {
          // One bad entry refuses the whole call, so no part of the list is revealed. An empty
          // string is refused here as well, since an empty path is not absolute.
          if (!p.is_string() || !std::filesystem::path(p.get<std::string>()).is_absolute()) {
            a.error = rejected(invalid_args_text("paths", command, "every path must be absolute"));
            break;
          }
          paths.emplace_back(p.get<std::string>());
        }
      }
    }
    if (a.error) return done(*a.error);
    Opener* opener = env.opener;
    // The paths are captured by value for the same reason as the link in open_url.
    return AddonOutcome{std::nullopt, [opener, paths]() {
                          auto r = opener->reveal_item_in_dir(paths);
                          return r ? json(nullptr) : rejected(r.error());
                        }};
  }
  // Reached when no pair matched; a known command under the wrong set, such as "app" with
  // "listen", ends here too.
  return done(rejected("Command plugin:" + std::string(set) + "|" + std::string(command) +
                       " not found"));
}

}  // namespace velmari::platform
