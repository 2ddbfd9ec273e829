// The draft, account and library routes of the bridge.
#include "bridge/routes.h"

#include <sodium.h>

#include <utility>
#include <vector>

#include "contract/json.h"
#include "store/contract_use.h"
#include "store/drafts.h"
#include "store/errors.h"
#include "store/library.h"
#include "store/library_commands.h"

namespace velmari::bridge {

namespace {

constexpr std::string_view kNotJson = "body is not JSON";
constexpr std::string_view kDraftPrefix = "draft: ";

// Used where a store failure has no answer of its own; the store's error text goes to the client
// with a 500.
BridgeResponse internal(const store::StoreError& error) {
  return error_response(500, "internal", store::store_error_text(error));
}

// The result points into `object`, so it holds only while that value lives and is not changed. A
// non-object gives nullptr, which lets callers look into unchecked JSON step by step. A member
// that is present with the value null still gives a pointer, so absent and null stay apart.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A record whose "postIds" is missing or not an array counts as scheduled, so handle_put_draft
// refuses to change it.
bool is_unscheduled(const Json& record) {
  const Json* post_ids = member(record, "postIds");
  return post_ids != nullptr && post_ids->is_array() && post_ids->empty();
}

// The (id, fileName) pairs of a media member; none for an absent member, empty for a non-array.
using Signature = std::optional<std::vector<std::pair<Json, Json>>>;

Signature media_signature(const Json* media) {
  if (media == nullptr) return std::nullopt;
  std::vector<std::pair<Json, Json>> pairs;
  if (!media->is_array()) return pairs;
  for (const Json& item : *media) {
    const Json* id = member(item, "id");
    const Json* name = member(item, "fileName");
    // A missing id or file name is entered as null, so an item without the member equals an item
    // that has it as null.
    pairs.emplace_back(id ? *id : Json(nullptr), name ? *name : Json(nullptr));
  }
  return pairs;
}

// The order of the items counts: the same two items swapped are a difference. So is no list at all
// against an empty one.
bool same_signature(const Signature& a, const Signature& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i) {
    if (!json_equal((*a)[i].first, (*b)[i].first) || !json_equal((*a)[i].second, (*b)[i].second)) {
      return false;
    }
  }
  return true;
}

bool same_member(const Json& a, const Json& b, std::string_view key) {
  const Json* x = member(a, key);
  const Json* y = member(b, key);
  // At least one pointer is null here, so the comparison is true just when the member is absent on
  // both sides. Absent against an explicit null is a difference.
  if (x == nullptr || y == nullptr) return x == y;
  return json_equal(*x, *y);
}

const Json* variants_of(const Json& draft) {
  const Json* variants = member(draft, "variants");
  return variants != nullptr && variants->is_array() ? variants : nullptr;
}

// The first variant of `draft` for `channel`, or nullptr.
const Json* variant_for(const Json& draft, const std::string& channel) {
  const Json* variants = variants_of(draft);
  if (variants == nullptr) return nullptr;
  for (const Json& v : *variants) {
    const Json* id = member(v, "channelId");
    if (id != nullptr && id->is_string() && id->get_ref<const std::string&>() == channel) return &v;
  }
  return nullptr;
}

// Gives nullptr both when the channel has no variant and when its variant has no own list. A
// submitted variant for a new channel therefore passes the protected check without "media", but
// not with an empty list.
const Json* variant_media(const Json& draft, const std::string& channel) {
  const Json* v = variant_for(draft, channel);
  return v == nullptr ? nullptr : member(*v, "media");
}

}  // namespace

