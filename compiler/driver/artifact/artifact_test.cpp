/*
 * Checks how build results reach the disk: the exact text of the JSON manifest, the wording of
 * errors, and which files of an earlier build a later one may delete. Some tests build a manifest
 * in memory and look at its text or its validation; the others run the writers and removers in a
 * scratch directory and compare the tree left behind with an expected list. The removal tests
 * depend on order: a first build is written, its output is altered, and then the removal for a
 * second build runs while the first build's manifest is still there. Layout, key order and
 * messages are compared literally, so changing one of them in the implementation means changing it
 * here too.
 */
#include "compiler/driver/scratch_dir_test_support.hpp"
#include "compiler/driver/artifact/artifact.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

namespace kez::artifact {
namespace {
namespace fs = std::filesystem;

using test_support::slurp;

// Directories are left out of the listing, so an empty one goes unnoticed by files(); tests that
// care about directories look for them separately.
class OutDir : public driver::testing::ScratchDirTest {
 protected:
  // Every regular file under the directory, relative, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      // is_regular_file() follows links and is false for a dangling one, so links are asked for by
      // name. The iterator does not descend into linked directories, and lexically_relative()
      // works on the text alone, so a link is listed under its own path and not its target's.
      if (e.is_regular_file() || e.is_symlink()) out.push_back(e.path().lexically_relative(dir_).string());
    }
    // Directory iteration has no specified order, and the tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
  }
};

SourceMapping mapping(std::size_t gs, std::size_t ge, std::size_t start, std::size_t len, std::size_t line,
                      std::uint32_t file) {
  SourceMapping m;
  m.generated_start = gs;
  m.generated_end = ge;
  m.source = token::SourceRange::at(start, len, line, file);
  return m;
}

// The algorithm's name is part of the hash string, followed by 16 lower-case hex digits. FNV-1a
// XORs each byte into the state before multiplying, so where char is signed, 0xff widened without
// a cast would flip all 64 bits instead of the low eight.
TEST(SourceHash, IsFnv1a64OverTheBytes) {
  EXPECT_EQ(source_hash(""), "fnv1a64:cbf29ce484222325");
  EXPECT_EQ(source_hash("a"), "fnv1a64:af63dc4c8601ec8c");
  // Bytes above 0x7f must not be sign-extended into the hash.
  EXPECT_EQ(source_hash("\xff"), "fnv1a64:af64724c8602eb6e");
}

TEST_F(OutDir, BundleWritesLuaAndManifestWithMembersInOrder) {
  // The mapping ends at 9 because the text is 9 bytes long, newline included: the end offset is
  // exclusive.
  GeneratedLua bundle{core::PieceText("print(1)\n"), {mapping(0, 9, 3, 8, 1, 0)}, {"main.kez", "util.kez"}};
  // The directory `build` does not exist yet; the writer has to make it.
  auto manifest = write_bundle(dir_ / "build/app.lua", bundle);
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  // Two layers are checked before `**manifest`: the outer one carries an error, the inner one says
  // whether a manifest path was returned.
  ASSERT_TRUE(manifest->has_value());
  // The suffix is added to the full file name and does not replace `.lua`.
  EXPECT_EQ(**manifest, fs::path((dir_ / "build/app.lua").string() + ".kez-map.json"));
  EXPECT_EQ(slurp(dir_ / "build/app.lua"), "print(1)\n");
  // The root path is the bare file name, without `build/`, and the hash is taken over the Lua text
  // as written. The compiler version is spelled out, so raising it means editing this text.
  EXPECT_EQ(slurp(**manifest), R"({
  "schema_version": 1,
  "compiler_version": "0.1.1",
  "runtime_abi": 2,
  "kind": "bundle",
  "root_output_path": "app.lua",
  "source_files": [
    "main.kez",
    "util.kez"
  ],
  "files": [
    {
      "module_name": "app",
      "output_path": "app.lua",
      "is_root": true,
      "source_hash": ")" + source_hash("print(1)\n") + R"(",
      "source_map": [
        {
          "generated_start": 0,
          "generated_end": 9,
          "source": {
            "start": 3,
            "len": 8,
            "line": 1,
            "file": 0
          }
        }
      ]
    }
  ]
}
)");
  // No temporary file stays behind.
  EXPECT_EQ(files(), (std::vector<std::string>{"build/app.lua", "build/app.lua.kez-map.json"}));
}

