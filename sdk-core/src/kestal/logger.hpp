// The process-wide logger: levels, targets and the three daily files under
// "./log". Records below the installed level cost no formatting.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kestal/error.hpp"

namespace sdk_core::kestal::logger {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level) noexcept;

// Installs the logger once per process. Fails with the I/O error of creating
// "./log", or when a logger is already installed (the first one stays).
Result<void> setup_logger(std::uint64_t verbosity);

// True when a record of this level and target would be written anywhere.
bool enabled(Level level, std::string_view target) noexcept;

// Writes one record; never fails for the caller.
void write(Level level, std::string_view target, std::string_view message) noexcept;

template <class... Args>
inline void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(level, target)) write(level, target, fmt::format(f, std::forward<Args>(args)...));
}

// Test seam: while a capture is set, every record (after redaction) is also
// handed to it, whatever the installed level; pass nullptr to remove it.
using Capture = std::function<void(Level, std::string_view target, std::string_view message)>;
void set_capture(Capture capture);

// Secrets: every line passes through the redaction below before it is
// written. The string value of any registered JSON key ("auin" is registered
// from the start) is replaced by the mask, in any JSON text inside a line.
void add_sensitive_key(std::string key);
// Replaces the string values of the sensitive keys in `text`.
std::string redact(std::string_view text);
// The masked form of a secret value as shown in logs.
std::string mask(std::string_view secret);

}  // namespace sdk_core::kestal::logger

#define KV_LOG(level, target, ...)                                                          \
    do {                                                                                    \
        if (::sdk_core::kestal::logger::enabled(::sdk_core::kestal::logger::Level::level,   \
                                                (target)))                                  \
            ::sdk_core::kestal::logger::write(::sdk_core::kestal::logger::Level::level,     \
                                              (target), ::fmt::format(__VA_ARGS__));        \
    } while (0)
