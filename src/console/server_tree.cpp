/*
 * Ties the window's server tree, page tabs, name-type box and server commands to the navigator and
 * the server directory, and serves as the navigator's NavigationView. The directory and navigator
 * are built on first use from the session state, so every handler reaches them through directory()
 * or navigator(). Each signal handler runs inside Guarded, which turns an exception into a message
 * box and lifts the busy state. While code rebuilds or changes the tree its signals are blocked,
 * so the navigator hears only the user's moves; the session's save goes to the server the pages
 * were filled from.
 */
#include "console/server_tree.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "console/add_server_dialog.h"
#include "console/console_texts.h"
#include "console/cp932_text.h"
#include "console/main_window.h"
#include "console/ui_text.h"
#include "foundation/protocol_defaults.h"
#include "foundation/whole_number.h"

namespace console {

namespace {

constexpr const char* kSettingsNodes[] = {"ユーザ設定", "メール設定", "解除メール設定", "PopUp設定",
                                          "環境設定"};

constexpr const char* kRemoteSaveFailed =
    "リモートサーバへの保存に失敗しました。\r\n"
    "サービスが起動されているかどうか確認してからリトライしてみてください。";

// A server added by hand: the icon of its state with a small mark in the lower right corner.
QIcon HandAdded(const QIcon& base) {
    // The mark is drawn on a 16 by 16 copy of the icon, so the marked icon has that size.
    QPixmap pixmap = base.pixmap(16, 16);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(QColor(230, 120, 0));
    painter.drawEllipse(QRectF(9.5, 9.5, 6, 6));
    painter.end();
    return QIcon(pixmap);
}

QIcon ImageIcon(const QStyle* style, int image) {
    switch (image) {
        case kImageLocal:
            return style->standardIcon(QStyle::SP_ComputerIcon);
        case kImageBroadcast:
            return style->standardIcon(QStyle::SP_DriveNetIcon);
        case kImageListed:
            return HandAdded(style->standardIcon(QStyle::SP_DriveNetIcon));
        case kImageBroadcastRead:
            return style->standardIcon(QStyle::SP_DriveHDIcon);
        case kImageListedRead:
            return HandAdded(style->standardIcon(QStyle::SP_DriveHDIcon));
        default:
            // Images 0 to 4, the settings nodes, share this one icon.
            return style->standardIcon(QStyle::SP_FileDialogDetailedView);
    }
}

}  // namespace

ServerTree::ServerTree(FrmQuota& window, ServerTreeView& view, Prompter& prompter)
    : QObject(&window), window_(window), view_(view), prompter_(prompter) {
    setObjectName("ServerTree");
    // A public function member; by default it runs the dialog modally with exec.
    run_add_dialog = [](FrmAddServer& dialog) { return dialog.exec(); };

    QTreeWidget* tree = &view_.ServerTreeWidget();
    // The tree's change and click both run the tree's handling, as they always have.
    connect(tree, &QTreeWidget::currentItemChanged, this,
            [this] { Guarded([this] { navigator().TreeClicked(); }); });
    connect(tree, &QTreeWidget::itemClicked, this,
            [this] { Guarded([this] { navigator().TreeClicked(); }); });
    connect(&view_.PageControl(), &QTabWidget::currentChanged, this,
            [this] { Guarded([this] { navigator().PageChanged(); }); });

    // Each window command is bound to a member handler, wrapped in Guarded like the signals.
    const auto command = [this](WindowCommand c, void (ServerTree::*handler)()) {
        view_.BindCommand(c, *this,
                          [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    };
    command(WindowCommand::ServerReload, &ServerTree::BtnServerReloadClick);
    command(WindowCommand::ServerAdd, &ServerTree::BtnAddServerClick);
    command(WindowCommand::ServerDel, &ServerTree::BtnServerDelClick);

    connect(&view_.NameTypeCombo(), &QComboBox::currentIndexChanged, this,
            [this](int index) { Guarded([this, index] { CmbNameTypeChange(index); }); });
    // The choice is made with the mouse only.
    view_.NameTypeCombo().installEventFilter(this);

    // The save goes to the pages' own server, not to the one selected by then.
    window_.session().save = [this] { return SaveShownServer(); };
}

ServerTree::~ServerTree() = default;

bool ServerTree::eventFilter(QObject* watched, QEvent* event) {
    // Key presses and shortcut overrides on the combo box are swallowed; other objects and events
    // pass on.
    if (watched == &view_.NameTypeCombo() &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride))
        return true;
    return QObject::eventFilter(watched, event);
}

void ServerTree::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        // The busy state is lifted first, so the box is not shown over a disabled window with an
        // hourglass.
        SetBusy(false);
        Tell(CpFromOs(e.what()));
    }
}

