#pragma once
// Where passwords and tokens may go: a server reached over https, or one on this computer.
#include <string>

#include "study/remote/server_config.h"
#include "support/http_client.h"

namespace tavo::remote {

// Why a password or token is not sent to a server that does not protect it, in the interface
// language.
std::string insecure_server_text();

bool protects_credentials(const ServerConfig& server);

// What went wrong on the network, in the interface language ("connection refused").
std::string network_failure_text(http::Failure failure);

}  // namespace tavo::remote
