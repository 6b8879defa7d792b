#include "server/lsp/ignore.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "server/analysis/work_count.hpp"

namespace kez::lsp {
namespace {

namespace fs = std::filesystem;

// Removes trailing spaces that no backslash protects: "a\ " keeps its
// escaped space, "a\\ " loses its last one.
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t keep = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
      keep = std::min(i + 1, line.size());
      continue;
    }
    if (line[i] != ' ') keep = i + 1;
  }
  return line.substr(0, keep);
}

bool in_class(std::string_view name, unsigned char c) {
  const bool upper = c >= 'A' && c <= 'Z';
  const bool lower = c >= 'a' && c <= 'z';
  const bool digit = c >= '0' && c <= '9';
  const bool graph = c >= 0x21 && c <= 0x7e;
  if (name == "alnum") return upper || lower || digit;
  if (name == "alpha") return upper || lower;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 0x20 || c == 0x7f;
  if (name == "digit") return digit;
  if (name == "graph") return graph;
  if (name == "lower") return lower;
  if (name == "print") return graph || c == ' ';
  if (name == "punct") return graph && !upper && !lower && !digit;
  // As git has it: no vertical tab or form feed.
  if (name == "space") return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  if (name == "upper") return upper;
  if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return false;
}

bool known_class(std::string_view name) {
  for (std::string_view known : {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print", "punct",
                                 "space", "upper", "xdigit"}) {
    if (name == known) return true;
  }
  return false;
}

// Parses the bracket expression that starts at `text[at]` == '['. Returns
// the byte set (without "/", which a class never matches) and moves `at`
// past the closing "]"; none when the expression is malformed.
std::optional<std::bitset<256>> parse_class(std::string_view text, std::size_t& at) {
  std::size_t k = at + 1;
  bool negated = false;
  if (k < text.size() && (text[k] == '!' || text[k] == '^')) {
    negated = true;
    ++k;
  }
  std::bitset<256> set;
  // Reads one member byte, honouring a backslash escape.
  auto member = [&](unsigned char& out) {
    if (text[k] != '\\') {
      out = static_cast<unsigned char>(text[k++]);
      return true;
    }
    if (k + 1 >= text.size()) return false;
    out = static_cast<unsigned char>(text[k + 1]);
    k += 2;
    return true;
  };
  for (bool first = true;; first = false) {
    if (k >= text.size()) return std::nullopt;
    // A "]" right after the opening (and its negation) is a member.
    if (text[k] == ']' && !first) {
      ++k;
      break;
    }
    if (text[k] == '[' && k + 1 < text.size() && text[k + 1] == ':') {
      std::size_t close = text.find(":]", k + 2);
      if (close != std::string_view::npos) {
        std::string_view name = text.substr(k + 2, close - k - 2);
        if (!known_class(name)) return std::nullopt;
        for (unsigned c = 0; c < 256; ++c) {
          if (in_class(name, static_cast<unsigned char>(c))) set.set(c);
        }
        k = close + 2;
        continue;
      }
    }
    unsigned char low = 0;
    if (!member(low)) return std::nullopt;
    if (k + 1 < text.size() && text[k] == '-' && text[k + 1] != ']') {
      ++k;
      unsigned char high = 0;
      if (!member(high)) return std::nullopt;
      for (unsigned c = low; c <= high; ++c) set.set(c);
      continue;
    }
    set.set(low);
  }
  if (negated) set.flip();
  set.reset('/');
  at = k;
  return set;
}

}  // namespace

