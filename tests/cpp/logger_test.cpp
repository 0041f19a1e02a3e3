// The logger: routing by target, levels, line forms, daily files, failure
// reports, secret redaction and the process-wide installation.
#include "foundation/logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;
using sdk_core::kestal::FacilityError;
using namespace sdk_core::kestal::logger;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable string, and
    // path_ is set only once the folder exists.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kv-logger-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // The error_code overload keeps the destructor from throwing if removal fails.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The instant is UTC midnight of `day` plus `since_midnight_utc`, paired with the offset; local()
// subtracts the offset first, so local(kDay, 9h+30min, 8h) is 01:30 UTC on 5 March, shown as 09:30
// at +08:00.
LocalTime at(sys_days day, nanoseconds since_midnight_utc, seconds offset) {
    return {system_clock::time_point(duration_cast<system_clock::duration>(day.time_since_epoch() + since_midnight_utc)),
            offset};
}

// Local wall time `day` + `tod` in a zone `offset` ahead of UTC.
LocalTime local(sys_days day, nanoseconds tod, seconds offset) { return at(day, tod - offset, offset); }

// A file that cannot be opened yields an empty string, so callers may poll a file that does not
// exist yet.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Splits on '\n' alone and drops the breaks, so a '\r' stays in its line; the check catches text
// after the last break, which the loop would otherwise drop silently.
std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> lines;
    std::string text = read_file(p);
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    EXPECT_EQ(start, text.size()) << "file does not end with a line break: " << p;
    return lines;
}

std::string base64_decode(const std::string& line) {
    // EVP_DecodeBlock takes whole 4-character groups only, so any other length is reported instead
    // of decoded.
    if (line.size() % 4 != 0) return "<not base64: length " + std::to_string(line.size()) + ">";
    // Room for 3 bytes per 4 characters, the most the input can decode to.
    std::string out(line.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(line.data()), static_cast<int>(line.size()));
    if (n < 0) return "<not base64>";
    std::size_t len = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts padding as decoded zero bytes, so trailing '=' are subtracted: "YQ=="
    // decodes to 3 bytes, trimmed to 1 ("a").
    if (line.ends_with("==")) len -= 2;
    else if (line.ends_with("=")) len -= 1;
    out.resize(len);
    return out;
}

// Redirects a file descriptor to a file while alive; `text()` reads what
// was written to it.
class FdCapture {
public:
    // fflush(nullptr) first so output already buffered by stdio goes to the old target; dup keeps
    // the original descriptor, and dup2 points fd_ at the file.
    FdCapture(int fd, fs::path file) : fd_(fd), file_(std::move(file)) {
        std::fflush(nullptr);
        saved_ = dup(fd_);
        int f = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(f, fd_);
        close(f);
    }
    ~FdCapture() { restore(); }
    // Restores the descriptor before reading, so later writes go back to the original target and
    // the file holds only what came while redirected.
    std::string text() {
        restore();
        return read_file(file_);
    }

private:
    // saved_ of -1 marks the descriptor as already restored, so text() followed by the destructor
    // restores only once.
    void restore() {
        if (saved_ < 0) return;
        std::fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }
    int fd_;
    fs::path file_;
    int saved_ = -1;
};

// A fixed date, so daily file names end in 20240305 unless a test moves the clock.
constexpr sys_days kDay = 2024y / March / 5;
const LocalTime kMorning = local(kDay, 9h + 30min, 8h);  // 2024-03-05 09:30:00 +08:00

// A core over a temporary folder and a settable clock.
class LoggerFiles : public ::testing::Test {
protected:
    // The clock lambda reads the fixture's `now` on each call, so a test moves time for a core it
    // already made by assigning `now`; on failure the expectation fails and nullptr is returned.
    std::unique_ptr<Core> make(std::uint64_t verbosity = 2) {
        auto core = Core::create(folder(), verbosity, [this] { return now; });
        EXPECT_TRUE(core.has_value());
        return core ? std::move(*core) : nullptr;
    }
    // Not created here: Core::create is expected to make it.
    fs::path folder() const { return dir().path() / "log"; }
    const TempDir& dir() const { return *dir_; }
    // The old TempDir is deleted with its contents, so each loop case starts from an empty folder.
    void fresh_dir() { dir_ = std::make_unique<TempDir>(); }
    // Daily names are the prefix followed by the local date as YYYYMMDD, e.g. file("client.log.")
    // is folder()/client.log.20240305.
    fs::path file(std::string_view name, std::string_view date = "20240305") const {
        return folder() / (std::string(name) + std::string(date));
    }

    // Held by pointer so fresh_dir can swap in a new folder.
    std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>();
    LocalTime now = kMorning;
};

