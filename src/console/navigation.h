// The server tree and the page control always show the same thing: a server node stands for the
// page "サーバ情報" of that server, settings node k for page k + 1. Whichever the user moves, the
// navigator works out the server and page, reads a remote server's settings the first time one
// of its settings pages is shown, fills the pages and sets the tools; the window only reports
// the user's moves and carries out what it is told, with its own signals blocked meanwhile.
//
// The pages remember which server they were filled from (PagesServer): a save goes there and
// only there, whatever is selected by then.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "console/server_directory.h"
#include "console/window_views.h"

namespace console {

// Pages of PagQuota by index (window_views.h); the settings node n of a server shows page n + 1.
inline constexpr int kPageServerInfo = kTabServerInfo;
inline constexpr int kPageUser = kTabUser;
inline constexpr int kPageEnv = kTabEnv;

// A tree node: a server node (settings < 0) or settings node `settings` (0 to 4) of a server.
struct NodeRef {
    int server = -1;  // -1: nothing selected
    int settings = -1;
    bool valid() const { return server >= 0; }
    bool operator==(const NodeRef&) const = default;
};

// What the navigator needs of the window. None of these calls may come back into the navigator.
class NavigationView {
  public:
    virtual ~NavigationView() = default;
    virtual NodeRef SelectedNode() const = 0;
    virtual void SelectNode(NodeRef node) = 0;
    virtual int ActivePage() const = 0;
    virtual void SetActivePage(int page) = 0;
    virtual void SetServerImage(int server, int image) = 0;
    // KomokuSet: every page from the server's tables, the information rows and the status bar.
    virtual void FillPages(int server) = 0;
    // Only the server-information rows and the status bar; the other pages keep what they hold.
    virtual void ShowServerInfo(int server) = 0;
    virtual void SetToolEnabled(std::string_view objectName, bool enabled) = 0;
    // LblSmtpError hidden on every page change.
    virtual void HideSmtpError() = 0;
};

class Navigator {
  public:
    Navigator(ServerDirectory& directory, NavigationView& view);

    // TreQuotaClick and TreQuotaChange.
    void TreeClicked();
    // PagQuotaChange: a tab or a menu item made `ActivePage()` active.
    void PageChanged();

    // A search has rebuilt the list and the tree: this computer is current, the pages are
    // filled with its settings and the tools set.
    void AfterSearch();
    // BtnServerDelClick: the delete mark, the question, the removal. `confirm` asks the question
    // (CP932) and answers Yes; `removeNode` takes the server's node out of the tree and leaves
    // the tree's own choice of the next selection in place. True when a server was removed.
    bool DeleteSelected(const std::function<bool(const std::string&)>& confirm,
                        const std::function<void(int server)>& removeNode);
    // A server the add dialog appended: the tools by kind of the selection stand as they were.

    bool PagesFilled() const { return pages_filled_; }
    bool Deleting() const { return deleting_; }
    int CurrentServer() const { return current_; }
    const std::string& CurrentServerName() const { return current_name_; }
    // The server the pages were filled from; nullopt when it is gone. A save of the pages goes
    // to this server only.
    std::optional<int> PagesServer() const;

    // Runs whenever another server becomes current (CurrentServer, CurrentServerName).
    std::function<void(int server, const std::string& name)> current_changed;
    // Asked before the pages are filled with another server's settings than theirs: true when
    // they may go (nothing unsaved, saved, or the edits discarded); false keeps them, and the
    // tree and the tabs go back to what the pages show. Unset: they always may.
    std::function<bool()> may_leave_pages;

    NameType name_type() const { return name_type_; }
    void set_name_type(NameType type) { name_type_ = type; }

    // The tools of a page and those of a kind of server (exposed for the window's first set-up).
    void SetPageTools(int page);
    void SetKindTools(int server, int page);

  private:
    void Navigate(int server, int page);
    // False when the pages' edits were kept (nothing changed).
    bool MakeCurrent(int server);
    bool MayFill(int server);
    // Back to the node and page shown before the move that was refused.
    void Stay();
    void Shown(NodeRef node, int page);
    void SetCurrent(int server);
    void Fill(int server);
    bool LoadOnce(int server);

    ServerDirectory& directory_;
    NavigationView& view_;
    NameType name_type_ = NameType::ServerName;
    int current_ = 0;
    std::string current_name_;
    std::uint64_t pages_id_ = 0;  // id of the slot the pages were filled from; 0: none
    bool pages_filled_ = false;
    bool deleting_ = false;
    bool navigating_ = false;
    NodeRef shown_node_{0, -1};
    int shown_page_ = kPageServerInfo;
    // Where the pages' own server was last on screen.
    int pages_settings_ = -1;
    int pages_page_ = kPageServerInfo;
};

}  // namespace console
