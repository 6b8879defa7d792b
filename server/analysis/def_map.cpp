/*
 * Builds the module tree and definition list reachable from one root file or project, then answers
 * lookups by id, name, path and file offset. A builder first walks the files and directories,
 * giving every definition a fixed position; it then fills those positions, perhaps on several
 * threads, interns the ids in walk order, and resolves imports last. The result is a shape that
 * copies of a map share. Later edits that only shift text are laid over it as per-file copies of
 * definitions with new ranges. Name lookups rest on one ordering rule: in a module's scope, its
 * own ids come before the imported ones.
 */
#include "server/analysis/def_map.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <set>
#include <tuple>
#include <utility>

#include "common/core/stop.hpp"
#include "common/project/project.hpp"
#include "server/analysis/max_end_tree.hpp"

namespace kez::analysis {

// These texts become part of the keys from which definition ids are interned, so changing one
// changes the identity of every definition of that kind.
std::string_view definition_key_text(DefinitionKind kind) {
  switch (kind) {
    case DefinitionKind::Chunk: return "chunk";
    case DefinitionKind::Annotation: return "annotation";
    case DefinitionKind::Function: return "fn";
    case DefinitionKind::Struct: return "struct";
    case DefinitionKind::Field: return "field";
    case DefinitionKind::Enum: return "enum";
    case DefinitionKind::Variant: return "variant";
    case DefinitionKind::Trait: return "trait";
    case DefinitionKind::Impl: return "impl";
    case DefinitionKind::Method: return "method";
    case DefinitionKind::ExternFunction: return "extern_fn";
    case DefinitionKind::Module: return "module";
    case DefinitionKind::Type: return "type";
  }
  return "type";
}

// Chunks and directory modules are made without an item. They share one static empty signature, so
// the returned reference stays valid for them too.
const ItemSignature& Definition::signature() const {
  static const ItemSignature kNone;
  return item ? item->signature() : kNone;
}

const std::optional<std::string>& Definition::documentation() const {
  static const std::optional<std::string> kNone;
  return item ? item->documentation() : kNone;
}

namespace {

// XOR with a fixed constant loses nothing: two different item fingerprints stay different as long
// as both come from the same sort of file.
Fingerprint mix(const Fingerprint& item, bool declaration) {
  const Fingerprint& constant = declaration ? kDeclarationFingerprint : kSourceFingerprint;
  return Fingerprint{{item.words[0] ^ constant.words[0], item.words[1] ^ constant.words[1]}};
}

// The directory part of a path: "/a/b.kez" gives "/a", "/b.kez" gives "/";
// none for a path without a separator.
std::optional<std::string> parent_directory(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return path.substr(0, slash);
}

// `path` relative to `directory` when it lies strictly below it.
std::optional<std::string> relative_below(const std::string& path, const std::string& directory) {
  if (directory == "/") {
    if (path.size() > 1 && path.front() == '/') return path.substr(1);
    return std::nullopt;
  }
  if (path.size() <= directory.size() + 1) return std::nullopt;
  if (path.compare(0, directory.size(), directory) != 0 || path[directory.size()] != '/') return std::nullopt;
  return path.substr(directory.size() + 1);
}

// `directory` relative to `base` when it is `base` itself or lies below it;
// "" for the same directory.
std::optional<std::string> relative_at_or_below(const std::string& directory, const std::string& base) {
  if (directory == base) return std::string();
  return relative_below(directory, base);
}

// Layouts are unique across the process, as maps of several databases
// share the caches' checks.
std::atomic<std::uint64_t> next_layout{1};

// An empty directory adds no separator, so top-level names come out as "a" and not "/a".
std::string join_path(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string out = directory;
  out += '/';
  out += name;
  return out;
}

}  // namespace

// Looks at a directory's own file first, then at its children in name order, and returns the first
// file met. None means that no node in the subtree has one.
std::optional<FileId> ImplicitModule::first_file() const {
  // Explicit stack: directory depth comes from user paths.
  std::vector<const ImplicitModule*> pending{this};
  while (!pending.empty()) {
    const ImplicitModule* node = pending.back();
    pending.pop_back();
    if (node->file) return node->file;
    // Pushed in reverse so that the child with the smallest name is popped next.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) pending.push_back(&it->second);
  }
  return std::nullopt;
}

// Creates the nodes along the path as needed and puts the file on the last one. Of several files
// for one module the lowest priority number wins, and on a tie the one inserted first stays.
void insert_implicit_module(ImplicitModule& root, std::string_view relative_path, FileId file,
                            std::uint64_t priority) {
  auto segments = project::module_path_from_relative_file(std::filesystem::path(std::string(relative_path)));
  // Both layers of the result must hold a value. An empty module path would name the tree's root,
  // which stands for the root file's own module and takes no file here.
  if (!segments || !*segments || (*segments)->empty()) return;
  ImplicitModule* node = &root;
  for (const std::string& segment : **segments) node = &node->children[segment];
  if (!node->file || priority < node->priority) {
    node->file = file;
    node->priority = priority;
  }
}

// Serves one build: `build` moves the finished map out. The walk only records plans and steps, and
// definitions come into being in `make_definitions`, once the total number is known.
class DefMapBuilder {
 public:
  DefMapBuilder(const DefMapInputs& inputs, std::optional<ProjectId> project, FileId root_file,
                DefMapFault fault = DefMapFault::None, const ForEachIndex* for_each = nullptr)
      : inputs_(inputs), project_(project), fault_(fault), for_each_(for_each), shape_(std::make_shared<DefMap::Shape>()) {
    map_.shape_ = shape_;
    shape_->project = project;
    shape_->root_file = root_file;
    // Relaxed order is enough, as only the uniqueness of the number matters and no other data is
    // published through it.
    shape_->layout = next_layout.fetch_add(1, std::memory_order_relaxed);
    // The kind keeps project ids and file ids apart in the interner: project 3 gives (1, 3) and a
    // lone root file 3 gives (0, 3).
    map_kind_ = project ? 1 : 0;
    map_id_ = project ? project->value : root_file.value;
  }

