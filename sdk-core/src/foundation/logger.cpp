// The logger: level test, secret redaction, and three daily file outputs.
#include "foundation/logger.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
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

// A sensitive key and what finds it quickly in a line. Its name opens a JSON
// string, so the search is for a quote followed by the name. A line holds
// many quotes and many bytes equal to the name's first one, and stopping at
// each of them (as a plain find does) costs more than the rest of the line's
// handling together; instead 16 windows at a time are tested for the quote
// at their start and the name's last byte at their end, and only the rare
// window that has both is compared in full.
class SensitiveKey {
public:
    explicit SensitiveKey(std::string name) : name_(std::move(name)), needle_('"' + name_) {}

    const std::string& name() const noexcept { return name_; }

    // The position of the first name at or after `from` that directly
    // follows a quote, or npos.
    std::size_t find(std::string_view s, std::size_t from) const noexcept {
        using Bytes = char __attribute__((vector_size(16)));
        constexpr std::size_t kLanes = sizeof(Bytes);
        const std::size_t m = needle_.size();
        const char* d = s.data();
        const std::size_t n = s.size();
        const char last = needle_[m - 1];
        const auto matches = [&](std::size_t at) {
            return d[at] == '"' && d[at + m - 1] == last && std::memcmp(d + at + 1, needle_.data() + 1, m - 2) == 0;
        };
        // `at`: where a window starts (at the quote, one byte before the name).
        std::size_t at = from == 0 ? 0 : from - 1;
        if (m > n) return std::string_view::npos;
        Bytes quotes;
        Bytes lasts;
        for (std::size_t i = 0; i < kLanes; ++i) quotes[i] = '"', lasts[i] = last;
        for (; at + m - 1 + kLanes <= n; at += kLanes) {
            Bytes head;
            Bytes tail;
            std::memcpy(&head, d + at, kLanes);
            std::memcpy(&tail, d + at + m - 1, kLanes);
            const auto both = (head == quotes) & (tail == lasts);
            std::uint64_t halves[2];
            static_assert(sizeof both == sizeof halves);
            std::memcpy(halves, &both, sizeof halves);
            if ((halves[0] | halves[1]) == 0) continue;
            for (std::size_t j = 0; j < kLanes; ++j)
                if (matches(at + j)) return at + j + 1;
        }
        for (; at + m <= n; ++at)
            if (matches(at)) return at + 1;
        return std::string_view::npos;
    }

private:
    std::string name_;
    std::string needle_;  // '"' and the name
};

struct Shared {
    std::mutex capture_mutex;
    Capture capture;
    std::shared_mutex keys_mutex;
    std::vector<SensitiveKey> sensitive_keys{SensitiveKey("auin")};
};

Shared& shared() {
    static Shared* s = new Shared;
    return *s;
}

