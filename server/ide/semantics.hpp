#pragma once
// The two questions almost every editor query asks first: is there a local
// binding at this offset, and which definition does the name at this
// offset denote? Answered on one snapshot against one definition map (the
// one `semantic_query_data` chose). Member names after a dot are not
// resolved here.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/core/core.hpp"
#include "server/analysis/body.hpp"
#include "server/analysis/db.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/ids.hpp"
#include "server/analysis/scope.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::analysis {
struct InferenceResult;
}  // namespace kez::analysis

namespace kez::ide {

using analysis::BindingId;
using analysis::DefId;
using analysis::FileId;

// The next token after `token` in the tree that is not trivia; none at the
// end of the file. `previous_significant` walks backwards.
std::optional<syntax::SyntaxToken> next_significant(const syntax::SyntaxToken& token);
std::optional<syntax::SyntaxToken> previous_significant(const syntax::SyntaxToken& token);

// Whether the name at `range` stands for a field and for its value at once:
// `P { x }` in a struct literal or in a record pattern, where `x` names the
// field and also the local that fills it or that it binds.
bool is_field_shorthand(const syntax::SyntaxNode& root, core::TextRange range);

struct LocalLookup {
  // On a local binding's declaration, or a name that resolves to one.
  struct Local {
    DefId owner;
    BindingId binding;
    friend bool operator==(const Local&, const Local&) = default;
  };
  // No local; `member_name` when a name at the offset is a member name (a
  // method, a field after a dot, a field of a struct literal or a record
  // pattern).
  struct NotLocal {
    bool member_name = false;
    friend bool operator==(const NotLocal&, const NotLocal&) = default;
  };
  // A name whose local resolution stopped at a scope that names it
  // without binding it to one binding.
  struct Stopped {
    friend bool operator==(const Stopped&, const Stopped&) = default;
  };

  std::variant<Local, NotLocal, Stopped> value = NotLocal{};

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  friend bool operator==(const LocalLookup&, const LocalLookup&) = default;
};

struct LocalUse {
  core::TextRange range;
  FileId file;
  std::uint8_t use_flag = 0;  // 1 when the use assigns to the local
  friend bool operator==(const LocalUse&, const LocalUse&) = default;
};

struct LocalReference {
  core::TextRange range;
  FileId file;
  friend bool operator==(const LocalReference&, const LocalReference&) = default;
};

struct LocalData {
  std::shared_ptr<const analysis::Body> body;
  std::shared_ptr<const analysis::BodySourceMap> source_map;
  std::shared_ptr<const analysis::BodyResolution> resolution;
  std::shared_ptr<const analysis::BodyScopes> scopes;
};

// The innermost module of `file` at `offset`, starting from `current`: a
// child module of the same file whose definition spans the offset is
// entered, repeatedly.
analysis::ModuleId module_at_position(const analysis::DefMap& map, analysis::ModuleId current, FileId file,
                                      std::uint32_t offset);

// The end of the function or method the file's last significant token
// belongs to, when its body has no closing brace and `offset` lies past the
// token: what lies after it is the unclosed body, being typed. None
// otherwise.
std::optional<std::uint32_t> open_function_end(const syntax::SyntaxNode& root, std::uint32_t offset);

// The innermost definition of `file` with a body whose full range holds the
// offset; on equal length a function or method wins over the chunk. Given
// the file's syntax tree, a cursor past the last token of a function or
// method whose body is still open at the end of the file (what the user is
// typing) is in that function, though its range ends before the cursor,
// and the very end of the file is in the file's chunk.
const analysis::Definition* innermost_body_owner(const analysis::DefMap& map, FileId file, std::uint32_t offset,
                                                 const syntax::SyntaxNode* root = nullptr);

// What the import path ending in `token` names: a use declaration writes
// a path, or a prefix and a braced list of last segments. An alias after
// `as` is a new name, not a use; it gives none.
std::optional<analysis::Definition> use_path_target(const analysis::DefMap& map, FileId file,
                                                    const syntax::SyntaxNode& use, const syntax::SyntaxToken& token);

// The binding a use stands for when its resolution stopped at a match arm
// whose alternatives each bind its name (`A(x) | B(x) => x`): the first
// alternative's. None for every other name reference.
std::optional<BindingId> alternatives_binding(const analysis::Body& body, const analysis::BodyScopes& scopes,
                                              analysis::NameRefId name_ref);

// The offset of the name the cursor is on: a cursor right after a name,
// with no name right after the cursor, is on that name, as `find_def_at`
// takes it; that is where an editor leaves the cursor once a name is typed
// or selected. Any other offset is itself.
std::uint32_t name_offset(const syntax::SyntaxNode& root, std::uint32_t offset);

// The name a generic parameter declares: the first identifier of its node.
std::optional<syntax::SyntaxToken> generic_param_name(const syntax::SyntaxNode& param);

// The generic parameter names the declarations around a node declare,
// remembered per node of one syntax tree.
class GenericScopes {
 public:
  using Names = std::set<std::string, std::less<>>;
  const Names& around(const syntax::SyntaxNode& node);

