/*
 * Every call to ServerStore::sync_progress throws a runtime_error, whatever its arguments.
 */
#include "server/server_store.h"

#include <stdexcept>

namespace tavo::server {

nlohmann::json ServerStore::sync_progress(std::int64_t, const nlohmann::json&) {
  throw std::runtime_error("progress sync is not available yet");
}

}  // namespace tavo::server
