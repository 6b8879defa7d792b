#pragma once
// The lowered form of the code one definition owns: a function's or
// method's parameters and body block, or a file's top-level statements (its
// chunk). A `Body` is a flat tree of expressions, patterns, local bindings and
// name references addressed by 32-bit ids, allocated children first, so a
// parent's id is above its parts' ids and later analyses keep per-id tables
// as plain vectors. A body holds no positions and compares structurally: an
// edit that only moves code yields an equal body, which lets the database keep
// the analyses cached for it. Every position lives in the `BodySourceMap`
// beside it: the range of every id, and in reverse the ids lowered from a
// range, which is how editor features find what lies under the cursor.
//
// A body is always produced, even for broken text: absent pieces become
// `Expr::Missing`, `Pat::Missing` and nameless bindings or name references
// placed at a zero-width range where the piece would be typed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <type_traits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/core/core.hpp"
#include "server/analysis/ids.hpp"
#include "server/analysis/signature.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::analysis {

struct ExprIdTag {
  static constexpr std::string_view name = "ExprId";
};
struct PatIdTag {
  static constexpr std::string_view name = "PatId";
};
struct BindingIdTag {
  static constexpr std::string_view name = "BindingId";
};
struct NameRefIdTag {
  static constexpr std::string_view name = "NameRefId";
};
// Positions in one body's lists; meaningful only with the body they came from.
using ExprId = U32Id<ExprIdTag>;
using PatId = U32Id<PatIdTag>;
using BindingId = U32Id<BindingIdTag>;
using NameRefId = U32Id<NameRefIdTag>;

// The first id past the 32-bit space; checked before every allocation.
void check_body_id_space(std::size_t next_index);
// An id used with a body it did not come from: a broken invariant, stopped
// with a fixed message rather than read out of bounds.
[[noreturn]] void body_id_out_of_range();
// A range given to a list of another file's ranges.
[[noreturn]] void source_range_of_another_file();

template <class V>
const typename V::value_type& body_entry(const V& list, std::uint32_t index) {
  if (index >= list.size()) body_id_out_of_range();
  return list[index];
}

// Gives back a list's room past its items once that room is more than a
// sixteenth of them. A lowered body stays cached, so doubling's slack is
// not kept; but a list reserved a little larger than it came out is, as
// dropping that sliver would copy the whole list once more.
template <class T>
void trim_slack(std::vector<T>& list) {
  if (list.capacity() - list.size() > list.size() / 16 + 16) list.shrink_to_fit();
}

// Lists of an earlier lowering at least this long are given their room
// ahead when the body is lowered again (`BodyLowerer::reserve_like`):
// growing them by doubling would copy them, and trimming the doubled room
// copy them once more.
inline constexpr std::size_t kReservedListItems = 1024;

// A growable list addressed by a 32-bit id.
template <class T, class Id>
class Arena {
 public:
  // Stops the program once the id space is used up (never for real files).
  Id alloc(T value);
  const T& operator[](Id id) const { return body_entry(items_, id.value); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(items_.size()); }
  bool empty() const { return items_.empty(); }
  void reserve(std::size_t count) { items_.reserve(count); }
  std::size_t capacity() const { return items_.capacity(); }
  // Gives back the room past the items when it is more than a sliver.
  void trim() { trim_slack(items_); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  friend bool operator==(const Arena&, const Arena&) = default;

 private:
  std::vector<T> items_;
};

template <class T, class Id>
Id Arena<T, Id>::alloc(T value) {
  check_body_id_space(items_.size());
  items_.push_back(std::move(value));
  return Id(static_cast<std::uint32_t>(items_.size() - 1));
}

enum class BindingKind : std::uint8_t {
  SelfParam = 0,
  Param = 1,
  ClosureParam = 2,
  Let = 3,
  For = 4,
  Pattern = 5,
};


enum class NameRefKind : std::uint8_t {
  PathSegment = 0,
  MethodName = 1,
  FieldName = 2,
  StructPath = 3,
  StructField = 4,
  PatternPath = 5,
  PatternField = 6,
};

// One occurrence of a name that later analyses resolve.
struct NameRef {
  std::optional<std::string> name;  // absent when the token is missing
  NameRefKind kind = NameRefKind::PathSegment;

