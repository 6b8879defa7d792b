#include "common/core/posix_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace kez::core {
namespace {

// A pipe hands its bytes over in pieces no larger than its buffer, so a
// reader that stops after one read, or after a short one, loses the rest.
TEST(ReadAll, ReadsEveryPieceUntilTheEndAndKeepsWhatWasThere) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::string sent;
  for (int i = 0; sent.size() < 300'000; ++i) sent += std::to_string(i) + ',';
  std::thread writer([&] {
    EXPECT_TRUE(write_all(ends[1], sent));
    ::close(ends[1]);
  });
  std::string text = "before:";
  EXPECT_EQ(read_all(ends[0], text), 0);
  writer.join();
  ::close(ends[0]);
  EXPECT_EQ(text, "before:" + sent);
}

// The writer stays open, as an endless input would: a limited read must
// stop at the limit instead of waiting for an end that never comes. What
// was there before counts towards the limit, and text reaching exactly the
// limit is still taken.
TEST(ReadAll, ALimitedReadStopsPastTheLimitWithoutWaitingForTheEnd) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_TRUE(write_all(ends[1], std::string(1000, 'x')));
  struct Case {
    std::string before;
    std::size_t most;
  };
  // Each pipe read below takes the whole 1000 bytes written before it.
  for (const Case& c : {Case{"", 10}, Case{"before", 1003}, Case{"", 0}, Case{"longer than most", 3}}) {
    std::string text = c.before;
    EXPECT_EQ(read_all(ends[0], text, c.most), EFBIG) << c.before << " " << c.most;
    EXPECT_EQ(text, c.before);
    ASSERT_TRUE(write_all(ends[1], std::string(1000, 'x')));
  }
  ::close(ends[1]);
  std::string rest = "1234";
  EXPECT_EQ(read_all(ends[0], rest, 1004), 0);  // exactly the limit, to the end as before
  EXPECT_EQ(rest, "1234" + std::string(1000, 'x'));
  ::close(ends[0]);
}

TEST(ReadAll, AFailedReadGivesItsErrno) {
  const int directory = ::open("/", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  std::string text;
  EXPECT_EQ(read_all(directory, text), EISDIR);
  EXPECT_EQ(text, "");
  ::close(directory);
  EXPECT_EQ(read_all(-1, text), EBADF);
}

}  // namespace
}  // namespace kez::core
