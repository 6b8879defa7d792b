// Programs at the edges of what the compiler accepts: nesting up to the
// parser's budget and past it, chains that nest without taking a level of
// the budget, and programs that are merely big. Each one must either compile
// to Lua that loads under lua5.4, or fail with a diagnostic that says why;
// never crash or stop. The whole pipeline runs on the large stack, as the
// command line runs it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "compiler/driver/scratch_dir_test_support.hpp"
#include "common/core/large_stack.hpp"
#include "common/project/file_set_text.hpp"
#include "compiler/driver/command.hpp"
#include "compiler/driver/pipeline.hpp"
#include "compiler/parser/parser.hpp"
#include "tests/support/paths.hpp"

namespace kez::driver {
namespace {
namespace fs = std::filesystem;

std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Loads (never runs) each file under lua5.4; returns the loader's complaints,
// empty when every file loads.
std::string lua_load_errors(const std::vector<fs::path>& files) {
  std::string script = "local bad = false\n";
  for (const fs::path& file : files) {
    script += "do local f, e = loadfile([==[" + file.string() + "]==], 't') ";
    script += "if not f then io.stdout:write(e, '\\n') bad = true end end\n";
  }
  script += "os.exit(bad and 1 or 0)\n";
  char path[] = "/tmp/kez-load-check-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return "cannot create the loader script";
  ::close(fd);
  std::ofstream(path, std::ios::binary) << script;
  const std::string command = std::string("lua5.4 ") + path + " 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot start lua5.4";
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  ::unlink(path);
  if (status != 0 && output.empty()) output = "lua5.4 failed";
  return status == 0 ? std::string() : output;
}

class LargeInput : public driver::testing::ScratchDirTest {
 protected:

