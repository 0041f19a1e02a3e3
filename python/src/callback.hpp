// The user's callables and the thread that calls them: the callback table
// (seven slots, one per kind of event-channel message), the dispatcher thread
// that takes the messages off the event channel, and the gate
// through which threads of our own enter Python.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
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
// Entering Python from threads the interpreter did not start, and going back
// into Python after a wait without the interpreter lock.
//
// Once the interpreter begins to finish (its exit hooks run), no thread of
// ours may take the interpreter lock again: the lock may be gone, and taking
// it would end the thread from inside the interpreter or hang it.
// `install_exit_hook` registers a hook with `atexit` that closes the gate and
// waits, without the interpreter lock, until every thread that passed the
// gate before it closed holds the interpreter lock (that takes no longer
// than the hook's own giving up of the lock). The hook waits for nothing
// else: a callable that does not return keeps nobody waiting, as with a
// daemon thread.

// Registers the exit hook (once per process). Interpreter lock held.
// False with the Python error set if it cannot be registered.
bool install_exit_hook();

// True once the exit hook has run.
bool python_finishing() noexcept;

// Takes the interpreter lock back for a thread that gave it up with
// PyEval_SaveThread. Once the interpreter has begun to finish, a thread other
// than the one finishing it never runs Python again: it stays here for the
// rest of the process, holding nothing, as CPython itself leaves a daemon
// thread that wants the lock back then. Never unwinds.
void take_interpreter_lock_back(PyThreadState* state) noexcept;

// A thread of ours that enters Python again and again (the dispatcher): its
// Python thread state is made at the first entry and kept until the thread
// is done, so an entry only takes the interpreter lock (a thread state made
// and dropped per entry maps and unmaps its frame stack each time). Entries
// pass the gate.
class PythonThread {
public:
    PythonThread() noexcept = default;
    // Drops the thread state (taking the interpreter lock for it), unless
    // the interpreter is finishing; then it is left to the interpreter.
    ~PythonThread();
    PythonThread(const PythonThread&) = delete;
    PythonThread& operator=(const PythonThread&) = delete;

    // Takes the interpreter lock; false (without it) when the gate is closed.
    bool enter();
    // Gives the interpreter lock back; the thread state stays.
    void leave();
    // The interpreter is finishing, or the thread is being ended from inside
    // it without the lock: forget the thread state without touching it.
    void abandon() noexcept {
        tstate_ = nullptr;
        inside_ = false;
    }

private:
    PyThreadState* tstate_ = nullptr;
    PyGILState_STATE gil_{};
    bool inside_ = false;
};

// ---------------------------------------------------------------------------
// Holding deliveries back during session calls
//
// The session calls (construction, login, logout, the token exchange, event
// recovery, the queries) give up the interpreter lock while they wait on the
// network, so other Python threads keep running. Callables must still see
// what a single thread would see if those calls kept the interpreter lock
// throughout: a message that arrives while such calls wait goes out once the
// calls that were waiting when it arrived have returned. Calls that start
// after it do not hold it back, so calls that overlap from several threads
// never starve deliveries.
//
// Each call takes a ticket when it starts; before it does, every message
// already in a dispatcher's channel is taken out and stamped with the last
// ticket given, and so is every later message when the dispatcher takes it
// (no call started in between, or that call would have stamped it). A
// message goes out once no call with a ticket up to its stamp still waits.

class DeliveryHold {
public:
    DeliveryHold();
    ~DeliveryHold();
    DeliveryHold(const DeliveryHold&) = delete;
    DeliveryHold& operator=(const DeliveryHold&) = delete;

private:
    std::uint64_t ticket_;
};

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
// channel closes or the interpreter begins to finish, take the messages that
// no waiting call holds back (without the interpreter lock), enter Python
// once and deliver them in order, at most kDeliveriesPerEntry before the lock
// is given back. Once the interpreter begins to finish, nothing is delivered
// after the callable in progress.
inline constexpr std::size_t kDeliveriesPerEntry = 1024;

// Starts the dispatcher thread, which runs the loop above. Throws
// std::system_error when the system refuses a thread.
std::thread start_dispatcher(EventReceiver receiver, std::shared_ptr<CallbackTable> table,
                             std::shared_ptr<std::atomic<bool>> stop);

}  // namespace kestal_velm
