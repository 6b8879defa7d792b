/*
 * Walks a parsed program several times to fill one ResolvedHir. collect_items runs first: it
 * numbers definitions and modules and records under each item's position what the item became. The
 * trait and impl walks find modules and traits again through those slots, and impl methods are
 * linked to trait methods, so the trait walk must be finished for the whole program before the
 * impl walk starts. Inherited defaults follow once the method table shows which names impls hold,
 * and language items come last, when members can be looked up. Clashes and unresolved names are
 * added to hir.diagnostics and the walk goes on.
 */
#include "compiler/hir/collect.hpp"

#include <string>
#include <utility>

#include "common/core/stop.hpp"
#include "compiler/hir/types.hpp"

namespace kez::hir {

namespace {

using core::DiagnosticCode;

// No file or range is set, so the report carries the unresolved word alone.
void push_unresolved_name(ResolvedHir& hir, std::string_view name) {
  core::StructuredDiagnostic diagnostic;
  diagnostic.code = DiagnosticCode::NameUnresolved;
  hir.diagnostics.push_back(std::move(diagnostic).with_argument("name", name));
}

// Consulted only after lookup has found nothing, so a declared type with one of these names is
// never judged by it.
bool is_primitive_type_name(std::string_view name) {
  return name == "i64" || name == "f64" || name == "bool" || name == "str";
}

// In `enum E { A, A }` the second A also meets the first in the module's values table. The common
// owner tells insert_into that collect_variants has reported this already. Unit variants named A
// in two different enums have different owners and do count as a clash.
bool same_enum_variants(const ResolvedHir& hir, DefId earlier, DefId later) {
  const DefData& a = hir.def(earlier);
  const DefData& b = hir.def(later);
  return a.kind.tag == DefKind::Tag::Variant && b.kind.tag == DefKind::Tag::Variant &&
         a.kind.owner() == b.kind.owner();
}

// A name two members of `owner` share, in `module`'s file; `kind` says
// which rule it breaks.
core::StructuredDiagnostic member_duplicate(const ResolvedHir& hir, ModuleId module, std::string_view name,
                                            std::string_view owner, std::string_view kind) {
  core::StructuredDiagnostic diagnostic;
  diagnostic.code = DiagnosticCode::NameDuplicateDefinition;
  // The module's file is only a starting value: insert_member overwrites it with the file of the
  // written name, while method_clash keeps it.
  diagnostic.file = hir.module(module).file;
  return std::move(diagnostic).with_argument("name", name).with_argument("owner", owner).with_argument("kind", kind);
}

// Enters name -> def into a module table with the duplicate rule.
void insert_into(ResolvedHir& hir, ModuleId module, std::map<std::string, DefId, std::less<>>& table,
                 std::string_view name, DefId def) {
  // try_emplace leaves an existing entry alone and returns its position, so the earlier id can be
  // read before the later definition takes the name. The later one wins whether or not a report
  // follows.
  auto [at, inserted] = table.try_emplace(std::string(name), def);
  if (inserted) return;
  DefId earlier = at->second;
  at->second = def;
  if (!same_enum_variants(hir, earlier, def)) duplicate(hir, module, name);
}

// Enters (owner, name) -> def into a member table; any replacement is a
// duplicate in `module`, reported at `written`, the later name, with the
// line of the first when both are in one file. Answers whether the key was
// new.
bool insert_member(ResolvedHir& hir, ModuleId module, MemberTable& table, DefId owner, std::string_view name,
                   DefId def, const token::SourceRange& written) {
  // Recorded before the duplicate test, so that a later member of the same name can quote this
  // line as its first_line.
  hir.member_lines[def] = written.line;
  auto [at, inserted] = table.try_emplace(std::pair<DefId, std::string>{owner, std::string(name)}, def);
  if (inserted) return true;
  // From here the table answers with the later member; the replaced id is kept only to find its
  // file and line.
  const DefId first = std::exchange(at->second, def);
  // Reported as the owner's member: named after the module alone it would
  // read as a second item of the module.
  const std::string owner_name = hir.def(owner).name;
  // The trailing `::` keeps this key apart from the module path that duplicate uses and from the
  // bare enum name that collect_variants uses. With three methods m on one type, the second is
  // reported and the third returns here, after it has already replaced the table entry.
  if (!hir.reported_duplicates.emplace(std::string(name), owner_name + "::").second) return false;
  core::StructuredDiagnostic diagnostic = member_duplicate(hir, module, name, owner_name, "member");
  diagnostic.file = written.file;
  // The end is the start plus the length: a name of 3 at 40 gives 40 to 43.
  diagnostic.range = core::TextRange(written.start, written.start + written.len);
  diagnostic = std::move(diagnostic).with_argument("line", std::to_string(written.line));
  const auto first_file = hir.def_files.find(first);
  const auto first_line = hir.member_lines.find(first);
  // A line number alone makes sense only within the reported file, so first_line is left out when
  // the first member is in another file or has no recorded file or line.
  if (first_file != hir.def_files.end() && first_file->second == written.file && first_line != hir.member_lines.end())
    diagnostic = std::move(diagnostic).with_argument("first_line", std::to_string(first_line->second));
  hir.diagnostics.push_back(std::move(diagnostic));
  return false;
}

// Ids and slot keys are 32 bits wide. alloc_def and collect_module test the size of their lists
// before they take an id from this.
std::uint32_t index32(std::size_t index) { return static_cast<std::uint32_t>(index); }

void collect_variants(ResolvedHir& hir, ModuleId m, DefId e, const ast::Item::Enum& item) {
  for (std::size_t j = 0; j < item.variants.size(); ++j) {
    const ast::Variant& variant = item.variants[j];
    VariantShape shape = VariantShape::Unit;
    if (std::holds_alternative<ast::VariantKind::Tuple>(variant.kind)) shape = VariantShape::Tuple;
    if (std::holds_alternative<ast::VariantKind::Struct>(variant.kind)) shape = VariantShape::Struct;
    // Variants are numbered straight after their enum, in written order and with its visibility:
    // an enum with id 2 and three variants gives them 3, 4 and 5.
    DefId v = alloc_def(hir, m, variant.name, DefKind::variant(e, shape), item.is_pub);
    auto [at, inserted] = hir.variants.try_emplace(std::pair<DefId, std::string>{e, variant.name}, v);
    if (!inserted) {
      at->second = v;
      hir.reported_duplicates.emplace(variant.name, item.name);
      core::StructuredDiagnostic diagnostic;
      diagnostic.code = DiagnosticCode::NameDuplicateDefinition;
      hir.diagnostics.push_back(std::move(diagnostic)
                                    .with_argument("name", variant.name)
                                    .with_argument("owner", item.name)
                                    .with_argument("kind", "variant"));
    }
    // Slots go by position, so both variants of `enum E { A, A }` keep one, at 0 and 1, although
    // the name leads to the later.
    hir.variant_slots[{e, index32(j)}] = v;
    // Tuple and struct variants stay out of the module's values and are reached through the enum
    // alone. So `enum E { A(i64), A }` has no clash at module level, only the variant report
    // above.
    if (shape == VariantShape::Unit) insert(hir, m, false, variant.name, v);
  }
}

void collect_module(ResolvedHir& hir, ModuleId m, std::size_t index, const ast::Item::Module& item) {
  // A name that the path refuses would mean the parser broke its own rule, so this stops instead
  // of adding a diagnostic.
  auto path = hir.module(m).path.child(item.name);
  if (!path) core::internal_stop("parser only accepts valid module identifiers");
  // The item's own file comes first, then the first file its items show, then the parent's. A
  // module that has no file of its own and holds only an enum takes the file of the module around
  // it.
  std::uint32_t file = item.file ? *item.file : file_of_items(item.items).value_or(hir.module(m).file);
  if (hir.modules.size() >= 0xFFFFFFFFu) core::internal_stop("module identity space exhausted");
  // The id is the index the module is about to get, so nothing may be pushed between this line and
  // the push below.
  ModuleId child{index32(hir.modules.size())};
  ModuleData data;
  data.path = std::move(*path);
  data.parent = m;
  data.id = child;
  data.file = file;
  data.file_backed = item.file_backed;
  data.declaration = item.declaration;
  data.is_public = item.is_pub;
  hir.modules.push_back(std::move(data));
  // Fetched after the push, so no reference into the module list is held while the list grows.
  auto& children = hir.module(m).children;
  auto [at, inserted] = children.try_emplace(item.name, child);
  if (!inserted) {
    // The later module owns the name in its parent. The earlier one stays in hir.modules and is
    // still reached through its item slot.
    at->second = child;
    duplicate(hir, m, item.name);
  }
  hir.item_targets[{m, index32(index)}] = ResolvedTarget::module(child);
  // Recursing at once numbers nested modules before the parent's next item: a, a::b and c become
  // 1, 2 and 3.
  collect_items(hir, child, item.items);
}

// The module a module item created. Looking the item's name up in the
// parent's children would give two items of one name the same (later)
// module, and the earlier item's traits and impls would be numbered against
// the other module's items.
std::optional<ModuleId> child_of_item(const ResolvedHir& hir, ModuleId m, std::size_t index) {
  auto found = hir.item_targets.find({m, static_cast<std::uint32_t>(index)});
  // A missing slot, or one that holds something other than a module, gives nothing, and the
  // calling walk then skips the item with all its contents.
  if (found == hir.item_targets.end() || found->second.tag != ResolvedTarget::Tag::Module) return std::nullopt;
  return found->second.as_module();
}

// A type or trait that an impl names. Imports are bound only when bodies
// are resolved, after collection, so a name the module brings in with
// `use` is looked up here through the module's own `use` items: the
// imported path stands for the name's first segment. As everywhere else a
// written type is resolved, an imported name comes before what the module
// sees without it, so `use shapes::Option; impl Option` is about the
// module's own `Option`, not the standard one.
std::optional<ResolvedTarget> resolve_impl_name(const ResolvedHir& hir, ModuleId m,
                                                const std::vector<ast::Item>& items, std::string_view written) {
  std::vector<std::string> segments = split_path(written);
  if (segments.empty()) return std::nullopt;
  // A later import of the same name replaces an earlier one, as it does in
  // the module's import table.
  std::optional<ResolvedTarget> found;
  for (const ast::Item& item : items) {
    const auto* use = std::get_if<ast::Item::Use>(&item);
    if (!use) continue;
    for (const ast::UseImport& import : use->imports) {
      if (import.path.empty()) continue;
      // An alias hides the real name: `use a::S as R` answers to R and not to S.
      const std::string& name = import.alias ? *import.alias : import.path.back();
      if (name != segments.front()) continue;
      // Only the first written segment is replaced. With `use a::c`, the name `c::S` splits into c
      // and S, and full becomes a, c, S.
      std::vector<std::string> full = import.path;
      full.insert(full.end(), segments.begin() + 1, segments.end());
      // Assigned even when the lookup gives nothing, so the last matching import decides and a
      // failed one wipes out an earlier hit.
      found = hir.resolve_import(m, Namespace::Type, full);
    }
  }
  if (found) return found;
  // Reached when no import matched or the last match led nowhere; the name is then looked up as
  // the module itself sees it.
  return hir.resolve_path(m, Namespace::Type, segments);
}

void collect_impl(ResolvedHir& hir, ModuleId m, const std::vector<ast::Item>& items, std::size_t i,
                  const ast::Item::Impl& impl) {
  // The type is settled before anything is allocated. Both early returns below leave the impl out
  // of hir.impls and its methods without ids.
  auto self_target = resolve_impl_name(hir, m, items, impl.self_type);
  // A member reached through a type (`impl Vec::len`) is no type to give
  // methods to.
  if (auto word = self_target ? non_type_word(hir, *self_target) : std::nullopt) {
    not_a_type(hir, impl.self_type, *word);
    return;
  }
  if (!self_target || !self_target->is_def()) {
    push_unresolved_name(hir, impl.self_type);
    // A primitive type is no name a program declares: said so, as an impl
    // for it could only be written wrong.
    if (!self_target && is_primitive_type_name(impl.self_type)) {
      // Amends the entry that push_unresolved_name has just appended, so no other diagnostic may
      // be pushed in between.
      hir.diagnostics.back() =
          std::move(hir.diagnostics.back()).with_argument("kind", impl.trait_name ? "trait impl" : "impl");
    }
    return;
  }
  DefId s = self_target->as_def();

  std::optional<TraitTarget> trait;
  if (impl.trait_name) {
    auto target = resolve_impl_name(hir, m, items, *impl.trait_name);
    // A name that resolves to something other than a trait falls through to the built-in traits
    // and then to the unresolved report, as with `impl R for S` where R is a struct. A declared
    // trait is tested first and so wins over a built-in one of its name.
    if (target && target->is_def() && hir.def(target->as_def()).kind.tag == DefKind::Tag::Trait) {
      trait = TraitTarget::of_def(target->as_def());
    } else if (auto builtin = core::builtin_trait(*impl.trait_name)) {
      trait = TraitTarget::builtin(*builtin);
    } else {
      // The impl carries on without a trait: its methods still get ids and join the type's table.
      push_unresolved_name(hir, *impl.trait_name);
    }
  }
  // Two impls of one trait for one type leave a single entry here, so the trait's defaults are
  // considered once for that type.
  if (trait) hir.type_traits[s].insert(*trait);
  hir.impls[{m, index32(i)}] = ImplTarget{trait, s};

  for (std::size_t j = 0; j < impl.methods.size(); ++j) {
    const ast::FnDecl& method = impl.methods[j];
    DefId d = alloc_def(hir, m, method.name, DefKind::method(s), method.is_pub);
    hir.def_files[d] = method.name_range.file;
    // All impls of a type share one table keyed by type and name, so a name used in two of them is
    // a duplicate even when one of the impls is for a trait.
    insert_member(hir, m, hir.methods, s, method.name, d, method.name_range);
    if (trait) {
      hir.method_traits[d] = *trait;
      if (trait->tag == TraitTarget::Tag::Def) {
        // The lookup relies on collect_trait_items having covered the whole program, since the
        // trait may stand in any module. A method the trait doesn't declare gets no link and no
        // report here.
        auto found = hir.trait_methods.find(std::pair<DefId, std::string_view>{trait->def, method.name});
        if (found != hir.trait_methods.end()) hir.implemented_trait_methods[d] = found->second;
      }
    }
    hir.impl_method_slots[{m, index32(i), index32(j)}] = d;
  }
}

}  // namespace

// An id is the definition's index in hir.defs, so definitions may only be appended, never removed
// or moved. The size is tested before narrowing; the largest id given out is 4294967294.
DefId alloc_def(ResolvedHir& hir, ModuleId module, std::string_view name, DefKind kind, bool is_public) {
  if (hir.defs.size() >= 0xFFFFFFFFu) core::internal_stop("definition identity space exhausted");
  DefId id{index32(hir.defs.size())};
  hir.defs.push_back(DefData{std::string(name), kind, id, module, is_public});
  return id;
}

void insert(ResolvedHir& hir, ModuleId module, bool in_types, std::string_view name, DefId def) {
  ModuleData& data = hir.module(module);
  insert_into(hir, module, in_types ? data.types : data.values, name, def);
}

void duplicate(ResolvedHir& hir, ModuleId module, std::string_view name) {
  std::string owner = hir.module(module).path.to_string();
  // A struct S declared twice clashes in both the types and the values table; the second clash
  // finds its pair already in the set and stops here, which leaves one report.
  if (!hir.reported_duplicates.emplace(std::string(name), owner).second) return;
  core::StructuredDiagnostic diagnostic;
  diagnostic.code = DiagnosticCode::NameDuplicateDefinition;
  hir.diagnostics.push_back(std::move(diagnostic).with_argument("name", name).with_argument("owner", owner));
}

std::optional<std::uint32_t> file_of_items(const std::vector<ast::Item>& items) {
  // Module items nest no deeper than the directory tree they came from, so
  // plain recursion is bounded by the file system's path depth.
  for (const ast::Item& item : items) {
    std::optional<std::uint32_t> file = std::visit(
        [](const auto& node) -> std::optional<std::uint32_t> {
          using T = std::decay_t<decltype(node)>;
          // These carry the range of their own name, so the first one met settles the file.
          if constexpr (std::is_same_v<T, ast::Item::Annotation> || std::is_same_v<T, ast::FnDecl>) {
            return node.name_range.file;
          } else if constexpr (std::is_same_v<T, ast::Item::Struct>) {
            // A struct, like an impl or a trait below, can answer only through its first member.
            // An empty one gives nothing and the loop goes on to the next item.
            if (node.fields.empty()) return std::nullopt;
            return node.fields.front().name_range.file;
          } else if constexpr (std::is_same_v<T, ast::Item::Impl> || std::is_same_v<T, ast::TraitDecl>) {
            if (node.methods.empty()) return std::nullopt;
            return node.methods.front().name_range.file;
          } else if constexpr (std::is_same_v<T, ast::Item::Module>) {
            // Only the nested module's items are searched, not its own file field.
            return file_of_items(node.items);
          } else {
            return std::nullopt;
          }
        },
        static_cast<const ast::Item::variant&>(item));
    if (file) return file;
  }
  return std::nullopt;
}

void collect_items(ResolvedHir& hir, ModuleId m, const std::vector<ast::Item>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ast::Item& item = items[i];
    // Uses, impls and extern blocks leave no entry under this key, but they still count, so an
    // index in a slot always matches the position in the AST.
    const std::pair<ModuleId, std::uint32_t> slot{m, index32(i)};
    if (const auto* node = std::get_if<ast::Item::Annotation>(&item)) {
      DefId d = alloc_def(hir, m, node->name, DefKind::plain(DefKind::Tag::Annotation), node->is_pub);
      hir.def_files[d] = node->name_range.file;
      insert(hir, m, true, node->name, d);
      hir.item_targets[slot] = ResolvedTarget::def(d);
    } else if (const auto* node = std::get_if<ast::FnDecl>(&item)) {
      DefId d = alloc_def(hir, m, node->name, DefKind::plain(DefKind::Tag::Function), node->is_pub);
      hir.def_files[d] = node->name_range.file;
      insert(hir, m, false, node->name, d);
      hir.item_targets[slot] = ResolvedTarget::def(d);
    } else if (const auto* node = std::get_if<ast::Item::Struct>(&item)) {
      DefId d = alloc_def(hir, m, node->name, DefKind::plain(DefKind::Tag::Struct), node->is_pub);
      // Structs and enums go into both name tables, while annotations and traits go into types
      // alone and functions into values alone.
      insert(hir, m, true, node->name, d);
      insert(hir, m, false, node->name, d);
      hir.item_targets[slot] = ResolvedTarget::def(d);
    } else if (const auto* node = std::get_if<ast::Item::Enum>(&item)) {
      DefId e = alloc_def(hir, m, node->name, DefKind::plain(DefKind::Tag::Enum), node->is_pub);
      insert(hir, m, true, node->name, e);
      insert(hir, m, false, node->name, e);
      hir.item_targets[slot] = ResolvedTarget::def(e);
      collect_variants(hir, m, e, *node);
    } else if (const auto* node = std::get_if<ast::TraitDecl>(&item)) {
      DefId d = alloc_def(hir, m, node->name, DefKind::plain(DefKind::Tag::Trait), node->is_pub);
      insert(hir, m, true, node->name, d);
      hir.item_targets[slot] = ResolvedTarget::def(d);
    } else if (const auto* node = std::get_if<ast::Item::Extern>(&item)) {
      // Every extern function gets exactly one slot, so the number of slots
      // is the next ExternId.
      auto x = static_cast<std::uint32_t>(hir.extern_slots.size());
      // x moves in step with the slots added below: with two functions recorded so far, a block of
      // three gets 2, 3 and 4.
      for (std::size_t j = 0; j < node->functions.size(); ++j, ++x) {
        const ast::ExternFn& function = node->functions[j];
        DefId d = alloc_def(hir, m, function.name, DefKind::extern_function(ExternId{x}), true);
        hir.def_files[d] = function.name_range.file;
        insert(hir, m, false, function.name, d);
        hir.extern_slots[{m, index32(i), index32(j)}] = d;
      }
    } else if (const auto* node = std::get_if<ast::Item::Module>(&item)) {
      collect_module(hir, m, i, *node);
    }
  }
}

