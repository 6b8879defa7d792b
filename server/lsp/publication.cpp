// Diagnostics pushed to the client: computed for one document on a fresh
// snapshot and converted against the very text they were computed from.
#include "server/lsp/publication.hpp"

#include <deque>
#include <iterator>

#include "server/lsp/memory.hpp"
#include "server/lsp/server.hpp"

namespace kez::lsp {

namespace {

bool is_lint(core::DiagnosticCode code) {
  auto number = static_cast<std::uint16_t>(code);
  return number >= 300 && number <= 305;
}

// Hands `held` to the give-back thread, which frees what has come by the
// time it runs in one turn, collects, and asks the main thread to collect
// too: part of what it freed lies in the main thread's pages. A thread the
// give-back thread gets no time for leaves the oldest to the caller, as
// many as it would hold jobs.
void free_elsewhere(WorkerPool& give_back, const std::shared_ptr<LaneLeftovers>& leftovers,
                    std::shared_ptr<const void> held) {
  std::deque<std::shared_ptr<const void>> here;
  bool queue = false;
  {
    std::lock_guard lock(leftovers->mutex);
    leftovers->held.push_back(std::move(held));
    queue = !std::exchange(leftovers->taken_soon, true);
    while (leftovers->held.size() > Server::kLargeDocumentQueue) {
      here.push_back(std::move(leftovers->held.front()));
      leftovers->held.pop_front();
    }
  }
  if (queue) {
    auto take = [leftovers] {
      std::deque<std::shared_ptr<const void>> taking;
      {
        std::lock_guard lock(leftovers->mutex);
        taking.swap(leftovers->held);
        leftovers->taken_soon = false;
      }
      give_up_thread_memory([&taking] { taking.clear(); });
      MainCollector::request();
    };
    if (give_back.try_execute(make_job(std::move(take), []() noexcept {}))) {
      // Refused: freed here.
      std::lock_guard lock(leftovers->mutex);
      std::move(leftovers->held.begin(), leftovers->held.end(), std::back_inserter(here));
      leftovers->held.clear();
      leftovers->taken_soon = false;
    }
  }
  if (!here.empty()) {
    return_free_memory([&here] { here.clear(); });
    MainCollector::request();
  }
}

}  // namespace

Diagnostic to_protocol_diagnostic(ide::Diagnostic diagnostic, const IndexedText& indexed) {
  Diagnostic out;
  out.range = to_range(indexed, diagnostic.range);
  out.severity = diagnostic.code && is_lint(*diagnostic.code) ? 2 : 1;
  if (diagnostic.code) out.code = std::string(core::as_str(*diagnostic.code));
  out.source = "kez-ide";
  out.message = std::move(diagnostic.message);
  return out;
}

std::vector<Diagnostic> to_protocol_diagnostics(std::vector<ide::Diagnostic> found, const IndexedText& indexed) {
  // The protocol's record is several times the size of the analysis' own:
  // grown one by one, a list of 76,000 held 40 MB at its last step, the
  // top of what a large document's publication took.
  std::vector<Diagnostic> converted;
  converted.reserve(found.size());
  for (ide::Diagnostic& diagnostic : found) converted.push_back(to_protocol_diagnostic(std::move(diagnostic), indexed));
  return converted;
}

void Server::publish_diagnostics(std::string_view uri) {
  auto file = file_id_for_uri(uri);
  if (!file) return;
  stale_documents_.erase(*file);
  // A list computed before the workspace is read would be replaced moments
  // later, and meanwhile show errors (or their absence) the build does not
  // share. The document is published once the scans are applied.
  if (scans_pending() && open_documents_.contains(*file)) {
    deferred_publications_.insert(*file);
    return;
  }
  deferred_publications_.erase(*file);
  ide::Analysis snapshot = host_.snapshot();
  auto indexed = line_index_cache_.get(snapshot.db(), *file);
  if (!indexed) return;
  // Whatever runs for an older text or state is of no use any more.
  set_aside_publication(*file);
  // By the editor's text: one too large to be analysed is given to the
  // analysis empty, yet its arrival or departure changes the project's map,
  // which a publication on this thread rebuilt while the requests behind
  // the open waited.
  const auto open = open_documents_.find(*file);
  if (open != open_documents_.end() && open->second.text->size() >= kBackgroundPublicationBytes &&
      publish_in_background(*file, *indexed)) {
    return;
  }
  std::vector<Diagnostic> converted;
  if (auto project = file_projects_.find(*file); project != file_projects_.end()) {
    converted = to_protocol_diagnostics(ide::diagnostics_in_project(snapshot, project->second, *file), *indexed);
  }
  std::optional<std::int32_t> version;
  if (auto open = document_versions_.find(*file); open != document_versions_.end()) version = open->second;
  send_diagnostics(uri, std::move(converted), version);
}

bool Server::publish_in_background(FileId file, const IndexedText& indexed) {
  const std::uint64_t id = next_publication_id_++;
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  std::optional<ProjectId> project;
  if (auto placed = file_projects_.find(file); placed != file_projects_.end()) project = placed->second;
  // The worker brings the project's map and member index up to date;
  // meanwhile requests on other documents read the settled analysis, so no
  // thread builds them twice.
  struct Held {
    ide::Analysis snapshot;
    IndexedText indexed;
  };
  auto held = std::make_shared<Held>(Held{host_.snapshot(), indexed});
  auto sender = result_sender_;
  auto run = [held = std::move(held), project, file, id, cancel, sender, give_back = give_back_lane_.get(),
              leftovers = lane_leftovers_]() mutable {
    DiagnosticsComputed result{file, id, std::nullopt};
    // Asked between the phases of the analysis: a newer text, or `exit`,
    // ends the rest of the work at the next one.
    const ide::Cancelled cancelled = [&cancel] { return cancel->load(std::memory_order_acquire); };
    if (!cancelled()) {
      std::vector<Diagnostic> converted;
      if (project) {
        converted = to_protocol_diagnostics(ide::diagnostics_in_project(held->snapshot, *project, file, cancelled),
                                            held->indexed);
      }
      if (!cancelled()) result.diagnostics = std::move(converted);
      // The main thread parses the document for its own requests; the copy
      // this worker cached doubled what a large document held.
      analysis::ThreadParseCache::current().clear();
    }
    // What the analysis built here stays in use, and this lane gives up
    // its pages before the main thread hears of it: once the main thread
    // lets go of the document, whoever frees its analysis gives them back.
    // The snapshot, which may hold the only copy of the document's bodies
    // and their inference, is freed on the give-back thread: on a busy
    // processor this lane, at its lower priority, would take longer.
    give_up_thread_memory();
    free_elsewhere(*give_back, leftovers, std::move(held));
    (void)sender.send(BackgroundResult(std::move(result)));
  };
  auto failed = [sender, file, id]() noexcept {
    (void)sender.send(BackgroundResult(DiagnosticsComputed{file, id, std::nullopt}));
  };
  JobBox job = make_job(std::move(run), std::move(failed));
  // The flag lives as long as the slot below, and this job alone holds it.
  job->key = cancel.get();
  if (large_document_lane_->try_execute(std::move(job))) return false;
  background_publications_.insert_or_assign(file, ScanSlot{id, std::move(cancel)});
  return true;
}

void Server::set_aside_publication(FileId file) {
  // The settled analysis waits only for publications still running.
  if (settled_ && settled_->pending.erase(file) != 0 && settled_->pending.empty()) release_settled();
  auto running = background_publications_.find(file);
  if (running == background_publications_.end()) return;
  running->second.cancel->store(true, std::memory_order_release);
  // One the lane has not started leaves its queue at once. On a processor
  // the lane gets little of, every open and close of a large document
  // queued one that would end as soon as it started, until the queue was
  // full and the next publication was computed on this thread while the
  // requests behind it waited. It still answers, once, and what it holds
  // is freed on the lane.
  if (std::optional<JobBox> withdrawn = large_document_lane_->withdraw(running->second.cancel.get())) {
    (*withdrawn)->failed();
    free_on_lane(std::shared_ptr<Job>(std::move(*withdrawn)));
  }
  background_publications_.erase(running);
}

void Server::apply_large_document_change(FileId file, std::string uri, analysis::Change change) {
  std::optional<SettledAnalysis> settled = std::move(settled_);
  // The requests it answers are on other documents, and seldom read this
  // one's bodies: holding its old analysis for them held two of the
  // document at once while the new one was built.
  if (!settled) settled = SettledAnalysis{host_.snapshot_without_bodies_of(file), {}};
  apply_change(std::move(change));
  publish_diagnostics(uri);
  publish_other_documents(file);
  // Published on this thread after all (the scans are pending, or the pool
  // refused the job): the main thread has built what the change needs.
  auto running = background_publications_.find(file);
  if (running == background_publications_.end()) return;
  settled->pending.insert_or_assign(file, running->second.id);
  settled_ = std::move(settled);
}

void Server::release_settled() {
  if (!settled_) return;
  // The settled database may be the last to hold what the large document's
  // change replaced, its bodies and their inference: freed on this thread,
  // a 2 MB document's held the turn for 100 ms and more.
  auto held = std::make_shared<const ide::Analysis>(std::move(settled_->snapshot));
  settled_.reset();
  free_on_lane(std::move(held));
}

void Server::free_on_lane(std::shared_ptr<const void> held) {
  free_elsewhere(*give_back_lane_, lane_leftovers_, std::move(held));
}

void Server::return_memory_of_large_document(const std::function<void()>& release) {
  // A job that ends from now on may drop the last hold on the document's
  // analysis, and asks this thread to collect once more.
  note_large_release();
  return_free_memory([&release] {
    release();
    // The closed document's tree stays in this thread's cache as its newest
    // entry, however large, until the thread parses something else.
    analysis::ThreadParseCache::current().clear();
  });
  // A worker that answered a request on the document keeps its tree in
  // its parse cache until it parses again; the workers own no pages while
  // they wait, so each clears its cache and whoever frees the tree's last
  // hold gives its pages back.
  pool_->give_back_memory();
  collect_when_republished_ = true;
}

void Server::collect_once_republished() {
  if (!collect_when_republished_ || !stale_documents_.empty()) return;
  collect_when_republished_ = false;
  return_free_memory();
}

void Server::apply_computed_diagnostics(DiagnosticsComputed result) {
  if (settled_) {
    auto pending = settled_->pending.find(result.file);
    if (pending != settled_->pending.end() && pending->second == result.publication_id) {
      settled_->pending.erase(pending);
      if (settled_->pending.empty()) release_settled();
    }
  }
  // Only the newest publication of a document counts: a newer text, or a
  // change elsewhere that made it stale, started another and dropped this.
  auto running = background_publications_.find(result.file);
  if (running == background_publications_.end() || running->second.id != result.publication_id) return;
  background_publications_.erase(running);
  auto open = open_documents_.find(result.file);
  if (!result.diagnostics || open == open_documents_.end()) return;
  std::optional<std::int32_t> version;
  if (auto stored = document_versions_.find(result.file); stored != document_versions_.end()) version = stored->second;
  send_diagnostics(open->second.uri, std::move(*result.diagnostics), version);
}

void Server::send_diagnostics(std::string_view uri, std::vector<Diagnostic> diagnostics,
                              std::optional<std::int32_t> version) {
  PublishDiagnosticsParams params{std::string(uri), version, std::move(diagnostics)};
  Notification published{"textDocument/publishDiagnostics", nullptr};
  published.params_text = to_json_text(params);
  (void)connection_.sender.send(std::move(published));
}

void Server::republish_open_documents() {
  // Copied first: publishing reads the documents, and the order is by FileId.
  std::vector<std::string> uris;
  for (const auto& [file, document] : open_documents_) uris.push_back(document.uri);
  for (const std::string& uri : uris) publish_diagnostics(uri);
}

void Server::publish_other_documents(FileId edited) {
  // What one file declares shows in the diagnostics of the files that use
  // it: without this, an error fixed in one document stays on another.
  // They wait for a pause in the client's traffic, so that typing in one
  // document is not slowed by every other open one.
  for (const auto& [file, document] : open_documents_) {
    if (file != edited) stale_documents_.insert(file);
  }
}

bool Server::scans_pending() const {
  auto running = [](const std::optional<ScanSlot>& slot) { return slot && slot->cancel; };
  return running(workspace_scan_) || running(library_scan_);
}

void Server::publish_deferred() {
  if (scans_pending() || deferred_publications_.empty()) return;
  std::vector<std::string> uris;
  for (FileId file : deferred_publications_) {
    if (auto open = open_documents_.find(file); open != open_documents_.end()) uris.push_back(open->second.uri);
  }
  deferred_publications_.clear();
  for (const std::string& uri : uris) publish_diagnostics(uri);
}

void Server::publish_next_stale_document() {
  FileId file = stale_documents_.extract(stale_documents_.begin()).value();
  if (auto open = open_documents_.find(file); open != open_documents_.end()) {
    std::string uri = open->second.uri;
    publish_diagnostics(uri);
  }
  collect_once_republished();
}

}  // namespace kez::lsp