  void reset() {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  std::expected<artifact::GeneratedLua, CompileError> compile(const std::string& root = "main.kez") {
    const fs::path path = dir_ / root;
    return core::run_with_large_stack([&] { return compile_path_artifact_with_options(path, CompileOptions{}); });
  }

  // Compiles and, on success, proves the bundle loads. Returns "" for a
  // loadable success, else the failure's text.
  std::string compile_and_load(const std::string& root = "main.kez") {
    auto bundle = compile(root);
    if (!bundle) {
      std::string text = bundle.error().text();
      return text.empty() ? std::string("(a failure with no text)") : text;
    }
    if (bundle->lua.empty()) return "(an empty bundle)";
    const fs::path lua = dir_ / "out.lua";
    std::ofstream(lua, std::ios::binary) << bundle->lua.str();
    const std::string errors = lua_load_errors({lua});
    return errors.empty() ? std::string() : "generated Lua does not load: " + errors;
  }

  // A root file alone, expected to compile to Lua that loads.
  struct Program {
    const char* name;
    std::string text;
    const char* known_fault = nullptr;
  };
  void expect_each_loads(const std::vector<Program>& programs);

  // A root file alone, expected to load or to be refused with `error`.
  struct Outcome {
    const char* name;
    std::string program;
    const char* error;  // nullptr: compiles and loads
  };
  void expect_each_outcome(const std::vector<Outcome>& cases);
};

// Compiled Lua that the compiler produces today but Lua cannot load is a
// known fault: the case then expects that very failure, and fails as soon
// as the fault is mended so that the mark gets dropped.
void expect_loadable(const std::string& outcome, const char* known_fault) {
  if (known_fault == nullptr) {
    EXPECT_EQ(outcome, "");
  } else if (outcome.empty()) {
    ADD_FAILURE() << "now compiles to loadable Lua: drop the known-fault mark \"" << known_fault << "\"";
  } else {
    EXPECT_NE(outcome.find(known_fault), std::string::npos) << outcome;
  }
}

void LargeInput::expect_each_loads(const std::vector<Program>& programs) {
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    reset();
    write("main.kez", program.text);
    expect_loadable(compile_and_load(), program.known_fault);
  }
}

void LargeInput::expect_each_outcome(const std::vector<Outcome>& cases) {
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    write("main.kez", c.program);
    const std::string outcome = compile_and_load();
    if (c.error == nullptr) {
      EXPECT_EQ(outcome, "");
    } else {
      EXPECT_NE(outcome.find(c.error), std::string::npos) << outcome;
    }
  }
}

// Shapes that take nesting levels of the parser at every step. Up to the
// deepest the parser admits they compile; one step further they stop with
// the parser's clear message.
struct Nested {
  const char* name;
  std::function<std::string(std::size_t)> program;
  const char* known_fault = nullptr;
  const char* refusal = nullptr;  // the clear error expected instead of Lua
};

std::vector<Nested> nested_shapes() {
  return {
      {"parenthesised expression",
       [](std::size_t d) { return "let x = " + repeat("(", d) + "1" + repeat(")", d) + ";\nprint(\"{}\", x);\n"; }},
      {"negation of a parenthesised operand",
       [](std::size_t d) { return "let x = " + repeat("-(", d) + "1" + repeat(")", d) + ";\nprint(\"{}\", x);\n"; }},
      {"prefix minus", [](std::size_t d) { return "let y = 3;\nlet x = " + repeat("- ", d) + "y;\nprint(\"{}\", x);\n"; }},
      {"logical not", [](std::size_t d) { return "let x = " + repeat("!", d) + "true;\nprint(\"{}\", x);\n"; }},
      {"block expression",
       [](std::size_t d) { return "let x = " + repeat("{ ", d) + "1" + repeat(" }", d) + ";\nprint(\"{}\", x);\n"; }},
      {"block statement",
       [](std::size_t d) { return "let mut x = 0;\n" + repeat("{ ", d) + "x += 1;" + repeat(" }", d) + "\nprint(\"{}\", x);\n"; }},
      {"if nested in if", [](std::size_t d) {
         return "let mut x = 0;\n" + repeat("if x < 10 { ", d) + "x += 1;" + repeat(" }", d) + "\nprint(\"{}\", x);\n";
       }},
      // Lua's parser takes no more than about 195 nested loops, so the
      // deepest ones are refused by name instead of written unloadable.
      {"loop nested in loop", [](std::size_t d) {
         return "let mut x = 0;\n" + repeat("while x < 1 { ", d) + "x += 1;" + repeat(" }", d) + "\nprint(\"{}\", x);\n";
       },
       nullptr, "more than Lua's parser accepts (at most 180 here); move some of the inner blocks into functions"},
      {"function call argument", [](std::size_t d) {
         return "fn id(v: i64) -> i64 { v }\nlet x = " + repeat("id(", d) + "1" + repeat(")", d) + ";\nprint(\"{}\", x);\n";
       }},
      {"array literal", [](std::size_t d) { return "let x = " + repeat("[", d) + "1" + repeat("]", d) + ";\n"; }},
      {"option type", [](std::size_t d) {
         return "let x: " + repeat("Option<", d) + "i64" + repeat(">", d) + " = None;\n";
       }},
      {"option pattern", [](std::size_t d) {
         return "fn f(v: " + repeat("Option<", d / 2) + "i64" + repeat(">", d / 2) + ") -> i64 {\n  match v {\n    " +
                repeat("Some(", d / 2) + "n" + repeat(")", d / 2) + " => n,\n    _ => 0,\n  }\n}\nprint(\"{}\", f(None));\n";
       }},
  };
}

bool within_budget(const std::string& text) {
  auto parsed = parser::parse_with_semantic_file_and_budget(text, 0, parser::kFileTokenBudget, parser::kFileNestingBudget);
  return parsed || parsed.error().message.find("nesting budget") == std::string::npos;
}

// The deepest instance of `shape` the parser admits.
std::size_t deepest(const Nested& shape) {
  return core::run_with_large_stack([&] {
    std::size_t admitted = 1;
    std::size_t refused = 4096;
    if (!within_budget(shape.program(admitted)) || within_budget(shape.program(refused))) return std::size_t{0};
    while (refused - admitted > 1) {
      const std::size_t middle = admitted + (refused - admitted) / 2;
      (within_budget(shape.program(middle)) ? admitted : refused) = middle;
    }
    return admitted;
  });
}

TEST_F(LargeInput, NestingUpToTheBudgetCompilesAndOneStepMoreIsRefusedClearly) {
  for (const Nested& shape : nested_shapes()) {
    SCOPED_TRACE(shape.name);
    const std::size_t depth = deepest(shape);
    // No shape spends more than a handful of levels on one step.
    ASSERT_GE(depth, 100u);
    SCOPED_TRACE("depth " + std::to_string(depth));
    reset();
    write("main.kez", shape.program(depth));
    if (shape.refusal != nullptr) {
      const std::string outcome = compile_and_load();
      EXPECT_NE(outcome.find(shape.refusal), std::string::npos) << outcome;
      // Shallow enough for Lua, the same shape compiles and loads.
      reset();
      write("main.kez", shape.program(150));
      expect_loadable(compile_and_load(), nullptr);
    } else {
      expect_loadable(compile_and_load(), shape.known_fault);
    }

    reset();
    write("main.kez", shape.program(depth + 1));
    auto bundle = compile();
    ASSERT_FALSE(bundle.has_value());
    const CompileFailure* failure = bundle.error().failure();
    ASSERT_NE(failure, nullptr);
    ASSERT_EQ(failure->diagnostics.size(), 1u);
    EXPECT_EQ(failure->diagnostics[0].structured.code, core::DiagnosticCode::ParseResourceLimit);
    EXPECT_NE(failure->text().find("parser nesting budget exceeded (limit " +
                                   std::to_string(parser::kFileNestingBudget) + ")"),
              std::string::npos)
        << failure->text();
  }
}

// Shapes that nest without taking a nesting level: the tree gets as deep as
// the chain is long. These are far beyond any budget and still compile.
TEST_F(LargeInput, ChainsThatNestWithoutABudgetCompileToLoadableLua) {
  const std::size_t n = 10000;
  expect_each_loads({
      {"left-associative addition", "let x = 1" + repeat(" + 1", n) + ";\nprint(\"{}\", x);\n"},
      {"mixed operators", "let x = 1" + repeat(" * 1 + 2 - 1", n / 3) + ";\nprint(\"{}\", x);\n"},
      {"comparison and logic", "let x = 1 < 2" + repeat(" && 1 < 2 || false", n / 4) + ";\nprint(\"{}\", x);\n"},
      {"else-if statement chain",
       "let v = 7;\nlet mut r = 0;\nif v == 0 { r = 0; }" + [n] {
         std::string s;
         for (std::size_t i = 1; i < n / 5; ++i) s += " else if v == " + std::to_string(i) + " { r = " + std::to_string(i) + "; }";
         return s;
       }() + " else { r = -1; }\nprint(\"{}\", r);\n"},
      {"else-if expression chain",
       "let v = 7;\nlet r = if v == 0 { 0 }" + [n] {
         std::string s;
         for (std::size_t i = 1; i < n / 5; ++i) s += " else if v == " + std::to_string(i) + " { " + std::to_string(i) + " }";
         return s;
       }() + " else { -1 };\nprint(\"{}\", r);\n"},
      {"string concatenation", "let s = \"a\"" + repeat(" + \"b\"", n / 4) + ";\nprint(\"{}\", s);\n"},
      {"method chain", "let s = \"a\"" + repeat(".to_string()", n / 4) + ";\nprint(\"{}\", s);\n"},
      {"field chain",
       "struct Node { next: i64 }\nstruct Wrap { inner: Node }\nlet w = Wrap { inner: Node { next: 1 } };\nlet x = w.inner.next" +
           repeat(" + w.inner.next", n / 4) + ";\nprint(\"{}\", x);\n"},
      {"call chain",
       "fn k() -> fn() -> i64 { g }\nfn g() -> i64 { 1 }\nlet x = k()();\nlet y = 0" + repeat(" + k()()", n / 8) +
           ";\nprint(\"{}\", x + y);\n"},
  });
}

TEST_F(LargeInput, TenThousandFunctionsInOneModule) {
  std::string text;
  const std::size_t n = 10000;
  for (std::size_t i = 0; i < n; ++i) {
    text += "fn f" + std::to_string(i) + "(x: i64) -> i64 { ";
    text += i == 0 ? std::string("x") : "f" + std::to_string(i - 1) + "(x) + 1";
    text += " }\n";
  }
  text += "print(\"{}\", f" + std::to_string(n - 1) + "(0));\n";
  write("main.kez", text);
  // In the root module every function is a local of the Lua main chunk,
  // and Lua allows 200 of them: the compiler says so instead of writing
  // Lua that cannot load.
  const std::string root_outcome = compile_and_load();
  EXPECT_NE(root_outcome.find("more than Lua's limit of 200; move some top-level functions"), std::string::npos)
      << root_outcome;

  // The same functions in a child module, reached from the root.
  reset();
  write("main.kez", "print(\"{}\", big::f" + std::to_string(n - 1) + "(0));\n");
  std::string child;
  for (std::size_t i = 0; i < n; ++i) {
    child += "pub fn f" + std::to_string(i) + "(x: i64) -> i64 { ";
    child += i == 0 ? std::string("x") : "f" + std::to_string(i - 1) + "(x) + 1";
    child += " }\n";
  }
  write("big.kez", child);
  EXPECT_EQ(compile_and_load(), "");
}

// Thousands of externs, each called from a function: every call asks which
// definition an extern is, and asking by walking the definitions, or
// resolving every name of the root file's functions against every local
// declared before it, made these take seconds.
TEST_F(LargeInput, ThousandsOfExternsAndTheirCallers) {
  const auto externs_and_callers = [](std::size_t n, const char* visibility) {
    std::string text = "extern \"lua\" {\n";
    for (std::size_t i = 0; i < n; ++i) text += "    fn ext_" + std::to_string(i) + "(v: i64) -> i64;\n";
    text += "}\n";
    for (std::size_t i = 0; i < n; ++i) {
      text += std::string(visibility) + "fn f_" + std::to_string(i) + "(x: i64) -> i64 { ext_" + std::to_string(i) +
              "(x) + ext_" + std::to_string(i * 7 % n) + "(x) }\n";
    }
    return text;
  };
  // In a child module they compile, to Lua that loads.
  write("big.kez", externs_and_callers(10000, "pub "));
  write("main.kez", "print(\"{}\", big::f_1(2));\n");
  const fs::path out = dir_ / "out.lua";
  const RunResult child = run_kezc({"build", (dir_ / "main.kez").string(), "-o", out.string()});
  EXPECT_EQ(child.status, 0) << child.err;
  EXPECT_EQ(lua_load_errors({out}), "");

  // In the root file they are locals of the main chunk, which is refused.
  reset();
  write("main.kez", externs_and_callers(10000, "") + "print(\"{}\", f_1(2));\n");
  const RunResult root = run_kezc({"build", (dir_ / "main.kez").string(), "-o", out.string()});
  EXPECT_EQ(root.status, 1);
  EXPECT_NE(root.err.find("main chunk would need 2000"), std::string::npos) << root.err;
  EXPECT_NE(root.err.find("locals, more than Lua's limit of 200"), std::string::npos) << root.err;
}

// Every module file beside the root file is a local of the bundle's main
// chunk; the advice must name the way out that works for them.
TEST_F(LargeInput, ManyModuleFilesBesideTheRootFile) {
  const std::size_t n = 250;
  for (std::size_t i = 0; i < n; ++i) {
    write("m" + std::to_string(i) + ".kez", "pub fn f() -> i64 { " + std::to_string(i) + " }\n");
  }
  write("main.kez", "print(\"{}\", m3::f());\n");
  const std::string beside = compile_and_load();
  EXPECT_NE(beside.find("or module files beside the root file into a subdirectory"), std::string::npos) << beside;

  reset();
  fs::create_directories(dir_ / "parts");
  for (std::size_t i = 0; i < n; ++i) {
    write("parts/m" + std::to_string(i) + ".kez", "pub fn f() -> i64 { " + std::to_string(i) + " }\n");
  }
  write("main.kez", "print(\"{}\", parts::m3::f());\n");
  EXPECT_EQ(compile_and_load(), "");
}

TEST_F(LargeInput, WideFunctionsAndCalls) {
  auto list = [](const std::string& prefix, const std::string& suffix, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? ", " : "") + prefix + std::to_string(i) + suffix;
    return out;
  };
  const std::size_t n = 300;
  expect_each_loads({
      {"many parameters",
       "fn f(" + list("a", ": i64", n) + ") -> i64 { a0 }\nprint(\"{}\", f(" + list("", "", n) + "));\n",
       "function `f` (line 1) would need 300 Lua locals at once, more than Lua's limit of 200"},
      {"many locals in one function",
       "fn f() -> i64 {\n" + [&] {
         std::string body;
         for (std::size_t i = 0; i < n; ++i) body += "  let v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
         return body;
       }() + "  v0\n}\nprint(\"{}\", f());\n"},
      {"long array literal", "let a = [" + list("", "", 5000) + "];\nprint(\"{}\", a.len());\n"},
      {"many struct fields",
       "struct S { " + list("f", ": i64", n) + " }\nlet s = S { " + list("f", ": 1", n) + " };\nprint(\"{}\", s.f0);\n"},
      {"many match arms",
       "let v = 5;\nlet r = match v {\n" + [] {
         std::string arms;
         for (int i = 0; i < 3000; ++i) arms += "  " + std::to_string(i) + " => " + std::to_string(i) + ",\n";
         return arms;
       }() + "  _ => 0,\n};\nprint(\"{}\", r);\n"},
  });
}

