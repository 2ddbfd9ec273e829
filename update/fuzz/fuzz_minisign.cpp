// libFuzzer target: the minisign readers and the signed-version rule. The first byte chooses:
//   0: the rest is a signature document, checked against a fixed key and archive;
//   1: the rest is a trusted comment, then after a line feed the announced version; the archive
//      is signed here with the fixed key under that comment, so the check reaches the
//      signed-version rule;
//   2: the rest is a public-key document.
// Nothing crashes or throws; a document that this key did not sign is refused; one signed here
// always passes the signature checks, so it can only fail on the signed version, or as malformed
// when its comment breaks the document's lines.
#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "update/minisign.h"

using namespace velmari::update;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

struct Key {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk;
  std::string id = "velmari!";
  std::string public_setting;
};

const Key& key() {
  static const Key k = [] {
    Key k;
    if (sodium_init() < 0) fail("libsodium could not start");
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(k.pk.data(), k.sk.data(), seed.data());
    const std::string line = "Ed" + k.id + std::string(reinterpret_cast<const char*>(k.pk.data()), k.pk.size());
    k.public_setting = base64("untrusted comment: minisign public key\n" + base64(line) + "\n");
    return k;
  }();
  return k;
}

const std::string kArchive = "archive bytes of the release";

std::span<const std::uint8_t> archive_bytes() {
  return {reinterpret_cast<const std::uint8_t*>(kArchive.data()), kArchive.size()};
}

std::string sign(std::string_view comment) {
  const Key& k = key();
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
  crypto_generichash(digest.data(), digest.size(), archive_bytes().data(), kArchive.size(), nullptr, 0);
  std::array<unsigned char, crypto_sign_BYTES> sig;
  crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), k.sk.data());
  std::string global_message(reinterpret_cast<const char*>(sig.data()), sig.size());
  global_message.append(comment);
  std::array<unsigned char, crypto_sign_BYTES> global;
  crypto_sign_detached(global.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), k.sk.data());
  const std::string line = "ED" + k.id + std::string(reinterpret_cast<const char*>(sig.data()), sig.size());
  return "untrusted comment: signature from minisign secret key\n" + base64(line) +
         "\ntrusted comment: " + std::string(comment) + "\n" +
         base64({reinterpret_cast<const char*>(global.data()), global.size()}) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Key& k = key();
  switch (data[0]) {
    case 0: {
      const std::string signature = base64(rest);
      for (bool require : {true, false}) {
        auto checked = verify_archive(archive_bytes(), {k.public_setting, signature, "0.2.15", require});
        if (checked) fail("a signature document not made with this key was accepted");
      }
      // The text as it stands, not Base64.
      (void)verify_archive(archive_bytes(), {k.public_setting, rest, "0.2.15"});
      break;
    }
    case 1: {
      const std::size_t cut = rest.find('\n');
      const std::string_view comment = rest.substr(0, cut);
      const std::string_view announced = cut == std::string_view::npos ? "" : rest.substr(cut + 1);
      const std::string signature = base64(sign(comment));
      for (bool require : {true, false}) {
        auto checked = verify_archive(archive_bytes(), {k.public_setting, signature, announced, require});
        if (checked) break;
        const FailureKind kind = checked.error().kind;
        const bool malformed = kind == FailureKind::SignatureUtf8 ||
                               (kind == FailureKind::Signature &&
                                checked.error().message == "Invalid encoding in minisign data");
        // A comment that ends in a carriage return loses it with the line end, so the global
        // signature no longer covers what is read.
        const bool cut_short = !comment.empty() && comment.back() == '\r';
        if (!malformed && !cut_short && kind != FailureKind::SignedVersionMismatch &&
            kind != FailureKind::SignedVersionMissing) {
          fail("a signature made with this key failed its signature checks");
        }
        if (kind == FailureKind::SignedVersionMissing && !require) {
          fail("a missing signed version was refused though not required");
        }
      }
      break;
    }
    default: {
      const std::string setting = base64(rest);
      (void)verify_archive(archive_bytes(), {setting, base64(sign("version:0.2.15")), "0.2.15"});
      (void)verify_archive(archive_bytes(), {rest, base64(sign("version:0.2.15")), "0.2.15"});
      break;
    }
  }
  return 0;
}
