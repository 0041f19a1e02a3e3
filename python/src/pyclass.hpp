// A small declarative layer over CPython's stable ABI (PyType_FromSpec).
//
// A class is declared once, by specialising `PyClass<T>` for the C++ record
// T that its objects hold:
//
//     template <> struct PyClass<Account> {
//         static constexpr std::string_view python_name = "Account";
//         static ClassSpec spec() {
//             ClassSpec s;
//             s.docstring = "Account";
//             s.attributes = {attribute<&Account::name>("name"), ...};
//             s.repr = s.str = &text_form_slot<Account>;
//             return s;
//         }
//     };
//
// The framework makes the type object on first use and keeps it for the
// process (`type_object<T>()`), lays the record out by value inside each
// object together with its borrow state, converts arguments and results
// (`extract_argument`, `to_py`), and keeps every C++ exception on this side
// of the boundary (`guard`): std::bad_alloc becomes MemoryError, anything
// else the internal-failure exception, which derives from BaseException.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/traits.hpp"
#include "kestal/models/enums.hpp"
#include "kestal/models/record.hpp"
#include "kestal/models/text_form.hpp"

namespace kestal_velm {

// ---------------------------------------------------------------------------
// Owned references

class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* p) noexcept { return Ref(p); }
    static Ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }
    Ref(const Ref& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

// ---------------------------------------------------------------------------
// Failures

// The exception class of internal failures (derives from BaseException);
// made on first use and kept for the process. Null with an error set if it
// cannot be made.
PyObject* internal_failure_type() noexcept;

// Sets the internal-failure exception with the given text. Always null.
std::nullptr_t raise_internal(std::string_view text) noexcept;

// Sets a Python exception of the given class with a UTF-8 text.
std::nullptr_t raise(PyObject* type, std::string_view text) noexcept;

// Turns the C++ exception being handled into a Python exception.
void translate_current_exception() noexcept;

// Runs `f` with every C++ exception turned into a Python exception; on one,
// returns `on_error`.
template <class R, class F> R guard(R on_error, F&& f) noexcept {
    try {
        return std::forward<F>(f)();
    } catch (...) {
        translate_current_exception();
        return on_error;
    }
}

// Wraps the pending error in the RuntimeError "An error occurred while
// initializing class <name>" whose cause is that error.
void wrap_class_init_error(std::string_view name) noexcept;

// The `__qualname__` of an object's class, for messages.
std::string type_qualname(PyObject* obj);

// `str(value)` as UTF-8 text; nothing (with a Python error set) when either
// step fails.
std::optional<std::string> str_text(PyObject* value);

// The mismatch error: the offered object cannot be taken as `expected`.
std::nullptr_t raise_mismatch(PyObject* offered, std::string_view expected) noexcept;

// The argument-error rule: if the pending error is exactly TypeError, it is
// replaced by a TypeError naming the parameter whose cause is the old
// error's cause; any other error stays as it is.
void name_argument_error(const char* parameter) noexcept;

// ---------------------------------------------------------------------------
// Class declarations

struct AttributeSpec {
    const char* name;
    const char* doc;  // null: no doc (`__doc__` is None); "" the empty text
    getter get;
    setter set;            // null: read-only
    std::string type;      // the value's Python type, as the stubs write it
    std::string set_type;  // what the setter takes, where that is more (a list: any sequence)
};

// A method as the type object gets it; method.hpp makes these from one
// declaration per method.
struct MethodSpec {
    const char* name;
    std::string signature;  // "($self, x)" or "()"
    const char* doc;        // may be empty
    PyCFunction function;
    int flags;             // METH_* flags; METH_STATIC for static methods
    std::string stub;      // typed: "(self, x: int) -> str"
};

struct ClassSpec {
    std::string name;                           // Python name
    std::string docstring;                      // may be empty
    std::optional<std::string> text_signature;  // constructor signature
    newfunc constructor = nullptr;              // null: "No constructor defined"
    bool subclassable = false;
    std::vector<AttributeSpec> attributes;
    std::vector<MethodSpec> methods;
    reprfunc repr = nullptr;
    reprfunc str = nullptr;
    richcmpfunc richcompare = nullptr;  // also makes the class unhashable
    unaryfunc to_int = nullptr;
    // A class whose objects hold Python references takes part in the garbage
    // collector: `traverse` visits the object's type and every reference it
    // holds, `clear` lets go of them (both with the interpreter lock held,
    // neither may run Python code or give up the lock).
    traverseproc traverse = nullptr;
    inquiry clear = nullptr;

    // For the stubs only (the type object does not use them):
    std::optional<std::string> constructor_stub;  // typed "(cls, x: int) -> Self"
    std::vector<std::string> members;             // class attributes holding objects of the class
    std::string type_parameter;                   // a class generic in the type of what it holds
};

// The doc text of a class: "Name(sig)\n--\n\n" and the docstring when it
// has a text signature, else the docstring alone.
std::string class_doc_text(const ClassSpec& spec);

// Builds a type object from a declaration: new reference, or null with the
// interpreter's error set (not yet wrapped).
PyTypeObject* create_type_object(ClassSpec spec, std::size_t basicsize, destructor dealloc);

// The constructor slot of classes that declare none.
PyObject* refuse_construction(PyTypeObject*, PyObject*, PyObject*) noexcept;

template <class T> struct PyClass;  // one specialisation per class

template <class T>
concept Declared = requires {
    { PyClass<T>::python_name } -> std::convertible_to<std::string_view>;
    { PyClass<T>::spec() } -> std::same_as<ClassSpec>;
};

template <class T>
concept Populated = Declared<T> && requires(PyTypeObject* t) {
    { PyClass<T>::populate(t) } -> std::same_as<bool>;
};

// The name the stubs give a class: its Python name, unless two classes
// share that name (`stub_name` then tells them apart).
template <Declared T> constexpr std::string_view stub_name() {
    if constexpr (requires { PyClass<T>::stub_name; }) return PyClass<T>::stub_name;
    else return PyClass<T>::python_name;
}

// The Python type of a value of C++ type T as the stubs write it: what
// `to_py` makes of it, and what `from_py` takes.
template <class T> std::string py_type_text() {
    if constexpr (std::is_same_v<T, Ref>) {
        return "Any";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "bool";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "str";
    } else if constexpr (std::is_integral_v<T>) {
        return "int";
    } else if constexpr (std::is_floating_point_v<T>) {
        return "float";
    } else if constexpr (sdk_core::foundation::is_optional_v<T>) {
        return py_type_text<typename T::value_type>() + " | None";
    } else if constexpr (sdk_core::foundation::is_vector_v<T>) {
        return "list[" + py_type_text<typename T::value_type>() + "]";
    } else {
        static_assert(Declared<T>, "no Python type for this type");
        return std::string(stub_name<T>());
    }
}

// The same for what a parameter takes: a list may come as any sequence.
template <class T> std::string py_parameter_type_text() {
    if constexpr (sdk_core::foundation::is_optional_v<T>) {
        return py_parameter_type_text<typename T::value_type>() + " | None";
    } else if constexpr (sdk_core::foundation::is_vector_v<T>) {
        return "Sequence[" + py_type_text<typename T::value_type>() + "]";
    } else {
        return py_type_text<T>();
    }
}

// ---------------------------------------------------------------------------
// Objects

// Every model object: the header, the record by value, the borrow state
// (0 free, n > 0 shared borrows, -1 one exclusive borrow).
template <class T> struct Object {
    PyObject_HEAD
    T value;
    Py_ssize_t borrow;
};

template <class T> T& record_of(PyObject* obj) noexcept {
    return reinterpret_cast<Object<T>*>(obj)->value;
}

template <class T> void dealloc_object(PyObject* self) noexcept {
    auto* obj = reinterpret_cast<Object<T>*>(self);
    PyTypeObject* type = Py_TYPE(self);
    // Out of the collector's sight before the value goes (its release may
    // give up the interpreter lock, and a collection may run meanwhile).
    if (PyType_GetFlags(type) & Py_TPFLAGS_HAVE_GC) PyObject_GC_UnTrack(self);
    obj->value.~T();
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Py_DECREF(type);
}

template <class T> inline PyTypeObject* g_type_object = nullptr;

// Allocates an object of `type` holding `record`. On failure the record is
// released and the allocation's error is set.
template <class T> PyObject* new_in_type(PyTypeObject* type, T&& record) noexcept {
    static_assert(std::is_nothrow_move_constructible_v<T>);
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* obj = alloc ? alloc(type, 0) : nullptr;
    if (obj == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        }
        return nullptr;
    }
    auto* o = reinterpret_cast<Object<T>*>(obj);
    new (&o->value) T(std::move(record));
    o->borrow = 0;
    return obj;
}

