// The core SDK object behind its lock (the SDK lock), shared by `CoreSDK`,
// `Stock` and `Accounting`, the scope that gives up the interpreter lock
// around blocking core work, and `call_core`, which method bodies use to run
// a core call.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "callback.hpp"
#include "kestal/kestal_sdk/kestal_sdk.hpp"
#include "pyclass.hpp"

namespace kestal_velm {

// Gives up the interpreter lock for its scope and takes it back on the way
// out, also when an exception leaves the scope. Python objects must not be
// touched inside. Taking the lock back never unwinds the thread: once the
// interpreter finalizes, a thread other than the finalizing one stays in the
// destructor for good instead (see take_interpreter_lock_back).
class WithoutGil {
public:
    WithoutGil() noexcept : state_(PyEval_SaveThread()) {}
    ~WithoutGil() { take_interpreter_lock_back(state_); }
    WithoutGil(const WithoutGil&) = delete;
    WithoutGil& operator=(const WithoutGil&) = delete;

private:
    PyThreadState* state_;
};

class LockedSdk {
public:
    explicit LockedSdk(std::unique_ptr<sdk_core::kestal::KestalSdk> sdk) : sdk_(std::move(sdk)) {}

    // Runs `f(KestalSdk&)` with the SDK lock held and returns its value;
    // nullopt when the lock was broken by a failure of an earlier call. A C++
    // exception that leaves `f` breaks the lock for good.
    template <class F> auto with_lock(F&& f) -> std::optional<std::invoke_result_t<F, sdk_core::kestal::KestalSdk&>> {
        std::lock_guard lock(mutex_);
        if (broken_) return std::nullopt;
        try {
            return std::forward<F>(f)(*sdk_);
        } catch (...) {
            broken_ = true;
            throw;
        }
    }

    // As with_lock, for the rest of a logout (KestalSdk::finish_logout): its
    // first steps (KestalSdk::start_logout) run before the lock is taken, so
    // a call that holds the lock while it waits for its reply ends with that
    // reply or with the closed connection, not after it; and the SDK's calls
    // stay closed to new ones until `f` returns.
    template <class F> auto with_calls_closed(F&& f) {
        auto closed = sdk_->start_logout();
        return with_lock(std::forward<F>(f));
    }

private:
    std::mutex mutex_;
    bool broken_ = false;
    std::unique_ptr<sdk_core::kestal::KestalSdk> sdk_;
};

using SdkPtr = std::shared_ptr<LockedSdk>;

// The text of the internal failure of a call on a broken SDK lock.
inline constexpr const char* kBrokenSdkLock = "the SDK lock was broken by an earlier failure";

// Releases a handle to the core SDK. Dropping the last one closes the
// connection and may wait for the connection's threads: that happens without
// the interpreter lock when the calling thread holds it.
inline void release_sdk(SdkPtr& sdk) {
    if (!sdk) return;
    WithoutGil nogil;
    sdk.reset();
}

// What becomes of the calls that wait for a reply when the SDK lock is
// sought: they go on, or (a logout) they end with the connection, which is
// closed first, see LockedSdk::with_calls_closed.
enum class WaitingCalls { Continue, End };

// Runs `f(KestalSdk&)` under the SDK lock without the interpreter lock. The
// arguments are copied out of Python objects before, the result is turned
// into Python objects after. Nullopt with the internal failure set when the
// lock is broken.
template <class F> auto call_core(const SdkPtr& sdk, F&& f, WaitingCalls waiting = WaitingCalls::Continue) {
    // Held until the interpreter lock is back, so no callable runs before
    // the call has returned to Python.
    DeliveryHold hold;
    decltype(sdk->with_lock(std::forward<F>(f))) out;
    {
        WithoutGil nogil;
        if (waiting == WaitingCalls::End) out = sdk->with_calls_closed(std::forward<F>(f));
        else out = sdk->with_lock(std::forward<F>(f));
    }
    if (!out) raise_internal(kBrokenSdkLock);
    return out;
}

}  // namespace kestal_velm
