#include "compiler/driver/artifact/artifact.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "common/core/fnv.hpp"
#include "common/project/project.hpp"
#include "compiler/driver/file_io.hpp"

namespace kez::artifact {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

std::string show(const fs::path& path) { return project::lossy_utf8(path.native()); }

std::string_view kind_text(ArtifactKind kind) { return kind == ArtifactKind::Bundle ? "bundle" : "modules"; }

// The source maps are left empty here: they are most of the document and
// go in as text (below), which the JSON library would build a node per
// number for.
Json manifest_json(const KezArtifactManifest& manifest) {
  Json files = Json::array();
  for (const ArtifactFile& file : manifest.files) {
    Json map = Json::array();
    Json entry;
    entry["module_name"] = file.module_name;
    entry["output_path"] = file.output_path;
    entry["is_root"] = file.is_root;
    entry["source_hash"] = file.source_hash;
    entry["source_map"] = std::move(map);
    files.push_back(std::move(entry));
  }
  Json out;
  out["schema_version"] = manifest.schema_version;
  out["compiler_version"] = manifest.compiler_version;
  out["runtime_abi"] = manifest.runtime_abi;
  out["kind"] = kind_text(manifest.kind);
  out["root_output_path"] = manifest.root_output_path;
  out["source_files"] = manifest.source_files;
  out["files"] = std::move(files);
  return out;
}

bool escapes_directory(const std::string& output_path) {
  const fs::path path(output_path);
  if (path.is_absolute()) return true;
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

std::expected<void, std::string> create_parent(const fs::path& file) {
  const fs::path parent = file.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected("creating " + show(parent) + ": " + ec.message());
  return {};
}

std::expected<void, std::string> write_lua(const fs::path& file, std::string_view lua) {
  if (auto written = driver::write_file_atomic(file, lua); !written) {
    return std::unexpected("writing " + show(file) + ": " + written.error());
  }
  return {};
}

ArtifactFile describe(std::string module_name, std::string output_path, bool is_root, std::string_view lua,
                      const std::vector<SourceMapping>& mappings) {
  return ArtifactFile{std::move(module_name), std::move(output_path), is_root, source_hash(lua), mappings};
}

std::expected<void, std::string> remove_stale_in(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected("reading " + show(dir) + ": " + ec.message());
  // Listing order is the file system's; sorting makes the first reported
  // failure the same on every machine.
  std::vector<fs::path> entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return std::unexpected("reading " + show(dir) + ": " + ec.message());
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    const fs::file_status status = fs::symlink_status(entry, ec);
    if (ec) return std::unexpected("reading " + show(entry) + ": " + ec.message());
    if (fs::is_directory(status)) {
      if (auto removed = remove_stale_in(entry); !removed) return removed;
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    const std::string name = project::lossy_utf8(entry.filename().native());
    const bool candidate = name == "kez_annotations.lua" || name.ends_with(".meta.lua");
    if (!candidate) continue;
    auto text = driver::read_file(entry);
    if (!text) return std::unexpected("reading " + show(entry) + ": " + text.error());
    if (!project::is_valid_utf8(*text)) return std::unexpected("reading " + show(entry) + ": file is not valid UTF-8");
    if (text->size() <= kAnnotationHeader.size() - 1 || !text->starts_with(kAnnotationHeader)) continue;
    if (!fs::remove(entry, ec) || ec) {
      return std::unexpected("removing " + show(entry) + ": " + (ec ? ec.message() : std::string("file vanished")));
    }
  }
  return {};
}

// The text of one mapping, in the layout of `dump(2)` at the depth a file
// entry's "source_map" array stands in the manifest: the pieces around its
// six numbers, in order.
constexpr std::string_view kMappingText[] = {
    "\n        {\n          \"generated_start\": ",
    ",\n          \"generated_end\": ",
    ",\n          \"source\": {\n            \"start\": ",
    ",\n            \"len\": ",
    ",\n            \"line\": ",
    ",\n            \"file\": ",
    "\n          }\n        }",
};

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The decimal digits of `value` at `at`; returns the end. A mapping's
// numbers are mostly one to five digits, which this writes without the
// general conversion's length loop and call.
char* write_decimal(char* at, std::uint64_t value) {
  if (value < 10) {
    *at = static_cast<char>('0' + value);
    return at + 1;
  }
  if (value >= 100000000) return std::to_chars(at, at + 20, value).ptr;
  std::size_t digits = 2;
  for (std::uint64_t bound = 100; value >= bound; bound *= 10) ++digits;
  char* end = at + digits;
  char* p = end;
  while (value >= 10) {
    const std::size_t pair = static_cast<std::size_t>(value % 100) * 2;
    value /= 100;
    *--p = kDigitPairs[pair + 1];
    *--p = kDigitPairs[pair];
  }
  if (p != at) *--p = static_cast<char>('0' + value);
  return end;
}

// Composed in a buffer on the stack and appended at once: a large
// program's map has hundreds of thousands of mappings, and each append to
// the string checks its capacity.
void append_mapping(std::string& out, const SourceMapping& m, bool first) {
  constexpr std::size_t kTextBytes = [] {
    std::size_t n = 1;
    for (std::string_view piece : kMappingText) n += piece.size();
    return n;
  }();
  constexpr std::size_t kLongestText = [] {
    std::size_t n = 0;
    for (std::string_view piece : kMappingText) n = std::max(n, piece.size());
    return n;
  }();
  // Six numbers of at most 20 digits; the tail past what digits may reach
  // lets the compiler see that a text after a number stays inside.
  constexpr std::size_t kDigitsEnd = kTextBytes + 6 * 20;
  char buffer[kDigitsEnd + kLongestText];
  char* at = buffer;
  auto text = [&at](std::string_view piece) { at = std::copy(piece.begin(), piece.end(), at); };
  auto number = [&at](std::uint64_t value) { at = write_decimal(at, value); };
  if (!first) *at++ = ',';
  text(kMappingText[0]);
  number(m.generated_start);
  text(kMappingText[1]);
  number(m.generated_end);
  text(kMappingText[2]);
  number(m.source.start);
  text(kMappingText[3]);
  number(m.source.len);
  text(kMappingText[4]);
  number(m.source.line);
  text(kMappingText[5]);
  number(m.source.file);
  text(kMappingText[6]);
  out.append(buffer, static_cast<std::size_t>(at - buffer));
}

// Each file's empty "source_map" array, in file order, replaced by its
// mappings, and the final newline, handed to `emit` in pieces of about a
// megabyte: a large program's source map is the largest text of a build.
// A string value cannot hold the key's text unescaped, so the next
// occurrence is always the next file's key.
bool emit_with_source_maps(const std::string& skeleton, const KezArtifactManifest& manifest,
                           const driver::ByteSink& emit) {
  static constexpr std::string_view kEmpty = "\"source_map\": []";
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string piece;
  piece.reserve(kPiece + 4096);
  auto flush_if_full = [&] {
    if (piece.size() < kPiece) return true;
    const bool taken = emit(piece);
    piece.clear();
    return taken;
  };
  std::size_t copied = 0;
  for (const ArtifactFile& file : manifest.files) {
    const std::size_t at = skeleton.find(kEmpty, copied);
    if (at == std::string::npos) break;
    const std::size_t brackets = at + kEmpty.size() - 2;
    piece.append(skeleton, copied, brackets - copied);
    if (file.source_map.empty()) {
      piece += "[]";
    } else {
      piece += '[';
      for (std::size_t i = 0; i < file.source_map.size(); ++i) {
        append_mapping(piece, file.source_map[i], i == 0);
        if (!flush_if_full()) return false;
      }
      piece += "\n      ]";
    }
    copied = brackets + 2;
  }
  piece.append(skeleton, copied, std::string::npos);
  piece += '\n';
  return emit(piece);
}

}  // namespace

std::string source_hash(std::string_view bytes) {
  const std::uint64_t hash = core::fnv1a64(bytes);
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("fnv1a64:") + digits;
}

KezArtifactManifest KezArtifactManifest::from_bundle(const fs::path& lua_file, const GeneratedLua& bundle) {
  KezArtifactManifest manifest;
  manifest.kind = ArtifactKind::Bundle;
  const fs::path name = lua_file.filename();
  const bool usable = !name.empty() && name != "." && name != ".." && project::is_valid_utf8(name.native());
  manifest.root_output_path = usable ? name.native() : std::string("main.lua");
  std::string module_name = manifest.root_output_path;
  if (module_name.size() >= 4 && module_name.ends_with(".lua")) module_name.resize(module_name.size() - 4);
  std::replace(module_name.begin(), module_name.end(), '/', '.');
  std::replace(module_name.begin(), module_name.end(), '\\', '.');
  manifest.files.push_back(describe(std::move(module_name), manifest.root_output_path, true, bundle.lua, bundle.mappings));
  manifest.source_files = bundle.source_files;
  return manifest;
}

KezArtifactManifest KezArtifactManifest::from_modules(const GeneratedLuaModules& modules) {
  KezArtifactManifest manifest;
  manifest.kind = ArtifactKind::Modules;
  manifest.root_output_path = modules.root_output;
  for (const GeneratedLuaModule& module : modules.generated) {
    manifest.files.push_back(describe(module.module_name, module.output_path, module.is_root, module.lua, module.mappings));
  }
  manifest.source_files = modules.source_files;
  return manifest;
}

std::expected<void, std::string> KezArtifactManifest::validate() const {
  if (schema_version != kSchemaVersion) {
    return std::unexpected("unsupported Kez artifact schema " + std::to_string(schema_version) + "; expected " +
                           std::to_string(kSchemaVersion));
  }
  if (runtime_abi != kRuntimeAbi) {
    return std::unexpected("unsupported Kez runtime ABI " + std::to_string(runtime_abi) + "; expected " +
                           std::to_string(kRuntimeAbi));
  }
  if (root_output_path.empty() || files.empty()) return std::unexpected(std::string("Kez artifact has no root output or files"));
  const auto roots = std::count_if(files.begin(), files.end(), [](const ArtifactFile& f) { return f.is_root; });
  if (roots != 1) {
    return std::unexpected("Kez artifact has " + std::to_string(roots) + " root files; expected exactly one");
  }
  for (const ArtifactFile& file : files) {
    if (escapes_directory(file.output_path)) {
      return std::unexpected("Kez artifact path `" + file.output_path + "` must be relative and cannot contain `..`");
    }
    if (file.source_hash.empty()) return std::unexpected("Kez artifact file `" + file.output_path + "` has no source hash");
  }
  const bool listed = std::any_of(files.begin(), files.end(),
                                  [&](const ArtifactFile& f) { return f.output_path == root_output_path; });
  if (!listed) return std::unexpected("Kez artifact root `" + root_output_path + "` is not listed in files");
  return {};
}

namespace {

std::expected<std::string, std::string> manifest_skeleton(const KezArtifactManifest& manifest,
                                                          const fs::path& manifest_path) {
  try {
    return manifest_json(manifest).dump(2);
  } catch (const Json::exception& error) {
    return std::unexpected("serializing " + show(manifest_path) + ": " + error.what());
  }
}

}  // namespace

std::expected<std::string, std::string> manifest_text(const KezArtifactManifest& manifest, const fs::path& manifest_path) {
  auto skeleton = manifest_skeleton(manifest, manifest_path);
  if (!skeleton) return skeleton;
  std::string out;
  emit_with_source_maps(*skeleton, manifest, [&](std::string_view piece) {
    out += piece;
    return true;
  });
  return out;
}

std::expected<void, std::string> write_manifest(const fs::path& path, const KezArtifactManifest& manifest) {
  if (auto valid = manifest.validate(); !valid) return valid;
  auto skeleton = manifest_skeleton(manifest, path);
  if (!skeleton) return std::unexpected(std::move(skeleton.error()));
  auto written = driver::write_file_atomic_from(
      path, [&](const driver::ByteSink& sink) { return emit_with_source_maps(*skeleton, manifest, sink); });
  if (!written) return std::unexpected("writing " + show(path) + ": " + written.error());
  return {};
}

namespace {

std::expected<fs::path, std::string> write_bundle_as(const fs::path& lua_file, std::string_view lua,
                                                     const KezArtifactManifest& manifest) {
  if (auto valid = manifest.validate(); !valid) return std::unexpected(std::move(valid.error()));
  if (auto created = create_parent(lua_file); !created) return std::unexpected(std::move(created.error()));
  if (auto written = write_lua(lua_file, lua); !written) return std::unexpected(std::move(written.error()));
  fs::path manifest_path(lua_file.native() + ".kez-map.json");
  if (auto written = write_manifest(manifest_path, manifest); !written) return std::unexpected(std::move(written.error()));
  return manifest_path;
}

}  // namespace

std::expected<fs::path, std::string> write_bundle(const fs::path& lua_file, const GeneratedLua& bundle) {
  return write_bundle_as(lua_file, bundle.lua, KezArtifactManifest::from_bundle(lua_file, bundle));
}

std::expected<fs::path, std::string> write_modules(const fs::path& out_dir, const GeneratedLuaModules& modules) {
  const KezArtifactManifest manifest = KezArtifactManifest::from_modules(modules);
  if (auto valid = manifest.validate(); !valid) return std::unexpected(std::move(valid.error()));
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) return std::unexpected("creating " + show(out_dir) + ": " + ec.message());
  for (const GeneratedLuaModule& module : modules.generated) {
    const fs::path file = out_dir / module.output_path;
    if (auto created = create_parent(file); !created) return std::unexpected(std::move(created.error()));
    if (auto written = write_lua(file, module.lua); !written) return std::unexpected(std::move(written.error()));
  }
  const fs::path manifest_path = out_dir / "kez-artifact.json";
  if (auto written = write_manifest(manifest_path, manifest); !written) return std::unexpected(std::move(written.error()));
  return manifest_path;
}

