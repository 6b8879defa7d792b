#include "compiler/backend_layout/backend_layout.hpp"

#include <algorithm>

#include "common/core/stop.hpp"
#include "compiler/backend_layout/names.hpp"

namespace kez::backend_layout {

namespace {

using DefKind = ProgramNames::DefKind;

const Place& place_of(const core::DenseTable<std::uint32_t, Place>& places, std::uint32_t id) {
  auto it = places.find(id);
  if (it == places.end()) core::internal_stop("no entry found for key");
  return it->second;
}

bool takes_allocated_name(DefKind kind) {
  return kind == DefKind::Function || kind == DefKind::Struct || kind == DefKind::Enum ||
         kind == DefKind::ExternFunction;
}

// Variants share their enum's table; methods are fields of their owner's.
void place_owned_definition(BackendLayout& layout, const ProgramNames::Definition& d) {
  if (!d.owner) return;
  auto owner = layout.definitions.find(*d.owner);
  if (owner == layout.definitions.end()) return;
  if (d.kind == DefKind::Variant) {
    // Copied out first: inserting may move the table's values.
    Place shared = owner->second;
    layout.definitions[d.id] = std::move(shared);
  } else {
    layout.definitions[d.id] = owner->second.field(user_identifier(d.name));
  }
}

// The names taken in one module after another. Definitions and locals
// come module by module, so the last module's set is kept at hand rather
// than looked up for each.
class NamesByModule {
 public:
  explicit NamesByModule(UsedNames& used) : used_(used) {}
  NameSet& operator()(std::uint32_t module) {
    if (last_ == nullptr || module != module_) {
      last_ = &used_[module];
      module_ = module;
    }
    return *last_;
  }

