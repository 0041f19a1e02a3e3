// The logger: level test, secret redaction, and three daily file outputs.
#include "foundation/logger.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace sdk_core::kestal::logger {
namespace {

constexpr std::string_view kMask = "********";
constexpr std::string_view kOverlyVerboseTarget = "overly-verbose-target";

// Process-wide state. The heap parts are never freed: threads may still log
// while the process exits, after static destructors have run.
constinit std::atomic<Core*> g_core{nullptr};
constinit std::atomic<bool> g_capture_on{false};

// Set when the process starts to exit. From then on only the exiting thread
// writes lines: a line of another thread could be cut off in the middle
// when the process ends.
constinit std::atomic<bool> g_exiting{false};
std::thread::id g_exit_thread;  // written before g_exiting is set

struct Shared {
    std::mutex capture_mutex;
    Capture capture;
    std::shared_mutex keys_mutex;
    std::vector<std::string> sensitive_keys{"auin"};
};

Shared& shared() {
    static Shared* s = new Shared;
    return *s;
}

// One record on its way to the outputs (the message already redacted).
struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

// --- secret redaction -------------------------------------------------------

bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// End of a JSON string's content starting at `p`. `escaped` is set when the
// JSON text itself sits inside a JSON string (its quotes appear as \"); the
// content then is escaped twice. An unterminated value runs to the end.
std::size_t string_end(std::string_view s, std::size_t p, bool escaped) noexcept {
    const std::size_t n = s.size();
    while (p < n) {
        if (s[p] == '"') {
            if (!escaped) return p;
            ++p;
        } else if (s[p] != '\\') {
            ++p;
        } else if (!escaped) {
            p += 2;
        } else if (p + 1 >= n) {
            return n;
        } else if (s[p + 1] == '"') {
            return p;  // the closing \"
        } else if (s[p + 1] == '\\') {
            // An escaped backslash: an escape of the inner text, so the
            // inner character after it (\" or \\ or a plain one) is content.
            p += 2;
            if (p < n) p += (s[p] == '\\' && p + 1 < n) ? 2 : 1;
        } else {
            p += 2;
        }
    }
    return n;
}

// Masks the values of `key` in `s`; appends the result to `out` and returns
// true when something was masked (`out` is untouched otherwise).
bool redact_key(std::string_view s, std::string_view key, std::string& out) {
    const std::size_t n = s.size();
    std::size_t copied = 0;
    std::size_t from = 0;
    bool changed = false;
    for (std::size_t i; (i = s.find(key, from)) != std::string_view::npos;) {
        from = i + 1;
        if (i == 0 || s[i - 1] != '"') continue;
        const bool escaped = i >= 2 && s[i - 2] == '\\';
        std::size_t p = i + key.size();
        if (escaped) {
            if (p + 1 >= n || s[p] != '\\' || s[p + 1] != '"') continue;
            p += 2;
        } else {
            if (p >= n || s[p] != '"') continue;
            p += 1;
        }
        while (p < n && is_blank(s[p])) ++p;
        if (p >= n || s[p] != ':') continue;
        ++p;
        while (p < n && is_blank(s[p])) ++p;
        if (p >= n) continue;

        std::size_t begin;
        std::size_t end;
        if (!escaped && s[p] == '"') {
            begin = p + 1;
            end = string_end(s, begin, false);
        } else if (escaped && s[p] == '\\' && p + 1 < n && s[p + 1] == '"') {
            begin = p + 2;
            end = string_end(s, begin, true);
        } else {
            // A bare value (a number typed as a secret): mask it too, but
            // leave null, true, false and nested values alone.
            begin = p;
            end = p;
            while (end < n && !is_blank(s[end]) && s[end] != ',' && s[end] != '}' && s[end] != ']' &&
                   s[end] != '\\' && s[end] != '"')
                ++end;
            const std::string_view token = s.substr(begin, end - begin);
            if (token.empty() || token == "null" || token == "true" || token == "false" ||
                s[begin] == '{' || s[begin] == '[')
                continue;
        }
        if (!changed) out.reserve(n + kMask.size());
        out.append(s.substr(copied, begin - copied));
        out.append(kMask);
        copied = end;
        from = std::max(from, end);
        changed = true;
    }
    if (changed) out.append(s.substr(copied));
    return changed;
}

// Redacts `text` into `out`; false (and `out` untouched) when nothing was
// masked, so the common case copies nothing.
bool redact_into(std::string_view text, std::string& out) {
    auto& sh = shared();
    std::shared_lock lock(sh.keys_mutex);
    bool changed = false;
    std::string next;
    for (const auto& key : sh.sensitive_keys) {
        std::string_view current = changed ? std::string_view(out) : text;
        next.clear();
        if (redact_key(current, key, next)) {
            out.swap(next);
            changed = true;
        }
    }
    return changed;
}

// --- line formatting --------------------------------------------------------

struct LocalFields {
    std::chrono::year_month_day date;
    std::chrono::hh_mm_ss<std::chrono::seconds> clock;
    std::int64_t nanos;
};

LocalFields split(const LocalTime& t) {
    using namespace std::chrono;
    const auto local = time_point_cast<nanoseconds>(t.time) + t.utc_offset;
    const auto day = floor<days>(local);
    const auto since_midnight = local - day;
    const auto whole = floor<seconds>(since_midnight);
    return {year_month_day{day}, hh_mm_ss<seconds>{whole}, (since_midnight - whole).count()};
}

void append_time(fmt::memory_buffer& out, const LocalTime& t) {
    const LocalFields f = split(t);
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}", int(f.date.year()),
                   unsigned(f.date.month()), unsigned(f.date.day()), f.clock.hours().count(),
                   f.clock.minutes().count(), f.clock.seconds().count());
    if (f.nanos % 1'000'000 == 0) {
        if (f.nanos != 0) fmt::format_to(std::back_inserter(out), ".{:03}", f.nanos / 1'000'000);
    } else if (f.nanos % 1'000 == 0) {
        fmt::format_to(std::back_inserter(out), ".{:06}", f.nanos / 1'000);
    } else {
        fmt::format_to(std::back_inserter(out), ".{:09}", f.nanos);
    }
    const auto offset = t.utc_offset.count();
    const auto abs = offset < 0 ? -offset : offset;
    fmt::format_to(std::back_inserter(out), " {}{:02}:{:02}", offset < 0 ? '-' : '+', abs / 3600,
                   abs / 60 % 60);
    if (abs % 60 != 0) fmt::format_to(std::back_inserter(out), ":{:02}", abs % 60);
}

