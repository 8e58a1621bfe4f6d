// The mail-server test of the environment page on the real mail client: aiosmtpd (plain,
// STARTTLS, TLS from the first byte, SMTP AUTH) and scripted SMTP and POP3 dialogues on
// loopback, the certificate rules taken from the conf, and one run through the real window.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <map>
#include <memory>

#include "console/console_texts.h"
#include "console/mail_test.h"
#include "console/main_window.h"
#include "console/tab_env.h"
#include "console/ui_text.h"
#include "console_fakes.h"
#include "free_port.h"
#include "loopback_only.h"
#include "mail_test_servers.h"

using namespace std::chrono_literals;

// Runs RunMailTest with the probe from MakeMailProbe against real servers on loopback.
// initTestCase builds every server once, so all rows of labels share the same ports.
class MailProbeTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void labels_data();
    void labels();
    void windowRunsTheRealTest();

  private:
    // Maps a row's server name to a port. Any name other than plain, auth, starttls, implicit and
    // closed is looked up as a scripted dialogue, so "greeting", "refusing" and "pop" come from
    // ScriptedServer.
    std::uint16_t PortOf(const QString& server) const;

    std::unique_ptr<fake::Machine> machine_;
    std::unique_ptr<TestCertificates> certs_;
    // Four real SMTP servers that differ in TLS mode and in authentication. labels checks after
    // each row that none of them has received a message.
    std::unique_ptr<RealSmtpServer> plain_, auth_, starttls_, implicit_;
    std::unique_ptr<ScriptedServer> scripted_;
    // A port taken from FreePort with nothing started on it, so a connection there fails. It is
    // held as an int and narrowed in PortOf.
    int closed_port_ = 0;
};

// certs_ must exist before starttls_ and implicit_, because both are given certs_.get().
void MailProbeTest::initTestCase() {
    machine_ = std::make_unique<fake::Machine>();
    certs_ = std::make_unique<TestCertificates>();
    plain_ = std::make_unique<RealSmtpServer>(RealSmtpServer::Options());
    // Accepts user:secret. The "smtp auth" row sends user/secret, and the wrong-password row sends
    // user/wrong against the same server.
    auth_ = std::make_unique<RealSmtpServer>(
        RealSmtpServer::Options().Auth("user:secret").Mechanisms("PLAIN,LOGIN,CRAM-MD5"));
    starttls_ = std::make_unique<RealSmtpServer>(RealSmtpServer::Options()
                                                     .Mode("starttls")
                                                     .Certificates(certs_.get())
                                                     .Auth("user:secret")
                                                     .Mechanisms("LOGIN"));
    implicit_ = std::make_unique<RealSmtpServer>(RealSmtpServer::Options()
                                                     .Mode("implicit")
                                                     .Certificates(certs_.get())
                                                     .Auth("user:secret")
                                                     .Mechanisms("LOGIN"));
    // Three dialogues. "greeting" answers 220 and then expects QUIT; it serves as the SMTP side of
    // the POP rows. "refusing" sends 554 and closes. "pop" expects USER popuser and PASS
    // popsecret, so only the rows that send popsecret match the expected lines.
    scripted_ = std::make_unique<ScriptedServer>(
        R"({"greeting": [{"send": "220 ready"}, {"expect": "^QUIT$", "send": "221 bye"}],
        "refusing": [{"send": "554 no service"}, {"close": true}],
        "pop": [{"send": "+OK ready"}, {"expect": "^USER popuser$", "send": "+OK"},
                {"expect": "^PASS popsecret$", "send": "+OK in"},
                {"expect": "^QUIT$", "send": "+OK bye"}]})");
    closed_port_ = FreePort();
}

// Stops the servers in the reverse order of their creation, while certs_ and machine_ are still
// alive.
void MailProbeTest::cleanupTestCase() {
    scripted_.reset();
    implicit_.reset();
    starttls_.reset();
    auth_.reset();
    plain_.reset();
}

std::uint16_t MailProbeTest::PortOf(const QString& server) const {
    if (server == "plain") return plain_->port();
    if (server == "auth") return auth_->port();
    if (server == "starttls") return starttls_->port();
    if (server == "implicit") return implicit_->port();
    if (server == "closed") return static_cast<std::uint16_t>(closed_port_);
    return scripted_->port(server.toStdString());
}

