// libFuzzer target: location removal on arbitrary PNG input.
#include "media/location/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmari::media::location::fuzz::check_removal(data, size,
                                                 velmari::media::location::Format::png);
  return 0;
}