// The class's type object, made on first use and kept for the process.
// Error-returning form: null with the RuntimeError "An error occurred while
// initializing class ..." set.
template <Declared T> PyTypeObject* type_object() {
    if (g_type_object<T> != nullptr) return g_type_object<T>;
    const std::string name(PyClass<T>::python_name);
    PyTypeObject* type = create_type_object(PyClass<T>::spec(), sizeof(Object<T>), &dealloc_object<T>);
    if (type == nullptr) {
        wrap_class_init_error(name);
        return nullptr;
    }
    if constexpr (Populated<T>) {
        if (!PyClass<T>::populate(type)) {
            wrap_class_init_error(name);
            Py_DECREF(type);
            return nullptr;
        }
    }
    // Making the type may have let another thread in; the first one kept wins.
    if (g_type_object<T> != nullptr) {
        Py_DECREF(type);
        return g_type_object<T>;
    }
    g_type_object<T> = type;
    return type;
}

// The type object outside module registration: a failure is printed to
// standard error and becomes the internal failure "failed to create type
// object for <name>".
template <Declared T> PyTypeObject* type_object_or_fail() {
    if (g_type_object<T> != nullptr) return g_type_object<T>;
    if (PyTypeObject* type = type_object<T>()) return type;
    PyErr_PrintEx(0);
    raise_internal("failed to create type object for " + std::string(PyClass<T>::python_name));
    return nullptr;
}

