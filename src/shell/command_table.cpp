/*
 * Builds the command table on first call by moving the config, files, online and catalog rows, in
 * that order, into one static vector.
 */
#include "shell/table.hpp"

namespace pw::shell {

const std::vector<Command>& command_table() {
    static const std::vector<Command> table = [] {
        std::vector<Command> t;
        for (auto part : {config_commands(), files_commands(), online_commands(), catalog_commands()})
            for (auto& c : part) t.push_back(std::move(c));
        return t;
    }();
    return table;
}

}  // namespace pw::shell
