#pragma once
// Expression half of the Lua intermediate form. Nodes are immutable once
// built and shared, so the code generator can copy and repeat an expression
// in constant time; every name stored in a node has passed
// `is_lua_identifier`, which lets the printer write names unchanged.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kez::lua_ir {

enum class UnaryOp : std::uint8_t { Neg = 0, Not = 1, Len = 2 };

enum class BinaryOp : std::uint8_t {
  Or = 0,
  And = 1,
  Eq = 2,
  Ne = 3,
  Lt = 4,
  Le = 5,
  Gt = 6,
  Ge = 7,
  Concat = 8,
  Add = 9,
  Sub = 10,
  Mul = 11,
  Div = 12,
  Mod = 13,
};

// The Lua token of an operator ("or", "~=", "..", ...).
std::string_view binary_token(BinaryOp op);
// 1 (or) up to 6 (* / %); unary operands bind at 7.
int binary_precedence(BinaryOp op);

bool is_lua_identifier(std::string_view text);
// A double-quoted literal; only backslash, double quote, LF and CR are escaped.
std::string lua_string(std::string_view text);
// "base.name", or base["name"] when the name is no identifier.
std::string lua_member(std::string_view base, std::string_view name);

class Expr;
struct TableField;
using ExprList = std::vector<Expr>;

class Expr {
 public:
  // A child of a node: one more reference to an expression, read through
  // like a pointer (`*r`, `r->`, `r.get()`).
  class Ref;

  struct Nil {};
  struct Boolean {
    bool value;
  };
  struct Integer {
    std::string text;
  };
  struct Number {
    std::string text;
  };
  // `text` is a finished, quoted literal.
  struct String {
    std::string text;
  };
  struct Name {
    std::string text;
  };
  struct Field;
  struct Index;
  struct Call;
  struct MethodCall;
  struct Unary;
  struct Binary;
  struct Table;
  struct Parenthesized;

  // Alternatives in the order of their variant numbers (Nil = 0 ... Parenthesized = 13).
  using Node = std::variant<Nil, Boolean, Integer, Number, String, Name, Field, Index, Call,
                            MethodCall, Unary, Binary, Table, Parenthesized>;

  // An expression is one pointer to its shared node (none for nil): moving
  // one is a pointer copy, copying one a count increment. The count is not
  // atomic; a tree belongs to the thread that builds it.
  Expr() noexcept = default;
  Expr(const Expr& other) noexcept;
  Expr(Expr&& other) noexcept : box_(other.box_) { other.box_ = nullptr; }
  Expr& operator=(const Expr& other) noexcept;
  Expr& operator=(Expr&& other) noexcept;
  ~Expr();

  // Checked constructors: a name that is no Lua identifier is a defect of
  // the code generator and stops the program.
  static Expr name(std::string_view name);
  static Expr field(Expr base, std::string_view name);
  static Expr method_call(Expr receiver, std::string_view method, ExprList arguments);

  // Unchecked: literal texts are taken on trust.
  static Expr nil() { return Expr(); }
  static Expr boolean(bool value);
  static Expr integer(std::string_view text);
  static Expr number(std::string_view text);
  static Expr string(std::string_view quoted_literal);
  static Expr call(Expr callee, ExprList arguments);
  static Expr index(Expr base, Expr key);
  static Expr unary(UnaryOp op, Expr operand);
  static Expr binary(Expr left, BinaryOp op, Expr right);
  static Expr parenthesized(Expr inner);
  static Expr table(std::vector<TableField> fields);
  // Field access when the name is an identifier, else an index by the quoted name.
  static Expr member(Expr base, std::string_view name);
  static Expr named_table(std::vector<std::pair<std::string, Expr>> pairs);

  const Node& node() const;
  // The variant number (0 = Nil ... 13 = Parenthesized).
  std::size_t kind() const;
  // Nil, a boolean, number, string or name: nothing below it, and it prints
  // the same at any precedence. These are the variant's first six kinds.
  bool is_leaf() const;
  template <class T>
  const T* as() const;
  bool is_call() const;

  // Registers of a Lua function that evaluating this expression occupies
  // at once, counted from the first free one, when its value goes to a
  // register of its own (a call argument, an operand of `..`). Counted as
  // Lua's code generator allocates them, never more: a statement whose
  // expressions need more than Lua has cannot load.
  std::uint32_t registers() const;
  // The same where the value may stay where it is (an operand of most
  // operators, a condition): none for a name or a constant.
  std::uint32_t held_registers() const;

 private:
  struct Box;
  template <class T>
  static Expr make(T&& alternative);
  // `make` for a node with children, whose registers are counted from
  // theirs; `held` differs only for a parenthesised leaf.
  template <class T>
  static Expr make_counted(T&& alternative, std::uint32_t registers);
  template <class T>
  static Expr make_counted(T&& alternative, std::uint32_t registers, std::uint32_t held);
  // Frees a node whose last reference went; past a fixed depth of nested
  // releases the rest goes through a work list, so the C++ call stack stays
  // flat however long a chain is.
  static void release(Box* box) noexcept;
  static const Node nil_node;

