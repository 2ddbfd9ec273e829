// Fixtures of the updater tests, made by the real tools: minisign keys and signatures, and the
// checksums of a folder tree (to prove a failed install left it byte for byte as it was).
#pragma once

#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <ostream>

#include "update/failure.h"

namespace velmari::update {

inline void PrintTo(const UpdateFailure& f, std::ostream* os) {
  *os << "{kind " << static_cast<int>(f.kind) << ", \"" << f.message << "\"}";
}

}  // namespace velmari::update

namespace velmari::update::testing {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const char* name) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  return fs::path(::mkdtemp(tmpl.data()));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A minisign key pair without a password.
struct SigningKey {
  fs::path secret;
  std::string pubkey_base64;  // the public-key document, as the updater setting holds it
};

inline SigningKey make_key(const fs::path& dir, const std::string& name) {
  const fs::path pub = dir / (name + ".pub");
  const fs::path sec = dir / (name + ".key");
  run("minisign -G -W -f -p " + shell_quote(pub.string()) + " -s " + shell_quote(sec.string()));
  return {sec, base64(read_file(pub))};
}

// The signature document of `file` as the manifest carries it (Base64 of the .minisig file).
inline std::string sign(const SigningKey& key, const fs::path& file, const std::string& trusted_comment,
                        bool legacy = false) {
  const fs::path sig = file.string() + ".minisig";
  fs::remove(sig);
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + shell_quote(key.secret.string()) +
      " -x " + shell_quote(sig.string()) + " -t " + shell_quote(trusted_comment) + " -m " +
      shell_quote(file.string()));
  return base64(read_file(sig));
}

// Every entry under `root` with its kind, mode and contents: equal maps mean equal trees.
inline std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string value = std::to_string(st.st_mode) + ":";
    if (S_ISREG(st.st_mode)) value += read_file(e.path());
    out[fs::relative(e.path(), root).string()] = value;
  }
  return out;
}

}  // namespace velmari::update::testing