  // The order of the steps matters. The walk must end before definitions are made, because it
  // fixes their positions; scopes must be filled before imports are resolved against them; and the
  // per-file indexes come last, because they read the finished list.
  DefMap build() {
    const FileId root_file = shape_->root_file;
    ModuleData root;
    root.id = inputs_.interner->intern_root_module(map_kind_, map_id_, root_file.value);
    root.file = root_file;
    std::optional<std::string> directory;
    // A root file without a path, or with a path that has no separator, leaves `directory` empty.
    // The root module then gets no path and the directory tree stays empty.
    if (const VfsPath* path = inputs_.vfs.file_path(root_file)) directory = parent_directory(path->text());
    if (directory) root.path = root_path(*directory);
    shape_->root_module = root.id;
    shape_->module_index.emplace(root.id, 0);
    shape_->modules.push_back(std::move(root));

    // Lowered before the directory tree, so the root file's definitions take the first positions
    // and the lowest ordinals.
    lower_file(faulty(DefMapFault::RootItemsInUnknownModule, shape_->root_module), root_file);
    // Forgetting the lowered files lets the root file be planned a second time. A source file's
    // chunk then repeats its key, which the duplicate check is there to catch.
    if (fault_ == DefMapFault::RelowerRootFile) {
      lowered_.clear();
      lower_file(shape_->root_module, root_file);
    }
    ImplicitModule tree = collect_tree(directory);
    lower_implicit_children(faulty(DefMapFault::DirectoryTreeUnderUnknownModule, shape_->root_module), tree);
    if (fault_ == DefMapFault::RelowerDirectoryTree) lower_implicit_children(shape_->root_module, tree);
    make_definitions();
    // `resolve_imports` looks names up through `map_`, which must see the list in its final size
    // first.
    show_definitions();
    resolve_imports();

    for (const ModuleData& module : shape_->modules) {
      // If several modules name one file, the earliest in walk order keeps it. The root module is
      // first in the list, so it wins for the root file.
      if (module.file) shape_->file_modules.try_emplace(*module.file, module.id);
    }
    std::vector<DefId> definitions;
    definitions.reserve(shape_->definitions.size());
    for (const Definition& definition : shape_->definitions) definitions.push_back(definition.id);
    std::vector<ModuleId> modules;
    modules.reserve(shape_->modules.size());
    for (const ModuleData& module : shape_->modules) modules.push_back(module.id);
    // The lease is stored in the shape, so it lasts as long as some map still shares that shape.
    shape_->lease = lease_identities(inputs_.interner, std::move(definitions), std::move(modules));
    for (std::uint32_t at = 0; at < shape_->definitions.size(); ++at) {
      const Definition& definition = shape_->definitions[at];
      shape_->file_definitions[definition.range.file].push_back(at);
      // A definition whose name stands in another file is listed under both files, so offset
      // lookups in either can reach it. The lists stay in ascending position order because `at`
      // only grows.
      if (definition.name_range.file != definition.range.file) {
        shape_->file_definitions[definition.name_range.file].push_back(at);
      }
      if (definition.target_module) shape_->module_definitions.push_back(at);
    }
    // A map lives as long as the project: growth slack would stay with it.
    // The room reserved is near exact, and moving every definition to give
    // back a few unused slots costs more than they hold.
    if (shape_->definitions.capacity() - shape_->definitions.size() > shape_->definitions.size() / 16) {
      shape_->definitions.shrink_to_fit();
    }
    shape_->modules.shrink_to_fit();
    // Shrinking may have moved the list, and `index_places` below reads it through `map_`.
    show_definitions();
    for (const auto& [file, positions] : shape_->file_definitions) {
      shape_->file_lookups.emplace(file, map_.index_places(positions, file));
    }
    return std::move(map_);
  }

 private:
  // A definition's kind and name: its key before the ordinal, as key texts
  // hold no ':' and differ from one another.
  using KindAndName = std::pair<DefinitionKind, std::string_view>;
  struct KindAndNameHash {
    std::size_t operator()(const KindAndName& key) const noexcept {
      // Two kinds of one name always hash apart, as the kind is added to the same product.
      return std::hash<std::string_view>{}(key.second) * 31 + static_cast<std::size_t>(key.first);
    }
  };
  // Both markers are the largest 32-bit value, which no real index is expected to reach:
  // `kNoOwner` marks a top-level item or a chunk, `kNoPlan` a step that is a directory module.
  static constexpr std::uint32_t kNoOwner = 0xffffffffu;
  static constexpr std::uint32_t kNoPlan = 0xffffffffu;
  // A file the walk reached, at the position of its first definition, and
  // once made, its definitions' keys and owners (positions in the file's
  // own list) in map order.
  struct FilePlan {
    ModuleId module;
    FileId file;
    bool declaration = false;
    // Set for source files only; declaration files have no chunk that would need it.
    core::TextRange whole;
    std::shared_ptr<const ItemTree> tree;
    std::uint32_t first = 0;
    // Counts the chunk, if there is one, and the items of every nesting level. It must equal the
    // number of definitions later made, or the file would write into its neighbour's slots.
    std::uint32_t count = 0;
    std::vector<std::uint32_t> ordinals;  // one per top-level item
    std::vector<std::string> keys;
    std::vector<std::uint32_t> owners;
  };
  // A directory module's definition, whole but for its id.
  struct PathModuleStep {
    std::uint32_t at = 0;
    FileId file;
    std::string key;
    Definition definition;
  };
  // What the walk placed, in order: a file (its plan) or a directory module.
  struct Step {
    std::uint32_t plan = kNoPlan;
    PathModuleStep path_module;
  };

  // The module a step names, or under the given fault one no map holds.
  ModuleId faulty(DefMapFault when, ModuleId module) const {
    return fault_ == when ? ModuleId(0xffffffffu) : module;
  }

  // Without a project the directory is its own path. Within one, the path is made relative to the
  // root that holds the root file: with a root at "/p/src", the directory "/p/src/app" becomes
  // "app". The project's own roots are tried before its dependency roots.
  std::optional<VfsPath> root_path(const std::string& directory) const {
    if (!project_) return VfsPath::make(directory);
    const ProjectData* data = inputs_.vfs.project(*project_);
    auto source_root = inputs_.vfs.file_root(shape_->root_file);
    if (!data || !source_root) return std::nullopt;
    for (const auto* roots : {&data->roots, &data->dependency_roots}) {
      for (const ProjectRoot& entry : *roots) {
        if (entry.root != *source_root) continue;
        if (auto relative = relative_at_or_below(directory, VfsPath::make(entry.path).text())) {
          return VfsPath::make(*relative);
        }
      }
    }
    return std::nullopt;
  }