  Box* box_ = nullptr;
};

class Expr::Ref {
 public:
  explicit Ref(Expr value) noexcept : value_(std::move(value)) {}
  const Expr& operator*() const { return value_; }
  const Expr* operator->() const { return &value_; }
  const Expr* get() const { return &value_; }

 private:
  Expr value_;
};

struct Expr::Field {
  Ref base;
  std::string name;
};
struct Expr::Index {
  Ref base;
  Ref key;
};
struct Expr::Call {
  Ref callee;
  ExprList arguments;
};
struct Expr::MethodCall {
  // The name and the arguments share one allocation, so that this is no
  // larger than a field access; it sets the size of every node.
  struct Rest {
    std::string method;
    ExprList arguments;
  };
  Ref receiver;
  std::shared_ptr<const Rest> rest;
};
struct Expr::Unary {
  UnaryOp op;
  Ref operand;
};
struct Expr::Binary {
  BinaryOp op;
  Ref left;
  Ref right;
};
struct Expr::Table {
  std::vector<TableField> fields;
};
struct Expr::Parenthesized {
  Ref inner;
};

// Complete before the first node is destroyed inline below: the table
// alternative's vector destroys its fields there.
struct TableField {
  enum class Kind : std::uint8_t { Named = 0, Keyed = 1, Value = 2 };
  Kind kind = Kind::Value;
  std::string name;  // Named only; need not be an identifier
  Expr key;          // Keyed only
  Expr value;

  static TableField named(std::string name, Expr value);
  static TableField keyed(Expr key, Expr value);
  static TableField positional(Expr value);
};

struct Expr::Box {
  std::uint32_t refs;
  // See `registers` and `held_registers`; they fill what would be padding.
  std::uint16_t registers;
  std::uint16_t held;
  Node node;
};

inline Expr::Expr(const Expr& other) noexcept : box_(other.box_) {
  if (box_ != nullptr) ++box_->refs;
}

inline Expr& Expr::operator=(const Expr& other) noexcept {
  Expr copy(other);
  std::swap(box_, copy.box_);
  return *this;
}

inline Expr& Expr::operator=(Expr&& other) noexcept {
  Expr taken(std::move(other));
  std::swap(box_, taken.box_);
  return *this;
}

inline Expr::~Expr() {
  if (box_ != nullptr && --box_->refs == 0) release(box_);
}

inline const Expr::Node& Expr::node() const { return box_ != nullptr ? box_->node : nil_node; }
inline std::size_t Expr::kind() const { return box_ != nullptr ? box_->node.index() : 0; }
inline bool Expr::is_leaf() const {
  static_assert(std::is_same_v<std::variant_alternative_t<5, Node>, Name>);
  return kind() <= 5;
}
template <class T>
const T* Expr::as() const {
  return std::get_if<T>(&node());
}
inline std::uint32_t Expr::registers() const { return box_ != nullptr ? box_->registers : 1; }
inline std::uint32_t Expr::held_registers() const { return box_ != nullptr ? box_->held : 0; }
inline bool Expr::is_call() const { return as<Call>() != nullptr || as<MethodCall>() != nullptr; }

template <class T>
Expr Expr::make(T&& alternative) {
  Expr e;
  e.box_ = new Box{1, 1, 0, Node(std::in_place_type<std::decay_t<T>>, std::forward<T>(alternative))};
  return e;
}

template <class T>
Expr Expr::make_counted(T&& alternative, std::uint32_t registers, std::uint32_t held) {
  Expr e;
  // Beyond 16 bits the count only needs to stay past Lua's limit.
  e.box_ = new Box{1, static_cast<std::uint16_t>(registers < 0xFFFF ? registers : 0xFFFF),
                   static_cast<std::uint16_t>(held < 0xFFFF ? held : 0xFFFF),
                   Node(std::in_place_type<std::decay_t<T>>, std::forward<T>(alternative))};
  return e;
}

template <class T>
Expr Expr::make_counted(T&& alternative, std::uint32_t registers) {
  return make_counted(std::forward<T>(alternative), registers, registers);
}

// The most registers `values` occupy at once when they go to consecutive
// registers from `first` (call arguments, the values of a `local`): each
// counts from its place (see `Expr::registers`). 0 for no values.
std::size_t consecutive_registers(std::size_t first, const ExprList& values);

// The name part of a Lua function statement.
struct FunctionTarget {
  enum class Kind : std::uint8_t { Local = 0, Path = 1, Method = 2 };
  Kind kind = Kind::Local;
  // Local: the one name; Path: every segment; Method: the receiver segments.
  std::vector<std::string> segments;
  std::string method_name;  // Method only

  static FunctionTarget local(std::string_view name);
  static FunctionTarget path(std::vector<std::string> segments);
  static FunctionTarget method(std::vector<std::string> receiver, std::string_view method_name);
  // "a.b.c", "a.b:m" or the local name.
  std::string text() const;
};

}  // namespace kez::lua_ir
