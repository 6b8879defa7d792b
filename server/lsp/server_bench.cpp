// The language server as an editor meets it: the built `kez-lsp` process,
// spoken to over its pipes, on the generated 100,000-line workspace.
// Measured: diagnostics of an opened module from the start of the process
// (and an error in it that only another module's signature reveals, on the
// 100k- and 400k-line workspaces), the latency of hover, go to definition
// and completion (also of a bare name typed at the start of a statement),
// diagnostics over a run of 2,000 edits with 20 files open and the memory
// it holds along the way, requests on one document while a 2 MB one is
// analysed, and the memory a large document takes beside what `kezc check`
// takes for it. Latencies are reported as p50/p99 counters in milliseconds.
// KEZ_LSP names another server binary to drive (a before-and-after run),
// KEZC another compiler.
//
// Every wait is for a message (a response or a notification) or a line on
// the server's standard error, never a pause; a wait that sees nothing for
// a minute fails the benchmark, as does a request answered twice or never,
// or a standard-error line not beginning "kez-lsp: ".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/bench_support/bench_program.hpp"
#include "tests/support/paths.hpp"

namespace {

using namespace kez;
namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// KEZ_BENCH_WAIT_S sets it longer: on a loaded machine the large-document
// lane, below the other threads' priority, gets only a share of a core.
const int kWaitMs = [] {
  const char* seconds = std::getenv("KEZ_BENCH_WAIT_S");
  return seconds != nullptr && std::atoi(seconds) > 0 ? std::atoi(seconds) * 1000 : 60'000;
}();

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// ---- the workspace

struct Workspace {
  bench_support::ProgramOnDisk program;
  ~Workspace() {
    std::error_code ignored;
    fs::remove_all(program.directory, ignored);
  }
};

Workspace make_workspace(int modules, const std::string& tag) {
  return Workspace{bench_support::write_program(
      fs::temp_directory_path() / ("kez-server-bench-" + tag + std::to_string(::getpid())), modules,
      bench_support::STANDARD_GROUPS)};
}

const bench_support::ProgramOnDisk& workspace() {
  static const Workspace on_disk = make_workspace(bench_support::module_count(), "");
  return on_disk.program;
}

// Four times the standard workspace, for how the cold load grows.
const bench_support::ProgramOnDisk& large_workspace() {
  static const Workspace on_disk = make_workspace(4 * bench_support::module_count(), "large-");
  return on_disk.program;
}

// A folder with no source, for the memory the server holds of its own.
const fs::path& empty_folder() {
  static const struct Empty {
    fs::path path;
    ~Empty() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } folder{[] {
    fs::path path = fs::temp_directory_path() / ("kez-server-bench-empty-" + std::to_string(::getpid()));
    fs::create_directories(path);
    return path;
  }()};
  return folder.path;
}

const char* server_binary() {
  const char* chosen = std::getenv("KEZ_LSP");
  return chosen != nullptr && *chosen != '\0' ? chosen : kez::test_support::kez_lsp_binary().c_str();
}

std::string file_uri(const fs::path& path) { return "file://" + path.string(); }

// The module opened in the editor: the middle of the chain of calls, so it
// both calls into and is called from other modules.
int opened_module(const bench_support::ProgramOnDisk& program = workspace()) {
  return static_cast<int>(program.files.size() - 1) / 2;
}
const std::string& opened_text(const bench_support::ProgramOnDisk& program = workspace()) {
  return program.texts[static_cast<std::size_t>(opened_module(program)) + 1];
}
std::string opened_uri(const bench_support::ProgramOnDisk& program = workspace()) {
  return file_uri(program.files[static_cast<std::size_t>(opened_module(program)) + 1]);
}

// The opened module with an error that only the called module's signature
// shows: a call into the module before it is given a string for an `i64`.
std::string planted_text(const bench_support::ProgramOnDisk& program) {
  std::string text = opened_text(program);
  const std::string call = "::chain_0(n)";
  const std::size_t at = text.find(call);
  if (at == std::string::npos) std::abort();
  text.replace(at, call.size(), "::chain_0(\"n\")");
  return text;
}

// The generated text is ASCII, so a byte column is a UTF-16 column.
json position_at(std::string_view text, std::size_t offset) {
  std::size_t line = 0;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return json{{"line", line}, {"character", offset - line_start}};
}

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Starts of the names inside function bodies (indented lines), keywords
// left out: the places a user hovers or jumps from.
std::vector<std::size_t> name_starts(std::string_view text) {
  static const std::set<std::string_view> keywords{"let", "mut", "if", "else", "for", "in", "while", "match",
                                                   "return", "break", "continue", "fn", "self", "true", "false"};
  std::vector<std::size_t> out;
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    if (text.substr(line_start, 8) == "        ") {
      for (std::size_t i = line_start; i < line_end; ++i) {
        if (!ident_char(text[i]) || (i > line_start && ident_char(text[i - 1]))) continue;
        if (std::isdigit(static_cast<unsigned char>(text[i])) != 0) continue;
        std::size_t end = i;
        while (end < line_end && ident_char(text[end])) ++end;
        if (!keywords.contains(text.substr(i, end - i))) out.push_back(i);
      }
    }
    line_start = line_end + 1;
  }
  return out;
}

// Just after each `.` or `::` in a body: member and path completion.
std::vector<std::size_t> member_completion_points(std::string_view text) {
  std::vector<std::size_t> out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (!ident_char(text[i + 1])) continue;
    // A dot after a digit is a number's, not a member access.
    const bool dot =
        text[i] == '.' && ident_char(text[i - 1]) && std::isdigit(static_cast<unsigned char>(text[i - 1])) == 0;
    if (dot || (text[i] == ':' && text[i - 1] == ':')) out.push_back(i + 1);
  }
  return out;
}

// Two characters into each body name: completion of a typed prefix from
// everything in scope, the widest list the engine builds.
std::vector<std::size_t> scope_completion_points(std::string_view text) {
  std::vector<std::size_t> out;
  for (std::size_t start : name_starts(text)) {
    if (start + 2 < text.size() && ident_char(text[start + 1]) && ident_char(text[start + 2])) out.push_back(start + 2);
  }
  return out;
}

// ---- the server process

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "server_bench: %s\n", what.c_str());
  std::abort();
}

