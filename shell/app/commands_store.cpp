// The local store's commands: keychain secrets, profiles, drafts, the image library and statistics.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app/commands.h"
#include "shell/contract_args.h"
#include "store/profile.h"
#include "store/profile_data_commands.h"
#include "store/secrets.h"

namespace velmari::shell {

// Exposes the local store to the command layer. Thin adapters take the shared profile slot from
// the application state, hand it with the call's arguments to the matching store function and pass
// its result or error back. They keep no state of their own and return plain results rather than
// tasks, so the store call finishes inside the command. The registration at the end ties each
// command name to its function; the secret commands are registered without an adapter and rely on
// the error conversion defined first.
template <>
struct CommandErrorOf<store::SecretError> {
  // The secret functions go into the table directly, so their error type is turned into a command
  // error here instead of in an adapter. The specialization has to stand before the first use that
  // would instantiate the template for this type.
  static CommandError convert(const store::SecretError& e) {
    return store::secret_error_to_command_error(e);
  }
};

namespace {

using Json = contract::Json;
using Ids = std::vector<std::string>;
using store::ProfileSlot;

// Profiles.
Status<CommandError> profile_open(const AppState& s, std::string_view account_id) {
  // The qualified name picks the store's function, not this adapter of the same name. Opening
  // needs the data folder besides the slot; closing works on the slot alone.
  return store::profile_open(*s.store, s.data_dir, account_id);
}
Status<CommandError> profile_close(const AppState& s) { return store::profile_close(*s.store); }
Result<bool, CommandError> profile_delete(const AppState& s, std::string_view account_id) {
  return store::profile_delete(*s.store, s.data_dir, account_id);
}

// Drafts.
Result<JsonText, CommandError> drafts_list(const AppState& s) {
  // The list arrives as finished JSON text and is wrapped as it is, without being parsed into a
  // Json value and written again, unlike the single-draft commands below.
  auto text = store::drafts_list_text_command(*s.store);
  if (!text) return Err(std::move(text).error());
  return JsonText{std::move(text).value()};
}
Result<Json, CommandError> draft_get(const AppState& s, std::string_view id) {
  return store::draft_get_command(*s.store, id);
}
Result<Json, CommandError> draft_save(const AppState& s, std::string_view account_id,
                                      const Json& draft,
                                      const std::optional<std::string>& base_updated_at) {
  // The base timestamp stays optional down to the store, so a missing value is still
  // distinguishable from an empty text.
  return store::draft_save_command(*s.store, account_id, draft, base_updated_at);
}
Result<Json, CommandError> draft_mark_scheduled(const AppState& s, std::string_view id,
                                                const Ids& post_ids) {
  return store::draft_mark_scheduled_command(*s.store, id, post_ids);
}
Result<Json, CommandError> draft_drop_post_ids(const AppState& s, std::string_view id,
                                               const Ids& post_ids) {
  return store::draft_drop_post_ids_command(*s.store, id, post_ids);
}
Result<Json, CommandError> draft_delete(const AppState& s, std::string_view id) {
  return store::draft_delete_command(*s.store, id);
}

// Image library.
Result<Json, CommandError> library_list(const AppState& s) {
  return store::library_list_command(*s.store);
}
Result<Json, CommandError> library_add(const AppState& s, const Json& image) {
  return store::library_add_command(*s.store, image);
}
Result<RawBytes, CommandError> library_read(const AppState& s, std::string_view file_name) {
  auto bytes = store::library_read_command(*s.store, file_name);
  if (!bytes) return Err(std::move(bytes).error());
  // The image leaves as raw bytes, not as JSON; the buffer is moved so that it is not copied on
  // the way out.
  return RawBytes{std::move(bytes).value()};
}
Result<Json, CommandError> library_touch(const AppState& s, std::string_view id,
                                         std::string_view used_at) {
  return store::library_touch_command(*s.store, id, used_at);
}
Result<bool, CommandError> library_remove(const AppState& s, std::string_view id) {
  return store::library_remove_command(*s.store, id);
}

// Statistics: the stats arguments are typed by the shell before the command runs.
Result<Json, CommandError> post_stats_record(const AppState& s, std::string_view post_id,
                                             std::string_view day,
                                             const ContractArg<contract::PostStats>& stats) {
  // The store receives the typed record inside the wrapper, not the JSON it was read from.
  return store::post_stats_record_command(*s.store, post_id, day, stats.value);
}
Result<Json, CommandError> post_stats_history(const AppState& s, std::string_view post_id) {
  return store::post_stats_history_command(*s.store, post_id);
}
Result<Json, CommandError> post_stats_delete(const AppState& s, const Ids& post_ids) {
  return store::post_stats_delete_command(*s.store, post_ids);
}
Result<Json, CommandError> account_stats_record(const AppState& s, std::string_view channel_id,
                                                std::string_view day,
                                                const ContractArg<contract::AccountStats>& stats) {
  return store::account_stats_record_command(*s.store, channel_id, day, stats.value);
}
Result<Json, CommandError> account_stats_history(const AppState& s, std::string_view channel_id,
                                                 std::string_view from, std::string_view to) {
  return store::account_stats_history_command(*s.store, channel_id, from, to);
}

}  // namespace

// The names after each function belong to its parameters in order, leaving out the application
// state: for draft_save, "accountId", "draft" and "baseUpdatedAt" fill account_id, draft and
// base_updated_at. A changed signature needs its names changed here too.
void add_store_commands(CommandTable& t) {
  t.add("secret_get", &store::secret_get, "key");
  t.add("secret_set", &store::secret_set, "key", "value");
  t.add("secret_remove", &store::secret_remove, "key");

  t.add("profile_open", &profile_open, "accountId");
  t.add("profile_close", &profile_close);
  t.add("profile_delete", &profile_delete, "accountId");

  t.add("drafts_list", &drafts_list);
  t.add("draft_get", &draft_get, "id");
  t.add("draft_save", &draft_save, "accountId", "draft", "baseUpdatedAt");
  t.add("draft_mark_scheduled", &draft_mark_scheduled, "id", "postIds");
  t.add("draft_drop_post_ids", &draft_drop_post_ids, "id", "postIds");
  t.add("draft_delete", &draft_delete, "id");

  t.add("library_list", &library_list);
  t.add("library_add", &library_add, "image");
  t.add("library_read", &library_read, "fileName");
  t.add("library_touch", &library_touch, "id", "usedAt");
  t.add("library_remove", &library_remove, "id");

  t.add("post_stats_record", &post_stats_record, "postId", "day", "stats");
  t.add("post_stats_history", &post_stats_history, "postId");
  t.add("post_stats_delete", &post_stats_delete, "postIds");
  t.add("account_stats_record", &account_stats_record, "channelId", "day", "stats");
  // All three parameters are text views, so swapping "from" and "to" here would still compile and
  // silently reverse the range.
  t.add("account_stats_history", &account_stats_history, "channelId", "from", "to");
}

}  // namespace velmari::shell
