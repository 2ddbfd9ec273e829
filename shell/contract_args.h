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
  contract::Json value;  // the argument in T's written form
};

template <class T>
struct ArgReader<ContractArg<T>> {
  static Result<ContractArg<T>, std::string> read(const contract::Json& v) {
    auto conformed = contract::conform<T>(v);
    if (!conformed) return Err(std::move(conformed).error());
    return ContractArg<T>{std::move(conformed).value()};
  }
};

// The argument read as T for a command that works on the record itself: read once, where
// ContractArg reads it, writes it back and leaves the command to read that again. Refused with the
// same text as ContractArg.
template <class T>
struct ContractRecord {
  T value;
};

template <class T>
struct ArgReader<ContractRecord<T>> {
  static Result<ContractRecord<T>, std::string> read(const contract::Json& v) {
    auto record = contract::read<T>(v);
    if (!record) return Err(std::move(record).error());
    return ContractRecord<T>{std::move(record).value()};
  }
};

}  // namespace velmari::shell
