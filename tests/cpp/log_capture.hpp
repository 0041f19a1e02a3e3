// Collects the log records written while it lives, for assertions on the
// exact lines a component writes.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/logger.hpp"

namespace kv_test {

// One captured record; the defaulted == compares level, target and message all together, which is
// what has() and wait_for() match on.
struct LogLine {
    sdk_core::kestal::logger::Level level;
    std::string target;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

class LogCapture {
public:
    LogCapture() {
        // Registers a callback that holds `this` for as long as the object lives, which is why
        // copying is deleted; the views are copied into owned strings before they are stored.
        sdk_core::kestal::logger::set_capture([this](auto level, std::string_view target, std::string_view message) {
            {
                std::lock_guard lock(mutex_);
                lines_.push_back({level, std::string(target), std::string(message)});
            }
            // Notified after the lock is released, so a woken wait_for can take mutex_ at once.
            added_.notify_all();
        });
    }
    // Clears whatever capture is set, not only the one this object installed.
    ~LogCapture() { sdk_core::kestal::logger::set_capture(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns a copy made under the lock; of, count and has search that snapshot without holding
    // mutex_.
    std::vector<LogLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The lines of one target, in order.
    std::vector<LogLine> of(std::string_view target) const {
        std::vector<LogLine> out;
        for (auto& l : lines())
            if (l.target == target) out.push_back(l);
        return out;
    }
    std::size_t count(std::string_view message) const {
        auto all = lines();
        return std::count_if(all.begin(), all.end(), [&](const LogLine& l) { return l.message == message; });
    }
    bool has(sdk_core::kestal::logger::Level level, std::string_view target, std::string_view message) const {
        auto all = lines();
        return std::find(all.begin(), all.end(), LogLine{level, std::string(target), std::string(message)}) !=
               all.end();
    }
    // Whether the line is written within `timeout` (or was already).
    bool wait_for(sdk_core::kestal::logger::Level level, std::string_view target, std::string_view message,
                  std::chrono::milliseconds timeout) {
        const LogLine wanted{level, std::string(target), std::string(message)};
        std::unique_lock lock(mutex_);
        // The predicate is checked before any wait, so a line already captured returns true at
        // once; otherwise it is rechecked under the lock on each notify until the timeout runs
        // out.
        return added_.wait_for(lock, timeout,
                               [&] { return std::find(lines_.begin(), lines_.end(), wanted) != lines_.end(); });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // The lines so far, forgetting them.
    std::vector<LogLine> take_lines() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }
    // The lines so far as "target|message", forgetting them.
    std::vector<std::string> take() {
        // Swaps under the lock and builds the strings outside it, so the capture callback is not
        // held up; target "client" with message "m" becomes "client|m".
        std::vector<LogLine> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(lines_);
        }
        std::vector<std::string> out;
        for (auto& l : taken) out.push_back(l.target + "|" + l.message);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable added_;
    std::vector<LogLine> lines_;
};

}  // namespace kv_test
