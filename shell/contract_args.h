// Command arguments read through a contract type: the argument must read as T, and the command
// receives it in T's written form. A value that does not read is rejected before the command runs
// with "invalid args `{key}` for command `{name}`: {the contract reader's text}".
#pragma once

#include <utility>

#include "contract/conform.h"
#include "shell/args.h"

namespace velmari::shell {

template <class T>
struct ContractArg {
  nlohmann::json value;  // the argument in T's written form
};

template <class T>
struct ArgReader<ContractArg<T>> {
  static Result<ContractArg<T>, std::string> read(const nlohmann::json& v) {
    auto conformed = contract::conform<T>(v);
    if (!conformed) return Err(std::move(conformed).error());
    return ContractArg<T>{std::move(conformed).value()};
  }
};

}  // namespace velmari::shell
