#include "callback.hpp"

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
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
// The interpreter's exit

namespace {

// How a thread is ended from inside the interpreter: a thread that asks for
// the interpreter lock once the interpreter finalizes is ended by unwinding
// it. Nothing on its way may touch Python.
#if defined(__GLIBCXX__)
using ThreadEnd = abi::__forced_unwind;
#else
struct ThreadEnd {};  // no such unwinding with this library
#endif

std::atomic<bool> g_exiting{false};
bool g_hook_installed = false;  // guarded by the interpreter lock

// Wakes the dispatchers that wait for calls to return, so that they see the
// interpreter exiting (defined with the holds below).
void wake_held_dispatchers();

constexpr auto kExitHook = function("_kestal_velm_exit", [] {
    g_exiting.store(true);
    wake_held_dispatchers();
});

// Where a thread that the interpreter ended stays: for good, holding
// nothing, without using a core.
[[noreturn]] void stay_for_good() noexcept {
    // Never destroyed: the process may end around the threads waiting here.
    static auto* never = new std::pair<std::mutex, std::condition_variable>;
    std::unique_lock lock(never->first);
    for (;;) never->second.wait(lock);
}

}  // namespace

bool install_exit_hook() {
    if (g_hook_installed) return true;
    Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
    if (!atexit) return false;
    Ref hook = Ref::steal(PyCFunction_NewEx(function_def<kExitHook>(), nullptr, nullptr));
    if (!hook) return false;
    Ref done = Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
    if (!done) return false;
    g_hook_installed = true;
    return true;
}

bool python_finishing() noexcept { return g_exiting.load(); }

void take_interpreter_lock_back(PyThreadState* state) noexcept {
    try {
        PyEval_RestoreThread(state);
    } catch (const ThreadEnd&) {
        // The interpreter finalizes and ended this thread on its way to the
        // lock; the unwinding must not reach frames that would touch Python.
        stay_for_good();
    }
}