TEST_F(LoggerFiles, RoutesEachTargetToItsOutputsInTheirLineForms) {
    struct Case {
        std::string target;
        bool program, client, notify;
    };
    // Only the exact targets "client" and "notify" get files of their own; "client" is also copied
    // to the program log, "notify" is not, and any other target, whether differently cased,
    // padded, longer or empty, goes to the program log alone.
    const Case cases[] = {
        {"client", true, true, false},
        {"notify", false, false, true},
        {"Client", true, false, false},
        {"NOTIFY", true, false, false},
        {"notify ", true, false, false},
        {"clients", true, false, false},
        {"sdk_core::kestal::ws_connector", true, false, false},
        {"", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("target \"" + c.target + "\"");
        fresh_dir();
        auto core = make();
        core->write(Level::Info, c.target, "order sent");
        core->flush();

        ASSERT_EQ(fs::exists(file("program.log.")), c.program);
        ASSERT_EQ(fs::exists(file("client.log.")), c.client);
        ASSERT_EQ(fs::exists(file("notify.log.")), c.notify);
        if (c.program) {
            // Program log lines are base64 of a text that names level and target; client and
            // notify lines are plain text without the target.
            auto lines = lines_of(file("program.log."));
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(base64_decode(lines[0]), "[2024-03-05 09:30:00 +08:00 INFO " + c.target + "] order sent");
        }
        if (c.client) {
            EXPECT_EQ(read_file(file("client.log.")), "[2024-03-05 09:30:00 +08:00 INFO] order sent\n");
        }
        if (c.notify) {
            EXPECT_EQ(read_file(file("notify.log.")), "[2024-03-05 09:30:00 +08:00 INFO] order sent\n");
        }
    }
}

TEST_F(LoggerFiles, EncodedLineIsStandardPaddedBase64OfTheWholeText) {
    // Messages of every length modulo 3 need 0, 2 and 1 padding characters;
    // non-ASCII text must go through as its UTF-8 bytes.
    auto core = make();
    // The empty, one-, two- and three-character messages cover each padding case; the
    // 200,000-character message checks that a large record still arrives as one whole line.
    const std::vector<std::string> messages = {"", "a", "ab", "abc", "成交回報", std::string(200'000, 'x') + "?>"};
    for (const auto& m : messages) core->write(Level::Warn, "sdk_core::kestal::ws_connector", m);
    core->flush();
    auto lines = lines_of(file("program.log."));
    ASSERT_EQ(lines.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // Only the standard alphabet and '=' may appear, so a URL-safe alphabet or a line break
        // inside the encoding fails here.
        EXPECT_EQ(lines[i].find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        EXPECT_EQ(base64_decode(lines[i]),
                  "[2024-03-05 09:30:00 +08:00 WARN sdk_core::kestal::ws_connector] " + messages[i]);
    }
}

TEST_F(LoggerFiles, LevelNamesInLines) {
    // Verbosity 3 so that the Trace record is written as well.
    auto core = make(3);
    const std::pair<Level, std::string> levels[] = {
        {Level::Error, "ERROR"}, {Level::Warn, "WARN"}, {Level::Info, "INFO"}, {Level::Debug, "DEBUG"},
        {Level::Trace, "TRACE"}};
    for (const auto& [level, name] : levels) core->write(level, "client", "m");
    core->flush();
    auto lines = lines_of(file("client.log."));
    ASSERT_EQ(lines.size(), std::size(levels));
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "[2024-03-05 09:30:00 +08:00 " + levels[i].second + "] m");
}

TEST(LoggerLevels, VerbositySetsOverallAndPerTargetLevels) {
    struct Case {
        std::uint64_t verbosity;
        Level level;
        std::string target;
        bool enabled;
    };
    const std::string ws = "sdk_core::kestal::ws_connector";
    const std::string noisy = "overly-verbose-target";
    // Going by the table, ws_connector allows up to Info at 0, Debug at 1 and 2, Trace at 3; the
    // unlisted "noisy" target allows up to Warn at 0, Info at 1, Debug at 2, Trace at 3;
    // UINT64_MAX must act like 3.
    const Case cases[] = {
        {0, Level::Error, ws, true},    {0, Level::Info, ws, true},      {0, Level::Debug, ws, false},
        {0, Level::Info, noisy, false}, {0, Level::Warn, noisy, true},
        {1, Level::Debug, ws, true},    {1, Level::Trace, ws, false},    {1, Level::Debug, noisy, false},
        {1, Level::Info, noisy, true},
        {2, Level::Debug, ws, true},    {2, Level::Trace, ws, false},    {2, Level::Debug, noisy, true},
        {2, Level::Trace, "client", false},
        {3, Level::Trace, ws, true},    {3, Level::Trace, noisy, true},
        {UINT64_MAX, Level::Trace, ws, true},
    };
    // Only enabled() is queried and nothing is written, so one folder serves every case.
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "verbosity " << c.verbosity << " level " << level_name(c.level)
                                          << " target " << c.target);
        auto core = Core::create(dir.path(), c.verbosity, [] { return kMorning; });
        ASSERT_TRUE(core.has_value());
        EXPECT_EQ((*core)->enabled(c.level, c.target), c.enabled);
    }
}

TEST_F(LoggerFiles, RecordsBelowTheLevelAreWrittenNowhere) {
    auto core = make(2);
    core->write(Level::Trace, "client", "hidden");
    core->write(Level::Trace, "notify", "hidden");
    core->write(Level::Trace, "sdk_core::kestal::ws_connector", "hidden");
    // Checked before any flush: a record below the level must not even create a file, though
    // create has already made the folder.
    EXPECT_TRUE(fs::is_empty(folder()));

    // Debug is enabled at verbosity 2 and ws_connector is neither client nor notify, so only the
    // program log gets it.
    core->write(Level::Debug, "sdk_core::kestal::ws_connector", "shown");
    core->flush();
    EXPECT_EQ(lines_of(file("program.log.")).size(), 1u);
    EXPECT_FALSE(fs::exists(file("client.log.")));
    EXPECT_FALSE(fs::exists(file("notify.log.")));
}

TEST(LoggerTime, FractionIsShortestExactAndOffsetIsLocal) {
    struct Case {
        LocalTime time;
        std::string text;
    };
    // The fraction uses the fewest of 3, 6 or 9 digits that show it exactly (120ms gives .120,
    // 123456us gives .123456, 100ns gives .000000100) and is left out when zero; an offset with
    // seconds gets a third field, and a negative offset under an hour keeps its sign, as in
    // -00:30.
    const Case cases[] = {
        {local(kDay, 9h + 30min, 8h), "2024-03-05 09:30:00 +08:00"},
        {local(kDay, 9h + 30min + 120ms, 8h), "2024-03-05 09:30:00.120 +08:00"},
        {local(kDay, 9h + 30min + 1ms, 8h), "2024-03-05 09:30:00.001 +08:00"},
        {local(kDay, 9h + 30min + 123456us, 8h), "2024-03-05 09:30:00.123456 +08:00"},
        {local(kDay, 9h + 30min + 1us, 8h), "2024-03-05 09:30:00.000001 +08:00"},
        {local(kDay, 9h + 30min + 1ns, 8h), "2024-03-05 09:30:00.000000001 +08:00"},
        {local(kDay, 9h + 30min + 999999999ns, 8h), "2024-03-05 09:30:00.999999999 +08:00"},
        {local(kDay, 9h + 30min + 100ns, 8h), "2024-03-05 09:30:00.000000100 +08:00"},
        {local(kDay, 23h + 59min + 59s, 0s), "2024-03-05 23:59:59 +00:00"},
        {local(kDay, 7h + 5min + 9s, -5h), "2024-03-05 07:05:09 -05:00"},
        {local(kDay, 0h, -30min), "2024-03-05 00:00:00 -00:30"},
        {local(kDay, 12h, 5h + 45min), "2024-03-05 12:00:00 +05:45"},
        {local(kDay, 12h, 19min + 32s), "2024-03-05 12:00:00 +00:19:32"},
        {local(kDay, 12h, -(4h + 56min + 2s)), "2024-03-05 12:00:00 -04:56:02"},
        // The local date, not the UTC date: 20:00 UTC is the next morning at +08:00.
        {at(kDay, 20h, 8h), "2024-03-06 04:00:00 +08:00"},
        {at(sys_days{2024y / January / 1}, 3h, -5h), "2023-12-31 22:00:00 -05:00"},
        {local(sys_days{2024y / February / 29}, 1h, 14h), "2024-02-29 01:00:00 +14:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_time(c.time), c.text);
}

TEST(LoggerTime, SystemClockReadingCarriesTheLocalOffset) {
    // The offset must match what localtime_r reports for the same instant through tm_gmtoff, and
    // the reading must lie within 5 seconds of system_clock::now().
    const LocalTime t = system_local_time();
    const std::time_t secs = system_clock::to_time_t(t.time);
    std::tm tm{};
    ASSERT_NE(localtime_r(&secs, &tm), nullptr);
    EXPECT_EQ(t.utc_offset.count(), tm.tm_gmtoff);
    EXPECT_LE(abs(duration_cast<seconds>(system_clock::now() - t.time).count()), 5);
}

// create must build every missing parent folder but no files; a notify record then creates the
// notify file only, with no program log, since notify records do not go there.
TEST_F(LoggerFiles, FilesAreCreatedOnlyWhenARecordNeedsThem) {
    const fs::path nested = dir().path() / "a" / "b" / "log";
    auto core = Core::create(nested, 2, [this] { return now; });
    ASSERT_TRUE(core.has_value());
    ASSERT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(fs::is_empty(nested));

    (*core)->write(Level::Info, "notify", "{\"U\":\"x\"}");
    (*core)->flush();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(nested)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"notify.log.20240305"});
}

TEST_F(LoggerFiles, FolderThatCannotBeCreatedIsAnIoError) {
    // A regular file named "plain" makes it impossible to create a folder below it.
    std::ofstream(dir().path() / "plain") << "x";
    auto core = Core::create(dir().path() / "plain" / "log", 2, [this] { return now; });
    ASSERT_FALSE(core.has_value());
    // The failure is expected as a FacilityError with facility "io" and some text.
    const auto* io = core.error().get<FacilityError>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->facility, "io");
    EXPECT_FALSE(io->text.empty());
}

