// StoredKey's JSON forms, the keychain items of the keys, and staging a key.
#include "backup/keys.h"

#include <limits>

#include "contract/json.h"

namespace velmari::backup {

using json = contract::Json;

namespace {

// Appends one member, such as "memoryKib":8192. The name goes in unescaped, so it must be a plain
// literal; the caller writes the commas.
void append_u32(std::string& out, const char* name, std::uint32_t value) {
  out += '"';
  out += name;
  out += "\":";
  out += std::to_string(value);
}

// None for a missing, negative, fractional or too large number: 4294967295 reads, while
// 4294967296, -1 and 1.5 do not. The range is checked on the 64-bit value, since casting first
// would turn 4294967296 into 0.
std::optional<std::uint32_t> u32_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto n = it->get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }
  if (it->is_number_integer()) {
    const auto n = it->get<std::int64_t>();
    if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

// Wipes every string of a parsed value (the key member lives in one of them).
void wipe_strings(json& value) {
  if (value.is_string()) {
    wipe(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    // Arrays and objects are walked to any depth, so strings in ignored members are wiped as well.
    for (auto& element : value) wipe_strings(element);
  }
}

}  // namespace

// Assembled as text rather than from a Json value, so there is no tree holding the key that would
// need wiping too.
Secret write_stored_key(const StoredKey& key) {
  std::string out = "{\"accountId\":";
  contract::append_json_string(key.account_id, out);
  out += ",\"salt\":";
  contract::append_json_string(key.salt, out);
  out += ",\"params\":{";
  append_u32(out, "memoryKib", key.params.memory_kib);
  out += ',';
  append_u32(out, "iterations", key.params.iterations);
  out += ',';
  append_u32(out, "parallelism", key.params.parallelism);
  out += "},\"key\":";
  contract::append_json_string(key.key.view(), out);
  out += '}';
  return Secret::adopt(out);
}

std::optional<StoredKey> read_stored_key(std::string_view text) {
  // A member given twice at any level makes the text no StoredKey.
  auto parsed = contract::parse_json_unique_names(text);
  if (!parsed) return std::nullopt;
  json& value = *parsed;
  std::optional<StoredKey> out;
  if (value.is_object()) {
    auto account = value.find("accountId");
    auto salt = value.find("salt");
    auto params = value.find("params");
    auto key = value.find("key");
    if (account != value.end() && account->is_string() && salt != value.end() &&
        salt->is_string() && params != value.end() && params->is_object() &&
        key != value.end() && key->is_string()) {
      auto memory = u32_member(*params, "memoryKib");
      auto iterations = u32_member(*params, "iterations");
      auto parallelism = u32_member(*params, "parallelism");
      if (memory && iterations && parallelism) {
        // The key goes from the tree straight into a Secret; get<std::string>() here would make
        // one more plain copy that nothing wipes.
        out.emplace(StoredKey{account->get<std::string>(), salt->get<std::string>(),
                              KdfParams{*memory, *iterations, *parallelism},
                              Secret::copy_of(key->get_ref<const std::string&>())});
      }
    }
  }
  // Every path after a successful parse comes through here, so a rejected document is wiped like
  // an accepted one. It has to follow the copies above, which read these same strings.
  wipe_strings(value);
  return out;
}

Result<std::optional<StoredKey>, CommandError> load_stored_key(store::Secrets& secrets,
                                                               std::string_view item,
                                                               std::string_view account_id) {
  auto text = secrets.read_secret(item);
  if (!text) return Err(store::secret_error_to_command_error(text.error()));
  if (!*text) return std::optional<StoredKey>();
  Secret value = Secret::adopt(**text);
  auto key = read_stored_key(value.view());
  // An unreadable item and one of another account answer like an empty item; only a keychain
  // failure is an error.
  if (!key || key->account_id != account_id) return std::optional<StoredKey>();
  return key;
}

Result<Secret, std::string> decode_stored_key(std::string_view key_text) {
  auto bytes = base64_decode(key_text);
  if (!bytes) return Err(std::move(bytes).error());
  // Held as a Secret before the length check, so bytes of a wrong length are released through it
  // too.
  Secret key = Secret::adopt(*bytes);
  if (key.size() != kKeyBytes) return Err(std::string("Schlüssel hat nicht 32 Bytes"));
  return key;
}

Status<CommandError> store_key(store::Secrets& secrets, std::string_view item,
                               const StoredKey& key) {
  const Secret text = write_stored_key(key);
  auto done = secrets.write_secret(item, text.view());
  if (!done) return Err(store::secret_error_to_command_error(done.error()));
  return {};
}

Status<CommandError> delete_key_item(store::Secrets& secrets, std::string_view item) {
  auto done = secrets.delete_secret_item(item);
  // Each step runs only if the one before succeeded, so a failure leaves the later parts untouched
  // and is the error returned.
  if (done) done = secrets.delete_secret_parts(item, 0, 1);
  if (done) done = secrets.delete_secret_parts(item, 1, 1);
  if (!done) return Err(store::secret_error_to_command_error(done.error()));
  return {};
}

Status<CommandError> stage_backup_key(store::Secrets& secrets, KeyDerivation& kdf,
                                      RandomSource& random, std::string_view password,
                                      std::string_view account_id) {
  // Checked before the random source and the derivation are used: 9 characters fail here, 10 go
  // on.
  if (count_chars(password) < kMinPasswordChars) {
    return Err(backup_failure_to_command_error(BackupFailure::password_too_short()));
  }
  std::string salt(kSaltBytes, '\0');
  if (auto filled = random.fill(reinterpret_cast<unsigned char*>(salt.data()), salt.size());
      !filled) {
    return Err(backup_failure_to_command_error(BackupFailure::invalid(filled.error())));
  }
  // The derivation takes the raw salt bytes, while the StoredKey keeps them in base64. Deriving
  // the key again needs the decoded bytes; the base64 text would give another key.
  auto derived = kdf.derive(password, salt, kNewKeyParams);
  if (!derived) return Err(backup_failure_to_command_error(BackupFailure::invalid(derived.error())));
  std::string key_text = base64_encode(derived->view());
  const StoredKey key{std::string(account_id), base64_encode(salt), kNewKeyParams,
                      Secret::adopt(key_text)};
  // The only write comes last, so a failure in any earlier step leaves a previously staged key as
  // it was.
  return store_key(secrets, store::kBackupKeyPendingItem, key);
}

}  // namespace velmari::backup
