#pragma once
// Ignore rules of a workspace folder or library directory: the patterns of
// its own ".gitignore", ".ignore" and ".kezignore", read with the usual
// gitignore meaning, judging paths relative to that directory. Ignore files
// in subdirectories, global excludes and the repository itself play no part.
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kez::lsp {

enum class IgnoreVerdict : std::uint8_t {
  Unmatched,    // no pattern matches the path itself
  Ignored,      // the last matching pattern excludes it
  Whitelisted,  // the last matching pattern is a negation ("!...")
};

class IgnoreMatcher {
 public:
  // The files read by `project_ignore`, in the order their patterns apply.
  static constexpr std::string_view kFileNames[] = {".gitignore", ".ignore", ".kezignore"};

  explicit IgnoreMatcher(std::filesystem::path anchor) : anchor_(std::move(anchor)) {}

  // Appends the patterns of one ignore file's text; later patterns override
  // earlier ones. Lines that do not form a pattern (an unclosed "[", an
  // unknown "[:class:]", a trailing lone "\") are dropped, the rest kept.
  void add_patterns(std::string_view text);

  const std::filesystem::path& anchor() const { return anchor_; }
  bool empty() const { return patterns_.empty(); }

  // The verdict of the last pattern matching `relative` itself: a path
  // below the anchor, components separated by "/", no "." or ".." parts,
  // no leading or trailing "/". Parent directories are not consulted.
  IgnoreVerdict verdict(std::string_view relative, bool is_dir) const;

  // The walk rule: true when the path or any of its parent directories
  // below the anchor is ignored. A whitelisted path inside an ignored
  // directory stays skipped, as in git.
  bool skips(std::string_view relative, bool is_dir) const;

  // `skips` for a path spelled from the anchor (for instance the anchor
  // joined with entry names during a walk). A path that is not below the
  // anchor, lexically, is not judged: false.
  bool skips_path(const std::filesystem::path& path, bool is_dir) const;

 private:
  // One position of a compiled pattern; matching runs the positions as a
  // set of states over the text, so time stays linear in the text for any
  // number of "*" and "**".
  struct Step {
    enum class Kind : std::uint8_t {
      Byte,         // exactly `byte`
      AnyButSlash,  // "?"
      Class,        // "[...]", `sets[set]`; never "/"
      Star,         // "*": any run of bytes other than "/"
      AnyRun,       // "/**" at the end: any run of bytes
      DirPrefix,    // "**/": nothing, or any run ending in "/"
      DirInner,     // the second state of DirPrefix: inside a skipped run
    };
    Kind kind;
    unsigned char byte = 0;
    std::uint32_t set = 0;
  };
  struct Pattern {
    std::vector<Step> steps;
    std::vector<std::bitset<256>> sets;
    std::optional<std::string> literal;  // set when the pattern has no wildcard
    bool negated = false;
    bool dir_only = false;
    bool anchored = false;  // matched against the whole path, else the last component
  };
  static std::optional<Pattern> compile(std::string_view line);
  static void match_boundaries(const Pattern& pattern, std::string_view text, std::vector<char>& hits);
  std::vector<IgnoreVerdict> prefix_verdicts(std::string_view relative, bool is_dir) const;

  std::filesystem::path anchor_;
  std::vector<Pattern> patterns_;
};

// The matcher of a folder or library directory, anchored at its canonical
// path and built from the ignore files it holds directly. None when the
// directory cannot be canonicalised or yields no pattern at all. A file
// that cannot be read, or only in part, gives what was read.
std::optional<IgnoreMatcher> project_ignore(const std::filesystem::path& dir);

}  // namespace kez::lsp
