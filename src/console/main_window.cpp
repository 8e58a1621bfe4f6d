/*
 * Builds the console's main window and routes its controls to the session and the helper objects.
 * The constructor creates the menus, tool bars and pages, then attaches the server tree, the
 * window settings and the user page, which connect their own commands through BindCommand and
 * OnEditMenuShown. Handlers connected in this file run inside Guarded, which turns an escaping
 * exception into a message and leaves the window usable. The ConsoleView methods let the session
 * drive the window: the busy cursor, the splash, status panels, sockets, service state, the log
 * viewer and the about box. Prompts go through ClearViewPrompter, which clears the splash and
 * override cursors while each box is open.
 */
#include "console/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QNetworkInterface>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QVBoxLayout>
#include <vector>

#include "console/background_work.h"
#include "console/console_texts.h"
#include "console/cp932_text.h"
#include "console/log_viewer.h"
#include "console/server_tree.h"
#include "console/settings_save.h"
#include "console/splash.h"
#include "console/tab_env.h"
#include "console/ui_text.h"
#include "console/user_page.h"
#include "console/window_settings.h"

namespace console {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Column captions of the user grid; WriteUserGridHeader also fills column 0 with row numbers.
constexpr const char* kUserGridHeader[] = {
    "No",       "ユーザ名称", "別名",     "フォルダ名称",   "最大容量",
    "警告容量", "実容量",     "使用割合", "メールアドレス", "書込制限"};

}  // namespace

// Clears the screen for the span of one message box. The constructor hides a visible splash and
// pops the whole override-cursor stack, and the destructor restores both.
class ClearViewPrompter::Cleared {
  public:
    explicit Cleared(QWidget* splash) : splash_(splash) {
        // A splash that was already hidden is forgotten, so it is not shown again afterwards.
        if (splash_ && splash_->isVisible()) {
            splash_->hide();
        } else {
            splash_ = nullptr;
        }
        // Each restore pops one level, so the loop clears nested busy cursors too, saving their
        // shapes top first.
        while (const QCursor* c = QApplication::overrideCursor()) {
            cursors_.push_back(c->shape());
            QApplication::restoreOverrideCursor();
        }
    }
    ~Cleared() {
        // Reversed, so the bottom shape is pushed first and the stack ends in its former order.
        for (auto it = cursors_.rbegin(); it != cursors_.rend(); ++it)
            QApplication::setOverrideCursor(*it);
        if (splash_) {
            splash_->show();
            splash_->repaint();
        }
    }
    Cleared(const Cleared&) = delete;
    Cleared& operator=(const Cleared&) = delete;

  private:
    // QPointer turns null if the splash is destroyed while the box is open, and then it is not
    // shown again.
    QPointer<QWidget> splash_;
    std::vector<Qt::CursorShape> cursors_;
};

Answer ClearViewPrompter::Ask(const std::string& caption, const std::string& text,
                              Buttons buttons, std::optional<Answer> defaultButton) {
    // The splash is fetched through the getter at each prompt, so it reflects the window's current
    // splash.
    Cleared cleared(splash_ ? splash_() : nullptr);
    return inner_.Ask(caption, text, buttons, defaultButton);
}

void ClearViewPrompter::Tell(const std::string& caption, const std::string& text,
                             Severity severity) {
    Cleared cleared(splash_ ? splash_() : nullptr);
    inner_.Tell(caption, text, severity);
}