TEST_F(LoggerFiles, LocalMidnightSwitchesToTheNewDatesFiles) {
    auto core = make();
    // The instants here are 15:59:59.999999999 and 16:00 UTC on the same UTC day, so only a switch
    // on the local date splits them into two files.
    now = local(kDay, 23h + 59min + 59s + 999'999'999ns, 8h);
    core->write(Level::Info, "client", "before");
    core->write(Level::Info, "notify", "before");
    now = local(kDay + days{1}, 0h, 8h);  // 16:00 UTC, still the 5th in UTC
    core->write(Level::Info, "client", "after");
    core->write(Level::Info, "notify", "after");
    core->flush();

    EXPECT_EQ(read_file(file("client.log.", "20240305")),
              "[2024-03-05 23:59:59.999999999 +08:00 INFO] before\n");
    EXPECT_EQ(read_file(file("client.log.", "20240306")), "[2024-03-06 00:00:00 +08:00 INFO] after\n");
    EXPECT_EQ(read_file(file("notify.log.", "20240305")),
              "[2024-03-05 23:59:59.999999999 +08:00 INFO] before\n");
    EXPECT_EQ(read_file(file("notify.log.", "20240306")), "[2024-03-06 00:00:00 +08:00 INFO] after\n");
    // The program log holds the client records alone, one on each day.
    auto old_day = lines_of(file("program.log.", "20240305"));
    auto new_day = lines_of(file("program.log.", "20240306"));
    ASSERT_EQ(old_day.size(), 1u);
    ASSERT_EQ(new_day.size(), 1u);
    EXPECT_EQ(base64_decode(new_day[0]), "[2024-03-06 00:00:00 +08:00 INFO client] after");

    // A later record of the same day goes on appending to the same file.
    now = local(kDay + days{1}, 1h, 8h);
    core->write(Level::Info, "client", "later");
    core->flush();
    // The 01:00 record joins the 20240306 file instead of starting another one.
    EXPECT_EQ(lines_of(file("client.log.", "20240306")).size(), 2u);
}

TEST_F(LoggerFiles, ARestartOnTheSameDayAppends) {
    fs::create_directories(folder());
    // A line left by an earlier run must survive: the files are appended to, not truncated.
    std::ofstream(file("client.log.")) << "[2024-03-05 08:00:00 +08:00 INFO] earlier run\n";
    {
        // Destroyed at the end of the block with no flush; its line must still reach the file.
        auto first = make();
        first->write(Level::Info, "client", "first run");
    }
    auto second = make();
    second->write(Level::Info, "client", "second run");
    second->flush();
    EXPECT_EQ(read_file(file("client.log.")),
              "[2024-03-05 08:00:00 +08:00 INFO] earlier run\n"
              "[2024-03-05 09:30:00 +08:00 INFO] first run\n"
              "[2024-03-05 09:30:00 +08:00 INFO] second run\n");
    // Only the two records of this run: the pre-existing line was written to the client file
    // alone.
    EXPECT_EQ(lines_of(file("program.log.")).size(), 2u);
}

