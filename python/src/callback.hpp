// The user's callables and the thread that calls them: the callback table
// (seven slots, one per kind of event-channel message), the dispatcher thread
// that takes the messages off the event channel, how the session calls hold
// deliveries back, and how threads enter Python around the interpreter's exit.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "kestal/push.hpp"
#include "pyclass.hpp"
#include "foundation/channel.hpp"

namespace kestal_velm {

// The two ends of the event channel.
using EventSender = sdk_core::transport::Sender<sdk_core::kestal::CallbackMessage>;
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
// Once the interpreter begins to exit (its atexit callables run), nothing
// more is delivered: `install_exit_hook` registers a hook with `atexit` that
// marks it and wakes the dispatchers that wait for calls to return. The hook
// waits for nothing, so a callable that does not return keeps nobody waiting.
//
// While the atexit callables run, a thread that comes back from an SDK call
// takes the interpreter lock back as usual, so a cleanup can stop and join
// the threads that call the SDK. Once the interpreter finalizes, CPython ends
// (3.14: hangs) any thread but the finalizing one that asks for the lock;
// `take_interpreter_lock_back` then keeps the thread where it is for good,
// holding nothing, as CPython leaves its own daemon threads.

// Registers the exit hook (once per process). Interpreter lock held.
// False with the Python error set if it cannot be registered.
bool install_exit_hook();

// True once the exit hook has run.
bool python_finishing() noexcept;

// Takes the interpreter lock back for a thread that gave it up with
// PyEval_SaveThread. Never unwinds: should the interpreter end the thread on
// the way (it is finalizing), the thread stays here for the rest of the
// process instead.
void take_interpreter_lock_back(PyThreadState* state) noexcept;

// A thread of ours that enters Python again and again (the dispatcher): its
// Python thread state is made at the first entry and kept until the thread
// is done, so an entry only takes the interpreter lock (a thread state made
// and dropped per entry maps and unmaps its frame stack each time).
class PythonThread {
public:
    PythonThread() noexcept = default;
    // Drops the thread state (taking the interpreter lock for it), unless
    // the interpreter is exiting; then it is left to the interpreter.
    ~PythonThread();
    PythonThread(const PythonThread&) = delete;
    PythonThread& operator=(const PythonThread&) = delete;

    // Takes the interpreter lock; false (without it) once the interpreter is
    // exiting. A finalizing interpreter may end the thread in here.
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
// Each call takes a ticket (one counter for the process) when it starts and
// gives it back when it returns. The event channel writes on each message,
// as it is queued, the last ticket given (its `arrival`); the message goes
// out once no call with a ticket up to that number still waits. Only the
// dispatcher takes messages off its channel.

class DeliveryHold {
public:
    DeliveryHold();
    ~DeliveryHold();
    DeliveryHold(const DeliveryHold&) = delete;
    DeliveryHold& operator=(const DeliveryHold&) = delete;

private:
    std::uint64_t ticket_;
};

// An event channel whose messages are numbered as above as they are queued.
std::pair<EventSender, EventReceiver> event_channel();

// ---------------------------------------------------------------------------
// The callback table

class CallbackTable {
public:
    CallbackTable() = default;
    CallbackTable(const CallbackTable&) = delete;
    CallbackTable& operator=(const CallbackTable&) = delete;
    // Releases the held references: the last holder lets go with the
    // interpreter lock held, or after `clear` or `abandon`.
    ~CallbackTable() = default;

    // Interpreter lock held. None empties the slot, anything else is stored
    // as it is. The reference the slot held before is released after the
    // table lock is given up, so whatever its release runs may use the table.
    void set(std::size_t slot, PyObject* callable);

    // Interpreter lock held. A new reference to the slot's object, or empty.
    Ref get(std::size_t slot) const;

    // Empties every slot; the references go after the table lock is given
    // up. Interpreter lock held.
    void clear();

    // Visits every held reference, for the garbage collector. Interpreter
    // lock held.
    int traverse(visitproc visit, void* arg) const;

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
// channel closes or the interpreter begins to exit, take the messages off the
// channel, wait (without the interpreter lock) until no waiting call holds
// the first back, enter Python once and deliver in order those no call holds
// back, at most kDeliveriesPerEntry before the lock is given back. Once the
// interpreter begins to exit, nothing is delivered after the callable in
// progress.
inline constexpr std::size_t kDeliveriesPerEntry = 1024;

// Starts the dispatcher thread, which runs the loop above. Throws
// std::system_error when the system refuses a thread.
std::thread start_dispatcher(EventReceiver receiver, std::shared_ptr<CallbackTable> table,
                             std::shared_ptr<std::atomic<bool>> stop);

}  // namespace kestal_velm
