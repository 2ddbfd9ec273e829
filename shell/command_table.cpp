// The command handler: name lookup, one task per call, one answer per task.
#include "shell/command_table.h"

#include <cstdio>
#include <cstdlib>

namespace velmari::shell {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  std::string out = "invalid args `";
  out.append(key);
  out += "` for command `";
  out.append(command);
  out += "`: ";
  out.append(reason);
  return out;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out.append(command);
  out += " missing required key ";
  out.append(key);
  return out;
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out.append(command);
  out += " expected a value for key ";
  out.append(key);
  out += " but the IPC call used a bytes payload";
  return out;
}

std::string state_not_managed_text(std::string_view command) {
  std::string out = "state not managed for command `";
  out.append(command);
  out += "`: the application state is not registered";
  return out;
}

CommandError internal_error(std::string description) {
  return CommandError{"internal", std::move(description)};
}

std::string command_not_found_text(std::string_view command) {
  std::string out = "Command ";
  out.append(command);
  out += " not found";
  return out;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, runner] : commands_) out.push_back(name);
  return out;
}

void CommandTable::insert(std::string name, Runner runner) {
  auto [it, inserted] = commands_.emplace(std::move(name), std::move(runner));
  if (!inserted) {
    std::fprintf(stderr, "velmari: command %s registered twice\n", it->first.c_str());
    std::abort();
  }
}

namespace {

// Keeps the call (name, body, headers) alive for as long as the task reads from it.
Task<Response> run_call(const std::function<Task<Response>(App&, const std::string&, InvokeBody&,
                                                           Headers&)>* runner,
                        App* app, std::shared_ptr<Invoke> call) {
  co_return co_await (*runner)(*app, call->command, call->body, call->headers);
}

}  // namespace

bool handle_command(const CommandTable& table, TaskRuntime& runtime, App& app, Invoke&& call) {
  auto it = table.commands_.find(call.command);
  if (it == table.commands_.end()) return false;
  auto shared = std::make_shared<Invoke>(std::move(call));
  Responder respond = std::move(shared->respond);
  runtime.spawn<Response>(
      run_call(&it->second, &app, shared),
      [respond = std::move(respond)](Result<Response, std::string> outcome) mutable {
        Response response = outcome ? std::move(outcome).value()
                                    : Response::error(command_error_to_json(
                                          internal_error(std::move(outcome).error())));
        // The host's delivery is outside the task; a fault there must not take the worker down.
        try {
          respond(std::move(response));
        } catch (...) {
        }
      });
  return true;
}

CommandHandler make_command_handler(std::shared_ptr<const CommandTable> table,
                                    std::shared_ptr<TaskRuntime> runtime) {
  // Members go in reverse order: the runtime first, which waits for every task, and only then
  // the table whose entries those tasks run.
  struct Handler {
    std::shared_ptr<const CommandTable> table;
    std::shared_ptr<TaskRuntime> runtime;
    bool operator()(App& app, Invoke&& call) const {
      return handle_command(*table, *runtime, app, std::move(call));
    }
  };
  return Handler{std::move(table), std::move(runtime)};
}

}  // namespace velmari::shell