bool PythonThread::enter() {
    if (python_finishing()) return false;
    if (tstate_) {
        PyEval_RestoreThread(tstate_);
    } else {
        gil_ = PyGILState_Ensure();
        tstate_ = PyThreadState_Get();
    }
    inside_ = true;
    if (python_finishing()) {
        // The interpreter began to exit while this thread waited for the lock.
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
    if (!tstate_ || python_finishing()) return;
    take_interpreter_lock_back(tstate_);
    PyGILState_Release(gil_);  // deletes the thread state and gives the lock back
    tstate_ = nullptr;
}

// ---------------------------------------------------------------------------
// Holding deliveries back

namespace {

struct Holds {
    std::mutex mutex;
    std::condition_variable released;  // the oldest waiting call returned, or the interpreter is exiting
    // The last ticket given; written under `mutex`, read without it as a
    // message is queued.
    std::atomic<std::uint64_t> last_ticket = 0;
    std::set<std::uint64_t> waiting;  // the tickets of the calls that wait
};

// Never destroyed: detached dispatchers may still look at it while the process ends.
Holds& holds() {
    static Holds* h = new Holds;
    return *h;
}

// Whether every call that waited when a message numbered `arrival` was
// queued has returned. Holds::mutex held.
bool free_to_go(const Holds& h, std::uint64_t arrival) {
    return h.waiting.empty() || *h.waiting.begin() > arrival;
}

void wake_held_dispatchers() {
    Holds& h = holds();
    { std::lock_guard lock(h.mutex); }
    h.released.notify_all();
}

}  // namespace

DeliveryHold::DeliveryHold() {
    Holds& h = holds();
    std::lock_guard lock(h.mutex);
    // In the set before the number is given out, so a message numbered with
    // it finds the call waiting.
    ticket_ = h.last_ticket.load() + 1;
    h.waiting.insert(ticket_);
    h.last_ticket.store(ticket_);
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

std::pair<EventSender, EventReceiver> event_channel() {
    return sdk_core::transport::unbounded_channel<kestal::CallbackMessage>(
        [](kestal::CallbackMessage& message) { message.arrival = holds().last_ticket.load(); });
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

void CallbackTable::clear() {
    std::array<Ref, kCallbackSlots> gone;
    {
        std::lock_guard lock(mutex_);
        std::swap(slots_, gone);
    }
}

int CallbackTable::traverse(visitproc visit, void* arg) const {
    // The lock is never held by a thread that waits for the interpreter lock.
    std::lock_guard lock(mutex_);
    for (const Ref& r : slots_) Py_VISIT(r.get());
    return 0;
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

// A callable that gave up the interpreter lock and takes it back once the
// interpreter finalizes ends the dispatcher thread by unwinding it (ThreadEnd
// above): that unwinding passes through here, and nothing on its way may
// touch Python.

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

using Pending = std::deque<kestal::CallbackMessage>;

// How many of the first pending messages no waiting call holds back, waiting
// until the first is free; nullopt once the interpreter is exiting. Without
// the interpreter lock. The messages are numbered in queue order, so those
// free to go come first.
std::optional<std::size_t> wait_until_free(const Pending& pending) {
    Holds& h = holds();
    std::unique_lock lock(h.mutex);
    h.released.wait(lock, [&] { return python_finishing() || free_to_go(h, pending.front().arrival); });
    if (python_finishing()) return std::nullopt;
    std::size_t n = 1;
    while (n < pending.size() && n < kDeliveriesPerEntry && free_to_go(h, pending[n].arrival)) ++n;
    return n;
}

Ending dispatch(EventReceiver& receiver, Pending& pending, PythonThread& python, const CallbackTable& table,
                const std::atomic<bool>& stop) {
    for (;;) {
        if (stop.load()) return Ending::Stopped;
        if (python_finishing()) return Ending::Finishing;
        if (pending.empty()) {
            // Everything queued, in one take; the channel is ours alone.
            if (!receiver.recv_all(pending)) return Ending::Disconnected;
            continue;
        }
        const auto free = wait_until_free(pending);
        if (!free) return Ending::Finishing;
        if (!python.enter()) return Ending::Finishing;
        // The messages go out in arrival order under one acquisition of the
        // interpreter lock; no lock of ours is held while a callable runs.
        // Once the interpreter begins to exit, the callable in progress is
        // the last. The stop flag is read with the interpreter lock held,
        // under which the teardown sets it: nothing goes out after that.
        for (std::size_t n = 0; n < *free; ++n) {
            if (stop.load() || (n > 0 && python_finishing())) break;
            kestal::CallbackMessage message = std::move(pending.front());
            pending.pop_front();
            deliver(std::move(message), table);
        }
        python.leave();
    }
}

// Lets go of the dispatcher's handle to the table without the interpreter
// lock, once the interpreter is finishing. The CoreSDK empties the table with
// the interpreter lock held before it lets go of its own handle, so while it
// holds one the references stay, for its teardown or the collector to
// release (at exit too); a table left to the dispatcher alone is forgotten,
// not released.
void let_go_while_finishing(std::shared_ptr<CallbackTable>& table) noexcept {
    if (table && table.use_count() == 1) table->abandon();
    table.reset();
}

void run_dispatcher(EventReceiver receiver, std::shared_ptr<CallbackTable> table,
                    std::shared_ptr<std::atomic<bool>> stop) {
    PythonThread python;
    Pending pending;
    try {
        const Ending ending = dispatch(receiver, pending, python, *table, *stop);
        pending.clear();
        receiver.reset();  // lets go of the channel
        if (ending == Ending::Finishing) {
            python.abandon();
            let_go_while_finishing(table);
            return;
        }
        if (ending == Ending::Disconnected) KV_LOG(Info, kCallbackTarget, "error: RecvError");
        KV_LOG(Info, kCallbackTarget, "====stop callback loop====");
        // The table may hold the last references to the callables: let go of
        // it with the interpreter lock held.
        if (python.enter()) {
            table.reset();
            python.leave();
        } else {
            python.abandon();
            let_go_while_finishing(table);
        }
    } catch (const ThreadEnd&) {
        // Ended from inside the interpreter, without the interpreter lock.
        python.abandon();
        let_go_while_finishing(table);
        throw;
    }
}

}  // namespace

std::thread start_dispatcher(EventReceiver receiver, std::shared_ptr<CallbackTable> table,
                             std::shared_ptr<std::atomic<bool>> stop) {
    return std::thread([r = std::move(receiver), t = std::move(table), s = std::move(stop)]() mutable {
        try {
            run_dispatcher(std::move(r), std::move(t), std::move(s));
        } catch (const ThreadEnd&) {
            throw;  // the thread ends on its way out
        } catch (...) {
            // A failure here ends this thread only.
        }
    });
}

}  // namespace kestal_velm
