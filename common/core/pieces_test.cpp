#include "common/core/pieces.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kez::core {
namespace {

struct Record {
  std::uint64_t key;
  std::uint32_t a;
  std::uint32_t b;
  friend bool operator==(const Record&, const Record&) = default;
};

Record record(std::size_t i) {
  return Record{i * 7919, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i ^ 0x5a5a)};
}

// Lists of lengths around the piece boundaries read back what was put in,
// by index, by iteration and piece by piece, and compare equal to copies.
TEST(PieceList, HoldsRecordsAcrossPieces) {
  constexpr std::size_t kPer = PieceList<Record>::kPerPiece;
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, kPer - 1, kPer, kPer + 1, 3 * kPer + 5}) {
    SCOPED_TRACE(n);
    PieceList<Record> list;
    std::vector<Record> expected;
    for (std::size_t i = 0; i < n; ++i) {
      list.push_back(record(i));
      expected.push_back(record(i));
    }
    ASSERT_EQ(list.size(), n);
    EXPECT_EQ(list.empty(), n == 0);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(list[i], expected[i]) << i;
    EXPECT_EQ(std::vector<Record>(list.begin(), list.end()), expected);
    EXPECT_EQ(list.to_vector(), expected);
    std::size_t seen = 0;
    EXPECT_TRUE(std::as_const(list).for_each_piece([&](std::span<const Record> piece) {
      EXPECT_LE(piece.size(), kPer);
      for (const Record& r : piece) EXPECT_EQ(r, expected[seen++]);
      return true;
    }));
    EXPECT_EQ(seen, n);
    std::size_t calls = 0;
    EXPECT_EQ(list.for_each_piece([&](std::span<const Record>) { return ++calls < 2; }), n <= kPer);
    EXPECT_EQ(calls, std::min<std::size_t>(2, (n + kPer - 1) / kPer));

    // Appended a run at a time, starting inside a piece.
    PieceList<Record> in_runs;
    const std::size_t head = n / 3;
    for (std::size_t i = 0; i < head; ++i) in_runs.push_back(expected[i]);
    in_runs.append(std::span<const Record>(expected).subspan(head, (n - head) / 2));
    in_runs.append(std::span<const Record>(expected).subspan(head + (n - head) / 2));
    EXPECT_TRUE(in_runs == list);

    const PieceList<Record> copy = list;
    EXPECT_TRUE(copy == list);
    EXPECT_TRUE(PieceList<Record>(std::span<const Record>(expected)) == list);
    if (n != 0) {
      PieceList<Record> changed = list;
      changed[n - 1].b += 1;
      EXPECT_FALSE(changed == list);
      EXPECT_EQ(list.back(), expected.back());
      changed.push_back(record(0));
      EXPECT_FALSE(changed == list);
    }
  }
}

// Records are changed in place through an index, as the printer fills in
// a mapping's end after the statements nested in it, and piece by piece.
TEST(PieceList, ChangesInPlace) {
  PieceList<Record> list;
  const std::size_t n = 2 * PieceList<Record>::kPerPiece + 3;
  for (std::size_t i = 0; i < n; ++i) list.push_back(record(i));
  const std::size_t last_of_first = PieceList<Record>::kPerPiece - 1;
  list[last_of_first].a = 1;
  list[last_of_first + 1].a = 2;
  EXPECT_EQ(list[last_of_first].a, 1u);
  EXPECT_EQ(list[last_of_first + 1].a, 2u);
  EXPECT_EQ(list[last_of_first + 2], record(last_of_first + 2));

  EXPECT_TRUE(list.for_each_piece([](std::span<Record> piece) {
    for (Record& r : piece) r.key += 1;
    return true;
  }));
  for (const std::size_t i : {std::size_t{0}, last_of_first, last_of_first + 1, n - 1}) {
    EXPECT_EQ(list[i].key, record(i).key + 1) << i;
  }
}

// Text appended in writes of every size, including longer than a piece,
// and written straight into the room, reads back whole and piece by piece.
TEST(PieceText, AppendsAcrossPieces) {
  PieceText text;
  std::string expected;
  const std::size_t lengths[] = {1, 7, kPieceBytes - 9, 1, 2, 3 * kPieceBytes + 11, 0, 100};
  char c = 'a';
  for (const std::size_t n : lengths) {
    const std::string piece(n, c);
    c = c == 'z' ? 'a' : static_cast<char>(c + 1);
    text.append(piece);
    expected += piece;
    ASSERT_EQ(text.size(), expected.size());
  }
  // A writer that fills the room itself, across a piece's end.
  std::size_t left = kPieceBytes + 3;
  while (left != 0) {
    const std::span<char> room = text.room();
    ASSERT_FALSE(room.empty());
    const std::size_t n = std::min(room.size(), left);
    std::fill_n(room.data(), n, '#');
    text.grew(n);
    expected.append(n, '#');
    left -= n;
  }
  EXPECT_EQ(text.size(), expected.size());
  EXPECT_EQ(text.str(), expected);
  EXPECT_TRUE(text == expected);
  EXPECT_FALSE(text == expected.substr(1));
  std::string changed = expected;
  changed[kPieceBytes + 1] = '!';
  EXPECT_FALSE(text == changed);

  std::string joined;
  std::size_t pieces = 0;
  EXPECT_TRUE(text.for_each_piece([&](std::string_view piece) {
    EXPECT_FALSE(piece.empty());
    EXPECT_LE(piece.size(), kPieceBytes);
    joined += piece;
    ++pieces;
    return true;
  }));
  EXPECT_EQ(joined, expected);
  EXPECT_GT(pieces, 4u);
  std::size_t calls = 0;
  EXPECT_FALSE(text.for_each_piece([&](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2u);

  const PieceText copy = text;
  EXPECT_TRUE(copy == text);
  EXPECT_EQ(copy.str(), expected);
}

// A head put in front reads first, before text appended earlier and later.
TEST(PieceText, PrependsAHead) {
  struct Case {
    const char* name;
    std::string body;
    std::string head;
  };
  const Case cases[] = {
      {"empty body", "", "-- head\n"},
      {"short body", "\nx = 1\n", "-- head\n"},
      {"body over pieces", std::string(2 * kPieceBytes + 1, 'b'), "local a = 1\n"},
      {"empty head", "y", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PieceText text(c.body);
    EXPECT_EQ(text.starts_with('\n'), c.body.starts_with('\n'));
    text.prepend(c.head);
    text.append("tail");
    EXPECT_EQ(text.size(), c.head.size() + c.body.size() + 4);
    EXPECT_EQ(text.str(), c.head + c.body + "tail");
    EXPECT_TRUE(text.starts_with((c.head + c.body).front()));
  }
  EXPECT_FALSE(PieceText().starts_with('\0'));
  EXPECT_TRUE(PieceText() == "");
}

}  // namespace
}  // namespace kez::core
