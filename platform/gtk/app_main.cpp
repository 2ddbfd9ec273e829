// Start-up of the velmari process on the Linux desktop (see app_main.h).
#include "platform/gtk/app_main.h"

#include <memory>

#include "platform/calendar/calendar_module.h"
#include "platform/claude/claude_desktop.h"
#include "platform/module/module.h"
#include "platform/secret/secret_service_keychain.h"
#include "platform/video/video_module.h"
#include "shell/app/startup.h"
#include "store/memory_keychain.h"

namespace velmari::platform {

int run_app(int argc, char** argv, WindowHooks hooks, Keychain keychain) {
  if (keychain == Keychain::Memory) {
    return run_app(argc, argv, std::move(hooks), store::MemoryKeychain::opener(std::make_shared<store::MemoryKeychain>()));
  }
  return run_app(argc, argv, std::move(hooks), [] { return open_secret_service_keychain(); });
}

int run_app(int argc, char** argv, WindowHooks hooks, store::KeychainOpener keychain) {
  GtkShellBuilder builder(argc, argv, std::move(hooks));
  shell::StartupOptions options;
  options.generate_context = [] {
    return std::make_unique<GeneratedContext>(config::generate_context());
  };
  options.keychain = std::move(keychain);
  // FFmpeg and Evolution Data Server are loaded from the modules beside the program on first use.
  options.video_exporter = make_module_video_exporter(module_beside_program(kVideoModuleFile));
  options.claude = std::make_shared<LinuxClaudeDesktop>();
  // Connects to the desktop's calendar store at the first calendar command.
  options.calendar_store = make_module_calendar_store(module_beside_program(kCalendarModuleFile));
  return shell::run_app(builder, std::move(options));
}

}  // namespace velmari::platform
