// Any text must give a node list without a crash, and every value must come from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "study/core/static_diagram.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t value_bytes = 0;
  for (const tavo::SgfNode& node : tavo::sgf_main_line_nodes(text))
    for (const tavo::SgfProperty& prop : node) {
      if (prop.id.empty() || prop.values.empty()) std::abort();
      for (char c : prop.id)
        if (c < 'A' || c > 'Z') std::abort();
      for (const auto& v : prop.values) value_bytes += v.size();
    }
  if (value_bytes > size) std::abort();
  return 0;
}
