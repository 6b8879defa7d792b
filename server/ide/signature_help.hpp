#pragma once
// The signature of the call around the cursor and the parameter the cursor
// is on, shown while arguments are typed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/ide/host.hpp"

namespace kez::ide {

struct SignatureHelpResult {
  // "fn({}) -> {}": the parameter labels joined by ", ", then the return type.
  std::string label;
  // "name: type", or the type alone where the name is not known; a method's
  // receiver is never one of them.
  std::vector<std::string> parameters;
  std::uint32_t active_parameter = 0;  // an index into `parameters`, 0 when there are none
  friend bool operator==(const SignatureHelpResult&, const SignatureHelpResult&) = default;
};

// The innermost call or method call whose range holds the offset; none
// outside every call, or when what is called has no callable type.
std::optional<SignatureHelpResult> signature_help(const Analysis& analysis, const ProjectPosition& position);

}  // namespace kez::ide
