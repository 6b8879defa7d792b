/*
 * Builds a syntax tree into a few flat arrays and reads it back through small handles that pair
 * the shared tree with an index. The builder appends text and tokens in source order and keeps
 * finished children on a pending stack; when a node is finished, its children move together to the
 * end of `elements`, and the node is appended after them. Reading depends on that order: siblings
 * are neighbouring slots, and parents and tokens are found by binary search instead of stored
 * links. finish() hands the tree over as const, so handles only ever read it.
 */
#include "server/syntax/syntax_tree.hpp"

#include <algorithm>

#include "common/core/stop.hpp"

namespace kez::syntax {

namespace {

// As a slot, NONE means that the element lies in no node's child list, which in a finished tree is
// true of the root alone.
constexpr std::uint32_t NONE = GreenTree::NONE;
// A raw reference is an index with this bit set for a token and clear for a node, so one 32-bit
// array can list both kinds of children.
constexpr std::uint32_t TOKEN_BIT = GreenTree::TOKEN_BIT;

bool is_token_raw(std::uint32_t raw) { return (raw & TOKEN_BIT) != 0; }
std::uint32_t index_of(std::uint32_t raw) { return raw & ~TOKEN_BIT; }

// The slot is the element's position in `elements`. A node's raw value needs no masking, since its
// token bit is clear.
std::uint32_t slot_of(const GreenTree& t, std::uint32_t raw) {
  return is_token_raw(raw) ? t.tokens[index_of(raw)].slot : t.nodes[raw].slot;
}
// No parent link is stored: the slot leads to the owner by a binary search over the nodes, so each
// step upwards costs a search.
std::uint32_t parent_of(const GreenTree& t, std::uint32_t raw) {
  const std::uint32_t slot = slot_of(t, raw);
  return slot == NONE ? NONE : t.parent_of_slot(slot);
}

std::optional<SyntaxElement> sibling(const std::shared_ptr<const GreenTree>& tree, std::uint32_t raw,
                                     bool forward) {
  const std::uint32_t parent = parent_of(*tree, raw);
  if (parent == NONE) return std::nullopt;
  const GreenTree::Node& p = tree->nodes[parent];
  const std::uint32_t slot = slot_of(*tree, raw);
  if (forward) {
    // The slot after the last child belongs to another node. With first 4 and count 3 the children
    // are slots 4 to 6, so from slot 6 the test 7 >= 7 ends the walk.
    if (slot + 1 >= p.first + p.count) return std::nullopt;
    return SyntaxElement(tree, tree->elements[slot + 1]);
  }
  // Tested before the subtraction, because slot 0 minus one would wrap around.
  if (slot == p.first) return std::nullopt;
  return SyntaxElement(tree, tree->elements[slot - 1]);
}

// Index of the token whose range holds `offset` (start <= offset < end);
// the caller ensures offset < text size.
std::uint32_t token_containing(const GreenTree& t, std::uint32_t offset) {
  // Finds the first token that starts after the offset and steps back one. With starts 0, 2 and 3,
  // offset 2 finds index 2 and gives token 1. The first token starts at 0, so there is always one
  // to step back to.
  auto it = std::upper_bound(t.tokens.begin(), t.tokens.end(), offset,
                             [](std::uint32_t o, const GreenTree::Token& tok) { return o < tok.start; });
  return static_cast<std::uint32_t>(it - t.tokens.begin()) - 1;
}

// Index of the first token starting at or after `offset`.
std::uint32_t first_token_from(const GreenTree& t, std::uint32_t offset) {
  // Gives the token count when no token starts that late, so the result may serve as an end index
  // but must be checked before it is used to read a token.
  auto it = std::lower_bound(t.tokens.begin(), t.tokens.end(), offset,
                             [](const GreenTree::Token& tok, std::uint32_t o) { return tok.start < o; });
  return static_cast<std::uint32_t>(it - t.tokens.begin());
}

}  // namespace

// Nodes are appended as they finish, each taking the next free slots, so `first` never decreases
// along the array and can be searched. The owner is the last node whose `first` is not past the
// slot. A childless node may share its `first` with the node after it; taking the last one then
// passes over the childless one.
std::uint32_t GreenTree::parent_of_slot(std::uint32_t slot) const {
  auto it = std::upper_bound(nodes.begin(), nodes.end(), slot,
                             [](std::uint32_t s, const Node& n) { return s < n.first; });
  return static_cast<std::uint32_t>(it - nodes.begin()) - 1;
}

std::size_t GreenTree::heap_bytes() const {
  // Capacity is counted and not size, so room reserved but never filled is included.
  return text.capacity() + tokens.capacity() * sizeof(Token) + nodes.capacity() * sizeof(Node) +
         elements.capacity() * sizeof(std::uint32_t) + sizeof(GreenTree);
}

// ---- tokens

SyntaxKind SyntaxToken::kind() const { return KezLanguage::kind_from_raw(tree_->tokens[index_].kind); }

core::TextRange SyntaxToken::text_range() const {
  return core::TextRange(tree_->tokens[index_].start, tree_->token_end(index_));
}

// The view points into the tree's own text and is valid only while something keeps the tree alive.
std::string_view SyntaxToken::text() const {
  const std::uint32_t start = tree_->tokens[index_].start;
  return std::string_view(tree_->text).substr(start, tree_->token_end(index_) - start);
}

// Needs no check for NONE, unlike a node's parent: finish() accepts only a node as the root, so
// every token of a finished tree has been placed in one.
SyntaxNode SyntaxToken::parent() const {
  return SyntaxNode(tree_, tree_->parent_of_slot(tree_->tokens[index_].slot));
}

std::optional<SyntaxElement> SyntaxToken::next_sibling_or_token() const {
  return sibling(tree_, index_ | TOKEN_BIT, true);
}
std::optional<SyntaxElement> SyntaxToken::prev_sibling_or_token() const {
  return sibling(tree_, index_ | TOKEN_BIT, false);
}

// Steps through the tokens of the whole tree, trivia included, and so crosses node borders, where
// the sibling functions stop at the parent's last child.
std::optional<SyntaxToken> SyntaxToken::next_token() const {
  if (index_ + 1 >= tree_->token_count()) return std::nullopt;
  return SyntaxToken(tree_, index_ + 1);
}
std::optional<SyntaxToken> SyntaxToken::prev_token() const {
  if (index_ == 0) return std::nullopt;
  return SyntaxToken(tree_, index_ - 1);
}

// ---- elements

SyntaxElement::SyntaxElement(const SyntaxNode& node) : tree_(node.tree()), raw_(node.index()) {}
SyntaxElement::SyntaxElement(const SyntaxToken& token) : tree_(token.tree()), raw_(token.index() | TOKEN_BIT) {}

std::optional<SyntaxNode> SyntaxElement::as_node() const {
  if (!is_node()) return std::nullopt;
  return SyntaxNode(tree_, raw_);
}
std::optional<SyntaxToken> SyntaxElement::as_token() const {
  if (!is_token()) return std::nullopt;
  return SyntaxToken(tree_, index_of(raw_));
}

SyntaxKind SyntaxElement::kind() const {
  return KezLanguage::kind_from_raw(is_token() ? tree_->tokens[index_of(raw_)].kind : tree_->nodes[raw_].kind);
}

core::TextRange SyntaxElement::text_range() const {
  if (is_token()) return SyntaxToken(tree_, index_of(raw_)).text_range();
  return core::TextRange(tree_->nodes[raw_].start, tree_->nodes[raw_].end);
}

std::string_view SyntaxElement::text() const {
  if (is_token()) return SyntaxToken(tree_, index_of(raw_)).text();
  return SyntaxNode(tree_, raw_).text();
}

// An element may be the root, hence the optional.
std::optional<SyntaxNode> SyntaxElement::parent() const {
  const std::uint32_t parent = parent_of(*tree_, raw_);
  if (parent == NONE) return std::nullopt;
  return SyntaxNode(tree_, parent);
}

std::optional<SyntaxElement> SyntaxElement::next_sibling_or_token() const { return sibling(tree_, raw_, true); }
std::optional<SyntaxElement> SyntaxElement::prev_sibling_or_token() const { return sibling(tree_, raw_, false); }

// ---- nodes

SyntaxKind SyntaxNode::kind() const { return KezLanguage::kind_from_raw(data().kind); }

core::TextRange SyntaxNode::text_range() const { return core::TextRange(data().start, data().end); }

std::string_view SyntaxNode::text() const {
  return std::string_view(tree_->text).substr(data().start, data().end - data().start);
}

std::optional<SyntaxNode> SyntaxNode::parent() const {
  const std::uint32_t parent = parent_of(*tree_, index_);
  if (parent == NONE) return std::nullopt;
  return SyntaxNode(tree_, parent);
}

// Returns the current node before moving up, so the walk includes the node it starts from and ends
// after the root.
std::optional<SyntaxNode> Ancestors::next() {
  if (at_ == NONE) return std::nullopt;
  SyntaxNode node(tree_, at_);
  at_ = parent_of(*tree_, at_);
  return node;
}

Children SyntaxNode::children() const { return Children(tree_, data().first, data().first + data().count); }

ChildrenWithTokens SyntaxNode::children_with_tokens() const {
  return ChildrenWithTokens(tree_, data().first, data().first + data().count);
}

std::optional<SyntaxNode> SyntaxNode::first_child() const { return children().next(); }

std::optional<SyntaxNode> SyntaxNode::last_child() const {
  const GreenTree::Node& n = data();
  // Counts from one past the last slot and reads `slot - 1`, so the unsigned counter never has to
  // go below `first`, which may be 0.
  for (std::uint32_t slot = n.first + n.count; slot > n.first; --slot) {
    const std::uint32_t raw = tree_->elements[slot - 1];
    if (!is_token_raw(raw)) return SyntaxNode(tree_, raw);
  }
  return std::nullopt;
}

std::optional<SyntaxElement> SyntaxNode::first_child_or_token() const {
  // Without this check a childless node would return the element at its `first`, which is another
  // node's child or lies past the array.
  if (data().count == 0) return std::nullopt;
  return SyntaxElement(tree_, tree_->elements[data().first]);
}

std::optional<SyntaxElement> SyntaxNode::last_child_or_token() const {
  if (data().count == 0) return std::nullopt;
  return SyntaxElement(tree_, tree_->elements[data().first + data().count - 1]);
}

std::optional<SyntaxNode> SyntaxNode::next_sibling() const {
  for (auto e = next_sibling_or_token(); e; e = e->next_sibling_or_token()) {
    // Tokens between nodes, such as white space and commas, are stepped over.
    if (e->is_node()) return e->as_node();
  }
  return std::nullopt;
}

std::optional<SyntaxNode> SyntaxNode::prev_sibling() const {
  for (auto e = prev_sibling_or_token(); e; e = e->prev_sibling_or_token()) {
    if (e->is_node()) return e->as_node();
  }
  return std::nullopt;
}

std::optional<SyntaxElement> SyntaxNode::next_sibling_or_token() const { return sibling(tree_, index_, true); }
std::optional<SyntaxElement> SyntaxNode::prev_sibling_or_token() const { return sibling(tree_, index_, false); }

// Tokens are stored in source order and never empty, so a node's
// descendant tokens are exactly those whose start lies in its range.
std::uint32_t SyntaxNode::first_token_index() const { return first_token_from(*tree_, data().start); }

// One past the node's last token: the first token that starts at or after the node's end.
std::uint32_t SyntaxNode::token_end_index() const { return first_token_from(*tree_, data().end); }

std::optional<SyntaxToken> SyntaxNode::first_token() const {
  const std::uint32_t first = first_token_index();
  // A node without text has equal bounds, and the token at that index lies outside it.
  if (first >= token_end_index()) return std::nullopt;
  return SyntaxToken(tree_, first);
}

std::optional<SyntaxToken> SyntaxNode::last_token() const {
  const std::uint32_t first = first_token_index();
  const std::uint32_t end = token_end_index();
  if (first >= end) return std::nullopt;
  return SyntaxToken(tree_, end - 1);
}

TokenRange SyntaxNode::tokens() const { return TokenRange(tree_, first_token_index(), token_end_index()); }

// The first result is the token that ends at the offset, the second the one that holds or starts
// at it. For `fn f` with tokens at 0, 2 and 3, offset 2 gives `fn` and the blank, offset 1 only
// `fn` as the second, and offset 4 only `f` as the first. An offset outside the node, or a node
// without text, gives neither.
TokenAtOffset SyntaxNode::token_at_offset(std::uint32_t offset) const {
  const GreenTree::Node& n = data();
  if (offset < n.start || offset > n.end || n.start == n.end) return {};
  // Handled apart because the token that starts at the node's end is outside the node, and at the
  // end of the text there is none for token_containing to find.
  if (offset == n.end) return TokenAtOffset{SyntaxToken(tree_, token_end_index() - 1), std::nullopt};
  const std::uint32_t at = token_containing(*tree_, offset);
  // At the node's own start the token before belongs to something else, so only the right-hand one
  // is returned. The same test keeps `at - 1` from wrapping at offset 0.
  if (tree_->tokens[at].start == offset && offset > n.start) {
    return TokenAtOffset{SyntaxToken(tree_, at - 1), SyntaxToken(tree_, at)};
  }
  return TokenAtOffset{std::nullopt, SyntaxToken(tree_, at)};
}

// Finds the smallest element that covers the range: the token at its start if that reaches far
// enough, otherwise the nearest enclosing node that does, looking no higher than this node. A
// range that sticks out of the node gives the node itself. An empty range between two tokens gives
// the right-hand one.
SyntaxElement SyntaxNode::covering_element(core::TextRange range) const {
  const GreenTree::Node& n = data();
  if (range.start < n.start || range.end > n.end || n.start == n.end) return SyntaxElement(*this);
  // Only an empty range at the node's end gets here, and the token that starts there is not part
  // of the node.
  if (range.start == n.end) return SyntaxElement(*this);
  const std::uint32_t at = token_containing(*tree_, range.start);
  if (tree_->token_end(at) >= range.end) return SyntaxElement(SyntaxToken(tree_, at));
  // The climb compares only ends, since each ancestor of this token already covers the start of
  // the range.
  std::uint32_t node = tree_->parent_of_slot(tree_->tokens[at].slot);
  while (node != index_ && tree_->nodes[node].end < range.end) node = parent_of(*tree_, node);
  return SyntaxElement(SyntaxNode(tree_, node));
}

// ---- builder

TreeBuilder::TreeBuilder() : tree_(std::make_shared<GreenTree>()) {}

void TreeBuilder::reserve(std::size_t text_bytes, std::size_t tokens) {
  tree_->text.reserve(text_bytes);
  tree_->tokens.reserve(tokens);
  // Parsed source has a little over four tokens per node; an odd text that
  // needs more grows the vectors as usual.
  const std::size_t nodes = tokens * 7 / 16 + 16;
  // 1600 tokens reserve room for 716 nodes: 700 from the ratio and 16 so that tiny texts have some
  // too.
  tree_->nodes.reserve(nodes);
  // Every token and every node but the root takes one slot here.
  tree_->elements.reserve(tokens + nodes);
  pending_.reserve(64);
  open_.reserve(64);
}

void TreeBuilder::start_node(SyntaxKind kind) {
  // The trip through the raw number changes nothing for a valid kind; kind_from_raw stops the
  // program on one out of range before it can enter the tree.
  const std::uint16_t raw = KezLanguage::kind_to_raw(KezLanguage::kind_from_raw(KezLanguage::kind_to_raw(kind)));
  if (raw < FIRST_NODE_KIND) core::internal_stop("TreeBuilder::start_node needs a node kind");
  // Remembers how many children are pending now; whatever is pushed from here until finish_node
  // becomes a child of this node.
  open_.push_back(Open{raw, static_cast<std::uint32_t>(pending_.size())});
}

void TreeBuilder::token(SyntaxKind kind, std::string_view text) {
  const std::uint16_t raw = KezLanguage::kind_to_raw(KezLanguage::kind_from_raw(KezLanguage::kind_to_raw(kind)));
  if (raw >= FIRST_NODE_KIND) core::internal_stop("TreeBuilder::token needs a token kind");
  // Token starts must strictly increase, or the binary searches by offset could meet two tokens at
  // the same place.
  if (text.empty()) core::internal_stop("TreeBuilder::token needs a non-empty text");
  GreenTree& t = *tree_;
  // Keeps each offset, the end of the text included, within 32 bits.
  if (t.text.size() + text.size() > 0xFFFF'FFFEu) core::internal_stop("syntax tree text exceeds 4 GiB");
  const std::uint32_t index = t.token_count();
  // The start is the text's size before the append below, so the two must stay in this order. The
  // slot is unknown until the enclosing node finishes.
  t.tokens.push_back(GreenTree::Token{static_cast<std::uint32_t>(t.text.size()), NONE, raw});
  t.text.append(text);
  pending_.push_back(index | TOKEN_BIT);
}

// Moves the node's pending children into `elements` and leaves the node in their place. With a, b
// and c pending, a first child at 1 and 10 elements so far, b and c get slots 10 and 11, the node
// gets first 10 and count 2, and a and the node remain pending.
void TreeBuilder::finish_node() {
  if (open_.empty()) core::internal_stop("TreeBuilder::finish_node without an open node");
  const Open open = open_.back();
  open_.pop_back();
  GreenTree& t = *tree_;
  GreenTree::Node node;
  node.kind = open.kind;
  // Nested nodes have already written their own children, so from here on this node's children lie
  // side by side.
  node.first = static_cast<std::uint32_t>(t.elements.size());
  node.count = static_cast<std::uint32_t>(pending_.size() - open.first_child);
  node.end = static_cast<std::uint32_t>(t.text.size());
  // A node without children keeps this empty range at the current end of the text; otherwise the
  // first child sets the start.
  node.start = node.end;
  for (std::size_t i = open.first_child; i < pending_.size(); ++i) {
    const std::uint32_t raw = pending_[i];
    const std::uint32_t slot = static_cast<std::uint32_t>(t.elements.size());
    if (is_token_raw(raw)) {
      t.tokens[index_of(raw)].slot = slot;
      if (i == open.first_child) node.start = t.tokens[index_of(raw)].start;
    } else {
      t.nodes[raw].slot = slot;
      if (i == open.first_child) node.start = t.nodes[raw].start;
    }
    t.elements.push_back(raw);
  }
  pending_.resize(open.first_child);
  // Appended only now, after all its descendants, which keeps `first` in the order parent_of_slot
  // searches by.
  t.nodes.push_back(node);
  pending_.push_back(static_cast<std::uint32_t>(t.nodes.size() - 1));
}

// Opens a node around children that are already pending, for when the need for it shows only after
// they were built. With five pending and a checkpoint of 3, the last two become the new node's
// first children.
void TreeBuilder::start_node_at(Checkpoint checkpoint, SyntaxKind kind) {
  if (checkpoint.pending > pending_.size()) core::internal_stop("TreeBuilder checkpoint lies past the pending children");
  // Children before that point belong to a node further out. Taking them would leave the open
  // node's first child past the end of the pending list, and its count would wrap when it
  // finishes.
  if (!open_.empty() && checkpoint.pending < open_.back().first_child) {
    core::internal_stop("TreeBuilder checkpoint lies before the open node's first child");
  }
  start_node(kind);
  // start_node put the first child at the current end of the pending list; this moves it back to
  // the checkpoint.
  open_.back().first_child = checkpoint.pending;
}

SyntaxNode TreeBuilder::finish() {
  // Tokens left outside a node, a second top-level node or an empty builder all stop the program
  // here.
  if (!open_.empty() || pending_.size() != 1 || is_token_raw(pending_[0])) {
    core::internal_stop("TreeBuilder::finish needs exactly one finished root node");
  }
  GreenTree& t = *tree_;
  t.root = pending_[0];
  pending_.clear();
  std::shared_ptr<const GreenTree> tree = std::move(tree_);
  // The move left the pointer empty. A new tree lets the builder start again, but without the room
  // reserved earlier.
  tree_ = std::make_shared<GreenTree>();
  return SyntaxNode(tree, tree->root);
}

}  // namespace kez::syntax
