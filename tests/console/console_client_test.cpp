// The reads and writes of a remote server's tables against a scripted service on loopback.
#include "console/console_client.h"

#include <QtTest>

#include "../service/free_port.h"
#include "fake_service.h"
#include "foundation/jconvert.h"
#include "foundation/sjis.h"
#include "loopback_only.h"

using namespace console;
using namespace std::chrono_literals;

namespace {

struct Rig {
    quint16 port = quint16(FreePort());
    FakeService fake{"127.0.0.2", port};
    ServerList list{{"CONSOLE", "127.0.0.1", "Tarvomax 3.51"}};
    std::vector<std::string> messages;
    MessageSink sink = [this](const std::string& m) { messages.push_back(m); };

    Rig() {
        // Two user rows: taro with a folder, and a second whose name is Shift-JIS bytes, so a load
        // shows whether those bytes arrive unchanged.
        fake.users.AppendRow();
        fake.users.SetFieldByName("user_name", "taro");
        fake.users.SetFieldByName("dir_name", "/srv/taro");
        fake.users.AppendRow();
        fake.users.SetFieldByName("user_name", sjis::FromUtf8("花子"));
        // The fake keeps its messages sorted downwards, so its row 9 is set 1, while the console's
        // sorted copy puts msg_no "0" first and set 1 in row 2.
        fake.msg.Sort("msg_no", false);  // the console sorts what it reads
    }
    // Tests pass 500 ms or 200 ms where the fake stays silent or answers late, so a failure is
    // reached quickly.
    ClientOptions Options(std::chrono::milliseconds timeout = 2000ms) {
        ClientOptions o;
        o.port = port;
        o.local_name = "CONSOLE";
        o.timeout = timeout;
        return o;
    }
    ServerSlot& Remote(const std::string& version = "Tarvomax 3.51") {
        // Adds the fake as a Listed server and returns its slot; the version string decides how
        // the client talks to it, as "Corvix 3.20" does for the sibling kind.
        return list.at(list.Add({"FAKESRV", "127.0.0.2", version}, ServerKind::Listed));
    }
};

}  // namespace

class ConsoleClientTest : public QObject {
    Q_OBJECT

  private slots:
    void loadReadsTheThreeTables() {
        Rig rig;
        QVERIFY(rig.fake.ListenTcp());
        ServerSlot& slot = rig.Remote();
        QVERIFY(RemoteLoad(rig.Options(), slot, rig.sink));
        QVERIFY(slot.read);
        QVERIFY(rig.messages.empty());
        QCOMPARE(slot.tables->users.FieldCount(), 13);
        QCOMPARE(slot.tables->msg.FieldCount(), 23);
        QCOMPARE(slot.tables->env.FieldCount(), 28);
        QCOMPARE(slot.tables->users.RowCount(), 2);
        QCOMPARE(slot.tables->users.GetCell(1, 2), sjis::FromUtf8("花子"));
        QCOMPARE(slot.tables->msg.RowCount(), 10);
        QCOMPARE(slot.tables->msg.GetCell(1, 1), std::string("0"));  // sorted on msg_no
        QCOMPARE(slot.tables->env.RowCount(), 1);
        QCOMPARE(slot.tables->env.Rows().front(), rig.fake.env.Rows().front());
        QVERIFY(slot.tables->users.Encrypted);
        // One connection per table: the load with the message read muted below stops after two.
        QCOMPARE(rig.fake.connections, 3);
    }

    void emptyUserTableIsNoFailure() {
        Rig rig;
        rig.fake.users.ClearRows();
        QVERIFY(rig.fake.ListenTcp());
        ServerSlot& slot = rig.Remote();
        QVERIFY(RemoteLoad(rig.Options(), slot, rig.sink));
        QCOMPARE(slot.tables->users.RowCount(), 0);
        QVERIFY(rig.messages.empty());
    }

    void countMismatchIsReportedAndTheRowsKept() {
        Rig rig;
        // The fake announces 5 users but sends 2; the load still succeeds, keeps both rows and
        // reports one message naming both counts.
        rig.fake.announced_users = 5;
        QVERIFY(rig.fake.ListenTcp());
        ServerSlot& slot = rig.Remote();
        QVERIFY(RemoteLoad(rig.Options(), slot, rig.sink));
        QCOMPARE(slot.tables->users.RowCount(), 2);
        QCOMPARE(
            rig.messages,
            (std::vector<std::string>{sjis::FromUtf8(
                "リモートデータ（ユーザ情報）の受信に失敗しました。\r\n受信件数 = 2　要受信件数 = "
                "5\r\n設定フォームが開いた場合はデータを保存せずにフォームを閉じ再度やり直して"
                "ください。")}));
    }

