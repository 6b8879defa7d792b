/*
 * Pins down the hand-over rules that the channel types promise to the threads using them: which
 * lane is read first, what closing does to items still queued, and how a waiting thread learns
 * that nothing more will come. The first tests run their steps on one thread where they can, so
 * the expected order does not hang on timing. The later ones start real threads and compare only
 * totals or per-sender order, because the scheduler decides the rest. Threads are joined before
 * their results are read, so a receiver that was never released shows up as a hang.
 */
#include "server/lsp/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kez::lsp {
namespace {

using TestInbox = Inbox<std::string, int>;

// Turns an event into text so that expectations can be plain strings. Alternatives 0 and 2 are
// read by position, so a change in the order of the variant's types must be followed here.
std::string describe(const TestInbox::Event& event) {
  if (const auto* message = std::get_if<0>(&event)) return "client " + *message;
  if (std::holds_alternative<ClientClosed>(event)) return "closed";
  return "result " + std::to_string(std::get<2>(event));
}

TEST(Inbox, ClientLaneWinsAndAClosedLaneCountsAsReady) {
  struct Step {
    enum { kClient, kResult, kClose } what;
    std::string client;
    int result;
  };
  struct Case {
    const char* name;
    std::vector<Step> before;
    std::vector<std::string> expected;  // what successive waits give
  };
  const std::vector<Case> cases = {
      {"client first though sent last", {{Step::kResult, "", 1}, {Step::kClient, "a", 0}}, {"client a", "result 1"}},
      {"results keep their order", {{Step::kResult, "", 1}, {Step::kResult, "", 2}}, {"result 1", "result 2"}},
      {"queued client messages come before the close",
       {{Step::kClient, "a", 0}, {Step::kClose, "", 0}, {Step::kResult, "", 3}},
       {"client a", "closed", "closed"}},
      {"close beats results", {{Step::kResult, "", 3}, {Step::kClose, "", 0}}, {"closed", "closed"}},
      {"nothing pushed after the close", {{Step::kClose, "", 0}, {Step::kClient, "late", 0}}, {"closed"}},
  };
  // All steps of a case run before the first recv, on this thread, so what comes out depends on
  // the inbox's priorities and not on which thread was faster.
  for (const Case& c : cases) {
    TestInbox inbox;
    auto lane = inbox.client_lane();
    auto results = inbox.result_sender();
    for (const Step& step : c.before) {
      if (step.what == Step::kClient) lane.push(step.client);
      if (step.what == Step::kResult) {
        EXPECT_TRUE(results.send(step.result));
      }
      // A closed lane stays ready for good: after push "a", close and result 3, the waits give
      // "client a", "closed", "closed", and the result is never reached.
      if (step.what == Step::kClose) lane.close();
    }
    for (const std::string& expected : c.expected) EXPECT_EQ(describe(inbox.recv()), expected) << c.name;
  }
}

TEST(Inbox, ClientOnlyWaitLeavesResultsUnread) {
  TestInbox inbox;
  // The result is queued before the wait begins, so a recv_client that looked at results would
  // have one to return at once.
  inbox.result_sender().send(5);
  std::thread later([lane = inbox.client_lane()] {
    // The pause makes it likely that recv_client is already waiting when the message is pushed.
    // The expected values are the same if it is not.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lane.push("m");
    lane.close();
  });
  EXPECT_EQ(describe(inbox.recv_client()), "client m");
  EXPECT_EQ(describe(inbox.recv_client()), "closed");
  later.join();
}

TEST(Inbox, SendingAfterTheInboxIsGoneFailsQuietly) {
  // The optional lets the inbox be destroyed in the middle of the test while the sender handle
  // lives on.
  std::optional<TestInbox> inbox(std::in_place);
  auto sender = inbox->result_sender();
  EXPECT_TRUE(sender.send(1));
  inbox.reset();
  EXPECT_FALSE(sender.send(2));
}

TEST(BoundedQueue, RefusesWhenFullOrClosedAndDrainsAfterClose) {
  BoundedQueue<std::string> queue(2);
  // try_send gives nothing back when it accepts an item and returns the item itself when it
  // refuses, so an empty optional means success here.
  EXPECT_FALSE(queue.try_send("a").has_value());
  EXPECT_FALSE(queue.try_send("b").has_value());
  std::optional<std::string> refused = queue.try_send("c");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, "c");  // handed back untouched
  EXPECT_EQ(queue.recv(), "a");
  // Receiving "a" freed one of the two slots, which "d" now takes behind "b".
  EXPECT_FALSE(queue.try_send("d").has_value());
  queue.close();
  EXPECT_EQ(queue.try_send("e"), "e");
  EXPECT_EQ(queue.recv(), "b");
  EXPECT_EQ(queue.recv(), "d");
  EXPECT_EQ(queue.recv(), std::nullopt);
  EXPECT_EQ(queue.recv(), std::nullopt);
}

