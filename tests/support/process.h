// Running a standard tool (ffmpeg, exiftool, minisign, sqlite3, node, ...) from a test through the
// shell, and quoting its arguments. Its standard error goes wherever the command line sends it:
// append " 2>&1" to read it, " 2>/dev/null" to drop it.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace velmari::testing {

struct CommandRun {
  int status = -1;     // as pclose gives it (0 when the command succeeded); -1 when it did not start
  std::string output;  // its standard output
  bool ok() const { return status == 0; }
  int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Runs `command_line` with /bin/sh and collects its standard output.
inline CommandRun run_command(const std::string& command_line) {
  CommandRun run;
  FILE* pipe = ::popen(command_line.c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) run.output.append(buf, n);
  run.status = ::pclose(pipe);
  return run;
}

// The standard output of a command that must succeed; throws std::runtime_error naming the command
// and its status when it does not (a test or benchmark that cannot make its fixture stops there).
inline std::string checked_output(const std::string& command_line) {
  CommandRun run = run_command(command_line);
  if (!run.ok()) {
    throw std::runtime_error("failed (" + std::to_string(run.status) + "): " + command_line);
  }
  return std::move(run.output);
}

// `text` as one word for /bin/sh, whatever it holds.
inline std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Runs `command_line` with `input` on its standard input.
inline CommandRun run_with_input(const std::string& command_line, std::string_view input) {
  TempDir tmp("velmari-input");
  const auto in_path = tmp / "in";
  write_file(in_path, input);
  return run_command(command_line + " < " + shell_quote(in_path.string()));
}

}  // namespace velmari::testing
