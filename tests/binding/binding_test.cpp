// The binding layer inside an embedded interpreter: the records that only
// SDK calls hand out (Account, CustomReturnType), sequence arguments, and
// C++ failures reaching Python as exceptions.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "embedded_python.hpp"
#include "py_enums.hpp"
#include "py_model.hpp"

namespace kv = kestal_velm;
namespace m = sdk_core::kestal::models;

namespace {

using BindingTest = kv_test::EmbeddedPython;

// Builds the Order that fills the sequence cases. Its symbol "2330" is what the sequence test
// checks on every element it extracts.
kv::Order sample_order() {
    kv::Order o;
    o.buy_sell = m::BSAction::Buy;
    o.symbol = "2330";
    o.quantity = 1000;
    return o;
}

}  // namespace

// Account objects come only from C++. Python sees read-only attributes, no constructor for any
// number of arguments, and a hashable object. The text form lists name, branch_no, account,
// account_type, which differs from the order of the descriptors on the class.
TEST_F(BindingTest, AccountClassAndTextForm) {
    set("acc", kv::into_py_object(kv::Account{"王小明 \"Q\"", "6460", "1234567", "stock"}));
    // The embedded double quotes in the name come back escaped as \" in both str and repr. The
    // attribute read returns the name unescaped.
    exec(R"(
cls = type(acc)
assert cls.__name__ == cls.__qualname__ == "Account" and cls.__module__ == "builtins"
assert cls.__doc__ == "Account" and cls.__text_signature__ is None
assert [n for n, v in vars(cls).items() if type(v).__name__ == "getset_descriptor"] == \
    ["name", "account", "branch_no", "account_type"]
text = 'Account {\n    name: "王小明 \\"Q\\"",\n    branch_no: "6460",\n    account: "1234567",\n    account_type: "stock",\n}'
assert str(acc) == text and repr(acc) == text, repr(str(acc))
assert (acc.name, acc.branch_no, acc.account, acc.account_type) == ('王小明 "Q"', "6460", "1234567", "stock")
for name in ("name", "account", "branch_no", "account_type", "other"):
    try:
        setattr(acc, name, "x")
    except AttributeError:
        pass
    else:
        raise AssertionError(name + " was assignable")
for args in ((), ("a", "b", "c", "d")):
    try:
        cls(*args)
    except TypeError as e:
        assert str(e) == "No constructor defined"
    else:
        raise AssertionError("constructed")
hash(acc)
)");
}

TEST_F(BindingTest, CustomReturnTypeTextForms) {
    // steal takes over the new list's reference. PyList_SetItem in turn takes the reference of
    // each item, so the list owns both Accounts.
    kv::Ref accounts = kv::Ref::steal(PyList_New(2));
    PyList_SetItem(accounts.get(), 0, kv::into_py_object(kv::Account{"A", "1", "11", "stock"}));
    PyList_SetItem(accounts.get(), 1, kv::into_py_object(kv::Account{"B", "2", "22", "futopt"}));
    set("ok", kv::success_result(accounts));
    set("bad", kv::failure_result("ABC"));
    set("none_text", kv::failure_result("None"));
    set("empty", kv::success_result(kv::Ref()));
    // A failure prints its message unquoted with data None. A success prints message None and its
    // data as the list of the items' reprs. Reading data twice gives the same object. A message
    // that is the text "None" prints exactly like an absent message, yet still reads back as a
    // str.
    exec(R"(
cls = type(ok)
assert cls.__name__ == "CustomReturnType" and cls.__module__ == "builtins" and cls.__doc__ is None
assert str(bad) == repr(bad) == "Result {\n  is_success: False,\n  message: ABC,\n  data: None\n}"
a, b = ok.data
expected = "Result {\n  is_success: True,\n  message: None,\n  data: [" + repr(a) + ", " + repr(b) + "]\n}"
assert str(ok) == repr(ok) == expected, str(ok)
assert ok.is_success is True and ok.message is None
assert bad.is_success is False and bad.message == "ABC" and bad.data is None
assert ok.data is ok.data
# a message that reads None prints like an absent one but reads as a str
assert str(none_text) == str(none_text).replace("None", "None") and none_text.message == "None"
assert str(none_text).splitlines()[2] == str(empty).splitlines()[2] == "  message: None,"
assert empty.data is None
for name in ("is_success", "message", "data", "other"):
    try:
        setattr(ok, name, 1)
    except AttributeError:
        pass
    else:
        raise AssertionError(name + " was assignable")
try:
    cls()
except TypeError as e:
    assert str(e) == "No constructor defined"
else:
    raise AssertionError("constructed")
)");
}

