/*
 * Lowers the text of a written type to a `Ty` in stages: `tokenize_type` cuts the text into
 * tokens, `TypeParser` descends over them, and `resolve` gives a path its meaning from the
 * context. A failure at an inner stage travels up as an empty optional, and `lower_syntax` turns
 * it into the unknown type. Beside this stands a second grammar, `WrittenTypes`, which answers yes
 * or no and builds nothing; `impl_type_as_kept` relies on it to choose between keeping an impl's
 * text whole and rewriting its arguments. Identifier tokens are views, so the source text has to
 * outlive the tokens and the parser reading them.
 */
#include "server/analysis/type_lowering.hpp"

#include <string>
#include <utility>

#include "common/core/core.hpp"
#include "common/lex/lex.hpp"
#include "server/analysis/depth.hpp"

namespace kez::analysis {

// The match is exact. `String` is not found here; `resolve` reaches it earlier, through the
// built-in types.
std::optional<PrimitiveTy> primitive_named(std::string_view name) {
  static constexpr std::string_view integers[] = {"i8",  "u8",  "i16", "u16",   "i32",
                                                  "u32", "i64", "u64", "isize", "usize"};
  for (std::string_view n : integers) {
    if (name == n) return PrimitiveTy::I64;
  }
  if (name == "f32" || name == "f64") return PrimitiveTy::F64;
  if (name == "bool") return PrimitiveTy::Bool;
  if (name == "str") return PrimitiveTy::String;
  return std::nullopt;
}

namespace {

bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }


// A built-in type takes its arguments by position, as kezc takes them: a
// missing one is unknown and one too many is never looked at, so a written
// `Option` is still an option and cannot stand for a list.
Ty builtin(core::BuiltinId id, std::vector<Ty>& args) {
  // Moves the argument out, so an index may be taken once per call. `Result` and `HashMap` use two
  // different indexes, which keeps the order of evaluation irrelevant.
  auto take = [&](std::size_t i) { return i < args.size() ? std::move(args[i]) : Ty::unknown(); };
  switch (id) {
    case core::BuiltinId::String:
      return Ty::string();
    case core::BuiltinId::Option:
      return Ty::option(take(0));
    case core::BuiltinId::Result:
      return Ty::result(take(0), take(1));
    case core::BuiltinId::Vec:
      return Ty::vec(take(0));
    case core::BuiltinId::HashMap:
      return Ty::hash_map(take(0), take(1));
    case core::BuiltinId::Iter:
      return Ty::iterator(take(0));
    default:
      return Ty::unknown();
  }
}

}  // namespace

// Empty or blank text gives an empty list, which differs from the empty optional for text that
// does not tokenise. `>>` comes out as two `Gt` tokens, so `Vec<Vec<i64>>` closes without special
// care.
std::optional<std::vector<TypeToken>> tokenize_type(std::string_view text) {
  std::vector<TypeToken> tokens;
  std::size_t i = 0;
  // Both records the token and steps past it. The cases then `continue` the outer loop, so the
  // identifier code after the switch is reached through `default` alone.
  auto punct = [&](TypeTokenKind kind, std::size_t width) {
    tokens.push_back({kind, {}});
    i += width;
  };
  while (i < text.size()) {
    const char c = text[i];
    // At the last character this is '\0', which makes a final `:` or `-` fail like any other half
    // of a two-character token.
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case '\f':
        ++i;
        continue;
      case ':':
        if (next != ':') return std::nullopt;
        punct(TypeTokenKind::PathSep, 2);
        continue;
      case '-':
        if (next != '>') return std::nullopt;
        punct(TypeTokenKind::Arrow, 2);
        continue;
      case '<':
        punct(TypeTokenKind::Lt, 1);
        continue;
      case '>':
        punct(TypeTokenKind::Gt, 1);
        continue;
      case ',':
        punct(TypeTokenKind::Comma, 1);
        continue;
      case '(':
        punct(TypeTokenKind::LParen, 1);
        continue;
      case ')':
        punct(TypeTokenKind::RParen, 1);
        continue;
      case '&':
        punct(TypeTokenKind::Amp, 1);
        continue;
      case '!':
        punct(TypeTokenKind::Bang, 1);
        continue;
      default:
        break;
    }
    // A digit may continue a name but not begin one, so `1abc` fails the whole text, as does any
    // byte outside ASCII.
    if (!ident_start(c)) return std::nullopt;
    const std::size_t start = i;
    while (i < text.size() && ident_char(text[i])) ++i;
    tokens.push_back({TypeTokenKind::Ident, text.substr(start, i - start)});
  }
  return tokens;
}

