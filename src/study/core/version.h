#pragma once

namespace tavo {

// The program's version, shown in the about box and sent nowhere else.
const char* version();

}  // namespace tavo
