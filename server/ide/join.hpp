#pragma once
// Lists as signatures and details show them: "a, b, c".
#include <string>
#include <string_view>
#include <vector>

namespace kez::ide {

inline std::string join(const std::vector<std::string>& parts, std::string_view separator = ", ") {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace kez::ide
