/*
 * Builds the lowered body of one definition together with its source map, and answers which
 * elements lie at a given offset. BodyLowerer appends an element to the body and its range to the
 * matching table in one call, so the same id indexes both; finish() then trims the lists and moves
 * them out. Position lookups meet in ids_holding, which draws candidates from an index built on
 * first use or from a plain scan, then applies one filter and one sort to either. Ids must be used
 * with the body they came from.
 */
#include "server/analysis/body.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "common/core/stop.hpp"
#include "server/analysis/max_end_tree.hpp"
#include "server/analysis/work_count.hpp"

namespace kez::analysis {

// The argument is the id about to be given out, so 4294967295 still passes and 4294967296 stops
// the program before the cast to 32 bits could wrap it to 0.
void check_body_id_space(std::size_t next_index) {
  if (next_index > std::numeric_limits<std::uint32_t>::max()) core::internal_stop("body arena exhausted");
}

void body_id_out_of_range() { core::internal_stop("body id out of range"); }

void source_range_of_another_file() { core::internal_stop("source range of another file"); }

// The switch has no default, so compilers can warn when an operator is added without a text. The
// return after it serves values that are no enumerator.
std::string_view binary_op_text(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::Rem: return "%";
    case BinaryOp::Eq: return "==";
    case BinaryOp::Ne: return "!=";
    case BinaryOp::Lt: return "<";
    case BinaryOp::Le: return "<=";
    case BinaryOp::Gt: return ">";
    case BinaryOp::Ge: return ">=";
    case BinaryOp::And: return "&&";
    case BinaryOp::Or: return "||";
    case BinaryOp::Coalesce: return "??";
    case BinaryOp::In: return "in";
    case BinaryOp::Missing: return "<missing>";
  }
  return "<missing>";
}

std::string_view unary_op_text(UnaryOp op) {
  switch (op) {
    case UnaryOp::Negate: return "Negate";
    case UnaryOp::Not: return "Not";
    case UnaryOp::Missing: return "Missing";
  }
  return "Missing";
}

// A kind outside the enumerators leaves the prefix empty, giving "(3)".
std::string debug_form(const SourceId& id) {
  std::string_view kind;
  switch (id.kind) {
    case SourceIdKind::Owner: kind = "Owner"; break;
    case SourceIdKind::Expr: kind = "Expr"; break;
    case SourceIdKind::Pat: kind = "Pat"; break;
    case SourceIdKind::Binding: kind = "Binding"; break;
    case SourceIdKind::NameRef: kind = "NameRef"; break;
  }
  std::string out(kind);
  out += '(';
  out += std::to_string(id.id);
  out += ')';
  return out;
}

namespace {

bool is_name_id(const SourceId& id) { return id.kind == SourceIdKind::Binding || id.kind == SourceIdKind::NameRef; }

// The entries of `by_start` whose range holds `offset` (ends after it), or
// is empty at it, each given to `take`.
template <class Take>
void visit_holding(const std::vector<SourceEntry>& by_start, const std::vector<std::uint32_t>& max_end_tree,
                   std::uint32_t offset, Take take) {
  // Ends are exclusive, so a range holding `offset` must reach at least offset + 1. The sum is
  // made in 64 bits because 4294967295 + 1 would wrap to 0 in 32.
  visit_reaching(by_start, max_end_tree, offset, std::uint64_t{offset} + 1, take);
  // Empty ranges at `offset` end at it and so fall short of the bound above; they are collected by
  // walking back through the entries that start there. With offset 5 and the ranges 2-9, 5-5, 5-8
  // and 7-9, the walk begins before 7-9, passes 5-8, takes 5-5 and stops at 2-9. No entry is given
  // twice, as one that ends after `offset` is not empty at it.
  const auto past = std::upper_bound(by_start.begin(), by_start.end(), offset,
                                     [](std::uint32_t at, const SourceEntry& e) { return at < e.start; });
  for (auto it = past; it != by_start.begin();) {
    --it;
    count_work();
    if (it->start != offset) break;
    if (it->end == offset) take(*it);
  }
}

// Sorts `entries` by start, end and id, and builds the tree of largest ends
// over them.
void index_by_start(std::vector<SourceEntry>& entries, std::vector<std::uint32_t>& max_end_tree) {
  // Including the id makes the order total, so the result is the same although std::sort is not
  // stable.
  std::sort(entries.begin(), entries.end(), [](const SourceEntry& a, const SourceEntry& b) {
    return std::tie(a.start, a.end, a.id) < std::tie(b.start, b.end, b.id);
  });
  // The tree describes runs of positions in the sorted list, so it is built after the sort, and
  // the entries must keep their order from then on.
  max_end_tree = build_max_end_tree(entries);
}

}  // namespace