// The prompter's getter reads splash_ only when a prompt is shown, and the mail probe factory
// defaults to the real probe.
FrmQuota::FrmQuota(Prompter& prompter, ProgramEnd& end, Launcher& launcher, LocalService& service,
                   FrmPellacor* splash, QWidget* parent)
    : QMainWindow(parent),
      prompter_(prompter, [this]() -> QWidget* { return splash_.data(); }),
      session_(*this, prompter_, end, launcher, service),
      splash_(splash),
      mail_probe_factory_([] { return MakeMailProbe(); }) {
    setObjectName("FrmQuota");
    setWindowTitle(U(text::kAppTitle));
    resize(1000, 640);
    SckQuotaListn = new QUdpSocket(this);
    SckQuotaListn->setObjectName("SckQuotaListn");
    BuildMenus();
    BuildToolBars();
    BuildPages();
    // These helpers take the built controls, so they are created only after BuildPages.
    server_tree_ = std::make_unique<ServerTree>(*this, *this, prompter_);
    settings_ = std::make_unique<WindowSettings>(*this, *this, prompter_);
    user_page_ = AttachUserPage(*this, *this, prompter_);
    // Save runs through settings_, which exists only from the line above.
    connect(BtnSave, &QToolButton::clicked, this,
            [this] { Guarded([this] { settings_->BtnSaveClick(); }); });
    connect(FileMenuSave, &QAction::triggered, this,
            [this] { Guarded([this] { settings_->BtnSaveClick(); }); });
}

// settings_ is released first, ahead of the other members and the child widgets, and a busy cursor
// still pushed is popped so it does not outlive the window.
FrmQuota::~FrmQuota() {
    settings_.reset();
    if (busy_) QApplication::restoreOverrideCursor();
}

// ---- building --------------------------------------------------------------------------------

QAction* FrmQuota::MenuItem(QMenu* menu, const char* name, const char* caption) {
    QAction* a = menu->addAction(U(caption));
    a->setObjectName(name);
    return a;
}

// Creates each menu and item with an object name matching its field. Here only the session's
// commands and the page switches are connected; the server, edit and import items are connected
// later through BindCommand.
void FrmQuota::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("MnuMenuBar");
    FileMenu = bar->addMenu(U("ファイル(&F)"));
    FileMenu->setObjectName("FileMenu");
    FileMenuSave = MenuItem(FileMenu, "FileMenuSave", "設定保存(&S)");
    FileMenuExport = MenuItem(FileMenu, "FileMenuExport", "エクスポート(&E)");
    FileMenuImport = MenuItem(FileMenu, "FileMenuImport", "インポート(&I)");
    FileMenu->addSeparator();
    FileMenuClose = MenuItem(FileMenu, "FileMenuClose", "閉じる(&C)");

    ServerMenu = bar->addMenu(U("サーバ(&S)"));
    ServerMenu->setObjectName("ServerMenu");
    ServerMenuReload = MenuItem(ServerMenu, "ServerMenuReload", "サーバ更新(&R)");
    ServerMenuAdd = MenuItem(ServerMenu, "ServerMenuAdd", "サーバ追加(&A)");
    ServerMenuDel = MenuItem(ServerMenu, "ServerMenuDel", "サーバ削除(&D)");

    EditMenu = bar->addMenu(U("編集(&E)"));
    EditMenu->setObjectName("EditMenu");
    EditMenuUser = MenuItem(EditMenu, "EditMenuUser", "ﾕｰｻﾞ追加・修正(&A)");
    EdtMenuUserImport = MenuItem(EditMenu, "EdtMenuUserImport", "登録ユーザインポート(&I)");
    EditMenuDel = MenuItem(EditMenu, "EditMenuDel", "ﾕｰｻﾞ削除(&D)");
    EditMenuReload = MenuItem(EditMenu, "EditMenuReload", "最新の情報に更新(&R)");

    OptionMenu = bar->addMenu(U("オプション(&O)"));
    OptionMenu->setObjectName("OptionMenu");
    OptionMenuUser = MenuItem(OptionMenu, "OptionMenuUser", "ユーザ設定(&U)");
    OptionMenuMail1 = MenuItem(OptionMenu, "OptionMenuMail1", "メール設定(&1)");
    OptionMenuMail2 = MenuItem(OptionMenu, "OptionMenuMail2", "解除メール設定(&2)");
    OptionMenuPopUp = MenuItem(OptionMenu, "OptionMenuPopUp", "PopUpメッセージ設定(&P)");
    OptionMenuEnv = MenuItem(OptionMenu, "OptionMenuEnv", "環境設定(&E)");
    OptionMenuSelvend = MenuItem(OptionMenu, "OptionMenuSelvend", "Selvend(&V)");
    OptionMenuLog = MenuItem(OptionMenu, "OptionMenuLog", "ログ参照(&L)");

    HelpMenu = bar->addMenu(U("ヘルプ(&H)"));
    HelpMenu->setObjectName("HelpMenu");
    HelpMenuManual = MenuItem(HelpMenu, "HelpMenuManual", "マニュアルページを開く");
    HelpMenuManual->setShortcut(QKeySequence(Qt::Key_F1));
    HelpMenu->addSeparator();
    HelpMenuVersion = MenuItem(HelpMenu, "HelpMenuVersion", "バージョン情報(&A)");

    // Every handler goes through Guarded, so a throw in any menu command leaves the window usable.
    auto on = [this](QAction* a, std::function<void()> f) {
        connect(a, &QAction::triggered, this, [this, f] { Guarded(f); });
    };
    on(FileMenuClose, [this] { session_.BtnCloseClick(); });
    on(OptionMenuSelvend, [this] { session_.BtnSelvendClick(); });
    on(OptionMenuLog, [this] { session_.BtnLogClick(); });
    on(HelpMenuManual, [this] { session_.BtnHelpClick(); });
    on(HelpMenuVersion, [this] { session_.HelpMenuVersionClick(); });
    const std::pair<QAction*, int> pages[] = {{OptionMenuUser, kTabUser},
                                              {OptionMenuMail1, kTabMail1},
                                              {OptionMenuMail2, kTabMail2},
                                              {OptionMenuPopUp, kTabPopUp},
                                              {OptionMenuEnv, kTabEnv}};
    for (const auto& [action, page] : pages) {
        // Copied out of the structured binding so the lambda can capture it.
        const int p = page;
        on(action, [this, p] { PagQuota->setCurrentIndex(p); });
    }
}

