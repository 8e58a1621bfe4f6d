// The mail servers of the tests, as child processes on 127.0.0.1 and free ports:
//   - RealSmtpServer: aiosmtpd (tests/tools/mail_server.py), plain, STARTTLS or implicit TLS,
//     optional AUTH; every accepted message is read back as Python's email package sees it;
//   - ScriptedServer: exact SMTP / POP3 dialogues (tests/tools/scripted_mail_server.py) with a
//     transcript of what the client sent.
// And TestCertificates: a CA and a server certificate for 127.0.0.1, made with `openssl`.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_dir.h"

#ifndef TARVIX_TOOLS_DIR
// Python scripts are looked up here unless the build defines another folder; TEST_SOURCE_DIR must
// come from the build or an included header, since it is not defined here.
#define TARVIX_TOOLS_DIR TEST_SOURCE_DIR "/../tools"
#endif

inline void EnsureQtApp() {
    // argc and argv are static because QCoreApplication keeps references to them for its whole
    // life. The application made below is never deleted, so one instance serves every test in the
    // process.
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// A Python server as a child; ends when this object goes (its stdin closes, then it is killed).
class PythonServer {
  public:
    // The child runs python3 with the script as its first argument and `args` after it. Its stdout
    // is read line by line until it prints READY.
    PythonServer(const std::string& script, const QStringList& args) {
        EnsureQtApp();
        process_.setProgram("/usr/bin/python3");
        process_.setArguments(
            QStringList{QString::fromStdString(std::string(TARVIX_TOOLS_DIR) + "/" + script)} +
            args);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        if (!process_.waitForStarted(10000)) throw std::runtime_error("python3 did not start");
        // The child gets 20 seconds in all to report its ports and READY, counted from when it
        // started.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                const QStringList parts = line.split(' ');
                // A line "PORT <name> <number>" records one listening port under its name. A
                // script may announce several, as the scripted server does for smtp and pop.
                if (parts.size() == 3 && parts[0] == "PORT") {
                    ports_[parts[1].toStdString()] = static_cast<std::uint16_t>(parts[2].toInt());
                }
                // Lines after READY are left unread in the pipe, so any PORT line printed later is
                // never recorded.
                if (line == "READY") return;
            }
            // The exception carries the child's stderr to explain the failure, whether the child
            // exited early or the deadline passed.
            if (std::chrono::steady_clock::now() > deadline ||
                process_.state() == QProcess::NotRunning) {
                throw std::runtime_error("mail test server did not start: " +
                                         process_.readAllStandardError().toStdString());
            }
            // This waits up to 200 ms for output, so the loop polls both the deadline and the
            // process state about five times a second.
            process_.waitForReadyRead(200);
        }
    }
    ~PythonServer() {
        // Closing stdin is the child's cue to stop. It gets three seconds to exit before it is
        // killed, and three more after the kill.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    // std::map::at throws std::out_of_range for a name the child never announced.
    std::uint16_t port(const std::string& name) const { return ports_.at(name); }

  private:
    QProcess process_;
    std::map<std::string, std::uint16_t> ports_;
};

class TestCertificates {
  public:
    // `names`: the server certificate's subjectAltName.
    explicit TestCertificates(const std::string& names = "IP:127.0.0.1,DNS:localhost") {
        // Every file is made inside this temporary folder, which is removed when the object goes.
        const std::string d = dir_.Path().string();
        TestDir::Write(dir_.File("server.ext"), "subjectAltName=" + names +
                                                    "\n"
                                                    "basicConstraints=CA:FALSE\n"
                                                    "keyUsage=digitalSignature\n"
                                                    "extendedKeyUsage=serverAuth\n");
        // Each key is a fresh P-256 EC key, written without a pass phrase (-nodes) so the servers
        // can load it unattended.
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string cmd =
            "cd '" + d + "' && openssl req -x509" + ec +
            " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Tarvix test CA'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign"
            " && openssl req" +
            ec +
            " -keyout server.key -out server.csr -subj '/CN=Tarvix test server'"
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
            " -out server.pem -days 2 -extfile server.ext) >/dev/null 2>&1";
        // The command ends in ") >/dev/null 2>&1", and the "(" added here opens a subshell. The
        // redirection then silences all three openssl steps, and the exit status is that of the
        // last step run. -CAcreateserial also leaves ca.srl in the folder.
        if (std::system(("(" + cmd).c_str()) != 0) throw std::runtime_error("openssl failed");
    }
    std::string ca() const { return dir_.File("ca.pem"); }
    std::string cert() const { return dir_.File("server.pem"); }
    std::string key() const { return dir_.File("server.key"); }

  private:
    TestDir dir_;
};

// What aiosmtpd received, as Python's email package read it (UTF-8 texts).
struct ReceivedMail {
    std::string mail_from;
    std::vector<std::string> rcpt_tos;
    std::string login;
    bool tls = false;
    std::string from, to, cc, subject, body, charset, transfer_encoding;
    std::string raw;  // the bytes received
};

