// The fixture of the binding tests: the module imported into an embedded
// interpreter once, and a fresh namespace per test holding its names.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pyclass.hpp"

extern "C" PyObject* PyInit__kestal_velm(void);

namespace kv_test {

namespace kv = kestal_velm;

class EmbeddedPython : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Py_IsInitialized()) {
            PyImport_AppendInittab("_kestal_velm", &PyInit__kestal_velm);
            Py_Initialize();
        }
        kv::Ref module = kv::Ref::steal(PyImport_ImportModule("_kestal_velm"));
        ASSERT_TRUE(module) << error_text();
    }

    void SetUp() override {
        globals_ = kv::Ref::steal(PyDict_New());
        kv::Ref builtins = kv::Ref::steal(PyImport_ImportModule("builtins"));
        PyDict_SetItemString(globals_.get(), "__builtins__", builtins.get());
        exec("from _kestal_velm import *");
    }

    // Binds a new reference under `name` in the test's namespace.
    void set(const char* name, PyObject* value) {
        ASSERT_NE(value, nullptr) << error_text();
        PyDict_SetItemString(globals_.get(), name, value);
        Py_DECREF(value);
    }

    // Runs Python statements; a raised exception fails the test with its text.
    void exec(const std::string& code) { EXPECT_TRUE(run(code)) << error_text() << "\nin:\n" << code; }

    // Runs Python statements; false with the exception pending when one is raised.
    bool run(const std::string& code) {
        kv::Ref builtins = kv::Ref::steal(PyImport_ImportModule("builtins"));
        kv::Ref exec_fn = kv::Ref::steal(PyObject_GetAttrString(builtins.get(), "exec"));
        kv::Ref result =
            kv::Ref::steal(PyObject_CallFunction(exec_fn.get(), "sO", code.c_str(), globals_.get()));
        return static_cast<bool>(result);
    }

    // The pending exception as "Type: text", cleared.
    static std::string error_text() {
        if (!PyErr_Occurred()) return "(no Python error)";
        PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
        PyErr_Fetch(&t, &v, &tb);
        PyErr_NormalizeException(&t, &v, &tb);
        std::string text = kv::type_qualname(v) + ": ";
        if (kv::Ref s = kv::Ref::steal(PyObject_Str(v))) {
            Py_ssize_t n = 0;
            if (const char* u = PyUnicode_AsUTF8AndSize(s.get(), &n)) text.append(u, static_cast<std::size_t>(n));
        }
        Py_XDECREF(t);
        Py_XDECREF(v);
        Py_XDECREF(tb);
        PyErr_Clear();
        return text;
    }

    kv::Ref globals_;
};

}  // namespace kv_test
