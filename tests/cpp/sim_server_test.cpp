// The C++ side of the simulated trading server: the helper starts the child,
// commands round-trip over the control port, and the child is gone afterwards.
#include "sim_server.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

TEST(SimServerHelper, StartsCommandsAndStops) {
    pid_t pid = -1;
    {
        kv_test::SimServer srv;
        pid = srv.pid();
        ASSERT_GT(pid, 0);
        EXPECT_GT(srv.port(), 0);
        EXPECT_NE(srv.port(), srv.ready().at("control_port").get<int>());
        EXPECT_TRUE(std::filesystem::is_regular_file(srv.ca_file()));
        EXPECT_EQ(srv.url(), "wss://127.0.0.1:" + std::to_string(srv.port()) + "/TASP/XCPXWS");

        srv.trust_ca();
        EXPECT_EQ(std::string(std::getenv("SSL_CERT_FILE")), srv.ca_file());

        struct Case {
            nlohmann::json cmd;
            bool ok;
            const char* key;  // a key the reply must carry
        };
        const Case cases[] = {
            {{{"cmd", "info"}}, true, "port"},
            {{{"cmd", "script"}, {"oprn", "AthMFAAUTHN"}, {"status", {{"code", 1}}}}, true, "queued"},
            {{{"cmd", "withhold_pongs"}, {"on", true}}, true, "ok"},
            {{{"cmd", "frames"}}, true, "frames"},
            {{{"cmd", "no_such_command"}}, false, "error"},
            {{{"cmd", "push"}, {"kind", "order"}}, false, "error"},  // nobody connected
            {nlohmann::json::array({1, 2}), false, "error"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.cmd.dump());
            auto reply = srv.command(c.cmd);
            EXPECT_EQ(reply.at("ok").get<bool>(), c.ok);
            EXPECT_TRUE(reply.contains(c.key));
        }
        EXPECT_EQ(srv.command({{"cmd", "info"}})["port"].get<int>(), srv.port());

        // A user certificate for login tests comes back as a file path.
        auto cert = srv.must({{"cmd", "make_user_cert"}, {"personal_id", "A123456789"}});
        EXPECT_TRUE(std::filesystem::is_regular_file(cert.at("path").get<std::string>()));
        EXPECT_EQ(cert.at("password").get<std::string>(), "A123456789");
    }
    // The destructor shut the child down and reaped it.
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(SimServerHelper, SeesATcpClientAndBoundsItsWaits) {
    kv_test::SimServer srv({.args = {"--no-tls"}});
    EXPECT_EQ(srv.url().rfind("ws://", 0), 0u);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(srv.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    auto conns = srv.must({{"cmd", "wait"}, {"what", "connections"}, {"timeout", 10}});
    EXPECT_EQ(conns["connections"].size(), 1u);
    ::close(fd);
    srv.must({{"cmd", "wait"}, {"what", "connections"}, {"closed", true}, {"timeout", 15}});

    // A wait that cannot be met ends with an error reply, not a hang.
    auto reply = srv.command({{"cmd", "wait"}, {"what", "frames"}, {"timeout", 0.2}});
    EXPECT_FALSE(reply.at("ok").get<bool>());
    EXPECT_NE(reply.at("error").get<std::string>().find("timed out"), std::string::npos);
}

}  // namespace
