// What the classes that drive parts of the main window see of it: each gets a narrow view of
// the controls it draws into or listens to, as the session gets ConsoleView. The window keeps
// its controls private and implements every view.
#pragma once

#include <QString>
#include <functional>

class QComboBox;
class QObject;
class QTabWidget;
class QTableWidget;
class QTreeWidget;
class QWidget;

namespace console {

class TabEnvPage;

// Page indexes of PagQuota.
enum Page { kTabServerInfo = 0, kTabUser, kTabMail1, kTabMail2, kTabPopUp, kTabEnv };

// The commands the window offers on a tool button and a menu item each (the window binds them
// from a table in this order).
enum class WindowCommand { ServerReload, ServerAdd, ServerDel, User, Del, Reload, Import, Export,
                           UserImport };

class WindowCommands {
  public:
    virtual ~WindowCommands() = default;
    // Runs `run` when either control of `command` is used, for as long as `receiver` lives.
    virtual void BindCommand(WindowCommand command, QObject& receiver,
                             std::function<void()> run) = 0;
};

// What the server tree draws into and listens to.
class ServerTreeView : public WindowCommands {
  public:
    virtual QTreeWidget& ServerTreeWidget() = 0;  // TreQuota
    virtual QTabWidget& PageControl() = 0;        // PagQuota
    virtual QComboBox& NameTypeCombo() = 0;       // CmbNameType
    virtual QString PortText() const = 0;         // the port field as typed
};

// What the user page's commands edit and are started from.
class UserPageView : public WindowCommands {
  public:
    virtual QTableWidget& UserGrid() = 0;  // GrdQuota
    // Asked as the edit menu opens: whether its reload item is enabled.
    virtual void OnEditMenuShown(QObject& receiver, std::function<bool()> reloadEnabled) = 0;
};

// Where the settings pages go and where a save is reported.
class SettingsView {
  public:
    virtual ~SettingsView() = default;
    virtual TabEnvPage& EnvTab() = 0;
    virtual QTableWidget& UserGrid() = 0;
    virtual QWidget& PageTab(Page page) = 0;
    virtual void ShowStatus(const QString& text) = 0;  // the status bar's second panel
};

}  // namespace console
