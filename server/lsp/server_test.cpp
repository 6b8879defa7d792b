/*
 * Plays the client against the language server's message loop and checks what comes back. A test
 * queues messages in the inbox lane, lets the server take them with turn() or main_loop(), then
 * reads the responses from the out channel in the order they were sent. Queries take a second
 * path: their jobs run on pool workers, and the results come back to the loop, where a turn takes
 * them. The query tests therefore use promises to fix which side moves first. Reading waits when
 * no answer has been sent, so a turn or a refusal has to come before each read.
 */
#include "server/lsp/server.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "server/lsp/capabilities.hpp"
#include "server/lsp/server_test_support.hpp"

// Integers are written unsigned below: that is how the JSON reader gives
// non-negative numbers, and the decoders hold them to it.

namespace kez::lsp {
namespace {

// The loop's own tests push messages without taking a turn for each, so
// that several wait in the inbox at once; the server is turned (or run) by
// the test itself.
struct LoopHarness : testing::Harness {
  using testing::Harness::Harness;

  void push(Message message) { lane.push(std::move(message)); }
  // Left-out params are sent as JSON null, not as an empty object. Shutdown accepts that, while
  // hover refuses it as undecodable.
  void request(RequestId id, std::string method, Json params = nullptr) {
    push(Request{std::move(id), std::move(method), std::move(params)});
  }
  void notify(std::string method, Json params = nullptr) { push(Notification{std::move(method), std::move(params)}); }

