#pragma once
// The compiler's syntax tree of one file: the parser's output and the input
// of every later phase. Plain owned records; each tagged union derives from
// std::variant with its alternatives in tag order, so `index()` is the tag
// later phases compare, and `std::visit` / `std::get_if` work directly:
//
//   if (auto* call = std::get_if<ast::ExprKind::Call>(&expr.kind)) ...
//
// Nodes that later phases look up by identity carry a per-file id whose
// `local` part is drawn when the parser finishes the node, so ids come in
// post-order. Freeing never recurses along expression chains (see Expr).
//
// Folder compiler/ast, namespace kez::ast: the tree and its one walker
// (walk.hpp); its subfolder token/ holds kez::token, the source ranges.
// The parser in compiler/parser builds it with its file's id in every node
// id and range, and compiler/hir, compiler/typeck and compiler/codegen read
// it.
#include <cstddef>
#include <cstdint>
#include <compare>
#include <iterator>
#include <memory>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/core/cfg.hpp"
#include "compiler/ast/box.hpp"
#include "compiler/ast/token/token.hpp"

namespace kez::builtins {
struct StandardMetadata;  // filled by the resolution phase, never by the parser
}

namespace kez::ast {

using token::SourceRange;

// Per-file identity {file, local}; ordered by file, then local.
template <class Tag>
struct NodeId {
  std::uint32_t file = 0;
  std::uint32_t local = 0;
  friend auto operator<=>(const NodeId&, const NodeId&) = default;
};
using ExprId = NodeId<struct ExprTag>;
using PatternId = NodeId<struct PatternTag>;
using TypeId = NodeId<struct TypeTag>;
using GenericParamId = NodeId<struct GenericParamTag>;
using TraitRefId = NodeId<struct TraitRefTag>;

enum class BinOp : std::uint8_t {
  Add = 0,  // +
  Sub,      // -
  Mul,      // *
  Div,      // /
  Rem,      // %
  Eq,       // ==
  Ne,       // !=
  Lt,       // <
  Le,       // <=
  Gt,       // >
  Ge,       // >=
  And,      // &&
  Or,       // ||
  Coalesce, // ??
  In,       // in
};

enum class UnaryOp : std::uint8_t { Neg = 0, Not = 1 };

// The one-byte form of an absent assignment operator (plain `=`) wherever
// an assignment's operator is written out as a number.
inline constexpr std::uint8_t kPlainAssignOp = 255;

struct Expr;
struct Pattern;
struct Stmt;
struct Item;
struct ElseBranch;

// ---------------------------------------------------------------- types

struct Type;
namespace type_kind {
struct Named {
  std::string name;  // path segments joined with "::"
  List<Type> args;
  TypeId id;
};
struct Ref {
  Box<Type> inner;
  bool is_mut = false;
};
struct Fn {
  std::vector<Type> params;
  Box<Type> ret;  // Unit when no `->` is written
};
struct Tuple {
  std::vector<Type> elements;  // one or more
};
struct Never {};
struct Unit {};
}  // namespace type_kind

struct Type : std::variant<type_kind::Named, type_kind::Ref, type_kind::Fn, type_kind::Tuple,
                           type_kind::Never, type_kind::Unit> {
  using variant::variant;
  using Named = type_kind::Named;
  using Ref = type_kind::Ref;
  using Fn = type_kind::Fn;
  using Tuple = type_kind::Tuple;
  using Never = type_kind::Never;
  using Unit = type_kind::Unit;
};

// ---------------------------------------------------------------- blocks

// One flag per statement of a block: whether a blank line stands before it.
// Almost every block has a handful of statements, so up to 64 flags live in
// the object itself and only longer lists take a heap array. The storage is
// kept at 4-byte alignment so that a Block can pack its own flag after it.
class BlankLines {
 public:
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = bool;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = bool;
    const_iterator(const BlankLines* lines, std::size_t index) : lines_(lines), index_(index) {}
    bool operator*() const { return (*lines_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++index_;
      return old;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    const BlankLines* lines_;
    std::size_t index_;
  };

  BlankLines() = default;
  BlankLines(const BlankLines&);
  BlankLines(BlankLines&&) noexcept;
  BlankLines& operator=(const BlankLines&);
  BlankLines& operator=(BlankLines&&) noexcept;
  ~BlankLines();

  void push_back(bool blank);
  bool operator[](std::size_t index) const;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear();
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }
  friend bool operator==(const BlankLines&, const BlankLines&);