std::vector<SourceId> BodySourceMap::ids_at(FileId asked, std::uint32_t offset) const {
  return ids_holding(asked, offset, false, false);
}

std::vector<SourceId> BodySourceMap::name_ids_at(FileId asked, std::uint32_t offset) const {
  return ids_holding(asked, offset, true, false);
}

std::vector<SourceId> BodySourceMap::ids_at_by_scan(FileId asked, std::uint32_t offset) const {
  return ids_holding(asked, offset, false, true);
}

std::vector<SourceEntry> BodySourceMap::all_entries() const {
  std::vector<SourceEntry> out;
  // The extra one is the owner. Exits are not counted, since `break` and `continue` have no
  // SourceIdKind and cannot be found by position.
  out.reserve(1 + expr_ranges.size() + pat_ranges.size() + binding_ranges.size() + name_ref_ranges.size());
  out.push_back(SourceEntry{owner_range.start, owner_range.end, SourceId::owner(owner)});
  auto add = [&](const SourceRangeTable& ranges, SourceIdKind kind) {
    // An entry carries no file of its own, so a table of another file is left out whole; its
    // offsets would otherwise pass for offsets in this one.
    if (ranges.file() != file) return;
    for (std::uint32_t i = 0; i < ranges.size(); ++i) {
      const SourceRange range = ranges[i];
      out.push_back(SourceEntry{range.start, range.end, SourceId{kind, i}});
    }
  };
  add(expr_ranges, SourceIdKind::Expr);
  add(pat_ranges, SourceIdKind::Pat);
  add(binding_ranges, SourceIdKind::Binding);
  add(name_ref_ranges, SourceIdKind::NameRef);
  out.shrink_to_fit();
  return out;
}

const PositionIndex& BodySourceMap::index() const {
  // The build runs under call_once, so threads asking at the same time wait for one result. The
  // reference points into the map's own state, and copy-assigning to the map replaces that state.
  return index_.get([&] {
    PositionIndex out;
    out.entries_by_start = all_entries();
    out.name_entries_by_start.reserve(binding_ranges.size() + name_ref_ranges.size());
    // Names are copied out before either list is sorted; each list is then sorted and given its
    // own tree, as positions in one mean nothing in the other.
    for (const SourceEntry& entry : out.entries_by_start) {
      if (is_name_id(entry.id)) out.name_entries_by_start.push_back(entry);
    }
    out.name_entries_by_start.shrink_to_fit();
    index_by_start(out.entries_by_start, out.max_end_tree);
    index_by_start(out.name_entries_by_start, out.name_max_end_tree);
    return out;
  });
}

std::vector<SourceId> BodySourceMap::ids_holding(FileId asked, std::uint32_t offset, bool names_only,
                                                 bool scan) const {
  struct Hit {
    std::uint32_t length;
    std::uint32_t start;
    SourceId id;
  };
  std::vector<Hit> hits;
  if (asked != file) return {};
  // Both routes pass through this test. The scan needs it to reject ranges elsewhere in the file,
  // and the index route thereby follows exactly the same rule.
  auto take = [&](const SourceEntry& entry) {
    count_work();
    // Half-open: the range 4-9 holds offsets 4 and 8 but not 9, while an empty range 9-9 is found
    // only at 9.
    const bool inside = entry.start <= offset && offset < entry.end;
    const bool at_empty = entry.start == entry.end && entry.start == offset;
    if (!inside && !at_empty) return;
    // The length cannot wrap, because either condition above implies that the end is not before
    // the start.
    if (!names_only || is_name_id(entry.id)) hits.push_back(Hit{entry.end - entry.start, entry.start, entry.id});
  };
  if (scan) {
    for (const SourceEntry& entry : all_entries()) take(entry);
  } else {
    const PositionIndex& built = index();
    // List and tree must come from the same pair, since the tree's positions refer to that list.
    visit_holding(names_only ? built.name_entries_by_start : built.entries_by_start,
                  names_only ? built.name_max_end_tree : built.max_end_tree, offset, take);
  }
  // Each id is in one entry, so the order is total.
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return std::tie(a.length, a.start, a.id) < std::tie(b.length, b.start, b.id);
  });
  std::vector<SourceId> out;
  out.reserve(hits.size());
  for (const Hit& h : hits) out.push_back(h.id);
  return out;
}