// Each row names the servers, the TLS choice, the credentials and whether the conf trusts the test
// CA, plus the label that RunMailTest must return.
void MailProbeTest::labels_data() {
    QTest::addColumn<QString>("smtp");  // the server the SMTP fields name
    QTest::addColumn<int>("ssl");       // -1 off, else CmbSSL's index
    QTest::addColumn<QString>("sslPassword");
    QTest::addColumn<bool>("pop");        // "Pop Before SMTP / SMTP認証"
    QTest::addColumn<QString>("popServer");  // empty: SMTP AUTH with the POP user
    QTest::addColumn<QString>("popUser");
    QTest::addColumn<QString>("popPassword");
    QTest::addColumn<bool>("trusted");  // the conf names the test CA
    QTest::addColumn<QString>("label");
    const QString ok = QString::fromUtf8("接続できます");
    const QString failed = QString::fromUtf8("接続できません");
    const QString smtpError = QString::fromUtf8("SmtpError 接続できません");

    QTest::newRow("plain") << "plain" << -1 << "" << false << "" << "" << "" << true << ok;
    // Nothing listens on closed_port_, so the connection fails and the label is the SmtpError text
    // rather than the bare failed text.
    QTest::newRow("nothing listens") << "closed" << -1 << "" << false << "" << "" << "" << true
                                     << smtpError;
    QTest::newRow("greeting refuses") << "refusing" << -1 << "" << false << "" << "" << ""
                                      << true << smtpError;
    QTest::newRow("smtp auth") << "auth" << -1 << "" << true << "" << "user" << "secret" << true
                               << ok;
    QTest::newRow("smtp auth, wrong password")
        << "auth" << -1 << "" << true << "" << "user" << "wrong" << true
        << QString::fromUtf8("SmtpAuthError 接続できません");
    QTest::newRow("smtp auth, nothing listens") << "closed" << -1 << "" << true << "" << "user"
                                                << "secret" << true << smtpError;
    // popServer "pop" sends the POP login to the scripted pop dialogue, while the SMTP fields name
    // the greeting dialogue.
    QTest::newRow("pop before smtp") << "greeting" << -1 << "" << true << "pop" << "popuser"
                                     << "popsecret" << true << ok;
    QTest::newRow("pop before smtp, wrong password")
        << "greeting" << -1 << "" << true << "pop" << "popuser" << "wrong" << true
        << QString::fromUtf8("PopError 接続できません");
    QTest::newRow("pop before smtp, smtp refuses") << "refusing" << -1 << "" << true << "pop"
                                                   << "popuser" << "popsecret" << true
                                                   << smtpError;
    // ssl index 0 goes with the STARTTLS server and index 1 with the TLS-from-the-first-byte
    // server.
    QTest::newRow("starttls") << "starttls" << 0 << "secret" << false << "" << "" << "" << true
                              << ok;
    QTest::newRow("starttls, wrong password") << "starttls" << 0 << "wrong" << false << ""
                                              << "" << "" << true << failed;
    // trusted is false, so the conf gets no SmtpTlsCaFile line and the server's certificate is not
    // accepted; the label is the bare failed text.
    QTest::newRow("starttls, certificate not trusted") << "starttls" << 0 << "secret" << false
                                                       << "" << "" << "" << false << failed;
    // The plain server offers no STARTTLS, so the TLS step fails and gives the failed text. The
    // plain check is not reached, which is why the label is not the SmtpError text.
    QTest::newRow("starttls offered by no server") << "plain" << 0 << "secret" << false << ""
                                                   << "" << "" << true << failed;
    // TLS succeeds; the plain test that follows cannot read a greeting on a TLS-only port.
    QTest::newRow("implicit tls") << "implicit" << 1 << "secret" << false << "" << "" << "" << true
                                  << smtpError;
    QTest::newRow("implicit tls, wrong password") << "implicit" << 1 << "wrong" << false << ""
                                                  << "" << "" << true << failed;
}

