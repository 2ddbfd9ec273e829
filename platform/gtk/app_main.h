// The start of the velmari process on the Linux desktop: builds the application context on a
// thread of its own with an 8 MiB stack, applies the single-instance rule, opens the window and
// runs the GTK main loop until the window is closed.
//
// `AppHooks` lets a build variant for tests watch the running window; the application passes
// none. Everything here runs on the main thread except the context's creation.
#pragma once

#include <functional>

#include "config/app_context.h"
#include "platform/gtk/web_host.h"

namespace velmari::platform {

struct AppHooks {
  // Wraps the command sink, for example to add commands that only a test build has.
  std::function<CommandSink(CommandSink inner, WebHost& host)> wrap_commands;
  // Called once after the page's first load finished.
  std::function<void(WebHost& host)> on_loaded;
  // Called on the main loop whenever the page's title changes.
  std::function<void(WebHost& host, const std::string& title)> on_title;
};

int run_app(int argc, char** argv, const AppHooks& hooks);

}  // namespace velmari::platform
