// The start of the velmari process on the Linux desktop: the application's own start-up
// (shell/app/startup.h) on the GTK shell, with the generated context, the desktop's keychain, and
// the FFmpeg video exporter and the desktop's calendar store from the modules beside the program.
#pragma once

#include "platform/gtk/gtk_shell.h"
#include "store/keychain.h"

namespace velmari::platform {

// Where the secrets live: the desktop's Secret Service, or memory (builds for tests only).
enum class Keychain { SecretService, Memory };

// Answers the process's exit status: 0 when the window was closed or the launch was handed to the
// running instance, 101 when start-up failed (after one line on standard error).
int run_app(int argc, char** argv, WindowHooks hooks = {}, Keychain keychain = Keychain::SecretService);
// The same with a keychain of the caller's (builds for tests only).
int run_app(int argc, char** argv, WindowHooks hooks, store::KeychainOpener keychain);

}  // namespace velmari::platform