// icon is a QStyle::StandardPixmap passed as an int; the button is added to the bar and returned
// for storing in its field.
QToolButton* FrmQuota::ToolButton(QToolBar* bar, const char* name, const char* hint, int icon) {
    auto* b = new QToolButton(bar);
    b->setObjectName(name);
    b->setToolTip(U(hint));
    b->setIcon(style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)));
    b->setAutoRaise(true);
    bar->addWidget(b);
    return b;
}

void FrmQuota::BuildToolBars() {
    ToolBar3 = addToolBar(U("ToolBar3"));
    ToolBar3->setObjectName("ToolBar3");
    ToolBar3->setMovable(false);
    BtnUser = ToolButton(ToolBar3, "BtnUser", "ユーザ情報設定", QStyle::SP_FileDialogContentsView);
    BtnDel = ToolButton(ToolBar3, "BtnDel", "削除", QStyle::SP_TrashIcon);
    BtnReload = ToolButton(ToolBar3, "BtnReload", "最新の状態に更新", QStyle::SP_BrowserReload);
    ToolBar3->addSeparator();
    BtnImport = ToolButton(ToolBar3, "BtnImport", "インポート", QStyle::SP_ArrowDown);
    BtnExport = ToolButton(ToolBar3, "BtnExport", "エクスポート", QStyle::SP_ArrowUp);
    BtnSave = ToolButton(ToolBar3, "BtnSave", "保存", QStyle::SP_DialogSaveButton);
    BtnUserImport =
        ToolButton(ToolBar3, "BtnUserImport", "ユーザ情報インポート", QStyle::SP_DirHomeIcon);
    ToolBar3->addSeparator();
    BtnLog = ToolButton(ToolBar3, "BtnLog", "ログ参照", QStyle::SP_FileDialogDetailedView);
    BtnSelvend = ToolButton(ToolBar3, "BtnSelvend", "Selvend", QStyle::SP_DriveNetIcon);
    BtnHelp = ToolButton(ToolBar3, "BtnHelp", "マニュアルページ", QStyle::SP_DialogHelpButton);
    BtnVersion =
        ToolButton(ToolBar3, "BtnVersion", "バージョン情報", QStyle::SP_MessageBoxInformation);
    ToolBar3->addSeparator();
    BtnClose = ToolButton(ToolBar3, "BtnClose", "終了", QStyle::SP_DialogCloseButton);

    auto on = [this](QToolButton* b, std::function<void()> f) {
        connect(b, &QToolButton::clicked, this, [this, f] { Guarded(f); });
    };
    on(BtnClose, [this] { session_.BtnCloseClick(); });
    on(BtnSelvend, [this] { session_.BtnSelvendClick(); });
    on(BtnLog, [this] { session_.BtnLogClick(); });
    on(BtnHelp, [this] { session_.BtnHelpClick(); });
    on(BtnVersion, [this] { session_.HelpMenuVersionClick(); });

    // The user page's tools wait for the user page; the reload button stays off.
    for (QToolButton* b : {BtnUser, BtnDel, BtnReload, BtnUserImport, BtnImport, BtnExport}) {
        b->setEnabled(false);
    }
    // Import and export stay off in the menu too, and the whole edit menu is off until the user
    // page enables it.
    for (QAction* a : {FileMenuImport, FileMenuExport}) a->setEnabled(false);
    EditMenu->setEnabled(false);
}

