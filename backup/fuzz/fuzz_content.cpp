// libFuzzer target: a JSON text read as a backup content document, through the contract's
// conform step and through the backup's own check, which is what an opened envelope's plaintext
// passes: checking a checked document gives the same bytes, and its fingerprint can be taken.
#include "backup/content.h"
#include "contract/fuzz/fuzz_common.h"

using namespace velmari;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  contract::fuzz::check_document<contract::BackupContent>(data, size,
                                                          contract::conform_backup_content);
  auto parsed = contract::parse_json(contract::fuzz::as_text(data, size));
  if (!parsed) return 0;
  auto checked = backup::check_backup_content(*parsed);
  if (!checked) return 0;
  const std::string canonical = contract::write_canonical(*checked);
  auto again = backup::check_backup_content(*checked);
  if (!again) contract::fuzz::fail("a checked content does not check again", again.error());
  if (contract::write_canonical(*again) != canonical) {
    contract::fuzz::fail("checking a checked content changed it", canonical);
  }
  if (backup::fingerprint_backup_content(*checked).size() != 64) {
    contract::fuzz::fail("a fingerprint is not 64 hex digits");
  }
  return 0;
}
