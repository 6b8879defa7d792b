#include "server/analysis/receiver.hpp"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "server/analysis/depth.hpp"
#include "server/analysis/member_index.hpp"

namespace kez::analysis {
namespace member {
namespace {

bool bind_callables(const CallableTy& t, const CallableTy& a, Substitution& s) {
  if (t.params.size() != a.params.size()) return false;
  return bind_receiver_slices(t.params, a.params, s) && bind_receiver_type(t.ret, a.ret, s);
}

}  // namespace

bool bind_receiver_type(const Ty& t, const Ty& a, Substitution& s) {
  if (t.is(TyKind::Unknown)) return false;
  if (t.is(TyKind::Param)) {
    const GenericParamId p = t.param_id();
    if (a.is(TyKind::Param) && a.param_id() == p) return true;
    if (a.is(TyKind::Unknown)) return true;
    if (const Ty* bound = s.get(p)) return *bound == a;
    s.bind(p, a);
    return true;
  }
  switch (a.kind()) {
    case TyKind::Primitive:
      return t.is(TyKind::Primitive) && t.primitive_kind() == a.primitive_kind();
    case TyKind::Named: {
      if (!t.is(TyKind::Named) || t.named().def != a.named().def) return false;
      const std::vector<Ty>& templates = t.named().args;
      const std::vector<Ty>& actuals = a.named().args;
      if (templates.size() != actuals.size()) return false;
      // An argument nobody knows (a `W` written bare, or an impl's argument
      // kezc passed over unread) rules no impl out: kezc finds the method
      // by the type's name and holds an unknown argument compatible with
      // any.
      for (std::size_t i = 0; i < templates.size(); ++i) {
        if (actuals[i].is(TyKind::Unknown) || templates[i].is(TyKind::Unknown)) continue;
        if (!bind_receiver_type(templates[i], actuals[i], s)) return false;
      }
      return true;
    }
    case TyKind::Tuple:
      return t.is(TyKind::Tuple) && bind_receiver_slices(t.elements(), a.elements(), s);
    case TyKind::Function:
    case TyKind::Closure:
      return t.is_callable() && bind_callables(t.callable(), a.callable(), s);
    case TyKind::Vec:
    case TyKind::Option:
    case TyKind::Iterator:
      return t.kind() == a.kind() && bind_receiver_type(t.inner(), a.inner(), s);
    case TyKind::HashMap:
    case TyKind::Result:
      return t.kind() == a.kind() && bind_receiver_type(t.inner(), a.inner(), s) &&
             bind_receiver_type(t.second(), a.second(), s);
    case TyKind::Never:
      return t.is(TyKind::Never);
    case TyKind::Param:
    case TyKind::Unknown:
      return false;
  }
  return false;
}

bool bind_receiver_slices(const std::vector<Ty>& templates, const std::vector<Ty>& actuals, Substitution& s) {
  if (templates.size() != actuals.size()) return false;
  for (std::size_t i = 0; i < templates.size(); ++i) {
    if (!bind_receiver_type(templates[i], actuals[i], s)) return false;
  }
  return true;
}

bool bind_associated_type(const Ty& t, const Ty& a, DefId type_def, Substitution& s) {
  if (a.is(TyKind::Param) && a.param_id().owner == type_def.value) return true;
  if (t.kind() != a.kind()) return bind_receiver_type(t, a, s);
  switch (a.kind()) {
    case TyKind::Vec:
    case TyKind::Option:
    case TyKind::Iterator:
      return bind_associated_type(t.inner(), a.inner(), type_def, s);
    case TyKind::HashMap:
    case TyKind::Result:
      return bind_associated_type(t.inner(), a.inner(), type_def, s) &&
             bind_associated_type(t.second(), a.second(), type_def, s);
    case TyKind::Tuple: {
      const auto& te = t.elements();
      const auto& ae = a.elements();
      if (te.size() != ae.size()) return false;
      for (std::size_t i = 0; i < te.size(); ++i) {
        if (!bind_associated_type(te[i], ae[i], type_def, s)) return false;
      }
      return true;
    }
    case TyKind::Named: {
      const NamedTy& tn = t.named();
      const NamedTy& an = a.named();
      if (tn.def != an.def || tn.args.size() != an.args.size()) return false;
      for (std::size_t i = 0; i < tn.args.size(); ++i) {
        if (!bind_associated_type(tn.args[i], an.args[i], type_def, s)) return false;
      }
      return true;
    }
    default:
      return bind_receiver_type(t, a, s);
  }
}

}  // namespace member

bool MemberIndex::bounds_hold(const ImplementationData& impl, const Substitution& substitution) const {
  for (const auto& [bounded, trait] : impl.bounds) {
    const Ty ty = substitution.apply(bounded);
    if (ty.is(TyKind::Unknown)) return false;
    TraitQuestions visited;
    if (!implements_trait_inner(ty, trait, visited)) return false;
  }
  return true;
}

std::optional<Substitution> MemberIndex::match_implementation(const ImplementationData& impl,
                                                              const Ty& receiver) const {
  if (impl.self_ty.is(TyKind::Unknown) || receiver.is(TyKind::Unknown)) return std::nullopt;
  Substitution substitution;
  if (!member::bind_receiver_type(impl.self_ty, receiver, substitution)) return std::nullopt;
  if (!bounds_hold(impl, substitution)) return std::nullopt;
  return substitution;
}

namespace {

// One trait question with everything it asks in turn. Impls that each
// require the same few questions would ask them again for every way down,
// which doubles the work per level of nesting; so a false answer is kept
// and given again while it still holds. It holds while every question
// under way that it met on its path is still under way (meeting one is
// what may have made it false), so it is dropped when the deepest of those
// questions ends. True answers are never kept: one found with fewer
// questions under way could be false with more.
class TraitSearch {
 public:
  TraitSearch(const MemberIndex& index, TraitQuestions& visited) : index_(index), visited_(visited) {}