 private:
  static constexpr std::size_t kInline = 64;
  bool on_heap() const { return size_ > kInline; }
  std::uint64_t* words() const;  // the heap array; only when on_heap()
  void set_words(std::uint64_t* words);
  std::uint64_t inline_bits() const;
  void set_inline_bits(std::uint64_t bits);

  // The flags themselves (up to kInline), else a pointer to a heap array of
  // words whose length is the next power of two that holds size_ flags.
  alignas(4) unsigned char store_[8] = {};
  std::uint32_t size_ = 0;
};

struct Block {
  std::vector<Stmt> stmts;
  Box<Expr> tail;                  // empty when there is no tail
  BlankLines blank_before;         // one per statement
  bool tail_blank_before = false;

  Block();
  Block(const Block&);
  Block(Block&&) noexcept;
  Block& operator=(const Block&);
  Block& operator=(Block&&) noexcept;
  ~Block();
};

// ---------------------------------------------------------------- patterns

namespace pattern_kind {
struct Wildcard {};
struct Binding {
  std::string name;
  SourceRange name_range;
};
// An Int, Float, Str or Bool expression, or Neg over one of these.
struct Literal {
  Box<Expr> expr;
};
struct Range {
  Box<Expr> lo;
  Box<Expr> hi;
  bool inclusive = false;
};
struct Path {
  std::vector<std::string> segments;
  PatternId id;
};
struct TupleStruct {
  std::vector<std::string> path;
  std::vector<Pattern> elements;
  PatternId id;
};
struct Struct {
  std::vector<std::string> path;
  std::vector<std::pair<std::string, Pattern>> fields;
  bool rest = false;  // `..` closes the list
  PatternId id;
};
}  // namespace pattern_kind

struct Pattern
    : std::variant<pattern_kind::Wildcard, pattern_kind::Binding, pattern_kind::Literal,
                   pattern_kind::Range, pattern_kind::Path, pattern_kind::TupleStruct,
                   pattern_kind::Struct> {
  using variant::variant;
  using Wildcard = pattern_kind::Wildcard;
  using Binding = pattern_kind::Binding;
  using Literal = pattern_kind::Literal;
  using Range = pattern_kind::Range;
  using Path = pattern_kind::Path;
  using TupleStruct = pattern_kind::TupleStruct;
  using Struct = pattern_kind::Struct;
};

// ---------------------------------------------------------------- expressions

struct MatchArm;
struct ClosureParam {
  std::string name;
  SourceRange name_range;
  Box<Type> ty;  // empty when not written
};

namespace closure_body {
// Boxed: closures are rare, and a block held in place made the closure one
// of the largest kinds, setting the size of every expression.
struct Block {
  Box<ast::Block> block;  // always present
};
struct Expr {
  Box<ast::Expr> expr;
};
}  // namespace closure_body

struct ClosureBody : std::variant<closure_body::Block, closure_body::Expr> {
  using variant::variant;
  using Block = closure_body::Block;
  using Expr = closure_body::Expr;
};

// The segments of a path expression, in order. Nearly every path
// expression names one local or item, so a single segment is held in place
// and only a longer path takes a heap array; either way the segments are
// contiguous and read like a vector of them.
//
// Without a heap array the node holds exactly one segment; no segments at
// all, which only a default-built path has, take an empty heap array, so
// that the path expression needs no flag of its own and stays within the
// expression size.
class Segments {
 public:
  Segments() { many_.emplace(); }
  explicit Segments(std::string one) : one_(std::move(one)) {}
  // The one segment copied straight from the source text.
  Segments(std::in_place_t, std::string_view one) : one_(one) {}
  Segments(std::vector<std::string> segments);
  Segments(std::initializer_list<std::string> segments) : Segments(std::vector<std::string>(segments)) {}

  std::size_t size() const { return many_ ? many_->size() : 1; }
  bool empty() const { return size() == 0; }
  const std::string* data() const { return many_ ? many_->data() : &one_; }
  const std::string* begin() const { return data(); }
  const std::string* end() const { return data() + size(); }
  const std::string& operator[](std::size_t index) const { return data()[index]; }
  const std::string& front() const { return data()[0]; }
  const std::string& back() const { return data()[size() - 1]; }
  operator std::span<const std::string>() const { return {data(), size()}; }
  friend bool operator==(const Segments& a, const Segments& b);

