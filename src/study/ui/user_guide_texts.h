#pragma once
// The user guide, one fixed text per language.
#include <string>

namespace tavo {

// "uk" gives the Ukrainian guide; any other code the English one.
const std::string& user_guide_text(const std::string& language);

}  // namespace tavo
