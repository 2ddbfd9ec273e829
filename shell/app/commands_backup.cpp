// The encrypted backup's commands: staging a key, sealing, merging and restoring envelopes,
// activating or discarding a staged key, and the backup bookkeeping. The adapters hand the
// bodies the keychain, the open-profile slot, the event emitter and the real derivation and
// random source.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backup/commands.h"
#include "backup/keys.h"
#include "backup/secret.h"
#include "shell/app/commands.h"

namespace velmari::shell {

namespace {

// A password argument: a text, wiped when the task drops it. A value of another type is refused
// with its JSON type only, never with the value itself.
struct Password {
  backup::Secret text;
};

}  // namespace

// Stands between two unnamed namespaces because a specialization must be declared in a namespace
// that encloses its template. It also has to come before add_backup_commands, whose registrations
// need it to read a Password parameter.
template <>
struct ArgReader<Password> {
  static Result<Password, std::string> read(const contract::Json& v) {
    if (!v.is_string()) {
      return Err(std::string("invalid type: ") + v.type_name() + ", expected a string");
    }
    // `get_ref` borrows the string inside the JSON value, so the only copy made here is the one
    // that Secret owns.
    return Password{backup::Secret::copy_of(v.get_ref<const std::string&>())};
  }
};

namespace {

using Json = contract::Json;

// Bundles what sealing, merging and restoring have in common; the other commands pass their few
// dependencies directly. The values are matched to the members of BackupServices by position, so
// their order must follow that type. `s.store` is dereferenced and must not be null.
backup::BackupServices services(App& app, store::Secrets& secrets, const AppState& s) {
  return {secrets, *s.store, app.events(), backup::system_key_derivation(),
          backup::system_random(), s.data_dir};
}

// Takes no AppState, so staging works from the keychain, the password and the account id without
// touching the profile slot. The view borrows from `password`, which outlives the call.
Status<CommandError> backup_stage(store::Secrets& secrets, const Password& password,
                                  std::string_view account_id) {
  return backup::stage_backup_key(secrets, backup::system_key_derivation(),
                                  backup::system_random(), password.text.view(), account_id);
}

Result<JsonText, CommandError> backup_seal(App& app, store::Secrets& secrets, const AppState& s,
                                           std::string_view account_id, bool pending) {
  auto svc = services(app, secrets, s);
  // An error from the body leaves the function here, unchanged; only a success reaches the
  // JsonText below, which takes the text over without parsing it.
  VELMARI_ASSIGN_OR_RETURN(std::string text, backup::seal_backup(svc, account_id, pending));
  return JsonText{std::move(text)};
}

Result<JsonText, CommandError> backup_merge(App& app, store::Secrets& secrets, const AppState& s,
                                            std::string_view account_id,
                                            std::string_view envelope) {
  auto svc = services(app, secrets, s);
  VELMARI_ASSIGN_OR_RETURN(std::string text, backup::merge_backup(svc, account_id, envelope));
  return JsonText{std::move(text)};
}

// Unlike backup_merge, this takes a password of its own, which is handed to the body together with
// the envelope.
Result<JsonText, CommandError> backup_restore(App& app, store::Secrets& secrets,
                                              const AppState& s, const Password& password,
                                              std::string_view account_id,
                                              std::string_view envelope) {
  auto svc = services(app, secrets, s);
  VELMARI_ASSIGN_OR_RETURN(std::string text, backup::restore_backup(svc, password.text.view(),
                                                                    account_id, envelope));
  return JsonText{std::move(text)};
}

// Needs the profile slot as well as the keychain, but no password, derivation or random source.
Status<CommandError> backup_activate(store::Secrets& secrets, const AppState& s,
                                     std::string_view account_id, std::int64_t revision,
                                     std::string_view fingerprint) {
  return backup::activate_backup(secrets, *s.store, account_id, revision, fingerprint);
}

// Gets the keychain alone: no account id is asked for, and the profile slot is not involved.
Status<CommandError> backup_discard(store::Secrets& secrets) {
  return backup::discard_backup(secrets);
}

Result<JsonText, CommandError> backup_status(store::Secrets& secrets, const AppState& s,
                                             std::string_view account_id) {
  VELMARI_ASSIGN_OR_RETURN(std::string text, backup::backup_status(secrets, *s.store, account_id, s.data_dir));
  return JsonText{std::move(text)};
}

// The fingerprint is optional here, and its absence is passed on to the body as an empty optional;
// backup_activate requires one.
Status<CommandError> backup_mark(const AppState& s, std::int64_t revision,
                                 const std::optional<std::string>& fingerprint) {
  return backup::mark_backup(*s.store, revision, fingerprint);
}

Status<CommandError> backup_forget(store::Secrets& secrets, const AppState& s) {
  return backup::forget_backup(secrets, *s.store);
}

}  // namespace

// The keys name only the parameters that come from JSON, in order; App, Secrets and AppState are
// supplied by the table and get no key. For backup_restore, "password", "accountId" and "envelope"
// therefore fill the fourth, fifth and sixth parameters. Swapping "accountId" and "envelope" would
// still compile, since both are string views, and would hand each text to the wrong parameter.
void add_backup_commands(CommandTable& t) {
  t.add("backup_stage", &backup_stage, "password", "accountId");
  t.add("backup_seal", &backup_seal, "accountId", "pending");
  t.add("backup_merge", &backup_merge, "accountId", "envelope");
  t.add("backup_restore", &backup_restore, "password", "accountId", "envelope");
  t.add("backup_activate", &backup_activate, "accountId", "revision", "fingerprint");
  t.add("backup_discard", &backup_discard);
  t.add("backup_status", &backup_status, "accountId");
  t.add("backup_mark", &backup_mark, "revision", "fingerprint");
  t.add("backup_forget", &backup_forget);
}

}  // namespace velmari::shell
