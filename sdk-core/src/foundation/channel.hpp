// A small multi-producer, single-consumer channel: unbounded or bounded,
// blocking receive with a deadline, and sender counting so that a receiver
// learns when every sender is gone (and a sender when the receiver is gone).
// A channel may be made with a function that sees each item as it is queued,
// under the channel's lock: what it writes on the item is ordered exactly as
// the items are.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace sdk_core::transport {

// Why a receive gave no item.
enum class RecvError {
    Empty,         // try_recv: nothing queued, senders remain
    Timeout,       // recv_until / recv_for: the deadline passed
    Disconnected,  // nothing queued and every sender is gone
};

// Why a send failed: the receiver is gone (or, for try_send, the channel is
// full). The item comes back to the caller.
template <class T>
struct SendError {
    enum class Kind { Disconnected, Full };
    Kind kind;
    T item;
};

namespace detail {

template <class T>
struct ChannelState {
    ChannelState(std::optional<std::size_t> cap, std::function<void(T&)> on_queue)
        : capacity(cap), on_queue(std::move(on_queue)) {}

    std::mutex mutex;
    std::condition_variable readable;  // an item arrived or the last sender left
    std::condition_variable writable;  // room was made or the receiver left
    std::deque<T> queue;
    std::optional<std::size_t> capacity;
    std::function<void(T&)> on_queue;  // may be empty
    std::size_t senders = 1;
    bool receiver_alive = true;

    bool full() const { return capacity && queue.size() >= *capacity; }
    // With `mutex` held.
    void push(T&& item) {
        if (on_queue) on_queue(item);
        queue.push_back(std::move(item));
    }
};

}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
    Sender(const Sender& o) : state_(o.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(state_, o.state_);
        return *this;
    }
    ~Sender() { reset(); }

    // Drops this sender; the last one to go wakes the receiver.
    void reset() noexcept {
        if (!state_) return;
        bool last;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->readable.notify_all();
        state_.reset();
    }

    explicit operator bool() const noexcept { return static_cast<bool>(state_); }

    // Queues the item. A bounded channel blocks while it is full. Fails only
    // when the receiver is gone.
    std::expected<void, SendError<T>> send(T item) const {
        if (!state_) return std::unexpected(SendError<T>{SendError<T>::Kind::Disconnected, std::move(item)});
        std::unique_lock lock(state_->mutex);
        state_->writable.wait(lock, [&] { return !state_->receiver_alive || !state_->full(); });
        if (!state_->receiver_alive)
            return std::unexpected(SendError<T>{SendError<T>::Kind::Disconnected, std::move(item)});
        state_->push(std::move(item));
        lock.unlock();
        state_->readable.notify_one();
        return {};
    }

    // Queues the items in order, moving them out of `items`, with one wake of
    // the receiver for the run (a bounded channel wakes it before waiting for
    // room). Fails only when the receiver is gone: the value is how many
    // items were queued before; the rest stay in `items`.
    template <class Items>
    std::expected<void, std::size_t> send_all(Items& items) const {
        std::size_t sent = 0;
        if (!state_) return std::unexpected(sent);
        std::unique_lock lock(state_->mutex);
        bool queued = false;
        for (auto& item : items) {
            if (state_->full()) {
                if (queued) state_->readable.notify_one();
                queued = false;
                state_->writable.wait(lock, [&] { return !state_->receiver_alive || !state_->full(); });
            }
            if (!state_->receiver_alive) break;
            state_->push(std::move(item));
            queued = true;
            ++sent;
        }
        lock.unlock();
        if (queued) state_->readable.notify_one();
        if (sent < std::size(items)) return std::unexpected(sent);
        return {};
    }

    // Queues the item without blocking; a full bounded channel refuses it.
    std::expected<void, SendError<T>> try_send(T item) const {
        if (!state_) return std::unexpected(SendError<T>{SendError<T>::Kind::Disconnected, std::move(item)});
        std::unique_lock lock(state_->mutex);
        if (!state_->receiver_alive)
            return std::unexpected(SendError<T>{SendError<T>::Kind::Disconnected, std::move(item)});
        if (state_->full()) return std::unexpected(SendError<T>{SendError<T>::Kind::Full, std::move(item)});
        state_->push(std::move(item));
        lock.unlock();
        state_->readable.notify_one();
        return {};
    }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& o) noexcept : state_(std::move(o.state_)) {}
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            reset();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    ~Receiver() { reset(); }

    // Lets go of the channel: later sends fail, blocked senders wake up and
    // the queued items are released.
    void reset() noexcept {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_->writable.notify_all();
        state_.reset();
    }

    explicit operator bool() const noexcept { return static_cast<bool>(state_); }

    std::expected<T, RecvError> try_recv() {
        if (!state_) return std::unexpected(RecvError::Disconnected);
        std::unique_lock lock(state_->mutex);
        if (!state_->queue.empty()) return pop(lock);
        return std::unexpected(state_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
    }

    // Blocks until an item arrives or every sender is gone.
    std::expected<T, RecvError> recv() {
        if (!state_) return std::unexpected(RecvError::Disconnected);
        std::unique_lock lock(state_->mutex);
        wait_readable(lock);
        if (!state_->queue.empty()) return pop(lock);
        return std::unexpected(RecvError::Disconnected);
    }

    // Blocks until an item arrives, every sender is gone or the deadline passes.
    template <class Clock, class Duration>
    std::expected<T, RecvError> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
        if (!state_) return std::unexpected(RecvError::Disconnected);
        std::unique_lock lock(state_->mutex);
        const bool ready = wait_readable(lock, deadline);
        if (!state_->queue.empty()) return pop(lock);
        return std::unexpected(ready ? RecvError::Disconnected : RecvError::Timeout);
    }

    // Blocks until an item arrives, every sender is gone or the deadline
    // passes; then moves every queued item, in order, to the back of `out`.
    // One lock and one wake-up for a whole run of items.
    template <class Clock, class Duration>
    std::expected<void, RecvError> recv_all_until(std::deque<T>& out,
                                                  std::chrono::time_point<Clock, Duration> deadline) {
        if (!state_) return std::unexpected(RecvError::Disconnected);
        std::unique_lock lock(state_->mutex);
        const bool ready = wait_readable(lock, deadline);
        if (state_->queue.empty()) return std::unexpected(ready ? RecvError::Disconnected : RecvError::Timeout);
        take_all(lock, out);
        return {};
    }

    // Blocks until an item is queued, every sender is gone or the deadline
    // passes, without taking anything: for a receiver that takes its items
    // under a lock of its own.
    template <class Clock, class Duration>
    std::expected<void, RecvError> wait_until(std::chrono::time_point<Clock, Duration> deadline) {
        if (!state_) return std::unexpected(RecvError::Disconnected);
        std::unique_lock lock(state_->mutex);
        const bool ready = wait_readable(lock, deadline);
        if (!ready) return std::unexpected(RecvError::Timeout);
        return {};
    }

    // Whether no item is queued.
    bool empty() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->queue.empty();
    }

    // As recv_all_until, without a deadline.
    std::expected<void, RecvError> recv_all(std::deque<T>& out) {
        if (!state_) return std::unexpected(RecvError::Disconnected);
        std::unique_lock lock(state_->mutex);
        wait_readable(lock);
        if (state_->queue.empty()) return std::unexpected(RecvError::Disconnected);
        take_all(lock, out);
        return {};
    }

    // As recv_until, with the deadline `timeout` from now; very long time-outs
    // are clamped instead of overflowing the clock.
    std::expected<T, RecvError> recv_for(std::chrono::nanoseconds timeout) {
        return recv_until(deadline_after(timeout));
    }

    // Now plus `timeout` on the steady clock, saturating at its maximum.
    static std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds timeout) {
        return deadline_after(std::chrono::steady_clock::now(), timeout);
    }
    // `start` plus `timeout`, saturating the same way.
    static std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point start,
                                                                std::chrono::nanoseconds timeout) {
        using clock = std::chrono::steady_clock;
        if (timeout <= std::chrono::nanoseconds::zero()) return start;
        if (timeout > clock::time_point::max() - start) return clock::time_point::max();
        return start + std::chrono::duration_cast<clock::duration>(timeout);
    }

