/*
 * Removes from a parsed scope whatever the cfg options switch off. filter_scope expands each
 * item's attributes, hands an active item to filter_members_of for its members, and comes back
 * through there for a nested module, so filtering follows the nesting of the tree. Member lists go
 * through expand_active one element at a time. The first error message travels up through every
 * level as a filled optional, so an empty result means success. Chunk entries refer to items by
 * index and are renumbered only after the item loop has settled the final positions.
 */
#include "compiler/resolve/attributes/attributes.hpp"

#include <utility>

namespace kez::attributes {
namespace {

std::string text_of(const core::CfgError& error) { return error.message; }

// Drops the inactive members of a list whose elements carry `attributes`.
template <class Member>
std::optional<std::string> filter_members(std::vector<Member>& members,
                                          const core::CfgOptions& options) {
  std::vector<Member> kept;
  kept.reserve(members.size());
  for (Member& member : members) {
    auto active = expand_active(member.attributes, options);
    if (!active) {
      // Earlier active elements have already been moved into `kept`, so the list is emptied
      // instead of being returned with moved-from members.
      members.clear();
      return std::move(active.error());
    }
    if (*active) kept.push_back(std::move(member));
  }
  members = std::move(kept);
  return std::nullopt;
}

std::optional<std::string> filter_variants(std::vector<ast::Variant>& variants,
                                           const core::CfgOptions& options) {
  std::vector<ast::Variant> kept;
  kept.reserve(variants.size());
  for (ast::Variant& variant : variants) {
    auto active = expand_active(variant.attributes, options);
    if (!active) {
      variants.clear();
      return std::move(active.error());
    }
    // Fields of an inactive variant are not looked at, so a malformed condition on one of them
    // raises no error.
    if (!*active) continue;
    if (auto* fields = std::get_if<ast::VariantKind::Struct>(&variant.kind)) {
      if (auto error = filter_fields(fields->fields, options)) {
        variants.clear();
        return error;
      }
    }
    kept.push_back(std::move(variant));
  }
  variants = std::move(kept);
  return std::nullopt;
}

std::optional<std::string> filter_members_of(ast::Item& item, const core::CfgOptions& options) {
  if (auto* s = std::get_if<ast::Item::Struct>(&item)) return filter_fields(s->fields, options);
  if (auto* e = std::get_if<ast::Item::Enum>(&item)) return filter_variants(e->variants, options);
  if (auto* i = std::get_if<ast::Item::Impl>(&item)) return filter_members(i->methods, options);
  if (auto* t = std::get_if<ast::Item::Trait>(&item)) return filter_members(t->methods, options);
  if (auto* x = std::get_if<ast::Item::Extern>(&item)) return filter_members(x->functions, options);
  // A module has its own item and chunk lists, so the nested call renumbers them with an index
  // table of its own.
  if (auto* m = std::get_if<ast::Item::Module>(&item)) return filter_scope(m->items, m->chunks, options);
  // Annotations, functions and uses have no filtered members; a function's
  // parameters and body are never conditional.
  return std::nullopt;
}

}  // namespace

std::expected<bool, std::string> expand_active(std::vector<core::Attribute>& attributes,
                                               const core::CfgOptions& options) {
  auto expanded = core::expand_cfg_attributes(attributes, options);
  if (!expanded) return std::unexpected(text_of(expanded.error()));
  // Assigned only after the error check, and also when the member turns out inactive.
  attributes = std::move(expanded->attributes);
  return expanded->active;
}

std::optional<std::string> filter_fields(std::vector<ast::Field>& fields,
                                         const core::CfgOptions& options) {
  return filter_members(fields, options);
}

std::optional<std::string> filter_scope(std::vector<ast::Item>& items,
                                        std::vector<ast::ChunkEntry>& chunks,
                                        const core::CfgOptions& options) {
  // Active items move forward in place: a second vector of a large file's
  // items would cost as much memory as the first.
  std::vector<std::optional<std::size_t>> new_index(items.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    ast::Item& item = items[i];
    // Every attribute is expanded before activity is looked at, so a
    // malformed condition fails the build even on an inactive item.
    auto expanded = core::expand_cfg_attributes(item.attributes(), options);
    if (!expanded) return text_of(expanded.error());
    if (!expanded->active) continue;
    item.set_attributes(std::move(expanded->attributes));
    if (auto error = filter_members_of(item, options)) return error;
    // For items a, b (off), c the table becomes 0, empty, 1: an empty entry marks a dropped item.
    new_index[i] = kept;
    // `kept` never exceeds `i`, so the target slot has already been dealt with; the test avoids
    // moving an item onto itself.
    if (kept != i) items[kept] = std::move(item);
    ++kept;
  }
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());

  std::vector<ast::ChunkEntry> old = std::move(chunks);
  chunks.clear();
  chunks.reserve(old.size());
  for (ast::ChunkEntry& entry : old) {
    if (auto* item = std::get_if<ast::ChunkEntry::Item>(&entry)) {
      // The range test must come first, as it guards the table lookup. An index beyond the list is
      // dropped like that of an inactive item.
      if (item->index >= new_index.size() || !new_index[item->index]) continue;
      chunks.push_back(ast::ChunkEntry::Item{*new_index[item->index]});
      continue;
    }
    // Statements are not filtered, so their entries keep their index.
    chunks.push_back(std::move(entry));
  }
  return std::nullopt;
}

}  // namespace kez::attributes