  // `reliance` is raised to the depth of the deepest question outside this
  // one whose being under way the answer relied on; questions the caller
  // put under way before the search count as depth 0.
  bool ask(const Ty& ty, DefId trait, int& reliance) {
    if (ty.is(TyKind::Unknown)) return false;
    std::pair<Ty, DefId> question{ty, trait};
    if (visited_.contains(question)) {
      auto own = depths_.find(question);
      reliance = std::max(reliance, own == depths_.end() ? 0 : own->second);
      return false;
    }
    if (auto known = refuted_.find(question); known != refuted_.end()) {
      reliance = std::max(reliance, known->second);
      return false;
    }

    // Past the walk depth limit the chain of impls is no code anyone wrote;
    // answering false there keeps the stack bounded. Such an answer depends
    // on how deep it was asked, so nothing found from here on is kept.
    if (depth_ >= static_cast<int>(kAnalysisDepthLimit)) {
      too_deep_ = true;
      return false;
    }
    const int depth = ++depth_;
    visited_.insert(question);
    depths_.emplace(question, depth);
    int inner = kNoReliance;
    const bool holds = answer(ty, trait, depth, inner);
    visited_.erase(question);
    depths_.erase(question);
    --depth_;
    if (auto stale = by_reliance_.find(depth); stale != by_reliance_.end()) {
      for (const auto& key : stale->second) refuted_.erase(key);
      by_reliance_.erase(stale);
    }
    if (!holds && !too_deep_) {
      if (inner > 0) by_reliance_[inner].push_back(question);
      refuted_.emplace(std::move(question), inner);
    }
    reliance = std::max(reliance, inner);
    return holds;
  }

 private:
  static constexpr int kNoReliance = -1;

  // A question asked by the one at `depth`; meeting that very question
  // is no reliance on anything outside it.
  bool sub(const Ty& ty, DefId trait, int depth, int& inner) {
    int reliance = kNoReliance;
    const bool holds = ask(ty, trait, reliance);
    if (reliance < depth) inner = std::max(inner, reliance);
    return holds;
  }

  bool answer(const Ty& ty, DefId trait, int depth, int& inner) {
    if (ty.is(TyKind::Param)) {
      auto bounds = index_.param_bounds.find(ty.param_id());
      if (bounds == index_.param_bounds.end()) return false;
      for (const TraitBound& bound : bounds->second) {
        if (bound.trait_id == trait || sub(bound.trait_ty, trait, depth, inner)) return true;
      }
      return false;
    }
    bool found = false;
    index_.for_each_impl_for(ty, [&](const ImplementationData& impl) {
      if (found || impl.trait_id != trait || impl.self_ty.is(TyKind::Unknown)) return;
      Substitution substitution;
      if (!member::bind_receiver_type(impl.self_ty, ty, substitution)) return;
      found = std::ranges::all_of(impl.bounds, [&](const std::pair<Ty, DefId>& pair) {
        const Ty bounded = substitution.apply(pair.first);
        return !bounded.is(TyKind::Unknown) && sub(bounded, pair.second, depth, inner);
      });
    });
    return found;
  }

  const MemberIndex& index_;
  TraitQuestions& visited_;
  int depth_ = 0;
  bool too_deep_ = false;
  std::map<std::pair<Ty, DefId>, int> depths_;
  std::map<std::pair<Ty, DefId>, int> refuted_;
  std::map<int, std::vector<std::pair<Ty, DefId>>> by_reliance_;
};

}  // namespace

bool MemberIndex::implements_trait_inner(const Ty& ty, DefId trait, TraitQuestions& visited) const {
  TraitSearch search(*this, visited);
  int reliance = -1;
  return search.ask(ty, trait, reliance);
}

bool MemberIndex::implements_builtin_trait(const Ty& ty, core::BuiltinTrait trait) const {
  if (ty.is(TyKind::Param)) {
    auto bounds = builtin_bounds.find(ty.param_id());
    return bounds != builtin_bounds.end() && std::ranges::find(bounds->second, trait) != bounds->second.end();
  }
  bool found = false;
  for_each_impl_for(ty, [&](const ImplementationData& impl) {
    found = found || (impl.builtin == trait && match_implementation(impl, ty).has_value());
  });
  return found;
}

}  // namespace kez::analysis
