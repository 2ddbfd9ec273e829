// What every location-removal fuzzer checks on any input: the procedure neither crashes nor
// fails on content other than by refusing it as malformed, the file keeps its length, a
// refusal or an unchanged answer means nothing was written or flushed, and a changed answer
// means the bytes differ and were flushed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "media/location/location_data.h"

namespace velmari::media::location::fuzz {

inline void check_removal(const std::uint8_t* data, std::size_t size, Format format) {
  std::vector<std::uint8_t> input(data, data + size);
  MemoryMediaFile file(input);
  Removal r = remove_from_file(file, format);
  if (r.failure && r.failure->kind != IoKind::malformed) {
    std::fprintf(stderr, "content made the removal fail: %s\n", r.failure->message.c_str());
    std::abort();
  }
  if (r.failure && (file.bytes_written() != 0 || file.syncs() != 0)) {
    std::fprintf(stderr, "refused as malformed, but the file was written\n");
    std::abort();
  }
  if (file.bytes().size() != input.size()) std::abort();
  if (!r.changed && (file.bytes_written() != 0 || file.syncs() != 0 || file.bytes() != input)) {
    std::fprintf(stderr, "unchanged answer, but the file was written\n");
    std::abort();
  }
  if (r.changed && (file.bytes() == input || file.syncs() == 0)) {
    std::fprintf(stderr, "changed answer, but no byte differs or nothing was flushed\n");
    std::abort();
  }
}

}  // namespace velmari::media::location::fuzz
