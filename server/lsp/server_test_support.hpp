#pragma once
// A server on an in-memory connection for in-process tests: the test plays
// the client's reader (pushing messages, each taken by one turn of the loop)
// and the writer (reading what the server sent).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <unistd.h>
#include <vector>

#include "server/lsp/server.hpp"

namespace kez::lsp::testing {

struct Harness {
  explicit Harness(unsigned workers = 2)
      : Harness(workers, OutgoingQueue<Message>::make(), Inbox<Message, BackgroundResult>()) {}

  // One message, taken by one turn.
  void send(Message message) {
    lane.push(std::move(message));
    ASSERT_TRUE(server.turn());
  }
  void notify(std::string method, Json params) { send(Notification{std::move(method), std::move(params)}); }

  // Turns with nothing waiting until the server has republished every
  // document an edit of another one left stale.
  void settle() {
    while (!server.stale_documents().empty()) ASSERT_TRUE(server.turn());
  }

  // Everything the server has sent so far. A request without a handler
  // goes last: its answer marks the end, so nothing sent before it is
  // missed and nothing is waited for in vain.
  std::vector<Message> drain() {
    RequestId marker = "drain-" + std::to_string(++drains_);
    send(Request{marker, "kez/drain", nullptr});
    std::vector<Message> out;
    while (std::optional<Message> message = this->out.recv()) {
      if (auto* response = std::get_if<Response>(&*message); response && response->id == marker) return out;
      out.push_back(std::move(*message));
    }
    ADD_FAILURE() << "the connection ended before the marker's answer";
    return out;
  }

  // The params of every publishDiagnostics sent so far.
  std::vector<Json> published() {
    std::vector<Json> out;
    for (Message& message : drain()) {
      auto* notification = std::get_if<Notification>(&message);
      if (notification && notification->method == "textDocument/publishDiagnostics") {
        out.push_back(params_of(*notification));
      }
    }
    return out;
  }

  void open(const std::string& uri, const std::string& text, std::int32_t version = 1) {
    notify("textDocument/didOpen",
           {{"textDocument", {{"uri", uri}, {"languageId", "kez"}, {"version", version}, {"text", text}}}});
  }
  void change(const std::string& uri, std::int32_t version, const std::vector<std::string>& texts) {
    Json changes = Json::array();
    for (const std::string& text : texts) changes.push_back({{"text", text}});
    notify("textDocument/didChange",
           {{"textDocument", {{"uri", uri}, {"version", version}}}, {"contentChanges", changes}});
  }
  void close(const std::string& uri) { notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}}); }
  void save(const std::string& uri) { notify("textDocument/didSave", {{"textDocument", {{"uri", uri}}}}); }

  // The analysis' current text of a file; empty when it holds none.
  std::string text_of(FileId file) {
    analysis::FileText text = server.host().snapshot().db().file_text(file);
    return text ? *text : std::string();
  }

  Inbox<Message, BackgroundResult>::ClientLane lane;
  OutgoingQueue<Message>::Receiver out;
  Server server;

 private:
  Harness(unsigned workers, std::pair<OutgoingSender, OutgoingQueue<Message>::Receiver> queue,
          Inbox<Message, BackgroundResult> inbox)
      : lane(inbox.client_lane()),
        out(std::move(queue.second)),
        server(Connection<BackgroundResult>{std::move(queue.first), std::move(inbox)}, workers) {}

  int drains_ = 0;
};

// The answer to one request sent to the harness' server.
inline Response answer_to(Harness& h, const std::string& method, Json params) {
  static int next = 0;
  const RequestId id = "req-" + std::to_string(++next);
  h.send(Request{id, method, std::move(params)});
  for (Message& message : h.drain()) {
    if (auto* response = std::get_if<Response>(&message); response && response->id == id) return *response;
  }
  ADD_FAILURE() << method << " was not answered";
  return Response{};
}

// The result of a request that must succeed.
inline Json result_of(Harness& h, const std::string& method, Json params) {
  Response response = answer_to(h, method, std::move(params));
  EXPECT_FALSE(response.error) << method << ": " << (response.error ? response.error->message : "");
  return response.result.value_or(Json("<no result>"));
}

// The params of a request at one position of a document.
inline Json position_params(const std::string& uri, std::uint32_t line, std::uint32_t character) {
  return {{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}};
}

// The result of a request at one position of a document, which must succeed.
inline Json result_at(Harness& h, const std::string& method, const std::string& uri, std::uint32_t line,
                      std::uint32_t character) {
  return result_of(h, method, position_params(uri, line, character));
}

// A request whose params do not parse is refused with invalid params and a
// message that begins with `prefix`.
inline void expect_invalid_params(Harness& h, const std::string& method, Json params, std::string_view prefix) {
  const Response response = answer_to(h, method, std::move(params));
  ASSERT_TRUE(response.error) << method;
  EXPECT_EQ(response.error->code, error_code::kInvalidParams) << method;
  EXPECT_TRUE(response.error->message.starts_with(prefix)) << response.error->message;
}

// A fresh directory under the system's temporary directory, removed at the
// end of the test.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("kez-lsp-" + std::string(info ? info->name() : "test") + "-" + std::to_string(::getpid()) + "-" +
             std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    path_ = std::filesystem::canonical(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& relative, const std::string& text) const {
    std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  std::string uri(const std::string& relative) const { return "file://" + (path_ / relative).native(); }

 private:
  std::filesystem::path path_;
};

}  // namespace kez::lsp::testing
