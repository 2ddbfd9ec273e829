// UTF-8 checks the store needs for texts that come from outside its own writers: keychain item
// data and the names of files in the profile folders.
#pragma once

#include <string>
#include <string_view>

namespace velmari::store {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace velmari::store