  // Gathers the files below the root file's directory, then the declaration files of the
  // dependency roots, into one tree by module path. Where two files claim one module,
  // `insert_implicit_module` decides by the priority given here.
  ImplicitModule collect_tree(const std::optional<std::string>& directory) const {
    ImplicitModule tree;
    auto source_root = inputs_.vfs.file_root(shape_->root_file);
    if (!directory || !source_root) return tree;
    const ProjectData* data = project_ ? inputs_.vfs.project(*project_) : nullptr;
    if (project_ && !data) return tree;
    if (const SourceRoot* root = inputs_.vfs.source_root(*source_root)) {
      for (FileId file : root->files) {
        // The root file already belongs to the root module and must not appear again as a child.
        if (file == shape_->root_file) continue;
        std::uint8_t kind = inputs_.vfs.file_kind(file);
        // A project ignores files of no known kind, while a lone root file treats its neighbours
        // of that sort as source.
        if (kind == kNoFileKind) {
          if (project_) continue;
          kind = kSourceFile;
        }
        const VfsPath* path = inputs_.vfs.file_path(file);
        if (!path) continue;
        if (auto relative = relative_below(path->text(), *directory)) {
          // The kind's number doubles as the priority, so it decides which of two files in this
          // root wins the same module.
          insert_implicit_module(tree, *relative, file, kind);
        }
      }
    }
    if (!data) return tree;
    std::uint64_t priority = 0;
    for (const ProjectRoot& dependency : data->dependency_roots) {
      // Counted before the root is looked up, so a dependency root that is absent still uses up
      // its number and the order of the others does not shift.
      ++priority;
      const SourceRoot* root = inputs_.vfs.source_root(dependency.root);
      if (!root) continue;
      const std::string base = VfsPath::make(dependency.path).text();
      for (FileId file : root->files) {
        // Dependencies contribute declarations only; their source files do not become modules of
        // this map.
        if (inputs_.vfs.file_kind(file) != kDeclarationFile) continue;
        const VfsPath* path = inputs_.vfs.file_path(file);
        if (!path) continue;
        if (auto relative = relative_below(path->text(), base)) insert_implicit_module(tree, *relative, file, priority);
      }
    }
    return tree;
  }

  // The reference points into `modules` and is good only until the next module is appended, so
  // callers look the module up again after a `push_back`.
  ModuleData& module_or_stop(ModuleId id, std::string_view message) {
    auto it = shape_->module_index.find(id);
    if (it == shape_->module_index.end() || it->second >= shape_->modules.size()) core::internal_stop(message);
    return shape_->modules[it->second];
  }

  // What the map's lookups read is the list as it now stands: appending
  // may have moved it.
  void show_definitions() {
    // These are a raw pointer and a size, not a view that follows the vector. This must run again
    // after anything that resizes or shrinks the list and before the next lookup through `map_`.
    map_.definitions_.built_ = shape_->definitions.data();
    map_.definitions_.size_ = shape_->definitions.size();
  }

  // Records the definition's position under its id, once.
  void index_definition(DefId id, std::uint32_t at, std::string_view duplicate_message) {
    if (!shape_->definition_index.try_emplace(id, at).second) core::internal_stop(duplicate_message);
  }

  // Records a file to lower at the walk's current position; its
  // definitions are made once the walk has placed every file.
  void lower_file(ModuleId module, FileId file) {
    // The first module to reach a file owns its definitions; later calls for that file do nothing.
    if (!lowered_.insert(file).second) return;
    FilePlan plan;
    plan.module = module;
    plan.file = file;
    plan.declaration = inputs_.vfs.file_kind(file) == kDeclarationFile;
    if (!plan.declaration) plan.whole = inputs_.file_range(file);
    plan.tree = project_ ? inputs_.project_item_tree(*project_, file) : inputs_.item_tree(file);
    plan.first = next_position_;
    // A source file has one definition more than its items: the chunk, which takes the first slot.
    // A source file without a tree still gets that one.
    std::size_t count = plan.declaration ? 0 : 1;
    if (plan.tree) {
      std::vector<const std::vector<ItemTreeItem>*> lists{&plan.tree->items()};
      // Nested items: members, a variant's fields.
      while (!lists.empty()) {
        const std::vector<ItemTreeItem>* list = lists.back();
        lists.pop_back();
        count += list->size();
        for (const ItemTreeItem& item : *list) {
          if (!item.children().empty()) lists.push_back(&item.children());
        }
      }
      // Imports are only set aside here. Resolving them now would miss the modules and names the
      // walk has not reached yet.
      for (const Import& import : plan.tree->imports()) imports_.emplace_back(module, import);
    }
    plan.count = static_cast<std::uint32_t>(count);
    // Reserves the positions from `first` to `first + count - 1` for this file alone.
    next_position_ += plan.count;
    steps_.push_back(Step{static_cast<std::uint32_t>(plans_.size()), {}});
    plans_.push_back(std::move(plan));
  }

  // Every top-level item's ordinal among the earlier items of its kind and
  // name in walk order, which is what makes its key unique in the map. A
  // member's key starts with its owner's, so members count among their
  // siblings only, which each file does on its own.
  void count_top_level_keys() {
    std::size_t items = 0;
    for (const FilePlan& plan : plans_) items += plan.tree ? plan.tree->items().size() : 0;
    // An upper bound, since repeated names share an entry. The keys are views into the item trees,
    // which the plans keep alive meanwhile.
    key_counts_.reserve(items);
    for (FilePlan& plan : plans_) {
      if (!plan.tree) continue;
      plan.ordinals.reserve(plan.tree->items().size());
      for (const ItemTreeItem& item : plan.tree->items()) {
        std::uint32_t& count = key_counts_[KindAndName{kind_of(item), item.name()}];
        plan.ordinals.push_back(count);
        // Left unraised under the fault, the count gives equal items equal keys, so that the
        // duplicate check can be tested.
        if (fault_ != DefMapFault::RepeatDefinitionKeys) ++count;
      }
    }
  }

  static DefinitionKind kind_of(const ItemTreeItem& item) {
    // The item kinds must be numbered in the same order as the definition kinds and exactly one
    // lower. Inserting a kind in one enum without the other would shift every mapping after it.
    return static_cast<DefinitionKind>(static_cast<std::uint8_t>(item.kind()) + 1);
  }

  static void append_key_part(std::string& key, DefinitionKind kind, std::string_view name, std::uint32_t ordinal) {
    key += definition_key_text(kind);
    key += ':';
    key += name;
    key += '#';
    // The first function `main` gets "fn:main#0" and the next one of that name "fn:main#1".
    key += std::to_string(ordinal);
  }

  // Fills one file's definitions in their slots and works out their keys:
  // everything but the ids, which are interned in walk order afterwards.
  // Touches only the file's own plan and slots.
  void make_file_definitions(FilePlan& plan) {
    plan.keys.reserve(plan.count);
    plan.owners.reserve(plan.count);
    std::uint32_t at = plan.first;
    if (!plan.declaration) {
      Definition& chunk = shape_->definitions[at++];
      chunk.name = "<chunk>";
      chunk.range = {plan.whole, plan.file};
      // An empty range at the start of the text, since a chunk has no written name.
      chunk.name_range = {core::TextRange(plan.whole.start, plan.whole.start), plan.file};
      chunk.fingerprint = kSourceFingerprint;
      chunk.module = plan.module;
      chunk.function_kind = FunctionKind::Chunk;
      chunk.visibility = Visibility::Private;
      chunk.kind = DefinitionKind::Chunk;
      plan.keys.emplace_back("chunk");
      plan.owners.push_back(kNoOwner);
    }
    if (!plan.tree) return;
    const std::vector<ItemTreeItem>& items = plan.tree->items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::string key;
      append_key_part(key, kind_of(items[i]), items[i].name(), plan.ordinals[i]);
      make_definition(plan, at, items[i], kNoOwner, std::move(key));
    }
  }