// A file without mappings keeps its `source_map` key, with the empty array on one line, as the
// JSON library prints it.
TEST_F(OutDir, BundleWithoutMappingsWritesEmptyArray) {
  auto manifest = write_bundle(dir_ / "main.lua", GeneratedLua{core::PieceText(), {}, {"main.kez"}});
  ASSERT_TRUE(manifest.has_value() && manifest->has_value());
  EXPECT_NE(slurp(**manifest).find("\"source_map\": []"), std::string::npos);
}

TEST(Manifest, BundleNamesAndModuleName) {
  struct Case {
    fs::path lua;
    std::string root;
    std::string module;
  };
  // Only the last `.lua` comes off the module name, so `x.lua.lua` gives `x.lua` and `.lua` gives
  // an empty name. A path with no usable file name (`dir/`, `..`) or one that is not valid UTF-8
  // falls back to `main.lua`. A backslash is an ordinary character in the output path but becomes
  // a dot in the module name.
  const Case cases[] = {
      {"main.lua", "main.lua", "main"},
      {"out/app.lua", "app.lua", "app"},
      {"x.lua.lua", "x.lua.lua", "x.lua"},
      {".lua", ".lua", ""},
      {"bundle", "bundle", "bundle"},
      {"dir/", "main.lua", "main"},
      {"..", "main.lua", "main"},
      {"a\\b.lua", "a\\b.lua", "a.b"},
      {"bad\xff.lua", "main.lua", "main"},
  };
  for (const Case& c : cases) {
    // The bundle is empty, yet validation below passes: empty text still gets a hash, and an empty
    // module name is not an error.
    const KezArtifactManifest m = KezArtifactManifest::from_bundle(c.lua, GeneratedLua{});
    EXPECT_EQ(m.root_output_path, c.root) << c.lua;
    ASSERT_EQ(m.files.size(), 1u);
    EXPECT_EQ(m.files[0].module_name, c.module) << c.lua;
    EXPECT_TRUE(m.validate().has_value());
  }
}

// validate() reports the first rule broken, so the order of its checks is part of what is tested.
TEST(Manifest, ValidationFailsInOrder) {
  // Each call gives a fresh valid manifest, so one case's edit cannot leak into the next.
  const auto base = [] {
    GeneratedLuaModules modules;
    modules.root_output = "main.lua";
    modules.generated = {{"main", "main.lua", true, "x", {}}, {"util", "util.lua", false, "y", {}}};
    return KezArtifactManifest::from_modules(modules);
  };
  struct Case {
    const char* name;
    // A plain function pointer is enough because the edits capture nothing.
    void (*edit)(KezArtifactManifest&);
    std::string error;
  };
  // Several cases break more than one rule to fix the order. `schema` also has a wrong ABI, but
  // the schema is reported; `no files` also has zero roots and an unlisted root, but the missing
  // files are reported. `root not listed` leaves everything else valid.
  const Case cases[] = {
      {"schema", [](KezArtifactManifest& m) { m.schema_version = 2; m.runtime_abi = 3; },
       "unsupported Kez artifact schema 2; expected 1"},
      {"abi", [](KezArtifactManifest& m) { m.runtime_abi = 3; }, "unsupported Kez runtime ABI 3; expected 2"},
      {"no root", [](KezArtifactManifest& m) { m.root_output_path.clear(); }, "Kez artifact has no root output or files"},
      {"no files", [](KezArtifactManifest& m) { m.files.clear(); }, "Kez artifact has no root output or files"},
      {"two roots", [](KezArtifactManifest& m) { m.files[1].is_root = true; },
       "Kez artifact has 2 root files; expected exactly one"},
      {"zero roots", [](KezArtifactManifest& m) { m.files[0].is_root = false; },
       "Kez artifact has 0 root files; expected exactly one"},
      {"parent component", [](KezArtifactManifest& m) { m.files[1].output_path = "a/../../x.lua"; },
       "Kez artifact path `a/../../x.lua` must be relative and cannot contain `..`"},
      {"absolute", [](KezArtifactManifest& m) { m.files[1].output_path = "/etc/x.lua"; },
       "Kez artifact path `/etc/x.lua` must be relative and cannot contain `..`"},
      {"no hash", [](KezArtifactManifest& m) { m.files[1].source_hash.clear(); },
       "Kez artifact file `util.lua` has no source hash"},
      {"root not listed", [](KezArtifactManifest& m) { m.root_output_path = "app.lua"; },
       "Kez artifact root `app.lua` is not listed in files"},
  };
  // Shows that the unedited manifest passes, so each failure below comes from its edit.
  EXPECT_TRUE(base().validate().has_value());
  for (const Case& c : cases) {
    KezArtifactManifest m = base();
    c.edit(m);
    auto valid = m.validate();
    ASSERT_FALSE(valid.has_value()) << c.name;
    EXPECT_EQ(valid.error(), c.error) << c.name;
  }
}