void ServerTree::Tell(const std::string& cp932) {
    prompter_.Tell(Cp932(text::kAppTitle), cp932, Severity::Information);
}

// A message of the search (a listed server that did not answer) comes while the window is busy
// and, at start-up, while the splash is up: the splash goes, so that it never hides the box, and
// the hourglass gives way to the pointer for as long as the box is open.
void ServerTree::TellDuringWork(const std::string& cp932) {
    // directory_ is checked rather than directory(), so a message never builds the directory.
    const bool searching = directory_ && directory_->searching();
    if (searching) {
        window_.ShowSplash(false);
        window_.SetBusy(false);
    }
    Tell(cp932);
    // Only the pointer changes around the box; the window stays disabled as the search left it.
    if (searching) window_.SetBusy(true);
}

void ServerTree::SetBusy(bool busy) {
    window_.SetBusy(busy);
    window_.SetWindowEnabled(!busy);
}

void ServerTree::EnsureDirectory() {
    if (directory_) return;
    // Read from the session state at first use; a port text that does not read falls back to the
    // default port.
    const ConsoleState& s = window_.session().state();
    DirectoryOptions o;
    o.root_dir = OsFromCp(s.root_dir);
    o.local_name = s.local_name;
    o.version_text = Cp932(text::kAppTitle);
    const auto port = tarvix::ReadPort(s.port);
    o.port = port ? *port : tarvix::kDefaultPort;
    o.discovery = ReadDiscoverySettings(platform::MachineSettings());
    directory_ = std::make_unique<ServerDirectory>(
        o, DirectoryHooks{[this](bool busy) { SetBusy(busy); },
                          [this](const std::string& m) { TellDuringWork(m); }});
    navigator_ = std::make_unique<Navigator>(*directory_, *this);
    // A combo box with no current index (-1) counts as server name.
    navigator_->set_name_type(NameType(std::max(0, view_.NameTypeCombo().currentIndex())));
    // The window's may_leave_pages is read at each call, so setting it after the navigator exists
    // still takes effect; unset, leaving is allowed.
    navigator_->may_leave_pages = [this] { return !may_leave_pages || may_leave_pages(); };
    navigator_->current_changed = [this](int server, const std::string& name) {
        window_.session().state().current_server = server;
        window_.session().state().current_server_name = name;
    };
}

ServerDirectory& ServerTree::directory() {
    EnsureDirectory();
    return *directory_;
}

Navigator& ServerTree::navigator() {
    EnsureDirectory();
    return *navigator_;
}

FrmAddServer& ServerTree::add_dialog() {
    // Made once, owned by the window and reused for every add; its probe goes through ProbeAndAdd,
    // which writes server.csv.
    if (!add_dialog_) {
        add_dialog_ =
            new FrmAddServer([this](const std::string& ip) { return directory().ProbeAndAdd(ip); },
                             [this](const std::string& m) { Tell(m); }, &window_);
    }
    return *add_dialog_;
}

ListenOutcome ServerTree::OpenListener(std::uint16_t port) {
    ListenOutcome out;
    out.ok = directory().OpenListener(port);
    // The listener's details are read only when binding failed.
    if (!out.ok) {
        out.address_in_use = directory_->listener().AddressInUse();
        out.error = directory_->listener().errorString().toStdString();
    }
    return out;
}

void ServerTree::CloseListener() {
    if (directory_) directory_->CloseListener();
}

// ---- the tree --------------------------------------------------------------------------------

void ServerTree::AddServerNode(int index) {
    const ServerList& servers = directory().servers();
    // The server node stores its image, and each child its settings index 0 to 4, which is also
    // its image.
    const int image = servers.Image(index);
    auto* node = new QTreeWidgetItem(
        &view_.ServerTreeWidget(), {QFromCp(servers.DisplayText(index, navigator().name_type()))});
    node->setData(0, Qt::UserRole, image);
    node->setIcon(0, ImageIcon(window_.style(), image));
    for (int k = 0; k < 5; ++k) {
        auto* child = new QTreeWidgetItem(node, {QString::fromUtf8(kSettingsNodes[k])});
        child->setData(0, Qt::UserRole, k);
        child->setIcon(0, ImageIcon(window_.style(), k));
    }
    // Only this computer's node starts expanded.
    if (index == 0) node->setExpanded(true);
    KeepLabelsWhole(*node);
}

