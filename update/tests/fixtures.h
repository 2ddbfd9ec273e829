// Fixtures of the updater tests, made by the real tools: minisign keys and signatures, and the
// checksums of a folder tree (to prove a failed install left it byte for byte as it was).
#pragma once

#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "update/failure.h"

namespace velmari::update {

inline void PrintTo(const UpdateFailure& f, std::ostream* os) {
  *os << "{kind " << static_cast<int>(f.kind) << ", \"" << f.message << "\"}";
}

}  // namespace velmari::update

namespace velmari::update::testing {

namespace fs = std::filesystem;

using velmari::testing::read_file;
using velmari::testing::shell_quote;
using velmari::testing::TempDir;
using velmari::testing::write_file;

inline std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}


// A minisign key pair without a password.
struct SigningKey {
  fs::path secret;
  std::string pubkey_base64;  // the public-key document, as the updater setting holds it
};

inline SigningKey make_key(const fs::path& dir, const std::string& name) {
  const fs::path pub = dir / (name + ".pub");
  const fs::path sec = dir / (name + ".key");
  velmari::testing::run_command("minisign -G -W -f -p " + shell_quote(pub.string()) + " -s " +
                                shell_quote(sec.string()) + " >/dev/null 2>&1");
  return {sec, base64(read_file(pub))};
}

// The signature document of `file` as the manifest carries it (Base64 of the .minisig file).
inline std::string sign(const SigningKey& key, const fs::path& file, const std::string& trusted_comment,
                        bool legacy = false) {
  const fs::path sig = file.string() + ".minisig";
  fs::remove(sig);
  velmari::testing::run_command("minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                                shell_quote(key.secret.string()) + " -x " + shell_quote(sig.string()) +
                                " -t " + shell_quote(trusted_comment) + " -m " +
                                shell_quote(file.string()) + " >/dev/null 2>&1");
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