// A `break` or `continue` inside a closure passed where it is used
// depends on where the closure's body ends up: inlined into an iterator
// loop it leaves that loop or continues a labelled loop around it, which
// runs; as a function of its own, or with no label to reach, Lua refuses
// the file, and the compiler says so instead of writing it, at the
// statement that holds the jump as every diagnostic is shown.
TEST_F(LargeInput, JumpsInsideClosuresLoadOrAreRefused) {
  const std::string xs = "let xs = [1, 2, 3];\n";
  const std::vector<Outcome> cases = {
      {"continue in an adapter, no label around",
       xs + "for k in 0..3 {\n    let ys: Vec<i64> = xs.iter().map(|x| {\n        if x > 1 {\n"
            "            continue;\n        }\n        x\n    }).collect();\n    print(\"{} {}\", k, ys.len());\n}\n",
       "main.kez:4: `continue` has no loop to continue"},
      {"continue in an adapter at the top level",
       xs + "let n = xs.iter().filter(|x| { if x > 1 { continue; } true }).count();\nprint(\"{}\", n);\n",
       "main.kez:2: `continue` has no loop to continue"},
      {"break in a closure that stays a function",
       "fn f() {\n    let xs = [1, 2, 3];\n    for k in 0..3 {\n"
       "        let it = xs.iter().map(|x| { if x > k { break; } x * 2 });\n"
       "        for y in it { print(\"{}\", y); }\n    }\n}\nf();\n",
       "main.kez:4: `break` has no loop to leave"},
      {"continue in an adapter, its loop continues too",
       xs + "for k in 0..3 {\n    if k == 1 { continue; }\n    let ys: Vec<i64> = xs.iter().map(|x| {\n"
            "        if x > 1 { continue; }\n        x\n    }).collect();\n    print(\"{}\", ys.len());\n}\n",
       nullptr},
      {"break in an inlined adapter",
       xs + "for k in 0..3 {\n    let n = xs.iter().filter(|x| { if x > k { break; } true }).count();\n"
            "    print(\"{}\", n);\n}\n",
       nullptr},
      {"loops inside the closure", xs + "let n = xs.iter().map(|x| {\n    let mut i = 0;\n    while true {\n"
                                       "        i += 1;\n        if i < x { continue; }\n        break;\n    }\n    i\n"
                                       "}).count();\nprint(\"{}\", n);\n",
       nullptr},
  };
  expect_each_outcome(cases);
}