  friend bool operator==(const NameRef&, const NameRef&) = default;
};

enum class LiteralKind : std::uint8_t { Int = 0, Float = 1, String = 2, Bool = 3 };

enum class BinaryOp : std::uint8_t {
  Add = 0,
  Sub = 1,
  Mul = 2,
  Div = 3,
  Rem = 4,
  Eq = 5,
  Ne = 6,
  Lt = 7,
  Le = 8,
  Gt = 9,
  Ge = 10,
  And = 11,
  Or = 12,
  Coalesce = 13,
  In = 14,
  Missing = 15,
};
// The operator as diagnostics print it: "+", "??", "in", "<missing>".
std::string_view binary_op_text(BinaryOp op);

enum class UnaryOp : std::uint8_t { Negate = 0, Not = 1, Missing = 2 };
// The operator's printed form is its name: "Negate", "Not", "Missing".
std::string_view unary_op_text(UnaryOp op);

// The condition of an `if` or a `while`.
struct Condition {
  struct Expr {
    ExprId expr;
    friend bool operator==(const Expr&, const Expr&) = default;
  };
  // `if let` and `while let`: the pattern and the value it is matched against.
  struct Let {
    PatId pat;
    ExprId value;
    friend bool operator==(const Let&, const Let&) = default;
  };
  std::variant<Expr, Let> value;

  friend bool operator==(const Condition&, const Condition&) = default;
};

struct Stmt {
  struct Let {
    BindingId binding;
    ExprId init;  // Expr::Missing when the initializer is absent
    friend bool operator==(const Let&, const Let&) = default;
  };
  struct Expr {
    ExprId expr;
    bool has_semicolon = false;
    friend bool operator==(const Expr&, const Expr&) = default;
  };
  struct Return {
    std::optional<ExprId> value;
    friend bool operator==(const Return&, const Return&) = default;
  };
  struct While {
    Condition condition;
    ExprId body;
    friend bool operator==(const While&, const While&) = default;
  };
  struct Loop {
    ExprId body;
    friend bool operator==(const Loop&, const Loop&) = default;
  };
  // A `for` binds exactly one name, never a pattern.
  struct For {
    BindingId binding;
    ExprId iterable;
    ExprId body;
    friend bool operator==(const For&, const For&) = default;
  };
  // `exit` numbers the body's `break` and `continue` statements in
  // lowering order: their place is in the source map (`exit_ranges`), so a
  // body moved in its file still compares equal.
  struct Break {
    std::optional<ExprId> value;
    std::uint32_t exit = 0;
    friend bool operator==(const Break&, const Break&) = default;
  };
  struct Continue {
    std::uint32_t exit = 0;
    friend bool operator==(const Continue&, const Continue&) = default;
  };
  using Kind = std::variant<Let, Expr, Return, While, Loop, For, Break, Continue>;
  Kind kind;

  friend bool operator==(const Stmt&, const Stmt&) = default;
};

struct MatchArm {
  std::vector<PatId> pats;  // the alternatives; never empty
  std::optional<ExprId> guard;
  ExprId body;

  friend bool operator==(const MatchArm&, const MatchArm&) = default;
};

struct FieldInit {
  NameRefId name;  // NameRefKind::StructField
  ExprId value;
  // Written as a bare name; the value is then a one-segment Expr::Path of it.
  bool shorthand = false;

