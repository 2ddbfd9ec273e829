// The desktop opener against the real services: GIO's default handlers (a handler application
// registered for this test in its own XDG folders) and a file manager on a real D-Bus session bus
// (a stand-in that owns org.freedesktop.FileManager1 and records ShowItems). Runs under
// dbus-run-session.
#include "platform/gtk/desktop_opener.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/support/files.h"

namespace velmari::platform {
namespace {

namespace fs = std::filesystem;

fs::path root() { return fs::path(std::getenv("XDG_DATA_HOME")).parent_path(); }

// Registers handler applications, once: "x-scheme-handler/velmari-test" and folders (records what
// it was given), "velmari-test-fails" (ends at once with status 3, as a browser that refuses to
// start does) and "velmari-test-stays" (runs on for 10 s, as a browser does).
void install_handler() {
  static bool done = false;
  if (done) return;
  done = true;
  fs::path apps = fs::path(std::getenv("XDG_DATA_HOME")) / "applications";
  fs::create_directories(apps);
  fs::create_directories(std::getenv("XDG_CONFIG_HOME"));
  fs::path script = root() / "handler.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (root() / "opened.txt").string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(apps / "velmari-test-handler.desktop")
      << "[Desktop Entry]\nType=Application\nName=velmari test handler\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/velmari-test;inode/directory;\nNoDisplay=true\n";
  std::ofstream(apps / "velmari-test-fails.desktop")
      << "[Desktop Entry]\nType=Application\nName=Kaputter Browser\nExec=sh -c 'exit 3' %u\n"
         "MimeType=x-scheme-handler/velmari-test-fails;\nNoDisplay=true\n";
  std::ofstream(apps / "velmari-test-stays.desktop")
      << "[Desktop Entry]\nType=Application\nName=Langer Browser\nExec=sh -c 'exec sleep 10 </dev/null >/dev/null 2>&1' sh %u\n"
         "MimeType=x-scheme-handler/velmari-test-stays;\nNoDisplay=true\n";
  // "Chromium" writes what the test put into stderr-bytes to its standard error and ends with 1.
  fs::path refuses = root() / "refuses.sh";
  std::ofstream(refuses) << "#!/bin/sh\ncat '" << (root() / "stderr-bytes").string() << "' >&2\nexit 1\n";
  fs::permissions(refuses, fs::perms::owner_all);
  std::ofstream(apps / "velmari-test-refuses.desktop")
      << "[Desktop Entry]\nType=Application\nName=Chromium\nExec=" << refuses.string()
      << " %u\nMimeType=x-scheme-handler/velmari-test-refuses;\nNoDisplay=true\n";
  // The same program under an entry with names of its own for German and for English.
  std::ofstream(apps / "velmari-test-refuses-named.desktop")
      << "[Desktop Entry]\nType=Application\nName=Chromium Web Browser\nName[de]=Chromium-Webbrowser\n"
         "Name[fr]=Navigateur Web Chromium\nExec=" << refuses.string()
      << " %u\nMimeType=x-scheme-handler/velmari-test-refuses-named;\nNoDisplay=true\n";
  std::ofstream(apps / "velmari-test-talks.desktop")
      << "[Desktop Entry]\nType=Application\nName=Gespraechiger Browser\n"
         "Exec=sh -c 'echo \"Opening in existing browser session.\"; echo \"to stderr\" >&2' sh %u\n"
         "MimeType=x-scheme-handler/velmari-test-talks;\nNoDisplay=true\n";
  std::ofstream(fs::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/velmari-test=velmari-test-handler.desktop\n"
         "x-scheme-handler/velmari-test-talks=velmari-test-talks.desktop\n"
         "inode/directory=velmari-test-handler.desktop\n"
         "x-scheme-handler/velmari-test-fails=velmari-test-fails.desktop\n"
         "x-scheme-handler/velmari-test-stays=velmari-test-stays.desktop\n"
         "x-scheme-handler/velmari-test-refuses=velmari-test-refuses.desktop\n"
         "x-scheme-handler/velmari-test-refuses-named=velmari-test-refuses-named.desktop\n";
  fs::remove(root() / "opened.txt");
}

std::string repeat(const std::string& text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += text;
  return out;
}

std::vector<std::string> opened_lines(size_t at_least) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::string> lines;
  while (std::chrono::steady_clock::now() < deadline) {
    lines.clear();
    std::ifstream in(root() / "opened.txt");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    if (lines.size() >= at_least) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return lines;
}

// A file manager on its own connection to the session bus, served on its own thread.
class FakeFileManager {
 public:
  FakeFileManager() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    thread_ = std::thread([&] {
      g_main_context_push_thread_default(context_);
      GError* error = nullptr;
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
      static const char kXml[] =
          "<node><interface name='org.freedesktop.FileManager1'>"
          "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
          "<arg type='s' name='startup' direction='in'/></method></interface></node>";
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
            auto* fm = static_cast<FakeFileManager*>(self);
            GVariantIter* it;
            const gchar* startup;
            g_variant_get(params, "(as&s)", &it, &startup);
            std::lock_guard lock(fm->mutex_);
            for (const gchar* uri; g_variant_iter_next(it, "&s", &uri);) fm->uris_.emplace_back(uri);
            g_variant_iter_free(it);
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", info->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(info);
      GVariant* r = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE,
          -1, nullptr, &error);
      if (r) g_variant_unref(r);
      {
        std::lock_guard lock(m);
        ready = true;
      }
      cv.notify_all();
      g_main_loop_run(loop_);
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
      g_main_context_pop_thread_default(context_);
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ready; });
  }
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  std::vector<std::string> uris() {
    std::lock_guard lock(mutex_);
    return uris_;
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> uris_;
};

TEST(DesktopOpenerTest, RevealShowsTheFilesThroughTheFileManager) {
  fs::path file = root() / "export folder" / "velmari-export-2026-01-02.zip";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "zip";
  FakeFileManager fm;
  DesktopOpener opener;
  auto r = opener.reveal_item_in_dir({file});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(fm.uris(), std::vector<std::string>{"file://" + (root() / "export%20folder").string() +
                                                "/velmari-export-2026-01-02.zip"});
}

TEST(DesktopOpenerTest, RevealWithoutFileManagerOpensTheFolder) {
  install_handler();
  fs::path file = root() / "plain" / "a.zip";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "zip";
  DesktopOpener opener;
  auto r = opener.reveal_item_in_dir({file});
  ASSERT_TRUE(r.has_value()) << r.error();
  auto lines = opened_lines(1);
  ASSERT_FALSE(lines.empty());
  // GIO hands a local folder to the handler as its path.
  EXPECT_EQ(lines.back(), (root() / "plain").string());
}

TEST(DesktopOpenerTest, RevealOfAMissingFileFails) {
  DesktopOpener opener;
  auto r = opener.reveal_item_in_dir({root() / "nope.zip"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (root() / "nope.zip").string() + ": Datei nicht gefunden");
}

TEST(DesktopOpenerTest, OpenUrl) {
  install_handler();
  fs::remove(root() / "opened.txt");
  DesktopOpener opener;
  auto a = opener.open_url("velmari-test:hallo?x=1", std::nullopt);
  ASSERT_TRUE(a.has_value()) << a.error().text;
  auto b = opener.open_url("velmari-test:named", std::string("velmari-test-handler"));
  ASSERT_TRUE(b.has_value()) << b.error().text;
  auto lines = opened_lines(2);
  EXPECT_EQ(lines, (std::vector<std::string>{"velmari-test:hallo?x=1", "velmari-test:named"}));

  auto unknown_app = opener.open_url("velmari-test:x", std::string("no-such-app"));
  ASSERT_FALSE(unknown_app.has_value());
  EXPECT_EQ(unknown_app.error().text, "keine Anwendung no-such-app gefunden");
  auto no_handler = opener.open_url("velmari-unhandled:x", std::nullopt);
  EXPECT_FALSE(no_handler.has_value());
}

// A handler that ends with a failure right away fails the open with its name and status; one that
// runs on past the watch counts as opened, as does one that ends successfully.
TEST(DesktopOpenerTest, OpenUrlTellsAHandlerThatEndsWithAFailure) {
  install_handler();
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> with;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"default handler fails", "velmari-test-fails:x", std::nullopt,
       "Kaputter Browser hat sich gleich wieder beendet (Exit-Status 3)"},
      {"named handler fails", "velmari-test:x", std::string("velmari-test-fails"),
       "Kaputter Browser hat sich gleich wieder beendet (Exit-Status 3)"},
      {"handler runs on", "velmari-test-stays:x", std::nullopt, std::nullopt},
      {"handler ends well", "velmari-test:ok", std::nullopt, std::nullopt},
  };
  DesktopOpener opener(std::chrono::milliseconds(1500));
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto r = opener.open_url(c.url, c.with);
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().text, *c.error) << c.name;
    } else {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().text;
    }
    // The open never waits for the handler to end (the one that runs on takes 10 s).
    EXPECT_LT(took, std::chrono::seconds(6)) << c.name;
  }
}