TEST_F(LoggerFiles, MultiLineMessageStaysOneLineOnlyInTheProgramLog) {
    auto core = make();
    core->write(Level::Info, "client", "line one\nline two\r\n");
    core->write(Level::Info, "notify", "{\n}");
    core->flush();
    // Plain files take the message as it is plus one '\n', so embedded breaks split it and a
    // trailing "\r\n" ends in "\r\n\n"; the base64 program log keeps one line per record.
    EXPECT_EQ(read_file(file("client.log.")), "[2024-03-05 09:30:00 +08:00 INFO] line one\nline two\r\n\n");
    EXPECT_EQ(read_file(file("notify.log.")), "[2024-03-05 09:30:00 +08:00 INFO] {\n}\n");
    auto lines = lines_of(file("program.log."));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(base64_decode(lines[0]), "[2024-03-05 09:30:00 +08:00 INFO client] line one\nline two\r\n");
}

TEST_F(LoggerFiles, ConcurrentLinesNeverInterleave) {
    auto core = make();
    constexpr int kThreads = 8;
    constexpr int kRecords = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&core, t] {
            // Each thread uses its own letter and length (thread 2 writes 174 'c's), so a line
            // mixing two records or cut short fails the body check below.
            const std::string body(100 + t * 37, static_cast<char>('a' + t));
            for (int i = 0; i < kRecords; ++i) core->write(Level::Info, "client", body);
        });
    for (auto& th : threads) th.join();
    core->flush();

    auto client = lines_of(file("client.log."));
    auto program = lines_of(file("program.log."));
    ASSERT_EQ(client.size(), std::size_t{kThreads * kRecords});
    ASSERT_EQ(program.size(), std::size_t{kThreads * kRecords});
    const std::string prefix = "[2024-03-05 09:30:00 +08:00 INFO] ";
    for (const auto& line : client) {
        ASSERT_TRUE(line.starts_with(prefix)) << line.substr(0, 60);
        const std::string body = line.substr(prefix.size());
        // body[0] - 'a' recovers the thread number, and with it the length that body must have.
        ASSERT_EQ(body, std::string(100 + (body[0] - 'a') * 37, body[0]));
    }
    for (const auto& line : program)
        ASSERT_TRUE(base64_decode(line).starts_with("[2024-03-05 09:30:00 +08:00 INFO client] "));
}

// The writer keeps the text of the current second: lines within one second,
// across seconds and across an offset change carry the same time text as
// format_time gives.
TEST_F(LoggerFiles, LineTimesMatchTheTimeFormat) {
    auto core = make();
    // Steps within one second, into the next second, then a change of offset at the same instant,
    // then both at once; a second's text kept without rebuilding on an offset change would show
    // the old offset.
    const LocalTime times[] = {
        local(kDay, 9h + 30min, 8h),
        local(kDay, 9h + 30min + 120ms, 8h),
        local(kDay, 9h + 30min + 120us, 8h),
        local(kDay, 9h + 30min + 999999999ns, 8h),
        local(kDay, 9h + 30min + 1s + 7ns, 8h),
        local(kDay, 9h + 30min + 1s + 7ns, -(3h + 30min)),
        local(kDay, 9h + 30min + 1s + 8ns, seconds{5 * 3600 + 30 * 60 + 15}),
    };
    std::string want;
    for (const auto& t : times) {
        now = t;
        core->write(Level::Info, "notify", "n");
        // The expectation comes from format_time itself, so the writer must agree with it exactly.
        want += "[" + format_time(t) + " INFO] n\n";
    }
    core->flush();
    EXPECT_EQ(read_file(file("notify.log.")), want);
}

// A relative folder is the one under the working directory of the set-up:
// a later change of directory does not move the files.
TEST_F(LoggerFiles, RelativeFolderStaysWhereItWasMade) {
    const fs::path start = fs::current_path();
    fs::create_directories(dir().path() / "first");
    fs::create_directories(dir().path() / "second");
    // The working directory changes after create and before the write, so a path resolved when
    // writing would land under "second".
    fs::current_path(dir().path() / "first");
    auto core = Core::create("log", 2, [this] { return now; });
    fs::current_path(dir().path() / "second");
    ASSERT_TRUE(core.has_value());
    (*core)->write(Level::Info, "client", "where");
    (*core)->flush();
    fs::current_path(start);
    EXPECT_EQ(read_file(dir().path() / "first" / "log" / "client.log.20240305"),
              "[2024-03-05 09:30:00 +08:00 INFO] where\n");
    EXPECT_FALSE(fs::exists(dir().path() / "second" / "log"));
}

