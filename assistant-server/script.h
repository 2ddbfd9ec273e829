// The bundled assistant tool server (server/index.mjs of the extension bundle), carried in the
// executable.
#pragma once

#include <string_view>

namespace velmari::assistant {

// The whole script text; it lives as long as the program.
std::string_view server_script();

}  // namespace velmari::assistant
