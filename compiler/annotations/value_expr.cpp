/*
 * Converts annotation values to Lua expressions by recursion over the value's tag; an instance's
 * arguments become one table whose values take the same path.
 */
#include "compiler/annotations/value_expr.hpp"

#include <cstdint>

namespace kez::annotations {

lua_ir::Expr annotation_value_expr(const AnnotationValue& v, const QualifiedNames& names) {
  switch (v.tag) {
    case AnnotationValue::Tag::String: return lua_ir::Expr::string(lua_ir::lua_string(v.text));
    case AnnotationValue::Tag::Bool: return lua_ir::Expr::boolean(v.boolean);
    case AnnotationValue::Tag::Int:
      // A literal -9223372036854775808 would load as a float.
      if (v.integer == INT64_MIN) return lua_ir::Expr::field(lua_ir::Expr::name("math"), "mininteger");
      return lua_ir::Expr::integer(std::to_string(v.integer));
    case AnnotationValue::Tag::Float: return lua_ir::Expr::number(v.text);
    // A variant is represented by its qualified name as a string, such as "Level::High". `names`
    // must hold a callable here, since calling an empty std::function throws.
    case AnnotationValue::Tag::VariantRef: return lua_ir::Expr::string(lua_ir::lua_string(names(v.variant)));
    case AnnotationValue::Tag::List: {
      std::vector<lua_ir::TableField> fields;
      // Positional fields keep the list's order, and a nested list becomes a nested table.
      for (const auto& e : v.list) fields.push_back(lua_ir::TableField::positional(annotation_value_expr(e, names)));
      return lua_ir::Expr::table(std::move(fields));
    }
  }
  // Reached only when `tag` holds none of the enumerators.
  return lua_ir::Expr::nil();
}

lua_ir::Expr annotation_arguments_expr(const AnnotationInstance& instance, const QualifiedNames& names) {
  std::vector<lua_ir::TableField> fields;
  for (const auto& [name, value] : instance.arguments)
    fields.push_back(lua_ir::TableField::keyed(lua_ir::Expr::string(lua_ir::lua_string(name)), annotation_value_expr(value, names)));
  return lua_ir::Expr::table(std::move(fields));
}

}  // namespace kez::annotations