// The local date as "%Y%m%d".
std::string file_date(const LocalTime& t) {
    const LocalFields f = split(t);
    return fmt::format("{:04}{:02}{:02}", int(f.date.year()), unsigned(f.date.month()), unsigned(f.date.day()));
}

void append_base64(fmt::memory_buffer& out, std::string_view in) {
    constexpr std::size_t kChunk = 3 * 65536;  // whole groups of three bytes
    out.reserve(out.size() + 4 * ((in.size() + 2) / 3) + 1);  // one growth for a long line
    for (std::size_t pos = 0; pos < in.size(); pos += kChunk) {
        const std::size_t n = std::min(kChunk, in.size() - pos);
        const std::size_t old = out.size();
        out.resize(old + 4 * ((n + 2) / 3) + 1);
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + old),
                                            reinterpret_cast<const unsigned char*>(in.data() + pos),
                                            static_cast<int>(n));
        out.resize(old + static_cast<std::size_t>(written));
    }
}

// --- daily file output ------------------------------------------------------

enum class Route : std::uint8_t { AllButNotify, ClientOnly, NotifyOnly };

// One daily file: "<folder>/<prefix><YYYYMMDD>", opened for appending at the
// first record and again whenever the local date changes. Each line goes to
// the file in one unbuffered append under the sink's lock: nothing waits in
// a user-space buffer, so a line is neither lost at exit or a crash nor
// written twice by the exit-time flush of buffered streams, and a line
// taken whole by one append does not mix with the lines of another process
// appending to the same day's file.
class DailyFileSink final {
public:
    DailyFileSink(std::filesystem::path folder, std::string prefix, Route route, bool encoded, TimeSource clock)
        : folder_(std::move(folder)), prefix_(std::move(prefix)), route_(route), encoded_(encoded),
          clock_(std::move(clock)) {}