TEST_F(OutDir, ModulesWriteEveryFileAndTheManifest) {
  GeneratedLuaModules modules;
  modules.root_output = "main.lua";
  modules.generated = {{"main", "main.lua", true, "return 1\n", {mapping(0, 9, 0, 5, 1, 0)}},
                       {"net.client", "net/client.lua", false, "return 2\n", {}}};
  modules.source_files = {"main.kez", "net/client.kez"};
  // The namespace is spelled out because the fixture has its own write(name, text), which would
  // hide this function inside the test body.
  auto manifest = artifact::write(KezArtifact{modules}, dir_ / "out");
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  ASSERT_TRUE(manifest->has_value());
  // A modules build has one manifest with a fixed name in the output directory, where a bundle's
  // manifest is named after its Lua file.
  EXPECT_EQ(**manifest, dir_ / "out/kez-artifact.json");
  EXPECT_EQ(files(), (std::vector<std::string>{"out/kez-artifact.json", "out/main.lua", "out/net/client.lua"}));
  EXPECT_EQ(slurp(dir_ / "out/net/client.lua"), "return 2\n");
  const std::string json = slurp(**manifest);
  EXPECT_NE(json.find("\"kind\": \"modules\""), std::string::npos);
  EXPECT_NE(json.find("\"output_path\": \"net/client.lua\""), std::string::npos);
}

