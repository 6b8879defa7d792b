#include "server/lsp/transport.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "server/lsp/framing.hpp"
#include "server/lsp/memory.hpp"

namespace kez::lsp {
namespace {

struct NoResult {};
using Event = Inbox<Message, NoResult>::Event;

// A transport between two pipes: the test writes the client's bytes into
// `to_server` and reads the server's frames from `from_server`.
class PipeTransport {
 public:
  PipeTransport() {
    ignore_broken_pipe();
    EXPECT_EQ(::pipe(in_), 0);
    EXPECT_EQ(::pipe(out_), 0);
    auto [connection, threads] = connect<NoResult>(in_[0], out_[1]);
    connection_.emplace(std::move(connection));
    threads_.emplace(std::move(threads));
  }
  ~PipeTransport() {
    connection_.reset();
    threads_.reset();
    for (int fd : {in_[0], in_[1], out_[0], out_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void write(std::string_view bytes) { ASSERT_EQ(::write(in_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  void close_input() { close_fd(in_[1]); }
  void close_output_reader() { close_fd(out_[0]); }

  Connection<NoResult>& connection() { return *connection_; }
  void drop_connection() { connection_.reset(); }
  std::expected<void, std::string> join() { return threads_->join(); }

  // Everything the server wrote, once the writer has finished.
  std::vector<Json> written_after_join() {
    close_fd(out_[1]);
    std::string bytes;
    char buffer[4096];
    while (true) {
      ssize_t got = ::read(out_[0], buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    FrameDecoder decoder;
    decoder.feed(bytes);
    std::vector<Json> out;
    while (true) {
      auto next = decoder.next();
      EXPECT_TRUE(next.has_value());
      if (!next || !*next) break;
      out.push_back(Json::parse(**next));
    }
    EXPECT_TRUE(decoder.idle());
    return out;
  }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::optional<Connection<NoResult>> connection_;
  std::optional<IoThreads> threads_;
};

std::string frame(const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; }

std::string method_of(const Event& event) {
  const auto* message = std::get_if<Message>(&event);
  if (!message) return std::holds_alternative<ClientClosed>(event) ? "<closed>" : "<result>";
  if (const auto* request = std::get_if<Request>(message)) return request->method;
  if (const auto* notification = std::get_if<Notification>(message)) return notification->method;
  return "<response>";
}

TEST(Transport, ReadsMessagesAndEndOfInputClosesTheClientLane) {
  PipeTransport t;
  t.write(frame(R"({"jsonrpc":"2.0","id":1,"method":"a"})") + frame(R"({"jsonrpc":"2.0","method":"b"})"));
  EXPECT_EQ(method_of(t.connection().inbox.recv()), "a");
  EXPECT_EQ(method_of(t.connection().inbox.recv()), "b");
  t.close_input();
  EXPECT_EQ(method_of(t.connection().inbox.recv()), "<closed>");
  EXPECT_EQ(method_of(t.connection().inbox.recv()), "<closed>");
  t.drop_connection();
  EXPECT_TRUE(t.join().has_value());
}

// Sends one large message through a fresh transport and waits until
// `count` reaches two: one after the message, one more once no input came.
// It waits for the count, however long a busy machine takes; a reader that
// never acts again once idle hangs here until the test's time limit, which
// names it.
void wait_for_two_after_a_large_message(std::atomic<int>& count) {
  PipeTransport t;
  const std::string text(std::size_t{1} << 20, 'x');
  t.write(frame(R"({"jsonrpc":"2.0","method":"large","params":{"text":")" + text + R"("}})"));
  EXPECT_EQ(method_of(t.connection().inbox.recv()), "large");
  for (int seen = count.load(); seen < 2; seen = count.load()) count.wait(seen);
  t.close_input();
  EXPECT_EQ(method_of(t.connection().inbox.recv()), "<closed>");
  t.drop_connection();
  EXPECT_TRUE(t.join().has_value());
}

std::atomic<int> COLLECTS{0};

TEST(Transport, ReaderGivesBackAgainWhenIdleAfterALargeMessage) {
  // A large message's text comes back to the reader's heap when another
  // thread frees it; what the reader took back while allocating goes to
  // the system only at a give back after the allocator's delay.
  // Counted from zero in every run: a count left by an earlier run (under
  // --gtest_repeat) would pass the wait without a give back.
  COLLECTS.store(0);
  set_free_memory_returner({.at_once = [](bool) {},
                            .collect =
                                [] {
                                  COLLECTS.fetch_add(1);
                                  COLLECTS.notify_all();
                                },
                            .settles_ms = 5});
  wait_for_two_after_a_large_message(COLLECTS);
  EXPECT_GE(COLLECTS.load(), 2);
  set_free_memory_returner({});
}

std::atomic<int> GIVE_UPS{0};
std::atomic<int> ONLY_COLLECTS{0};

TEST(Transport, ReaderGivesUpItsShareAgainWhenIdleRatherThanOnlyCollecting) {
  // A collection allocates, and a reader that then waits for input would
  // own what it allocated, and any page another thread gave up that it
  // took over for it, until the next message: the text of a closed large
  // document among them. Where the allocator can give a thread's share up,
  // the reader does so both after the message and once idle; one that only
  // collects once idle never gives up twice.
  GIVE_UPS.store(0);
  ONLY_COLLECTS.store(0);
  set_free_memory_returner({.at_once = [](bool) {},
                            .collect = [] { ONLY_COLLECTS.fetch_add(1); },
                            .give_up =
                                [] {
                                  GIVE_UPS.fetch_add(1);
                                  GIVE_UPS.notify_all();
                                },
                            .settles_ms = 5});
  wait_for_two_after_a_large_message(GIVE_UPS);
  EXPECT_EQ(ONLY_COLLECTS.load(), 0);
  set_free_memory_returner({});
}

TEST(Transport, ExitWithoutShutdownKeepsReading) {
  PipeTransport t;
  t.write(frame(R"({"jsonrpc":"2.0","method":"exit"})") + frame(R"({"jsonrpc":"2.0","id":9,"method":"later"})"));
  EXPECT_EQ(method_of(t.connection().inbox.recv()), "exit");
  EXPECT_EQ(method_of(t.connection().inbox.recv()), "later");
  t.close_input();
  EXPECT_EQ(method_of(t.connection().inbox.recv()), "<closed>");
  t.drop_connection();
  EXPECT_TRUE(t.join().has_value());
}

TEST(Transport, StopsReadingAfterShutdownAndExitSoJoinReturnsWithInputOpen) {
  PipeTransport t;
  t.write(frame(R"({"jsonrpc":"2.0","id":1,"method":"shutdown"})") + frame(R"({"jsonrpc":"2.0","method":"exit"})") +
          frame(R"({"jsonrpc":"2.0","id":9,"method":"late"})"));
  EXPECT_EQ(method_of(t.connection().inbox.recv()), "shutdown");
  EXPECT_EQ(method_of(t.connection().inbox.recv()), "exit");
  EXPECT_EQ(method_of(t.connection().inbox.recv()), "<closed>");
  t.drop_connection();
  EXPECT_TRUE(t.join().has_value());
  EXPECT_TRUE(t.written_after_join().empty());
}

TEST(Transport, BadBodiesAreAnsweredAndReadingGoesOn) {
  PipeTransport t;
  t.write(frame("{oops") + frame("[]") + frame(R"({"jsonrpc":"2.0","method":"after"})"));
  EXPECT_EQ(method_of(t.connection().inbox.recv()), "after");
  t.close_input();
  EXPECT_EQ(method_of(t.connection().inbox.recv()), "<closed>");
  t.drop_connection();
  ASSERT_TRUE(t.join().has_value());
  std::vector<Json> written = t.written_after_join();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0]["error"]["code"], error_code::kParseError);
  EXPECT_TRUE(written[0]["id"].is_null());
  EXPECT_FALSE(written[0]["error"].contains("data"));
  EXPECT_EQ(written[1]["error"]["code"], error_code::kInvalidRequest);
  EXPECT_TRUE(written[1]["id"].is_null());
}

TEST(Transport, BrokenHeaderIsAnsweredThenEndsTheStream) {
  PipeTransport t;
  t.write("Content-Length: 999999999999\r\n\r\n" + frame(R"({"jsonrpc":"2.0","method":"never"})"));
  EXPECT_EQ(method_of(t.connection().inbox.recv()), "<closed>");
  t.drop_connection();
  // The session failed, and the join says so: the process ends with 1.
  auto joined = t.join();
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().rfind("broken message header: ", 0), 0u) << joined.error();
  std::vector<Json> written = t.written_after_join();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0]["error"]["code"], error_code::kParseError);
  EXPECT_TRUE(written[0]["id"].is_null());
}

TEST(Transport, WriterDrainsEverythingSentBeforeTheLastSenderWent) {
  PipeTransport t;
  OutgoingSender extra = t.connection().sender;
  for (int i = 0; i < 200; ++i) {
    (i % 2 ? extra : t.connection().sender).send(Response::ok(RequestId(std::int64_t{i}), i % 3 ? Json(i) : Json(nullptr)));
  }
  t.close_input();
  t.drop_connection();
  { OutgoingSender gone = std::move(extra); }
  ASSERT_TRUE(t.join().has_value());
  std::vector<Json> written = t.written_after_join();
  ASSERT_EQ(written.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(written[i]["id"], i);
    ASSERT_TRUE(written[i].contains("result"));  // a null result is written, not left out
    EXPECT_EQ(written[i]["result"], i % 3 ? Json(i) : Json(nullptr));
  }
}

TEST(Transport, JoinGivesTheWriteError) {
  PipeTransport t;
  t.close_output_reader();
  t.connection().sender.send(Notification{"n", nullptr});
  t.close_input();
  t.drop_connection();
  auto joined = t.join();
  ASSERT_FALSE(joined.has_value());
  EXPECT_NE(joined.error().find("write"), std::string::npos) << joined.error();
}

TEST(Transport, SendFailsOnceTheWriterHasStopped) {
  PipeTransport t;
  t.close_output_reader();
  OutgoingSender sender = t.connection().sender;
  // The first send is accepted; the writer then fails and lets go.
  sender.send(Notification{"n", nullptr});
  // Up to two minutes of waits, only against a hang: a loaded machine may
  // keep the writer from running for a while.
  bool refused = false;
  for (int i = 0; i < 120000 && !refused; ++i) {
    refused = !sender.send(Notification{"n", nullptr});
    if (!refused) ::usleep(1000);
  }
  EXPECT_TRUE(refused);
}

// Run under ThreadSanitizer by `make tsan`: the reader, the writer, several
// sending threads and the receiving thread all at once.
TEST(TransportStress, ManySendersWhileReading) {
  ignore_broken_pipe();
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  constexpr int kSenders = 4;
  constexpr int kPerSender = 500;
  constexpr int kIncoming = 1000;
  std::string written;
  std::thread drain([&] {
    char buffer[8192];
    while (true) {
      ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got <= 0) break;
      written.append(buffer, static_cast<std::size_t>(got));
    }
  });
  {
    auto [connection, threads] = connect<NoResult>(in[0], out[1]);
    std::thread client([&] {
      for (int i = 0; i < kIncoming; ++i) {
        std::string body = R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"m"})";
        std::string bytes = frame(body);
        ASSERT_EQ(::write(in[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      }
      ::close(in[1]);
    });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([s, sender = connection.sender] {
        for (int i = 0; i < kPerSender; ++i) sender.send(Notification{"n", Json(s * kPerSender + i)});
      });
    }
    int received = 0;
    while (true) {
      auto event = connection.inbox.recv();
      if (!std::holds_alternative<Message>(event)) break;
      EXPECT_EQ(std::get<Request>(std::get<Message>(event)).id, RequestId(std::int64_t{received}));
      ++received;
    }
    EXPECT_EQ(received, kIncoming);
    client.join();
    for (auto& thread : senders) thread.join();
    { OutgoingSender gone = std::move(connection.sender); }
    EXPECT_TRUE(threads.join().has_value());
  }
  ::close(out[1]);
  drain.join();
  ::close(in[0]);
  ::close(out[0]);
  FrameDecoder decoder;
  decoder.feed(written);
  std::vector<int> last(kSenders, -1);
  int frames = 0;
  while (auto next = decoder.next()) {
    if (!*next) break;
    int value = Json::parse(**next)["params"].get<int>();
    EXPECT_GT(value, last[value / kPerSender]);  // each sender's messages stay in order
    last[value / kPerSender] = value;
    ++frames;
  }
  EXPECT_EQ(frames, kSenders * kPerSender);
}

struct HandshakeCase {
  const char* name;
  std::vector<Message> client;
  bool completes;
  std::vector<std::string> written;  // the replies, compact JSON
};

TEST(Handshake, AnswersCapabilitiesWaitsForInitializedAndReturnsParams) {
  const Json caps{{"hoverProvider", true}};
  const Json params{{"capabilities", Json::object()}, {"rootUri", nullptr}};
  const Request initialize{RequestId(std::int64_t{1}), "initialize", params};
  const Notification initialized{"initialized", Json::object()};
  const std::string result = R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"hoverProvider":true}}})";
  const std::string not_yet_2 = R"({"error":{"code":-32002,"message":"server not initialized"},"id":2,"jsonrpc":"2.0"})";
  const std::string not_yet_3 = R"({"error":{"code":-32002,"message":"server not initialized"},"id":"3","jsonrpc":"2.0"})";
  const Request early{RequestId(std::int64_t{2}), "textDocument/hover", nullptr};
  const Request between{RequestId(std::string("3")), "shutdown", nullptr};
  const Notification exit{"exit", nullptr};
  const Notification other{"textDocument/didOpen", nullptr};
  const std::vector<HandshakeCase> cases = {
      {"plain", {initialize, initialized}, true, {result}},
      {"request before initialize", {early, initialize, initialized}, true, {not_yet_2, result}},
      {"notification before initialize dropped", {other, initialize, initialized}, true, {result}},
      {"request before initialized", {initialize, between, initialized}, true, {result, not_yet_3}},
      {"responses dropped", {Response::ok(RequestId(std::int64_t{5}), nullptr), initialize, initialized}, true, {result}},
      {"stream ends first", {early}, false, {not_yet_2}},
      {"stream ends before initialized", {initialize}, false, {result}},
      {"exit before initialize", {exit, initialize, initialized}, false, {}},
      {"exit before initialized", {initialize, exit, initialized}, false, {result}},
  };
  for (const HandshakeCase& c : cases) {
    auto [sender, receiver] = OutgoingQueue<Message>::make();
    std::size_t next = 0;
    auto got = handshake(
        sender,
        [&]() -> std::optional<Message> {
          if (next == c.client.size()) return std::nullopt;
          return c.client[next++];
        },
        caps);
    EXPECT_EQ(got.has_value(), c.completes) << c.name;
    if (got && c.completes) {
      EXPECT_EQ(*got, params) << c.name;
    }
    { OutgoingSender gone = std::move(sender); }
    std::vector<std::string> written;
    while (auto message = receiver.recv()) written.push_back(dump_compact(message_to_json(*message)));
    EXPECT_EQ(written, c.written) << c.name;
  }
}

TEST(Handshake, OverPipesThroughTheInbox) {
  PipeTransport t;
  t.write(frame(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":{}}})") +
          frame(R"({"jsonrpc":"2.0","method":"initialized","params":{}})") +
          frame(R"({"jsonrpc":"2.0","id":1,"method":"after"})"));
  auto params = handshake(t.connection(), Json::object());
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(*params, Json::parse(R"({"capabilities":{}})"));
  EXPECT_EQ(method_of(t.connection().inbox.recv()), "after");
  t.close_input();
  t.drop_connection();
  ASSERT_TRUE(t.join().has_value());
  std::vector<Json> written = t.written_after_join();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], Json::parse(R"({"jsonrpc":"2.0","id":0,"result":{"capabilities":{}}})"));
}

}  // namespace
}  // namespace kez::lsp