TEST(BoundedQueue, CloseWakesWaitingReceivers) {
  BoundedQueue<int> queue(1);
  std::atomic<int> ended{0};
  std::vector<std::thread> receivers;
  for (int i = 0; i < 3; ++i) {
    receivers.emplace_back([&] {
      while (queue.recv()) {
      }
      ended.fetch_add(1);
    });
  }
  // The close may come before or after a given thread reaches recv, and its loop must end in both
  // cases. The queue never holds an item, so only the close can end it.
  queue.close();
  for (auto& thread : receivers) thread.join();
  EXPECT_EQ(ended.load(), 3);
}

// A wake reaches every receiver once, whether it sleeps already or calls
// later, before the items queued with it; the items still go to exactly
// one receiver each, and the end is an end, not a wake.
TEST(BoundedQueue, WakeReachesEveryReceiverOnceAndLosesNoItem) {
  BoundedQueue<int> queue(4);
  constexpr int kReceivers = 3;
  std::vector<int> wakes(kReceivers, 0);
  std::vector<int> items(kReceivers, 0);
  std::vector<std::thread> receivers;
  // The wake is given before any receiver exists, which covers those that call later.
  queue.wake_all();
  for (int i = 0; i < kReceivers; ++i) {
    receivers.emplace_back([&, i] {
      // Each receiver keeps its own value across its calls. It starts at 0 although the wake has
      // already been given, and the wake must still be reported to it.
      std::uint64_t seen = 0;
      while (true) {
        bool woken = false;
        std::optional<int> item = queue.recv_or_woken(seen, woken);
        // Tested before the item, because a wake also comes without one: checking `!item` first
        // would take the wake for the end of the queue.
        if (woken) {
          EXPECT_FALSE(item.has_value());
          ++wakes[i];
          continue;
        }
        if (!item) break;
        ++items[i];
      }
    });
  }
  ASSERT_FALSE(queue.try_send(1).has_value());
  ASSERT_FALSE(queue.try_send(2).has_value());
  queue.close();
  for (auto& thread : receivers) thread.join();
  EXPECT_EQ(wakes, std::vector<int>(kReceivers, 1));
  // Which receiver gets an item is up to the scheduler, so only the sum is fixed.
  EXPECT_EQ(items[0] + items[1] + items[2], 2);
}

TEST(OutgoingQueue, EndsWhenEverySenderIsGoneAndRefusesWithoutReceiver) {
  auto [sender, receiver] = OutgoingQueue<int>::make();
  std::optional<OutgoingQueue<int>::Sender> copy(sender);
  EXPECT_TRUE(sender.send(1));
  EXPECT_TRUE(copy->send(2));
  { auto gone = std::move(sender); }
  EXPECT_EQ(receiver.recv(), 1);
  EXPECT_EQ(receiver.recv(), 2);
  copy->send(3);
  // Moving out of the copy and then destroying the emptied handle must not count as a sender
  // leaving; `last` still keeps the queue open.
  auto last = std::move(*copy);
  copy.reset();
  EXPECT_EQ(receiver.recv(), 3);
  { auto gone = std::move(last); }
  EXPECT_EQ(receiver.recv(), std::nullopt);

  auto [orphan, dropped] = OutgoingQueue<int>::make();
  { auto gone = std::move(dropped); }
  EXPECT_FALSE(orphan.send(1));
}

