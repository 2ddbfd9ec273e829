// Relaunching the application after an update: the installed executable replaces this process.
//
// Every descriptor above standard error is marked close-on-exec first, so nothing this process
// holds (the bridge's listening socket, the single-instance lock, databases) reaches the new one.
#pragma once

#include <filesystem>

namespace velmari::update {

// The path of the running executable as it was when the process started, resolved once (call it
// at start-up, before an update can replace the file). Empty when it cannot be read.
std::filesystem::path running_executable();

// Marks every descriptor from 3 up close-on-exec.
void close_descriptors_on_exec();

// Executes `exe` with `argv` in place of this process. Does not return: when the exec fails it
// reports on standard error; when an update of this process has kept the previous application
// folder of `exe`'s folder, that folder is exchanged back and `exe` (now the previous program)
// executed instead. When nothing can be executed the process ends with status 1.
[[noreturn]] void relaunch(const std::filesystem::path& exe, char** argv);

}  // namespace velmari::update