  friend bool operator==(const FieldInit&, const FieldInit&) = default;
};

// A written type kept apart from the record that names it (a closure's
// return type, a local's annotation) and read as an optional `TypeRef`:
// held in place it made every expression as large as a closure and every
// binding four times its size. Immutable once made, so copies share it.
class WrittenType {
 public:
  WrittenType() = default;
  WrittenType(std::nullopt_t) {}
  WrittenType(TypeRef type) : type_(std::make_shared<const std::optional<TypeRef>>(std::move(type))) {}
  WrittenType(std::optional<TypeRef> type) {
    if (type) type_ = std::make_shared<const std::optional<TypeRef>>(std::move(type));
  }

  operator const std::optional<TypeRef>&() const { return type_ ? *type_ : none(); }
  explicit operator bool() const { return type_ != nullptr; }
  const TypeRef& operator*() const { return **type_; }
  const TypeRef* operator->() const { return &**type_; }

  friend bool operator==(const WrittenType& a, const WrittenType& b) {
    return static_cast<const std::optional<TypeRef>&>(a) == static_cast<const std::optional<TypeRef>&>(b);
  }

 private:
  static const std::optional<TypeRef>& none() {
    static const std::optional<TypeRef> empty;
    return empty;
  }
  std::shared_ptr<const std::optional<TypeRef>> type_;
};

// One local variable or parameter.
struct Binding {
  std::optional<std::string> name;  // absent where the source has no name token
  WrittenType type_ref;  // the written type; parameters always carry one
  bool is_mutable = false;
  BindingKind kind = BindingKind::Let;

  friend bool operator==(const Binding&, const Binding&) = default;
};

// A literal's text as written, in 16 bytes: up to 12 bytes in place (a
// number, a short string), a longer text on the heap. A `std::string` made
// every literal, and with it every expression, 16 bytes larger.
class LiteralText {
 public:
  LiteralText() = default;
  LiteralText(std::string_view text) { assign(text); }
  LiteralText(const std::string& text) : LiteralText(std::string_view(text)) {}
  LiteralText(const char* text) : LiteralText(std::string_view(text)) {}
  LiteralText(const LiteralText& other) : LiteralText(other.view()) {}
  LiteralText(LiteralText&& other) noexcept : size_(other.size_) {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.size_ = 0;
  }
  LiteralText& operator=(const LiteralText& other) {
    if (this != &other) {
      LiteralText copy(other);
      swap(copy);
    }
    return *this;
  }
  LiteralText& operator=(LiteralText&& other) noexcept {
    LiteralText moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~LiteralText() {
    if (!in_place()) delete[] heap();
  }

  std::string_view view() const { return {in_place() ? bytes_ : heap(), size_}; }
  operator std::string_view() const { return view(); }
  operator std::string() const { return std::string(view()); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char operator[](std::size_t at) const { return view()[at]; }
  char front() const { return view().front(); }
  char back() const { return view().back(); }
  std::size_t find(std::string_view part, std::size_t from = 0) const { return view().find(part, from); }
  std::size_t find_first_of(std::string_view chars, std::size_t from = 0) const {
    return view().find_first_of(chars, from);
  }
  std::string_view substr(std::size_t from, std::size_t count = std::string_view::npos) const {
    return view().substr(from, count);
  }
  bool starts_with(std::string_view part) const { return view().starts_with(part); }
  bool ends_with(std::string_view part) const { return view().ends_with(part); }

  friend bool operator==(const LiteralText& a, const LiteralText& b) { return a.view() == b.view(); }
  friend bool operator==(const LiteralText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const LiteralText& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const LiteralText& a, const std::string& b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const LiteralText& text) { return out << text.view(); }

 private:
  static constexpr std::size_t kInPlace = 12;
  bool in_place() const { return size_ <= kInPlace; }
  const char* heap() const {
    const char* out = nullptr;
    std::memcpy(&out, bytes_, sizeof out);
    return out;
  }
  void assign(std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) body_id_out_of_range();
    size_ = static_cast<std::uint32_t>(text.size());
    if (in_place()) {
      std::memcpy(bytes_, text.data(), text.size());
      return;
    }
    char* out = new char[text.size()];
    std::memcpy(out, text.data(), text.size());
    std::memcpy(bytes_, &out, sizeof out);
  }
  void swap(LiteralText& other) noexcept {
    std::swap(size_, other.size_);
    char held[kInPlace];
    std::memcpy(held, bytes_, kInPlace);
    std::memcpy(bytes_, other.bytes_, kInPlace);
    std::memcpy(other.bytes_, held, kInPlace);
  }

  std::uint32_t size_ = 0;
  char bytes_[kInPlace] = {};
};
static_assert(sizeof(LiteralText) == 16);

// A kind of expression kept on the heap and read through `Expr::get` as if
// held in place. An expression is as large as its largest kind held in
// place, so the kinds that hold several lists or an optional tail (calls,
// blocks, closures, ...) live here, and the most frequent ones (names,
// literals, operators) cost a third of what they did. Copies are deep; a
// moved-from one is only destroyed or assigned.
template <class T>
class OutOfLine {
 public:
  OutOfLine(T value) : value_(std::make_unique<T>(std::move(value))) {}
  OutOfLine(const OutOfLine& other) : value_(std::make_unique<T>(*other.value_)) {}
  OutOfLine(OutOfLine&&) noexcept = default;
  OutOfLine& operator=(const OutOfLine& other) {
    value_ = std::make_unique<T>(*other.value_);
    return *this;
  }
  OutOfLine& operator=(OutOfLine&&) noexcept = default;
  ~OutOfLine() = default;

  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }

