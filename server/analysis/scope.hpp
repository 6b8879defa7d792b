#pragma once
// Lexical scopes of one body and what its names mean locally.
//
// A lowered body names locals only by text. `BodyScopes::build` walks it once
// and records the tree of scopes (which bindings each declares, which scope
// every expression, pattern, binding and name reference lies in) and every
// one-segment path that may name a local. `BodyResolution::resolve_body` then
// decides for each such path whether it is a local binding of the body,
// nothing local (left to module-level resolution through the definition
// map), or ambiguous (local, but not one binding: look no further), and which
// locals each closure uses from outside it.
//
// Multi-segment paths, field and method names, struct and pattern paths get
// scope entries but never a target other than `LocalTarget::NotLocal`.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/analysis/body.hpp"
#include "server/analysis/ids.hpp"

namespace kez::analysis {

struct ScopeIdTag {
  static constexpr std::string_view name = "ScopeId";
};
// Index of a scope in `BodyScopes::scopes`; scope 0 is the root.
using ScopeId = U32Id<ScopeIdTag>;

// What opened a scope. The scope's payload names the element it is tied to.
enum class ScopeKind : std::uint8_t {
  Root = 0,      // the body itself; holds the parameters; no payload
  Block = 1,     // a block expression; declares nothing; its ExprId
  Let = 2,       // a `let`; covers the rest of the block; its BindingId
  Closure = 3,   // a closure; holds its parameters; its ExprId
  For = 4,       // a `for`; holds the loop variable; its BindingId
  IfLet = 5,     // an `if let`; covers the then-branch only; the PatId
  WhileLet = 6,  // a `while let`; covers the loop body; the PatId
  MatchArm = 7,  // one arm; holds all its patterns' bindings; no payload
};

struct ScopeData {
  std::vector<ScopeId> children;     // opened directly inside, in creation order
  std::vector<BindingId> bindings;   // declared here, in order; named ones only
  // Names this scope cannot resolve to one binding: bound twice here, or
  // bound at all in a match arm with several alternative patterns. Each once,
  // in first-seen order.
  std::vector<std::string> ambiguous_names;
  std::optional<ScopeId> parent;     // absent only for the root
  ScopeKind kind = ScopeKind::Root;
  std::uint32_t payload = 0;         // see ScopeKind; 0 for Root and MatchArm

  friend bool operator==(const ScopeData&, const ScopeData&) = default;
};

// A one-segment path expression: a name that may refer to a local.
struct PathUse {
  NameRefId name_ref;
  ScopeId scope;          // where the path was found
  bool assigned = false;  // the path is the whole target of an assignment

  friend bool operator==(const PathUse&, const PathUse&) = default;
};

// One optional scope per id of a body list, each in 4 bytes: an optional
// id took 8, and a body has a table entry for every expression.
class ScopeTable {
 public:
  using Iterator = PackedTableIterator<ScopeTable, std::optional<ScopeId>>;

  // `size` entries, all absent.
  void assign_absent(std::size_t size) { entries_.assign(size, kAbsent); }
  // Sets the entry of `index` when it lies inside the table.
  void set(std::uint32_t index, ScopeId scope) {
    if (index < entries_.size()) entries_[index] = scope.value;
  }
  std::size_t size() const { return entries_.size(); }
  std::optional<ScopeId> operator[](std::size_t index) const { return read(entries_[index]); }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, entries_.size()); }

  friend bool operator==(const ScopeTable&, const ScopeTable&) = default;

 private:
  // Never a scope: the scope space ends below it.
  static constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();
  static std::optional<ScopeId> read(std::uint32_t entry) {
    return entry == kAbsent ? std::nullopt : std::optional<ScopeId>(ScopeId(entry));
  }
  std::vector<std::uint32_t> entries_;
};

struct BodyScopes {
  std::vector<ScopeData> scopes;  // indexed by ScopeId
  // One entry per id of the body; absent where the walk did not reach.
  ScopeTable expr_scopes;
  ScopeTable pat_scopes;
  ScopeTable binding_scopes;
  ScopeTable name_ref_scopes;
  std::vector<PathUse> uses;  // in walk order
  DefId owner;

  static BodyScopes build(const Body& body);

  // Lookups that answer none for an id the tables do not hold.
  const ScopeData* scope(ScopeId id) const;
  std::optional<ScopeId> expr_scope(ExprId id) const;
  std::optional<ScopeId> pat_scope(PatId id) const;
  std::optional<ScopeId> binding_scope(BindingId id) const;
  std::optional<ScopeId> name_ref_scope(NameRefId id) const;

  friend bool operator==(const BodyScopes&, const BodyScopes&) = default;
};