 private:
  std::string one_;                     // the only segment, without many_
  Box<std::vector<std::string>> many_;  // all of them, when there are none or two or more
};

namespace expr_kind {
struct Int {
  std::string text;  // as written: underscores and 0x/0b prefixes kept
};
struct Float {
  std::string text;
};
struct Str {
  std::string text;  // both quotes included, escapes unprocessed
};
struct Bool {
  bool value = false;
};
struct VecLit {
  std::vector<Expr> elements;
};
struct Closure {
  List<ClosureParam> params;
  // Boxed: a written return type is rare, and held in place it made the
  // closure the largest kind, setting the size of every expression.
  Box<Type> return_type;  // empty when no `->` is written
  ClosureBody body;
};
struct Path {
  Segments segments;
};
struct Unary {
  UnaryOp op = UnaryOp::Neg;
  Box<Expr> operand;
};
struct Binary {
  BinOp op = BinOp::Add;
  Box<Expr> lhs;
  Box<Expr> rhs;
};
// Boxed, as the blocks of `if` are: held in place a block made the loop one
// of the largest kinds, setting the size of every expression.
struct Loop {
  Box<ast::Block> body;  // always present
};
struct Call {
  Box<Expr> callee;
  std::vector<Expr> args;
};
// What a method call says after its `.` or `?.` that does not fit in the
// call itself: the method's name, where it stands, and the rarely written
// turbofish. Held in place these made the method call the largest kind,
// setting the size of every expression; one small box per call costs less.
struct MethodCallExtra {
  std::string method;
  RareList<Type> turbofish;  // empty when none is written
  // Where the name stands; its length follows from the name and its file
  // from the expression, as for a field.
  std::uint32_t method_start = 0;
  std::uint32_t method_line = 0;
  bool optional = false;  // `?.`
};
struct MethodCall {
  Box<Expr> receiver;
  std::vector<Expr> args;
  Box<MethodCallExtra> extra;  // always present

  bool optional() const { return extra->optional; }
  SourceRange method_range(std::uint32_t file) const {
    return SourceRange{extra->method_start, static_cast<std::uint32_t>(extra->method.size()),
                       extra->method_line, file};
  }
};
// What a field access says after its `.` or `?.`: the name and where it
// stands (its length is the name's and its file the expression's own). Held
// in place with the base these made the field the largest kind, setting the
// size of every expression.
struct FieldExtra {
  std::string name;
  std::uint32_t name_start = 0;
  std::uint32_t name_line = 0;
  bool optional = false;  // `?.`
};
struct Field {
  Box<Expr> base;
  Box<FieldExtra> extra;  // always present

