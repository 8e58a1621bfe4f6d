// The server side of the main window: the tree TreQuota with its server and settings nodes, the
// search, the add-server dialog, deletion, CmbNameType, and the navigation between the tree and
// the pages. It drives the plain classes (ServerDirectory, Navigator) and draws what they decide.
//
// Tree nodes carry their image number in Qt::UserRole: 5 to 9 for server nodes, 0 to 4 for the
// five settings nodes.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "console/console_session.h"
#include "console/navigation.h"
#include "console/server_directory.h"
#include "console/window_views.h"

class QTreeWidgetItem;

namespace console {

class FrmAddServer;
class FrmQuota;
class Prompter;

// The three settings tables of a server slot: this computer's are the session's own.
struct SlotTableRefs {
    tarvix::TMlb2& users;
    tarvix::TMlb2& env;
    tarvix::TMlb2& msg;
};

class ServerTree : public QObject, public NavigationView {
    Q_OBJECT
  public:
    ServerTree(FrmQuota& window, ServerTreeView& view, Prompter& prompter);
    ~ServerTree() override;

    // Created with the listener, from the session's state and the machine settings.
    ServerDirectory& directory();
    Navigator& navigator();
    FrmAddServer& add_dialog();

    // SckQuotaListn, as the session opens and closes it.
    ListenOutcome OpenListener(std::uint16_t port);
    void CloseListener();

    // FormShow's first search; BtnServerReloadClick applies the port field first.
    void Search();
    void BtnServerReloadClick();
    void BtnAddServerClick();
    void BtnServerDelClick();
    void CmbNameTypeChange(int index);

    // The save of the pages (CsvSave's destination): only the server they were filled from, and
    // a remote one only when its settings were read.
    SaveOutcome SaveShownServer();
    SlotTableRefs TablesOf(int slot);

    // KomokuSet of the settings pages for a slot, set by the pages; the information rows, the
    // status bar, the user grid's header and the service state are done here.
    std::function<void(int slot)> fill_pages;
    // Asked before the pages are filled with another server or a search rebuilds them (the
    // settings' question about unsaved edits); false keeps what the pages show.
    std::function<bool()> may_leave_pages;
    // Runs whenever another server is on screen (its information rows are shown).
    std::function<void(int server)> server_shown;
    // Shows the add dialog; the default is a modal run. Returns the dialog's result.
    std::function<int(FrmAddServer&)> run_add_dialog;

    // NavigationView.
    NodeRef SelectedNode() const override;
    void SelectNode(NodeRef node) override;
    int ActivePage() const override;
    void SetActivePage(int page) override;
    void SetServerImage(int server, int image) override;
    void FillPages(int server) override;
    void ShowServerInfo(int server) override;
    void SetToolEnabled(std::string_view objectName, bool enabled) override;
    void HideSmtpError() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void EnsureDirectory();
    void AddServerNode(int index);
    void KeepLabelsWhole(const QTreeWidgetItem& node);
    void SetBusy(bool busy);
    void Tell(const std::string& cp932);
    void TellDuringWork(const std::string& cp932);
    void Guarded(const std::function<void()>& handler);

    FrmQuota& window_;
    ServerTreeView& view_;
    Prompter& prompter_;
    std::unique_ptr<ServerDirectory> directory_;
    std::unique_ptr<Navigator> navigator_;
    FrmAddServer* add_dialog_ = nullptr;
    bool selection_sync_pending_ = false;
};

}  // namespace console
