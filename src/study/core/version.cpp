#include "study/core/version.h"

namespace tavo {

const char* version() { return "0.1.0"; }

}  // namespace tavo