class LspProcess {
 public:
  LspProcess() {
    char tmp_template[] = "/tmp/kez-server-bench-tmp-XXXXXX";
    if (::mkdtemp(tmp_template) == nullptr) fail("cannot make a TMPDIR for the server");
    tmpdir_ = tmp_template;
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) fail("cannot make pipes");
    started_ = Clock::now();
    pid_ = ::fork();
    if (pid_ < 0) fail("cannot fork");
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
      ::setenv("TMPDIR", tmpdir_.c_str(), 1);
      const char* binary = server_binary();
      ::execl(binary, binary, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    to_server_ = in[1];
    from_server_ = out[0];
    server_errors_ = err[0];
  }

  LspProcess(const LspProcess&) = delete;
  LspProcess& operator=(const LspProcess&) = delete;

  ~LspProcess() {
    if (pid_ > 0) (void)stop();
    std::error_code ignored;
    fs::remove_all(tmpdir_, ignored);
  }

  Clock::time_point started() const { return started_; }
  pid_t pid() const { return pid_; }

  // The handshake with one workspace folder.
  void initialize(const fs::path& folder) {
    json params{{"processId", ::getpid()},
                {"rootUri", file_uri(folder)},
                {"capabilities", {{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}}}}}}},
                {"workspaceFolders", json::array({{{"uri", file_uri(folder)}, {"name", "bench"}}})}};
    (void)request("initialize", std::move(params));
    notify("initialized", json::object());
  }

  void open(const std::string& uri, const std::string& text) {
    notify("textDocument/didOpen",
           {{"textDocument", {{"uri", uri}, {"languageId", "kez"}, {"version", ++version_}, {"text", text}}}});
  }

  // A whole-text change, as the server asks for; gives the new version.
  int change(const std::string& uri, const std::string& text) {
    notify("textDocument/didChange",
           {{"textDocument", {{"uri", uri}, {"version", ++version_}}},
            {"contentChanges", json::array({{{"text", text}}})}});
    return version_;
  }

  json request(const std::string& method, json params) {
    const int id = next_id_++;
    pending_.insert(id);
    send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    while (true) {
      if (auto it = responses_.find(id); it != responses_.end()) {
        json answer = std::move(it->second);
        responses_.erase(it);
        if (answer.contains("error")) fail(method + " answered with an error: " + answer["error"].dump());
        return std::move(answer["result"]);
      }
      read_more();
    }
  }

  // A request asked again while the server answers that the input moved
  // under it (-32801), as an editor does: a worker-answered request made
  // while the last publications are computed may meet that.
  json settled_request(const std::string& method, const json& params) {
    while (true) {
      const int id = next_id_++;
      pending_.insert(id);
      send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
      while (!responses_.contains(id)) read_more();
      json answer = std::move(responses_[id]);
      responses_.erase(id);
      if (!answer.contains("error")) return std::move(answer["result"]);
      if (answer["error"].value("code", 0) != -32801) fail(method + " answered with an error: " + answer["error"].dump());
    }
  }

  void notify(const std::string& method, json params) {
    send(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }

  // A publication, with whether the workspace scan had been applied when it
  // was sent (standard error is read first, and the server reports the scan
  // there before it publishes anew).
  struct Published {
    Clock::time_point at;
    bool indexed = false;
    json params;
  };

  // The next publication for `uri` that `accept` takes; earlier ones are
  // dropped.
  Published wait_published(const std::string& uri, const std::function<bool(const Published&)>& accept) {
    while (true) {
      while (!published_.empty()) {
        Published next = std::move(published_.front());
        published_.pop_front();
        if (next.params.value("uri", "") == uri && accept(next)) return next;
      }
      read_more();
    }
  }

  // Waits until each of `uris` has had a publication that `accept` takes;
  // others are dropped.
  void wait_each_published(std::set<std::string> uris, const std::function<bool(const Published&)>& accept) {
    while (!uris.empty()) {
      while (!published_.empty()) {
        Published next = std::move(published_.front());
        published_.pop_front();
        if (accept(next)) uris.erase(next.params.value("uri", ""));
      }
      if (!uris.empty()) read_more();
    }
  }

  // Drops the publications read so far.
  void forget_published() { published_.clear(); }

  bool saw_stderr(std::string_view text) const {
    return std::any_of(stderr_lines_.begin(), stderr_lines_.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  // `shutdown`, `exit`, and the end of the process; its status must be 0.
  // Gives the milliseconds from sending `exit` to the process's end.
  double stop() {
    (void)request("shutdown", nullptr);
    const auto exit_sent = Clock::now();
    notify("exit", nullptr);
    ::close(to_server_);
    to_server_ = -1;
    while (from_server_ >= 0 || server_errors_ >= 0) read_more();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    const double exit_ms = ms_between(exit_sent, Clock::now());
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the server did not exit with status 0");
    for (const std::string& line : stderr_lines_) {
      if (!line.starts_with("kez-lsp: ")) fail("standard-error line without the server's prefix: " + line);
    }
    return exit_ms;
  }

  // User and system time the server has used so far, in milliseconds.
  double cpu_ms() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) fail("no /proc/<pid>/stat");
    // The command name may hold blanks; the fields after it are plain.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index) {
      if (index >= 14) ticks += std::stod(field);
    }
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // VmRSS or VmHWM of the server, in bytes.
  std::size_t memory(std::string_view key) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
        return std::stoull(line.substr(key.size() + 1)) * 1024;
      }
    }
    fail("no " + std::string(key) + " in /proc/<pid>/status");
  }

  // Starts VmHWM again from the present VmRSS, so that it shows the peak of
  // what follows alone.
  void reset_peak() const {
    std::ofstream clear("/proc/" + std::to_string(pid_) + "/clear_refs");
    clear << "5";
    if (!clear.flush()) fail("cannot reset the server's VmHWM");
  }

 private:
  void send(const json& message) {
    const std::string body = message.dump();
    const std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::size_t written = 0;
    while (written < frame.size()) {
      const ssize_t n = ::write(to_server_, frame.data() + written, frame.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("cannot write to the server");
      written += static_cast<std::size_t>(n);
    }
  }

  // Waits for bytes on either pipe and takes in every whole message and
  // line they complete.
  void read_more() {
    pollfd fds[2] = {{from_server_, POLLIN, 0}, {server_errors_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, kWaitMs);
    if (ready < 0 && errno == EINTR) return;
    if (ready <= 0) fail("nothing from the server for " + std::to_string(kWaitMs / 1000) + " s");
    char buffer[1 << 16];
    if (fds[1].revents != 0) {
      const ssize_t n = ::read(server_errors_, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(server_errors_);
        server_errors_ = -1;
      } else {
        stderr_.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end = stderr_.find('\n'); end != std::string::npos; end = stderr_.find('\n')) {
          stderr_lines_.push_back(stderr_.substr(0, end));
          stderr_.erase(0, end + 1);
        }
      }
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(from_server_, buffer, sizeof buffer);
      if (n <= 0) {
        if (to_server_ >= 0) fail("the server closed its output early");
        ::close(from_server_);
        from_server_ = -1;
      } else {
        stdout_.append(buffer, static_cast<std::size_t>(n));
        take_messages();
      }
    }
  }

  void take_messages() {
    while (true) {
      const std::size_t header_end = stdout_.find("\r\n\r\n");
      if (header_end == std::string::npos) return;
      std::optional<std::size_t> length;
      std::string_view headers(stdout_.data(), header_end);
      constexpr std::string_view kLength = "Content-Length: ";
      if (auto at = headers.find(kLength); at != std::string_view::npos) {
        length = std::stoull(std::string(headers.substr(at + kLength.size())));
      }
      if (!length) fail("a frame without Content-Length");
      if (stdout_.size() < header_end + 4 + *length) return;
      json message = json::parse(stdout_.substr(header_end + 4, *length));
      stdout_.erase(0, header_end + 4 + *length);
      take(std::move(message));
    }
  }

  void take(json message) {
    const bool has_method = message.contains("method");
    if (has_method && message.contains("id")) {
      answer_server_request(message);
      return;
    }
    if (has_method) {
      if (message["method"] == "textDocument/publishDiagnostics") {
        published_.push_back(Published{Clock::now(), saw_stderr("kez-lsp: indexed "), std::move(message["params"])});
      }
      return;
    }
    if (!message.contains("id") || !message["id"].is_number_integer()) fail("a response without our id");
    const int id = message["id"].get<int>();
    if (pending_.erase(id) == 0) fail("request " + std::to_string(id) + " answered twice or never asked");
    responses_.emplace(id, std::move(message));
  }

  // Registrations succeed; configuration has no settings.
  void answer_server_request(const json& message) {
    json result = nullptr;
    if (message["method"] == "workspace/configuration") {
      result = json::array();
      const std::size_t items = message["params"].value("items", json::array()).size();
      for (std::size_t i = 0; i < items; ++i) result.push_back(nullptr);
    }
    send(json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}});
  }

  fs::path tmpdir_;
  pid_t pid_ = -1;
  int to_server_ = -1;
  int from_server_ = -1;
  int server_errors_ = -1;
  Clock::time_point started_;
  std::string stdout_;
  std::string stderr_;
  std::vector<std::string> stderr_lines_;
  std::set<int> pending_;
  std::map<int, json> responses_;
  std::deque<Published> published_;
  int next_id_ = 1;
  int version_ = 0;
};

