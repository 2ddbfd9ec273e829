// The commands on the open profile's drafts, image library and statistics, as the command table
// calls them: each takes the slot's lock, answers "lock poisoned" or "kein Konto geöffnet
// (profile_open)" (code store) before touching anything, and holds the lock for its whole
// database work. library_read alone releases the lock once it has copied the library folder's
// path and reads the file without it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json.h"
#include "core/command_error.h"
#include "core/result.h"
#include "store/profile.h"

namespace velmari::store {

using JsonAnswer = Result<contract::Json, CommandError>;

// Every draft record as the listing's canonical JSON text, records that no longer fit the
// contract passed on as read.
Result<std::string, CommandError> drafts_list_text_command(ProfileSlot& slot);
JsonAnswer draft_get_command(ProfileSlot& slot, std::string_view id);
JsonAnswer draft_save_command(ProfileSlot& slot, std::string_view account_id,
                              const contract::Json& draft,
                              const std::optional<std::string>& base_updated_at);
JsonAnswer draft_mark_scheduled_command(ProfileSlot& slot, std::string_view id,
                                        const std::vector<std::string>& post_ids);
JsonAnswer draft_drop_post_ids_command(ProfileSlot& slot, std::string_view id,
                                       const std::vector<std::string>& post_ids);
JsonAnswer draft_delete_command(ProfileSlot& slot, std::string_view id);

JsonAnswer library_list_command(ProfileSlot& slot);
JsonAnswer library_add_command(ProfileSlot& slot, const contract::Json& image);
// The raw bytes of the library file.
Result<std::string, CommandError> library_read_command(ProfileSlot& slot,
                                                       std::string_view file_name);
JsonAnswer library_touch_command(ProfileSlot& slot, std::string_view id, std::string_view used_at);
Result<bool, CommandError> library_remove_command(ProfileSlot& slot, std::string_view id);

// `stats` is the argument as the command interface read it through its contract type, in the
// written form.
JsonAnswer post_stats_record_command(ProfileSlot& slot, std::string_view post_id,
                                     std::string_view day, const contract::Json& stats);
JsonAnswer post_stats_history_command(ProfileSlot& slot, std::string_view post_id);
JsonAnswer post_stats_delete_command(ProfileSlot& slot, const std::vector<std::string>& post_ids);
JsonAnswer account_stats_record_command(ProfileSlot& slot, std::string_view channel_id,
                                        std::string_view day, const contract::Json& stats);
JsonAnswer account_stats_history_command(ProfileSlot& slot, std::string_view channel_id,
                                         std::string_view from, std::string_view to);

}  // namespace velmari::store
