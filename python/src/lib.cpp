// The extension module `_kestal_velm`: its entry point, the registration of
// its classes, `version()`, `TarvoRealtime` and `CoreSDK`.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "callback.hpp"
#include "accounting.hpp"
#include "stock.hpp"
#include "kestal/constants.hpp"
#include "foundation/logger.hpp"
#include "kestal/settings.hpp"
#include "method.hpp"
#include "py_condition_inputs.hpp"
#include "py_enums.hpp"
#include "py_model.hpp"
#include "sdk_handle.hpp"
#include "stubs.hpp"

namespace kestal_velm {

// The market-data service's three fixed URLs, as static methods.
struct TarvoRealtime {};

template <> struct PyClass<TarvoRealtime> {
    static constexpr std::string_view python_name = "TarvoRealtime";
    static ClassSpec spec();
};

// ---------------------------------------------------------------------------
// CoreSDK

// The session object a program makes first: the core SDK behind its lock,
// the callback table, the dispatcher's stop flag and thread.
//
// Ownership: the core SDK is shared with the `Stock` and `Accounting` objects
// handed out; the last of them to go releases it, which closes the
// connection and ends its threads and the event listener. The dispatcher
// thread owns the event channel's receiver and its own handles to the table
// and the stop flag; it ends after the teardown once its receive returns
// (the last event sender gone with the core SDK, or a message, which it no
// longer delivers).
//
// The callables are the object's references for the garbage collector: an
// object whose callables lead back to it (an owner's bound methods) is
// collected as any Python object, and torn down as on a plain drop.
struct CoreSdk {
    SdkPtr sdk;
    std::shared_ptr<CallbackTable> callbacks;
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread dispatcher;

    CoreSdk(SdkPtr s, std::shared_ptr<CallbackTable> c, std::shared_ptr<std::atomic<bool>> f, std::thread t) noexcept
        : sdk(std::move(s)), callbacks(std::move(c)), stop(std::move(f)), dispatcher(std::move(t)) {}
    CoreSdk(CoreSdk&&) noexcept = default;

