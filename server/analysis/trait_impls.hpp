#pragma once
// The impls of a file checked against the traits they implement: every
// method the impl writes must be one the trait declares, with the same
// receiver, parameters and return type, and every method without a default
// body must be written. The compiler refuses such an impl (a call through
// the trait would fail only when the program runs), so the editor shows the
// same findings with the compiler's texts instead of a clean file.
#include <string>
#include <vector>

#include "common/core/core.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/member_index.hpp"
#include "server/syntax/syntax_kind.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::analysis {

struct TraitImplFinding {
  std::string message;
  FileRange range;
  core::DiagnosticCode code = core::DiagnosticCode::TypeMismatch;
  friend bool operator==(const TraitImplFinding&, const TraitImplFinding&) = default;
};

// The findings for the trait impls that `map` places in `file`, in
// the order of the impls, each impl's written methods first and then the
// methods it leaves out; then, shown in the file, the trait defaults that
// another method of the type already names. `root` is the file's syntax
// tree: a parameter's finding is shown at that parameter, else (no tree)
// at its method's name. `map` is the index's map or one of its layout
// whose items have since moved: the places are read from it.
std::vector<TraitImplFinding> trait_impl_findings(const MemberIndex& index, const DefMap& map, FileId file,
                                                  const syntax::SyntaxNode* root);

}  // namespace kez::analysis
