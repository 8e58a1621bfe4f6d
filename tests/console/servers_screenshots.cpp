// Renders the console's server side as PNG files into the folder given as the only argument: the
// tree with servers of every kind (found by the call or listed, read or not), the same tree
// showing addresses, the add-server dialog and the messages of the search, the probe and the
// remote reads. The servers are scripted services on loopback addresses; the program runs in a
// network namespace of its own where the machine allows it.
//
//   console_servers_screenshots <folder>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUdpSocket>
#include <cstdio>

#include "../service/free_port.h"
#include "console/add_server_dialog.h"
#include "console/console_client.h"
#include "console/console_texts.h"
#include "console/main_window.h"
#include "console/server_tree.h"
#include "console_fakes.h"
#include "fake_service.h"
#include "foundation/settings_tables.h"
#include "loopback_only.h"

namespace {

QString out;

// Shows the widget and processes pending events so that layout and painting are done before the
// grab. A file that cannot be written is reported on stderr, but its path is still printed on
// stdout and the run goes on.
void Save(QWidget* w, const char* name) {
    w->show();
    QApplication::processEvents();
    const QString file = out + "/" + name + ".png";
    if (!w->grab().save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    std::printf("%s\n", qPrintable(file));
}

// Selects the way a user would, but needs no visible rectangle: the parent is expanded so the
// child is shown, then the item becomes current.
void Click(QTreeWidget* tree, QTreeWidgetItem* item) {
    if (item->parent()) item->parent()->setExpanded(true);
    tree->setCurrentItem(item);
}

}  // namespace

int main(int argc, char** argv) {
    // The folder is the only argument; any other count exits with 2 before any widget exists.
    if (argc != 2) {
        std::fprintf(stderr, "usage: console_servers_screenshots <folder>\n");
        return 2;
    }
    QApplication app(argc, argv);
    console::LoadQtTranslation();  // as the program does
    // Every PNG path is built from this folder, so it must be set before the first Save.
    out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    // One port serves as the console's port in the machine settings, as the port of every scripted
    // service and as the target of the hand-made answer below.
    const quint16 port = quint16(FreePort());
    fake::Machine machine("[General]\nPort=" + std::to_string(port) +
                          "\nFirstLocalAddress=192.0.2.10\nDiscoveryTarget=127.0.0.2\n"
                          "ConsoleListenAddress=127.0.0.1\n");
    tarvix::WriteDefaultSettingsFiles(machine.root());
    // Two servers answer the call (the second one on its own, as the call reaches only one
    // loopback address); two more are listed in server.csv.
    struct Demo {
        const char* address;
        const char* name;
        bool answers_call;
    };
    const Demo demos[] = {{"127.0.0.2", "FS-SALES", true},
                          {"127.0.0.3", "FS-DEV", true},
                          {"127.0.0.4", "FS-ARCHIVE", false},
                          {"127.0.0.5", "FS-BACKUP", false}};
    // The services stay in this vector until main returns, so they keep listening through every
    // screenshot.
    std::vector<std::unique_ptr<FakeService>> services;
    // The listed servers are appended to the loaded file and saved once, before the window is
    // created, so that Create finds them in server.csv.
    console::ServerFile file(machine.root());
    file.Load();
    for (const Demo& d : demos) {
        auto s = std::make_unique<FakeService>(d.address, port);
        s->name = d.name;
        // Only the discovery target gets Listen; the others get ListenTcp only, so FS-DEV's answer
        // to the call comes from the socket bound further down.
        if (std::string(d.address) == "127.0.0.2" ? !s->Listen() : !s->ListenTcp())
            std::fprintf(stderr, "cannot listen on %s\n", d.address);
        if (!d.answers_call) file.Append({d.name, d.address, "Tarvomax 3.51"});
        // Each service gets the same two users, each row filled with the table's default values
        // first and then given its name, folder and dir_now.
        const char* users[][3] = {{"yamada", "/srv/backup/yamada", "40"},
                                  {"kimura", "/srv/backup/kimura", "120"}};
        for (const auto& u : users) {
            const auto row = tarvix::DefaultRow(tarvix::SettingsTable::User);
            s->users.AppendRow();
            for (std::size_t c = 0; c < row.size(); ++c) s->users.SetField(int(c) + 1, row[c]);
            s->users.SetFieldByName("user_name", u[0]);
            s->users.SetFieldByName("dir_name", u[1]);
            s->users.SetFieldByName("dir_now", u[2]);
        }
        services.push_back(std::move(s));
    }
    file.Save();

    fake::Prompter prompter;
    fake::Ending end;
    fake::Launcher launcher;
    fake::Service service;
    // The fake prompter collects any message the window raises; it is checked at the end.
    console::FrmQuota w(prompter, end, launcher, service);
    // A fixed size keeps every window screenshot the same dimensions.
    w.resize(1100, 680);
    w.Create(machine.root());
    w.show();
    QUdpSocket second;
    second.bind(QHostAddress("127.0.0.3"), 0);
    // The single-shot timer fires only once events are processed, which next happens inside
    // FirstShow or later.
    QTimer::singleShot(500, [&] {
        // The answer is built in the same encrypted field format that the scripted services use,
        // with FS-DEV's name and version.
        const std::string answer = tarvix::EncryptText(
            tarvix::JoinFields({"FS-DEV", "Yes Here!", tarvix::JoinCommaText({"Tarvomax 3.51"})}),
            "HMwT");
        second.writeDatagram(answer.data(), qint64(answer.size()), QHostAddress("127.0.0.1"),
                             port);
    });
    w.FirstShow();

    // FS-DEV's and FS-BACKUP's settings read (images 7 and 9), FS-SALES and FS-ARCHIVE not yet
    // (6 and 8); FS-SALES selected.
    QTreeWidget* tree = Control<QTreeWidget>(w, "TreQuota");
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QString text = tree->topLevelItem(i)->text(0);
        if (text == "FS-DEV" || text == "FS-BACKUP") Click(tree, tree->topLevelItem(i)->child(0));
    }
    // The first loop ends on whichever of FS-DEV and FS-BACKUP comes later in the tree; this loop
    // makes FS-BACKUP's users node current again for the screenshot.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->text(0) == "FS-BACKUP") Click(tree, tree->topLevelItem(i)->child(0));
    }
    Save(&w, "FrmQuota_RemoteUsers");
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->text(0) == "FS-SALES") Click(tree, tree->topLevelItem(i));
    }
    Save(&w, "FrmQuota_ServerTree");
    // Index 1 of CmbNameType switches the tree to show addresses; index 0 restores the names for
    // the later shots.
    Control<QComboBox>(w, "CmbNameType")->setCurrentIndex(1);
    Save(&w, "FrmQuota_ServerTree_IpAddress");
    Control<QComboBox>(w, "CmbNameType")->setCurrentIndex(0);

    console::FrmAddServer& add = w.servers().add_dialog();
    add.show();
    const char* octets[] = {"192", "168", "10", "25"};
    // Fills the dialog's four address octet fields in order.
    for (int i = 0; i < 4; ++i) IpOctets(add)[std::size_t(i)]->setText(octets[i]);
    Save(&add, "FrmAddServer");
    add.hide();

    const std::string title = console::Cp932(console::text::kAppTitle);
    // The box is only rendered, never run, so no answer is needed; with a null parent the
    // unique_ptr owns it.
    std::unique_ptr<QMessageBox> question(console::NewQuestionBox(
        nullptr, title, console::DeleteQuestionText({"FS-SALES", "192.0.2.31", "Tarvomax 3.51"}),
        console::Buttons::YesNo, console::Answer::Yes));
    Save(question.get(), "Ask_DeleteServer");
    // Sample texts with server data unrelated to the demo services, one PNG per message name.
    const std::pair<const char*, std::string> messages[] = {
        {"Msg_ServerNoAnswer", console::NoAnswerText({"FS-OLD", "192.0.2.44", "Tarvomax 3.51"})},
        {"Msg_AddUnreachable", console::AddUnreachableText()},
        {"Msg_AddIncompatible", console::AddIncompatibleText()},
        {"Msg_InvalidAddress", console::InvalidAddressText()},
        {"Msg_RemoteLoadFailed", console::RemoteLoadFailedText()},
        {"Msg_RemoteNotWritten",
         console::NotWrittenText({"FS-OLD", "192.0.2.44", "Tarvomax 3.51"},
                                 {"quota.csv", "msg.csv", "env.csv"})},
        {"Msg_ReadUserCount", platform::ReadCountMessage(platform::Request::ReadUser, 2, 5)},
        {"Msg_ReadMsgCount", platform::ReadCountMessage(platform::Request::ReadMsg, 9, 10)},
        {"Msg_WriteUserCount", platform::WriteCountMessage(platform::Request::WriteUser)},
        {"Msg_WriteMsgCount", platform::WriteCountMessage(platform::Request::WriteMsg)},
    };
    for (const auto& [name, text] : messages) {
        std::unique_ptr<QMessageBox> box(
            console::NewMessageBox(nullptr, title, text, console::Severity::Information));
        Save(box.get(), name);
    }
    // A message raised by the demo itself would not appear in any screenshot, so it is reported
    // here; the exit code stays 0.
    if (!prompter.told.empty()) std::fprintf(stderr, "unexpected message during the demo\n");
    return 0;
}