TEST_F(OutDir, InvalidResultWritesNothing) {
  GeneratedLuaModules escaping;
  escaping.root_output = "main.lua";
  // The valid root comes first, so a writer that checked each path only when reaching it would
  // already have left main.lua behind.
  escaping.generated = {{"main", "main.lua", true, "", {}}, {"evil", "../evil.lua", false, "", {}}};
  auto modules = write_modules(dir_ / "out", escaping);
  ASSERT_FALSE(modules.has_value());
  EXPECT_EQ(modules.error(), "Kez artifact path `../evil.lua` must be relative and cannot contain `..`");
  EXPECT_EQ(files(), std::vector<std::string>{});
  // files() would not show an empty `out`, so the directory is checked on its own.
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(OutDir, WriteFailuresNameThePath) {
  write("blocker", "a file where a directory is needed");
  auto bundle = write_bundle(dir_ / "blocker/sub/main.lua", GeneratedLua{core::PieceText(), {}, {"main.kez"}});
  ASSERT_FALSE(bundle.has_value());
  // The error names the directory that was to be made, not the Lua file and not `blocker`, the
  // component in the way.
  EXPECT_EQ(bundle.error(), "creating " + (dir_ / "blocker/sub").string() + ": Not a directory");

  // Here the parent exists and the output path itself is a directory, so the failure comes from
  // the writing step and not from creating directories.
  fs::create_directories(dir_ / "main.lua");
  auto onto_dir = write_bundle(dir_ / "main.lua", GeneratedLua{core::PieceText(), {}, {"main.kez"}});
  ASSERT_FALSE(onto_dir.has_value());
  EXPECT_EQ(onto_dir.error(), "writing " + (dir_ / "main.lua").string() + ": Is a directory");
}

// A link to nothing where a directory has to be made is named with its
// target, wherever on the way it stands; nothing is made where it points.
TEST_F(OutDir, DanglingLinkOnTheWayIsNamed) {
  fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  const std::string link = (dir_ / "dangling").string();
  // The explanation is the same in all three cases below; only the directory named after
  // "creating" differs.
  const std::string what = link + " is a symbolic link to " + (dir_ / "gone").string() + ", which does not exist";
  GeneratedLuaModules modules{"main.lua", {{"main", "main.lua", true, "", {}}}, {"main.kez"}};

  auto into_link = write_modules(dir_ / "dangling", modules);
  ASSERT_FALSE(into_link.has_value());
  EXPECT_EQ(into_link.error(), "creating " + link + ": " + what);

  auto below_link = write_modules(dir_ / "dangling/sub", modules);
  ASSERT_FALSE(below_link.has_value());
  // The directory asked for is `dangling/sub`, while the explanation still points at the link
  // above it.
  EXPECT_EQ(below_link.error(), "creating " + link + "/sub: " + what);

  // For a bundle, the directory to make is the parent of the Lua file, which here is the link
  // itself.
  auto bundle = write_bundle(dir_ / "dangling/main.lua", GeneratedLua{core::PieceText(), {}, {"main.kez"}});
  ASSERT_FALSE(bundle.has_value());
  EXPECT_EQ(bundle.error(), "creating " + link + ": " + what);

  EXPECT_FALSE(fs::exists(dir_ / "gone"));
  EXPECT_EQ(files(), std::vector<std::string>{"dangling"});
}

// Two conditions must both hold before a file goes: its name is `kez_annotations.lua` or ends in
// `.meta.lua`, at any depth, and its text starts with the header. `notes.meta.lua` fails the
// second, `other.lua` the first.
TEST_F(OutDir, StaleAnnotationFilesGoOnlyWhenTheyCarryTheHeader) {
  const std::string header(kAnnotationHeader);
  write("kez_annotations.lua", header + "return {}\n");
  write("deep/x.meta.lua", header + "-");
  write("notes.meta.lua", "-- my notes\n");
  write("exact/kez_annotations.lua", header.substr(0, 56));  // 56 bytes: too short to carry the header
  write("other.lua", header + "x");
  write("target.lua", header + "x");
  fs::create_directories(dir_ / "link");
  // Name and text both match when read through the link, yet the link and its target stay.
  fs::create_symlink(dir_ / "target.lua", dir_ / "link/kez_annotations.lua");

  ASSERT_TRUE(remove_stale_annotation_outputs(dir_).has_value());
  EXPECT_EQ(files(), (std::vector<std::string>{"exact/kez_annotations.lua", "link/kez_annotations.lua",
                                               "notes.meta.lua", "other.lua", "target.lua"}));
  // A directory that is not there has nothing stale in it, so this is success and not an error.
  EXPECT_TRUE(remove_stale_annotation_outputs(dir_ / "does-not-exist").has_value());
}

// A modules build of main.kez rooted at main.lua, producing `generated`.
GeneratedLuaModules modules_build(std::vector<GeneratedLuaModule> generated) {
  GeneratedLuaModules modules;
  modules.root_output = "main.lua";
  modules.generated = std::move(generated);
  modules.source_files = {"main.kez"};
  return modules;
}

// A second modules build forgets the files of the first one that it no
// longer produces, but only those still exactly as the first one wrote them.
TEST_F(OutDir, StaleModuleFilesGoOnlyWhenTheirBytesAreStillOurs) {
  // Each module meets a different fate: `gone` is untouched and dropped, so it is removed;
  // `edited` no longer matches its recorded hash; `linked` is replaced by a link; `main` and
  // `kept` are produced again.
  const GeneratedLuaModules first = modules_build({{"main", "main.lua", true, "return 1\n", {}},
                                                   {"gone", "gone.lua", false, "return 2\n", {}},
                                                   {"net.edited", "net/edited.lua", false, "return 3\n", {}},
                                                   {"linked", "linked.lua", false, "return 4\n", {}},
                                                   {"kept", "kept.lua", false, "return 5\n", {}}});
  ASSERT_TRUE(write_modules(dir_ / "out", first).has_value());
  write("out/net/edited.lua", "-- changed by hand\n");
  fs::remove(dir_ / "out/linked.lua");
  // The same bytes as the module had, so a hash comparison through the link would succeed; it has
  // to be the link itself that saves the file.
  write("elsewhere.lua", "return 4\n");
  fs::create_symlink(dir_ / "elsewhere.lua", dir_ / "out/linked.lua");
  // The same bytes as `gone.lua`, so matching content alone must not be enough.
  write("out/mine.lua", "return 2\n");  // never listed: not ours

  const GeneratedLuaModules second =
      modules_build({{"main", "main.lua", true, "return 6\n", {}}, {"kept", "kept.lua", false, "return 7\n", {}}});
  // The second build is only described, not written: its paths say what to keep, while the first
  // build's manifest in `out` says what was written and with which hashes.
  ASSERT_TRUE(remove_stale_module_outputs(dir_ / "out", second).has_value());
  EXPECT_EQ(files(), (std::vector<std::string>{"elsewhere.lua", "out/kept.lua", "out/kez-artifact.json", "out/linked.lua",
                                               "out/main.lua", "out/mine.lua", "out/net/edited.lua"}));
}

// A directory that only removed modules lived in goes with them; one that
// still holds anything, or that a file of the new build goes into, stays,
// and a linked directory is neither removed nor looked into.
TEST_F(OutDir, StaleModuleRemovalTakesTheDirectoriesItEmpties) {
  // `old/deep/gone.lua` makes the removal climb two levels, `shared` will hold a foreign file,
  // `web` gets a different file in the second build, and `linked` is swapped for a link.
  const GeneratedLuaModules first = modules_build({{"main", "main.lua", true, "return 1\n", {}},
                                                   {"old.deep.gone", "old/deep/gone.lua", false, "return 2\n", {}},
                                                   {"shared.gone", "shared/gone.lua", false, "return 3\n", {}},
                                                   {"web.a", "web/a.lua", false, "return 4\n", {}},
                                                   {"linked.gone", "linked/gone.lua", false, "return 5\n", {}}});
  ASSERT_TRUE(write_modules(dir_ / "out", first).has_value());
  write("out/shared/notes.txt", "mine\n");
  write("real/gone.lua", "return 5\n");
  // The real directory has to go before a link can take its name.
  fs::remove_all(dir_ / "out/linked");
  fs::create_directory_symlink(dir_ / "real", dir_ / "out/linked");

  // `web/b.lua` is not on disk yet, so `web` is empty once `a.lua` goes; it survives only because
  // this build names a file in it.
  const GeneratedLuaModules second =
      modules_build({{"main", "main.lua", true, "return 6\n", {}}, {"web.b", "web/b.lua", false, "return 7\n", {}}});
  ASSERT_TRUE(remove_stale_module_outputs(dir_ / "out", second).has_value());
  std::vector<std::string> directories;
  for (const auto& e : fs::recursive_directory_iterator(dir_)) {
    // is_directory() follows links, so `out/linked` would be counted as a directory without the
    // second test.
    if (e.is_directory() && !e.is_symlink()) directories.push_back(e.path().lexically_relative(dir_).string());
  }
  std::sort(directories.begin(), directories.end());
  EXPECT_EQ(directories, (std::vector<std::string>{"out", "out/shared", "out/web", "real"}));
  EXPECT_TRUE(fs::is_symlink(dir_ / "out/linked"));
  // Reached through a linked directory, a file is outside the output
  // directory even when its bytes are what the build wrote there.
  EXPECT_TRUE(fs::exists(dir_ / "real/gone.lua"));
}

// Without a readable manifest of an earlier modules build nothing is
// known to be ours, so nothing goes; a path that escapes the directory is
// never followed.
TEST_F(OutDir, StaleModuleRemovalTrustsOnlyAModulesManifest) {
  const std::string outside = "return 9\n";
  write("victim.lua", outside);
  // The victim is listed twice, once through `..` and once by absolute path, both times with its
  // correct hash. The hash check would let it go, so the path rule has to stop it.
  const std::string listed = "{\"kind\": \"modules\", \"files\": [{\"output_path\": \"../victim.lua\", "
                             "\"source_hash\": \"" + source_hash(outside) + "\"}, {\"output_path\": \"" +
                             (dir_ / "victim.lua").string() + "\", \"source_hash\": \"" + source_hash(outside) + "\"}]}";
  // In the bundle case the listed path is harmless and the hash matches `a.lua`, so only the
  // manifest's kind keeps that file.
  const std::string cases[] = {listed, "not json", "{\"kind\": \"bundle\", \"files\": [{\"output_path\": \"a.lua\", "
                                                    "\"source_hash\": \"" + source_hash("x") + "\"}]}"};
  for (const std::string& manifest : cases) {
    write("out/kez-artifact.json", manifest);
    write("out/a.lua", "x");
    // The new build produces nothing, so every listed file would count as stale. A manifest that
    // cannot be used makes the removal do nothing and still succeed.
    ASSERT_TRUE(remove_stale_module_outputs(dir_ / "out", GeneratedLuaModules{}).has_value()) << manifest;
    EXPECT_EQ(files(), (std::vector<std::string>{"out/a.lua", "out/kez-artifact.json", "victim.lua"})) << manifest;
  }
  EXPECT_TRUE(remove_stale_module_outputs(dir_ / "missing", GeneratedLuaModules{}).has_value());
}

TEST_F(OutDir, UnreadableCandidateFailsTheRemoval) {
  // Neither byte can occur in UTF-8. The name makes the file a candidate, so its text must be read
  // to look for the header, and failing at that is reported instead of being passed over.
  write("bad.meta.lua", "\xff\xfe");
  auto removed = remove_stale_annotation_outputs(dir_);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), "reading " + (dir_ / "bad.meta.lua").string() + ": file is not valid UTF-8");
}


