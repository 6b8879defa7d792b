// The file entry: items and top-level statements in file order, `lua!`
// blocks, file-level errors, both budgets, and the standard library's
// declaration files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/ast/dump.hpp"
#include "compiler/parser/parser.hpp"
#include "tests/support/paths.hpp"

namespace kez::parser {
namespace {

// Other than zero, so a range or diagnostic whose file id was left at zero would not match.
constexpr std::uint32_t kFile = 7;

// Both budgets at their real limits. Tests that need a smaller limit or another file id call the
// entry point themselves.
EntryResult<ast::Program> parse_file(const std::string& text) {
  return parse_with_semantic_file_and_budget(text, kFile, kFileTokenBudget, kFileNestingBudget);
}

// A text that parses gives "ok", so a case that should have failed shows up as a plain string
// mismatch instead of a read of an absent error.
std::string error_of(const std::string& text) {
  auto program = parse_file(text);
  return program ? "ok" : to_string(program.error());
}

// Chunks in file order, each as `I<n>` or `S<n>`.
std::string chunks(const ast::Program& program) {
  std::string out;
  for (const ast::ChunkEntry& chunk : program.chunks) {
    if (!out.empty()) out += " ";
    // Items and statements are numbered separately, each from zero: an item, a statement and
    // another item give `I0 S0 I1`.
    if (const auto* item = std::get_if<ast::ChunkEntry::Item>(&chunk)) {
      out += "I" + std::to_string(item->index);
    } else {
      out += "S" + std::to_string(std::get<ast::ChunkEntry::Stmt>(chunk).index);
    }
  }
  return out;
}

// What `expected` holds depends on the test: chunk order, the dump of the statements, or the error
// text with its line.
struct FileCase {
  std::string text;
  std::string expected;
};

TEST(FileLoop, EmptyAndCommentOnlyFilesGiveEmptyPrograms) {
  for (const std::string text : {"", "  \n\t", "// c\n/* d */\n/// doc with no item\n"}) {
    auto program = parse_file(text);
    // Fatal, because the checks below dereference the result.
    ASSERT_TRUE(program) << text;
    EXPECT_TRUE(program->items.empty());
    EXPECT_TRUE(program->body.stmts.empty());
    EXPECT_TRUE(program->body.blank_before.empty());
    EXPECT_FALSE(program->body.tail);
    EXPECT_TRUE(program->chunks.empty());
    EXPECT_FALSE(program->declaration);
    EXPECT_FALSE(program->standard);
  }
}

TEST(FileLoop, ItemsAndStatementsInterleaveInFileOrder) {
  // A `lua!` block counts as a statement and `use` as an item. Attributes add no chunk of their
  // own: they belong to the item after them.
  const std::vector<FileCase> cases = {
      {"fn f() {}\nx;\nfn g() {}\ny;", "I0 S0 I1 S1"},
      {"a; b; struct S; c;", "S0 S1 I0 S2"},
      {"#[x] fn f() {} #[y] struct S;", "I0 I1"},
      {"lua! { a() } let x = 1; use a;", "S0 S1 I0"},
  };
  for (const FileCase& c : cases) {
    auto program = parse_file(c.text);
    // The streamed message is evaluated only when the assertion fails, so `error()` is not called
    // on a successful result.
    ASSERT_TRUE(program) << c.text << ": " << to_string(program.error());
    EXPECT_EQ(chunks(*program), c.expected) << c.text;
    // One flag per statement; items get none.
    EXPECT_EQ(program->body.blank_before.size(), program->body.stmts.size());
  }
}

TEST(FileLoop, TopLevelStatements) {
  const std::vector<FileCase> cases = {
      {"let x: i32 = 1;", "(Let x: i32 = 1)"},
      {"while c { }", "(While c {})"},
      {"for i in xs { f(i); }", "(For i xs { (Call f i); })"},
      {"return;", "(Return)"},
      {"return 1;", "(Return 1)"},
      {"break;", "(Break)"},
      {"break x + 1;", "(Break (Add x 1))"},
      {"continue;", "(Continue)"},
      // Block-like expressions need no `;`; a final expression needs none
      // before the end of the file.
      {"if c { }\nx;", "(If c {}); x"},
      {"match x { _ => 0 }", "(Match x (arm _ => 0))"},
      {"{ a }", "{ a }"},
      {"x", "x"},
      {"f(1);", "(Call f 1)"},
      // `#{` is a map literal, not an attribute.
      {"#{ k: 1 };", "(Map (k 1))"},
      {"annotations = 1;", "(Assign annotations 1)"},
  };
  for (const FileCase& c : cases) {
    auto program = parse_file(c.text);
    ASSERT_TRUE(program) << c.text << ": " << to_string(program.error());
    // Guards the rows that look like the start of an item, such as `#{` and `annotations`: they
    // must come out as statements.
    EXPECT_TRUE(program->items.empty()) << c.text;
    std::string out;
    // Statements are joined with `; `, so `if c { }` followed by `x;` gives `(If c {}); x`. A last
    // expression without `;` is found here too, among the statements and not as the body's tail.
    for (const ast::Stmt& stmt : program->body.stmts) out += (out.empty() ? "" : "; ") + ast::dump(stmt);
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

TEST(FileLoop, BlankLineFlagsPerStatement) {
  // A line holding only a comment is not blank, `\r\n` counts as one line end, and blank lines
  // before the first statement count. In the last row the blank line follows an item, yet it still
  // sets the flag of `b`.
  const std::vector<std::pair<std::string, std::vector<bool>>> cases = {
      {"a;\n\nb;", {false, true}},
      {"a;\n// note\nb;", {false, false}},
      {"a;\r\n\r\nb;", {false, true}},
      {"\n\na;", {true}},
      {"a;\nfn f() {}\n\nb;", {false, true}},
  };
  for (const auto& [text, flags] : cases) {
    auto program = parse_file(text);
    ASSERT_TRUE(program) << text;
    const auto& got = program->body.blank_before;
    EXPECT_EQ(std::vector<bool>(got.begin(), got.end()), flags) << text;
  }
}

TEST(FileLoop, LuaBlocksKeepTheirCodeAsWritten) {
  const std::string text = "lua! { local t = { a = 1 }\n  print(t.a) };\nlua!{}\nlua!\n{ x }";
  auto program = parse_file(text);
  ASSERT_TRUE(program) << to_string(program.error());
  // The `;` after the first block adds no statement of its own.
  ASSERT_EQ(program->body.stmts.size(), 3u);
  const auto& first = std::get<ast::Stmt::Lua>(program->body.stmts[0]);
  // The inner `{ a = 1 }` does not end the block: braces are balanced, and the code keeps its
  // outer spaces and its line feed.
  EXPECT_EQ(first.code, " local t = { a = 1 }\n  print(t.a) ");
  // From `lua!` through the closing brace, without the `;`: 6 bytes for `lua! {`, 34 of code and 1
  // for `}` make 41.
  EXPECT_EQ(first.range, (token::SourceRange{0, 41, 1, kFile}));
  const auto& second = std::get<ast::Stmt::Lua>(program->body.stmts[1]);
  EXPECT_EQ(second.code, "");
  EXPECT_EQ(second.range.line, 3u);  // the first block spans two lines
  EXPECT_EQ(std::get<ast::Stmt::Lua>(program->body.stmts[2]).code, " x ");
}

TEST(FileLoop, FileLevelErrors) {
  const std::vector<FileCase> cases = {
      {"#[inline]", "1: outer attributes currently require an item"},
      {"#[inline]\n", "2: outer attributes currently require an item"},
      {"#[a] let x = 1;", "1: outer attributes currently require an item"},
      {"#[a]\n#[b]\nx;", "3: outer attributes currently require an item"},
      {"x y;", "1: expected `;` or `<eof>`, found `<ident>`"},
      {"x\ny;", "2: expected `;` or `<eof>`, found `<ident>`"},
      {"f() }", "1: expected `;` or `<eof>`, found `}`"},
      {"continue", "1: expected `;`, found `<eof>`"},
      {"break x", "1: expected `;`, found `<eof>`"},
      {"let x;", "1: expected `=`, found `;`"},
      {"pub let x = 1;",
       "1: expected item (`annotation`/`fn`/`struct`/`enum`/`impl`/`trait`/`extern`/`use`), found `let`"},
      {"mod m;", "1: expected expression, found `mod`"},
      {"x = `;", "1: expected expression, found `<unknown>`"},
      {"fn f() {\n  \"abc\n}", "2: unterminated string"},
      {"x; /* open", "1: unterminated block comment"},
      {"lua! { open", "1: unterminated lua block"},
  };
  for (const FileCase& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
}

TEST(FileLoop, ErrorsCarryCodeFileAndRange) {
  // `start` and `end` are byte offsets into the text, with `end` exclusive.
  struct ErrorCase {
    std::string text;
    core::DiagnosticCode code;
    std::uint32_t start, end;
  };
  // At the end of the file the range is empty: `#[a]` is 4 bytes long, so it fails at 4 to 4. An
  // unterminated string or comment runs from its opening to the end of the text.
  const std::vector<ErrorCase> cases = {
      {"#[a]", core::DiagnosticCode::ParseUnexpectedToken, 4, 4},
      {"a \"b", core::DiagnosticCode::ParseUnterminatedString, 2, 4},
      {"/* a", core::DiagnosticCode::ParseUnterminatedComment, 0, 4},
      {"pub 1", core::DiagnosticCode::ParseUnexpectedToken, 4, 5},
  };
  for (const ErrorCase& c : cases) {
    auto program = parse_file(c.text);
    ASSERT_FALSE(program) << c.text;
    const core::StructuredDiagnostic& d = program.error().diagnostic;
    EXPECT_EQ(d.code, c.code) << c.text;
    EXPECT_EQ(d.file, kFile) << c.text;
    // The range is optional and is dereferenced below.
    ASSERT_TRUE(d.range) << c.text;
    EXPECT_EQ(d.range->start, c.start) << c.text;
    EXPECT_EQ(d.range->end, c.end) << c.text;
    ASSERT_FALSE(d.arguments.empty());
    // The first argument repeats the message, so a reader of the structured diagnostic gets the
    // same text as a reader of the error.
    EXPECT_EQ(d.arguments[0].name, "message");
    EXPECT_EQ(d.arguments[0].value, program.error().message);
  }
}

// `a` and a separator repeated: two lexer tokens per repetition.
std::string repeated(std::string_view unit, std::size_t count) {
  std::string out;
  out.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

TEST(FileBudgets, TokenBudgetCountsTriviaAndStopsAtTheFirstTokenPastIt) {
  // Statements `a;` plus line feeds, three one-byte tokens each, half as many
  // statements as the budget: the first token past the budget starts at the
  // byte offset equal to the budget, the `;` of its statement.
  const std::size_t budget = kFileTokenBudget;
  // Counted from zero, the token at index `budget` is the first one too many, and its place in the
  // group `a`, `;`, line feed is `budget % 3`. A new budget with another remainder changes which
  // token that is.
  static_assert(kFileTokenBudget % 3 == 1, "the token past the budget is a `;`");
  const std::string text = repeated("a;\n", budget / 2);
  auto program = parse_file(text);
  ASSERT_FALSE(program);
  EXPECT_EQ(program.error().diagnostic.code, core::DiagnosticCode::ParseResourceLimit);
  EXPECT_EQ(program.error().message, "token budget exceeded (limit " + std::to_string(budget) + ")");
  EXPECT_EQ(program.error().diagnostic.range->start, budget);
  EXPECT_EQ(program.error().diagnostic.range->end, budget + 1);
  // `budget / 3` complete lines come before that token, and lines count from 1.
  EXPECT_EQ(program.error().line, budget / 3 + 1);

  // Exactly at the budget the file parses; one token more and it fails at
  // that token. Comments and line ends are two tokens per line.
  const std::string fits = repeated("//\n", budget / 2 - 1) + "a;";
  auto ok = parse_file(fits);
  ASSERT_TRUE(ok) << to_string(ok.error());
  EXPECT_EQ(ok->body.stmts.size(), 1u);
  // The added space is trivia, yet it counts as a token and is the one reported.
  auto over = parse_file(fits + " ");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().diagnostic.range->start, fits.size());
  // `budget / 2 - 1` line feeds come before the space, so it is on line `budget / 2`.
  EXPECT_EQ(over.error().line, budget / 2);
}

TEST(FileBudgets, TokenBudgetLineCountsLineFeedsOnly) {
  // Carriage returns alone start new lines for every other error, but not
  // for this one.
  auto cr = parse_file(repeated("a;\r", 500000));
  ASSERT_FALSE(cr);
  EXPECT_EQ(cr.error().line, 1u);
  auto mixed = parse_with_semantic_file_and_budget("a\rb\nc", kFile, 4, kFileNestingBudget);
  ASSERT_FALSE(mixed);
  EXPECT_EQ(to_string(mixed.error()), "2: token budget exceeded (limit 4)");
  EXPECT_EQ(mixed.error().diagnostic.range->start, 4u);
}

TEST(FileBudgets, NestingBudgetAppliesToTheWholeFile) {
  // Far enough past the limit that it is exceeded whether the nesting is in top-level blocks, a
  // function body or a return type.
  const std::size_t deep = kFileNestingBudget + 88;
  const std::string blocks = repeated("{", deep) + repeated("}", deep);
  for (const std::string& text : {blocks, "fn f() " + blocks, "fn f() -> " + repeated("Vec<", deep) + "T" +
                                                              repeated(">", deep) + " {}"}) {
    auto program = parse_file(text);
    ASSERT_FALSE(program);
    EXPECT_EQ(program.error().diagnostic.code, core::DiagnosticCode::ParseResourceLimit);
    EXPECT_EQ(program.error().message,
              "parser nesting budget exceeded (limit " + std::to_string(kFileNestingBudget) + ")");
  }
  // Ordinary depth must still parse, so the failures above come from the limit and not from nested
  // blocks as such.
  EXPECT_TRUE(parse_file(repeated("{", 100) + repeated("}", 100)));
}

// Each parse numbers its ids from zero with the given file id, and every
// range names that file too.
TEST(FileLoop, IdsCarryTheFileId) {
  auto program = parse_with_semantic_file_and_budget("fn f<T: A>(x: T) { x }", 42, kFileTokenBudget, kFileNestingBudget);
  ASSERT_TRUE(program);
  const auto& f = std::get<ast::FnDecl>(program->items[0]);
  // Each kind of id has its own counter, which is why the first parameter, the first bound and the
  // first expression all have number 0.
  EXPECT_EQ(f.generics[0].id, (ast::GenericParamId{42, 0}));
  EXPECT_EQ(f.generics[0].bounds[0].id, (ast::TraitRefId{42, 0}));
  EXPECT_EQ(f.body.tail->id, (ast::ExprId{42, 0}));
  EXPECT_EQ(f.name_range.file, 42u);
  EXPECT_EQ(f.params[0].name_range.file, 42u);
  EXPECT_EQ(f.body.tail->range.file, 42u);
}

// ---- the standard library's declaration files

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
  // string, which parses as an empty program, so callers also check that the file exists or that
  // items came out.
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST(StandardDeclarations, EveryFileParsesIntoItemsOnly) {
  const std::filesystem::path dir = test_support::source_dir() / "common/resources/std";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "no standard declaration directory at " << dir;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".kezi") files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the first failure the same on each run.
  std::sort(files.begin(), files.end());
  // Without this an empty directory would pass, as the loop below would check nothing.
  ASSERT_FALSE(files.empty()) << "no standard declaration files (*.kezi) in " << dir;
  for (const auto& path : files) {
    auto program = parse_file(read_file(path));
    ASSERT_TRUE(program) << path << ": " << to_string(program.error());
    // Also catches a file that could not be read, since empty text parses without error.
    EXPECT_FALSE(program->items.empty()) << path;
    EXPECT_TRUE(program->body.stmts.empty()) << path;
  }
}

TEST(StandardDeclarations, FormatFunctionsAreVariadicLuaExterns) {
  const std::filesystem::path path = test_support::source_dir() / "common/resources/std/fmt.kezi";
  ASSERT_TRUE(std::filesystem::exists(path)) << "no standard declaration file at " << path;
  auto program = parse_file(read_file(path));
  ASSERT_TRUE(program) << to_string(program.error());
  const ast::Item::Extern* block = nullptr;
  for (const ast::Item& item : program->items) {
    // With several extern blocks the last one is kept, so the checks below cover that block only.
    if (const auto* e = std::get_if<ast::Item::Extern>(&item)) block = e;
  }
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->abi, "lua");
  std::vector<std::string> variadic;
  for (const ast::ExternFn& fn : block->functions) {
    EXPECT_TRUE(fn.doc) << fn.name;
    if (fn.variadic) variadic.push_back(fn.name);
  }
  // Compared in declaration order. Adding, removing or moving a variadic function in this block
  // means changing this list.
  EXPECT_EQ(variadic, (std::vector<std::string>{"format", "print", "panic", "assert"}));
}

}  // namespace
}  // namespace kez::parser