void MailProbeTest::labels() {
    QFETCH(QString, smtp);
    QFETCH(int, ssl);
    QFETCH(QString, sslPassword);
    QFETCH(bool, pop);
    QFETCH(QString, popServer);
    QFETCH(QString, popUser);
    QFETCH(QString, popPassword);
    QFETCH(bool, trusted);
    QFETCH(QString, label);
    // The conf is rewritten for every row. With trusted true it reads
    // "[General]\nSmtpTlsCaFile=<ca path>\n"; with trusted false it holds only "[General]\n".
    TestDir::Write(machine_->conf(),
                   "[General]\n" + (trusted ? "SmtpTlsCaFile=" + certs_->ca() + "\n" : ""));
    console::MailTestInput in;
    in.smtp_server = "127.0.0.1";
    in.smtp_port = std::to_string(PortOf(smtp));
    // A row's -1 gives ssl false with ssl_kind 0, and a row's 1 gives ssl true with ssl_kind 1.
    in.ssl = ssl >= 0;
    in.ssl_kind = ssl < 0 ? 0 : ssl;
    // ssl_user is fixed to match the user:secret of the TLS servers; only the password varies
    // between rows.
    in.ssl_user = "user";
    in.ssl_password = sslPassword.toStdString();
    in.pop = pop;
    // With popServer empty, pop_server and pop_port keep the values MailTestInput starts with.
    if (!popServer.isEmpty()) {
        in.pop_server = "127.0.0.1";
        in.pop_port = std::to_string(PortOf(popServer));
    }
    in.pop_user = popUser.toStdString();
    in.pop_password = popPassword.toStdString();
    auto probe = console::MakeMailProbe(1s);
    // RunMailTest's result goes through QFromCp so it can be compared with the UTF-8 labels of the
    // table.
    QCOMPARE(console::QFromCp(console::RunMailTest(in, *probe)), label);
    // A test never sends mail.
    for (const auto* s : {plain_.get(), auth_.get(), starttls_.get(), implicit_.get()}) {
        QCOMPARE(s->Count(), 0);
    }
}

// Builds its own fake::Machine on a fresh port for the window, and points the SMTP fields at
// plain_ from initTestCase.
void MailProbeTest::windowRunsTheRealTest() {
    fake::Machine machine("[General]\nPort=" + std::to_string(FreePort()) + "\n");
    fake::Prompter prompter;
    fake::Ending end;
    fake::Launcher launcher;
    fake::Service service;
    console::FrmQuota w(prompter, end, launcher, service);
    // Create reads the machine root and FirstShow runs the first-show steps. end.Ended() staying
    // false shows the window was not turned away.
    QVERIFY(w.Create(machine.root()));
    w.show();
    w.FirstShow();
    QVERIFY(!end.Ended());
    auto* env = Control<console::TabEnvPage>(w, "TabEnv");
    Control<QLineEdit>(*env, "EdtSmtpServer")->setText("127.0.0.1");
    Control<QLineEdit>(*env, "EdtSmtpPort")->setText(QString::number(plain_->port()));
    Control<QTabWidget>(w, "PagQuota")->setCurrentIndex(console::kTabEnv);
    QSignalSpy done(&w, &console::FrmQuota::mailTestFinished);
    // The click returns with the result; the window was disabled meanwhile.
    struct Switches : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::EnabledChange) ++count;
            return false;
        }
    } switches;
    w.installEventFilter(&switches);
    QTest::mouseClick(Control<QPushButton>(*env, "BtnSmtpCheck"), Qt::LeftButton);
    // Two switches, one off and one back on, had both happened by the time mouseClick returned, so
    // the whole test ran inside the click.
    QCOMPARE(switches.count, 2);
    QCOMPARE(done.count(), 1);
    QVERIFY(w.isEnabled());
    QCOMPARE(Control<QLabel>(*env, "LblSmtpError")->text(), QString::fromUtf8("接続できます"));
    // The second run, against the closed port, must replace the earlier label with the SmtpError
    // text.
    Control<QLineEdit>(*env, "EdtSmtpPort")->setText(QString::number(closed_port_));
    QTest::mouseClick(Control<QPushButton>(*env, "BtnSmtpCheck"), Qt::LeftButton);
    QCOMPARE(done.count(), 2);
    QCOMPARE(Control<QLabel>(*env, "LblSmtpError")->text(),
             QString::fromUtf8("SmtpError 接続できません"));
    // No to the closing question lets close go through without a save.
    prompter.answers = {console::Answer::No};
    w.close();
}

QTEST_MAIN(MailProbeTest)
#include "mail_probe_test.moc"