namespace {

// kezc's type grammar over type tokens: it asks no more than whether the
// tokens form types, so nothing is built.
class WrittenTypes {
 public:
  explicit WrittenTypes(std::span<const TypeToken> tokens) : tokens_(tokens) {}

  // `<` types `>`, to the last token.
  bool arguments() {
    if (!eat(TypeTokenKind::Lt) || !list(TypeTokenKind::Gt) || !eat(TypeTokenKind::Gt)) return false;
    // Tokens left after the closing `>` make the answer no, as in `<i64> x`.
    return pos_ == tokens_.size();
  }

 private:
  // Consumes tokens as it goes and does not back up on failure, so a false result has to end the
  // whole check. Here `&` recurses and counts towards the depth limit, whereas `TypeParser::ty`
  // loops over it.
  bool type() {
    DepthGuard guard(depth_);
    if (guard.too_deep()) return false;
    if (eat(TypeTokenKind::Bang)) return true;
    if (eat_word("fn")) {
      if (!eat(TypeTokenKind::LParen) || !list(TypeTokenKind::RParen) || !eat(TypeTokenKind::RParen)) return false;
      // Without an arrow the function type is complete; with one, a return type must follow.
      return !eat(TypeTokenKind::Arrow) || type();
    }
    if (eat(TypeTokenKind::Amp)) {
      eat_word("mut");
      eat_word("dyn");
      return type();
    }
    if (eat(TypeTokenKind::LParen)) {
      // `()` and `(T)` end early. Past those a comma is required, after which the list may be
      // empty, so `(T,)` passes while `(T U)` does not.
      if (eat(TypeTokenKind::RParen)) return true;
      if (!type()) return false;
      if (eat(TypeTokenKind::RParen)) return true;
      return eat(TypeTokenKind::Comma) && list(TypeTokenKind::RParen) && eat(TypeTokenKind::RParen);
    }
    if (!name()) return false;
    while (eat(TypeTokenKind::PathSep)) {
      if (!name()) return false;
    }
    if (!eat(TypeTokenKind::Lt)) return true;
    return list(TypeTokenKind::Gt) && eat(TypeTokenKind::Gt);
  }

  // Types separated by `,`, a trailing one allowed, up to `close`.
  bool list(TypeTokenKind close) {
    // Leaves `close` for the caller to eat. That is how a missing comma is noticed: in `<i64
    // bool>` the list ends after `i64`, and the caller then finds `bool` instead of `>`.
    if (at(close)) return true;
    for (;;) {
      if (!type()) return false;
      if (!eat(TypeTokenKind::Comma) || at(close)) return true;
    }
  }

  bool name() {
    // Keywords are refused here, so `W<self>` does not read as types. `TypeParser::path` makes no
    // such test and takes any identifier token.
    if (!at(TypeTokenKind::Ident) || lex::keyword_kind(tokens_[pos_].text) != lex::TokenKind::Ident) return false;
    ++pos_;
    return true;
  }
  bool at(TypeTokenKind kind) const { return pos_ < tokens_.size() && tokens_[pos_].kind == kind; }
  bool eat(TypeTokenKind kind) {
    if (!at(kind)) return false;
    ++pos_;
    return true;
  }
  bool eat_word(std::string_view word) {
    if (!at(TypeTokenKind::Ident) || tokens_[pos_].text != word) return false;
    ++pos_;
    return true;
  }

  std::span<const TypeToken> tokens_;
  std::size_t pos_ = 0;
  std::uint32_t depth_ = 0;
};

// The same five characters that `tokenize_type` skips; the two sets should change together.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// `T` passes; `a::b`, `&T` and `self` do not.
bool is_lone_name(std::string_view text) {
  if (text.empty() || !ident_start(text.front())) return false;
  for (char c : text) {
    if (!ident_char(c)) return false;
  }
  return lex::keyword_kind(text) == lex::TokenKind::Ident;
}

}  // namespace

bool reads_as_type_arguments(std::string_view text) {
  // Held in a local because `WrittenTypes` keeps only a span over the tokens.
  const std::optional<std::vector<TypeToken>> tokens = tokenize_type(text);
  return tokens && WrittenTypes(*tokens).arguments();
}