  const std::string& name() const { return extra->name; }
  bool optional() const { return extra->optional; }
  SourceRange name_range(std::uint32_t file) const {
    return SourceRange{extra->name_start, static_cast<std::uint32_t>(extra->name.size()), extra->name_line,
                       file};
  }
};
struct StructLit {
  List<std::string> path;
  // The shorthand `{ x }` stores a one-segment Path expression whose range
  // is the name token.
  std::vector<std::pair<std::string, Expr>> fields;
};
struct MapLit {
  std::vector<std::pair<Expr, Expr>> entries;
};
struct Try {
  Box<Expr> inner;
};
struct Match {
  Box<Expr> scrutinee;
  std::vector<MatchArm> arms;
};
struct Range {
  Box<Expr> lo;
  Box<Expr> hi;
  bool inclusive = false;  // `..=`
};
struct Index {
  Box<Expr> base;
  Box<Expr> index;
};
// The blocks of `if` and `if let` are boxed: held in place they made these
// kinds larger than the common ones, setting the size of every expression.
struct If {
  Box<Expr> cond;
  Box<ast::Block> then_block;   // always present
  Box<ElseBranch> else_branch;  // empty without `else`
};
struct IfLet {
  Box<Pattern> pattern;
  Box<Expr> value;
  Box<ast::Block> then_block;  // always present
  Box<ElseBranch> else_branch;
};
struct Block {
  Box<ast::Block> block;  // always present; boxed as a loop's body is
};
struct Assign {
  Box<Expr> target;
  Box<Expr> value;
  std::optional<BinOp> op;  // absent for plain `=`; Add..Rem for `+=`..`%=`
};
}  // namespace expr_kind

struct ExprKind
    : std::variant<expr_kind::Int, expr_kind::Float, expr_kind::Str, expr_kind::Bool,
                   expr_kind::VecLit, expr_kind::Closure, expr_kind::Path, expr_kind::Unary,
                   expr_kind::Binary, expr_kind::Loop, expr_kind::Call, expr_kind::MethodCall,
                   expr_kind::Field, expr_kind::StructLit, expr_kind::MapLit, expr_kind::Try,
                   expr_kind::Match, expr_kind::Range, expr_kind::Index, expr_kind::If,
                   expr_kind::IfLet, expr_kind::Block, expr_kind::Assign> {
  using variant::variant;
  using Int = expr_kind::Int;
  using Float = expr_kind::Float;
  using Str = expr_kind::Str;
  using Bool = expr_kind::Bool;
  using VecLit = expr_kind::VecLit;
  using Closure = expr_kind::Closure;
  using Path = expr_kind::Path;
  using Unary = expr_kind::Unary;
  using Binary = expr_kind::Binary;
  using Loop = expr_kind::Loop;
  using Call = expr_kind::Call;
  using MethodCall = expr_kind::MethodCall;
  using Field = expr_kind::Field;
  using StructLit = expr_kind::StructLit;
  using MapLit = expr_kind::MapLit;
  using Try = expr_kind::Try;
  using Match = expr_kind::Match;
  using Range = expr_kind::Range;
  using Index = expr_kind::Index;
  using If = expr_kind::If;
  using IfLet = expr_kind::IfLet;
  using Block = expr_kind::Block;
  using Assign = expr_kind::Assign;

  // Tags of the kinds that need no `;` in statement position.
  static constexpr std::size_t kLoopTag = 9, kMatchTag = 16, kIfTag = 19, kIfLetTag = 20,
                               kBlockTag = 21;
};

// Loop, Match, If, IfLet and Block stand as statements without `;`.
bool is_block_like(const ExprKind& kind);

// An expression node. Left-associative operator chains, postfix chains and
// `else if` chains can be hundreds of thousands of nodes deep within the
// token budget, so the destructor releases the subtree with an explicit
// work list instead of recursing. Copying recurses; deep copies belong on
// the large stack (common/core/large_stack.hpp).
struct Expr {
  ExprKind kind;
  ExprId id;
  SourceRange range;

