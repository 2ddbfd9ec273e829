// The command table: from a command's name to the one function that serves it, and the handler
// that turns a call into a task on the runtime.
//
// A command is registered with one line naming the command, the function and the camelCase keys of
// its JSON arguments in parameter order, as shell/app/commands_store.cpp does:
//
//     t.add("secret_set", &store::secret_set, "key", "value");
//     t.add("profile_open", &profile_open, "accountId");
//
// The function's parameters say what the task hands it, in their declared order: `App&` (the
// running application), managed state (`State<T>`, or `const T&` for a type marked with
// `is_managed_state`), `RawRequest` (the body and headers of a raw-body command), and otherwise one
// JSON argument per key, read by `ArgReader`. It returns `Result<T, E>`, or `Task<Result<T, E>>`
// when it awaits other work; T is written by `AnswerWriter`, and an error E other than
// `CommandError` becomes one through `CommandErrorOf<E>`.
//
// Invariants: names match exactly, byte for byte; a name that was not registered is not taken
// (the host answers "Command {} not found"), so a subsystem that is not built has no commands at
// all. Every taken call is answered exactly once, by its task: with the answer, with the command
// error, with a plain-text rejection when a parameter cannot be read (the body has not run), or
// with the command error of code "internal" when the body ended by an exception.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"
#include "shell/args.h"
#include "shell/command_error.h"
#include "shell/host.h"
#include "shell/invoke.h"
#include "shell/managed_state.h"
#include "shell/runtime.h"

namespace velmari::shell {

// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);
// "command {command} missing required key {key}".
std::string missing_key_text(std::string_view command, std::string_view key);
// The rejection of a JSON argument read from a raw body.
std::string bytes_payload_text(std::string_view command, std::string_view key);
// The rejection when a command's managed state has not been registered.
std::string state_not_managed_text(std::string_view command);
// The command error of a body that ended by an exception, with the runtime's description.
CommandError internal_error(std::string description);

// How a command's own error type becomes the command error at the boundary. A subsystem whose
// commands return their own error specialises it next to the registration of those commands.
template <class E>
struct CommandErrorOf;  // static CommandError convert(const E&);
template <>
struct CommandErrorOf<CommandError> {
  static const CommandError& convert(const CommandError& e) { return e; }
};

// The type an argument parameter is read into: itself, except that a text view is read into a
// text owned by the task and handed to the body as a view of it.
template <class D>
struct ArgStorage {
  using type = D;
};
template <>
struct ArgStorage<std::string_view> {
  using type = std::string;
};

namespace detail {

enum class ParamKind { App, State, Raw, Arg };

template <class T>
struct StateWrapper : std::false_type {};
template <class T>
struct StateWrapper<State<T>> : std::true_type {
  using type = T;
};

template <class P>
constexpr ParamKind param_kind() {
  using D = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<D, App>) return ParamKind::App;
  else if constexpr (StateWrapper<D>::value || is_managed_state<D>) return ParamKind::State;
  else if constexpr (std::is_same_v<D, RawRequest>) return ParamKind::Raw;
  else return ParamKind::Arg;
}

template <class P>
using StateType = std::conditional_t<StateWrapper<std::remove_cvref_t<P>>::value,
                                     typename StateWrapper<std::remove_cvref_t<P>>::type,
                                     std::remove_cvref_t<P>>;

template <class R>
struct ReturnTraits : std::false_type {};
template <class T, class E>
struct ReturnTraits<Result<T, E>> : std::true_type {
  static constexpr bool is_async = false;
};
template <class T, class E>
struct ReturnTraits<Task<Result<T, E>>> : std::true_type {
  static constexpr bool is_async = true;
};

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... P>
struct Signature<R (*)(P...)> {
  using Return = R;
  using Params = std::tuple<P...>;
};
template <class R, class... P>
struct Signature<R (&)(P...)> : Signature<R (*)(P...)> {};
template <class C, class R, class... P>
struct Signature<R (C::*)(P...) const> : Signature<R (*)(P...)> {};
template <class C, class R, class... P>
struct Signature<R (C::*)(P...)> : Signature<R (*)(P...)> {};

// What the task keeps for one parameter until the body runs.
template <class P>
struct Slot {
  static constexpr ParamKind kind = param_kind<P>();
  using Stored = std::conditional_t<
      kind == ParamKind::App, App*,
      std::conditional_t<kind == ParamKind::State, StateType<P>*,
                         std::conditional_t<kind == ParamKind::Raw, RawRequest,
                                            typename ArgStorage<std::remove_cvref_t<P>>::type>>>;
};

template <class P, class Stored>
decltype(auto) pass(Stored& stored) {
  constexpr ParamKind kind = param_kind<P>();
  using D = std::remove_cvref_t<P>;
  if constexpr (kind == ParamKind::App) {
    return static_cast<App&>(*stored);
  } else if constexpr (kind == ParamKind::State) {
    if constexpr (StateWrapper<D>::value) {
      return State<StateType<P>>{*stored};
    } else {
      return static_cast<StateType<P>&>(*stored);
    }
  } else if constexpr (std::is_same_v<D, std::string_view>) {
    return std::string_view(stored);
  } else if constexpr (std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>) {
    return static_cast<D&>(stored);
  } else {
    return static_cast<D&&>(stored);
  }
}

struct CallInput {
  App& app;
  const std::string& command;
  InvokeBody& body;
  Headers& headers;
};

// Reads one parameter into `out`; on failure sets `rejection` and answers false.
template <class P>
bool read_param(CallInput& in, std::string_view key,
                std::optional<typename Slot<P>::Stored>& out, std::string& rejection) {
  constexpr ParamKind kind = param_kind<P>();
  using D = typename ArgStorage<std::remove_cvref_t<P>>::type;
  if constexpr (kind == ParamKind::App) {
    out.emplace(&in.app);
  } else if constexpr (kind == ParamKind::State) {
    auto* state = in.app.state().template try_get<StateType<P>>();
    if (state == nullptr) {
      rejection = state_not_managed_text(in.command);
      return false;
    }
    out.emplace(state);
  } else if constexpr (kind == ParamKind::Raw) {
    out.emplace(RawRequest{std::move(in.body), std::move(in.headers)});
  } else {
    if (in.body.is_raw()) {
      rejection = invalid_args_text(key, in.command, bytes_payload_text(in.command, key));
      return false;
    }
    if (in.body.is_unreadable()) {
      rejection = invalid_args_text(key, in.command, in.body.unreadable_reason());
      return false;
    }
    const contract::Json& args = in.body.as_json();
    const contract::Json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(key);
      if (it != args.end()) value = &*it;
    }
    if (value == nullptr) {
      if constexpr (is_optional_arg<D>) {
        out.emplace(D{});
        return true;
      } else {
        rejection = invalid_args_text(key, in.command, missing_key_text(in.command, key));
        return false;
      }
    }
    auto read = ArgReader<D>::read(*value);
    if (!read) {
      rejection = invalid_args_text(key, in.command, read.error());
      return false;
    }
    out.emplace(std::move(read).value());
  }
  return true;
}

