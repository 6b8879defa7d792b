// Comment lines that tell Lua editors the types of generated tables and
// functions; they never change what the Lua does.
#include "compiler/codegen/codegen.hpp"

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

void Codegen::emit_struct_annotation(const ast::Item& item) {
  const auto* decl = std::get_if<ast::Item::Struct>(&item);
  if (decl == nullptr) return;
  raw_line(*this, "---@class " + decl->name);
  if (!decl->generics.empty()) raw_line(*this, "---@generic " + joined_generics(decl->generics));
}

void Codegen::emit_fn_annotation(const ast::FnDecl& decl) {
  if (!decl.generics.empty()) raw_line(*this, "---@generic " + joined_generics(decl.generics));
  if (decl.return_type) {
    // Every function has one: the line is put together in room taken once,
    // rather than the prefix inserted in front of the type's text.
    constexpr std::string_view kPrefix = "---@return ";
    const std::string type = doc_type(*decl.return_type);
    std::string line;
    line.reserve(kPrefix.size() + type.size());
    line += kPrefix;
    line += type;
    raw_line(*this, std::move(line));
  }
}

}  // namespace kez::codegen
