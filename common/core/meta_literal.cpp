/*
 * Turns the text of attribute literals into values, and a parsed meta item into an attribute,
 * handing each refusal back as a message in `std::expected`. Numbers first lose their underscores,
 * and `std::from_chars` must then consume all that is left, so trailing text is refused. Strings
 * lose only their quotes. The functions share no state and can be called in any order.
 */
#include "common/core/meta_literal.hpp"

#include <charconv>
#include <system_error>
#include <utility>
#include <variant>

namespace kez::core {

std::string without_underscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

std::expected<std::int64_t, std::string> attribute_int(std::string_view text) {
  const std::string digits = without_underscores(text);
  std::size_t at = 0;
  if (at < digits.size() && (digits[at] == '+' || digits[at] == '-')) ++at;
  bool ok = at < digits.size();
  // Checking every character after the sign also refuses a second sign: "+-5" stops here, so
  // skipping its plus below can't turn it into -5.
  for (std::size_t i = at; i < digits.size(); ++i) ok = ok && digits[i] >= '0' && digits[i] <= '9';
  std::int64_t value = 0;
  if (ok) {
    // from_chars takes a leading minus but no plus.
    const char* first = digits.data() + (digits[0] == '+' ? 1 : 0);
    auto [end, ec] = std::from_chars(first, digits.data() + digits.size(), value);
    ok = ec == std::errc() && end == digits.data() + digits.size();
  }
  if (!ok) return std::unexpected(std::string("attribute integer is outside the i64 range"));
  return value;
}

std::expected<std::string, std::string> attribute_float(std::string_view text) {
  std::string kept = without_underscores(text);
  double value = 0;
  auto [end, ec] = std::from_chars(kept.data(), kept.data() + kept.size(), value);
  const bool whole = !kept.empty() && end == kept.data() + kept.size();
  // An out-of-range result still consumes the whole number, so 1e999 passes, while "1e" reads as 1
  // and leaves the "e" over.
  if (!whole || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return std::unexpected(std::string("invalid attribute float"));
  }
  return kept;
}

std::expected<std::string, std::string> attribute_string(std::string_view text) {
  // The length test comes first because a lone `"` is both front and back, and `front()` needs a
  // non-empty text.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
    return std::unexpected(std::string("attribute string must use double quotes"));
  }
  return std::string(text.substr(1, text.size() - 2));
}

std::expected<Attribute, std::string> attribute_from_meta(MetaItem meta) {
  if (auto* word = std::get_if<MetaItem::Word>(&meta.kind)) return Attribute{std::move(word->name), {}};
  if (auto* pair = std::get_if<MetaItem::NameValue>(&meta.kind)) {
    std::vector<MetaItem> args;
    // Moved in with `push_back`, since a braced initializer list would copy the item.
    args.push_back(MetaItem{MetaItem::Literal{std::move(pair->value)}});
    return Attribute{std::move(pair->name), std::move(args)};
  }
  if (auto* list = std::get_if<MetaItem::List>(&meta.kind)) {
    return Attribute{std::move(list->name), std::move(list->items)};
  }
  return std::unexpected(std::string("attribute name must be an identifier"));
}

}  // namespace kez::core
