// The callback table and the dispatcher thread inside an embedded
// interpreter: what the callables receive, in which order, and that no
// message, callable or setter can stop or deadlock the dispatcher.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "callback.hpp"
#include "foundation/logger.hpp"

extern "C" PyObject* PyInit__kestal_velm(void);

namespace kv = kestal_velm;
namespace kestal = sdk_core::kestal;
namespace logger = sdk_core::kestal::logger;
using Kind = kestal::SdkEvent::Kind;

namespace {

struct LogLine {
    logger::Level level;
    std::string target;
    std::string message;
};

// The table whose slots the Python function `set_slot(slot, obj)` fills.
kv::CallbackTable* g_table = nullptr;

PyObject* set_slot(PyObject*, PyObject* args) noexcept {
    Py_ssize_t slot = 0;
    PyObject* obj = nullptr;
    if (!PyArg_ParseTuple(args, "nO", &slot, &obj)) return nullptr;
    g_table->set(static_cast<std::size_t>(slot), obj);
    Py_RETURN_NONE;
}

PyMethodDef g_set_slot_def = {"set_slot", &set_slot, METH_VARARGS, nullptr};

class DispatcherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Py_IsInitialized()) {
            PyImport_AppendInittab("_kestal_velm", &PyInit__kestal_velm);
            Py_Initialize();
        }
    }

    void SetUp() override {
        table_ = std::make_shared<kv::CallbackTable>();
        g_table = table_.get();
        stop_ = std::make_shared<std::atomic<bool>>(false);
        auto [tx, rx] = kv::event_channel();
        tx_ = std::move(tx);
        rx_ = std::move(rx);
        globals_ = kv::Ref::steal(PyDict_New());
        kv::Ref builtins = kv::Ref::steal(PyImport_ImportModule("builtins"));
        PyDict_SetItemString(globals_.get(), "__builtins__", builtins.get());
        kv::Ref fn = kv::Ref::steal(PyCFunction_NewEx(&g_set_slot_def, nullptr, nullptr));
        PyDict_SetItemString(globals_.get(), "set_slot", fn.get());
        logger::set_capture([this](logger::Level level, std::string_view target, std::string_view message) {
            std::lock_guard lock(log_mutex_);
            log_.push_back({level, std::string(target), std::string(message)});
        });
    }

    void TearDown() override {
        logger::set_capture(nullptr);
        if (dispatcher_.joinable()) {
            tx_.reset();
            join();
        }
        globals_ = kv::Ref();
        // The test thread holds the interpreter lock here: the table lets go
        // of its references with it.
        table_.reset();
        g_table = nullptr;
    }

    void start() { dispatcher_ = kv::start_dispatcher(std::move(rx_), table_, stop_); }

    void send(kestal::CallbackMessage m) { ASSERT_TRUE(tx_.send(std::move(m)).has_value()); }
    void send_event(Kind k) { send(kestal::CallbackMessage::event(kestal::SdkEvent::of(k))); }

    // Waits for the dispatcher to end, without the interpreter lock so that it can deliver.
    void join() {
        Py_BEGIN_ALLOW_THREADS dispatcher_.join();
        Py_END_ALLOW_THREADS
    }

    // Closes the channel and waits until every message is handled.
    void finish() {
        tx_.reset();
        join();
    }

    void exec(const std::string& code) {
        kv::Ref builtins = kv::Ref::steal(PyImport_ImportModule("builtins"));
        kv::Ref exec_fn = kv::Ref::steal(PyObject_GetAttrString(builtins.get(), "exec"));
        kv::Ref result =
            kv::Ref::steal(PyObject_CallFunction(exec_fn.get(), "sO", code.c_str(), globals_.get()));
        if (!result) {
            PyErr_Print();
            ADD_FAILURE() << "Python failed in:\n" << code;
        }
    }

    PyObject* global(const char* name) { return PyDict_GetItemString(globals_.get(), name); }

    std::vector<LogLine> log_lines() {
        std::lock_guard lock(log_mutex_);
        return log_;
    }

    bool logged(logger::Level level, const std::string& starts_with) {
        for (const LogLine& l : log_lines()) {
            if (l.level == level && l.target == kv::kCallbackTarget && l.message.rfind(starts_with, 0) == 0)
                return true;
        }
        return false;
    }

    std::shared_ptr<kv::CallbackTable> table_;
    std::shared_ptr<std::atomic<bool>> stop_;
    sdk_core::transport::Sender<kestal::CallbackMessage> tx_;
    kv::EventReceiver rx_;
    std::thread dispatcher_;
    kv::Ref globals_;
    std::mutex log_mutex_;
    std::vector<LogLine> log_;
};

kestal::CallbackMessage stock_order_notice(std::optional<std::string> text) {
    kestal::CallbackMessage::StockOrder notice;
    notice.message = std::move(text);
    return {kestal::CallbackMessage::Payload(std::in_place_index<0>, std::move(notice))};
}