// The walk behind `BodyScopes::build`. A body whose nesting passes the shared
// analysis depth limit is walked down to the limit only; what lies deeper
// keeps absent entries and makes no uses.
class ScopeBuilder {
 public:
  explicit ScopeBuilder(const Body& body);

  // Test hook: pretends the scope id space ends after `scopes` scopes, so a
  // test can reach the stop that the 32-bit space guards.
  void limit_scope_space_for_test(std::size_t scopes) { scope_space_ = scopes; }

  BodyScopes build() &&;

  void visit_expr(ExprId expr, ScopeId scope, bool assigned);
  // The bindings the pattern declares, nested patterns included, in order.
  std::vector<BindingId> visit_pattern(PatId pat, ScopeId scope);
  void visit_expr_path(const std::vector<NameRefId>& segments, ScopeId scope, bool assigned);
  void add_bindings(ScopeId scope, const std::vector<BindingId>& bindings);
  // A new scope holding `bindings`; with `all_ambiguous` every name among
  // them is ambiguous there (a match arm with alternatives).
  ScopeId alloc_scope(std::optional<ScopeId> parent, ScopeKind kind, std::uint32_t payload,
                      const std::vector<BindingId>& bindings, bool all_ambiguous);
  ScopeId alloc_scope(std::optional<ScopeId> parent, ScopeKind kind, std::uint32_t payload, BindingId binding);

 private:
  void visit_block(ExprId id, const Expr::Block& block, ScopeId scope);
  ScopeId visit_stmt(const Stmt& stmt, ScopeId scope);
  void visit_if(const Expr::If& e, ScopeId scope);
  void visit_match(const Expr::Match& e, ScopeId scope);
  void visit_closure(ExprId id, const Expr::Closure& e, ScopeId scope);
  void visit_assign(const Expr::Assign& e, ScopeId scope);
  void collect_pattern(PatId pat, ScopeId scope, std::vector<BindingId>& out);
  // Visits the condition in `scope`; an `if let` or `while let` pattern
  // gives the scope it opens for the part it covers, else `scope` itself.
  ScopeId visit_condition(const Condition& condition, ScopeId scope, ScopeKind kind);
  void set_name_ref(NameRefId id, ScopeId scope);

  const Body& body_;
  BodyScopes out_;
  std::size_t scope_space_;
  std::uint32_t depth_ = 0;
};

// What one name reference means locally.
struct LocalTarget {
  // A local binding of the body `owner`.
  struct Binding {
    DefId owner;
    BindingId binding;
    friend bool operator==(const Binding&, const Binding&) = default;
  };
  // Nothing local: the name is resolved at module level.
  struct NotLocal {
    friend bool operator==(const NotLocal&, const NotLocal&) = default;
  };
  // Local, but not to one binding: nothing further out is looked at. In a
  // match arm of several alternatives, `last` is the last alternative's
  // binding of the name: kezc binds the name once per alternative, each of
  // a type compatible with the others' (an i64 with an f64), and the arm
  // reads the last binding's type.
  struct Ambiguous {
    std::optional<BindingId> last;
    friend bool operator==(const Ambiguous&, const Ambiguous&) = default;
  };
  std::variant<Binding, NotLocal, Ambiguous> value = NotLocal{};

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  friend bool operator==(const LocalTarget&, const LocalTarget&) = default;
};

// A path use resolved to a binding.
struct LocalUse {
  // Every closure between the use and the binding's scope, outermost first;
  // empty when the use is in the binding's own scope.
  std::vector<ExprId> closures;
  DefId owner;
  BindingId binding;
  NameRefId name_ref;
  bool assigned = false;

  friend bool operator==(const LocalUse&, const LocalUse&) = default;
};

// A local that a closure uses from outside itself.
struct ClosureCapture {
  ExprId closure;
  DefId owner;
  BindingId binding;
  NameRefId name_ref;     // the first use that made the capture
  bool assigned = false;  // some use inside the closure assigns to it

  friend bool operator==(const ClosureCapture&, const ClosureCapture&) = default;
};

struct BodyResolution {
  std::vector<LocalTarget> targets;  // indexed by NameRefId
  std::vector<LocalUse> local_uses;  // in the order of the scopes' uses
  std::vector<ClosureCapture> captures;  // in order of first occurrence
  DefId owner;

  // Scopes built for another owner resolve nothing: every target stays
  // `LocalTarget::NotLocal`.
  static BodyResolution resolve_body(const Body& body, const BodyScopes& scopes);

  // `LocalTarget::NotLocal` for an id the table does not hold.
  const LocalTarget& target(NameRefId id) const;

  friend bool operator==(const BodyResolution&, const BodyResolution&) = default;
};

}  // namespace kez::analysis