// What a handler that refused to start wrote last to its standard error comes with its failure, as
// plain text of at most 200 characters (Chromium's log head left out), in the opener's language;
// everything it wrote still reaches this process's standard error.
TEST(DesktopOpenerTest, OpenUrlFailureCarriesTheHandlersLastErrorLine) {
  install_handler();
  const std::string chromium =
      "/usr/bin/chromium: 9: [: 1: unexpected operator\n"
      "[24488:24488:1217/192443.397909:ERROR:content/browser/zygote_host/zygote_host_impl_linux.cc:103] "
      "Running as root without --no-sandbox is not supported. See https://crbug.com/638180.\n";
  const std::string refusal = "Running as root without --no-sandbox is not supported. See https://crbug.com/638180.";
  struct Case {
    const char* name;
    std::string written;
    OpenerLanguage language;
    std::string error;
  };
  const Case cases[] = {
      {"Chromium as root", chromium, OpenerLanguage::German,
       "Chromium hat sich gleich wieder beendet (Exit-Status 1): \u201E" + refusal + "\u201C"},
      {"Chromium as root, English", chromium, OpenerLanguage::English,
       "Chromium ended right away (exit status 1): \u201C" + refusal + "\u201D"},
      {"nothing written", "", OpenerLanguage::English, "Chromium ended right away (exit status 1)"},
      {"only blank lines", "\n  \n\t\n", OpenerLanguage::German, "Chromium hat sich gleich wieder beendet (Exit-Status 1)"},
      {"blank lines after the reason", "first\nthe reason\n\n   \n", OpenerLanguage::English,
       "Chromium ended right away (exit status 1): \u201Cthe reason\u201D"},
      {"no newline at the end", "one\nlast words", OpenerLanguage::English,
       "Chromium ended right away (exit status 1): \u201Clast words\u201D"},
      {"colours, tabs and bells", "\x1b[1;31mrot\x1b[0m\tund\x07 weiter\r\n", OpenerLanguage::English,
       "Chromium ended right away (exit status 1): \u201Crot und weiter\u201D"},
      {"bytes that are no UTF-8", "Gr\xc3\xbc\xc3ne \xff\xc2\x85Welt\xed\xa0\x80\n", OpenerLanguage::English,
       "Chromium ended right away (exit status 1): \u201CGr\u00FCne Welt\u201D"},
      {"a long line, cut between two characters", std::string(150, 'a') + " " + repeat("\u00E4", 150) + "\n",
       OpenerLanguage::English,
       "Chromium ended right away (exit status 1): \u201C" + std::string(150, 'a') + " " + repeat("\u00E4", 49) +
           "\u2026\u201D"},
      {"a line longer than a pipe's read", std::string(70000, 'z') + "\n", OpenerLanguage::English,
       "Chromium ended right away (exit status 1): \u201C" + std::string(200, 'z') + "\u2026\u201D"},
  };
  const fs::path err = root() / "refuses-stderr.txt";
  for (const Case& c : cases) {
    std::ofstream(root() / "stderr-bytes", std::ios::binary | std::ios::trunc) << c.written;
    std::fflush(stderr);
    const int saved_err = dup(STDERR_FILENO);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(err_fd, 0);
    dup2(err_fd, STDERR_FILENO);
    DesktopOpener opener(std::chrono::milliseconds(3000));
    opener.set_language(c.language);
    auto r = opener.open_url("velmari-test-refuses:x", std::nullopt);
    dup2(saved_err, STDERR_FILENO);
    close(saved_err);
    close(err_fd);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text, c.error) << c.name;
    EXPECT_EQ(velmari::testing::read_file(err), c.written) << c.name;
  }
}

