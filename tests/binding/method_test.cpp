// Callables declared with method.hpp, on a class of the test's own: what
// Python sees of them (text signatures, defaults, flags, docs), the binding
// of arguments and its errors, conversions, results and C++ failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "embedded_python.hpp"
#include "method.hpp"
#include "py_enums.hpp"
#include "py_model.hpp"


namespace kestal_velm {

// A C++ value whose only state is the tag that the constructor stores; every instance method below
// reads it through a const reference.
struct Probe {
    std::string tag;
};

// Names the type "Probe" for Python; spec() defines the rest of the class.
template <> struct PyClass<Probe> {
    static constexpr std::string_view python_name = "Probe";
    static ClassSpec spec();
};

}  // namespace kestal_velm

namespace kv = kestal_velm;
namespace m = sdk_core::kestal::models;

namespace {

// Hands back the value it received, so that a left-out argument shows its default.
template <class T> constexpr auto echo = [](const kv::Probe&, T value) { return value; };

// constexpr so that it can be handed to declare<> as a template argument. It holds the
// constructor, the instance and static methods, and one echo method per default spelling checked
// by the signature test. Each entry pairs a C++ callable with its Python name, its argument list
// (opt marks an argument that may be left out, with its default) and an optional docstring.
constexpr auto kProbeCallables = std::tuple{
    kv::constructor<kv::Probe>(
        [](PyTypeObject* type, std::string tag) {
            // Builds the object in the type Python asked for rather than in Probe itself, so
            // Sub("S") gives an object of type Sub.
            return kv::new_py_object_in_subtype(kv::Probe{std::move(tag)}, type);
        },
        kv::args("tag")),
    kv::method(
        "describe",
        [](const kv::Probe& self, std::string text, std::int64_t count, bool flag, std::optional<std::string> note) {
            // For p = Probe('P'), describe('a') with every default gives "P|a|5|False|-": count 5,
            // flag False and a missing note written as "-".
            return self.tag + "|" + text + "|" + std::to_string(count) + "|" + (flag ? "True" : "False") + "|" +
                   note.value_or("-");
        },
        kv::args("text", kv::opt("count", 5), kv::opt("flag", false), kv::opt("note")), "Describes its arguments."),
    kv::method("tag", [](const kv::Probe& self) { return self.tag; }),
    kv::method(
        "records",
        [](const kv::Probe&, kv::Account account, std::vector<kv::Order> orders, std::optional<m::BSAction> side) {
            // For acc and [o, o2] this starts as "1234567|2"; each order's symbol is then
            // appended, and last the side's name or "-".
            std::string text = account.account + "|" + std::to_string(orders.size());
            for (const kv::Order& o : orders) text += "|" + o.symbol;
            return text + "|" + (side ? std::string(m::debug_name(*side)) : std::string("-"));
        },
        kv::args("account", "orders", kv::opt("side"))),
    kv::method(
        "same", [](const kv::Probe&, PyObject* obj, PyObject* other) { return PyTuple_Pack(2, obj, other); },
        kv::args("obj", kv::opt("other"))),
    kv::method("nothing", [](const kv::Probe&, std::int32_t) {}, kv::args("n")),
    kv::method(
        "fail",
        [](const kv::Probe&, std::int32_t kind) -> PyObject* {
            // Kind 0 throws std::bad_alloc, which becomes MemoryError; any other kind throws
            // std::runtime_error, which becomes InternalFailure with the what() text.
            if (kind == 0) throw std::bad_alloc();
            throw std::runtime_error("boom");
        },
        kv::args("kind")),
    kv::static_method("twice", [](std::int64_t n) { return n * 2; }, kv::args("n")),
    kv::static_method("answer", [] { return 42; }, "The answer."),
    // Defaults as Python writes them.
    kv::method("d_none", echo<std::optional<std::int64_t>>, kv::args(kv::opt("v"))),
    kv::method("d_true", echo<bool>, kv::args(kv::opt("v", true))),
    kv::method("d_false", echo<bool>, kv::args(kv::opt("v", false))),
    kv::method("d_zero", echo<std::int64_t>, kv::args(kv::opt("v", 0))),
    kv::method("d_negative", echo<std::int32_t>, kv::args(kv::opt("v", -7))),
    kv::method("d_wide", echo<std::int64_t>, kv::args(kv::opt("v", std::int64_t{1} << 40))),
    kv::method("d_text", echo<std::string>, kv::args(kv::opt("v", "plain"))),
    kv::method("d_empty", echo<std::string>, kv::args(kv::opt("v", ""))),
    kv::method("d_apostrophe", echo<std::string>, kv::args(kv::opt("v", "it's"))),
    kv::method("d_quotes", echo<std::string>, kv::args(kv::opt("v", "say \"hi\""))),
    kv::method("d_both", echo<std::string>, kv::args(kv::opt("v", "it's \"x\""))),
    kv::method("d_controls", echo<std::string>, kv::args(kv::opt("v", "a\tb\nc\\"))),
    kv::method("d_wide_text", echo<std::string>, kv::args(kv::opt("v", "王小明"))),
    kv::method("d_optional_text", echo<std::optional<std::string>>, kv::args(kv::opt("v", "x"))),
    kv::method("d_enum", echo<m::BSAction>, kv::args(kv::opt("v", m::BSAction::Sell))),
};

// A module-level function rather than a method, so it has no receiver and its signature starts
// without $self.
constexpr auto kJoin = kv::function(
    "join", [](std::string a, std::optional<std::string> b) { return b ? a + "+" + *b : a; },
    kv::args("a", kv::opt("b")), "Joins its arguments.");

}  // namespace

