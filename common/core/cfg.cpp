/*
 * Turns attribute arguments into condition trees, evaluates those trees against a set of flags and
 * key/value pairs, and uses both steps to filter and rewrite an attribute list. Conversion is
 * recursive: `cfg_expr` picks a helper by the kind of item, and the list helper calls back into it
 * for nested items. Evaluation starts only after the whole condition has been converted, so a
 * malformed part is an error even where it could not change the result. Expansion drives the two
 * from a work queue and returns the first `CfgError` it meets instead of a partial result.
 */
#include "common/core/cfg.hpp"

#include <deque>
#include <ostream>
#include <utility>

namespace kez::core {
namespace {

constexpr const char* kOnlyFlagsMessage =
    "cfg conditions only accept flags, string key/value pairs, and booleans";

std::unexpected<CfgError> fail(std::string message) {
  return std::unexpected(CfgError{std::move(message)});
}

// Converts the items in order and gives up at the first failure. An empty list yields an empty
// vector, which `matches` later treats as true for `all` and false for `any`.
std::expected<std::vector<CfgExpr>, CfgError> cfg_exprs(const std::vector<MetaItem>& items) {
  std::vector<CfgExpr> out;
  out.reserve(items.size());
  for (const MetaItem& item : items) {
    auto expr = cfg_expr(item);
    if (!expr) return std::unexpected(std::move(expr.error()));
    out.push_back(std::move(*expr));
  }
  return out;
}

CfgExpr negate(CfgExpr inner) {
  return CfgExpr{CfgExpr::Not{std::make_unique<CfgExpr>(std::move(inner))}};
}

// Predicate names are compared byte for byte, so `Any` ends in the error at the bottom. Errors of
// nested items are passed up with their message unchanged.
std::expected<CfgExpr, CfgError> from_list(const MetaItem::List& list) {
  if (list.name == "all" || list.name == "any") {
    auto items = cfg_exprs(list.items);
    if (!items) return std::unexpected(std::move(items.error()));
    if (list.name == "all") return CfgExpr{CfgExpr::All{std::move(*items)}};
    return CfgExpr{CfgExpr::Any{std::move(*items)}};
  }
  if (list.name == "not") {
    if (list.items.size() != 1) return fail("not requires exactly one condition");
    auto inner = cfg_expr(list.items.front());
    if (!inner) return inner;
    return negate(std::move(*inner));
  }
  return fail("unsupported cfg predicate `" + list.name + "`; expected all, any, or not");
}

// `debug = true` becomes the flag `debug` and `debug = false` its negation, so boolean pairs are
// looked up among the flags. Only a string value makes a key/value test.
std::expected<CfgExpr, CfgError> from_name_value(const MetaItem::NameValue& nv) {
  if (const auto* s = std::get_if<MetaValue::String>(&nv.value.kind)) {
    return CfgExpr{CfgExpr::KeyValue{nv.name, s->text}};
  }
  if (const auto* b = std::get_if<MetaValue::Bool>(&nv.value.kind)) {
    CfgExpr flag{CfgExpr::Flag{nv.name}};
    if (b->value) return flag;
    return negate(std::move(flag));
  }
  return fail(kOnlyFlagsMessage);
}

// Turns a produced `cfg_attr` argument into the attribute it stands for.
std::expected<Attribute, CfgError> attribute_from_meta(const MetaItem& item) {
  // A word carries no arguments. A produced bare `cfg` therefore goes back to the queue and fails
  // there for want of its condition.
  if (const auto* word = std::get_if<MetaItem::Word>(&item.kind)) {
    return Attribute{word->name, {}};
  }
  if (const auto* list = std::get_if<MetaItem::List>(&item.kind)) {
    return Attribute{list->name, list->items};
  }
  if (const auto* nv = std::get_if<MetaItem::NameValue>(&item.kind)) {
    // The whole name-value item is the single argument, unlike an attribute
    // written directly as `name = value`, whose argument is the bare value.
    return Attribute{nv->name, {item}};
  }
  return fail("cfg_attr result must be an attribute, not a literal");
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const CfgError& error) { return out << error.message; }

void CfgOptions::insert_value(std::string key, std::string value) {
  values[std::move(key)].insert(std::move(value));
}

bool CfgOptions::matches(const CfgExpr& expr) const {
  // Negation chains can be long; they are peeled in a loop rather than by
  // recursion.
  const CfgExpr* current = &expr;
  // Only the parity of the chain matters: three `Not` nodes around a true flag leave `invert`
  // true, and the result is false.
  bool invert = false;
  while (const auto* negated = std::get_if<CfgExpr::Not>(&current->kind)) {
    invert = !invert;
    // `inner` is followed without a null check, so each `Not` must own an expression.
    current = negated->inner.get();
  }
  bool result = std::visit(
      [this](const auto& node) -> bool {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, CfgExpr::Bool>) {
          return node.value;
        } else if constexpr (std::is_same_v<T, CfgExpr::Flag>) {
          return flags.contains(node.name);
        } else if constexpr (std::is_same_v<T, CfgExpr::KeyValue>) {
          // `find` leaves the map unchanged for an unknown key; `operator[]` would insert one and
          // cannot be called in this const method.
          auto it = values.find(node.key);
          return it != values.end() && it->second.contains(node.value);
        } else if constexpr (std::is_same_v<T, CfgExpr::All>) {
          // Each child gets its own `matches` call, so a `Not` below `All` or `Any` is peeled
          // there with a fresh `invert`.
          for (const CfgExpr& child : node.items) {
            if (!matches(child)) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, CfgExpr::Any>) {
          for (const CfgExpr& child : node.items) {
            if (matches(child)) return true;
          }
          return false;
        } else {
          return false;  // Not was peeled above
        }
      },
      current->kind);
  return invert ? !result : result;
}

std::expected<CfgExpr, CfgError> cfg_expr(const MetaItem& item) {
  return std::visit(
      [](const auto& node) -> std::expected<CfgExpr, CfgError> {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, MetaItem::Word>) {
          return CfgExpr{CfgExpr::Flag{node.name}};
        } else if constexpr (std::is_same_v<T, MetaItem::NameValue>) {
          return from_name_value(node);
        } else if constexpr (std::is_same_v<T, MetaItem::List>) {
          return from_list(node);
        } else {
          if (const auto* b = std::get_if<MetaValue::Bool>(&node.value.kind)) {
            return CfgExpr{CfgExpr::Bool{b->value}};
          }
          return fail(kOnlyFlagsMessage);
        }
      },
      item.kind);
}

std::expected<ExpandedAttributes, CfgError> expand_cfg_attributes(
    const std::vector<Attribute>& attributes, const CfgOptions& options) {
  std::deque<Attribute> queue(attributes.begin(), attributes.end());
  ExpandedAttributes out;
  std::size_t processed = 0;
  while (!queue.empty()) {
    // Checked before an attribute is taken, so 256 pass and the 257th fails. A `cfg_attr` with 255
    // products just fits: 1 + 255 = 256.
    if (processed >= kCfgExpansionLimit) return fail("cfg_attr expansion limit exceeded");
    Attribute attribute = std::move(queue.front());
    queue.pop_front();
    ++processed;

    if (attribute.name == "cfg") {
      if (attribute.args.size() != 1) return fail("cfg requires exactly one condition");
      auto condition = cfg_expr(attribute.args.front());
      if (!condition) return std::unexpected(std::move(condition.error()));
      // Keep going after a false condition so later errors still surface.
      out.active = out.active && options.matches(*condition);
      continue;
    }
    if (attribute.name == "cfg_attr") {
      if (attribute.args.size() < 2) {
        return fail("cfg_attr requires a condition and at least one attribute");
      }
      auto condition = cfg_expr(attribute.args.front());
      if (!condition) return std::unexpected(std::move(condition.error()));
      // Skipped before the products are converted, so a literal among them is an error only when
      // the condition holds.
      if (!options.matches(*condition)) continue;
      // Pushed from the last to the second argument so that the products
      // come next, in written order.
      for (std::size_t i = attribute.args.size(); i-- > 1;) {
        // The loop test compares before it decrements: with three arguments `i` is 2, then 1, and
        // the condition at index 0 is not pushed.
        auto produced = attribute_from_meta(attribute.args[i]);
        if (!produced) return std::unexpected(std::move(produced.error()));
        queue.push_front(std::move(*produced));
      }
      continue;
    }
    out.attributes.push_back(std::move(attribute));
  }
  return out;
}

}  // namespace kez::core
