#include "server/analysis/type_lowering.hpp"

#include <utility>

#include "common/core/core.hpp"
#include "server/analysis/depth.hpp"

namespace kez::analysis {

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

std::optional<std::vector<TypeToken>> tokenize_type(std::string_view text) {
  std::vector<TypeToken> tokens;
  std::size_t i = 0;
  auto punct = [&](TypeTokenKind kind, std::size_t width) {
    tokens.push_back({kind, {}});
    i += width;
  };
  while (i < text.size()) {
    const char c = text[i];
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
    if (!ident_start(c)) return std::nullopt;
    const std::size_t start = i;
    while (i < text.size() && ident_char(text[i])) ++i;
    tokens.push_back({TypeTokenKind::Ident, text.substr(start, i - start)});
  }
  return tokens;
}

TypeLoweringContext TypeLoweringContext::with_generic_params(std::span<const GenericParamDecl> params) && {
  for (const GenericParamDecl& param : params) {
    if (param.name) generic_names.insert_or_assign(*param.name, param.id);
  }
  return std::move(*this);
}

Ty TypeLoweringContext::lower_syntax(std::string_view text) const {
  std::vector<TypeToken> tokens = tokenize_type(text).value_or(std::vector<TypeToken>{});
  TypeParser parser(tokens, *this);
  std::optional<Ty> ty = parser.ty();
  if (!ty || !parser.at_end()) return Ty::unknown();
  return std::move(*ty);
}

bool TypeParser::peek(TypeTokenKind kind, std::string_view text, std::size_t ahead) const {
  if (pos_ + ahead >= tokens_.size()) return false;
  const TypeToken& token = tokens_[pos_ + ahead];
  return token.kind == kind && (text.empty() || token.text == text);
}

bool TypeParser::eat(TypeTokenKind kind, std::string_view text) {
  if (!peek(kind, text)) return false;
  ++pos_;
  return true;
}

std::optional<Ty> TypeParser::ty() {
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
  if (peek(TypeTokenKind::Ident, "fn") && peek(TypeTokenKind::LParen, {}, 1)) {
    pos_ += 2;
    return function();
  }
  if (peek(TypeTokenKind::Ident)) return path();
  return std::nullopt;
}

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
    if (!item) return std::nullopt;
    list.push_back(std::move(*item));
    if (eat(close)) return list;
    if (!eat(TypeTokenKind::Comma)) return std::nullopt;
    if (eat(close)) return list;
  }
}

std::optional<Ty> TypeParser::path() {
  std::string text(tokens_[pos_++].text);
  bool has_separator = false;
  while (eat(TypeTokenKind::PathSep)) {
    if (!peek(TypeTokenKind::Ident)) return std::nullopt;
    has_separator = true;
    text += "::";
    text += tokens_[pos_++].text;
  }
  std::vector<Ty> args;
  if (eat(TypeTokenKind::Lt)) {
    std::optional<std::vector<Ty>> written = comma_separated(TypeTokenKind::Gt);
    if (!written) return std::nullopt;
    args = std::move(*written);
  }
  return resolve(text, has_separator, std::move(args));
}

Ty TypeParser::resolve(const std::string& path, bool has_separator, std::vector<Ty> args) const {
  const bool resolver = static_cast<bool>(context_.path_resolver);
  // kezc takes a box's first argument and never looks at the others; a bare
  // `Box` has none and is unknown there too.
  if (path == "Box" && !args.empty() && !(resolver && context_.path_resolver("Box"))) {
    return std::move(args[0]);
  }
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
  if (resolver) {
    if (std::optional<DefId> def = context_.path_resolver(path)) {
      // As with the built-in types, kezc takes a definition's arguments by
      // position: one left out is unknown, one too many is never looked at.
      // Held to the declared count, `W` and `W<i64, bool>` stay the same
      // type as a `W<i64>` made by a literal.
      if (context_.type_arity) {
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
