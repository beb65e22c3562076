#pragma once
// Named loggers, one per module. Only warnings and errors are shown unless the level
// is lowered (TAVO_LOG_LEVEL=debug|info|warn|error|off).
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace tavo::log {

// The logger with this module name, created on first use and writing to stderr.
std::shared_ptr<spdlog::logger> get(const std::string& name);

}  // namespace tavo::log
