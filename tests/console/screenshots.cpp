// Renders every window and dialog of the console as PNG files into the folder given as the only
// argument, on a demo installation (settings files with entries, today's log, a stopped
// service), with fakes behind the doors so that nothing real is started.
//
//   console_screenshots <folder>
#include <QApplication>
#include <QFileDialog>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QTabWidget>
#include <QTreeView>
#include <cstdio>
#include <thread>

#include "console/console_texts.h"
#include "console/cp932_text.h"
#include "console/ellipsis_edit.h"
#include "console/ex_track_bar.h"
#include "console/folder_dialog.h"
#include "console/log_viewer.h"
#include "console/mail_date_set.h"
#include "console/console_io.h"
#include "console/main_window.h"
#include "console/settings_pages.h"
#include "console/splash.h"
#include "console/tab_env.h"
#include "console/address_set_dialog.h"
#include "console/user_grid_commands.h"
#include "console/user_page.h"
#include "console/user_set_dialog.h"
#include "console/win_spin_edit.h"
#include "console/window_settings.h"
#include "console_fakes.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"

namespace {

// Output folder taken from the single program argument; every file name Save builds starts with
// it, so main sets it before the first Save call.
QString out;

// A window with a plain caption bar above it, since the offscreen platform draws no frames;
// menus and borderless windows as they are.
QImage WithCaption(QWidget* w, const QPixmap& body) {
    // Child widgets, menus (which are windows but popups) and frameless windows come back as the
    // bare grab; only framed top-level windows get the drawn bar.
    if (!w->isWindow() || qobject_cast<QMenu*>(w) ||
        w->windowFlags().testFlag(Qt::FramelessWindowHint)) {
        return body.toImage();
    }
    // With a 26 pixel bar, a 400×300 dialog grab becomes a 400×326 image whose body starts at y =
    // 26.
    const int bar = 26;
    // An opaque format, filled entirely with the bar colour, so the area around the title text has
    // no transparent pixels.
    QImage image(body.width(), body.height() + bar, QImage::Format_RGB32);
    image.fill(QColor(0xd6, 0xdb, 0xe9));
    QPainter p(&image);
    p.setPen(Qt::black);
    // The title is inset 8 pixels on each side, so its box is 16 pixels narrower than the body,
    // and it is centred vertically within the bar's height.
    p.drawText(QRect(8, 0, body.width() - 16, bar), Qt::AlignVCenter | Qt::AlignLeft,
               w->windowTitle());
    p.drawPixmap(0, bar, body);
    return image;
}

// Shows the widget, lets pending layout and paint events run, grabs it and writes
// <out>/<name>.png; a failed write is only reported on stderr, so later shots still run, and the
// path is printed on stdout either way.
void Save(QWidget* w, const char* name) {
    w->show();
    // A single pass of the event queue; without it the grab could show the widget before its first
    // layout and paint.
    QApplication::processEvents();
    const QString file = out + "/" + name + ".png";
    if (!WithCaption(w, w->grab()).save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    }
    std::printf("%s\n", qPrintable(file));
}

// A demo installation: settings with entries in every state, message sets with texts of their
// own, an environment with the three schedules, and a log of today.
void MakeDemo(const std::string& root) {
    // The default files are written first; quota.csv, msg.csv and env.csv are then overwritten
    // below with the demo tables.
    tarvix::WriteDefaultSettingsFiles(root);
    tarvix::TMlb2 users;
    // The fixed columns are set before any row is appended, so each row gets every column that
    // DefaultRow and the names below refer to.
    tarvix::SetFixedColumns(users, tarvix::SettingsTable::User);
    // user, alias, folder, max, warning, now, unit, mail, restrict, owner, set
    const char* rows[][11] = {
        {"alice", "営業部 佐藤", "/srv/share/sales", "100", "80", "85", "1", "sato@example.jp", "1",
         "0", "1"},
        {"bob", "開発部 鈴木", "/srv/share/dev", "500", "400", "620", "1",
         "suzuki@example.jp, dev@example.jp", "1", "1", "2"},
        {"carol", "総務部 高橋", "/srv/share/general", "2", "1", "0", "0", "", "0", "0", "0"},
        {"FILESRV\\経理", "経理グループ", "/srv/share/accounting", "800", "600", "310", "2",
         "keiri@example.jp", "1", "1", "3"},
        // Sizes of two terabytes in MByte and paths deeper than their column.
        {"dave", "開発部 田中",
         "/srv/share/開発部/2026年度/第3四半期/プロジェクト管理/設計資料/レビュー記録/最終版",
         "2000000", "1600000", "1999999", "1", "tanaka@example.jp", "1", "0", "1"},
        {"erin", "営業部 伊藤",
         "/srv/share/営業部/顧客別資料/株式会社サンプル商事/見積書と契約書/2026年/第4四半期",
         "1600000", "1280000", "12", "1", "", "0", "0", "0"},
    };
    // Each demo row is appended, filled completely with the default row values, and then its
    // eleven named columns are overwritten, so columns not named here keep their defaults.
    for (const auto& r : rows) {
        users.AppendRow();
        const std::vector<std::string> cells = tarvix::DefaultRow(tarvix::SettingsTable::User);
        // SetField counts columns from 1, hence c + 1 for the zero-based cells vector.
        for (int c = 0; c < static_cast<int>(cells.size()); ++c) users.SetField(c + 1, cells[c]);
        const char* names[] = {"user_name",    "user_alias", "dir_name", "dir_max",
                               "dir_keikoku",  "dir_now",    "tani",     "mail_addr",
                               "security_flg", "owner_flg",  "msg_no"};
        // The names run in the same order as the column list in the comment above rows; each value
        // is converted from UTF-8 with sjis::FromUtf8 before it is stored.
        for (int c = 0; c < 11; ++c) users.SetFieldByName(names[c], sjis::FromUtf8(r[c]));
    }
    // The user table becomes quota.csv, replacing the one that WriteDefaultSettingsFiles wrote.
    users.SaveToFile(root + "quota.csv");

    // Starts from the default message table; only the row reached by GoToRow(2) receives the texts
    // below, and every other row keeps its defaults.
    tarvix::TMlb2 msg = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message);
    msg.GoToRow(2);  // set 1
    const std::pair<const char*, const char*> set1[] = {
        {"keikoku_cmd", "/srv/tools/notify-warning.sh %UserName%"},
        {"over_cmd", "/srv/tools/notify-over.sh %UserName% %Directory%"},
        {"over_syosai", "1"},
        {"release", "1"},
        {"keikoku_popup", "1"},
        {"keikoku_popup_msg", "%UserAlias%　様\r\n警告容量を超えました。"},
        {"popup", "1"},
        {"popup_msg", "%UserAlias%　様\r\n最大容量を超えたため書込みを制限しました。"},
        {"popup_interval", "1"},
        {"release_popup", "1"},
        {"release_popup_msg", "%UserAlias%　様\r\n書込制限を解除しました。"},
    };
    // Values are converted from UTF-8 like the user cells, since several popup texts carry
    // Japanese text and CRLF line breaks.
    for (const auto& [name, value] : set1) msg.SetFieldByName(name, sjis::FromUtf8(value));
    msg.SaveToFile(root + "msg.csv");