    // A server that stops answering halfway leaves the slot as it was: unread, and a save
    // then sends nothing.
    void failedLoadChangesNothingAndSavesNothing() {
        Rig rig;
        // The message read is the second of the three, so the user table has already arrived when
        // the fake goes silent.
        rig.fake.mute_command = "read msg";
        QVERIFY(rig.fake.ListenTcp());
        ServerSlot& slot = rig.Remote();
        QVERIFY(!RemoteLoad(rig.Options(500ms), slot, rig.sink));
        QVERIFY(!slot.read);
        // No fields at all: the user rows that did arrive were not put into the slot.
        QCOMPARE(slot.tables->users.FieldCount(), 0);
        QCOMPARE(rig.messages, (std::vector<std::string>{RemoteLoadFailedText()}));
        QCOMPARE(RemoteLoadFailedText(),
                 sjis::FromUtf8("リモートサーバとの接続に失敗しました。\r\nサービスが起動されている"
                                "かどうか確認してからリトライしてみてください。"));
        QCOMPARE(rig.fake.connections, 2);
        // Neither the unread remote slot nor the console's own entry 0 is saved, and no new
        // connection is opened.
        QCOMPARE(RemoteSave(rig.Options(), slot, rig.sink), SaveResult::NotRead);
        QCOMPARE(RemoteSave(rig.Options(), rig.list.at(0), rig.sink), SaveResult::NotRead);
        QCOMPARE(rig.fake.connections, 2);
    }

    // Replies that come after the wait has given up land nowhere: the next read of the same
    // server gets exactly the server's rows, not the late ones on top.
    void lateRepliesChangeNothing() {
        Rig rig;
        // Replies come after 700 ms while the client waits 200 ms; the 900 ms pause below lets
        // them all arrive before the next load.
        rig.fake.reply_delay_ms = 700;
        QVERIFY(rig.fake.ListenTcp());
        ServerSlot& slot = rig.Remote();
        QVERIFY(!RemoteLoad(rig.Options(200ms), slot, rig.sink));
        rig.fake.reply_delay_ms = 0;
        QTest::qWait(900);  // the late replies are sent meanwhile
        QVERIFY(!slot.read);
        QCOMPARE(slot.tables->users.RowCount(), 0);
        // With no delay this load must see exactly 2 users and 10 messages, not rows left over
        // from the timed-out attempt.
        QVERIFY(RemoteLoad(rig.Options(), slot, rig.sink));
        QCOMPARE(slot.tables->users.RowCount(), 2);
        QCOMPARE(slot.tables->msg.RowCount(), 10);
        QCOMPARE(rig.messages, (std::vector<std::string>{RemoteLoadFailedText()}));
    }

    void saveWritesTheThreeTables() {
        Rig rig;
        QVERIFY(rig.fake.ListenTcp());
        ServerSlot& slot = rig.Remote();
        QVERIFY(RemoteLoad(rig.Options(), slot, rig.sink));
        // One change in each table, so a save that skipped any of them would fail the comparisons
        // below.
        slot.tables->users.GoToRow(1);
        slot.tables->users.SetFieldByName("dir_max", "77");
        slot.tables->env.SetFieldByName("smtp_svr", "mail.test");
        slot.tables->msg.GoToRow(2);
        slot.tables->msg.SetFieldByName("keikoku_subject", "subject 1");
        QCOMPARE(RemoteSave(rig.Options(), slot, rig.sink), SaveResult::Saved);
        QVERIFY(rig.messages.empty());
        QCOMPARE(rig.fake.users.Rows(), slot.tables->users.Rows());
        QCOMPARE(rig.fake.msg.Rows(), slot.tables->msg.Rows());
        QCOMPARE(rig.fake.env.Rows(), slot.tables->env.Rows());
        QCOMPARE(rig.fake.CountLines("write user"), 2 + 2);
        QCOMPARE(rig.fake.CountLines("write env"), 3);
    }