  friend bool operator==(const OutOfLine& a, const OutOfLine& b) { return *a.value_ == *b.value_; }

 private:
  std::unique_ptr<T> value_;
};

template <class T>
inline constexpr bool is_out_of_line = false;
template <class T>
inline constexpr bool is_out_of_line<OutOfLine<T>> = true;

struct Expr {
  // An expression that the source lacks or that lowering cannot represent.
  struct Missing {
    friend bool operator==(const Missing&, const Missing&) = default;
  };
  struct Literal {
    LiteralText text;  // as written: a string keeps its quotes and escapes
    LiteralKind kind = LiteralKind::Int;
    friend bool operator==(const Literal&, const Literal&) = default;
  };
  struct Path {
    std::vector<NameRefId> segments;  // NameRefKind::PathSegment; never empty
    friend bool operator==(const Path&, const Path&) = default;
  };
  struct Unary {
    ExprId operand;
    UnaryOp op = UnaryOp::Missing;
    friend bool operator==(const Unary&, const Unary&) = default;
  };
  struct Binary {
    ExprId lhs;
    ExprId rhs;
    BinaryOp op = BinaryOp::Missing;
    friend bool operator==(const Binary&, const Binary&) = default;
  };
  struct Range {
    ExprId low;
    ExprId high;
    bool inclusive = false;
    friend bool operator==(const Range&, const Range&) = default;
  };
  struct Closure {
    std::vector<BindingId> params;  // BindingKind::ClosureParam
    WrittenType ret_type;
    ExprId body;
    friend bool operator==(const Closure&, const Closure&) = default;
  };
  struct Loop {
    ExprId body;
    friend bool operator==(const Loop&, const Loop&) = default;
  };
  struct Assign {
    ExprId target;
    ExprId value;
    std::optional<BinaryOp> op;  // absent for `=`; Add to Rem for `+=` to `%=`
    friend bool operator==(const Assign&, const Assign&) = default;
  };
  struct Try {
    ExprId operand;
    friend bool operator==(const Try&, const Try&) = default;
  };
  struct Call {
    ExprId callee;
    std::vector<ExprId> args;
    friend bool operator==(const Call&, const Call&) = default;
  };
  struct MethodCall {
    ExprId receiver;
    NameRefId method;  // NameRefKind::MethodName
    std::vector<TypeRef> type_args;
    std::vector<ExprId> args;
    bool optional = false;  // written with `?.`
    friend bool operator==(const MethodCall&, const MethodCall&) = default;
  };
  struct Field {
    ExprId receiver;
    NameRefId field;  // NameRefKind::FieldName
    bool optional = false;
    friend bool operator==(const Field&, const Field&) = default;
  };
  struct Index {
    ExprId base;
    ExprId index;
    friend bool operator==(const Index&, const Index&) = default;
  };
  struct Paren {
    ExprId inner;
    friend bool operator==(const Paren&, const Paren&) = default;
  };
  struct If {
    Condition condition;
    ExprId then_branch;
    std::optional<ExprId> else_branch;  // an `else if` is a nested If
    friend bool operator==(const If&, const If&) = default;
  };
  struct Match {
    ExprId scrutinee;
    std::vector<MatchArm> arms;
    friend bool operator==(const Match&, const Match&) = default;
  };
  struct StructLit {
    std::vector<NameRefId> path;  // NameRefKind::StructPath; never empty
    std::vector<FieldInit> fields;
    friend bool operator==(const StructLit&, const StructLit&) = default;
  };
  struct Table {
    std::vector<std::pair<ExprId, ExprId>> entries;  // key, value
    friend bool operator==(const Table&, const Table&) = default;
  };
  struct Array {
    std::vector<ExprId> elements;
    friend bool operator==(const Array&, const Array&) = default;
  };
  struct Block {
    std::vector<Stmt> stmts;
    std::optional<ExprId> tail;  // the block's value
    friend bool operator==(const Block&, const Block&) = default;
  };
  // Made from any kind, which then goes where the list below keeps it.
  using Kind = std::variant<Missing, Literal, Path, Unary, Binary, Range, OutOfLine<Closure>, Loop, Assign, Try,
                            OutOfLine<Call>, OutOfLine<MethodCall>, Field, Index, Paren, OutOfLine<If>,
                            OutOfLine<Match>, OutOfLine<StructLit>, Table, Array, OutOfLine<Block>>;
  Kind kind;

