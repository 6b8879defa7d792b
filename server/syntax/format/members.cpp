/*
 * Turns list entries and their comments into documents and lays them out between braces.
 * list_members wraps each rendered node in its leading and trailing comments, and the brace
 * functions join the results, differing only in the separator. Members carry no final line break,
 * since the separator supplies it.
 */
#include <utility>

#include "server/syntax/format/lower.hpp"

namespace kez::format {

// Gives exactly two documents per comment; source_file relies on this when it computes where to
// insert a blank line.
std::vector<Doc> leading_doc(const std::vector<Comment>& comments) {
  std::vector<Doc> docs;
  docs.reserve(comments.size() * 2);
  for (const Comment& comment : comments) {
    docs.push_back(Doc::text(comment.text));
    docs.push_back(Doc::hard_line());
  }
  return docs;
}

Doc trailing_doc(const std::vector<Comment>& comments) {
  if (comments.empty()) return Doc::nil();
  std::string suffix;
  for (const Comment& comment : comments) {
    suffix += ' ';
    suffix += comment.text;
  }
  return Doc::line_suffix(std::move(suffix));
}

// A comment entry becomes a member of its own and leaves `first_node` set, so a blank line before
// the first node is dropped even below such a comment.
std::vector<Doc> list_members(const std::vector<Entry>& entries, bool keep_blank_lines,
                              const std::function<Doc(const syntax::SyntaxNode&)>& render) {
  std::vector<Doc> members;
  bool first_node = true;
  for (const Entry& entry : entries) {
    if (const Comment* comment = std::get_if<Comment>(&entry)) {
      members.push_back(Doc::text(comment->text));
      continue;
    }
    const NodeEntry& node = std::get<NodeEntry>(entry);
    std::vector<Doc> parts;
    // The separator already ends the previous line, so this break makes an empty one. Combined
    // with brace_block_spaced it would make two.
    if (keep_blank_lines && node.blank_before && !first_node) parts.push_back(Doc::hard_line());
    for (Doc& doc : leading_doc(node.leading)) parts.push_back(std::move(doc));
    parts.push_back(render(node.node));
    parts.push_back(trailing_doc(node.trailing));
    members.push_back(Doc::concat(std::move(parts)));
    first_node = false;
  }
  return members;
}

namespace {

Doc braced(Doc separator, std::vector<Doc> members) {
  if (members.empty()) return Doc::text("{}");
  // The first break is inside the nest so that members are indented; the last is outside so that
  // `}` returns to the outer level.
  return Doc::concat({Doc::text("{"),
                      Doc::nest(Doc::concat({Doc::hard_line(), Doc::join(std::move(separator), std::move(members))})),
                      Doc::hard_line(), Doc::text("}")});
}

}  // namespace

Doc brace_block(std::vector<Doc> members) { return braced(Doc::hard_line(), std::move(members)); }

Doc brace_block_spaced(std::vector<Doc> members) {
  return braced(Doc::concat({Doc::hard_line(), Doc::hard_line()}), std::move(members));
}

}  // namespace kez::format