// A call's arguments sit in consecutive registers above the function's
// locals, and Lua has 254 of them; a closure takes each local of the
// functions around it that it reads as one of at most 255 upvalues. Right
// up to each limit the Lua loads; one past it the compiler refuses the
// program and names the statement or the closure.
TEST_F(LargeInput, ProgramsPastLuaRegistersOrUpvaluesAreRefused) {
  auto list = [](const std::string& prefix, const std::string& suffix, std::size_t n, std::size_t wrap) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? ", " : "") + prefix + std::to_string(wrap ? i % wrap : i) + suffix;
    return out;
  };
  // 150 lets and a running total beside the parameter: the call of `f`
  // starts at register 152.
  auto crowded = [&](std::size_t args) {
    std::string text = "fn f(" + list("a", ": i64", args, 0) + ") -> i64 { a0 }\nfn g(seed: i64) -> i64 {\n";
    for (int i = 0; i < 150; ++i) text += "    let v" + std::to_string(i) + " = seed + " + std::to_string(i) + ";\n";
    text += "    let mut t = 0;\n";
    for (int i = 0; i < 150; ++i) text += "    t = t + v" + std::to_string(i) + ";\n";
    return text + "    f(" + list("v", "", args, 150) + ") + t\n}\nprint(\"{}\", g(1));\n";
  };
  // A closure reading 150 locals of its function and `functions` of the
  // root's functions, each one upvalue.
  auto capturing = [](std::size_t functions) {
    std::string text;
    for (std::size_t i = 0; i < functions; ++i)
      text += "fn r" + std::to_string(i) + "() -> i64 { " + std::to_string(i) + " }\n";
    text += "fn g(seed: i64) -> i64 {\n";
    for (int i = 0; i < 150; ++i) text += "    let v" + std::to_string(i) + " = seed + " + std::to_string(i) + ";\n";
    text += "    let h = |x: i64| {\n        let mut t = x;\n";
    for (int i = 0; i < 150; ++i) text += "        t = t + v" + std::to_string(i) + ";\n";
    for (std::size_t i = 0; i < functions; ++i) text += "        t = t + r" + std::to_string(i) + "();\n";
    return text + "        t\n    };\n    h(1)\n}\nprint(\"{}\", g(1));\n";
  };
  auto printed = [&](std::size_t args) {
    std::string holes;
    std::string values;
    for (std::size_t i = 0; i < args; ++i) {
      holes += "{}";
      values += ", v";
    }
    return "let v = 1;\nprint(\"" + holes + "\"" + values + ");\n";
  };
  const std::vector<Outcome> cases = {
      {"call at the limit beside many locals", crowded(101), nullptr},
      {"one argument more", crowded(102),
       "function `g` (line 2) would need 255 Lua registers at once for the statement at line 304, more than Lua's "
       "limit of 254"},
      {"print at the limit", printed(249), nullptr},
      {"print past it", printed(250), "the main chunk would need 255 Lua registers at once for the statement at line 2"},
      {"closure at the upvalue limit", capturing(105), nullptr},
      {"closure past it", capturing(106), "closure `h` in function `g` (line 258) would need 256 Lua upvalues"},
  };
  expect_each_outcome(cases);
}