// A new object of T's class holding `record`, or null with the error set.
template <Declared T> PyObject* new_py_object(T record) {
    PyTypeObject* type = type_object_or_fail<T>();
    if (type == nullptr) return nullptr;
    return new_in_type<T>(type, std::move(record));
}

// The internal failure of an object that could not be made, its allocation
// error (now cleared) in the text. Always null.
inline std::nullptr_t object_not_made() {
    Ref value;
    {
        PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
        PyErr_Fetch(&t, &v, &tb);
        Py_XDECREF(t);
        Py_XDECREF(tb);
        value = Ref::steal(v);
    }
    std::string text = "an operation expected to succeed returned an error";
    if (value) {
        if (const auto s = str_text(value.get())) {
            text += ": ";
            text += *s;
        }
        PyErr_Clear();
    }
    return raise_internal(text);
}

// As new_py_object, but a failure is an internal failure.
template <Declared T> PyObject* into_py_object(T record) {
    PyTypeObject* type = type_object_or_fail<T>();
    if (type == nullptr) return nullptr;
    PyObject* obj = new_in_type<T>(type, std::move(record));
    return obj != nullptr ? obj : object_not_made();
}

// Constructors place their object in the class they were called on; an
// allocation failure is raised unchanged.
template <class T> PyObject* new_py_object_in_subtype(T record, PyTypeObject* type) {
    return new_in_type<T>(type, std::move(record));
}

// ---------------------------------------------------------------------------
// Borrows

