#pragma once
// The server's state and its loop. The main thread owns the Server alone;
// workers reach it only through results sent to the connection's inbox.
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/ide/host.hpp"
#include "server/ide/records.hpp"
#include "server/lsp/documents.hpp"
#include "server/lsp/message.hpp"
#include "server/lsp/positions.hpp"
#include "server/lsp/protocol.hpp"
#include "server/lsp/scan.hpp"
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

// The outcome of a workspace scan; no list when it was cancelled.
struct WorkspaceScanned {
  std::uint64_t scan_id = 0;
  std::optional<std::vector<WorkspaceScan>> scans;
};

// The outcome of a library scan; a cancelled one ends with
// `kLibraryScanCancelled`.
struct LibraryScanned {
  std::uint64_t scan_id = 0;
  std::expected<LibraryConfig, std::string> outcome;
};

// A document's diagnostics computed by a worker, ready to publish; none
// when the job saw its cancel flag or failed.
struct DiagnosticsComputed {
  FileId file;
  std::uint64_t publication_id = 0;
  std::optional<std::vector<Diagnostic>> diagnostics;
};

// Another thread freed memory that may lie in the main thread's pages,
// which only the main thread can give back.
struct MemoryReleased {};

using BackgroundResult =
    std::variant<QueryResult, WorkspaceScanned, LibraryScanned, DiagnosticsComputed, MemoryReleased>;

// The running scan of one kind; no flag once the pool refused its job.
struct ScanSlot {
  std::uint64_t id = 0;
  CancelFlag cancel;
};

// What the large-document lane is to free, and whether a job of the lane's
// that takes it is queued: one job frees all that has come by when it runs.
struct LaneLeftovers {
  std::mutex mutex;
  std::deque<std::shared_ptr<const void>> held;
  bool taken_soon = false;
};

// The client's file watchers: the server's register and unregister
// requests and what the client answered.
enum class RegistrationKind : std::uint8_t { Register, Unregister };
enum class RegistrationOutcome : std::uint8_t { NotAnswered, Succeeded, Failed };

struct WatchRegistration {
  bool active = false;  // wanted: requested and not yet withdrawn
  RegistrationOutcome registered = RegistrationOutcome::NotAnswered;
  RegistrationOutcome unregistered = RegistrationOutcome::NotAnswered;
};

struct WatchRegistrationFailure {
  std::string id;
  std::string message;
  std::int32_t code = 0;
  RegistrationKind kind = RegistrationKind::Register;
};

