// Any file builds a member index without crashing, and every query over
// every type the index holds answers: cyclic impls end, candidate lists come
// out sorted, and each list holds only the kinds it is for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/stop.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/member_index.hpp"
#include "server/analysis/std_library.hpp"
#include "server/analysis/vfs.hpp"
#include "server/syntax/parser.hpp"

namespace {

using namespace kez::analysis;

// Takes its own copy of the list and sorts that again. The sort is stable, so a list that is
// already in order comes back unchanged, and an element that differs at its place shows that the
// query returned its candidates out of order. Elements are compared by name, position and origin.
void check_sorted(std::vector<MemberCandidate> list) {
  std::vector<MemberCandidate> again = list;
  member::sort_candidates(again);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].name != again[i].name || list[i].position != again[i].position ||
        list[i].resolution.origin != again[i].resolution.origin) {
      kez::core::internal_stop("candidate list not sorted");
    }
  }
}

// Puts one type through the queries and stops the process when an answer breaks a rule that holds
// for any input: the right member kinds in each list, the sorted order, and no trait question left
// open. No particular member is expected.
void query(const MemberIndex& index, const Ty& ty, std::optional<DefId> scope) {
  for (const MemberCandidate& c : index.field_candidates(ty)) {
    if (c.resolution.kind != MemberKind::Field) kez::core::internal_stop("a field candidate that is no field");
  }
  const std::vector<MemberCandidate> methods = index.method_candidates_with_scope(ty, scope);
  for (const MemberCandidate& c : methods) {
    if (c.resolution.kind != MemberKind::Method) kez::core::internal_stop("a method candidate without receiver");
  }
  check_sorted(methods);
  check_sorted(index.instance_candidates(ty));
  const std::vector<MemberCandidate> associated = index.associated_candidates(ty);
  for (const MemberCandidate& c : associated) {
    if (c.resolution.kind == MemberKind::Method) kez::core::internal_stop("a method after ::");
  }
  check_sorted(associated);
  // Every declared trait is asked about, with a fresh set each time because callers must start
  // with an empty one. The set holds only the questions on the current path, so each must be taken
  // out again on the way back; one left in would make a later check take its question for a cycle.
  for (const auto& [trait, members] : index.trait_members) {
    TraitQuestions visited;
    static_cast<void>(index.implements_trait_inner(ty, trait, visited));
    if (!visited.empty()) kez::core::internal_stop("trait question left behind");
  }
  static_cast<void>(index.implements_builtin_trait(ty, kez::core::BuiltinTrait::Copy));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The shift binds before the comparison, so inputs over 16384 bytes are skipped.
  if (size > 1 << 14) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  Vfs vfs;
  Change change;
  change.roots.push_back(SourceRootChange::Set{SourceRootId(0), kWorkspaceRoot});
  change.set_file_with_path(FileId(0), SourceRootId(0), kSourceFile, std::string_view("/w/main.kez"), text);
  vfs.apply_change(std::move(change));
  auto tree = [&](FileId file) {
    FileText t = vfs.file_text(file);
    kez::syntax::Parse parse = kez::syntax::parse_source_file(t ? *t : std::string());
    return std::make_shared<const ItemTree>(ItemTree::lower(parse.root));
  };
  // The callbacks capture `vfs`, `tree` and `text` by reference, so those locals must outlive the
  // build of the map.
  DefMapInputs inputs{
      vfs,
      std::make_shared<SharedInterner>(),
      tree,
      [&](ProjectId, FileId file) { return tree(file); },
      [&](FileId) { return kez::syntax::parse_source_file(text).root.text_range(); },
  };
  auto map = std::make_shared<const DefMap>(DefMap::build_inner(inputs, std::nullopt, FileId(0)));
  const MemberIndex index = MemberIndex::build_shared(map, valid_standard_library(standard_library()));

  std::vector<std::pair<Ty, std::optional<DefId>>> types;
  for (const auto& [def, ty] : index.type_templates) types.emplace_back(ty, std::nullopt);
  for (const ImplementationData& impl : index.implementations) {
    types.emplace_back(impl.self_ty, std::nullopt);
    if (impl.trait_ty) types.emplace_back(*impl.trait_ty, std::nullopt);
  }
  // A callable's parameter types go in with the callable as scope, so the `where` bounds it puts
  // on a generic receiver are exercised too.
  for (const auto& [def, callable] : index.callables) {
    for (const Ty& param : callable.ty.params) types.emplace_back(param, def);
    if (callable.receiver_ty) types.emplace_back(*callable.receiver_ty, def);
  }
  // Enough to reach every kind of query without making a long file slow.
  if (types.size() > 64) types.resize(64);
  for (const auto& [ty, scope] : types) query(index, ty, scope);
  // Variants are walked apart from the list above, so the cap of 64 types does not limit them.
  for (const auto& [owner, list] : index.variants) {
    for (const VariantTemplate& variant : list) {
      static_cast<void>(index.resolve_variant_field(variant.def, variant.ty, "x"));
    }
  }
  return 0;
}