using Published = LspProcess::Published;

// The module's diagnostics with the whole project known: the generated
// program has none.
bool complete(const Published& published) { return published.indexed && published.params["diagnostics"].empty(); }

// ---- percentiles

void report_latencies(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  if (ms.size() >= 1000) state.counters["p99.9_ms"] = at(0.999);
  state.counters["max_ms"] = ms.back();
  state.counters["samples"] = static_cast<double>(ms.size());
}

// ---- benchmarks

// From the fork to the first publication, for a module opened right after
// the handshake, that reflects the whole workspace (sent once the workspace
// scan is applied); a fresh process each run. `open_ms` is the publication
// the open itself causes, which may come while the scan still runs.
void BM_FirstDiagnostics(benchmark::State& state) {
  const auto& program = workspace();
  std::vector<double> full;
  std::vector<double> first;
  for (auto _ : state) {
    LspProcess server;
    server.initialize(program.directory);
    server.open(opened_uri(), opened_text());
    const Published at_open = server.wait_published(opened_uri(), [](const Published&) { return true; });
    first.push_back(ms_between(server.started(), at_open.at));
    const Clock::time_point done = complete(at_open) ? at_open.at : server.wait_published(opened_uri(), complete).at;
    const double ms = ms_between(server.started(), done);
    full.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
    state.PauseTiming();
    server.stop();
    state.ResumeTiming();
  }
  report_latencies(state, full);
  std::sort(first.begin(), first.end());
  state.counters["open_ms"] = first[first.size() / 2];
  state.counters["lines"] = static_cast<double>(program.lines);
}
BENCHMARK(BM_FirstDiagnostics)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

std::string root_uri(const bench_support::ProgramOnDisk& program) { return file_uri(program.root); }

// Wall time of `kezc check` on the program's root, in milliseconds; the
// check must pass.
double kezc_check_ms(const fs::path& root);
std::size_t kezc_check_peak(const fs::path& file, bool may_refuse = false);