void FrmQuota::BuildPages() {
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName("Splitter1");
    setCentralWidget(splitter);

    // Left: the server tools, the tree, the port and the name choice.
    auto* left = new QWidget(splitter);
    left->setObjectName("PnlServer");
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(2, 2, 2, 2);
    ToolBar2 = new QToolBar(left);
    ToolBar2->setObjectName("ToolBar2");
    BtnServerReload =
        ToolButton(ToolBar2, "BtnServerReload", "サーバ再検索", QStyle::SP_BrowserReload);
    BtnAddServer =
        ToolButton(ToolBar2, "BtnAddServer", "サーバ追加", QStyle::SP_FileDialogNewFolder);
    BtnServerDel =
        ToolButton(ToolBar2, "BtnServerDel", "サーバ削除", QStyle::SP_DialogDiscardButton);
    // Deleting a server stays off in both places until something enables it.
    BtnServerDel->setEnabled(false);
    ServerMenuDel->setEnabled(false);
    leftLayout->addWidget(ToolBar2);
    TreQuota = new QTreeWidget(left);
    TreQuota->setObjectName("TreQuota");
    TreQuota->setHeaderHidden(true);
    TreQuota->setEditTriggers(QAbstractItemView::NoEditTriggers);
    leftLayout->addWidget(TreQuota, 1);
    auto* portRow = new QHBoxLayout;
    auto* portLabel = new QLabel(U("通信ポート"), left);
    portLabel->setObjectName("LblPort");
    Port = new QLineEdit(left);
    Port->setObjectName("Port");
    // Digits and backspace only; the range is checked when the field is left.
    Port->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), Port));
    Port->setMaximumWidth(70);
    CmbNameType = new QComboBox(left);
    CmbNameType->setObjectName("CmbNameType");
    CmbNameType->addItems({"Server Name", "IP Address"});
    portRow->addWidget(portLabel);
    portRow->addWidget(Port);
    portRow->addStretch(1);
    leftLayout->addLayout(portRow);
    leftLayout->addWidget(CmbNameType);
    // editingFinished fires on Enter or when the field loses focus, and the port is applied then.
    connect(Port, &QLineEdit::editingFinished, this,
            [this] {
                Guarded([this] {
                    std::string port;  // stays empty, and is refused, when it does not convert
                    FromQ(Port->text(), port);
                    session_.ApplyPort(port);
                });
            });

    // Right: the pages.
    PagQuota = new QTabWidget(splitter);
    PagQuota->setObjectName("PagQuota");
    TabServerInfo = new QWidget;
    TabServerInfo->setObjectName("TabServerInfo");
    auto* infoLayout = new QVBoxLayout(TabServerInfo);
    // Three fixed rows; ShowServerInfo writes column 1 of each.
    GrdQuotaServer = new QTableWidget(3, 2, TabServerInfo);
    GrdQuotaServer->setObjectName("GrdQuotaServer");
    GrdQuotaServer->setHorizontalHeaderLabels({U("\u3000項目"), U("\u3000内容")});
    GrdQuotaServer->verticalHeader()->setVisible(false);
    GrdQuotaServer->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GrdQuotaServer->setColumnWidth(0, 200);
    GrdQuotaServer->horizontalHeader()->setStretchLastSection(true);
    const char* rows[] = {" サーバ名称", " IPアドレス", " バージョン情報"};
    for (int r = 0; r < 3; ++r) {
        GrdQuotaServer->setItem(r, 0, new QTableWidgetItem(U(rows[r])));
        GrdQuotaServer->setItem(r, 1, new QTableWidgetItem);
    }
    infoLayout->addWidget(GrdQuotaServer);

    TabUser = new QWidget;
    TabUser->setObjectName("TabUser");
    auto* userLayout = new QVBoxLayout(TabUser);
    // The user grid is created with all kUserLimit rows at once, which WriteUserGridHeader
    // numbers.
    GrdQuota = new QTableWidget(kUserLimit, 10, TabUser);
    GrdQuota->setObjectName("GrdQuota");
    GrdQuota->verticalHeader()->setVisible(false);
    GrdQuota->verticalHeader()->setDefaultSectionSize(22);
    GrdQuota->setSelectionBehavior(QAbstractItemView::SelectRows);
    GrdQuota->setEditTriggers(QAbstractItemView::NoEditTriggers);
    userLayout->addWidget(GrdQuota);

    TabMail1 = new QWidget;
    TabMail1->setObjectName("TabMail1");
    TabMail2 = new QWidget;
    TabMail2->setObjectName("TabMail2");
    TabPopUp = new QWidget;
    TabPopUp->setObjectName("TabPopUp");
    TabEnv = new TabEnvPage;
    // Inserted at the kTab indexes that PageTab and the option-menu switches use, so the pages
    // must keep these positions.
    PagQuota->insertTab(kTabServerInfo, TabServerInfo, U("サーバ情報"));
    PagQuota->insertTab(kTabUser, TabUser, U("ユーザ設定"));
    PagQuota->insertTab(kTabMail1, TabMail1, U("メール設定"));
    PagQuota->insertTab(kTabMail2, TabMail2, U("解除メール設定"));
    PagQuota->insertTab(kTabPopUp, TabPopUp, U("PopUpメッセージ設定"));
    PagQuota->insertTab(kTabEnv, TabEnv, U("環境設定 "));
    splitter->setStretchFactor(1, 1);
    splitter->setCollapsible(0, false);
    splitter->setSizes({220, 780});

    // Same routing as the menus: each page signal runs its command inside Guarded.
    auto onClicked = [this](void (TabEnvPage::*clicked)(), std::function<void()> f) {
        connect(TabEnv, clicked, this, [this, f] { Guarded(f); });
    };
    onClicked(&TabEnvPage::serviceCreateClicked, [this] { session_.BtnServiceCreClick(); });
    onClicked(&TabEnvPage::serviceDeleteClicked, [this] { session_.BtnServiceDelClick(); });
    onClicked(&TabEnvPage::serviceStartClicked, [this] { session_.BtnServiceStartClick(); });
    onClicked(&TabEnvPage::serviceStopClicked, [this] { session_.BtnServiceStopClick(); });
    onClicked(&TabEnvPage::mailTestClicked, [this] { BtnSmtpCheckClick(); });

    // Status bar: panel 0 the server shown (160 pixels), panel 1 right-aligned (500 pixels).
    StsQuota = statusBar();
    StsQuota->setObjectName("StsQuota");
    StsPanel0 = new QLabel(StsQuota);
    StsPanel0->setObjectName("StsQuotaPanel0");
    StsPanel0->setFixedWidth(160);
    StsPanel1 = new QLabel(StsQuota);
    StsPanel1->setObjectName("StsQuotaPanel1");
    StsPanel1->setFixedWidth(500);
    StsPanel1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StsQuota->addWidget(StsPanel0);
    StsQuota->addWidget(StsPanel1);
}

