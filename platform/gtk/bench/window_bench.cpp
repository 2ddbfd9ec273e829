// Launch to first paint, and the resident memory of all the application's processes after start:
// velmari (the window-test build, whose page reports its first painted frame) against a bare
// WebKitGTK window showing the same page (`_Anchor`). Each iteration starts the program afresh
// on one Xvfb display, waits for the page's "velmari-test:painted:" line, waits one more second
// for the start to settle, sums VmRSS and Pss over the process and all its descendants (the web
// and network processes), and ends the process group.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each benchmark passes a command line to `measure`, which settles the display once and then calls
// `launch` for every iteration, adding up what comes back. `display` is the state they share:
// `ensure_display` must fill it before `launch` hands it to a child. `launch` has `tree_memory`
// walk /proc while the program still runs, and only then ends it.
std::string display;
pid_t xvfb = 0;

// An inherited DISPLAY wins; otherwise Xvfb picks a free number itself and reports it through the
// pipe. Later calls return at once.
void ensure_display() {
  if (!display.empty()) return;
  if (const char* d = std::getenv("DISPLAY"); d && *d) {
    display = d;
    return;
  }
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  xvfb = fork();
  if (xvfb == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1400x900x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // With this end left open, the read below would block for good if Xvfb failed to start, instead
  // of seeing the end of the pipe.
  close(fds[1]);
  char buf[32] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  if (n <= 0) std::abort();
  display = ":";
  // The number comes with a newline: "99\n" becomes ":99". The zeroed last byte of `buf` keeps
  // strcspn in bounds.
  display.append(buf, strcspn(buf, "\n"));
  std::atexit([] {
    if (xvfb > 0) kill(xvfb, SIGTERM);
  });
}

std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const std::string stat = velmari::testing::read_file(e.path() / "stat");
    // A program's name may itself hold spaces and parentheses, so the last one counts: in "42 (a)
    // b) S 7" the text after it starts at the state "S", and the parent is 7.
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    out[std::stoi(name)] = ppid;
  }
  return out;
}

// stol skips the blanks and stops at the unit, so "VmRSS:   2048 kB" gives 2048. A file that
// cannot be opened, or lacks the field, counts as 0.
long kib_field(const fs::path& file, const char* field) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return 0;
}

struct Memory {
  long rss_kib = 0;
  long pss_kib = 0;
  int processes = 0;
};

Memory tree_memory(pid_t root) {
  auto ppid = parents();
  std::set<pid_t> tree{root};
  bool grew = true;
  // The map runs in pid order, and a child can have a lower pid than its parent. With root 900, 50
  // under 900 and 20 under 50, the first pass adds 50, the second 20, and the third ends the loop.
  while (grew) {
    grew = false;
    for (auto [pid, parent] : ppid) {
      if (tree.count(parent) && !tree.count(pid)) {
        tree.insert(pid);
        grew = true;
      }
    }
  }
  Memory m;
  for (pid_t pid : tree) {
    fs::path p = "/proc/" + std::to_string(pid);
    m.rss_kib += kib_field(p / "status", "VmRSS:");
    m.pss_kib += kib_field(p / "smaps_rollup", "Pss:");
    ++m.processes;
  }
  return m;
}

struct Run {
  double seconds = 0;
  Memory memory;
  bool ok = false;
};

Run launch(const std::vector<std::string>& argv) {
  // Private to its owner (0700), as a runtime folder must be.
  const velmari::testing::TempDir run_dir("velmari-bench");
  const fs::path& run = run_dir.path();
  int out[2];
  if (pipe(out) != 0) std::abort();
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    // A process group of its own lets the kill below reach the program's helpers without hitting
    // the benchmark.
    setpgid(0, 0);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    setenv("XDG_DATA_HOME", (run / "data").c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  Run r;
  std::string buffer;
  auto deadline = start + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    // The short timeout brings the loop back to its deadline check even when the program stays
    // silent.
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    // Output is gathered because the marker may arrive split over two reads.
    buffer.append(buf, static_cast<size_t>(n));
    if (buffer.find("velmari-test:painted:") != std::string::npos) {
      r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      r.ok = true;
      break;
    }
  }
  if (r.ok) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    r.memory = tree_memory(child);
  }
  kill(-child, SIGTERM);
  waitpid(child, nullptr, 0);
  close(out[0]);
  return r;
}

void measure(benchmark::State& state, const std::vector<std::string>& argv) {
  ensure_display();
  Memory total;
  int n = 0;
  for (auto _ : state) {
    Run r = launch(argv);
    if (!r.ok) {
      state.SkipWithError("the page did not report its first paint");
      return;
    }
    // Manual time leaves the settling second, the /proc walk and the shutdown out of the result.
    state.SetIterationTime(r.seconds);
    total.rss_kib += r.memory.rss_kib;
    total.pss_kib += r.memory.pss_kib;
    // The process count is the last iteration's, while the memory figures are means over `n` runs.
    total.processes = r.memory.processes;
    ++n;
  }
  state.counters["rss_mib"] = static_cast<double>(total.rss_kib) / n / 1024.0;
  state.counters["pss_mib"] = static_cast<double>(total.pss_kib) / n / 1024.0;
  state.counters["processes"] = total.processes;
}

void WindowLaunchToFirstPaint(benchmark::State& state) { measure(state, {VELMARI_WINDOWTEST_BIN}); }
void WindowLaunchToFirstPaint_Anchor(benchmark::State& state) {
  measure(state, {VELMARI_BARE_WINDOW_BIN, VELMARI_WINDOWTEST_PAGE});
}

BENCHMARK(WindowLaunchToFirstPaint)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(WindowLaunchToFirstPaint_Anchor)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
