// The GIO and D-Bus opener (see desktop_opener.h).
#include "platform/gtk/desktop_opener.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace velmari::platform {

namespace {

std::string take_message(GError* error) {
  std::string m = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return m;
}

std::string file_uri(const std::filesystem::path& p) {
  gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// The standard error of a started program, read on a thread of its own: every byte goes on to
// this process's standard error as it comes, and the last line that holds anything is kept (its
// first kMaxLineBytes bytes) for the text of a failure. Shared by the reader and the opener.
struct ErrorTail {
  static constexpr size_t kMaxLineBytes = 4096;
  std::mutex mutex;
  std::condition_variable changed;
  std::string line;  // the line being read
  std::string last;  // the last whole line that holds anything
  bool ended = false;

  void take(const char* bytes, size_t n) {
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < n; ++i) {
      if (bytes[i] == '\n') {
        end_line();
      } else if (line.size() < kMaxLineBytes) {
        line += bytes[i];
      }
    }
  }
  void end_line() {
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    line.clear();
  }
  void finish() {
    {
      std::lock_guard lock(mutex);
      end_line();
      ended = true;
    }
    changed.notify_all();
  }
  // The last line once the program's standard error has ended, or as far as it got by `until`
  // (a program it started may hold the pipe open).
  std::string last_line(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex);
    changed.wait_until(lock, until, [this] { return ended; });
    if (!ended && line.find_first_not_of(" \t\r") != std::string::npos) return line;
    return last;
  }
};

void write_all(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // this process's standard error is gone: nothing more to forward
    bytes += w;
    n -= static_cast<size_t>(w);
  }
}

// Reads `fd` (the read end of the program's standard error) to its end on a thread of its own.
void forward_errors(int fd, std::shared_ptr<ErrorTail> tail) {
  std::thread([fd, tail] {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      write_all(STDERR_FILENO, buf, static_cast<size_t>(n));
      tail->take(buf, static_cast<size_t>(n));
    }
    close(fd);
    tail->finish();
  }).detach();
}

bool german(OpenerLanguage language) { return language == OpenerLanguage::German; }

std::string ended_text(OpenerLanguage language, const OpenFailure::Ended& ended) {
  const std::string& name = ended.names.at(german(language) ? "de" : "en");
  const std::string number = std::to_string(ended.status);
  std::string out = german(language)
                        ? name + " hat sich gleich wieder beendet (" + (ended.signal ? "Signal " : "Exit-Status ") + number + ")"
                        : name + " ended right away (" + (ended.signal ? "signal " : "exit status ") + number + ")";
  if (!ended.line.empty()) {
    out += german(language) ? ": \u201E" + ended.line + "\u201C" : ": \u201C" + ended.line + "\u201D";
  }
  return out;
}

// The application's name for each language the page speaks: its desktop entry's Name for that
// language, else its Name; the name GIO gives it (in the process's locale) when the entry cannot
// be read.
std::map<std::string, std::string> names_of(GDesktopAppInfo* app) {
  const char* shown = g_app_info_get_name(G_APP_INFO(app));
  std::map<std::string, std::string> names;
  const char* file = g_desktop_app_info_get_filename(app);
  GKeyFile* entry = g_key_file_new();
  const bool read = file != nullptr && g_key_file_load_from_file(entry, file, G_KEY_FILE_KEEP_TRANSLATIONS, nullptr);
  for (const char* language : {"de", "en"}) {
    gchar* name = read ? g_key_file_get_locale_string(entry, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_NAME,
                                                      language, nullptr)
                       : nullptr;
    names[language] = name != nullptr ? name : (shown != nullptr ? shown : "");
    g_free(name);
  }
  g_key_file_free(entry);
  return names;
}

// Starts `app` for `url` and watches what it started until `watch` has passed: a process that
// ends with a failure in that time fails the open, with the last line the program wrote to its
// standard error. A process still running is reaped by a thread of its own when it ends. What
// the started program writes goes to this process's standard error, its standard output
// included: it is that program's talk (a browser's "Opening in existing browser session."), not
// this application's output.
Result<Unit, OpenFailure> launch_watched(GDesktopAppInfo* app, const std::string& url,
                                         std::chrono::milliseconds watch, OpenerLanguage language) {
  std::vector<GPid> pids;
  GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
  GError* error = nullptr;
  // A copy of the standard error, not the descriptor itself: the child closes the descriptor it
  // was given for its output once it has made it its own, and its standard error must stay open.
  // Without a copy the child's output stays where it is.
  const int output = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  // The child's standard error through a pipe of its own; without one it writes where this
  // process does and its reason is not kept.
  int errors[2] = {-1, -1};
  if (pipe2(errors, O_CLOEXEC) != 0) errors[0] = errors[1] = -1;
  const gboolean ok = g_desktop_app_info_launch_uris_as_manager_with_fds(
      app, &uris, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
      nullptr,
      [](GDesktopAppInfo*, GPid pid, gpointer list) { static_cast<std::vector<GPid>*>(list)->push_back(pid); },
      &pids, -1, output, errors[1], &error);
  if (output >= 0) close(output);
  if (errors[1] >= 0) close(errors[1]);
  auto tail = std::make_shared<ErrorTail>();
  if (errors[0] >= 0) forward_errors(errors[0], tail);
  else tail->finish();
  if (!ok) return Err(OpenFailure(take_message(error)));
  const auto deadline = std::chrono::steady_clock::now() + watch;
  std::optional<std::pair<int, bool>> failure;  // status or signal, and whether a signal
  bool all_ended = true;
  for (GPid pid : pids) {
    bool ended = false;
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        ended = true;
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && !failure) {
          failure = std::make_pair(WEXITSTATUS(status), false);
        } else if (WIFSIGNALED(status) && !failure) {
          failure = std::make_pair(WTERMSIG(status), true);
        }
        break;
      }
      if (r < 0 && errno != EINTR) {
        ended = true;  // reaped elsewhere (children ignored): nothing to tell
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
      all_ended = false;
      std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }
  // A handler that has ended has written all it will, unless a program it started holds its
  // standard error on: that is waited for a moment only.
  const std::string last =
      all_ended || failure ? tail->last_line(std::chrono::steady_clock::now() + std::chrono::milliseconds(500)) : std::string();
  if (failure) {
    OpenFailure::Ended ended{names_of(app), failure->first, failure->second, plain_error_line(last)};
    std::string text = ended_text(language, ended);
    return Err(OpenFailure(std::move(text), std::move(ended)));
  }
  return Unit{};
}

}  // namespace

