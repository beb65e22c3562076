/*
 * Turns the HTTP client's failure kinds into interface-language texts and decides whether a server
 * may be sent a password or token.
 */
#include "study/remote/secure_server.h"

#include "study/localization/localization.h"

namespace tavo::remote {

std::string insecure_server_text() { return tr("insecure_server"); }

std::string network_failure_text(http::Failure failure) {
  switch (failure) {
    case http::Failure::none: return "";
    case http::Failure::name_lookup: return tr("net_name_lookup");
    case http::Failure::refused: return tr("net_refused");
    case http::Failure::timeout: return tr("net_timeout");
    case http::Failure::tls: return tr("net_tls");
    case http::Failure::too_large: return tr("net_too_large");
    case http::Failure::no_answer: return tr("net_no_answer");
    case http::Failure::cancelled: return tr("net_cancelled");
    // Failure::other leaves the switch without returning, so it gets the general text below.
    case http::Failure::other: break;
  }
  return tr("net_other");
}

bool protects_credentials(const ServerConfig& server) {
  // The https check is on base_url's prefix; any other scheme passes only for a loopback host, and
  // "localhost" matches because host is already lower-case.
  if (server.base_url.rfind("https://", 0) == 0) return true;
  const std::string& host = server.host;
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace tavo::remote
