// Sealing, reading and opening backup envelopes.
#include "backup/envelope.h"

#include <sodium.h>

#include <cstring>

#include "backup/content.h"
#include "contract/conform.h"
#include "contract/json.h"

namespace velmari::backup {

using json = contract::Json;

namespace {

constexpr std::string_view kCipher = "xchacha20poly1305";
constexpr std::string_view kAlgorithm = "argon2id";
constexpr double kFormat = 1;
constexpr double kVersion = 19;

}  // namespace

std::string backup_associated_data(std::string_view account_id, const KdfParams& params,
                                   std::string_view salt) {
  std::string out = "velmari-backup:1:";
  out.append(account_id);
  out += ":argon2id:19:";
  out += std::to_string(params.memory_kib);
  out += ':';
  out += std::to_string(params.iterations);
  out += ':';
  out += std::to_string(params.parallelism);
  out += ':';
  out.append(salt);
  out += ":xchacha20poly1305";
  return out;
}

Result<EnvelopeParts, std::string> read_backup_envelope(std::string_view text) {
  auto parsed = contract::parse_json(text);
  if (!parsed) return Err(parsed.error().to_string());
  auto envelope = contract::read<contract::BackupEnvelope>(*parsed);
  if (!envelope) return Err(std::move(envelope).error());
  // An envelope of another format, cipher or derivation is not ours to open, whatever password
  // is tried: say so instead of reporting a wrong password.
  if (envelope->format != kFormat || envelope->kdf.version != kVersion ||
      envelope->cipher != kCipher || envelope->kdf.algorithm != kAlgorithm) {
    return Err(std::string("Format der Sicherung unbekannt"));
  }
  EnvelopeParts parts;
  auto nonce = base64_decode(envelope->nonce);
  if (!nonce) return Err(std::move(nonce).error());
  if (nonce->size() != kNonceBytes) return Err(std::string("Nonce hat nicht 24 Bytes"));
  parts.nonce = std::move(nonce).value();
  // The three parameters are read wider than 32 bits (memoryKib signed, the other two from 1),
  // so that a value outside 0..4294967295 is named as such before the contract's ranges.
  constexpr std::uint64_t kU32Max = 4294967295ULL;
  const std::int64_t memory = envelope->kdf.memoryKib;
  const std::uint64_t iterations = envelope->kdf.iterations;
  const std::uint64_t parallelism = envelope->kdf.parallelism;
  if (memory < 0 || static_cast<std::uint64_t>(memory) > kU32Max || iterations > kU32Max ||
      parallelism > kU32Max) {
    return Err(std::string("Zahl fehlt"));
  }
  parts.params = KdfParams{static_cast<std::uint32_t>(memory),
                           static_cast<std::uint32_t>(iterations),
                           static_cast<std::uint32_t>(parallelism)};
  const KdfParams& p = parts.params;
  if (p.iterations < 1 || p.iterations > 10 || p.memory_kib < 8192 || p.memory_kib > 262144 ||
      p.parallelism < 1 || p.parallelism > 8) {
    return Err(std::string("Parameter der Ableitung außerhalb des Vertrags"));
  }
  parts.salt = envelope->kdf.salt;
  auto ciphertext = base64_decode(envelope->ciphertext);
  if (!ciphertext) return Err(std::move(ciphertext).error());
  // A ciphertext shorter than its tag reads; no key opens it (open_backup_ciphertext).
  parts.ciphertext = std::move(ciphertext).value();
  return parts;
}

std::optional<Secret> open_backup_ciphertext(std::string_view key, const EnvelopeParts& parts,
                                             std::string_view account_id) {
  if (!ensure_sodium() || key.size() != kKeyBytes) return std::nullopt;
  const std::string ad = backup_associated_data(account_id, parts.params, parts.salt);
  if (parts.ciphertext.size() < kTagBytes || parts.nonce.size() != kNonceBytes) return std::nullopt;
  Secret plain(parts.ciphertext.size() - kTagBytes);
  unsigned long long length = 0;
  const Secret key_copy = Secret::copy_of(key);
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          plain.data(), &length, nullptr,
          reinterpret_cast<const unsigned char*>(parts.ciphertext.data()), parts.ciphertext.size(),
          reinterpret_cast<const unsigned char*>(ad.data()), ad.size(),
          reinterpret_cast<const unsigned char*>(parts.nonce.data()), key_copy.data()) != 0) {
    return std::nullopt;
  }
  plain.truncate(static_cast<std::size_t>(length));
  return plain;
}

