#pragma once
// Hand-over points between the server's threads. The main thread waits on
// one Inbox holding two lanes (the client's messages first, then results of
// background jobs), which gives the server loop its biased select without a
// general select; jobs reach the workers through a BoundedQueue; outgoing
// messages reach the writer thread through an OutgoingQueue.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace kez::lsp {

// What one wait on the inbox gives: a client message, the news that the
// client's stream ended (reported on every wait from then on, so a closed
// lane counts as ready), or a background result.
struct ClientClosed {
  friend bool operator==(ClientClosed, ClientClosed) = default;
};

template <class ClientMessage, class Result>
class Inbox {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<ClientMessage> client;
    std::deque<Result> results;
    bool client_closed = false;
  };

 public:
  using Event = std::variant<ClientMessage, ClientClosed, Result>;

  // Cheap to copy; any thread may send. Sending after the inbox's owner has
  // dropped it fails quietly, as a job whose server is gone must not care.
  class ResultSender {
   public:
    bool send(Result result) const {
      std::shared_ptr<State> state = state_.lock();
      if (!state) return false;
      {
        std::lock_guard lock(state->mutex);
        state->results.push_back(std::move(result));
      }
      state->ready.notify_one();
      return true;
    }

   private:
    friend class Inbox;
    explicit ResultSender(std::weak_ptr<State> state) : state_(std::move(state)) {}
    std::weak_ptr<State> state_;
  };

  // The transport's reader holds one of these.
  class ClientLane {
   public:
    void push(ClientMessage message) const {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->client_closed) return;
        state_->client.push_back(std::move(message));
      }
      state_->ready.notify_one();
    }
    void close() const {
      {
        std::lock_guard lock(state_->mutex);
        state_->client_closed = true;
      }
      state_->ready.notify_all();
    }

   private:
    friend class Inbox;
    explicit ClientLane(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  Inbox() : state_(std::make_shared<State>()) {}

  ResultSender result_sender() const { return ResultSender(state_); }
  ClientLane client_lane() const { return ClientLane(state_); }

  // Whether `recv` would return at once.
  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return !state_->client.empty() || state_->client_closed || !state_->results.empty();
  }

  // Blocks until either lane is ready; the client lane wins when both are.
  Event recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] {
      return !state_->client.empty() || state_->client_closed || !state_->results.empty();
    });
    if (std::optional<Event> event = take_client(); event) return std::move(*event);
    Result result = std::move(state_->results.front());
    state_->results.pop_front();
    return Event(std::in_place_index<2>, std::move(result));
  }

  // The client lane only, for the shutdown phase, where results stay unread.
  Event recv_client() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->client.empty() || state_->client_closed; });
    return std::move(*take_client());
  }

 private:
  // Messages queued before the close are still delivered, in order.
  std::optional<Event> take_client() {
    if (!state_->client.empty()) {
      ClientMessage message = std::move(state_->client.front());
      state_->client.pop_front();
      return Event(std::in_place_index<0>, std::move(message));
    }
    if (state_->client_closed) return Event(std::in_place_index<1>);
    return std::nullopt;
  }

  std::shared_ptr<State> state_;
};

// Bounded multi-producer, multi-consumer queue. Sending never waits: a full
// or closed queue refuses the item. Receivers wait; once closed they still
// drain what was queued and only then see the end.
template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // On refusal the item is handed back untouched in the optional.
  std::optional<T> try_send(T item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || items_.size() >= capacity_) return std::optional<T>(std::move(item));
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return std::nullopt;
  }

  // Nothing once the queue is closed and empty.
  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  // As `recv`, and returns empty with `woken` set when `wake_all` was
  // called since `wakes_seen`, which it brings up to date: a receiver that
  // sleeps on an empty queue still gets to act once on the wake.
  std::optional<T> recv_or_woken(std::uint64_t& wakes_seen, bool& woken) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty() || closed_ || wakes_ != wakes_seen; });
    woken = wakes_ != wakes_seen;
    wakes_seen = wakes_;
    if (woken || items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  // The first queued item that `matches` takes, out of the queue; none when
  // no item still waiting does (a receiver may have it already).
  template <class Matches>
  std::optional<T> withdraw(Matches matches) {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(items_.begin(), items_.end(), matches);
    if (found == items_.end()) return std::nullopt;
    T item = std::move(*found);
    items_.erase(found);
    return item;
  }

  // Every receiver in `recv_or_woken` is woken once, the busy ones at their
  // next call.
  void wake_all() {
    {
      std::lock_guard lock(mutex_);
      ++wakes_;
    }
    ready_.notify_all();
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  std::uint64_t wakes_ = 0;
  bool closed_ = false;
};

// Unbounded queue with counted senders: the receiver sees the end once every
// sender is gone and the queue is drained, which is how the writer thread
// knows the server has let go of the connection.
template <class T>
class OutgoingQueue {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_gone = false;
  };

 public:
  class Sender {
   public:
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
      std::swap(state_, other.state_);
      return *this;
    }
    ~Sender() { detach(); }

    // False when the receiver has gone: the message could not be handed over.
    bool send(T item) const {
      if (!state_) return false;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_gone) return false;
        state_->items.push_back(std::move(item));
      }
      state_->ready.notify_one();
      return true;
    }

   private:
    friend class OutgoingQueue;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { attach(); }
    void attach() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    void detach() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        --state_->senders;
      }
      state_->ready.notify_all();
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      state_->items.clear();
    }

    // Nothing once every sender is gone and the queue is drained.
    std::optional<T> recv() {
      std::unique_lock lock(state_->mutex);
      state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
      if (state_->items.empty()) return std::nullopt;
      T item = std::move(state_->items.front());
      state_->items.pop_front();
      return item;
    }

   private:
    friend class OutgoingQueue;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace kez::lsp