 private:
  std::shared_ptr<const syntax::GreenTree> tree_;
  std::map<std::uint32_t, std::shared_ptr<const Names>> known_;
};

// Whether an identifier names a generic parameter: the parameter's own
// name in `<T: Show>`, or a type of one segment (`x: T`, `Vec<T>`, an impl
// header's `T`, a bound, a `where T:` subject) inside a declaration with a
// parameter of that name. kezc lets such a parameter hide an item of the
// same name, so the name denotes no definition of the program. `scopes`,
// when given, remembers what was learnt for the next names of the tree.
bool names_generic_parameter(const syntax::SyntaxToken& token, GenericScopes* scopes = nullptr);

class Semantics {
 public:
  // The database must outlive the `Semantics`; an `Analysis` snapshot holds it.
  Semantics(const analysis::BaseDb& db, std::shared_ptr<const analysis::DefMap> map)
      : db_(&db), map_(std::move(map)) {}

  const analysis::DefMap& def_map() const { return *map_; }

  // A use of a name that each alternative of a match arm binds is the
  // first alternative's binding.
  LocalLookup local_at(FileId file, std::uint32_t offset) const;
  std::optional<LocalData> current_local_data(DefId owner, BindingId binding) const;
  // Sorted by file, start, end and flag, without repeats. The bindings of
  // one name in the alternatives of a match arm share the arm's uses.
  std::vector<LocalUse> local_uses(DefId owner, BindingId binding) const;
  // The names that declare the local: the binding's own, and for a name
  // the alternatives of a match arm each bind, every alternative's. Sorted,
  // without repeats.
  std::vector<LocalReference> local_declarations(DefId owner, BindingId binding) const;
  // The uses, and with `include_declaration` the declarations; sorted,
  // without repeats.
  std::vector<LocalReference> local_references(DefId owner, BindingId binding, bool include_declaration) const;
  // What the names asked about so far showed, for a caller that asks about
  // every name of a file. Holds only for the snapshot of the queries that
  // filled it.
  struct PathPrefixes {
    // What the segments of paths resolved to, keyed by file and segment
    // start: each segment of a long path is resolved once instead of
    // walking and resolving from the path's start for each of them
    // (quadratic in the path's length).
    struct Known {
      analysis::ModuleId scope;
      const analysis::Definition* resolved;  // null: the path stops resolving here
    };
    std::map<std::pair<std::uint32_t, std::uint32_t>, Known> known;
    // The generic parameters in scope at the nodes of one tree, so that the
    // names of a deeply nested type do not each walk up through all of it.
    GenericScopes generics;
  };
  // The definition the name at the offset denotes: a declaration answers to
  // itself, a path segment to what the path up to it resolves to.
  std::optional<analysis::Definition> find_def_at(FileId file, std::uint32_t offset,
                                                  PathPrefixes* prefixes = nullptr) const;
  // The fields that the field names of the body's record patterns name,
  // keyed by name-reference index: the field of that name of the struct or
  // variant the pattern's path denotes, as inference resolved the path
  // against the scrutinee (when `inferred` is given and it did) or else as
  // the path's last name denotes where it stands. A name that is no field
  // of it is left out.
  std::map<std::uint32_t, DefId> record_pattern_fields(const analysis::Body& body,
                                                       const analysis::BodySourceMap& source_map,
                                                       const analysis::InferenceResult* inferred) const;

 private:
  const analysis::BaseDb* db_;
  std::shared_ptr<const analysis::DefMap> map_;
};

}  // namespace kez::ide
