#include "tests/bench_support/bench_program.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace kez::bench_support {
namespace {

void replace_all(std::string& text, std::string_view key, std::string_view value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
}

// Module-level declarations; @P is the module path of the module before.
constexpr std::string_view kModuleHead = R"(// Stock records of one warehouse and what happens to them.

pub trait Weighted {
    fn weight(&self) -> f64;

    fn heavy(&self) -> bool {
        self.weight() > 10.0
    }
}

pub struct Crate {
    id: i64,
    label: String,
    mass: f64,
    tags: Vec<String>,
}

pub struct Pair<T> {
    left: T,
    right: T,
}

pub enum Event {
    Added(i64, String),
    Moved { id: i64, to: String },
    Cleared,
}

impl Crate {
    pub fn new(id: i64, label: String) -> Crate {
        Crate { id: id, label: label, mass: 1.5, tags: [] }
    }

    pub fn heavier(&self, other: &Crate) -> bool {
        self.mass > other.mass
    }
}

impl<T> Pair<T> {
    pub fn swap(self) -> Pair<T> {
        Pair { left: self.right, right: self.left }
    }
}

impl Weighted for Crate {
    fn weight(&self) -> f64 {
        self.mass * 2.0
    }
}

pub fn describe(event: Event) -> String {
    match event {
        Event::Added(id, label) => format("added {} {}", id, label),
        Event::Moved { id, to } => format("moved {} to {}", id, to),
        Event::Cleared => "cleared".to_string(),
    }
}

pub fn first_or<T>(values: Vec<T>, fallback: T) -> T {
    let mut out = fallback;
    for v in values.iter() {
        out = v;
        break;
    }
    out
}

pub fn heaviest<T: Weighted>(items: Vec<T>) -> f64 {
    let mut best = 0.0;
    for item in items.iter() {
        if item.weight() > best {
            best = item.weight();
        }
    }
    best
}
)";

// One group of functions, numbered @G; @C is a call into the module before
// (or a local stand-in in the first module).
constexpr std::string_view kGroup = R"(
pub fn total_@G(values: Vec<i64>, limit: i64) -> i64 {
    let mut sum = 0;
    let mut i = 0;
    while i < limit {
        i += 1;
        if i % 3 == 0 {
            continue;
        }
        sum += i;
    }
    for v in values.iter() {
        if v % 2 == 0 {
            sum += v;
        } else {
            sum -= 1;
        }
    }
    sum
}

pub fn scaled_@G(values: Vec<i64>, factor: i64) -> Vec<i64> {
    let offset = factor + @G;
    values.iter().map(|v| v * factor + offset).filter(|v| v > 0).collect()
}

pub fn lookup_@G(id: i64) -> Option<String> {
    if id > 100 {
        None
    } else {
        Some(format("crate-{}-@G", id))
    }
}

pub fn parse_@G(code: i64) -> Result<i64, String> {
    match code {
        1 => Ok(10),
        2 => Ok(20),
        _ => Err(format("unknown code {}", code)),
    }
}

pub fn sum_parsed_@G(a: i64, b: i64) -> Result<i64, String> {
    let x = parse_@G(a)?;
    let y = parse_@G(b)?;
    Ok(x + y)
}

pub fn report_@G(n: i64) -> String {
    let c = Crate::new(n, "box".to_string());
    let d = Crate::new(n + 1, "bag".to_string());
    let label = lookup_@G(n) ?? "none".to_string();
    let events = [Event::Added(n, label), Event::Moved { id: n, to: "dock".to_string() }, Event::Cleared];
    let mut lines: Vec<String> = [];
    for e in events.iter() {
        lines.push(describe(e));
    }
    let counter = |x: i64| x + n;
    format("{} {} {} {}", c.heavier(d), c.heavy(), counter(lines.len()), heaviest([c, d]))
}

pub fn chain_@G(n: i64) -> i64 {
    let p = Pair { left: n, right: n * 2 };
    let q = p.swap();
    let total = @C;
    let picked = first_or(scaled_@G([q.left, q.right], 3), 0);
    match sum_parsed_@G(1, 2) {
        Ok(v) => total + v + picked,
        Err(msg) => {
            print("{} {}", msg, describe(Event::Cleared));
            0
        }
    }
}
)";

}  // namespace

std::string module_path(int module) {
  return "zone" + std::to_string(module % ZONES) + "::m" + std::to_string(module);
}

