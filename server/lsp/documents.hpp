#pragma once
// Documents as the protocol names them (URIs) and as analysis names them
// (`FileId`s): the document key that identifies one file however a client
// spells its URI, paths and URIs converted both ways, and the records the
// server keeps of open documents, files read from disk and projects.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/analysis/ids.hpp"
#include "server/analysis/vfs.hpp"
#include "server/lsp/protocol.hpp"

namespace kez::lsp {

using analysis::FileId;
using analysis::ProjectId;
using analysis::SourceRootId;

// The path made absolute with symbolic links resolved. A path that does not
// exist yet gets its parent's canonical form joined with its file name, so
// a new file in an existing directory keys like the files beside it; when
// neither resolves, the path comes back unchanged.
std::filesystem::path normalize_physical_path(const std::filesystem::path& path);

// Where a document enters the analysis, by its key: a file at its path; a
// document that is no file (an "untitled:" buffer) as "main.kez" in a
// directory of its own, "/" and its URI with "/" and "%" escaped.
std::filesystem::path document_vfs_path(const std::string& key);

// The "file" URI of the normalised path; none for a relative path.
std::optional<std::string> path_to_uri(const std::filesystem::path& path);

// The path a "file" URI names; none for any other scheme, for a URI with a
// query or a fragment, and for text that is no URI.
std::optional<std::filesystem::path> uri_to_path(std::string_view uri);

// Whether `prefix` is `path` or one of its ancestors, compared component by
// component ("/a/b" is not a prefix of "/a/bc").
bool is_path_prefix(const std::filesystem::path& prefix, const std::filesystem::path& path);

// A document as it was first interned.
struct InternedDocument {
  std::string uri;
  FileId file;
};

// An editor's open document: the URI as the client sent it and its text,
// shared with the analysis: a copy of a document of megabytes held the
// turn of its open while fresh pages were written.
struct OpenDocument {
  std::string uri;
  analysis::FileText text;
};

// A document larger than this is kept out of the analysis, which holds
// many times a document's size while it works and would hold every other
// request behind it: the analysis sees it empty, so it gets no diagnostics
// and no answers that need the analysis, only folding ranges and
// formatting, which read the editor's text.
inline constexpr std::size_t kMaxAnalysedDocumentBytes = std::size_t{8} << 20;

// A text read from disk or sent by the editor, in the shared form the
// analysis holds.
inline analysis::FileText shared_text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// The text the analysis gets for an open document's `text`.
inline analysis::FileText analysed_text(const analysis::FileText& text) {
  return text->size() > kMaxAnalysedDocumentBytes ? shared_text(std::string()) : text;
}

// The text after `changes`, applied in order to `text`: a change without a
// range replaces the whole text, a ranged one replaces its range (protocol
// positions, clamped to the text as it stands before that change).
std::string apply_content_changes(std::string text, std::vector<TextDocumentContentChange> changes);

// A file whose content was read from disk. `vfs_path` is the path it is
// entered under (a library mount's path, or `path` itself). The text is
// the one the analysis holds for the file while no editor has it open.
struct DiskFile {
  std::string path;
  std::string vfs_path;
  analysis::FileText text;
  SourceRootId root;
  std::uint8_t kind = analysis::kSourceFile;
};

struct WorkspaceProject {
  // The first root is the project's main root.
  std::vector<analysis::ProjectRoot> roots;
  std::set<std::string> cfg_flags;
  std::map<std::string, std::set<std::string>> cfg_values;
  FileId entry_file;
  // The program of one document that the build passes by, in a root of its
  // own: no other document joins it by its path.
  bool passed_by = false;
};

// Where an automatic import line goes in `text`: after the last unindented
// `use` or `mod` declaration line (a `use` whose braces open over several
// lines counts up to the line that closes them; a `mod name {` header is
// not a declaration line), else after the leading blank and comment lines.
std::uint32_t find_import_insertion_point(std::string_view text);

}  // namespace kez::lsp