template <class Value, class E>
Response answer(Result<Value, E> result) {
  if (!result) return Response::error(command_error_to_json(CommandErrorOf<E>::convert(result.error())));
  return AnswerWriter<std::remove_cvref_t<Value>>::write(std::move(result).value());
}

template <class... P>
constexpr std::size_t count_keys() {
  return (std::size_t{0} + ... + (param_kind<P>() == ParamKind::Arg ? 1 : 0));
}

template <class... P>
constexpr std::size_t key_index(std::size_t param) {
  constexpr std::array<ParamKind, sizeof...(P)> kinds{param_kind<P>()...};
  std::size_t k = 0;
  for (std::size_t j = 0; j < param; ++j) {
    if (kinds[j] == ParamKind::Arg) ++k;
  }
  return k;
}

template <class F, class R, class... P, std::size_t... I>
Task<Response> run_command(F fn, std::array<std::string_view, count_keys<P...>()> keys,
                           CallInput in, std::index_sequence<I...>) {
  std::tuple<std::optional<typename Slot<P>::Stored>...> slots;
  std::string rejection;
  const auto key_of = [&](std::size_t param) -> std::string_view {
    if constexpr (sizeof...(I) == 0 || count_keys<P...>() == 0) {
      (void)param;
      return {};
    } else {
      const std::size_t k = key_index<P...>(param);
      return k < keys.size() ? keys[k] : std::string_view{};
    }
  };
  const bool read = (read_param<P>(in, key_of(I), std::get<I>(slots), rejection) && ...);
  if (!read) co_return Response::rejected(std::move(rejection));
  if constexpr (ReturnTraits<R>::is_async) {
    co_return answer(co_await fn(pass<P>(*std::get<I>(slots))...));
  } else {
    co_return answer(fn(pass<P>(*std::get<I>(slots))...));
  }
}

template <class F, class R, class... P>
struct Binder;
template <class F, class R, class... P>
struct Binder<F, R, std::tuple<P...>> {
  static constexpr std::size_t kKeys = count_keys<P...>();
  static Task<Response> run(F fn, std::array<std::string_view, kKeys> keys, CallInput in) {
    return run_command<F, R, P...>(std::move(fn), keys, in, std::index_sequence_for<P...>{});
  }
};

}  // namespace detail

class CommandTable {
 public:
  // Registers `name`, served by `fn`, whose JSON arguments are read under `keys` in the order of
  // its argument parameters. A name registered twice is a programming fault and aborts.
  template <class F, class... Keys>
  void add(std::string name, F fn, Keys... keys) {
    using Sig = detail::Signature<F>;
    using Binder = detail::Binder<F, typename Sig::Return, typename Sig::Params>;
    static_assert(detail::ReturnTraits<typename Sig::Return>::value,
                  "a command returns Result<T, E> or Task<Result<T, E>>");
    static_assert(sizeof...(Keys) == Binder::kKeys,
                  "one key per JSON argument parameter, in parameter order");
    std::array<std::string_view, Binder::kKeys> key_array{std::string_view(keys)...};
    Runner runner = [fn = std::move(fn), key_array](App& app, const std::string& command,
                                                    InvokeBody& body, Headers& headers) {
      return Binder::run(fn, key_array, detail::CallInput{app, command, body, headers});
    };
    insert(std::move(name), std::move(runner));
  }

  bool contains(std::string_view name) const { return commands_.find(name) != commands_.end(); }
  std::vector<std::string> names() const;

 private:
  friend bool handle_command(const CommandTable&, TaskRuntime&, App&, Invoke&&);
  using Runner =
      std::function<Task<Response>(App&, const std::string&, InvokeBody&, Headers&)>;
  void insert(std::string name, Runner runner);

  std::map<std::string, Runner, std::less<>> commands_;
};

// Takes one call: for a registered name, starts its task on `runtime` and answers true at once;
// for any other name answers false and leaves the call untouched (the host rejects it with
// `command_not_found_text`). Never waits for a command.
bool handle_command(const CommandTable& table, TaskRuntime& runtime, App& app, Invoke&& call);

// The handler a host installs: `handle_command` over a table and a runtime that outlive it.
CommandHandler make_command_handler(std::shared_ptr<const CommandTable> table,
                                    std::shared_ptr<TaskRuntime> runtime);

}  // namespace velmari::shell