namespace {

void record(SourceRangeTable& ranges, core::TextRange range) { ranges.push_back(range); }

}  // namespace

BodyLowerer::BodyLowerer(DefId owner, FileId file, const syntax::SyntaxNode& node) {
  body_.owner = owner;
  // A placeholder until set_root is called: parts are allocated before their parent, so the root's
  // id is not known yet.
  body_.root = ExprId(0);
  map_.owner = owner;
  map_.file = file;
  map_.owner_range = node.text_range();
  // The tables need their file now, because pushing a plain TextRange neither sets nor checks it,
  // and all_entries skips a table whose file differs from the map's.
  for (SourceRangeTable* ranges : {&map_.expr_ranges, &map_.pat_ranges, &map_.binding_ranges, &map_.name_ref_ranges,
                                   &map_.exit_ranges}) {
    *ranges = SourceRangeTable(file);
  }
}

ExprId BodyLowerer::alloc_expr(Expr expr, core::TextRange range) {
  // `exprs` is a plain vector, so the id space is checked here; the arenas used for the other
  // elements check it in their own alloc.
  check_body_id_space(body_.exprs.size());
  const ExprId id(static_cast<std::uint32_t>(body_.exprs.size()));
  body_.exprs.push_back(std::move(expr));
  // Exactly one range per element, pushed in the same order: a skipped or doubled push would shift
  // the range of each later id.
  record(map_.expr_ranges, range);
  return id;
}

PatId BodyLowerer::alloc_pat(Pat pat, core::TextRange range) {
  const PatId id = body_.pats.alloc(std::move(pat));
  record(map_.pat_ranges, range);
  return id;
}

BindingId BodyLowerer::alloc_binding(Binding binding, core::TextRange range) {
  const BindingId id = body_.bindings.alloc(std::move(binding));
  record(map_.binding_ranges, range);
  return id;
}

NameRefId BodyLowerer::alloc_name_ref(std::optional<std::string> name, NameRefKind kind, core::TextRange range) {
  const NameRefId id = body_.name_refs.alloc(NameRef{std::move(name), kind});
  record(map_.name_ref_ranges, range);
  return id;
}

// An exit has no element in the body. The caller keeps the returned number, which is the position
// of the range just pushed.
std::uint32_t BodyLowerer::alloc_exit(core::TextRange range) {
  check_body_id_space(map_.exit_ranges.size());
  map_.exit_ranges.push_back(range);
  return static_cast<std::uint32_t>(map_.exit_ranges.size() - 1);
}

void BodyLowerer::reserve_like(const Body& earlier) {
  // A short list grows by doubling and is trimmed as on its first lowering,
  // so it holds no more room after an edit than before: room reserved for
  // it outlived the trim (it is within the sliver kept), and after edits
  // spread over many files every body carried it.
  const auto reserve = [](auto& list, std::size_t count) {
    // For 1024 items this reserves 1024 + 32 + 16 = 1072. If the new list also ends at 1024, the
    // 48 spare places are under the 1024 / 16 + 16 = 80 that trim_slack tolerates, so nothing is
    // copied again. At 1023 items nothing is reserved.
    if (count >= kReservedListItems) list.reserve(count + count / 32 + 16);
  };
  reserve(body_.exprs, earlier.exprs.size());
  reserve(body_.pats, earlier.pats.size());
  reserve(body_.bindings, earlier.bindings.size());
  reserve(body_.name_refs, earlier.name_refs.size());
  // The range tables take their counts from the body's lists, as each id has one range.
  reserve(map_.expr_ranges, earlier.exprs.size());
  reserve(map_.pat_ranges, earlier.pats.size());
  reserve(map_.binding_ranges, earlier.bindings.size());
  reserve(map_.name_ref_ranges, earlier.name_refs.size());
}

LoweredBody BodyLowerer::finish() && {
  // Trimming comes before the move, since a moved vector keeps its capacity and the slack would
  // stay with the cached body. The lowerer is spent afterwards, hence the call on an rvalue.
  trim_slack(body_.params);
  trim_slack(body_.exprs);
  body_.pats.trim();
  body_.bindings.trim();
  body_.name_refs.trim();
  map_.expr_ranges.trim();
  map_.pat_ranges.trim();
  map_.binding_ranges.trim();
  map_.name_ref_ranges.trim();
  map_.exit_ranges.trim();
  return LoweredBody{std::move(body_), std::move(map_)};
}

}  // namespace kez::analysis
