/*
 * Turns checked annotation values into Lua by two parallel routes, one building IR expressions and
 * the other appending source text. Each route switches on the value's tag and calls itself for
 * list elements, so a change to one case needs its twin in the other. The argument table is built
 * on the expression route.
 */
#include "compiler/codegen/annotation_values.hpp"

#include <cstdint>

namespace kez::codegen {

using annotations::AnnotationInstance;
using annotations::AnnotationValue;
using annotations::QualifiedNames;

lua_ir::Expr annotation_value_expr(const AnnotationValue& v, const QualifiedNames& names) {
  switch (v.tag) {
    case AnnotationValue::Tag::String: return lua_ir::Expr::string(lua_ir::lua_string(v.text));
    case AnnotationValue::Tag::Bool: return lua_ir::Expr::boolean(v.boolean);
    // Lua applies the minus to 9223372036854775808 as a separate step, and that operand is one
    // above the largest i64.
    case AnnotationValue::Tag::Int:
      // A literal -9223372036854775808 would load as a float.
      if (v.integer == INT64_MIN) return lua_ir::Expr::field(lua_ir::Expr::name("math"), "mininteger");
      return lua_ir::Expr::integer(std::to_string(v.integer));
    // The stored spelling passes through unconverted, so no digits are lost to reformatting.
    case AnnotationValue::Tag::Float: return lua_ir::Expr::number(v.text);
    case AnnotationValue::Tag::VariantRef: return lua_ir::Expr::string(lua_ir::lua_string(names(v.variant)));
    case AnnotationValue::Tag::List: {
      std::vector<lua_ir::TableField> fields;
      for (const auto& e : v.list) fields.push_back(lua_ir::TableField::positional(annotation_value_expr(e, names)));
      return lua_ir::Expr::table(std::move(fields));
    }
  }
  // Reached only when the tag matches no case; the text renderer appends nothing then.
  return lua_ir::Expr::nil();
}

lua_ir::Expr annotation_arguments_expr(const AnnotationInstance& instance, const QualifiedNames& names) {
  std::vector<lua_ir::TableField> fields;
  // String keys let an argument be named after a Lua keyword such as `end`.
  for (const auto& [name, value] : instance.arguments)
    fields.push_back(lua_ir::TableField::keyed(lua_ir::Expr::string(lua_ir::lua_string(name)), annotation_value_expr(value, names)));
  return lua_ir::Expr::table(std::move(fields));
}

// Nested lists append to the same `out`, which is never cleared here.
void render_annotation_value(const AnnotationValue& v, const QualifiedNames& names, std::string& out) {
  switch (v.tag) {
    case AnnotationValue::Tag::String: out += lua_ir::lua_string(v.text); return;
    case AnnotationValue::Tag::Bool: out += v.boolean ? "true" : "false"; return;
    case AnnotationValue::Tag::Int:
      // Lua reads "-9223372036854775808" as a float; keep the smallest i64 an integer.
      if (v.integer == INT64_MIN) out += "math.mininteger";
      else out += std::to_string(v.integer);
      return;
    case AnnotationValue::Tag::Float: out += v.text; return;
    case AnnotationValue::Tag::VariantRef: out += lua_ir::lua_string(names(v.variant)); return;
    case AnnotationValue::Tag::List:
      out += "{";
      for (std::size_t i = 0; i < v.list.size(); ++i) {
        // Elements 1 and 2 give `{1, 2}`; an empty list gives `{}`.
        if (i > 0) out += ", ";
        render_annotation_value(v.list[i], names, out);
      }
      out += "}";
      return;
  }
}

}  // namespace kez::codegen