// A notice of kind K (0 to 5) carrying `record`.
template <std::size_t K, class R> kestal::CallbackMessage notice(std::optional<std::string> text, R record) {
    std::variant_alternative_t<K, kestal::CallbackMessage::Payload> n;
    n.message = std::move(text);
    n.record = std::move(record);
    return {kestal::CallbackMessage::Payload(std::in_place_index<K>, std::move(n))};
}

}  // namespace

TEST_F(DispatcherTest, EventsReachTheEventCallableAsCodeAndTextInOrder) {
    exec("got = []\ndef on_event(*args, **kwargs):\n    got.append((args, kwargs))\nset_slot(6, on_event)");
    start();
    const std::pair<Kind, const char*> events[] = {
        {Kind::Connected, "('100', 'connected')"},
        {Kind::LoggedIn, "('200', 'logged in')"},
        {Kind::PongMissed, "('301', 'pong missed')"},
        {Kind::Disconnect, "('300', 'disconnect')"},
        {Kind::ManualDisconnect, "('302', 'manual disconnect')"},
    };
    for (const auto& [kind, _] : events) send_event(kind);
    send(kestal::CallbackMessage::event(kestal::SdkEvent::change_pass("請變更密碼")));
    finish();
    std::string expected = "[";
    for (const auto& [_, text] : events) expected += std::string("(") + text + ", {}), ";
    expected += "(('201', '請變更密碼'), {})]";
    exec("assert repr(got) == " + std::string("'''") + expected + "''', repr(got)");
    EXPECT_TRUE(logged(logger::Level::Info, "error: RecvError"));
    EXPECT_TRUE(logged(logger::Level::Info, "====stop callback loop===="));
}

TEST_F(DispatcherTest, FailingCallablesNeverStopTheNextMessage) {
    // Each row is the callable that fails on the first message; before it
    // fails, it hands slot 6 to a recording callable for the later ones.
    const char* first_callables[] = {
        "def first(code, text):\n    raise ValueError('boom')",
        "first = 42",                          // not callable
        "def first(code):\n    pass",          // wrong arity
        "def first(code, text):\n    raise SystemExit(3)",
    };
    for (const char* first : first_callables) {
        SCOPED_TRACE(first);
        SetUp();
        exec(std::string(first) +
             "\nseen = []\ndef second(code, text):\n    seen.append(code)\n"
             "def chain(code, text):\n    set_slot(6, second)\n    return first(code, text)\n"
             "set_slot(6, chain)");
        start();
        send_event(Kind::Connected);
        send_event(Kind::LoggedIn);
        send_event(Kind::Disconnect);
        finish();
        exec("assert seen == ['200', '300'], seen");
        EXPECT_EQ(PyErr_Occurred(), nullptr);
        TearDown();
    }
}

TEST_F(DispatcherTest, ACallableThatSetsItsOwnSlotReplacesItselfForTheNextMessageOnly) {
    // The callable drops the table's only reference to itself while it runs;
    // the dispatcher keeps it alive for the call.
    exec(R"(
calls = []
def later(code, text):
    calls.append(("later", code))
def once(code, text):
    calls.append(("once", code))
    set_slot(6, later)
    set_slot(0, None)
set_slot(6, once)
del once
)");
    start();
    send_event(Kind::Connected);
    send_event(Kind::LoggedIn);
    finish();
    exec("assert calls == [('once', '100'), ('later', '200')], calls");
}

TEST_F(DispatcherTest, EmptySlotsDropTheirMessagesAndRegisteringLaterReplaysNothing) {
    exec("got = []");
    start();
    send_event(Kind::Connected);
    send(stock_order_notice("[x]"));
    // Messages come in order: once the probe has seen "301", the two above
    // are handled (dropped, or at the latest seen by the probe).
    exec(R"(
import threading
early, probed = [], threading.Event()
def probe(code, text):
    if code == "301":
        probed.set()
    else:
        early.append(code)
set_slot(6, probe)
)");
    send_event(Kind::PongMissed);
    exec("assert probed.wait(10)\nset_slot(6, lambda c, t: got.append(c))");
    send_event(Kind::LoggedIn);
    finish();
    exec("assert got == ['200'], got\nassert early in ([], ['100']), early");
}

TEST_F(DispatcherTest, FutOptNoticesReachSlotsThreeToFiveAsTextAndRecordObject) {
    namespace m = sdk_core::kestal::models;
    m::FutOptOrderResult order;
    order.symbol = "TXO";
    order.market_type = m::FutOptMarketType::OptionNight;
    order.details = std::vector<m::FutOptOrderDetail>{{50, "t", 2, std::nullopt, 5.0, 6.0, 6.0, std::nullopt}};
    m::FutOptFilledData fill;
    fill.symbol = "MXF";
    fill.filled_lot = 3;
    // Slot 4 stays empty: its messages are dropped unconverted, as for every
    // slot no callable was put in.
    exec(R"(
got, kept = [], []
def taker(slot):
    def take(t, r):
        kept.append(r)
        got.append((slot, t, type(r).__name__, getattr(r, 'symbol', r)))
    return take
for slot in (3, 5, 6):
    set_slot(slot, taker(slot))
)");
    start();
    send(notice<3>("[E] 錯誤", order));
    send(notice<4>(std::nullopt, order));
    send(notice<5>(std::nullopt, fill));
    send_event(Kind::LoggedIn);
    finish();
    exec("assert got == [(3, '[E] 錯誤', 'FutOptOrderResult', 'TXO'), (5, None, 'FutOptFilledData', 'MXF'),\n"
         "               (6, '200', 'str', 'logged in')], got");
    EXPECT_FALSE(logged(logger::Level::Error, "cannot deliver"));
    // The objects are whole: steps copied out and back in, a setter, the text forms.
    exec(R"(
order, fill = kept[0], kept[1]
step = order.details[0]
order.details = (step, step)
order.price = 1
text = str(order)
assert text.count("FutOptOrderDetail {") == 2 and "    price: 1,\n" in text, text
assert step.before_price == 5.0 and order.details[1].filled_money == 6.0
assert repr(fill).startswith('FutOptFilledData {\n    date: "",\n') and fill.filled_lot == 3
)");
}

