#pragma once
// The files of the standard library as built into the program: generated at
// build time from common/resources/std/, sorted by name.
#include <cstddef>
#include <span>
#include <string_view>

namespace kez::resources {

struct EmbeddedFile {
  std::string_view path;  // relative to the tree's root
  std::span<const unsigned char> bytes;
};

std::span<const EmbeddedFile> embedded_resources();

}  // namespace kez::resources
