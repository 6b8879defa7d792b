// The message-loop fuzzer's cases (streams recorded from the client suite,
// and every stream the fuzzer found a fault with) through a whole session,
// with the fuzzer's checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "common/core/large_stack.hpp"
#include "server/lsp/message_loop_check.hpp"
#include "tests/support/paths.hpp"

namespace kez::lsp {
namespace {

std::vector<std::filesystem::path> cases() {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(test_support::source_dir() / "tests/fuzz/lsp")) {
    if (entry.is_regular_file()) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_recorded(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MessageLoopReplay, EveryCaseIsAnsweredAsTheStreamCallsFor) {
  const auto paths = cases();
  ASSERT_GE(paths.size(), 10u) << "the recorded streams are missing";
  for (const auto& path : paths) {
    SCOPED_TRACE(path.filename().string());
    const std::string input = read_recorded(path);
    ASSERT_FALSE(input.empty());
    // A session that hangs cannot be stopped from here; the test then ends
    // the process with a message naming the case instead of waiting on.
    auto session = std::async(std::launch::async, [&input] {
      return core::run_with_large_stack([&] { return loop_check::run_session_on(input); });
    });
    if (session.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      std::fprintf(stderr, "message loop: %s did not end within 120 s\n", path.filename().c_str());
      std::abort();
    }
    const loop_check::SessionRun run = session.get();
    const auto fault = loop_check::check_session(input, run);
    EXPECT_FALSE(fault) << *fault;
  }
}

// The check itself must see the faults it exists for.
TEST(MessageLoopReplay, CheckRefusesMissingDoubledAndStrayAnswers) {
  auto frame = [](std::string_view body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  };
  const std::string input = frame(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})") +
                            frame(R"({"jsonrpc":"2.0","method":"initialized"})") + frame("{") +
                            frame(R"({"jsonrpc":"2.0","id":2,"method":"x"})");
  const std::string init = encode_frame(Response::ok(1, Json::object()));
  const std::string parse_error = encode_frame(decode_body("{").error());
  const std::string answer = encode_frame(Response::ok(2, nullptr));
  EXPECT_FALSE(loop_check::check_session(input, {init + parse_error + answer, 0}));
  EXPECT_TRUE(loop_check::check_session(input, {init + parse_error, 0}));
  EXPECT_TRUE(loop_check::check_session(input, {init + parse_error + answer + answer, 0}));
  EXPECT_TRUE(loop_check::check_session(input, {init + answer, 0}));
  EXPECT_TRUE(loop_check::check_session(input, {init + parse_error + answer + encode_frame(Response::ok(3, nullptr)), 0}));
  EXPECT_TRUE(loop_check::check_session(input, {init + parse_error + answer, 1}));
  EXPECT_TRUE(loop_check::check_session(input, {init + parse_error + answer + "Content-Le", 0}));
}

}  // namespace
}  // namespace kez::lsp
