/*
 * Checks how the protocol service decides which peers may connect, and how it reads its settings
 * from the conf file. ParseAllowedClients turns a list text into IPv4 networks and hands back the
 * items it could not read. IsAllowed matches a peer against such a list, and DefaultAllowedClients
 * gives loopback plus the machine's own IPv4 subnets. One test runs a real ProtocolServer on a
 * loopback listener with a local_subnets callback whose answer changes, to show the list is asked
 * again rather than fixed at start. ReadProtocolSettings is tested for defaults, values taken,
 * values that fall back with a warning, and values that make it throw std::runtime_error with an
 * exact text.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QThread>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/machine_settings.h"
#include "platform/protocol_client.h"
#include "service/listeners.h"
#include "service/protocol_server.h"
#include "test_dir.h"

namespace {

using service::IsAllowed;
using service::ParseAllowedClients;

TEST(AllowedClients, ParsesNetworksAndHostsAndNamesTheRest) {
    std::vector<std::string> bad;
    // Items are split on commas and on runs of spaces alike. Each item that is not an IPv4 address
    // or network (here a name, an IPv6 address and a /33 prefix) goes to `bad` in input order and
    // is left out of the result.
    const auto allowed =
        ParseAllowedClients("127.0.0.0/8, 192.168.10.0/24  10.1.2.3,bogus,::1,10.0.0.0/33", &bad);
    EXPECT_EQ(bad, (std::vector<std::string>{"bogus", "::1", "10.0.0.0/33"}));
    struct Case {
        const char* peer;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", true},     {"127.9.8.7", true},       {"192.168.10.200", true},
        {"192.168.11.1", false}, {"10.1.2.3", true},        {"10.1.2.4", false},
        {"8.8.8.8", false},      {"::ffff:10.1.2.3", true}, {"::1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAllowed(allowed, QHostAddress(c.peer)), c.allowed) << c.peer;
    // An empty list allows no peer at all, not even loopback.
    EXPECT_FALSE(IsAllowed({}, QHostAddress("127.0.0.1")));
}

TEST(AllowedClients, DefaultIsLoopbackAndTheSubnetsOfThisMachine) {
    const auto allowed = service::DefaultAllowedClients();
    EXPECT_TRUE(IsAllowed(allowed, QHostAddress("127.0.0.1")));
    EXPECT_TRUE(IsAllowed(allowed, QHostAddress("127.200.1.1")));
    // Each IPv4 address of each interface that is up must fall inside the default list, whatever
    // network the test machine is on.
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
        if (!(nic.flags() & QNetworkInterface::IsUp)) continue;
        for (const auto& entry : nic.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                EXPECT_TRUE(IsAllowed(allowed, entry.ip())) << entry.ip().toString().toStdString();
            }
        }
    }
    EXPECT_FALSE(IsAllowed(allowed, QHostAddress("203.0.113.77")));  // documentation range
}

// A service started before the machine had its address (early at boot) must not keep turning
// away the consoles of the subnet it joins later.
TEST(AllowedClients, WithoutTheSettingTheSubnetsOfThisMachineAreAskedAgain) {
    int argc = 1;
    char arg0[8] = "test";
    char* argv[2] = {arg0, nullptr};
    QCoreApplication app{argc, argv};
    TestDir dir;
    service::ServiceState state;
    state.root_dir = dir.Path().string();
    service::ServiceLog log(nullptr);
    service::Listeners listeners;
    listeners.Open(QHostAddress("127.0.0.1"), 0);
    const std::uint16_t port = listeners.tcp().serverPort();

    std::vector<service::Subnet> subnets;  // what the machine shows: nothing yet
    service::ProtocolSettings settings;
    settings.allowed_clients = subnets;
    // The callback captures the vector by reference, so the assignment below changes what the
    // server gets the next time it asks. allowed_clients took the vector's value while it was
    // still empty.
    settings.local_subnets = [&subnets] { return subnets; };
    service::ProtocolServer server(state, log, settings);
    server.Attach(listeners.udp(), listeners.tcp(), port);
    auto answered = [&] {
        platform::ExchangeOptions o;
        o.host = "127.0.0.1";
        o.port = port;
        o.timeout = std::chrono::milliseconds(3000);
        platform::ProtocolExchange x(o, platform::Request::ReadVer);
        return x.Run();
    };
    EXPECT_FALSE(answered());
    subnets = {{QHostAddress("127.0.0.0"), 8}};
    QThread::msleep(1100);  // the subnets are asked at most once a second
    EXPECT_TRUE(answered());
}

TEST(ProtocolSettings, DefaultsAndValuesFromTheConfFile) {
    TestDir dir;
    platform::MachineSettings conf(QString::fromStdString(dir.File("tarvix.conf")));
    {
        // On an empty conf every value is the built-in default. Because AllowedClients is not set,
        // local_subnets is present so that the machine's subnets can be asked later.
        const auto s = service::ReadProtocolSettings(conf);
        EXPECT_EQ(s.pass_phrase, "HMwT");
        EXPECT_EQ(s.max_clients, 32);
        EXPECT_EQ(s.idle_timeout, std::chrono::seconds(300));
        EXPECT_EQ(s.listen_address, QHostAddress(QHostAddress::AnyIPv4));
        EXPECT_TRUE(IsAllowed(s.allowed_clients, QHostAddress("127.0.0.1")));
        EXPECT_TRUE(s.local_subnets);
    }
    ASSERT_TRUE(conf.SetValue("PassPhrase", "mine"));
    // MaxClients 0 and MaxWriteRows "ten" are not taken: each falls back to its default (32 and
    // 100000) and adds one warning, which is why exactly two warnings are expected.
    ASSERT_TRUE(conf.SetValue("MaxClients", "0"));
    ASSERT_TRUE(conf.SetValue("IdleTimeout", "15"));
    ASSERT_TRUE(conf.SetValue("MaxWriteRows", "ten"));
    ASSERT_TRUE(conf.SetValue("AllowedClients", "10.0.0.0/8"));
    ASSERT_TRUE(conf.SetValue("ListenAddress", "127.0.0.2"));
    std::vector<std::string> warnings;
    const auto s = service::ReadProtocolSettings(conf, &warnings);
    EXPECT_EQ(s.pass_phrase, "mine");
    EXPECT_EQ(s.max_clients, 32);
    EXPECT_EQ(s.idle_timeout, std::chrono::seconds(15));
    EXPECT_EQ(s.max_write_rows, 100000);
    EXPECT_EQ(warnings.size(), 2u);
    EXPECT_FALSE(IsAllowed(s.allowed_clients, QHostAddress("127.0.0.1")));
    // A list that is set is the whole list: it is never widened by the machine's subnets.
    EXPECT_FALSE(s.local_subnets);
    EXPECT_EQ(s.listen_address, QHostAddress("127.0.0.2"));

    // A listen address that does not parse stops the start rather than binding everywhere.
    ASSERT_TRUE(conf.SetValue("ListenAddress", "localhost"));
    EXPECT_THROW(service::ReadProtocolSettings(conf), std::runtime_error);
}

}  // namespace

// What the start says of each mistake, word for word, and what is used then.
TEST(ProtocolSettings, ConfMistakesAreNamedWithWhatIsUsed) {
    // The warning given when PassPhrase is absent; only the case with an empty conf expects it.
    const std::string builtIn =
        "PassPhrase is not set; the built-in pass phrase is in use, which anyone can look up: set "
        "one here and the same in the conf of the consoles and utilities";
    struct Case {
        const char* lines;
        std::vector<std::string> warnings;  // after the built-in pass phrase's, when it is absent
        const char* failure;                // the start fails with this text; null: it starts
        const char* listen = "0.0.0.0";
        const char* pass_phrase = "secret";
    } cases[] = {
        {"PassPhrase=secret\n", {}, nullptr},
        {"", {builtIn}, nullptr, "0.0.0.0", "HMwT"},
        {"PassPhrase=\n",
         {},
         "PassPhrase is empty; write the pass phrase, or remove the line for the default"},
        {"PassPhrase=secret\nListenAddress= 127.0.0.2 \n", {}, nullptr, "127.0.0.2"},
        {"PassPhrase=secret\nListenAddress=\"  \"\n", {}, nullptr},
        {"PassPhrase=secret\nListenAddress=10.0.0.300\n",
         {},
         "ListenAddress '10.0.0.300' is not an IPv4 address"},
        {"PassPhrase=secret\nListenAddress=::1\n",
         {},
         "ListenAddress '::1' is not an IPv4 address"},
        {"PassPhrase=secret\nAllowedClients=garbage ::1\n",
         {},
         "AllowedClients 'garbage ::1' holds no IPv4 network or address; no client could connect"},
        {"PassPhrase=secret\nAllowedClients=127.0.0.1 garbage 10.0.0.0/33\n",
         {"AllowedClients: 'garbage' is not an IPv4 network or address; left out, the service "
          "allows 127.0.0.1/32",
          "AllowedClients: '10.0.0.0/33' is not an IPv4 network or address; left out, the service "
          "allows 127.0.0.1/32"},
         nullptr},
        {"PassPhrase=secret\nMaxClients=\nMaxWriteRows=+5\nMaxQueuedBytes=1\n",
         {"MaxClients: '' is not a number (1 to 100000); 32 is used",
          "MaxWriteRows: '+5' is not a number (1 to 100000000); 100000 is used",
          "MaxQueuedBytes: '1' is out of range (4096 to 4294967296); 1048576 is used"},
         nullptr},
    };
    TestDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const std::string path = dir.File("tarvix" + std::to_string(++n) + ".conf");
        // Each case gets its own file with the [General] heading in front, so its lines are read
        // as general keys.
        TestDir::Write(path, std::string("[General]\n") + c.lines);
        const platform::MachineSettings conf(QString::fromStdString(path));
        std::vector<std::string> warnings;
        // A failing case must throw std::runtime_error; reaching ADD_FAILURE means the settings
        // were read and the service would have started.
        if (c.failure) {
            try {
                service::ReadProtocolSettings(conf, &warnings);
                ADD_FAILURE() << "started";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), c.failure);
            }
            continue;
        }
        const auto s = service::ReadProtocolSettings(conf, &warnings);
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(s.listen_address, QHostAddress(c.listen));
        EXPECT_EQ(s.listen_address.protocol(), QAbstractSocket::IPv4Protocol);
        EXPECT_EQ(s.pass_phrase, c.pass_phrase);
    }
}