TEST_F(LargeInput, AThousandModules) {
  const std::size_t n = 1000;
  std::string root = "let mut total = 0;\n";
  for (std::size_t i = 0; i < n; ++i) {
    // Spread over directories so that nested module paths are part of it.
    const std::string dir = "d" + std::to_string(i % 10);
    const std::string name = "m" + std::to_string(i);
    write(dir + "/" + name + ".kez", "pub fn value() -> i64 { " + std::to_string(i) + " }\n");
    root += "total += " + dir + "::" + name + "::value();\n";
  }
  root += "print(\"{}\", total);\n";
  write("main.kez", root);
  EXPECT_EQ(compile_and_load(), "");
}

// The seed corpus of the whole-pipeline fuzz target, findings included:
// every input, written out as the project it describes, compiles to Lua
// that loads or fails with a rendered diagnostic, and compiles the same way
// twice. A `lua!` block reaches the output as written, so an input with one
// loads only when its own Lua does: it is not held to loading.
TEST_F(LargeInput, PipelineFuzzSeedsCompileOrFailCleanly) {
  const fs::path seeds = test_support::source_dir() / "tests" / "fuzz" / "pipeline";
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(seeds)) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty());
  std::vector<fs::path> written;
  std::size_t compiled = 0;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    std::ifstream in(input, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    reset();
    for (const auto& file : project::split_file_set(text)) write(file.path, file.text);
    auto first = compile();
    auto second = compile();
    ASSERT_EQ(first.has_value(), second.has_value());
    if (!first) {
      EXPECT_FALSE(first.error().text().empty());
      if (const CompileFailure* failure = first.error().failure()) {
        EXPECT_FALSE(failure->diagnostics.empty());
      }
      EXPECT_EQ(first.error().text(), second.error().text());
      continue;
    }
    ++compiled;
    EXPECT_EQ(first->lua.str(), second->lua.str());
    EXPECT_EQ(first->mappings, second->mappings);
    for (const auto& mapping : first->mappings) {
      EXPECT_LE(mapping.generated_start, mapping.generated_end);
      EXPECT_LE(mapping.generated_end, first->lua.size());
    }
    const fs::path lua = dir_.parent_path() / (dir_.filename().string() + "-" + input.stem().string() + ".lua");
    if (text.find("lua!") != std::string::npos) continue;
    std::ofstream(lua, std::ios::binary) << first->lua.str();
    written.push_back(lua);
  }
  EXPECT_GT(compiled, 0u);
  EXPECT_EQ(lua_load_errors(written), "");
  for (const fs::path& lua : written) fs::remove(lua);
}

