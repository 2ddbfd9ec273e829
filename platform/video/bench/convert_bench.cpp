// The FFmpeg exporter against the ffmpeg command line doing the same filter graph and the same
// encoder settings on the same source: a 1080p60 H.264 video with stereo sound, 6 s long. The
// whole process runs on 2 CPUs (children included), so both sides have the same 2 cores.
//
// Counters: `realtime` is the source's duration divided by the wall time (at least 1 means
// faster than real time); `cpu_realtime` the same for the CPU time spent (all threads, or the
// child process), spread over the two cores: what two cores of one's own would give, whatever
// else the machine runs; `ssim` is the SSIM of the output against the source (ffmpeg's ssim
// filter, "All").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/video/ffmpeg_exporter.h"
#include "platform/video/tests/video_fixture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using velmari::testing::checked_output;
using velmari::testing::shell_quote;

constexpr double kSeconds = 6;

// Keeps this process (and every command it starts) on the first two CPUs it may use.
void pin_to_two_cpus() {
  cpu_set_t allowed, pinned;
  CPU_ZERO(&pinned);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &pinned);
      ++taken;
    }
  }
  sched_setaffinity(0, sizeof pinned, &pinned);
}

struct Fixture {
  velmari::testing::TempDir dir{"velmari-video"};
  fs::path source = dir / "source.mp4";
  velmari::platform::FfmpegExportPlan plan;
  Fixture() {
    velmari::platform::testing::make_video(
        source, "-f lavfi -i testsrc2=size=1920x1080:rate=60:duration=" + std::to_string(kSeconds) +
                    " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
                    std::to_string(kSeconds) +
                    " -vf noise=alls=2:allf=t -c:v libx264 -preset veryfast -crf 18 -c:a aac -ac 2");
    plan = velmari::platform::plan_ffmpeg_export(source).value();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double ssim_against_source(const fs::path& output) {
  const std::string log = checked_output(
      "ffmpeg -nostdin -v info -i " + shell_quote(output.string()) + " -i " +
      shell_quote(fixture().source.string()) + " -lavfi '[0:v][1:v]ssim' -f null - 2>&1");
  std::smatch m;
  if (!std::regex_search(log, m, std::regex("All:([0-9.]+)"))) return 0;
  return std::stod(m[1]);
}

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void report(benchmark::State& state, const fs::path& output, double seconds_per_run,
            double cpu_per_run) {
  state.counters["realtime"] = kSeconds / seconds_per_run;
  state.counters["cpu_realtime"] = 2 * kSeconds / cpu_per_run;
  state.counters["ssim"] = ssim_against_source(output);
  state.counters["mbytes"] = static_cast<double>(fs::file_size(output)) / 1e6;
}

void BM_Convert1080p60(benchmark::State& state) {
  auto& f = fixture();
  auto exporter = velmari::platform::make_ffmpeg_exporter();
  const fs::path output = f.dir / "ours.mp4";
  double total = 0;
  const double cpu_start = cpu_seconds(RUSAGE_SELF);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(output.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      state.SkipWithError("output");
      return;
    }
    auto session = exporter->start(f.source, fd);
    ::close(fd);
    if (!session) {
      state.SkipWithError("refused");
      return;
    }
    while (!(*session)->wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(200))) {
    }
    if (!(*session)->outcome()) {
      state.SkipWithError("failed");
      return;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double runs = static_cast<double>(state.iterations());
  report(state, output, total / runs, (cpu_seconds(RUSAGE_SELF) - cpu_start) / runs);
}

// The same graph and settings on the command line: the filter chain of the plan (automatic
// rotation off, since the plan carries it), x264 at the same preset, rate factor and rate cap,
// AAC 48 kHz stereo, no metadata, index first, the same thread count.
void BM_Convert1080p60_Anchor(benchmark::State& state) {
  auto& f = fixture();
  const auto& p = f.plan;
  const fs::path output = f.dir / "cli.mp4";
  const std::string threads = std::to_string(p.threads);
  const std::string command =
      "ffmpeg -nostdin -y -v error -threads " + threads + " -noautorotate -i " +
      shell_quote(f.source.string()) + " -map 0:v:0 -map 0:a:0? -filter_threads " + threads +
      " -vf " + shell_quote(p.video_filter) + " -c:v libx264 -preset " + p.x264_preset +
      " -crf " + std::to_string(p.crf) + " -profile:v high -maxrate " +
      std::to_string(p.video_bitrate_cap) + " -bufsize " + std::to_string(p.video_bitrate_cap) +
      " -threads " + threads +
      " -c:a aac -b:a 128k -af " + shell_quote(p.audio_filter) +
      " -map_metadata -1 -map_chapters -1 -fflags +bitexact"
      " -movflags +faststart -f mp4 " +
      shell_quote(output.string());
  double total = 0;
  const double cpu_start = cpu_seconds(RUSAGE_CHILDREN);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    checked_output(command);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double runs = static_cast<double>(state.iterations());
  report(state, output, total / runs, (cpu_seconds(RUSAGE_CHILDREN) - cpu_start) / runs);
}

BENCHMARK(BM_Convert1080p60)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Convert1080p60_Anchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  pin_to_two_cpus();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
