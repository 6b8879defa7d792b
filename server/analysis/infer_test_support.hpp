/*
 * Runs the whole analysis of a small program once, inside a constructor, and afterwards only
 * answers const queries on what it stored. Texts, file system, definition map and member index are
 * filled in that order, as the later ones are built from the earlier, and only then is a body
 * inferred, because inference reads both map and index. Results are kept by definition id, so a
 * lookup by name first finds the definition in the map and then its body.
 */
#pragma once
// Inference of every body of a small Kez workspace, for the inference tests
// and the fuzz target: the text becomes "/w/main.kez" of a one-root
// workspace, beside any further files (so "util.kez" is the module `util`),
// its definition map and member index are built, and each function, method
// and chunk is lowered, resolved and inferred.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/analysis/body.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/infer.hpp"
#include "server/analysis/member_index.hpp"
#include "server/analysis/scope.hpp"
#include "server/analysis/std_library.hpp"
#include "server/analysis/vfs.hpp"
#include "server/syntax/parser.hpp"

namespace kez::analysis::testing {

struct InferredBody {
  LoweredBody lowered;
  BodyResolution resolution;
  InferenceResult result;
};

class InferredFile {
 public:
  // Paths in `others` are relative to the root: {"util.kez", text} becomes "/w/util.kez".
  explicit InferredFile(std::string_view text, const std::vector<std::pair<std::string, std::string>>& others = {})
      : text_(text) {
    Change change;
    change.roots.push_back(SourceRootChange::Set{SourceRootId(0), kWorkspaceRoot});
    change.set_file_with_path(FileId(0), SourceRootId(0), kSourceFile, std::string_view("/w/main.kez"), text_);
    texts_.push_back(text_);
    for (const auto& [path, other] : others) {
      // The id is the size before the push, so it equals the text's index: main.kez took 0, the
      // first further file gets 1. text_of and the loop over definitions rely on this.
      const FileId file(static_cast<std::uint32_t>(texts_.size()));
      change.set_file_with_path(file, SourceRootId(0), kSourceFile, "/w/" + path, other);
      texts_.push_back(other);
    }
    vfs_.apply_change(std::move(change));
    auto tree = [this](FileId file) {
      return std::make_shared<const ItemTree>(ItemTree::lower(syntax::parse_source_file(text_of(file)).root));
    };
    DefMapInputs inputs{
        vfs_,
        std::make_shared<SharedInterner>(),
        tree,
        [tree](ProjectId, FileId file) { return tree(file); },
        [this](FileId file) { return syntax::parse_source_file(text_of(file)).root.text_range(); },
    };
    map_ = std::make_shared<const DefMap>(DefMap::build_inner(inputs, std::nullopt, FileId(0)));
    index_ = std::make_shared<const MemberIndex>(
        MemberIndex::build_shared(map_, valid_standard_library(standard_library())));

    // Indexed by FileId value like texts_, so each file is parsed once for this loop, not once per
    // definition.
    std::vector<syntax::Parse> parses;
    for (const std::string& t : texts_) parses.push_back(syntax::parse_source_file(t));
    for (const Definition& def : map_->definitions()) {
      const FileId file = def.range.file;
      if (file.value >= parses.size()) continue;
      const syntax::Parse& parse = parses[file.value];
      if (def.kind == DefinitionKind::Chunk) {
        add(def.id, lower_chunk_body(def.id, file, parse.root));
        continue;
      }
      if (def.kind != DefinitionKind::Function && def.kind != DefinitionKind::Method) continue;
      // The declaration is found again by its kind and exact range. If no node matches, the
      // definition gets no entry and body() returns null for it.
      for (const auto& ev : parse.root.preorder()) {
        if (ev.kind != syntax::WalkEventKind::Enter) continue;
        const auto kind = ev.element.kind();
        if (kind != syntax::SyntaxKind::FnDecl && kind != syntax::SyntaxKind::TraitMethodSig) continue;
        if (ev.element.text_range() != def.range.range) continue;
        add(def.id, lower_fn_body(def.id, file, ev.element));
        break;
      }
    }
  }

  const DefMap& map() const { return *map_; }
  const MemberIndex& index() const { return *index_; }
  const std::map<DefId, InferredBody>& bodies() const { return bodies_; }
  const std::string& text() const { return text_; }
  const std::string& text_of(FileId file) const {
    // Static, so the reference returned for an unknown id stays valid.
    static const std::string none;
    return file.value < texts_.size() ? texts_[file.value] : none;
  }

  // The body of the top-level definition named `name` ("S::m" for a member,
  // "<chunk>" for the chunk); null when there is none.
  const InferredBody* body(std::string_view name) const {
    const Definition* found = nullptr;
    // Splits at the last "::": for "S::m" sep is 1, the owner is "S" and the member starts at 3.
    if (auto sep = name.rfind("::"); sep != std::string_view::npos) {
      const Definition* owner = top_level(name.substr(0, sep));
      if (owner != nullptr) found = map_->resolve_member(owner->id, name.substr(sep + 2));
    } else {
      found = top_level(name);
    }
    if (found == nullptr) return nullptr;
    auto it = bodies_.find(found->id);
    // Also null for a definition that exists but has no body, such as a struct.
    return it == bodies_.end() ? nullptr : &it->second;
  }

 private:
  const Definition* top_level(std::string_view name) const {
    for (const Definition& d : map_->definitions()) {
      // The first match in map order wins, whichever file holds it. Modules are passed over so
      // that one cannot hide a function of the same name.
      if (!d.owner && d.name == name && d.kind != DefinitionKind::Module) return &d;
    }
    return nullptr;
  }

  void add(DefId id, LoweredBody lowered) {
    const BodyScopes scopes = BodyScopes::build(lowered.body);
    BodyResolution resolution = BodyResolution::resolve_body(lowered.body, scopes);
    InferenceResult result = infer_body(lowered.body, resolution, *map_, *index_);
    // The moves come last because resolution and inference read lowered.body.
    bodies_.insert_or_assign(id, InferredBody{std::move(lowered), std::move(resolution), std::move(result)});
  }

  std::string text_;
  std::vector<std::string> texts_;  // by FileId
  Vfs vfs_;
  std::shared_ptr<const DefMap> map_;
  std::shared_ptr<const MemberIndex> index_;
  std::map<DefId, InferredBody> bodies_;
};

}  // namespace kez::analysis::testing