  // The item's definition, then its members in order, each keyed below it.
  void make_definition(FilePlan& plan, std::uint32_t& at, const ItemTreeItem& item, std::uint32_t owner,
                       std::string key) {
    const DefinitionKind kind = kind_of(item);
    // The list was resized beforehand and does not grow while files are being filled, so this
    // reference survives the recursion below.
    Definition& definition = shape_->definitions[at++];
    definition.name = item.name();
    // Shares the plan's tree, which nobody writes once lowered.
    definition.item = std::shared_ptr<const ItemTreeItem>(plan.tree, &item);
    definition.range = {item.range(), plan.file};
    definition.name_range = {item.name_range(), plan.file};
    definition.declaration = plan.declaration;
    definition.fingerprint = mix(item.fingerprint(), plan.declaration);
    definition.module = plan.module;
    definition.function_kind = item.function_kind();
    definition.visibility = item.visibility();
    definition.kind = kind;
    // This definition's index within the plan, handed to the members as their owner. An owner thus
    // has a lower index than its members.
    const auto self = static_cast<std::uint32_t>(plan.keys.size());
    plan.owners.push_back(owner);
    plan.keys.push_back(std::move(key));
    if (item.children().empty()) return;
    // Members nest a fixed few levels (a variant's fields at most).
    std::map<KindAndName, std::uint32_t> counts;
    for (const ItemTreeItem& child : item.children()) {
      std::uint32_t& count = counts[KindAndName{kind_of(child), child.name()}];
      // Read again by index, because each member appends to `keys`. The first variant `Red` of the
      // first enum `Color` ends up as "enum:Color#0/variant:Red#0".
      std::string child_key = plan.keys[self];
      child_key += '/';
      append_key_part(child_key, kind_of(child), child.name(), count);
      if (fault_ != DefMapFault::RepeatDefinitionKeys) ++count;
      make_definition(plan, at, child, self, std::move(child_key));
    }
  }

  // The files' definitions on the threads `for_each_` offers, a file a
  // task, then the ids interned, the lookups by id and the scopes filled
  // in walk order on this thread: identities are handed out in order, so
  // the map is the one a single thread builds.
  void make_definitions() {
    count_top_level_keys();
    // Every slot must exist before the tasks start: they write into disjoint parts of the list at
    // the same time, and a growing vector would move it under them.
    shape_->definitions.resize(next_position_);
    shape_->definition_index.reserve(next_position_);
    const std::function<void(std::size_t)> task = [this](std::size_t i) { make_file_definitions(plans_[i]); };
    // The call must return only after all tasks have finished, as the loop below reads their keys
    // at once. Without an offer of threads, or with a single file, the work runs right here.
    if (for_each_ != nullptr && *for_each_ && plans_.size() > 1) {
      (*for_each_)(plans_.size(), task);
    } else {
      for (std::size_t i = 0; i < plans_.size(); ++i) task(i);
    }
    std::vector<DefId> ids;
    // Steps are in walk order, so ids, scope entries and member lists are filled in the order of
    // the definitions' positions.
    for (Step& step : steps_) {
      if (step.plan == kNoPlan) {
        PathModuleStep& path = step.path_module;
        const DefId id = inputs_.interner->intern_definition(map_kind_, map_id_, path.file.value, std::move(path.key));
        index_definition(id, path.at, "duplicate implicit module identity");
        Definition& definition = shape_->definitions[path.at];
        // Overwrites the whole default-made slot, so the id has to be set afterwards.
        definition = std::move(path.definition);
        definition.id = id;
        // Puts the directory module into its parent's scope, which is how a path such as `a::b`
        // finds its next segment.
        module_or_stop(faulty(DefMapFault::ModuleDefinitionInUnknownParent, definition.module),
                       "implicit module parent belongs to this DefMap")
            .scope[definition.name]
            .push_back(id);
        continue;
      }
      FilePlan& plan = plans_[step.plan];
      ids.resize(plan.keys.size());
      // Interns the file's keys in one call, with `ids[i]` answering `keys[i]`. All ids are known
      // before the loop, so it can turn owner indexes into ids directly.
      inputs_.interner->intern_definitions(map_kind_, map_id_, plan.file.value, plan.keys, ids);
      for (std::uint32_t i = 0; i < ids.size(); ++i) {
        Definition& definition = shape_->definitions[plan.first + i];
        const bool chunk = definition.kind == DefinitionKind::Chunk;
        index_definition(ids[i], plan.first + i,
                         chunk ? "duplicate chunk identity in one DefMap" : "duplicate definition identity in one DefMap");
        definition.id = ids[i];
        const DefinitionKind kind = definition.kind;
        if (plan.owners[i] != kNoOwner) {
          definition.owner = ids[plan.owners[i]];
          shape_->members[ids[plan.owners[i]]].push_back(ids[i]);
        } else if (!chunk && kind != DefinitionKind::Field && kind != DefinitionKind::Variant &&
                   kind != DefinitionKind::Impl && kind != DefinitionKind::Method) {
          module_or_stop(plan.module, "definition module belongs to this DefMap").scope[definition.name].push_back(ids[i]);
        }
      }
    }
    // Lists the variants of one name in position order, and `unit_variant` returns the first that
    // fits. Checking for an owner here is what allows that method to dereference it.
    for (const Definition& definition : shape_->definitions) {
      if (definition.kind == DefinitionKind::Variant && definition.owner) {
        shape_->variants_by_name[definition.name].push_back(definition.id);
      }
    }
    // The counts name items of the trees the plans held.
    key_counts_ = {};
    steps_.clear();
    plans_.clear();
    plans_.shrink_to_fit();
  }

