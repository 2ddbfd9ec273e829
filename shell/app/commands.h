// The application's command table, one registration function per subsystem. Each line of those
// functions leads from a command's name to the one function that serves it, with the camelCase
// keys of its JSON arguments in parameter order; the adapters there only take the open profile
// (or other managed state) and hand the subsystem's body its parameters.
#pragma once

#include "core/command_error.h"
#include "core/result.h"
#include "shell/app/app_state.h"
#include "shell/command_table.h"

namespace velmari::shell {

CommandTable app_commands();

void add_store_commands(CommandTable& t);
void add_media_commands(CommandTable& t);
void add_export_commands(CommandTable& t);
void add_bridge_commands(CommandTable& t);
void add_calendar_commands(CommandTable& t);
void add_update_commands(CommandTable& t);
void add_backup_commands(CommandTable& t);

}  // namespace velmari::shell
