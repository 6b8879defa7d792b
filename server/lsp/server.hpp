#pragma once
// The server's state and its loop. The main thread owns the Server alone;
// workers reach it only through results sent to the connection's inbox.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/lsp/message.hpp"
#include "server/lsp/transport.hpp"
#include "server/lsp/worker.hpp"

namespace kez::lsp {

class Server;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// What a worker-answered request hands back to the main thread: the answer,
// turned into its protocol form on the main thread (where the server's maps
// of files and URIs live). Absent when the job saw its cancel flag or failed.
struct QueryResult {
  std::uint64_t query_id = 0;
  std::optional<std::function<Json(Server&)>> answer;
};

using BackgroundResult = std::variant<QueryResult>;

// A request that a worker job answers, from its arrival until the loop
// answers it.
struct PendingQuery {
  RequestId request_id;
  std::uint64_t generation = 0;
  CancelFlag cancel;
};

// What start-up reads from the initialize request.
struct StartupParams {
  std::vector<std::string> workspace_folders;  // URIs, in the client's order
  std::optional<Json> initialization_options;
};

// Anything that is not an object or does not decode gives no folders and no
// options.
StartupParams read_startup_params(const Json& params);

class Server {
 public:
  // The loop's failure: an answer of the shutdown phase could not be sent.
  struct LoopError {
    std::string text;
  };

  Server(Connection<BackgroundResult> connection, unsigned worker_count);
  ~Server();

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Runs until "exit" after "shutdown" or the end of the client's stream.
  std::expected<void, LoopError> main_loop();

  // One turn of the loop: takes one message or result. False once the loop
  // is over; `error` then holds its failure, if any.
  bool turn();
  const std::optional<LoopError>& loop_error() const { return loop_error_; }

  void handle_request(Request request);
  void handle_notification(Notification notification);

  // Sends an answer; a client that has gone is not an error here.
  void send_result(const RequestId& id, Json result);
  void send_query_error(const RequestId& id, std::int32_t code, std::string message);

  // Runs `work` on a worker as the answer to request `id`. The answer is
  // sent by the loop when the result arrives, unless the request was
  // cancelled (-32800) or the analysis input moved meanwhile (-32801). A
  // full queue answers -32802 at once.
  using QueryWork = std::function<std::optional<std::function<Json(Server&)>>(const std::atomic<bool>& cancel)>;
  void start_query(const RequestId& id, QueryWork work);

  // Every change of the analysis input moves the generation once.
  void bump_input_generation() { ++input_generation_; }

  const std::map<std::uint64_t, PendingQuery>& pending_queries() const { return pending_queries_; }
  const WorkerPool& pool() const { return *pool_; }

 private:
  void apply(BackgroundResult result);
  void apply_query_result(QueryResult result);
  bool shutdown_turn();

  // Declared in the reverse of the order they go at the end: the connection
  // first, so that the writer can drain, the worker pool last, which runs
  // what is still queued.
  std::unique_ptr<WorkerPool> pool_;
  Inbox<Message, BackgroundResult>::ResultSender result_sender_;
  std::map<std::uint64_t, PendingQuery> pending_queries_;
  std::uint64_t input_generation_ = 0;
  std::uint64_t next_query_id_ = 1;
  bool shutting_down_ = false;
  bool ended_ = false;
  std::optional<LoopError> loop_error_;
  Connection<BackgroundResult> connection_;
};

// The whole process after the program's prefix is set: start-up, handshake,
// loop and teardown. Gives the exit status.
int main_loop();

}  // namespace kez::lsp
