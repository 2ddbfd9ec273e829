// The bundled script, included into read-only data by the assembler at build time.
#include "assistant-server/script.h"

__asm__(".section .rodata\n"
        ".balign 16\n"
        "velmari_assistant_script_begin:\n"
        ".incbin \"" VELMARI_ASSISTANT_SCRIPT_FILE "\"\n"
        "velmari_assistant_script_end:\n"
        ".previous\n");

extern "C" const char velmari_assistant_script_begin[];
extern "C" const char velmari_assistant_script_end[];

namespace velmari::assistant {

std::string_view server_script() {
  return {velmari_assistant_script_begin,
          static_cast<std::size_t>(velmari_assistant_script_end - velmari_assistant_script_begin)};
}

}  // namespace velmari::assistant
