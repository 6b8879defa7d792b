#pragma once
// The kinds of the language server's syntax tree: one 16-bit numbering for
// tokens and nodes. 0 to 76 are the shared lexer's token kinds with the same
// numbers (there is no second token table); 77 to 140 are node kinds. 89 and
// 140 are reserved and never built; Eof (75) never occurs in a tree.
#include <cstdint>
#include <string_view>

#include "common/lex/lex.hpp"

namespace kez::syntax {

enum class SyntaxKind : std::uint16_t {
  Whitespace = 0,
  LineComment = 1,
  BlockComment = 2,
  KwFn = 3,
  KwLet = 4,
  KwMut = 5,
  KwIf = 6,
  KwElse = 7,
  KwWhile = 8,
  KwLoop = 9,
  KwFor = 10,
  KwIn = 11,
  KwReturn = 12,
  KwBreak = 13,
  KwContinue = 14,
  KwDyn = 15,
  KwTrue = 16,
  KwFalse = 17,
  KwStruct = 18,
  KwEnum = 19,
  KwTrait = 20,
  KwImpl = 21,
  KwPub = 22,
  KwUse = 23,
  KwMod = 24,
  KwAs = 25,
  KwMatch = 26,
  KwSelf = 27,
  KwExtern = 28,
  LuaBlock = 29,
  Ident = 30,
  Int = 31,
  Float = 32,
  Str = 33,
  Plus = 34,
  PlusEq = 35,
  Minus = 36,
  MinusEq = 37,
  Star = 38,
  StarEq = 39,
  Slash = 40,
  SlashEq = 41,
  Percent = 42,
  PercentEq = 43,
  Eq = 44,
  EqEq = 45,
  BangEq = 46,
  Lt = 47,
  LtEq = 48,
  Gt = 49,
  GtEq = 50,
  AndAnd = 51,
  OrOr = 52,
  Bang = 53,
  Amp = 54,
  Pipe = 55,
  Question = 56,
  QuestionQuestion = 57,
  QuestionDot = 58,
  Arrow = 59,
  FatArrow = 60,
  ColonColon = 61,
  Colon = 62,
  Semi = 63,
  Comma = 64,
  Dot = 65,
  DotDot = 66,
  DotDotEq = 67,
  Hash = 68,
  LParen = 69,
  RParen = 70,
  LBrace = 71,
  RBrace = 72,
  LBracket = 73,
  RBracket = 74,
  Eof = 75,
  Unknown = 76,
  SourceFile = 77,
  AnnotationDecl = 78,
  FnDecl = 79,
  StructDecl = 80,
  EnumDecl = 81,
  TraitDecl = 82,
  ImplDecl = 83,
  UseDecl = 84,
  ExternBlock = 85,
  Attribute = 86,
  MetaItem = 87,
  MetaValue = 88,
  Reserved89 = 89,
  ParamDecl = 90,
  GenericParams = 91,
  GenericParam = 92,
  WhereClause = 93,
  FieldDecl = 94,
  FieldList = 95,
  EnumVariant = 96,
  VariantList = 97,
  TraitMethodSig = 98,
  ExternFnDecl = 99,
  PathType = 100,
  RefType = 101,
  TupleType = 102,
  FnType = 103,
  NeverType = 104,
  TypeArgs = 105,
  Block = 106,
  LetStmt = 107,
  ExprStmt = 108,
  LuaStmt = 109,
  BinExpr = 110,
  UnaryExpr = 111,
  RangeExpr = 112,
  AssignExpr = 113,
  TryExpr = 114,
  CallExpr = 115,
  MethodCallExpr = 116,
  FieldExpr = 117,
  IndexExpr = 118,
  PathExpr = 119,
  LiteralExpr = 120,
  ParenExpr = 121,
  IfExpr = 122,
  MatchExpr = 123,
  MatchArm = 124,
  LoopExpr = 125,
  WhileStmt = 126,
  ForStmt = 127,
  ReturnStmt = 128,
  BreakStmt = 129,
  ContinueStmt = 130,
  StructLitExpr = 131,
  TableExpr = 132,
  TableEntry = 133,
  StructLitField = 134,
  ArrayExpr = 135,
  ClosureExpr = 136,
  ArgList = 137,
  Pattern = 138,
  ErrorNode = 139,
  Reserved140 = 140,
};

inline constexpr std::uint16_t SYNTAX_KIND_COUNT = 141;
inline constexpr std::uint16_t FIRST_NODE_KIND = 77;

static_assert(lex::TOKEN_KIND_COUNT == FIRST_NODE_KIND, "node kinds continue the lexer's token kinds");

// The binding of kinds to raw numbers in the tree. Every kind read out of a
// tree goes through from_raw, which stops the program with "invalid
// SyntaxKind raw value" above 140: trees are only ever built from valid kinds.
struct KezLanguage {
  static SyntaxKind kind_from_raw(std::uint16_t raw);
  static constexpr std::uint16_t kind_to_raw(SyntaxKind kind) { return static_cast<std::uint16_t>(kind); }
};

inline SyntaxKind from_token_kind(lex::TokenKind kind) {
  return static_cast<SyntaxKind>(static_cast<std::uint16_t>(kind));
}
inline bool is_token_kind(SyntaxKind kind) { return KezLanguage::kind_to_raw(kind) < FIRST_NODE_KIND; }
inline bool is_trivia(SyntaxKind kind) {
  return kind == SyntaxKind::Whitespace || kind == SyntaxKind::LineComment ||
         kind == SyntaxKind::BlockComment;
}
// The enumerator's name ("FnDecl", "Ident"), for dumps and test output.
std::string_view kind_name(SyntaxKind kind);

}  // namespace kez::syntax
