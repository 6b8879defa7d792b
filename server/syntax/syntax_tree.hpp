#pragma once
// The lossless syntax tree of one source text.
//
// Storage: a finished tree is one immutable `GreenTree`, shared by every
// handle into it. It holds one copy of the text, the tokens in source order
// (a tree's tokens, read in preorder, are exactly its text cut in order, so a
// token is an index and its text a slice of the shared copy) and the nodes,
// whose children are contiguous runs of one element array. Nodes and tokens
// refer to their parents by index, so no handle owns a chain of parents:
// copying a handle is one reference count, and freeing a tree of any depth
// frees a few vectors.
//
// Handles: `SyntaxNode`, `SyntaxToken` and `SyntaxElement` (either) are a
// shared pointer to the tree plus an index. Trees are never mutated after
// `TreeBuilder::finish`, and the reference counts are atomic, so handles may
// be copied, dropped and read from any number of threads at once.
//
// Node cache: none. Each parse builds a fresh tree; identical subtrees are
// not shared. Nothing observable depends on it: identity is by position
// (a node by its index, a token by its offset in the tree).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/core/core.hpp"
#include "server/syntax/syntax_kind.hpp"

namespace kez::syntax {

// The shared storage of one tree. Readers use the handles below.
//
// Parents are not stored: a node's children take one contiguous run of
// `elements`, and runs are laid down in the order nodes are finished, so
// `Node::first` grows with the node index and the parent of any slot is
// the last node whose run starts at or before it (a binary search).
struct GreenTree {
  static constexpr std::uint32_t NONE = 0xFFFF'FFFFu;
  static constexpr std::uint32_t TOKEN_BIT = 0x8000'0000u;

  struct Token {
    std::uint32_t start = 0;
    std::uint32_t slot = NONE;  // position in `elements`
    std::uint16_t kind = 0;
  };
  struct Node {
    std::uint32_t slot = NONE;  // position in `elements`; NONE for the root
    std::uint32_t first = 0;    // its children: elements[first, first + count)
    std::uint32_t count = 0;
    std::uint32_t start = 0;  // text range
    std::uint32_t end = 0;
    std::uint16_t kind = 0;
  };

  std::string text;
  std::vector<Token> tokens;  // in source order; each ends where the next starts
  std::vector<Node> nodes;
  // A child: a node index, or a token index with TOKEN_BIT set.
  std::vector<std::uint32_t> elements;
  std::uint32_t root = NONE;

  std::uint32_t token_count() const { return static_cast<std::uint32_t>(tokens.size()); }
  std::uint32_t token_end(std::uint32_t i) const {
    return i + 1 < tokens.size() ? tokens[i + 1].start : static_cast<std::uint32_t>(text.size());
  }
  // The node whose children hold `slot`.
  std::uint32_t parent_of_slot(std::uint32_t slot) const;
  // Heap bytes held by the tree, text included.
  std::size_t heap_bytes() const;
};

class SyntaxNode;
class SyntaxToken;
class SyntaxElement;
class Ancestors;

class SyntaxToken {
 public:
  SyntaxToken(std::shared_ptr<const GreenTree> tree, std::uint32_t index)
      : tree_(std::move(tree)), index_(index) {}

  SyntaxKind kind() const;
  core::TextRange text_range() const;
  // A slice of the tree's one copy of the text, valid while any handle lives.
  std::string_view text() const;
  SyntaxNode parent() const;
  // The parent, then its parent, up to the root.
  Ancestors ancestors() const;

  // The neighbouring child of the same parent (node or token), if any.
  std::optional<SyntaxElement> next_sibling_or_token() const;
  std::optional<SyntaxElement> prev_sibling_or_token() const;
  // The neighbouring token in source order, across node boundaries.
  std::optional<SyntaxToken> next_token() const;
  std::optional<SyntaxToken> prev_token() const;

  const std::shared_ptr<const GreenTree>& tree() const { return tree_; }
  std::uint32_t index() const { return index_; }

  // Same tree and same offset: two tokens with equal text at different
  // places differ; one token reached by two walks is equal to itself.
  friend bool operator==(const SyntaxToken& a, const SyntaxToken& b) {
    return a.tree_ == b.tree_ && a.index_ == b.index_;
  }

