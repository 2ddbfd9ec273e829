// Keychain secrets and the multi-part item format; see secrets.h for the format and its
// ordering promises.
#include "store/secrets.h"

#include "store/utf8.h"

#include <charconv>
#include <limits>

namespace velmari::store {
namespace {

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out.append(p);
  return out;
}

bool starts_with_marker(std::string_view text) { return text.starts_with(kPartsMarker); }

// An unsigned decimal number of type T: an optional leading "+", one or more digits, nothing else.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // This loop leaves from_chars only one way to fail, overflow of T: "256" read as a std::uint8_t
  // gives none instead of a wrapped value. A second sign, as in "++1", ends here too.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

SecretError SecretError::keychain(std::string_view layer_text) {
  return {Kind::Keychain, cat({"Schlüsselbund: ", layer_text})};
}
SecretError SecretError::service_not_set() {
  return {Kind::ServiceNotSet, "Schlüsselbund: Dienst nicht gesetzt (secrets::init)"};
}
SecretError SecretError::unavailable(std::string_view setup_text) {
  return {Kind::Unavailable, cat({"Schlüsselbund nicht verfügbar: ", setup_text})};
}
SecretError SecretError::reserved(std::string_view name) {
  return {Kind::Reserved, cat({"Schlüsselbund: der Eintrag ", name, " ist der App vorbehalten"})};
}

CommandError secret_error_to_command_error(const SecretError& error) {
  return {"secret", error.text()};
}

// "velmari-parts:1:3" gives {1, 3}. The split is at the first colon after the marker, so in
// "velmari-parts:0:1:2" the count would be "1:2", which is no number, and the result is none. A
// count of 0 passes, and read_secret then joins no parts and returns an empty string.
std::optional<std::pair<std::uint8_t, std::uint64_t>> parse_parts_header(std::string_view text) {
  if (!starts_with_marker(text)) return std::nullopt;
  std::string_view rest = text.substr(kPartsMarker.size());
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto generation = parse_unsigned<std::uint8_t>(rest.substr(0, colon));
  // Writing and removing sweep the parts of generations 0 and 1 alone, so a header may not name
  // another one.
  if (!generation || *generation > 1) return std::nullopt;
  auto count = parse_unsigned<std::uint64_t>(rest.substr(colon + 1));
  if (!count) return std::nullopt;
  return std::pair{*generation, *count};
}

std::string part_item_name(std::string_view name, unsigned generation, std::uint64_t index) {
  return cat({name, "#", std::to_string(generation), ".", std::to_string(index)});
}

Secrets::Secrets(KeychainOpener opener) : opener_(std::move(opener)) {}

void Secrets::init(std::string_view service) {
  std::lock_guard lock(init_mu_);
  if (service_set_.load(std::memory_order_relaxed)) return;
  service_ = std::string(service);
  // The release store publishes service_, written just before it, to the acquire load in store().
  // The item operations can therefore read service_ without init_mu_, provided nothing changes it
  // after this point.
  service_set_.store(true, std::memory_order_release);
}

Result<Keychain*, SecretError> Secrets::store() {
  // Tested ahead of call_once, so a call that comes before init does not use up the single set-up
  // attempt.
  if (!service_set_.load(std::memory_order_acquire)) return Err(SecretError::service_not_set());
  std::call_once(setup_once_, [this] {
    auto opened = opener_ ? opener_() : Result<std::shared_ptr<Keychain>, KeychainError>(
                                            Err(KeychainError{"no keychain backend"}));
    // An opener can also succeed with a null pointer. Both failures leave keychain_ null and their
    // text in setup_error_, which later calls report without trying again.
    if (opened && *opened) {
      keychain_ = std::move(opened).value();
    } else {
      setup_error_ = opened ? "no keychain backend" : opened.error().text;
    }
  });
  if (!keychain_) return Err(SecretError::unavailable(setup_error_));
  return keychain_.get();
}

Result<std::optional<std::string>, SecretError> Secrets::read_secret_item(std::string_view name) {
  VELMARI_ASSIGN_OR_RETURN(Keychain * keychain, store());
  auto data = keychain->read(service_, name);
  if (!data) return Err(SecretError::keychain(data.error().text));
  if (*data && !is_utf8(**data)) {
    return Err(SecretError::keychain("the item's data is not valid UTF-8"));
  }
  return std::move(data).value();
}

Status<SecretError> Secrets::write_secret_item(std::string_view name, std::string_view value) {
  VELMARI_ASSIGN_OR_RETURN(Keychain * keychain, store());
  auto done = keychain->write(service_, name, value);
  if (!done) return Err(SecretError::keychain(done.error().text));
  return {};
}

Status<SecretError> Secrets::delete_secret_item(std::string_view name) {
  VELMARI_ASSIGN_OR_RETURN(Keychain * keychain, store());
  auto done = keychain->remove(service_, name);
  if (!done) return Err(SecretError::keychain(done.error().text));
  return {};
}

// A value without the marker is returned as stored. One with the marker is never handed out raw:
// it is followed as a header, or gives none when it does not parse.
Result<std::optional<std::string>, SecretError> Secrets::read_secret(std::string_view name) {
  VELMARI_ASSIGN_OR_RETURN(std::optional<std::string> data, read_secret_item(name));
  if (!data || !starts_with_marker(*data)) return data;
  auto header = parse_parts_header(*data);
  if (!header) return std::optional<std::string>();
  auto [generation, count] = *header;
  std::string joined;
  for (std::uint64_t index = 1; index <= count; ++index) {
    VELMARI_ASSIGN_OR_RETURN(std::optional<std::string> part,
                             read_secret_item(part_item_name(name, generation, index)));
    // A gap gives no value at all, so a caller never receives a shortened secret.
    if (!part) return std::optional<std::string>();
    joined += *part;
    // With the largest possible count, ++index would wrap to 0 and the loop condition would hold
    // forever.
    if (index == std::numeric_limits<std::uint64_t>::max()) break;
  }
  return std::optional<std::string>(std::move(joined));
}

Status<SecretError> Secrets::write_secret(std::string_view name, std::string_view value) {
  // A failed look-up is treated like a missing item: it only picks the generation.
  unsigned generation = 0;
  if (auto current = read_secret_item(name); current && *current) {
    auto header = parse_parts_header(**current);
    // Picks the generation the current header does not point to, so the new part leaves the stored
    // value's parts untouched until the header changes. A plain value, no item or a header of
    // generation 1 all lead to generation 0.
    if (header && header->first == 0) generation = 1;
  }
  if (!starts_with_marker(value)) {
    // This one write replaces a plain value or a header alike. After it no header refers to part
    // items, so both generations can be swept from index 1.
    VELMARI_TRY(write_secret_item(name, value));
    VELMARI_TRY(delete_secret_parts(name, 0, 1));
    return delete_secret_parts(name, 1, 1);
  }
  // For the name "k" with no item yet, the value "velmari-parts:x" goes to "k#0.1", and "k" then
  // receives "velmari-parts:0:1".
  VELMARI_TRY(write_secret_item(part_item_name(name, generation, 1), value));
  VELMARI_TRY(write_secret_item(name, cat({kPartsMarker, std::to_string(generation), ":1"})));
  // In the generation just written, index 1 holds the live value, so its sweep starts at 2; the
  // other generation is swept from 1.
  VELMARI_TRY(delete_secret_parts(name, 0, generation == 0 ? 2 : 1));
  return delete_secret_parts(name, 1, generation == 1 ? 2 : 1);
}

// The read before each deletion finds the end of the run, because deleting a missing item also
// succeeds. With parts 1, 2 and 4 present, the sweep stops at 3 and part 4 stays.
Status<SecretError> Secrets::delete_secret_parts(std::string_view name, unsigned generation,
                                                 std::uint64_t start) {
  for (std::uint64_t index = start;; ++index) {
    std::string part = part_item_name(name, generation, index);
    VELMARI_ASSIGN_OR_RETURN(std::optional<std::string> data, read_secret_item(part));
    if (!data) return {};
    VELMARI_TRY(delete_secret_item(part));
    if (index == std::numeric_limits<std::uint64_t>::max()) return {};
  }
}

bool is_reserved_secret_name(std::string_view name) {
  return name == kBridgeSecretItem || name == kBackupKeyItem || name == kBackupKeyPendingItem ||
         name.find('#') != std::string_view::npos;
}

Result<std::optional<std::string>, SecretError> secret_get(Secrets& secrets, std::string_view key) {
  if (is_reserved_secret_name(key)) return Err(SecretError::reserved(key));
  return secrets.read_secret(key);
}

Status<SecretError> secret_set(Secrets& secrets, std::string_view key, std::string_view value) {
  if (is_reserved_secret_name(key)) return Err(SecretError::reserved(key));
  return secrets.write_secret(key, value);
}

Status<SecretError> secret_remove(Secrets& secrets, std::string_view key) {
  if (is_reserved_secret_name(key)) return Err(SecretError::reserved(key));
  // The named item goes first: if a later step fails, the key already reads as absent and no
  // header points to deleted parts.
  VELMARI_TRY(secrets.delete_secret_item(key));
  VELMARI_TRY(secrets.delete_secret_parts(key, 0, 1));
  return secrets.delete_secret_parts(key, 1, 1);
}

}  // namespace velmari::store
