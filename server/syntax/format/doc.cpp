/*
 * Builds document nodes and lays them out as text. The factories work out each node's hard-break
 * flag from its parts as the tree is put together, so the printer reads it without walking the
 * subtree. The printer takes entries from an explicit work stack, each pairing a node with the
 * indentation and mode it inherits. A group picks flat or broken by measuring ahead, and that mode
 * passes down to its content. Output, current column and held-back suffixes are shared by all
 * steps, and every newline settles them.
 */
#include "server/syntax/format/doc.hpp"

#include <cstdint>
#include <utility>

#include "common/text/utf8.hpp"

namespace kez::format {

Doc::Doc(Kind kind) : node_(std::make_shared<Node>()) {
  node_->kind = kind;
  node_->hardline = kind == Kind::HardLine;
}

Doc::Node::~Node() {
  if (children.empty()) return;
  // A deep document is released from an explicit list: a node whose last
  // handle is dropped here hands its children to the list first, so no
  // destructor runs inside another one with children left.
  std::vector<std::shared_ptr<Node>> pending;
  for (Doc& child : children) {
    if (child.node_) pending.push_back(std::move(child.node_));
  }
  // The handles left here are null after the moves, so clearing them releases no node.
  children.clear();
  while (!pending.empty()) {
    std::shared_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    // A node still shared elsewhere keeps its children, and dropping this handle only lowers its
    // count. For a sole owner the children move to the list, so its own destructor finds none and
    // returns at once.
    if (node.use_count() != 1) continue;
    for (Doc& child : node->children) {
      if (child.node_) pending.push_back(std::move(child.node_));
    }
    node->children.clear();
  }
}

const std::string& Doc::string() const {
  static const std::string empty;
  return node_ ? node_->text : empty;
}

const std::vector<Doc>& Doc::children() const {
  static const std::vector<Doc> none;
  return node_ ? node_->children : none;
}

Doc Doc::text(std::string text) {
  Doc doc(Kind::Text);
  // Measured before the move below takes the text away.
  doc.node_->width = text::char_count(text);
  doc.node_->text = std::move(text);
  return doc;
}

Doc Doc::line_suffix(std::string text) {
  // The width stays 0, since a suffix never counts towards the line.
  Doc doc(Kind::LineSuffix);
  doc.node_->text = std::move(text);
  return doc;
}

Doc Doc::concat(std::vector<Doc> docs) {
  Doc doc(Kind::Concat);
  // The flags must be read before `docs` is moved into the node.
  for (const Doc& d : docs) doc.node_->hardline = doc.node_->hardline || has_hardline(d);
  doc.node_->children = std::move(docs);
  return doc;
}

Doc Doc::nest(Doc content) {
  Doc doc(Kind::Nest);
  doc.node_->hardline = has_hardline(content);
  doc.node_->children.push_back(std::move(content));
  return doc;
}

Doc Doc::group(Doc content) {
  Doc doc(Kind::Group);
  doc.node_->hardline = has_hardline(content);
  doc.node_->children.push_back(std::move(content));
  return doc;
}

Doc Doc::if_break(Doc on_break, Doc on_flat) {
  Doc doc(Kind::IfBreak);
  // Only the flat branch counts: the break branch is printed only once the
  // group has broken anyway.
  doc.node_->hardline = has_hardline(on_flat);
  doc.node_->children.reserve(2);
  // The order is fixed: the printer takes index 0 in break mode and index 1 in flat mode.
  doc.node_->children.push_back(std::move(on_break));
  doc.node_->children.push_back(std::move(on_flat));
  return doc;
}

Doc Doc::join(Doc separator, std::vector<Doc> docs) {
  std::vector<Doc> out;
  // Three docs need 5 slots; for none, the unsigned `0 * 2 - 1` would wrap to a huge size.
  out.reserve(docs.empty() ? 0 : docs.size() * 2 - 1);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (i > 0) out.push_back(separator);
    out.push_back(std::move(docs[i]));
  }
  return concat(std::move(out));
}

void flush_suffixes(std::string& out, std::vector<std::string>& pending) {
  for (const std::string& suffix : pending) out += suffix;
  pending.clear();
}

namespace {

enum class Mode : std::uint8_t { Flat, Break };

// `doc` is borrowed from the tree being printed, which the caller's root keeps alive during the
// run.
struct PrintEntry {
  std::size_t indent;
  Mode mode;
  const Doc* doc;
};

// Pushes the children of a Concat so that the first is taken next.
void push_elements(std::vector<PrintEntry>& stack, const PrintEntry& entry) {
  const std::vector<Doc>& elements = entry.doc->children();
  for (std::size_t i = elements.size(); i-- > 0;) stack.push_back({entry.indent, entry.mode, &elements[i]});
}

class Printer {
 public:
  explicit Printer(std::size_t width) : width_(width) {}

  std::string run(const Doc& root) {
    // The root starts broken, so a line outside any group becomes a newline.
    stack_.push_back({0, Mode::Break, &root});
    while (!stack_.empty()) {
      // Copied before the pop, because `step` pushes onto the same stack.
      const PrintEntry entry = stack_.back();
      stack_.pop_back();
      step(entry);
    }
    // Suffixes with no newline after them are written here, before the trim so that their trailing
    // spaces go too.
    flush_suffixes(out_, suffixes_);
    trim_spaces();
    return std::move(out_);
  }