// Lua refuses a function with more than 200 locals active at once; the
// compiler must say which function instead of writing Lua that cannot load.
// Lets that stay live until the end count; lets scoped in blocks of their
// own do not add up.
TEST_F(LargeInput, LocalsLiveAtOnceInOneFunction) {
  auto lets = [](std::size_t n, bool scoped, const std::string& indent) {
    std::string text = indent + "let mut total = 0;\n";
    for (std::size_t i = 0; i < n; ++i) {
      const std::string v = "v" + std::to_string(i);
      const std::string let = "let " + v + " = seed + " + std::to_string(i) + ";";
      text += scoped ? indent + "{ " + let + " total = total + " + v + "; }\n" : indent + let + "\n";
    }
    if (!scoped)
      for (std::size_t i = 0; i < n; ++i) text += indent + "total = total + v" + std::to_string(i) + ";\n";
    return text + indent + "total\n";
  };
  auto free_fn = [&](std::size_t n, bool scoped) {
    return "fn many(seed: i64) -> i64 {\n" + lets(n, scoped, "    ") + "}\nprint(\"{}\", many(1));\n";
  };
  auto method = [&](std::size_t n) {
    return "pub struct Counter { pub start: i64 }\nimpl Counter {\n    pub fn many(self, seed: i64) -> i64 {\n" +
           lets(n, false, "        ") + "    }\n}\nprint(\"{}\", Counter { start: 0 }.many(1));\n";
  };
  auto closure = [&](std::size_t n) {
    return "fn outer() -> i64 {\n    let inner = |seed: i64| {\n" + lets(n, false, "        ") +
           "    };\n    inner(1)\n}\nprint(\"{}\", outer());\n";
  };
  // Each refusal names the function and says Lua's limit.
  expect_each_outcome({
      {"250 live lets", free_fn(250, false),
       "function `many` (line 1) would need 252 Lua locals at once, more than Lua's limit of 200"},
      {"190 live lets", free_fn(190, false), nullptr},
      // With the parameter and the running total: exactly the limit, then one past it.
      {"198 live lets", free_fn(198, false), nullptr},
      {"199 live lets", free_fn(199, false),
       "function `many` (line 1) would need 201 Lua locals at once, more than Lua's limit of 200"},
      {"250 lets in blocks", free_fn(250, true), nullptr},
      {"250 live lets in a method", method(250),
       "`Counter::many` (line 3) would need 253 Lua locals at once, more than Lua's limit of 200"},
      {"250 live lets in a closure", closure(250),
       "closure `inner` in function `outer` (line 2) would need 252 Lua locals at once, more than Lua's limit of 200"},
  });
}