std::string module_text(int module, int groups) {
  std::string text(kModuleHead);
  for (int g = 0; g < groups; ++g) {
    std::string group(kGroup);
    const std::string call = module == 0 ? "total_" + std::to_string(g) + "([q.left, q.right], 4)"
                                         : module_path(module - 1) + "::chain_" + std::to_string(g) + "(n)";
    replace_all(group, "@C", call);
    replace_all(group, "@G", std::to_string(g));
    text += group;
  }
  return text;
}

std::string large_document(std::size_t bytes) {
  // Lua holds at most 200 locals at once: each block's `let`s end with it,
  // so kezc checks the document through to its Lua and the server's memory
  // can be set against the compiler's on the very same text.
  constexpr std::size_t kLetsPerBlock = 64;
  std::string text = "pub fn generated() -> i64 {\n    let mut total = 0;\n";
  for (std::size_t i = 0; text.size() < bytes;) {
    text += "    {\n";
    for (const std::size_t end = i + kLetsPerBlock; i < end; ++i) {
      const std::string n = std::to_string(i);
      text += "        let value_" + n + " = total + " + n + ";\n        total = value_" + n + " % 1000;\n";
    }
    text += "    }\n";
  }
  text += "    total\n}\n";
  return text;
}

// Functions `findings_<n>` of unused `let`s appended to `text` until it
// holds `bytes`: methods of an `impl` when `methods`, else top-level
// functions. Lua holds at most 200 locals in a function: 100 `let`s a body
// keeps each within that.
namespace {
void append_findings(std::string& text, std::size_t bytes, bool methods) {
  constexpr std::size_t kLetsPerFunction = 100;
  const std::string_view indent = methods ? "    " : "";
  for (std::size_t f = 0; text.size() < bytes; ++f) {
    text += std::string(indent) + (methods ? "pub fn findings_" : "fn findings_") + std::to_string(f) +
            (methods ? "(&self)" : "()") + " -> i64 {\n";
    for (std::size_t i = 0; i < kLetsPerFunction; ++i) {
      text += std::string(indent) + "    let unused_" + std::to_string(i) + " = 7;\n";
    }
    text += std::string(indent) + "    0\n" + std::string(indent) + "}\n\n";
  }
}
}  // namespace

std::string findings_document(std::size_t bytes) {
  // Methods of one `impl`, not functions at the top level, which a root
  // file's main chunk would hold as locals of its own, past Lua's limit,
  // and kezc would refuse it.
  std::string text = "pub struct Findings {}\n\nimpl Findings {\n";
  append_findings(text, bytes, true);
  text += "}\n";
  return text;
}

std::string findings_root_document(std::size_t bytes) {
  std::string text = "// Nothing here is used.\n\n";
  append_findings(text, bytes, false);
  return text;
}

// The root's `main` prints one line per module, a report and a chain
// result, and the top level calls it.
std::string root_text(int modules) {
  std::string text = "// Entry of the generated warehouse program.\n\nfn main() {\n";
  for (int m = 0; m < modules; ++m) {
    text += "    print(\"{} {}\", " + module_path(m) + "::report_0(" + std::to_string(m) + "), " + module_path(m) +
            "::chain_1(" + std::to_string(m) + "));\n";
  }
  text += "}\n\nmain();\n";
  return text;
}


namespace {

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) {
    std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
    std::abort();
  }
}

}  // namespace

std::filesystem::path module_file(int module) {
  return std::filesystem::path("zone" + std::to_string(module % ZONES)) / ("m" + std::to_string(module) + ".kez");
}

ProgramOnDisk write_program(const std::filesystem::path& directory, int modules, int groups) {
  namespace fs = std::filesystem;
  ProgramOnDisk program;
  program.directory = directory;
  program.root = directory / "main.kez";
  fs::remove_all(directory);
  for (int z = 0; z < ZONES; ++z) fs::create_directories(directory / ("zone" + std::to_string(z)));
  program.files.push_back(program.root);
  program.texts.push_back(root_text(modules));
  for (int m = 0; m < modules; ++m) {
    program.files.push_back(directory / module_file(m));
    program.texts.push_back(module_text(m, groups));
  }
  for (std::size_t i = 0; i < program.files.size(); ++i) {
    write_text(program.files[i], program.texts[i]);
    program.lines += static_cast<std::size_t>(std::count(program.texts[i].begin(), program.texts[i].end(), '\n'));
  }
  return program;
}

int module_count() {
  if (const char* text = std::getenv("KEZ_BENCH_MODULES")) return std::max(1, std::atoi(text));
  return STANDARD_MODULES;
}

}  // namespace kez::bench_support