    ~DailyFileSink() { close(); }
    DailyFileSink(const DailyFileSink&) = delete;
    DailyFileSink& operator=(const DailyFileSink&) = delete;

    bool accepts(std::string_view target) const noexcept {
        switch (route_) {
            case Route::AllButNotify: return target != "notify";
            case Route::ClientOnly: return target == "client";
            case Route::NotifyOnly: return target == "notify";
        }
        return false;
    }

    void log(const Record& msg) {
        std::lock_guard lock(mutex_);
        if (g_exiting.load(std::memory_order_acquire) && std::this_thread::get_id() != g_exit_thread) return;
        try {
            const LocalTime now = clock_();
            std::string date = file_date(now);
            if (fd_ < 0 || date != date_) {
                close();
                const std::filesystem::path path = folder_ / (prefix_ + date);
                fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
                if (fd_ < 0) {
                    const int error = errno;
                    report(msg, fmt::format("cannot open {}: {}", path.string(), errno_text(error)));
                    return;
                }
                date_ = std::move(date);
            }

            text_.clear();
            text_.push_back('[');
            append_time(text_, now);
            text_.push_back(' ');
            const auto level = level_name(msg.level);
            text_.append(level.data(), level.data() + level.size());
            if (encoded_) {
                text_.push_back(' ');
                text_.append(msg.target.data(), msg.target.data() + msg.target.size());
            }
            text_.push_back(']');
            text_.push_back(' ');
            text_.append(msg.message.data(), msg.message.data() + msg.message.size());

            fmt::memory_buffer* line = &text_;
            if (encoded_) {
                encoded_line_.clear();
                append_base64(encoded_line_, {text_.data(), text_.size()});
                line = &encoded_line_;
            }
            line->push_back('\n');

            if (const int error = write_all(line->data(), line->size()); error != 0) {
                close();  // opened afresh for the next record
                report(msg, fmt::format("cannot write {}: {}", (folder_ / (prefix_ + date_)).string(),
                                        errno_text(error)));
            }
        } catch (const std::exception& e) {
            report(msg, e.what());
        }
    }

    // Nothing is held back: every line reaches the file as it is written;
    // flush() only waits for a line being written to be complete.
    void flush() { std::lock_guard lock(mutex_); }

private:
    static std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

    // One write call per line (more only if the system takes part of it);
    // returns 0 or the error number.
    int write_all(const char* data, std::size_t size) noexcept {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return 0;
    }

    void close() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // The output lost this record: tell standard error, in one write.
    static void report(const Record& msg, std::string_view error) noexcept {
        try {
            const std::string text = fmt::format(
                "Error performing logging.\n\tattempted to log: {}\n\trecord: Record {{ level: {}, target: {:?}, "
                "message: {:?} }}\n\tlogging error: {}",
                msg.message, level_name(msg.level), msg.target, msg.message, error);
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fflush(stderr);
        } catch (...) {
        }
    }

    const std::filesystem::path folder_;
    const std::string prefix_;
    const Route route_;
    const bool encoded_;
    const TimeSource clock_;
    std::mutex mutex_;  // one line at a time; guards everything below
    int fd_ = -1;
    std::string date_;
    fmt::memory_buffer text_;
    fmt::memory_buffer encoded_line_;
};

}  // namespace

// --- public operations ------------------------------------------------------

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

LocalTime system_local_time() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return {now, std::chrono::seconds{0}};
    return {now, std::chrono::seconds{local.tm_gmtoff}};
}

std::string format_time(const LocalTime& t) {
    fmt::memory_buffer out;
    append_time(out, t);
    return fmt::to_string(out);
}

struct Core::Impl {
    Level overall;
    Level per_target;  // for kOverlyVerboseTarget
    Level max;
    std::shared_ptr<DailyFileSink> outputs[3];
};

namespace {
// Exit hook of the installed logger: lines being written by other threads
// are finished, later ones from them dropped, and the exiting thread (its
// atexit handlers and static destructors) keeps logging.
void on_exit() noexcept {
    g_exit_thread = std::this_thread::get_id();
    g_exiting.store(true, std::memory_order_release);
    if (Core* core = g_core.load(std::memory_order_acquire)) core->finish_lines();
}
}  // namespace

