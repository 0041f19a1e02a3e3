/*
 * Builds the text of declared callables' signatures: the ascii() text of a default, the "$self"
 * text signature that inspect reads, and typed stub signatures. In stubs, a parameter named by a
 * Python keyword gets a trailing "_" and is made positional-only.
 */
#include "method.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>
#include <string_view>

namespace kestal_velm {

std::string default_repr(Ref value) {
    // A null value skips PyObject_ASCII, so u stays null and the call throws runtime_error.
    Ref text = value ? Ref::steal(PyObject_ASCII(value.get())) : Ref();
    Py_ssize_t n = 0;
    const char* u = text ? PyUnicode_AsUTF8AndSize(text.get(), &n) : nullptr;
    if (u == nullptr) {
        // The Python error is cleared before throwing. A memory failure becomes std::bad_alloc,
        // and any other failure becomes runtime_error with no Python error left set.
        const bool memory = PyErr_ExceptionMatches(PyExc_MemoryError);
        PyErr_Clear();
        if (memory) throw std::bad_alloc();
        throw std::runtime_error("cannot write a parameter's default");
    }
    return std::string(u, static_cast<std::size_t>(n));
}

std::string join_signature(bool receiver, const std::vector<std::string>& parameters) {
    std::string text = receiver ? "($self" : "(";
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        // With a receiver, every parameter follows a comma: true and {"a", "b=None"} give "($self,
        // a, b=None)", while false gives "(a, b=None)".
        if (receiver || i > 0) text += ", ";
        text += parameters[i];
    }
    text += ')';
    return text;
}

namespace {

bool reserved_by_python(std::string_view name) {
    static constexpr std::array<std::string_view, 35> kKeywords = {
        "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
        "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
        "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
        "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};
    // The match is exact and case-sensitive, so "None" is reserved but "none" is not.
    return std::ranges::find(kKeywords, name) != kKeywords.end();
}

}  // namespace

std::string stub_signature(const char* receiver, const std::vector<StubParameter>& parameters,
                           const std::string& result) {
    // Up to the last reserved name, the parameters are positional-only.
    std::size_t positional_only = 0;
    // Example: names {"id", "pass", "x"} set positional_only to 2, giving "(self, id: T, pass_: T,
    // /, x: T) -> R".
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (reserved_by_python(parameters[i].name)) positional_only = i + 1;
    }
    std::vector<std::string> items;
    if (receiver != nullptr) items.emplace_back(receiver);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const StubParameter& p = parameters[i];
        std::string item = p.name;
        if (reserved_by_python(p.name)) item += '_';
        item += ": " + p.type;
        if (p.has_default) item += " = " + p.default_text;
        items.push_back(std::move(item));
        // The "/" follows the last reserved parameter, which makes the receiver and all earlier
        // parameters positional-only. A zero count adds no "/".
        if (i + 1 == positional_only) items.emplace_back("/");
    }
    std::string text = "(";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ", ";
        text += items[i];
    }
    text += ") -> " + result;
    return text;
}

}  // namespace kestal_velm