// The text form of a result calls str on its data, and an exception raised there must reach the
// caller rather than be swallowed or replaced.
TEST_F(BindingTest, CustomReturnTypeTextFormPropagatesErrorsOfData) {
    exec("class Bad:\n    def __str__(self):\n        raise KeyError('boom')\nbad = Bad()");
    // PyDict_GetItemString gives a borrowed reference, hence Ref::borrow. The globals dict keeps
    // the object alive.
    PyObject* bad = PyDict_GetItemString(globals_.get(), "bad");
    set("res", kv::success_result(kv::Ref::borrow(bad)));
    exec(R"(
try:
    str(res)
except KeyError:
    pass
else:
    raise AssertionError("no error")
)");
}

TEST_F(BindingTest, SequenceArgumentsAcceptSequencesOnly) {
    set("o", kv::into_py_object(sample_order()));
    set("acc", kv::into_py_object(kv::Account{"A", "1", "11", "stock"}));
    // Seq reports a length that can disagree with its items, or fail to report one. Its indexing
    // raises IndexError past the real end. The accepted cases show that the reported length is
    // only a hint: 2**62 still yields 2 orders, 1 yields 3, and a failing __len__ yields 1. Boom
    // fails at index 1, after index 0 has already succeeded.
    exec(R"(
class Seq:
    def __init__(self, items, length):
        self.items, self.length = items, length
    def __len__(self):
        if self.length is None:
            raise RuntimeError("no length")
        return self.length
    def __getitem__(self, i):
        return self.items[i]
class Boom(Seq):
    def __getitem__(self, i):
        if i == 1:
            raise ValueError("boom")
        return self.items[i]
cases = {
    "list": [o, o, o], "tuple": (o, o), "empty": [],
    "huge_len": Seq([o, o], 2**62), "short_len": Seq([o, o, o], 1), "broken_len": Seq([o], None),
    "str": "abc", "set": {o}, "gen": (x for x in [o]), "dict": {0: o}, "bytes_elem": [o, b"x"],
    "third_is_account": [o, o, acc], "boom": Boom([o, o], 2),
}
)");
    // size is checked only when error_type is null. mentions lists substrings the error text must
    // contain.
    struct Case {
        const char* name;
        std::size_t size;         // when accepted
        const char* error_type;   // null: accepted
        std::vector<const char*> mentions;
    };
    // A str is rejected even though Python treats it as a sequence. Sets, generators and dicts are
    // rejected as non-sequences. A wrong element names both the argument and the element's type.
    const Case cases[] = {
        {"list", 3, nullptr, {}},
        {"tuple", 2, nullptr, {}},
        {"empty", 0, nullptr, {}},
        {"huge_len", 2, nullptr, {}},
        {"short_len", 3, nullptr, {}},
        {"broken_len", 1, nullptr, {}},
        {"str", 0, "TypeError", {"argument 'orders'", "str"}},
        {"set", 0, "TypeError", {"argument 'orders'", "set", "Sequence"}},
        {"gen", 0, "TypeError", {"argument 'orders'", "generator", "Sequence"}},
        {"dict", 0, "TypeError", {"argument 'orders'", "dict", "Sequence"}},
        {"bytes_elem", 0, "TypeError", {"argument 'orders'", "bytes", "Order"}},
        {"third_is_account", 0, "TypeError", {"argument 'orders'", "'Account'", "'Order'"}},
        {"boom", 0, "ValueError", {"boom"}},
    };
    PyObject* cases_dict = PyDict_GetItemString(globals_.get(), "cases");
    ASSERT_NE(cases_dict, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<kv::Order> out;
        // On failure, extract_argument returns false and leaves a Python error for error_text to
        // read.
        const bool ok = kv::extract_argument(PyDict_GetItemString(cases_dict, c.name), "orders", out);
        if (c.error_type == nullptr) {
            ASSERT_TRUE(ok) << error_text();
            EXPECT_EQ(out.size(), c.size);
            // the reported length only sizes the room, and never beyond the bound
            EXPECT_LE(out.capacity(), std::max(kv::kMaxSequenceReserve, c.size * 2));
            for (const auto& order : out) EXPECT_EQ(order.symbol, "2330");
        } else {
            ASSERT_FALSE(ok);
            const std::string text = error_text();
            // error_text reads "Type: message", so the type is everything before the first colon.
            EXPECT_EQ(text.substr(0, text.find(':')), c.error_type) << text;
            for (const char* word : c.mentions) EXPECT_NE(text.find(word), std::string::npos) << text;
            // Only TypeErrors get the argument-name context. Boom's ValueError passes through
            // unchanged.
            if (std::string(c.error_type) != "TypeError") {
                EXPECT_EQ(text.find("argument 'orders'"), std::string::npos) << text;
            }
            // Even when earlier elements converted, a failure leaves out empty.
            EXPECT_TRUE(out.empty());
        }
    }
}