void collect_trait_items(ResolvedHir& hir, ModuleId m, const std::vector<ast::Item>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ast::Item& item = items[i];
    if (const auto* node = std::get_if<ast::Item::Module>(&item)) {
      if (auto child = child_of_item(hir, m, i)) collect_trait_items(hir, *child, node->items);
      continue;
    }
    const auto* trait = std::get_if<ast::TraitDecl>(&item);
    if (!trait) continue;
    // The trait is found by position and not by name, so two traits of one name each keep their
    // own methods.
    auto target = hir.item_targets.find({m, index32(i)});
    if (target == hir.item_targets.end() || !target->second.is_def()) continue;
    DefId t = target->second.as_def();
    for (std::size_t j = 0; j < trait->methods.size(); ++j) {
      const ast::TraitMethod& method = trait->methods[j];
      // A trait's methods have no visibility of their own here; they take the trait's.
      DefId d = alloc_def(hir, m, method.name, DefKind::trait_method(t), trait->is_pub);
      hir.def_files[d] = method.name_range.file;
      insert_member(hir, m, hir.trait_methods, t, method.name, d, method.name_range);
      // A body makes the method a default, which collect_inherited_methods may copy into
      // implementing types.
      if (method.body) hir.default_methods.insert(d);
      hir.trait_method_slots[{t, index32(j)}] = d;
    }
  }
}