// ---- the views ----------------------------------------------------------------------------

QString FrmQuota::PortText() const { return Port->text(); }

// The command's enum value indexes kControls, so WindowCommand's order and this table must match.
// The tool button and the menu item then run the same function, with receiver as the context so
// both connections end when receiver is destroyed.
void FrmQuota::BindCommand(WindowCommand command, QObject& receiver, std::function<void()> run) {
    // The tool button and the menu item of each command, in WindowCommand's order.
    struct Controls {
        QToolButton* FrmQuota::*button;
        QAction* FrmQuota::*item;
    };
    static constexpr Controls kControls[] = {
        {&FrmQuota::BtnServerReload, &FrmQuota::ServerMenuReload},
        {&FrmQuota::BtnAddServer, &FrmQuota::ServerMenuAdd},
        {&FrmQuota::BtnServerDel, &FrmQuota::ServerMenuDel},
        {&FrmQuota::BtnUser, &FrmQuota::EditMenuUser},
        {&FrmQuota::BtnDel, &FrmQuota::EditMenuDel},
        {&FrmQuota::BtnReload, &FrmQuota::EditMenuReload},
        {&FrmQuota::BtnImport, &FrmQuota::FileMenuImport},
        {&FrmQuota::BtnExport, &FrmQuota::FileMenuExport},
        {&FrmQuota::BtnUserImport, &FrmQuota::EdtMenuUserImport},
    };
    const Controls& controls = kControls[static_cast<int>(command)];
    connect(this->*controls.button, &QToolButton::clicked, &receiver, run);
    connect(this->*controls.item, &QAction::triggered, &receiver, run);
}

