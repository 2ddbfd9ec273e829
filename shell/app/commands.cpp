// The command table of the application: `app_commands` gathers the commands of every subsystem
// that is built, each subsystem's lines in a file of its own (commands_<subsystem>.cpp).
//
// A name that is not listed answers "Command {} not found": a subsystem that is not built has no
// commands, never stand-ins.
#include "shell/app/commands.h"

namespace velmari::shell {

CommandTable app_commands() {
  CommandTable t;
  add_store_commands(t);
  add_media_commands(t);
  add_export_commands(t);
  add_bridge_commands(t);
  add_calendar_commands(t);
  add_update_commands(t);
  add_backup_commands(t);
  return t;
}

}  // namespace velmari::shell
