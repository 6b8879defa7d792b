#include "common/text/format_template.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kez::text {
namespace {

using F = PlaceholderFault;

struct Group {
  std::size_t offset;
  std::size_t length;
  bool takes_argument;
  F fault;
  friend bool operator==(const Group&, const Group&) = default;
};

std::vector<Group> groups(const TemplateReading& reading) {
  std::vector<Group> out;
  for (const auto& b : reading.braces) out.push_back({b.offset, b.length, b.takes_argument, b.fault});
  return out;
}

TEST(FormatTemplate, ReadsPlaceholdersAsTheRuntimeDoes) {
  struct Case {
    std::string text;
    std::size_t placeholders;
    std::vector<Group> braces;
  };
  const std::vector<Case> cases = {
      {"", 0, {}},
      {"hello", 0, {}},
      {"{}", 1, {{0, 2, true, F::None}}},
      {"{:?}", 1, {{0, 4, true, F::None}}},
      {"{} and {:?}", 2, {{0, 2, true, F::None}, {7, 4, true, F::None}}},
      // Doubled braces are one brace of text, read in the same pass as the
      // placeholders: the middle pair of "{{{}}}" is a placeholder.
      {"{{}}", 0, {}},
      {"{{{}}}", 1, {{2, 2, true, F::None}}},
      {"{{}", 0, {}},
      {"{}}", 1, {{0, 2, true, F::None}}},
      {"}{}", 1, {{1, 2, true, F::None}}},
      {"{", 0, {}},
      {"}", 0, {}},
      // Outside the placeholder class: text, printed as written.
      {"{a_b}", 0, {}},
      {"{ }", 0, {}},
      {"{\"a\": 1}", 0, {}},
      {"{x: y}", 0, {}},
      // Filled by the runtime, but not as written.
      {"hello {name}", 1, {{6, 6, true, F::Name}}},
      {"{x:?}", 1, {{0, 5, true, F::Name}}},
      {"{0} {1}", 2, {{0, 3, true, F::Position}, {4, 3, true, F::Position}}},
      {"{:.2}", 1, {{0, 5, true, F::Spec}}},
      {"{:5}", 1, {{0, 4, true, F::Spec}}},
      {"{:x}", 1, {{0, 4, true, F::Spec}}},
      {"{?}", 1, {{0, 3, true, F::Spec}}},
      {"{.}", 1, {{0, 3, true, F::Spec}}},
      // A spec the class cannot hold is text, and still meant as a spec;
      // written with doubled braces it is the text it says.
      {"{:>5}", 0, {{0, 5, false, F::Spec}}},
      {"a {:<8.3} b {}", 1, {{2, 7, false, F::Spec}, {12, 2, true, F::None}}},
      {"{{:>5}}", 0, {}},
      // Offsets count bytes.
      {"caf\xC3\xA9 {}", 1, {{6, 2, true, F::None}}},
  };
  for (const Case& c : cases) {
    const TemplateReading reading = read_format_template(c.text);
    EXPECT_EQ(reading.placeholders, c.placeholders) << c.text;
    EXPECT_EQ(groups(reading), c.braces) << c.text;
  }
}

TEST(FormatTemplate, MessagesNameTheGroupAndTheCounts) {
  EXPECT_EQ(placeholder_fault_message(F::Name, "{name}"),
            "placeholder `{name}` names a value, but placeholders take the arguments in order: write `{}` and pass "
            "the value");
  EXPECT_EQ(placeholder_fault_message(F::Position, "{0}"),
            "placeholder `{0}` gives a position, but placeholders take the arguments in order: write `{}`");
  EXPECT_EQ(placeholder_fault_message(F::Spec, "{:.2}"),
            "placeholder `{:.2}` has a width, precision or other format spec, which is not applied: only `{}` and "
            "`{:?}` are read");
  EXPECT_EQ(placeholder_count_message("print", 2, 1), "template of `print` has 2 placeholders but 1 argument is given");
  EXPECT_EQ(placeholder_count_message("format", 1, 0),
            "template of `format` has 1 placeholder but 0 arguments are given");
}

}  // namespace
}  // namespace kez::text