  Expr();
  Expr(ExprKind kind, ExprId id, SourceRange range);
  Expr(const Expr&);
  Expr(Expr&&) noexcept;
  Expr& operator=(const Expr&);
  Expr& operator=(Expr&&) noexcept;
  ~Expr();
};

struct MatchArm {
  std::vector<Pattern> patterns;  // one or more `|` alternatives, in order
  Expr body;
  Box<Expr> guard;  // the condition after `if`; empty without one
};

namespace else_branch {
struct Block {
  ast::Block block;
};
// An expression of kind If or IfLet, with its own id and range.
struct If {
  Expr expr;
};
}  // namespace else_branch

struct ElseBranch : std::variant<else_branch::Block, else_branch::If> {
  using variant::variant;
  using Block = else_branch::Block;
  using If = else_branch::If;
};

// ---------------------------------------------------------------- statements

namespace stmt_kind {
struct Lua {
  SourceRange range;  // the whole `lua! { ... }` token
  std::string code;   // text strictly between the first `{` and the last `}`
};
struct Let {
  std::string name;
  SourceRange name_range;
  bool is_mut = false;
  Box<Type> ty;  // empty when not written
  ast::Expr init;
};
struct Expr {
  ast::Expr expr;
};
struct Return {
  std::optional<ast::Expr> value;
};
struct While {
  ast::Expr cond;
  ast::Block body;
};
// Never produced by the parser; later phases build it as a loop body.
struct Loop {
  ast::Block body;
};
struct For {
  std::string name;
  SourceRange name_range;
  // Boxed: a `for` is rare beside the lets and expressions that share its
  // statement size.
  Box<ast::Expr> iterable;
  ast::Block body;
};
struct WhileLet {
  Box<Pattern> pattern;
  ast::Expr value;
  ast::Block body;
};
// `range` is the keyword's: a `break` or `continue` outside every loop is
// reported there.
struct Break {
  std::optional<ast::Expr> value;
  SourceRange range;
};
struct Continue {
  SourceRange range;
};
}  // namespace stmt_kind

struct Stmt : std::variant<stmt_kind::Lua, stmt_kind::Let, stmt_kind::Expr, stmt_kind::Return,
                           stmt_kind::While, stmt_kind::Loop, stmt_kind::For, stmt_kind::WhileLet,
                           stmt_kind::Break, stmt_kind::Continue> {
  using variant::variant;
  using Lua = stmt_kind::Lua;
  using Let = stmt_kind::Let;
  using Expr = stmt_kind::Expr;
  using Return = stmt_kind::Return;
  using While = stmt_kind::While;
  using Loop = stmt_kind::Loop;
  using For = stmt_kind::For;
  using WhileLet = stmt_kind::WhileLet;
  using Break = stmt_kind::Break;
  using Continue = stmt_kind::Continue;
};

// ---------------------------------------------------------------- items

struct TraitRef {
  std::string path;  // segments joined with "::"
  TraitRefId id;
  std::vector<Type> args;  // the trait's type arguments, as written
};

struct GenericParam {
  std::string name;
  std::vector<TraitRef> bounds;  // `where` bounds merged in
  GenericParamId id;
};

struct Param {
  std::string name;
  Type ty;
  SourceRange name_range;
};

struct Field {
  std::string name;
  SourceRange name_range;
  std::vector<core::Attribute> attributes;
  std::optional<std::string> doc;
  Type ty;
};

namespace variant_kind {
struct Unit {};
struct Tuple {
  std::vector<Type> types;
};
struct Struct {
  std::vector<Field> fields;
};
}  // namespace variant_kind

struct VariantKind : std::variant<variant_kind::Unit, variant_kind::Tuple, variant_kind::Struct> {
  using variant::variant;
  using Unit = variant_kind::Unit;
  using Tuple = variant_kind::Tuple;
  using Struct = variant_kind::Struct;
};

struct Variant {
  std::string name;
  std::vector<core::Attribute> attributes;
  std::optional<std::string> doc;
  VariantKind kind;
  SourceRange name_range;
};

struct UseImport {
  std::vector<std::string> path;
  std::optional<std::string> alias;
};

struct FnDecl {
  std::string name;
  SourceRange name_range;
  std::vector<core::Attribute> attributes;
  std::optional<std::string> doc;
  std::vector<GenericParam> generics;
  // What the method's `where` clause bounds of its impl's parameters: one
  // entry per parameter named there, under that parameter's name and id,
  // with only the bounds written here (they hold in this method alone).
  std::vector<GenericParam> owner_bounds;
  std::vector<Param> params;  // the receiver is not among them
  Box<Type> return_type;      // empty when no `->` is written
  Block body;
  bool is_pub = false;
  bool has_self = false;  // `self`, `&self` or `&mut self`
  bool self_mut = false;  // only `&mut self`
};

struct TraitMethod {
  std::string name;
  SourceRange name_range;
  std::vector<core::Attribute> attributes;
  std::optional<std::string> doc;
  std::vector<GenericParam> generics;
  // As for an impl's method, of the trait's parameters.
  std::vector<GenericParam> owner_bounds;
  std::vector<Param> params;
  Box<Type> return_type;
  bool has_self = false;
  bool self_mut = false;
  std::optional<Block> body;  // absent when the signature ends with `;`
};

struct TraitDecl {
  std::string name;
  std::vector<core::Attribute> attributes;
  std::vector<GenericParam> generics;
  std::vector<TraitMethod> methods;
  std::optional<std::string> doc;
  bool is_pub = false;
};

struct ExternFn {
  std::string name;
  SourceRange name_range;
  std::vector<core::Attribute> attributes;
  std::optional<std::string> doc;
  std::vector<GenericParam> generics;
  std::vector<Param> params;
  Box<Type> return_type;
  bool variadic = false;  // the list ends with `..` or `...`
};

// File order of items and top-level statements: an index into the owning
// item list or into the owning block's statements.
namespace chunk_entry {
struct Item {
  std::size_t index = 0;
  friend bool operator==(const Item&, const Item&) = default;
};
struct Stmt {
  std::size_t index = 0;
  friend bool operator==(const Stmt&, const Stmt&) = default;
};
}  // namespace chunk_entry

struct ChunkEntry : std::variant<chunk_entry::Item, chunk_entry::Stmt> {
  using variant::variant;
  using Item = chunk_entry::Item;
  using Stmt = chunk_entry::Stmt;
};

namespace item_kind {
struct Annotation {
  std::string name;
  SourceRange name_range;
  std::vector<core::Attribute> attributes;
  std::vector<Param> params;
  std::optional<std::string> doc;
  bool is_pub = false;
};
struct Struct {
  std::string name;
  std::vector<core::Attribute> attributes;
  std::vector<GenericParam> generics;
  std::vector<Field> fields;  // empty for both `struct S;` and `struct S {}`
  std::optional<std::string> doc;
  bool is_pub = false;
  SourceRange name_range;
};
struct Enum {
  std::string name;
  std::vector<core::Attribute> attributes;
  std::vector<GenericParam> generics;
  std::vector<Variant> variants;
  std::optional<std::string> doc;
  bool is_pub = false;
  SourceRange name_range;
};
struct Impl {
  std::vector<core::Attribute> attributes;
  std::vector<GenericParam> generics;
  std::string self_type;                  // after `for`, or the only name
  std::optional<std::string> trait_name;  // before `for`
  std::vector<FnDecl> methods;
  // The self type's written type arguments, by position: the name when an
  // argument is a single identifier (`impl<A, B> P<B, A>`), else "".
  std::vector<std::string> self_type_args;
  // The same arguments as written types, and the trait's (`impl Tr<i64>
  // for P`): an impl for P<&dyn Scale> or P<Vec<i64>> is for that type.
  std::vector<Type> self_type_arg_types;
  std::vector<Type> trait_arg_types;
  // The first token of the self type's and of the trait's name as written,
  // so that reports about an impl with no methods still point into its file.
  SourceRange self_range;
  SourceRange trait_range;
};
struct Extern {
  std::vector<core::Attribute> attributes;
  std::string abi = "C";  // "C" when the source names none
  std::vector<ExternFn> functions;
  std::optional<std::string> doc;
};
// Built by the resolution phase and the driver, never by the parser, to nest
// one file's contents inside another program.
struct Module {
  std::string name;
  std::vector<core::Attribute> attributes;
  std::vector<ast::Item> items;
  ast::Block body;
  std::vector<ChunkEntry> chunks;
  std::optional<std::string> doc;
  bool file_backed = false;  // read from its own file on disk
  // The id of that file. Its items alone cannot always tell: enums,
  // `use` items and extern blocks carry no file of their own.
  std::optional<std::uint32_t> file;
  bool is_pub = false;
  bool declaration = false;  // read from declaration files
};
struct Use {
  std::vector<core::Attribute> attributes;
  std::vector<UseImport> imports;
};
}  // namespace item_kind

struct Item : std::variant<item_kind::Annotation, FnDecl, item_kind::Struct, item_kind::Enum,
                           item_kind::Impl, TraitDecl, item_kind::Extern, item_kind::Module,
                           item_kind::Use> {
  using variant::variant;
  using Annotation = item_kind::Annotation;
  using Fn = FnDecl;
  using Struct = item_kind::Struct;
  using Enum = item_kind::Enum;
  using Impl = item_kind::Impl;
  using Trait = TraitDecl;
  using Extern = item_kind::Extern;
  using Module = item_kind::Module;
  using Use = item_kind::Use;

  // Replaces the item's attribute list, whatever its kind.
  void set_attributes(std::vector<core::Attribute> attributes);
  const std::vector<core::Attribute>& attributes() const;
};

// ---------------------------------------------------------------- program

struct Program {
  // Always absent as parsed; the driver fills it.
  std::shared_ptr<const builtins::StandardMetadata> standard;
  std::vector<Item> items;
  Block body;  // top-level statements; as parsed no tail
  std::vector<ChunkEntry> chunks;
  bool declaration = false;  // never set by the parser
};

}  // namespace kez::ast
