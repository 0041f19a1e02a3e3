// One declaration per Python callable.
//
// A method, static method, module function or constructor is written once:
// its Python name, its body, the names of its parameters (with a default for
// the optional ones) and its docstring. Declarations go into a constexpr
// table per class:
//
//     constexpr auto kCoreSdkCallables = std::tuple{
//         method("login",
//                [](const CoreSdk& self, std::string personal_id, std::string pass,
//                   std::string cert_path, std::optional<std::string> cert_pass) -> PyObject* { ... },
//                args("personal_id", "pass", "cert_path", opt("cert_pass")), kLoginDoc),
//         method("logout", [](const CoreSdk& self) -> PyObject* { ... }),
//     };
//
//     ClassSpec PyClass<CoreSdk>::spec() {
//         ClassSpec s;
//         ...
//         declare<kCoreSdkCallables>(s);
//         return s;
//     }
//
// The body's own parameter list gives the C++ type of each argument; `args`
// names them in the same order: a plain name for a required parameter,
// `opt(name)` for one that defaults to None (the body takes a std::optional)
// and `opt(name, value)` for one with another default (a bool, an integer, a
// text or an enum value). Required parameters come first. From that the
// declaration derives
//   - the binding by position or keyword (`bind_arguments` and its errors);
//   - the conversion of each argument, in parameter order
//     (`extract_argument`: a TypeError naming the argument). Whatever
//     `from_py` takes can be a parameter: texts, bools, integers, enum
//     members, a copy of a record object's record (`Account`, `Order`, ...),
//     a std::vector of any of these from a sequence, a std::optional of any
//     of these (None is nullopt). A parameter of type `PyObject*` takes the
//     object as it is, borrowed for the call (None when an optional one is
//     left out);
//   - the flags: METH_NOARGS without parameters, METH_VARARGS | METH_KEYWORDS
//     otherwise, METH_STATIC for static methods;
//   - the text signature: "($self, a, b=None)" for a method, "(a, b=None)"
//     for the others, each default as Python's ascii() writes it (repr()
//     with non-ASCII characters escaped, so that inspect can read it);
//   - the typed signature of the stubs ("(self, a: int, b: str | None =
//     None) -> bool"): each parameter's Python type from its C++ type, the
//     result's from the body's result type. A body that returns a bare
//     PyObject* names the result's type with `.returns("...")`, one that
//     takes a PyObject* names the parameter's with `.taking("...")`; a
//     result type that carries its own Python type (`TypedObject`, such as
//     `Outcome<T>`) needs neither;
//   - the exception guard.
//
// A method's body takes the receiver's record first, as `const T&`: a shared
// borrow of the receiver is taken before the arguments are bound and held
// until the body returns. A constructor's body takes the class it was called
// on first (`PyTypeObject*`), so that subclasses get objects of their own
// class. A body returns a new reference (or null with the error set), nothing
// (the call returns None) or a C++ value that `to_py` turns into a Python
// value. A body that waits (on the core SDK, say) gives up the interpreter
// lock itself, after its arguments are converted (see `call_core`).
//
// The functions handed to Python are made per table entry and read names and
// defaults from the table, so a table must be a constexpr object of static
// storage duration (namespace scope, or `static constexpr` in a function).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "pyclass.hpp"

