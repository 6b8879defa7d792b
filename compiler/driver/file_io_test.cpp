/*
 * Exercises whole-file writes and reads against real files, links, pipes and directories in a
 * scratch directory. The tests write through one of three entry points: a complete string, a
 * producer that feeds single pieces to a sink, or a producer that feeds batches of them. They then
 * read the target back and compare the directory listing, so both wrong content and a leftover
 * temporary show up. Failures are checked by the system's reason text, which ties the expectations
 * to the C library's wording.
 */
#include "compiler/driver/scratch_dir_test_support.hpp"
#include "compiler/driver/file_io.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace kez::driver {
namespace {
namespace fs = std::filesystem;

class Scratch : public driver::testing::ScratchDirTest {
 protected:
  // Lists everything in `dir_`, so comparing with an exact list catches any stray entry. Sorting
  // is needed because directory iteration has no specified order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Scratch, ReplacesContentAndKeepsPermissions) {
  const fs::path file = dir_ / "out.lua";
  // The explicit length 3 keeps the zero byte and the `b`; built from the bare literal, the string
  // would end after `a`.
  ASSERT_TRUE(write_file_atomic(file, std::string("a\0b", 3)).has_value());
  EXPECT_EQ(read_file(file).value(), std::string("a\0b", 3));

  // Mode 0700 carries an execute bit that a newly created plain file does not normally get, so the
  // later check shows the old mode was carried over.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  ASSERT_TRUE(write_file_atomic(file, "second").has_value());
  EXPECT_EQ(read_file(file).value(), "second");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  EXPECT_EQ(names(), std::vector<std::string>{"out.lua"});
}

// `-o /dev/null` must not put a plain file where the device was; an output
// path that names a device or a pipe is written into, a pipe only while
// someone reads it.
TEST_F(Scratch, DevicesAndPipesAreWrittenIntoNotReplaced) {
  const fs::path discard = dir_ / "discard.lua";
  fs::create_symlink("/dev/null", discard);
  ASSERT_TRUE(write_file_atomic(discard, "print(1)").has_value());
  EXPECT_TRUE(fs::is_symlink(discard));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  const fs::path fifo = dir_ / "out.lua";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // With no reader, a blocking open for writing would hang here. The expected text is that of
  // ENXIO, which a non-blocking open reports instead.
  const auto unread = write_file_atomic(fifo, "print(1)");
  ASSERT_FALSE(unread.has_value());
  EXPECT_EQ(unread.error(), "No such device or address");
  // O_NONBLOCK lets this end open before any writer exists. It stays open across the write, so the
  // eight bytes wait in the pipe until they are read.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(write_file_atomic(fifo, "print(1)").has_value());
  // Zero-filled and larger than the eight bytes expected, so the text is terminated when it is
  // turned into a string.
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 8);
  EXPECT_EQ(std::string(got), "print(1)");
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(names(), (std::vector<std::string>{"discard.lua", "out.lua"}));
}

// As a rename would: the link itself gives way to the new file, and the
// file it pointed to keeps its content.
TEST_F(Scratch, ReplacingALinkReplacesTheLinkNotWhatItNames) {
  const fs::path real = dir_ / "real.lua";
  ASSERT_TRUE(write_file_atomic(real, "old").has_value());
  fs::create_symlink(real, dir_ / "out.lua");
  ASSERT_TRUE(write_file_atomic(dir_ / "out.lua", "new").has_value());
  EXPECT_FALSE(fs::is_symlink(dir_ / "out.lua"));
  EXPECT_EQ(read_file(dir_ / "out.lua").value(), "new");
  EXPECT_EQ(read_file(real).value(), "old");
  EXPECT_EQ(names(), (std::vector<std::string>{"out.lua", "real.lua"}));
}

TEST_F(Scratch, FailuresLeaveNoTemporaryAndNameTheReason) {
  fs::create_directories(dir_ / "taken");
  auto onto_directory = write_file_atomic(dir_ / "taken", "x");
  ASSERT_FALSE(onto_directory.has_value());
  EXPECT_EQ(onto_directory.error(), "Is a directory");
  EXPECT_EQ(names(), std::vector<std::string>{"taken"});

  auto no_parent = write_file_atomic(dir_ / "missing/out.lua", "x");
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_EQ(no_parent.error(), "No such file or directory");

  auto missing = read_file(dir_ / "nothing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_EQ(read_file(dir_ / "taken").error(), "Is a directory");
}

TEST_F(Scratch, PiecesJoinInOrderAndAProducerThatGivesUpChangesNothing) {
  const fs::path file = dir_ / "map.json";
  ASSERT_TRUE(write_file_atomic(file, "old").has_value());

  auto written = write_file_atomic_from(file, [](const ByteSink& sink) {
    // The `&&` chain stops at the first piece the sink refuses. The empty piece must count as
    // accepted, or the rest would be skipped.
    return sink("one ") && sink("") && sink(std::string(3, 'x')) && sink(" two");
  });
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(read_file(file).value(), "one xxx two");

  // The sink runs first and `&& false` then discards its answer, so the producer gives up after
  // handing over data.
  auto abandoned = write_file_atomic_from(file, [](const ByteSink& sink) { return sink("half of it") && false; });
  ASSERT_FALSE(abandoned.has_value());
  EXPECT_EQ(read_file(file).value(), "one xxx two");
  EXPECT_EQ(names(), std::vector<std::string>{"map.json"});
}

// Pieces handed over together, more of them than one system call takes and
// empty ones among them, land in order; a producer that gives up after a
// batch was written still leaves the old file.
TEST_F(Scratch, BatchesOfPiecesJoinInOrder) {
  const fs::path file = dir_ / "out.lua";
  ASSERT_TRUE(write_file_atomic(file, "old").has_value());
  std::vector<std::string> texts;
  // Piece lengths vary: 52 leaves remainder 3 by 7 and is empty, while 53 gives `53...;` with
  // three dots.
  for (int i = 0; i < 300; ++i) texts.push_back(i % 7 == 3 ? "" : std::to_string(i) + std::string(i % 50, '.') + ";");
  // The views point into `texts`, which must not change while they are in use.
  std::vector<std::string_view> views(texts.begin(), texts.end());
  std::string expected;
  for (const std::string& text : texts) expected += text;

  auto written = write_file_atomic_from_pieces(file, [&](const PiecesSink& sink) {
    // Two halves of 150 pieces with an empty batch between them, which must neither fail nor end
    // the output.
    return sink(std::span<const std::string_view>(views).first(150)) && sink({}) &&
           sink(std::span<const std::string_view>(views).subspan(150));
  });
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read_file(file).value(), expected);

  auto abandoned = write_file_atomic_from_pieces(file, [&](const PiecesSink& sink) { return sink(views) && false; });
  ASSERT_FALSE(abandoned.has_value());
  EXPECT_EQ(read_file(file).value(), expected);
  EXPECT_EQ(names(), std::vector<std::string>{"out.lua"});
}

}  // namespace
}  // namespace kez::driver