  // Only called when the server has sent something: it would wait otherwise.
  Response next() {
    std::optional<Message> message = out.recv();
    // An empty receive and a message of another kind are both recorded as a failure. The empty
    // Response lets the caller go on to its own checks, where std::get on the wrong alternative
    // would throw.
    if (!message || !std::holds_alternative<Response>(*message)) {
      ADD_FAILURE() << "expected a response";
      return Response{};
    }
    return std::get<Response>(*message);
  }
};

// The id is compared in kind as well as value, so a numeric 2 and a text "2" differ. ASSERT_TRUE
// leaves only this helper, not the calling test; that is enough to keep the two lines after it
// from reading an absent error.
void expect_error(const Response& response, const RequestId& id, std::int32_t code, const std::string& message) {
  EXPECT_EQ(response.id, std::optional<RequestId>(id));
  EXPECT_FALSE(response.result);
  ASSERT_TRUE(response.error);
  EXPECT_EQ(response.error->code, code);
  EXPECT_EQ(response.error->message, message);
}

// No test opens this document, so requests that decode correctly get the answer for a document the
// server does not know.
const Json kDoc = {{"uri", "file:///w/a.kez"}};
// Holds all that hover, the goto requests and prepareRename need. It lacks newName, which is what
// makes it a bad set of params for rename.
const Json kPos = {{"textDocument", kDoc}, {"position", {{"line", 0u}, {"character", 1u}}}};
const Json kRange = {{"start", {{"line", 0u}, {"character", 0u}}}, {"end", {{"line", 1u}, {"character", 0u}}}};
const Json kServerOptions = {{"tabSize", 4u}, {"insertSpaces", true}};
// Both the call hierarchy and the type hierarchy requests take this one item.
const Json kItem = {{"name", "f"},  {"kind", 12u},          {"uri", "file:///w/a.kez"},
                    {"range", kRange}, {"selectionRange", kRange}};

// Method names are matched exactly: a capital letter, a trailing space or an empty name is enough
// to miss. The params would suit a hover, so the refusal comes from the name alone. The loop does
// not serve initialize either, and of the resolve requests tried in these tests only the one for
// completion items is known.
TEST(Dispatch, MethodsWithoutHandlerAreUnknown) {
  LoopHarness h;
  const char* methods[] = {"textDocument/declaration", "textDocument/Hover", "TEXTDOCUMENT/HOVER",
                           "textDocument/hover ",      "initialize",         "codeLens/resolve",
                           "documentLink/resolve",     "inlayHint/resolve",  "textDocument/typeDefinition",
                           "textDocument/diagnostic",  ""};
  std::int64_t id = 0;
  for (const char* method : methods) {
    h.request(++id, method, kPos);
    // The assertion ends the test when the loop has stopped, before next() could wait for an
    // answer that will not come.
    ASSERT_TRUE(h.server.turn());
    expect_error(h.next(), id, error_code::kMethodNotFound, std::string("unknown request: ") + method);
  }
}

// The message is built from a prefix, the method name, the path of the member that failed and the
// reason. A query of 3 for workspace/symbol fails at "/query", while params of the wrong kind
// altogether, such as null or an array, fail at "/".
TEST(Dispatch, UndecodableParamsGiveTheMethodsMessage) {
  struct Case {
    const char* method;
    Json params;
    // Only the start of the message is compared. Texts ending in a colon and a space leave the
    // decoder's reason open; the rename row spells it out.
    const char* message;
  };
  const Case cases[] = {
      {"textDocument/hover", nullptr, "invalid params: textDocument/hover: /: "},
      {"textDocument/rename", kPos, "invalid rename params: textDocument/rename: /newName: required member is missing"},
      {"textDocument/definition", Json{{"textDocument", kDoc}}, "invalid params: textDocument/definition: /position: "},
      {"textDocument/implementation", nullptr, "invalid goto-impl params: textDocument/implementation: /: "},
      {"workspace/symbol", Json{{"query", 3}}, "invalid workspace-symbol params: workspace/symbol: /query: "},
      {"textDocument/documentSymbol", Json::array(), "invalid doc-symbol params: textDocument/documentSymbol: /: "},
      {"completionItem/resolve", Json{{"kind", 1}}, "invalid resolve params: completionItem/resolve: /label: "},
      {"textDocument/semanticTokens/range", Json{{"textDocument", kDoc}},
       "invalid semantic-token-range params: textDocument/semanticTokens/range: /range: "},
  };
  LoopHarness h;
  std::int64_t id = 0;
  for (const Case& c : cases) {
    h.request(++id, c.method, c.params);
    ASSERT_TRUE(h.server.turn());
    Response response = h.next();
    ASSERT_TRUE(response.error) << c.method;
    EXPECT_EQ(response.error->code, error_code::kInvalidParams);
    EXPECT_TRUE(response.error->message.starts_with(c.message)) << response.error->message;
  }
}

// With an unknown document the answer is a null result, not an error. The four hierarchy
// follow-ups take an item instead of a document and answer with an empty list, so their rows
// override the default.
TEST(Dispatch, EveryServedMethodAnswersWithValidParams) {
  struct Case {
    const char* method;
    Json params;
    Json expected = nullptr;  // on a document the server does not know
  };
  // A newly served method is covered here only once it has its own row.
  const Case cases[] = {
      {"textDocument/hover", kPos},
      {"textDocument/prepareRename", kPos},
      {"textDocument/codeLens", Json{{"textDocument", kDoc}}},
      {"textDocument/formatting", Json{{"textDocument", kDoc}, {"options", kServerOptions}}},
      {"textDocument/rangeFormatting", Json{{"textDocument", kDoc}, {"range", kRange}, {"options", kServerOptions}}},
      {"textDocument/onTypeFormatting",
       Json{{"textDocument", kDoc}, {"position", kPos["position"]}, {"ch", "\n"}, {"options", kServerOptions}}},
      {"workspace/executeCommand", Json{{"command", "kez.other"}}},
      {"textDocument/semanticTokens/full", Json{{"textDocument", kDoc}}},
      {"textDocument/semanticTokens/range", Json{{"textDocument", kDoc}, {"range", kRange}}},
      {"textDocument/foldingRange", Json{{"textDocument", kDoc}}},
      {"textDocument/selectionRange", Json{{"textDocument", kDoc}, {"positions", Json::array({kPos["position"]})}}},
      {"textDocument/definition", kPos},
      {"textDocument/implementation", kPos},
      {"textDocument/references",
       Json{{"textDocument", kDoc}, {"position", kPos["position"]}, {"context", {{"includeDeclaration", true}}}}},
      {"textDocument/prepareCallHierarchy", kPos},
      {"callHierarchy/incomingCalls", Json{{"item", kItem}}, Json::array()},
      {"callHierarchy/outgoingCalls", Json{{"item", kItem}}, Json::array()},
      {"textDocument/prepareTypeHierarchy", kPos},
      {"typeHierarchy/supertypes", Json{{"item", kItem}}, Json::array()},
      {"typeHierarchy/subtypes", Json{{"item", kItem}}, Json::array()},
      {"textDocument/codeAction",
       Json{{"textDocument", kDoc}, {"range", kRange}, {"context", {{"diagnostics", Json::array()}}}}},
      {"textDocument/inlayHint", Json{{"textDocument", kDoc}, {"range", kRange}}},
      {"textDocument/signatureHelp", kPos},
      {"textDocument/documentSymbol", Json{{"textDocument", kDoc}}},
      {"textDocument/documentLink", Json{{"textDocument", kDoc}}},
  };
  LoopHarness h;
  std::int64_t id = 0;
  for (const Case& c : cases) {
    // Ids are texts here and numbers in the other dispatch tests, so both kinds are seen to come
    // back as they were sent.
    h.request(std::to_string(++id), c.method, c.params);
    ASSERT_TRUE(h.server.turn());
    Response response = h.next();
    EXPECT_EQ(response.id, std::optional<RequestId>(std::to_string(id)));
    // The streamed part is evaluated only when the check fails, and then the error is present, so
    // reading its message does not touch an empty optional.
    EXPECT_FALSE(response.error) << c.method << ": " << response.error->message;
    // A null answer is an optional that holds JSON null. That is not equal to an empty optional,
    // which is what a response carrying an error has as its result.
    EXPECT_EQ(response.result, std::optional<Json>(c.expected)) << c.method;
  }
  // An unknown document has no highlights, and nothing to rename.
  h.request(97, "textDocument/documentHighlight", kPos);
  ASSERT_TRUE(h.server.turn());
  EXPECT_EQ(h.next().result, std::optional<Json>(Json::array()));
  h.request(98, "textDocument/rename", Json{{"textDocument", kDoc}, {"position", kPos["position"]}, {"newName", "x"}});
  ASSERT_TRUE(h.server.turn());
  // These params decode, so the refusal comes from the rename itself. It has the same code as a
  // decoding failure but not the "invalid rename params" prefix.
  expect_error(h.next(), 98, error_code::kInvalidParams, "cannot rename at this position");
  // The resolve request gives its item back.
  Json item = {{"label", "len"}, {"kind", 2u}, {"data", {{"file_id", 1u}}}};
  h.request(99, "completionItem/resolve", item);
  ASSERT_TRUE(h.server.turn());
  EXPECT_EQ(h.next().result, std::optional<Json>(item));
}

TEST(ServerLoop, ShutdownAnswersNullThenRefusesRequestsUntilExit) {
  LoopHarness h;
  h.request(1, "shutdown");
  h.request(2, "textDocument/hover", kPos);
  // A notification gets no answer, not even with params that lack the document. An answer to it
  // would land between those for 2 and "three" and break the last check.
  h.notify("textDocument/didOpen", Json::object());
  // Outside shutdown this name is answered as an unknown request, so the shutdown check has to
  // come before the lookup by method.
  h.request("three", "initialize", Json::object());
  h.notify("exit");
  // The lane is still open, so it is the exit after the shutdown that ends the loop.
  EXPECT_TRUE(h.server.main_loop().has_value());
  Response shutdown = h.next();
  EXPECT_EQ(shutdown.id, std::optional<RequestId>(1));
  EXPECT_EQ(shutdown.result, std::optional<Json>(nullptr));
  expect_error(h.next(), 2, error_code::kInvalidRequest, "server is shutting down");
  expect_error(h.next(), "three", error_code::kInvalidRequest, "server is shutting down");
}

TEST(ServerLoop, ExitBeforeShutdownIsIgnoredAndAClosedStreamEndsTheLoop) {
  LoopHarness h;
  h.notify("exit");
  h.request(1, "textDocument/hover", kPos);
  // Closing does not drop what is already queued: the loop still takes the exit and the hover, and
  // ends after them.
  h.lane.close();
  EXPECT_TRUE(h.server.main_loop().has_value());
  Response hover = h.next();
  EXPECT_EQ(hover.id, std::optional<RequestId>(1));
  EXPECT_EQ(hover.result, std::optional<Json>(nullptr));
  // The end of the stream is lasting: a further turn reports it again and does not wait.
  EXPECT_FALSE(h.server.turn());
}

TEST(ServerLoop, ClosedStreamDuringShutdownEndsWithSuccess) {
  LoopHarness h;
  h.request(1, "shutdown");
  // A client that goes away after shutdown without sending exit still counts as an orderly end.
  h.lane.close();
  EXPECT_TRUE(h.server.main_loop().has_value());
  EXPECT_EQ(h.next().result, std::optional<Json>(nullptr));
}

// A query whose job waits until the test lets it go.
struct WorkGate {
  // Set by the job on its worker. Waiting for it tells the test that the job is running and no
  // longer sits in the queue.
  std::promise<void> started;
  std::promise<void> open;
  // Has to be declared after the promise it is made from, since members are initialised in the
  // order of their declaration.
  std::shared_future<void> opened = open.get_future().share();

