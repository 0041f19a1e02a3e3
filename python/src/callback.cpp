#include "callback.hpp"

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/logger.hpp"
#include "method.hpp"
#include "py_records.hpp"
#include "sdk_handle.hpp"

namespace kestal_velm {

namespace kestal = sdk_core::kestal;

// ---------------------------------------------------------------------------
// The gate

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable taken;      // a thread that passed the gate holds the interpreter lock
    std::condition_variable never;      // what a thread left out waits on
    std::size_t entering = 0;           // passed the gate, not yet holding the interpreter lock
    std::atomic<bool> closed = false;
    std::thread::id finishing_thread;   // the thread that ran the exit hook
    bool hook_installed = false;        // guarded by the interpreter lock
};

// Never destroyed: detached threads may still look at it while the process ends.
Gate& gate() {
    static Gate* g = new Gate;
    return *g;
}

// Passes the gate on the way to the interpreter lock; false once it is closed.
bool gate_in() {
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    if (g.closed.load()) return false;
    ++g.entering;
    return true;
}

// The thread that passed the gate now holds the interpreter lock.
void gate_out() {
    Gate& g = gate();
    bool last;
    {
        std::lock_guard lock(g.mutex);
        last = --g.entering == 0;
    }
    if (last) g.taken.notify_all();
}

// Wakes the dispatchers that wait for calls to end, so that they see the
// gate closed (defined with the holds below).
void wake_held_dispatchers();

constexpr auto kCloseGate = function("_kestal_velm_exit", [] {
    Gate& g = gate();
    {
        std::lock_guard lock(g.mutex);
        g.closed.store(true);
        g.finishing_thread = std::this_thread::get_id();
    }
    wake_held_dispatchers();
    // Threads that passed the gate before it closed may be waiting for the
    // interpreter lock; let them have it.
    WithoutGil nogil;
    std::unique_lock lock(g.mutex);
    g.taken.wait(lock, [&] { return g.entering == 0; });
});

}  // namespace

bool install_exit_hook() {
    Gate& g = gate();
    if (g.hook_installed) return true;
    Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
    if (!atexit) return false;
    Ref hook = Ref::steal(PyCFunction_NewEx(function_def<kCloseGate>(), nullptr, nullptr));
    if (!hook) return false;
    Ref done = Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
    if (!done) return false;
    g.hook_installed = true;
    return true;
}

bool python_finishing() noexcept { return gate().closed.load(); }

void take_interpreter_lock_back(PyThreadState* state) noexcept {
    Gate& g = gate();
    bool passed = false;
    {
        std::unique_lock lock(g.mutex);
        if (!g.closed.load()) {
            ++g.entering;
            passed = true;
        } else if (g.finishing_thread != std::this_thread::get_id()) {
            // Left out for good; the process ends around this thread.
            g.never.wait(lock, [] { return false; });
        }
    }
    PyEval_RestoreThread(state);
    if (passed) gate_out();
}

bool PythonThread::enter() {
    if (!gate_in()) return false;
    if (tstate_) {
        PyEval_RestoreThread(tstate_);
    } else {
        gil_ = PyGILState_Ensure();
        tstate_ = PyThreadState_Get();
    }
    gate_out();
    inside_ = true;
    if (python_finishing()) {
        // The gate closed while this thread waited for the lock.
        leave();
        return false;
    }
    return true;
}

void PythonThread::leave() {
    if (!inside_) return;
    inside_ = false;
    tstate_ = PyEval_SaveThread();
}

PythonThread::~PythonThread() {
    if (inside_) leave();
    if (!tstate_ || !gate_in()) return;
    PyEval_RestoreThread(tstate_);
    gate_out();
    PyGILState_Release(gil_);  // deletes the thread state and gives the lock back
    tstate_ = nullptr;
}

// ---------------------------------------------------------------------------
// Holding deliveries back

