// Runs the simulated trading server (tests/sim_server) as a child process for
// the C++ end-to-end tests and talks to its control port.
//
//   kv_test::SimServer srv;                 // starts it, waits for its ready line
//   srv.trust_ca();                         // SSL_CERT_FILE = the test CA
//   srv.command({{"cmd", "script"}, {"oprn", "AthMFAAUTHN"}, ...});
//   auto frames = srv.command({{"cmd", "frames"}})["frames"];
//
// Every wait is bounded. The child also ends by itself when this process
// goes away: its standard input (a pipe held here) reaches end of file and its
// control connection closes. Recorded times ("t") are CLOCK_MONOTONIC seconds,
// comparable with std::chrono::steady_clock.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#ifndef KV_TESTS_DIR
#error "KV_TESTS_DIR must name the tests directory (set by tests/CMakeLists.txt)"
#endif

extern char** environ;

namespace kv_test {

class SimServer {
public:
    struct Options {
        std::vector<std::string> args;  // extra arguments, e.g. "--no-tls"
        std::chrono::milliseconds start_timeout{std::chrono::seconds(60)};
    };

    SimServer() : SimServer(Options{}) {}

    explicit SimServer(Options options) {
        try {
            spawn(options.args);
            ready_ = nlohmann::json::parse(read_line(stdout_fd_, stdout_buf_, options.start_timeout));
            connect_control(ready_.at("control_port").get<int>());
        } catch (...) {
            stop();
            throw;
        }
    }

    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    ~SimServer() { stop(); }

    // The ready line: "port", "control_port", "ca_file", "url", "path", ...
    const nlohmann::json& ready() const { return ready_; }
    int port() const { return ready_.at("port").get<int>(); }
    std::string url() const { return ready_.at("url").get<std::string>(); }
    std::string ca_file() const { return ready_.at("ca_file").get<std::string>(); }
    pid_t pid() const { return pid_; }

    // Makes the SDK (and OpenSSL in general) trust the test CA.
    void trust_ca() const { ::setenv("SSL_CERT_FILE", ca_file().c_str(), 1); }

    // Sends one command, returns its reply (always has "ok"). The wait is the
    // command's own "timeout" (seconds, default 10) plus a margin.
    nlohmann::json command(const nlohmann::json& cmd) {
        double secs = 10;
        if (cmd.is_object() && cmd.contains("timeout") && cmd["timeout"].is_number()) {
            secs = cmd["timeout"].get<double>();
        }
        return command(cmd, std::chrono::milliseconds(static_cast<long long>(secs * 1000)) +
                                std::chrono::seconds(10));
    }

    nlohmann::json command(const nlohmann::json& cmd, std::chrono::milliseconds timeout) {
        std::lock_guard lock(mutex_);
        if (control_fd_ < 0) throw std::runtime_error("sim server: no control connection");
        std::string line = cmd.dump() + "\n";
        std::size_t done = 0;
        while (done < line.size()) {
            ssize_t n = ::send(control_fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::runtime_error(std::string("sim server: control send: ") + std::strerror(errno));
            }
            done += static_cast<std::size_t>(n);
        }
        return nlohmann::json::parse(read_line(control_fd_, control_buf_, timeout));
    }

    // Like command(), but fails the caller with the server's error text.
    nlohmann::json must(const nlohmann::json& cmd) {
        auto reply = command(cmd);
        if (!reply.value("ok", false)) {
            throw std::runtime_error("sim server command " + cmd.dump() + " failed: " +
                                     reply.value("error", std::string("?")));
        }
        return reply;
    }

private:
    static void close_fd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    void spawn(const std::vector<std::string>& extra) {
        int in_pipe[2];
        int out_pipe[2];
        if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("sim server: pipe failed");
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
            ::close(in_pipe[0]);
            ::close(in_pipe[1]);
            throw std::runtime_error("sim server: pipe failed");
        }
        const char* py = std::getenv("KV_PYTHON");
        std::string python = py && *py ? py : "python3";
        std::vector<std::string> args{python, "-m", "sim_server", "--exit-with-control"};
        args.insert(args.end(), extra.begin(), extra.end());

        std::vector<std::string> env;
        std::string pythonpath = std::string("PYTHONPATH=") + KV_TESTS_DIR;
        for (char** e = environ; *e; ++e) {
            std::string item(*e);
            if (item.rfind("PYTHONPATH=", 0) == 0) {
                pythonpath += ":" + item.substr(11);
            } else {
                env.push_back(std::move(item));
            }
        }
        env.push_back(pythonpath);

        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions, KV_TESTS_DIR);
        int rc = ::posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        stdin_fd_ = in_pipe[1];
        stdout_fd_ = out_pipe[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("sim server: cannot start " + python + ": " + std::strerror(rc));
        }
    }

    void connect_control(int port) {
        control_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (control_fd_ < 0) throw std::runtime_error("sim server: socket failed");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(control_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            throw std::runtime_error(std::string("sim server: control connect: ") + std::strerror(errno));
        }
    }

    // Reads up to the next '\n' within the deadline (event-driven via poll).
    static std::string read_line(int fd, std::string& buf, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nl = buf.find('\n'); nl != std::string::npos) {
                std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw std::runtime_error("sim server: timed out waiting for a reply line");
            pollfd p{fd, POLLIN, 0};
            int n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::runtime_error(std::string("sim server: poll: ") + std::strerror(errno));
            }
            if (n == 0) continue;
            char chunk[65536];
            ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                throw std::runtime_error(std::string("sim server: read: ") + std::strerror(errno));
            }
            if (got == 0) throw std::runtime_error("sim server: stream closed before a full line");
            buf.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Waits for the child's stdout to reach end of file (it has exited) within the deadline.
    bool wait_stdout_eof(std::chrono::milliseconds timeout) {
        if (stdout_fd_ < 0) return false;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{stdout_fd_, POLLIN, 0};
            int n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            char chunk[4096];
            ssize_t got = ::read(stdout_fd_, chunk, sizeof chunk);
            if (got == 0) return true;
            if (got < 0 && errno != EINTR && errno != EAGAIN) return true;
        }
    }

    void stop() noexcept {
        if (control_fd_ >= 0) {
            try {
                command({{"cmd", "shutdown"}}, std::chrono::seconds(5));
            } catch (...) {
                // The child may already be gone; closing its stdin below ends it anyway.
            }
        }
        close_fd(control_fd_);
        close_fd(stdin_fd_);
        if (pid_ > 0) {
            if (!wait_stdout_eof(std::chrono::seconds(15))) ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        close_fd(stdout_fd_);
    }

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int control_fd_ = -1;
    std::string stdout_buf_;
    std::string control_buf_;
    nlohmann::json ready_;
    std::mutex mutex_;
};

// Closes the server's connections when it goes while `waiting()` holds: a
// test that fails while a call still waits for a reply that never comes then
// ends (the closed connection ends the call) instead of waiting for it.
class CloseIfWaiting {
public:
    CloseIfWaiting(SimServer& srv, std::function<bool()> waiting) : srv_(srv), waiting_(std::move(waiting)) {}
    CloseIfWaiting(const CloseIfWaiting&) = delete;
    CloseIfWaiting& operator=(const CloseIfWaiting&) = delete;
    ~CloseIfWaiting() {
        if (!waiting_()) return;
        try {
            srv_.command({{"cmd", "close"}, {"code", 1000}});
        } catch (...) {
        }
    }

private:
    SimServer& srv_;
    std::function<bool()> waiting_;
};

}  // namespace kv_test