TEST_F(BindingTest, CxxFailuresBecomePythonExceptions) {
    struct Case {
        void (*thrower)();
        const char* python_type;
        const char* text;
    };
    // bad_alloc maps to MemoryError with an empty message. A std::exception maps to
    // InternalFailure carrying what(). Anything else, such as an int, maps to InternalFailure with
    // a fixed text.
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, "MemoryError", ""},
        {[] { throw std::length_error("vector too long"); }, "InternalFailure", "vector too long"},
        {[] { throw 42; }, "InternalFailure", "unknown C++ exception"},
    };
    for (const Case& c : cases) {
        // guard runs the lambda and turns any C++ exception into a Python error, returning the
        // given fallback of nullptr.
        PyObject* result = kv::guard<PyObject*>(nullptr, [&]() -> PyObject* {
            c.thrower();
            Py_RETURN_NONE;
        });
        ASSERT_EQ(result, nullptr);
        ASSERT_TRUE(PyErr_Occurred());
        // InternalFailure derives from BaseException but not Exception, so a Python "except
        // Exception" does not catch it. MemoryError is an Exception, so it is not base-only.
        const bool base_only = PyErr_ExceptionMatches(PyExc_BaseException) &&
                               !PyErr_ExceptionMatches(PyExc_Exception);
        const std::string text = error_text();
        // With an empty message the expected text keeps its trailing space, as in "MemoryError: ".
        EXPECT_EQ(text, std::string(c.python_type) + ": " + c.text);
        EXPECT_EQ(base_only, std::string(c.python_type) == "InternalFailure") << text;
    }
}

TEST_F(BindingTest, BorrowStateGuardsReadsWhileChanging) {
    PyObject* obj = kv::into_py_object(sample_order());
    set("o", obj);
    {
        // While an exclusive borrow is held, str on the object fails with RuntimeError, and a
        // second exclusive take fails too.
        auto exclusive = kv::ExclusiveBorrow<kv::Order>::take(obj);
        ASSERT_TRUE(exclusive);
        PyObject* text = PyObject_Str(obj);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(error_text().rfind("RuntimeError", 0), 0u);
        auto second = kv::ExclusiveBorrow<kv::Order>::take(obj);
        EXPECT_FALSE(second);
        // Clears the error left by the refused take before the borrow ends.
        PyErr_Clear();
    }
    {
        auto shared = kv::SharedBorrow<kv::Order>::take(obj);
        // A live shared borrow also refuses an exclusive one.
        auto exclusive = kv::ExclusiveBorrow<kv::Order>::take(obj);
        EXPECT_FALSE(exclusive);
        PyErr_Clear();
    }
    // Both borrows ended with their scopes, so reading works again.
    exec("assert str(o).startswith('Order {')");  // free again
}

TEST_F(BindingTest, UnregisteredEnumClassesAreMadeOnFirstUse) {
    set("v", kv::into_py_object(m::FutOptMarketType::OptionNight));
    set("w", kv::into_py_object(m::FutOptMarketType::OptionNight));
    // Each conversion makes a new object of one class created on first use. The objects are equal
    // by value but never identical, even to the class member, and the class is never added to the
    // module.
    exec(R"(
import _kestal_velm
cls = type(v)
assert repr(v) == "FutOptMarketType.OptionNight" and int(v) == 3
assert v == cls.OptionNight and v is not cls.OptionNight and v is not w and v == w
assert type(w) is cls and not hasattr(_kestal_velm, "FutOptMarketType")
)");
}