namespace {

// Messages taken out of a channel together, and the last ticket given when
// they were: they wait for the calls holding tickets up to `stamp`.
struct Run {
    std::uint64_t stamp = 0;
    std::deque<kestal::CallbackMessage> messages;
};

// A dispatcher as the holds see it: its channel and the messages taken out
// of it that wait for calls. It is where the calls that start find it from
// its construction, before the dispatcher thread runs (so that no message
// goes unstamped), until it is withdrawn, at the latest on destruction.
struct DispatcherQueue {
    explicit DispatcherQueue(EventReceiver r);
    ~DispatcherQueue() { withdraw(); }
    DispatcherQueue(const DispatcherQueue&) = delete;
    DispatcherQueue& operator=(const DispatcherQueue&) = delete;
    void withdraw() noexcept;

    EventReceiver receiver;
    bool registered = false;    // guarded by Holds::mutex
    std::list<Run> pending;     // guarded by Holds::mutex
    bool disconnected = false;  // every sender is gone; guarded by Holds::mutex

    // Moves the messages queued in the channel to the pending runs, stamped
    // `stamp`. Holds::mutex held.
    void take_arrived(std::uint64_t stamp) {
        if (disconnected) return;
        pending.emplace_back(Run{stamp, {}});
        const auto got = receiver.recv_all_until(pending.back().messages, std::chrono::steady_clock::time_point{});
        if (!got) {
            pending.pop_back();
            if (got.error() == sdk_core::transport::RecvError::Disconnected) disconnected = true;
        }
    }
};

struct Holds {
    std::mutex mutex;
    std::condition_variable released;  // the oldest waiting call returned, or the gate closed
    std::uint64_t last_ticket = 0;
    std::set<std::uint64_t> waiting;  // the tickets of the calls that wait
    std::vector<DispatcherQueue*> dispatchers;
};

// Never destroyed, like the gate.
Holds& holds() {
    static Holds* h = new Holds;
    return *h;
}

DispatcherQueue::DispatcherQueue(EventReceiver r) : receiver(std::move(r)) {
    Holds& h = holds();
    std::lock_guard lock(h.mutex);
    h.dispatchers.push_back(this);
    registered = true;
}

void DispatcherQueue::withdraw() noexcept {
    Holds& h = holds();
    std::lock_guard lock(h.mutex);
    if (!registered) return;
    std::erase(h.dispatchers, this);
    registered = false;
}

// Whether every call that waited when messages stamped `stamp` arrived has
// returned. Holds::mutex held.
bool free_to_go(const Holds& h, std::uint64_t stamp) { return h.waiting.empty() || *h.waiting.begin() > stamp; }

void wake_held_dispatchers() {
    Holds& h = holds();
    { std::lock_guard lock(h.mutex); }
    h.released.notify_all();
}

}  // namespace

DeliveryHold::DeliveryHold() {
    Holds& h = holds();
    std::lock_guard lock(h.mutex);
    // What has arrived so far does not wait for this call.
    for (DispatcherQueue* d : h.dispatchers) d->take_arrived(h.last_ticket);
    h.waiting.insert(h.last_ticket + 1);
    ticket_ = ++h.last_ticket;
}

DeliveryHold::~DeliveryHold() {
    Holds& h = holds();
    bool oldest;
    {
        std::lock_guard lock(h.mutex);
        oldest = *h.waiting.begin() == ticket_;
        h.waiting.erase(ticket_);
    }
    if (oldest) h.released.notify_all();
}

// ---------------------------------------------------------------------------
// The table

void CallbackTable::set(std::size_t slot, PyObject* callable) {
    Ref fresh = callable == Py_None ? Ref() : Ref::borrow(callable);
    {
        std::lock_guard lock(mutex_);
        std::swap(slots_.at(slot), fresh);
    }
    // `fresh` now holds the old reference; it goes here, outside the lock.
}

Ref CallbackTable::get(std::size_t slot) const {
    std::lock_guard lock(mutex_);
    return slots_.at(slot);
}

