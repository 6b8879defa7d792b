#pragma once
// The formatter's document: texts, line-break opportunities, indentation,
// groups and break-dependent alternatives; `print` lays one out within a
// line width in a single pass without backtracking.
//
// A `Doc` is a handle to an immutable node: copying one shares the node
// instead of copying the tree, which prints the same and keeps the lowering's
// free reuse of separators and pieces cheap. Each node knows, from the moment
// it is built, whether it holds a hard line break (outside the break branch
// of an `IfBreak`), and each text its width in characters, so printing never
// recounts either. Releasing a document of any depth uses no recursion.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kez::format {

class Doc {
 public:
  enum class Kind : std::uint8_t { Nil, Text, Line, SoftLine, HardLine, Concat, Nest, Group, IfBreak, LineSuffix };

  Doc() = default;

  static Doc nil() { return Doc(); }
  static Doc text(std::string text);
  // A space when flat, a newline and the indentation when broken.
  static Doc line() { return Doc(Kind::Line); }
  // Nothing when flat, a newline and the indentation when broken.
  static Doc soft_line() { return Doc(Kind::SoftLine); }
  // Always a newline and the indentation; breaks every group around it.
  static Doc hard_line() { return Doc(Kind::HardLine); }
  static Doc concat(std::vector<Doc> docs);
  // Newlines inside `content` are indented four more spaces.
  static Doc nest(Doc content);
  // `content` flat when it fits on the line, else broken.
  static Doc group(Doc content);
  // `on_break` in a broken group, `on_flat` in a flat one.
  static Doc if_break(Doc on_break, Doc on_flat);
  // Held back and written just before the next newline (or at the end).
  static Doc line_suffix(std::string text);
  // The docs with a copy of `separator` between every two neighbours.
  static Doc join(Doc separator, std::vector<Doc> docs);

  static bool has_hardline(const Doc& doc) { return doc.node_ && doc.node_->hardline; }

  Kind kind() const { return node_ ? node_->kind : Kind::Nil; }
  // The text of a Text or LineSuffix.
  const std::string& string() const;
  // Width of a Text in characters.
  std::size_t width() const { return node_ ? node_->width : 0; }
  // Elements of a Concat; the content of a Nest or Group; the break doc and
  // the flat doc of an IfBreak.
  const std::vector<Doc>& children() const;

 private:
  struct Node {
    Kind kind = Kind::Nil;
    bool hardline = false;
    std::size_t width = 0;
    std::string text;
    std::vector<Doc> children;
    ~Node();
  };
  explicit Doc(Kind kind);

  std::shared_ptr<Node> node_;  // null for Nil
};

// The document laid out within `width` characters per line where groups
// allow it. Trailing spaces never survive on any line.
std::string print(const Doc& doc, std::size_t width);

// Appends every pending suffix to `out` in arrival order and empties the list.
void flush_suffixes(std::string& out, std::vector<std::string>& pending);

}  // namespace kez::format
