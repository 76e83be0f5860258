#pragma once
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

/// A model object whose listeners (the views) are woken after every write of one of its
/// observable properties.
class Observable {
public:
    using Listener = std::function<void()>;

    /// Adds a listener; the returned id removes it again.
    int listen(Listener fn) {
        listeners_.emplace_back(++lastId_, std::move(fn));
        return lastId_;
    }
    void unlisten(int id) {
        std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
    }
    void notify() const {
        // A listener may add or remove listeners (a view that closes itself). Those present now
        // are called once each unless removed on the way; one added now first hears the next
        // write. Each is called through a copy, so a growing or shrinking list cannot pull the
        // callable away mid-call.
        std::vector<int> ids;
        ids.reserve(listeners_.size());
        for (const auto& l : listeners_) ids.push_back(l.first);
        for (int id : ids) {
            const auto it =
                std::find_if(listeners_.begin(), listeners_.end(), [id](const auto& l) { return l.first == id; });
            if (it == listeners_.end()) continue;
            const Listener fn = it->second;
            fn();
        }
    }

private:
    std::vector<std::pair<int, Listener>> listeners_;
    int lastId_ = 0;
};

/// An observable property declared once with its observer. The observer runs after every write,
/// also of an unchanged value, but never for the initial value; then the owner's listeners wake.
template <class T>
class Prop {
public:
    Prop(Observable& owner, T initial, std::function<void()> observer = {})
        : owner_(owner), value_(std::move(initial)), observer_(std::move(observer)) {}
    Prop(const Prop&) = delete;
    Prop& operator=(const Prop&) = delete;

    const T& operator()() const { return value_; }
    const T& get() const { return value_; }

    void set(T v) {
        value_ = std::move(v);
        written();
    }
    /// Edits the value in place (one element of a list, say) and counts as one write.
    template <class F>
    void update(F&& edit) {
        edit(value_);
        written();
    }
    /// Replaces the value without running the observer or waking listeners (start-up loading).
    void init(T v) { value_ = std::move(v); }

private:
    void written() {
        if (observer_) observer_();
        owner_.notify();
    }

    Observable& owner_;
    T value_;
    std::function<void()> observer_;
};
