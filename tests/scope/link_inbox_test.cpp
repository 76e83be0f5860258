// The hand-over from the link thread to the main thread: bytes gathered into few wake-ups, and
// events (connect, loss, search) kept in their place among the bytes.
#include "scope/link_inbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The main thread's event queue: posted calls wait until run() is called.
struct Queue {
    std::mutex lock;
    std::deque<std::function<void()>> calls;
    // A doorbell whose every ring queues the call, as the fallback through posted calls does.
    LinkInbox::Doorbell doorbell() {
        return [this](std::function<void()> fn) -> LinkInbox::Ring {
            return [this, fn = std::move(fn)] {
                std::lock_guard g(lock);
                calls.push_back(fn);
            };
        };
    }
    std::size_t size() {
        std::lock_guard g(lock);
        return calls.size();
    }
    bool runOne() {
        std::function<void()> fn;
        {
            std::lock_guard g(lock);
            if (calls.empty()) return false;
            fn = std::move(calls.front());
            calls.pop_front();
        }
        fn();
        return true;
    }
    void run() {
        while (runOne()) {
        }
    }
};

std::vector<std::uint8_t> bytes(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

TEST(LinkInbox, BytesJoinThePendingWakeUpAndEventsKeepTheirPlace) {
    Queue q;
    std::string seen;  // what the main thread saw, in order: digits for bytes, letters for events
    const auto inbox = LinkInbox::make(q.doorbell(), [&](std::span<const std::uint8_t> b) {
        seen += '[';
        for (auto c : b) seen += static_cast<char>('0' + c);
        seen += ']';
    });

    inbox->bytes(bytes({1, 2}));
    inbox->bytes(bytes({3}));
    inbox->bytes(bytes({4}));
    EXPECT_EQ(q.size(), 1u) << "one wake-up for bytes that arrive while one is pending";
    q.run();
    EXPECT_EQ(seen, "[1234]");

    // A wake-up is already queued when the board goes away; the bytes after the loss must not
    // reach the model before it, nor the ones before it after it.
    seen.clear();
    inbox->bytes(bytes({1}));
    inbox->event([&] { seen += 'L'; });
    inbox->bytes(bytes({2, 3}));
    inbox->event([&] { seen += 'C'; });
    inbox->event([&] { seen += 'S'; });
    inbox->bytes(bytes({4}));
    q.run();
    EXPECT_EQ(seen, "[1]L[23]CS[4]");
}

TEST(LinkInbox, BytesReceivedWhileIngestingComeAfterTheOnesBeingRead) {
    // Tests post straight through, and a simulated board may answer inside the ingest.
    std::string seen;
    std::shared_ptr<LinkInbox> inbox;
    inbox = LinkInbox::make([](std::function<void()> fn) -> LinkInbox::Ring { return fn; },
                            [&](std::span<const std::uint8_t> b) {
                                seen += '[';
                                for (auto c : b) {
                                    seen += static_cast<char>('0' + c);
                                    if (c == 1) inbox->bytes(bytes({9}));
                                }
                                seen += ']';
                            });
    inbox->bytes(bytes({1, 2}));
    inbox->event([&] { seen += 'L'; });
    EXPECT_EQ(seen, "[12][9]L");
}

TEST(LinkInbox, EveryByteArrivesOnceInOrderAcrossThreads) {
    // The link thread sends a counting byte stream with an event after every 1000th chunk; the
    // main thread checks the count goes on by one and each event comes exactly where it was sent.
    Queue q;
    constexpr int chunks = 20000;
    std::vector<std::uint8_t> got;
    std::vector<std::size_t> eventsAt;
    const auto inbox = LinkInbox::make(
        q.doorbell(), [&](std::span<const std::uint8_t> b) { got.insert(got.end(), b.begin(), b.end()); });
    std::atomic<bool> done = false;
    std::thread link([&] {
        std::uint8_t n = 0;
        for (int i = 1; i <= chunks; ++i) {
            std::vector<std::uint8_t> chunk(1 + i % 7);
            for (auto& c : chunk) c = n++;
            inbox->bytes(chunk);
            if (i % 1000 == 0) inbox->event([&got, &eventsAt] { eventsAt.push_back(got.size()); });
        }
        done = true;
    });
    std::size_t wakeUps = 0;
    while (!done || q.size() > 0) wakeUps += q.runOne() ? 1 : 0;
    link.join();
    q.run();

    std::size_t total = 0;
    std::vector<std::size_t> want;
    for (int i = 1; i <= chunks; ++i) {
        total += 1 + i % 7;
        if (i % 1000 == 0) want.push_back(total);
    }
    ASSERT_EQ(got.size(), total);
    std::size_t firstWrong = 0;
    while (firstWrong < got.size() && got[firstWrong] == static_cast<std::uint8_t>(firstWrong)) ++firstWrong;
    EXPECT_EQ(firstWrong, total) << "the first byte out of order";
    EXPECT_EQ(eventsAt, want);
    EXPECT_LT(wakeUps, static_cast<std::size_t>(chunks + chunks / 1000) + 1);
}

}  // namespace
