// backup_restore killed at random moments (see crash_harness.h): the key is derived from the
// password, the content merged, the key kept.
#include "backup/tests/crash_harness.h"

namespace velmari::backup::testing {
namespace {

TEST(BackupCrashSafety, KilledRestoresLeaveTheWholeMergeOrNone) {
  BackupCrashHarness harness;
  const std::string envelope = harness.envelope();
  harness.run("backup_restore", [&](BackupServices& s) {
    return restore_backup(s, kCrashPassword, kAccount, envelope);
  });
}

}  // namespace
}  // namespace velmari::backup::testing