// The writer takes the records in batches; the lines of each thread keep
// the order of its records in every file, and none is lost or doubled.
TEST_F(LoggerFiles, BatchedLinesKeepTheOrderOfTheirRecords) {
    auto core = make();
    constexpr int kThreads = 4;
    constexpr int kRecords = 6000;
    // i % 3 picks the target: 0 goes to notify, 1 to client, 2 to ws_connector; the program log
    // thus gets residues 1 and 2.
    const std::string targets[] = {"notify", "client", "sdk_core::kestal::ws_connector"};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRecords; ++i) core->write(Level::Info, targets[i % 3], fmt::format("{} {}", t, i));
        });
    for (auto& th : threads) th.join();
    core->flush();

    // Per file and thread: the record numbers in file order.
    const auto numbers = [](const std::vector<std::string>& lines, bool encoded) {
        std::vector<std::vector<int>> out(kThreads);
        for (const auto& line : lines) {
            const std::string text = encoded ? base64_decode(line) : line;
            int t = -1, i = -1;
            EXPECT_EQ(std::sscanf(text.substr(text.find("] ") + 2).c_str(), "%d %d", &t, &i), 2) << text;
            if (t >= 0 && t < kThreads) out[static_cast<std::size_t>(t)].push_back(i);
        }
        return out;
    };
    // Record numbers below kRecords whose residue mod 3 is listed, e.g. {0} gives 0, 3, 6 ...
    // 5997.
    const auto expected = [](std::initializer_list<int> residues) {
        std::vector<int> out;
        for (int i = 0; i < kRecords; ++i)
            if (std::find(residues.begin(), residues.end(), i % 3) != residues.end()) out.push_back(i);
        return out;
    };
    const auto notify = numbers(lines_of(file("notify.log.")), false);
    const auto client = numbers(lines_of(file("client.log.")), false);
    const auto program = numbers(lines_of(file("program.log.")), true);
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(notify[static_cast<std::size_t>(t)], expected({0}));
        EXPECT_EQ(client[static_cast<std::size_t>(t)], expected({1}));
        EXPECT_EQ(program[static_cast<std::size_t>(t)], expected({1, 2}));
    }
}

// A queue at its limit makes logging threads wait for the writer: nothing is
// dropped and nothing piles up beyond the limit. The writer is held up by a
// notify file that is a FIFO nobody reads yet (opening it blocks).
TEST_F(LoggerFiles, FullQueueMakesLoggersWaitAndLosesNothing) {
    fs::create_directories(folder());
    // A FIFO takes the place of today's notify file: opening it for writing blocks until a reader
    // opens it.
    ASSERT_EQ(mkfifo(file("notify.log.").c_str(), 0600), 0);
    // Going by the test, the first limit is a count of records (4) and the second a count of bytes
    // (1 MiB, too big to matter here).
    auto made = Core::create(folder(), 2, [this] { return now; }, QueueLimits{4, std::size_t{1} << 20});
    ASSERT_TRUE(made.has_value());
    Core& core = **made;
    constexpr int kRecords = 20;
    core.write(Level::Info, "notify", "n0");
    std::this_thread::sleep_for(200ms);  // the writer takes n0 and blocks opening the file

    // Starts at 1 to count n0, already written on this thread.
    std::atomic<int> returned{1};
    std::thread producer([&] {
        for (int i = 1; i < kRecords; ++i) {
            core.write(Level::Info, "notify", fmt::format("n{}", i));
            ++returned;
        }
    });
    const auto deadline = steady_clock::now() + 10s;
    while (returned.load() < 5 && steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(returned.load(), 5) << "four records queued, the fifth waits";

    // Opening the read end lets the writer's open finish; reading goes on until 20 breaks arrive
    // or read reports end or error.
    const int fd = ::open(file("notify.log.").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string text;
    char buf[4096];
    while (std::count(text.begin(), text.end(), '\n') < kRecords) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    // Joined only after reading, since the producer's blocked writes complete as the writer drains
    // the queue.
    producer.join();
    ::close(fd);
    std::string want;
    for (int i = 0; i < kRecords; ++i) want += fmt::format("[2024-03-05 09:30:00 +08:00 INFO] n{}\n", i);
    EXPECT_EQ(text, want);

    // A record larger than the byte limit still goes through on its own.
    fresh_dir();
    // A byte limit of 64 is smaller than the 10,000-byte record, which must still be accepted
    // alone without waiting forever.
    auto small = Core::create(folder(), 2, [this] { return now; }, QueueLimits{8, 64});
    ASSERT_TRUE(small.has_value());
    const std::string big(10'000, 'b');
    (*small)->write(Level::Info, "client", big);
    (*small)->write(Level::Info, "client", "after");
    (*small)->flush();
    EXPECT_EQ(read_file(file("client.log.")),
              "[2024-03-05 09:30:00 +08:00 INFO] " + big + "\n[2024-03-05 09:30:00 +08:00 INFO] after\n");
}

// Without a flush, lines still reach their file on their own: a lone record
// after a quiet spell (the writer sleeps), a burst (the writer takes it in
// batches), and a record that comes while the writer waits for more.
TEST_F(LoggerFiles, LinesReachTheirFileWithoutAFlush) {
    auto core = make();
    // Polls every 1 ms for up to 10 seconds and returns the last count seen, so a lost line shows
    // as a mismatch instead of a hang.
    const auto wait_for_lines = [&](std::size_t count) {
        const auto deadline = steady_clock::now() + 10s;
        std::size_t seen = 0;
        while (steady_clock::now() < deadline) {
            const std::string text = read_file(file("client.log."));
            seen = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
            if (seen >= count) break;
            std::this_thread::sleep_for(1ms);
        }
        return seen;
    };
    core->write(Level::Info, "client", "alone");
    EXPECT_EQ(wait_for_lines(1), 1u);
    std::this_thread::sleep_for(50ms);  // the writer is asleep again
    core->write(Level::Info, "client", "after a pause");
    EXPECT_EQ(wait_for_lines(2), 2u);

    constexpr int kBurst = 5000;
    for (int i = 0; i < kBurst; ++i) core->write(Level::Info, "client", fmt::format("burst {}", i));
    EXPECT_EQ(wait_for_lines(2 + kBurst), std::size_t{2 + kBurst});
    core->write(Level::Info, "client", "straggler");
    EXPECT_EQ(wait_for_lines(3 + kBurst), std::size_t{3 + kBurst});
    const auto lines = lines_of(file("client.log."));
    ASSERT_EQ(lines.size(), std::size_t{3 + kBurst});
    EXPECT_TRUE(lines[1].ends_with("] after a pause"));
    EXPECT_TRUE(lines[2 + kBurst - 1].ends_with(fmt::format("] burst {}", kBurst - 1)));
    EXPECT_TRUE(lines.back().ends_with("] straggler"));
}

// A thread that makes its lines in one text passed to write_reusing gets it
// back empty each time, after a while with the room of a line already
// written; every line still reaches the file once, in order, whole.
TEST_F(LoggerFiles, ReusedTextsCarryEveryLineInOrder) {
    // write_reusing takes the text by reference and must hand it back empty; at some point it
    // should come back with capacity of at least 600, which only the storage of a line already
    // written can give, since every line is longer than that.
    auto core = make();
    std::string line;
    constexpr int kLines = 3000;
    bool got_room = false;
    for (int i = 0; i < kLines; ++i) {
        // Appending to the returned empty text builds the next line in whatever room came back.
        line.append(fmt::format("line {} ", i)).append(600, static_cast<char>('a' + i % 26));
        core->write_reusing(Level::Info, "client", line);
        EXPECT_TRUE(line.empty());
        got_room = got_room || line.capacity() >= 600;
        // Flushes at i = 0, 500, 1000 and so on, between stretches of writes.
        if (i % 500 == 0) core->flush();
    }
    core->flush();
    EXPECT_TRUE(got_room) << "no written line's room came back";
    const auto lines = lines_of(file("client.log."));
    ASSERT_EQ(lines.size(), std::size_t{kLines});
    for (int i = 0; i < kLines; ++i) {
        const std::string want = fmt::format("] line {} ", i) + std::string(600, static_cast<char>('a' + i % 26));
        ASSERT_TRUE(lines[i].ends_with(want)) << i;
    }
    // A record not written (level off) leaves the text empty as well.
    line = "not written";
    // Trace is below verbosity 2, so this record is dropped, yet the text is still emptied.
    core->write_reusing(Level::Trace, "client", line);
    EXPECT_TRUE(line.empty());
}

// An output that cannot take a record reports to standard error and loses
// only its own copy.
TEST_F(LoggerFiles, OutputFailureIsReportedAndOtherOutputsStillWrite) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> break_file;
        std::string error_start;
    };
    // Each case breaks only the program log: a folder in its place makes opening fail, and a link
    // to /dev/full makes writing fail for lack of space.
    const Case cases[] = {
        {"cannot open", [](const fs::path& p) { fs::create_directories(p); }, "cannot open "},
        {"cannot write", [](const fs::path& p) { fs::create_symlink("/dev/full", p); }, "cannot write "},
    };
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_dir();
        auto core = make();
        fs::create_directories(folder());
        c.break_file(file("program.log."));

        // Descriptor 2 is redirected only around this write and flush, so the report from the
        // failed output lands in the captured file.
        FdCapture err(2, dir().path() / "stderr");
        core->write(Level::Info, "client", "buy 1000");
        core->flush();
        const std::string report = err.text();

        // The report is a fixed header, the message, the record on a single line, then
        // "\n\tlogging error: " with a cause starting "cannot open " or "cannot write ", and no
        // closing break.
        const std::string start = "Error performing logging.\n\tattempted to log: buy 1000\n\trecord: ";
        ASSERT_TRUE(report.starts_with(start)) << report;
        const auto tail = report.find("\n\tlogging error: ");
        ASSERT_NE(tail, std::string::npos) << report;
        // The first break after the header must be the one before "logging error", which proves
        // the record's form stays on one line.
        EXPECT_EQ(report.find('\n', start.size()), tail) << "record form spans lines: " << report;
        EXPECT_TRUE(report.substr(tail).starts_with("\n\tlogging error: " + c.error_start)) << report;
        EXPECT_NE(report.back(), '\n');
        // The client copy is still written despite the failed program log.
        EXPECT_EQ(read_file(file("client.log.")), "[2024-03-05 09:30:00 +08:00 INFO] buy 1000\n");

        // Once the file can be used again, the next record gets through.
        fs::remove(file("program.log."));
        // With the folder or link removed, the next record creates a fresh program log.
        core->write(Level::Info, "client", "sell 1000");
        core->flush();
        auto lines = lines_of(file("program.log."));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(base64_decode(lines[0]), "[2024-03-05 09:30:00 +08:00 INFO client] sell 1000");
    }
}