    // Teardown, with the interpreter lock held: the dispatcher is told to
    // stop (it reads the flag before each delivery, with the interpreter
    // lock; when this drops the last handle to the core SDK the event channel
    // closes, which wakes it), the callables go, the handles go, the thread
    // is let go of without a join. No callable runs after this.
    ~CoreSdk() {
        if (stop) stop->exchange(true);
        if (callbacks) callbacks->clear();
        release_sdk(sdk);
        callbacks.reset();
        stop.reset();
        if (dispatcher.joinable()) dispatcher.detach();
    }
};

template <> struct PyClass<CoreSdk> {
    static constexpr std::string_view python_name = "CoreSDK";
    static ClassSpec spec();
};

namespace {

namespace kestal = sdk_core::kestal;
namespace m = sdk_core::kestal::models;
namespace settings = sdk_core::kestal::settings;

// The error's display text as a ValueError.
std::nullptr_t raise_value_error(const kestal::Error& error) { return raise(PyExc_ValueError, error.display()); }

PyObject* accounts_to_py(std::vector<m::CoreAccount> accounts) {
    std::vector<Account> records;
    records.reserve(accounts.size());
    for (m::CoreAccount& a : accounts) {
        records.push_back(Account{std::move(a.name), std::move(a.branch_no), std::move(a.account),
                                  std::move(a.account_type)});
    }
    return vec_into_py_list(std::move(records));
}

// A login's result: the accounts on success, the error's text on failure;
// null when the SDK lock was broken.
PyObject* login_result(std::optional<kestal::Result<std::vector<m::CoreAccount>>> accounts) {
    if (!accounts) return nullptr;
    if (!*accounts) return failure_result(accounts->error().display());
    Ref list = Ref::steal(accounts_to_py(std::move(**accounts)));
    if (!list) return nullptr;
    return success_result(std::move(list));
}

// The test seam of the Python tests: the environment variable
// "KV_TEST_TIMINGS" shortens the heartbeat, the handshakes and the call
// time-out, as comma-separated "name=milliseconds" pairs. Names: call_timeout,
// idle_timeout and the fields of the connection's timings. Unset, every
// value is the production one; a malformed value fails the constructor.
std::optional<kestal::KestalSdk::Options> options_from_environment(std::string& error) {
    kestal::KestalSdk::Options options;
    const char* given = std::getenv("KV_TEST_TIMINGS");
    if (given == nullptr) return options;
    auto& t = options.timings;
    const std::pair<std::string_view, std::function<void(std::chrono::milliseconds)>> fields[] = {
        {"call_timeout", [&](auto v) { options.call_timeout = v; }},
        {"idle_timeout", [&](auto v) { options.idle_timeout = v; }},
        {"tcp_connect", [&](auto v) { t.tcp_connect = v; }},
        {"handshake", [&](auto v) { t.handshake = v; }},
        {"closing", [&](auto v) { t.closing = v; }},
        {"ping_interval", [&](auto v) { t.ping_interval = v; }},
        {"pong_check", [&](auto v) { t.pong_check = v; }},
        {"pong_clock_tick", [&](auto v) { t.pong_clock_tick = v; }},
    };
    std::string_view rest(given);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view pair = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto eq = pair.find('=');
        const std::string_view name = pair.substr(0, eq);
        long long ms = 0;
        const char* end = pair.data() + pair.size();
        const auto digits = eq == std::string_view::npos ? end : pair.data() + eq + 1;
        const auto parsed = std::from_chars(digits, end, ms);
        const auto field = std::find_if(std::begin(fields), std::end(fields),
                                        [&](const auto& f) { return f.first == name; });
        if (eq == std::string_view::npos || parsed.ec != std::errc() || parsed.ptr != end || ms <= 0 ||
            field == std::end(fields)) {
            error = "KV_TEST_TIMINGS: bad entry \"" + std::string(pair) + "\"";
            return std::nullopt;
        }
        field->second(std::chrono::milliseconds(ms));
    }
    return options;
}

PyObject* new_core_sdk(PyTypeObject* type, std::optional<std::string> url) {
    // A logger installed by an earlier CoreSDK stays; so does one that
    // cannot be installed.
    (void)kestal::logger::setup_logger(2);
    if (!install_exit_hook()) return nullptr;

    std::string bad_options;
    auto options = options_from_environment(bad_options);
    if (!options) return raise(PyExc_ValueError, bad_options);
    auto [events, receiver] = event_channel();
    const std::string target = url ? *url : kestal::settings::default_trading_url();
    std::optional<kestal::Result<std::unique_ptr<kestal::KestalSdk>>> made;
    DeliveryHold hold;
    {
        // Connecting waits on the network.
        WithoutGil nogil;
        made.emplace(
            kestal::KestalSdk::create(target, std::string(kestal::kSdkVersion), std::move(events), *options));
    }
    if (!*made) return raise_value_error(made->error());

    SdkPtr sdk = std::make_shared<LockedSdk>(std::move(**made));
    made.reset();
    auto table = std::make_shared<CallbackTable>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::thread dispatcher;
    try {
        dispatcher = start_dispatcher(std::move(receiver), table, stop);
    } catch (const std::system_error& e) {
        release_sdk(sdk);
        return raise_internal(std::string("failed to spawn thread: ") + e.what());
    }
    return new_py_object_in_subtype(CoreSdk(std::move(sdk), std::move(table), std::move(stop), std::move(dispatcher)),
                                    type);
}

int core_sdk_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Py_VISIT(Py_TYPE(self));
    const CoreSdk& value = record_of<CoreSdk>(self);
    return value.callbacks ? value.callbacks->traverse(visit, arg) : 0;
}

int core_sdk_clear(PyObject* self) noexcept {
    CoreSdk& value = record_of<CoreSdk>(self);
    if (value.callbacks) value.callbacks->clear();
    return 0;
}

template <std::size_t Slot> void set_callback(const CoreSdk& self, PyObject* callback) {
    self.callbacks->set(Slot, callback);
}

template <class Client> PyObject* client_getter(PyObject* self, void*) noexcept {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        auto borrowed = SharedBorrow<CoreSdk>::take(self);
        if (!borrowed) return nullptr;
        return into_py_object(Client(borrowed->sdk));
    });
}