void collect_impl_items(ResolvedHir& hir, ModuleId m, const std::vector<ast::Item>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ast::Item& item = items[i];
    if (const auto* node = std::get_if<ast::Item::Module>(&item)) {
      if (auto child = child_of_item(hir, m, i)) collect_impl_items(hir, *child, node->items);
    } else if (const auto* node = std::get_if<ast::Item::Impl>(&item)) {
      // The whole item list goes along because resolve_impl_name searches it for `use` items,
      // which may stand below the impl.
      collect_impl(hir, m, items, i, *node);
    }
  }
}

namespace {

// This doesn't consult reported_duplicates, so a type that clashes with the defaults of two traits
// gets a report for each.
void method_clash(ResolvedHir& hir, DefId type, DefId trait, std::string_view name) {
  const DefData& owner = hir.def(type);
  hir.diagnostics.push_back(
      member_duplicate(hir, owner.module, name, owner.name, "method").with_argument("trait", hir.def(trait).name));
}

}  // namespace

void collect_inherited_methods(ResolvedHir& hir) {
  std::vector<std::pair<DefId, DefId>> pairs;
  for (const auto& [type, traits] : hir.type_traits) {
    for (const TraitTarget& trait : traits) {
      // Built-in traits are dropped, as hir.trait_methods holds only methods of traits declared in
      // the program.
      if (trait.tag == TraitTarget::Tag::Def) pairs.emplace_back(type, trait.def);
    }
  }
  for (const auto& [type, trait] : pairs) {
    // Collected first: allocating below must not disturb this walk's order.
    std::vector<std::pair<std::string, DefId>> defaults;
    // Keys are ordered by owner and then by name, so one trait's methods lie together and the walk
    // can stop at the first key of another owner. The copies are therefore made in name order, not
    // in written order.
    for (auto it = hir.trait_methods.lower_bound(std::pair<DefId, std::string_view>{trait, ""});
         it != hir.trait_methods.end() && it->first.first == trait; ++it) {
      if (hir.default_methods.contains(it->second)) defaults.emplace_back(it->first.second, it->second);
    }
    for (const auto& [name, trait_method] : defaults) {
      if (auto held = hir.methods.find(std::pair<DefId, std::string_view>{type, name}); held != hir.methods.end()) {
        // The impl's own body for the method replaces the default. Any
        // other method of the name (the type's own, or another trait's)
        // would take the default's place in the type's one table, and
        // calls through this trait would run it.
        auto from = hir.method_traits.find(held->second);
        // If traits A and B both have a default m and a type implements both, A's copy is made
        // first and marked with A. B's turn then finds m held for another trait and reports the
        // clash. A method from an impl without a trait has no mark at all and clashes too.
        if (from == hir.method_traits.end() || from->second != TraitTarget::of_def(trait)) {
          method_clash(hir, type, trait, name);
        }
        continue;
      }
      bool is_public = hir.def(trait_method).is_public;
      // The copy belongs to the type's module but has the trait method's visibility. It gets no
      // def_files entry.
      DefId d = alloc_def(hir, hir.def(type).module, name, DefKind::method(type), is_public);
      hir.methods[{type, name}] = d;
      hir.inherited_methods[d] = trait_method;
      hir.method_traits[d] = TraitTarget::of_def(trait);
    }
  }
}

