#include "compiler/driver/artifact/artifact.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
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

// Creates `dir` with its missing ancestors. A symbolic link on the way
// whose target is missing fails the creation as "File exists", which
// names neither the link nor what is wrong with it; such a link is looked
// for and named instead. It is not followed to make what it points to: a
// link left dangling on purpose (to a disk not mounted yet) must not get a
// directory made in its place.
std::expected<void, std::string> make_directories(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec) return {};
  for (fs::path at = dir; !at.empty(); at = at.parent_path()) {
    std::error_code probe;
    if (fs::is_symlink(fs::symlink_status(at, probe)) && fs::status(at, probe).type() == fs::file_type::not_found) {
      const fs::path target = fs::read_symlink(at, probe);
      return std::unexpected("creating " + show(dir) + ": " + show(at) + " is a symbolic link to " + show(target) +
                             ", which does not exist");
    }
    if (at == at.parent_path()) break;
  }
  return std::unexpected("creating " + show(dir) + ": " + ec.message());
}

std::expected<void, std::string> create_parent(const fs::path& file) {
  const fs::path parent = file.parent_path();
  if (parent.empty()) return {};
  return make_directories(parent);
}

std::expected<void, std::string> write_lua(const fs::path& file, std::string_view lua) {
  if (auto written = driver::write_file_atomic(file, lua); !written) {
    return std::unexpected("writing " + show(file) + ": " + written.error());
  }
  return {};
}

