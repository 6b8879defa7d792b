#include "server/lsp/server.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "common/core/stop.hpp"
#include "server/lsp/capabilities.hpp"
#include "server/lsp/log.hpp"
#include "server/lsp/memory.hpp"
#include "server/lsp/protocol.hpp"
#include "server/lsp/std_dir.hpp"
#include "server/lsp/uri.hpp"

namespace kez::lsp {

StartupParams read_startup_params(const Json& params) {
  StartupParams out;
  if (!params.is_object()) return out;
  auto decoded = decode<InitializeParams>("initialize", params);
  if (!decoded) return out;
  if (decoded->workspace_folders) {
    for (WorkspaceFolder& folder : *decoded->workspace_folders) out.workspace_folders.push_back(std::move(folder.uri));
  } else if (decoded->root_uri) {
    // A client without workspace folders names its project by its root
    // alone; ignoring it would serve every file of the project as a loose
    // document.
    out.workspace_folders.push_back(*decoded->root_uri);
    out.root_folder = "rootUri";
  } else if (decoded->root_path && !decoded->root_path->empty()) {
    if (auto uri = path_to_file_uri(normalize_physical_path(*decoded->root_path).native())) {
      out.workspace_folders.push_back(std::move(*uri));
      out.root_folder = "rootPath";
    }
  }
  out.initialization_options = std::move(decoded->initialization_options);
  return out;
}

Server::Server(Connection<BackgroundResult> connection, unsigned worker_count)
    : pool_(std::make_unique<WorkerPool>(worker_count, std::size_t{4} * worker_count)),
      large_document_lane_(std::make_unique<WorkerPool>(1, kLargeDocumentQueue, "kez-ide-large-document", true)),
      give_back_lane_(std::make_unique<WorkerPool>(1, kLargeDocumentQueue, "kez-give-back")),
      result_sender_(connection.inbox.result_sender()),
      connection_(std::move(connection)) {
  // Standard-library targets point into the copy on disk, when there is one.
  const StdCopy& copy = std_copy();
  if (copy.dir) {
    std_root_ = *copy.dir;
    if (copy.shared_error) {
      log_line("the shared copy of the standard library cannot be used (" + *copy.shared_error + "); using " +
               copy.dir->native());
    }
  } else {
    show_message(MessageType::Warning, "the standard library cannot be copied to disk, so go to definition has "
                                       "nowhere to go in it: " + copy.dir.error());
  }
}

Server::~Server() {
  stop_for_process_end();
  large_document_lane_.reset();
  give_back_lane_.reset();
}

void Server::collect_for_other_threads() {
  MainCollector::set([sender = result_sender_] { (void)sender.send(BackgroundResult(MemoryReleased{})); });
}

void Server::stop_for_process_end() {
  // Queued and running jobs see their flags at once, so a client that goes
  // during a long scan does not keep the process alive until it ends.
  for (auto& [query_id, pending] : pending_queries_) pending.cancel->store(true, std::memory_order_release);
  for (std::optional<ScanSlot>* slot : {&workspace_scan_, &library_scan_}) {
    if (*slot && (*slot)->cancel) (*slot)->cancel->store(true, std::memory_order_release);
  }
  for (auto& [file, publication] : background_publications_) {
    publication.cancel->store(true, std::memory_order_release);
  }
  // The connection goes first so that the transport's writer can drain and
  // end; then the pool stops, running what is still queued.
  { Connection<BackgroundResult> gone = std::move(connection_); }
  pool_.reset();
}

void Server::send_result(const RequestId& id, Json result) {
  (void)connection_.sender.send(Response::ok(id, std::move(result)));
}

void Server::show_message(MessageType type, const std::string& text) {
  log_line(text);
  (void)connection_.sender.send(
      Notification{"window/showMessage", Json{{"type", static_cast<std::int32_t>(type)}, {"message", text}}});
}

void Server::send_query_error(const RequestId& id, std::int32_t code, std::string message) {
  (void)connection_.sender.send(Response::fail(id, code, std::move(message)));
}

std::expected<void, Server::LoopError> Server::main_loop() {
  while (turn()) {
  }
  if (loop_error_) return std::unexpected(*loop_error_);
  return {};
}

bool Server::turn() {
  if (ended_) return false;
  if (shutting_down_) return shutdown_turn();
  // Other documents wait for the worker of a large document's change: their
  // publication would rebuild the project's map on this thread meanwhile.
  if (!stale_documents_.empty() && !settled_ && !connection_.inbox.ready()) {
    publish_next_stale_document();
    return true;
  }
  auto event = connection_.inbox.recv();
  if (std::holds_alternative<ClientClosed>(event)) {
    cancel_pending_queries();
    ended_ = true;
    return false;
  }
  if (auto* result = std::get_if<BackgroundResult>(&event)) {
    apply(std::move(*result));
    return true;
  }
  Message& message = std::get<Message>(event);
  if (auto* request = std::get_if<Request>(&message)) {
    if (request->method == "shutdown") {
      shutting_down_ = true;
      cancel_pending_queries();
      if (!connection_.sender.send(Response::ok(request->id, nullptr))) {
        loop_error_ = LoopError{"the answer to \"shutdown\" could not be sent"};
        ended_ = true;
        return false;
      }
      return true;
    }
    handle_request(std::move(*request));
  } else if (auto* notification = std::get_if<Notification>(&message)) {
    // An "exit" before "shutdown" lands here too and is ignored.
    handle_notification(std::move(*notification));
  } else {
    handle_response(std::get<Response>(message));
  }
  return true;
}

// After "shutdown" only the client is read; results stay where they are.
bool Server::shutdown_turn() {
  auto event = connection_.inbox.recv_client();
  auto* message = std::get_if<Message>(&event);
  if (!message) {
    ended_ = true;
    return false;
  }
  if (auto* request = std::get_if<Request>(message)) {
    if (!connection_.sender.send(Response::fail(request->id, error_code::kInvalidRequest, "server is shutting down"))) {
      loop_error_ = LoopError{"an answer during shutdown could not be sent"};
      ended_ = true;
      return false;
    }
    return true;
  }
  if (auto* response = std::get_if<Response>(message)) {
    handle_response(*response);
    return true;
  }
  if (auto* notification = std::get_if<Notification>(message); notification && notification->method == "exit") {
    ended_ = true;
    return false;
  }
  return true;
}

void Server::start_query(const RequestId& id, QueryWork work) {
  std::uint64_t query_id = next_query_id_++;
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  pending_queries_.insert_or_assign(query_id, PendingQuery{id, input_generation_, cancel});
  auto sender = result_sender_;
  auto run = [work = std::move(work), cancel, sender, query_id] {
    QueryResult result{query_id, std::nullopt};
    if (!cancel->load(std::memory_order_acquire)) result.answer = work(*cancel);
    if (cancel->load(std::memory_order_acquire)) result.answer.reset();
    (void)sender.send(BackgroundResult(std::move(result)));
  };
  auto failed = [sender, query_id]() noexcept {
    (void)sender.send(BackgroundResult(QueryResult{query_id, std::nullopt}));
  };
  if (pool_->try_execute(make_job(std::move(run), std::move(failed)))) {
    pending_queries_.erase(query_id);
    send_query_error(id, error_code::kRequestFailed, "analysis worker queue is full");
  }
}

// Once the loop stops taking results, a request still with a worker would
// never be answered; it is answered as cancelled instead.
void Server::cancel_pending_queries() {
  for (auto& [query_id, pending] : pending_queries_) {
    pending.cancel->store(true, std::memory_order_release);
    send_query_error(pending.request_id, error_code::kRequestCancelled, "request cancelled");
  }
  pending_queries_.clear();
  // Nothing more is published once the loop stops taking results.
  for (auto& [file, publication] : background_publications_) {
    publication.cancel->store(true, std::memory_order_release);
  }
  background_publications_.clear();
  release_settled();
}

void Server::apply(BackgroundResult result) {
  if (auto* query = std::get_if<QueryResult>(&result)) {
    apply_query_result(std::move(*query));
  } else if (auto* computed = std::get_if<DiagnosticsComputed>(&result)) {
    apply_computed_diagnostics(std::move(*computed));
  } else if (std::holds_alternative<MemoryReleased>(result)) {
    MainCollector::collect();
  } else if (auto* workspace = std::get_if<WorkspaceScanned>(&result)) {
    apply_workspace_scan(std::move(*workspace));
    publish_deferred();
  } else {
    apply_library_scan(std::move(std::get<LibraryScanned>(result)));
    publish_deferred();
  }
}

void Server::apply_query_result(QueryResult result) {
  auto it = pending_queries_.find(result.query_id);
  if (it == pending_queries_.end()) return;
  PendingQuery pending = std::move(it->second);
  pending_queries_.erase(it);
  if (pending.cancel->load(std::memory_order_acquire)) {
    send_query_error(pending.request_id, error_code::kRequestCancelled, "request cancelled");
  } else if (pending.generation != input_generation_) {
    send_query_error(pending.request_id, error_code::kContentModified,
                     "analysis input changed while the request was running");
  } else if (!result.answer) {
    send_query_error(pending.request_id, error_code::kRequestCancelled, "request cancelled");
  } else {
    send_result(pending.request_id, (*result.answer)(*this));
  }
}

int main_loop() {
  ignore_broken_pipe();
  return run_session(0, 1, SessionOptions{.ends_process = true});
}

int run_session(int input_fd, int output_fd, const SessionOptions& options) {
  std::fputs("kez-lsp: starting...\n", stderr);
  auto [connection, threads] = connect<BackgroundResult>(input_fd, output_fd);
  auto params = handshake(connection, server_capabilities());
  if (!params) {
    // Without a completed handshake there is nothing to serve.
    log_line("initialize handshake: " + params.error());
    { Connection<BackgroundResult> gone = std::move(connection); }
    (void)threads.join();
    return 1;
  }
  StartupParams startup = read_startup_params(*params);
  if (startup.root_folder) {
    log_line("no workspace folders given; taking " + *startup.root_folder + " " + startup.workspace_folders.front() +
             " as the workspace folder");
  }
  int status = 0;
  {
    const unsigned workers =
        options.worker_count != 0 ? options.worker_count : worker_count_for(std::thread::hardware_concurrency());
    auto server = std::make_unique<Server>(std::move(connection), workers);
    server->index_workspace_folders(startup.workspace_folders);
    // Without client settings the folders' project files still count:
    // their libraries, mounts and cfg come with the merge.
    if (startup.initialization_options) {
      server->reload_configuration(*startup.initialization_options);
    } else if (server->has_workspace_roots()) {
      server->reload_configuration(Json::object());
    }
    server->collect_for_other_threads();
    auto ended = server->main_loop();
    MainCollector::clear();
    if (!ended) {
      log_line("error in main loop: " + ended.error().text);
      status = 1;
    }
    if (options.ends_process) {
      // Waiting for the large-document lane to reach its next check, and
      // freeing a workspace's analysis piece by piece, held `exit` for
      // hundreds of milliseconds, for memory the process gives back whole
      // as it ends. Every request has had its answer by now.
      server->stop_for_process_end();
      (void)server.release();
    }
  }
  if (auto joined = threads.join(); !joined) {
    log_line("io threads join: " + joined.error());
    status = 1;
  }
  std::fputs("kez-lsp: shutdown complete\n", stderr);
  // The lane may still run over the analysis, which static destructors
  // would pull from under it: the process ends without them.
  if (options.ends_process) std::_Exit(status);
  return status;
}

}  // namespace kez::lsp
