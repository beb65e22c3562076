/*
 * Returns the program's version as a fixed string literal.
 */
#include "study/core/version.h"

namespace tavo {

const char* version() { return "2.0.1"; }

}  // namespace tavo
