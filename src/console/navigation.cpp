/*
 * Decides what the server tree and the tab pages show as the user clicks, navigates, searches or
 * deletes. Three things are tracked: the current server and its display name, reported through
 * current_changed; the server whose settings fill the pages, kept by id so that index shifts after
 * a deletion cannot mislead; and the last node and page shown, which Stay restores. Before the
 * pages are refilled with another server, may_leave_pages is asked, and a refusal returns to the
 * last shown state. The navigating_ flag makes tree and page events raised during these changes do
 * nothing, and deleting_ swallows the tree click a removal causes.
 */
#include "console/navigation.h"

namespace console {

namespace {

// The tools that only the user page offers.
constexpr std::string_view kUserPageTools[] = {"BtnUser",        "BtnDel",    "BtnUserImport",
                                               "BtnImport",      "BtnExport", "FileMenuImport",
                                               "FileMenuExport", "EditMenu"};

// Sets the flag for the scope, covering early returns as well. On exit it sets the flag to false,
// not to its previous value.
class Reentry {
  public:
    explicit Reentry(bool& flag) : flag_(flag) { flag_ = true; }
    ~Reentry() { flag_ = false; }
    Reentry(const Reentry&) = delete;
    Reentry& operator=(const Reentry&) = delete;

  private:
    bool& flag_;
};

}  // namespace

Navigator::Navigator(ServerDirectory& directory, NavigationView& view)
    : directory_(directory), view_(view) {}

// Looks the id up on each call, so a deleted server gives nullopt. An id of 0 also means that no
// pages are filled.
std::optional<int> Navigator::PagesServer() const {
    if (!pages_filled_ || pages_id_ == 0) return std::nullopt;
    const int index = directory_.servers().IndexOf(pages_id_);
    if (index < 0) return std::nullopt;
    return index;
}

void Navigator::SetPageTools(int page) {
    // The user-page tools are enabled only on the user page. BtnReload is turned off here, and
    // only SetKindTools can turn it back on, so SetKindTools must be called after this.
    for (std::string_view tool : kUserPageTools) view_.SetToolEnabled(tool, page == kPageUser);
    view_.SetToolEnabled("BtnReload", false);
}

void Navigator::SetKindTools(int server, int page) {
    const ServerList& servers = directory_.servers();
    const bool local = !servers.IsRemote(server);
    const bool deletable = servers.IsDeletable(server);
    view_.SetToolEnabled("BtnServerDel", deletable);
    view_.SetToolEnabled("ServerMenuDel", deletable);
    // The updater and the log viewer are this computer's.
    for (std::string_view tool : {"BtnSelvend", "OptionMenuSelvend", "BtnLog", "OptionMenuLog"})
        view_.SetToolEnabled(tool, local);
    // A remote server leaves BtnReload as SetPageTools left it, which is off.
    if (local) view_.SetToolEnabled("BtnReload", page == kPageUser);
}

void Navigator::TreeClicked() {
    if (!pages_filled_ || navigating_) return;
    const NodeRef node = view_.SelectedNode();
    if (!node.valid() || node.server >= directory_.servers().Count()) return;
    // The mark is consumed only by a valid node, after the checks above.
    if (deleting_) {
        deleting_ = false;
        return;
    }
    // Settings node n opens page n + 1, and the server node opens the information page.
    Navigate(node.server, node.settings >= 0 ? node.settings + 1 : kPageServerInfo);
}

void Navigator::PageChanged() {
    if (!pages_filled_ || navigating_) return;
    const NodeRef node = view_.SelectedNode();
    if (!node.valid() || node.server >= directory_.servers().Count()) return;
    Navigate(node.server, view_.ActivePage());
}

void Navigator::Fill(int server) {
    view_.FillPages(server);
    pages_id_ = directory_.servers().at(server).id;
    pages_filled_ = true;
}

void Navigator::SetCurrent(int server) {
    current_ = server;
    current_name_ = directory_.servers().DisplayText(server, name_type_);
    if (current_changed) current_changed(current_, current_name_);
}

bool Navigator::MayFill(int server) {
    const auto pages = PagesServer();
    // True when no pages are filled, when they already hold this server, or when there is no
    // callback to ask.
    if (!pages || *pages == server || !may_leave_pages) return true;
    return may_leave_pages();
}

bool Navigator::MakeCurrent(int server) {
    const auto pages = PagesServer();
    // The pages already hold this server's (possibly edited) settings, or it has none yet.
    const bool keep = (pages && *pages == server) || directory_.servers().IsUnread(server);
    // Returns false only when the callback refuses.
    if (!keep && !MayFill(server)) return false;
    SetCurrent(server);
    if (keep) {
        view_.ShowServerInfo(server);
    } else {
        Fill(server);
    }
    return true;
}

bool Navigator::LoadOnce(int server) { return directory_.RemoteLoad(server); }

void Navigator::Shown(NodeRef node, int page) {
    shown_node_ = node;
    shown_page_ = page;
    // PagesServer() is an optional, so this is false when no pages are filled. The place within
    // the pages is remembered only while the shown node belongs to the pages' server.
    if (PagesServer() == node.server) {
        pages_settings_ = node.settings;
        pages_page_ = page;
    }
}

void Navigator::Stay() {
    NodeRef node = shown_node_;
    int page = shown_page_;
    // Seen from an unread server's information rows, the edits kept are another server's: stay
    // means back to that server, where the pages and a save of them belong.
    if (const auto pages = PagesServer(); pages && *pages != node.server) {
        node = {*pages, pages_settings_};
        page = pages_page_;
        SetCurrent(*pages);
        view_.ShowServerInfo(*pages);
        Shown(node, page);
    }
    // Clamps a server index that is now past the list to server 0.
    const int server = node.server < directory_.servers().Count() ? node.server : 0;
    view_.SelectNode(node);
    view_.SetActivePage(page);
    SetPageTools(page);
    SetKindTools(server, page);
}

void Navigator::Navigate(int server, int page) {
    Reentry busy(navigating_);
    ServerList& servers = directory_.servers();
    view_.HideSmtpError();

    if (page == kPageServerInfo) {
        if (server != current_ && !MakeCurrent(server)) return Stay();
        SetPageTools(page);
        SetKindTools(server, page);
        view_.SelectNode({server, -1});
        view_.SetActivePage(kPageServerInfo);
        Shown({server, -1}, kPageServerInfo);
        return;
    }

    SetPageTools(page);
    SetKindTools(server, page);
    // An unread server is loaded here the first time its settings page is asked for.
    if (servers.IsUnread(server)) {
        if (!LoadOnce(server)) {
            // No settings of this server to show: its information rows only.
            MakeCurrent(server);
            SetPageTools(kPageServerInfo);
            SetKindTools(server, kPageServerInfo);
            view_.SelectNode({server, -1});
            view_.SetActivePage(kPageServerInfo);
            Shown({server, -1}, kPageServerInfo);
            return;
        }
        // Here the pages are filled directly after the callback agrees, rather than through
        // MakeCurrent.
        view_.SetServerImage(server, servers.Image(server));
        if (!MayFill(server)) return Stay();
        SetCurrent(server);
        Fill(server);
    } else if (server != current_ || PagesServer() != server) {
        if (!MakeCurrent(server)) return Stay();
    }
    // For example, page 3 selects settings node 2, the inverse of TreeClicked's + 1.
    view_.SelectNode({server, page - 1});
    view_.SetActivePage(page);
    Shown({server, page - 1}, page);
}

// Returns to local server 0 and refills the pages without asking may_leave_pages.
void Navigator::AfterSearch() {
    Reentry busy(navigating_);
    current_ = 0;
    current_name_ = directory_.options().local_name;
    if (current_changed) current_changed(current_, current_name_);
    view_.SelectNode({0, -1});
    view_.SetActivePage(kPageServerInfo);
    view_.HideSmtpError();
    Fill(0);
    SetPageTools(kPageServerInfo);
    SetKindTools(0, kPageServerInfo);
    Shown({0, -1}, kPageServerInfo);
}

bool Navigator::DeleteSelected(const std::function<bool(const std::string&)>& confirm,
                               const std::function<void(int server)>& removeNode) {
    // Set before any check, so the tree click the removal raises is swallowed.
    deleting_ = true;
    if (navigating_) return false;
    const NodeRef node = view_.SelectedNode();
    ServerList& servers = directory_.servers();
    if (!node.valid() || node.server >= servers.Count() || !servers.IsDeletable(node.server))
        return false;
    if (!confirm || !confirm(DeleteQuestionText(servers.at(node.server).info))) return false;

    Reentry busy(navigating_);
    const int removed = node.server;
    directory_.Delete(removed);
    if (removeNode) removeNode(removed);
    // The tree event of the removal is the one the mark was for.
    deleting_ = false;
    // With a settings node selected, the node of the server before the removed one is selected.
    // For example, removing server 3 from its settings selects server 2.
    if (node.settings >= 0) view_.SelectNode({removed - 1, -1});
    const NodeRef now = view_.SelectedNode();
    int server = now.valid() && now.server < servers.Count() ? now.server : 0;
    current_ = -1;  // whatever it was, it is chosen again below
    if (!MakeCurrent(server)) {
        // The edits stay: their server is shown in place of the one the tree chose.
        server = PagesServer().value_or(0);
        MakeCurrent(server);
    }
    view_.SelectNode({server, -1});
    view_.SetActivePage(kPageServerInfo);
    view_.HideSmtpError();
    SetPageTools(kPageServerInfo);
    SetKindTools(server, kPageServerInfo);
    Shown({server, -1}, kPageServerInfo);
    return true;
}

}  // namespace console
