#pragma once
// The language server's identities. Files, source roots and projects are
// numbered by the server; definitions and modules by the identity interner.
// Each is its own type so that one kind of number is never passed where
// another is meant.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace kez::analysis {

template <class Tag>
struct U32Id {
  std::uint32_t value = 0;

  constexpr U32Id() = default;
  constexpr explicit U32Id(std::uint32_t raw) : value(raw) {}

  friend constexpr bool operator==(U32Id, U32Id) = default;
  friend constexpr auto operator<=>(U32Id, U32Id) = default;
};

struct FileIdTag {
  static constexpr std::string_view name = "FileId";
};
struct SourceRootIdTag {
  static constexpr std::string_view name = "SourceRootId";
};
struct ProjectIdTag {
  static constexpr std::string_view name = "ProjectId";
};
struct DefIdTag {
  static constexpr std::string_view name = "DefId";
};
struct ModuleIdTag {
  static constexpr std::string_view name = "ModuleId";
};

using FileId = U32Id<FileIdTag>;
using SourceRootId = U32Id<SourceRootIdTag>;
using ProjectId = U32Id<ProjectIdTag>;
// Index into the interner's definition slots.
using DefId = U32Id<DefIdTag>;
// Definition ids from this one up are never handed out by the interner: the
// standard library's own types (those no built-in type stands for) are
// named by them, so a written `AnnotationEntry` is a type like a program's.
inline constexpr std::uint32_t FIRST_RESERVED_DEF_ID = 0xFFFF0000u;
// Index into the interner's module slots; a number space apart from DefId.
using ModuleId = U32Id<ModuleIdTag>;

// The debug form, e.g. "FileId(3)"; fixed stop messages print ids this way.
template <class Tag>
std::string debug_form(U32Id<Tag> id) {
  std::string out(Tag::name);
  out += '(';
  out += std::to_string(id.value);
  out += ')';
  return out;
}

template <class Tag>
std::ostream& operator<<(std::ostream& out, U32Id<Tag> id) {
  return out << Tag::name << '(' << id.value << ')';
}

}  // namespace kez::analysis

template <class Tag>
struct std::hash<kez::analysis::U32Id<Tag>> {
  std::size_t operator()(kez::analysis::U32Id<Tag> id) const noexcept {
    return std::hash<std::uint32_t>{}(id.value);
  }
};
