/*
 * Holds the shared Python plumbing of the binding layer: the InternalFailure exception and helpers
 * that set Python errors, converters from Python str, bool, int and float to C++ values, binding
 * of positional and keyword arguments, and creation of heap types from a ClassSpec. Errors go one
 * way. translate_current_exception turns a C++ exception into a Python error, and every converter
 * and helper returns false or null with the Python error set. create_type_object keeps the names,
 * doc texts and tables it builds in a TypeStorage that is never freed.
 */
#include "pyclass.hpp"

#include <cstring>
#include <deque>
#include <exception>
#include <stdexcept>

namespace kestal_velm {

namespace {

// Made on the first call to internal_failure_type and never released.
PyObject* g_internal_failure = nullptr;

// Storage that type objects point into (names, doc texts, member tables).
// Kept for the life of the process, like the type objects themselves.
struct TypeStorage {
    // "builtins." followed by the class name; PyType_FromSpec splits it into module and name.
    std::string qualified_name;
    std::string doc;
    // Holds one signature-and-doc text per method. A deque keeps existing elements in place as
    // more are appended, so the c_str pointers stored in methods stay valid.
    std::deque<std::string> texts;
    // Ends with an all-null entry, which marks the end of the table for the Python C API; methods
    // and slots are terminated the same way.
    std::vector<PyGetSetDef> getset;
    std::vector<PyMethodDef> methods;
    std::vector<PyType_Slot> slots;
};

// Casts a function pointer to the void* that a PyType_Slot holds.
template <class F> void* slot_ptr(F* f) { return reinterpret_cast<void*>(f); }

// Copies the UTF-8 bytes using the explicit size, so embedded nulls are kept. On failure it clears
// the error and returns a placeholder, so that building a message can carry on.
std::string utf8_of(PyObject* text) {
    Py_ssize_t n = 0;
    const char* u = PyUnicode_AsUTF8AndSize(text, &n);
    if (u == nullptr) {
        PyErr_Clear();
        return "<unprintable>";
    }
    return std::string(u, static_cast<std::size_t>(n));
}

}  // namespace

// Derives from BaseException, so an except Exception clause does not catch it. If creation fails,
// it returns null with that error set; the global stays null, so the next call tries again.
PyObject* internal_failure_type() noexcept {
    if (g_internal_failure == nullptr) {
        g_internal_failure = PyErr_NewExceptionWithDoc(
            "_kestal_velm.InternalFailure",
            "An internal failure of the SDK's binding layer: a broken invariant, a failed C++ "
            "operation or an object that could not be made. Derives from BaseException.",
            PyExc_BaseException, nullptr);
    }
    return g_internal_failure;
}

// Decodes with "replace", so invalid UTF-8 bytes in the text still produce a message. It always
// returns null, which lets callers write "return raise(...)". If decoding fails, the decode error
// stays set instead.
std::nullptr_t raise(PyObject* type, std::string_view text) noexcept {
    PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (message == nullptr) return nullptr;
    // PyErr_SetObject takes its own reference to the message, so the local reference is dropped
    // afterwards.
    PyErr_SetObject(type, message);
    Py_DECREF(message);
    return nullptr;
}

// If the exception class cannot be made, the error from that attempt is the one left set.
std::nullptr_t raise_internal(std::string_view text) noexcept {
    PyObject* type = internal_failure_type();
    if (type == nullptr) return nullptr;  // the failure to make it is set
    return raise(type, text);
}

// Must be called from inside a catch block, since "throw;" rethrows the exception being handled.
// bad_alloc becomes MemoryError, other standard exceptions become InternalFailure with their
// what() text, and anything else becomes InternalFailure with a fixed text.
void translate_current_exception() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        raise_internal(e.what());
    } catch (...) {
        raise_internal("unknown C++ exception");
    }
}

