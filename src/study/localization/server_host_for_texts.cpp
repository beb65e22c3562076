#include "study/localization/localization.h"

namespace tavo {

// Stands in until the server client provides the host of its configured base address;
// the catalogue asks on every lookup, so a later change of that address shows at once.
std::string server_host_for_texts() { return "127.0.0.1"; }

}  // namespace tavo