 private:
  std::shared_ptr<const GreenTree> tree_;
  std::uint32_t index_;
};

class SyntaxElement {
 public:
  SyntaxElement(std::shared_ptr<const GreenTree> tree, std::uint32_t raw)
      : tree_(std::move(tree)), raw_(raw) {}
  SyntaxElement(const SyntaxNode& node);    // NOLINT: implicit by design
  SyntaxElement(const SyntaxToken& token);  // NOLINT

  bool is_node() const { return (raw_ & GreenTree::TOKEN_BIT) == 0; }
  bool is_token() const { return !is_node(); }
  std::optional<SyntaxNode> as_node() const;
  std::optional<SyntaxToken> as_token() const;

  SyntaxKind kind() const;
  core::TextRange text_range() const;
  // The token's or the node's text, a slice of the tree's one copy.
  std::string_view text() const;
  std::optional<SyntaxNode> parent() const;
  std::optional<SyntaxElement> next_sibling_or_token() const;
  std::optional<SyntaxElement> prev_sibling_or_token() const;

  const std::shared_ptr<const GreenTree>& tree() const { return tree_; }
  std::uint32_t raw() const { return raw_; }

  friend bool operator==(const SyntaxElement& a, const SyntaxElement& b) {
    return a.tree_ == b.tree_ && a.raw_ == b.raw_;
  }

 private:
  std::shared_ptr<const GreenTree> tree_;
  std::uint32_t raw_;
};

// A lazy range over a run of child slots of one node; `NodesOnly` skips
// tokens. Iteration allocates nothing; each step hands out a new handle.
template <class T, bool NodesOnly>
class ChildRange {
 public:
  ChildRange(std::shared_ptr<const GreenTree> tree, std::uint32_t first, std::uint32_t last)
      : tree_(std::move(tree)), first_(first), last_(last) {
    skip();
  }

  // The next child, or nothing once exhausted (and for ever after).
  std::optional<T> next() {
    if (first_ >= last_) return std::nullopt;
    const std::uint32_t raw = tree_->elements[first_++];
    skip();
    return make(raw);
  }

  class iterator {
   public:
    iterator() = default;
    explicit iterator(ChildRange* range) : range_(range) { advance(); }
    const T& operator*() const { return *current_; }
    const T* operator->() const { return &*current_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    bool operator==(std::default_sentinel_t) const { return !current_; }

   private:
    void advance() { current_ = range_->next(); }
    ChildRange* range_ = nullptr;
    std::optional<T> current_;
  };
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  void skip() {
    if constexpr (NodesOnly) {
      while (first_ < last_ && (tree_->elements[first_] & GreenTree::TOKEN_BIT) != 0) ++first_;
    }
  }
  T make(std::uint32_t raw) const;

  std::shared_ptr<const GreenTree> tree_;
  std::uint32_t first_;
  std::uint32_t last_;
};

using Children = ChildRange<SyntaxNode, true>;
using ChildrenWithTokens = ChildRange<SyntaxElement, false>;

// Tokens in source order over a run of token indices (a node's descendants).
class TokenRange {
 public:
  TokenRange(std::shared_ptr<const GreenTree> tree, std::uint32_t first, std::uint32_t last)
      : tree_(std::move(tree)), first_(first), last_(last) {}
  std::optional<SyntaxToken> next() {
    if (first_ >= last_) return std::nullopt;
    return SyntaxToken(tree_, first_++);
  }
  class token_iterator {
   public:
    explicit token_iterator(TokenRange* range) : range_(range) { current_ = range_->next(); }
    const SyntaxToken& operator*() const { return *current_; }
    const SyntaxToken* operator->() const { return &*current_; }
    token_iterator& operator++() {
      current_ = range_->next();
      return *this;
    }
    bool operator==(std::default_sentinel_t) const { return !current_; }

   private:
    TokenRange* range_;
    std::optional<SyntaxToken> current_;
  };
  token_iterator begin() { return token_iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  std::shared_ptr<const GreenTree> tree_;
  std::uint32_t first_;
  std::uint32_t last_;
};

enum class WalkEventKind : std::uint8_t { Enter, Leave };

template <class T>
struct WalkEvent {
  WalkEventKind kind;
  T element;
};

// Preorder walk of a subtree as enter and leave events, without recursion:
// each step moves along parent and sibling indices. `WithTokens` also
// reports every token (as an Enter immediately followed by its Leave).
template <bool WithTokens>
class Preorder {
 public:
  using Element = std::conditional_t<WithTokens, SyntaxElement, SyntaxNode>;
  Preorder(std::shared_ptr<const GreenTree> tree, std::uint32_t root)
      : tree_(std::move(tree)), root_(root), next_raw_(root), next_kind_(WalkEventKind::Enter) {}