 private:
  void step(const PrintEntry& entry) {
    const Doc& doc = *entry.doc;
    switch (doc.kind()) {
      case Doc::Kind::Nil:
        return;
      case Doc::Kind::Text:
        out_ += doc.string();
        column_ += doc.width();
        return;
      case Doc::Kind::Line:
      case Doc::Kind::SoftLine:
      case Doc::Kind::HardLine:
        if (entry.mode == Mode::Break || doc.kind() == Doc::Kind::HardLine) {
          newline(entry.indent);
        } else if (doc.kind() == Doc::Kind::Line) {
          out_ += ' ';
          ++column_;
        }
        return;
      case Doc::Kind::Concat:
        push_elements(stack_, entry);
        return;
      case Doc::Kind::Nest:
        stack_.push_back({entry.indent + 4, entry.mode, &doc.children()[0]});
        return;
      case Doc::Kind::Group: {
        const Doc& content = doc.children()[0];
        // With width 10 and column 4, 6 characters remain: flat content of 5 followed by a comma
        // just fits, while content of 6 with the comma breaks the group.
        const bool flat = !Doc::has_hardline(content) && fits(entry.indent, content);
        stack_.push_back({entry.indent, flat ? Mode::Flat : Mode::Break, &content});
        return;
      }
      case Doc::Kind::IfBreak:
        stack_.push_back({entry.indent, entry.mode, &doc.children()[entry.mode == Mode::Break ? 0 : 1]});
        return;
      case Doc::Kind::LineSuffix:
        suffixes_.push_back(doc.string());
        return;
    }
  }

  void newline(std::size_t indent) {
    // Suffixes go out before the line ends: a suffix ` // x` followed by the text `,` prints as `,
    // // x`.
    flush_suffixes(out_, suffixes_);
    trim_spaces();
    out_ += '\n';
    out_.append(indent, ' ');
    column_ = indent;
  }

  void trim_spaces() {
    // The search stops at a preceding newline, so a blank line loses its indentation and earlier
    // lines stay untouched.
    const std::size_t keep = out_.find_last_not_of(' ');
    out_.resize(keep == std::string::npos ? 0 : keep + 1);
  }

  // Whether `content`, flat, and then the rest of the document in its
  // recorded modes, reach the next line break within the width. The rest is
  // read from the work stack in place, top first; only the expansions of the
  // entry being looked at go on a small local stack.
  bool fits(std::size_t indent, const Doc& content) {
    // Signed, so that an overrun shows as a negative value; a column already past the width leaves
    // 0, not a wrapped number.
    std::int64_t remaining =
        column_ > width_ ? 0 : static_cast<std::int64_t>(width_) - static_cast<std::int64_t>(column_);
    // The group's own entry is already popped, so the stack holds just what follows it. `rest`
    // counts down over it without changing it.
    std::size_t rest = stack_.size();
    local_.clear();
    local_.push_back({indent, Mode::Flat, &content});
    while (true) {
      if (local_.empty()) {
        if (rest == 0) return true;
        local_.push_back(stack_[--rest]);
      }
      const PrintEntry entry = local_.back();
      local_.pop_back();
      const Doc& doc = *entry.doc;
      switch (doc.kind()) {
        case Doc::Kind::Nil:
        case Doc::Kind::LineSuffix:
          break;
        case Doc::Kind::Text:
          remaining -= static_cast<std::int64_t>(doc.width());
          if (remaining < 0) return false;
          break;
        case Doc::Kind::Line:
          // Content is measured flat, so a line in break mode can come only from the rest of the
          // document, where the current output line ends.
          if (entry.mode == Mode::Break) return true;
          if (--remaining < 0) return false;
          break;
        case Doc::Kind::SoftLine:
          if (entry.mode == Mode::Break) return true;
          break;
        case Doc::Kind::HardLine:
          return true;
        case Doc::Kind::Concat:
          push_elements(local_, entry);
          break;
        case Doc::Kind::Nest:
          local_.push_back({entry.indent + 4, entry.mode, &doc.children()[0]});
          break;
        case Doc::Kind::Group:
          // A later group takes its entry's mode instead of being measured itself; in a broken
          // rest, its first line ends the check.
          local_.push_back({entry.indent, entry.mode, &doc.children()[0]});
          break;
        case Doc::Kind::IfBreak:
          local_.push_back({entry.indent, entry.mode, &doc.children()[entry.mode == Mode::Break ? 0 : 1]});
          break;
      }
    }
  }

  std::size_t width_;
  std::string out_;
  // Characters on the current line, indentation included and pending suffixes left out.
  std::size_t column_ = 0;
  std::vector<std::string> suffixes_;
  std::vector<PrintEntry> stack_;
  // Scratch stack for `fits`, kept as a member so its capacity is reused between calls.
  std::vector<PrintEntry> local_;
};

}  // namespace

// Each call needs a fresh printer, since `run` moves the output out of it.
std::string print(const Doc& doc, std::size_t width) { return Printer(width).run(doc); }

}  // namespace kez::format
