// How the client classes (`Stock`, `Accounting`) run a query: the account
// copied into the core's record, the core operation under the SDK lock, and
// its outcome as a `CustomReturnType`.
#pragma once

#include <type_traits>
#include <utility>

#include "foundation/traits.hpp"
#include "kestal/models/auth.hpp"
#include "method.hpp"
#include "py_model.hpp"
#include "sdk_handle.hpp"

namespace kestal_velm {

inline sdk_core::kestal::models::CoreAccount core_account(Account a) {
    return {std::move(a.branch_no), std::move(a.account), std::move(a.account_type), std::move(a.name)};
}

// A query under the SDK lock (waiting for its reply without the interpreter
// lock, deliveries held back until it returns), its outcome as a result: a
// list of records becomes a new list of new objects, one record one object.
template <class Client, class F>
auto query(const Client& self, F&& f)
    -> Outcome<typename std::invoke_result_t<F&, sdk_core::kestal::KestalSdk&>::value_type> {
    auto outcome = call_core(self.sdk, std::forward<F>(f));
    if (!outcome) return {nullptr};
    if (!*outcome) return {failure_result(outcome->error().display())};
    Ref data = Ref::steal([&]() -> PyObject* {
        auto& value = **outcome;
        using V = std::remove_cvref_t<decltype(value)>;
        if constexpr (sdk_core::foundation::is_vector_v<V>) return vec_into_py_list(std::move(value));
        else return into_py_object<V>(std::move(value));
    }());
    if (!data) return {nullptr};
    return {success_result(std::move(data))};
}

// A query of the account with the given values after it.
template <auto Operation, class Client, class... Values>
auto ask(const Client& self, Account account, Values... values) {
    return query(self, [&](sdk_core::kestal::KestalSdk& sdk) {
        return Operation(sdk, core_account(std::move(account)), std::move(values)...);
    });
}

// The declaration of a query method of `Client`: its Python arguments are the
// account and `Values...`, handed to `Operation` after the SDK and the
// account's core record.
template <class Client, auto Operation, class... Values, class... D>
constexpr auto query_method(const char* name, Parameters<D...> params, const char* doc) {
    return method(
        name,
        [](const Client& self, Account account, Values... values) {
            return ask<Operation>(self, std::move(account), std::move(values)...);
        },
        params, doc);
}

}  // namespace kestal_velm
