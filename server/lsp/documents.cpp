#include "server/lsp/documents.hpp"

#include <algorithm>
#include <system_error>

#include "server/lsp/server.hpp"
#include "server/lsp/uri.hpp"
#include "server/syntax/line_index.hpp"

namespace kez::lsp {

namespace fs = std::filesystem;

fs::path normalize_physical_path(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (!error) return canonical;
  if (!path.has_parent_path()) return path;
  fs::path parent = fs::canonical(path.parent_path(), error);
  if (error) return path;
  if (!path.has_filename()) return parent;
  return parent / path.filename();
}

std::optional<std::string> path_to_uri(const fs::path& path) {
  fs::path normal = normalize_physical_path(path);
  auto uri = path_to_file_uri(normal.native());
  if (!uri || !is_uri(*uri)) return std::nullopt;
  return uri;
}

std::optional<fs::path> uri_to_path(std::string_view uri) {
  if (!is_uri(uri)) return std::nullopt;
  auto path = file_uri_to_path(uri);
  if (!path) return std::nullopt;
  return fs::path(std::move(*path));
}

namespace {

// The non-empty components: a trailing "/" adds an empty one that names
// nothing.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const fs::path& part : path) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace

bool is_path_prefix(const fs::path& prefix, const fs::path& path) {
  std::vector<fs::path> outer = components(prefix);
  std::vector<fs::path> inner = components(path);
  if (outer.size() > inner.size()) return false;
  return std::equal(outer.begin(), outer.end(), inner.begin());
}

namespace {

struct Line {
  std::size_t start = 0;
  std::size_t next = 0;  // start of the following line
  std::string_view content;  // without its "\n" or "\r\n"
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t newline = text.find('\n', start);
    std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    std::string_view content = text.substr(start, (newline == std::string_view::npos ? text.size() : newline) - start);
    if (newline != std::string_view::npos && content.ends_with('\r')) content.remove_suffix(1);
    lines.push_back(Line{start, next, content});
    start = next;
  }
  return lines;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Braces a line opens minus those it closes.
int brace_balance(std::string_view text) {
  int balance = 0;
  for (char c : text) {
    if (c == '{') ++balance;
    if (c == '}') --balance;
  }
  return balance;
}

std::uint32_t clamp_offset(std::size_t offset, std::string_view text) {
  return static_cast<std::uint32_t>(std::min({offset, text.size(), std::size_t{UINT32_MAX}}));
}

}  // namespace

std::uint32_t find_import_insertion_point(std::string_view text) {
  std::vector<Line> lines = split_lines(text);
  std::optional<std::size_t> after_last;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view content = lines[i].content;
    // An indented line sits inside a body or an inline module; an import
    // placed after it would land there too.
    if (content.empty() || is_space(content.front())) continue;
    std::string_view trimmed = trim(content);
    if (trimmed.size() < 4) continue;
    if (trimmed.starts_with("mod ")) {
      if (trimmed.find('{') != std::string_view::npos) continue;
      after_last = lines[i].next;
    } else if (trimmed.starts_with("use ")) {
      // A braced import list over several lines ends where its braces close.
      int balance = brace_balance(trimmed);
      while (balance > 0 && i + 1 < lines.size()) {
        ++i;
        balance += brace_balance(lines[i].content);
      }
      after_last = lines[i].next;
    }
  }
  if (after_last) return clamp_offset(*after_last, text);
  for (const Line& line : lines) {
    std::string_view trimmed = trim(line.content);
    if (!trimmed.empty() && !trimmed.starts_with("//")) return clamp_offset(line.start, text);
  }
  return clamp_offset(text.size(), text);
}

}  // namespace kez::lsp

// ---- The server's documents

