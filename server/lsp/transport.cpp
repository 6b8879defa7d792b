#include "server/lsp/transport.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/core/stop.hpp"
#include "server/lsp/framing.hpp"
#include "server/lsp/memory.hpp"

namespace kez::lsp {

struct IoThreads::Shared {
  std::thread reader;
  std::thread writer;
  // Written by join to wake a reader that still waits for input.
  int stop_read_fd = -1;
  int stop_write_fd = -1;
  std::mutex mutex;
  std::optional<std::string> first_error;

  void record_error(std::string text) {
    std::lock_guard lock(mutex);
    if (!first_error) first_error = std::move(text);
  }

  ~Shared() {
    if (stop_read_fd >= 0) ::close(stop_read_fd);
    if (stop_write_fd >= 0) ::close(stop_write_fd);
  }
};

namespace {

std::string errno_text(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

bool is_exit(const Message& message) {
  const auto* notification = std::get_if<Notification>(&message);
  return notification && notification->method == "exit";
}

// A message of this size or more is a document's text, or a document's
// diagnostics: memory worth handing back once it is freed.
constexpr std::size_t kLargeMessageBytes = std::size_t{1} << 20;

void run_reader(IoThreads::Shared* shared, int fd, ClientSink sink, OutgoingSender replies) {
  FrameDecoder decoder;
  bool shutdown_seen = false;
  // A large message's text goes on to the main thread, which frees it when
  // its document changes or closes. The allocator keeps a block another
  // thread freed in the pages of the thread that allocated it, until that
  // thread takes it back; so once a large message has come, the reader
  // gives back what it holds free after every message, and a closed
  // document's text leaves the process with the message that follows.
  bool gives_back = false;
  // The text is freed on the main thread, and its pages come back to the
  // reader when it next allocates, while it reads the next message: they
  // go back to the system only at a give back once the allocator's delay
  // has run out, after a wait for input that long.
  bool settle = false;
  std::string buffer(std::size_t{1} << 16, '\0');
  bool done = false;
  while (!done) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {shared->stop_read_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, settle ? free_memory_settles_ms() : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      shared->record_error(errno_text("poll", errno));
      break;
    }
    if (ready == 0) {
      settle = false;
      // Given up again, not only collected: a collection allocates, and a
      // thread that allocates after giving up may take over pages another
      // thread gave up, the text of a large document among them, and
      // then holds what is freed into them for as long as no input comes.
      give_up_thread_memory();
      continue;
    }
    if (fds[1].revents != 0) break;
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      shared->record_error(errno_text("read", errno));
      break;
    }
    if (got == 0) break;
    decoder.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    while (!done) {
      auto frame = decoder.next();
      if (!frame) {
        // Where the next frame would start is unknown: the stream is over,
        // and the session failed, which the exit status has to say.
        replies.send(Response::fail(std::nullopt, error_code::kParseError, "broken message header: " + frame.error().text));
        shared->record_error("broken message header: " + frame.error().text);
        done = true;
        break;
      }
      if (!*frame) break;
      gives_back = gives_back || (**frame).size() >= kLargeMessageBytes;
      auto message = decode_body_in_place(std::move(**frame));
      if (!message) {
        replies.send(std::move(message.error()));
        continue;
      }
      // After "shutdown" and "exit" nothing more is read, so a client that
      // keeps its end open cannot hold the process. An "exit" without a
      // shutdown before it is ignored by the server, which keeps serving,
      // so reading must go on.
      if (const auto* request = std::get_if<Request>(&*message); request && request->method == "shutdown") {
        shutdown_seen = true;
      }
      done = shutdown_seen && is_exit(*message);
      sink.push(std::move(*message));
      if (gives_back) {
        // Given up, not only collected: the pages of the text that went on
        // belong to no thread then, and the thread that frees it gives them
        // back, whether or not this one reads again.
        give_up_thread_memory([&frame] { *frame = std::nullopt; });
        settle = free_memory_settles_ms() > 0;
      }
    }
  }
  sink.close();
}

bool write_all(int fd, std::string_view bytes, std::string& error) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      error = errno_text("write", errno);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

void run_writer(IoThreads::Shared* shared, int fd, OutgoingQueue<Message>::Receiver receiver) {
  // Once a large frame has gone, the writer gives up its pages after every
  // message, as the reader does: a thread that allocates afresh after
  // giving up may take over pages another thread gave up, a large
  // document's among them, and would hold what is freed into them while it
  // waits.
  bool gives_up = false;
  while (std::optional<Message> message = receiver.recv()) {
    std::string error;
    std::optional<FramePieces> frame = encode_frame_pieces(*message);
    bool written = true;
    for (std::string_view piece : {std::string_view(frame->head), frame->middle, std::string_view(frame->tail)}) {
      written = written && write_all(fd, piece, error);
    }
    if (!written) {
      shared->record_error(std::move(error));
      return;
    }
    const bool large = frame->head.size() + frame->middle.size() >= kLargeMessageBytes;
    auto release = [&frame, &message] {
      frame.reset();
      message.reset();
    };
    // The writer sleeps until the next message, and the allocator would
    // keep the pages of a large frame for it meanwhile.
    gives_up = gives_up || large;
    if (gives_up) {
      give_up_thread_memory(release);
      // The frame was made on the main thread, in its pages.
      if (large) MainCollector::request();
    } else {
      release();
    }
  }
}

}  // namespace

