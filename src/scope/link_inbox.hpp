#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

/// Carries what the link thread receives to the main thread. The bytes of every read join one
/// buffer and ring a doorbell, once for all that arrive before the main thread takes them; the
/// main thread takes the buffer and hands back the one it read last. In a steady stream nothing
/// is allocated on one thread and freed on the other: a posted call per read (some 500 a second
/// against the firmware) did that, and glibc's per-thread caches then let the link thread's heap
/// grow with every reconnection. An event (a connection, a loss, a search's result) runs after
/// every byte received before it and before every byte after it.
class LinkInbox : public std::enable_shared_from_this<LinkInbox> {
public:
    using Ring = std::function<void()>;
    /// Makes the ring for a call the main thread runs; see Ports::doorbell.
    using Doorbell = std::function<Ring(std::function<void()>)>;
    using Ingest = std::function<void(std::span<const std::uint8_t>)>;

    /// `ingest` takes bytes on the main thread.
    static std::shared_ptr<LinkInbox> make(const Doorbell& doorbell, Ingest ingest);

    /// Link thread: bytes received.
    void bytes(std::span<const std::uint8_t> b);
    /// Link thread: `fn` runs on the main thread after the bytes received before it.
    void event(std::function<void()> fn);

private:
    explicit LinkInbox(Ingest ingest) : ingest_(std::move(ingest)) {}
    void drain();

    struct Mail {
        std::vector<std::uint8_t> bytes;
        std::vector<std::pair<std::size_t, std::function<void()>>> events;  // (bytes before it, call)
    };

    Ring ring_;
    Ingest ingest_;
    std::mutex lock_;
    Mail waiting_;       // link thread's side, under lock_
    bool rung_ = false;  // under lock_: the main thread has yet to take waiting_
    Mail taken_;         // main thread's side
    bool draining_ = false;
    // A buffer grown past this by a long stall of the main thread is not kept.
    static constexpr std::size_t keptCapacity = 64 * 1024;
};
