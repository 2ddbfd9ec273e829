// The profile-data commands: the slot's lock and open-profile test around the bodies of the
// drafts, library and statistics commands.
#include "store/profile_data_commands.h"

#include "store/draft_commands.h"
#include "store/library_commands.h"
#include "store/statistics.h"

namespace velmari::store {
namespace {

using json = contract::Json;

// Runs `body` on the open profile under the slot's lock.
template <class Body>
auto with_open_profile(ProfileSlot& slot, Body body)
    -> decltype(body(std::declval<OpenProfile&>())) {
  // The guard is a local, so the lock is held until the body's result has been built. A body must
  // not call a command of this file or lock the slot itself: std::mutex is not recursive. An
  // exception that leaves the body destroys the guard during unwinding and so poisons the slot;
  // expected failures therefore have to come back as an Err.
  auto guard = slot.lock();
  if (!guard) return Err(std::move(guard).error());
  auto profile = guard->open_profile();
  if (!profile) return Err(std::move(profile).error());
  // The first star opens the Result, the second follows the pointer into the slot. That reference
  // is valid only while the guard lives, so a body must not return or keep anything that points
  // into the profile.
  return body(**profile);
}

// For bodies that have nothing to give back: success becomes JSON null, a failure the command
// error mapped from the store error.
JsonAnswer null_or_error(const Status<StoreError>& done) {
  if (!done) return Err(store_error_to_command_error(done.error()));
  return json(nullptr);
}

// Takes the result by value so that a long history can be moved into the answer instead of copied.
JsonAnswer json_or_error(Result<json, StoreError> done) {
  if (!done) return Err(store_error_to_command_error(done.error()));
  return std::move(done).value();
}

}  // namespace

Result<std::string, CommandError> drafts_list_text_command(ProfileSlot& slot) {
  return with_open_profile(slot, [](OpenProfile& p) { return drafts_list_text(p.db); });
}

JsonAnswer draft_get_command(ProfileSlot& slot, std::string_view id) {
  return with_open_profile(slot, [&](OpenProfile& p) { return draft_get(p.db, id); });
}

JsonAnswer draft_save_command(ProfileSlot& slot, std::string_view account_id, const json& draft,
                              const std::optional<std::string>& base_updated_at) {
  // Two account ids go down, first the open profile's, then the one the caller named. Both are
  // used under one lock, so the open profile cannot change between reading its id and saving.
  return with_open_profile(slot, [&](OpenProfile& p) {
    return draft_save(p.db, p.account_id, account_id, draft, base_updated_at);
  });
}

JsonAnswer draft_mark_scheduled_command(ProfileSlot& slot, std::string_view id,
                                        const std::vector<std::string>& post_ids) {
  return with_open_profile(
      slot, [&](OpenProfile& p) { return draft_mark_scheduled(p.db, id, post_ids); });
}

JsonAnswer draft_drop_post_ids_command(ProfileSlot& slot, std::string_view id,
                                       const std::vector<std::string>& post_ids) {
  return with_open_profile(slot,
                           [&](OpenProfile& p) { return draft_drop_post_ids(p.db, id, post_ids); });
}

JsonAnswer draft_delete_command(ProfileSlot& slot, std::string_view id) {
  // The time is taken inside the body, after the lock was won, so a wait for another command does
  // not make it older.
  return with_open_profile(
      slot, [&](OpenProfile& p) { return draft_delete(p.db, id, utc_now_millis()); });
}

JsonAnswer library_list_command(ProfileSlot& slot) {
  return with_open_profile(slot, [](OpenProfile& p) { return library_list(p.db); });
}

JsonAnswer library_add_command(ProfileSlot& slot, const json& image) {
  return with_open_profile(
      slot, [&](OpenProfile& p) { return library_add(p.db, p.media_dir, p.library_dir, image); });
}

Result<std::string, CommandError> library_read_command(ProfileSlot& slot,
                                                       std::string_view file_name) {
  // Holds a copy of the path, since a reference into the profile would not outlive the lock.
  std::filesystem::path folder;
  {
    // Unlike the other commands, this one needs the lock only to learn the folder. The inner block
    // ends the guard before the file is read, so a large image does not hold up other commands. If
    // another profile is opened meanwhile, the read still goes to the folder copied here.
    auto guard = slot.lock();
    if (!guard) return Err(std::move(guard).error());
    auto profile = guard->open_profile();
    if (!profile) return Err(std::move(profile).error());
    folder = (*profile)->library_dir;
  }
  return library_read(folder, file_name);
}

JsonAnswer library_touch_command(ProfileSlot& slot, std::string_view id, std::string_view used_at) {
  return with_open_profile(slot, [&](OpenProfile& p) { return library_touch(p.db, id, used_at); });
}

Result<bool, CommandError> library_remove_command(ProfileSlot& slot, std::string_view id) {
  return with_open_profile(slot,
                           [&](OpenProfile& p) { return library_remove(p.db, p.library_dir, id); });
}

JsonAnswer post_stats_record_command(ProfileSlot& slot, std::string_view post_id,
                                     std::string_view day, const json& stats) {
  return with_open_profile(slot, [&](OpenProfile& p) {
    return null_or_error(record_post_stats(p.db, post_id, day, stats));
  });
}

JsonAnswer post_stats_history_command(ProfileSlot& slot, std::string_view post_id) {
  return with_open_profile(
      slot, [&](OpenProfile& p) { return json_or_error(post_stats_history(p.db, post_id)); });
}

JsonAnswer post_stats_delete_command(ProfileSlot& slot, const std::vector<std::string>& post_ids) {
  // The return type is spelled out because the two returns below have different types, an Err and
  // a JSON value, from which a lambda cannot deduce one.
  return with_open_profile(slot, [&](OpenProfile& p) -> JsonAnswer {
    auto done = delete_post_stats(p.db, post_ids);
    // Every failure of the deletion is a database failure of its transaction.
    if (!done) return Err(CommandError{"store", done.error().text()});
    return json(nullptr);
  });
}

JsonAnswer account_stats_record_command(ProfileSlot& slot, std::string_view channel_id,
                                        std::string_view day, const json& stats) {
  return with_open_profile(slot, [&](OpenProfile& p) {
    return null_or_error(record_account_stats(p.db, channel_id, day, stats));
  });
}

JsonAnswer account_stats_history_command(ProfileSlot& slot, std::string_view channel_id,
                                         std::string_view from, std::string_view to) {
  // Capturing by reference is enough, as the body runs before with_open_profile returns and the
  // caller's views are still valid then.
  return with_open_profile(slot, [&](OpenProfile& p) {
    return json_or_error(account_stats_history(p.db, channel_id, from, to));
  });
}

}  // namespace velmari::store
