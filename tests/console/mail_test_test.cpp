// Which connections the mail-server test tries and which label it ends with, against a probe
// that answers from the table and records every attempt.
#include "console/mail_test.h"

#include <QtTest>
#include <stdexcept>

#include "console/ui_text.h"

namespace {

// Fake probe that first appends one line per call to calls and then answers from the letters in
// answers. Each letter is tested on its own, so "tO" means TLS refused and open succeeds.
class RecordingProbe : public console::MailProbe {
  public:
    QString answers;  // letters: T tls ok, t tls refused, O open ok, o open fails,
                      // A auth ok, a auth refused, c auth cannot connect, P pop ok, p pop fails,
                      // X throws
    QStringList calls;

    // Records e.g. "tls mx:2525 starttls su/sp". The line is written before Throw, so a row with X
    // still shows the attempt.
    bool TlsLogin(const std::string& host, std::uint16_t port, bool implicitTls,
                  const std::string& user, const std::string& password) override {
        calls << QString("tls %1:%2 %3 %4/%5")
                     .arg(host.c_str())
                     .arg(port)
                     .arg(implicitTls ? "implicit" : "starttls")
                     .arg(user.c_str(), password.c_str());
        Throw();
        // Returns true only if 'T' is present; 't', or no letter at all, gives false.
        return answers.contains('T');
    }
    bool SmtpOpen(const std::string& host, std::uint16_t port) override {
        calls << QString("open %1:%2").arg(host.c_str()).arg(port);
        Throw();
        return answers.contains('O');
    }
    AuthResult SmtpOpenAuth(const std::string& host, std::uint16_t port, const std::string& user,
                            const std::string& password) override {
        calls << QString("auth %1:%2 %3/%4")
                     .arg(host.c_str())
                     .arg(port)
                     .arg(user.c_str(), password.c_str());
        Throw();
        // 'c' is tested before 'A', so "cA" gives ConnectFailed; with neither letter the result is
        // AuthFailed.
        if (answers.contains('c')) return AuthResult::ConnectFailed;
        return answers.contains('A') ? AuthResult::Ok : AuthResult::AuthFailed;
    }
    bool PopLogin(const std::string& host, std::uint16_t port, const std::string& user,
                  const std::string& password) override {
        calls << QString("pop %1:%2 %3/%4")
                     .arg(host.c_str())
                     .arg(port)
                     .arg(user.c_str(), password.c_str());
        // PopLogin does not call Throw, so 'X' never reaches a POP login.
        return answers.contains('P');
    }

  private:
    // Shared by the three SMTP-side methods so that any of them can raise the reset error for a
    // row with 'X'.
    void Throw() {
        if (answers.contains('X')) throw std::runtime_error("connection reset");
    }
};

}  // namespace

class MailTestTest : public QObject {
    Q_OBJECT
  private slots:
    void connections_data();
    void connections();
};