// Replaces the pending error with a RuntimeError naming the class, and chains the original to it
// as __cause__ with the original's traceback attached.
void wrap_class_init_error(std::string_view name) noexcept {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    // When no error is pending, a SystemError is set and fetched, so that there is always an
    // original to chain.
    if (type == nullptr) {
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        PyErr_Fetch(&type, &value, &tb);
    }
    // Normalizing turns the fetched value into an exception instance, which
    // PyException_SetTraceback and PyException_SetCause need.
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    std::string text = "An error occurred while initializing class ";
    text.append(name);
    // If the RuntimeError cannot be made, the original is dropped and the error from the failed
    // call stays set.
    PyObject* wrapped = PyObject_CallFunction(PyExc_RuntimeError, "s#", text.data(),
                                              static_cast<Py_ssize_t>(text.size()));
    if (wrapped == nullptr) {
        Py_XDECREF(value);
        return;
    }
    if (value != nullptr) PyException_SetCause(wrapped, value);  // steals value
    // PyErr_Restore takes over a reference to the type, so one is added for the built-in class.
    Py_INCREF(PyExc_RuntimeError);
    PyErr_Restore(PyExc_RuntimeError, wrapped, nullptr);
}

// Falls back to "<unknown>", with the error cleared, when __qualname__ is missing or is not a str.
std::string type_qualname(PyObject* obj) {
    Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__qualname__"));
    if (!name || !PyUnicode_Check(name.get())) {
        PyErr_Clear();
        return "<unknown>";
    }
    return utf8_of(name.get());
}

// Unlike utf8_of, it returns nothing and leaves the Python error set when str() or its encoding
// fails.
std::optional<std::string> str_text(PyObject* value) {
    Ref s = Ref::steal(PyObject_Str(value));
    if (!s) return std::nullopt;
    Py_ssize_t n = 0;
    const char* u = PyUnicode_AsUTF8AndSize(s.get(), &n);
    if (u == nullptr) return std::nullopt;
    return std::string(u, static_cast<std::size_t>(n));
}

// Sets a TypeError such as "'float' object cannot be converted to 'str'" and returns null.
std::nullptr_t raise_mismatch(PyObject* offered, std::string_view expected) noexcept {
    return guard<std::nullptr_t>(nullptr, [&] {
        std::string text = "'";
        text += type_qualname(offered);
        text += "' object cannot be converted to '";
        text.append(expected);
        text.push_back('\'');
        return raise(PyExc_TypeError, text);
    });
}

// Rewrites a pending plain TypeError so that it names the parameter. For example, "expected int"
// becomes "argument 'qty': expected int". Any other error, including a subclass of TypeError,
// passes through unchanged. The new error keeps the old one's cause but not its traceback.
void name_argument_error(const char* parameter) noexcept {
    if (!PyErr_Occurred() || !PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (type != PyExc_TypeError || value == nullptr) {  // a subclass of TypeError passes unchanged
        PyErr_Restore(type, value, tb);
        return;
    }
    // Owning the fetched parts releases them on every path out, including when the replacement
    // cannot be made; in that case the failure from making it stays set.
    Ref old_type = Ref::steal(type), old_value = Ref::steal(value), old_tb = Ref::steal(tb);
    guard<int>(0, [&] {
        std::string message;
        if (Ref s = Ref::steal(PyObject_Str(old_value.get()))) {
            message = utf8_of(s.get());
        } else {
            // A failing str() leaves the message empty, which gives "argument 'x': ".
            PyErr_Clear();
        }
        std::string text = std::string("argument '") + parameter + "': " + message;
        Ref fresh = Ref::steal(PyObject_CallFunction(PyExc_TypeError, "s#", text.data(),
                                                     static_cast<Py_ssize_t>(text.size())));
        if (!fresh) return 0;
        // PyException_GetCause returns a new reference, and SetCause then takes it over.
        if (PyObject* cause = PyException_GetCause(old_value.get())) {
            PyException_SetCause(fresh.get(), cause);  // steals cause
        }
        Py_INCREF(PyExc_TypeError);
        PyErr_Restore(PyExc_TypeError, fresh.release(), nullptr);
        return 0;
    });
}

// Returns a new str, or null with a decode error set when the text is not valid UTF-8.
PyObject* text_to_py(std::string_view text) {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// ---------------------------------------------------------------------------

bool text_from_py(PyObject* obj, std::string& out) {
    // PyUnicode_Check also accepts subclasses of str. Encoding can still fail, for example on lone
    // surrogates, and that error is then left set.
    if (!PyUnicode_Check(obj)) {
        raise_mismatch(obj, "str");
        return false;
    }
    Py_ssize_t n = 0;
    const char* u = PyUnicode_AsUTF8AndSize(obj, &n);
    if (u == nullptr) return false;
    out.assign(u, static_cast<std::size_t>(n));
    return true;
}

bool flag_from_py(PyObject* obj, bool& out) {
    // Only the two singletons pass, so 1, 0 or any other object is refused instead of being tested
    // for truth.
    if (obj != Py_True && obj != Py_False) {
        raise_mismatch(obj, "bool");
        return false;
    }
    out = obj == Py_True;
    return true;
}

bool int64_from_py(PyObject* obj, std::int64_t& out) {
    // PyNumber_Index accepts int and objects with __index__ but refuses float, so 2.5 raises
    // TypeError. Values outside the 64-bit range raise OverflowError.
    Ref index = Ref::steal(PyNumber_Index(obj));
    if (!index) return false;
    const long long v = PyLong_AsLongLong(index.get());
    // -1 is a valid result, so only a pending error marks a failure.
    if (v == -1 && PyErr_Occurred()) return false;
    out = v;
    return true;
}

bool int32_from_py(PyObject* obj, std::int32_t& out) {
    std::int64_t wide = 0;
    if (!int64_from_py(obj, wide)) {
        // Reports 64-bit overflow with the same message as the 32-bit range check below. For
        // example, 2**70 fails here and 2**40 fails below, and both read alike.
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            raise(PyExc_OverflowError, "Python int too large to convert to C int");
        }
        return false;
    }
    // For example, 3000000000 passes the 64-bit step but is above 2147483647, so it is refused
    // here.
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
        raise(PyExc_OverflowError, "Python int too large to convert to C int");
        return false;
    }
    out = static_cast<std::int32_t>(wide);
    return true;
}