IoThreads::IoThreads(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
IoThreads::IoThreads(IoThreads&&) noexcept = default;
IoThreads& IoThreads::operator=(IoThreads&& other) noexcept {
  if (this != &other) {
    (void)join();
    shared_ = std::move(other.shared_);
  }
  return *this;
}
IoThreads::~IoThreads() { (void)join(); }

std::expected<void, std::string> IoThreads::join() {
  if (!shared_) return {};
  if (shared_->reader.joinable()) {
    char byte = 0;
    ssize_t ignored = ::write(shared_->stop_write_fd, &byte, 1);
    (void)ignored;
    shared_->reader.join();
  }
  if (shared_->writer.joinable()) shared_->writer.join();
  std::lock_guard lock(shared_->mutex);
  if (shared_->first_error) return std::unexpected(*shared_->first_error);
  return {};
}

std::pair<OutgoingSender, IoThreads> start_io(int input_fd, int output_fd, ClientSink sink) {
  auto shared = std::make_shared<IoThreads::Shared>();
  int stop[2];
  if (::pipe(stop) != 0) core::internal_stop("create the transport's stop pipe");
  shared->stop_read_fd = stop[0];
  shared->stop_write_fd = stop[1];
  auto [sender, receiver] = OutgoingQueue<Message>::make();
  IoThreads::Shared* raw = shared.get();
  shared->writer = std::thread(run_writer, raw, output_fd, std::move(receiver));
  shared->reader = std::thread(run_reader, raw, input_fd, std::move(sink), sender);
  return {std::move(sender), IoThreads(std::move(shared))};
}

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

std::expected<Json, std::string> handshake(const OutgoingSender& sender,
                                           const std::function<std::optional<Message>()>& next_client_message,
                                           const Json& capabilities) {
  auto not_yet = [&](const Request& request) {
    sender.send(Response::fail(request.id, error_code::kServerNotInitialized, "server not initialized"));
  };
  Json params;
  while (true) {
    std::optional<Message> message = next_client_message();
    if (!message) return std::unexpected("the client's stream ended before \"initialize\"");
    if (auto* request = std::get_if<Request>(&*message)) {
      if (request->method != "initialize") {
        not_yet(*request);
        continue;
      }
      if (!sender.send(Response::ok(request->id, Json{{"capabilities", capabilities}}))) {
        return std::unexpected("the initialize result could not be written");
      }
      params = std::move(request->params);
      break;
    }
    if (is_exit(*message)) return std::unexpected("\"exit\" arrived before \"initialize\"");
  }
  while (true) {
    std::optional<Message> message = next_client_message();
    if (!message) return std::unexpected("the client's stream ended before \"initialized\"");
    if (auto* request = std::get_if<Request>(&*message)) {
      not_yet(*request);
      continue;
    }
    if (is_exit(*message)) return std::unexpected("\"exit\" arrived before \"initialized\"");
    const auto* notification = std::get_if<Notification>(&*message);
    if (notification && notification->method == "initialized") return params;
  }
}

}  // namespace kez::lsp
