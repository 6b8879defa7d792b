#pragma once
// The front door of the editor queries. `AnalysisHost` owns the analysis
// database and is its only writer; an `Analysis` is a read-only snapshot
// of it that any thread may query. A write that meets a live snapshot
// copies the database first, so a snapshot never sees a later change and a
// long query never blocks an edit.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/resources/library.hpp"
#include "server/analysis/db.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/ids.hpp"
#include "server/analysis/member_index.hpp"
#include "server/analysis/vfs.hpp"
#include "server/ide/records.hpp"
#include "server/ide/symbols.hpp"

namespace kez::ide {

using analysis::DefId;
using analysis::FileId;
using analysis::ProjectId;

// The argument of every position query: a byte offset into the file's
// current text, and the project the file is analysed in.
struct ProjectPosition {
  FileId file;
  std::uint32_t offset = 0;
  ProjectId project;
  friend bool operator==(const ProjectPosition&, const ProjectPosition&) = default;
};

class Analysis {
 public:
  explicit Analysis(std::shared_ptr<const analysis::BaseDb> db) : db_(std::move(db)) {}

  const analysis::BaseDb& db() const { return *db_; }

  // The member index of the project's map; none when the project has no map.
  std::shared_ptr<const analysis::MemberIndex> member_index_for_project(ProjectId project) const;

  std::vector<DocumentSymbol> document_symbols_in_project(ProjectId project, FileId file) const;
  std::vector<WorkspaceSymbol> workspace_symbols_in_project(ProjectId project, std::string_view query) const;
  // The file's semantic tokens, normalized; inactive code is marked with
  // the project's configuration (semantic_tokens.cpp).
  std::vector<SemanticToken> semantic_tokens_in_project(ProjectId project, FileId file) const;

 private:
  std::shared_ptr<const analysis::BaseDb> db_;
};

class AnalysisHost {
 public:
  // A fresh database with the embedded standard library.
  AnalysisHost();

  // One reference-count increment.
  Analysis snapshot() const { return Analysis(db_); }
  // A snapshot of its own copy of the database, without the bodies of
  // `file` and their inference: for readers of the other files while the
  // host's own database, no longer shared, analyses a change of `file` and
  // drops what it replaces instead of keeping it for them.
  Analysis snapshot_without_bodies_of(analysis::FileId file) const {
    return Analysis(db_->clone_without_bodies_of(file));
  }

  void apply_change(analysis::Change change);
  // On failure the build's error text, and the database keeps the library
  // it had. A library equal to the installed one changes nothing: the
  // caches built on it stay.
  std::expected<void, std::string> set_standard_library(const resources::StdLibrary& library);
  // The index of the installed standard library; a new one names a change.
  const std::shared_ptr<const analysis::StdLibraryIndex>& standard_library() const {
    return db_->standard_library();
  }
  // Whether applying `change` would change the analysis input: a file or a
  // source root to set or remove, or project data unlike what is held.
  bool changes_input(const analysis::Change& change) const;

  // Which database the host writes to now; tests use it to see a copy.
  const analysis::BaseDb* database_for_test() const { return db_.get(); }

 private:
  std::shared_ptr<analysis::BaseDb> db_;
  // The library whose index is installed; the embedded one is not copied.
  std::shared_ptr<const resources::StdLibrary> library_;
};

// What a position query resolves names and members against: the project's
// map when the file belongs to it, else the file's own map, with the member
// index cached for that map. `key` names the chosen map in the database's
// caches (kind 0 file, kind 1 project).
struct ProjectQueryData {
  std::shared_ptr<const analysis::DefMap> def_map;
  std::shared_ptr<const analysis::MemberIndex> member_index;
  analysis::DefMapKey key;
};

std::optional<ProjectQueryData> semantic_query_data(const Analysis& analysis, const ProjectPosition& position);

}  // namespace kez::ide