void CallbackTable::abandon() noexcept {
    std::lock_guard lock(mutex_);
    for (Ref& r : slots_) r.release();
}

// ---------------------------------------------------------------------------
// Arguments

namespace {

// The Python objects of the pushed records. An object that cannot be made
// leaves its message undeliverable (the dispatcher logs and drops it).
PyObject* push_record_object(kestal::models::OrderResult&& record) { return into_py_object(std::move(record)); }
PyObject* push_record_object(kestal::models::FilledData&& record) { return into_py_object(std::move(record)); }
PyObject* push_record_object(kestal::models::FutOptOrderResult&& record) { return into_py_object(std::move(record)); }
PyObject* push_record_object(kestal::models::FutOptFilledData&& record) { return into_py_object(std::move(record)); }

PyObject* pair(Ref first, Ref second) {
    if (!first || !second) return nullptr;
    return PyTuple_Pack(2, first.get(), second.get());
}

struct ArgumentMaker {
    PyObject* operator()(kestal::SdkEvent&& event) const {
        return pair(Ref::steal(text_to_py(event.code())), Ref::steal(text_to_py(event.display())));
    }
    template <std::size_t Kind, class R> PyObject* operator()(kestal::PushNotice<Kind, R>&& notice) const {
        Ref text = Ref::steal(to_py(notice.message));
        if (!text) return nullptr;
        return pair(std::move(text), Ref::steal(push_record_object(std::move(notice.record))));
    }
};

// The text of the pending Python error, which is cleared.
std::string take_error_text() {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
    if (!v) return "(no error)";
    std::string text = type_qualname(v.get());
    if (const auto s = str_text(v.get())) {
        text += ": ";
        text += *s;
    }
    PyErr_Clear();
    return text;
}

}  // namespace

PyObject* callback_arguments(kestal::CallbackMessage message) {
    return std::visit(ArgumentMaker{}, std::move(message.payload));
}

// ---------------------------------------------------------------------------
// Delivery

namespace {

// How a thread is ended from inside the interpreter: a callable that gave up
// the interpreter lock and takes it back once the interpreter has finished
// ends the thread by unwinding it. That unwinding must pass through here
// (it is not an error of ours), and nothing on its way may touch Python.
#if defined(__GLIBCXX__)
using ThreadEnd = abi::__forced_unwind;
#else
struct ThreadEnd {};  // no such unwinding with this library
#endif

// Calls `callable(*args)` and releases both references and the result; a
// raised exception is discarded. Interpreter lock held. Should the thread
// be ended inside the call, nothing is released: the references belong to
// an interpreter that has finished.
void call_and_release(PyObject* callable, PyObject* args) {
    PyObject* result = PyObject_Call(callable, args, nullptr);
    if (result) Py_DECREF(result);
    else PyErr_Clear();  // the callable's exception is not ours to report
    Py_DECREF(args);
    Py_DECREF(callable);
}

}  // namespace

void deliver(kestal::CallbackMessage message, const CallbackTable& table) {
    const std::size_t kind = message.kind();
    try {
        Ref callable = table.get(kind);
        if (!callable) return;  // nobody listens: dropped unconverted
        Ref args = Ref::steal(callback_arguments(std::move(message)));
        if (!args) {
            const std::string why = take_error_text();
            KV_LOG(Error, kCallbackTarget, "cannot deliver message of kind {}: {}", kind, why);
            return;
        }
        call_and_release(callable.release(), args.release());
    } catch (const ThreadEnd&) {
        throw;
    } catch (const std::exception& e) {
        if (PyErr_Occurred()) PyErr_Clear();
        KV_LOG(Error, kCallbackTarget, "cannot deliver message of kind {}: {}", kind, e.what());
    } catch (...) {
        if (PyErr_Occurred()) PyErr_Clear();
        KV_LOG(Error, kCallbackTarget, "cannot deliver message of kind {}", kind);
    }
}

