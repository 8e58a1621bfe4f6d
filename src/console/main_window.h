// The console's main window FrmQuota: menus, the two tool bars, the server tree, the page
// control with its six pages, the status bar. It implements ConsoleView for the session and
// forwards every handler to it; the pages' contents and the tree's behaviour are filled in by
// the classes of their own files.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/console_session.h"
#include "console/mail_test.h"
#include "console/window_views.h"
#include "foundation/protocol_defaults.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QStatusBar;
class QTabWidget;
class QTableWidget;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QUdpSocket;

namespace console {

class FrmPellacor;
class ServerTree;
class FrmVersion;
class TabEnvPage;
class WindowSettings;
class UserPage;

// Rows of the user grid (UserLimit).
inline constexpr int kUserLimit = tarvix::kUserLimit;

// The window's door to the injected prompter. The splash stays on top of every window, so a box
// shown while it is up would open behind it, under the hourglass, and the console would seem to
// hang: the splash is put away and the normal pointer given back while the box is open, and
// both return once it is closed.
class ClearViewPrompter final : public Prompter {
  public:
    ClearViewPrompter(Prompter& inner, std::function<QWidget*()> splash)
        : inner_(inner), splash_(std::move(splash)) {}
    Answer Ask(const std::string& caption, const std::string& text, Buttons buttons,
               std::optional<Answer> defaultButton) override;
    void Tell(const std::string& caption, const std::string& text, Severity severity) override;

  private:
    class Cleared;
    Prompter& inner_;
    std::function<QWidget*()> splash_;
};

class FrmQuota : public QMainWindow,
                 public ConsoleView,
                 public ServerTreeView,
                 public UserPageView,
                 public SettingsView {
    Q_OBJECT
  public:
    FrmQuota(Prompter& prompter, ProgramEnd& end, Launcher& launcher, LocalService& service,
             FrmPellacor* splash = nullptr, QWidget* parent = nullptr);
    ~FrmQuota() override;

    ConsoleSession& session() { return session_; }
    // The server tree, the search and the navigation between tree and pages.
    ServerTree& servers() { return *server_tree_; }
    // The settings pages: their filling, the save tools and the save at closing.
    WindowSettings& settings() { return *settings_; }
    // The user page's commands and dialogs.
    UserPage& userPage() { return *user_page_; }

    // FormCreate, then the dialogs; false when the program has been told to end.
    bool Create(const std::string& rootDir);
    // FormShow; runs once.
    void FirstShow();

    // The mail client the connection test uses (a fresh one per test).
    void SetMailProbeFactory(std::function<std::unique_ptr<MailProbe>()> factory) {
        mail_probe_factory_ = std::move(factory);
    }

    FrmVersion* frmVersion() const { return version_; }

    // ConsoleView.
    void SetBusy(bool busy) override;
    void ShowSplash(bool visible) override;
    void CloseSplash() override;
    void SetWindowEnabled(bool enabled) override;
    void CloseWithoutQuestions() override;
    void CloseWindow() override;
    ListenOutcome OpenListener(std::uint16_t port) override;
    void CloseSockets() override;
    void ShowPort(const std::string& port) override;
    void ShowServiceState(int code) override;
    void FirstSearch() override;
    void ShowLog(const std::string& path) override;
    void ShowAbout() override;

    // Fills the server-information rows (column 1 of rows 1 to 3, each after a blank).
    void ShowServerInfo(const std::string& name, const std::string& ip, const std::string& version);
    // The first panel of the status bar.
    void ShowCurrentServerName(const std::string& name);
    // Writes the user grid's header row.
    void WriteUserGridHeader();

  public slots:
    void BtnSmtpCheckClick();

  signals:
    // The window has closed for good (the program ends with it).
    void closed();
    // The connection test has shown its result.
    void mailTestFinished();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // ServerTreeView, UserPageView, SettingsView.
    QTreeWidget& ServerTreeWidget() override { return *TreQuota; }
    QTabWidget& PageControl() override { return *PagQuota; }
    QComboBox& NameTypeCombo() override { return *CmbNameType; }
    QString PortText() const override;
    void BindCommand(WindowCommand command, QObject& receiver, std::function<void()> run) override;
    QTableWidget& UserGrid() override { return *GrdQuota; }
    void OnEditMenuShown(QObject& receiver, std::function<bool()> reloadEnabled) override;
    TabEnvPage& EnvTab() override { return *TabEnv; }
    QWidget& PageTab(Page page) override;
    void ShowStatus(const QString& text) override;

    // The window's controls; the classes that drive them see them through their views.
    QTreeWidget* TreQuota;
    QTabWidget* PagQuota;
    QTableWidget* GrdQuotaServer;
    QTableWidget* GrdQuota;
    TabEnvPage* TabEnv;
    QWidget *TabServerInfo, *TabUser, *TabMail1, *TabMail2, *TabPopUp;
    QLineEdit* Port;
    QComboBox* CmbNameType;
    QToolBar *ToolBar2, *ToolBar3;
    QToolButton *BtnServerReload, *BtnAddServer, *BtnServerDel;
    QToolButton *BtnUser, *BtnDel, *BtnReload, *BtnImport, *BtnExport, *BtnSave, *BtnClose,
        *BtnSelvend, *BtnHelp, *BtnLog, *BtnUserImport, *BtnVersion;
    QStatusBar* StsQuota;
    QLabel *StsPanel0, *StsPanel1;
    QMenu *FileMenu, *ServerMenu, *EditMenu, *OptionMenu, *HelpMenu;
    QAction *FileMenuSave, *FileMenuExport, *FileMenuImport, *FileMenuClose;
    QAction *ServerMenuReload, *ServerMenuAdd, *ServerMenuDel;
    QAction *EditMenuUser, *EdtMenuUserImport, *EditMenuDel, *EditMenuReload;
    QAction *OptionMenuUser, *OptionMenuMail1, *OptionMenuMail2, *OptionMenuPopUp, *OptionMenuEnv,
        *OptionMenuSelvend, *OptionMenuLog;
    QAction *HelpMenuManual, *HelpMenuVersion;
    QUdpSocket* SckQuotaListn;

    void BuildMenus();
    void BuildToolBars();
    void BuildPages();
    QToolButton* ToolButton(QToolBar* bar, const char* name, const char* hint, int icon);
    QAction* MenuItem(QMenu* menu, const char* name, const char* caption);
    // Exceptions never leave a slot: a failing handler reports its message and the console
    // goes on.
    void Guarded(const std::function<void()>& handler);

    ClearViewPrompter prompter_;
    ConsoleSession session_;
    QPointer<FrmPellacor> splash_;
    FrmVersion* version_ = nullptr;
    bool ask_on_close_ = true;
    bool closing_ = false;
    bool shown_ = false;
    bool busy_ = false;
    std::function<std::unique_ptr<MailProbe>()> mail_probe_factory_;
    std::unique_ptr<ServerTree> server_tree_;
    // Destroyed before the window's widgets, which hold its pages.
    std::unique_ptr<WindowSettings> settings_;
    UserPage* user_page_ = nullptr;
};

}  // namespace console