template <Declared T> bool check_instance(PyObject* obj) {
    PyTypeObject* type = type_object_or_fail<T>();
    if (type == nullptr) return false;
    if (!PyObject_TypeCheck(obj, type)) {
        raise_mismatch(obj, PyClass<T>::python_name);
        return false;
    }
    return true;
}

// A shared borrow of an object's record for the length of an operation.
template <Declared T> class SharedBorrow {
public:
    static SharedBorrow take(PyObject* obj) {
        if (!check_instance<T>(obj)) return SharedBorrow(nullptr);
        auto* o = reinterpret_cast<Object<T>*>(obj);
        if (o->borrow < 0) {
            raise(PyExc_RuntimeError, "the object is being changed and cannot be read");
            return SharedBorrow(nullptr);
        }
        ++o->borrow;
        return SharedBorrow(o);
    }
    SharedBorrow(SharedBorrow&& other) noexcept : o_(std::exchange(other.o_, nullptr)) {}
    SharedBorrow& operator=(SharedBorrow&&) = delete;
    ~SharedBorrow() {
        if (o_ != nullptr) --o_->borrow;
    }
    explicit operator bool() const noexcept { return o_ != nullptr; }
    const T& operator*() const noexcept { return o_->value; }
    const T* operator->() const noexcept { return &o_->value; }

private:
    explicit SharedBorrow(Object<T>* o) noexcept : o_(o) {}
    Object<T>* o_;
};

// The exclusive borrow that setters take while they store a value.
template <Declared T> class ExclusiveBorrow {
public:
    static ExclusiveBorrow take(PyObject* obj) {
        if (!check_instance<T>(obj)) return ExclusiveBorrow(nullptr);
        auto* o = reinterpret_cast<Object<T>*>(obj);
        if (o->borrow != 0) {
            raise(PyExc_RuntimeError, "the object is in use and cannot be changed");
            return ExclusiveBorrow(nullptr);
        }
        o->borrow = -1;
        return ExclusiveBorrow(o);
    }
    ExclusiveBorrow(ExclusiveBorrow&& other) noexcept : o_(std::exchange(other.o_, nullptr)) {}
    ExclusiveBorrow& operator=(ExclusiveBorrow&&) = delete;
    ~ExclusiveBorrow() {
        if (o_ != nullptr) o_->borrow = 0;
    }
    explicit operator bool() const noexcept { return o_ != nullptr; }
    T& operator*() const noexcept { return o_->value; }
    T* operator->() const noexcept { return &o_->value; }

private:
    explicit ExclusiveBorrow(Object<T>* o) noexcept : o_(o) {}
    Object<T>* o_;
};

// ---------------------------------------------------------------------------
// Python values from C++ values (new references, or null with an error set)

PyObject* text_to_py(std::string_view text);

template <class T> PyObject* vec_into_py_list(std::vector<T> records);

template <class T> PyObject* to_py(const T& value) {
    if constexpr (std::is_same_v<T, Ref>) {
        PyObject* p = value.get() ? value.get() : Py_None;
        Py_INCREF(p);
        return p;
    } else if constexpr (std::is_same_v<T, bool>) {
        return PyBool_FromLong(value ? 1 : 0);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return text_to_py(value);
    } else if constexpr (std::is_integral_v<T>) {
        return PyLong_FromLongLong(static_cast<long long>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        return PyFloat_FromDouble(static_cast<double>(value));
    } else if constexpr (sdk_core::foundation::is_optional_v<T>) {
        if (!value) {
            Py_INCREF(Py_None);
            return Py_None;
        }
        return to_py(*value);
    } else if constexpr (sdk_core::foundation::is_vector_v<T>) {
        return vec_into_py_list(value);
    } else {
        static_assert(Declared<T>, "no Python value for this type");
        return into_py_object<T>(value);
    }
}

// A new list of new objects, one per record, in order. Failures are
// internal failures.
template <class T> PyObject* vec_into_py_list(std::vector<T> records) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(records.size())));
    if (!list) return raise_internal("failed to make a list of results");
    [[maybe_unused]] PyTypeObject* type = nullptr;
    for (std::size_t i = 0; i < records.size(); ++i) {
        PyObject* item;
        if constexpr (Declared<T>) {
            // As into_py_object, the record moved once, straight into its
            // object: a list may hold many thousands of large records.
            if (type == nullptr && (type = type_object_or_fail<T>()) == nullptr) return nullptr;
            item = new_in_type<T>(type, std::move(records[i]));
            if (item == nullptr) return object_not_made();
        } else {
            item = to_py(records[i]);
        }
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
    }
    return list.release();
}

