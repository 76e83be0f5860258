#include "scope/link_inbox.hpp"

#include <utility>

std::shared_ptr<LinkInbox> LinkInbox::make(const Doorbell& doorbell, Ingest ingest) {
    const std::shared_ptr<LinkInbox> inbox(new LinkInbox(std::move(ingest)));
    inbox->ring_ = doorbell([weak = std::weak_ptr<LinkInbox>(inbox)] {
        if (const auto self = weak.lock()) self->drain();
    });
    return inbox;
}

void LinkInbox::bytes(std::span<const std::uint8_t> b) {
    if (b.empty()) return;
    std::unique_lock g(lock_);
    waiting_.bytes.insert(waiting_.bytes.end(), b.begin(), b.end());
    if (rung_) return;
    rung_ = true;
    // A doorbell that runs the call at once (tests) must find the lock free.
    g.unlock();
    ring_();
}

void LinkInbox::event(std::function<void()> fn) {
    std::unique_lock g(lock_);
    waiting_.events.emplace_back(waiting_.bytes.size(), std::move(fn));
    if (rung_) return;
    rung_ = true;
    g.unlock();
    ring_();
}

void LinkInbox::drain() {
    // Ingesting may make the link receive at once (a test's board answers inside the call) or run
    // a nested event loop: what comes in meanwhile waits in the other buffer, and this loop takes
    // it after the bytes being read, in the order it came.
    if (draining_) return;
    draining_ = true;
    for (;;) {
        {
            std::lock_guard g(lock_);
            rung_ = false;
            if (waiting_.bytes.empty() && waiting_.events.empty()) break;
            std::swap(waiting_, taken_);
        }
        const std::span<const std::uint8_t> all(taken_.bytes);
        std::size_t from = 0;
        for (auto& [at, fn] : taken_.events) {
            if (at > from) ingest_(all.subspan(from, at - from));
            from = at;
            fn();
        }
        if (from < all.size()) ingest_(all.subspan(from));
        taken_.bytes.clear();
        taken_.events.clear();
        if (taken_.bytes.capacity() > keptCapacity) taken_.bytes = {};
    }
    draining_ = false;
}
