#include "study/remote/secure_server.h"

namespace tavo::remote {

bool protects_credentials(const ServerConfig& server) {
  if (server.base_url.rfind("https://", 0) == 0) return true;
  const std::string& host = server.host;
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace tavo::remote