std::expected<fs::path, std::string> write(KezArtifact artifact, const fs::path& path) {
  if (auto* bundle = std::get_if<GeneratedLua>(&artifact.result)) {
    // The artifact is ours, so its mappings, the largest record of a large
    // build, move into the manifest instead of being copied.
    std::vector<SourceMapping> mappings = std::exchange(bundle->mappings, {});
    KezArtifactManifest manifest = KezArtifactManifest::from_bundle(path, *bundle);
    manifest.files.front().source_map = std::move(mappings);
    return write_bundle_as(path, bundle->lua, manifest);
  }
  return write_modules(path, std::get<GeneratedLuaModules>(artifact.result));
}

std::expected<void, std::string> remove_stale_module_outputs(const fs::path& dir, const GeneratedLuaModules& next) {
  const fs::path manifest_path = dir / "kez-artifact.json";
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(manifest_path, ec))) return {};
  auto text = driver::read_file(manifest_path);
  if (!text) return {};
  const Json old = Json::parse(*text, nullptr, false);
  if (old.is_discarded() || !old.is_object() || old.value("kind", "") != "modules") return {};
  auto files = old.find("files");
  if (files == old.end() || !files->is_array()) return {};
  std::set<std::string> kept;
  for (const GeneratedLuaModule& module : next.generated) kept.insert(module.output_path);
  for (const Json& file : *files) {
    if (!file.is_object()) continue;
    const auto path = file.find("output_path");
    const auto hash = file.find("source_hash");
    if (path == file.end() || hash == file.end() || !path->is_string() || !hash->is_string()) continue;
    const std::string relative = path->get<std::string>();
    if (relative.empty() || kept.contains(relative)) continue;
    const fs::path rel(relative);
    if (rel.is_absolute() || std::ranges::any_of(rel, [](const fs::path& part) { return part == ".."; })) continue;
    const fs::path target = dir / rel;
    if (!fs::is_regular_file(fs::symlink_status(target, ec))) continue;
    auto bytes = driver::read_file(target);
    if (!bytes) return std::unexpected("reading " + show(target) + ": " + bytes.error());
    if (source_hash(*bytes) != hash->get<std::string>()) continue;
    if (!fs::remove(target, ec) || ec) {
      return std::unexpected("removing " + show(target) + ": " + (ec ? ec.message() : std::string("file vanished")));
    }
  }
  return {};
}

std::expected<void, std::string> remove_stale_annotation_outputs(const fs::path& dir) {
  std::error_code ec;
  const fs::file_status status = fs::status(dir, ec);
  if (ec || !fs::exists(status)) return {};
  return remove_stale_in(dir);
}

}  // namespace kez::artifact