// A handler that ended at once fails with its parts besides the text: its name as its entry gives
// it for German and for English, whatever the session's locale asks for (here French first, then
// German), its status and its last line; the text names it in the opener's language.
TEST(DesktopOpenerTest, OpenUrlFailureNamesTheHandlerForTheOpenersLanguage) {
  install_handler();
  std::ofstream(root() / "stderr-bytes", std::ios::binary | std::ios::trunc) << "the reason\n";
  const char* saved = std::getenv("LANGUAGE");
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("LANGUAGE", "fr:de", 1);
  const OpenFailure::Ended ended{{{"de", "Chromium-Webbrowser"}, {"en", "Chromium Web Browser"}}, 1, false, "the reason"};
  for (const auto& [language, text] : {
           std::pair{OpenerLanguage::English, std::string("Chromium Web Browser ended right away (exit status 1): \u201Cthe reason\u201D")},
           std::pair{OpenerLanguage::German,
                     std::string("Chromium-Webbrowser hat sich gleich wieder beendet (Exit-Status 1): \u201Ethe reason\u201C")},
       }) {
    DesktopOpener opener(std::chrono::milliseconds(3000));
    opener.set_language(language);
    auto r = opener.open_url("velmari-test-refuses-named:x", std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, text);
    EXPECT_EQ(r.error().ended, ended);
  }
  if (before) setenv("LANGUAGE", before->c_str(), 1);
  else unsetenv("LANGUAGE");
  // A failure of another kind has no parts.
  DesktopOpener opener;
  EXPECT_EQ(opener.open_url("velmari-test:x", std::string("no-such-app")).error().ended, std::nullopt);
}