  std::optional<WalkEvent<Element>> next();

  class iterator {
   public:
    explicit iterator(Preorder* walk) : walk_(walk) { current_ = walk_->next(); }
    const WalkEvent<Element>& operator*() const { return *current_; }
    const WalkEvent<Element>* operator->() const { return &*current_; }
    iterator& operator++() {
      current_ = walk_->next();
      return *this;
    }
    bool operator==(std::default_sentinel_t) const { return !current_; }

   private:
    Preorder* walk_;
    std::optional<WalkEvent<Element>> current_;
  };
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  // The event after leaving `raw`: its next sibling's Enter or its parent's Leave.
  void after_leave(std::uint32_t raw);

  std::shared_ptr<const GreenTree> tree_;
  std::uint32_t root_;
  std::uint32_t next_raw_;
  WalkEventKind next_kind_;
  bool done_ = false;
};

// The token or tokens at an offset: none (outside the node, or an empty
// node), one, or two when the offset is where one token ends and the next
// begins (left and right).
struct TokenAtOffset {
  std::optional<SyntaxToken> left;
  std::optional<SyntaxToken> right;

  bool is_none() const { return !left && !right; }
  bool is_single() const { return left.has_value() != right.has_value(); }
  // The one token, or the right of two; nothing when none.
  std::optional<SyntaxToken> right_biased() const { return right ? right : left; }
  std::optional<SyntaxToken> left_biased() const { return left ? left : right; }
};

class SyntaxNode {
 public:
  SyntaxNode(std::shared_ptr<const GreenTree> tree, std::uint32_t index)
      : tree_(std::move(tree)), index_(index) {}

  SyntaxKind kind() const;
  core::TextRange text_range() const;
  // The node's text: a slice of the tree's one copy, valid while any handle lives.
  std::string_view text() const;

  std::optional<SyntaxNode> parent() const;
  // This node, then its parent, up to the root.
  Ancestors ancestors() const;
  SyntaxNode root() const { return SyntaxNode(tree_, tree_->root); }

  Children children() const;
  ChildrenWithTokens children_with_tokens() const;
  std::optional<SyntaxNode> first_child() const;
  std::optional<SyntaxNode> last_child() const;
  std::optional<SyntaxElement> first_child_or_token() const;
  std::optional<SyntaxElement> last_child_or_token() const;

  std::optional<SyntaxNode> next_sibling() const;
  std::optional<SyntaxNode> prev_sibling() const;
  std::optional<SyntaxElement> next_sibling_or_token() const;
  std::optional<SyntaxElement> prev_sibling_or_token() const;

  // Descendant tokens, first and last, and all of them in source order.
  std::optional<SyntaxToken> first_token() const;
  std::optional<SyntaxToken> last_token() const;
  TokenRange tokens() const;

  Preorder<false> preorder() const { return Preorder<false>(tree_, index_); }
  Preorder<true> preorder_with_tokens() const { return Preorder<true>(tree_, index_); }

  TokenAtOffset token_at_offset(std::uint32_t offset) const;
  // The smallest element of this subtree whose range contains `range`
  // (this node when no smaller one does; the range must lie inside it).
  SyntaxElement covering_element(core::TextRange range) const;

  const std::shared_ptr<const GreenTree>& tree() const { return tree_; }
  std::uint32_t index() const { return index_; }

  friend bool operator==(const SyntaxNode& a, const SyntaxNode& b) {
    return a.tree_ == b.tree_ && a.index_ == b.index_;
  }

 private:
  const GreenTree::Node& data() const { return tree_->nodes[index_]; }
  std::uint32_t first_token_index() const;
  std::uint32_t token_end_index() const;

  std::shared_ptr<const GreenTree> tree_;
  std::uint32_t index_;
};

// Nodes from a start node up to the root.
class Ancestors {
 public:
  Ancestors(std::shared_ptr<const GreenTree> tree, std::uint32_t first) : tree_(std::move(tree)), at_(first) {}
  std::optional<SyntaxNode> next();
  class iterator {
   public:
    explicit iterator(Ancestors* walk) : walk_(walk) { current_ = walk_->next(); }
    const SyntaxNode& operator*() const { return *current_; }
    const SyntaxNode* operator->() const { return &*current_; }
    iterator& operator++() {
      current_ = walk_->next();
      return *this;
    }
    bool operator==(std::default_sentinel_t) const { return !current_; }

