#pragma once
// A whole server session on a byte stream, and what its answers must be.
// The stream goes through a pipe into the real transport and Server, what
// they write comes back through another; the check reads the stream the way
// the transport does and holds the output to it:
// - every request read is answered exactly once (a request read after the
//   handshake failed at most once: the reader is stopped at some point after);
// - every body that is no JSON or no message gets the decoder's own reply
//   with a null id, in stream order, and a broken header one more at the end;
// - the output is whole frames of messages, and the exit status says whether
//   the session succeeded: the handshake completed and no header broke.
// Used by the message-loop fuzzer and by the replay of its cases in tests.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/core/stop.hpp"
#include "server/lsp/framing.hpp"
#include "server/lsp/server.hpp"

namespace kez::lsp::loop_check {

struct SessionRun {
  std::string output;
  int status = 0;
};

// Runs one session with `input` as everything the client sends.
inline SessionRun run_session_on(std::string_view input, unsigned worker_count = 2) {
  ignore_broken_pipe();
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) core::internal_stop("create the session's pipes");
  // The server may stop reading before the end (after "exit"); closing the
  // read side then fails the feeder's writes instead of blocking them.
  std::thread feeder([fd = in[1], input] {
    std::string_view rest = input;
    while (!rest.empty()) {
      ssize_t put = ::write(fd, rest.data(), rest.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(put));
    }
    ::close(fd);
  });
  SessionRun run;
  std::thread collector([fd = out[0], &run] {
    char buffer[1 << 16];
    for (;;) {
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      run.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
  });
  run.status = run_session(in[0], out[1], SessionOptions{worker_count});
  ::close(in[0]);
  ::close(out[1]);
  feeder.join();
  collector.join();
  return run;
}

struct Expectation {
  // Answers each id must get: exactly `must`, plus up to `may` more.
  struct Count {
    int must = 0;
    int may = 0;
  };
  std::map<RequestId, Count> answers;
  // The reader's own replies (null id): all of `must_replies`, in order,
  // then a prefix of `may_replies`.
  std::vector<Response> must_replies;
  std::vector<Response> may_replies;
  bool handshake_completes = false;
  // The stream breaks before the session ends: a failure, status 1.
  bool broken_header = false;
};

// What the transport and the loop will read of `input`, as the answers it
// calls for.
inline Expectation expect_for(std::string_view input) {
  Expectation out;
  enum class Phase { WaitInitialize, WaitInitialized, Serving, Failed } phase = Phase::WaitInitialize;
  auto expect_answer = [&](const RequestId& id) {
    auto& count = out.answers[id];
    (phase == Phase::Failed ? count.may : count.must) += 1;
  };
  auto expect_reply = [&](Response reply) {
    (phase == Phase::Failed ? out.may_replies : out.must_replies).push_back(std::move(reply));
  };
  FrameDecoder decoder;
  decoder.feed(input);
  bool shutdown_seen = false;
  for (;;) {
    auto frame = decoder.next();
    if (!frame) {
      expect_reply(Response::fail(std::nullopt, error_code::kParseError, "broken message header: " + frame.error().text));
      out.broken_header = true;
      break;
    }
    if (!*frame) break;
    auto message = decode_body(**frame);
    if (!message) {
      // A request refused for its method is answered under its id.
      if (message.error().id) {
        expect_answer(*message.error().id);
      } else {
        expect_reply(std::move(message.error()));
      }
      continue;
    }
    bool exit = false;
    if (const auto* request = std::get_if<Request>(&*message)) {
      expect_answer(request->id);
      if (request->method == "shutdown") shutdown_seen = true;
      if (phase == Phase::WaitInitialize && request->method == "initialize") phase = Phase::WaitInitialized;
    } else if (const auto* notification = std::get_if<Notification>(&*message)) {
      exit = notification->method == "exit";
      if (exit && (phase == Phase::WaitInitialize || phase == Phase::WaitInitialized)) phase = Phase::Failed;
      if (phase == Phase::WaitInitialized && notification->method == "initialized") phase = Phase::Serving;
    }
    if (exit && shutdown_seen) break;
  }
  // The stream ended before the handshake did.
  if (phase != Phase::Serving && phase != Phase::Failed) phase = Phase::Failed;
  out.handshake_completes = phase == Phase::Serving;
  return out;
}

inline std::string describe(const std::optional<RequestId>& id) {
  if (!id) return "null";
  return dump_compact(request_id_to_json(*id));
}

inline bool same_reply(const Response& a, const Response& b) {
  return a.id == b.id && a.result == b.result && a.error == b.error;
}

// Empty when the session's output is what `input` calls for, else why not.
inline std::optional<std::string> check_session(std::string_view input, const SessionRun& run) {
  const Expectation expected = expect_for(input);
  if (run.status != (expected.handshake_completes && !expected.broken_header ? 0 : 1)) {
    return "exit status " + std::to_string(run.status) + " where the handshake " +
           (expected.handshake_completes ? "completed" : "did not complete") +
           (expected.broken_header ? " and a header broke" : "");
  }
  FrameDecoder decoder;
  decoder.feed(run.output);
  std::map<RequestId, int> answered;
  std::vector<Response> replies;
  for (;;) {
    auto frame = decoder.next();
    if (!frame) return "the server wrote a broken header: " + frame.error().text;
    if (!*frame) break;
    auto message = decode_body(**frame);
    if (!message) return "the server wrote a body that is no message: " + **frame;
    const auto* response = std::get_if<Response>(&*message);
    if (!response) continue;
    if (response->id) {
      ++answered[*response->id];
    } else {
      replies.push_back(*response);
    }
  }
  if (!decoder.idle()) return "the server's output ends inside a frame";
  for (const auto& [id, count] : expected.answers) {
    auto it = answered.find(id);
    const int got = it == answered.end() ? 0 : it->second;
    if (got < count.must || got > count.must + count.may) {
      return "request " + describe(id) + " answered " + std::to_string(got) + " time(s), expected " +
             std::to_string(count.must) + (count.may ? " to " + std::to_string(count.must + count.may) : "");
    }
  }
  for (const auto& [id, count] : answered) {
    if (!expected.answers.contains(id)) return "an answer to " + describe(id) + ", which was never asked";
  }
  const std::size_t must = expected.must_replies.size();
  if (replies.size() < must || replies.size() > must + expected.may_replies.size()) {
    return std::to_string(replies.size()) + " replies with a null id, expected " + std::to_string(must) +
           (expected.may_replies.empty() ? "" : " to " + std::to_string(must + expected.may_replies.size()));
  }
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const Response& want = i < must ? expected.must_replies[i] : expected.may_replies[i - must];
    if (!same_reply(replies[i], want)) {
      return "null-id reply " + std::to_string(i) + " is " + dump_compact(message_to_json(replies[i])) +
             ", expected " + dump_compact(message_to_json(want));
    }
  }
  return std::nullopt;
}

}  // namespace kez::lsp::loop_check