// The tree keeps the width its labels need, however small the window: the pages give way first.
void ServerTree::KeepLabelsWhole(const QTreeWidgetItem& node) {
    QTreeWidget* tree = &view_.ServerTreeWidget();
    const QFontMetrics fm = tree->fontMetrics();
    const QStyle* style = tree->style();
    // An unset icon size falls back to the style's small icon size.
    const int icon = tree->iconSize().isValid() ? tree->iconSize().width()
                                                : style->pixelMetric(QStyle::PM_SmallIconSize);
    // Around the text: the item's margins, the gap after the icon, the frame.
    const int margins = 4 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1) +
                        2 * tree->frameWidth() + 4;
    // Children are indented twice; the minimum width only grows, so it keeps the width of a long
    // name that has gone.
    int need = tree->indentation() + icon + margins + fm.horizontalAdvance(node.text(0));
    for (int k = 0; k < node.childCount(); ++k) {
        need = std::max(need, 2 * tree->indentation() + icon + margins +
                                  fm.horizontalAdvance(node.child(k)->text(0)));
    }
    if (need > tree->minimumWidth()) tree->setMinimumWidth(need);
}

void ServerTree::Search() {
    QTreeWidget* tree = &view_.ServerTreeWidget();
    {
        // The tree's handlers stay away while it is rebuilt.
        const QSignalBlocker blocker(tree);
        // Nodes are appended in list order, so top-level item i is server i; SelectedNode,
        // SetServerImage and CmbNameTypeChange depend on that.
        directory().Search([tree] { tree->clear(); }, [this](int i) { AddServerNode(i); });
    }
    // Runs after the blocker is released, because the rebuilt tree raised no signals for the
    // navigator to follow.
    navigator().AfterSearch();
    tree->setFocus();
}

void ServerTree::BtnServerReloadClick() {
    // The search fills the pages anew and reads the remote servers again.
    if (may_leave_pages && !may_leave_pages()) return;
    std::string port;  // stays empty, and is refused, when it does not convert
    FromQ(view_.PortText(), port);
    window_.session().ApplyPort(port);
    Search();
}

void ServerTree::BtnAddServerClick() {
    // With the list full the command does nothing and shows no message.
    if (directory().servers().Full()) return;
    FrmAddServer& dialog = add_dialog();
    // A negative added() means no server was appended.
    if (run_add_dialog(dialog) != QDialog::Accepted || dialog.added() < 0) return;
    // The new node is appended without signals, so the selection and the pages stay as they were.
    const QSignalBlocker blocker(&view_.ServerTreeWidget());
    AddServerNode(dialog.added());
}

void ServerTree::BtnServerDelClick() {
    navigator().DeleteSelected(
        [this](const std::string& question) {
            return prompter_.Ask(Cp932(text::kAppTitle), question, Buttons::YesNo, Answer::Yes) ==
                   Answer::Yes;
        },
        [this](int server) {
            const QSignalBlocker blocker(&view_.ServerTreeWidget());
            // takeTopLevelItem detaches the node and delete frees it with its children; the tree's
            // change of current item stays silent.
            delete view_.ServerTreeWidget().takeTopLevelItem(server);
        });
}

void ServerTree::CmbNameTypeChange(int index) {
    navigator().set_name_type(index == 1 ? NameType::IpAddress : NameType::ServerName);
    const ServerList& servers = directory().servers();
    QTreeWidget* tree = &view_.ServerTreeWidget();
    // Nodes and servers are walked together, bounded by both counts, relying on node i being
    // server i.
    for (int i = 0; i < tree->topLevelItemCount() && i < servers.Count(); ++i)
        tree->topLevelItem(i)->setText(0, QFromCp(servers.DisplayText(i, navigator().name_type())));
}

// ---- saving ----------------------------------------------------------------------------------

SaveOutcome ServerTree::SaveShownServer() {
    const std::optional<int> pages = navigator().PagesServer();
    if (!pages) return SaveOutcome::Saved;  // their server is gone: nowhere to save to
    // This computer's tables are saved by the session.
    if (*pages == 0) return window_.session().SaveLocalTables();
    const SaveResult result = directory().RemoteSave(*pages);
    // NotRead counts as saved: nothing was read, so there is nothing to write.
    if (result == SaveResult::Saved || result == SaveResult::NotRead) return SaveOutcome::Saved;
    // The general failure message is shown only when SaveFailureTold(result) is false.
    if (!SaveFailureTold(result)) Tell(Cp932(kRemoteSaveFailed));
    return SaveOutcome::RemoteFailed;
}

