#pragma once
// Records describing an iterator chain: where it starts, the adapter steps
// built so far, and the finished plan recorded for the expression that
// consumes it. Item types travel as display texts, since the code
// generator never sees Ty values.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compiler/ast/ast.hpp"

namespace kez::typeck {

enum class IterSourceKind : std::uint8_t {
  Range = 0,
  RangeInclusive = 1,
  Vec = 2,
  Iter = 3,
  IntoIter = 4,
  Chars = 5,
  Split = 6,
};

enum class IterAdapterKind : std::uint8_t {
  Map = 0,
  Filter = 1,
  FilterMap = 2,
  Enumerate = 3,
  Take = 4,
  Skip = 5,
  Rev = 6,
};

enum class IterConsumerKind : std::uint32_t {
  ForBody = 0,
  Collect = 1,
  Fold = 2,
  Count = 3,
  Any = 4,
  All = 5,
  Find = 6,
  Next = 7,
};

// The method names that make each adapter and consumer; ForBody has none.
std::optional<IterAdapterKind> adapter_kind_from_method(std::string_view method);
std::optional<IterConsumerKind> consumer_kind_from_method(std::string_view method);

struct IterSource {
  std::string item;
  ast::SourceRange range;
  IterSourceKind kind = IterSourceKind::Range;
  friend bool operator==(const IterSource&, const IterSource&) = default;
};

struct IterAdapter {
  std::string input;
  std::string output;
  ast::SourceRange range;
  IterAdapterKind kind = IterAdapterKind::Map;
  friend bool operator==(const IterAdapter&, const IterAdapter&) = default;
};

// One step of a chain under construction. Drafts are never changed; each
// adapter makes a new draft whose parent is the previous one, so several
// iterator types may share earlier drafts.
struct IterDraft {
  std::optional<IterAdapter> adapter;  // absent for a bare source
  std::shared_ptr<const IterSource> source;
  std::shared_ptr<const IterDraft> parent;  // absent for a bare source

  static std::shared_ptr<const IterDraft> from_source(IterSource source);
  static std::shared_ptr<const IterDraft> extend(std::shared_ptr<const IterDraft> parent, IterAdapter adapter);

  IterDraft() = default;
  IterDraft(const IterDraft&) = default;
  IterDraft& operator=(const IterDraft&) = default;
  // Postfix chains can be very long; the parent links are released in a
  // loop rather than by nested destructor calls.
  ~IterDraft();

  // The adapters from the source to this step.
  std::vector<IterAdapter> adapters() const;
};

// Same record, or equal field by field along the whole parent chain.
bool drafts_equal(const std::shared_ptr<const IterDraft>& a, const std::shared_ptr<const IterDraft>& b);

struct IterPlan {
  IterSource source;
  std::vector<IterAdapter> adapters;  // source to consumer
  std::string item;    // item type reaching the consumer
  std::string result;  // type of the consuming expression
  ast::SourceRange range;
  IterConsumerKind consumer = IterConsumerKind::ForBody;

  // The plan for a chain whose last step is `draft`.
  static IterPlan from_draft(const IterDraft& draft, std::string item, std::string result,
                             ast::SourceRange range, IterConsumerKind consumer);
  friend bool operator==(const IterPlan&, const IterPlan&) = default;
};

}  // namespace kez::typeck