  template <class T>
  const T* get() const {
    if constexpr (std::is_constructible_v<Kind, std::in_place_type_t<OutOfLine<T>>, T>) {
      const OutOfLine<T>* held = std::get_if<OutOfLine<T>>(&kind);
      return held != nullptr ? &**held : nullptr;
    } else {
      return std::get_if<T>(&kind);
    }
  }
  // Calls `f` with the kind, read through where it is kept.
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit(
        [&f](const auto& held) -> decltype(auto) {
          if constexpr (is_out_of_line<std::decay_t<decltype(held)>>) {
            return f(*held);
          } else {
            return f(held);
          }
        },
        kind);
  }
  friend bool operator==(const Expr&, const Expr&) = default;
};
static_assert(sizeof(Expr) <= 32, "an expression kind grew past what every expression is given");

// A literal side of a range pattern.
struct PatLiteral {
  std::string text;
  LiteralKind kind = LiteralKind::Int;
  friend bool operator==(const PatLiteral&, const PatLiteral&) = default;
};

struct PatField {
  NameRefId name;  // NameRefKind::PatternField
  PatId pat;
  // Written as a bare name; the pattern is then a Pat::Binding of that name.
  bool shorthand = false;
  friend bool operator==(const PatField&, const PatField&) = default;
};

struct Pat {
  struct Missing {
    friend bool operator==(const Missing&, const Missing&) = default;
  };
  struct Wildcard {
    friend bool operator==(const Wildcard&, const Wildcard&) = default;
  };
  struct Binding {
    BindingId binding;  // BindingKind::Pattern
    friend bool operator==(const Binding&, const Binding&) = default;
  };
  struct Literal {
    std::string text;
    LiteralKind kind = LiteralKind::Int;
    friend bool operator==(const Literal&, const Literal&) = default;
  };
  struct Range {
    PatLiteral low;
    PatLiteral high;
    bool inclusive = false;
    friend bool operator==(const Range&, const Range&) = default;
  };
  struct Path {
    std::vector<NameRefId> segments;  // NameRefKind::PatternPath; never empty
    friend bool operator==(const Path&, const Path&) = default;
  };
  struct TupleStruct {
    std::vector<NameRefId> path;
    std::vector<PatId> args;
    friend bool operator==(const TupleStruct&, const TupleStruct&) = default;
  };
  struct Record {
    std::vector<NameRefId> path;
    std::vector<PatField> fields;
    bool rest = false;  // the pattern has `..`
    friend bool operator==(const Record&, const Record&) = default;
  };
  using Kind = std::variant<Missing, Wildcard, Binding, Literal, Range, Path, TupleStruct, Record>;
  Kind kind;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&kind);
  }
  friend bool operator==(const Pat&, const Pat&) = default;
};