  // One gate serves one job, because setting the started promise a second time would throw. The
  // job keeps a pointer to the gate, so the gate must stay in place while the job runs.
  Server::QueryWork work(Json answer) {
    // Work has two stages: the outer function runs on a worker with the cancel flag, and the
    // function it returns takes the server and makes the JSON answer.
    return [this, answer](const std::atomic<bool>&) -> std::optional<std::function<Json(Server&)>> {
      started.set_value();
      opened.wait();
      return [answer](Server&) { return answer; };
    };
  }
};

// The same two stages as the gate's job but without waiting, for tests that need not hold a
// worker.
Server::QueryWork answer_with(Json answer) {
  return [answer](const std::atomic<bool>&) -> std::optional<std::function<Json(Server&)>> {
    return [answer](Server&) { return answer; };
  };
}

// The rows fit a worker count equal to the hardware threads but kept between 2 and 4, with four
// queue places for each worker: 1 thread gives 2 workers and 8 places, 16 threads give 4 and 16.
TEST(Queries, PoolIsSizedFromTheHardwareThreads) {
  struct Case {
    unsigned hardware;
    unsigned workers;
    std::size_t queue;
  };
  for (Case c : {Case{1, 2, 8}, Case{3, 3, 12}, Case{16, 4, 16}}) {
    // The lower bound of two belongs to worker_count_for and not to the pool, as a harness made
    // with 1 does get a single worker.
    LoopHarness h(worker_count_for(c.hardware));
    EXPECT_EQ(h.server.pool().worker_count(), c.workers) << c.hardware;
    EXPECT_EQ(h.server.pool().queue_capacity(), c.queue) << c.hardware;
  }
}

TEST(Queries, AnsweredWhenTheResultArrives) {
  LoopHarness h;
  h.server.start_query(7, answer_with(Json::array({1, 2})));
  // This does not race with the worker: even if the job has already ended, the query stays pending
  // until a turn takes its result.
  EXPECT_EQ(h.server.pending_queries().size(), 1u);
  ASSERT_TRUE(h.server.turn());
  Response response = h.next();
  EXPECT_EQ(response.id, std::optional<RequestId>(7));
  EXPECT_EQ(response.result, std::optional<Json>(Json::array({1, 2})));
  EXPECT_TRUE(h.server.pending_queries().empty());
}

TEST(Queries, CancelledWhileRunningOrAfterTheJobEnded) {
  for (bool job_ended_first : {false, true}) {
    LoopHarness h;
    WorkGate gate;
    h.server.start_query("q", gate.work(Json("late")));
    gate.started.get_future().wait();
    // Lets the job finish before the cancel is sent. Whether its result has reached the loop by
    // then does not matter, as the first turn takes the cancel in both cases.
    if (job_ended_first) gate.open.set_value();
    h.notify("$/cancelRequest", Json{{"id", "q"}});
    // The client's lane goes first, so the cancel is taken before the result.
    ASSERT_TRUE(h.server.turn());
    if (!job_ended_first) gate.open.set_value();
    // The job's end still arrives after a cancel and needs a turn of its own. The answer must then
    // be the cancel error, not "late".
    ASSERT_TRUE(h.server.turn());
    expect_error(h.next(), "q", error_code::kRequestCancelled, "request cancelled");
    EXPECT_TRUE(h.server.pending_queries().empty());
  }
}

// Once the loop stops taking results (shutdown, or the end of the client's
// stream), a query still running would never be answered: it is answered
// as cancelled, and its job sees the flag.
TEST(Queries, StillRunningAtShutdownOrStreamEndAreAnsweredCancelled) {
  for (bool shutdown : {true, false}) {
    SCOPED_TRACE(shutdown ? "shutdown" : "end of stream");
    LoopHarness h;
    WorkGate gate;
    std::promise<bool> saw_cancel;
    // Written out instead of using the gate's own job because this one has to read the cancel
    // flag, and to read it only after the gate has opened.
    h.server.start_query("q", [&](const std::atomic<bool>& cancel) -> std::optional<std::function<Json(Server&)>> {
      gate.started.set_value();
      gate.opened.wait();
      saw_cancel.set_value(cancel.load());
      return [](Server&) { return Json("late"); };
    });
    gate.started.get_future().wait();
    if (shutdown) {
      h.request(1, "shutdown");
      ASSERT_TRUE(h.server.turn());
    } else {
      h.lane.close();
      // A turn that finds the stream closed returns false, yet it still has to answer the running
      // query before it does.
      ASSERT_FALSE(h.server.turn());
    }
    // The query's answer comes before that of the shutdown request which caused it.
    expect_error(h.next(), "q", error_code::kRequestCancelled, "request cancelled");
    if (shutdown) {
      EXPECT_EQ(h.next().id, std::optional<RequestId>(1));
    }
    EXPECT_TRUE(h.server.pending_queries().empty());
    // The gate opens only now, which shows that the cancelled answer was sent without waiting for
    // the job. It also means the flag was set before the job looks at it.
    gate.open.set_value();
    if (shutdown) {
      h.notify("exit");
      EXPECT_TRUE(h.server.main_loop().has_value());
    }
    // Waits for the worker, which may reach the flag later than the loop has ended.
    EXPECT_TRUE(saw_cancel.get_future().get());
  }
}

// The cancel takes the first turn and changes nothing, since "5" and 5 are different ids. The
// second turn brings the query's own result.
TEST(Queries, CancelOfAnotherIdLeavesTheQueryAlone) {
  LoopHarness h;
  WorkGate gate;
  h.server.start_query(5, gate.work(Json(true)));
  gate.started.get_future().wait();
  h.notify("$/cancelRequest", Json{{"id", "5"}});  // a text, not the number 5
  ASSERT_TRUE(h.server.turn());
  gate.open.set_value();
  ASSERT_TRUE(h.server.turn());
  EXPECT_EQ(h.next().result, std::optional<Json>(true));
}

TEST(Queries, InputChangedWhileRunningIsStale) {
  LoopHarness h;
  WorkGate gate;
  h.server.start_query(3, gate.work(Json(1)));
  gate.started.get_future().wait();
  // The bump has to follow the start: the query belongs to the generation it was started under, so
  // its result is now out of date and is answered with an error in place of 1.
  h.server.bump_input_generation();
  gate.open.set_value();
  ASSERT_TRUE(h.server.turn());
  expect_error(h.next(), 3, error_code::kContentModified, "analysis input changed while the request was running");
}

TEST(Queries, FullQueueIsRefusedAtOnceAndLeavesNoPendingQuery) {
  LoopHarness h(1);  // one worker, four queued jobs
  EXPECT_EQ(h.server.pool().worker_count(), 1u);
  EXPECT_EQ(h.server.pool().queue_capacity(), 4u);
  WorkGate gate;
  h.server.start_query(1, gate.work(Json(1)));
  // Job 1 must have left the queue before the next four fill it. Otherwise it could still hold one
  // of the four places, and query 5 would be refused instead of 6.
  gate.started.get_future().wait();
  for (std::int64_t id = 2; id <= 5; ++id) h.server.start_query(id, answer_with(Json(id)));
  EXPECT_EQ(h.server.pending_queries().size(), 5u);
  h.server.start_query(6, answer_with(Json(6)));
  // The refusal is read without a turn, because start_query sends it itself.
  expect_error(h.next(), 6, error_code::kRequestFailed, "analysis worker queue is full");
  EXPECT_EQ(h.server.pending_queries().size(), 5u);
  // The count alone would also be 5 if query 6 had taken the place of another one, so the entries
  // are checked by request id too.
  for (const auto& [query, pending] : h.server.pending_queries()) EXPECT_NE(pending.request_id, RequestId(6));
  gate.open.set_value();
  // One worker takes the jobs in the order they were queued, so the answers come in the order of
  // the ids.
  for (std::int64_t id = 1; id <= 5; ++id) {
    ASSERT_TRUE(h.server.turn());
    Response response = h.next();
    EXPECT_EQ(response.id, std::optional<RequestId>(id));
    EXPECT_EQ(response.result, std::optional<Json>(Json(id)));
  }
}

TEST(Queries, ThrowingJobIsAnsweredCancelledAndTheWorkerServesTheNext) {
  // With a single worker, the second answer proves that the thread outlived the exception, and the
  // two answers come in a fixed order.
  LoopHarness h(1);
  ::testing::internal::CaptureStderr();
  h.server.start_query(1, [](const std::atomic<bool>&) -> std::optional<std::function<Json(Server&)>> {
    throw std::runtime_error("index out of range");
  });
  h.server.start_query(2, answer_with(Json("fine")));
  ASSERT_TRUE(h.server.turn());
  ASSERT_TRUE(h.server.turn());
  // Read after both turns, when the failed job has written its line. The whole captured text is
  // compared, so other output on stderr during these turns would fail the test.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kez-lsp: analysis job failed: index out of range\n");
  expect_error(h.next(), 1, error_code::kRequestCancelled, "request cancelled");
  EXPECT_EQ(h.next().result, std::optional<Json>(Json("fine")));
}

// Queries, cancels and a full queue racing with the workers: every request
// gets exactly one answer, and only one of the three kinds it may get.
TEST(Queries, StressEveryRequestIsAnsweredOnce) {
  // Two workers have eight queue places, far fewer than the 300 queries started before the first
  // turn, so some may be refused for a full queue.
  LoopHarness h(2);
  const std::int64_t count = 300;
  for (std::int64_t id = 1; id <= count; ++id) {
    h.server.start_query(id, answer_with(Json(id)));
    // At 3 a cancel for 2 is queued, at 300 one for 299, a hundred in all. They wait in the lane
    // until the turns below, and the query named may have been refused by then.
    if (id % 3 == 0) h.notify("$/cancelRequest", Json{{"id", id - 1}});
  }
  while (!h.server.pending_queries().empty()) ASSERT_TRUE(h.server.turn());
  std::map<std::int64_t, int> answers;
  // Refusals were sent at once and the other answers before their queries stopped being pending,
  // so all of them are waiting here.
  for (std::int64_t i = 0; i < count; ++i) {
    Response response = h.next();
    ASSERT_TRUE(response.id && std::holds_alternative<std::int64_t>(*response.id));
    std::int64_t id = std::get<std::int64_t>(*response.id);
    ++answers[id];
    if (response.result) {
      // Each job answers with its own id, so a result sent under another request's id would show.
      EXPECT_EQ(*response.result, Json(id));
    } else {
      ASSERT_TRUE(response.error);
      EXPECT_TRUE(response.error->code == error_code::kRequestCancelled ||
                  response.error->code == error_code::kRequestFailed)
          << response.error->code;
    }
  }
  // Exactly 300 answers were read, so an id answered twice takes the place of another and leaves
  // fewer than 300 distinct ids.
  EXPECT_EQ(answers.size(), static_cast<std::size_t>(count));
  for (const auto& [id, times] : answers) EXPECT_EQ(times, 1) << id;
}

// Params that do not decode are dropped whole: without capabilities, or with folders of the wrong
// type, even well-formed options are lost. Null options count as absent, while a number or a text
// is kept as given.
TEST(Startup, InitializeParamsReadOrDropped) {
  struct Case {
    const char* name;
    Json params;
    std::vector<std::string> folders;
    std::optional<Json> options;
  };
  const Json caps = Json::object();
  // Folders keep the client's order, so b stays before a. Where the root stands in, rootUri wins
  // over rootPath, and a path is turned into a URI with its space written as %20.
  const Case cases[] = {
      {"folders and options",
       Json{{"capabilities", caps},
            {"workspaceFolders", {{{"uri", "file:///b"}, {"name", "b"}}, {{"uri", "file:///a"}, {"name", "a"}}}},
            {"initializationOptions", {{"kez", {{"library", Json::array()}}}}}},
       {"file:///b", "file:///a"},
       Json{{"kez", {{"library", Json::array()}}}}},
      {"nothing given", Json{{"capabilities", caps}}, {}, std::nullopt},
      {"null folders, number options", Json{{"capabilities", caps}, {"workspaceFolders", nullptr}, {"initializationOptions", 3}},
       {}, Json(3)},
      {"null options", Json{{"capabilities", caps}, {"initializationOptions", nullptr}}, {}, std::nullopt},
      {"string options", Json{{"capabilities", caps}, {"initializationOptions", "x"}}, {}, Json("x")},
      {"no capabilities", Json{{"workspaceFolders", {{{"uri", "file:///a"}, {"name", "a"}}}}, {"initializationOptions", 1}},
       {}, std::nullopt},
      {"folders of the wrong type", Json{{"capabilities", caps}, {"workspaceFolders", "file:///a"}, {"initializationOptions", 1}},
       {}, std::nullopt},
      // Without folders the root stands for the one folder; an empty list
      // of folders is the client's own answer and stays empty.
      {"root URI only", Json{{"capabilities", caps}, {"rootUri", "file:///r"}, {"rootPath", "/p"}}, {"file:///r"},
       std::nullopt},
      {"null folders, root URI", Json{{"capabilities", caps}, {"workspaceFolders", nullptr}, {"rootUri", "file:///r"}},
       {"file:///r"}, std::nullopt},
      {"root path only", Json{{"capabilities", caps}, {"rootUri", nullptr}, {"rootPath", "/no/such/p q"}},
       {"file:///no/such/p%20q"}, std::nullopt},
      {"empty folders beside a root", Json{{"capabilities", caps}, {"workspaceFolders", Json::array()}, {"rootUri", "file:///r"}},
       {}, std::nullopt},
      {"not an object", Json::array({1}), {}, std::nullopt},
      {"null", nullptr, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    StartupParams got = read_startup_params(c.params);
    EXPECT_EQ(got.workspace_folders, c.folders) << c.name;
    EXPECT_EQ(got.initialization_options, c.options) << c.name;
  }
}

TEST(Capabilities, TheAnnouncedSetAndLegend) {
  Json caps = server_capabilities();
  // Counts the top-level members, so announcing or withdrawing one means changing this number too.
  EXPECT_EQ(caps.size(), 22u);
  EXPECT_EQ(caps["textDocumentSync"], 1);
  EXPECT_EQ(caps["completionProvider"]["triggerCharacters"], Json::array({":", "."}));
  EXPECT_EQ(caps["signatureHelpProvider"]["triggerCharacters"], Json::array({"(", ","}));
  EXPECT_EQ(caps["signatureHelpProvider"]["retriggerCharacters"], Json::array({","}));
  EXPECT_EQ(caps["documentOnTypeFormattingProvider"], Json({{"firstTriggerCharacter", "\n"}}));
  const Json& legend = caps["semanticTokensProvider"]["legend"];
  EXPECT_EQ(legend["tokenTypes"].size(), 17u);
  // Positions in the legend are part of the protocol: a token carries its type as an index into
  // this list, so moving a name would recolour tokens. Here 8 is enumMember and 16, the last of
  // 17, is operator.
  EXPECT_EQ(legend["tokenTypes"][8], "enumMember");
  EXPECT_EQ(legend["tokenTypes"][16], "operator");
  // Modifiers are sent as bits by position, so declaration is 1, readonly 2 and static 4. The
  // whole list is compared to hold that order.
  EXPECT_EQ(legend["tokenModifiers"],
            Json::array({"declaration", "readonly", "static", "defaultLibrary", "unused", "mutable", "inactive"}));
  // Being absent here does not mean unserved: executeCommand and the type hierarchy requests are
  // answered by the loop although they are not announced.
  for (const char* absent : {"positionEncoding", "executeCommandProvider", "typeHierarchyProvider", "declarationProvider",
                             "workspace", "diagnosticProvider", "experimental"}) {
    EXPECT_FALSE(caps.contains(absent)) << absent;
  }
  // Searching the dumped text also finds the name inside nested provider options, where contains()
  // on the top level would not look.
  const std::string dumped = caps.dump();
  EXPECT_EQ(dumped.find("workDoneProgress"), std::string::npos);
}

}  // namespace
}  // namespace kez::lsp