    // Every schedule start is placed on the following day at a fixed time, so the starts lie ahead
    // of the moment the shots are taken.
    const QDate tomorrow = QDate::currentDate().addDays(1);
    const std::string day = tomorrow.toString("yyyy/MM/dd").toStdString();
    tarvix::TMlb2 env = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Environment);
    // Positions the table on its first row, which is the row that the SetFieldByName calls below
    // change.
    env.First();
    const std::pair<const char*, std::string> cells[] = {
        {"smtp_svr", "mail.example.jp"},
        {"smtp_port", "587"},
        {"ssl_flg", "1"},
        {"ssl_kind", "0"},
        {"ssl_user", "quota@example.jp"},
        {"ssl_passwd", "demo-password"},
        {"admin_mail_addr", "admin@example.jp, infra@example.jp"},
        {"admin_mail_flg", "1"},
        {"from_mail_addr", "quota@example.jp"},
        {"mail", "1"},
        {"mail_every", "2"},
        {"mail_interval", "1"},
        {"mail_interval_time", day + " 09:00:00"},
        {"report", "2"},
        {"report_every", "3"},
        {"report_interval", "1"},
        {"report_interval_time", day + " 08:00:00"},
        {"check", "1"},
        {"check_every", "1"},
        {"check_interval", "2"},
        {"check_interval_time", day + " 01:00:00"},
        {"cpu", "2"},
        {"check_recursive", "1"},
    };
    // These values are stored without sjis conversion; every one of them is plain ASCII.
    for (const auto& [name, value] : cells) env.SetFieldByName(name, value);
    env.SaveToFile(root + "env.csv");

    // The log is written under root + "Log/" and named yyyyMMdd.log after the current date.
    std::filesystem::create_directories(root + "Log");
    // The file holds two entries stamped with today's date, each followed by blank lines; the
    // second entry carries a detail line naming a user, a folder and a size.
    TestDir::Write(root + "Log/" + QDate::currentDate().toString("yyyyMMdd").toStdString() + ".log",
                   QDate::currentDate().toString("yyyy/MM/dd").toStdString() +
                       " 09:00:00 サービスを開始しました。\n\n\n" +
                       QDate::currentDate().toString("yyyy/MM/dd").toStdString() +
                       " 09:01:00 警告容量を超えました。\nalice /srv/share/sales 85 MByte\n\n\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument is accepted; any other count prints the usage line and exits with
    // status 2 before Qt starts.
    if (argc != 2) {
        std::fprintf(stderr, "usage: console_screenshots <folder>\n");
        return 2;
    }
    // The application object must exist before any widget is created or any translation is loaded.
    QApplication app(argc, argv);
    console::LoadQtTranslation();  // as the program does
    // The argument is decoded with the local 8-bit encoding.
    out = QString::fromLocal8Bit(argv[1]);
    // mkpath creates missing parent folders as well; its result is not checked, and a folder that
    // cannot be written shows up as the failure messages from Save.
    QDir().mkpath(out);

    // The demo lives in a folder of its own, which is all the folder chooser shows of /tmp
    // besides its neighbours.
    char tmp[] = "/tmp/tarvix-screenshots-XXXXXX";
    // mkdtemp replaces the XXXXXX in tmp in place with the name it creates; if it fails, main
    // returns 1 before anything else is set up.
    if (!::mkdtemp(tmp)) return 1;
    ::setenv("TMPDIR", tmp, 1);
    // Declared before the machine, the windows and the collaborators, so they are all destroyed
    // first at the end of main, and the temporary folder is removed last.
    struct Remove {
        const char* path;
        ~Remove() { std::filesystem::remove_all(path); }
    } removeTmp{tmp};
    // A machine configured with an INI text that contains only a port; its root() is the
    // installation folder that MakeDemo fills and that the window reads.
    fake::Machine machine("[General]\nPort=46006\n");
    // The demo files must exist before the main window's Create reads the settings at root.
    MakeDemo(machine.root());
    fake::Prompter prompter;
    fake::Ending end;
    fake::Launcher launcher;
    fake::Service service;

    // The splash is shot and then hidden, so it does not appear in later grabs.
    console::FrmPellacor splash;
    Save(&splash, "FrmPellacor");
    splash.hide();

    // The window keeps references to prompter, end, launcher and service, which are declared
    // earlier and therefore outlive it.
    console::FrmQuota w(prompter, end, launcher, service);
    // A fixed size so that every shot of the main window has the same width; the wide grid shot
    // below restores this size afterwards.
    w.resize(1100, 680);
    // Create reads the installation at root; FirstShow is called only after show().
    w.Create(machine.root());
    w.show();
    w.FirstShow();
    const char* pages[] = {"TabServerInfo", "TabUser",  "TabMail1",
                           "TabMail2",      "TabPopUp", "TabEnv"};
    // Selects tab indices 0 to 5 in turn; the pages array gives each file its name, so its order
    // has to match the order of the tabs.
    for (int i = 0; i < 6; ++i) {
        Control<QTabWidget>(w, "PagQuota")->setCurrentIndex(i);
        // The environment tab is shot with a successful mail test result shown on it.
        if (i == console::kTabEnv)
            Control<console::TabEnvPage>(w, "TabEnv")
                ->ShowMailTestResult(console::Cp932(console::text::kMailOk));
        Save(&w, (std::string("FrmQuota_") + pages[i]).c_str());
    }
    // After the loop the tab widget still shows index 5, the tab named TabEnv in pages; the same
    // page now shows the SMTP authentication error for a second shot.
    Control<console::TabEnvPage>(w, "TabEnv")
        ->ShowMailTestResult(console::Cp932(console::text::kMailSmtpAuthError));
    Save(&w, "FrmQuota_TabEnv_MailFailed");
    // The schedule dialog as the check's "...." opens it, its start set.
    {
        // The dialog belongs to the window's settings, so it is prepared and shown in place rather
        // than being created here.
        console::FrmMailDateSet& dialog = w.settings().schedule_dialog();
        const QDate day = QDate::currentDate().addDays(1);
        // The start value repeats the demo's check schedule (tomorrow at 01:00:00 with interval
        // "2"), and the caption is the one used for the check schedule.
        dialog.Prepare(
            console::ScheduleCaption(console::ScheduleKind::Check),
            {day.toString("yyyy/MM/dd").toStdString() + " 01:00:00", "2", console::Cp("時間毎")});
        // bot_setClick is called before the grab, so the shot shows the dialog with its start set,
        // as the comment above says.
        dialog.bot_setClick();
        Save(&dialog, "FrmMailDateSet");
        dialog.hide();
    }

    // The user grid with a release button on an entry whose writing is withdrawn, and a
    // selection.
    {
        // The user tab must be the current tab for the grid to appear in the window's grab.
        Control<QTabWidget>(w, "PagQuota")->setCurrentIndex(console::kTabUser);
        console::UserPage& page = w.userPage();
        // The hook answers true only for the second demo entry's user name, so that single row is
        // drawn as restricted.
        page.hooks().is_restricted = [](const std::string& user, const std::string&) {
            return user == "bob";
        };
        console::UserGridModel& model = w.settings().pages().grid();
        // Rows 1 to 6, one for each demo entry, are marked before Redraw draws the grid again.
        for (int r = 1; r <= 6; ++r) model.MarkRow(r);
        page.Redraw();
        // QTableWidget rows count from 0, so this selects the second row, the same entry the hook
        // marks as restricted.
        Control<QTableWidget>(w, "GrdQuota")->selectRow(1);
        Save(&w, "FrmQuota_GrdQuota");
        // The same grid in a wider window: the name, folder and mail columns take the room.
        w.resize(1500, 680);
        Save(&w, "FrmQuota_GrdQuota_Wide");
        w.resize(1100, 680);
    }
    // The user dialog on the selected entry of this computer, and on a new entry of a remote
    // server; the address dialog.
    {
        // The run hook replaces the dialog's modal run: it saves the shot under the current value
        // of shot, hides the dialog and returns Rejected, so Edit returns without waiting for
        // input.
        console::FrmUserSet::Hooks hooks;
        // Captured by reference in run; it is set before each Edit call so that each shot gets its
        // own name.
        std::string shot;
        hooks.run = [&shot](console::FrmUserSet& d) {
            Save(&d, shot.c_str());
            d.hide();
            return int(QDialog::Rejected);
        };
        // Every path is reported as carrying ACLs; an empty path is reported as PathKind::None and
        // any other path as a folder.
        hooks.carries_acls = [](const std::string&) { return true; };
        hooks.path_kind = [](const std::string& p) {
            return p.empty() ? console::PathKind::None : console::PathKind::Folder;
        };
        console::FrmUserSet dialog(hooks, &w);
        shot = "FrmUserSet";
        // Row 2 is opened with true and row 8 with false; the comment above names these as an
        // entry of this computer and a new entry of a remote server.
        dialog.Edit(w.settings().pages().grid(), 2, true);
        shot = "FrmUserSet_NewRemote";
        dialog.Edit(w.settings().pages().grid(), 8, false);

        // The address dialog is looked up by object name as a child of the user dialog.
        console::FrmAddressSet& addresses =
            *Control<console::FrmAddressSet>(dialog, "FrmAddressSet");
        // A line edit holding three addresses separated by ", " is the field that Edit opens the
        // address dialog on.
        QLineEdit field(QStringLiteral("suzuki@example.jp, dev@example.jp, lead@example.jp"));
        // Like the user dialog's hook, run saves the dialog, hides it and returns Rejected, so
        // Edit ends without changing the field.
        addresses.run = [](console::FrmAddressSet& d) {
            Save(&d, "FrmAddressSet");
            d.hide();
            return int(QDialog::Rejected);
        };
        addresses.Edit(field);
    }
    // The measuring's progress dialog, caught while a folder is being measured.
    {
        // The measuring function returns a size of 1 at once for every path except the second one,
        // where it polls Cancelled every 5 ms and returns nullopt once it is cancelled.
        auto run = console::ThreadedMeasuring(
            &w, [](const console::SizeRequest& r, console::SizeMeasurer& m)
                    -> std::optional<std::int64_t> {
                if (r.path != "/srv/share/dev") return 1;
                while (!m.Cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return std::nullopt;
            });
        // The timer is armed before run is called, so it can only fire from events processed while
        // run is in progress; it saves the progress dialog and clicks its first push button, the
        // only way the polling loop above ends.
        QTimer::singleShot(700, &w, [&w] {
            if (auto* d = w.findChild<QProgressDialog*>("DlgMeasure")) {
                Save(d, "DlgMeasure");
                d->findChild<QPushButton*>()->click();
            }
        });
        // Three requests in the order of the demo entries; the measuring only blocks on the second
        // one.
        run({{"/srv/share/sales", false, 1, "alice"},
             {"/srv/share/dev", false, 1, "bob"},
             {"/srv/share/general", false, 0, "carol"}});
    }

    // The menus, opened one by one.
    for (QMenu* menu : {Control<QMenu>(w, "FileMenu"), Control<QMenu>(w, "ServerMenu"),
                        Control<QMenu>(w, "EditMenu"), Control<QMenu>(w, "OptionMenu"),
                        Control<QMenu>(w, "HelpMenu")}) {
        // Each menu pops up 10, 20 pixels into the window and is saved as <window object
        // name>_<menu object name>.
        menu->popup(w.mapToGlobal(QPoint(10, 20)));
        Save(menu, (w.objectName() + "_" + menu->objectName()).toUtf8().constData());
        menu->hide();
    }

    // The version window belongs to the main window and is hidden after its shot.
    Save(w.frmVersion(), "FrmVersion");
    w.frmVersion()->hide();

    // The viewer is shown before Reload, on the path that the session returns for today's log.
    console::FrmLogView log(QString::fromStdString(w.session().TodayLogPath()));
    log.show();
    log.Reload();
    Save(&log, "FrmLogView");
    log.hide();

    // Every question and message of these windows.
    const std::string title = console::Cp932(console::text::kAppTitle);
    using console::Answer;
    using console::Buttons;
    // def is the default button; nullopt leaves the box without a chosen default.
    struct Box {
        const char* name;
        const char* text;
        Buttons buttons;
        std::optional<Answer> def;
    };
    const Box questions[] = {
        {"Ask_StopRunningService", console::text::kAskStopRunningService, Buttons::YesNo,
         Answer::Yes},
        {"Ask_StartServiceAndClose", console::text::kAskStartServiceAndClose, Buttons::YesNo,
         std::nullopt},
        {"Ask_SaveAndStart", console::text::kAskSaveAndStart, Buttons::YesNoCancel, Answer::Yes},
        {"Ask_SaveAndClose", console::text::kAskSaveAndClose, Buttons::YesNoCancel, Answer::Yes},
        {"Ask_StartSelvend", console::text::kAskStartSelvend, Buttons::YesNo, Answer::Yes},
        {"Ask_Import", console::kImportQuestion, Buttons::YesNoCancel, Answer::Yes},
        {"Ask_AccountImport", console::kAccountQuestion, Buttons::YesNo, Answer::Yes},
    };
    for (const Box& b : questions) {
        // Each box is owned by its unique_ptr and deleted at the end of its iteration, so only one
        // question box exists at a time.
        std::unique_ptr<QMessageBox> box(
            console::NewQuestionBox(nullptr, title, console::Cp932(b.text), b.buttons, b.def));
        Save(box.get(), b.name);
    }
    // Several texts join a converted constant with an ASCII tail, which fills in the system detail
    // that the message shows after its fixed part.
    const std::pair<const char*, std::string> messages[] = {
        {"Msg_AlreadyRunning", console::Cp932(console::text::kAlreadyRunning)},
        {"Msg_SystemError", console::SystemErrorText("FormCreate")},
        {"Msg_ExecError", "Exec Error 2"},
        {"Msg_NoInstallationRights", console::Cp932(console::text::kNoInstallationRights)},
        {"Msg_BadStoredPort", console::Cp932(console::text::kBadStoredPortHead) + "abc" +
                                  console::Cp932(console::text::kBadStoredPortTail)},
        {"Msg_BadTypedPort", console::Cp932(console::text::kBadTypedPort)},
        {"Msg_ServiceStartTimedOut", console::Cp932(console::text::kServiceStartTimedOut)},
        {"Msg_ServiceStopTimedOut", console::Cp932(console::text::kServiceStopTimedOut)},
        {"Msg_ServiceStartFailed",
         console::Cp932(console::text::kServiceStartFailed) + "The service did not start."},
        {"Msg_ServiceStopFailed", console::Cp932(console::text::kServiceStopFailed) +
                                      "kill: Operation not permitted"},
        {"Msg_ServiceProgramTimedOut", console::Cp932(console::text::kServiceProgramTimedOut)},
        {"Msg_PortHeldByService", console::Cp932(console::text::kPortHeldByService)},
        {"Msg_LocalSaveNoRights", console::Cp932(console::text::kLocalSaveNoRights)},
        {"Msg_SelvendNotStarted", console::Cp932(console::text::kSelvendNotStarted) +
                                      "/opt/tarvix/Selvend\r\nNo such file or directory"},
        {"Msg_ServiceInstalled", "Service installed successfully"},
        {"Msg_SettingsProblems",
         console::SettingsPages::ProblemsMessage(
             {console::EnvFieldCaption("smtp_port"), console::UserFieldCaption(3, "dir_max")})},
        {"Msg_VersionRefused", console::VersionRefusedMessage()},
        {"Msg_BarRefused",
         console::BarRefusedMessage({console::MsgFieldCaption(2, "over_subject")})},
        {"Msg_UnconvertibleRefused",
         console::UnconvertibleRefusedMessage({console::EnvFieldCaption("from_mail_addr")})},
        {"Msg_UnconvertibleFields", console::UnconvertibleFieldsMessage({console::Cp("別名")})},
        {"Msg_NoAccountToImport", console::Cp(console::kNoAccountToImport)},
        {"Msg_PortRefused", console::PortRefusedMessage(console::EnvFieldCaption("pop_port"))},
        {"Msg_LocalSaveFailed", console::LocalSaveFailedMessage({false, machine.root() + "msg.csv",
                                                                 "No space left on device"})},
        {"Msg_RemoteSaveFailed", console::RemoteSaveFailedMessage()},
        {"Msg_KeptFiles", console::KeptFilesMessage({machine.root() + "env.csv"})},
        {"Msg_RefusedFiles",
         console::RefusedFilesMessage({{"quota.csv", "バイトオーダーマーク（BOM）で始まっています"},
                                       {"env.csv", "1 個のセルが復号できません（最初は 1 行目）。"
                                                   "暗号化されていないか壊れたファイルです"}})},
        {"Msg_AddressRefused",
         console::OneLineRefusedMessage({console::EnvFieldCaption("admin_mail_addr") + ": " +
                                         console::Cp("メールアドレスに制御文字（TAB）が含まれています。")})},
        {"Msg_ReportNeedsAdmin", console::EnvPageLogic::ReportNeedsAdminMessage()},
        {"Msg_PastStart", console::MailDateSetModel::PastStartMessage()},
        {"Msg_ScheduleNotSet", console::MailDateSetModel::NotSetMessage()},
        {"Msg_ImportSummary", [] {
             // A plan of 120 rows with 118 imported and 2 rejected, the last rejection at row 57
             // with code -4, which the summary text reports.
             console::ImportPlan plan;
             plan.total = 120;
             plan.imported = 118;
             plan.rejected = 2;
             plan.last_rejected_row = 57;
             plan.last_code = -4;
             return console::ImportSummary(plan);
         }()},
        {"Msg_ImportRefusedNoRow", [] {
             // A new, empty exchange table planned with an empty second argument gives the refusal
             // used when there is no row to import.
             tarvix::TMlb2 file = tarvix::NewExchangeTable();
             return console::PlanImport(file, {}).refusal;
         }()},
        {"Msg_ExportDone", console::Cp("エクスポートが終了しました。\r\nエクスポート件数\t4")},
        {"Msg_DirMissing", console::Cp("入力されたディレクトリ、ファイルは存在しません。")},
    };
    // Every message box is created with the Information severity and deleted after its shot.
    for (const auto& [name, text] : messages) {
        std::unique_ptr<QMessageBox> box(
            console::NewMessageBox(nullptr, title, text, console::Severity::Information));
        Save(box.get(), name);
    }

    // The controls, as the user dialog uses them, and the folder chooser.
    QWidget controls;
    // The object name makes the window identifiable, and the title is what WithCaption draws in
    // its bar.
    controls.setObjectName("Controls");
    controls.setWindowTitle(QString::fromUtf8("コントロール"));
    // The layout and the three controls are parented to controls, which owns and deletes them.
    auto* form = new QFormLayout(&controls);
    auto* dir = new console::EllipsisEdit("EdtDir", &controls);
    dir->setText("/srv/share/sales");
    auto* track = new console::ExTrackBar(Qt::Horizontal, &controls);
    // A 0 to 100 scale set to 80, labelled every 20 with a "%" suffix and the Div factor
    // operation.
    track->setRange(0, 100);
    track->setValue(80);
    track->setLabelsText("%");
    track->setLabelsInterval(20);
    track->setLabelsFactorOperation(console::LabelsFactorOperation::Div);
    auto* spin = new console::WinSpinEdit(&controls);
    // 4294967296 is 2^32, one more than the largest 32-bit unsigned value, so the edit is shown
    // holding a value that needs 64 bits.
    spin->SetValue(4294967296LL);
    form->addRow(QString::fromUtf8("フォルダ名称"), dir);
    form->addRow(QString::fromUtf8("警告容量"), track);
    form->addRow(QString::fromUtf8("最大容量"), spin);
    controls.resize(420, 160);
    Save(&controls, "Controls");

    // The browser starts on the demo's Log folder inside the temporary installation.
    console::FolderBrowser browser(QString::fromUtf8("フォルダ／ファイルの選択"), true);
    browser.SelectInitial(QString::fromStdString(machine.root() + "Log"));
    // The folders are read on a thread of their own and then sorted.
    browser.show();
    // Events are pumped for 500 ms in slices of at most 50 ms, so the folder list can be read and
    // sorted before the grab.
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 500) QApplication::processEvents(QEventLoop::AllEvents, 50);
    Save(&browser, "FolderBrowser");

    // The export's file dialog, in the installation folder for the files it lists.
    QFileDialog files(nullptr, QString::fromUtf8("名前を付けて保存"));
    // A save dialog listing .csv files in the installation folder, in the detail view with the
    // Japanese column headers, sized to 640×400.
    files.setAcceptMode(QFileDialog::AcceptSave);
    files.setNameFilters({"*.csv (*.csv)"});
    console::UseJapaneseFileColumns(files);
    files.setDirectory(QString::fromStdString(machine.root()));
    files.setViewMode(QFileDialog::Detail);
    files.resize(640, 400);
    files.show();
    // The same 500 ms wait gives the dialog time to fill its listing before it is grabbed.
    wait.restart();
    while (wait.elapsed() < 500) QApplication::processEvents(QEventLoop::AllEvents, 50);
    Save(&files, "DlgQuotaSave");
    // Returning runs the destructors in reverse order: the dialogs, the windows and the machine go
    // first, and the temporary folder is removed last.
    return 0;
}