struct Body {
  // The receiver first when there is one, then the parameters in order;
  // empty for a file's chunk.
  std::vector<BindingId> params;
  std::vector<Expr> exprs;  // indexed by ExprId
  Arena<Pat, PatId> pats;
  Arena<Binding, BindingId> bindings;
  Arena<NameRef, NameRefId> name_refs;
  DefId owner;
  ExprId root;  // the function's body block, or the block of the chunk

  const Expr& expr(ExprId id) const { return body_entry(exprs, id.value); }
  const Pat& pat(PatId id) const { return pats[id]; }
  const Binding& binding(BindingId id) const { return bindings[id]; }
  const NameRef& name_ref(NameRefId id) const { return name_refs[id]; }

  // Structural: positions are not part of a body.
  friend bool operator==(const Body&, const Body&) = default;
};

// What a source-map entry points at; ordered by kind, then by id.
enum class SourceIdKind : std::uint8_t { Owner = 0, Expr = 1, Pat = 2, Binding = 3, NameRef = 4 };

struct SourceId {
  SourceIdKind kind = SourceIdKind::Owner;
  std::uint32_t id = 0;  // the DefId for Owner, else the element's id

  static SourceId owner(DefId d) { return {SourceIdKind::Owner, d.value}; }
  static SourceId expr(ExprId e) { return {SourceIdKind::Expr, e.value}; }
  static SourceId pat(PatId p) { return {SourceIdKind::Pat, p.value}; }
  static SourceId binding(BindingId b) { return {SourceIdKind::Binding, b.value}; }
  static SourceId name_ref(NameRefId n) { return {SourceIdKind::NameRef, n.value}; }

  friend bool operator==(const SourceId&, const SourceId&) = default;
  friend auto operator<=>(const SourceId&, const SourceId&) = default;
};
// "Expr(3)", "Owner(0)": for test output.
std::string debug_form(const SourceId& id);

// A range in one file.
struct SourceRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  FileId file;

  friend bool operator==(const SourceRange&, const SourceRange&) = default;
};

// A walk over a table that keeps its entries packed and gives each back
// as a value through its `operator[]`: there is no stored value to point
// at, so the walk holds the table and a position.
template <class Table, class Value>
class PackedTableIterator {
 public:
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  PackedTableIterator() = default;
  PackedTableIterator(const Table* table, std::size_t at) : table_(table), at_(at) {}
  Value operator*() const { return (*table_)[at_]; }
  PackedTableIterator& operator++() {
    ++at_;
    return *this;
  }
  PackedTableIterator operator++(int) {
    PackedTableIterator before = *this;
    ++at_;
    return before;
  }
  friend bool operator==(const PackedTableIterator&, const PackedTableIterator&) = default;

 private:
  const Table* table_ = nullptr;
  std::size_t at_ = 0;
};

// The ranges of one list of a body's ids, in id order, all in one file:
// 8 bytes a range with the file held once, where each range carried its
// file and a body has one for every expression, binding and name.
class SourceRangeTable {
 public:
  using Iterator = PackedTableIterator<SourceRangeTable, SourceRange>;

  SourceRangeTable() = default;
  explicit SourceRangeTable(FileId file) : file_(file) {}

