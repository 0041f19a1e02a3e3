// Type traits the code base asks of value types.
#pragma once

#include <optional>
#include <type_traits>
#include <vector>

namespace sdk_core::foundation {

// The primary template is false for every type, and only an unqualified std::optional matches the
// specialization. A const or reference type therefore reads false.
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> inline constexpr bool is_optional_v = is_optional<T>::value;

template <class T> struct is_vector : std::false_type {};
// Matches a std::vector with any allocator, not other sequence containers.
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> inline constexpr bool is_vector_v = is_vector<T>::value;

}  // namespace sdk_core::foundation