SlotTableRefs ServerTree::TablesOf(int slot) {
    if (slot == 0) {
        ConsoleState& s = window_.session().state();
        return {s.users, s.env, s.msgs};
    }
    // Every remote slot gets its tables in Add; slot 0 has none and maps to the session's own
    // tables.
    SlotTables& t = *directory().servers().at(slot).tables;
    return {t.users, t.env, t.msg};
}

// ---- NavigationView --------------------------------------------------------------------------

NodeRef ServerTree::SelectedNode() const {
    const QTreeWidgetItem* item = view_.ServerTreeWidget().currentItem();
    if (!item) return {};
    // A settings node gives its parent's row and its own index, e.g. the second child of server 2
    // gives {2, 1}; a server node gives settings -1.
    if (const QTreeWidgetItem* parent = item->parent())
        return {view_.ServerTreeWidget().indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(parent)),
                parent->indexOfChild(const_cast<QTreeWidgetItem*>(item))};
    return {view_.ServerTreeWidget().indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)), -1};
}

void ServerTree::SelectNode(NodeRef node) {
    QTreeWidget* tree = &view_.ServerTreeWidget();
    // An invalid node clears the current item.
    QTreeWidgetItem* item = node.valid() ? tree->topLevelItem(node.server) : nullptr;
    if (item && node.settings >= 0) item = item->child(node.settings);
    const QSignalBlocker blocker(tree);
    tree->setCurrentItem(item);
    // Chosen inside a click (the navigation went back to the node shown), the tree goes on to
    // highlight the node clicked once the handler returns: the highlight follows the current
    // node again when the click is over.
    if (!selection_sync_pending_) {
        // The flag lets several selections within one click queue a single deferred correction.
        selection_sync_pending_ = true;
        QTimer::singleShot(0, this, [this] {
            selection_sync_pending_ = false;
            QTreeWidget* t = &view_.ServerTreeWidget();
            const QModelIndex current = t->currentIndex();
            // Nothing is done when there is no current node or it is already highlighted.
            if (!current.isValid() || t->selectionModel()->isSelected(current)) return;
            const QSignalBlocker b(t);
            t->selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
        });
    }
}

int ServerTree::ActivePage() const { return view_.PageControl().currentIndex(); }

void ServerTree::SetActivePage(int page) {
    // Blocked so a page set for the navigator does not come back to it as PageChanged.
    const QSignalBlocker blocker(&view_.PageControl());
    view_.PageControl().setCurrentIndex(page);
}

void ServerTree::SetServerImage(int server, int image) {
    // An index beyond the tree changes nothing.
    if (QTreeWidgetItem* item = view_.ServerTreeWidget().topLevelItem(server)) {
        item->setData(0, Qt::UserRole, image);
        item->setIcon(0, ImageIcon(window_.style(), image));
    }
}

void ServerTree::ShowServerInfo(int server) {
    const ServerInfo& info = directory().servers().at(server).info;
    window_.ShowServerInfo(info.server_name, info.ip, info.version);
    window_.ShowCurrentServerName(navigator().CurrentServerName());
    if (server_shown) server_shown(server);
}

void ServerTree::FillPages(int server) {
    ShowServerInfo(server);
    window_.WriteUserGridHeader();
    ConsoleSession& session = window_.session();
    if (server == 0) {
        // Without local rights the state is shown as 0 and the service is not asked.
        window_.ShowServiceState(session.state().local_rights ? session.GetServiceStatus() : 0);
    } else {
        window_.ShowServiceState(1);  // a remote server's service is running
    }
    // The pages' contents come from the window's fill_pages hook, after the information rows and
    // the grid header.
    if (fill_pages) fill_pages(server);
}

void ServerTree::SetToolEnabled(std::string_view objectName, bool enabled) {
    const QString name = QString::fromLatin1(objectName.data(), qsizetype(objectName.size()));
    // Every child with that object name changes, whatever its kind; a QMenu also changes its
    // menuAction, the entry that opens it.
    for (QObject* o : window_.findChildren<QObject*>(name)) {
        if (auto* menu = qobject_cast<QMenu*>(o)) {
            menu->setEnabled(enabled);
            menu->menuAction()->setEnabled(enabled);
        } else if (auto* action = qobject_cast<QAction*>(o)) {
            action->setEnabled(enabled);
        } else if (auto* widget = qobject_cast<QWidget*>(o)) {
            widget->setEnabled(enabled);
        }
    }
}

void ServerTree::HideSmtpError() {
    if (auto* label = window_.findChild<QWidget*>("LblSmtpError")) label->hide();
}

}  // namespace console
