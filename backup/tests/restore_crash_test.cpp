// backup_restore killed at random moments (see crash_harness.h): the key is derived from the
// password, the content merged, the key kept; and the same onto a damaged database, whose way
// back sets it aside and restores onto a new one.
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

// The way back onto a damaged database, with and without a log beside it: set aside, restored
// and opened all or nothing, whenever the kill lands.
TEST(BackupCrashSafety, KilledRestoresOntoADamagedProfileLeaveItRefusedOrWhole) {
  BackupCrashHarness harness;
  const std::string envelope = harness.envelope();
  for (const bool with_log : {false, true}) {
    SCOPED_TRACE(with_log ? "with a log" : "without a log");
    harness.run_on_damaged(with_log ? "backup_restore onto a damaged database with its log"
                                    : "backup_restore onto a damaged database",
                           [&](BackupServices& s) {
                             return restore_backup(s, kCrashPassword, kAccount, envelope);
                           },
                           with_log, 40);
  }
}

}  // namespace
}  // namespace velmari::backup::testing
