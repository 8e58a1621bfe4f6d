/*
 * Drives the add-server dialog through QtTest and checks how four octet fields become one probed
 * address. Each Rig builds an FrmAddServer whose probe callback records the address and returns a
 * chosen answer, and whose message callback records each text shown. Tests fill the octets
 * directly or key by key through whichever widget holds the focus, paste from the clipboard, press
 * OK, then check the octets, the probed addresses, the messages and whether the dialog stayed
 * open. OctetAddress is also checked alone, without a window.
 */
#include "console/add_server_dialog.h"

#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "console/console_client.h"
#include "controls_by_name.h"

using namespace console;

class AddServerDialogTest : public QObject {
    Q_OBJECT

    struct Rig {
        std::vector<std::string> probed, messages;
        // What every probe returns: with 7 the dialog is accepted and added() reports 7; with -1
        // the dialog stays open and enabled and added() is -1.
        int answer = 7;
        // The lambdas capture `this`, so a Rig must stay where it was built; `probed` and
        // `messages` are declared first, so both exist before the dialog can call back.
        FrmAddServer dialog{[this](const std::string& ip) {
                                probed.push_back(ip);
                                return answer;
                            },
                            [this](const std::string& m) { messages.push_back(m); }};
        Rig() {
            dialog.show();
            dialog.activateWindow();
        }
        // Keys as a person types them, each into whichever widget has the focus by then.
        void TypeAlong(const QString& keys) {
            // The focus widget is looked up again for each key, because the dialog moves the focus
            // on "." or a third digit; toLatin1 suits the ASCII digits and dots the rows type.
            for (QChar c : keys) QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
        }
        QStringList Octets() const {
            QStringList o;
            for (QLineEdit* e : IpOctets(dialog)) o << e->text();
            return o;
        }
        void Type(const std::array<const char*, 4>& octets) {
            for (int i = 0; i < 4; ++i) {
                // Each field is cleared and then gets its keys directly, so any focus moves the
                // dialog makes while typing do not matter here.
                IpOctets(dialog)[i]->clear();
                QTest::keyClicks(IpOctets(dialog)[i], octets[i]);
            }
        }
    };

  private slots:
    void octetAddress_data() {
        QTest::addColumn<QStringList>("octets");
        QTest::addColumn<QString>("address");
        QTest::newRow("full") << QStringList{"192", "168", "1", "20"} << "192.168.1.20";
        // As the rows expect, spaces and underscores are dropped, so "1_ " gives "1"; an octet
        // that ends up empty, whether typed empty or "___", makes the whole result empty.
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
        // The third octet is empty, so OK shows InvalidAddressText once, probes nothing and leaves
        // the dialog visible.
        rig.Type({"127", "0", "", "2"});
        QTest::mouseClick(Control<QPushButton>(rig.dialog, "BtnOk"), Qt::LeftButton);
        QCOMPARE(rig.messages, std::vector<std::string>{InvalidAddressText()});
        QVERIFY(rig.probed.empty());
        QVERIFY(rig.dialog.isVisible());
    }

    void answerClosesTheDialog() {
        Rig rig;
        rig.Type({"127", "0", "0", "300"});
        QTest::mouseClick(Control<QPushButton>(rig.dialog, "BtnOk"), Qt::LeftButton);
        QCOMPARE(rig.probed, std::vector<std::string>{"127.0.0.300"});
        QCOMPARE(rig.dialog.result(), int(QDialog::Accepted));
        QCOMPARE(rig.dialog.added(), 7);
    }

    void failedProbeKeepsTheDialogOpen() {
        Rig rig;
        // Set before OK so the single probe fails.
        rig.answer = -1;
        rig.Type({"127", "0", "0", "9"});
        QTest::mouseClick(Control<QPushButton>(rig.dialog, "BtnOk"), Qt::LeftButton);
        QCOMPARE(rig.probed.size(), std::size_t(1));
        QVERIFY(rig.dialog.isVisible());
        QVERIFY(rig.dialog.isEnabled());
        QCOMPARE(rig.dialog.added(), -1);
    }

