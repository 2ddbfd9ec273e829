// The program's modules: shared objects beside the executable that hold the code linking large
// libraries only some commands use (FFmpeg for the video conversion, Evolution Data Server for the
// calendar mirror), so that the program reaches `main` without loading them.
//
// A module exports one entry, `void <entry>(std::shared_ptr<T>* out)`, that sets `*out` to the
// module's object. `ModuleObject<T>` loads the module on its first use (dlopen with every symbol
// bound at once, kept local to the module, never unloaded: the objects it made live as long as the
// process), makes the object once and hands out the same one from then on. A module that is
// missing, cannot be loaded or lacks its entry is an error value with the loader's reason; the
// next use tries again. Safe for concurrent use.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace velmari::platform {

// The folder of the running executable (/proc/self/exe), where its modules lie. Failure: the
// system's text.
Result<std::filesystem::path, std::string> program_folder();

// The module file `file_name` beside the running executable; when the executable's folder cannot
// be read, the bare name (which the loader refuses).
std::filesystem::path module_beside_program(std::string_view file_name);

// Loads the module at `path` (a no-op when it is loaded already) and answers the address of its
// symbol `entry`. Failure: "Modul nicht geladen: " and the loader's reason (which names the file
// and what is missing), or "<path>: kein absoluter Pfad" for a path that is not absolute, which
// is never looked up.
Result<void*, std::string> module_entry(const std::filesystem::path& path, const char* entry);

template <class T>
class ModuleObject {
 public:
  using Entry = void (*)(std::shared_ptr<T>* out);

  ModuleObject(std::filesystem::path path, const char* entry)
      : path_(std::move(path)), entry_(entry) {}

  const std::filesystem::path& path() const { return path_; }

  // The object when it was made already, else null; never loads.
  std::shared_ptr<T> loaded() {
    std::lock_guard lock(mutex_);
    return object_;
  }

  // The module's object, made on the first successful call. Failure: the loader's reason, or
  // "Modul <path> gab nichts" when its entry set no object.
  Result<std::shared_ptr<T>, std::string> get() {
    std::lock_guard lock(mutex_);
    if (object_) return object_;
    auto address = module_entry(path_, entry_);
    if (!address) return Err(std::move(address).error());
    std::shared_ptr<T> made;
    reinterpret_cast<Entry>(address.value())(&made);
    if (!made) return Err("Modul " + path_.string() + " gab nichts");
    object_ = made;
    return made;
  }

 private:
  const std::filesystem::path path_;
  const char* const entry_;
  std::mutex mutex_;
  std::shared_ptr<T> object_;
};

}  // namespace velmari::platform

// Marks a module's entry: C linkage (an unmangled name for dlsym), visible from the module.
#define VELMARI_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
