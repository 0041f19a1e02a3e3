// Minimal logger core: the test capture only. The file outputs come next.
#include "kestal/logger.hpp"

#include <mutex>

namespace sdk_core::kestal::logger {
namespace {
// Guards the capture for both installing and calling it. The capture runs with this mutex held, so
// it must not call back into the logger.
std::mutex g_capture_mutex;
Capture g_capture;
}  // namespace

// The final return covers a value outside the enumerators.
std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "TRACE";
}

// An empty capture switches capturing off.
void set_capture(Capture capture) {
    std::lock_guard lock(g_capture_mutex);
    g_capture = std::move(capture);
}

// Level and target are ignored: a record counts as enabled exactly while a capture is set.
bool enabled(Level, std::string_view) noexcept {
    std::lock_guard lock(g_capture_mutex);
    return static_cast<bool>(g_capture);
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
    std::lock_guard lock(g_capture_mutex);
    if (g_capture) g_capture(level, target, message);
}

}  // namespace sdk_core::kestal::logger