  // Preorder over the directory tree with an explicit stack: each module is
  // created, its file lowered, then its children in name order.
  void lower_implicit_children(ModuleId top, const ImplicitModule& tree) {
    // One directory being walked, with `next` as the child to visit. `node` and `next` point into
    // the caller's tree, which must stay unchanged during the walk.
    struct Frame {
      ModuleId parent;
      std::string parent_path;  // relative directory of the parent
      std::string key_path;     // "a/b" of the parent; empty at the top
      const ImplicitModule* node;
      std::map<std::string, ImplicitModule, std::less<>>::const_iterator next;
    };
    std::vector<Frame> stack;
    stack.push_back({top, std::string(), std::string(), &tree, tree.children.begin()});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.node->children.end()) {
        stack.pop_back();
        continue;
      }
      const std::string& name = frame.next->first;
      const ImplicitModule& node = frame.next->second;
      // Advanced before anything is pushed. `name` and `node` refer to the tree and not to the
      // stack, so they stay usable afterwards.
      ++frame.next;
      // A child the parent already has is skipped together with everything below it. The fault
      // lets it through, so the second walk repeats the "path_module" keys.
      if (module_or_stop(frame.parent, "parent module belongs to this DefMap").children.contains(name) &&
          fault_ != DefMapFault::RelowerDirectoryTree) {
        continue;
      }

      // The number of modules made so far with this parent and name. It is part of the interned
      // identity, so a second one would get another id.
      std::uint32_t& ordinal = child_ordinals_[{frame.parent, name}];
      const ModuleId id =
          inputs_.interner->intern_child_module(map_kind_, map_id_, frame.parent, name, ordinal);
      ++ordinal;
      ModuleData data;
      data.name = name;
      std::string path = join_path(frame.parent_path, name);
      data.path = VfsPath::make(path);
      data.parent = frame.parent;
      data.file = node.file;
      data.id = id;
      // Must come before the append: the size at this point is the index the new module is about
      // to take.
      shape_->module_index.emplace(id, shape_->modules.size());
      shape_->modules.push_back(std::move(data));
      // Looked up anew because appending may have moved the parent. `try_emplace` keeps the first
      // child of a name.
      module_or_stop(frame.parent, "parent module belongs to this DefMap").children.try_emplace(name, id);

      // A directory without a file of its own is placed in the first file below it: with only
      // "a/b.kez" present, module `a` stands in that file. If there is none at all, the root file
      // is used.
      const FileId chosen = node.file ? *node.file : node.first_file().value_or(shape_->root_file);
      std::string key_path = frame.key_path.empty() ? name : frame.key_path + "/" + name;
      const bool declaration = inputs_.vfs.file_kind(chosen) == kDeclarationFile;
      PathModuleStep path_module;
      // Takes its position before the module's file is lowered, so a module comes just before its
      // file's definitions in the map.
      path_module.at = next_position_++;
      path_module.file = chosen;
      // The module `b` inside `a` gets "path_module:a/b". The full path keeps modules placed in
      // the same file apart, as `a` and `a::b` would be here.
      path_module.key = "path_module:" + key_path;
      Definition& definition = path_module.definition;
      definition.name = name;
      definition.target_module = id;
      definition.range = {core::TextRange(0, 0), chosen};
      definition.name_range = {core::TextRange(0, 0), chosen};
      definition.declaration = declaration;
      definition.fingerprint = declaration ? kDeclarationFingerprint : kSourceFingerprint;
      definition.module = frame.parent;
      definition.function_kind = FunctionKind::Plain;
      definition.visibility = Visibility::Public;
      definition.kind = DefinitionKind::Module;
      steps_.push_back(Step{kNoPlan, std::move(path_module)});

      if (node.file) lower_file(id, *node.file);
      // `frame` may dangle after the push.
      stack.push_back({id, std::move(path), std::move(key_path), &node, node.children.begin()});
    }
  }

  // Works in two passes: the first resolves all imports against the untouched scopes, the second
  // appends the results. Appending at once would make the outcome depend on the order of the
  // imports.
  void resolve_imports() {
    // Every import sees the scopes as the files and directories made them,
    // never another import.
    std::vector<std::tuple<ModuleId, std::string, DefId>> resolved;
    for (const auto& [module, import] : imports_) {
      if (import.path.empty()) continue;
      // Recorded even if the import turns out to lead nowhere, under the alias if it has one. When
      // one module imports a name twice, the later path replaces the earlier.
      module_or_stop(faulty(DefMapFault::ImportsInUnknownModule, module), "import module belongs to this DefMap")
          .import_names.insert_or_assign(import.alias ? *import.alias : import.path.back(), import.path);
      const Definition* target = map_.resolve_path(module, import.path, ResolveMode::Outward);
      // A path ending in an enum's variant (`use colors::Color::{Red}`)
      // brings the variant into scope; its enum is no module, so the path
      // stops there.
      if (!target && import.path.size() >= 2) {
        const Definition* owner =
            map_.resolve_path(module, std::span(import.path).first(import.path.size() - 1), ResolveMode::Outward);
        if (owner && owner->kind == DefinitionKind::Enum) {
          const Definition* variant = map_.resolve_member(owner->id, import.path.back());
          if (variant && variant->kind == DefinitionKind::Variant) target = variant;
        }
      }
      // A name the module it leads to does not hold kezc looks up there as
      // a bare name: the unit variants of the module's enums, then the
      // root's own names and unit variants (`use shapes::Red;`).
      if (!target && import.path.size() >= 2) {
        const Definition* holder =
            map_.resolve_path(module, std::span(import.path).first(import.path.size() - 1), ResolveMode::Outward);
        if (holder && holder->target_module) {
          const ModuleId root = shape_->root_module;
          target = map_.unit_variant(*holder->target_module, import.path.back());
          if (!target && *holder->target_module != root) target = map_.resolve_qualified(root, import.path.back());
          if (!target) target = map_.unit_variant(root, import.path.back());
        }
      }
      // An unresolved import leaves no trace in the scope, only its entry in `import_names`.
      if (!target) continue;
      resolved.emplace_back(module, import.alias ? *import.alias : import.path.back(), target->id);
    }
    for (auto& [module, name, id] : resolved) {
      ModuleData& data =
          module_or_stop(faulty(DefMapFault::ImportsInUnknownModule, module), "import module belongs to this DefMap");
      // Appended behind the module's own ids and counted in `imported`. `own_ids` cuts that many
      // entries off the end, so nothing else may be added to a scope after this point.
      data.scope[name].push_back(id);
      ++data.imported[name];
    }
  }

  // Held by reference, as `for_each_` is by pointer, so both must outlive the builder.
  const DefMapInputs& inputs_;
  std::optional<ProjectId> project_;
  DefMapFault fault_;
  const ForEachIndex* for_each_;
  std::uint32_t map_kind_ = 0;
  std::uint32_t map_id_ = 0;
  // Written through here while the map, which reads it, is built.
  std::shared_ptr<DefMap::Shape> shape_;
  DefMap map_;
  std::vector<std::pair<ModuleId, Import>> imports_;
  std::set<FileId> lowered_;
  std::map<std::pair<ModuleId, std::string>, std::uint32_t> child_ordinals_;

  // Lookups only; never walked.
  std::unordered_map<KindAndName, std::uint32_t, KindAndNameHash> key_counts_;

  std::vector<FilePlan> plans_;
  std::vector<Step> steps_;
  // The position the next definition will take, and after the walk the total number of
  // definitions.
  std::uint32_t next_position_ = 0;
};