// The source maps are written as text beside the JSON library's output;
// the whole document must still read back to the same mappings and be laid
// out exactly as the library lays out its own pretty print. File names
// that contain the key's own text must not draw a map into the wrong place.
TEST(Manifest, SourceMapsReadBackInTheLibrarysLayout) {
  KezArtifactManifest m;
  m.kind = ArtifactKind::Modules;
  m.root_output_path = "main.lua";
  // In JSON the quotes in this name are escaped, but the key's words and the `[]` remain, so a
  // plain search for them could stop here.
  m.source_files = {"main.kez", "a\"source_map\": [].kez"};
  // The first list reaches the largest 64-bit and 32-bit values and the widths in between; the
  // empty list in the middle checks that the third map still lands in the third file.
  const std::vector<std::vector<SourceMapping>> maps = {
      {mapping(0, 10, 1, 2, 3, 0), mapping(10, 18446744073709551615ull, 0, 0, 0, 4294967295u),
       // Each side of every change in the number of digits.
       mapping(9, 99, 100, 999, 1000, 9999), mapping(10000, 99999, 100000, 999999, 1000000, 9999999),
       mapping(10000000, 99999999, 100000000, 999999999, 1010101, 20202020),
       // Zeros inside and at the end, on each side of four digits.
       mapping(100001, 10000001, 90000009, 10101, 100, 1000000), mapping(10010, 20000, 30303030, 99990000, 11, 12)},
      {},
      {mapping(5, 6, 7, 8, 9, 1)},
  };
  // The names go into both the module name and the output path. The third has a backslash before
  // its quote, which JSON writes as `\\\"`, so looking only at the character before a quote would
  // misjudge it.
  const std::vector<std::string> names = {"main", "\"source_map\": []", "x\\\"source_map\": []"};
  for (std::size_t i = 0; i < maps.size(); ++i) {
    m.files.push_back(ArtifactFile{names[i], names[i] + ".lua", i == 0, source_hash(names[i]), core::PieceList<SourceMapping>(maps[i])});
  }
  auto text = manifest_text(m, "kez-artifact.json");
  ASSERT_TRUE(text.has_value());
  // ordered_json keeps keys in document order; the default json type sorts them, and the dump
  // below would then differ from the text.
  const auto json = nlohmann::ordered_json::parse(*text);
  EXPECT_EQ(*text, json.dump(2) + "\n");
  ASSERT_EQ(json["files"].size(), maps.size());
  for (std::size_t i = 0; i < maps.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& file = json["files"][i];
    EXPECT_EQ(file["module_name"], names[i]);
    ASSERT_EQ(file["source_map"].size(), maps[i].size());
    for (std::size_t j = 0; j < maps[i].size(); ++j) {
      const auto& read = file["source_map"][j];
      const SourceMapping& want = maps[i][j];
      // Read as unsigned, since 18446744073709551615 does not fit a signed 64-bit integer.
      EXPECT_EQ(read["generated_start"].get<std::uint64_t>(), want.generated_start);
      EXPECT_EQ(read["generated_end"].get<std::uint64_t>(), want.generated_end);
      EXPECT_EQ(read["source"]["start"].get<std::uint64_t>(), want.source.start);
      EXPECT_EQ(read["source"]["len"].get<std::uint64_t>(), want.source.len);
      EXPECT_EQ(read["source"]["line"].get<std::uint64_t>(), want.source.line);
      EXPECT_EQ(read["source"]["file"].get<std::uint32_t>(), want.source.file);
    }
  }
}

