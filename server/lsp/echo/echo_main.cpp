// A peer for the transport's outside tests: completes the initialize
// handshake, then answers every request with its own method and params and
// repeats every notification back as "echo/notification", with the
// protocol's shutdown rules. It knows nothing of Kez.
#include <cstdio>
#include <optional>
#include <string>
#include <variant>

#include "common/core/stop.hpp"
#include "server/lsp/transport.hpp"

namespace {

using kez::lsp::Json;
using kez::lsp::Message;
using kez::lsp::Notification;
using kez::lsp::Request;
using kez::lsp::Response;

struct NoResult {};

int serve() {
  auto started = kez::lsp::connect_stdio<NoResult>();
  // Declared after the threads so that it goes first: joining waits for the
  // writer, which waits for the last sender.
  kez::lsp::IoThreads threads = std::move(started.second);
  kez::lsp::Connection<NoResult> connection = std::move(started.first);
  auto params = kez::lsp::handshake(connection, Json{{"experimental", {{"echo", true}}}});
  if (!params) {
    std::fprintf(stderr, "kez-lsp-echo: initialize handshake: %s\n", params.error().c_str());
    return 1;
  }
  connection.sender.send(Notification{"echo/initialized", *params});
  bool shutting_down = false;
  while (true) {
    auto event = shutting_down ? connection.inbox.recv_client() : connection.inbox.recv();
    auto* message = std::get_if<Message>(&event);
    if (!message) break;
    if (auto* request = std::get_if<Request>(message)) {
      if (shutting_down) {
        connection.sender.send(Response::fail(request->id, kez::lsp::error_code::kInvalidRequest, "server is shutting down"));
      } else if (request->method == "shutdown") {
        shutting_down = true;
        connection.sender.send(Response::ok(request->id, nullptr));
      } else {
        connection.sender.send(Response::ok(request->id, Json{{"method", request->method}, {"params", request->params}}));
      }
    } else if (auto* notification = std::get_if<Notification>(message)) {
      if (notification->method == "exit") {
        if (shutting_down) break;
        continue;
      }
      connection.sender.send(Notification{"echo/notification", Json{{"method", notification->method}, {"params", notification->params}}});
    }
  }
  // The writer drains once the last sender is gone.
  { kez::lsp::OutgoingSender gone = std::move(connection.sender); }
  if (auto joined = threads.join(); !joined) {
    std::fprintf(stderr, "kez-lsp-echo: io threads join: %s\n", joined.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main() {
  kez::core::set_program_prefix("kez-lsp-echo: ");
  return serve();
}
