// The bridge's routes on the open profile: the draft routes (list the unscheduled drafts, create
// an assistant draft, change a draft) and the account and library routes.
//
// Invariants: the caller holds the open-profile lock for the whole call; a route changes nothing
// in the store unless it answers success, and only a successful create or change sets
// `drafts_changed`. A change never touches a draft the user holds open (the busy set), a
// scheduled draft, or the protected members origin, createdAt, logo and the media lists; media
// members of a change are always the stored ones.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge_state.h"
#include "bridge/protocol.h"
#include "store/drafts.h"
#include "store/profile.h"

namespace velmari::bridge {

// The unscheduled drafts, read through `listing` (kept between requests while the profile's
// database is unchanged).
BridgeResponse handle_get_drafts(store::OpenProfile& profile, store::UnscheduledDraftsCache& listing);
BridgeResponse handle_post_draft(store::OpenProfile& profile, std::string_view body);
BridgeResponse handle_put_draft(store::OpenProfile& profile, BridgeState& state,
                                std::string_view body);

// The account snapshot as the web user interface published it; 503 when there is none (any
// more: it can have been taken back since the guard looked).
BridgeResponse handle_get_account(BridgeState& state);
BridgeResponse handle_get_library(store::OpenProfile& profile, std::string_view query);

// The first protected member that differs between the stored draft `stored` and the submitted
// draft `submitted`, in the order "origin", "createdAt", "logo", "media", "variants.media".
std::optional<std::string> find_protected_change(const Json& stored, const Json& submitted);
// Replaces the submitted draft's media lists by the stored ones (the shared list, and each
// variant's own list where the stored draft has one for that channel).
void carry_over_media(const Json& stored, Json& submitted);

// JSON equality that keeps the kinds of numbers apart (1, -1 and 1.0 are three kinds).
bool json_equal(const Json& a, const Json& b);

// Standard base64 with "=" padding.
std::string base64_encode(std::string_view bytes);

// Parses a request body through the contract's reader (with its depth limit).
std::optional<Json> parse_body(std::string_view body);

}  // namespace velmari::bridge