// --- secrets ---------------------------------------------------------------

TEST(LoggerRedaction, MasksTheValuesOfSensitiveKeysInJsonText) {
    struct Case {
        std::string in, out;
    };
    // mask gives the same text for any input, as the next test checks, so one value stands for
    // every masked secret.
    const std::string M = mask("anything");
    // Expected rules: string values are replaced inside their quotes, spacing around the colon is
    // kept, escaped quotes and backslashes inside a value are skipped over, numbers are masked
    // without quotes, null is left alone, escaped JSON inside a string is matched at its own
    // escaping level, a cut-off value is masked to the end, and only the exact quoted key followed
    // by a colon counts.
    const Case cases[] = {
        {R"({"auin":"pa55word","comp":"6460"})", R"({"auin":")" + M + R"(","comp":"6460"})"},
        {R"(send: {"auin" : "p w","sett":"1"} done)", R"(send: {"auin" : ")" + M + R"(","sett":"1"} done)"},
        {R"({"auin":"a\"b\\","x":"auin"})", R"({"auin":")" + M + R"(","x":"auin"})"},
        {R"([{"auin":"one"},{"auin":"two"}])", R"([{"auin":")" + M + R"("},{"auin":")" + M + R"("}])"},
        {R"({"auin":""})", R"({"auin":")" + M + R"("})"},
        {R"({"auin":123456,"n":1})", R"({"auin":)" + M + R"(,"n":1})"},
        {R"({"auin":null})", R"({"auin":null})"},
        // JSON text quoted inside a JSON string or a diagnostic form.
        {R"("{\"auin\":\"se\\\"cret\",\"comp\":\"1\"}")", R"("{\"auin\":\")" + M + R"(\",\"comp\":\"1\"}")"},
        {R"({\"auin\":\"a\\\\\",\"c\":1})", R"({\"auin\":\")" + M + R"(\",\"c\":1})"},
        // Cut off in the middle of the value: the rest is masked.
        {R"({"auin":"pa55)", R"({"auin":")" + M},
        // Only the exact key, and only as a key.
        {R"({"auinx":"v","xauin":"w","auin_":"z"})", R"({"auinx":"v","xauin":"w","auin_":"z"})"},
        {"auin=secret and \"auin\" alone", "auin=secret and \"auin\" alone"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redact(c.in), c.out) << c.in;
}

TEST(LoggerRedaction, MaskRevealsNothingOfTheSecret) {
    const std::string secrets[] = {"", "a", "pa55word", std::string(100, 'z')};
    for (const auto& s : secrets) {
        // A fixed mask shows neither length nor content; even the empty secret is masked.
        EXPECT_EQ(mask(s), mask("other")) << "length or content shows through";
        if (!s.empty()) {
            EXPECT_EQ(mask(s).find(s.front()), std::string::npos);
        }
    }
    EXPECT_FALSE(mask("x").empty());
}

TEST(LoggerRedaction, AddedKeysAreMaskedToo) {
    // add_sensitive_key changes the rules for the whole process; before it, "token" passes
    // unchanged, adding it twice must be harmless, and "tokens" is kept since only the exact key
    // counts.
    EXPECT_EQ(redact(R"({"token":"abc"})"), R"({"token":"abc"})");
    add_sensitive_key("token");
    add_sensitive_key("token");
    EXPECT_EQ(redact(R"({"auin":"x","token":"abc","tokens":"keep"})"),
              R"({"auin":")" + mask("") + R"(","token":")" + mask("") + R"(","tokens":"keep"})");
}

TEST_F(LoggerFiles, SecretsNeverReachTheFiles) {
    auto core = make();
    // Debug is enabled for client at verbosity 2, so this record reaches both the client file and
    // the program log.
    core->write(Level::Debug, "client", R"(login {"auin":"TopSecret9","comp":"6460"})");
    core->write(Level::Info, "notify", R"({"auin":"TopSecret9"})");
    core->flush();
    // Decoded first, since the secret would never appear in the base64 text anyway and the search
    // below would prove nothing.
    const std::string program = base64_decode(lines_of(file("program.log."))[0]);
    for (const auto& text : {program, read_file(file("client.log.")), read_file(file("notify.log."))}) {
        EXPECT_EQ(text.find("TopSecret9"), std::string::npos) << text;
        EXPECT_NE(text.find(R"("auin":")" + mask("") + '"'), std::string::npos) << text;
    }
}

TEST(LoggerCapture, SeesEveryRecordRedactedWhileSet) {
    std::vector<std::string> seen;
    set_capture([&](Level level, std::string_view target, std::string_view message) {
        seen.push_back(std::string(level_name(level)) + " " + std::string(target) + " " + std::string(message));
    });
    // No logger is installed in this test process (installation runs only in child processes
    // below), so enabled() is true here through the capture alone, even for Trace on any target.
    EXPECT_TRUE(enabled(Level::Trace, "anything"));
    KV_LOG(Trace, "sdk_core::kestal::ws_connector", "req {}", R"({"auin":"s3"})");
    set_capture(nullptr);
    // Sent after the capture is cleared, so it must not reach `seen`.
    KV_LOG(Error, "client", "after");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], R"(TRACE sdk_core::kestal::ws_connector req {"auin":")" + mask("") + R"("})");
}

// --- the process-wide logger ------------------------------------------------
// Installation is once per process, so each of these runs in a child process
// of its own and reports through its exit code; the parent then reads the
// files the child left behind.

void run_in(const fs::path& cwd) {
    // Exits with code 90 if the folder cannot be entered; _Exit skips exit handlers, so the
    // failure shows only as that code.
    if (chdir(cwd.c_str()) != 0) std::_Exit(90);
}

// Each failed check exits with its own code, so the code EXPECT_EXIT reports tells which check
// failed; do/while(0) makes the macro a single statement.
#define CHILD_CHECK(cond, code) \
    do {                        \
        if (!(cond)) std::_Exit(code); \
    } while (0)

TEST(LoggerSetup, InstallsOnceWritesNothingToStdoutAndKeepsRecordsAtExit) {
    // In the child, stdout goes to a file; nothing is enabled before set-up; set-up at verbosity 2
    // makes an empty "log" in the working folder; a second set-up elsewhere fails, creates nothing
    // and leaves Trace off; then records are sent while another thread keeps logging through
    // std::exit.
    TempDir dir;
    const fs::path out = dir.path() / "stdout";
    EXPECT_EXIT(
        {
            run_in(dir.path());
            const int f = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(f, 1);
            CHILD_CHECK(!enabled(Level::Error, "client"), 2);
            CHILD_CHECK(setup_logger(2).has_value(), 3);
            CHILD_CHECK(fs::is_directory("log") && fs::is_empty("log"), 4);
            // A second set-up, from another folder: fails and creates nothing.
            fs::create_directory("elsewhere");
            run_in("elsewhere");
            const auto again = setup_logger(3);
            CHILD_CHECK(!again.has_value(), 5);
            CHILD_CHECK(again.error().get<FacilityError>() != nullptr, 6);
            CHILD_CHECK(!fs::exists("log"), 8);
            run_in("..");
            CHILD_CHECK(!enabled(Level::Trace, "client"), 7);  // the second set-up changed nothing
            KV_LOG(Trace, "sdk_core::kestal::ws_connector", "never {}", 1);
            KV_LOG(Debug, "sdk_core::kestal::ws_connector", "frame {}", 2);
            KV_LOG(Info, "client", "order {}", 3);
            KV_LOG(Info, "notify", "{{\"auin\":\"{}\"}}", "hunter2");
            // Records from another thread while the process exits: kept or
            // lost as they come, but never a crash.
            std::latch started(1);
            std::thread([&started] {
                // Loops without end; count_down after the first record so exit starts only once
                // "late 0" has been sent.
                for (int i = 0;; ++i) {
                    KV_LOG(Debug, "sdk_core::transport::websocket_connection", "late {}", i);
                    if (i == 0) started.count_down();
                }
            }).detach();
            started.wait();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");

    // Set-up and logging must write nothing to standard output.
    EXPECT_EQ(read_file(out), "");
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir.path() / "log")) files.push_back(e.path());
    // Program, client and notify; every ws_connector and websocket_connection record goes to the
    // program log alone.
    ASSERT_EQ(files.size(), 3u);
    fs::path program, client, notify;
    for (const auto& p : files) {
        const std::string name = p.filename().string();
        // The last 8 characters of each name are the date.
        const std::string prefix = name.substr(0, name.size() - 8);
        const std::string date = name.substr(name.size() - 8);
        EXPECT_EQ(date.find_first_not_of("0123456789"), std::string::npos) << name;
        (prefix == "program.log." ? program : prefix == "client.log." ? client : notify) = p;
    }
    ASSERT_FALSE(program.empty());
    ASSERT_FALSE(client.empty());
    ASSERT_FALSE(notify.empty());

    auto lines = lines_of(program);
    // "never 1" is Trace and must be missing; "frame 2" and "order 3" come first, then any number
    // of "late" lines, which must be a run from 0 in order.
    ASSERT_GE(lines.size(), 2u);
    std::vector<std::string> decoded;
    for (const auto& l : lines) decoded.push_back(base64_decode(l));
    EXPECT_TRUE(decoded[0].ends_with(" DEBUG sdk_core::kestal::ws_connector] frame 2")) << decoded[0];
    EXPECT_TRUE(decoded[1].ends_with(" INFO client] order 3")) << decoded[1];
    for (std::size_t i = 2; i < decoded.size(); ++i)
        EXPECT_TRUE(decoded[i].ends_with("] late " + std::to_string(i - 2))) << decoded[i];
    EXPECT_TRUE(read_file(client).ends_with(" INFO] order 3\n"));
    const std::string notices = read_file(notify);
    // The secret in the notify record must be masked.
    EXPECT_TRUE(notices.ends_with(" INFO] {\"auin\":\"" + mask("") + "\"}\n")) << notices;
}

// Records still queued when the process exits are written by the exit hook,
// in order; records the exiting thread writes after it (from atexit handlers
// and static destructors) too.
TEST(LoggerSetup, QueuedRecordsAreWrittenAtExit) {
    TempDir dir;
    // 30,000 records are queued and exit follows at once; the program log must hold all of them in
    // order, then the exit handler's client record, for kRecords + 1 lines.
    constexpr int kRecords = 30000;
    EXPECT_EXIT(
        {
            run_in(dir.path());
            CHILD_CHECK(setup_logger(2).has_value(), 2);
            std::atexit([] { KV_LOG(Info, "client", "from an exit handler"); });
            for (int i = 0; i < kRecords; ++i) KV_LOG(Debug, "sdk_core::kestal::ws_connector", "line {}", i);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::vector<std::string> lines;
    for (const auto& e : fs::directory_iterator(dir.path() / "log"))
        if (e.path().filename().string().starts_with("program.log.")) lines = lines_of(e.path());
    ASSERT_EQ(lines.size(), std::size_t{kRecords} + 1);
    for (int i = 0; i < kRecords; ++i)
        ASSERT_TRUE(base64_decode(lines[static_cast<std::size_t>(i)]).ends_with("] line " + std::to_string(i))) << i;
    EXPECT_TRUE(base64_decode(lines.back()).ends_with(" INFO client] from an exit handler"));
}

// Eight threads released together by the latch try set-up with verbosities 0 to 3; exactly one
// must succeed, and exit code 10 + wins reports any other count.
TEST(LoggerSetup, RacingSetUpsInstallExactlyOne) {
    TempDir dir;
    EXPECT_EXIT(
        {
            run_in(dir.path());
            std::atomic<int> wins{0};
            std::latch go(8);
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i)
                threads.emplace_back([&, i] {
                    go.arrive_and_wait();
                    if (setup_logger(static_cast<std::uint64_t>(i % 4)).has_value()) ++wins;
                });
            for (auto& t : threads) t.join();
            std::_Exit(wins.load() == 1 ? 0 : 10 + wins.load());
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LoggerSetup, FailedFolderInstallsNothingAndALaterSetUpWorks) {
    // A file named "log" blocks the folder; the io failure must install nothing, so the Error
    // record is dropped; once the file is gone, set-up at verbosity 0 works and allows Info but
    // not Debug for client.
    TempDir dir;
    EXPECT_EXIT(
        {
            run_in(dir.path());
            { std::ofstream("log") << "a file in the way"; }
            const auto failed = setup_logger(2);
            CHILD_CHECK(!failed.has_value(), 2);
            CHILD_CHECK(failed.error().get<FacilityError>() && failed.error().get<FacilityError>()->facility == "io",
                        3);
            CHILD_CHECK(!enabled(Level::Error, "client"), 4);
            KV_LOG(Error, "client", "dropped");
            fs::remove("log");
            CHILD_CHECK(setup_logger(0).has_value(), 5);
            CHILD_CHECK(enabled(Level::Info, "client") && !enabled(Level::Debug, "client"), 6);
            KV_LOG(Info, "client", "kept");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::vector<std::string> client_lines;
    for (const auto& e : fs::directory_iterator(dir.path() / "log"))
        if (e.path().filename().string().starts_with("client.log.")) client_lines = lines_of(e.path());
    // Only "kept" may appear; "dropped" was sent before any logger was installed.
    ASSERT_EQ(client_lines.size(), 1u);
    EXPECT_TRUE(client_lines[0].ends_with(" INFO] kept"));
}

}  // namespace
