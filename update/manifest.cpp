// The release manifest (see manifest.h).
#include "update/manifest.h"

#include <curl/curl.h>

#include <memory>

#include "contract/json.h"
#include "contract/timestamp.h"

namespace velmari::update {

namespace {

using contract::Json;

// Continues behind the inserted text, so a value that contains the searched text is not replaced
// again and the loop ends. `from` must not be empty, since an empty text is found at each
// position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Keeps letters, digits and - . _ ~ and writes each other byte as % and two hex digits. The "+" in
// "1.2.0+5" is 0x2B, so its halves 2 and 11 pick "2" and "B", giving "1.2.0%2B5".
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Without the cast a byte above 0x7f could be negative, and the shifted value would index
    // outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

// Where the reader stood at the end of the document, for the manifest texts that name a position.
std::string at_end(std::string_view body) {
  std::uint64_t line = 1, column = 0;
  std::size_t last = body.find_last_not_of(" \t\r\n");
  for (std::size_t i = 0; last != std::string_view::npos && i <= last; ++i) {
    if (body[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

UpdateFailure json_failure(std::string text, std::string_view body) {
  return {FailureKind::Json, std::move(text) + at_end(body)};
}

// The object must already be known to be a JSON object, which read_manifest checks before both
// uses. A null member is present but no string, so it fails as an invalid type and not as a
// missing field. `body` serves only to name the position.
Result<std::string, UpdateFailure> text_member(const Json& object, const char* name,
                                               std::string_view body) {
  const auto it = object.find(name);
  if (it == object.end()) return Err(json_failure("missing field `" + std::string(name) + "`", body));
  if (!it->is_string()) {
    return Err(json_failure("invalid type: " + std::string(it->type_name()) + ", expected a string for `" +
                                name + "`",
                            body));
  }
  return it->get<std::string>();
}

}  // namespace

// The system and the processor are fixed when the program is compiled, so on a supported build
// this cannot fail. An empty bundle type is allowed and shortens the list from platform_keys.
Result<Platform, UpdateFailure> build_platform(std::string bundle_type) {
  Platform p;
#if defined(__linux__)
  p.target = "linux";
#else
  return Err(UpdateFailure{FailureKind::UnsupportedOs,
                           "Unsupported OS, expected one of `linux`, `darwin` or `windows`."});
#endif
#if defined(__x86_64__)
  p.arch = "x86_64";
#elif defined(__i386__)
  p.arch = "x86";
#elif defined(__aarch64__)
  p.arch = "aarch64";
#elif defined(__arm__)
  p.arch = "arm";
#else
  return Err(UpdateFailure{FailureKind::UnsupportedArch,
                           "Unsupported application architecture, expected one of `x86`, `x86_64`, "
                           "`arm` or `aarch64`."});
#endif
  p.bundle_type = std::move(bundle_type);
  return p;
}

// The more specific key comes first because read_manifest takes the first one it finds. For linux,
// x86_64 and folder the list is "linux-x86_64-folder", "linux-x86_64"; without a bundle type only
// the second remains, and read_manifest words its failure by that count.
std::vector<std::string> platform_keys(const Platform& platform) {
  const std::string plain = platform.target + "-" + platform.arch;
  if (platform.bundle_type.empty()) return {plain};
  return {plain + "-" + platform.bundle_type, plain};
}

std::string fill_endpoint(std::string_view endpoint, std::string_view current_version,
                          const Platform& platform) {
  std::string url(endpoint);
  // Held in a variable of its own because the table below stores only views, which would dangle on
  // a temporary. Only the version is encoded here; the platform values go in as they are.
  const std::string version = percent_encode(current_version);
  const std::pair<std::string_view, std::string_view> vars[] = {
      {"current_version", version},
      {"target", platform.target},
      {"arch", platform.arch},
      {"bundle_type", platform.bundle_type},
  };
  // With version 1.2.0+5 on linux and x86_64, "/{{target}}/{{arch}}/{{current_version}}" becomes
  // "/linux/x86_64/1.2.0%2B5". The encoded form is matched with upper-case hex digits only, and a
  // variable not in the table stays in the address.
  for (const auto& [name, value] : vars) {
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
    replace_all(url, "{{" + std::string(name) + "}}", value);
  }
  return url;
}

Status<UpdateFailure> check_address(std::string_view url, bool allow_loopback_http,
                                    std::string_view what) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return Err(UpdateFailure{FailureKind::Shell, "out of memory"});
  const std::string text(url);
  // With no flags libcurl does not guess a scheme, so an address without one fails here as Url and
  // does not reach the transport rule.
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return Err(UpdateFailure{FailureKind::Url, curl_url_strerror(rc)});
  }
  // Both stay null when libcurl has no such part. They then turn into empty strings, which match
  // neither accepted case below, so the address is refused.
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(handle.get(), CURLUPART_HOST, &host, 0);
  const std::string s = scheme ? scheme : "";
  const std::string h = host ? host : "";
  // libcurl allocated these strings, so they are returned through curl_free, after the copies
  // above were made.
  curl_free(scheme);
  curl_free(host);
  if (s == "https") return Unit{};
  const bool loopback = h == "127.0.0.1" || h == "[::1]" || h == "localhost";
  // Plain HTTP needs both the caller's permission and a loopback host; either one alone ends in
  // InsecureTransport.
  if (s == "http" && allow_loopback_http && loopback) return Unit{};
  return Err(UpdateFailure{FailureKind::InsecureTransport,
                           "The configured " + std::string(what) +
                               " must use a secure protocol like `https`."});
}

// Checks the general fields first, then the version, then this platform's entry. A malformed
// `notes` or `pub_date` is therefore a failure even when the version is not newer, while a missing
// platform entry is one only for a newer version.
Result<std::optional<UpdateRecord>, UpdateFailure> read_manifest(std::string_view body,
                                                                 const Version& current,
                                                                 const Platform& platform) {
  auto parsed = contract::parse_json(body);
  if (!parsed) return Err(UpdateFailure{FailureKind::Json, parsed.error().to_string()});
  const Json& doc = *parsed;
  if (!doc.is_object()) {
    return Err(json_failure("invalid type: " + std::string(doc.type_name()) + ", expected a release manifest",
                            body));
  }
  VELMARI_ASSIGN_OR_RETURN(const std::string version_text, text_member(doc, "version", body));
  auto version = parse_version(version_text);
  if (!version) return Err(UpdateFailure{FailureKind::Semver, version.error()});

  UpdateRecord record;
  // Keeps the text as the manifest wrote it; the parsed form serves only for the comparison with
  // the running version.
  record.version = version_text;
  // A null value is treated like an absent field, here and for `pub_date` and `platforms`.
  if (auto it = doc.find("notes"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return Err(json_failure("invalid type: expected a string for `notes`", body));
    record.notes = it->get<std::string>();
  }
  if (auto it = doc.find("pub_date"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return Err(json_failure("invalid type: expected a string for `pub_date`", body));
    const std::string date = it->get<std::string>();
    // The timestamp is parsed only to reject a bad one; the record keeps the original text.
    if (auto ts = contract::parse_timestamp(date); !ts) {
      return Err(json_failure("invalid `pub_date` " + date + ": " + ts.error(), body));
    }
    record.published_at = date;
  }

  const auto platforms = doc.find("platforms");
  // A null `platforms` falls back to the top-level `url` and `signature`. An empty object does
  // not: it counts as given and ends in a not-found failure for a newer version.
  const bool by_platform = platforms != doc.end() && !platforms->is_null();
  if (by_platform && !platforms->is_object()) {
    return Err(json_failure("invalid type: expected a map for `platforms`", body));
  }
  // These fields are demanded before the versions are compared, so leaving them out fails even for
  // a version that would not be offered. With a `platforms` object the top-level pair is not
  // looked at.
  if (!by_platform) {
    auto url = doc.find("url");
    if (url == doc.end() || !url->is_string()) {
      return Err(json_failure("the `url` field was not set on the updater response", body));
    }
    auto sig = doc.find("signature");
    if (sig == doc.end() || !sig->is_string()) {
      return Err(json_failure("the `signature` field was not set on the updater response", body));
    }
    record.url = url->get<std::string>();
    record.signature = sig->get<std::string>();
  }

  // Only a strictly newer version is offered; this platform's entry matters only then.
  if (compare_versions(*version, current) <= 0) return std::optional<UpdateRecord>{};
  if (by_platform) {
    const auto it = platforms;
    const auto keys = platform_keys(platform);
    const Json* entry = nullptr;
    // The first key found decides. If the specific entry exists but is malformed, the general one
    // is not tried.
    for (const auto& key : keys) {
      if (auto e = it->find(key); e != it->end()) {
        // Points into the parsed document, which lives until the function returns.
        entry = &*e;
        break;
      }
    }
    if (entry == nullptr) {
      // One key means the bundle type was unknown, and the failure names that key. With two keys
      // it is TargetsNotFound with the list of both.
      if (keys.size() == 1) {
        return Err(UpdateFailure{FailureKind::TargetNotFound,
                                 "the platform `" + keys[0] +
                                     "` was not found in the response `platforms` object"});
      }
      std::string list = "[";
      // Puts a comma before each key but the first, giving ["linux-x86_64-folder",
      // "linux-x86_64"].
      for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
      list += "]";
      return Err(UpdateFailure{FailureKind::TargetsNotFound,
                               "None of the fallback platforms `" + list +
                                   "` were found in the response `platforms` object"});
    }
    // text_member looks up members and needs an object, so an entry of another type is refused
    // first.
    if (!entry->is_object()) return Err(json_failure("invalid type: expected a platform entry", body));
    VELMARI_ASSIGN_OR_RETURN(record.url, text_member(*entry, "url", body));
    VELMARI_ASSIGN_OR_RETURN(record.signature, text_member(*entry, "signature", body));
  }
  return std::optional<UpdateRecord>(std::move(record));
}

}  // namespace velmari::update