DefMap DefMap::build_inner(const DefMapInputs& inputs, std::optional<ProjectId> project, FileId root_file,
                           const ForEachIndex& for_each) {
  return DefMapBuilder(inputs, project, root_file, DefMapFault::None, &for_each).build();
}

DefMap DefMap::build_with_fault_for_test(const DefMapInputs& inputs, FileId root_file, DefMapFault fault) {
  return DefMapBuilder(inputs, std::nullopt, root_file, fault).build();
}

// Gives none if the project is unknown, if its entry file has no root, path or text, or if the
// entry does not lie strictly below one of the project's own roots. Dependency roots do not count
// for this.
std::optional<DefMap> DefMap::build_project(const DefMapInputs& inputs, ProjectId project,
                                            const ForEachIndex& for_each) {
  const ProjectData* data = inputs.vfs.project(project);
  if (!data) return std::nullopt;
  const FileId root_file = data->entry;
  auto source_root = inputs.vfs.file_root(root_file);
  const VfsPath* path = inputs.vfs.file_path(root_file);
  if (!source_root || !path || !inputs.vfs.file_text(root_file)) return std::nullopt;
  for (const ProjectRoot& entry : data->roots) {
    if (entry.root != *source_root) continue;
    if (relative_below(path->text(), VfsPath::make(entry.path).text())) {
      return build_inner(inputs, project, root_file, for_each);
    }
  }
  return std::nullopt;
}

// The tree of maximum ends is built over the sorted entries, so the sort has to come first and the
// order must not change later.
RangeStabber::RangeStabber(std::vector<Entry> entries) : by_start_(std::move(entries)) {
  std::sort(by_start_.begin(), by_start_.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.start, a.end, a.value) < std::tie(b.start, b.end, b.value);
  });
  max_end_ = build_max_end_tree(by_start_);
}

std::vector<std::uint32_t> RangeStabber::holding(std::uint32_t offset) const {
  std::vector<std::uint32_t> out;
  visit_reaching(by_start_, max_end_, offset, offset, [&out](const Entry& e) { out.push_back(e.value); });
  // The visit goes by range start; sorting the values puts them back in the order of the file's
  // definition list.
  std::sort(out.begin(), out.end());
  return out;
}

// The stored values are indexes into `positions`, not positions in the map. Ranges and names are
// indexed apart, since either may lie in another file.
DefMap::FileLookups DefMap::index_places(std::span<const std::uint32_t> positions, FileId file) const {
  std::vector<RangeStabber::Entry> ranges;
  std::vector<RangeStabber::Entry> names;
  for (std::uint32_t i = 0; i < positions.size(); ++i) {
    const Definition& definition = definitions_[positions[i]];
    // `i` is the index in the file's list, so results line up with `definitions_in_file`.
    if (definition.range.file == file) ranges.push_back({definition.range.range.start, definition.range.range.end, i});
    if (definition.name_range.file == file) {
      names.push_back({definition.name_range.range.start, definition.name_range.range.end, i});
    }
  }
  return FileLookups{RangeStabber(std::move(ranges)), RangeStabber(std::move(names))};
}

// A file with moved items answers from its own newer tables. The shared shape still holds the
// ranges from before the move.
const DefMap::FileLookups* DefMap::lookups_of(FileId file) const {
  if (const auto moved = moved_.find(file); moved != moved_.end()) return &moved->second->lookups;
  const auto it = shape_->file_lookups.find(file);
  return it == shape_->file_lookups.end() ? nullptr : &it->second;
}

namespace {

// An item's range then its name's range.
using Place = std::array<std::uint32_t, 4>;

Place place_of(const ItemTreeItem& item) {
  return Place{item.range().start, item.range().end, item.name_range().start, item.name_range().end};
}

// Each item's place in `before` with its place in `after`, by the former;
// none when two items of one place in `before` moved apart, as a
// definition at that place could then belong to either.
std::optional<std::vector<std::pair<Place, Place>>> moves_between(const ItemTree& before, const ItemTree& after) {
  std::vector<std::pair<Place, Place>> moves;
  std::vector<std::pair<const ItemTreeItem*, const ItemTreeItem*>> pending;
  const std::size_t count = std::min(before.items().size(), after.items().size());
  for (std::size_t i = 0; i < count; ++i) pending.emplace_back(&before.items()[i], &after.items()[i]);
  while (!pending.empty()) {
    const auto [old_item, new_item] = pending.back();
    pending.pop_back();
    moves.emplace_back(place_of(*old_item), place_of(*new_item));
    const std::size_t children = std::min(old_item->children().size(), new_item->children().size());
    for (std::size_t i = 0; i < children; ++i) {
      pending.emplace_back(&old_item->children()[i], &new_item->children()[i]);
    }
  }
  std::sort(moves.begin(), moves.end());
  // Items that shared a place and moved together collapse into one entry, so what remains with an
  // equal first half did move apart.
  moves.erase(std::unique(moves.begin(), moves.end()), moves.end());
  for (std::size_t i = 1; i < moves.size(); ++i) {
    if (moves[i].first == moves[i - 1].first) return std::nullopt;
  }
  return moves;
}

}  // namespace

