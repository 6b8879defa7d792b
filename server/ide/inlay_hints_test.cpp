// Type hints of a file: which bindings get one, where it sits, and the label
// parts that spell each type.
#include "server/ide/inlay_hints.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ide/ide_test_support.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;

// One part: its text, "{signature}" when it has a tooltip, and where its
// target is: "->`covered text`" in the fixture, "->std:path" in the library.
std::string render_part(const TypeHintLabelPart& part, std::string_view text) {
  std::string out = part.text;
  // Only the signature is printed. Context and documentation are compared directly in
  // TooltipsCarryTheContextAndDocumentationOfTheType.
  if (part.tooltip) out += "{" + part.tooltip->signature + "}";
  if (!part.target) return out;
  if (const auto* file = std::get_if<TypeHintTarget::File>(&part.target->value)) {
    // The range is cut out of `text` whichever file the target names, so this form suits only
    // targets inside the rendered file. A target in a second file has to be compared field by
    // field.
    out += "->`" + std::string(text.substr(file->range.start, file->range.length())) + "`";
  } else {
    out += "->std:" + std::get<TypeHintTarget::Standard>(part.target->value).path;
  }
  return out;
}

// "`x`: i64 = i64{i64}": the name before the hint's offset, its label, and
// its parts joined by spaces.
std::vector<std::string> render(const std::vector<TypeHint>& hints, std::string_view text) {
  std::vector<std::string> out;
  for (const TypeHint& hint : hints) {
    // A hint knows its offset but not the name of its binding, so the name is found by walking
    // back over letters, digits and underscores. In `fn main() { let x = 1; }` the walk goes from
    // 17 to 16 and stops at the space before `x`.
    std::size_t start = hint.offset;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '_')) --start;
    std::string line = "`" + std::string(text.substr(start, hint.offset - start)) + "`: " + hint.label + " =";
    // One space goes before each part, so the separator `, ` shows up as a comma followed by two
    // spaces. The expected strings below thus reveal where one part ends and the next begins.
    for (const TypeHintLabelPart& part : hint.label_parts) line += " " + render_part(part, text);
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> hints_of(const std::string& text) {
  // The text is the only file and therefore the entry of the project, and the same string is used
  // for rendering so that offsets and names agree.
  AnalysisHost host = test::host_with({{0, "/w/main.kez", text}});
  return render(inlay_hints(host.snapshot(), test::kProject, FileId(0)), text);
}

TEST(InlayHints, OnlyBindingsWithoutAWrittenTypeAndWithAKnownOne) {
  // Both bindings are i64; `y` is left out only because its type is written.
  EXPECT_EQ(hints_of("fn main() { let x = 1; let y: i64 = 2; }"), std::vector<std::string>{"`x`: i64 = i64{i64}"});
  // Parameters, receivers and closure parameters never get one.
  EXPECT_EQ(hints_of("struct S {}\nimpl S { fn m(&self, a: i64) { let f = |b: i64| b; } }"),
            std::vector<std::string>{"`f`: fn(i64) -> i64 = fn( i64{i64} ) ->  i64{i64}"});
  // `items` writes its type and stays silent, so the loop variable is the only hint. Its bool
  // comes from the element type of the Vec.
  EXPECT_EQ(hints_of("fn main() { let items: Vec<bool> = Vec::new(); for v in items { } }"),
            std::vector<std::string>{"`v`: bool = bool{bool}"});
  // `inner` is a pattern binding that takes f64 from the Option it is matched against.
  EXPECT_EQ(hints_of("fn main() { let o: Option<f64> = None; match o { Some(inner) => {}, None => {} } }"),
            std::vector<std::string>{"`inner`: f64 = f64{f64}"});
  // Unknown and never types are not shown; nor a binding without a name.
  EXPECT_EQ(hints_of("fn main() { let u = nothing; let n = return; let = 3; }"), std::vector<std::string>{});
  // Top-level statements are the file's own body.
  EXPECT_EQ(hints_of("let top = true;\nfn g() {}\nfn f() { let unit = g(); }"),
            (std::vector<std::string>{"`top`: bool = bool{bool}", "`unit`: () = (){()}"}));
}