// What an editor opens first: the root file, which calls into every module,
// then the middle module. From the open to the root's first complete
// diagnostics (`root_ms`, the manual time), and from the fork (`from_start_ms`);
// the middle module's from the open (`module_ms`); `kezc_check_ms` is the
// compiler's check of the same program, and `rss_KB/line` what the server
// holds with both files published. `server_cpu_ms` is the processor time
// the server has used by then, from its start: on a busy machine the wall
// times stretch with the other work on the core, and this does not. Argument: the number of modules (100
// for the standard workspace, 400 for four times its size).
void BM_RootFirstDiagnostics(benchmark::State& state) {
  const auto& program = state.range(0) > bench_support::module_count() ? large_workspace() : workspace();
  std::vector<double> root;
  std::vector<double> from_start;
  std::vector<double> module;
  std::vector<double> kezc;
  std::vector<double> per_line;
  std::vector<double> cpu;
  for (auto _ : state) {
    kezc.push_back(kezc_check_ms(program.root));
    LspProcess server;
    server.initialize(program.directory);
    const auto opened = Clock::now();
    server.open(root_uri(program), program.texts.front());
    server.open(opened_uri(program), opened_text(program));
    // One wait for both: each may come first.
    std::map<std::string, Clock::time_point> done;
    server.wait_each_published({root_uri(program), opened_uri(program)}, [&](const Published& p) {
      if (!complete(p)) return false;
      done.emplace(p.params.value("uri", ""), p.at);
      return true;
    });
    root.push_back(ms_between(opened, done.at(root_uri(program))));
    from_start.push_back(ms_between(server.started(), done.at(root_uri(program))));
    module.push_back(ms_between(opened, done.at(opened_uri(program))));
    per_line.push_back(static_cast<double>(server.memory("VmRSS")) / static_cast<double>(program.lines) / 1024.0);
    cpu.push_back(server.cpu_ms());
    state.SetIterationTime(root.back() / 1000.0);
    state.PauseTiming();
    server.stop();
    state.ResumeTiming();
  }
  auto median_of = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  state.counters["root_ms"] = median_of(root);
  state.counters["from_start_ms"] = median_of(from_start);
  state.counters["module_ms"] = median_of(module);
  state.counters["kezc_check_ms"] = median_of(kezc);
  state.counters["rss_KB/line"] = median_of(per_line);
  state.counters["server_cpu_ms"] = median_of(cpu);
  state.counters["lines"] = static_cast<double>(program.lines);
}
BENCHMARK(BM_RootFirstDiagnostics)->Arg(100)->Arg(400)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// One server for the request benchmarks: scanned, with the module open and
// its diagnostics published.
LspProcess& warm_server() {
  static LspProcess server;
  static const bool ready = [] {
    server.initialize(workspace().directory);
    server.open(opened_uri(), opened_text());
    server.wait_published(opened_uri(), complete);
    return true;
  }();
  (void)ready;
  return server;
}

// One request per iteration at the next of `points`, round robin.
void measure_requests(benchmark::State& state, const std::string& method, const std::vector<std::size_t>& points,
                      const std::function<json(std::size_t)>& params_at,
                      const std::function<bool(const json&)>& answered) {
  LspProcess& server = warm_server();
  std::vector<double> ms;
  std::size_t next = 0;
  std::size_t empty = 0;
  for (auto _ : state) {
    const auto sent = Clock::now();
    json result = server.request(method, params_at(points[next]));
    ms.push_back(ms_between(sent, Clock::now()));
    if (!answered(result)) ++empty;
    next = (next + 1) % points.size();
  }
  report_latencies(state, std::move(ms));
  // Unanswered points would make a fast figure meaningless.
  state.counters["unanswered"] = static_cast<double>(empty);
}

json text_position(std::size_t offset) {
  return json{{"textDocument", {{"uri", opened_uri()}}}, {"position", position_at(opened_text(), offset)}};
}

json text_position_in(std::string_view text, std::size_t offset) {
  return json{{"textDocument", {{"uri", opened_uri()}}}, {"position", position_at(text, offset)}};
}

void BM_Hover(benchmark::State& state) {
  static const auto points = name_starts(opened_text());
  measure_requests(state, "textDocument/hover", points, text_position,
                   [](const json& result) { return !result.is_null(); });
}
BENCHMARK(BM_Hover)->Unit(benchmark::kMillisecond);

void BM_Definition(benchmark::State& state) {
  static const auto points = name_starts(opened_text());
  measure_requests(state, "textDocument/definition", points, text_position,
                   [](const json& result) { return !result.is_null() && !(result.is_array() && result.empty()); });
}
BENCHMARK(BM_Definition)->Unit(benchmark::kMillisecond);

bool has_items(const json& result) {
  if (result.is_array()) return !result.empty();
  return result.is_object() && !result.value("items", json::array()).empty();
}

void BM_CompletionAfterDot(benchmark::State& state) {
  static const auto points = member_completion_points(opened_text());
  measure_requests(state, "textDocument/completion", points, text_position, has_items);
}
BENCHMARK(BM_CompletionAfterDot)->Unit(benchmark::kMillisecond);

void BM_CompletionInScope(benchmark::State& state) {
  static const auto points = scope_completion_points(opened_text());
  measure_requests(state, "textDocument/completion", points, text_position, has_items);
}
BENCHMARK(BM_CompletionInScope)->Unit(benchmark::kMillisecond);

// Where the generated bodies' `let mut sum = 0;` keep their literal: an edit
// there changes one body and nothing any other file sees.
std::vector<std::size_t> sum_literals(const std::string& text) {
  std::vector<std::size_t> out;
  for (std::size_t at = text.find("let mut sum = 0;"); at != std::string::npos;
       at = text.find("let mut sum = 0;", at + 1)) {
    out.push_back(at + std::string_view("let mut sum = ").size());
  }
  return out;
}

// A literal inside one function body changes and changes back; the time is
// from sending the change to reading the publication of that version.
void BM_DiagnosticsAfterBodyEdit(benchmark::State& state) {
  LspProcess& server = warm_server();
  const std::string& original = opened_text();
  const std::vector<std::size_t> literals = sum_literals(original);
  std::vector<double> ms;
  std::size_t next = 0;
  for (auto _ : state) {
    std::string edited = original;
    edited[literals[next]] = static_cast<char>('1' + (ms.size() % 9));
    next = (next + 1) % literals.size();
    const auto sent = Clock::now();
    const int version = server.change(opened_uri(), edited);
    const Published published = server.wait_published(
        opened_uri(), [&](const Published& p) { return p.params.value("version", -1) == version; });
    ms.push_back(ms_between(sent, published.at));
  }
  // Back to the text on disk for whatever runs next.
  const int version = server.change(opened_uri(), original);
  server.wait_published(opened_uri(), [&](const Published& p) { return p.params.value("version", -1) == version; });
  report_latencies(state, std::move(ms));
}
BENCHMARK(BM_DiagnosticsAfterBodyEdit)->Unit(benchmark::kMillisecond);

// Resident memory of the warm server after the requests above, per line of
// the workspace; `peak_bytes/line` is the high-water mark.
void BM_ResidentMemory(benchmark::State& state) {
  LspProcess& server = warm_server();
  std::size_t rss = 0;
  for (auto _ : state) {
    rss = server.memory("VmRSS");
    benchmark::DoNotOptimize(rss);
  }
  const auto lines = static_cast<double>(workspace().lines);
  state.counters["rss_MB"] = static_cast<double>(rss) / (1024.0 * 1024.0);
  state.counters["rss_bytes/line"] = static_cast<double>(rss) / lines;
  state.counters["peak_bytes/line"] = static_cast<double>(server.memory("VmHWM")) / lines;
  state.counters["lines"] = lines;
}
BENCHMARK(BM_ResidentMemory)->Iterations(1);


