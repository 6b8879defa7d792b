/*
 * Builds iterator chains step by step and flattens them into plans. Two tables turn method names
 * into adapter and consumer kinds; a draft starts from a source, and each adapter adds a draft
 * linked back to its parent. Links point only towards the source, so chains can share a prefix,
 * and the walks along them are loops, so a long chain costs no stack depth.
 */
#include "compiler/typeck/iter.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "common/core/stop.hpp"

namespace kez::typeck {

namespace {
constexpr std::array<std::pair<std::string_view, IterAdapterKind>, 7> kAdapterNames{{
    {"map", IterAdapterKind::Map},
    {"filter", IterAdapterKind::Filter},
    {"filter_map", IterAdapterKind::FilterMap},
    {"enumerate", IterAdapterKind::Enumerate},
    {"take", IterAdapterKind::Take},
    {"skip", IterAdapterKind::Skip},
    {"rev", IterAdapterKind::Rev},
}};
// No entry gives ForBody, so looking up `for` yields nullopt; no name here is also in the adapter
// table.
constexpr std::array<std::pair<std::string_view, IterConsumerKind>, 7> kConsumerNames{{
    {"collect", IterConsumerKind::Collect},
    {"fold", IterConsumerKind::Fold},
    {"count", IterConsumerKind::Count},
    {"any", IterConsumerKind::Any},
    {"all", IterConsumerKind::All},
    {"find", IterConsumerKind::Find},
    {"next", IterConsumerKind::Next},
}};
}  // namespace

std::optional<IterAdapterKind> adapter_kind_from_method(std::string_view method) {
  for (const auto& [name, kind] : kAdapterNames) {
    if (name == method) return kind;
  }
  return std::nullopt;
}

std::optional<IterConsumerKind> consumer_kind_from_method(std::string_view method) {
  for (const auto& [name, kind] : kConsumerNames) {
    if (name == method) return kind;
  }
  return std::nullopt;
}

std::shared_ptr<const IterDraft> IterDraft::from_source(IterSource source) {
  auto draft = std::make_shared<IterDraft>();
  draft->source = std::make_shared<const IterSource>(std::move(source));
  return draft;
}

std::shared_ptr<const IterDraft> IterDraft::extend(std::shared_ptr<const IterDraft> parent, IterAdapter adapter) {
  if (!parent) core::internal_stop("iterator adapter without a parent draft");
  auto draft = std::make_shared<IterDraft>();
  draft->adapter = std::move(adapter);
  // The source must be read before `parent` is moved from on the next line. Sharing it on each
  // step lets from_draft find it without a walk.
  draft->source = parent->source;
  draft->parent = std::move(parent);
  return draft;
}

IterDraft::~IterDraft() {
  // Detach parents that only this chain holds, one at a time; a parent
  // still shared elsewhere stops the loop and lives on.
  std::shared_ptr<const IterDraft> next = std::move(parent);
  while (next && next.use_count() == 1) {
    auto& owned = const_cast<IterDraft&>(*next);
    // Emptying the parent link first means the assignment below destroys a draft with no parent,
    // whose own destructor loop ends at once.
    std::shared_ptr<const IterDraft> after = std::move(owned.parent);
    next = std::move(after);
  }
}

std::vector<IterAdapter> IterDraft::adapters() const {
  std::vector<IterAdapter> out;
  // The walk meets the last step first: `map` then `take` is gathered as take, map, hence the
  // reversal. A bare source adds nothing.
  for (const IterDraft* step = this; step; step = step->parent.get()) {
    if (step->adapter) out.push_back(*step->adapter);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

bool drafts_equal(const std::shared_ptr<const IterDraft>& a, const std::shared_ptr<const IterDraft>& b) {
  const IterDraft* x = a.get();
  const IterDraft* y = b.get();
  // Reaching the same draft, or null on both sides, ends the walk as equal, so a shared prefix is
  // not compared.
  while (x != y) {
    if (!x || !y) return false;
    if (x->adapter != y->adapter) return false;
    if (x->source != y->source && !(x->source && y->source && *x->source == *y->source)) return false;
    x = x->parent.get();
    y = y->parent.get();
  }
  return true;
}

IterPlan IterPlan::from_draft(const IterDraft& draft, std::string item, std::string result,
                              ast::SourceRange range, IterConsumerKind consumer) {
  // A default-constructed draft has no source, and the dereference below needs one.
  if (!draft.source) core::internal_stop("iterator draft without a source");
  IterPlan plan;
  plan.source = *draft.source;
  plan.adapters = draft.adapters();
  plan.item = std::move(item);
  plan.result = std::move(result);
  plan.range = range;
  plan.consumer = consumer;
  return plan;
}

}  // namespace kez::typeck
