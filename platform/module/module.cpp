// Loading the program's modules (see module.h).
#include "platform/module/module.h"

#include <dlfcn.h>

#include <system_error>

namespace velmari::platform {

namespace fs = std::filesystem;

Result<fs::path, std::string> program_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Err(ec.message());
  return exe.parent_path();
}

fs::path module_beside_program(std::string_view file_name) {
  auto folder = program_folder();
  if (!folder) return fs::path(file_name);
  return folder.value() / file_name;
}

Result<void*, std::string> module_entry(const fs::path& path, const char* entry) {
  // A bare name would be looked up on the library search path, a relative one in the working
  // folder: only the program's own folder is trusted.
  if (!path.is_absolute()) {
    return Err("Modul nicht geladen: " + path.string() + ": kein absoluter Pfad");
  }
  // dlerror's text is the calling thread's own.
  (void)::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return Err(std::string("Modul nicht geladen: ") + (why ? why : path.c_str()));
  }
  void* address = ::dlsym(handle, entry);
  if (address == nullptr) {
    const char* why = ::dlerror();
    return Err(std::string("Modul nicht geladen: ") +
               (why ? why : path.string() + ": kein Einsprung " + entry));
  }
  return address;
}

}  // namespace velmari::platform
