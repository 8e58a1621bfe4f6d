/*
 * Drives a TarvixService object inside the test process: each test gets a fresh folder, a conf
 * naming its root and a free port, and a syslog socket that captures what the service sends. The
 * tests call the start, stop, pause and continue handlers directly and check the shared state, the
 * worker, the listeners, the files and the syslog datagrams. The fixture's members are built in
 * declaration order, so the service is created last, after the log, the work object and the
 * application it depends on.
 */
#include "service/tarvix_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "service/quota_work.h"
#include "syslog_sink.h"
#include "test_dir.h"

namespace service {
namespace {

class ServiceObject : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root);
        TestDir::Write(dir.File("tarvix.conf"),
                       "[General]\nRootDir=" + root + "\nPort=" + std::to_string(Port()) + "\n");
    }
    // Any port the kernel gives on every address: the service binds it on 0.0.0.0.
    static int Port() {
        // The probe listens on port 0 so the kernel picks a free port; the port is freed again
        // when the probe goes out of scope.
        QTcpServer probe;
        probe.listen(QHostAddress::AnyIPv4, 0);
        return probe.serverPort();
    }

    int argc = 1;
    char arg0[8] = "test";
    char* argv[2] = {arg0, nullptr};
    // Declared after argc and argv, which it receives, and before every Qt object that follows.
    QCoreApplication app{argc, argv};
    TestDir dir;
    std::string root = dir.File("root") + "/";
    SyslogSink sink{dir.File("syslog")};
    platform::EventLog events;
    ServiceLog log{&events};
    QuotaWork work;
    TarvixService service{QString::fromStdString(dir.File("tarvix.conf")), log, work};
};

// The stop writes the files only while the tables hold data that may be written back: a
// network write between its start and end lines turns TablesLoaded off.
TEST_F(ServiceObject, StopWritesNothingWhileTablesLoadedIsOff) {
    service.TarvixServiceStart();
    ASSERT_TRUE(service.worker());
    {
        // Flipped under tables_mutex, the lock that guards the tables shared with the worker.
        std::lock_guard lock(service.state().tables_mutex);
        ASSERT_TRUE(service.state().tables.loaded);
        service.state().tables.loaded = false;
    }
    service.TarvixServiceStop();
    for (const char* f : {"quota.csv", "env.csv", "msg.csv"}) {
        EXPECT_FALSE(std::filesystem::exists(root + f)) << f;
    }
    // The stop still signals the worker, even though it writes no files.
    EXPECT_TRUE(service.worker()->StopRequested());
}

TEST_F(ServiceObject, PauseAndContinueActOnTheWorker) {
    service.TarvixServicePause();  // before start: no worker, only the log entry
    service.TarvixServiceStart();
    service.TarvixServicePause();
    EXPECT_TRUE(service.worker()->Paused());
    service.TarvixServiceContinue();
    EXPECT_FALSE(service.worker()->Paused());
    service.TarvixServiceStop();
    for (const char* f : {"quota.csv", "env.csv", "msg.csv"}) {
        EXPECT_TRUE(std::filesystem::exists(root + f)) << f;
    }
}

TEST_F(ServiceObject, MailTlsSettingsAreReadAtStartAndUncheckedTlsIsLoggedOnce) {
    // Adds the two mail TLS keys to the conf that SetUp wrote.
    TestDir::Write(dir.File("tarvix.conf"), TestDir::Read(dir.File("tarvix.conf")) +
                                                "SmtpTlsCaFile=/nonexistent/mail-ca.pem\n"
                                                "SmtpTlsVerify=0\n");
    service.TarvixServiceStart();
    EXPECT_EQ(service.state().mail_tls.ca_file, "/nonexistent/mail-ca.pem");
    EXPECT_FALSE(service.state().mail_tls.verify);
    int unchecked = 0, unreadable = 0;
    for (const auto& d : sink.Drain()) {
        if (d.find("SmtpTlsVerify is off") != std::string::npos) ++unchecked;
        if (d.find("SmtpTlsCaFile: no certificate") != std::string::npos) ++unreadable;
    }
    // Each warning goes to syslog exactly once during the start.
    EXPECT_EQ(unchecked, 1);
    EXPECT_EQ(unreadable, 1);
    service.TarvixServiceStop();
}

TEST_F(ServiceObject, AConfValueCutByASemicolonFailsTheStart) {
    TestDir::Write(dir.File("tarvix.conf"), "[General]\nRootDir=" + root + "\nPort=" +
                                                std::to_string(Port()) + "\nPassPhrase=abc;def\n");
    service.TarvixServiceStart();
    // A conf error stops the start before any worker or listener is created.
    EXPECT_FALSE(service.worker());
    EXPECT_FALSE(service.listeners());
    std::string text;
    // Every file in the Log folder is read, so the check does not depend on the log file's name.
    for (const auto& e : std::filesystem::directory_iterator(root + "Log"))
        text += TestDir::Read(e.path().string());
    EXPECT_NE(text.find("line 4 (PassPhrase): the value holds a ';' outside double quotes"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace service