namespace kez::lsp {

std::string Server::doc_key(std::string_view uri) const {
  if (auto path = uri_to_path(uri)) return normalize_physical_path(*path).native();
  return std::string(uri);
}

fs::path document_vfs_path(const std::string& key) {
  if (fs::path(key).is_absolute()) return fs::path(key);
  // The analysis takes a program's modules from the directory of its entry
  // file, so a document that is no file gets a directory of its own,
  // named after its URI and below no real one.
  std::string dir = "/";
  for (char c : key) {
    if (c == '/' || c == '%') {
      dir += c == '/' ? "%2F" : "%25";
    } else {
      dir += c;
    }
  }
  return fs::path(dir) / "main.kez";
}

FileId Server::ensure_file_id(std::string_view uri) {
  std::string key = doc_key(uri);
  if (auto it = file_ids_.find(key); it != file_ids_.end()) return it->second.file;
  FileId file(next_file_id_++);
  file_ids_.emplace(std::move(key), InternedDocument{std::string(uri), file});
  file_uris_.emplace(file, std::string(uri));
  return file;
}

FileId Server::ensure_file_id_for_path(const fs::path& path) {
  fs::path normal = normalize_physical_path(path);
  if (auto it = file_ids_.find(normal.native()); it != file_ids_.end()) return it->second.file;
  // Under a folder the client announced through a symbolic link, the file
  // is named the way the client names it: a location under the resolved
  // path would open a second buffer of a file the editor has open.
  std::optional<std::string> uri;
  for (const auto& [resolved, announced] : announced_folders_) {
    if (!is_path_prefix(resolved, normal)) continue;
    fs::path spelled = announced;
    for (auto part = std::next(normal.begin(), std::distance(resolved.begin(), resolved.end())); part != normal.end();
         ++part) {
      spelled /= *part;
    }
    uri = path_to_file_uri(spelled.native());
    break;
  }
  if (!uri) uri = path_to_uri(normal);
  // A path with no URI (a relative one) still gets a file; its placeholder
  // URI names the id it is about to receive.
  if (!uri) uri = "file:///unknown/" + std::to_string(next_file_id_);
  return ensure_file_id(*uri);
}

std::optional<FileId> Server::file_id_for_uri(std::string_view uri) const {
  auto it = file_ids_.find(doc_key(uri));
  if (it == file_ids_.end()) return std::nullopt;
  return it->second.file;
}

std::optional<std::string> Server::uri_for_file(FileId file) const {
  auto it = file_uris_.find(file);
  if (it == file_uris_.end()) return std::nullopt;
  return it->second;
}

std::optional<IndexedText> Server::source_line_index(FileId file) {
  ide::Analysis snapshot = this->snapshot();
  return line_index_cache_.get(snapshot.db(), file);
}

std::optional<Range> Server::range_for_file(FileId file, core::TextRange range) {
  auto indexed = source_line_index(file);
  if (!indexed) return std::nullopt;
  return to_range(*indexed, range);
}

std::optional<core::TextRange> Server::text_range_for_file(FileId file, const Range& range) {
  auto indexed = source_line_index(file);
  if (!indexed) return std::nullopt;
  return to_text_range(*indexed, range);
}

std::optional<Location> Server::ref_to_location(FileId file, core::TextRange range) {
  auto uri = uri_for_file(file);
  if (!uri) return std::nullopt;
  auto converted = range_for_file(file, range);
  if (!converted) return std::nullopt;
  return Location{std::move(*uri), *converted};
}

std::optional<ide::ProjectPosition> Server::project_position(std::string_view uri, Position position) {
  auto file = file_id_for_uri(uri);
  if (!file) return std::nullopt;
  auto indexed = source_line_index(*file);
  if (!indexed) return std::nullopt;
  auto project = file_projects_.find(*file);
  if (project == file_projects_.end()) return std::nullopt;
  return ide::ProjectPosition{*file, to_offset(*indexed, position), project->second};
}

std::optional<ProjectId> Server::project_id_for_path(const fs::path& path) const {
  std::optional<ProjectId> best;
  std::size_t best_depth = 0;
  for (const auto& [id, project] : projects_) {
    if (project.passed_by) continue;
    std::optional<std::size_t> depth;
    for (const analysis::ProjectRoot& root : project.roots) {
      fs::path root_path(root.path);
      if (!is_path_prefix(root_path, path)) continue;
      depth = std::max(depth.value_or(0), components(root_path).size());
    }
    // Ascending ids: on equal depth the later project wins.
    if (depth && (!best || *depth >= best_depth)) {
      best = id;
      best_depth = *depth;
    }
  }
  return best;
}

std::optional<WorkspaceEdit> Server::source_change_to_workspace_edit(const ide::SourceChange& change) {
  WorkspaceEdit edit;
  for (const ide::FileEdit& file_edit : change.file_edits) {
    auto indexed = source_line_index(file_edit.file);
    if (!indexed) continue;
    std::vector<TextEdit> edits;
    edits.reserve(file_edit.edits.size());
    for (const ide::TextEdit& text_edit : file_edit.edits) {
      edits.push_back(TextEdit{to_range(*indexed, text_edit.range), text_edit.new_text});
    }
    auto uri = uri_for_file(file_edit.file);
    if (!uri) continue;
    edit.changes.insert_or_assign(std::move(*uri), std::move(edits));
  }
  if (edit.changes.empty()) return std::nullopt;
  return edit;
}

void Server::set_project_changes(analysis::Change& change) const {
  for (const auto& [id, project] : projects_) {
    auto dependencies = dependency_roots_.find(id);
    auto data = analysis::ProjectData::make(
        project.entry_file, project.roots,
        dependencies == dependency_roots_.end() ? std::vector<analysis::ProjectRoot>{} : dependencies->second);
    core::CfgOptions cfg;
    cfg.flags = project.cfg_flags;
    cfg.values = project.cfg_values;
    change.projects.emplace_back(analysis::ProjectChange::Set{analysis::ProjectData::with_cfg(std::move(data), cfg), id});
  }
}

void Server::apply_change(analysis::Change change) {
  bump_input_generation();
  // The settled analysis lacks this change: a request reading it would see
  // the document changed here as it was.
  release_settled();
  host_.apply_change(std::move(change));
}

std::string apply_content_changes(std::string text, std::vector<TextDocumentContentChange> changes) {
  for (TextDocumentContentChange& change : changes) {
    if (!change.range) {
      text = std::move(change.text);
      continue;
    }
    // Each ranged change is placed against the text the ones before it left.
    syntax::LineIndex index(text);
    auto offset = [&](Position at) { return index.offset(at.line, at.character, text); };
    std::uint32_t start = offset(change.range->start);
    std::uint32_t end = std::max(start, offset(change.range->end));
    text.replace(start, end - start, change.text);
  }
  return text;
}

}  // namespace kez::lsp