  void push_back(core::TextRange range) { spans_.push_back(Span{range.start, range.end}); }
  // A range of the table's file; the first one an empty table is given
  // names its file.
  void push_back(const SourceRange& range) {
    if (spans_.empty()) file_ = range.file;
    if (range.file != file_) source_range_of_another_file();
    spans_.push_back(Span{range.start, range.end});
  }
  void reserve(std::size_t count) { spans_.reserve(count); }
  std::size_t capacity() const { return spans_.capacity(); }
  // Gives back the room past the ranges when it is more than a sliver.
  void trim() { trim_slack(spans_); }
  std::size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  FileId file() const { return file_; }
  SourceRange operator[](std::size_t at) const { return SourceRange{spans_[at].start, spans_[at].end, file_}; }
  // Stops for an index past the end.
  SourceRange at(std::size_t index) const {
    if (index >= spans_.size()) body_id_out_of_range();
    return (*this)[index];
  }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, spans_.size()); }

  friend bool operator==(const SourceRangeTable&, const SourceRangeTable&) = default;

 private:
  struct Span {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    friend bool operator==(const Span&, const Span&) = default;
  };
  std::vector<Span> spans_;
  FileId file_;
};

// An id with the range it was lowered from, in the source map's file.
struct SourceEntry {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  SourceId id;

  friend bool operator==(const SourceEntry&, const SourceEntry&) = default;
};

// The lookup of a source map by position: its entries sorted by start,
// then end, then id, and over them a tree of the largest end in each run;
// the same over only the bindings and name references, since a name deep
// inside nested expressions lies in every one of them, and asking which
// binding or name is there must not visit them all.
struct PositionIndex {
  std::vector<SourceEntry> entries_by_start;
  std::vector<std::uint32_t> max_end_tree;
  std::vector<SourceEntry> name_entries_by_start;
  std::vector<std::uint32_t> name_max_end_tree;
};

// A `PositionIndex` made by the first lookup that needs it, on whichever
// thread asks first; a copy of its map makes its own.
class LazyPositionIndex {
 public:
  LazyPositionIndex() = default;
  LazyPositionIndex(const LazyPositionIndex&) : LazyPositionIndex() {}
  LazyPositionIndex& operator=(const LazyPositionIndex&) {
    state_ = std::make_unique<State>();
    return *this;
  }
  LazyPositionIndex(LazyPositionIndex&&) noexcept = default;
  LazyPositionIndex& operator=(LazyPositionIndex&&) noexcept = default;
  ~LazyPositionIndex() = default;

  template <class Make>
  const PositionIndex& get(Make make) const {
    std::call_once(state_->once, [&] { state_->index = make(); });
    return state_->index;
  }

 private:
  struct State {
    std::once_flag once;
    PositionIndex index;
  };
  std::unique_ptr<State> state_ = std::make_unique<State>();
};

struct BodySourceMap {
  // One entry per id, in id order, all in `file`.
  SourceRangeTable expr_ranges;
  SourceRangeTable pat_ranges;
  SourceRangeTable binding_ranges;
  SourceRangeTable name_ref_ranges;
  // The `break` and `continue` statements, by their `exit` number.
  SourceRangeTable exit_ranges;
  DefId owner;
  core::TextRange owner_range;
  FileId file;

  // The ids whose range holds `offset` (a zero-width range only at exactly
  // its offset), innermost first: by length, then start, then id.
  std::vector<SourceId> ids_at(FileId file, std::uint32_t offset) const;
  // Of those, only the bindings and name references, in the same order.
  std::vector<SourceId> name_ids_at(FileId file, std::uint32_t offset) const;
  // What `ids_at` answers, found by a scan of every range: what the lookup
  // must agree with.
  std::vector<SourceId> ids_at_by_scan(FileId file, std::uint32_t offset) const;
  // Every id with its range (the owner's too) by start, then end, then id.
  const std::vector<SourceEntry>& entries_by_start() const { return index().entries_by_start; }
  const std::vector<SourceEntry>& name_entries_by_start() const { return index().name_entries_by_start; }
  // Every id with its range, unordered: what the lookup is built from, and
  // what a scan walks. Ranges of another file than the map's are left out.
  std::vector<SourceEntry> all_entries() const;