TEST(InlayHints, PartsOfEachTypeShape) {
  // `table`, `r` and `v` have written types and get no hints themselves. They are there to give
  // `copy`, `r2` and `it` a known type to infer from.
  const std::string text =
      "struct Point { x: i64 }\n"
      "enum Pair<A, B> { Both(A, B) }\n"
      "fn id<T>(t: T) -> T { let same = t; same }\n"
      "fn one() -> (i64,) { (1,) }\n"
      "fn two() -> (i64, String) { (1, \"s\") }\n"
      "fn none() -> () {}\n"
      "fn main() {\n"
      "    let p = Point { x: 1 };\n"
      "    let maybe = Some(p);\n"
      "    let one = one();\n"
      "    let none = none();\n"
      "    let two = two();\n"
      "    let pair = Pair::Both(1, true);\n"
      "    let table: HashMap<String, i64> = HashMap::new();\n"
      "    let copy = table;\n"
      "    let r: Result<i64, String> = Ok(1);\n"
      "    let r2 = r;\n"
      "    let v: Vec<i64> = Vec::new();\n"
      "    let it = v.iter();\n"
      "}\n";
  // `()` is a single part with a tooltip because unit arrives as a primitive; an empty tuple would
  // give `(` and `)` as two parts. `it` reads `Iterator`, while its tooltip and target are those
  // of the library's `Iter`.
  EXPECT_EQ(hints_of(text),
            (std::vector<std::string>{
                "`same`: T = T{generic parameter T}",
                "`p`: Point = Point{struct Point}->`Point`",
                "`maybe`: Option<Point> = Option{enum Option<T>}->std:option.kezi < Point{struct Point}->`Point` >",
                "`one`: (i64,) = ( i64{i64} , )",
                "`none`: () = (){()}",
                "`two`: (i64, String) = ( i64{i64} ,  String{struct String}->std:string.kezi )",
                "`pair`: Pair<i64, bool> = Pair{enum Pair}->`Pair` < i64{i64} ,  bool{bool} >",
                "`copy`: HashMap<String, i64> = HashMap{struct HashMap<K, V>}->std:hashmap.kezi < String{struct String}->std:string.kezi ,  i64{i64} >",
                "`r2`: Result<i64, String> = Result{enum Result<T, E>}->std:result.kezi < i64{i64} ,  String{struct String}->std:string.kezi >",
                "`it`: Iterator<i64> = Iterator{struct Iter<T>}->std:iter.kezi < i64{i64} >",
            }));
}

// The standard library's own structs, which no built-in type stands for,
// point into their declaration file like the built-in ones.
TEST(InlayHints, StandardStructsOfTheLibraryItself) {
  // `AnnotationTarget` and `AnnotationEntry` reach the library through the fallback in named_part,
  // whereas the `Vec` around the second one takes the built-in path. The parameter `e` gets no
  // hint.
  EXPECT_EQ(hints_of("fn f(e: AnnotationEntry) { let t = e.target; let found = Annotations::find(\"R\"); }"),
            (std::vector<std::string>{
                "`t`: AnnotationTarget = AnnotationTarget{struct AnnotationTarget}->std:annotations.kezi",
                "`found`: Vec<AnnotationEntry> = Vec{struct Vec<T>}->std:vec.kezi < "
                "AnnotationEntry{struct AnnotationEntry}->std:annotations.kezi >",
            }));
}

// Inside a generic function a container's parameter is the function's own,
// whether the container is a standard one or the program's.
TEST(InlayHints, TheCallersGenericParameterThroughItsContainers) {
  // If inference lost `T`, `t` would have no hint at all and `v` would show `?` between its angle
  // brackets, so either failure changes the expected list.
  EXPECT_EQ(hints_of("struct W<T> { x: T }\nimpl<T> W<T> { fn take(self) -> T { self.x } }\n"
                     "fn f<T>(xs: Vec<T>, w: W<T>) { let v = xs.get(0); let t = w.take(); }"),
            (std::vector<std::string>{"`v`: Option<T> = Option{enum Option<T>}->std:option.kezi < T{generic parameter T} >",
                                      "`t`: T = T{generic parameter T}"}));
}

TEST(InlayHints, TooltipsCarryTheContextAndDocumentationOfTheType) {
  const std::string main_text = "fn main() { let p = util::make(); let o = Some(1); }";
  AnalysisHost host = test::host_with({{0, "/w/main.kez", main_text},
                                       {1, "/w/util.kez", "/// A place.\npub struct Point {}\npub fn make() -> Point { Point {} }"}});
  const Analysis analysis = host.snapshot();
  const std::vector<TypeHint> hints = inlay_hints(analysis, test::kProject, FileId(0));
  // The hints come by offset, so index 0 is `p` and index 1 is `o`. In both, the first label part
  // is the name of the type itself.
  ASSERT_EQ(hints.size(), 2u);
  EXPECT_EQ(hints[0].label_parts[0].tooltip,
            (TypeHintTooltip{"struct Point", std::string("util::Point"), std::string("A place.")}));
  // The documentation line takes 12 characters and its newline one more, so `pub struct ` starts
  // at 13 and `Point` covers 24 to 29 in file 1.
  EXPECT_EQ(hints[0].label_parts[0].target,
            (TypeHintTarget{TypeHintTarget::File{core::TextRange(24, 29), FileId(1)}}));
  const analysis::StdType* option = analysis.db().standard_library()->type_named("Option");
  ASSERT_NE(option, nullptr);
  ASSERT_TRUE(hints[1].label_parts[0].tooltip);
  EXPECT_EQ(hints[1].label_parts[0].tooltip->signature, "enum Option<T>");
  EXPECT_EQ(hints[1].label_parts[0].tooltip->context, "std::option::Option");
  // Compared with the library's own entry instead of a literal, so that rewording the
  // declaration's documentation does not break the test.
  EXPECT_EQ(hints[1].label_parts[0].tooltip->documentation, option->documentation);
}

