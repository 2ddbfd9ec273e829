// What the location-removal tests expect of every format's removal: a refusal leaves the file as
// it was.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "media/location/location_data.h"
#include "media/location/tests/builders.h"

namespace velmari::media::location::testing {

// `remove` refuses `file`: the malformed failure, and nothing written or flushed.
inline void expect_refused(Removal (*remove)(MediaFile&), const Bytes& file, const std::string& name) {
  MemoryMediaFile f(file);
  const Removal r = remove(f);
  ASSERT_TRUE(r.failure) << name;
  EXPECT_EQ(r.failure->kind, IoKind::malformed) << name;
  EXPECT_FALSE(r.changed) << name;
  EXPECT_EQ(f.bytes_written(), 0u) << name;
  EXPECT_EQ(f.syncs(), 0) << name;
}

}  // namespace velmari::media::location::testing