// From the fork to the first publication for the opened module that shows
// the planted error, which needs the signature of a module the client never
// opened: the cold load as a user meets it. Argument: the number of modules
// (100 for the standard workspace, 400 for four times its size).
void BM_FirstCrossModuleError(benchmark::State& state) {
  const auto& program = state.range(0) > bench_support::module_count() ? large_workspace() : workspace();
  const std::string text = planted_text(program);
  std::vector<double> ms;
  for (auto _ : state) {
    LspProcess server;
    server.initialize(program.directory);
    server.open(opened_uri(program), text);
    const Published shown = server.wait_published(opened_uri(program), [](const Published& p) {
      for (const json& diagnostic : p.params["diagnostics"]) {
        if (diagnostic.value("severity", 0) == 1) return true;
      }
      return false;
    });
    ms.push_back(ms_between(server.started(), shown.at));
    state.SetIterationTime(ms.back() / 1000.0);
    state.PauseTiming();
    server.stop();
    state.ResumeTiming();
  }
  report_latencies(state, ms);
  state.counters["lines"] = static_cast<double>(program.lines);
}
BENCHMARK(BM_FirstCrossModuleError)->Arg(100)->Arg(400)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Typing a bare name at the start of a new statement, one character at a
// time, with completion asked after each character once its edit is
// published: the widest list, filtered by a short prefix.
void BM_CompletionWhileTyping(benchmark::State& state) {
  LspProcess& server = warm_server();
  const std::string& original = opened_text();
  const std::string anchor = "    let mut sum = 0;\n";
  std::vector<std::size_t> lines;
  for (std::size_t at = original.find(anchor); at != std::string::npos; at = original.find(anchor, at + 1)) {
    lines.push_back(at + anchor.size());
  }
  static const std::vector<std::string> words{"sum", "chain", "describe", "first", "heav", "look", "par", "tot"};
  std::vector<double> ms;
  std::size_t step = 0;
  std::size_t empty = 0;
  for (auto _ : state) {
    const std::string& word = words[(step / 4) % words.size()];
    const std::size_t typed = 1 + step % std::min<std::size_t>(3, word.size());
    const std::size_t line = lines[(step / 4) % lines.size()];
    std::string edited = original;
    const std::string inserted = "    " + word.substr(0, typed);
    edited.insert(line, inserted + "\n");
    const int version = server.change(opened_uri(), edited);
    server.wait_published(opened_uri(), [&](const Published& p) { return p.params.value("version", -1) == version; });
    const auto sent = Clock::now();
    json result = server.request("textDocument/completion", text_position_in(edited, line + inserted.size()));
    ms.push_back(ms_between(sent, Clock::now()));
    if (!has_items(result)) ++empty;
    ++step;
  }
  const int version = server.change(opened_uri(), original);
  server.wait_published(opened_uri(), [&](const Published& p) { return p.params.value("version", -1) == version; });
  report_latencies(state, std::move(ms));
  state.counters["unanswered"] = static_cast<double>(empty);
}
BENCHMARK(BM_CompletionWhileTyping)->Iterations(400)->Unit(benchmark::kMillisecond);

// The resident memory of a fresh server after the handshake on an empty
// folder, now and at its peak: what the per-line and per-document figures
// leave out.
struct ServerMemory {
  std::size_t resident = 0;
  std::size_t peak = 0;
};
ServerMemory empty_server_memory() {
  LspProcess server;
  server.initialize(empty_folder());
  // A request answered means the handshake's work is done.
  (void)server.settled_request("workspace/symbol", json{{"query", "x"}});
  return ServerMemory{server.memory("VmRSS"), server.memory("VmHWM")};
}

// A fresh server with the root file and 20 modules open, then 2,000 edits
// inside `state.range(0)` of the modules (1: the middle one alone; 20: each
// open module in turn), each timed from the change to its publication.
// Memory is VmRSS less that of the server on an empty folder, per workspace
// line: with the 20 files open and their diagnostics published, then after
// 100, 200, 500, 1,000 and 2,000 edits; `growth_pct` is what the first
// 1,000 edits added to the server's whole resident memory, in percent of
// it with the files open, `growth2000_pct` what all 2,000 added, and
// `late_growth_pct` what the second 1,000 added, in percent of it after
// the first: memory that stays flat over edits shows the same figure at
// 1,000 and 2,000, and no late growth.
void BM_EditRunWithTwentyOpen(benchmark::State& state) {
  const auto& program = workspace();
  const double lines = static_cast<double>(program.lines);
  const double base = static_cast<double>(empty_server_memory().resident);
  const int edited_files = static_cast<int>(state.range(0));
  for (auto _ : state) {
    LspProcess server;
    server.initialize(program.directory);
    const int first = opened_module();
    // The root first, as an editor opens a project.
    std::vector<std::string> uris{root_uri(program)};
    std::vector<const std::string*> texts;
    server.open(uris.back(), program.texts.front());
    for (int m = first; m < first + 20 && m + 1 < static_cast<int>(program.files.size()); ++m) {
      uris.push_back(file_uri(program.files[static_cast<std::size_t>(m) + 1]));
      texts.push_back(&program.texts[static_cast<std::size_t>(m) + 1]);
      server.open(uris.back(), *texts.back());
    }
    // One wait for all: waiting for each in turn would drop the others'
    // publications that come first.
    server.wait_each_published(std::set<std::string>(uris.begin(), uris.end()), complete);
    // Every open document republished with the whole workspace known.
    (void)server.settled_request("workspace/symbol", json{{"query", "chain_0"}});
    auto per_line = [&] { return (static_cast<double>(server.memory("VmRSS")) - base) / lines / 1024.0; };
    state.counters["open20_KB/line"] = per_line();
    const double open_resident = static_cast<double>(server.memory("VmRSS"));

    // The middle module alone, or the open modules in turn.
    struct Target {
      std::string uri;
      const std::string* text;
      std::vector<std::size_t> literals;
    };
    std::vector<Target> targets;
    if (edited_files == 1) {
      targets.push_back(Target{opened_uri(), &opened_text(), sum_literals(opened_text())});
    } else {
      for (int t = 0; t < edited_files && t < static_cast<int>(texts.size()); ++t) {
        targets.push_back(Target{uris[static_cast<std::size_t>(t) + 1], texts[static_cast<std::size_t>(t)],
                                 sum_literals(*texts[static_cast<std::size_t>(t)])});
      }
    }
    std::vector<double> ms;
    double resident_at_1000 = 0;
    for (int edit = 1; edit <= 2000; ++edit) {
      const Target& target = targets[static_cast<std::size_t>(edit) % targets.size()];
      std::string edited = *target.text;
      edited[target.literals[static_cast<std::size_t>(edit / static_cast<int>(targets.size())) %
                             target.literals.size()]] = static_cast<char>('1' + edit % 9);
      const auto sent = Clock::now();
      const int version = server.change(target.uri, edited);
      const Published published = server.wait_published(
          target.uri, [&](const Published& p) { return p.params.value("version", -1) == version; });
      ms.push_back(ms_between(sent, published.at));
      if (edit == 100) state.counters["edits100_KB/line"] = per_line();
      if (edit == 200) state.counters["edits200_KB/line"] = per_line();
      if (edit == 500) state.counters["edits500_KB/line"] = per_line();
      if (edit == 1000) {
        state.counters["edits1000_KB/line"] = per_line();
        resident_at_1000 = static_cast<double>(server.memory("VmRSS"));
        state.counters["growth_pct"] = 100.0 * (resident_at_1000 - open_resident) / open_resident;
      }
      if (edit == 2000) state.counters["edits2000_KB/line"] = per_line();
    }
    const double resident_at_2000 = static_cast<double>(server.memory("VmRSS"));
    state.counters["growth2000_pct"] = 100.0 * (resident_at_2000 - open_resident) / open_resident;
    state.counters["late_growth_pct"] = 100.0 * (resident_at_2000 - resident_at_1000) / resident_at_1000;
    state.PauseTiming();
    server.stop();
    state.ResumeTiming();
    report_latencies(state, std::move(ms));
  }
  state.counters["empty_server_MB"] = base / (1024.0 * 1024.0);
}
BENCHMARK(BM_EditRunWithTwentyOpen)->Arg(1)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

