#include "server/analysis/trait_impls.hpp"

#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "server/analysis/signature.hpp"

namespace kez::analysis {

namespace {

std::string ticked(std::string_view text) { return "`" + std::string(text) + "`"; }

// The ranges of a method's written parameters, the receiver not included,
// read from the method's node in the file's tree.
std::vector<core::TextRange> parameter_ranges(const syntax::SyntaxNode* root, const Definition& method) {
  std::vector<core::TextRange> out;
  // Found from the name token: the method's own range may take in trivia
  // that its node does not.
  const core::TextRange name = method.name_range.range;
  if (root == nullptr || name.end > root->text_range().end) return out;
  const syntax::SyntaxElement covering = root->covering_element(name);
  std::optional<syntax::SyntaxNode> node = covering.is_node() ? covering.as_node() : covering.parent();
  while (node && node->kind() != syntax::SyntaxKind::FnDecl) node = node->parent();
  if (!node) return out;
  for (const syntax::SyntaxNode& child : node->children()) {
    if (child.kind() != syntax::SyntaxKind::ParamDecl) continue;
    // The node may open with the trivia before it, on an earlier line.
    core::TextRange range = child.text_range();
    for (const syntax::SyntaxToken& token : child.tokens()) {
      if (!syntax::is_trivia(token.kind())) {
        range = core::TextRange(token.text_range().start, range.end);
        break;
      }
    }
    out.push_back(range);
  }
  return out;
}

// The trait's name in the header of the impl whose self type is named at
// `anchor`: the first token after `impl` and its generic parameters, on
// the `impl` line, where kezc reports what the impl as a whole lacks.
std::optional<core::TextRange> impl_trait_name(const syntax::SyntaxNode* root, core::TextRange anchor) {
  if (root == nullptr || anchor.end > root->text_range().end) return std::nullopt;
  const syntax::SyntaxElement covering = root->covering_element(anchor);
  std::optional<syntax::SyntaxNode> node = covering.is_node() ? covering.as_node() : covering.parent();
  while (node && node->kind() != syntax::SyntaxKind::ImplDecl) node = node->parent();
  if (!node) return std::nullopt;
  const std::vector<syntax::SyntaxToken> tokens = significant_tokens_of(*node);
  std::size_t at = 0;
  while (at < tokens.size() && tokens[at].kind() != syntax::SyntaxKind::KwImpl) ++at;
  if (++at >= tokens.size()) return std::nullopt;
  if (tokens[at].kind() == syntax::SyntaxKind::Lt) {
    std::uint32_t depth = 0;
    for (; at < tokens.size(); ++at) {
      if (tokens[at].kind() == syntax::SyntaxKind::Lt) ++depth;
      if (tokens[at].kind() == syntax::SyntaxKind::Gt && --depth == 0) break;
    }
    if (++at >= tokens.size()) return std::nullopt;
  }
  return tokens[at].text_range();
}

class ImplCheck {
 public:
  ImplCheck(const MemberIndex& index, const DefMap& map, const syntax::SyntaxNode* root,
            std::vector<TraitImplFinding>& out)
      : index_(index), map_(map), root_(root), out_(out) {}

  void run(const ImplementationData& impl) {
    const Definition* trait = map_.definition(*impl.trait_id);
    if (trait == nullptr) return;
    trait_name_ = trait->name;
    const auto members = index_.trait_members.find(*impl.trait_id);
    if (members != index_.trait_members.end()) trait_members_ = &members->second;

    std::set<std::string, std::less<>> written;
    for (DefId entry : impl.entries) {
      const Definition* method = map_.definition(entry);
      if (method == nullptr) continue;
      written.insert(method->name);
      check_method(*method);
    }

    if (trait_members_ == nullptr) return;
    const Definition* impl_def = map_.definition(impl.def);
    const std::string self_name = impl.self_ty.is(TyKind::Named) ? impl.self_ty.named().name : impl.self_ty.to_string();
    // What the impl leaves out is shown on its `impl` line, at the trait's
    // name, where kezc reports it; without a tree, at the type it names.
    std::optional<FileRange> at_impl;
    if (impl_def != nullptr) {
      at_impl = impl_def->name_range;
      if (auto name = impl_trait_name(root_, impl_def->name_range.range)) at_impl->range = *name;
    }
    for (DefId member : *trait_members_) {
      const Definition* declared = map_.definition(member);
      if (declared == nullptr || declared->function_kind == FunctionKind::TraitProvided) continue;
      if (written.contains(declared->name)) continue;
      const FileRange at = at_impl ? *at_impl : declared->name_range;
      report(at, "impl of trait " + ticked(trait_name_) + " for " + ticked(self_name) + " is missing method " +
                     ticked(declared->name));
    }
  }

 private:
  void report(const FileRange& at, std::string message) { out_.push_back({std::move(message), at}); }

  const Definition* declared_named(std::string_view name) const {
    if (trait_members_ == nullptr) return nullptr;
    for (DefId member : *trait_members_) {
      const Definition* declared = map_.definition(member);
      if (declared != nullptr && declared->name == name) return declared;
    }
    return nullptr;
  }