// One record on its way to the outputs: taken on the logging thread with the
// clock read then, formatted and written later by the writer.
struct Record {
    Level level;
    std::string target;
    std::string message;  // redacted by the writer before it is formatted
    LocalTime time;
    bool dropped = false;  // redaction failed: written nowhere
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
bool redact_key(std::string_view s, const SensitiveKey& sensitive, std::string& out) {
    const std::string_view key = sensitive.name();
    const std::size_t n = s.size();
    std::size_t copied = 0;
    std::size_t from = 0;
    bool changed = false;
    for (std::size_t i; (i = sensitive.find(s, from)) != std::string_view::npos;) {
        from = i + 1;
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

// Redacts `text` into `out` with the given keys; false (and `out` untouched)
// when nothing was masked, so the common case copies nothing.
bool redact_with(const std::vector<SensitiveKey>& keys, std::string_view text, std::string& out) {
    bool changed = false;
    std::string next;
    for (const auto& key : keys) {
        std::string_view current = changed ? std::string_view(out) : text;
        next.clear();
        if (redact_key(current, key, next)) {
            out.swap(next);
            changed = true;
        }
    }
    return changed;
}

bool redact_into(std::string_view text, std::string& out) {
    auto& sh = shared();
    std::shared_lock lock(sh.keys_mutex);
    return redact_with(sh.sensitive_keys, text, out);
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

// The time of a line, as append_time writes it, for one thread that writes
// many lines: the text of the whole second and of the offset is kept and
// made again only when they change, the fraction is written by hand.
class TimeText {
public:
    void append(fmt::memory_buffer& out, const LocalTime& t) {
        using namespace std::chrono;
        const auto local = time_point_cast<nanoseconds>(t.time) + t.utc_offset;
        const auto second = floor<seconds>(local);
        if (!valid_ || second != second_ || t.utc_offset != offset_) {
            LocalTime whole{time_point_cast<system_clock::duration>(floor<seconds>(t.time)), t.utc_offset};
            fmt::memory_buffer text;
            append_time(text, whole);  // "YYYY-MM-DD HH:MM:SS +HH:MM"
            const std::string_view all(text.data(), text.size());
            seconds_text_.assign(all.substr(0, 19));
            offset_text_.assign(all.substr(19));
            second_ = second;
            offset_ = t.utc_offset;
            valid_ = true;
        }
        out.append(seconds_text_.data(), seconds_text_.data() + seconds_text_.size());
        const std::int64_t nanos = (local - second).count();
        if (nanos != 0) {
            char digits[10];
            int width = 9;
            std::int64_t value = nanos;
            if (nanos % 1'000'000 == 0) width = 3, value = nanos / 1'000'000;
            else if (nanos % 1'000 == 0) width = 6, value = nanos / 1'000;
            digits[0] = '.';
            for (int i = width; i >= 1; --i, value /= 10) digits[i] = static_cast<char>('0' + value % 10);
            out.append(digits, digits + width + 1);
        }
        out.append(offset_text_.data(), offset_text_.data() + offset_text_.size());
    }

private:
    bool valid_ = false;
    std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds> second_{};
    std::chrono::seconds offset_{0};
    std::string seconds_text_;
    std::string offset_text_;
};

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
// first record and again whenever a record's local date differs from the
// open file's. The lines of a batch are gathered and go to the file in one
// unbuffered append (an earlier one when the batch grows large or the date
// changes): nothing stays in a user-space buffer once a batch is over, and
// lines taken whole by one append do not mix with the lines of another
// process appending to the same day's file. Used by one thread at a time
// (the writer, or the exiting thread once the writer has stopped).
class DailyFileSink final {
public:
    DailyFileSink(std::filesystem::path folder, std::string prefix, Route route, bool encoded)
        : folder_(std::move(folder)), prefix_(std::move(prefix)), route_(route), encoded_(encoded) {}

    ~DailyFileSink() { close(); }
    DailyFileSink(const DailyFileSink&) = delete;
    DailyFileSink& operator=(const DailyFileSink&) = delete;

    // `notify` and `client`: the record's target is "notify" or "client".
    bool accepts(bool notify, bool client) const noexcept {
        switch (route_) {
            case Route::AllButNotify: return !notify;
            case Route::ClientOnly: return client;
            case Route::NotifyOnly: return notify;
        }
        return false;
    }

    // Adds the line of `record` to the pending append.
    void add(const Record& record) {
        try {
            const auto day = local_day(record.time);
            if (fd_ < 0 || day != day_) {
                flush();  // the lines of the earlier date go to their own file
                close();
                std::string date = file_date(record.time);
                const std::filesystem::path path = folder_ / (prefix_ + date);
                fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
                if (fd_ < 0) {
                    const int error = errno;
                    report(record, fmt::format("cannot open {}: {}", path.string(), errno_text(error)));
                    return;
                }
                date_ = std::move(date);
                day_ = day;
            }

            const std::size_t mark = pending_.size();
            fmt::memory_buffer& text = encoded_ ? text_ : pending_;
            if (encoded_) text_.clear();
            try {
                text.push_back('[');
                time_text_.append(text, record.time);
                text.push_back(' ');
                const auto level = level_name(record.level);
                text.append(level.data(), level.data() + level.size());
                if (encoded_) {
                    text.push_back(' ');
                    text.append(record.target.data(), record.target.data() + record.target.size());
                }
                text.push_back(']');
                text.push_back(' ');
                text.append(record.message.data(), record.message.data() + record.message.size());
                if (encoded_) append_base64(pending_, {text_.data(), text_.size()});
                pending_.push_back('\n');
                in_pending_.push_back(&record);
            } catch (...) {
                pending_.resize(mark);  // no half line
                throw;
            }
            if (pending_.size() >= kAppendBytes) flush();
        } catch (const std::exception& e) {
            report(record, e.what());
        }
    }

    // Appends the pending lines to the file.
    void flush() noexcept {
        if (pending_.size() > 0) {
            if (const int error = write_all(pending_.data(), pending_.size()); error != 0) {
                close();  // opened afresh for the next record
                const std::string why = fmt::format("cannot write {}: {}", (folder_ / (prefix_ + date_)).string(),
                                                    errno_text(error));
                for (const Record* record : in_pending_) report(*record, why);
            }
        }
        pending_.clear();
        in_pending_.clear();
        // A huge line leaves a huge buffer: give it back rather than keep it.
        if (pending_.capacity() > kKeptBytes) pending_ = fmt::memory_buffer();
        if (text_.capacity() > kKeptBytes) text_ = fmt::memory_buffer();
    }

private:
    // Lines gathered before an append; the buffer is kept between batches
    // up to kKeptBytes, so a busy stream does not map and unmap it again and
    // again.
    static constexpr std::size_t kAppendBytes = 1 << 20;
    static constexpr std::size_t kKeptBytes = 4 << 20;

    static std::int64_t local_day(const LocalTime& t) {
        using namespace std::chrono;
        return floor<days>(time_point_cast<nanoseconds>(t.time) + t.utc_offset).time_since_epoch().count();
    }

    static std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

    // One write call per append (more only if the system takes part of it);
    // returns 0 or the error number.
    int write_all(const char* data, std::size_t size) noexcept {
        if (fd_ < 0) return EBADF;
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
    int fd_ = -1;
    std::int64_t day_ = 0;
    std::string date_;
    TimeText time_text_;
    fmt::memory_buffer text_;             // one line before it is encoded
    fmt::memory_buffer pending_;          // the lines of the next append
    std::vector<const Record*> in_pending_;  // their records, for failure reports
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
    // The offset in force is looked up once per second and thread: a thread
    // that logs a burst asks the time-zone rules only once.
    thread_local std::time_t cached_second = -1;
    thread_local std::chrono::seconds cached_offset{0};
    if (seconds != cached_second) {
        std::tm local{};
        if (!localtime_r(&seconds, &local)) return {now, std::chrono::seconds{0}};
        cached_offset = std::chrono::seconds{local.tm_gmtoff};
        cached_second = seconds;
    }
    return {now, cached_offset};
}

std::string format_time(const LocalTime& t) {
    fmt::memory_buffer out;
    append_time(out, t);
    return fmt::to_string(out);
}

// The records travel from the logging threads to one writer thread through
// a bounded queue: a logging thread pays for taking the record (its text and
// the clock) and, now and then, for waking the writer; the writer redacts,
// formats and encodes the lines and appends each output's lines of a batch
// in one write. Lines keep the order in which their records were queued.
//
// Waking a thread costs both sides a system call and a task switch, which
// during a burst of records would cost more than the records themselves. So
// the writer is woken only when it sleeps with nothing queued (the first
// record after a quiet spell is written at once), or when someone needs the
// queue emptied (the queue passed its batch size, a logging thread waits for
// room, a flush waits); after a batch it lingers for kLinger and takes what
// came meanwhile as the next batch, so a line reaches its file within about
// kLinger of being logged. The writer in turn signals `room` and `written`
// only to threads that wait on them.
struct Core::Impl {
    // How long queued records may wait for more to join their batch.
    static constexpr std::chrono::microseconds kLinger{1000};
    // The most a batch gathers before a logging thread wakes the writer
    // early (at most a quarter of the queue's limits).
    static constexpr std::size_t kBatchRecords = 4096;
    static constexpr std::size_t kBatchBytes = std::size_t{1} << 20;

    enum class WriterState : std::uint8_t {
        Running,    // writing, or woken and about to look at the queue
        Sleeping,   // nothing queued: waits until a record is
        Lingering,  // waits until kLinger has passed or the queue is due
    };

    Level overall;
    Level per_target;  // for kOverlyVerboseTarget
    Level max;
    TimeSource clock;
    QueueLimits limits;
    std::size_t batch_records = 1;  // see kBatchRecords
    std::size_t batch_bytes = 0;
    std::unique_ptr<DailyFileSink> outputs[3];

    std::mutex mutex;                    // guards everything below
    std::condition_variable wake;        // the writer: see WriterState
    std::condition_variable room;        // logging threads: the queue has room
    std::condition_variable written;     // flush and exit: a batch is done
    std::vector<Record> queue;
    // Texts of written lines, kept for the logging threads' next lines:
    // up to kSpareTexts of a size between the two bounds.
    static constexpr std::size_t kSpareTexts = 256;
    static constexpr std::size_t kSpareMinBytes = 256;
    static constexpr std::size_t kSpareMaxBytes = 16 * 1024;
    std::vector<std::string> spares;
    std::vector<std::string> harvest;  // the writer's own
    std::size_t queued_bytes = 0;
    std::uint64_t queued_count = 0;      // records ever queued
    std::uint64_t written_count = 0;     // of those, the ones written
    std::size_t room_waiters = 0;        // threads waiting on `room`
    std::size_t written_waiters = 0;     // threads waiting on `written`
    WriterState state = WriterState::Running;
    bool busy = false;                   // the writer is writing a batch
    bool stop = false;                   // the core is being destroyed
    bool exiting = false;                // the process is exiting
    std::thread::id exit_thread;
    std::thread writer;

    static std::size_t cost(const Record& r) { return sizeof(Record) + r.target.size() + r.message.size(); }

    // The queue should be written now rather than after the linger.
    bool due() const noexcept {
        return room_waiters > 0 || written_waiters > 0 || queue.size() >= batch_records ||
               queued_bytes >= batch_bytes;
    }

    // Wakes the writer unless it is already awake or being woken; under the
    // mutex. Returns whether the caller is to notify `wake`.
    bool rouse() noexcept {
        if (state == WriterState::Running) return false;
        state = WriterState::Running;
        return true;
    }

    void write_batch(std::vector<Record>& batch) noexcept {
        // Every record is redacted before any line is written, under one
        // hold of the key list (not one per record, and not across the
        // writes, which would hold up a thread adding a key).
        {
            auto& sh = shared();
            std::shared_lock keys(sh.keys_mutex);
            std::string redacted;
            for (Record& r : batch) {
                try {
                    if (redact_with(sh.sensitive_keys, r.message, redacted)) {
                        r.message.swap(redacted);
                        redacted.clear();
                    }
                } catch (...) {
                    // Out of memory while redacting: the record is dropped
                    // rather than written with its secret.
                    r.message.clear();
                    r.dropped = true;
                }
            }
        }
        for (const Record& r : batch) {
            if (r.dropped) continue;
            const bool notify = r.target == "notify";
            const bool client = !notify && r.target == "client";
            for (const auto& output : outputs)
                if (output->accepts(notify, client)) output->add(r);
        }
        for (const auto& output : outputs) output->flush();
    }

    void run() noexcept {
        using clock_type = std::chrono::steady_clock;
        std::vector<Record> batch;
        std::unique_lock lock(mutex);
        bool linger = false;
        for (;;) {
            if (linger) {
                const auto deadline = clock_type::now() + kLinger;
                while (!stop && !exiting && !(!queue.empty() && due())) {
                    state = WriterState::Lingering;
                    if (wake.wait_until(lock, deadline) == std::cv_status::timeout) break;
                }
                state = WriterState::Running;
            }
            while (!stop && !exiting && queue.empty()) {
                state = WriterState::Sleeping;
                wake.wait(lock);
            }
            state = WriterState::Running;
            if (exiting) {
                // Only the installed core sees the exit, and it is never
                // destroyed to join its writer: the writer lets itself go.
                writer.detach();
                return;  // the exiting thread writes what is left
            }
            if (queue.empty()) return;  // stopped, nothing left
            batch.swap(queue);  // the emptied batch's storage is the next queue
            queued_bytes = 0;
            const std::uint64_t upto = queued_count;
            const bool room_wanted = room_waiters > 0;
            busy = true;
            lock.unlock();
            if (room_wanted) room.notify_all();
            write_batch(batch);
            // The texts of lines written go back to the logging threads
            // for their next lines (write_reusing).
            harvest.clear();
            for (Record& r : batch)
                if (harvest.size() < kSpareTexts && r.message.capacity() >= kSpareMinBytes &&
                    r.message.capacity() <= kSpareMaxBytes)
                    harvest.push_back(std::move(r.message));
            batch.clear();
            lock.lock();
            for (auto& text : harvest) {
                if (spares.size() >= kSpareTexts) break;
                spares.push_back(std::move(text));
            }
            busy = false;
            written_count = upto;
            if (written_waiters > 0) written.notify_all();
            linger = true;
        }
    }

    // `spare`: where to leave a spare text, if any.
    void push(Record record, std::string* spare = nullptr) {
        std::unique_lock lock(mutex);
        const std::size_t size = cost(record);
        while (!exiting && !queue.empty() &&
               (queue.size() >= limits.records || queued_bytes + size > limits.bytes)) {
            ++room_waiters;
            if (rouse()) wake.notify_one();
            room.wait(lock);
            --room_waiters;
        }
        if (exiting) {
            // Only the exiting thread still writes, directly: a line of
            // another thread could be cut off when the process ends.
            if (std::this_thread::get_id() != exit_thread) return;
            lock.unlock();
            std::vector<Record> one;
            one.push_back(std::move(record));
            write_batch(one);
            return;
        }
        queue.push_back(std::move(record));
        queued_bytes += size;
        ++queued_count;
        if (spare && !spares.empty()) {
            spare->swap(spares.back());
            spares.pop_back();
        }
        const bool wake_writer = (state == WriterState::Sleeping || (state == WriterState::Lingering && due())) &&
                                 rouse();
        lock.unlock();
        if (wake_writer) wake.notify_one();
    }

    void flush() noexcept {
        std::unique_lock lock(mutex);
        const std::uint64_t upto = queued_count;
        if (exiting || written_count >= upto) return;
        ++written_waiters;
        if (rouse()) wake.notify_one();
        written.wait(lock, [&] { return exiting || written_count >= upto; });
        --written_waiters;
    }

    // The process exits: the writer stops after its batch, and the calling
    // thread writes what is still queued, then goes on alone.
    void begin_exit() noexcept {
        std::vector<Record> rest;
        {
            std::unique_lock lock(mutex);
            if (exiting) return;
            exiting = true;
            exit_thread = std::this_thread::get_id();
            state = WriterState::Running;
            wake.notify_all();
            room.notify_all();
            ++written_waiters;
            written.wait(lock, [&] { return !busy; });
            --written_waiters;
            written.notify_all();
            rest.swap(queue);
            queued_bytes = 0;
        }
        write_batch(rest);
    }
};

namespace {
// Exit hook of the installed logger: what is queued is written, lines of
// other threads from then on are dropped, and the exiting thread (its atexit
// handlers and static destructors) keeps logging, directly.
void on_exit() noexcept {
    if (Core* core = g_core.load(std::memory_order_acquire)) core->begin_exit();
}
}  // namespace

Core::Core(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Core::~Core() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stop = true;
    }
    impl_->wake.notify_all();
    if (impl_->writer.joinable()) impl_->writer.join();
}

void Core::flush() noexcept { impl_->flush(); }

void Core::begin_exit() noexcept { impl_->begin_exit(); }

Result<std::unique_ptr<Core>> Core::create(std::filesystem::path folder, std::uint64_t verbosity, TimeSource clock,
                                          QueueLimits limits) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Unexpected(Error::facility("io", ec.message()));
    // The files go to the folder made here, also when the process changes
    // its working directory before a record opens them.
    if (auto absolute = std::filesystem::absolute(folder, ec); !ec) folder = std::move(absolute);

    auto impl = std::make_unique<Impl>();
    switch (verbosity) {
        case 0: impl->overall = Level::Info, impl->per_target = Level::Warn; break;
        case 1: impl->overall = Level::Debug, impl->per_target = Level::Info; break;
        case 2: impl->overall = impl->per_target = Level::Debug; break;
        default: impl->overall = impl->per_target = Level::Trace; break;
    }
    impl->max = std::max(impl->overall, impl->per_target);
    impl->clock = std::move(clock);
    impl->limits = {std::max<std::size_t>(limits.records, 1), limits.bytes};
    impl->batch_records = std::clamp<std::size_t>(impl->limits.records / 4, 1, Impl::kBatchRecords);
    impl->batch_bytes = std::min(impl->limits.bytes / 4, Impl::kBatchBytes);
    impl->outputs[0] = std::make_unique<DailyFileSink>(folder, "program.log.", Route::AllButNotify, true);
    impl->outputs[1] = std::make_unique<DailyFileSink>(folder, "client.log.", Route::ClientOnly, false);
    impl->outputs[2] = std::make_unique<DailyFileSink>(folder, "notify.log.", Route::NotifyOnly, false);
    Impl* raw = impl.get();
    try {
        impl->writer = std::thread([raw] { raw->run(); });
    } catch (const std::system_error& e) {
        return Unexpected(Error::facility("logger", fmt::format("cannot start the log writer: {}", e.what())));
    }
    return std::unique_ptr<Core>(new Core(std::move(impl)));
}

bool Core::enabled(Level level, std::string_view target) const noexcept {
    if (level > impl_->max) return false;
    return level <= (target == kOverlyVerboseTarget ? impl_->per_target : impl_->overall);
}

void Core::write(Level level, std::string_view target, std::string&& message) noexcept {
    if (!enabled(level, target)) return;
    try {
        impl_->push(Record{level, std::string(target), std::move(message), impl_->clock(), false});
    } catch (...) {
        // Out of memory while taking the record: it is lost, the caller
        // carries on.
    }
}

void Core::write_reusing(Level level, std::string_view target, std::string& message) noexcept {
    if (enabled(level, target)) {
        try {
            Record record{level, std::string(target), std::move(message), impl_->clock(), false};
            message = std::string();
            impl_->push(std::move(record), &message);
        } catch (...) {
        }
    }
    message.clear();
}

void Core::write(Level level, std::string_view target, std::string_view message) noexcept {
    if (!enabled(level, target)) return;
    try {
        write(level, target, std::string(message));
    } catch (...) {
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
    // log while the process exits. The exit hook writes what is queued.
    static_cast<void>(core->release());
    std::atexit(on_exit);
    return {};
}

bool enabled(Level level, std::string_view target) noexcept {
    if (g_capture_on.load(std::memory_order_acquire)) return true;
    const Core* core = g_core.load(std::memory_order_acquire);
    return core && core->enabled(level, target);
}

namespace {
void capture(Level level, std::string_view target, std::string_view message) noexcept {
    if (!g_capture_on.load(std::memory_order_acquire)) return;
    try {
        auto& sh = shared();
        std::lock_guard lock(sh.capture_mutex);
        if (sh.capture) sh.capture(level, target, redact(message));
    } catch (...) {
    }
}
}  // namespace

void write(Level level, std::string_view target, std::string_view message) noexcept {
    capture(level, target, message);
    if (Core* core = g_core.load(std::memory_order_acquire)) core->write(level, target, message);
}

void write(Level level, std::string_view target, std::string&& message) noexcept {
    capture(level, target, message);
    if (Core* core = g_core.load(std::memory_order_acquire)) core->write(level, target, std::move(message));
}

void write_reusing(Level level, std::string_view target, std::string& message) noexcept {
    capture(level, target, message);
    if (Core* core = g_core.load(std::memory_order_acquire)) core->write_reusing(level, target, message);
    else message.clear();
}

void flush() noexcept {
    if (Core* core = g_core.load(std::memory_order_acquire)) core->flush();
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
    if (std::none_of(sh.sensitive_keys.begin(), sh.sensitive_keys.end(),
                     [&](const SensitiveKey& k) { return k.name() == key; }))
        sh.sensitive_keys.emplace_back(std::move(key));
}

std::string redact(std::string_view text) {
    std::string out;
    if (!redact_into(text, out)) out.assign(text);
    return out;
}

std::string mask(std::string_view) { return std::string(kMask); }

}  // namespace sdk_core::kestal::logger