// Makes a new map that differs from this one only in the ranges of the given files; ids, items and
// fingerprints are carried over. `before` must be the tree whose places this map currently shows,
// because definitions are found by their present ranges. None tells the caller that the moves
// cannot be mapped for certain.
std::optional<DefMap> DefMap::with_moved_items(std::span<const MovedItems> files) const {
  DefMap out = *this;
  for (const MovedItems& moved : files) {
    const auto positions = shape_->file_definitions.find(moved.file);
    if (positions == shape_->file_definitions.end()) continue;
    const std::optional<std::vector<std::pair<Place, Place>>> moves = moves_between(*moved.before, *moved.after);
    if (!moves) return std::nullopt;
    auto copy = std::make_shared<MovedFile>();
    copy->definitions.reserve(positions->second.size());
    for (std::uint32_t at : positions->second) {
      Definition& definition = copy->definitions.emplace_back(definitions_[at]);
      // The moves cover one file only, so a definition split over two files cannot be carried
      // along.
      if (definition.range.file != moved.file || definition.name_range.file != moved.file) return std::nullopt;
      if (definition.kind == DefinitionKind::Chunk) {
        // The chunk spans the whole text, whatever it now holds.
        definition.range.range = moved.whole;
        definition.name_range.range = core::TextRange(moved.whole.start, moved.whole.start);
      } else if (definition.kind == DefinitionKind::Module) {
        // A directory module stands at the start of the file it names, which
        // no edit moves.
        continue;
      } else {
        const Place place{definition.range.range.start, definition.range.range.end,
                          definition.name_range.range.start, definition.name_range.range.end};
        // Works because `moves_between` returns its pairs sorted by old place, with each old place
        // present once.
        const auto found = std::lower_bound(moves->begin(), moves->end(), place,
                                            [](const auto& move, const Place& key) { return move.first < key; });
        if (found == moves->end() || found->first != place) return std::nullopt;
        definition.range.range = core::TextRange(found->second[0], found->second[1]);
        definition.name_range.range = core::TextRange(found->second[2], found->second[3]);
      }
    }
    // The first move of a map's lifetime makes the table of places; later
    // copies copy it, a pointer per definition.
    if (out.definitions_.places_.empty()) {
      out.definitions_.places_.reserve(out.definitions_.size_);
      // Filled in map order, so `places_` can be indexed by the same positions as the shape's
      // list.
      for (const Definition& definition : shape_->definitions) out.definitions_.places_.push_back(&definition);
    }
    for (std::size_t i = 0; i < positions->second.size(); ++i) {
      // Points into `copy`, which `moved_` keeps alive from here on. The copies are in the order
      // of the file's position list, hence the shared index.
      out.definitions_.places_[positions->second[i]] = &copy->definitions[i];
    }
    // Read through the new places: the lookups see the moved ranges.
    copy->lookups = out.index_places(positions->second, moved.file);
    // An older copy for this file is released by this map here. That is fine only because all its
    // entries were repointed just above, both copies covering the same positions.
    out.moved_.insert_or_assign(moved.file, std::move(copy));
  }
  return out;
}

// The numbers returned are indexes into `definitions_in_file(file)`, in ascending order, and not
// positions in the map.
std::vector<std::uint32_t> DefMap::in_file_ranges_holding(FileId file, std::uint32_t offset) const {
  const FileLookups* lookups = lookups_of(file);
  return lookups == nullptr ? std::vector<std::uint32_t>{} : lookups->ranges.holding(offset);
}

std::vector<std::uint32_t> DefMap::in_file_names_holding(FileId file, std::uint32_t offset) const {
  const FileLookups* lookups = lookups_of(file);
  return lookups == nullptr ? std::vector<std::uint32_t>{} : lookups->names.holding(offset);
}

std::span<const std::uint32_t> DefMap::definitions_in_file(FileId file) const {
  const auto it = shape_->file_definitions.find(file);
  if (it == shape_->file_definitions.end()) return {};
  return it->second;
}

// Null for an id this map does not hold. A moved definition comes back with its new ranges, as the
// list is read through the current places.
const Definition* DefMap::definition(DefId id) const {
  auto it = shape_->definition_index.find(id);
  if (it == shape_->definition_index.end() || it->second >= definitions_.size()) return nullptr;
  return &definitions_[it->second];
}

const ModuleData* DefMap::module(ModuleId id) const {
  auto it = shape_->module_index.find(id);
  if (it == shape_->module_index.end() || it->second >= shape_->modules.size()) return nullptr;
  return &shape_->modules[it->second];
}

// Climbs the parents and joins the names from the top down, so `b` inside `a` gives "a::b". The
// root module has no name and adds nothing; asked for itself, it gives none.
std::optional<std::string> DefMap::module_path(ModuleId id) const {
  std::vector<const std::string*> names;
  std::optional<ModuleId> current = id;
  while (current) {
    const ModuleData* data = module(*current);
    if (!data) return std::nullopt;
    if (data->name) names.push_back(&*data->name);
    current = data->parent;
  }
  if (names.empty()) return std::nullopt;
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty()) out += "::";
    out += **it;
  }
  return out;
}

// Sees imports as well as own names. The first entry is an own definition if there is one, since
// imports are appended behind. With `unique` set, own and imported entries are counted together.
const Definition* DefMap::resolve_in(ModuleId id, std::string_view name, bool unique) const {
  const ModuleData* data = module(id);
  if (!data) return nullptr;
  auto it = data->scope.find(name);
  if (it == data->scope.end() || it->second.empty()) return nullptr;
  if (unique && it->second.size() != 1) return nullptr;
  return definition(it->second.front());
}

const Definition* DefMap::resolve_name(ModuleId module, std::string_view name) const {
  return resolve_in(module, name, false);
}

const Definition* DefMap::resolve_name_unique(ModuleId module, std::string_view name) const {
  return resolve_in(module, name, true);
}

std::span<const DefId> DefMap::own_ids(ModuleId id, std::string_view name) const {
  const ModuleData* data = module(id);
  if (!data) return {};
  auto it = data->scope.find(name);
  if (it == data->scope.end()) return {};
  std::span<const DefId> ids = it->second;
  auto imported = data->imported.find(name);
  if (imported != data->imported.end()) {
    // With three ids of which one is imported, the first two remain. The `min` keeps the
    // subtraction from wrapping below zero.
    ids = ids.first(ids.size() - std::min<std::size_t>(ids.size(), imported->second));
  }
  return ids;
}

// Leaves imports out: a name a module merely imported cannot be reached through that module's
// path.
const Definition* DefMap::resolve_qualified(ModuleId module, std::string_view name, bool unique) const {
  const std::span<const DefId> ids = own_ids(module, name);
  if (ids.empty() || (unique && ids.size() != 1)) return nullptr;
  return definition(ids.front());
}

// Asks the module first, imports included, and then only the root's own names, so what the root
// imports stays invisible to other modules.
const Definition* DefMap::resolve_bare(ModuleId start, std::string_view name, bool unique) const {
  if (!module(start)) return nullptr;
  if (const Definition* found = resolve_in(start, name, unique)) return found;
  if (start == shape_->root_module) return nullptr;
  // A name the module holds more than once counts as absent for a unique
  // lookup, and the root is asked next.
  const std::span<const DefId> ids = own_ids(shape_->root_module, name);
  if (ids.empty() || (unique && ids.size() != 1)) return nullptr;
  return definition(ids.front());
}

// Structs and enums belong to both values and types, variants to values alone. Chunks, fields,
// impls and methods fall in no namespace.
bool in_namespace(DefinitionKind kind, Namespace ns) {
  switch (ns) {
    case Namespace::Value:
      return kind == DefinitionKind::Function || kind == DefinitionKind::ExternFunction ||
             kind == DefinitionKind::Struct || kind == DefinitionKind::Enum || kind == DefinitionKind::Variant;
    case Namespace::Type:
      return kind == DefinitionKind::Struct || kind == DefinitionKind::Enum || kind == DefinitionKind::Trait ||
             kind == DefinitionKind::Annotation;
    case Namespace::Module: return kind == DefinitionKind::Module;
  }
  return false;
}