std::expected<void, std::string> write_lua(const fs::path& file, const core::PieceText& lua) {
  std::vector<std::string_view> pieces;
  lua.for_each_piece([&pieces](std::string_view piece) {
    pieces.push_back(piece);
    return true;
  });
  auto written = driver::write_file_atomic_from_pieces(file, [&](const driver::PiecesSink& sink) { return sink(pieces); });
  if (!written) return std::unexpected("writing " + show(file) + ": " + written.error());
  return {};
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

// The four decimal digits of every number below 10000, zeros in front,
// each as the word whose bytes in memory are those characters in order.
constexpr auto kFourDigits = [] {
  std::array<std::uint32_t, 10000> words{};
  for (std::uint32_t n = 0; n < 10000; ++n) {
    const std::array<char, 4> text = {static_cast<char>('0' + n / 1000), static_cast<char>('0' + n / 100 % 10),
                                      static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
    words[n] = std::bit_cast<std::uint32_t>(text);
  }
  return words;
}();

// The decimal digits of `value` at `at`, where 20 bytes are free; returns
// the end. A mapping's numbers are nearly all below 10^8: their eight
// digits, zeros in front, are two table words, and the leading zeros are
// shifted out before the eight bytes are stored at once. This needs the
// first character in the lowest byte, so other machines take the general
// conversion. Inlined: six per mapping, each shorter than a call's upkeep.
[[gnu::always_inline]] inline char* write_decimal(char* at, std::uint64_t value) {
  if (value < 10) {
    *at = static_cast<char>('0' + value);
    return at + 1;
  }
  if constexpr (std::endian::native == std::endian::little) {
    if (value < 100000000) {
      const auto low = static_cast<std::uint32_t>(value);
      const std::uint64_t text = kFourDigits[low / 10000] | (std::uint64_t{kFourDigits[low % 10000]} << 32);
      // Every byte is at least '0', so the subtraction borrows nowhere; the
      // lowest non-zero byte is the first significant digit.
      const int zeros = std::countr_zero(text - 0x3030303030303030ull) / 8;
      const std::uint64_t digits = text >> (8 * zeros);
      std::memcpy(at, &digits, sizeof digits);
      return at + 8 - zeros;
    }
  }
  return std::to_chars(at, at + 20, value).ptr;
}

// The most a mapping's text takes: its fixed text, a separating comma and
// six numbers of at most 20 digits.
constexpr std::size_t kMappingBytesAtMost = [] {
  std::size_t n = 1 + 6 * 20;
  for (std::string_view piece : kMappingText) n += piece.size();
  return n;
}();

// One of the fixed texts at `at`; its length is known when this is
// compiled, so the copy is a few moves rather than a call.
template <std::size_t I>
char* put_text(char* at) {
  constexpr std::string_view piece = kMappingText[I];
  std::memcpy(at, piece.data(), piece.size());
  return at + piece.size();
}

// Writes one mapping at `at`, where kMappingBytesAtMost bytes are free;
// returns the end.
char* put_mapping(char* at, const SourceMapping& m, bool first) {
  if (!first) *at++ = ',';
  at = put_text<0>(at);
  at = write_decimal(at, m.generated_start);
  at = put_text<1>(at);
  at = write_decimal(at, m.generated_end);
  at = put_text<2>(at);
  at = write_decimal(at, m.source.start);
  at = put_text<3>(at);
  at = write_decimal(at, m.source.len);
  at = put_text<4>(at);
  at = write_decimal(at, m.source.line);
  at = put_text<5>(at);
  at = write_decimal(at, m.source.file);
  return put_text<6>(at);
}

// Buffers of one piece each, handed to the sink together whenever they are
// all full. Mappings are written straight into them: a large program's map
// has hundreds of thousands of them, and neither a string's capacity check
// nor a second copy per mapping is needed when room for one is kept past
// each buffer's share. Each buffer is the size of the printer's pieces, so
// it takes one of the blocks they leave behind instead of fresh memory,
// and handing them over together keeps the system calls as few as one
// large buffer would.
class PieceBuffer {
 public:
  // What a buffer holds before the next one is opened.
  static constexpr std::size_t kPiece = core::kPieceBytes - kMappingBytesAtMost;
  static constexpr std::size_t kBuffers = 16;

  explicit PieceBuffer(const driver::PiecesSink& emit) : emit_(emit) { open(0); }

  // Every call leaves less than kPiece in the open buffer, so a mapping
  // always fits.
  bool text(std::string_view text) {
    // Longer than what is left (a long list of source files): what is held
    // goes first, then the text itself.
    if (text.size() > room()) return flush() && emit_(std::span<const std::string_view>(&text, 1));
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
    return filled() < kPiece || next();
  }

  bool mapping(const SourceMapping& m, bool first) {
    at_ = put_mapping(at_, m, first);
    return filled() < kPiece || next();
  }

  // Hands over everything held.
  bool flush() {
    views_[current_] = std::string_view(buffers_[current_].get(), filled());
    const std::size_t count = filled() == 0 ? current_ : current_ + 1;
    open(0);
    return count == 0 || emit_(std::span<const std::string_view>(views_.data(), count));
  }

 private:
  // The open buffer is full: the next one, or when there is none, all of
  // them go to the sink.
  bool next() {
    if (current_ + 1 == kBuffers) return flush();
    views_[current_] = std::string_view(buffers_[current_].get(), filled());
    open(current_ + 1);
    return true;
  }
  void open(std::size_t i) {
    if (!buffers_[i]) buffers_[i] = std::make_unique_for_overwrite<char[]>(core::kPieceBytes);
    current_ = i;
    at_ = buffers_[i].get();
  }
  std::size_t filled() const { return static_cast<std::size_t>(at_ - buffers_[current_].get()); }
  std::size_t room() const { return core::kPieceBytes - filled(); }

  const driver::PiecesSink& emit_;
  std::array<std::unique_ptr<char[]>, kBuffers> buffers_;
  std::array<std::string_view, kBuffers> views_;
  std::size_t current_ = 0;
  char* at_ = nullptr;
};

// Each file's empty "source_map" array, in file order, replaced by its
// mappings, and the final newline, handed to `emit` about a megabyte at a
// time in pieces of 64 KiB: a large program's source map is the largest
// text of a build.
// A string value cannot hold the key's text unescaped, so the next
// occurrence is always the next file's key.
bool emit_with_source_maps(const std::string& skeleton, const KezArtifactManifest& manifest,
                           const driver::PiecesSink& emit) {
  static constexpr std::string_view kEmpty = "\"source_map\": []";
  const std::string_view all(skeleton);
  PieceBuffer out(emit);
  std::size_t copied = 0;
  for (const ArtifactFile& file : manifest.files) {
    const std::size_t at = all.find(kEmpty, copied);
    if (at == std::string_view::npos) break;
    const std::size_t brackets = at + kEmpty.size() - 2;
    if (!out.text(all.substr(copied, brackets - copied))) return false;
    if (file.source_map.empty()) {
      if (!out.text("[]")) return false;
    } else {
      if (!out.text("[")) return false;
      bool first = true;
      const bool complete = file.source_map.for_each_piece([&](std::span<const SourceMapping> piece) {
        for (const SourceMapping& m : piece) {
          if (!out.mapping(m, first)) return false;
          first = false;
        }
        return true;
      });
      if (!complete || !out.text("\n      ]")) return false;
    }
    copied = brackets + 2;
  }
  return out.text(all.substr(copied)) && out.text("\n") && out.flush();
}

}  // namespace

namespace {
std::string hash_text(std::uint64_t hash) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("fnv1a64:") + digits;
}
}  // namespace

std::string source_hash(std::string_view bytes) { return hash_text(core::fnv1a64(bytes)); }

std::string source_hash(const core::PieceText& text) {
  std::uint64_t hash = core::FNV1A64_OFFSET_BASIS;
  text.for_each_piece([&hash](std::string_view piece) {
    hash = core::fnv1a64(piece, hash);
    return true;
  });
  return hash_text(hash);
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
  manifest.files.push_back(
      ArtifactFile{std::move(module_name), manifest.root_output_path, true, source_hash(bundle.lua), bundle.mappings});
  manifest.source_files = bundle.source_files;
  return manifest;
}

