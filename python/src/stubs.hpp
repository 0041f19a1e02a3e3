// The module's stubs (`.pyi`), written from the same class declarations the
// type objects are made from, so that the two cannot drift apart. The build
// asks the built module for the text (see `kestal_velm_stub_text` in
// lib.cpp) and installs it beside the module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pyclass.hpp"

namespace kestal_velm {

// The stub of one class. A class the module does not hold is marked
// type-check-only: objects of it come only from the SDK.
std::string class_stub(const ClassSpec& spec, std::string_view stub_name, bool registered);

template <Declared T> std::string class_stub(bool registered) {
    return class_stub(PyClass<T>::spec(), stub_name<T>(), registered);
}

// The stub of the module: `__all__` (the names it holds, in order), their
// stubs (`entries`), then every class that the module does not hold.
std::string module_stub(const std::vector<std::string>& names, const std::vector<std::string>& entries);

}  // namespace kestal_velm