kv::ClassSpec kv::PyClass<kv::Probe>::spec() {
    ClassSpec s;
    s.name = std::string(python_name);
    // Required by the test that subclasses Probe in Python.
    s.subclassable = true;
    // Adds every entry of kProbeCallables to the spec.
    declare<kProbeCallables>(s);
    return s;
}

namespace {

// Makes a Probe type and an instance `p` tagged "P" in each test's namespace.
class MethodTest : public kv_test::EmbeddedPython {
protected:
    void SetUp() override {
        EmbeddedPython::SetUp();
        PyTypeObject* probe = kv::type_object<kv::Probe>();
        ASSERT_NE(probe, nullptr) << error_text();
        // set() stores the value and then drops one reference, so the type object gets an extra
        // reference for it to consume.
        Py_INCREF(probe);
        set("Probe", reinterpret_cast<PyObject*>(probe));
        exec("p = Probe('P')");
    }

    // repr() (or str()) of a Python expression's value, or the raised
    // exception as "Type: text".
    std::string outcome(const std::string& expression, bool as_str = false) {
        // A failed statement leaves its exception pending, and error_text() turns it into "Type:
        // text" and clears it.
        if (!run("_out = " + expression)) return error_text();
        // A borrowed reference: `_out` stays bound in globals_ while it is printed.
        PyObject* out = PyDict_GetItemString(globals_.get(), "_out");
        kv::Ref text = kv::Ref::steal(as_str ? PyObject_Str(out) : PyObject_Repr(out));
        Py_ssize_t n = 0;
        const char* u = text ? PyUnicode_AsUTF8AndSize(text.get(), &n) : nullptr;
        // If repr() or str() itself raises, or its text cannot be read as UTF-8, the pending error
        // is reported instead.
        return u ? std::string(u, static_cast<std::size_t>(n)) : error_text();
    }
};

}  // namespace

TEST_F(MethodTest, TextSignaturesShowDefaultsThatParseBack) {
    struct Case {
        const char* method;
        const char* signature;
        // nullptr skips the call check, for methods whose arguments are required or that return
        // something other than their argument.
        const char* left_out;  // what a call without the argument gives back
    };
    const Case cases[] = {
        {"describe", "($self, text, count=5, flag=False, note=None)", nullptr},
        {"tag", "($self)", nullptr},
        {"records", "($self, account, orders, side=None)", nullptr},
        {"same", "($self, obj, other=None)", nullptr},
        {"twice", "(n)", nullptr},
        {"answer", "()", nullptr},
        {"d_none", "($self, v=None)", "None"},
        {"d_true", "($self, v=True)", "True"},
        {"d_false", "($self, v=False)", "False"},
        {"d_zero", "($self, v=0)", "0"},
        {"d_negative", "($self, v=-7)", "-7"},
        {"d_wide", "($self, v=1099511627776)", "1099511627776"},
        {"d_text", "($self, v='plain')", "'plain'"},
        {"d_empty", "($self, v='')", "''"},
        {"d_apostrophe", "($self, v=\"it's\")", "\"it's\""},
        {"d_quotes", "($self, v='say \"hi\"')", "'say \"hi\"'"},
        {"d_both", "($self, v='it\\'s \"x\"')", "'it\\'s \"x\"'"},
        {"d_controls", "($self, v='a\\tb\\nc\\\\')", "'a\\tb\\nc\\\\'"},
        {"d_wide_text", "($self, v='\\u738b\\u5c0f\\u660e')", "'王小明'"},
        {"d_optional_text", "($self, v='x')", "'x'"},
        {"d_enum", "($self, v=BSAction.Sell)", "BSAction.Sell"},
    };
    exec("import inspect");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const std::string method = std::string("Probe.") + c.method;
        EXPECT_EQ(outcome(method + ".__text_signature__", true), c.signature);
        if (c.left_out == nullptr) continue;
        EXPECT_EQ(outcome(std::string("p.") + c.method + "()"), c.left_out);
        // the default parses back to the value (enum members are read in the module's namespace)
        if (std::string(c.method) != "d_enum") {
            exec("d = inspect.signature(" + method + ").parameters['v'].default\n"
                 "assert d == " + c.left_out + " and type(d) is type(" + c.left_out + "), repr(d)");
        }
    }
}