// Sends `text` as the large document: opened on the first round, changed
// on the later ones. Answers the version its publication will carry (0
// for the open, whose publication carries none).
int send_large(LspProcess& server, const std::string& uri, const std::string& text, int round) {
  if (round == 0) {
    server.open(uri, text);
    return 0;
  }
  return server.change(uri, text);
}

Published wait_large(LspProcess& server, const std::string& uri, int version) {
  return server.wait_published(
      uri, [&](const Published& p) { return version == 0 || p.params.value("version", -1) == version; });
}

// What the server's resident memory grew by since `before`, in MB.
double grown_MB(LspProcess& server, std::size_t before) {
  const std::size_t now = server.memory("VmRSS");
  return static_cast<double>(now - std::min(before, now)) / (1024.0 * 1024.0);
}

// What the server's peak resident memory (reset at `before`) rose above
// `before`, in MB.
double peak_grown_MB(LspProcess& server, std::size_t before) {
  const std::size_t peak = server.memory("VmHWM");
  return static_cast<double>(peak - std::min(before, peak)) / (1024.0 * 1024.0);
}

// While a 2 MB document is opened and then edited, hovers in the opened
// module of the workspace: their latency (`p99_ms`), and how long the large
// document's own diagnostics took after its open and after its edit.
void BM_HoverBesideLargeDocument(benchmark::State& state) {
  const auto& program = workspace();
  static const std::string big = bench_support::large_document(2u << 20);
  const std::string big_uri = file_uri(program.directory / "generated_large.kez");
  static const auto points = name_starts(opened_text());
  std::vector<double> hovers;
  std::vector<double> own;
  std::size_t next = 0;
  for (auto _ : state) {
    LspProcess server;
    server.initialize(program.directory);
    server.open(opened_uri(), opened_text());
    server.wait_published(opened_uri(), complete);
    const std::size_t before = server.memory("VmRSS");
    for (int round = 0; round < 2; ++round) {
      std::string text = big;
      if (round == 1) text[text.size() - 8] = '0';
      const auto sent = Clock::now();
      const int version = send_large(server, big_uri, text, round);
      for (int i = 0; i < 50; ++i) {
        const auto asked = Clock::now();
        (void)server.request("textDocument/hover", text_position(points[next]));
        hovers.push_back(ms_between(asked, Clock::now()));
        next = (next + 1) % points.size();
      }
      own.push_back(ms_between(sent, wait_large(server, big_uri, version).at));
    }
    state.counters["document_MB"] = grown_MB(server, before);
    state.PauseTiming();
    server.stop();
    state.ResumeTiming();
  }
  report_latencies(state, std::move(hovers));
  std::sort(own.begin(), own.end());
  state.counters["own_diagnostics_ms"] = own[own.size() / 2];
  state.counters["own_max_ms"] = own.back();
}
BENCHMARK(BM_HoverBesideLargeDocument)->Iterations(1)->Unit(benchmark::kMillisecond);

