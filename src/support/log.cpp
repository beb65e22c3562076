/*
 * Hands out one spdlog logger per name. The first call for a name builds it on one stderr sink
 * shared by every logger created here and registers it; later calls return the registered logger.
 */
#include "support/log.h"

#include <cstdlib>
#include <mutex>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace tavo::log {
namespace {

spdlog::level::level_enum default_level() {
  const char* env = std::getenv("TAVO_LOG_LEVEL");
  if (env && *env) return spdlog::level::from_str(env);
  return spdlog::level::warn;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(const std::string& name) {
  // The lock makes lookup and registration one step, so two threads asking for a new name cannot
  // both register it.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(name)) return existing;
  static auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  auto logger = std::make_shared<spdlog::logger>(name, sink);
  logger->set_level(default_level());
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace tavo::log
