/*
 * Turns syntax tree nodes into compact text: mostly parenthesized forms such as (Add a b) for
 * expressions and statements, source-like declarations for items, with ids and expression ranges
 * on request. For an expression, statement, pattern or type, the walker first hands the direct
 * children to a queue, which renders them through the same dumper; the node's formatter then takes
 * those texts one by one and puts its own syntax around them. A formatter must therefore take
 * children in the walker's order, and in the number the walker supplies. Blocks and items skip the
 * queue and render their lists directly. The program dump follows the chunk list, which keeps
 * items and top-level statements interleaved.
 */
#include "compiler/ast/dump.hpp"

#include <span>
#include <string_view>
#include <type_traits>

#include "common/core/stop.hpp"
#include "compiler/ast/walk.hpp"

namespace kez::ast {
namespace {

// Merges several lambdas into one visitor for std::visit. The using declaration puts their call
// operators into one overload set; without it a call would be ambiguous between the bases. There
// is no catch-all, so a variant alternative that no lambda accepts fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets Overload{...} deduce its parameters from the lambdas, whose types cannot be spelled out.
template <class... F>
Overload(F...) -> Overload<F...>;

// Takes a span so that vectors and the tree's List can both be passed. The separator goes before
// each part but the first: a and b with "::" give a::b, and an empty list gives an empty string.
std::string join(std::span<const std::string> parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Declared ahead because meta_item, defined first, needs it for name-value pairs and literals.
std::string meta_value(const core::MetaValue& v);

std::string meta_item(const core::MetaItem& m) {
  // Every lambda must return std::string by value, since std::visit requires one common return
  // type.
  return std::visit(Overload{
                        [](const core::MetaItem::Word& w) { return w.name; },
                        [](const core::MetaItem::NameValue& nv) { return nv.name + " = " + meta_value(nv.value); },
                        [](const core::MetaItem::List& l) {
                          std::vector<std::string> parts;
                          for (const auto& item : l.items) parts.push_back(meta_item(item));
                          // Nested lists recurse, so a list a holding the word b and c = 1 becomes
                          // a(b, c = 1).
                          return l.name + "(" + join(parts, ", ") + ")";
                        },
                        [](const core::MetaItem::Literal& lit) { return meta_value(lit.value); },
                    },
                    m.kind);
}

std::string meta_value(const core::MetaValue& v) {
  // Strings are put in quotes, which keeps the string "true" apart from the boolean true. Floats
  // are printed from their stored text, so no number formatting can alter them.
  return std::visit(Overload{
                        [](const core::MetaValue::String& s) { return "\"" + s.text + "\""; },
                        [](const core::MetaValue::Bool& b) { return std::string(b.value ? "true" : "false"); },
                        [](const core::MetaValue::Int& i) { return std::to_string(i.value); },
                        [](const core::MetaValue::Float& f) { return f.text; },
                        [](const core::MetaValue::Path& p) { return p.text; },
                        [](const core::MetaValue::List& l) {
                          std::vector<std::string> parts;
                          for (const auto& item : l.items) parts.push_back(meta_value(item));
                          return "[" + join(parts, ", ") + "]";
                        },
                    },
                    v.kind);
}

// Declared ahead because the two classes need each other: Parts keeps a reference to the dumper,
// and the dumper's methods create Parts objects. The visitor methods that call the dumper are
// defined after both classes.
class Dumper;

// The dumped children of one node, in the walker's order; each formatter
// takes them in turn where its syntax puts them.
class Parts final : public Visitor {
 public:
  explicit Parts(const Dumper& dumper) : dumper_(dumper) {}

  bool expr(const Expr& e) override;
  bool block(const Block& b) override;
  bool pattern(const Pattern& p) override;
  bool type(const Type& t) override;

  // Hands out the next child text and moves the cursor on. The text is moved out, so a child can
  // be taken once and a formatter that needs it twice must keep a copy. Asking for too many stops
  // the compiler, since it means the formatter and the walker disagree about the node's children.
  std::string next() {
    if (next_ >= texts_.size()) core::internal_stop("dump formatter asks for more children than the node has");
    return std::move(texts_[next_++]);
  }
  // " c1 c2 ..." for the next `count` children.
  std::string spaced(std::size_t count) {
    // The space leads each text, so a count of zero adds nothing: an empty vector literal prints
    // as (Vec), one with a and b as (Vec a b).
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += " " + next();
    return out;
  }
  std::string joined(std::size_t count, std::string_view sep) {
    // Takes one child per round and puts sep before each but the first, so three children with ",
    // " give "a, b, c". Zero children give an empty string and leave the queue untouched.
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += (i ? std::string(sep) : std::string()) + next();
    return out;
  }

 private:
  // A reference to the dumper that created this object; Parts objects are locals of its methods
  // and so never outlive it.
  const Dumper& dumper_;
  // Filled completely by the walk before the formatter runs, then read front to back through
  // next_.
  std::vector<std::string> texts_;
  std::size_t next_ = 0;
};

class Dumper {
 public:
  explicit Dumper(DumpOptions options) : options_(options) {}

  // Empty when ids are off, so callers can append the result without testing the option
  // themselves.
  template <class Tag>
  std::string id(const NodeId<Tag>& node_id) const {
    return options_.ids ? "#" + std::to_string(node_id.local) : "";
  }

  // The children are walked before the visit, because the formatters read from an already filled
  // queue. The matching expr_kind overload is picked by the type of the active alternative, so a
  // new expression kind needs an overload here.
  std::string expr(const Expr& e) const {
    Parts parts(*this);
    expr_children(e, parts);
    std::string out = std::visit([&](const auto& k) { return expr_kind(k, parts); }, e.kind);
    out += id(e.id);
    if (options_.ranges) {
      out += "@" + std::to_string(e.range.start) + "+" + std::to_string(e.range.len) + ":" +
             std::to_string(e.range.line);
    }
    return out;
  }

  std::string expr_kind(const ExprKind::Int& k, Parts&) const { return k.text; }
  std::string expr_kind(const ExprKind::Float& k, Parts&) const { return k.text; }
  std::string expr_kind(const ExprKind::Str& k, Parts&) const { return k.text; }
  std::string expr_kind(const ExprKind::Bool& k, Parts&) const { return k.value ? "true" : "false"; }
  std::string expr_kind(const ExprKind::Path& k, Parts&) const { return join(k.segments, "::"); }
  std::string expr_kind(const ExprKind::VecLit& k, Parts& c) const {
    return "(Vec" + c.spaced(k.elements.size()) + ")";
  }
  // Children come as the types of the annotated parameters, then the return type if there is one,
  // then the body. A parameter without a type takes nothing from the queue; calling next() for it
  // would shift every later text by one. With a typed as T and b untyped, the result starts
  // (Closure |a: T, b|.
  std::string expr_kind(const ExprKind::Closure& k, Parts& c) const {
    std::vector<std::string> params;
    for (const ClosureParam& p : k.params) params.push_back(p.ty ? p.name + ": " + c.next() : p.name);
    std::string out = "(Closure |" + join(params, ", ") + "|";
    if (k.return_type) out += " -> " + c.next();
    return out + " " + c.next() + ")";
  }
  std::string expr_kind(const ExprKind::Unary& k, Parts& c) const {
    // Anything other than Neg prints as Not, so a further unary operator would need its own case.
    return std::string(k.op == UnaryOp::Neg ? "(Neg " : "(Not ") + c.next() + ")";
  }
  // The two next() calls sit in separate statements on purpose. C++ does not fix the order in
  // which the operands of + are evaluated, so in a single expression the right operand could be
  // taken first and the two would swap places. The other formatters with several children are
  // split for the same reason.
  std::string expr_kind(const ExprKind::Binary& k, Parts& c) const {
    std::string out = "(" + std::string(bin_op_name(k.op)) + " " + c.next();
    return out + " " + c.next() + ")";
  }
  std::string expr_kind(const ExprKind::Loop&, Parts& c) const { return "(Loop " + c.next() + ")"; }
  std::string expr_kind(const ExprKind::Call& k, Parts& c) const {
    std::string out = "(Call " + c.next();
    return out + c.spaced(k.args.size()) + ")";
  }
  // The queue holds the receiver, then the turbofish types, then the arguments; the method name is
  // plain text from the node. A receiver x, method parse and one type T without arguments give
  // (MethodCall x parse::<T>).
  std::string expr_kind(const ExprKind::MethodCall& k, Parts& c) const {
    std::string out = std::string(k.optional() ? "(MethodCall? " : "(MethodCall ") + c.next() + " " + k.extra->method;
    if (!k.extra->turbofish.empty()) out += "::<" + c.joined(k.extra->turbofish.size(), ", ") + ">";
    return out + c.spaced(k.args.size()) + ")";
  }
  std::string expr_kind(const ExprKind::Field& k, Parts& c) const {
    return std::string(k.optional() ? "(Field? " : "(Field ") + c.next() + " " + k.name() + ")";
  }
  // Only the field values are children; the path and the field names are strings read from the
  // node.
  std::string expr_kind(const ExprKind::StructLit& k, Parts& c) const {
    std::string out = "(StructLit " + join(k.path, "::");
    for (const auto& [name, value] : k.fields) out += " (" + name + " " + c.next() + ")";
    return out + ")";
  }
  std::string expr_kind(const ExprKind::MapLit& k, Parts& c) const {
    std::string out = "(Map";
    // Two children per entry, taken in separate statements to keep their order.
    for (std::size_t i = 0; i < k.entries.size(); ++i) {
      out += " (" + c.next();
      out += " " + c.next() + ")";
    }
    return out + ")";
  }
  std::string expr_kind(const ExprKind::Try&, Parts& c) const { return "(Try " + c.next() + ")"; }
  // After the matched value, each arm takes its patterns, its guard if it has one, and its body.
  // An arm with patterns 1 and 2, guard g and body y gives (arm 1 | 2 if g => y).
  std::string expr_kind(const ExprKind::Match& k, Parts& c) const {
    std::string out = "(Match " + c.next();
    for (const MatchArm& arm : k.arms) {
      out += " (arm " + c.joined(arm.patterns.size(), " | ");
      if (arm.guard) out += " if " + c.next();
      out += " => " + c.next() + ")";
    }
    return out + ")";
  }
  std::string expr_kind(const ExprKind::Range& k, Parts& c) const {
    std::string out = std::string(k.inclusive ? "(RangeInclusive " : "(Range ") + c.next();
    return out + " " + c.next() + ")";
  }
  std::string expr_kind(const ExprKind::Index&, Parts& c) const {
    std::string out = "(Index " + c.next();
    return out + " " + c.next() + ")";
  }
  // The else branch is asked for last, and takes a child only when the node has one.
  std::string expr_kind(const ExprKind::If& k, Parts& c) const {
    std::string out = "(If " + c.next();
    out += " " + c.next();
    return out + else_branch(k.else_branch, c) + ")";
  }
  std::string expr_kind(const ExprKind::IfLet& k, Parts& c) const {
    std::string out = "(IfLet " + c.next();
    out += " " + c.next();
    out += " " + c.next();
    return out + else_branch(k.else_branch, c) + ")";
  }
  // Adds no wrapper of its own, since the child's text already carries the braces.
  std::string expr_kind(const ExprKind::Block&, Parts& c) const { return c.next(); }
  std::string expr_kind(const ExprKind::Assign& k, Parts& c) const {
    // A compound assignment puts the operator name in front: Add gives AddAssign, a plain one
    // stays Assign.
    std::string name = k.op ? std::string(bin_op_name(*k.op)) + "Assign" : "Assign";
    std::string out = "(" + name + " " + c.next();
    return out + " " + c.next() + ")";
  }

  // Must test the branch before calling next(): without an else there is no text left, and next()
  // would stop the compiler.
  static std::string else_branch(const Box<ElseBranch>& branch, Parts& c) {
    return branch ? " " + c.next() : "";
  }

  // Each statement ends in a semicolon and the tail has none, which shows whether the block yields
  // a value. A leading ^ marks a blank line before the entry, so a blank line, a bare break and a
  // tail x print as { ^(Break); x }.
  std::string block(const Block& b) const {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < b.stmts.size(); ++i) {
      // blank_before may be shorter than the statement list; a statement past its end counts as
      // having no blank line before it.
      const bool blank = i < b.blank_before.size() && b.blank_before[i];
      parts.push_back((blank ? "^" : "") + stmt(b.stmts[i]) + ";");
    }
    if (b.tail) parts.push_back((b.tail_blank_before ? "^" : "") + expr(*b.tail));
    if (parts.empty()) return "{}";
    return "{ " + join(parts, " ") + " }";
  }

  // Works like expr, with its own queue for the statement's direct children. A loop in statement
  // position prints as LoopStmt, which keeps it apart from the Loop expression.
  std::string stmt(const Stmt& s) const {
    Parts c(*this);
    stmt_children(s, c);
    return std::visit(
        Overload{
            [&](const Stmt::Lua& l) { return "(Lua \"" + l.code + "\")"; },
            [&](const Stmt::Let& l) {
              std::string out = std::string("(Let ") + (l.is_mut ? "mut " : "") + l.name;
              // The type is in the queue only when it was written, and then comes before the
              // value.
              if (l.ty) out += ": " + c.next();
              return out + " = " + c.next() + ")";
            },
            [&](const Stmt::Expr&) { return c.next(); },
            [&](const Stmt::Return& r) { return r.value ? "(Return " + c.next() + ")" : "(Return)"; },
            [&](const Stmt::While&) {
              std::string out = "(While " + c.next();
              return out + " " + c.next() + ")";
            },
            [&](const Stmt::Loop&) { return "(LoopStmt " + c.next() + ")"; },
            [&](const Stmt::For& f) {
              std::string out = "(For " + f.name + " " + c.next();
              return out + " " + c.next() + ")";
            },
            [&](const Stmt::WhileLet&) {
              std::string out = "(WhileLet " + c.next();
              out += " " + c.next();
              return out + " " + c.next() + ")";
            },
            [&](const Stmt::Break& b) { return b.value ? "(Break " + c.next() + ")" : "(Break)"; },
            [&](const Stmt::Continue&) { return std::string("(Continue)"); },
        },
        s);
  }

  // Ids are added here just for paths, tuple structs and structs; a wildcard, binding, literal or
  // range gets none from this method. The .. of a struct pattern comes from a flag and takes no
  // child.
  std::string pattern(const Pattern& p) const {
    Parts c(*this);
    pattern_children(p, c);
    return std::visit(
        Overload{
            [&](const Pattern::Wildcard&) { return std::string("_"); },
            [&](const Pattern::Binding& b) { return b.name; },
            [&](const Pattern::Literal&) { return c.next(); },
            [&](const Pattern::Range& r) {
              std::string out = std::string(r.inclusive ? "(PatRangeInclusive " : "(PatRange ") + c.next();
              return out + " " + c.next() + ")";
            },
            [&](const Pattern::Path& path) { return "(Path " + join(path.segments, "::") + ")" + id(path.id); },
            [&](const Pattern::TupleStruct& t) {
              return "(TupleStruct " + join(t.path, "::") + c.spaced(t.elements.size()) + ")" + id(t.id);
            },
            [&](const Pattern::Struct& s) {
              std::string out = "(Struct " + join(s.path, "::");
              for (const auto& [name, field] : s.fields) out += " (" + name + " " + c.next() + ")";
              if (s.rest) out += " ..";
              return out + ")" + id(s.id);
            },
        },
        p);
  }

  // Renders a list of types directly, without a queue. The template parameter is itself called
  // List and hides the tree's class of that name inside this function, so the argument can be any
  // range of Type.
  template <class List>
  std::string types(const List& list) const {
    std::vector<std::string> parts;
    for (const Type& t : list) parts.push_back(type(t));
    return join(parts, ", ");
  }

  // Named types alone get an id here. Their angle brackets are left out when there are no
  // arguments, so a plain name stays plain.
  std::string type(const Type& t) const {
    Parts c(*this);
    type_children(t, c);
    return std::visit(Overload{
                          [&](const Type::Named& n) {
                            std::string out = n.name;
                            if (!n.args.empty()) out += "<" + c.joined(n.args.size(), ", ") + ">";
                            return out + id(n.id);
                          },
                          [&](const Type::Ref& r) { return std::string(r.is_mut ? "&mut " : "&") + c.next(); },
                          [&](const Type::Fn& f) {
                            std::string out = "fn(" + c.joined(f.params.size(), ", ");
                            return out + ") -> " + c.next();
                          },
                          [&](const Type::Tuple& tu) {
                            // A one-element tuple keeps its trailing comma, as in (T,), so that it
                            // does not look like a type in parentheses.
                            return "(" + c.joined(tu.elements.size(), ", ") + (tu.elements.size() == 1 ? ",)" : ")");
                          },
                          [&](const Type::Never&) { return std::string("!"); },
                          [&](const Type::Unit&) { return std::string("()"); },
                      },
                      t);
  }

  // Every attribute ends with a space so the result can stand directly before a declaration, and
  // no attributes give an empty string. Parentheses appear only when there are arguments.
  std::string attributes(const std::vector<core::Attribute>& attrs) const {
    std::string out;
    for (const core::Attribute& a : attrs) {
      out += "#[" + a.name;
      if (!a.args.empty()) {
        std::vector<std::string> parts;
        for (const auto& m : a.args) parts.push_back(meta_item(m));
        out += "(" + join(parts, ", ") + ")";
      }
      out += "] ";
    }
    return out;
  }

  // Absent documentation gives nothing, while an empty but present text still prints the comment
  // marks. The trailing space separates it from what follows.
  static std::string doc(const std::optional<std::string>& text) {
    return text ? "/** " + *text + " */ " : "";
  }

  // With ids on, a parameter T bound by A and B might print as <T#1: A#2 + B#3>. An empty list
  // gives an empty string, not <>. owner_bounds relies on the result having exactly one bracket at
  // each end.
  std::string generics(const std::vector<GenericParam>& params) const {
    if (params.empty()) return "";
    std::vector<std::string> parts;
    for (const GenericParam& g : params) {
      std::string part = g.name + id(g.id);
      std::vector<std::string> bounds;
      for (const TraitRef& b : g.bounds) bounds.push_back(b.path + id(b.id));
      if (!bounds.empty()) part += ": " + join(bounds, " + ");
      parts.push_back(part);
    }
    return "<" + join(parts, ", ") + ">";
  }

  // self is not part of the list: the flags add it in front, and self_mut has no effect without
  // has_self. The dots of a variadic function come last.
  std::string params(const std::vector<Param>& list, bool has_self, bool self_mut, bool variadic = false) const {
    std::vector<std::string> parts;
    if (has_self) parts.push_back(self_mut ? "&mut self" : "self");
    for (const Param& p : list) parts.push_back(p.name + ": " + type(p.ty));
    if (variadic) parts.push_back("...");
    return "(" + join(parts, ", ") + ")";
  }

  std::string ret(const Box<Type>& t) const { return t ? " -> " + type(*t) : ""; }

  // A method's bounds on its impl's or trait's parameters, as a clause.
  std::string owner_bounds(const std::vector<GenericParam>& params) const {
    // Must return early: generics gives an empty string for an empty list, and substr(1) on that
    // would throw.
    if (params.empty()) return "";
    const std::string listed = generics(params);
    // Cuts off the outer angle brackets: <T: A> has 6 characters, so 4 are taken from position 1,
    // giving T: A.
    return " where " + listed.substr(1, listed.size() - 2);
  }

  // Shared by structs and struct-like enum variants. With no fields both inner spaces remain, so
  // the result differs from the {} of an empty block.
  std::string fields(const std::vector<Field>& list) const {
    std::vector<std::string> parts;
    for (const Field& f : list) parts.push_back(doc(f.doc) + attributes(f.attributes) + f.name + ": " + type(f.ty));
    return "{ " + join(parts, ", ") + " }";
  }

  // One long expression is fine here, because none of these helpers reads from a shared queue, so
  // the order of evaluation cannot change the text.
  std::string fn(const FnDecl& f) const {
    return doc(f.doc) + attributes(f.attributes) + (f.is_pub ? "pub " : "") + "fn " + f.name + generics(f.generics) +
           params(f.params, f.has_self, f.self_mut) + ret(f.return_type) + owner_bounds(f.owner_bounds) + " " +
           block(f.body);
  }

  // Items nest: impls print their functions through fn, and modules call back into item for their
  // own items.
  std::string item(const Item& it) const {
    return std::visit(
        Overload{
            [&](const Item::Annotation& a) {
              return doc(a.doc) + attributes(a.attributes) + (a.is_pub ? "pub " : "") + "annotation " + a.name +
                     params(a.params, false, false);
            },
            [&](const FnDecl& f) { return fn(f); },
            [&](const Item::Struct& s) {
              return doc(s.doc) + attributes(s.attributes) + (s.is_pub ? "pub " : "") + "struct " + s.name +
                     generics(s.generics) + " " + fields(s.fields);
            },
            [&](const Item::Enum& e) {
              std::vector<std::string> parts;
              for (const Variant& v : e.variants) {
                std::string part = doc(v.doc) + attributes(v.attributes) + v.name;
                // A unit variant adds nothing after its name, a tuple variant its types in
                // parentheses, a struct variant its fields in braces.
                part += std::visit(Overload{[&](const VariantKind::Unit&) { return std::string(); },
                                            [&](const VariantKind::Tuple& t) { return "(" + types(t.types) + ")"; },
                                            [&](const VariantKind::Struct& s) { return " " + fields(s.fields); }},
                                   v.kind);
                parts.push_back(part);
              }
              return doc(e.doc) + attributes(e.attributes) + (e.is_pub ? "pub " : "") + "enum " + e.name +
                     generics(e.generics) + " { " + join(parts, ", ") + " }";
            },
            [&](const Item::Impl& i) {
              std::string out = attributes(i.attributes) + "impl" + generics(i.generics) + " ";
              // The trait part appears only when a trait is named; an inherent impl goes straight
              // to the type.
              if (i.trait_name) out += *i.trait_name + " for ";
              out += i.self_type + " {";
              for (const FnDecl& m : i.methods) out += " " + fn(m);
              return out + " }";
            },
            [&](const TraitDecl& t) {
              std::string out = doc(t.doc) + attributes(t.attributes) + (t.is_pub ? "pub " : "") + "trait " + t.name +
                                generics(t.generics) + " {";
              for (const TraitMethod& m : t.methods) {
                // A method with a body prints it as a block; one without ends in a semicolon, so
                // required and provided methods can be told apart.
                out += " " + doc(m.doc) + attributes(m.attributes) + "fn " + m.name + generics(m.generics) +
                       params(m.params, m.has_self, m.self_mut) + ret(m.return_type) + owner_bounds(m.owner_bounds) +
                       (m.body ? " " + block(*m.body) : ";");
              }
              return out + " }";
            },
            [&](const Item::Extern& e) {
              std::string out = doc(e.doc) + attributes(e.attributes) + "extern \"" + e.abi + "\" {";
              for (const ExternFn& f : e.functions) {
                // These functions have no self, so both flags are false; the semicolon stands
                // where a body would be.
                out += " " + doc(f.doc) + attributes(f.attributes) + "fn " + f.name + generics(f.generics) +
                       params(f.params, false, false, f.variadic) + ret(f.return_type) + ";";
              }
              return out + " }";
            },
            [&](const Item::Module& m) {
              std::string out = attributes(m.attributes) + "mod " + m.name + " {";
              for (const Item& inner : m.items) out += " " + item(inner);
              // The nested items come first and the module's statements follow as one block, which
              // is printed even when empty: a bare module m gives mod m { {} }.
              return out + " " + block(m.body) + " }";
            },
            [&](const Item::Use& u) {
              std::vector<std::string> parts;
              for (const UseImport& imp : u.imports) {
                // The alias is added only when present, giving a::b as c or just a::b.
                parts.push_back(join(imp.path, "::") + (imp.alias ? " as " + *imp.alias : ""));
              }
              return attributes(u.attributes) + "use " + join(parts, ", ") + ";";
            },
        },
        it);
  }

 private:
  DumpOptions options_;
};

// Queues the finished text of the child, which already covers its whole subtree. If the walk went
// on below the child with this same queue, grandchildren would land among the direct children and
// the formatter would take the wrong texts. The three methods below follow the same rule.
bool Parts::expr(const Expr& e) {
  texts_.push_back(dumper_.expr(e));
  return false;
}
bool Parts::block(const Block& b) {
  texts_.push_back(dumper_.block(b));
  return false;
}
bool Parts::pattern(const Pattern& p) {
  texts_.push_back(dumper_.pattern(p));
  return false;
}
bool Parts::type(const Type& t) {
  texts_.push_back(dumper_.type(t));
  return false;
}

}  // namespace

// The enum value is the index, so the names must stay in the order of BinOp and a new operator
// needs its name at the matching place: value 5 gives Eq. The returned view points at a string
// literal and stays valid for the whole run.
std::string_view bin_op_name(BinOp op) {
  static constexpr std::string_view kNames[] = {"Add", "Sub", "Mul", "Div", "Rem", "Eq",  "Ne",      "Lt",
                                                "Le",  "Gt",  "Ge",  "And", "Or",  "Coalesce", "In"};
  return kNames[static_cast<std::size_t>(op)];
}

// The temporary dumper lives until the end of the full expression, which covers every Parts object
// that refers to it.
std::string dump(const Expr& expr, DumpOptions options) { return Dumper(options).expr(expr); }
std::string dump(const Pattern& pattern, DumpOptions options) { return Dumper(options).pattern(pattern); }
std::string dump(const Type& type, DumpOptions options) { return Dumper(options).type(type); }
std::string dump(const Block& block, DumpOptions options) { return Dumper(options).block(block); }
std::string dump(const Stmt& stmt, DumpOptions options) { return Dumper(options).stmt(stmt); }
std::string dump(const Item& item, DumpOptions options) { return Dumper(options).item(item); }

// Chunks hold indexes into the program's items and statements, and their order decides the order
// of the output. Each chunk's text is followed by a newline.
std::string dump(const Program& program, DumpOptions options) {
  Dumper d(options);
  std::string out;
  for (const ChunkEntry& chunk : program.chunks) {
    if (const auto* item = std::get_if<ChunkEntry::Item>(&chunk)) {
      // An index past the end prints a placeholder instead of stopping, so the rest of the program
      // can still be dumped.
      out += item->index < program.items.size() ? d.item(program.items[item->index]) : "<missing item>";
    } else {
      // Reached when the chunk is not an item; std::get throws if it is not a statement either.
      const std::size_t index = std::get<ChunkEntry::Stmt>(chunk).index;
      if (index >= program.body.stmts.size()) {
        out += "<missing statement>";
      } else {
        // Uses the same ^ mark, semicolon and bounds check as block, so top-level statements look
        // like nested ones.
        const bool blank = index < program.body.blank_before.size() && program.body.blank_before[index];
        out += (blank ? "^" : "") + d.stmt(program.body.stmts[index]) + ";";
      }
    }
    out += "\n";
  }
  return out;
}

}  // namespace kez::ast
