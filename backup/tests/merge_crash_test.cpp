// backup_merge killed at random moments (see crash_harness.h): the active key opens the envelope.
#include "backup/tests/crash_harness.h"

namespace velmari::backup::testing {
namespace {

TEST(BackupCrashSafety, KilledMergesLeaveTheWholeMergeOrNone) {
  BackupCrashHarness harness;
  const std::string envelope = harness.envelope();
  harness.run("backup_merge", [&](BackupServices& s) { return merge_backup(s, kAccount, envelope); });
}

}  // namespace
}  // namespace velmari::backup::testing
