#pragma once
// Where passwords and tokens may go: a server reached over https, or one on this computer.
#include "study/remote/server_config.h"

namespace tavo::remote {

// Why a password or token is not sent to a server that does not protect it.
inline constexpr char INSECURE_SERVER_TEXT[] =
    "The server address starts with http://, so your password and sign-in would cross the network "
    "unencrypted. Use the server's https:// address (http:// is accepted only for this computer).";

bool protects_credentials(const ServerConfig& server);

}  // namespace tavo::remote
