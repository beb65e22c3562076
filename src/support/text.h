#pragma once
// Small text helpers shared by the forms, the server client and the server.
#include <string>
#include <string_view>

namespace tavo {

// The text without ASCII white space (blank, tab, line breaks, form feed, vertical tab) at
// either end.
std::string strip_blanks(std::string_view text);

}  // namespace tavo
