// Comment lines that tell Lua editors the types of generated tables and
// functions; they never change what the Lua does.
#include "compiler/codegen/codegen.hpp"
#include "compiler/codegen/lower_luadoc.hpp"

namespace kez::codegen {

namespace {

std::string joined_generics(const std::vector<ast::GenericParam>& generics) {
  std::string out;
  for (const auto& g : generics) out += (out.empty() ? "" : ", ") + g.name;
  return out;
}

void raw_line(Codegen& cg, std::string text) {
  cg.builder.statement({lua_ir::Statement::RawLine{std::move(text)}});
}

}  // namespace

std::string lua_doc_type(const ast::Type& type) {
  if (const auto* named = std::get_if<ast::Type::Named>(&type)) {
    const std::string& n = named->name;
    if (n == "i64" || n == "i32" || n == "u32" || n == "u64" || n == "usize" || n == "isize") return "integer";
    if (n == "f64" || n == "f32") return "number";
    if (n == "String" || n == "str") return "string";
    if (n == "bool") return "boolean";
    if ((n == "Vec") && named->args.size() == 1) return lua_doc_type(named->args[0]) + "[]";
    if ((n == "Option") && named->args.size() == 1) return lua_doc_type(named->args[0]) + "?";
    if (n == "HashMap" && named->args.size() == 2) {
      return "table<" + lua_doc_type(named->args[0]) + ", " + lua_doc_type(named->args[1]) + ">";
    }
    return n;
  }
  if (const auto* ref = std::get_if<ast::Type::Ref>(&type)) return lua_doc_type(*ref->inner);
  if (const auto* fn = std::get_if<ast::Type::Fn>(&type)) {
    std::string out = "fun(";
    for (std::size_t i = 0; i < fn->params.size(); ++i) {
      out += (i ? ", p" : "p") + std::to_string(i + 1) + ": " + lua_doc_type(fn->params[i]);
    }
    out += ")";
    if (!std::holds_alternative<ast::Type::Unit>(*fn->ret)) out += ": " + lua_doc_type(*fn->ret);
    return out;
  }
  if (std::holds_alternative<ast::Type::Tuple>(type)) return "table";
  return "nil";
}

void Codegen::emit_struct_annotation(const ast::Item& item) {
  const auto* decl = std::get_if<ast::Item::Struct>(&item);
  if (decl == nullptr) return;
  raw_line(*this, "---@class " + decl->name);
  if (!decl->generics.empty()) raw_line(*this, "---@generic " + joined_generics(decl->generics));
}

void Codegen::emit_fn_annotation(const ast::FnDecl& decl) {
  if (!decl.generics.empty()) raw_line(*this, "---@generic " + joined_generics(decl.generics));
  if (decl.return_type) raw_line(*this, "---@return " + lua_doc_type(*decl.return_type));
}

}  // namespace kez::codegen