namespace kestal_velm {

// ---------------------------------------------------------------------------
// Parameters

// What a required parameter has for a default.
struct NoDefault {};

// An optional parameter: its name and its default (std::nullopt for None).
template <class D> struct OptionalParameter {
    const char* name;
    D value;
};

// An optional parameter that defaults to None.
constexpr OptionalParameter<std::nullopt_t> opt(const char* name) { return {name, std::nullopt}; }

// An optional parameter with the given default.
template <class D> constexpr OptionalParameter<D> opt(const char* name, D value) { return {name, value}; }

// A callable's parameters: their names in order and their defaults.
template <class... D> struct Parameters {
    static constexpr std::size_t count = sizeof...(D);
    static constexpr bool is_required[] = {std::is_same_v<D, NoDefault>..., false};
    static constexpr std::size_t required = [] {
        std::size_t n = 0;
        while (n < count && is_required[n]) ++n;
        return n;
    }();
    static_assert(((std::is_same_v<D, NoDefault> ? 1 : 0) + ... + 0) == required,
                  "required parameters come before the optional ones");

    std::array<const char*, count> names;
    std::tuple<D...> defaults;
};

namespace detail {

constexpr const char* parameter_name(const char* name) { return name; }
template <class D> constexpr const char* parameter_name(const OptionalParameter<D>& p) { return p.name; }

constexpr NoDefault parameter_default(const char*) { return {}; }
template <class D> constexpr D parameter_default(const OptionalParameter<D>& p) { return p.value; }

}  // namespace detail

// The parameter list: each a name (required) or `opt(...)`.
template <class... P> constexpr auto args(const P&... p) {
    return Parameters<decltype(detail::parameter_default(p))...>{{detail::parameter_name(p)...},
                                                                 {detail::parameter_default(p)...}};
}

// ---------------------------------------------------------------------------
// Bodies

namespace detail {

template <class F> struct BodyTraits : BodyTraits<decltype(&F::operator())> {};
template <class R, class... A> struct BodyTraits<R (*)(A...)> {
    using result = R;
    using parameters = std::tuple<A...>;
};
template <class R, class... A> struct BodyTraits<R (*)(A...) noexcept> : BodyTraits<R (*)(A...)> {};
template <class C, class R, class... A> struct BodyTraits<R (C::*)(A...) const> : BodyTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct BodyTraits<R (C::*)(A...) const noexcept> : BodyTraits<R (*)(A...)> {};

template <class Tuple> struct SplitFirst {
    using first = void;  // no parameters at all
    using rest = std::tuple<>;
};
template <class First, class... Rest> struct SplitFirst<std::tuple<First, Rest...>> {
    using first = First;
    using rest = std::tuple<Rest...>;
};

// Where each converted argument is kept until the body runs.
template <class Tuple> struct ValuesOf;
template <class... A> struct ValuesOf<std::tuple<A...>> {
    using type = std::tuple<std::remove_cvref_t<A>...>;
};

// Whether a parameter of type V can take default D when left out.
template <class V, class D> constexpr bool default_fits() {
    if constexpr (std::is_same_v<D, NoDefault>) {
        return true;
    } else if constexpr (std::is_same_v<D, std::nullopt_t>) {
        return sdk_core::foundation::is_optional_v<V> || std::is_same_v<V, PyObject*>;
    } else {
        return std::is_constructible_v<V, const D&> && !std::is_same_v<V, PyObject*>;
    }
}

template <class Values, class Defaults> struct DefaultsFit;
template <class... V, class... D> struct DefaultsFit<std::tuple<V...>, std::tuple<D...>> {
    static constexpr bool value = (default_fits<V, D>() && ...);
};

}  // namespace detail

enum class CallableKind { method, static_method, function, constructor };

// One declared callable. `Class` is the class of a constructor (whose Python
// name its errors use), void otherwise.
template <CallableKind K, class Body, class Params, class ClassT = void> struct Callable {
    static constexpr CallableKind kind = K;
    using BodyType = Body;
    using Class = ClassT;
    using Traits = detail::BodyTraits<Body>;
    static constexpr bool has_leading = K == CallableKind::method || K == CallableKind::constructor;
    using Arguments = std::conditional_t<has_leading, typename detail::SplitFirst<typename Traits::parameters>::rest,
                                         typename Traits::parameters>;
    using Values = typename detail::ValuesOf<Arguments>::type;

    static_assert(std::tuple_size_v<Arguments> == Params::count,
                  "the body takes one parameter per declared argument (after the receiver)");
    static_assert(detail::DefaultsFit<Values, decltype(Params::defaults)>::value,
                  "a default does not fit its parameter's type (None needs a std::optional or PyObject*)");
    static_assert(std::is_default_constructible_v<Values>, "argument types must be default-constructible");

    const char* name;
    Body body;
    Params params;
    const char* doc;
    // For the stubs: the Python type of the result where the body returns
    // an object (PyObject*), and of the parameters that take an object as it
    // is (PyObject*); "Any" and "object" unless given.
    const char* result = nullptr;
    const char* object_parameter = nullptr;

    constexpr Callable returns(const char* type) const {
        Callable c = *this;
        c.result = type;
        return c;
    }
    constexpr Callable taking(const char* type) const {
        Callable c = *this;
        c.object_parameter = type;
        return c;
    }
};

namespace detail {

template <class Body, class Class> constexpr void check_leading() {
    using First = typename SplitFirst<typename BodyTraits<Body>::parameters>::first;
    if constexpr (std::is_void_v<Class>) {
        using Receiver = std::remove_cvref_t<First>;
        static_assert(std::is_same_v<First, std::add_lvalue_reference_t<const Receiver>> && Declared<Receiver>,
                      "a method's body takes its receiver first, as const T& of a declared class");
    } else {
        static_assert(std::is_same_v<First, PyTypeObject*>,
                      "a constructor's body takes the class it was called on first (PyTypeObject*)");
    }
}

template <class Body> using Receiver =
    std::remove_cvref_t<typename SplitFirst<typename BodyTraits<Body>::parameters>::first>;

}  // namespace detail

// A method: the body takes the receiver (`const T&`) and the arguments.
template <class Body, class... D>
constexpr auto method(const char* name, Body body, Parameters<D...> params, const char* doc = "") {
    detail::check_leading<Body, void>();
    return Callable<CallableKind::method, Body, Parameters<D...>>{name, body, params, doc, nullptr, nullptr};
}
template <class Body> constexpr auto method(const char* name, Body body, const char* doc = "") {
    return method(name, body, Parameters<>{}, doc);
}

// A static method: the body takes the arguments only.
template <class Body, class... D>
constexpr auto static_method(const char* name, Body body, Parameters<D...> params, const char* doc = "") {
    return Callable<CallableKind::static_method, Body, Parameters<D...>>{name, body, params, doc,
                                                                        nullptr, nullptr};
}
template <class Body> constexpr auto static_method(const char* name, Body body, const char* doc = "") {
    return static_method(name, body, Parameters<>{}, doc);
}

// A module-level function (see `function_def`): the body takes the arguments only.
template <class Body, class... D>
constexpr auto function(const char* name, Body body, Parameters<D...> params, const char* doc = "") {
    return Callable<CallableKind::function, Body, Parameters<D...>>{name, body, params, doc, nullptr, nullptr};
}
template <class Body> constexpr auto function(const char* name, Body body, const char* doc = "") {
    return function(name, body, Parameters<>{}, doc);
}

// The constructor of T's class: the body takes the class it was called on and
// the arguments. Its binding errors carry the class's Python name; its
// signature is the class's text signature.
template <Declared T, class Body, class... D> constexpr auto constructor(Body body, Parameters<D...> params) {
    detail::check_leading<Body, T>();
    return Callable<CallableKind::constructor, Body, Parameters<D...>, T>{nullptr, body, params, "",
                                                                            nullptr, nullptr};
}
template <Declared T, class Body> constexpr auto constructor(Body body) {
    return constructor<T>(body, Parameters<>{});
}

// ---------------------------------------------------------------------------
// What Python calls

// A body's result that is a new reference (or null with the error set)
// whose Python type the C++ type tells the stubs.
template <class R>
concept TypedObject = requires(const R& r) {
    { r.object } -> std::convertible_to<PyObject*>;
    { R::stub_type() } -> std::same_as<std::string>;
};

// ascii() of a default value (repr() with the non-ASCII characters escaped:
// inspect reads text signatures as ASCII), which is released. Throws if the
// value is null or cannot be written.
std::string default_repr(Ref value);

// "(" + "$self, " for a method + the parameters joined by ", " + ")".
std::string join_signature(bool receiver, const std::vector<std::string>& parameters);

// One parameter of a stub signature: its name, its Python type and whether
// it has a default.
struct StubParameter {
    std::string name;
    std::string type;
    bool has_default;
    std::string default_text;  // "None" or "..."
};

// A typed stub signature: "(" + the receiver ("self" or "cls") + the
// parameters + ") -> " + the result. A parameter whose name Python reserves
// (`pass`) cannot be written: it gets a trailing "_" and, with those before
// it, becomes positional-only.
std::string stub_signature(const char* receiver, const std::vector<StubParameter>& parameters,
                           const std::string& result);

namespace detail {

template <class T> struct is_tuple : std::false_type {};
template <class... T> struct is_tuple<std::tuple<T...>> : std::true_type {};

// Entry I of a table; a single declaration is a table of one.
template <const auto& Table, std::size_t I> constexpr const auto& entry() {
    if constexpr (is_tuple<std::remove_cvref_t<decltype(Table)>>::value) {
        return std::get<I>(Table);
    } else {
        static_assert(I == 0);
        return Table;
    }
}

template <const auto& Table> constexpr std::size_t table_size() {
    if constexpr (is_tuple<std::remove_cvref_t<decltype(Table)>>::value) {
        return std::tuple_size_v<std::remove_cvref_t<decltype(Table)>>;
    } else {
        return 1;
    }
}

// A class's Python name with a terminating NUL, for the binding errors.
template <class T> inline constexpr auto c_name = [] {
    constexpr std::string_view name = PyClass<T>::python_name;
    std::array<char, name.size() + 1> text{};
    for (std::size_t i = 0; i < name.size(); ++i) text[i] = name[i];
    return text;
}();

template <class D> std::string default_text(const D& value) {
    if constexpr (std::is_same_v<D, std::nullopt_t>) {
        return "None";
    } else if constexpr (std::is_convertible_v<D, std::string_view>) {
        return default_repr(Ref::steal(text_to_py(std::string_view(value))));
    } else {
        return default_repr(Ref::steal(to_py(value)));
    }
}

// Puts the argument `obj` (null: left out) into `out`.
template <class V, class D> bool convert_argument(PyObject* obj, const char* name, const D& fallback, V& out) {
    if (obj == nullptr) {
        if constexpr (std::is_same_v<D, NoDefault>) {
            // Binding reports a missing required argument before this.
            raise(PyExc_TypeError, std::string("missing required argument '") + name + "'");
            return false;
        } else if constexpr (std::is_same_v<D, std::nullopt_t>) {
            if constexpr (std::is_same_v<V, PyObject*>) {
                out = Py_None;
            } else {
                out = std::nullopt;
            }
            return true;
        } else {
            V value(fallback);
            out = std::move(value);
            return true;
        }
    }
    if constexpr (std::is_same_v<V, PyObject*>) {
        out = obj;
        return true;
    } else {
        return extract_argument(obj, name, out);
    }
}

// The body's result as a new reference.
template <class F> PyObject* result_to_py(F&& run) {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        std::forward<F>(run)();
        Py_RETURN_NONE;
    } else if constexpr (std::is_same_v<R, PyObject*>) {
        return std::forward<F>(run)();
    } else if constexpr (TypedObject<R>) {
        return std::forward<F>(run)().object;
    } else {
        return to_py(std::forward<F>(run)());
    }
}

template <class F> PyCFunction as_cfunction(F* f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// The functions Python calls for entry I of a table.
template <const auto& Table, std::size_t I> struct Thunk {
    static constexpr const auto& decl = entry<Table, I>();
    using Decl = std::remove_cvref_t<decltype(decl)>;
    using Params = decltype(Decl::params);
    static constexpr CallableKind kind = Decl::kind;
    static constexpr std::size_t count = Params::count;

    static const char* function_name() {
        if constexpr (kind == CallableKind::constructor) {
            return c_name<typename Decl::Class>.data();
        } else {
            return decl.name;
        }
    }

    // Binds the arguments, converts them in parameter order, then runs
    // `run(values...)`.
    template <class Run>
    static PyObject* bind_and_run(const char* function, PyObject* args, PyObject* kwargs, Run&& run) {
        PyObject* objects[count == 0 ? 1 : count];
        if (!bind_arguments(function, decl.params.names.data(), count, Params::required, args, kwargs, objects)) {
            return nullptr;
        }
        typename Decl::Values values{};
        const bool converted = [&]<std::size_t... J>(std::index_sequence<J...>) {
            return (convert_argument(objects[J], decl.params.names[J], std::get<J>(decl.params.defaults),
                                     std::get<J>(values)) &&
                    ...);
        }(std::make_index_sequence<count>{});
        if (!converted) return nullptr;
        return std::apply(
            [&](auto&... v) { return result_to_py([&]() -> decltype(auto) { return run(std::move(v)...); }); },
            values);
    }

    static PyObject* with_arguments([[maybe_unused]] PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
        return guard<PyObject*>(nullptr, [&]() -> PyObject* {
            if constexpr (kind == CallableKind::method) {
                auto receiver = SharedBorrow<Receiver<typename Decl::BodyType>>::take(self);
                if (!receiver) return nullptr;
                return bind_and_run(decl.name, args, kwargs, [&](auto&&... a) -> decltype(auto) {
                    return decl.body(*receiver, std::forward<decltype(a)>(a)...);
                });
            } else {
                return bind_and_run(decl.name, args, kwargs, [&](auto&&... a) -> decltype(auto) {
                    return decl.body(std::forward<decltype(a)>(a)...);
                });
            }
        });
    }

    static PyObject* without_arguments([[maybe_unused]] PyObject* self, PyObject*) noexcept {
        return guard<PyObject*>(nullptr, [&]() -> PyObject* {
            if constexpr (kind == CallableKind::method) {
                auto receiver = SharedBorrow<Receiver<typename Decl::BodyType>>::take(self);
                if (!receiver) return nullptr;
                return result_to_py([&]() -> decltype(auto) { return decl.body(*receiver); });
            } else {
                return result_to_py([&]() -> decltype(auto) { return decl.body(); });
            }
        });
    }

    static PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
        return guard<PyObject*>(nullptr, [&]() -> PyObject* {
            return bind_and_run(function_name(), args, kwargs, [&](auto&&... a) -> decltype(auto) {
                return decl.body(type, std::forward<decltype(a)>(a)...);
            });
        });
    }

    static std::string signature() {
        std::vector<std::string> parameters;
        parameters.reserve(count);
        [&]<std::size_t... J>(std::index_sequence<J...>) {
            (parameters.push_back(parameter_text(decl.params.names[J], std::get<J>(decl.params.defaults))), ...);
        }(std::make_index_sequence<count>{});
        return join_signature(kind == CallableKind::method, parameters);
    }

    template <class D> static std::string parameter_text(const char* name, const D& fallback) {
        if constexpr (std::is_same_v<D, NoDefault>) {
            return name;
        } else {
            return std::string(name) + "=" + default_text(fallback);
        }
    }

    // The stub signature: each parameter's Python type from its C++ type,
    // the result's from the body's result (or the declared one).
    static std::string stub() {
        std::vector<StubParameter> parameters;
        parameters.reserve(count);
        [&]<std::size_t... J>(std::index_sequence<J...>) {
            (parameters.push_back(stub_parameter<std::tuple_element_t<J, typename Decl::Values>>(
                 decl.params.names[J], std::get<J>(decl.params.defaults))),
             ...);
        }(std::make_index_sequence<count>{});
        const char* receiver = kind == CallableKind::method        ? "self"
                               : kind == CallableKind::constructor ? "cls"
                                                                   : nullptr;
        return stub_signature(receiver, parameters, kind == CallableKind::constructor ? "Self" : result_type());
    }

    template <class V, class D> static StubParameter stub_parameter(const char* name, const D&) {
        std::string type;
        if constexpr (std::is_same_v<V, PyObject*>) type = decl.object_parameter ? decl.object_parameter : "object";
        else type = py_parameter_type_text<V>();
        if constexpr (std::is_same_v<D, NoDefault>) return {name, std::move(type), false, {}};
        else if constexpr (std::is_same_v<D, std::nullopt_t>) return {name, std::move(type), true, "None"};
        else return {name, std::move(type), true, "..."};
    }

    static std::string result_type() {
        if (decl.result != nullptr) return decl.result;
        using R = typename Decl::Traits::result;
        if constexpr (std::is_void_v<R>) return "None";
        else if constexpr (std::is_same_v<R, PyObject*>) return "Any";
        else if constexpr (TypedObject<R>) return R::stub_type();
        else return py_type_text<std::remove_cvref_t<R>>();
    }

    static PyCFunction function() {
        if constexpr (count == 0) {
            return &without_arguments;
        } else {
            return as_cfunction(&with_arguments);
        }
    }

    static constexpr int flags() {
        return (count == 0 ? METH_NOARGS : METH_VARARGS | METH_KEYWORDS) |
               (kind == CallableKind::static_method ? METH_STATIC : 0);
    }

    static void add_to(ClassSpec& spec) {
        static_assert(kind != CallableKind::function, "a module function is not a class member (see function_def)");
        if constexpr (kind == CallableKind::constructor) {
            spec.constructor = &construct;
            spec.text_signature = signature();
            spec.constructor_stub = stub();
        } else {
            spec.methods.push_back(MethodSpec{decl.name, signature(), decl.doc, function(), flags(), stub()});
        }
    }
};

}  // namespace detail