KezArtifactManifest KezArtifactManifest::from_modules(const GeneratedLuaModules& modules) {
  KezArtifactManifest manifest;
  manifest.kind = ArtifactKind::Modules;
  manifest.root_output_path = modules.root_output;
  for (const GeneratedLuaModule& module : modules.generated) {
    manifest.files.push_back(ArtifactFile{module.module_name, module.output_path, module.is_root, source_hash(module.lua),
                                          core::PieceList<SourceMapping>(module.mappings)});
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
  emit_with_source_maps(*skeleton, manifest, [&](std::span<const std::string_view> pieces) {
    for (std::string_view piece : pieces) out += piece;
    return true;
  });
  return out;
}

std::expected<void, std::string> write_manifest(const fs::path& path, const KezArtifactManifest& manifest) {
  if (auto valid = manifest.validate(); !valid) return valid;
  auto skeleton = manifest_skeleton(manifest, path);
  if (!skeleton) return std::unexpected(std::move(skeleton.error()));
  auto written = driver::write_file_atomic_from_pieces(
      path, [&](const driver::PiecesSink& sink) { return emit_with_source_maps(*skeleton, manifest, sink); });
  if (!written) return std::unexpected("writing " + show(path) + ": " + written.error());
  return {};
}

namespace {

std::expected<std::optional<fs::path>, std::string> write_bundle_as(const fs::path& lua_file,
                                                                    const core::PieceText& lua,
                                                                    const KezArtifactManifest& manifest) {
  if (auto valid = manifest.validate(); !valid) return std::unexpected(std::move(valid.error()));
  if (auto created = create_parent(lua_file); !created) return std::unexpected(std::move(created.error()));
  // Asked before writing: a reader at the other end of a pipe may remove
  // it once it has read everything.
  const bool stream = driver::names_a_stream(lua_file);
  if (auto written = write_lua(lua_file, lua); !written) return std::unexpected(std::move(written.error()));
  if (stream) return std::nullopt;
  fs::path manifest_path(lua_file.native() + ".kez-map.json");
  if (auto written = write_manifest(manifest_path, manifest); !written) return std::unexpected(std::move(written.error()));
  return manifest_path;
}

}  // namespace

std::expected<std::optional<fs::path>, std::string> write_bundle(const fs::path& lua_file, const GeneratedLua& bundle) {
  return write_bundle_as(lua_file, bundle.lua, KezArtifactManifest::from_bundle(lua_file, bundle));
}

std::expected<fs::path, std::string> write_modules(const fs::path& out_dir, const GeneratedLuaModules& modules) {
  const KezArtifactManifest manifest = KezArtifactManifest::from_modules(modules);
  if (auto valid = manifest.validate(); !valid) return std::unexpected(std::move(valid.error()));
  if (auto created = make_directories(out_dir); !created) return std::unexpected(std::move(created.error()));
  for (const GeneratedLuaModule& module : modules.generated) {
    const fs::path file = out_dir / module.output_path;
    if (auto created = create_parent(file); !created) return std::unexpected(std::move(created.error()));
    if (auto written = write_lua(file, module.lua); !written) return std::unexpected(std::move(written.error()));
  }
  const fs::path manifest_path = out_dir / "kez-artifact.json";
  if (auto written = write_manifest(manifest_path, manifest); !written) return std::unexpected(std::move(written.error()));
  return manifest_path;
}

std::expected<std::optional<fs::path>, std::string> write(KezArtifact artifact, const fs::path& path) {
  if (auto* bundle = std::get_if<GeneratedLua>(&artifact.result)) {
    // The artifact is ours, so its mappings, the largest record of a large
    // build, move into the manifest instead of being copied.
    core::PieceList<SourceMapping> mappings = std::exchange(bundle->mappings, {});
    KezArtifactManifest manifest = KezArtifactManifest::from_bundle(path, *bundle);
    manifest.files.front().source_map = std::move(mappings);
    return write_bundle_as(path, bundle->lua, manifest);
  }
  auto manifest = write_modules(path, std::get<GeneratedLuaModules>(artifact.result));
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return std::move(*manifest);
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
  // The directories the new files go into stay, with whatever permissions
  // they were given.
  std::set<fs::path> used;
  for (const GeneratedLuaModule& module : next.generated) {
    kept.insert(module.output_path);
    for (fs::path up = fs::path(module.output_path).parent_path(); !up.empty(); up = up.parent_path()) used.insert(up);
  }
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
    // A linked directory on the way leads out of `dir`: what it holds is
    // not this build's to delete.
    bool through_link = false;
    for (fs::path up = rel.parent_path(); !up.empty() && !through_link; up = up.parent_path()) {
      through_link = fs::is_symlink(fs::symlink_status(dir / up, ec));
    }
    if (through_link) continue;
    auto bytes = driver::read_file(target);
    if (!bytes) return std::unexpected("reading " + show(target) + ": " + bytes.error());
    if (source_hash(*bytes) != hash->get<std::string>()) continue;
    if (!fs::remove(target, ec) || ec) {
      return std::unexpected("removing " + show(target) + ": " + (ec ? ec.message() : std::string("file vanished")));
    }
    // A directory the removed file leaves empty held only what a module
    // that is gone made (`net/` after `net::web` is removed). rmdir takes
    // neither a directory that still holds anything nor a link, and the
    // walk stops at the first it keeps.
    for (fs::path up = rel.parent_path(); !up.empty() && !used.contains(up); up = up.parent_path()) {
      if (::rmdir((dir / up).c_str()) != 0) break;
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
