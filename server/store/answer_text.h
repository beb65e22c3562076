#pragma once
// A search's answer written as text without building its JSON tree first: the same bytes as the
// library's serializer gives for the tree (compact, members in name order, malformed UTF-8
// replaced), so that a store may write pages as it reads them.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavo::server {

// A JSON string of `text`.
void append_json_string(std::string& out, std::string_view text);
// What follows a page's games: `],"page":…,"pages":…,"total":…}`.
void append_page_tail(std::string& out, std::int64_t total, std::int64_t page, std::int64_t pages);
// The number of pages of `total` matches, at least one.
inline std::int64_t page_count(std::int64_t total, std::int64_t limit) {
  return std::max<std::int64_t>(1, (total + limit - 1) / limit);
}

}  // namespace tavo::server
