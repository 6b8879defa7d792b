// Exhaustiveness of `match`: the arms cover every value when no value is
// left that a catch-all arm added at the end would still receive. Each
// column of the pattern matrix is split by the constructors written in it
// (enum variants, `Some`/`None`, `Ok`/`Err`, `true`/`false`, a struct),
// so nested patterns such as `Some(Some(x))`, `Some(None)` and `None`
// together cover an `Option<Option<T>>`.
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "compiler/typeck/tc.hpp"

namespace kez::typeck {

namespace {

using Target = hir::ResolvedTarget;

// Which constructor a pattern head names. Numbers, strings and ranges
// stand for open sets of values and only ever cover with a catch-all.
struct Head {
  enum class Kind : std::uint8_t { Wildcard, Open, Builtin, Variant, Struct, True, False };
  Kind kind = Kind::Wildcard;
  std::uint32_t id = 0;     // builtin number, variant or struct DefId
  std::uint32_t owner = 0;  // the enum of a variant
  friend auto operator<=>(const Head&, const Head&) = default;
};

// A row is one arm alternative, a column one position inside the value;
// nullptr stands for a position that matches anything.
using Row = std::vector<const ast::Pattern*>;

class Coverage {
 public:
  Coverage(const hir::ResolvedHir& hir, const std::map<hir::DefId, VariantPayload>& payloads,
           const std::map<hir::DefId, std::vector<StructField>>& fields)
      : hir_(hir), payloads_(payloads), fields_(fields) {}

  // Whether every value reaches some row. A matrix is covered when each
  // of the smaller matrices it splits into is, so the pending ones wait on
  // a stack instead of the call stack: wide or deep patterns cannot
  // exhaust it. Past the work budget the answer is no: the generated code
  // may turn the last arm into a plain `else`, so only a proven match may
  // pass, and a catch-all arm settles the rest.
  bool covers(std::vector<Row> rows, std::size_t width) {
    std::vector<std::pair<std::vector<Row>, std::size_t>> pending;
    pending.emplace_back(std::move(rows), width);
    while (!pending.empty()) {
      if (++steps_ > kStepBudget) return false;
      auto [matrix, columns] = std::move(pending.back());
      pending.pop_back();
      if (matrix.empty()) return false;
      if (columns == 0 || has_catch_all(matrix)) continue;

      // Each row's head is read once and the rows are grouped by it, so a
      // column of many constructors costs one pass, not one per constructor.
      std::vector<Head> heads;
      std::map<Head, std::vector<std::size_t>> rows_by_head;
      std::vector<std::size_t> wildcard_rows;
      for (std::size_t r = 0; r < matrix.size(); ++r) {
        const Head h = head(matrix[r][0]);
        if (h.kind == Head::Kind::Wildcard) {
          wildcard_rows.push_back(r);
          continue;
        }
        auto [group, inserted] = rows_by_head.try_emplace(h);
        if (inserted) heads.push_back(h);
        group->second.push_back(r);
      }

      std::optional<std::vector<Head>> family = complete_family(heads, rows_by_head);
      if (!family) {
        pending.emplace_back(default_rows(matrix, wildcard_rows), columns - 1);
        continue;
      }
      for (const Head& constructor : *family) {
        const std::size_t arity = arity_of(constructor);
        pending.emplace_back(specialize(matrix, constructor, arity, rows_by_head.at(constructor), wildcard_rows),
                             arity + columns - 1);
      }
    }
    return true;
  }

 private:
  static constexpr std::size_t kStepBudget = 100000;

