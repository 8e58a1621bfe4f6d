#include "console/add_server_dialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "console/console_client.h"

using namespace console;

class AddServerDialogTest : public QObject {
    Q_OBJECT

    struct Rig {
        std::vector<std::string> probed, messages;
        int answer = 7;
        FrmAddServer dialog{[this](const std::string& ip) {
                                probed.push_back(ip);
                                return answer;
                            },
                            [this](const std::string& m) { messages.push_back(m); }};
        Rig() {
            dialog.show();
            dialog.activateWindow();
        }
        void Type(const std::array<const char*, 4>& octets) {
            for (int i = 0; i < 4; ++i) {
                dialog.MskIp[i]->clear();
                QTest::keyClicks(dialog.MskIp[i], octets[i]);
            }
        }
    };

  private slots:
    void octetAddress_data() {
        QTest::addColumn<QStringList>("octets");
        QTest::addColumn<QString>("address");
        QTest::newRow("full") << QStringList{"192", "168", "1", "20"} << "192.168.1.20";
        QTest::newRow("blanks removed") << QStringList{"1_ ", " 2", "3__", "4"} << "1.2.3.4";
        QTest::newRow("no range check") << QStringList{"300", "0", "0", "1"} << "300.0.0.1";
        QTest::newRow("one empty") << QStringList{"10", "", "0", "1"} << "";
        QTest::newRow("blanks only") << QStringList{"10", "0", "___", "1"} << "";
    }
    void octetAddress() {
        QFETCH(QStringList, octets);
        QFETCH(QString, address);
        std::array<std::string, 4> o;
        for (int i = 0; i < 4; ++i) o[i] = octets[i].toStdString();
        QCOMPARE(QString::fromStdString(OctetAddress(o)), address);
    }

    void emptyOctetIsRefused() {
        Rig rig;
        QCOMPARE(rig.dialog.windowTitle(), QString::fromUtf8("サーバ追加"));
        rig.Type({"127", "0", "", "2"});
        QTest::mouseClick(rig.dialog.BtnOk, Qt::LeftButton);
        QCOMPARE(rig.messages, std::vector<std::string>{InvalidAddressText()});
        QVERIFY(rig.probed.empty());
        QVERIFY(rig.dialog.isVisible());
    }

    void answerClosesTheDialog() {
        Rig rig;
        rig.Type({"127", "0", "0", "300"});
        QTest::mouseClick(rig.dialog.BtnOk, Qt::LeftButton);
        QCOMPARE(rig.probed, std::vector<std::string>{"127.0.0.300"});
        QCOMPARE(rig.dialog.result(), int(QDialog::Accepted));
        QCOMPARE(rig.dialog.added(), 7);
    }

    void failedProbeKeepsTheDialogOpen() {
        Rig rig;
        rig.answer = -1;
        rig.Type({"127", "0", "0", "9"});
        QTest::mouseClick(rig.dialog.BtnOk, Qt::LeftButton);
        QCOMPARE(rig.probed.size(), std::size_t(1));
        QVERIFY(rig.dialog.isVisible());
        QVERIFY(rig.dialog.isEnabled());
        QCOMPARE(rig.dialog.added(), -1);
    }

    // "." and a third digit move on to the next octet.
    void typingMovesBetweenOctets() {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowActive(&rig.dialog));
        QCOMPARE(QApplication::focusWidget(), rig.dialog.MskIp[0]);
        QTest::keyClicks(QApplication::focusWidget(), "10.");
        QCOMPARE(QApplication::focusWidget(), rig.dialog.MskIp[1]);
        QTest::keyClicks(QApplication::focusWidget(), "168");
        QCOMPARE(QApplication::focusWidget(), rig.dialog.MskIp[2]);
        QTest::keyClicks(QApplication::focusWidget(), "1.");
        QCOMPARE(QApplication::focusWidget(), rig.dialog.MskIp[3]);
        QTest::keyClicks(QApplication::focusWidget(), "254");
        QCOMPARE(QApplication::focusWidget(), rig.dialog.BtnOk);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(rig.probed, std::vector<std::string>{"10.168.1.254"});
    }
};

QTEST_MAIN(AddServerDialogTest)
#include "add_server_dialog_test.moc"
