#include "callback.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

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
    std::condition_variable idle;
    std::size_t inside = 0;
    bool closed = false;
    bool hook_installed = false;  // guarded by the interpreter lock
};

// Never destroyed: detached threads may still look at it while the process ends.
Gate& gate() {
    static Gate* g = new Gate;
    return *g;
}

constexpr auto kCloseGate = function("_kestal_velm_exit", [] {
    Gate& g = gate();
    {
        std::lock_guard lock(g.mutex);
        g.closed = true;
    }
    // Threads that got in before the gate closed may be waiting for the
    // interpreter lock; let them finish.
    WithoutGil nogil;
    std::unique_lock lock(g.mutex);
    g.idle.wait(lock, [&] { return g.inside == 0; });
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

bool python_finishing() noexcept {
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    return g.closed;
}

PythonEntry::PythonEntry() {
    Gate& g = gate();
    {
        std::lock_guard lock(g.mutex);
        if (g.closed) return;
        ++g.inside;
    }
    state_ = PyGILState_Ensure();
    entered_ = true;
}

PythonEntry::~PythonEntry() {
    if (!entered_) return;
    PyGILState_Release(state_);
    Gate& g = gate();
    bool last;
    {
        std::lock_guard lock(g.mutex);
        last = --g.inside == 0;
    }
    if (last) g.idle.notify_all();
}

namespace {

bool gate_in() {
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    if (g.closed) return false;
    ++g.inside;
    return true;
}

void gate_out() {
    Gate& g = gate();
    bool last;
    {
        std::lock_guard lock(g.mutex);
        last = --g.inside == 0;
    }
    if (last) g.idle.notify_all();
}

}  // namespace

bool PythonThread::enter() {
    if (!gate_in()) return false;
    if (tstate_) {
        PyEval_RestoreThread(tstate_);
    } else {
        gil_ = PyGILState_Ensure();
        tstate_ = PyThreadState_Get();
    }
    inside_ = true;
    return true;
}

void PythonThread::leave() {
    if (!inside_) return;
    inside_ = false;
    tstate_ = PyEval_SaveThread();
    gate_out();
}

PythonThread::~PythonThread() {
    if (inside_) leave();
    if (!tstate_ || !gate_in()) return;
    PyEval_RestoreThread(tstate_);
    PyGILState_Release(gil_);  // deletes the thread state and gives the lock back
    tstate_ = nullptr;
    gate_out();
}

// ---------------------------------------------------------------------------
// Holding deliveries back

namespace {

struct Holds {
    std::mutex mutex;
    std::condition_variable released;
    std::size_t count = 0;
};

// Never destroyed, like the gate.
Holds& holds() {
    static Holds* h = new Holds;
    return *h;
}

}  // namespace

DeliveryHold::DeliveryHold() noexcept {
    Holds& h = holds();
    std::lock_guard lock(h.mutex);
    ++h.count;
}

DeliveryHold::~DeliveryHold() {
    Holds& h = holds();
    bool last;
    {
        std::lock_guard lock(h.mutex);
        last = --h.count == 0;
    }
    if (last) h.released.notify_all();
}

void wait_while_deliveries_held() {
    Holds& h = holds();
    std::unique_lock lock(h.mutex);
    h.released.wait(lock, [&] { return h.count == 0; });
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
        Ref result = Ref::steal(PyObject_Call(callable.get(), args.get(), nullptr));
        if (!result) PyErr_Clear();  // the callable's exception is not ours to report
    } catch (const std::exception& e) {
        if (PyErr_Occurred()) PyErr_Clear();
        KV_LOG(Error, kCallbackTarget, "cannot deliver message of kind {}: {}", kind, e.what());
    } catch (...) {
        if (PyErr_Occurred()) PyErr_Clear();
        KV_LOG(Error, kCallbackTarget, "cannot deliver message of kind {}", kind);
    }
}

void run_dispatcher(EventReceiver receiver, std::shared_ptr<CallbackTable> table,
                    std::shared_ptr<std::atomic<bool>> stop) {
    bool finishing = false;
    PythonThread python;
    std::deque<kestal::CallbackMessage> batch;
    for (;;) {
        if (stop->load()) break;
        if (batch.empty()) {
            if (!receiver.recv_all(batch)) {
                // Every sender is gone: nothing can arrive any more.
                if (python_finishing()) {
                    finishing = true;
                    break;
                }
                KV_LOG(Info, kCallbackTarget, "error: RecvError");
                break;
            }
        }
        wait_while_deliveries_held();
        if (!python.enter()) {
            finishing = true;
            break;
        }
        // The messages go out in arrival order under one acquisition of the
        // interpreter lock; no lock of ours is held while a callable runs.
        for (std::size_t n = 0; n < kDeliveriesPerEntry && !batch.empty(); ++n) {
            if (n > 0 && stop->load()) break;
            kestal::CallbackMessage message = std::move(batch.front());
            batch.pop_front();
            deliver(std::move(message), *table);
        }
        python.leave();
    }
    batch.clear();
    receiver.reset();
    if (finishing) {
        python.abandon();
        table->abandon();
        return;
    }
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

std::thread start_dispatcher(EventReceiver receiver, std::shared_ptr<CallbackTable> table,
                             std::shared_ptr<std::atomic<bool>> stop) {
    return std::thread(
        [rx = std::move(receiver), t = std::move(table), s = std::move(stop)]() mutable noexcept {
            try {
                run_dispatcher(std::move(rx), std::move(t), std::move(s));
            } catch (...) {
                // A failure here ends this thread only.
            }
        });
}

}  // namespace kestal_velm