void install_language_items(ResolvedHir& hir) {
  if (!hir.standard) return;
  std::vector<std::pair<std::string, builtins::LanguageItem>> entries = hir.standard->language_items();
  std::optional<ModuleId> builtin = hir.builtin_module();
  if (!builtin) return;
  const ModuleData& std_module = hir.module(*builtin);
  for (const auto& [path, item] : entries) {
    std::vector<std::string> segments = split_path(path);
    std::optional<DefId> hit;
    // Two segments name a member of a type; one names a type or, failing that, a value. A path of
    // any other length leaves hit empty and is reported below.
    if (segments.size() == 2) {
      auto type = std_module.types.find(segments[0]);
      if (type != std_module.types.end()) hit = hir.member(type->second, segments[1]);
    } else if (segments.size() == 1) {
      if (auto type = std_module.types.find(segments[0]); type != std_module.types.end()) {
        hit = type->second;
      } else if (auto value = std_module.values.find(segments[0]); value != std_module.values.end()) {
        hit = value->second;
      }
    }
    if (!hit) {
      core::StructuredDiagnostic diagnostic;
      diagnostic.code = DiagnosticCode::HostBuiltinInvalid;
      hir.diagnostics.push_back(std::move(diagnostic).with_argument("path", path));
      continue;
    }
    hir.language_items[*hit] = item;
    if (hit->value >= hir.language_item_numbers.size()) hir.language_item_numbers.resize(hit->value + 1, 0);
    // Stored one higher than the item, so that 0, which resize fills in, can mean no item. A
    // definition with id 5 makes a table of 3 entries grow to 6.
    hir.language_item_numbers[hit->value] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(item) + 1);
  }
}

ResolvedHir collect_declarations(const ast::Program& program) {
  ResolvedHir hir;
  ModuleData root;
  // The root must be the first module pushed, because a module's id is its index in hir.modules.
  root.id = ModuleId{0};
  root.file = 0;
  root.file_backed = true;
  root.declaration = program.declaration;
  root.is_public = true;
  hir.modules.push_back(std::move(root));
  hir.root_module = ModuleId{0};
  if (program.standard) hir.standard = *program.standard;

  // The three walks must be given the same item list, since the slots written by the first are
  // positions in it.
  collect_items(hir, hir.root_module, program.items);
  collect_trait_items(hir, hir.root_module, program.items);
  collect_impl_items(hir, hir.root_module, program.items);
  collect_inherited_methods(hir);
  install_language_items(hir);
  return hir;
}

}  // namespace kez::hir