constexpr const char* kLoginDoc =
    "Login Kestal Velm with Your Account\n"
    "\n"
    "Args:\n"
    "personal_id( string ) : Your kestal account ID.\n"
    "password ( string ) : Your kestal account password\n"
    "cert_path ( string ) : Your certification path where you store\n"
    "cert_pass ( string ) : Your certification password\n"
    "\n"
    "Returns:\n"
    "A object  having account information ( if it  have multiple account, it will return multiple account)\n"
    "\n"
    "For example :\n"
    "Result {\n"
    "  is_success: True,\n"
    "  message: None,\n"
    "  data: [Account {\n"
    "    name: \"王小明\",\n"
    "    account: \"1234567\",\n"
    "    branch_no: \"6460\",\n"
    "    account_type: \"stock\",\n"
    "}, Account {\n"
    "    name: \"王小明\",\n"
    "    account: \"7654321\",\n"
    "    branch_no: \"6460\",\n"
    "    account_type: \"stock\",\n"
    "}]\n"
    "}\n"
    " ";

constexpr auto kCoreSdkCallables = std::tuple{
    constructor<CoreSdk>(&new_core_sdk, args(opt("url"))),
    method(
        "login",
        [](const CoreSdk& self, std::string personal_id, std::string pass, std::string cert_path,
           std::optional<std::string> cert_pass) -> PyObject* {
            return login_result(call_core(self.sdk, [&](kestal::KestalSdk& sdk) {
                return sdk.login(personal_id, pass, cert_path, cert_pass);
            }));
        },
        args("personal_id", "pass", "cert_path", opt("cert_pass")), kLoginDoc)
        .returns("CustomReturnType[list[Account]]"),
    method(
        "dma_login",
        [](const CoreSdk& self, std::string personal_id, std::string pass) -> PyObject* {
            return login_result(
                call_core(self.sdk, [&](kestal::KestalSdk& sdk) { return sdk.dma_login(personal_id, pass); }));
        },
        args("personal_id", "pass"))
        .returns("CustomReturnType[list[Account]]"),
    method("logout",
           [](const CoreSdk& self) -> PyObject* {
               // A call that waits for its reply may hold the SDK lock: the
               // connection's closing starts first, so that call ends with
               // the reply the server sent before it saw the Close, or with
               // the connection, and logout never waits longer.
               auto done = call_core(self.sdk, [](kestal::KestalSdk& sdk) { return sdk.finish_logout(); },
                                     WaitingCalls::End);
               if (!done) return nullptr;
               return PyBool_FromLong(*done ? 1 : 0);
           })
        .returns("bool"),
    method("exchange_realtime_token",
           [](const CoreSdk& self) -> PyObject* {
               auto token = call_core(self.sdk, [](kestal::KestalSdk& sdk) { return sdk.exchange_realtime_token(); });
               if (!token) return nullptr;
               if (!*token) return raise_value_error(token->error());
               return text_to_py(**token);
           })
        .returns("str"),
    method("recover_event_data",
           [](const CoreSdk& self) -> PyObject* {
               auto done = call_core(self.sdk, [](kestal::KestalSdk& sdk) { return sdk.recover_event_data(); });
               if (!done) return nullptr;
               if (!*done) return raise_value_error(done->error());
               Py_RETURN_NONE;
           })
        .returns("None"),
    method("set_on_order", &set_callback<kOnOrderSlot>, args("callback"))
        .taking("Callable[[str | None, OrderResult], object] | None"),
    method("set_on_order_changed", &set_callback<kOnOrderChangedSlot>, args("callback"))
        .taking("Callable[[str | None, OrderResult], object] | None"),
    method("set_on_filled", &set_callback<kOnFilledSlot>, args("callback"))
        .taking("Callable[[str | None, FilledData], object] | None"),
    method("set_on_event", &set_callback<kOnEventSlot>, args("callback")).taking("Callable[[str, str], object] | None"),
};

constexpr auto kTarvoRealtimeCallables = std::tuple{
    static_method("realtime_rest_url", &settings::realtime_rest_url),
    static_method("realtime_ws_normal_url", &settings::realtime_ws_normal_url),
    static_method("realtime_ws_speed_url", &settings::realtime_ws_speed_url),
};

}  // namespace

ClassSpec PyClass<CoreSdk>::spec() {
    ClassSpec s;
    s.name = std::string(python_name);
    s.subclassable = true;
    s.traverse = &core_sdk_traverse;
    s.clear = &core_sdk_clear;
    s.attributes = {
        AttributeSpec{"stock", nullptr, &client_getter<Stock>, nullptr, "Stock", {}},
        AttributeSpec{"accounting", nullptr, &client_getter<Accounting>, nullptr, "Accounting", {}},
    };
    declare<kCoreSdkCallables>(s);
    return s;
}

ClassSpec PyClass<TarvoRealtime>::spec() {
    ClassSpec s;
    s.name = std::string(python_name);
    declare<kTarvoRealtimeCallables>(s);
    return s;
}