  Head head(const ast::Pattern* pattern) const {
    if (pattern == nullptr) return {};
    if (std::holds_alternative<ast::Pattern::Wildcard>(*pattern) ||
        std::holds_alternative<ast::Pattern::Binding>(*pattern)) {
      return {};
    }
    if (const auto* literal = std::get_if<ast::Pattern::Literal>(pattern)) {
      if (literal->expr) {
        if (const auto* value = std::get_if<ast::ExprKind::Bool>(&literal->expr->kind)) {
          return {value->value ? Head::Kind::True : Head::Kind::False, 0, 0};
        }
      }
      return {Head::Kind::Open, 0, 0};
    }
    std::optional<ast::PatternId> id;
    if (const auto* path = std::get_if<ast::Pattern::Path>(pattern)) id = path->id;
    if (const auto* tuple = std::get_if<ast::Pattern::TupleStruct>(pattern)) id = tuple->id;
    if (const auto* record = std::get_if<ast::Pattern::Struct>(pattern)) id = record->id;
    if (!id) return {Head::Kind::Open, 0, 0};
    auto it = hir_.pattern_targets.find(*id);
    if (it == hir_.pattern_targets.end()) return {Head::Kind::Open, 0, 0};
    const Target& target = it->second;
    if (target.tag == Target::Tag::Builtin) return {Head::Kind::Builtin, target.builtin, 0};
    if (target.is_def() && target.id < hir_.defs.size()) {
      const hir::DefData& def = hir_.defs[target.id];
      if (def.kind.tag == hir::DefKind::Tag::Variant) return {Head::Kind::Variant, target.id, def.kind.payload};
      if (def.kind.tag == hir::DefKind::Tag::Struct) return {Head::Kind::Struct, target.id, 0};
    }
    return {Head::Kind::Open, 0, 0};
  }

  // Every constructor of the family the column's heads belong to, when the
  // heads name them all; otherwise nothing (the column needs a catch-all).
  std::optional<std::vector<Head>> complete_family(const std::vector<Head>& heads,
                                                   const std::map<Head, std::vector<std::size_t>>& present) const {
    if (heads.empty()) return std::nullopt;
    const Head& first = heads.front();
    std::vector<Head> family;
    switch (first.kind) {
      case Head::Kind::True:
      case Head::Kind::False:
        family = {{Head::Kind::True, 0, 0}, {Head::Kind::False, 0, 0}};
        break;
      case Head::Kind::Struct:
        family = {first};
        break;
      case Head::Kind::Builtin: {
        auto builtin = [](core::BuiltinId id) { return Head{Head::Kind::Builtin, static_cast<std::uint8_t>(id), 0}; };
        const auto id = static_cast<core::BuiltinId>(first.id);
        if (id == core::BuiltinId::Some || id == core::BuiltinId::None) {
          family = {builtin(core::BuiltinId::Some), builtin(core::BuiltinId::None)};
        } else if (id == core::BuiltinId::Ok || id == core::BuiltinId::Err) {
          family = {builtin(core::BuiltinId::Ok), builtin(core::BuiltinId::Err)};
        } else {
          return std::nullopt;
        }
        break;
      }
      case Head::Kind::Variant: {
        const hir::DefId owner{first.owner};
        for (auto it = hir_.variants.lower_bound(std::pair<hir::DefId, std::string_view>{owner, ""});
             it != hir_.variants.end() && it->first.first == owner; ++it) {
          family.push_back({Head::Kind::Variant, it->second.value, first.owner});
        }
        break;
      }
      case Head::Kind::Wildcard:
      case Head::Kind::Open:
        return std::nullopt;
    }
    for (const Head& member : family) {
      if (!present.contains(member)) return std::nullopt;
    }
    return family;
  }

  // Field names in declaration order for constructors with named fields.
  const std::vector<std::pair<std::string, Ty>>* variant_fields(const Head& h) const {
    if (h.kind != Head::Kind::Variant) return nullptr;
    auto it = payloads_.find(hir::DefId{h.id});
    if (it == payloads_.end() || it->second.kind != VariantPayload::Kind::Struct) return nullptr;
    return it->second.fields.get();
  }

