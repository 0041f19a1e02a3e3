// The user's callables and the thread that calls them: the callback table
// (seven slots, one per kind of event-channel message), the dispatcher thread
// that takes the messages off the event channel, and the gate
// through which threads of our own enter Python.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "kestal/push.hpp"
#include "pyclass.hpp"
#include "foundation/channel.hpp"

namespace kestal_velm {

// The receiving end of the event channel.
using EventReceiver = sdk_core::transport::Receiver<sdk_core::kestal::CallbackMessage>;

inline constexpr std::size_t kCallbackSlots = 7;
inline constexpr std::size_t kOnOrderSlot = 0;
inline constexpr std::size_t kOnOrderChangedSlot = 1;
inline constexpr std::size_t kOnFilledSlot = 2;
inline constexpr std::size_t kOnEventSlot = 6;

inline constexpr const char* kCallbackTarget = "kestal_velm::callback";

// ---------------------------------------------------------------------------
// Entering Python from threads the interpreter did not start.
//
// Once the interpreter begins to finish (its exit hooks run), no thread of
// ours may take the interpreter lock again: the lock may be gone, and taking
// it would stop or hang the thread. `install_exit_hook` registers a hook with
// `atexit` that closes the gate and waits, without the interpreter lock, for
// every thread still inside Python to come out.

// Registers the exit hook (once per process). Interpreter lock held.
// False with the Python error set if it cannot be registered.
bool install_exit_hook();

// True once the exit hook has run.
bool python_finishing() noexcept;

// A thread of ours that enters Python again and again (the dispatcher): its
// Python thread state is made at the first entry and kept until the thread
// is done, so an entry only takes the interpreter lock (a thread state made
// and dropped per entry maps and unmaps its frame stack each time). Entries
// pass the gate like PythonEntry.
class PythonThread {
public:
    PythonThread() noexcept = default;
    // Drops the thread state (taking the interpreter lock for it), unless
    // the interpreter is finishing; then it is left to the interpreter.
    ~PythonThread();
    PythonThread(const PythonThread&) = delete;
    PythonThread& operator=(const PythonThread&) = delete;

    // Takes the interpreter lock; false when the gate is closed.
    bool enter();
    // Gives the interpreter lock back; the thread state stays.
    void leave();
    // The interpreter is finishing: forget the thread state without touching it.
    void abandon() noexcept { tstate_ = nullptr; }

private:
    PyThreadState* tstate_ = nullptr;
    PyGILState_STATE gil_{};
    bool inside_ = false;
};

// The interpreter lock for a thread of ours, unless the gate is closed.
class PythonEntry {
public:
    PythonEntry();
    ~PythonEntry();
    PythonEntry(const PythonEntry&) = delete;
    PythonEntry& operator=(const PythonEntry&) = delete;

    // False: the interpreter is finishing; touch nothing of Python.
    explicit operator bool() const noexcept { return entered_; }

private:
    bool entered_ = false;
    PyGILState_STATE state_{};
};

// ---------------------------------------------------------------------------
// Holding deliveries back during session calls
//
// The session calls (construction, login, logout, the token exchange, event
// recovery) give up the interpreter lock while they wait on the network, so
// other Python threads keep running. Callables must still see what they would
// see if those calls kept the interpreter lock throughout: nothing is
// delivered while such a call runs; the messages wait in the event channel
// and go out once the call has returned.

class DeliveryHold {
public:
    DeliveryHold() noexcept;
    ~DeliveryHold();
    DeliveryHold(const DeliveryHold&) = delete;
    DeliveryHold& operator=(const DeliveryHold&) = delete;
};

// Blocks while any DeliveryHold exists. Call without the interpreter lock.
void wait_while_deliveries_held();

// ---------------------------------------------------------------------------
// The callback table

class CallbackTable {
public:
    CallbackTable() = default;
    CallbackTable(const CallbackTable&) = delete;
    CallbackTable& operator=(const CallbackTable&) = delete;
    // Releases the held references: the last holder lets go with the
    // interpreter lock held (or after `abandon`).
    ~CallbackTable() = default;

    // Interpreter lock held. None empties the slot, anything else is stored
    // as it is. The reference the slot held before is released after the
    // table lock is given up, so whatever its release runs may use the table.
    void set(std::size_t slot, PyObject* callable);

    // Interpreter lock held. A new reference to the slot's object, or empty.
    Ref get(std::size_t slot) const;

    // Forgets the references without releasing them; for when the
    // interpreter is finishing and Python may no longer be touched.
    void abandon() noexcept;

private:
    mutable std::mutex mutex_;
    std::array<Ref, kCallbackSlots> slots_;
};

// ---------------------------------------------------------------------------
// The dispatcher

// The two arguments of the callable of a message's slot, as a new tuple; null
// with the Python error set when an object cannot be made. Interpreter lock held.
PyObject* callback_arguments(sdk_core::kestal::CallbackMessage message);

// Delivers one message: looks up its slot (a reference is taken under the
// table lock, the call happens after it), builds the arguments and calls.
// An exception of the callable is discarded; a message whose arguments
// cannot be made is logged at Error and dropped. Interpreter lock held.
void deliver(sdk_core::kestal::CallbackMessage message, const CallbackTable& table);

// The dispatcher loop: until the stop flag is seen between messages, the
// channel closes or the interpreter finishes, take every queued message
// (without the interpreter lock), enter Python once and deliver them in
// order, at most kDeliveriesPerEntry before the lock is given back.
inline constexpr std::size_t kDeliveriesPerEntry = 1024;
void run_dispatcher(EventReceiver receiver, std::shared_ptr<CallbackTable> table,
                    std::shared_ptr<std::atomic<bool>> stop);

// Starts the dispatcher thread. Throws std::system_error when the system
// refuses a thread.
std::thread start_dispatcher(EventReceiver receiver, std::shared_ptr<CallbackTable> table,
                             std::shared_ptr<std::atomic<bool>> stop);

}  // namespace kestal_velm