// ---------------------------------------------------------------------------
// C++ values from Python values: false with the error set on failure. The
// error does not name a parameter; `extract_argument` adds that.

// A sequence never reserves room for more than this many records up front;
// beyond it the vector grows as the items actually arrive.
inline constexpr std::size_t kMaxSequenceReserve = 1024;

bool text_from_py(PyObject* obj, std::string& out);
bool flag_from_py(PyObject* obj, bool& out);
bool int64_from_py(PyObject* obj, std::int64_t& out);
bool int32_from_py(PyObject* obj, std::int32_t& out);
bool real_from_py(PyObject* obj, double& out);

template <class T> bool from_py(PyObject* obj, T& out);

template <class T> bool vec_from_py_sequence(PyObject* obj, std::vector<T>& out) {
    if (PyUnicode_Check(obj)) {
        raise(PyExc_TypeError, "a str cannot be taken as a list");
        return false;
    }
    if (!PySequence_Check(obj)) {
        raise_mismatch(obj, "Sequence");
        return false;
    }
    Py_ssize_t hint = PySequence_Size(obj);
    if (hint < 0) {
        PyErr_Clear();
        hint = 0;
    }
    std::vector<T> items;
    items.reserve(std::min(static_cast<std::size_t>(hint), kMaxSequenceReserve));
    Ref iter = Ref::steal(PyObject_GetIter(obj));
    if (!iter) return false;
    while (Ref item = Ref::steal(PyIter_Next(iter.get()))) {
        T value{};
        if (!from_py(item.get(), value)) return false;
        items.push_back(std::move(value));
    }
    if (PyErr_Occurred()) return false;
    out = std::move(items);
    return true;
}

template <class T> bool from_py(PyObject* obj, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        return text_from_py(obj, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        return flag_from_py(obj, out);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return int64_from_py(obj, out);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return int32_from_py(obj, out);
    } else if constexpr (std::is_same_v<T, double>) {
        return real_from_py(obj, out);
    } else if constexpr (sdk_core::foundation::is_optional_v<T>) {
        if (obj == nullptr || obj == Py_None) {
            out.reset();
            return true;
        }
        typename T::value_type inner{};
        if (!from_py(obj, inner)) return false;
        out = std::move(inner);
        return true;
    } else if constexpr (sdk_core::foundation::is_vector_v<T>) {
        return vec_from_py_sequence(obj, out);
    } else {
        static_assert(Declared<T>, "no conversion from Python for this type");
        // Enum value or model record: instance check, borrow-state test, copy.
        auto borrowed = SharedBorrow<T>::take(obj);
        if (!borrowed) return false;
        out = *borrowed;
        return true;
    }
}

// One bound method or constructor argument (null: left out).
template <class T> bool extract_argument(PyObject* obj, const char* parameter, T& out) {
    if constexpr (!sdk_core::foundation::is_optional_v<T>) {
        if (obj == nullptr) {
            raise(PyExc_TypeError, std::string("missing required argument '") + parameter + "'");
            return false;
        }
    }
    if (from_py(obj, out)) return true;
    name_argument_error(parameter);
    return false;
}

