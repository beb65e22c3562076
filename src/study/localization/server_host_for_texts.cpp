#include "study/localization/localization.h"
#include "study/remote/server_config.h"

namespace tavo {

// Asked on every lookup, so a later change of the server address shows at once.
std::string server_host_for_texts() { return remote::current_server().host; }

}  // namespace tavo
