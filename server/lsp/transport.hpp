#pragma once
// The stdio transport: a reader thread that decodes framed messages from an
// input descriptor into the client lane of the server's inbox, and a writer
// thread that encodes outgoing messages on an output descriptor. The server
// holds a Connection: a sender of outgoing messages and the inbox.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "server/lsp/channel.hpp"
#include "server/lsp/message.hpp"

namespace kez::lsp {

using OutgoingSender = OutgoingQueue<Message>::Sender;

// Where the reader puts what it decodes.
struct ClientSink {
  std::function<void(Message)> push;
  std::function<void()> close;
};

// The transport's two threads. Joining stops a reader that is still waiting
// for input (the server has let go by then), waits for the writer to drain,
// and gives the first I/O error either thread met. The writer ends only once
// every sender is gone, so the connection must be dropped before the join.
class IoThreads {
 public:
  struct Shared;

  explicit IoThreads(std::shared_ptr<Shared> shared);
  IoThreads(IoThreads&&) noexcept;
  IoThreads& operator=(IoThreads&&) noexcept;
  ~IoThreads();

  std::expected<void, std::string> join();

 private:
  std::shared_ptr<Shared> shared_;
};

// Starts both threads on the given descriptors, which stay owned by the
// caller. The reader stops after forwarding "exit" following "shutdown", at the
// end of input, or on a read error; the writer once every sender is gone and
// the queue is drained, or on a write error.
std::pair<OutgoingSender, IoThreads> start_io(int input_fd, int output_fd, ClientSink sink);

template <class Result>
struct Connection {
  OutgoingSender sender;
  Inbox<Message, Result> inbox;
};

template <class Result>
std::pair<Connection<Result>, IoThreads> connect(int input_fd, int output_fd) {
  Inbox<Message, Result> inbox;
  auto lane = inbox.client_lane();
  ClientSink sink{[lane](Message message) { lane.push(std::move(message)); }, [lane] { lane.close(); }};
  auto [sender, threads] = start_io(input_fd, output_fd, std::move(sink));
  return {Connection<Result>{std::move(sender), std::move(inbox)}, std::move(threads)};
}

// A client that hangs up makes writes fail instead of killing the process.
void ignore_broken_pipe();

// Standard input and output.
template <class Result>
std::pair<Connection<Result>, IoThreads> connect_stdio() {
  ignore_broken_pipe();
  return connect<Result>(0, 1);
}

// The initialize handshake on an open connection: waits for the "initialize"
// request, answers it with {"capabilities": capabilities}, waits for the
// "initialized" notification and gives back the request's params. Requests
// that arrive first are answered -32002 and the wait goes on; other
// notifications are dropped. Fails when the stream ends, or "exit" arrives,
// before the handshake completes.
std::expected<Json, std::string> handshake(const OutgoingSender& sender,
                                           const std::function<std::optional<Message>()>& next_client_message,
                                           const Json& capabilities);

template <class Result>
std::expected<Json, std::string> handshake(Connection<Result>& connection, const Json& capabilities) {
  return handshake(
      connection.sender,
      [&connection]() -> std::optional<Message> {
        auto event = connection.inbox.recv_client();
        if (auto* message = std::get_if<Message>(&event)) return std::move(*message);
        return std::nullopt;
      },
      capabilities);
}

}  // namespace kez::lsp
