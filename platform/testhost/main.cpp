// velmari-testhost: the application's real start-up, setup hook and command handler without a
// window, served over HTTP on 127.0.0.1 for end-to-end tests. Never installed or shipped.
//
//   VELMARI_TESTHOST_KEY=<key> velmari-testhost --data-dir DIR [--cache-dir DIR] [--port N] [--home DIR]
//
// The cache folder (the extension bundle's place) is DIR/cache unless --cache-dir names one. The
// Claude app is the Linux one: its folder follows XDG_CONFIG_HOME and the bundle goes to the
// desktop entry named Claude in the XDG data folders, so a test steers both through the
// environment (a fake Claude is a desktop entry of its own).
//
// Its setup hook starts the bridge on 127.0.0.1:47811 like the application's (a taken port gives
// one line on standard error, and the host runs on without it). VELMARI_TESTHOST_BRIDGE_SECRET,
// when set, is the bridge's pairing secret in the host's in-memory keychain.
//
// Routes (all but the files need the key in header x-invoke-key):
//   POST /ipc/<command>  body: JSON arguments (application/json) or raw bytes
//                        (application/octet-stream) with the command's own headers.
//                        200 JSON or raw bytes; 422 the command error; 400 a rejection before any
//                        command ran (plain text); 401 a missing or wrong key.
//   GET  /events         the shell's events as server-sent events ("event: <name>",
//                        "data: <json payload>"); a comment line ": ready" opens the stream.
//   POST /second-instance  body {"args": [...], "cwd": "..."}: handed to the running application
//                        as a second launch's would be (its deep links become the event
//                        `deep-link://new-url`, then the single-instance callback runs); 200 null,
//                        400 a body of another shape.
//   GET  /<file>         the embedded web user interface (/ is index.html) with the
//                        application's content security policy; no key needed.
//
// With a session bus (DBUS_SESSION_BUS_ADDRESS set), the calendar commands work on the desktop's
// calendar store, Evolution Data Server, as in the window; a test runs it on a private bus
// (scripts/with-calendar-store.sh). Without one there is no calendar store, and the calendar
// status says so.
//
// Invariants: it listens on 127.0.0.1 only and refuses to start without a key; keychain items live
// in memory and vanish with the process. Videos are converted by the real FFmpeg exporter.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "platform/calendar/eds_calendar_store.h"
#include "platform/claude/claude_desktop.h"
#include "platform/testhost/test_host.h"
#include "platform/video/ffmpeg_exporter.h"
#include "shell/app/startup.h"
#include "store/memory_keychain.h"
#include "store/secrets.h"

namespace {

int usage(const char* why) {
  std::cerr << "velmari-testhost: " << why << "\n"
            << "usage: VELMARI_TESTHOST_KEY=<key> velmari-testhost --data-dir DIR [--cache-dir DIR] [--port N] [--home DIR]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir;
  std::optional<std::filesystem::path> home;
  std::string cache_dir;
  unsigned port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (arg == "--cache-dir" && i + 1 < argc) {
      cache_dir = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || value > 65535) return usage("invalid --port");
      port = static_cast<unsigned>(value);
    } else {
      return usage(("unknown argument " + arg).c_str());
    }
  }
  if (data_dir.empty()) return usage("--data-dir is required");
  const char* key = std::getenv("VELMARI_TESTHOST_KEY");
  if (key == nullptr || *key == '\0') return usage("VELMARI_TESTHOST_KEY is required");

  if (cache_dir.empty()) cache_dir = (std::filesystem::path(data_dir) / "cache").string();
  velmari::shell::testhost::TestHost host(data_dir, cache_dir, key, static_cast<unsigned short>(port), home);
  velmari::shell::StartupOptions options;
  options.generate_context = [] { return velmari::shell::testhost::make_context(); };
  auto keychain = std::make_shared<velmari::store::MemoryKeychain>();
  // A pairing for end-to-end tests of the bridge, which the application itself only gets from
  // setting up the assistant.
  if (const char* secret = std::getenv("VELMARI_TESTHOST_BRIDGE_SECRET"); secret && *secret) {
    (void)keychain->write(velmari::shell::testhost::make_context()->info().identifier,
                          velmari::store::kBridgeSecretItem, secret);
  }
  options.keychain = velmari::store::MemoryKeychain::opener(keychain);
  options.video_exporter = velmari::platform::make_ffmpeg_exporter();
  options.claude = std::make_shared<velmari::platform::LinuxClaudeDesktop>();
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus && *bus) {
    options.calendar_store = velmari::platform::make_eds_calendar_store();
  }
  return velmari::shell::run_app(host, std::move(options));
}