// A large program's map is written a piece at a time, and a long list of
// source files may not fit what is left of a piece: the file written must
// be the one document all the same, whichever way the pieces fall.
TEST_F(OutDir, ManifestsLargerThanAPieceAreWrittenWhole) {
  KezArtifactManifest m;
  m.kind = ArtifactKind::Modules;
  m.root_output_path = "main.lua";
  for (int i = 0; i < 3000; ++i) {
    // Each name is 408 bytes, so the 3000 of them take about 1.2 MB before any mapping is written.
    m.source_files.push_back("dir/" + std::string(400, static_cast<char>('a' + i % 26)) + ".kez");
  }
  std::vector<SourceMapping> big;
  for (std::size_t i = 0; i < 20000; ++i) {
    // The values grow with the index, so entries vary in width and a lost or repeated piece
    // changes the text. Lengths run from 0 to 39, so empty source ranges occur too.
    big.push_back(mapping(i * 997, i * 997 + 13, i * 31, i % 40, i / 7, static_cast<std::uint32_t>(i % 5)));
  }
  m.files.push_back(ArtifactFile{"main", "main.lua", true, source_hash("main"), core::PieceList<SourceMapping>(big)});
  // An empty map and then a short one follow the large one, so the text after it has to continue
  // correctly.
  m.files.push_back(ArtifactFile{"b", "b.lua", false, source_hash("b"), {}});
  m.files.push_back(ArtifactFile{"c", "c.lua", false, source_hash("c"), {mapping(1, 2, 3, 4, 5, 6)}});
  const fs::path path = dir_ / "kez-artifact.json";
  ASSERT_TRUE(write_manifest(path, m).has_value());
  const std::string written = slurp(path);
  // Guards the test itself: if the inputs shrink to 4 MiB (4,194,304 bytes) or less, it stops here
  // instead of passing without a large manifest.
  ASSERT_GT(written.size(), std::size_t{4} << 20);
  const auto json = nlohmann::ordered_json::parse(written);
  EXPECT_EQ(written, json.dump(2) + "\n");
  EXPECT_EQ(json["source_files"].size(), m.source_files.size());
  ASSERT_EQ(json["files"][0]["source_map"].size(), big.size());
  for (std::size_t i : {std::size_t{0}, std::size_t{5000}, big.size() - 1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(json["files"][0]["source_map"][i]["generated_start"].get<std::uint64_t>(), big[i].generated_start);
    EXPECT_EQ(json["files"][0]["source_map"][i]["source"]["line"].get<std::uint64_t>(), big[i].source.line);
  }
  EXPECT_EQ(json["files"][1]["source_map"].size(), 0u);
  EXPECT_EQ(json["files"][2]["source_map"][0]["source"]["file"].get<std::uint32_t>(), 6u);
  // The text built in memory and the file written in pieces must be the same bytes.
  auto text = manifest_text(m, path);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, written);
}

}  // namespace
}  // namespace kez::artifact
