#pragma once
// Checked annotation values as Lua: as Lua IR expressions for the bundle's
// in-place registry, and as text for the modules layout's registry file.
// Both must load to the same values.
#include <string>

#include "compiler/annotations/model.hpp"
#include "compiler/lua_ir/expr.hpp"

namespace kez::codegen {

lua_ir::Expr annotation_value_expr(const annotations::AnnotationValue& value, const annotations::QualifiedNames& names);
// One keyed field per argument, in the instance's argument order.
lua_ir::Expr annotation_arguments_expr(const annotations::AnnotationInstance& instance,
                                       const annotations::QualifiedNames& names);
// Lua text of one checked value, appended to `out`.
void render_annotation_value(const annotations::AnnotationValue& value, const annotations::QualifiedNames& names,
                             std::string& out);

}  // namespace kez::codegen