std::optional<IgnoreMatcher::Pattern> IgnoreMatcher::compile(std::string_view line) {
  Pattern pattern;
  if (line.starts_with('!')) {
    pattern.negated = true;
    line.remove_prefix(1);
  }
  if (line.ends_with('/')) {
    pattern.dir_only = true;
    line.remove_suffix(1);
  }
  // A "/" at the start or in the middle ties the pattern to the anchor;
  // without one it may match a component at any depth.
  pattern.anchored = line.find('/') != std::string_view::npos;
  if (line.starts_with('/')) line.remove_prefix(1);
  if (line.empty()) return std::nullopt;

  using Kind = Step::Kind;
  bool literal = true;
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == '\\') {
      if (i + 1 >= line.size()) return std::nullopt;
      pattern.steps.push_back({Kind::Byte, static_cast<unsigned char>(line[i + 1])});
      i += 2;
    } else if (c == '?') {
      pattern.steps.push_back({Kind::AnyButSlash});
      literal = false;
      ++i;
    } else if (c == '[') {
      auto set = parse_class(line, i);
      if (!set) return std::nullopt;
      pattern.steps.push_back({Kind::Class, 0, static_cast<std::uint32_t>(pattern.sets.size())});
      pattern.sets.push_back(*set);
      literal = false;
    } else if (c == '*') {
      std::size_t end = i;
      while (end < line.size() && line[end] == '*') ++end;
      const bool whole_component =
          end - i >= 2 && (i == 0 || line[i - 1] == '/') && (end == line.size() || line[end] == '/');
      if (!whole_component) {
        pattern.steps.push_back({Kind::Star});
      } else if (end == line.size()) {
        pattern.steps.push_back({Kind::AnyRun});
      } else {
        pattern.steps.push_back({Kind::DirPrefix});
        pattern.steps.push_back({Kind::DirInner});
        ++end;  // the "/" belongs to the skipped run
      }
      literal = false;
      i = end;
    } else {
      pattern.steps.push_back({Kind::Byte, static_cast<unsigned char>(c)});
      ++i;
    }
  }
  if (literal) {
    std::string text;
    for (const Step& step : pattern.steps) text.push_back(static_cast<char>(step.byte));
    pattern.literal = std::move(text);
  }
  return pattern;
}

void IgnoreMatcher::match_boundaries(const Pattern& pattern, std::string_view text, std::vector<char>& hits) {
  // hits[k]: the prefix ending at the k-th "/" (the whole text last) matches.
  std::size_t boundary = 0;
  if (pattern.literal) {
    const std::string& literal = *pattern.literal;
    analysis::count_work(text.size());
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && text[i] != '/') continue;
      if (i == literal.size()) hits[boundary] = text.starts_with(literal);
      ++boundary;
    }
    return;
  }
  using Kind = Step::Kind;
  const std::vector<Step>& steps = pattern.steps;
  const auto accept = static_cast<std::uint32_t>(steps.size());
  std::vector<std::uint32_t> marks(steps.size() + 1, 0);
  std::uint32_t generation = 0;
  std::vector<std::uint32_t> current;
  std::vector<std::uint32_t> next;

  // Adds a state and every state reachable from it without reading a
  // byte; each state has at most one such successor, so a loop suffices.
  auto add = [&](std::vector<std::uint32_t>& list, std::uint32_t state) {
    while (marks[state] != generation) {
      analysis::count_work();
      marks[state] = generation;
      list.push_back(state);
      if (state == accept) return;
      switch (steps[state].kind) {
        case Kind::Star:
        case Kind::AnyRun: state += 1; break;
        case Kind::DirPrefix: state += 2; break;
        default: return;
      }
    }
  };
  auto accepting = [&] { return std::find(current.begin(), current.end(), accept) != current.end(); };

  ++generation;
  add(current, 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each byte costs the states alive before it: finding the accepting
    // one, then stepping each.
    analysis::count_work(1 + current.size());
    if (text[i] == '/') hits[boundary++] = accepting();
    const auto c = static_cast<unsigned char>(text[i]);
    ++generation;
    next.clear();
    for (const std::uint32_t state : current) {
      if (state == accept) continue;
      const Step& step = steps[state];
      switch (step.kind) {
        case Kind::Byte:
          if (c == step.byte) add(next, state + 1);
          break;
        case Kind::AnyButSlash:
          if (c != '/') add(next, state + 1);
          break;
        case Kind::Class:
          if (pattern.sets[step.set].test(c)) add(next, state + 1);
          break;
        case Kind::Star:
          if (c != '/') add(next, state);
          break;
        case Kind::AnyRun: add(next, state); break;
        case Kind::DirPrefix: add(next, c == '/' ? state : state + 1); break;
        case Kind::DirInner: add(next, c == '/' ? state - 1 : state); break;
      }
    }
    if (next.empty()) return;  // no longer prefix can match
    current.swap(next);
  }
  hits[boundary] = accepting();
}