TEST_F(MethodTest, ArgumentsBindByPositionOrKeyword) {
    struct Case {
        const char* call;
        const char* outcome;
    };
    // Bound values show through the joined text. For example, describe('a', flag=True, count=-1)
    // gives "P|a|-1|True|-" because keywords may come in any order. Static methods can also be
    // called through an instance, as p.twice(n=-4) shows.
    const Case cases[] = {
        {"p.describe('a')", "'P|a|5|False|-'"},
        {"p.describe('a', 2, True, 'n')", "'P|a|2|True|n'"},
        {"p.describe(text='a', note='n')", "'P|a|5|False|n'"},
        {"p.describe('a', flag=True, count=-1)", "'P|a|-1|True|-'"},
        {"p.describe('a', note=None)", "'P|a|5|False|-'"},
        {"Probe.describe(p, 'a', 3)", "'P|a|3|False|-'"},
        {"p.tag()", "'P'"},
        {"p.nothing(3)", "None"},
        {"Probe.twice(4)", "8"},
        {"p.twice(n=-4)", "-8"},
        {"Probe.answer()", "42"},
        {"Probe(tag='Q').tag()", "'Q'"},
        // binding errors, in bind_arguments' words
        {"p.describe()", "TypeError: describe() missing required argument 'text' (pos 1)"},
        {"p.describe(count=1)", "TypeError: describe() missing required argument 'text' (pos 1)"},
        {"p.describe('a', 1, True, None, 5)", "TypeError: describe() takes at most 4 arguments (5 given)"},
        {"p.describe('a', bogus=1)", "TypeError: describe() got an unexpected keyword argument 'bogus'"},
        {"p.describe('a', text='b')", "TypeError: describe() got multiple values for argument 'text'"},
        {"p.nothing(1, 2)", "TypeError: nothing() takes at most 1 argument (2 given)"},
        {"Probe.twice()", "TypeError: twice() missing required argument 'n' (pos 1)"},
        {"Probe()", "TypeError: Probe() missing required argument 'tag' (pos 1)"},
        {"Probe('a', 'b')", "TypeError: Probe() takes at most 1 argument (2 given)"},
        {"Probe(name='a')", "TypeError: Probe() got an unexpected keyword argument 'name'"},
        // conversions: the first failing argument in parameter order is named
        {"p.describe(1)", "TypeError: argument 'text': 'int' object cannot be converted to 'str'"},
        {"p.describe('a', flag=1, count=1.5)",
         "TypeError: argument 'count': 'float' object cannot be interpreted as an integer"},
        {"p.describe('a', flag=1)", "TypeError: argument 'flag': 'int' object cannot be converted to 'bool'"},
        {"p.describe('a', 5, False, b'n')", "TypeError: argument 'note': 'bytes' object cannot be converted to 'str'"},
        {"p.d_true(None)", "TypeError: argument 'v': 'NoneType' object cannot be converted to 'bool'"},
        {"p.nothing(2**31)", "OverflowError: Python int too large to convert to C int"},
        {"Probe.twice('4')", "TypeError: argument 'n': 'str' object cannot be interpreted as an integer"},
        {"Probe(tag=3)", "TypeError: argument 'tag': 'int' object cannot be converted to 'str'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(outcome(c.call), c.outcome);
    }
    // A method with no parameters words the error differently, so only part of the message is
    // matched.
    exec(R"py(
try:
    p.tag(1)
except TypeError as e:
    assert "takes no arguments (1 given)" in str(e), str(e)
else:
    raise AssertionError("took an argument")
)py");
}

// Records and enums as arguments: conversion of Account, of a sequence of Order, and of an
// optional BSAction, and the error each gives for an object of the wrong type.
TEST_F(MethodTest, RecordAndObjectArguments) {
    kv::Order order;
    order.buy_sell = m::BSAction::Buy;
    order.symbol = "2330";
    order.quantity = 1000;
    set("o", kv::into_py_object(order));
    // The expected results show o still holds "2330" after this, so o2 is the only object with
    // "2317".
    order.symbol = "2317";
    set("o2", kv::into_py_object(order));
    set("acc", kv::into_py_object(kv::Account{"A", "6460", "1234567", "stock"}));
    struct Case {
        const char* call;
        const char* outcome;
    };
    const Case cases[] = {
        {"p.records(acc, [o, o2])", "'1234567|2|2330|2317|-'"},
        {"p.records(acc, (o2,), BSAction.Sell)", "'1234567|1|2317|Sell'"},
        {"p.records(orders=[], account=acc, side=None)", "'1234567|0|-'"},
        {"p.records(o, [])", "TypeError: argument 'account': 'Order' object cannot be converted to 'Account'"},
        {"p.records(acc, [o, acc])", "TypeError: argument 'orders': 'Account' object cannot be converted to 'Order'"},
        {"p.records(acc, o)", "TypeError: argument 'orders': 'Order' object cannot be converted to 'Sequence'"},
        {"p.records(acc, [], 0)", "TypeError: argument 'side': 'int' object cannot be converted to 'BSAction'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(outcome(c.call), c.outcome);
    }
    // objects pass as they are; a left-out one is None
    exec(R"py(
x, y = object(), []
a, b = p.same(x)
assert a is x and b is None
a, b = p.same(other=y, obj=x)
assert a is x and b is y
a, b = p.same(None, None)
assert a is None and b is None
)py");
}

// __text_signature__ on the class reports the constructor's arguments. Static methods are stored
// as staticmethod objects, and a method without a docstring has __doc__ None.
TEST_F(MethodTest, FlagsDocsAndClasses) {
    exec(R"py(
assert Probe.__text_signature__ == "(tag)"
assert type(Probe.__dict__["twice"]) is staticmethod and type(Probe.__dict__["answer"]) is staticmethod
assert type(Probe.__dict__["describe"]).__name__ == "method_descriptor"
assert Probe.describe.__doc__ == "Describes its arguments." and Probe.answer.__doc__ == "The answer."
assert Probe.tag.__doc__ is None and Probe.tag.__name__ == "tag"
# a subclass's constructor makes objects of the subclass
class Sub(Probe):
    pass
s = Sub("S")
assert type(s) is Sub and s.tag() == "S" and s.describe("a") == "S|a|5|False|-"
# a method checks its receiver
try:
    Probe.describe(object(), "a")
except TypeError:
    pass
else:
    raise AssertionError("took another receiver")
)py");
}

// While C++ holds an exclusive borrow of p, every instance method fails with the borrow error.
// That includes calls whose arguments are missing or of the wrong type, so the receiver is checked
// before any argument binding or conversion.
TEST_F(MethodTest, ReceiverIsBorrowedBeforeArgumentsAreBound) {
    PyObject* p = PyDict_GetItemString(globals_.get(), "p");
    ASSERT_NE(p, nullptr);
    // Held until the end of the test; take() fails if the object is already borrowed.
    auto exclusive = kv::ExclusiveBorrow<kv::Probe>::take(p);
    ASSERT_TRUE(exclusive);
    for (const char* call : {"p.tag()", "p.describe()", "p.describe(1)", "p.d_none()"}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(outcome(call), "RuntimeError: the object is being changed and cannot be read");
    }
    // static methods have no receiver to borrow
    EXPECT_EQ(outcome("p.twice(2)"), "4");
}

TEST_F(MethodTest, CxxFailuresOfBodiesBecomePythonExceptions) {
    // bad_alloc carries no text, so only the type name and ": " remain.
    EXPECT_EQ(outcome("p.fail(0)"), "MemoryError: ");
    EXPECT_EQ(outcome("p.fail(1)"), "InternalFailure: boom");
    // Shows that a body which threw still returned its borrow of the receiver.
    EXPECT_EQ(outcome("p.tag()"), "'P'");  // and the receiver was given back
}

TEST_F(MethodTest, ModuleFunctions) {
    PyMethodDef* def = kv::function_def<kJoin>();
    // function_def hands out the same PyMethodDef each time for the same callable, so a function
    // can be created from it more than once.
    ASSERT_EQ(def, kv::function_def<kJoin>());
    set("join", PyCFunction_NewEx(def, nullptr, nullptr));
    struct Case {
        const char* call;
        const char* outcome;
    };
    // join works like describe: it joins the two arguments with "+", so 'x' and 'y' give 'x+y',
    // and a left-out b gives 'x' alone. Its errors name the function and its arguments in the same
    // way as the methods do.
    const Case cases[] = {
        {"join.__text_signature__", "'(a, b=None)'"},
        {"join.__doc__", "'Joins its arguments.'"},
        {"join.__name__", "'join'"},
        {"join('x')", "'x'"},
        {"join('x', b='y')", "'x+y'"},
        {"join(b='y', a='x')", "'x+y'"},
        {"join()", "TypeError: join() missing required argument 'a' (pos 1)"},
        {"join('x', 'y', 'z')", "TypeError: join() takes at most 2 arguments (3 given)"},
        {"join('x', 2)", "TypeError: argument 'b': 'int' object cannot be converted to 'str'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(outcome(c.call), c.outcome);
    }
}
