#include "server/analysis/match_coverage.hpp"

#include <utility>

#include "common/core/core.hpp"

namespace kez::analysis {

namespace {

// A row is one arm alternative, a column one position inside the value;
// an empty cell stands for a position that matches anything.
using Cell = std::optional<PatId>;
using Row = std::vector<Cell>;

class Matrix {
 public:
  explicit Matrix(const CaseFacts& facts) : facts_(facts) {}

  // A matrix is covered when each of the smaller matrices it splits into
  // is, so the pending ones wait on a stack instead of the call stack:
  // wide or deep patterns cannot exhaust it.
  Coverage covers(std::vector<Row> rows, std::size_t width, std::size_t budget) {
    std::vector<std::pair<std::vector<Row>, std::size_t>> pending;
    pending.emplace_back(std::move(rows), width);
    std::size_t steps = 0;
    while (!pending.empty()) {
      if (++steps > budget) return Coverage::Undecided;
      auto [matrix, columns] = std::move(pending.back());
      pending.pop_back();
      if (matrix.empty()) return Coverage::NotCovered;
      if (columns == 0 || has_catch_all(matrix)) continue;

      std::vector<CaseHead> heads;
      std::map<CaseHead, std::vector<std::size_t>> rows_by_head;
      std::vector<std::size_t> wildcard_rows;
      for (std::size_t r = 0; r < matrix.size(); ++r) {
        const CasePattern* p = headed(matrix[r][0]);
        if (p == nullptr) {
          wildcard_rows.push_back(r);
          continue;
        }
        auto [group, inserted] = rows_by_head.try_emplace(p->head);
        if (inserted) heads.push_back(p->head);
        group->second.push_back(r);
      }

      const std::optional<std::vector<CaseHead>> family = complete_family(heads, rows_by_head);
      if (!family) {
        pending.emplace_back(default_rows(matrix, wildcard_rows), columns - 1);
        continue;
      }
      for (const CaseHead& constructor : *family) {
        const std::vector<std::size_t>& rows_of = rows_by_head.at(constructor);
        // Every row headed by one constructor lists as many fields.
        const std::size_t arity = headed(matrix[rows_of.front()][0])->fields.size();
        pending.emplace_back(specialize(matrix, arity, rows_of, wildcard_rows), arity + columns - 1);
      }
    }
    return Coverage::Covered;
  }

 private:
  const CasePattern* headed(const Cell& cell) const {
    if (!cell) return nullptr;
    auto found = facts_.patterns.find(*cell);
    return found == facts_.patterns.end() ? nullptr : &found->second;
  }

  // Every constructor of the family the column's first head belongs to,
  // when the column names them all; otherwise nothing (the column needs a
  // catch-all).
  std::optional<std::vector<CaseHead>> complete_family(
      const std::vector<CaseHead>& heads, const std::map<CaseHead, std::vector<std::size_t>>& present) const {
    if (heads.empty()) return std::nullopt;
    const CaseHead& first = heads.front();
    using K = CaseHead::Kind;
    std::vector<CaseHead> family;
    switch (first.kind) {
      case K::True:
      case K::False:
        family = {{K::True, 0, 0}, {K::False, 0, 0}};
        break;
      case K::Struct:
        family = {first};
        break;
      case K::Builtin: {
        auto builtin = [](core::BuiltinId id) { return CaseHead{K::Builtin, static_cast<std::uint32_t>(id), 0}; };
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
      case K::Variant: {
        auto variants = facts_.variants.find(first.owner);
        if (variants == facts_.variants.end()) return std::nullopt;
        for (std::uint32_t variant : variants->second) family.push_back({K::Variant, variant, first.owner});
        break;
      }
      case K::Open:
        return std::nullopt;
    }
    for (const CaseHead& member : family) {
      if (!present.contains(member)) return std::nullopt;
    }
    return family;
  }

  // The rows headed by the constructor (`headed_rows`) or by a catch-all
  // (`wildcards`), in their order in `rows`: both lists ascend.
  std::vector<Row> specialize(const std::vector<Row>& rows, std::size_t arity,
                              const std::vector<std::size_t>& headed_rows,
                              const std::vector<std::size_t>& wildcards) const {
    std::vector<Row> out;
    out.reserve(headed_rows.size() + wildcards.size());
    std::size_t h = 0;
    std::size_t w = 0;
    while (h < headed_rows.size() || w < wildcards.size()) {
      const bool take_headed = w == wildcards.size() || (h < headed_rows.size() && headed_rows[h] < wildcards[w]);
      const Row& row = rows[take_headed ? headed_rows[h++] : wildcards[w++]];
      Row next = take_headed ? Row(headed(row[0])->fields.begin(), headed(row[0])->fields.end()) : Row(arity);
      next.resize(arity);
      next.insert(next.end(), row.begin() + 1, row.end());
      out.push_back(std::move(next));
    }
    return out;
  }

  bool has_catch_all(const std::vector<Row>& rows) const {
    for (const Row& row : rows) {
      bool all = true;
      for (const Cell& cell : row) all = all && headed(cell) == nullptr;
      if (all) return true;
    }
    return false;
  }

  static std::vector<Row> default_rows(const std::vector<Row>& rows, const std::vector<std::size_t>& wildcards) {
    std::vector<Row> out;
    out.reserve(wildcards.size());
    for (std::size_t r : wildcards) out.emplace_back(rows[r].begin() + 1, rows[r].end());
    return out;
  }

  const CaseFacts& facts_;
};

}  // namespace

Coverage match_coverage(const CaseFacts& facts, const std::vector<PatId>& rows, std::size_t step_budget) {
  std::vector<Row> matrix;
  matrix.reserve(rows.size());
  for (PatId pat : rows) matrix.push_back(Row{pat});
  return Matrix(facts).covers(std::move(matrix), 1, step_budget);
}

}  // namespace kez::analysis