   private:
    Ancestors* walk_;
    std::optional<SyntaxNode> current_;
  };
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  std::shared_ptr<const GreenTree> tree_;
  std::uint32_t at_;
};

inline Ancestors SyntaxNode::ancestors() const { return Ancestors(tree_, index_); }
inline Ancestors SyntaxToken::ancestors() const { return parent().ancestors(); }

// Builds one tree. Children are collected in a pending list; a node takes
// the pending children from where it was opened when it is finished, so a
// node can also be opened at a checkpoint after its first children were
// appended (a binary operator around its parsed left operand). Misuse is a
// defect of the caller and stops the program.
class TreeBuilder {
 public:
  struct Checkpoint {
    std::uint32_t pending = 0;
  };

  TreeBuilder();
  // Capacity hints for a text of `text_bytes` bytes lexed into `tokens` tokens.
  void reserve(std::size_t text_bytes, std::size_t tokens);

  void start_node(SyntaxKind kind);
  // Appends a token; `text` is copied into the tree's one copy of the text.
  void token(SyntaxKind kind, std::string_view text);
  void finish_node();
  Checkpoint checkpoint() const { return Checkpoint{static_cast<std::uint32_t>(pending_.size())}; }
  void start_node_at(Checkpoint checkpoint, SyntaxKind kind);
  // The root; exactly one finished node must remain and no node be open.
  SyntaxNode finish();

 private:
  struct Open {
    std::uint16_t kind;
    std::uint32_t first_child;
  };
  std::shared_ptr<GreenTree> tree_;
  std::vector<Open> open_;
  std::vector<std::uint32_t> pending_;
};

template <class T, bool NodesOnly>
T ChildRange<T, NodesOnly>::make(std::uint32_t raw) const {
  if constexpr (std::is_same_v<T, SyntaxNode>) {
    return SyntaxNode(tree_, raw);
  } else {
    return SyntaxElement(tree_, raw);
  }
}

template <bool WithTokens>
void Preorder<WithTokens>::after_leave(std::uint32_t raw) {
  if (raw == root_) {
    done_ = true;
    return;
  }
  const bool token = (raw & GreenTree::TOKEN_BIT) != 0;
  const std::uint32_t index = raw & ~GreenTree::TOKEN_BIT;
  std::uint32_t slot = token ? tree_->tokens[index].slot : tree_->nodes[index].slot;
  const std::uint32_t parent = tree_->parent_of_slot(slot);
  const GreenTree::Node& p = tree_->nodes[parent];
  for (++slot; slot < p.first + p.count; ++slot) {
    const std::uint32_t sibling = tree_->elements[slot];
    if (WithTokens || (sibling & GreenTree::TOKEN_BIT) == 0) {
      next_raw_ = sibling;
      next_kind_ = WalkEventKind::Enter;
      return;
    }
  }
  next_raw_ = parent;
  next_kind_ = WalkEventKind::Leave;
}

template <bool WithTokens>
std::optional<WalkEvent<typename Preorder<WithTokens>::Element>> Preorder<WithTokens>::next() {
  if (done_) return std::nullopt;
  const std::uint32_t raw = next_raw_;
  const WalkEventKind kind = next_kind_;
  const bool token = (raw & GreenTree::TOKEN_BIT) != 0;
  if (kind == WalkEventKind::Leave || token) {
    if (token && kind == WalkEventKind::Enter) {
      next_kind_ = WalkEventKind::Leave;  // a token's Leave follows its Enter
    } else {
      after_leave(raw);
    }
  } else {
    const GreenTree::Node& n = tree_->nodes[raw];
    next_kind_ = WalkEventKind::Leave;
    for (std::uint32_t slot = n.first; slot < n.first + n.count; ++slot) {
      const std::uint32_t child = tree_->elements[slot];
      if (WithTokens || (child & GreenTree::TOKEN_BIT) == 0) {
        next_raw_ = child;
        next_kind_ = WalkEventKind::Enter;
        break;
      }
    }
  }
  if constexpr (WithTokens) {
    return WalkEvent<Element>{kind, SyntaxElement(tree_, raw)};
  } else {
    return WalkEvent<Element>{kind, SyntaxNode(tree_, raw)};
  }
}

}  // namespace kez::syntax
