#pragma once
// Loading the launcher settings at setup.

#include "config/settings.hpp"
#include "core/states.hpp"

namespace pw::config {

// The record to start with. `log` is the open log file; the caller holds its lock for the whole
// call, so this writes its "[Settings]" lines straight into it.
LauncherSettings load_launcher_settings(const App& app, LogFile& log);

}  // namespace pw::config
