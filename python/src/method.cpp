#include "method.hpp"

#include <new>
#include <stdexcept>

namespace kestal_velm {

std::string default_repr(Ref value) {
    Ref text = value ? Ref::steal(PyObject_ASCII(value.get())) : Ref();
    Py_ssize_t n = 0;
    const char* u = text ? PyUnicode_AsUTF8AndSize(text.get(), &n) : nullptr;
    if (u == nullptr) {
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
        if (receiver || i > 0) text += ", ";
        text += parameters[i];
    }
    text += ')';
    return text;
}

}  // namespace kestal_velm