  SourceRange expr_range(ExprId id) const { return range_entry(expr_ranges, id.value); }
  SourceRange pat_range(PatId id) const { return range_entry(pat_ranges, id.value); }
  SourceRange binding_range(BindingId id) const { return range_entry(binding_ranges, id.value); }
  SourceRange name_ref_range(NameRefId id) const { return range_entry(name_ref_ranges, id.value); }

 private:
  // Made at the first lookup rather than with the body: a body's every
  // name is looked up by position while the reference index is built, and
  // scanning all ranges for each made that the square of the body's size;
  // but a body's diagnostics never look up a position, and sorting every
  // range of a 2 MB document was a tenth of its diagnostics' time and
  // memory. A flat list: a hash map from each range to its ids held three
  // times what the body's own expressions hold, for every open file.
  const PositionIndex& index() const;
  static SourceRange range_entry(const SourceRangeTable& ranges, std::uint32_t index) {
    if (index >= ranges.size()) body_id_out_of_range();
    return ranges[index];
  }
  std::vector<SourceId> ids_holding(FileId file, std::uint32_t offset, bool names_only, bool scan) const;

  LazyPositionIndex index_;
};

struct LoweredBody {
  Body body;
  BodySourceMap source_map;
};

// The builder of one body. Every element is allocated through the four
// operations below, which record its range in the source map as they go.
class BodyLowerer {
 public:
  BodyLowerer(DefId owner, FileId file, const syntax::SyntaxNode& node);

  ExprId alloc_expr(Expr expr, core::TextRange range);
  PatId alloc_pat(Pat pat, core::TextRange range);
  BindingId alloc_binding(Binding binding, core::TextRange range);
  NameRefId alloc_name_ref(std::optional<std::string> name, NameRefKind kind, core::TextRange range);
  // The number of a `break` or `continue` statement written at `range`.
  std::uint32_t alloc_exit(core::TextRange range);

  // The lowering itself (body_lower.cpp).
  ExprId lower_expr(const syntax::SyntaxNode& node);
  ExprId lower_block(const syntax::SyntaxNode& block);
  MatchArm lower_match_arm(const syntax::SyntaxNode& arm);
  FieldInit lower_struct_field(const syntax::SyntaxNode& field);
  void lower_callable(const std::optional<syntax::SyntaxToken>& self_token,
                      std::optional<ReceiverKind> receiver, const syntax::SyntaxNode& fn,
                      const std::optional<syntax::SyntaxNode>& body_block);
  ExprId lower_statement_block(const std::vector<syntax::SyntaxNode>& stmts, core::TextRange range);
  Stmt lower_statement(const syntax::SyntaxNode& stmt);
  PatId lower_pattern(const syntax::SyntaxNode& pattern);

  // Room for a body the size of `earlier`, an earlier lowering of the same
  // definition, and a little more, in each list of `kReservedListItems` or
  // more: after an edit the body comes out about as large, and its lists
  // then grow without copying what they hold.
  void reserve_like(const Body& earlier);
  void set_root(ExprId root) { body_.root = root; }
  LoweredBody finish() &&;

 private:
  Body body_;
  BodySourceMap map_;
  std::uint32_t depth_ = 0;  // nesting of the recursive lowering walk
};

// A function or a trait method with a default body. A function without a
// body block still gets a body, whose root is an Expr::Missing.
// `earlier`, when given, is what the same definition lowered to before
// (see `reserve_like`); it only sizes the lists.
LoweredBody lower_fn_body(DefId owner, FileId file, const syntax::SyntaxNode& fn, const Body* earlier = nullptr);
// The top-level statements of a file; items are not statements.
LoweredBody lower_chunk_body(DefId owner, FileId file, const syntax::SyntaxNode& source_file,
                             const Body* earlier = nullptr);

}  // namespace kez::analysis

