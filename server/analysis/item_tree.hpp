#pragma once
// The body-free summary of one file's declarations: every top-level item
// whose `cfg` attributes are active, with its name, kind, visibility, text
// ranges, documentation, signature and members, plus the file's `use`
// imports. Definition maps and the standard-library index learn what a file
// declares only from here, and early cutoff decides from item equality and
// fingerprints whether a cached map survives an edit. Function bodies never
// enter: an edit inside a body never changes a fingerprint, and one that
// keeps the body's length leaves the tree equal.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/core/cfg.hpp"
#include "common/core/core.hpp"
#include "server/analysis/fingerprint.hpp"
#include "server/analysis/signature.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::analysis {

// Definition maps turn item kind k into definition kind k + 1.
enum class ItemKind : std::uint8_t {
  AnnotationDecl = 0,
  Function = 1,  // free function
  Struct = 2,
  Field = 3,  // of a struct or of a record variant
  Enum = 4,
  Variant = 5,
  Trait = 6,
  Impl = 7,
  Method = 8,  // impl method or trait method
  ExternFunction = 9,
};

enum class Visibility : std::uint8_t { Private = 0, Public = 1 };

enum class FunctionKind : std::uint8_t {
  Plain = 0,  // free functions and everything that is not a function
  TraitRequired = 1,
  TraitProvided = 2,
  ImplMethod = 3,
  Extern = 4,
  Chunk = 5,  // the file-chunk definition of definition maps; no item has it
};

struct Import {
  std::vector<std::string> path;
  std::optional<std::string> alias;
  friend bool operator==(const Import&, const Import&) = default;
};

class ItemTreeItem;

// What an item is made of besides its name and ranges.
struct ItemParts {
  std::vector<ItemTreeItem> children;
  std::optional<std::string> documentation;
  ItemSignature signature;
  ItemKind kind = ItemKind::Function;
  Visibility visibility = Visibility::Private;
  FunctionKind function_kind = FunctionKind::Plain;
};

class ItemTreeItem {
 public:
  // Computes the fingerprint; `imports` starts and stays empty.
  ItemTreeItem(std::string name, core::TextRange range, core::TextRange name_range, ItemParts parts);

  // For an impl, "impl {self}" or "impl {trait} for {self}".
  const std::string& name() const { return name_; }
  // Fields of a struct or record variant, variants of an enum, methods of
  // a trait or impl; empty otherwise.
  const std::vector<ItemTreeItem>& children() const { return children_; }
  const std::vector<Import>& imports() const { return imports_; }
  const std::optional<std::string>& documentation() const { return documentation_; }
  const ItemSignature& signature() const { return signature_; }
  core::TextRange range() const { return range_; }
  // For an impl, the token its anchor names.
  core::TextRange name_range() const { return name_range_; }
  // Of name, kind, flags, signature, documentation, imports and the
  // children's names, kinds, flags and fingerprints; never of the ranges.
  const Fingerprint& fingerprint() const { return fingerprint_; }
  Visibility visibility() const { return visibility_; }
  FunctionKind function_kind() const { return function_kind_; }
  ItemKind kind() const { return kind_; }

  // Structural, ranges included: an item that only moved keeps its
  // fingerprint but is not equal to its former self.
  friend bool operator==(const ItemTreeItem&, const ItemTreeItem&) = default;

 private:
  std::string name_;
  std::vector<ItemTreeItem> children_;
  std::vector<Import> imports_;
  std::optional<std::string> documentation_;
  ItemSignature signature_;
  core::TextRange range_;
  core::TextRange name_range_;
  Fingerprint fingerprint_;
  Visibility visibility_;
  FunctionKind function_kind_;
  ItemKind kind_;
};

// Immutable once built. There is deliberately no equality: early cutoff
// compares trees field by field, fingerprints first.
class ItemTree {
 public:
  // Lowering with an empty configuration (no flags, no key-value pairs).
  static ItemTree lower(const syntax::SyntaxNode& source_file);
  // `source_file` is the root of a parse.
  static ItemTree lower_with_cfg(const syntax::SyntaxNode& source_file, const core::CfgOptions& cfg);

  // A field item (kind 3, plain) named by the node's first identifier token.
  static std::optional<ItemTreeItem> named_item(const syntax::SyntaxNode& node, Visibility visibility,
                                                ItemSignature signature, std::vector<ItemTreeItem> children);
  // A function (kind 1, plain) or impl method (kind 8, impl method) with its
  // callable signature; none without a name.
  static std::optional<ItemTreeItem> lower_function(const syntax::SyntaxNode& fn, ItemKind kind,
                                                    FunctionKind function_kind);

  // Top-level items in source order; an extern block's functions stand in
  // the block's place.
  const std::vector<ItemTreeItem>& items() const { return items_; }
  // Every import of every active `use` declaration, in source order.
  const std::vector<Import>& imports() const { return imports_; }
  // Of the imports and the items' fingerprints.
  const Fingerprint& fingerprint() const { return fingerprint_; }

 private:
  ItemTree() = default;
  void lower_scope(const syntax::SyntaxNode& source_file, const core::CfgOptions& cfg);

  std::vector<ItemTreeItem> items_;
  std::vector<Import> imports_;
  Fingerprint fingerprint_;
};

// Whether two trees declare the same items in the same order, with the same
// imports, wherever the items stand: everything of each item but its text
// ranges, children included. A map built from one serves the other once
// its ranges are moved (`DefMap::with_moved_items`).
bool same_declarations(const ItemTree& a, const ItemTree& b);

// Whether the item whose node is given counts as present under `cfg`: an
// attribute that cannot be lowered, or a `cfg` expansion error, keeps it.
bool attributes_active(const syntax::SyntaxNode& item, const core::CfgOptions& cfg);

}  // namespace kez::analysis
