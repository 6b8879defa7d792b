// Any text, any requested range and any diagnostic range through the code
// actions of one long-lived server: the answer is an array, every action
// edits the asked document once, and every edit lies inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/text/utf8.hpp"
#include "server/lsp/server.hpp"
#include "server/syntax/line_index.hpp"

namespace {

using namespace kez;
using namespace kez::lsp;

constexpr const char* kUri = "file:///fuzz/main.kez";

// Runs the server on the calling thread: send queues one message and lets the server take one
// turn, and its replies wait in the outgoing queue until answer reads them.
class Session {
 public:
  // Delegates so that the lane and the receiver can be taken from the same inbox and queue that
  // the server then receives.
  Session() : Session(OutgoingQueue<Message>::make(), Inbox<Message, BackgroundResult>()) {}

  void send(Message message) {
    lane_.push(std::move(message));
    if (!server_.turn()) std::abort();
  }

  // The answer to request `id`; what the server sent before it is dropped.
  Response answer(const RequestId& id) {
    // Waits for further messages as long as the server holds its sender, so it must be called only
    // after the request was sent.
    while (std::optional<Message> message = out_.recv()) {
      auto* response = std::get_if<Response>(&*message);
      if (response != nullptr && response->id == id) return std::move(*response);
    }
    std::abort();
  }

  std::int32_t next_version() { return ++version_; }

 private:
  Session(std::pair<OutgoingSender, OutgoingQueue<Message>::Receiver> queue, Inbox<Message, BackgroundResult> inbox)
      : lane_(inbox.client_lane()),
        out_(std::move(queue.second)),
        server_(Connection<BackgroundResult>{std::move(queue.first), std::move(inbox)}, 2) {}

  // Members are initialised in the order declared here. The lane must stay before the server,
  // whose initialiser moves the inbox away.
  Inbox<Message, BackgroundResult>::ClientLane lane_;
  OutgoingQueue<Message>::Receiver out_;
  Server server_;
  std::int32_t version_ = 0;
};

Json position(std::uint32_t line, std::uint32_t character) { return {{"line", line}, {"character", character}}; }

Json range_of(const std::uint8_t* bytes) {
  return {{"start", position(bytes[0] % 16, bytes[1] % 64)}, {"end", position(bytes[2] % 16, bytes[3] % 64)}};
}

// Equal positions pass, since an insertion has an empty range.
bool not_after(const Json& a, const Json& b) {
  const auto line_a = a["line"].get<std::uint32_t>();
  const auto line_b = b["line"].get<std::uint32_t>();
  return line_a != line_b ? line_a < line_b : a["character"].get<std::uint32_t>() <= b["character"].get<std::uint32_t>();
}

void check_actions(const Json& actions, const syntax::LineIndex& index) {
  if (!actions.is_array()) std::abort();
  for (const Json& action : actions) {
    const Json& changes = action.at("edit").at("changes");
    if (changes.size() != 1 || !changes.contains(kUri) || changes[kUri].size() != 1) std::abort();
    const Json& edit = changes[kUri][0];
    const Json& start = edit["range"]["start"];
    const Json& end = edit["range"]["end"];
    // Checking the end's line is enough for both ends, because the start was just found not to lie
    // after it.
    if (!not_after(start, end) || end["line"].get<std::uint32_t>() >= index.line_count()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first 12 bytes are three ranges of four: the requested one, then one for each diagnostic.
  // The rest, up to 4096 bytes, is the text and may be empty.
  if (size < 12 || size > 4096 + 12) return 0;
  static Session* session = new Session();
  // The text travels as a JSON string, so broken sequences are made valid UTF-8 first.
  const std::string text = text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data + 12), size - 12));
  const std::int32_t version = session->next_version();
  // The document is opened once; later inputs replace its whole text under a rising version.
  if (version == 1) {
    session->send(Notification{"textDocument/didOpen",
                               {{"textDocument", {{"uri", kUri}, {"languageId", "kez"}, {"version", 1}, {"text", text}}}}});
  } else {
    session->send(Notification{"textDocument/didChange",
                               {{"textDocument", {{"uri", kUri}, {"version", version}}},
                                {"contentChanges", Json::array({{{"text", text}}})}}});
  }
  const Json diagnostics = Json::array({{{"range", range_of(data + 4)}, {"code", "W0300"}, {"message", "m"}},
                                        {{"range", range_of(data + 8)}, {"code", "E0212"}, {"message", "m"}}});
  // The version doubles as request id, so an answer to an earlier input cannot be mistaken for
  // this one.
  const RequestId id = std::int64_t{version};
  session->send(Request{id, "textDocument/codeAction",
                        {{"textDocument", {{"uri", kUri}}},
                         {"range", range_of(data)},
                         {"context", {{"diagnostics", diagnostics}}}}});
  const Response response = session->answer(id);
  if (response.error || !response.result) std::abort();
  check_actions(*response.result, syntax::LineIndex(text));
  return 0;
}