// In the modules layout each file is a chunk of its own, checked on its
// own, and the refusal names the module whose file would not load.
TEST_F(LargeInput, ModulesLayoutRefusesAFileLuaCannotLoad) {
  std::string many_lets = "pub fn many(seed: i64) -> i64 {\n    let mut total = 0;\n";
  for (int i = 0; i < 250; ++i) many_lets += "    let v" + std::to_string(i) + " = seed + " + std::to_string(i) + ";\n";
  for (int i = 0; i < 250; ++i) many_lets += "    total = total + v" + std::to_string(i) + ";\n";
  many_lets += "    total\n}\n";
  std::string deep = "pub fn deep() -> i64 {\n    let mut x = 0;\n";
  for (int i = 0; i < 190; ++i) deep += "while x < 1 { ";
  deep += "x += 1;";
  for (int i = 0; i < 190; ++i) deep += " }";
  deep += "\n    x\n}\n";
  struct Case {
    const char* name;
    std::string util;
    const char* error;
  };
  const Case cases[] = {
      {"too many locals", many_lets, "module `util`: function `many` (line 1) would need 252 Lua locals at once"},
      {"nested too deep", deep, "module `util`: function `deep` (line 1) nests its Lua statements"},
      {"a continue with no loop",
       "pub fn g() -> i64 {\n    let xs = [1, 2];\n    xs.iter().filter(|x| { if x > 1 { continue; } true }).count()\n}\n",
       "util.kez:3: `continue` has no loop to continue"},
      {"a call past the registers", [] {
         std::string text = "pub fn g(seed: i64) -> i64 {\n    print(\"";
         for (int i = 0; i < 260; ++i) text += "{}";
         text += "\"";
         for (int i = 0; i < 260; ++i) text += ", seed";
         return text + ");\n    seed\n}\n";
       }(), "module `util`: function `g` (line 1) would need 263 Lua registers at once for the statement at line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    write("main.kez", "print(\"{}\", util::f());\n");
    write("util.kez", c.util + "pub fn f() -> i64 { 1 }\n");
    const fs::path root = dir_ / "main.kez";
    auto built = core::run_with_large_stack(
        [&] { return compile_path_modules_artifact_with_options(root, CompileOptions{}); });
    ASSERT_FALSE(built.has_value());
    EXPECT_NE(built.error().text().find(c.error), std::string::npos) << built.error().text();
  }
}

}  // namespace
}  // namespace kez::driver