void IgnoreMatcher::add_patterns(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_trailing_spaces(line);
    if (line.empty() || line.starts_with('#')) continue;
    if (auto pattern = compile(line)) patterns_.push_back(std::move(*pattern));
  }
}

// Judges every prefix of `relative` that ends a component (each parent
// directory, then the path itself) in one pass per pattern, so deep paths
// cost no more than long names.
std::vector<IgnoreVerdict> IgnoreMatcher::prefix_verdicts(std::string_view relative, bool is_dir) const {
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < relative.size(); ++i) {
    if (relative[i] == '/') ends.push_back(i);
  }
  ends.push_back(relative.size());
  std::vector<IgnoreVerdict> verdicts(ends.size(), IgnoreVerdict::Unmatched);
  std::vector<char> decided(ends.size(), 0);
  std::size_t open = ends.size();
  std::vector<char> hits(ends.size());
  // The last matching pattern decides, so patterns are tried from the end
  // and each prefix keeps the first verdict it gets.
  for (auto it = patterns_.rbegin(); it != patterns_.rend() && open > 0; ++it) {
    analysis::count_work(ends.size());
    std::fill(hits.begin(), hits.end(), 0);
    if (it->anchored) {
      match_boundaries(*it, relative, hits);
    } else {
      std::size_t start = 0;
      std::vector<char> one(1);
      for (std::size_t k = 0; k < ends.size(); ++k) {
        one[0] = 0;
        match_boundaries(*it, relative.substr(start, ends[k] - start), one);
        hits[k] = one[0];
        start = ends[k] + 1;
      }
    }
    for (std::size_t k = 0; k < ends.size(); ++k) {
      if (!hits[k] || decided[k]) continue;
      if (it->dir_only && k + 1 == ends.size() && !is_dir) continue;
      decided[k] = 1;
      --open;
      verdicts[k] = it->negated ? IgnoreVerdict::Whitelisted : IgnoreVerdict::Ignored;
    }
  }
  return verdicts;
}

IgnoreVerdict IgnoreMatcher::verdict(std::string_view relative, bool is_dir) const {
  if (patterns_.empty()) return IgnoreVerdict::Unmatched;
  return prefix_verdicts(relative, is_dir).back();
}

bool IgnoreMatcher::skips(std::string_view relative, bool is_dir) const {
  if (patterns_.empty()) return false;
  std::vector<IgnoreVerdict> verdicts = prefix_verdicts(relative, is_dir);
  return std::find(verdicts.begin(), verdicts.end(), IgnoreVerdict::Ignored) != verdicts.end();
}

bool IgnoreMatcher::skips_path(const fs::path& path, bool is_dir) const {
  fs::path relative = path.lexically_normal().lexically_relative(anchor_.lexically_normal());
  if (relative.empty() || relative == ".") return false;
  if (*relative.begin() == "..") return false;
  std::string text = relative.generic_string();
  while (text.ends_with('/')) text.pop_back();
  if (text.empty() || text == ".") return false;
  return skips(std::string_view(text), is_dir);
}

std::optional<IgnoreMatcher> project_ignore(const fs::path& dir) {
  std::error_code error;
  fs::path anchor = fs::canonical(dir, error);
  if (error) return std::nullopt;
  IgnoreMatcher matcher(anchor);
  for (std::string_view name : IgnoreMatcher::kFileNames) {
    fs::path file = anchor / name;
    // Only regular files: a FIFO by that name would block the scan.
    if (!fs::is_regular_file(file, error)) continue;
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::string text;
    char buffer[8192];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // A read that broke off keeps its whole lines; the cut one may be a
    // different pattern from the one written.
    if (in.bad()) text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    matcher.add_patterns(text);
  }
  if (matcher.empty()) return std::nullopt;
  return matcher;
}

}  // namespace kez::lsp
