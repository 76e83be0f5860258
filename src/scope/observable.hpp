#pragma once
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
        for (const auto& l : listeners_) l.second();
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