// The reload item's state is decided each time the menu opens, by asking the caller.
void FrmQuota::OnEditMenuShown(QObject& receiver, std::function<bool()> reloadEnabled) {
    connect(EditMenu, &QMenu::aboutToShow, &receiver,
            [this, reloadEnabled] { EditMenuReload->setEnabled(reloadEnabled()); });
}

// page is used as the tab index given in BuildPages.
QWidget& FrmQuota::PageTab(Page page) { return *PagQuota->widget(page); }

void FrmQuota::ShowStatus(const QString& text) { StsPanel1->setText(text); }

// Standard exceptions are reported with their text converted from the OS encoding; any other throw
// only restores the window, without a message.
void FrmQuota::Guarded(const std::function<void()>& handler) {
    // Whatever failed, the window is left usable: pointer, input, no splash over it.
    const auto usable = [this] {
        SetBusy(false);
        SetWindowEnabled(true);
        ShowSplash(false);
    };
    try {
        handler();
    } catch (const std::exception& e) {
        usable();
        prompter_.Tell(Cp932(text::kAppTitle), CpFromOs(e.what()), Severity::Error);
    } catch (...) {
        usable();
    }
}

// ---- life --------------------------------------------------------------------------------

bool FrmQuota::Create(const std::string& rootDir) {
    // A false FormCreate stops start-up, and main returns the end's exit code.
    if (!session_.FormCreate(rootDir)) return false;
    PagQuota->setCurrentIndex(kTabServerInfo);
    setWindowTitle(U(text::kAppTitle));
    // The dialogs live as long as the window.
    version_ = new FrmVersion(this);
    return true;
}

void FrmQuota::FirstShow() {
    // FormShow runs only on the first call.
    if (shown_) return;
    shown_ = true;
    session_.FormShow();
}

// closing_ refuses a second close request raised while FormCloseQuery is still asking, for example
// from a prompt's event loop. CloseWithoutQuestions clears ask_on_close_ to skip the question. On
// acceptance FormClose runs, and closed() makes main quit.
void FrmQuota::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->ignore();
        return;
    }
    closing_ = true;
    bool accept = true;
    if (ask_on_close_) accept = session_.FormCloseQuery();
    closing_ = false;
    if (!accept) {
        event->ignore();
        return;
    }
    session_.FormClose();
    event->accept();
    emit closed();
}

// ---- ConsoleView -------------------------------------------------------------------------

