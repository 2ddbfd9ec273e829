// libFuzzer target: a JSON text read as the whole data export document.
#include "contract/fuzz/fuzz_common.h"

using namespace velmari::contract;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_document<DataExport>(data, size, conform_data_export);
  return 0;
}