std::span<const DefId> DefMap::all_ids(ModuleId id, std::string_view name) const {
  const ModuleData* data = module(id);
  if (!data) return {};
  auto it = data->scope.find(name);
  if (it == data->scope.end()) return {};
  return it->second;
}

// Skips definitions outside the namespace, so a function does not make a type of the same name
// ambiguous. With `unique` set, a second, different match gives null; otherwise the first match is
// returned at once.
const Definition* DefMap::first_in(std::span<const DefId> ids, Namespace ns, bool unique) const {
  const Definition* found = nullptr;
  for (DefId id : ids) {
    const Definition* def = definition(id);
    if (def == nullptr || !in_namespace(def->kind, ns)) continue;
    // An import of the very definition the module also names is one name.
    if (found != nullptr && found->id == def->id) continue;
    if (found == nullptr) {
      found = def;
      if (!unique) return found;
    } else {
      return nullptr;
    }
  }
  return found;
}

// Prefers a module over a type of the same name. With `unique` set, several modules of that name
// count as none, and the types are tried next.
const Definition* DefMap::head_in(std::span<const DefId> ids, bool unique) const {
  if (const Definition* found = first_in(ids, Namespace::Module, unique)) return found;
  return first_in(ids, Namespace::Type, unique);
}

const Definition* DefMap::bare_in(ModuleId start, std::string_view name, Namespace ns, bool unique) const {
  if (const Definition* found = first_in(all_ids(start, name), ns, unique)) return found;
  if (start == shape_->root_module) return nullptr;
  return first_in(own_ids(shape_->root_module, name), ns, unique);
}

const Definition* DefMap::resolve_path(ModuleId start, std::span<const std::string> segments,
                                       ResolveMode mode) const {
  if (segments.empty()) return nullptr;
  // The mode is read as a number: odd values ask for a unique match, and values from 2 up also ask
  // the root module. A new mode has to fit this scheme.
  const auto raw = static_cast<std::uint8_t>(mode);
  const bool unique = (raw & 1) != 0;
  const bool outward = raw >= 2;
  if (segments.size() == 1) {
    return outward ? resolve_bare(start, segments.front(), unique) : resolve_in(start, segments.front(), unique);
  }
  // A segment with more after it names a module: a function of the same
  // name beside it is no step of the path.
  const Definition* reached = nullptr;
  if (outward) {
    reached = head_in(all_ids(start, segments.front()), unique);
    // The root is asked only if the start holds neither a module nor a type of this name. A type
    // there therefore hides a root module with the same name, and the path then ends below.
    if (!reached && start != shape_->root_module) reached = head_in(own_ids(shape_->root_module, segments.front()), unique);
  } else {
    reached = head_in(all_ids(start, segments.front()), unique);
  }
  for (std::size_t i = 1; i < segments.size(); ++i) {
    // Only definitions with a target module can be walked through. An enum or struct in the middle
    // ends the path, which is why `resolve_imports` handles variants by itself.
    if (!reached || !reached->target_module) return nullptr;
    // For `a::b::f`, `b` must be a module or type among the own names of `a`, while the last
    // segment `f` may be of any kind.
    reached = i + 1 < segments.size() ? head_in(own_ids(*reached->target_module, segments[i]), unique)
                                      : resolve_qualified(*reached->target_module, segments[i], unique);
  }
  return reached;
}

// Follows a path as `resolve_path` does when it also asks the root, but the last segment must fall
// in the wanted namespace. A single segment is looked up as a bare name.
const Definition* DefMap::resolve_path_in(ModuleId start, std::span<const std::string> segments, Namespace ns,
                                          bool unique) const {
  if (segments.empty() || !module(start)) return nullptr;
  if (segments.size() == 1) return bare_in(start, segments.front(), ns, unique);
  const Definition* reached = head_in(all_ids(start, segments.front()), unique);
  if (!reached && start != shape_->root_module) reached = head_in(own_ids(shape_->root_module, segments.front()), unique);
  for (std::size_t i = 1; i < segments.size(); ++i) {
    if (!reached || !reached->target_module) return nullptr;
    const std::span<const DefId> ids = own_ids(*reached->target_module, segments[i]);
    reached = i + 1 < segments.size() ? head_in(ids, unique) : first_in(ids, ns, unique);
  }
  return reached;
}

// Accepts repeated names, since one match is enough. For a module other than the root, the root's
// own names count too.
bool DefMap::name_is_defined_in(ModuleId id, std::string_view name, Namespace ns) const {
  if (!module(id)) return false;
  if (first_in(all_ids(id, name), ns, false)) return true;
  return id != shape_->root_module && first_in(own_ids(shape_->root_module, name), ns, false) != nullptr;
}

const Definition* DefMap::unit_variant(ModuleId module, std::string_view name) const {
  const auto named = shape_->variants_by_name.find(name);
  if (named == shape_->variants_by_name.end()) return nullptr;
  for (DefId id : named->second) {
    const Definition* found = definition(id);
    if (found == nullptr) continue;
    const Definition& def = *found;
    // A variant with a payload is reached through its enum only.
    const auto* shape = std::get_if<VariantSignature>(&def.signature().value);
    // Also skips a variant whose signature is of another type, for which `shape` is null.
    if (shape == nullptr || shape->shape != VariantShape::Unit) continue;
    const Definition* enumeration = definition(*def.owner);
    // The enum must itself stand at the top level of the wanted module; one with an owner does not
    // count.
    if (enumeration != nullptr && !enumeration->owner && enumeration->module == module) return &def;
  }
  return nullptr;
}

// Returns the first member of that name in declaration order whatever its kind, so a caller that
// needs a variant checks the kind itself.
const Definition* DefMap::resolve_member(DefId owner, std::string_view name) const {
  auto it = shape_->members.find(owner);
  if (it == shape_->members.end()) return nullptr;
  for (DefId id : it->second) {
    const Definition* member = definition(id);
    if (member && member->name == name) return member;
  }
  return nullptr;
}

std::optional<ModuleId> DefMap::module_for_file(FileId file) const {
  auto it = shape_->file_modules.find(file);
  if (it == shape_->file_modules.end()) return std::nullopt;
  return it->second;
}

// Unlike `name_is_defined_in`, this disregards namespaces: any scope entry counts, whatever its
// kind, imports included. Of the root, only its own names count.
bool DefMap::name_is_defined_lexically(ModuleId id, std::string_view name) const {
  const ModuleData* data = module(id);
  if (!data) return false;
  if (data->scope.contains(name)) return true;
  return id != shape_->root_module && !own_ids(shape_->root_module, name).empty();
}

}  // namespace kez::analysis
