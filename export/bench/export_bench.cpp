// The export writer against zip -0 on the same media: an export of a profile holding 1 GiB of
// media (16 files of 64 MiB) into the Downloads folder, document and fsync included, against
// `zip -0` of the same 16 files followed by `sync` of the archive (an fsync, as the writer makes).
// The files live in the system's temporary folder and are deleted when the run ends.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "export/writer.h"
#include "store/profile.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace velmari;

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kFiles = 16;
// Must stay a multiple of the 8 MiB block in profile(): the unsigned countdown there reaches 0
// after 8 writes, and would wrap around instead of ending if a remainder were left.
constexpr std::size_t kFileBytes = 64 * kMiB;
constexpr const char* kAccount = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

// Removed when the process ends.
const velmari::testing::TempDir kScratchDir("velmari-export-bench");
// Has to follow kScratchDir, since objects at namespace scope in one file are initialised in the
// order they are written.
const fs::path kScratch = kScratchDir.path();

fs::path account_dir() { return kScratch / "data" / "accounts" / kAccount; }
fs::path downloads() { return kScratch / "Downloads"; }

// Opens the profile and writes the media on the first call; later calls return the same slot, so
// both benchmarks work on the same files. The slot is not deleted.
store::ProfileSlot& profile() {
  static store::ProfileSlot* slot = [] {
    auto* s = new store::ProfileSlot(
        [](store::Connection&) -> Result<std::set<std::string>, store::StoreError> {
          return std::set<std::string>{};
        });
    if (!store::profile_open(*s, kScratch / "data", kAccount)) std::abort();
    const fs::path media = account_dir() / "media";
    fs::create_directories(media);
    std::vector<char> block(8 * kMiB);
    // Gives the bytes 17, 148, 23 (279 - 256) and so on, repeating every 256 bytes because 131 is
    // odd.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 17);
    for (std::size_t f = 0; f < kFiles; ++f) {
      char name[64];
      // The two hex digits run from 00 to 0f and complete the last group to 12 characters, so each
      // name has the lowercase uuid form of a stored media file.
      std::snprintf(name, sizeof name, "0f8fad5b-d9cb-469f-a165-7086772895%02zx.mp4", f);
      std::ofstream out(media / name, std::ios::binary);
      for (std::size_t left = kFileBytes; left > 0; left -= block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    // Written out now, so that the write-back of this 1 GiB does not fall into the timed
    // iterations.
    std::system(("sync -f " + media.string()).c_str());
    return s;
  }();
  return *slot;
}

nlohmann::json server_part() {
  return nlohmann::json::parse(R"({"account":{"email":"max@example.de","license":{"licensed":true,
    "product":null,"renewalHold":null,"renews":false,"source":null,"status":null,"unlocked":false,
    "validUntil":null},"settings":{"assistantMayApprove":false,"locale":"de","requireApproval":true,
    "timeZone":"Europe/Berlin"},"trialEndsAt":null},"channels":[],"posts":[],"serverMedia":[]})");
}

void BM_ExportWrite1GiB(benchmark::State& state) {
  // Called before the loop to keep the set-up out of the measured time.
  store::ProfileSlot& slot = profile();
  for (auto _ : state) {
    auto archive = data_export::data_export_write(slot, kAccount, server_part(),
                                                  {downloads(), std::chrono::system_clock::now()});
    if (!archive) {
      state.SkipWithError(archive.error().message.c_str());
      break;
    }
    state.PauseTiming();
    // Removed with the clock stopped, so that the archives do not pile up in the scratch folder.
    fs::remove(*archive);
    state.ResumeTiming();
  }
  // Counts the media bytes alone, 4 GiB over 4 iterations, without the document or the ZIP
  // headers.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
}
BENCHMARK(BM_ExportWrite1GiB)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

void BM_ExportWrite1GiB_Anchor(benchmark::State& state) {
  // Called for its effect: zip needs the media files to be there, even when this benchmark runs
  // alone.
  profile();
  const fs::path out = kScratch / "zip0.zip";
  // The cd keeps the entry names relative to the account folder, and the && chain makes a failure
  // of any step the status that the loop checks.
  const std::string cmd = "cd " + account_dir().string() + " && zip -0 -q -X -r " + out.string() +
                          " media && sync " + out.string();
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError(("failed: " + cmd).c_str());
      break;
    }
    state.PauseTiming();
    // zip updates an archive that already exists, so a leftover would change what the next
    // iteration measures.
    fs::remove(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
}
// Real time is needed for the comparison, because zip works in a child process whose CPU time is
// not counted here.
BENCHMARK(BM_ExportWrite1GiB_Anchor)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
