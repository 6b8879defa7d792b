#pragma once
// Whether the arms of a `match` cover every value, judged as kezc judges
// it: each position of the pattern matrix is split by the constructors
// written there (enum variants, `Some`/`None`, `Ok`/`Err`, `true`/`false`,
// a struct), so `Some(Some(n))`, `Some(None)` and `None` together cover an
// `Option<Option<i64>>`, while `Some(Some(n))` and `None` alone do not.
// Numbers, strings and ranges stand for open sets of values and are only
// ever covered by a catch-all.
//
// The caller names every pattern's constructor first (inference knows the
// names); this part knows nothing of names or types.
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "server/analysis/body.hpp"

namespace kez::analysis {

// The constructor a pattern is headed by.
struct CaseHead {
  enum class Kind : std::uint8_t { Open, Builtin, Variant, Struct, True, False };
  Kind kind = Kind::Open;
  std::uint32_t id = 0;     // the builtin's number, the variant's or struct's DefId
  std::uint32_t owner = 0;  // a variant's enum
  friend auto operator<=>(const CaseHead&, const CaseHead&) = default;
};

// A pattern with a constructor at its head, and what it asks of each of
// the constructor's fields in order: a sub-pattern, or none where any
// value goes (a field the pattern leaves out).
struct CasePattern {
  CaseHead head;
  std::vector<std::optional<PatId>> fields;
};

struct CaseFacts {
  // Every pattern that is no catch-all (a wildcard or a binding), by id; a
  // pattern missing here matches anything.
  std::map<PatId, CasePattern> patterns;
  // The variants of each enum the patterns name, by the enum's DefId.
  std::map<std::uint32_t, std::vector<std::uint32_t>> variants;
};

enum class Coverage : std::uint8_t { Covered, NotCovered, Undecided };

// Whether the rows (one pattern each: the alternatives of the unguarded
// arms, in order) leave no value uncovered. The work is bounded: past
// `step_budget` split matrices the answer is `Undecided`.
Coverage match_coverage(const CaseFacts& facts, const std::vector<PatId>& rows, std::size_t step_budget = 100000);

}  // namespace kez::analysis