  void check_method(const Definition& method) {
    const std::string name = ticked(method.name);
    const Definition* declared = declared_named(method.name);
    if (declared == nullptr) {
      report(method.name_range, "method " + name + " is not a member of trait " + ticked(trait_name_));
      return;
    }
    const auto want = index_.callables.find(declared->id);
    const auto have = index_.callables.find(method.id);
    if (want == index_.callables.end() || have == index_.callables.end()) return;
    const bool has_self = have->second.receiver.has_value();
    if (want->second.receiver.has_value() != has_self) {
      report(method.name_range, "method " + name + (has_self ? " takes" : " lacks") +
                                    " a `self` receiver, unlike its declaration in trait " + ticked(trait_name_));
      return;
    }
    const CallableTy& wanted = want->second.ty;
    const CallableTy& given = have->second.ty;
    if (wanted.params.size() != given.params.size()) {
      report(method.name_range, "method " + name + " takes " + std::to_string(given.params.size()) +
                                    " parameters but trait " + ticked(trait_name_) + " declares " +
                                    std::to_string(wanted.params.size()));
      return;
    }
    // Generic parameters, `Self` and types that do not resolve are open on
    // either side, as they are to the compiler; the two number kinds are
    // two types, as nothing converts a value passed through the trait.
    std::optional<std::vector<core::TextRange>> params;
    for (std::size_t k = 0; k < wanted.params.size(); ++k) {
      if (wanted.params[k].is_compatible_with(given.params[k]) && !wanted.params[k].numbers_differ(given.params[k])) {
        continue;
      }
      if (!params) params = parameter_ranges(root_, method);
      const FileRange at =
          k < params->size() ? FileRange{(*params)[k], method.name_range.file} : method.name_range;
      report(at, "parameter " + std::to_string(k + 1) + " of method " + name + " has type " +
                     ticked(given.params[k].to_string()) + " but trait " + ticked(trait_name_) + " declares " +
                     ticked(wanted.params[k].to_string()));
    }
    if (!wanted.ret.is_compatible_with(given.ret) || wanted.ret.numbers_differ(given.ret)) {
      report(method.name_range, "method " + name + " returns " + ticked(given.ret.to_string()) + " but trait " +
                                    ticked(trait_name_) + " declares " + ticked(wanted.ret.to_string()));
    }
  }

  const MemberIndex& index_;
  const DefMap& map_;
  const syntax::SyntaxNode* root_;
  std::vector<TraitImplFinding>& out_;
  std::string trait_name_;
  const std::vector<DefId>* trait_members_ = nullptr;
};

// A type keeps one method of a name. A trait's default that another of
// the type's methods already names (its own, or one another trait gave it)
// would be called, through the trait, as that other method: kezc refuses
// it. It takes the defaults trait by trait in the order of their
// definitions, each trait's by name, as it fills the type's table.
void default_method_clashes(const MemberIndex& index, const DefMap& map, FileId file,
                            std::vector<TraitImplFinding>& out) {
  struct Held {
    std::optional<DefId> trait;  // none: the type's own
  };
  // Per type: its methods and the traits it implements, with the impl.
  std::map<DefId, std::map<std::string, Held, std::less<>>> methods;
  std::map<DefId, std::map<DefId, DefId>> traits;  // type -> trait -> impl
  for (const ImplementationData& impl : index.implementations) {
    if (!impl.self_ty.is(TyKind::Named)) continue;
    const DefId type = impl.self_ty.named().def;
    auto& held = methods[type];
    for (DefId entry : impl.entries) {
      if (const Definition* method = map.definition(entry)) held.try_emplace(method->name, Held{impl.trait_id});
    }
    if (impl.trait_id) traits[type].try_emplace(*impl.trait_id, impl.def);
  }
  for (const auto& [type, implemented] : traits) {
    const Definition* owner = map.definition(type);
    if (owner == nullptr) continue;
    auto& held = methods[type];
    for (const auto& [trait, impl] : implemented) {
      const auto members = index.trait_members.find(trait);
      const Definition* trait_def = map.definition(trait);
      if (members == index.trait_members.end() || trait_def == nullptr) continue;
      std::map<std::string, DefId, std::less<>> defaults;
      for (DefId member : members->second) {
        const Definition* declared = map.definition(member);
        if (declared != nullptr && declared->function_kind == FunctionKind::TraitProvided) {
          defaults.try_emplace(declared->name, member);
        }
      }
      for (const auto& [name, member] : defaults) {
        const auto [at, fresh] = held.try_emplace(name, Held{trait});
        if (fresh || at->second.trait == trait) continue;
        // Shown at the impl that brings the default when it lies beside
        // the type; kezc names the type's file.
        const Definition* impl_def = map.definition(impl);
        const FileRange place =
            impl_def != nullptr && impl_def->name_range.file == owner->name_range.file ? impl_def->name_range
                                                                                       : owner->name_range;
        if (place.file != file) continue;
        out.push_back({"type " + ticked(owner->name) + " has another method " + ticked(name) +
                           " beside the default of trait " + ticked(trait_def->name) +
                           "; a type has one method of a name",
                       place, core::DiagnosticCode::NameDuplicateDefinition});
      }
    }
  }
}

}  // namespace

std::vector<TraitImplFinding> trait_impl_findings(const MemberIndex& index, const DefMap& map, FileId file,
                                                  const syntax::SyntaxNode* root) {
  std::vector<TraitImplFinding> out;
  for (const ImplementationData& impl : index.implementations) {
    if (!impl.trait_id) continue;
    const Definition* impl_def = map.definition(impl.def);
    if (impl_def == nullptr || impl_def->range.file != file) continue;
    ImplCheck(index, map, root, out).run(impl);
  }
  default_method_clashes(index, map, file, out);
  return out;
}

}  // namespace kez::analysis