Result<json, std::string> read_backup_plaintext(std::string_view plaintext) {
  auto parsed = contract::parse_json(plaintext);
  if (!parsed) return Err(parsed.error().to_string());
  return check_backup_content(std::move(parsed).value());
}

namespace {

// A sealed envelope: the ciphertext in the plaintext's own buffer, its tag, and the envelope's
// canonical text before and after the ciphertext member's value.
struct SealedEnvelope {
  Secret ciphertext;
  unsigned char tag[kTagBytes] = {};
  std::string head;  // up to and with the opening quote of "ciphertext"
  std::string tail;  // from its closing quote
  std::string_view tag_view() const {
    return {reinterpret_cast<const char*>(tag), sizeof tag};
  }
};

Result<SealedEnvelope, BackupFailure> seal_in_place(Secret plaintext, const StoredKey& key,
                                                    std::string_view account_id,
                                                    RandomSource& random) {
  if (!ensure_sodium()) return Err(BackupFailure::invalid("libsodium nicht bereit"));
  std::string nonce(kNonceBytes, '\0');
  if (auto filled = random.fill(reinterpret_cast<unsigned char*>(nonce.data()), nonce.size());
      !filled) {
    return Err(BackupFailure::invalid(filled.error()));
  }
  auto decoded = decode_stored_key(key.key.view());
  if (!decoded) return Err(BackupFailure::invalid(decoded.error()));
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) {
    return Err(BackupFailure::invalid("Verschlüsseln fehlgeschlagen"));
  }

  // The envelope passes the contract's type with an empty ciphertext, and its canonical text is
  // cut at that member's quotes: the ciphertext's base64 needs no escaping, so the text with it
  // put between them is the canonical text of the whole envelope, and the long member never
  // passes through a tree.
  json envelope = json::object();
  envelope["cipher"] = kCipher;
  envelope["ciphertext"] = "";
  envelope["format"] = kFormat;
  envelope["kdf"] = json{{"algorithm", kAlgorithm},
                         {"iterations", key.params.iterations},
                         {"memoryKib", key.params.memory_kib},
                         {"parallelism", key.params.parallelism},
                         {"salt", key.salt},
                         {"version", kVersion}};
  envelope["nonce"] = base64_encode(nonce);
  auto typed = contract::read<contract::BackupEnvelope>(envelope);
  if (!typed) return Err(BackupFailure::invalid(typed.error()));
  const std::string text = contract::write_canonical(contract::write(*typed));
  constexpr std::string_view kSlot = R"("ciphertext":"")";
  const std::size_t at = text.find(kSlot);
  if (at == std::string::npos) return Err(BackupFailure::invalid("Verschlüsseln fehlgeschlagen"));
  SealedEnvelope sealed;
  sealed.head = text.substr(0, at + kSlot.size() - 1);
  sealed.tail = text.substr(at + kSlot.size() - 1);

  // In place: the plaintext's buffer becomes the ciphertext, with the tag kept apart.
  const std::string ad = backup_associated_data(account_id, key.params, key.salt);
  sealed.ciphertext = std::move(plaintext);
  if (crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
          sealed.ciphertext.data(), sealed.tag, nullptr, sealed.ciphertext.data(),
          sealed.ciphertext.size(), reinterpret_cast<const unsigned char*>(ad.data()), ad.size(),
          nullptr, reinterpret_cast<const unsigned char*>(nonce.data()), decoded->data()) != 0) {
    return Err(BackupFailure::invalid("Verschlüsseln fehlgeschlagen"));
  }
  return sealed;
}