std::string plain_error_line(std::string_view raw) {
  std::string text;
  size_t i = 0;
  while (i < raw.size()) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c == 0x1b) {  // an escape sequence (colours of a terminal): left out whole
      ++i;
      if (i < raw.size() && raw[i] == '[') {
        ++i;
        while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7e)) ++i;
      }
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (c == '\t') text += ' ';
      else if (c >= 0x20 && c != 0x7f) text += static_cast<char>(c);
      ++i;
      continue;
    }
    // One UTF-8 sequence, taken only when it is whole and well formed; C1 controls are left out.
    const size_t n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c <= 0xdf ? 2 : 0;
    bool whole = n > 0 && i + n <= raw.size();
    for (size_t k = 1; whole && k < n; ++k) whole = (static_cast<unsigned char>(raw[i + k]) & 0xc0) == 0x80;
    if (whole && n == 3) {
      const auto d = static_cast<unsigned char>(raw[i + 1]);
      whole = !(c == 0xe0 && d < 0xa0) && !(c == 0xed && d >= 0xa0);
    }
    if (whole && n == 4) {
      const auto d = static_cast<unsigned char>(raw[i + 1]);
      whole = !(c == 0xf0 && d < 0x90) && !(c == 0xf4 && d >= 0x90);
    }
    if (!whole) {
      ++i;
      continue;
    }
    if (!(n == 2 && c == 0xc2 && static_cast<unsigned char>(raw[i + 1]) < 0xa0)) text.append(raw.substr(i, n));
    i += n;
  }
  // A log line's head in brackets (Chromium's "[pid:tid:time:ERROR:file(line)]") says where, not what.
  const size_t start = text.find_first_not_of(' ');
  if (start != std::string::npos && text[start] == '[') {
    const size_t close = text.find(']', start);
    if (close != std::string::npos && text.find_first_not_of(' ', close + 1) != std::string::npos) {
      text.erase(0, close + 1);
    }
  }
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  // At most kMaxErrorLineChars characters, cut between two of them.
  size_t chars = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) continue;
    if (chars == kMaxErrorLineChars) {
      text.resize(at);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      return text + "\u2026";
    }
    ++chars;
  }
  return text;
}

OpenerLanguage opener_language_of(std::string_view tag) {
  const bool de = tag.size() >= 2 && (tag[0] | 0x20) == 'd' && (tag[1] | 0x20) == 'e';
  return de ? OpenerLanguage::German : OpenerLanguage::English;
}

Result<Unit, OpenFailure> DesktopOpener::open_url(const std::string& url,
                                                  const std::optional<std::string>& with) {
  GError* error = nullptr;
  if (with && !with->empty()) {
    // Only an installed application, named by its desktop id, never a command line.
    std::string id = *with;
    if (id.size() < 8 || id.compare(id.size() - 8, 8, ".desktop") != 0) id += ".desktop";
    GDesktopAppInfo* app = g_desktop_app_info_new(id.c_str());
    if (app == nullptr) {
      return Err(OpenFailure(german(language()) ? "keine Anwendung " + *with + " gefunden" : "no application " + *with + " found"));
    }
    auto r = launch_watched(app, url, watch_, language());
    g_object_unref(app);
    return r;
  }
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  GAppInfo* app = scheme ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
  g_free(scheme);
  if (app != nullptr && G_IS_DESKTOP_APP_INFO(app)) {
    auto r = launch_watched(G_DESKTOP_APP_INFO(app), url, watch_, language());
    g_object_unref(app);
    return r;
  }
  if (app != nullptr) g_object_unref(app);
  // No handler of its own for the scheme: GIO's own way (files by their type), and its error.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    return Err(OpenFailure(take_message(error)));
  }
  return Unit{};
}

Result<Unit, std::string> DesktopOpener::reveal_item_in_dir(
    const std::vector<std::filesystem::path>& paths) {
  const bool de = german(language());
  if (paths.empty()) return Err(std::string(de ? "keine Datei angegeben" : "no file given"));
  for (const auto& p : paths) {
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) return Err(p.string() + (de ? ": Datei nicht gefunden" : ": file not found"));
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& p : paths) g_variant_builder_add(&uris, "s", file_uri(p).c_str());
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  std::string dbus_error;
  if (bus != nullptr) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return Unit{};
    }
    dbus_error = take_message(error);
  } else {
    g_variant_builder_clear(&uris);
    dbus_error = take_message(error);
  }
  // No file manager on the bus: open each distinct folder instead.
  std::set<std::filesystem::path> folders;
  for (const auto& p : paths) folders.insert(p.parent_path());
  for (const auto& folder : folders) {
    error = nullptr;
    if (!g_app_info_launch_default_for_uri(file_uri(folder).c_str(), nullptr, &error)) {
      return Err(dbus_error + "; " + take_message(error));
    }
  }
  return Unit{};
}

}  // namespace velmari::platform
