/*
 * Folds text so searches can match names regardless of case. Pure ASCII is lowered byte by byte.
 * Anything else goes through ICU's UTF-8 case folding with one process-wide case map, and falls
 * back to ASCII lowering when the map could not be opened or folding fails. name_holds folds the
 * name on every call but takes the search text already folded, so a caller folds the search text
 * once with fold_for_search and reuses it for every name.
 */
#include "server/store/text_fold.h"

#include <memory>

#include <unicode/ucasemap.h>

namespace tavo::server {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// One for the process: folding with a case map only reads it.
const UCaseMap* case_map() {
  // Opened once by the static's initialisation; a failed open leaves a null pointer, and every
  // later call then takes the ASCII path.
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> opened(ucasemap_open("", U_FOLD_CASE_DEFAULT, &error));
    return U_FAILURE(error) ? nullptr : std::move(opened);
  }();
  return map.get();
}

std::string ascii_folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string fold_for_search(std::string_view text) {
  bool ascii = true;
  // One byte at 0x80 or above is enough to need ICU: "Strasse" stays on the cheap path, "Straße"
  // does not.
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  const UCaseMap* map = case_map();
  if (ascii || map == nullptr) return ascii_folded(text);
  // ICU copies ill-formed sequences unchanged.
  std::string out(text.size() + text.size() / 2 + 16, '\0');
  UErrorCode error = U_ZERO_ERROR;
  std::int32_t size = ucasemap_utf8FoldCase(map, out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                                            static_cast<std::int32_t>(text.size()), &error);
  // On overflow ICU has put the exact length needed into size; the buffer is made exactly that
  // long and folding runs once more.
  if (error == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(size), '\0');
    error = U_ZERO_ERROR;
    size = ucasemap_utf8FoldCase(map, out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                                 static_cast<std::int32_t>(text.size()), &error);
  }
  if (U_FAILURE(error)) return ascii_folded(text);
  out.resize(static_cast<std::size_t>(size));
  return out;
}

bool name_holds(std::string_view name, std::string_view folded_text) {
  return fold_for_search(name).find(folded_text) != std::string::npos;
}

}  // namespace tavo::server
