// A fuzz target's committed corpus run through the target's own checks in
// the normal build, where libFuzzer is not linked: every file of the
// directory, in name order, goes once through LLVMFuzzerTestOneInput.
//
//   <target>_replay <corpus directory>
//
// Targets stop on a failed property with abort(), so the file that stops
// one is named twice: on the line written before each file is given, and
// by a handler for the fatal signals, which names it again and then lets
// the signal end the process as it would have. The line before each file
// also names the file that was running when a time limit killed the run.
//
// KEZ_FUZZ_REPLAY is set for the target: a target with a check that needs
// a tool it may not find (a shared library, a program) fails then instead
// of skipping the check, since a replay that checks less than it says is a
// replay that passes by vanishing.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// What the signal handler writes, built before each input so the handler
// only calls write(2).
char g_stopped_message[1024];
std::size_t g_stopped_length = 0;

void on_fatal_signal(int signal_number) {
  if (g_stopped_length > 0) {
    const ssize_t written = ::write(2, g_stopped_message, g_stopped_length);
    (void)written;
  }
  // SA_RESETHAND put the default action back: raising again ends the
  // process by this signal, as the target's fault would have.
  ::raise(signal_number);
}

void install_handlers() {
  // A fault by stack exhaustion leaves no stack to run the handler on.
  static std::vector<char> alternate(std::max<std::size_t>(SIGSTKSZ, 64 * 1024));
  stack_t stack{};
  stack.ss_sp = alternate.data();
  stack.ss_size = alternate.size();
  ::sigaltstack(&stack, nullptr);
  struct sigaction action{};
  action.sa_handler = on_fatal_signal;
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) {
    ::sigaction(signal_number, &action, nullptr);
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const fs::path corpus = argv[1];
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(corpus, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) {
    std::fprintf(stderr, "fuzz replay: cannot read %s: %s\n", corpus.c_str(), ec.message().c_str());
    return 1;
  }
  // A corpus that went missing would otherwise replay nothing and pass.
  if (files.empty()) {
    std::fprintf(stderr, "fuzz replay: %s holds no files\n", corpus.c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());
  ::setenv("KEZ_FUZZ_REPLAY", "1", 1);
  install_handlers();
  for (const fs::path& file : files) {
    std::snprintf(g_stopped_message, sizeof g_stopped_message, "fuzz replay: %s stopped the target\n",
                  file.c_str());
    g_stopped_length = std::strlen(g_stopped_message);
    std::fprintf(stderr, "fuzz replay: %s\n", file.c_str());
    std::fflush(stderr);
    const std::string input = read_file(file);
    const int result = LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    // -1 keeps an input out of libFuzzer's corpus; other values are reserved.
    if (result != 0 && result != -1) {
      std::fprintf(stderr, "fuzz replay: %s: the target returned %d\n", file.c_str(), result);
      return 1;
    }
  }
  g_stopped_length = 0;
  std::fprintf(stderr, "fuzz replay: %zu files of %s passed\n", files.size(), corpus.c_str());
  return 0;
}