 private:
  UsedNames& used_;
  std::uint32_t module_ = 0;
  NameSet* last_ = nullptr;
};

// Ids count up from zero: room for the largest of each kind up front, so
// the tables do not regrow as they fill.
void reserve_places(BackendLayout& layout, const ProgramNames& program) {
  auto reserve = [](core::DenseTable<std::uint32_t, Place>& places, std::optional<std::uint32_t> largest) {
    if (largest) places.reserve(0, *largest + 1);
  };
  std::optional<std::uint32_t> module, definition, external, local;
  auto widen = [](std::optional<std::uint32_t>& largest, std::uint32_t id) {
    if (!largest || id > *largest) largest = id;
  };
  for (const ProgramNames::Module& m : program.modules) widen(module, m.id);
  for (const ProgramNames::Definition& d : program.definitions) {
    widen(definition, d.id);
    if (d.extern_id) widen(external, *d.extern_id);
  }
  for (const ProgramNames::Local& l : program.locals) widen(local, l.id);
  reserve(layout.modules, module);
  reserve(layout.definitions, definition);
  reserve(layout.externs, external);
  reserve(layout.locals, local);
}

void record_definition(BackendLayout& layout, const ProgramNames::Definition& d, Place place) {
  if (d.kind == DefKind::ExternFunction && d.extern_id) layout.externs[*d.extern_id] = place;
  layout.definitions[d.id] = std::move(place);
}

// All locals of one name in one module share one Lua name; Lua's scoping
// keeps them apart. `clashes` says whether a candidate is taken.
template <class Clashes>
void place_locals(BackendLayout& layout, const ProgramNames& program, UsedNames& used, Clashes clashes,
                  NameSet* also_record) {
  core::DenseSet<std::uint32_t> declaration_modules;
  for (const ProgramNames::Module& m : program.modules)
    if (m.declaration) declaration_modules.insert(m.id);
  std::uint32_t ids = 0;
  for (const ProgramNames::Local& local : program.locals) ids = std::max(ids, local.id + 1);
  layout.local_expressions.assign(ids, lua_ir::Expr());
  const lua_ir::Expr self = lua_ir::Expr::name("self");
  NamesByModule names(used);
  for (const ProgramNames::Local& local : program.locals) {
    // Parameters of declarations (the standard library's among them) never
    // become Lua locals: they must not push a program's own locals, which
    // embedded Lua reads by their source names, onto other names.
    // No generated code reads them, so they get no shared node either.
    if (declaration_modules.contains(local.module)) {
      layout.locals[local.id] = Place{user_identifier(local.name), {}};
      continue;
    }
    // A receiver is always the implicit `self` of a Lua method (`function
    // T:m()`), a parameter of its own function, so it can neither capture
    // nor be captured by any other name.
    if (local.name == "self") {
      layout.local_expressions[local.id] = self;
      layout.locals[local.id] = Place{"self", {}};
      continue;
    }
    auto known = layout.local_renames.find(std::make_pair(local.module, std::string_view(local.name)));
    if (known == layout.local_renames.end()) {
      std::string name = user_identifier(local.name);
      if (clashes(local.module, name)) {
        name += "__local";
        while (clashes(local.module, name)) name += '_';
      }
      names(local.module).insert(name);
      if (also_record != nullptr && local.module != program.root_module) also_record->insert(name);
      lua_ir::Expr expression = lua_ir::Expr::name(name);
      known = layout.local_renames
                  .emplace(std::make_pair(local.module, local.name),
                           BackendLayout::LocalRename{std::move(name), std::move(expression)})
                  .first;
    }
    layout.local_expressions[local.id] = known->second.expression;
    // Filled where it lies: a place built aside would be one more string
    // and vector moved and destroyed for every local of the program.
    Place& place = layout.locals[local.id];
    place.root = known->second.name;
    place.fields.clear();
  }
}

}  // namespace

std::size_t rename_hash(std::uint32_t module, std::string_view name) { return name_hash(name, module); }

Place Place::field(std::string_view name) const {
  Place out;
  out.root = root;
  out.fields.reserve(fields.size() + 1);
  out.fields.insert(out.fields.end(), fields.begin(), fields.end());
  out.fields.emplace_back(name);
  return out;
}

bool Place::is_field(const Place& base, std::string_view name) const {
  return fields.size() == base.fields.size() + 1 && fields.back() == name && root == base.root &&
         std::equal(base.fields.begin(), base.fields.end(), fields.begin());
}

std::vector<std::string> Place::segments() const {
  std::vector<std::string> out;
  out.reserve(1 + fields.size());
  out.push_back(root);
  out.insert(out.end(), fields.begin(), fields.end());
  return out;
}

lua_ir::Expr Place::expression() const {
  lua_ir::Expr e = lua_ir::Expr::name(root);
  for (const std::string& f : fields) e = lua_ir::Expr::field(std::move(e), f);
  return e;
}

std::string Place::text() const {
  std::string out = root;
  for (const std::string& f : fields) {
    out += '.';
    out += f;
  }
  return out;
}

BackendLayout BackendLayout::bundle(const ProgramNames& program) {
  BackendLayout layout;
  reserve_places(layout, program);
  UsedNames used;
  NameSet aliases;
  const std::uint32_t root = program.root_module;
  NameSet& root_used = used[root];

  for (const ProgramNames::Module& m : program.modules) {
    if (m.id == root) continue;
    if (!m.parent) core::internal_stop("non-root module has a parent");
    if (m.path.empty()) core::internal_stop("non-root module has a path segment");
    const std::string name = allocate_name(used, *m.parent, m.path.back(), m.id);
    if (*m.parent == root) {
      layout.modules[m.id] = Place{name, {}};
    } else if (m.declaration && m.file_backed) {
      // The alias becomes a top-level local too: it must not equal a root
      // name taken before it, nor may later root names take it.
      NameSet taken = aliases;
      taken.insert(root_used.begin(), root_used.end());
      const std::string alias = module_dependency_alias(m.path, m.id, taken);
      aliases.insert(alias);
      root_used.insert(alias);
      layout.modules[m.id] = Place{alias, {}};
    } else {
      layout.modules[m.id] = place_of(layout.modules, *m.parent).field(name);
    }
  }
  root_used.insert(aliases.begin(), aliases.end());

  NamesByModule names(used);
  for (const ProgramNames::Definition& d : program.definitions) {
    if (d.kind == DefKind::Variant || d.kind == DefKind::Method || d.kind == DefKind::TraitMethod) {
      place_owned_definition(layout, d);
      continue;
    }
    if (!takes_allocated_name(d.kind)) continue;
    std::string name = allocate_name(names(d.module), d.name, d.id);
    record_definition(layout, d,
                      d.module == root ? Place{std::move(name), {}} : place_of(layout.modules, d.module).field(name));
  }

  // Every module's code shares this one file, so a local of any module is a
  // Lua local below the file's top-level names: it must not shadow a module
  // table, root function, type table, extern or alias, and the runtime
  // aliases chosen later must not equal any local.
  NameSet nested_locals;
  auto clashes = [&](std::uint32_t module, const std::string& name) {
    if (names(module).contains(name)) return true;
    if (module != root) return root_used.contains(name);
    return nested_locals.contains(name);
  };
  place_locals(layout, program, used, clashes, &nested_locals);

  layout.root_names = std::move(root_used);
  layout.root_names.insert(nested_locals.begin(), nested_locals.end());
  layout.root_names.insert("rt");
  layout.root_names.insert("tbcreate");
  return layout;
}

BackendLayout BackendLayout::for_module_named(const ProgramNames& program, std::uint32_t module,
                                              std::string_view table_name) {
  BackendLayout layout;
  reserve_places(layout, program);
  UsedNames used;
  used[module];

  // A module whose only public type is one struct or enum hands that type
  // its table: the file's table is the type's table. Not where their
  // members' names meet (`separate_type_tables`).
  core::DenseSet<std::uint32_t> declaration_modules;
  for (const ProgramNames::Module& m : program.modules) {
    if (m.declaration) declaration_modules.insert(m.id);
  }
  std::map<std::uint32_t, std::optional<std::uint32_t>> public_types;  // none or several: nullopt
  std::map<std::uint32_t, int> public_type_count;
  for (const ProgramNames::Definition& d : program.definitions) {
    if ((d.kind == DefKind::Struct || d.kind == DefKind::Enum) && d.is_public &&
        !declaration_modules.contains(d.module) && !program.separate_type_tables.contains(d.module)) {
      if (++public_type_count[d.module] == 1) public_types[d.module] = d.id;
      else public_types[d.module] = std::nullopt;
    }
  }
  auto class_type_of = [&](std::uint32_t m) -> std::optional<std::uint32_t> {
    auto it = public_types.find(m);
    return it == public_types.end() ? std::nullopt : it->second;
  };

  NameSet aliases{std::string(table_name)};
  for (const ProgramNames::Module& m : program.modules) {
    if (m.id == module) {
      layout.modules[m.id] = Place{std::string(table_name), {}};
    } else if (!m.declaration || m.file_backed) {
      layout.modules[m.id] = Place{module_dependency_alias(m.path, m.id, aliases), {}};
    } else {
      if (!m.parent) core::internal_stop("virtual declaration module has a parent");
      if (m.path.empty()) core::internal_stop("non-root module has a path segment");
      layout.modules[m.id] = place_of(layout.modules, *m.parent).field(user_identifier(m.path.back()));
    }
  }
  used[module].insert(aliases.begin(), aliases.end());

  NamesByModule names(used);
  for (const ProgramNames::Definition& d : program.definitions) {
    if (d.kind == DefKind::Variant || d.kind == DefKind::Method || d.kind == DefKind::TraitMethod) {
      place_owned_definition(layout, d);
      continue;
    }
    if (!takes_allocated_name(d.kind)) continue;
    if (d.kind != DefKind::ExternFunction && class_type_of(d.module) == d.id) {
      record_definition(layout, d, place_of(layout.modules, d.module));
      continue;
    }
    const std::string name = allocate_name(names(d.module), d.name, d.id);
    record_definition(layout, d, place_of(layout.modules, d.module).field(name));
  }

  auto clashes = [&](std::uint32_t m, const std::string& name) { return names(m).contains(name); };
  place_locals(layout, program, used, clashes, nullptr);

  layout.root_names = used[module];
  for (const auto& [id, place] : layout.modules) layout.root_names.insert(place.root);
  layout.root_names.insert("rt");
  layout.root_names.insert("tbcreate");
  return layout;
}

const Place* BackendLayout::find_place(TargetRef target) const {
  switch (target.tag) {
    case TargetRef::Tag::Local: return locals.get(target.id);
    case TargetRef::Tag::Def: return definitions.get(target.id);
    case TargetRef::Tag::Module: return modules.get(target.id);
    case TargetRef::Tag::Extern: return externs.get(target.id);
    case TargetRef::Tag::Builtin:
    case TargetRef::Tag::Error: break;
  }
  return nullptr;
}

std::optional<Place> BackendLayout::target(TargetRef target) const {
  const Place* place = find_place(target);
  if (place == nullptr) return std::nullopt;
  return *place;
}

lua_ir::FunctionTarget BackendLayout::callable_target(std::uint32_t definition, bool method_form) const {
  auto it = definitions.find(definition);
  if (it == definitions.end()) {
    core::internal_stop("definition DefId(" + std::to_string(definition) + ") has no backend place");
  }
  std::vector<std::string> segments = it->second.segments();
  if (!method_form) return lua_ir::FunctionTarget::path(std::move(segments));
  if (segments.empty()) core::internal_stop("receiver callable has an owner and method segment");
  std::string method = std::move(segments.back());
  segments.pop_back();
  return lua_ir::FunctionTarget::method(std::move(segments), method);
}

std::string BackendLayout::local_name(std::uint32_t module, std::string_view source_name) const {
  auto it = local_renames.find(std::make_pair(module, source_name));
  if (it != local_renames.end()) return it->second.name;
  return user_identifier(source_name);
}

namespace {

// Lua's own global names. A runtime alias never takes one, so that the
// library stays reachable from embedded `lua!` blocks.
bool is_lua_standard_global(std::string_view name) {
  static constexpr std::string_view kGlobals[] = {
      "_G",       "_VERSION",     "assert", "collectgarbage", "coroutine", "debug",    "dofile",
      "error",    "getmetatable", "io",     "ipairs",         "load",      "loadfile", "math",
      "next",     "os",           "package", "pairs",         "pcall",     "print",    "rawequal",
      "rawget",   "rawlen",       "rawset", "require",        "select",    "setmetatable", "string",
      "table",    "tonumber",     "tostring", "type",         "utf8",      "warn",     "xpcall",
  };
  for (std::string_view global : kGlobals)
    if (name == global) return true;
  return false;
}

}  // namespace

std::string BackendLayout::runtime_module_alias(std::string_view package) {
  std::string candidate = user_identifier(package);
  if (!is_lua_standard_global(candidate) && root_names.insert(candidate).second) return candidate;
  candidate += "__runtime";
  while (!root_names.insert(candidate).second) candidate += '_';
  return candidate;
}

}  // namespace kez::backend_layout