private:
    // Waits until an item is queued or every sender is gone.
    void wait_readable(std::unique_lock<std::mutex>& lock) {
        state_->readable.wait(lock, [&] { return readable(); });
    }
    // As above, giving up at `deadline`; false when it passed first.
    template <class Clock, class Duration>
    bool wait_readable(std::unique_lock<std::mutex>& lock, std::chrono::time_point<Clock, Duration> deadline) {
        return state_->readable.wait_until(lock, deadline, [&] { return readable(); });
    }
    bool readable() const { return !state_->queue.empty() || state_->senders == 0; }

    void take_all(std::unique_lock<std::mutex>& lock, std::deque<T>& out) {
        if (out.empty()) {
            out.swap(state_->queue);
        } else {
            for (auto& item : state_->queue) out.push_back(std::move(item));
            state_->queue.clear();
        }
        const bool bounded = state_->capacity.has_value();
        lock.unlock();
        if (bounded) state_->writable.notify_all();
    }

    T pop(std::unique_lock<std::mutex>& lock) {
        T item = std::move(state_->queue.front());
        state_->queue.pop_front();
        const bool bounded = state_->capacity.has_value();
        lock.unlock();
        if (bounded) state_->writable.notify_one();
        return item;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// `on_queue`, when given, runs on each item as it is queued, under the
// channel's lock; it must not throw or use the channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel(std::function<void(T&)> on_queue = {}) {
    auto state = std::make_shared<detail::ChannelState<T>>(std::nullopt, std::move(on_queue));
    return {Sender<T>(state), Receiver<T>(state)};
}

// A channel that holds at most `capacity` items (at least one).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity, nullptr);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace sdk_core::transport
