// Media benchmarks, each against a standard tool doing the same work on the same file:
//  - staging 1 GiB in 8 MiB chunks against cp of a 1 GiB file;
//  - location removal on a 2 GiB MP4 against reading that file once;
//  - media_fingerprint of a 256 MiB file against b2sum -l 256.
// Big files live in the system's temporary folder and are deleted when the run ends.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/location/location_data.h"
#include "media/reads.h"
#include "media/staging.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace velmari;

constexpr std::size_t kMiB = 1 << 20;
constexpr const char* kStage = "6f1c2a34-9b7d-4e21-8c55-0d3a4b5c6e7f";
constexpr const char* kName = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Removed, with the big files in it, when the process ends.
const velmari::testing::TempDir kScratch("velmari-media-bench");
const fs::path& scratch() {
  static const fs::path path = [] {
    fs::create_directories(kScratch / "media");
    return kScratch.path();
  }();
  return path;
}

// Flushes a file outside the timed region, so that no run pays for an earlier one's writes.
void sync_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY);
  ::fsync(fd);
  ::close(fd);
}

void write_file(const fs::path& p, std::size_t size, const std::string& head = {}) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(head.data(), static_cast<std::streamsize>(head.size()));
  std::vector<char> block(8 * kMiB);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 17);
  for (std::size_t left = size - head.size(); left > 0;) {
    const std::size_t n = std::min(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  out.close();
  sync_file(p);
}

void run_or_fail(benchmark::State& state, const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) state.SkipWithError(("failed: " + cmd).c_str());
}

media::MediaDir media_dir() {
  return []() -> Result<fs::path, CommandError> { return scratch() / "media"; };
}

// --- Staging 1 GiB in 8 MiB chunks, against cp ---

constexpr std::size_t kStageBytes = 1024 * kMiB;
constexpr std::size_t kChunk = 8 * kMiB;

void BM_Stage1GiB(benchmark::State& state) {
  std::string chunk(kChunk, 'x');
  const fs::path staging = scratch() / "media" / (std::string(kStage) + "-staging.mp4");
  for (auto _ : state) {
    for (std::size_t off = 0; off < kStageBytes; off += kChunk) {
      auto r = media::media_stage(media_dir(), chunk, {kStage, "mp4", std::to_string(off)});
      if (!r) state.SkipWithError(r.error().message.c_str());
    }
    state.PauseTiming();
    fs::remove(staging);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStageBytes));
}
BENCHMARK(BM_Stage1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(2.0)->MinTime(4.0);

void BM_Stage1GiB_Anchor(benchmark::State& state) {
  const fs::path src = scratch() / "cp-source";
  const fs::path dst = scratch() / "cp-target";
  write_file(src, kStageBytes);
  for (auto _ : state) {
    run_or_fail(state, "cp '" + src.string() + "' '" + dst.string() + "'");
    state.PauseTiming();
    fs::remove(dst);
    state.ResumeTiming();
  }
  fs::remove(src);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStageBytes));
}
BENCHMARK(BM_Stage1GiB_Anchor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(2.0)->MinTime(4.0);

// --- Location removal on a 2 GiB MP4, against reading it once ---

constexpr std::size_t kVideoBytes = 2048 * kMiB;

std::string box(const std::string& type, const std::string& payload) {
  const std::uint32_t size = static_cast<std::uint32_t>(8 + payload.size());
  std::string out = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                     static_cast<char>(size >> 8), static_cast<char>(size)};
  return out + type + payload;
}

// ftyp, a moov with a ©xyz location box and 64 KiB of other metadata, then mdat to 2 GiB.
std::string video_head() {
  std::string moov = box("moov", box("mvhd", std::string(100, '\0')) +
                                     box("trak", box("tkhd", std::string(64 * 1024, '\1'))) +
                                     box("udta", box("\xA9xyz", "\x00\x12\x15\xc7+48.8577+002.2950/")));
  std::string head = box("ftyp", std::string("isom") + std::string(4, '\0') + "isomavc1") + moov;
  const std::uint32_t mdat = static_cast<std::uint32_t>(kVideoBytes - head.size());
  head += std::string{static_cast<char>(mdat >> 24), static_cast<char>(mdat >> 16),
                      static_cast<char>(mdat >> 8), static_cast<char>(mdat)} + "mdat";
  return head;
}

const fs::path& video() {
  static const fs::path p = [] {
    fs::path v = scratch() / "video.mp4";
    write_file(v, kVideoBytes, video_head());
    return v;
  }();
  return p;
}

void BM_RemoveLocation2GiBMp4(benchmark::State& state) {
  const std::string head = video_head();
  const fs::path& v = video();
  for (auto _ : state) {
    state.PauseTiming();
    {  // put the location box back, so every run has something to remove
      std::fstream f(v, std::ios::binary | std::ios::in | std::ios::out);
      f.write(head.data(), static_cast<std::streamsize>(head.size()));
    }
    sync_file(v);
    state.ResumeTiming();
    auto r = media::location::remove_location_data(v, "mp4");
    if (!r || !*r) state.SkipWithError("nothing removed");
  }
}
BENCHMARK(BM_RemoveLocation2GiBMp4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_RemoveLocation2GiBMp4_Anchor(benchmark::State& state) {
  const fs::path& v = video();
  std::vector<char> block(8 * kMiB);
  for (auto _ : state) {
    int fd = ::open(v.c_str(), O_RDONLY);
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0;) total += static_cast<std::size_t>(n);
    ::close(fd);
    if (total != kVideoBytes) state.SkipWithError("short read");
  }
}
BENCHMARK(BM_RemoveLocation2GiBMp4_Anchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// --- media_fingerprint of 256 MiB, against b2sum -l 256 ---

constexpr std::size_t kFingerprintBytes = 256 * kMiB;

const fs::path& fingerprinted() {
  static const fs::path p = [] {
    fs::path f = scratch() / "media" / (std::string(kName) + ".mp4");
    write_file(f, kFingerprintBytes);
    return f;
  }();
  return p;
}

void BM_Fingerprint256MiB(benchmark::State& state) {
  fingerprinted();
  for (auto _ : state) {
    auto r = media::media_fingerprint(media_dir(), std::string(kName) + ".mp4");
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFingerprintBytes));
}
BENCHMARK(BM_Fingerprint256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Fingerprint256MiB_Anchor(benchmark::State& state) {
  const fs::path& f = fingerprinted();
  for (auto _ : state) run_or_fail(state, "b2sum -l 256 '" + f.string() + "' > /dev/null");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFingerprintBytes));
}
BENCHMARK(BM_Fingerprint256MiB_Anchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