class RealSmtpServer {
  public:
    struct Options {
        std::string mode = "plain";  // plain, starttls, implicit
        const TestCertificates* certificates = nullptr;
        std::string auth;        // "user:password": AUTH required
        std::string mechanisms;  // offered AUTH methods, comma separated
        std::vector<std::string> refuse;

        // Each setter returns *this through the comma operator, so calls chain, e.g.
        // Options().Mode("starttls").Auth("u:p"). Refuse appends, so it may be given several
        // times.
        Options& Mode(std::string v) { return mode = std::move(v), *this; }
        Options& Certificates(const TestCertificates* v) { return certificates = v, *this; }
        Options& Auth(std::string v) { return auth = std::move(v), *this; }
        Options& Mechanisms(std::string v) { return mechanisms = std::move(v), *this; }
        Options& Refuse(std::string v) { return refuse.push_back(std::move(v)), *this; }
    };
    // out_ is declared before server_, so the output folder exists before Args passes its path to
    // the script. On destruction the server stops before the folder is removed.
    explicit RealSmtpServer(const Options& o) : server_("mail_server.py", Args(o, out_)) {}
    std::uint16_t port() const { return server_.port("smtp"); }

    // The n-th message (from 1), waiting a little for its record.
    std::optional<ReceivedMail> Mail(int n) const {
        const std::string base = out_.File(std::to_string(n));
        // This waits for the JSON record up to 50 × 20 ms, about one second. The .eml file is read
        // without waiting and is assumed to be present once the record is.
        for (int i = 0; i < 50 && !std::filesystem::exists(base + ".json"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!std::filesystem::exists(base + ".json")) return std::nullopt;
        const QJsonObject o =
            QJsonDocument::fromJson(QByteArray::fromStdString(TestDir::Read(base + ".json")))
                .object();
        auto s = [&](const char* k) { return o.value(k).toString().toStdString(); };
        ReceivedMail m;
        m.mail_from = s("mail_from");
        for (const auto& v : o.value("rcpt_tos").toArray())
            m.rcpt_tos.push_back(v.toString().toStdString());
        m.login = s("login");
        m.tls = o.value("tls").toBool();
        m.from = s("from");
        m.to = s("to");
        m.cc = s("cc");
        m.subject = s("subject");
        m.body = s("body");
        m.charset = s("charset");
        m.transfer_encoding = s("transfer_encoding");
        m.raw = TestDir::Read(base + ".eml");
        return m;
    }
    // Records are counted from 1.json upward and the count stops at the first missing number. With
    // 1.json, 2.json and 4.json present, it returns 2.
    int Count() const {
        int n = 0;
        while (std::filesystem::exists(out_.File(std::to_string(n + 1) + ".json"))) ++n;
        return n;
    }

  private:
    static QStringList Args(const Options& o, const TestDir& out) {
        QStringList a{"--mode", QString::fromStdString(o.mode), "--out",
                      QString::fromStdString(out.Path().string())};
        // Only the server certificate and key are passed. The CA file is for the client side,
        // through ca().
        if (o.certificates) {
            a << "--cert" << QString::fromStdString(o.certificates->cert()) << "--key"
              << QString::fromStdString(o.certificates->key());
        }
        if (!o.auth.empty()) a << "--auth" << QString::fromStdString(o.auth);
        if (!o.mechanisms.empty()) a << "--mechanisms" << QString::fromStdString(o.mechanisms);
        for (const auto& r : o.refuse) a << "--refuse" << QString::fromStdString(r);
        return a;
    }

    TestDir out_;
    PythonServer server_;
};

// Scripts are JSON texts: {"smtp": [steps...], "pop": [steps...]} (see the tool's help).
class ScriptedServer {
  public:
    // dir_ is declared before server_, so the script file is written before the child starts. The
    // transcript is also written into dir_, at the path Args passes.
    explicit ScriptedServer(const std::string& scriptJson)
        : server_("scripted_mail_server.py", Args(scriptJson, dir_)) {}
    std::uint16_t port(const std::string& name) const { return server_.port(name); }

    // The transcript so far, one event per line.
    std::vector<std::string> Transcript() const {
        std::vector<std::string> lines;
        std::istringstream in(TestDir::Read(dir_.File("transcript")));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // The transcript once `last` has been recorded (or after two seconds).
    std::vector<std::string> TranscriptUntil(const std::string& last) const {
        // This tries 100 times, 20 ms apart, so about two seconds. A line counts only when it
        // equals `last` exactly. Otherwise the last transcript is returned, and the caller must
        // check whether it holds the line.
        for (int i = 0; i < 100; ++i) {
            auto t = Transcript();
            for (const auto& l : t) {
                if (l == last) return t;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Transcript();
    }

  private:
    static QStringList Args(const std::string& json, const TestDir& dir) {
        TestDir::Write(dir.File("script.json"), json);
        return {QString::fromStdString(dir.File("script.json")),
                QString::fromStdString(dir.File("transcript"))};
    }

    TestDir dir_;
    PythonServer server_;
};