  std::size_t arity_of(const Head& h) const {
    switch (h.kind) {
      case Head::Kind::Builtin: {
        const auto id = static_cast<core::BuiltinId>(h.id);
        return id == core::BuiltinId::None ? 0 : 1;
      }
      case Head::Kind::Variant: {
        auto it = payloads_.find(hir::DefId{h.id});
        if (it == payloads_.end()) return 0;
        return it->second.kind == VariantPayload::Kind::Tuple ? it->second.tuple->size() : it->second.fields->size();
      }
      case Head::Kind::Struct: {
        auto it = fields_.find(hir::DefId{h.id});
        return it == fields_.end() ? 0 : it->second.size();
      }
      default:
        return 0;
    }
  }

  // The sub-patterns of a pattern headed by `h`, one per field position.
  Row expand(const ast::Pattern& pattern, const Head& h, std::size_t arity) const {
    Row out(arity, nullptr);
    if (const auto* tuple = std::get_if<ast::Pattern::TupleStruct>(&pattern)) {
      for (std::size_t i = 0; i < arity && i < tuple->elements.size(); ++i) out[i] = &tuple->elements[i];
      return out;
    }
    const auto* record = std::get_if<ast::Pattern::Struct>(&pattern);
    if (!record) return out;
    std::vector<std::string_view> names;
    if (const auto* fields = variant_fields(h)) {
      for (const auto& field : *fields) names.push_back(field.first);
    } else if (h.kind == Head::Kind::Struct) {
      auto it = fields_.find(hir::DefId{h.id});
      if (it != fields_.end()) {
        for (const auto& field : it->second) names.push_back(field.name);
      }
    }
    for (const auto& [name, sub] : record->fields) {
      for (std::size_t i = 0; i < names.size() && i < arity; ++i) {
        if (names[i] == name) out[i] = &sub;
      }
    }
    return out;
  }

  // The rows headed by `constructor` or by a wildcard, in their order in
  // `rows`; `headed` and `wildcards` list those rows' indices ascending.
  std::vector<Row> specialize(const std::vector<Row>& rows, const Head& constructor, std::size_t arity,
                              const std::vector<std::size_t>& headed,
                              const std::vector<std::size_t>& wildcards) const {
    std::vector<Row> out;
    out.reserve(headed.size() + wildcards.size());
    std::size_t h = 0;
    std::size_t w = 0;
    while (h < headed.size() || w < wildcards.size()) {
      const bool take_headed = w == wildcards.size() || (h < headed.size() && headed[h] < wildcards[w]);
      const Row& row = rows[take_headed ? headed[h++] : wildcards[w++]];
      Row next = take_headed ? expand(*row[0], constructor, arity) : Row(arity, nullptr);
      next.insert(next.end(), row.begin() + 1, row.end());
      out.push_back(std::move(next));
    }
    return out;
  }

  bool has_catch_all(const std::vector<Row>& rows) const {
    for (const Row& row : rows) {
      bool all = true;
      for (const ast::Pattern* p : row) all = all && head(p).kind == Head::Kind::Wildcard;
      if (all) return true;
    }
    return false;
  }

  std::vector<Row> default_rows(const std::vector<Row>& rows, const std::vector<std::size_t>& wildcards) const {
    std::vector<Row> out;
    out.reserve(wildcards.size());
    for (std::size_t r : wildcards) out.emplace_back(rows[r].begin() + 1, rows[r].end());
    return out;
  }

  const hir::ResolvedHir& hir_;
  const std::map<hir::DefId, VariantPayload>& payloads_;
  const std::map<hir::DefId, std::vector<StructField>>& fields_;
  std::size_t steps_ = 0;
};

}  // namespace

bool Tc::match_is_exhaustive(const ast::ExprKind::Match& match, const Ty& scrutinee) const {
  if (scrutinee.is_open()) return true;
  std::vector<Row> rows;
  for (const auto& arm : match.arms) {
    // A guard may fail, so a guarded arm promises nothing.
    if (arm.guard) continue;
    for (const auto& pattern : arm.patterns) rows.push_back({&pattern});
  }
  Coverage coverage(hir, variant_payloads, struct_fields);
  return coverage.covers(rows, 1);
}

}  // namespace kez::typeck
