#pragma once
// Strict forms of the stamps that travel between clients and the server: "YYYY-MM-DD" (a real
// date) and "YYYY-MM-DDTHH:MM:SS" (optionally with a fraction and a final Z).
#include <string>

namespace tavo::clock {

bool is_iso_date(const std::string& text);
bool is_iso_stamp(const std::string& text);

}  // namespace tavo::clock