namespace {

enum class Ending { Stopped, Disconnected, Finishing };

// The messages no waiting call holds back, moved from the queue's pending
// runs to `ready`, waiting for them first. Without the interpreter lock.
std::optional<Ending> wait_for_ready(DispatcherQueue& queue, std::list<Run>& ready) {
    Holds& h = holds();
    std::unique_lock lock(h.mutex);
    for (;;) {
        if (python_finishing()) return Ending::Finishing;
        queue.take_arrived(h.last_ticket);
        if (!queue.pending.empty()) {
            if (free_to_go(h, queue.pending.front().stamp)) break;
            h.released.wait(lock);  // until a call returns
            continue;
        }
        if (queue.disconnected) return Ending::Disconnected;
        lock.unlock();
        (void)queue.receiver.wait_until(std::chrono::steady_clock::time_point::max());
        lock.lock();
    }
    auto end = queue.pending.begin();
    while (end != queue.pending.end() && free_to_go(h, end->stamp)) ++end;
    ready.splice(ready.end(), queue.pending, queue.pending.begin(), end);
    return std::nullopt;
}

Ending dispatch(DispatcherQueue& queue, std::list<Run>& ready, PythonThread& python, const CallbackTable& table,
                const std::atomic<bool>& stop) {
    for (;;) {
        if (stop.load()) return Ending::Stopped;
        if (ready.empty()) {
            if (auto ending = wait_for_ready(queue, ready)) return *ending;
        }
        if (!python.enter()) return Ending::Finishing;
        // The messages go out in arrival order under one acquisition of the
        // interpreter lock; no lock of ours is held while a callable runs.
        // Once the interpreter begins to finish, the callable in progress
        // is the last.
        for (std::size_t n = 0; n < kDeliveriesPerEntry && !ready.empty(); ++n) {
            if (n > 0 && (stop.load() || python_finishing())) break;
            Run& run = ready.front();
            kestal::CallbackMessage message = std::move(run.messages.front());
            run.messages.pop_front();
            if (run.messages.empty()) ready.pop_front();
            deliver(std::move(message), table);
        }
        python.leave();
    }
}

}  // namespace

namespace {

void run_dispatcher(std::unique_ptr<DispatcherQueue> queue, std::shared_ptr<CallbackTable> table,
                    std::shared_ptr<std::atomic<bool>> stop) {
    PythonThread python;
    std::list<Run> ready;
    Ending ending = Ending::Stopped;
    try {
        ending = dispatch(*queue, ready, python, *table, *stop);
    } catch (const ThreadEnd&) {
        // Ended from inside the interpreter, without the interpreter lock.
        python.abandon();
        table->abandon();
        throw;
    }
    queue->withdraw();
    ready.clear();
    queue.reset();  // lets go of the channel
    if (ending == Ending::Finishing) {
        python.abandon();
        table->abandon();
        return;
    }
    if (ending == Ending::Disconnected) KV_LOG(Info, kCallbackTarget, "error: RecvError");
    KV_LOG(Info, kCallbackTarget, "====stop callback loop====");
    // The table may hold the last references to the callables: let go of it
    // with the interpreter lock held.
    if (python.enter()) {
        table.reset();
        python.leave();
    } else {
        python.abandon();
        table->abandon();
    }
    table.reset();
}

}  // namespace

std::thread start_dispatcher(EventReceiver receiver, std::shared_ptr<CallbackTable> table,
                             std::shared_ptr<std::atomic<bool>> stop) {
    auto queue = std::make_unique<DispatcherQueue>(std::move(receiver));
    return std::thread([q = std::move(queue), t = std::move(table), s = std::move(stop)]() mutable {
        try {
            run_dispatcher(std::move(q), std::move(t), std::move(s));
        } catch (const ThreadEnd&) {
            throw;  // the thread ends on its way out
        } catch (...) {
            // A failure here ends this thread only.
        }
    });
}

}  // namespace kestal_velm