// Run under ThreadSanitizer by `make tsan`: many threads on every hand-over
// point at once; nothing may be lost, doubled or reordered within a sender.
TEST(ChannelStress, InboxQueueAndOutgoingUnderContention) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;

  TestInbox inbox;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, results = inbox.result_sender()] {
      for (int i = 0; i < kPerProducer; ++i) results.send(p * kPerProducer + i);
    });
  }
  std::thread client([lane = inbox.client_lane()] {
    for (int i = 0; i < kPerProducer; ++i) lane.push(std::to_string(i));
  });
  // The values start at 0, so -1 lets the first one from producer 0 pass the strict comparison.
  std::vector<int> last_seen(kProducers, -1);
  int results_seen = 0;
  int client_seen = 0;
  while (client_seen < kPerProducer || results_seen < kProducers * kPerProducer) {
    auto event = inbox.recv();
    if (const auto* message = std::get_if<0>(&event)) {
      EXPECT_EQ(*message, std::to_string(client_seen));
      ++client_seen;
    } else if (std::holds_alternative<ClientClosed>(event)) {
      ADD_FAILURE() << "closed before the lane was closed";
      break;
    } else {
      int value = std::get<2>(event);
      // Each value carries its producer: number 5 of producer 3 is 3 * 2000 + 5 = 6005, and 6005 /
      // 2000 gives 3 again.
      int producer = value / kPerProducer;
      EXPECT_GT(value, last_seen[producer]);
      last_seen[producer] = value;
      ++results_seen;
    }
  }
  for (auto& thread : producers) thread.join();
  client.join();
  inbox.client_lane().close();
  EXPECT_EQ(describe(inbox.recv()), "closed");

  BoundedQueue<int> queue(8);
  std::atomic<long> sum{0};
  std::atomic<int> taken{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      while (std::optional<int> job = queue.recv()) {
        sum.fetch_add(*job);
        taken.fetch_add(1);
      }
    });
  }
  std::atomic<int> accepted{0};
  std::atomic<long> accepted_sum{0};
  std::vector<std::thread> submitters;
  for (int s = 0; s < 3; ++s) {
    submitters.emplace_back([&, s] {
      for (int i = 1; i <= 3000; ++i) {
        int job = s * 10000 + i;
        // A refused job is dropped, not retried, so how many get in differs from run to run. Only
        // accepted jobs are counted, to be compared with what the workers took.
        if (!queue.try_send(job)) {
          accepted.fetch_add(1);
          accepted_sum.fetch_add(job);
        }
      }
    });
  }
  for (auto& thread : submitters) thread.join();
  // Closed only after the submitters are done; the workers then drain what is left before their
  // loops end.
  queue.close();
  for (auto& thread : workers) thread.join();
  EXPECT_EQ(taken.load(), accepted.load());
  EXPECT_EQ(sum.load(), accepted_sum.load());
  EXPECT_GT(accepted.load(), 0);

  auto [sender, receiver] = OutgoingQueue<int>::make();
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([s, mine = sender] {
      for (int i = 0; i < 1000; ++i) mine.send(s * 1000 + i);
    });
  }
  { auto gone = std::move(sender); }
  // The loop ends when the last sender is gone. The original handle had to be dropped above, or
  // recv would go on waiting after the 4000th item.
  int received = 0;
  while (receiver.recv()) ++received;
  for (auto& thread : senders) thread.join();
  EXPECT_EQ(received, 4000);
}

}  // namespace
}  // namespace kez::lsp
