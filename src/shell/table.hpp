#pragma once
// The command table, one file per subsystem: each row names the command, whether it runs
// synchronously, its keys in extraction order with their kinds, and binds the extracted
// values to the subsystem's body (typed rows, shell/row.hpp).

#include "shell/dispatcher.hpp"
#include "shell/row.hpp"

#include <vector>

namespace pw::shell {

inline constexpr bool kSync = true;
inline constexpr bool kAsync = false;
using K = Kind;

std::vector<Command> config_commands();
std::vector<Command> files_commands();
std::vector<Command> online_commands();
std::vector<Command> catalog_commands();

}  // namespace pw::shell
