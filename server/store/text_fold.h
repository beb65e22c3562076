#pragma once
// How a search text is compared with the names it may be part of, the same on every store:
// both folded by Unicode's full case folding (ICU), so that letters of every script match in
// either case ("шевченко" finds "Шевченко", "strasse" finds "Straße"); bytes that are no valid
// UTF-8 are compared as they are.
#include <string>
#include <string_view>

namespace tavo::server {

std::string fold_for_search(std::string_view text);

// Whether `name` holds the search text whose folded form is `folded_text`.
bool name_holds(std::string_view name, std::string_view folded_text);

}  // namespace tavo::server