// `before`, the base64 of the ciphertext and tag, `after`, in the ciphertext's own buffer: the
// base64 is written from the end over the ciphertext (no second buffer of the envelope's size).
std::string assemble_in_place(SealedEnvelope&& sealed, std::string_view before,
                              std::string_view after) {
  const std::size_t size = sealed.ciphertext.size();
  const std::size_t encoded = base64_size(size + kTagBytes);
  std::string out = sealed.ciphertext.release_overwritten();
  out.resize(before.size() + encoded + after.size());  // a new buffer holds ciphertext only
  base64_in_place(out.data(), size, sealed.tag_view(), before.size());
  std::memcpy(out.data(), before.data(), before.size());
  std::memcpy(out.data() + before.size() + encoded, after.data(), after.size());
  return out;
}

}  // namespace

Result<std::string, BackupFailure> seal_envelope(Secret plaintext, const StoredKey& key,
                                                 std::string_view account_id,
                                                 RandomSource& random) {
  VELMARI_ASSIGN_OR_RETURN(SealedEnvelope sealed,
                           seal_in_place(std::move(plaintext), key, account_id, random));
  const std::string head = std::move(sealed.head), tail = std::move(sealed.tail);
  return assemble_in_place(std::move(sealed), head, tail);
}

Result<std::string, BackupFailure> seal_envelope_string(Secret plaintext, const StoredKey& key,
                                                        std::string_view account_id,
                                                        RandomSource& random,
                                                        std::string_view before,
                                                        std::string_view after) {
  VELMARI_ASSIGN_OR_RETURN(SealedEnvelope sealed,
                           seal_in_place(std::move(plaintext), key, account_id, random));
  // Escaping goes character by character and base64 has nothing to escape: the head's literal
  // without its closing quote, the base64, the tail's literal without its opening quote.
  std::string head(before), tail;
  contract::append_json_string(sealed.head, head);
  head.pop_back();
  contract::append_json_string(sealed.tail, tail);
  tail.erase(0, 1);
  tail += after;
  return assemble_in_place(std::move(sealed), head, tail);
}

std::size_t sealed_string_room(std::size_t plaintext_size) {
  // The ciphertext's base64, and the rest of the envelope (its salt included) escaped, with room
  // to spare for the caller's own text around it.
  return base64_size(plaintext_size + kTagBytes) + 1024;
}

Result<PasswordOpening, BackupFailure> open_with_password(std::string_view envelope,
                                                          std::string_view password,
                                                          std::string_view account_id,
                                                          KeyDerivation& kdf) {
  auto parts = read_backup_envelope(envelope);
  if (!parts) return Err(BackupFailure::invalid(parts.error()));
  auto salt = base64_decode(parts->salt);
  if (!salt) return Err(BackupFailure::invalid(salt.error()));
  auto derived = kdf.derive(password, *salt, parts->params);
  if (!derived) return Err(BackupFailure::invalid(derived.error()));
  auto plain = open_backup_ciphertext(derived->view(), *parts, account_id);
  if (!plain) return Err(BackupFailure::wrong_password());
  auto content = read_backup_plaintext(plain->view());
  if (!content) return Err(BackupFailure::invalid(content.error()));
  std::string key_text = base64_encode(derived->view());
  return PasswordOpening{std::move(content).value(),
                         StoredKey{std::string(account_id), parts->salt, parts->params,
                                   Secret::adopt(key_text)}};
}

Result<json, BackupFailure> open_with_stored_key(std::string_view envelope, const StoredKey& key,
                                                 std::string_view account_id) {
  auto parts = read_backup_envelope(envelope);
  if (!parts) return Err(BackupFailure::invalid(parts.error()));
  if (key.salt != parts->salt || !(key.params == parts->params)) {
    return Err(BackupFailure::password_needed());
  }
  auto decoded = decode_stored_key(key.key.view());
  if (!decoded) return Err(BackupFailure::invalid(decoded.error()));
  auto plain = open_backup_ciphertext(decoded->view(), *parts, account_id);
  if (!plain) return Err(BackupFailure::invalid("Prüfwert passt nicht"));
  auto content = read_backup_plaintext(plain->view());
  if (!content) return Err(BackupFailure::invalid(content.error()));
  return std::move(content).value();
}

}  // namespace velmari::backup