// The calls column lists, in order, every probe method the test must reach; an empty list means no
// connection was tried.
void MailTestTest::connections_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("ssl");  // -1 off, else the kind
    QTest::addColumn<bool>("pop");
    QTest::addColumn<QString>("popServer");
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("calls");
    const QString ok = QString::fromUtf8("接続できます");
    const QString failed = QString::fromUtf8("接続できません");
    const QString smtpError = QString::fromUtf8("SmtpError 接続できません");
    const QString open = "open mx:2525";
    // An empty server name ends the test with its own message before the probe is used, even
    // though 'O' would succeed.
    QTest::newRow("no server name") << ""
                                    << "25" << -1 << false << ""
                                    << "O" << QString::fromUtf8("サーバ名なし。") << QStringList{};
    QTest::newRow("plain") << "mx"
                           << "2525" << -1 << false << ""
                           << "O" << ok << QStringList{open};
    QTest::newRow("plain refused") << "mx"
                                   << "2525" << -1 << false << ""
                                   << "o" << smtpError << QStringList{open};
    // "25x" is not a number and 70000 is above 65535; both give the failed text with no call made.
    QTest::newRow("port is no number") << "mx"
                                       << "25x" << -1 << false << ""
                                       << "O" << failed << QStringList{};
    QTest::newRow("port out of range") << "mx"
                                       << "70000" << -1 << false << ""
                                       << "O" << failed << QStringList{};
    // SmtpOpen throws after recording its call. RunMailTest still returns a label, the failed text
    // rather than the SmtpError text.
    QTest::newRow("client fails") << "mx"
                                  << "2525" << -1 << false << ""
                                  << "X" << failed << QStringList{open};
    // A refused TLS step ends the test: no open call follows, although 'O' would succeed.
    QTest::newRow("tls refused: no plain test")
        << "mx"
        << "2525" << 0 << false << ""
        << "tO" << failed << QStringList{"tls mx:2525 starttls su/sp"};
    QTest::newRow("tls then plain")
        << "mx"
        << "2525" << 0 << false << ""
        << "TO" << ok << QStringList{"tls mx:2525 starttls su/sp", open};
    // ssl kind 1 shows as "implicit" in the TLS call. TLS succeeds, then the plain open fails, so
    // the result is the SmtpError text.
    QTest::newRow("implicit tls, plain cannot read the greeting")
        << "mx"
        << "2525" << 1 << false << ""
        << "To" << smtpError << QStringList{"tls mx:2525 implicit su/sp", open};
    // SMTP is opened first and only then POP, at pop_server with pop_port 110 and the POP user
    // pu/pp.
    QTest::newRow("pop before smtp") << "mx"
                                     << "2525" << -1 << true << "pop"
                                     << "OP" << ok << QStringList{open, "pop pop:110 pu/pp"};
    QTest::newRow("pop refused") << "mx"
                                 << "2525" << -1 << true << "pop"
                                 << "Op" << QString::fromUtf8("PopError 接続できません")
                                 << QStringList{open, "pop pop:110 pu/pp"};
    // The SMTP open fails, so POP is never tried.
    QTest::newRow("pop, smtp refused") << "mx"
                                       << "2525" << -1 << true << "pop"
                                       << "oP" << smtpError << QStringList{open};
    // POP ticked with an empty POP server: a single auth call on the SMTP host and port with the
    // POP credentials, and no open call.
    QTest::newRow("smtp auth with the pop user") << "mx"
                                                 << "2525" << -1 << true << ""
                                                 << "A" << ok << QStringList{"auth mx:2525 pu/pp"};
    QTest::newRow("smtp auth refused") << "mx"
                                       << "2525" << -1 << true << ""
                                       << "a" << QString::fromUtf8("SmtpAuthError 接続できません")
                                       << QStringList{"auth mx:2525 pu/pp"};
    // An auth connection that fails ends with the same SmtpError text as a failed plain open.
    QTest::newRow("smtp auth cannot connect")
        << "mx"
        << "2525" << -1 << true << ""
        << "c" << smtpError << QStringList{"auth mx:2525 pu/pp"};
}

// TLS credentials are fixed to su/sp and POP ones to pu/pp, so the recorded call lines show which
// credentials each step used.
void MailTestTest::connections() {
    QFETCH(QString, server);
    QFETCH(QString, port);
    QFETCH(int, ssl);
    QFETCH(bool, pop);
    QFETCH(QString, popServer);
    QFETCH(QString, answers);
    QFETCH(QString, label);
    QFETCH(QStringList, calls);
    console::MailTestInput in;
    in.smtp_server = server.toStdString();
    in.smtp_port = port.toStdString();
    in.ssl = ssl >= 0;
    in.ssl_kind = ssl < 0 ? 0 : ssl;
    in.ssl_user = "su";
    in.ssl_password = "sp";
    in.pop = pop;
    in.pop_server = popServer.toStdString();
    in.pop_port = "110";
    in.pop_user = "pu";
    in.pop_password = "pp";
    RecordingProbe probe;
    probe.answers = answers;
    QCOMPARE(console::QFromCp(console::RunMailTest(in, probe)), label);
    // A whole-list comparison checks the order of the attempts and that no extra attempt was made.
    QCOMPARE(probe.calls, calls);
}

QTEST_GUILESS_MAIN(MailTestTest)
#include "mail_test_test.moc"