// The kinds are compared before the values because the library's own == takes 1 and 1.0 as equal.
// Arrays and objects are walked here instead of being left to ==, or numbers nested in them would
// be compared that loose way: [1] would equal [1.0].
bool json_equal(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      // With equal sizes, finding each key of `a` in `b` proves that the key sets match, so no
      // pass over `b` is needed. The order of the members does not matter.
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !json_equal(*it, *other)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

std::optional<std::string> find_protected_change(const Json& stored, const Json& submitted) {
  for (const char* key : {"origin", "createdAt", "logo"}) {
    if (!same_member(stored, submitted, key)) return std::string(key);
  }
  if (!same_signature(media_signature(member(stored, "media")),
                      media_signature(member(submitted, "media")))) {
    return std::string("media");
  }
  // Both drafts are walked because a variant may exist in just one of them. If the stored draft
  // has channel "a" with its own list and the submitted one drops that variant, the stored pass
  // compares a list with none and reports "variants.media"; a pass over the submitted variants
  // alone would miss it.
  for (const Json* draft : {&stored, &submitted}) {
    const Json* variants = variants_of(*draft);
    if (variants == nullptr) continue;
    for (const Json& v : *variants) {
      const Json* channel = member(v, "channelId");
      if (channel == nullptr || !channel->is_string()) continue;
      const std::string& id = channel->get_ref<const std::string&>();
      if (!same_signature(media_signature(variant_media(stored, id)),
                          media_signature(variant_media(submitted, id)))) {
        return std::string("variants.media");
      }
    }
  }
  return std::nullopt;
}

// Meant to run after find_protected_change found nothing: the ids and file names then agree, and
// this step puts back the other fields of the media items, which that check does not compare.
// Where the stored draft has no list, the submitted value is left as it is.
void carry_over_media(const Json& stored, Json& submitted) {
  if (const Json* media = member(stored, "media")) submitted["media"] = *media;
  auto variants = submitted.find("variants");
  if (variants == submitted.end() || !variants->is_array()) return;
  for (Json& v : *variants) {
    const Json* channel = member(v, "channelId");
    if (channel == nullptr || !channel->is_string()) continue;
    if (const Json* media = variant_media(stored, channel->get<std::string>())) v["media"] = *media;
  }
}

std::string base64_encode(std::string_view bytes) {
  // The length macro counts the terminating zero: 3 bytes need 4 characters and give 5, cut to 4
  // below. Empty input gives 1, cut to an empty string.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::optional<Json> parse_body(std::string_view body) {
  auto parsed = contract::parse_json(body);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// The answer is assembled as text, with the listing appending the value of "drafts", so no JSON
// tree is built. The body stays null because send_response prefers `text` when it is set. If the
// listing fails, the half-built text is dropped with the return.
BridgeResponse handle_get_drafts(store::OpenProfile& profile, store::UnscheduledDraftsCache& listing) {
  std::string text = R"({"drafts":)";
  auto listed = listing.append(profile.db, text);
  if (!listed) return internal(listed.error());
  text.push_back('}');
  BridgeResponse response{Json(), 200, false};
  response.text = std::move(text);
  return response;
}

BridgeResponse handle_post_draft(store::OpenProfile& profile, std::string_view body) {
  auto parsed = parse_body(body);
  if (!parsed) return error_response(400, "invalid_request", kNotJson);
  const Json* draft = member(*parsed, "draft");
  const Json* origin = draft ? member(*draft, "origin") : nullptr;
  const Json* kind = origin ? member(*origin, "kind") : nullptr;
  // A missing "draft", "origin" or "kind" ends here as a null `kind`, so past this check `draft`
  // can be dereferenced.
  if (kind == nullptr || !kind->is_string() || kind->get_ref<const std::string&>() != "assistant") {
    return error_response(400, "invalid_request", "origin.kind must be assistant");
  }
  auto conformed = store::contract_use::conform_draft(*draft);
  if (!conformed) {
    return error_response(400, "invalid_request", std::string(kDraftPrefix) + conformed.error());
  }
  const std::string id = (*conformed)["id"].get<std::string>();
  auto existing = store::get_draft(profile.db, id);
  // Missing is the one outcome that frees the id. A read that fails in another way, such as
  // Hidden, is refused too, so a create does not go on over a record that could not be read.
  if (existing || existing.error().kind() != store::StoreError::Kind::Missing) {
    return error_response(400, "invalid_request", "a draft with this id exists");
  }
  // A create has no earlier state to compare with, so no expected time is passed, unlike in
  // handle_put_draft.
  auto saved = store::save_draft(profile.db, *conformed, std::nullopt);
  if (!saved) {
    // Inconsistent is answered as the client's mistake with a 400; other failures of the save
    // become a 500.
    if (saved.error().kind() == store::StoreError::Kind::Inconsistent) {
      return error_response(400, "invalid_request",
                            std::string(kDraftPrefix) + saved.error().detail());
    }
    return internal(saved.error());
  }
  return BridgeResponse{Json{{"draft", std::move(conformed).value()}}, 201, true};
}

// The checks go from the request to the stored state: body, expected time, draft form, busy set,
// stored record, schedule, protected members. The save comes last, so each refusal before it
// returns with nothing written.
BridgeResponse handle_put_draft(store::OpenProfile& profile, BridgeState& state,
                                std::string_view body) {
  auto parsed = parse_body(body);
  if (!parsed) return error_response(400, "invalid_request", kNotJson);
  const Json* expected = member(*parsed, "expectedUpdatedAt");
  if (expected == nullptr || !expected->is_string() ||
      !store::contract_use::read_timestamp(expected->get_ref<const std::string&>())) {
    return error_response(400, "invalid_request", "expectedUpdatedAt missing or not a timestamp");
  }
  const std::string base = expected->get<std::string>();
  const Json* draft = member(*parsed, "draft");
  // A missing "draft" is passed on as null, so the refusal carries the conform step's own error
  // text.
  auto conformed = store::contract_use::conform_draft(draft ? *draft : Json(nullptr));
  if (!conformed) {
    return error_response(400, "invalid_request", std::string(kDraftPrefix) + conformed.error());
  }
  Json submitted = std::move(conformed).value();
  const std::string id = submitted["id"].get<std::string>();

  bool busy = false;
  {
    auto guard = state.busy.lock();  // a poisoned set is read all the same
    busy = guard->count(id) != 0;
  }
  if (busy) {
    return error_response(409, "conflict",
                          "the user has this draft open in velmari, or velmari is still saving "
                          "it; ask them to close it if it is open, then call list_drafts again");
  }

  auto record = store::get_draft(profile.db, id);
  if (!record) {
    // Both cases are a 404, but the texts differ: a hidden draft still exists, and a client told
    // only that it was not found might create it again.
    switch (record.error().kind()) {
      case store::StoreError::Kind::Missing:
        return error_response(404, "not_found", "no draft with this id; call list_drafts");
      case store::StoreError::Kind::Hidden:
        return error_response(404, "not_found",
                              "this draft could not be read by this version of velmari; it stays "
                              "saved, do not recreate it");
      default:
        return internal(record.error());
    }
  }
  // "postIds" is a member of the record, beside "draft", so the schedule is judged on what is
  // stored and not on what the client sent.
  if (!is_unscheduled(*record)) {
    return error_response(409, "conflict",
                          "the draft is already scheduled; it can no longer be changed here");
  }
  const Json* stored = member(*record, "draft");
  // The conditional yields a temporary, a copy of the stored draft or a null, and binding it to
  // the reference keeps it alive to the end of the function.
  const Json& stored_draft = stored ? *stored : Json(nullptr);
  // This must come before carry_over_media, which would overwrite a changed media list and so hide
  // the change instead of refusing it.
  if (auto field = find_protected_change(stored_draft, submitted)) {
    return error_response(400, "invalid_request", *field + " cannot be changed here");
  }
  carry_over_media(stored_draft, submitted);

  // `base` is the time the client says it read; the store answers Conflict when the draft has
  // changed since, which also covers a save made after the busy check.
  auto saved = store::save_draft(profile.db, submitted, base);
  if (!saved) {
    switch (saved.error().kind()) {
      case store::StoreError::Kind::Conflict:
        return error_response(409, "conflict",
                              "the draft changed since you read it; call list_drafts and apply "
                              "your change again");
      case store::StoreError::Kind::Inconsistent:
        return error_response(400, "invalid_request",
                              std::string(kDraftPrefix) + saved.error().detail());
      default:
        return internal(saved.error());
    }
  }
  return BridgeResponse{Json{{"draft", std::move(submitted)}}, 200, true};
}

BridgeResponse handle_get_account(BridgeState& state) {
  BridgeResponse response{Json(), 200, false};
  {
    auto account = state.account.lock();  // written under the lock: no copy of the tree
    // A poisoned snapshot counts as none, whereas handle_put_draft still reads a poisoned busy
    // set.
    if (account.poisoned() || !account->has_value()) {
      return error_response(503, "app_not_ready", kNotReadyMessage);
    }
    response.text = contract::write_canonical(**account);
  }
  return response;
}

BridgeResponse handle_get_library(store::OpenProfile& profile, std::string_view query) {
  auto images = store::list_library_images(profile.db);
  if (!images) return internal(images.error());
  // Taken before paging, so the client learns the full count whichever page it asks for.
  const std::uint64_t total = images->size();
  const std::uint64_t offset = query_number(query, "offset").value_or(0);
  const std::optional<std::uint64_t> limit = query_number(query, "limit");

  Json entries = Json::array();
  // The limit is tested as a distance from the offset because offset + limit could wrap around for
  // huge values. With 10 images, offset 8 and limit 5, images 8 and 9 are given; an offset of 10
  // or more gives an empty list, as does a limit of 0.
  for (std::uint64_t i = offset; i < total && (!limit || i - offset < *limit); ++i) {
    Json& image = (*images)[static_cast<std::size_t>(i)];
    // Stays null when the image names no thumbnail or the file cannot be read; the image is listed
    // all the same. Files are read just for the images on the requested page.
    Json thumb = nullptr;
    const Json* name = member(image, "thumbFileName");
    if (name != nullptr && name->is_string()) {
      auto bytes = store::read_media_file(profile.library_dir, name->get_ref<const std::string&>());
      if (bytes) thumb = base64_encode(*bytes);
    }
    // `name` points into `image`, so the move has to come after the thumbnail is read.
    entries.push_back(Json{{"image", std::move(image)}, {"thumbJpegBase64", std::move(thumb)}});
  }
  return BridgeResponse{Json{{"images", std::move(entries)}, {"total", total}}, 200, false};
}

}  // namespace velmari::bridge