// Binds positional and keyword arguments to the parameters `names` (the
// first `required` of them required). `out` receives borrowed references,
// null for a parameter left out. False with a TypeError set on a bad call.
bool bind_arguments(const char* function, const char* const* names, std::size_t count,
                    std::size_t required, PyObject* args, PyObject* kwargs, PyObject** out);

// ---------------------------------------------------------------------------
// Declaration helpers

template <class M> struct member_traits;
template <class C, class F> struct member_traits<F C::*> {
    using record = C;
    using field = F;
};

template <auto Member> PyObject* get_attribute(PyObject* self, void*) noexcept {
    using T = typename member_traits<decltype(Member)>::record;
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        auto borrowed = SharedBorrow<T>::take(self);
        if (!borrowed) return nullptr;
        return to_py((*borrowed).*Member);
    });
}

template <auto Member> int set_attribute(PyObject* self, PyObject* value, void*) noexcept {
    using T = typename member_traits<decltype(Member)>::record;
    using F = typename member_traits<decltype(Member)>::field;
    return guard<int>(-1, [&]() -> int {
        if (value == nullptr) {
            raise(PyExc_AttributeError, "can't delete attribute");
            return -1;
        }
        F converted{};
        if (!from_py(value, converted)) return -1;
        auto borrowed = ExclusiveBorrow<T>::take(self);
        if (!borrowed) return -1;
        (*borrowed).*Member = std::move(converted);
        return 0;
    });
}

// A read-only attribute reading one field of the record.
template <auto Member> AttributeSpec attribute(const char* name, const char* doc = nullptr) {
    using F = typename member_traits<decltype(Member)>::field;
    return AttributeSpec{name, doc, &get_attribute<Member>, nullptr, py_type_text<F>(), {}};
}

// An attribute with a setter.
template <auto Member> AttributeSpec writable_attribute(const char* name, const char* doc = nullptr) {
    using F = typename member_traits<decltype(Member)>::field;
    return AttributeSpec{name, doc, &get_attribute<Member>, &set_attribute<Member>, py_type_text<F>(),
                         py_parameter_type_text<F>()};
}

// How an attribute whose field has no doc text shows it.
enum class MissingDoc : std::uint8_t { None, EmptyText };

// The attribute of the I-th field of a record's table: a getter, a setter
// when the field is writable, the field's doc text.
template <class R, std::size_t I> AttributeSpec table_attribute(MissingDoc missing) {
    constexpr auto& f = std::get<I>(sdk_core::kestal::models::table_of<R>.fields);
    // Names and docs are literals: their views end in a NUL.
    const char* doc = !f.doc.empty() ? f.doc.data() : missing == MissingDoc::EmptyText ? "" : nullptr;
    using F = typename member_traits<decltype(f.member)>::field;
    if constexpr (f.settable) {
        return AttributeSpec{f.name.data(), doc, &get_attribute<f.member>, &set_attribute<f.member>,
                             py_type_text<F>(), py_parameter_type_text<F>()};
    } else {
        return AttributeSpec{f.name.data(), doc, &get_attribute<f.member>, nullptr, py_type_text<F>(), {}};
    }
}

// The attributes of a record class: one per field of its table, in the
// table's attribute order.
template <sdk_core::kestal::models::Record R>
std::vector<AttributeSpec> table_attributes(MissingDoc missing = MissingDoc::None) {
    constexpr auto& t = sdk_core::kestal::models::table_of<R>;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::vector<AttributeSpec>{table_attribute<R, t.attribute_order[I]>(missing)...};
    }(std::make_index_sequence<t.size>{});
}

// The `__repr__`/`__str__` slot of a record with a text form.
template <class T> PyObject* text_form_slot(PyObject* self) noexcept {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        auto borrowed = SharedBorrow<T>::take(self);
        if (!borrowed) return nullptr;
        return text_to_py(sdk_core::kestal::models::text_form::multi_line(*borrowed));
    });
}

}  // namespace kestal_velm