TEST_F(DispatcherTest, StockNoticesReachTheirSlotsAsTextAndRecordObject) {
    namespace m = sdk_core::kestal::models;
    m::OrderResult order;
    order.stock_no = "2330";
    order.quantity = 2000;
    m::FilledData fill;
    fill.stock_no = "2317";
    fill.filled_qty = 3;
    exec("got = []\n"
         "for slot in (0, 1, 2):\n"
         "    set_slot(slot, lambda t, r, slot=slot: got.append((slot, t, type(r).__name__, r.stock_no)))");
    start();
    send(notice<0>(std::nullopt, order));
    send(notice<2>("[成交]", fill));
    send(notice<1>("[A]B", order));
    send(notice<0>("x", order));
    finish();
    exec("assert got == [(0, None, 'OrderResult', '2330'), (2, '[成交]', 'FilledData', '2317'),\n"
         "               (1, '[A]B', 'OrderResult', '2330'), (0, 'x', 'OrderResult', '2330')], got");
    EXPECT_FALSE(logged(logger::Level::Error, "cannot deliver"));
}

TEST_F(DispatcherTest, StopFlagEndsTheLoopOnceTheMessageInHandIsDelivered) {
    // The flag is set while the first message is being delivered; senders
    // remain, so only the flag can end the loop.
    exec(R"(
import threading
got, inside, go = [], threading.Event(), threading.Event()
def on_event(code, text):
    got.append(code)
    inside.set()
    go.wait(10)
set_slot(6, on_event)
)");
    start();
    send_event(Kind::Connected);
    exec("assert inside.wait(10)");
    stop_->store(true);
    send_event(Kind::LoggedIn);
    exec("go.set()");
    join();
    exec("assert got == ['100'], got");
    EXPECT_TRUE(logged(logger::Level::Info, "====stop callback loop===="));
    EXPECT_FALSE(logged(logger::Level::Info, "error: RecvError"));
}

TEST_F(DispatcherTest, ANoticeWaitsForTheCallsWaitingAtItsArrivalAndForNoLaterOne) {
    exec(R"(
import threading
got, first_out = [], threading.Event()
def on_order(text, order):
    got.append(text)
    if text == "A":
        first_out.set()
set_slot(0, on_order)
)");
    start();
    std::optional<kv::DeliveryHold> first(std::in_place);
    send(stock_order_notice("A"));                          // arrives while the first call waits
    std::optional<kv::DeliveryHold> second(std::in_place);  // a call that starts after it
    send(stock_order_notice("B"));                          // arrives while both wait
    exec("assert not first_out.wait(0.2) and got == [], got");
    first.reset();
    // "A" goes out though the second call still waits; "B" waits for it.
    exec("assert first_out.wait(10) and got == ['A'], got");
    second.reset();
    finish();
    exec("assert got == ['A', 'B'], got");
}

TEST_F(DispatcherTest, AQueuedMessageGoesOutWhenTheCallThatStartedAfterItReturns) {
    // A call starts while a message still sits in the channel and the
    // dispatcher sleeps on it; nothing else arrives. The message does not
    // wait for that call, and must not wait for any later message either.
    exec(R"(
import threading
got, out = [], threading.Event()
def on_order(text, order):
    got.append(text)
    out.set()
set_slot(0, on_order)
)");
    start();
    for (int i = 0; i < 200; ++i) {
        const std::string text = std::to_string(i);
        send(stock_order_notice(text));
        { kv::DeliveryHold call; }
        exec("assert out.wait(10), got\nout.clear()\nassert got[-1] == '" + text + "', got");
        if (HasFailure()) return;
    }
    finish();
    exec("assert got == [str(i) for i in range(200)], got");
}

TEST_F(DispatcherTest, TheLastHolderOfTheTableReleasesTheCallables) {
    exec(R"(
import weakref
class Listener:
    def __call__(self, code, text):
        pass
listener = Listener()
ref = weakref.ref(listener)
set_slot(6, listener)
del listener
)");
    start();
    table_.reset();  // the dispatcher now holds the last handle
    g_table = nullptr;
    send_event(Kind::LoggedIn);
    finish();  // the dispatcher lets go of the table on its way out
    exec("import gc\ngc.collect()\nassert ref() is None");
}