TEST(InlayHints, StandardTargetsNameTheTypeInItsDeclarationFile) {
  AnalysisHost host = test::host_with({{0, "/w/main.kez", "fn main() { let v: Vec<i64> = Vec::new(); let w = v; }"}});
  const Analysis analysis = host.snapshot();
  const std::vector<TypeHint> hints = inlay_hints(analysis, test::kProject, FileId(0));
  ASSERT_EQ(hints.size(), 1u);
  ASSERT_TRUE(hints[0].label_parts[0].target);
  const auto& target = std::get<TypeHintTarget::Standard>(hints[0].label_parts[0].target->value);
  const analysis::StdType* vec = analysis.db().standard_library()->type_named("Vec");
  ASSERT_NE(vec, nullptr);
  EXPECT_EQ(target.path, vec->path);
  EXPECT_EQ(target.range, vec->name_range);
  // Three characters is the length of `Vec`: the target covers the name alone and not the whole
  // declaration.
  EXPECT_EQ(target.range.length(), 3u);
}

TEST(InlayHints, SortedAcrossBodiesWithoutRepeatsAndOnlyForTheFile) {
  // Bodies are walked in definition order; the answer is by offset.
  const std::string text = "fn b() { let late = 1; }\nlet early = 2.0;\nfn a() { let mid = true; }\n";
  // The names end at 17, 34 and 58. The top-level `early` belongs to a different body than the two
  // functions, yet it has to land between them.
  EXPECT_EQ(hints_of(text), (std::vector<std::string>{"`late`: i64 = i64{i64}", "`early`: f64 = f64{f64}",
                                                      "`mid`: bool = bool{bool}"}));

  AnalysisHost host = test::host_with({{0, "/w/main.kez", "fn main() { let x = 1; }"},
                                       {1, "/w/util.kez", "pub fn helper() { let y = 2; }"}});
  const Analysis analysis = host.snapshot();
  // File 1 is not the project's entry and still gets its hints, while `x` from file 0 must not
  // appear. The second argument repeats file 1's text because render reads the names from it.
  EXPECT_EQ(render(inlay_hints(analysis, test::kProject, FileId(1)), "pub fn helper() { let y = 2; }"),
            std::vector<std::string>{"`y`: i64 = i64{i64}"});
  // An id that no file in the workspace has gives an empty list, not a failure.
  EXPECT_TRUE(inlay_hints(analysis, test::kProject, FileId(9)).empty());
}

TEST(InlayHints, NormalizeOrdersByEveryFieldAndKeepsOneOfEqualHints) {
  // The two `P` hints agree in file, offset and label, so only their parts can order them or keep
  // them from being merged.
  TypeHintLabelPart targeted = TypeHintLabelPart::make("P");
  targeted.target = TypeHintTarget{TypeHintTarget::File{core::TextRange(1, 2), FileId(0)}};
  const TypeHint plain_p = TypeHint::make(FileId(0), 5, "P");
  const TypeHint targeted_p = TypeHint::make(FileId(0), 5, "P").with_label_parts({targeted});
  std::vector<TypeHint> hints = {
      TypeHint::make(FileId(1), 0, "i64"), targeted_p, TypeHint::make(FileId(0), 5, "A"), plain_p,
      targeted_p, TypeHint::make(FileId(0), 2, "z"), plain_p,
  };
  normalize_type_hints(hints);
  // Seven hints become five. File outranks offset, so file 1 comes last despite its offset 0;
  // offset outranks label, so `z` at 2 precedes `A` at 5. The plain `P` comes before the one with
  // a target, and each of the two is kept once.
  EXPECT_EQ(hints, (std::vector<TypeHint>{TypeHint::make(FileId(0), 2, "z"), TypeHint::make(FileId(0), 5, "A"),
                                          plain_p, targeted_p, TypeHint::make(FileId(1), 0, "i64")}));
}

}  // namespace
}  // namespace kez::ide