// `W<i64 bool, T, Vec<fn() -> i64> x>` becomes `W<_,T,_>`. The first comma closes `i64 bool`,
// which is no lone name; `T` is kept; `Vec<` raises the depth to 1, the arrow is skipped, the next
// `>` brings it back to 0, and the last one closes the list.
std::string impl_type_as_kept(std::string_view text) {
  const std::size_t open = text.find('<');
  if (open == std::string_view::npos || reads_as_type_arguments(text.substr(open))) return std::string(text);
  // The arguments at the outer level, split where kezc splits them: only
  // `<` and `>` nest, and the `>` of `->` is none.
  std::string out(text.substr(0, open + 1));
  std::size_t depth = 0;
  std::size_t start = open + 1;
  // Appends one argument, trimmed. Parentheses do not shield a comma, so `W<(1, T)>` is split into
  // `(1` and `T)` and becomes `W<_,_>`.
  auto keep = [&](std::size_t end) {
    const std::string_view argument = trimmed(text.substr(start, end - start));
    out += is_lone_name(argument) ? argument : std::string_view("_");
  };
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '>') {
      ++i;
    } else if (c == '<') {
      ++depth;
    } else if (c == '>' && depth > 0) {
      --depth;
    } else if (c == '>' || (c == ',' && depth == 0)) {
      // An empty argument after a trailing comma keeps no place.
      if (c == ',' || !trimmed(text.substr(start, i - start)).empty()) keep(i);
      out += c;
      // Whatever follows the outer `>` is dropped from the rewritten text.
      if (c == '>') return out;
      start = i + 1;
    }
  }
  // Reached when the outer list is never closed; the piece after the last comma is then left out,
  // so `W<1, T` gives `W<_,`.
  return out;
}

TypeLoweringContext TypeLoweringContext::with_generic_params(std::span<const GenericParamDecl> params) && {
  for (const GenericParamDecl& param : params) {
    // Plain insertion would keep the first entry and let an outer parameter win over an inner one
    // of the same name.
    if (param.name) generic_names.insert_or_assign(*param.name, param.id);
  }
  return std::move(*this);
}

Ty TypeLoweringContext::lower_syntax(std::string_view text) const {
  // Text that does not tokenise becomes an empty list, on which `ty()` fails, so it shares the
  // unknown result below.
  std::vector<TypeToken> tokens = tokenize_type(text).value_or(std::vector<TypeToken>{});
  TypeParser parser(tokens, *this);
  std::optional<Ty> ty = parser.ty();
  // A type followed by more tokens is no type: `i64 i64` parses its first name and is still
  // unknown.
  if (!ty || !parser.at_end()) return Ty::unknown();
  return std::move(*ty);
}

bool TypeParser::peek(TypeTokenKind kind, std::string_view text, std::size_t ahead) const {
  if (pos_ + ahead >= tokens_.size()) return false;
  const TypeToken& token = tokens_[pos_ + ahead];
  // An empty `text` matches any token of the kind, which is what callers asking about punctuation
  // pass.
  return token.kind == kind && (text.empty() || token.text == text);
}

bool TypeParser::eat(TypeTokenKind kind, std::string_view text) {
  if (!peek(kind, text)) return false;
  ++pos_;
  return true;
}

std::optional<Ty> TypeParser::ty() {
  // The guard counts nested types, not references, which the loop below strips without recursing.
  // A hundred thousand `&` before `i64` still give i64, while 20000 parentheses around it give
  // unknown.
  DepthGuard guard(depth_);
  if (guard.too_deep()) return std::nullopt;
  // References are transparent: &T, &mut T, &dyn T and &mut dyn T are T.
  while (eat(TypeTokenKind::Amp)) {
    eat(TypeTokenKind::Ident, "mut");
    eat(TypeTokenKind::Ident, "dyn");
  }
  if (at_end()) return std::nullopt;
  if (eat(TypeTokenKind::Bang)) return Ty::never();
  if (eat(TypeTokenKind::LParen)) return tuple_or_group();
  // Both tokens are checked before either is consumed, so a lone `fn` falls through to `path()`
  // and is looked up as a name.
  if (peek(TypeTokenKind::Ident, "fn") && peek(TypeTokenKind::LParen, {}, 1)) {
    pos_ += 2;
    return function();
  }
  if (peek(TypeTokenKind::Ident)) return path();
  return std::nullopt;
}

// Expects `(` to be consumed already. The comma decides: `(i64)` is i64 itself, `(i64,)` a tuple
// of one, for which `rest` comes back empty.
std::optional<Ty> TypeParser::tuple_or_group() {
  if (eat(TypeTokenKind::RParen)) return Ty::unit();
  std::optional<Ty> first = ty();
  if (!first) return std::nullopt;
  if (eat(TypeTokenKind::RParen)) return first;
  if (!eat(TypeTokenKind::Comma)) return std::nullopt;
  std::optional<std::vector<Ty>> rest = comma_separated(TypeTokenKind::RParen);
  if (!rest) return std::nullopt;
  std::vector<Ty> elements;
  elements.reserve(rest->size() + 1);
  elements.push_back(std::move(*first));
  for (Ty& element : *rest) elements.push_back(std::move(element));
  return Ty::tuple(std::move(elements));
}