bool real_from_py(PyObject* obj, double& out) {
    // Also accepts int and other objects with __float__, so 3 becomes 3.0.
    const double v = PyFloat_AsDouble(obj);
    // -1.0 is a valid value, so a failure shows only as a pending error.
    if (v == -1.0 && PyErr_Occurred()) return false;
    out = v;
    return true;
}

// ---------------------------------------------------------------------------

bool bind_arguments(const char* function, const char* const* names, std::size_t count,
                    std::size_t required, PyObject* args, PyObject* kwargs, PyObject** out) {
    // Fills out[0..count) with borrowed references, positional arguments first and then keywords
    // by name; out must hold count entries. A null entry means the argument has not been given,
    // which is why all entries are cleared first. For example, with names {"symbol","qty"},
    // required 1, args ("A",) and kwargs {qty: 5}, out becomes {"A", 5}.
    for (std::size_t i = 0; i < count; ++i) out[i] = nullptr;
    // A null args tuple counts as no positional arguments.
    const Py_ssize_t given = args ? PyTuple_Size(args) : 0;
    if (given < 0) return false;
    if (static_cast<std::size_t>(given) > count) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zd argument%s (%zd given)", function,
                     static_cast<Py_ssize_t>(count), count == 1 ? "" : "s", given);
        return false;
    }
    // These are borrowed from the tuple and stay valid while args lives.
    for (Py_ssize_t i = 0; i < given; ++i) out[i] = PyTuple_GetItem(args, i);
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject *key = nullptr, *value = nullptr;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_SetString(PyExc_TypeError, "keywords must be strings");
                return false;
            }
            // count serves as the not-found marker of the search below.
            std::size_t index = count;
            for (std::size_t i = 0; i < count; ++i) {
                // Parameter names are compared as ASCII text.
                if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) {
                    index = i;
                    break;
                }
            }
            if (index == count) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
                return false;
            }
            // Catches a keyword that names a parameter already filled by position.
            if (out[index] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function,
                             names[index]);
                return false;
            }
            out[index] = value;
        }
    }
    // Only the first required names are checked, so required parameters must come first in names;
    // the message gives a 1-based position.
    for (std::size_t i = 0; i < required; ++i) {
        if (out[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zd)", function, names[i],
                         static_cast<Py_ssize_t>(i + 1));
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------

std::string class_doc_text(const ClassSpec& spec) {
    // With a signature, the doc starts with "Name(sig)\n--\n\n", the form from which Python reads
    // __text_signature__. For example, name "Stock" and signature "(a)" give "Stock(a)\n--\n\n"
    // followed by the doc.
    if (!spec.text_signature) return spec.docstring;
    return spec.name + *spec.text_signature + "\n--\n\n" + spec.docstring;
}

// Used as tp_new for classes without a constructor, so calling such a class from Python raises
// TypeError.
PyObject* refuse_construction(PyTypeObject*, PyObject*, PyObject*) noexcept {
    PyErr_SetString(PyExc_TypeError, "No constructor defined");
    return nullptr;
}

// Builds a heap type whose instances are basicsize bytes. The attribute names and docs and the
// method names and functions are stored as the spec's own pointers, so these must outlive the
// type. Returns null with the Python error set when PyType_FromSpec fails.
PyTypeObject* create_type_object(ClassSpec spec, std::size_t basicsize, destructor dealloc) {
    // Never released: the type object refers into it for the process's life.
    auto* storage = new TypeStorage;
    // With this prefix, the type's __module__ reads "builtins" and its __name__ is spec.name.
    storage->qualified_name = "builtins." + spec.name;
    storage->doc = class_doc_text(spec);

    for (const AttributeSpec& a : spec.attributes) {
        storage->getset.push_back(PyGetSetDef{a.name, a.get, a.set, a.doc, nullptr});
    }
    storage->getset.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});

    for (const MethodSpec& m : spec.methods) {
        // Each method's doc carries its signature in the same "name(sig)\n--\n\n" form as the
        // class doc.
        std::string& doc = storage->texts.emplace_back(std::string(m.name) + m.signature + "\n--\n\n" + m.doc);
        storage->methods.push_back(PyMethodDef{m.name, m.function, m.flags, doc.c_str()});
    }
    storage->methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});

    auto& slots = storage->slots;
    slots.push_back({Py_tp_dealloc, slot_ptr(dealloc)});
    // tp_new is always set: the spec's constructor, or else refuse_construction.
    slots.push_back({Py_tp_new, spec.constructor ? slot_ptr(spec.constructor) : slot_ptr(&refuse_construction)});
    // An empty doc is not installed.
    if (!storage->doc.empty()) slots.push_back({Py_tp_doc, const_cast<char*>(storage->doc.c_str())});
    if (spec.repr) slots.push_back({Py_tp_repr, slot_ptr(spec.repr)});
    if (spec.str) slots.push_back({Py_tp_str, slot_ptr(spec.str)});
    // A class with rich comparison gets PyObject_HashNotImplemented as its hash, so hash() of its
    // objects raises TypeError.
    if (spec.richcompare) {
        slots.push_back({Py_tp_richcompare, slot_ptr(spec.richcompare)});
        slots.push_back({Py_tp_hash, slot_ptr(&PyObject_HashNotImplemented)});
    }
    if (spec.to_int) slots.push_back({Py_nb_int, slot_ptr(spec.to_int)});
    // A traverse function also turns on Py_TPFLAGS_HAVE_GC below, which puts the class's objects
    // under the cycle collector.
    if (spec.traverse) slots.push_back({Py_tp_traverse, slot_ptr(spec.traverse)});
    if (spec.clear) slots.push_back({Py_tp_clear, slot_ptr(spec.clear)});
    // A table that holds only its end marker is not installed.
    if (storage->getset.size() > 1) slots.push_back({Py_tp_getset, storage->getset.data()});
    if (storage->methods.size() > 1) slots.push_back({Py_tp_methods, storage->methods.data()});
    slots.push_back({0, nullptr});

    PyType_Spec type_spec{};
    type_spec.name = storage->qualified_name.c_str();
    type_spec.basicsize = static_cast<int>(basicsize);
    type_spec.itemsize = 0;
    // Python code can subclass the type only when the spec asks for it.
    type_spec.flags = Py_TPFLAGS_DEFAULT | (spec.subclassable ? Py_TPFLAGS_BASETYPE : 0) |
                      (spec.traverse ? Py_TPFLAGS_HAVE_GC : 0);
    type_spec.slots = slots.data();
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
}

}  // namespace kestal_velm