struct OutgoingRequest {
  RegistrationKind kind = RegistrationKind::Register;
  std::string registration_id;
};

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
  // "rootUri" or "rootPath" when the one folder came from there, for want
  // of workspace folders.
  std::optional<std::string> root_folder;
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
  // What ending the process needs of the server, and no more: every job's
  // flag raised, the connection dropped so that the writer drains, and the
  // worker pool stopped after its jobs. The large-document lane is left to
  // its running job, whose result nobody reads, and the analysis is not
  // freed: the process ends right after and takes both with it. The server
  // serves nothing more, and must not be destroyed while the process runs.
  void stop_for_process_end();
  // From now on, a thread that frees what may lie in this thread's pages
  // asks the loop, through the results, to give them back (`MainCollector`):
  // only the thread that runs the loop may take that task.
  void collect_for_other_threads();

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Runs until "exit" after "shutdown" or the end of the client's stream.
  std::expected<void, LoopError> main_loop();

  // One turn of the loop: takes one message or result, or, when none is
  // waiting, publishes one document whose diagnostics an edit elsewhere may
  // have changed. False once the loop is over; `error` then holds its
  // failure, if any.
  bool turn();
  // Open documents still to be republished after an edit of another one.
  const std::set<FileId>& stale_documents() const { return stale_documents_; }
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

  // A failure the user has to hear of, beyond the log: the "kez-lsp: " line
  // on standard error and one "window/showMessage" with the same text.
  enum class MessageType : std::int32_t { Error = 1, Warning = 2 };
  void show_message(MessageType type, const std::string& text);

  // Every change of the analysis input moves the generation once.
  void bump_input_generation() { ++input_generation_; }

  const std::map<std::uint64_t, PendingQuery>& pending_queries() const { return pending_queries_; }
  const WorkerPool& pool() const { return *pool_; }
  std::uint64_t input_generation() const { return input_generation_; }

  // ---- Documents, paths and positions (documents.cpp)
  // The normalised path of a "file" URI, else the URI's text.
  std::string doc_key(std::string_view uri) const;
  // Interns a document on first sight; a FileId is never given to another
  // document nor taken back.
  FileId ensure_file_id(std::string_view uri);
  FileId ensure_file_id_for_path(const std::filesystem::path& path);
  std::optional<FileId> file_id_for_uri(std::string_view uri) const;
  std::optional<std::string> uri_for_file(FileId file) const;
  // Every interned document's URI as first seen, by FileId.
  const std::map<FileId, std::string>& file_uris() const { return file_uris_; }
  // The file's current text in the analysis with its line index.
  std::optional<IndexedText> source_line_index(FileId file);
  std::optional<Range> range_for_file(FileId file, core::TextRange range);
  std::optional<core::TextRange> text_range_for_file(FileId file, const Range& range);
  std::optional<Location> ref_to_location(FileId file, core::TextRange range);
  std::optional<ide::ProjectPosition> project_position(std::string_view uri, Position position);
  // The project with the deepest root holding `path`; on equal depth the
  // greater ProjectId.
  std::optional<ProjectId> project_id_for_path(const std::filesystem::path& path) const;
  // None when no edited file has both a line index and a URI.
  std::optional<WorkspaceEdit> source_change_to_workspace_edit(const ide::SourceChange& change);
  // Restates the data of every project into `change`.
  void set_project_changes(analysis::Change& change) const;
  // Applies one change of the analysis input; the generation moves once.
  void apply_change(analysis::Change change);

  // ---- Document synchronisation (sync.cpp) and publication (publication.cpp)
  void change_document(std::string_view uri, std::int32_t version, std::string text);
  // The document's new text after a didChange; none when ranged changes
  // arrive for a document that is not open.
  std::optional<std::string> changed_text(DidChangeTextDocumentParams& params) const;
  void handle_did_save(const DidSaveTextDocumentParams& params);
  void publish_diagnostics(std::string_view uri);
  void send_diagnostics(std::string_view uri, std::vector<Diagnostic> diagnostics,
                        std::optional<std::int32_t> version);
  // Every open document again, by FileId.
  void republish_open_documents();
  // Marks every open document but `edited` for republication; the loop
  // publishes them, by FileId, while the client has nothing waiting.
  void publish_other_documents(FileId edited);
  void publish_next_stale_document();
  // Whether a workspace or library scan is still to be applied: until then
  // a document's diagnostics would be computed without the files it uses.
  bool scans_pending() const;
  // Documents of at least this many bytes get their diagnostics from a
  // worker: inferring them on the main thread held every other request.
  static constexpr std::size_t kBackgroundPublicationBytes = std::size_t{256} << 10;
  // Publications the large-document worker may have waiting: a burst of
  // edits queues one per edit, and all but the newest end at once.
  static constexpr std::size_t kLargeDocumentQueue = 16;
  // A publication running on a worker, by document: a newer one for the
  // same document raises the older one's flag, and its result is set aside.
  const std::map<FileId, ScanSlot>& background_publications() const { return background_publications_; }
  // Open documents over `kMaxAnalysedDocumentBytes`.
  const std::set<FileId>& oversized_documents() const { return oversized_documents_; }
  // Documents whose publication waits for the scans, by FileId.
  const std::set<FileId>& deferred_publications() const { return deferred_publications_; }
  // Publishes the documents that waited, once no scan is pending.
  void publish_deferred();
  // The project of a document: the one it was placed in, else the project
  // whose root holds its key most deeply, else project 0 (created at the
  // key's directory under source root 0 when missing).
  ProjectId place_document(FileId file, const std::string& key);

  ide::AnalysisHost& host() { return host_; }
  // What a request reads: during a request on a document that no pending
  // large-document change concerns, the settled analysis; else the host's.
  ide::Analysis snapshot() const { return request_snapshot_ ? *request_snapshot_ : host_.snapshot(); }
  // Whether requests on other documents are answered from the analysis as
  // it was before a large document's change, whose diagnostics (and the
  // project map they rebuild) a worker still computes.
  bool answers_from_settled_analysis() const { return settled_.has_value(); }
  const std::map<FileId, OpenDocument>& open_documents() const { return open_documents_; }
  const std::map<FileId, std::int32_t>& document_versions() const { return document_versions_; }
  const std::map<ProjectId, WorkspaceProject>& projects() const { return projects_; }
  const std::map<FileId, ProjectId>& file_projects() const { return file_projects_; }
  std::map<FileId, DiskFile>& disk_files() { return disk_files_; }
  LineIndexCache& line_index_cache() { return line_index_cache_; }
  // Test hook: the large-document lane, for a test to hold it with a job.
  WorkerPool& large_document_lane_for_test() { return *large_document_lane_; }
  // Test hook: a project as a workspace scan would leave it.
  void set_project_for_test(ProjectId id, WorkspaceProject project) { projects_.insert_or_assign(id, std::move(project)); }

  // ---- Settings and scans (workspace.cpp)
  // Keeps the folders that are file URIs, in order, and starts their scan.
  void index_workspace_folders(const std::vector<std::string>& uris);
  // Folds the folders' project files into `settings` and starts a library
  // scan for the result. A merge failure is reported and, like settings
  // that do not validate, leaves the configuration in force.
  void reload_configuration(const Json& settings);
  void rebuild_project_dependency_roots();
  bool has_workspace_roots() const { return !workspace_roots_.empty(); }
  // A new project's configuration: its folder's, from the last applied
  // library configuration.
  void configure_project(ProjectId id, WorkspaceProject& project) const;

  // ---- File watchers and the standard-library directory (watch.cpp)
  void handle_watched_files(const DidChangeWatchedFilesParams& params);
  // The events as normalised paths, a directory's standing for the files
  // below it.
  std::vector<std::pair<std::filesystem::path, std::uint32_t>> file_events(
      const DidChangeWatchedFilesParams& params) const;
  std::vector<std::filesystem::path> library_places() const;
  // Whether `path` (normalised) is the project file of a workspace folder.
  bool is_project_file(const std::filesystem::path& path) const;
  void handle_response(const Response& response);
  // The place in the standard library's directory of a file given relative
  // to it, and a byte range of that file.
  std::optional<Location> std_target_location(std::string_view relative, std::uint32_t start,
                                              std::uint32_t end) const;
  const std::optional<std::string>& watch_registration_id() const { return watch_registration_id_; }
  const std::optional<WatchRegistrationFailure>& watch_registration_failure() const {
    return watch_registration_failure_;
  }
  const std::map<std::string, WatchRegistration>& registrations() const { return registrations_; }
  const std::optional<std::filesystem::path>& std_root() const { return std_root_; }

 private:
  void open_document(DidOpenTextDocumentParams params);
  void close_document(std::string_view uri);
  // Drops what the server keeps of an open document and gives the analysis
  // the file as the disk has it, or none.
  void take_out_closed_document(FileId file, std::string_view uri);
  void replace_departed_entry(FileId departed, analysis::Change& change);
  void replace_absent_entry(ProjectId id, FileId joining);
  // The entry a project takes once the files in `gone` have left it and
  // those in `arrived` have joined it: the "main.kez" nearest its folder,
  // else the entry it has while that stays, else its first file. None when
  // no file is left.
  std::optional<FileId> preferred_entry(ProjectId project, const std::set<FileId>& gone,
                                        const std::set<FileId>& arrived) const;
  // The scanned folder's project that a Kez source at `path` belongs to:
  // one read from disk as a workspace source, or a file the folder's scan
  // would collect. None for anything else, library files included.
  std::optional<ProjectId> workspace_source_project(std::optional<FileId> file, const std::filesystem::path& path) const;
  // The workspace folder, by position, whose scan would collect `path`:
  // the deepest of those holding it. None outside every folder.
  std::optional<std::size_t> folder_taking(const std::filesystem::path& path) const;
  // A folder that held no source when it was scanned has no project; the
  // first source that appears in it, on disk or in the editor, makes the
  // one its scan would have made, with `path` as its entry; the caller
  // declares its root. None when the folder has a project already or a
  // scan is still to come.
  std::optional<ProjectId> make_folder_project(const std::filesystem::path& path);
  // The project of its own that a document at `path`, outside every project
  // and folder, is placed in; none where project 0 takes it.
  std::optional<ProjectId> loose_project_id(const std::filesystem::path& path) const;
  // A document at `path` that the build of the program around it passes by
  // gets a program of its own; none for any other document.
  std::optional<ProjectId> passed_by_project_id(FileId file, const std::filesystem::path& path);
  // The first id past the folders' own that no project has.
  ProjectId unused_project_id() const;
  // The first project (by id) whose definition map holds the library
  // declaration file `file` as a module; none for other files.
  std::optional<ProjectId> library_project_id(FileId file) const;
  // Brings a workspace source in line with the disk into `change`: its text
  // when it can be read, its removal when it has gone. False when it exists
  // but cannot be read, which changes nothing.
  bool follow_workspace_source(FileId file, const std::filesystem::path& path, ProjectId project,
                               analysis::Change& change, std::set<FileId>& gone, std::set<FileId>& arrived);
  void cancel_request(const RequestId& id);
  // Tells the user, once while it stays so, that an open document is too
  // large to be analysed.
  void note_document_size(FileId file, std::size_t size);
  // Computes the document's diagnostics on a worker; false when the pool
  // refused the job.
  bool publish_in_background(FileId file, const IndexedText& indexed);
  void apply_computed_diagnostics(DiagnosticsComputed result);
  // Applies a change of a document of `kBackgroundPublicationBytes` or
  // more and publishes it; the analysis before the change stays the one
  // other documents' requests read until the worker is done.
  void apply_large_document_change(FileId file, std::string uri, analysis::Change change);
  // Drops the settled analysis; a worker frees what it alone held.
  void release_settled();
  // Frees `held` on the give-back thread, which then gives back what it
  // freed: a large document's analysis, whose freeing would hold this
  // thread's turn, and which the large-document lane, at its lower
  // priority, gets to later on a busy processor.
  void free_on_lane(std::shared_ptr<const void> held);
  // Runs `release`, which takes a large document out of the analysis, and
  // gives back the memory it took: this thread at once, the pool's workers
  // their parse caches, and whatever thread drops a last hold on it later
  // asks this one to collect again.
  void return_memory_of_large_document(const std::function<void()>& release);
  // Once the documents a large one's close left stale are published again,
  // this thread collects once more: their publication rebuilds what the
  // closed document's analysis built for the whole project (the project's
  // map, its member index, the other documents' inference) and frees the
  // old, much of it in pages the large-document lane gave up, which only a
  // collection after the free gives back. No thread collects by itself
  // afterwards, and nothing else asks.
  void collect_once_republished();
  // The request's document when its params name one.
  std::optional<FileId> request_document(const Request& request) const;
  // Raises the flag of the document's running publication, whose result is
  // then dropped.
  void set_aside_publication(FileId file);
  // Tells the user, once, that an open document's text was not UTF-8.
  void note_repaired_text(std::string_view uri, bool repaired);

  void cancel_pending_queries();
  void apply(BackgroundResult result);
  void apply_query_result(QueryResult result);
  bool shutdown_turn();

  bool take_scan_slot(std::optional<ScanSlot>& slot, std::uint64_t scan_id);
  void apply_workspace_scan(WorkspaceScanned result);
  void apply_library_scan(LibraryScanned result);
  void register_library_watchers();
  std::int32_t take_request_number();
  void send_own_request(std::int32_t number, std::string method, Json params, OutgoingRequest record);

  // Declared in the reverse of the order they go at the end: the connection
  // first, so that the writer can drain, the worker pools last, which run
  // what is still queued.
  std::unique_ptr<WorkerPool> pool_;
  // One worker of its own for the diagnostics of large documents. Each
  // analysis of a large document then allocates where the one before it
  // freed: on the shared pool, every edit's analysis landed on another
  // worker, whose allocator heap kept what it had built the last time, so
  // a 2 MB document held up to one analysis per worker. A newer edit's
  // publication waits for a running one; the stale ones queued meanwhile
  // see their flags and end at once. It runs at a lower priority than the
  // main thread: a large document's analysis, and the project map it
  // rebuilds, must slow the requests the main thread answers meanwhile
  // from the settled analysis little, yet still get a share of cores that
  // other processes keep busy.
  std::unique_ptr<WorkerPool> large_document_lane_;
  // Frees what a large document held, at the priority of the main thread.
  std::unique_ptr<WorkerPool> give_back_lane_;
  std::shared_ptr<LaneLeftovers> lane_leftovers_ = std::make_shared<LaneLeftovers>();
  // Documents, files and projects; ordered maps, so that every walk over
  // them (republishing, restating projects) has one order.
  ide::AnalysisHost host_;
  std::map<std::string, InternedDocument, std::less<>> file_ids_;
  std::map<FileId, std::string> file_uris_;
  std::map<FileId, OpenDocument> open_documents_;
  std::map<FileId, std::int32_t> document_versions_;
  std::set<FileId> stale_documents_;
  // A large document closed since this thread last collected after the
  // other documents' republication (`collect_once_republished`).
  bool collect_when_republished_ = false;
  std::set<FileId> deferred_publications_;
  // Open documents whose text came with bytes that are not UTF-8.
  std::set<FileId> repaired_documents_;
  std::set<FileId> oversized_documents_;
  std::map<FileId, ScanSlot> background_publications_;
  std::uint64_t next_publication_id_ = 1;
  std::map<FileId, DiskFile> disk_files_;
  std::map<ProjectId, WorkspaceProject> projects_;
  std::vector<std::filesystem::path> workspace_roots_;
  // The folders whose announced path is not their resolved one, as
  // (resolved, announced), deepest resolved path first.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> announced_folders_;
  // The client's settings as last given, which a folder's project file is
  // merged into again when it changes on disk.
  Json client_settings_ = Json::object();
  std::map<FileId, ProjectId> file_projects_;
  std::map<ProjectId, std::vector<analysis::ProjectRoot>> dependency_roots_;
  // The applied library configuration.
  std::vector<std::filesystem::path> library_dirs_;
  MountMap library_mounts_;
  std::vector<std::filesystem::path> library_roots_;
  std::map<ProjectId, std::vector<std::filesystem::path>> project_library_roots_;
  // Each folder's configuration, kept for the projects made after it came.
  std::map<std::uint32_t, core::CfgOptions> project_cfg_;
  std::optional<SourceRootId> library_root_;
  std::set<FileId> library_files_;
  std::optional<std::filesystem::path> std_path_;
  std::optional<std::filesystem::path> std_root_;
  // Watchers registered with the client, and the server's own requests.
  std::vector<std::string> watched_globs_;
  std::optional<std::string> watch_registration_id_;
  std::map<std::string, WatchRegistration> registrations_;
  std::map<std::int64_t, OutgoingRequest> outgoing_requests_;
  std::optional<WatchRegistrationFailure> watch_registration_failure_;
  LineIndexCache line_index_cache_;
  // The analysis before the changes of large documents whose publications
  // are still running, with those documents and the ids of their newest
  // publications. Any other change drops it, and so does the result of the
  // last of those publications. Requests on other documents read it: the
  // change of a 2 MB document makes the project's map and member index
  // rebuild for seconds, and every hover elsewhere waited for that.
  struct SettledAnalysis {
    ide::Analysis snapshot;
    std::map<FileId, std::uint64_t> pending;
  };
  std::optional<SettledAnalysis> settled_;
  // Set for the length of one request answered from `settled_`.
  std::optional<ide::Analysis> request_snapshot_;
  std::uint32_t next_file_id_ = 0;
  // Root 0 is never handed out: it holds the documents opened outside
  // every scanned folder.
  std::uint32_t next_source_root_id_ = 1;
  Inbox<Message, BackgroundResult>::ResultSender result_sender_;
  std::map<std::uint64_t, PendingQuery> pending_queries_;
  std::uint64_t input_generation_ = 0;
  std::uint64_t next_query_id_ = 1;
  std::optional<ScanSlot> workspace_scan_;
  std::optional<ScanSlot> library_scan_;
  // One counter for both kinds of scan.
  std::uint64_t scan_id_ = 1;
  std::int32_t next_request_number_ = 1;
  bool shutting_down_ = false;
  bool ended_ = false;
  std::optional<LoopError> loop_error_;
  Connection<BackgroundResult> connection_;
};

// The whole process after the program's prefix is set: start-up, handshake,
// loop and teardown on standard input and output. Gives the exit status.
int main_loop();

struct SessionOptions {
  // 0: as many as the machine suits.
  unsigned worker_count = 0;
  // The session is the process: once its last answer is written the
  // process ends (with the session's status) without tearing the server
  // down (`Server::stop_for_process_end`). Only for a caller that has
  // nothing left to do after the session.
  bool ends_process = false;
};

// One session of the server on the given descriptors, which stay owned by
// the caller: what main_loop does on standard input and output. Returns
// the exit status, unless the options have the session end the process.
int run_session(int input_fd, int output_fd, const SessionOptions& options);

}  // namespace kez::lsp
