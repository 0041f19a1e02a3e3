// A one-shot signal: set once by the side that finishes, waited on by any
// number of others.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sdk_core::foundation {

class DoneSignal {
public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
    }
    // True when it was set by `deadline`.
    bool wait_until(std::chrono::steady_clock::time_point deadline) const {
        std::unique_lock lock(mutex_);
        return cv_.wait_until(lock, deadline, [&] { return done_; });
    }
    bool is_set() const {
        std::lock_guard lock(mutex_);
        return done_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool done_ = false;
};

}  // namespace sdk_core::foundation
