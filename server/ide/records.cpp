#include "server/ide/records.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

namespace kez::ide {

HoverResult HoverResult::with_documentation(std::string_view text) && {
  documentation = std::string(text);
  return std::move(*this);
}

bool text_edit_less(const TextEdit& a, const TextEdit& b) {
  return std::tie(a.range.start, a.range.end, a.new_text) < std::tie(b.range.start, b.range.end, b.new_text);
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