    void writeCountMismatchIsReportedAndTheSaveGoesOn() {
        Rig rig;
        // The fake acknowledges one row fewer than it receives.
        rig.fake.ack_delta = -1;
        QVERIFY(rig.fake.ListenTcp());
        ServerSlot& slot = rig.Remote();
        QVERIFY(RemoteLoad(rig.Options(), slot, rig.sink));
        // Sent whole, but not a save the console may count as done.
        QCOMPARE(RemoteSave(rig.Options(), slot, rig.sink), SaveResult::CountDiffers);
        // The environment table is still written after both count failures.
        QCOMPARE(rig.fake.CountLines("write env"), 3);
        // One message for the user save and one for the message save; the environment save adds
        // none.
        QCOMPARE(rig.messages,
                 (std::vector<std::string>{
                     sjis::FromUtf8("リモートデータ（ユーザ情報）の保存に失敗しました。\r\nしばらく"
                                    "時間をおいて、再度保存し直してください。"),
                     sjis::FromUtf8("リモートデータ（メッセージ情報）の保存に失敗しました。\r\nしば"
                                    "らく時間をおいて、再度保存し直してください。")}));
    }

    void failedUserWriteSendsNothingFurther() {
        Rig rig;
        QVERIFY(rig.fake.ListenTcp());
        ServerSlot& slot = rig.Remote();
        QVERIFY(RemoteLoad(rig.Options(), slot, rig.sink));
        // Muted only after the load, so the reads succeed and just the first write stalls.
        rig.fake.mute_command = "write user";
        QCOMPARE(RemoteSave(rig.Options(500ms), slot, rig.sink), SaveResult::UserFailed);
        // SaveFailureText gives a plain English label for each failure result.
        QCOMPARE(SaveFailureText(SaveResult::UserFailed), std::string("User Save Failed"));
        QCOMPARE(rig.fake.CountLines("write msg"), 0);
        QCOMPARE(rig.fake.CountLines("write env"), 0);
    }

    // A server of the sibling kind gets and gives its user and message rows as EUC-JP with LF.
    void siblingRowsTravelAsEucJp() {
        Rig rig;
        // The console holds Shift-JIS with CRLF line breaks, while the sibling server stores
        // EUC-JP with LF.
        const std::string body = sjis::FromUtf8("一行目\r\n二行目");
        rig.fake.msg.GoToRow(9);  // set 1 of the table sorted downwards
        QCOMPARE(rig.fake.msg.GetFieldByName("msg_no"), std::string("1"));
        rig.fake.msg.SetFieldByName("keikoku_body",
                                    jconvert::SjisToEuc(sjis::FromUtf8("一行目\n二行目")));
        rig.fake.users.GoToRow(2);
        rig.fake.users.SetFieldByName("user_name", jconvert::SjisToEuc(sjis::FromUtf8("花子")));
        QVERIFY(rig.fake.ListenTcp());
        ServerSlot& slot = rig.Remote("Corvix 3.20");
        QVERIFY(RemoteLoad(rig.Options(), slot, rig.sink));
        slot.tables->msg.GoToRow(2);
        QCOMPARE(slot.tables->msg.GetFieldByName("keikoku_body"), body);
        QCOMPARE(slot.tables->users.GetCell(1, 2), sjis::FromUtf8("花子"));
        QCOMPARE(RemoteSave(rig.Options(), slot, rig.sink), SaveResult::Saved);
        // After the save the fake holds the rows in the console's order, so set 1 is now in row 2.
        rig.fake.msg.GoToRow(2);  // the console's order now
        QCOMPARE(rig.fake.msg.GetFieldByName("keikoku_body"),
                 jconvert::SjisToEuc(sjis::FromUtf8("一行目\n二行目")));
        QCOMPARE(rig.fake.users.GetCell(1, 2), jconvert::SjisToEuc(sjis::FromUtf8("花子")));
    }

    void versionProbe() {
        Rig rig;
        // A version this server is not accepted from: the probe is answered but `accepted` stays
        // false, and the info still carries name, address and version.
        rig.fake.version = "Tarvomax 3.10";
        QVERIFY(rig.fake.ListenTcp());
        VersionReply v = ReadVersion(rig.Options(), "127.0.0.2");
        QVERIFY(v.answered);
        QVERIFY(!v.accepted);
        QCOMPARE(v.info.server_name, std::string("FAKESRV"));
        QCOMPARE(v.info.ip, std::string("127.0.0.2"));
        QCOMPARE(v.info.version, std::string("Tarvomax 3.10"));
        // A host that is not a dotted address gets no answer at all.
        QVERIFY(!ReadVersion(rig.Options(), "not-an-address").answered);
    }
};

QTEST_MAIN(ConsoleClientTest)
#include "console_client_test.moc"