    // An address typed as usual or pasted ends in the four octets, and OK probes it.
    void typedAndPastedAddresses_data() {
        QTest::addColumn<QString>("typed");    // keys, from the first octet on
        QTest::addColumn<QString>("pasted");   // then the clipboard pasted (Ctrl+V) where the focus is
        QTest::addColumn<QStringList>("octets");
        QTest::newRow("typed, three digits then a dot")
            << "192.168.1.10" << "" << QStringList{"192", "168", "1", "10"};
        QTest::newRow("typed, short octets")
            << "10.0.0.7" << "" << QStringList{"10", "0", "0", "7"};
        // Without dots each third digit moves on, so "19216800110" splits as 192, 168, 001 and 10,
        // with the leading zeros kept.
        QTest::newRow("typed, no dots after three digits")
            << "19216800110" << "" << QStringList{"192", "168", "001", "10"};
        // The first dot moves to the second octet and the second dot moves on again, leaving that
        // octet empty.
        QTest::newRow("typed, a second dot moves on")
            << "192..5.6" << "" << QStringList{"192", "", "5", "6"};
        QTest::newRow("pasted whole") << "" << "192.168.1.10" << QStringList{"192", "168", "1", "10"};
        QTest::newRow("pasted with blanks around")
            << "" << " 10.20.30.40\n" << QStringList{"10", "20", "30", "40"};
        // Pasting a whole address while the focus sits in the third octet fills all four fields
        // from the first, replacing what was typed.
        QTest::newRow("pasted whole into the third octet")
            << "172.16." << "172.16.5.9" << QStringList{"172", "16", "5", "9"};
        // "10.1" leaves the focus in the second octet, and the pasted ".2.3" carries on from
        // there.
        QTest::newRow("pasted rest of an address")
            << "10.1" << ".2.3" << QStringList{"10", "1", "2", "3"};
        // Text that is not a dotted address is refused and all four fields stay empty.
        QTest::newRow("pasted name is refused") << "" << "server.example" << QStringList{"", "", "", ""};
    }
    void typedAndPastedAddresses() {
        QFETCH(QString, typed);
        QFETCH(QString, pasted);
        QFETCH(QStringList, octets);
        Rig rig;
        // TypeAlong and the paste go to the focus widget, which is the first octet only once the
        // window is active.
        QVERIFY(QTest::qWaitForWindowActive(&rig.dialog));
        rig.TypeAlong(typed);
        if (!pasted.isEmpty()) {
            QGuiApplication::clipboard()->setText(pasted);
            QTest::keySequence(QApplication::focusWidget(), QKeySequence::Paste);
        }
        QCOMPARE(rig.Octets(), octets);
        // OK would refuse an address with an empty octet, so such rows stop after checking the
        // fields.
        if (octets.contains("")) return;
        QTest::mouseClick(Control<QPushButton>(rig.dialog, "BtnOk"), Qt::LeftButton);
        QCOMPARE(rig.probed, std::vector<std::string>{octets.join('.').toStdString()});
    }

    // "." and a third digit move on to the next octet.
    void typingMovesBetweenOctets() {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowActive(&rig.dialog));
        // The first octet holds the focus when the dialog opens.
        QCOMPARE(QApplication::focusWidget(), IpOctets(rig.dialog)[0]);
        QTest::keyClicks(QApplication::focusWidget(), "10.");
        QCOMPARE(QApplication::focusWidget(), IpOctets(rig.dialog)[1]);
        QTest::keyClicks(QApplication::focusWidget(), "168");
        QCOMPARE(QApplication::focusWidget(), IpOctets(rig.dialog)[2]);
        QTest::keyClicks(QApplication::focusWidget(), "1.");
        QCOMPARE(QApplication::focusWidget(), IpOctets(rig.dialog)[3]);
        QTest::keyClicks(QApplication::focusWidget(), "254");
        // A third digit in the last octet moves the focus on to OK, so the Return below presses
        // it.
        QCOMPARE(QApplication::focusWidget(), Control<QPushButton>(rig.dialog, "BtnOk"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(rig.probed, std::vector<std::string>{"10.168.1.254"});
    }
};

QTEST_MAIN(AddServerDialogTest)
#include "add_server_dialog_test.moc"