void Core::finish_lines() noexcept {
    for (const auto& output : impl_->outputs) output->flush();
}

Core::Core(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Core::~Core() = default;

Result<std::unique_ptr<Core>> Core::create(std::filesystem::path folder, std::uint64_t verbosity,
                                          TimeSource clock) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Unexpected(Error::facility("io", ec.message()));

    auto impl = std::make_unique<Impl>();
    switch (verbosity) {
        case 0: impl->overall = Level::Info, impl->per_target = Level::Warn; break;
        case 1: impl->overall = Level::Debug, impl->per_target = Level::Info; break;
        case 2: impl->overall = impl->per_target = Level::Debug; break;
        default: impl->overall = impl->per_target = Level::Trace; break;
    }
    impl->max = std::max(impl->overall, impl->per_target);
    impl->outputs[0] = std::make_shared<DailyFileSink>(folder, "program.log.", Route::AllButNotify, true, clock);
    impl->outputs[1] = std::make_shared<DailyFileSink>(folder, "client.log.", Route::ClientOnly, false, clock);
    impl->outputs[2] = std::make_shared<DailyFileSink>(folder, "notify.log.", Route::NotifyOnly, false, clock);
    return std::unique_ptr<Core>(new Core(std::move(impl)));
}

bool Core::enabled(Level level, std::string_view target) const noexcept {
    if (level > impl_->max) return false;
    return level <= (target == kOverlyVerboseTarget ? impl_->per_target : impl_->overall);
}

void Core::write(Level level, std::string_view target, std::string_view message) noexcept {
    if (!enabled(level, target)) return;
    try {
        std::string redacted;
        if (redact_into(message, redacted)) message = redacted;
        const Record msg{level, target, message};
        for (const auto& output : impl_->outputs)
            if (output->accepts(target)) output->log(msg);
    } catch (...) {
        // Out of memory while building the record: it is lost, the caller
        // carries on.
    }
}

Result<void> setup_logger(std::uint64_t verbosity) {
    // An installed logger is final: a second set-up touches nothing.
    if (g_core.load(std::memory_order_acquire)) return Unexpected(Error::facility("logger", "a logger is already installed"));
    auto core = Core::create("./log", verbosity);
    if (!core) return Unexpected(std::move(core.error()));
    Core* expected = nullptr;
    Core* fresh = core->get();
    if (!g_core.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel))
        return Unexpected(Error::facility("logger", "a logger is already installed"));
    // Installed for the rest of the process, never freed: other threads may
    // log while the process exits. Lines are not buffered, so there is
    // nothing to flush at exit; the hook only keeps lines whole.
    static_cast<void>(core->release());
    std::atexit(on_exit);
    return {};
}

bool enabled(Level level, std::string_view target) noexcept {
    if (g_capture_on.load(std::memory_order_acquire)) return true;
    const Core* core = g_core.load(std::memory_order_acquire);
    return core && core->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
    if (g_capture_on.load(std::memory_order_acquire)) {
        try {
            auto& sh = shared();
            std::lock_guard lock(sh.capture_mutex);
            if (sh.capture) sh.capture(level, target, redact(message));
        } catch (...) {
        }
    }
    if (Core* core = g_core.load(std::memory_order_acquire)) core->write(level, target, message);
}

void set_capture(Capture capture) {
    auto& sh = shared();
    std::lock_guard lock(sh.capture_mutex);
    sh.capture = std::move(capture);
    g_capture_on.store(static_cast<bool>(sh.capture), std::memory_order_release);
}

void add_sensitive_key(std::string key) {
    if (key.empty()) return;
    auto& sh = shared();
    std::unique_lock lock(sh.keys_mutex);
    if (std::find(sh.sensitive_keys.begin(), sh.sensitive_keys.end(), key) == sh.sensitive_keys.end())
        sh.sensitive_keys.push_back(std::move(key));
}

std::string redact(std::string_view text) {
    std::string out;
    if (!redact_into(text, out)) out.assign(text);
    return out;
}

std::string mask(std::string_view) { return std::string(kMask); }

}  // namespace sdk_core::kestal::logger