void FrmQuota::SetBusy(bool busy) {
    // Repeated calls with the same state are ignored, so each pushed wait cursor is matched by
    // exactly one restore.
    if (busy == busy_) return;
    busy_ = busy;
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void FrmQuota::ShowSplash(bool visible) {
    if (!splash_) return;
    if (visible) {
        splash_->show();
        splash_->repaint();
    } else {
        splash_->hide();
    }
}

// Put away, not destroyed: closing shows it again while the settings are saved.
void FrmQuota::CloseSplash() {
    if (splash_) splash_->hide();
}

void FrmQuota::SetWindowEnabled(bool enabled) { setEnabled(enabled); }

void FrmQuota::CloseWithoutQuestions() {
    // With the question skipped, closeEvent accepts at once after FormClose.
    ask_on_close_ = false;
    close();
}

void FrmQuota::CloseWindow() { close(); }

// The discovery listener belongs to the server tree (its address is a setting).
ListenOutcome FrmQuota::OpenListener(std::uint16_t port) {
    return server_tree_->OpenListener(port);
}

void FrmQuota::CloseSockets() {
    SckQuotaListn->close();
    server_tree_->CloseListener();
}

void FrmQuota::ShowPort(const std::string& port) { Port->setText(QFromCp(port)); }

void FrmQuota::ShowServiceState(int code) {
    // A code with no display leaves the page as it was.
    const auto display = DisplayForState(code);
    if (display) TabEnv->ShowServiceState(*display, session_.ServiceButtonsAllowed());
}

void FrmQuota::ShowServerInfo(const std::string& name, const std::string& ip,
                              const std::string& version) {
    const std::string values[] = {name, ip, version};
    // Each value gets a leading space.
    for (int r = 0; r < 3; ++r) GrdQuotaServer->item(r, 1)->setText(QFromCp(" " + values[r]));
}

void FrmQuota::ShowCurrentServerName(const std::string& name) { StsPanel0->setText(QFromCp(name)); }

void FrmQuota::WriteUserGridHeader() {
    QStringList header;
    for (const char* h : kUserGridHeader) header << U(h);
    GrdQuota->setHorizontalHeaderLabels(header);
    // Column 0 is numbered from 1 up to the row count, right-aligned.
    for (int r = 0; r < GrdQuota->rowCount(); ++r) {
        auto* item = new QTableWidgetItem(QString::number(r + 1));
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        GrdQuota->setItem(r, 0, item);
    }
}

// The server search, which fills the pages with this computer's settings.
void FrmQuota::FirstSearch() { server_tree_->Search(); }

void FrmQuota::ShowLog(const std::string& path) {
    // The viewer deletes itself on close. It is shown before Reload, and Reload returns once the
    // file is loaded.
    auto* viewer = new FrmLogView(QString::fromStdString(path), this);
    viewer->show();
    viewer->Reload();
}

void FrmQuota::ShowAbout() {
    // version_ exists only after Create; before that the call does nothing.
    if (version_) version_->exec();
}

// ---- the mail-server test ------------------------------------------------------------------

void FrmQuota::BtnSmtpCheckClick() {
    std::vector<std::string> unconvertible;
    // Fields that do not convert to CP932 are reported by name, and the test stops before any
    // connection.
    const MailTestInput input = TabEnv->MailInput(unconvertible);
    if (!unconvertible.empty()) {
        prompter_.Tell(Cp932(text::kAppTitle), UnconvertibleFieldsMessage(unconvertible),
                       Severity::Warning);
        return;
    }
    // The factory may be empty; without a probe the result depends only on whether a server was
    // typed.
    std::unique_ptr<MailProbe> probe(mail_probe_factory_ ? mail_probe_factory_() : nullptr);
    // The window is disabled under a wait cursor for the whole test, and the result label is
    // cleared so an old result is not shown meanwhile.
    setEnabled(false);
    SetBusy(true);
    TabEnv->ShowMailTestResult(std::nullopt);
    // The connections wait up to their limits; the window stays painted meanwhile.
    std::string label;
    try {
        WaitFor([&] {
            if (probe) {
                label = RunMailTest(input, *probe);
            } else {
                label = input.smtp_server.empty() ? Cp932(text::kMailNoServer)
                                                  : Cp932(text::kMailFailed);
            }
        });
    } catch (const std::exception&) {
        // An exception out of WaitFor becomes the generic failure, so the lines below still
        // restore the cursor and the window.
        label = Cp932(text::kMailFailed);
    }
    TabEnv->ShowMailTestResult(label);
    SetBusy(false);
    setEnabled(true);
    // Emitted after the window is usable again.
    emit mailTestFinished();
}

}  // namespace console
