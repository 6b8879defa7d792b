/*
 * Brings editor query results into one settled order and shape before they leave the analysis
 * side. Edits, semantic tokens and references follow one pattern: a sort makes related entries
 * adjacent, then a single pass compares neighbours to drop, merge or refuse them, so the sort must
 * come first. Edits can also fail, in which case the caller gets an error and no partial change.
 * The remaining functions build or extend hover and type hint records by value.
 */
#include "server/ide/records.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "server/ide/host.hpp"

namespace kez::ide {

HoverResult HoverResult::with_documentation(std::string_view text) && {
  documentation = std::string(text);
  // Moving out into a by-value result keeps a chain on a temporary from returning a dangling
  // reference.
  return std::move(*this);
}

bool text_edit_less(const TextEdit& a, const TextEdit& b) {
  return std::tie(a.range.start, a.range.end, a.new_text) < std::tie(b.range.start, b.range.end, b.new_text);
}

namespace {

// Whether edit `b`, sorted after `a` in the same file, overlaps it. An
// insertion at the start of a replaced range overlaps it; one at its end
// does not, and neither do touching replacements.
bool overlaps(const core::TextRange& a, const core::TextRange& b) {
  // Exact repeats are gone by now, so two insertions at one offset differ in text, and nothing
  // says which goes first.
  if (a.empty() && b.empty()) return a.start == b.start;
  // With `b` as [5, 9), an insertion at 5 overlaps and one at 9 does not.
  if (a.empty()) return b.start <= a.start && a.start < b.end;
  if (b.empty()) return a.start <= b.start && b.start < a.end;
  return a.start < b.end && b.start < a.end;
}

}  // namespace

std::expected<SourceChange, RenameError> SourceChange::from_edits(std::vector<std::pair<FileId, TextEdit>> edits,
                                                                  const Analysis& analysis) {
  std::stable_sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return text_edit_less(a.second, b.second);
  });
  // Equality covers file, range and text, so two different replacements of one range both survive
  // and meet the overlap check.
  edits.erase(std::unique(edits.begin(), edits.end()), edits.end());

  SourceChange change;
  for (auto& [file, edit] : edits) {
    if (analysis.db().vfs().is_file_read_only(file)) {
      return std::unexpected(RenameError{RenameError::ReadOnlyFile{edit.range, file}});
    }
    if (change.file_edits.empty() || change.file_edits.back().file != file) {
      change.file_edits.push_back(FileEdit{file, {}});
    }
    std::vector<TextEdit>& kept = change.file_edits.back().edits;
    // Checking the last kept edit is enough: kept edits are sorted and disjoint, so none before it
    // ends later.
    if (!kept.empty() && overlaps(kept.back().range, edit.range)) {
      return std::unexpected(RenameError{RenameError::OverlappingEdits{kept.back().range, file, edit.range, file}});
    }
    kept.push_back(std::move(edit));
  }
  return change;
}

void SemanticToken::normalize(std::vector<SemanticToken>& tokens) {
  std::stable_sort(tokens.begin(), tokens.end(), [](const SemanticToken& a, const SemanticToken& b) {
    return std::tie(a.file, a.range.start, a.range.end, a.token_type, a.modifiers) <
           std::tie(b.file, b.range.start, b.range.end, b.token_type, b.modifiers);
  });
  std::vector<SemanticToken> kept;
  kept.reserve(tokens.size());
  for (const SemanticToken& token : tokens) {
    if (!kept.empty()) {
      SemanticToken& last = kept.back();
      if (last.file == token.file && last.range == token.range && last.token_type == token.token_type) {
        // Modifiers 1 and 4 merge to 5, which keeps bits 0 and 2.
        last.modifiers |= token.modifiers;
        continue;
      }
    }
    kept.push_back(token);
  }
  tokens = std::move(kept);
}

namespace {

// Declaration first, then write, then read: the first of one range is kept.
int reference_rank(ReferenceKind kind) {
  // The enum's own values put Read before Write, so sorting by them would let a read win.
  switch (kind) {
    case ReferenceKind::Declaration: return 0;
    case ReferenceKind::Write: return 1;
    case ReferenceKind::Read: return 2;
  }
  return 3;
}

}  // namespace

void ReferenceResult::normalize(std::vector<ReferenceResult>& references) {
  std::stable_sort(references.begin(), references.end(), [](const ReferenceResult& a, const ReferenceResult& b) {
    // `std::tie` takes only lvalues, and the rank is a temporary.
    return std::tuple(a.file, a.range.start, a.range.end, reference_rank(a.kind)) <
           std::tuple(b.file, b.range.start, b.range.end, reference_rank(b.kind));
  });
  auto same_place = [](const ReferenceResult& a, const ReferenceResult& b) {
    return a.file == b.file && a.range == b.range;
  };
  references.erase(std::unique(references.begin(), references.end(), same_place), references.end());
}

TypeHintTooltip TypeHintTooltip::with_documentation(std::string_view text) && {
  documentation = std::string(text);
  return std::move(*this);
}

TypeHintLabelPart TypeHintLabelPart::make(std::string text) {
  TypeHintLabelPart part;
  part.text = std::move(text);
  return part;
}

TypeHint TypeHint::make(FileId file, std::uint32_t offset, std::string label) {
  TypeHint hint;
  // The part copies the label first, because the next line moves it away.
  hint.label_parts.push_back(TypeHintLabelPart::make(label));
  hint.label = std::move(label);
  hint.file = file;
  hint.offset = offset;
  return hint;
}

TypeHint TypeHint::with_label_parts(std::vector<TypeHintLabelPart> parts) && {
  if (!parts.empty()) label_parts = std::move(parts);
  return std::move(*this);
}

}  // namespace kez::ide