// The opener's own texts in either language; a language tag or locale name beginning with "de"
// is German, anything else English.
TEST(DesktopOpenerTest, OwnTextsInTheOpenersLanguage) {
  for (const char* tag : {"de", "de-DE", "DE_at.UTF-8", "de_CH@euro"}) {
    EXPECT_EQ(opener_language_of(tag), OpenerLanguage::German) << tag;
  }
  for (const char* tag : {"", "en-GB", "C.UTF-8", "C", "d", "fr_FR"}) {
    EXPECT_EQ(opener_language_of(tag), OpenerLanguage::English) << tag;
  }
  DesktopOpener opener;
  opener.set_language(OpenerLanguage::English);
  EXPECT_EQ(opener.open_url("velmari-test:x", std::string("no-such-app")).error().text, "no application no-such-app found");
  EXPECT_EQ(opener.reveal_item_in_dir({root() / "nope.zip"}).error(), (root() / "nope.zip").string() + ": file not found");
  EXPECT_EQ(opener.reveal_item_in_dir({}).error(), "no file given");
  opener.set_language(OpenerLanguage::German);
  EXPECT_EQ(opener.reveal_item_in_dir({}).error(), "keine Datei angegeben");
}

// The output of the program started for an address is that program's, never this one's: what it
// writes to its standard output arrives on this process's standard error, with its own standard
// error, and nothing on this process's standard output.
TEST(DesktopOpenerTest, OpenUrlKeepsTheHandlersOutputOffTheStandardOutput) {
  install_handler();
  const fs::path out = root() / "talk-stdout.txt";
  const fs::path err = root() / "talk-stderr.txt";
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = dup(STDOUT_FILENO);
  const int saved_err = dup(STDERR_FILENO);
  const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out_fd, 0);
  ASSERT_GE(err_fd, 0);
  dup2(out_fd, STDOUT_FILENO);
  dup2(err_fd, STDERR_FILENO);
  DesktopOpener opener(std::chrono::milliseconds(1500));
  auto r = opener.open_url("velmari-test-talks:x", std::nullopt);  // the watch sees it end
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  for (int fd : {saved_out, saved_err, out_fd, err_fd}) close(fd);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(velmari::testing::read_file(out), "");
  EXPECT_EQ(velmari::testing::read_file(err), "Opening in existing browser session.\nto stderr\n");
}

}  // namespace
}  // namespace velmari::platform
