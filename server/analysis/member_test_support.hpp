#pragma once
// A member index over a small Kez workspace for the member tests, with
// lookups by name so that no test depends on the numbers ids happen to get,
// and a one-line rendering of candidates that names the impls and traits
// they came from.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/analysis/def_map.hpp"
#include "server/analysis/member_index.hpp"
#include "server/analysis/std_library.hpp"
#include "server/analysis/vfs.hpp"
#include "server/syntax/parser.hpp"

namespace kez::analysis::testing {

struct MemberFile {
  std::string path;
  std::string text;
};

class MemberWorkspace {
 public:
  // `main` is the root file "main.kez"; `others` sit beside it, so that
  // "util.kez" is the module `util`.
  explicit MemberWorkspace(std::string_view main, std::vector<MemberFile> others = {}) {
    Change change;
    change.roots.push_back(SourceRootChange::Set{SourceRootId(0), kWorkspaceRoot});
    change.set_file_with_path(FileId(0), SourceRootId(0), kSourceFile, std::string_view("/w/main.kez"), std::string(main));
    std::uint32_t next = 1;
    for (const MemberFile& file : others) {
      change.set_file_with_path(FileId(next++), SourceRootId(0), kSourceFile, "/w/" + file.path, file.text);
    }
    vfs_.apply_change(std::move(change));

    DefMapInputs inputs{
        vfs_,
        interner_,
        [this](FileId file) { return tree(file); },
        [this](ProjectId, FileId file) { return tree(file); },
        [this](FileId file) {
          FileText text = vfs_.file_text(file);
          return syntax::parse_source_file(text ? *text : std::string()).root.text_range();
        },
    };
    map_ = std::make_shared<const DefMap>(DefMap::build_inner(inputs, std::nullopt, FileId(0)));
    index_ = std::make_shared<const MemberIndex>(
        MemberIndex::build_shared(map_, valid_standard_library(standard_library())));
  }

  const MemberIndex& index() const { return *index_; }
  const DefMap& map() const { return *map_; }
  const std::shared_ptr<const DefMap>& shared_map() const { return map_; }

  // The one definition of that name; impls are named "impl S<T>" or
  // "impl Show for S". "Owner::member" finds a member, "E::V::x" a member of one.
  DefId def(std::string_view path) const {
    if (auto sep = path.rfind("::"); sep != std::string_view::npos) {
      const DefId owner = def(path.substr(0, sep));
      const Definition* member = map_->resolve_member(owner, path.substr(sep + 2));
      if (member == nullptr) ADD_FAILURE() << "no member " << path;
      return member ? member->id : DefId(~0u);
    }
    const Definition* found = nullptr;
    for (const Definition& d : map_->definitions()) {
      if (d.owner || d.name != path) continue;
      if (found != nullptr) ADD_FAILURE() << "two definitions named " << path;
      found = &d;
    }
    if (found == nullptr) ADD_FAILURE() << "no definition named " << path;
    return found ? found->id : DefId(~0u);
  }

  std::string name(DefId id) const {
    const Definition* d = map_->definition(id);
    return d ? d->name : "<none>";
  }

  // A type written at the top of the root file.
  Ty ty(std::string_view text) const { return index_->lower_type_syntax(chunk(), std::string(text)); }
  // A type written inside a definition, whose generic parameters are in scope.
  Ty ty_in(std::string_view context, std::string_view text) const {
    return index_->lower_type_syntax(def(context), std::string(text));
  }

  std::string position(const CandidatePosition& p) const {
    struct Render {
      const MemberWorkspace& ws;
      std::string operator()(const CandidatePosition::Declaration&) const { return "decl"; }
      std::string operator()(const CandidatePosition::Impl& x) const { return "impl(" + ws.name(x.impl) + ")"; }
      std::string operator()(const CandidatePosition::TraitImpl& x) const {
        return "trait_impl(" + ws.name(x.impl) + ", " + ws.name(x.trait) + ")";
      }
      std::string operator()(const CandidatePosition::TraitDefault& x) const {
        return "trait_default(" + ws.name(x.impl) + ", " + ws.name(x.trait) + ")";
      }
      std::string operator()(const CandidatePosition::Trait& x) const { return "trait(" + ws.name(x.trait) + ")"; }
      std::string operator()(const CandidatePosition::Std&) const { return "std"; }
    };
    return std::visit(Render{*this}, p.value);
  }

  // "name: type @position", one per candidate, in the list's order.
  std::vector<std::string> render(const std::vector<MemberCandidate>& candidates) const {
    std::vector<std::string> out;
    for (const MemberCandidate& c : candidates) {
      out.push_back(c.name + ": " + c.resolution.ty.to_string() + " @" + position(c.position));
    }
    return out;
  }

 private:
  DefId chunk() const {
    for (const Definition& d : map_->definitions()) {
      if (d.kind == DefinitionKind::Chunk) return d.id;
    }
    ADD_FAILURE() << "no chunk";
    return DefId(~0u);
  }

  std::shared_ptr<const ItemTree> tree(FileId file) const {
    FileText text = vfs_.file_text(file);
    syntax::Parse parse = syntax::parse_source_file(text ? *text : std::string());
    return std::make_shared<const ItemTree>(ItemTree::lower(parse.root));
  }

  Vfs vfs_;
  std::shared_ptr<SharedInterner> interner_ = std::make_shared<SharedInterner>();
  std::shared_ptr<const DefMap> map_;
  std::shared_ptr<const MemberIndex> index_;
};

}  // namespace kez::analysis::testing