// Adds a table's methods and static methods to a class declaration, and its
// constructor (at most one) with the class's text signature.
template <const auto& Table> void declare(ClassSpec& spec) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        static_assert(((detail::Thunk<Table, I>::kind == CallableKind::constructor ? 1 : 0) + ... + 0) <= 1,
                      "a class has one constructor");
        (detail::Thunk<Table, I>::add_to(spec), ...);
    }(std::make_index_sequence<detail::table_size<Table>()>{});
}

// The method definition of a module-level function declared by `function`,
// made on first use and kept for the process (for PyCFunction_NewEx).
template <const auto& Decl> PyMethodDef* function_def() {
    using T = detail::Thunk<Decl, 0>;
    static_assert(T::kind == CallableKind::function, "function_def takes a declaration made by function()");
    static const std::string doc = std::string(T::decl.name) + T::signature() + "\n--\n\n" + T::decl.doc;
    static PyMethodDef def{T::decl.name, T::function(), T::flags(), doc.c_str()};
    return &def;
}

// The stub signature of a module-level function declared by `function`.
template <const auto& Decl> std::string function_stub() {
    static_assert(detail::Thunk<Decl, 0>::kind == CallableKind::function);
    return detail::Thunk<Decl, 0>::stub();
}

}  // namespace kestal_velm
