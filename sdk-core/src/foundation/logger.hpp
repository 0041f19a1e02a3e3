// The process-wide logger: levels, targets and the three daily files under
// "./log". Records below the installed level cost no formatting.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "foundation/error.hpp"

namespace sdk_core::kestal::logger {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level) noexcept;

// Installs the logger once per process. Fails with the I/O error of creating
// "./log", or when a logger is already installed (the first one stays).
Result<void> setup_logger(std::uint64_t verbosity);

// True when a record of this level and target would be written anywhere.
bool enabled(Level level, std::string_view target) noexcept;

// Writes one record; never fails for the caller. The line reaches its file
// shortly after, from the logger's writer thread (see `Core`).
void write(Level level, std::string_view target, std::string_view message) noexcept;
void write(Level level, std::string_view target, std::string&& message) noexcept;
inline void write(Level level, std::string_view target, const char* message) noexcept {
    write(level, target, std::string_view(message));
}
// Writes the record made in `message` and leaves in it an empty text for the
// next one, with the room of a line already written when there is one: a
// thread that logs line after line then makes them without allocating.
void write_reusing(Level level, std::string_view target, std::string& message) noexcept;

// Returns once every record written before the call is in its file.
void flush() noexcept;

// A reading of the local clock: the instant and the UTC offset in force then.
struct LocalTime {
    std::chrono::system_clock::time_point time;
    std::chrono::seconds utc_offset{0};
};
using TimeSource = std::function<LocalTime()>;

// The system clock with the process's local time zone.
LocalTime system_local_time();

// "YYYY-MM-DD HH:MM:SS", then ".fff", ".ffffff" or ".fffffffff" when the
// sub-second part is not zero (the shortest that is exact), then " +HH:MM"
// (with ":SS" when the offset has seconds).
std::string format_time(const LocalTime& t);

// How much a logger holds back before logging threads wait for its writer:
// records and bytes of message text. A single record larger than the byte
// bound is taken when nothing else is queued.
struct QueueLimits {
    std::size_t records = 65536;
    std::size_t bytes = std::size_t{64} << 20;
};

// One logger: the levels set by a verbosity and the three daily files
// (program, client, notify) in a folder. `setup_logger` installs one of these
// for the process with the folder "./log" and the system clock; tests build
// their own with a temporary folder and a fixed clock.
//
// A record is taken on the logging thread (the clock is read there) and
// queued; one writer thread formats the lines and appends them in batches,
// in the order the records were queued. When the queue is at its limits a
// logging thread waits for room: no record is dropped. At process exit the
// installed logger writes what is queued (see `begin_exit`).
class Core {
public:
    // Creates `folder` with any missing parents, builds the outputs and starts
    // the writer; no file is opened until a record needs it.
    static Result<std::unique_ptr<Core>> create(std::filesystem::path folder, std::uint64_t verbosity,
                                                TimeSource clock = system_local_time, QueueLimits limits = {});
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    bool enabled(Level level, std::string_view target) const noexcept;
    // Drops the record unless enabled; queues it for the writer, which
    // redacts it and writes it to every output whose filter takes the target.
    void write(Level level, std::string_view target, std::string_view message) noexcept;
    void write(Level level, std::string_view target, std::string&& message) noexcept;
    void write(Level level, std::string_view target, const char* message) noexcept {
        write(level, target, std::string_view(message));
    }
    // As write, leaving in `message` an empty text with room (see the free
    // function of this name).
    void write_reusing(Level level, std::string_view target, std::string& message) noexcept;
    // Returns once every record queued before the call is written.
    void flush() noexcept;
    // The process is exiting: the writer stops after its current batch and
    // the calling thread writes what is still queued. From then on records
    // of the calling thread are written directly and those of other threads
    // are dropped (a line could be cut off when the process ends).
    void begin_exit() noexcept;

private:
    struct Impl;
    explicit Core(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

template <class... Args>
inline void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(level, target)) write(level, target, std::string(fmt::format(f, std::forward<Args>(args)...)));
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