std::optional<Ty> TypeParser::function() {
  std::optional<std::vector<Ty>> params = comma_separated(TypeTokenKind::RParen);
  if (!params) return std::nullopt;
  Ty ret = Ty::unit();
  if (eat(TypeTokenKind::Arrow)) {
    // The return type goes through `ty()` again, so `fn() -> fn() -> ()` is a function returning a
    // function.
    std::optional<Ty> written = ty();
    if (!written) return std::nullopt;
    ret = std::move(*written);
  }
  return Ty::function(CallableTy::make(std::move(*params), std::move(ret)));
}

std::optional<std::vector<Ty>> TypeParser::comma_separated(TypeTokenKind close) {
  std::vector<Ty> list;
  if (eat(close)) return list;
  for (;;) {
    std::optional<Ty> item = ty();
    // Also stops a doubled comma: in `(i64,,)` the second one is where a type should begin.
    if (!item) return std::nullopt;
    list.push_back(std::move(*item));
    if (eat(close)) return list;
    if (!eat(TypeTokenKind::Comma)) return std::nullopt;
    if (eat(close)) return list;
  }
}

std::optional<Ty> TypeParser::path() {
  // The caller has already peeked an identifier, so the index is in range. Segments are joined
  // without blanks, and `a :: b` is looked up as `a::b`.
  std::string text(tokens_[pos_++].text);
  bool has_separator = false;
  while (eat(TypeTokenKind::PathSep)) {
    if (!peek(TypeTokenKind::Ident)) return std::nullopt;
    has_separator = true;
    text += "::";
    text += tokens_[pos_++].text;
  }
  std::vector<Ty> args;
  // Arguments are read after the last segment only; `a<i64>::b` leaves `::b` unread and ends as
  // unknown. They are lowered before the path itself, so the resolver is asked about `i64` before
  // `Box` in `Box<i64>`.
  if (eat(TypeTokenKind::Lt)) {
    std::optional<std::vector<Ty>> written = comma_separated(TypeTokenKind::Gt);
    if (!written) return std::nullopt;
    args = std::move(*written);
  }
  return resolve(text, has_separator, std::move(args));
}

Ty TypeParser::resolve(const std::string& path, bool has_separator, std::vector<Ty> args) const {
  // Calling an empty `std::function` throws, so each optional callback is tested before use.
  const bool resolver = static_cast<bool>(context_.path_resolver);
  // kezc takes a box's first argument and never looks at the others; a bare
  // `Box` has none and is unknown there too.
  if (path == "Box" && !args.empty() && !(resolver && context_.path_resolver("Box"))) {
    return std::move(args[0]);
  }
  // Presets apply to a bare name. With `X` both preset and a parameter, `X` gives the preset and
  // `X<i64>` the parameter.
  if (!has_separator && args.empty()) {
    if (auto preset = context_.preset_types.find(path); preset != context_.preset_types.end()) {
      return preset->second;
    }
  }
  // A type parameter written with arguments, `B<B>`, is the parameter to
  // kezc, which never looks at them.
  if (!has_separator) {
    if (auto generic = context_.generic_names.find(path); generic != context_.generic_names.end()) {
      return Ty::param(generic->second, path);
    }
  }
  // Asked before the built-in types and primitives, so a definition named `Vec` or `i64` hides
  // them.
  if (resolver) {
    if (std::optional<DefId> def = context_.path_resolver(path)) {
      // As with the built-in types, kezc takes a definition's arguments by
      // position: one left out is unknown, one too many is never looked at.
      // Held to the declared count, `W` and `W<i64, bool>` stay the same
      // type as a `W<i64>` made by a literal.
      if (context_.type_arity) {
        // With one declared parameter, `W` grows to one unknown argument and `W<i64, bool>`
        // shrinks to `i64`. When the count is not known, the arguments stay as written.
        if (const std::optional<std::size_t> declared = context_.type_arity(*def)) args.resize(*declared);
      }
      NamedTy named = NamedTy::make(*def, path, std::move(args));
      named.trait_object = context_.is_trait && context_.is_trait(*def);
      return Ty::named(std::move(named));
    }
  }
  if (std::optional<core::BuiltinId> id = core::builtin_type(path)) return builtin(*id, args);
  // Arguments written on a primitive are never looked at either.
  if (std::optional<PrimitiveTy> primitive = primitive_named(path)) return Ty::primitive(*primitive);
  return Ty::unknown();
}

}  // namespace kez::analysis
