/*
 * Implements name lookup over a resolved program, plus the table that maps each binding's source
 * position to its local. A path is resolved in two steps: its leading segments are walked through
 * modules and types to an owner, then the last segment is looked up in that module, with fallbacks
 * to the root and the standard declarations, or among that definition's members. Import lookup
 * runs a stricter pass first, and the privacy check takes a resolved target and climbs module
 * parents. An unknown name gives an empty optional, while an identity past the end of the module
 * or definition table stops the program. Binding sites may be recorded out of order, so iteration
 * is sure to follow key order once the table is sealed.
 */
#include "compiler/hir/resolved.hpp"

#include <algorithm>
#include <ostream>

#include "common/core/stop.hpp"

namespace kez::hir {

std::string join_path(std::span<const std::string> segments) {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // The separator goes before every segment but the first, so one segment comes back unchanged
    // and an empty span gives the empty text.
    if (i != 0) out += "::";
    out += segments[i];
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, DefId id) { return out << "DefId(" << id.value << ")"; }
std::ostream& operator<<(std::ostream& out, ModuleId id) { return out << "ModuleId(" << id.value << ")"; }
std::ostream& operator<<(std::ostream& out, LocalId id) { return out << "LocalId(" << id.value << ")"; }
std::ostream& operator<<(std::ostream& out, ExternId id) { return out << "ExternId(" << id.value << ")"; }

std::ostream& operator<<(std::ostream& out, const ResolvedTarget& target) {
  switch (target.tag) {
    case ResolvedTarget::Tag::Local: return out << "Local(" << target.id << ")";
    case ResolvedTarget::Tag::Def: return out << "Def(" << target.id << ")";
    case ResolvedTarget::Tag::Module: return out << "Module(" << target.id << ")";
    case ResolvedTarget::Tag::Builtin:
      return out << "Builtin(" << core::builtin_name(static_cast<core::BuiltinId>(target.builtin)) << ")";
    case ResolvedTarget::Tag::Extern: return out << "Extern(" << target.id << ")";
    case ResolvedTarget::Tag::Error: return out << "Error";
  }
  // Reached only when the tag holds a value outside the enumeration; with no default case above, a
  // compiler can still warn about a tag that was left out.
  return out << "?";
}

std::ostream& operator<<(std::ostream& out, const TypeTarget& target) {
  switch (target.tag) {
    case TypeTarget::Tag::Primitive: {
      // Indexed by the primitive code, so the order must match PrimitiveCode: code 2 prints
      // "bool". The bound of 4 below is the length of this array and has to grow with it.
      static constexpr const char* kNames[] = {"integer", "float", "bool", "box"};
      return out << "Primitive(" << (target.code < 4 ? kNames[target.code] : "?") << ")";
    }
    case TypeTarget::Tag::Builtin:
      return out << "Builtin(" << core::builtin_name(static_cast<core::BuiltinId>(target.code)) << ")";
    case TypeTarget::Tag::Def: return out << "Def(" << target.def.value << ")";
    case TypeTarget::Tag::Generic:
      return out << "Generic(" << target.generic.file << ":" << target.generic.local << ")";
    case TypeTarget::Tag::SelfType: return out << "Self";
    case TypeTarget::Tag::Infer: return out << "Infer";
    case TypeTarget::Tag::Unresolved: return out << "Unresolved";
  }
  return out << "?";
}

std::ostream& operator<<(std::ostream& out, const TraitTarget& target) {
  if (target.tag == TraitTarget::Tag::Def) return out << "Trait(" << target.def.value << ")";
  return out << "BuiltinTrait(" << core::builtin_trait_name(static_cast<core::BuiltinTrait>(target.number)) << ")";
}

// Cuts at the leftmost "::" each time, so "a::b" gives "a" and then "b", and a trailing "::"
// leaves an empty last segment. The result has at least one segment, and joining it with join_path
// gives the text back.
std::vector<std::string> split_path(std::string_view text) {
  std::vector<std::string> segments;
  for (;;) {
    std::size_t at = text.find("::");
    if (at == std::string_view::npos) {
      segments.emplace_back(text);
      return segments;
    }
    segments.emplace_back(text.substr(0, at));
    // Skips the segment and both colons: in "a::b" the separator is at 1, so three characters go
    // and "b" remains.
    text.remove_prefix(at + 2);
  }
}

const DefData& ResolvedHir::def(DefId id) const {
  if (id.value >= defs.size()) core::internal_stop("definition identity out of range");
  return defs[id.value];
}

const ModuleData& ResolvedHir::module(ModuleId id) const {
  if (id.value >= modules.size()) core::internal_stop("module identity out of range");
  return modules[id.value];
}

ModuleData& ResolvedHir::module(ModuleId id) {
  if (id.value >= modules.size()) core::internal_stop("module identity out of range");
  return modules[id.value];
}

std::optional<builtins::LanguageItem> ResolvedHir::language_item(DefId def) const {
  // Unlike `def`, an identity past the end is an ordinary "no item" here, so the byte table may be
  // shorter than `defs`. A stored 3 means the item numbered 2; testing for 0 first keeps the
  // subtraction from wrapping.
  if (def.value >= language_item_numbers.size() || language_item_numbers[def.value] == 0) return std::nullopt;
  return static_cast<builtins::LanguageItem>(language_item_numbers[def.value] - 1);
}

// Matches the whole range exactly: a range that starts at the same place but has another length
// finds nothing.
std::optional<LocalId> ResolvedHir::binding_target(const token::SourceRange& range) const {
  return binding_sites.find(BindingKey{range.file, range.start, range.len});
}

namespace {

// How far back a site that comes early may move in place.
constexpr std::size_t kNearSites = 16;

// Compares an entry with a bare position, so that lower_bound can search without building an entry
// with a dummy local.
bool pos_less(const std::pair<std::pair<std::uint64_t, std::uint64_t>, LocalId>& entry,
              const std::pair<std::uint64_t, std::uint64_t>& pos) {
  return entry.first < pos;
}

}  // namespace

// Returns the file's entry, creating an empty one for a new id. Keeping a pointer across calls
// works because map nodes do not move when other files are added; whatever replaces or clears
// `files_` must also reset `last_`.
BindingSites::File& BindingSites::file(std::uint32_t id) {
  if (last_ == nullptr || last_id_ != id) {
    last_ = &files_[id];
    last_id_ = id;
  }
  return *last_;
}

void BindingSites::insert(const BindingKey& key, LocalId local) {
  File& f = file(std::get<0>(key));
  const Pos pos = pos_of(key);
  auto& sites = f.sites;
  ++size_;
  // The common case: a site after the last one is appended. This also runs when the file is
  // already marked unsorted, and leaves the mark as it is.
  if (sites.empty() || sites.back().first < pos) {
    sites.emplace_back(pos, local);
    return;
  }
  if (sites.back().first == pos) core::internal_stop("binding source range is unique");
  // Index of the earliest site still close enough to insert before: with 20 sites it is 4, with 16
  // or fewer it is 0.
  const std::size_t near = sites.size() > kNearSites ? sites.size() - kNearSites : 0;
  // A site before that window is appended and the file marked. Once marked, later sites are
  // appended too, since a binary search over unsorted sites would be meaningless; duplicates among
  // them surface when the file is sorted.
  if (!f.sorted || pos < sites[near].first) {
    f.sorted = false;
    sites.emplace_back(pos, local);
    return;
  }
  // The result is never the end, because `pos` is below the last site here, so reading `at->first`
  // is valid. The site at `near` is not above `pos`, so an insertion shifts at most 15 entries.
  auto at = std::lower_bound(sites.begin() + static_cast<std::ptrdiff_t>(near), sites.end(), pos, pos_less);
  if (at->first == pos) core::internal_stop("binding source range is unique");
  sites.emplace(at, pos, local);
}

void BindingSites::sort(File& f) {
  if (f.sorted) return;
  std::sort(f.sites.begin(), f.sites.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // After sorting, equal positions are neighbours, so one pass over adjacent pairs finds every
  // duplicate.
  for (std::size_t i = 1; i < f.sites.size(); ++i) {
    if (f.sites[i - 1].first == f.sites[i].first) core::internal_stop("binding source range is unique");
  }
  f.sorted = true;
}

void BindingSites::seal() {
  for (auto& [id, f] : files_) sort(f);
}

BindingSites::const_iterator BindingSites::position(const BindingKey& key) const {
  auto found = files_.find(std::get<0>(key));
  if (found == files_.end()) return end();
  const auto& sites = found->second.sites;
  const Pos pos = pos_of(key);
  // The vector's size stands for "not found" until one of the two searches sets a real index.
  std::size_t index = sites.size();
  if (!found->second.sorted) {
    // Only before sealing: a scan, not worth sorting for.
    for (std::size_t i = 0; i < sites.size() && index == sites.size(); ++i) {
      if (sites[i].first == pos) index = i;
    }
  } else {
    auto at = std::lower_bound(sites.begin(), sites.end(), pos, pos_less);
    if (at != sites.end() && at->first == pos) index = static_cast<std::size_t>(at - sites.begin());
  }
  return index == sites.size() ? end() : const_iterator(found, files_.end(), index);
}

// Costs a binary search in a sorted file but a scan of the whole file in an unsorted one, since a
// const lookup cannot sort it.
std::optional<LocalId> BindingSites::find(const BindingKey& key) const {
  auto at = position(key);
  if (at == end()) return std::nullopt;
  return (*at).second;
}

LocalId BindingSites::at(const BindingKey& key) const {
  if (auto local = find(key)) return *local;
  core::internal_stop("binding site is not recorded");
}

LocalId& BindingSites::operator[](const BindingKey& key) {
  File& f = file(std::get<0>(key));
  // The binary search below needs order, so a marked file is sorted first, even before sealing.
  sort(f);
  const Pos pos = pos_of(key);
  auto at = std::lower_bound(f.sites.begin(), f.sites.end(), pos, pos_less);
  if (at == f.sites.end() || at->first != pos) {
    // A new site starts with local 0, which is also a real identity, so the caller has to assign
    // the result. The reference points into the vector and becomes invalid once sites are added to
    // or removed from this file.
    at = f.sites.emplace(at, pos, LocalId{});
    ++size_;
  }
  return at->second;
}

// Scans instead of searching, so it works whether or not the file is sorted, and the remaining
// sites keep their order. The file's entry stays even when its last site goes, which keeps `last_`
// valid; iterators step over empty files.
std::size_t BindingSites::erase(const BindingKey& key) {
  auto found = files_.find(std::get<0>(key));
  if (found == files_.end()) return 0;
  auto& sites = found->second.sites;
  for (auto it = sites.begin(); it != sites.end(); ++it) {
    if (it->first != pos_of(key)) continue;
    sites.erase(it);
    --size_;
    return 1;
  }
  return 0;
}

std::optional<ModuleId> ResolvedHir::builtin_module() const {
  const ModuleData& root = module(root_module);
  auto found = root.children.find(kBuiltinModuleName);
  if (found == root.children.end()) return std::nullopt;
  return found->second;
}

std::optional<DefId> ResolvedHir::member(DefId owner, std::string_view name) const {
  // The order decides when one owner has the same name in several tables: a variant hides a
  // method, and a method hides a trait method.
  for (const auto* table : {&variants, &methods, &trait_methods}) {
    auto found = table->find(std::pair<DefId, std::string_view>{owner, name});
    if (found != table->end()) return found->second;
  }
  return std::nullopt;
}

namespace {

// The lookup in one module's table for a namespace, without fallbacks.
std::optional<ResolvedTarget> lookup_here(const ResolvedHir& hir, ModuleId id, Namespace ns, std::string_view name) {
  const ModuleData& data = hir.module(id);
  switch (ns) {
    case Namespace::Value: {
      auto found = data.values.find(name);
      if (found == data.values.end()) return std::nullopt;
      const DefData& def = hir.def(found->second);
      // An extern function is entered under a DefId like other values, but callers get its
      // ExternId under the Extern tag, so the result must not be read with `as_def`.
      if (def.kind.tag == DefKind::Tag::ExternFunction) return ResolvedTarget::extern_fn(def.kind.extern_id());
      return ResolvedTarget::def(found->second);
    }
    case Namespace::Type: {
      auto found = data.types.find(name);
      if (found == data.types.end()) return std::nullopt;
      return ResolvedTarget::def(found->second);
    }
    case Namespace::Module: {
      auto found = data.children.find(name);
      if (found == data.children.end()) return std::nullopt;
      return ResolvedTarget::module(found->second);
    }
  }
  return std::nullopt;
}

bool is_constructor_item(builtins::LanguageItem item) {
  using builtins::LanguageItem;
  return item == LanguageItem::OptionSome || item == LanguageItem::OptionNone || item == LanguageItem::ResultOk ||
         item == LanguageItem::ResultErr;
}

std::optional<ModuleId> child_module(const ResolvedHir& hir, ModuleId parent, std::string_view name) {
  const ModuleData& data = hir.module(parent);
  auto found = data.children.find(name);
  if (found == data.children.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// Tries the module itself, then the root, then the standard declarations, and for values the
// constructors last. The first hit wins, so a nearer declaration shadows a farther one.
std::optional<ResolvedTarget> ResolvedHir::resolve_in_module(ModuleId m, Namespace ns, std::string_view name) const {
  if (auto hit = lookup_here(*this, m, ns, name)) return hit;
  if (m != root_module) {
    if (auto hit = lookup_here(*this, root_module, ns, name)) return hit;
  }
  std::optional<ModuleId> builtin = builtin_module();
  // When `m` is the standard module its table was already searched at the top, so the lookup ends
  // here.
  if (!builtin || *builtin == m) return std::nullopt;
  // Modules nested in the standard declarations are not visible by bare name from elsewhere.
  if (ns == Namespace::Module) return std::nullopt;
  if (auto hit = lookup_here(*this, *builtin, ns, name)) return hit;
  if (ns != Namespace::Value) return std::nullopt;
  // Tuple constructors such as `Some` have no module-level name; they are
  // found through the language items, so a user declaration shadows them.
  for (const auto& [def_id, item] : language_items) {
    if (is_constructor_item(item) && def(def_id).name == name) return ResolvedTarget::def(def_id);
  }
  return std::nullopt;
}

namespace {

// The target a path of two or more segments reaches before its last
// segment: a module, or a definition whose member the last segment names.
std::optional<ResolvedTarget> owner_of_last(const ResolvedHir& hir, ModuleId m,
                                            std::span<const std::string> segments) {
  std::optional<ResolvedTarget> current;
  // A module wins over a type of the same name, and a child of `m` over a child of the root. The
  // type lookup comes last and brings its own fallbacks.
  if (auto child = child_module(hir, m, segments[0])) {
    current = ResolvedTarget::module(*child);
  } else if (auto at_root = child_module(hir, hir.root_module, segments[0])) {
    current = ResolvedTarget::module(*at_root);
  } else if (auto type = hir.resolve_in_module(m, Namespace::Type, segments[0]); type && type->is_def()) {
    current = type;
  } else {
    return std::nullopt;
  }
  // Stops before the last segment, which is left to the caller. For `a::E::V`, segment 0 gives
  // module `a`, the loop turns `E` into a definition, and `V` is then looked up as its member.
  // With two segments the loop does not run.
  for (std::size_t i = 1; i + 1 < segments.size(); ++i) {
    // A definition: exactly one member segment may follow it.
    if (current->tag != ResolvedTarget::Tag::Module) return std::nullopt;
    ModuleId x = current->as_module();
    if (auto child = child_module(hir, x, segments[i])) {
      current = ResolvedTarget::module(*child);
      continue;
    }
    // Unlike the first segment, a later one is not tried as a child module of the root, but this
    // type lookup can still fall back to the root and the standard declarations.
    auto type = hir.resolve_in_module(x, Namespace::Type, segments[i]);
    if (!type || !type->is_def()) return std::nullopt;
    current = type;
  }
  return current;
}

}  // namespace

std::optional<ResolvedTarget> ResolvedHir::resolve_path(ModuleId m, Namespace ns,
                                                        std::span<const std::string> segments) const {
  if (segments.empty()) return std::nullopt;
  if (segments.size() == 1) return resolve_in_module(m, ns, segments[0]);
  std::optional<ResolvedTarget> owner = owner_of_last(*this, m, segments);
  if (!owner) return std::nullopt;
  if (owner->tag == ResolvedTarget::Tag::Module) return resolve_in_module(owner->as_module(), ns, segments.back());
  // The namespace plays no part once the owner is a definition: its member tables are searched
  // whatever `ns` asks for.
  auto found = member(owner->as_def(), segments.back());
  if (!found) return std::nullopt;
  return ResolvedTarget::def(*found);
}

namespace {

// What the module a path of two or more segments leads to declares itself
// under its last segment; none for a shorter path or one that ends at a
// definition's member.
std::optional<ResolvedTarget> declared_by_owner(const ResolvedHir& hir, ModuleId m, Namespace ns,
                                                std::span<const std::string> segments) {
  if (segments.size() < 2) return std::nullopt;
  std::optional<ResolvedTarget> owner = owner_of_last(hir, m, segments);
  if (!owner || owner->tag != ResolvedTarget::Tag::Module) return std::nullopt;
  return lookup_here(hir, owner->as_module(), ns, segments.back());
}

constexpr Namespace kImportNamespaces[] = {Namespace::Value, Namespace::Type, Namespace::Module};

}  // namespace

std::optional<ResolvedTarget> ResolvedHir::resolve_import(ModuleId m, Namespace ns,
                                                          std::span<const std::string> segments) const {
  if (auto own = declared_by_owner(*this, m, ns, segments)) return own;
  return resolve_path(m, ns, segments);
}

std::optional<ResolvedTarget> ResolvedHir::resolve_import(ModuleId m, std::span<const std::string> segments) const {
  // Two separate passes, because a single loop doing both checks would return a fallback found in
  // the value namespace before asking whether the module itself declares a type or module of that
  // name.
  for (Namespace ns : kImportNamespaces) {
    if (auto own = declared_by_owner(*this, m, ns, segments)) return own;
  }
  for (Namespace ns : kImportNamespaces) {
    if (auto found = resolve_path(m, ns, segments)) return found;
  }
  return std::nullopt;
}

// Climbs the parent links, starting with `m` itself, so a module is within itself and everything
// linked up to the root is within the root. It ends at the module without a parent, which requires
// that the links form no cycle.
bool ResolvedHir::is_within(ModuleId m, ModuleId ancestor) const {
  std::optional<ModuleId> at = m;
  while (at) {
    if (*at == ancestor) return true;
    at = module(*at).parent;
  }
  return false;
}

std::string ResolvedHir::describe_module(ModuleId m) const {
  const ModuleData& data = module(m);
  if (data.path.segments.empty()) return "crate root";
  return "module `" + data.path.to_string() + "`";
}

std::optional<Barrier> ResolvedHir::private_barrier(ModuleId from, const ResolvedTarget& target) const {
  ModuleId checked;
  switch (target.tag) {
    case ResolvedTarget::Tag::Local:
    case ResolvedTarget::Tag::Builtin:
    case ResolvedTarget::Tag::Extern:
    case ResolvedTarget::Tag::Error:
      return std::nullopt;
    case ResolvedTarget::Tag::Def: {
      const DefData& d = def(target.as_def());
      // The definition is checked before its modules, so a private definition is named as the
      // barrier even when a module above it is private too.
      if (!d.is_public && !is_within(from, d.module)) return Barrier{d.name, describe_module(d.module)};
      checked = d.module;
      break;
    }
    case ResolvedTarget::Tag::Module:
      checked = target.as_module();
      break;
  }
  // From inside `checked`, every module on its chain is reachable: each
  // one's parent holds `from`.
  if (is_within(from, checked)) return std::nullopt;
  // The chain from the root's child down to `checked`; the root itself is
  // always reachable.
  std::vector<ModuleId> chain;
  for (std::optional<ModuleId> at = checked; at && module(*at).parent; at = module(*at).parent) chain.push_back(*at);
  // Walks from the outermost module inwards, so the first barrier met is reported. For a target in
  // `a::b` seen from a sibling `x` of `a`, a private `a` passes because `x` lies within the root,
  // but a private `b` is reported as private to module `a`.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const ModuleData& y = module(*it);
    // Every module in the chain was added because it has a parent, so this dereference is valid.
    ModuleId parent = *y.parent;
    if (y.is_public || is_within(from, parent)) continue;
    return Barrier{y.path.segments.empty() ? std::string() : y.path.segments.back(), describe_module(parent)};
  }
  return std::nullopt;
}

}  // namespace kez::hir