// Opens `text` as the document `uri`, then changes it four times, breaking
// and mending its last line in turn. Each version's publication is waited
// for and must show an error exactly when its text has one. Gives each
// round's time from sending to publication, and the server's processor
// time over the same span.
struct LargeRound {
  double ms = 0;
  double cpu_ms = 0;
};
std::vector<LargeRound> open_and_edit_large(LspProcess& server, const std::string& uri, const std::string& text) {
  std::vector<LargeRound> rounds;
  for (int round = 0; round < 5; ++round) {
    std::string sent_text = text;
    const bool broken = round % 2 == 1;
    if (broken) sent_text[sent_text.size() - 8] = '0';
    const double cpu_before = server.cpu_ms();
    const auto sent = Clock::now();
    const Published published = wait_large(server, uri, send_large(server, uri, sent_text, round));
    rounds.push_back(LargeRound{ms_between(sent, published.at), server.cpu_ms() - cpu_before});
    if (published.params["diagnostics"].empty() == broken) fail("the large document's diagnostics miss its error");
  }
  return rounds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double in_MB(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The 2 MB document in the workspace: from its open, and from each of the
// edits of `open_and_edit_large`, to the publication of that version
// (`own_diagnostics_ms`, the median), and the server's processor time over
// the same span (`own_cpu_ms`), which a busy machine does not stretch.
// `document_MB` is what the server holds for the document once the last
// edit is published, `document_peak_MB` the most it held on the way, both
// above what it held before the open.
void BM_LargeDocumentDiagnostics(benchmark::State& state) {
  const auto& program = workspace();
  static const std::string big = bench_support::large_document(2u << 20);
  const std::string big_uri = file_uri(program.directory / "generated_large.kez");
  std::vector<double> own;
  std::vector<double> cpu;
  for (auto _ : state) {
    LspProcess server;
    server.initialize(program.directory);
    server.open(opened_uri(), opened_text());
    server.wait_published(opened_uri(), complete);
    const std::size_t before = server.memory("VmRSS");
    server.reset_peak();
    for (const LargeRound& round : open_and_edit_large(server, big_uri, big)) {
      own.push_back(round.ms);
      cpu.push_back(round.cpu_ms);
    }
    state.counters["document_MB"] = grown_MB(server, before);
    state.counters["document_peak_MB"] = peak_grown_MB(server, before);
    state.PauseTiming();
    server.stop();
    state.ResumeTiming();
  }
  state.counters["own_diagnostics_ms"] = median(own);
  state.counters["own_max_ms"] = *std::max_element(own.begin(), own.end());
  state.counters["own_cpu_ms"] = median(cpu);
}
BENCHMARK(BM_LargeDocumentDiagnostics)->Iterations(1)->Unit(benchmark::kMillisecond);

// `exit` sent while a 2 MB document's diagnostics are computed, right
// after its open: the milliseconds from `exit` to the end of the process
// (`exit_ms`, the manual time). The workspace's module is open and
// published first, so the large document's analysis has the project to
// build on.
void BM_ExitWhileLargeDocumentAnalysed(benchmark::State& state) {
  const auto& program = workspace();
  static const std::string big = bench_support::large_document(2u << 20);
  const std::string big_uri = file_uri(program.directory / "generated_large.kez");
  std::vector<double> ms;
  for (auto _ : state) {
    LspProcess server;
    server.initialize(program.directory);
    server.open(opened_uri(), opened_text());
    server.wait_published(opened_uri(), complete);
    server.open(big_uri, big);
    ms.push_back(server.stop());
    state.SetIterationTime(ms.back() / 1000.0);
  }
  report_latencies(state, ms);
  state.counters["exit_ms"] = median(ms);
}
BENCHMARK(BM_ExitWhileLargeDocumentAnalysed)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// A hover on the workspace's module sent right behind the open of a 9 MB
// document (over the size the analysis takes, so only its text is kept):
// how long the open holds the request (`p50_ms`, `max_ms`), beside the
// same hover with nothing before it (`alone_p50_ms`) and sent right behind
// the document's close (`after_close_p50_ms`). Each round ends once the
// module is published again after the close, so the next one starts on a
// server with nothing left to do.
void BM_RequestBehindHugeOpen(benchmark::State& state) {
  const auto& program = workspace();
  static const std::string huge = bench_support::large_document(9u << 20);
  const std::string huge_uri = file_uri(program.directory / "generated_huge.kez");
  static const auto points = name_starts(opened_text());
  LspProcess server;
  server.initialize(program.directory);
  server.open(opened_uri(), opened_text());
  server.wait_published(opened_uri(), complete);
  std::vector<double> behind;
  std::vector<double> alone;
  std::vector<double> after_close;
  std::size_t next = 0;
  auto hover = [&] {
    const auto asked = Clock::now();
    (void)server.request("textDocument/hover", text_position(points[next]));
    next = (next + 1) % points.size();
    return ms_between(asked, Clock::now());
  };
  for (auto _ : state) {
    alone.push_back(hover());
    // From when the open is written: the pipe then holds at most its last
    // bytes, and what follows is the server's reading and handling.
    server.open(huge_uri, huge);
    const auto sent = Clock::now();
    (void)server.request("textDocument/hover", text_position(points[next]));
    next = (next + 1) % points.size();
    behind.push_back(ms_between(sent, Clock::now()));
    // The module is published again once the close is handled, before the
    // answer below or after it.
    server.forget_published();
    server.notify("textDocument/didClose", {{"textDocument", {{"uri", huge_uri}}}});
    after_close.push_back(hover());
    server.wait_published(opened_uri(), complete);
  }
  state.counters["alone_p50_ms"] = median(alone);
  state.counters["after_close_p50_ms"] = median(after_close);
  report_latencies(state, std::move(behind));
}
BENCHMARK(BM_RequestBehindHugeOpen)->Iterations(10)->Unit(benchmark::kMillisecond);

const char* kezc_binary() {
  const char* chosen = std::getenv("KEZC");
  return chosen != nullptr && *chosen != '\0' ? chosen : kez::test_support::kezc_binary().c_str();
}

double kezc_check_ms(const fs::path& root) {
  const auto started = Clock::now();
  (void)kezc_check_peak(root);
  return ms_between(started, Clock::now());
}

// The peak resident memory of `kezc check` on `file`. The check must
// pass unless `may_refuse`: a compile that stopped early would make a small
// figure of no use.
std::size_t kezc_check_peak(const fs::path& file, bool may_refuse) {
  // Closed by the exec: the end of this pipe tells when the child is
  // kezc, and no longer the copy of this process that fork made.
  int exec_seen[2];
  if (::pipe2(exec_seen, O_CLOEXEC) != 0) fail("cannot make a pipe");
  const pid_t pid = ::fork();
  if (pid < 0) fail("cannot fork");
  if (pid == 0) {
    ::close(exec_seen[0]);
    // Only a failure's message is of interest.
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) ::dup2(quiet, 1);
    const char* binary = kezc_binary();
    ::execl(binary, binary, "check", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(exec_seen[1]);
  char ignored = 0;
  while (::read(exec_seen[0], &ignored, 1) < 0 && errno == EINTR) {
  }
  ::close(exec_seen[0]);
  // The kernel's account of a finished child (wait4's ru_maxrss) counts
  // what it held before its exec too: the whole of this process, which
  // fork copied. kezc's own peak is its VmHWM, read until it ends; what
  // it might grow by in its last millisecond is missed.
  const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
  std::size_t peak = 0;
  while (true) {
    std::ifstream status(status_path);
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmHWM:")) peak = std::max<std::size_t>(peak, std::stoull(line.substr(6)) * 1024);
    }
    int wait_status = 0;
    const pid_t ended = ::waitpid(pid, &wait_status, WNOHANG);
    if (ended < 0) fail("cannot wait for kezc");
    if (ended == pid) {
      if (!WIFEXITED(wait_status) || (WEXITSTATUS(wait_status) != 0 && !may_refuse)) {
        fail("kezc check does not pass on " + file.string());
      }
      return peak;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The generated document of `state.range(0)` bytes alone in a folder, as
// a file that `kezc check` checks and as the document the server opens
// and edits (`open_and_edit_large`). `server_peak_MB` is the server's
// VmHWM over its whole run less that of the server on an empty folder,
// `server_held_MB` its VmRSS after the last publication less the empty
// server's, `kezc_peak_MB` the compiler's maximum resident set, and
// `peak_ratio` the server's peak over the compiler's; `peak_B/doc_B` shows
// whether the server's peak grows linearly with the document. Each is the
// median of three runs, the compiler's and the server's in turn.
void BM_LargeDocumentPeak(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  const std::string text = bench_support::large_document(bytes);
  const fs::path folder = fs::temp_directory_path() / ("kez-server-bench-document-" + std::to_string(bytes) + "-" +
                                                       std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path file = folder / "generated_large.kez";
  {
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out.flush()) fail("cannot write " + file.string());
  }
  const ServerMemory empty = empty_server_memory();
  auto above = [](std::size_t value, std::size_t base) { return in_MB(value - std::min(value, base)); };
  std::vector<double> server_peak;
  std::vector<double> server_held;
  std::vector<double> kezc_peak;
  for (auto _ : state) {
    for (int run = 0; run < 3; ++run) {
      kezc_peak.push_back(in_MB(kezc_check_peak(file)));
      LspProcess server;
      server.initialize(folder);
      (void)open_and_edit_large(server, file_uri(file), text);
      server_peak.push_back(above(server.memory("VmHWM"), empty.peak));
      server_held.push_back(above(server.memory("VmRSS"), empty.resident));
      state.PauseTiming();
      server.stop();
      state.ResumeTiming();
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  const double peak = median(server_peak);
  const double compiler = median(kezc_peak);
  state.counters["document_MB"] = in_MB(text.size());
  state.counters["server_peak_MB"] = peak;
  state.counters["server_held_MB"] = median(server_held);
  state.counters["kezc_peak_MB"] = compiler;
  state.counters["peak_ratio"] = peak / compiler;
  state.counters["peak_B/doc_B"] = peak / in_MB(text.size());
}
// A document of `state.range(1)` bytes full of findings (every `let`
// unused): with `state.range(0)` 0 the methods of one impl, which kezc
// accepts; with 1 private functions at a root's top level, each unused as
// well, which kezc refuses for Lua's limit on a chunk's locals once it has
// read them (its peak is still the figure set beside the server's); at
// 7.8 MB the root is past kezc's token budget, and kezc and the server
// both refuse it unread, the server with that one error. It is
// opened in a server on an empty folder and then closed:
// `peak_MB` is the server's peak above what it held before the open,
// `kezc_peak_MB` the compiler's peak on the same file, and `peak_ratio` the
// one over the other; `findings` the warnings published. After the close's
// publication and one answered request, `held_at_close_pct` is the
// resident memory against that before the open, in percent, and
// `held_2s_pct` the same two seconds after the close was sent. The
// document's path is not on disk, so after the close the analysis holds
// nothing of it.
void BM_FindingsDocumentMemory(benchmark::State& state) {
  const bool at_root = state.range(0) == 1;
  const auto bytes = static_cast<std::size_t>(state.range(1));
  const std::string text =
      at_root ? bench_support::findings_root_document(bytes) : bench_support::findings_document(bytes);
  const fs::path disk = fs::temp_directory_path() / ("kez-server-bench-findings-" + std::to_string(::getpid()));
  fs::create_directories(disk);
  const fs::path file = disk / "findings.kez";
  {
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out.flush()) fail("cannot write " + file.string());
  }
  const std::string uri = file_uri(empty_folder() / "findings.kez");
  std::vector<double> peak, kezc, at_close, after;
  double findings = 0;
  for (auto _ : state) {
    kezc.push_back(in_MB(kezc_check_peak(file, at_root)));
    LspProcess server;
    server.initialize(empty_folder());
    (void)server.settled_request("workspace/symbol", json{{"query", "x"}});
    const std::size_t before = server.memory("VmRSS");
    server.reset_peak();
    server.open(uri, text);
    const Published shown = server.wait_published(uri, [](const Published&) { return true; });
    findings = static_cast<double>(shown.params["diagnostics"].size());
    peak.push_back(peak_grown_MB(server, before));
    const auto closed = Clock::now();
    server.notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}});
    (void)server.wait_published(uri, [](const Published& p) { return p.params["diagnostics"].empty(); });
    (void)server.settled_request("workspace/symbol", json{{"query", "x"}});
    auto percent = [&] { return 100.0 * static_cast<double>(server.memory("VmRSS")) / static_cast<double>(before); };
    at_close.push_back(percent());
    // Memory handed back on the allocator's own schedule is not announced
    // by any message: it is looked at once, at the end of the two seconds.
    std::this_thread::sleep_until(closed + std::chrono::seconds(2));
    after.push_back(percent());
    state.PauseTiming();
    (void)server.stop();
    state.ResumeTiming();
  }
  std::error_code ignored;
  fs::remove_all(disk, ignored);
  state.counters["findings"] = findings;
  state.counters["peak_MB"] = median(peak);
  state.counters["kezc_peak_MB"] = median(kezc);
  state.counters["peak_ratio"] = median(peak) / median(kezc);
  state.counters["held_at_close_pct"] = median(at_close);
  state.counters["held_2s_pct"] = median(after);
}
BENCHMARK(BM_FindingsDocumentMemory)
    ->Args({0, 2 << 20})
    ->Args({1, 2 << 20})
    ->Args({1, 7800 << 10})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LargeDocumentPeak)
    ->Arg(512 << 10)
    ->Arg(1 << 20)
    ->Arg(2 << 20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
}  // namespace