namespace {

std::atomic<bool> g_initialised{false};

constexpr auto kVersion =
    function("version", [] { return text_to_py(sdk_core::kestal::kSdkVersion); }).returns("str");

PyObject* make_version() {
    Ref module_name = Ref::steal(PyUnicode_FromString("_kestal_velm"));
    if (!module_name) return nullptr;
    return PyCFunction_NewEx(function_def<kVersion>(), nullptr, module_name.get());
}

template <class T> PyObject* make_class() {
    PyTypeObject* type = type_object<T>();
    if (type == nullptr) return nullptr;
    Py_INCREF(type);
    return reinterpret_cast<PyObject*>(type);
}

struct Registration {
    const char* name;
    PyObject* (*make)();  // new reference, or null with the error set
    std::string (*stub)();
};

std::string version_stub() { return "\ndef version" + function_stub<kVersion>() + ": ...\n"; }

template <class T> std::string registered_stub() { return class_stub<T>(true); }

template <class T> constexpr Registration registered() {
    return {PyClass<T>::python_name.data(), &make_class<T>, &registered_stub<T>};
}

// What the module holds, in this order; each name also goes into `__all__`.
constexpr Registration kRegistrations[] = {
    registered<CoreSdk>(),
    registered<Order>(),
    registered<m::TimeInForce>(),
    registered<m::OrderType>(),
    registered<m::PriceType>(),
    registered<m::MarketType>(),
    registered<m::BSAction>(),
    registered<m::CallPut>(),
    registered<TarvoRealtime>(),
    registered<m::Condition>(),
    registered<m::TriggerContent>(),
    registered<m::TradingType>(),
    registered<m::Operator>(),
    registered<m::TimeSliceOrderType>(),
    registered<m::StopSign>(),
    registered<m::TPSLOrder>(),
    registered<m::TPSLWrapper>(),
    registered<m::ConditionOrder>(),
    registered<m::ConditionMarketType>(),
    registered<m::ConditionOrderType>(),
    registered<m::ConditionPriceType>(),
    registered<m::ConditionDayTrade>(),
    registered<m::ConditionStatus>(),
    registered<m::SplitDescription>(),
    registered<m::TrailOrder>(),
    registered<m::Direction>(),
    registered<m::HistoryStatus>(),
    {"version", &make_version, &version_stub},
};

// Appends the name to `__all__` (made at the first addition), then sets the
// module attribute.
bool add_to_module(PyObject* module, const char* name, PyObject* value) {
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        all = Ref::steal(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
    }
    Ref text = Ref::steal(PyUnicode_FromString(name));
    if (!text || PyList_Append(all.get(), text.get()) < 0) return false;
    return PyObject_SetAttrString(module, name, value) == 0;
}

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "_kestal_velm",
    "The trading SDK's extension module. Its entry point is PyInit__kestal_velm, so the shared "
    "library must keep the file name _kestal_velm (with the interpreter's extension suffix).",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyObject* init_module() {
    Ref module = Ref::steal(PyModule_Create(&g_module_def));
    if (!module) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        }
        return nullptr;
    }
    if (g_initialised.exchange(true)) {
        PyErr_SetString(PyExc_ImportError,
                        "PyInit__kestal_velm may only be run once per interpreter process");
        return nullptr;
    }
    for (const Registration& r : kRegistrations) {
        Ref value = Ref::steal(r.make());
        if (!value || !add_to_module(module.get(), r.name, value.get())) return nullptr;
    }
    return module.release();
}

}  // namespace

}  // namespace kestal_velm

// The text of the module's stub file, for the build (python/write_stubs.py):
// a new str, or null with the error set. It needs the interpreter but not
// the module: the build calls it through ctypes.
extern "C" __attribute__((visibility("default"))) PyObject* kestal_velm_stub_text(void) {
    return kestal_velm::guard<PyObject*>(nullptr, [] {
        std::vector<std::string> names, entries;
        for (const kestal_velm::Registration& r : kestal_velm::kRegistrations) {
            names.emplace_back(r.name);
            entries.push_back(r.stub());
        }
        return kestal_velm::text_to_py(kestal_velm::module_stub(names, entries));
    });
}

PyMODINIT_FUNC PyInit__kestal_velm(void) {
    return kestal_velm::guard<PyObject*>(nullptr, [] { return kestal_velm::init_module(); });
}
