/*
 * Builds the main window and runs the knowledge base session it shows. Every command in
 * CommandTable becomes a disabled QAction stored by name. The panels, menus and tool bars then
 * find those actions by name, and a command becomes enabled only once a handler is connected. At
 * the first show, loginAtStart opens a knowledge base through a remembered login, the login dialog
 * or the first-run wizard. OpenSession then upgrades the schema on a worker connection, loads
 * settings and emits sessionOpened, and CloseSession, leaveSession and shutdown end the session
 * again. RuntimeSettings supplies the bounds, skin, language and panel state at construction, and
 * shutdown writes them back.
 */
#include "shell/ui/TFrmMain.h"

#include "base/Resources.h"
#include "base/RuntimeSettings.h"
#include "base/Strings.h"
#include "base/TcnResourceManager.h"
#include "exchange/HelpFile.h"
#include "mail/MailAccounts.h"
#include "platform/Paths.h"
#include "platform/TempFolder.h"
#include "shell/ui/AccessibleNames.h"
#include "shell/ui/Commands.h"
#include "shell/ui/Messages.h"
#include "shell/ui/TBookmarkPage.h"
#include "shell/ui/TFrmDataLink.h"
#include "shell/ui/TFrmFirstRun.h"
#include "shell/ui/TFrmHelp.h"
#include "shell/ui/TFrmLogin.h"
#include "shell/ui/TFrmSetDataBase.h"
#include "shell/ui/TFrmUser.h"
#include "shell/ui/TFrmWait.h"
#include "shell/ui/TFrmWelcome.h"
#include "shell/ui/TfrmPassword.h"
#include "shell/ui/TfrmUserSet.h"
#include "store/KnowledgeBase.h"
#include "store/Schema.h"
#include "store/Users.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QSaveFile>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QtConcurrent/QtConcurrentRun>

namespace zel {

namespace {

// The title panel is 60 pixels tall without the property tabs and 170 with them. The 150-pixel
// tabs then leave 20 pixels for the title, since the title layout has no vertical margins or
// spacing.
constexpr int kTitleHeight = 60;
constexpr int kTitleHeightWithProperty = 170;
constexpr int kPropertyTabsHeight = 150;
// The first value in the layout file; restoreLayout ignores any file that does not start with it.
constexpr quint32 kLayoutMagic = 0x5A454C31; // "ZEL1"
// String ident for the accessible name of a tool bar's overflow button; its "%s" becomes the bar's
// caption.
constexpr int kMoreCommandsText = 41511;

// A glyph comes in one of four forms. An empty glyph gives an empty icon. "std:Name" gives a
// standard style icon, and "draw:what" gives one of the pictures drawn below on a 48x48
// transparent pixmap. Any other text is drawn as letters.
QIcon glyphIcon(const QString& glyph, const QStyle* style) {
    if (glyph.isEmpty()) return {};
    if (glyph.startsWith(QStringLiteral("std:"))) {
        static const QHash<QString, QStyle::StandardPixmap> std{
            {QStringLiteral("FileDialogNewFolder"), QStyle::SP_FileDialogNewFolder},
            {QStringLiteral("FileDialogDetailedView"), QStyle::SP_FileDialogDetailedView},
            {QStringLiteral("DirOpenIcon"), QStyle::SP_DirOpenIcon},
            {QStringLiteral("DialogSaveButton"), QStyle::SP_DialogSaveButton},
            {QStringLiteral("ArrowBack"), QStyle::SP_ArrowBack},
            {QStringLiteral("ArrowForward"), QStyle::SP_ArrowForward},
            {QStringLiteral("DirHomeIcon"), QStyle::SP_DirHomeIcon},
        };
        // mid(4) strips "std:", so "std:ArrowBack" looks up "ArrowBack". A name missing from the
        // table falls back to SP_CustomBase.
        return style->standardIcon(std.value(glyph.mid(4), QStyle::SP_CustomBase));
    }
    QPixmap pm(48, 48);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0x1F, 0x3A, 0x70);
    if (glyph.startsWith(QStringLiteral("draw:"))) {
        // Small pictures that common fonts lack.
        p.setPen(QPen(ink, 3));
        p.setBrush(Qt::white);
        // mid(5) strips "draw:". A name other than the four below returns the transparent pixmap
        // with nothing drawn on it.
        const QString what = glyph.mid(5);
        if (what == QStringLiteral("copy")) {
            p.drawRect(8, 6, 22, 28);
            p.drawRect(18, 14, 22, 28);
        } else if (what == QStringLiteral("paste")) {
            p.drawRect(9, 9, 30, 33);
            p.setBrush(ink);
            p.drawRect(17, 5, 14, 8);
        } else if (what == QStringLiteral("print")) {
            p.drawRect(13, 5, 22, 14);
            p.setBrush(QColor(0xC8, 0xD6, 0xEE));
            p.drawRoundedRect(5, 18, 38, 16, 3, 3);
            p.setBrush(Qt::white);
            p.drawRect(13, 28, 22, 14);
        } else if (what == QStringLiteral("detail")) {
            p.drawRect(6, 8, 36, 32);
            p.setBrush(ink);
            p.drawRect(6, 8, 36, 10);
        }
        return QIcon(pm);
    }
    // A short text drawn as the button's picture.
    QFont f = QApplication::font();
    f.setBold(true);
    // A single character is drawn at 34 pixels and anything longer at 26. For example, "B" is 34
    // pixels and "ab" is 26.
    f.setPixelSize(glyph.size() > 1 ? 26 : 34);
    // The italic and underline buttons show their own style.
    if (glyph == QStringLiteral("I")) f.setItalic(true);
    if (glyph == QStringLiteral("U")) f.setUnderline(true);
    p.setFont(f);
    p.setPen(ink);
    p.drawText(pm.rect(), Qt::AlignCenter, glyph);
    return QIcon(pm);
}

// An empty page with a zero-margin vertical layout. Other code adds its widget through
// layout()->addWidget, as the bookmark page does below.
QWidget* containerPage(QWidget* parent, const QString& name) {
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return w;
}

QString blankPage() {
    // 'back.jpg' is relative; the base URL given with setHtml in the constructor points it at the
    // program directory.
    return QStringLiteral("<html><body style=\"background-image: url('back.jpg'); margin: 0\"></body></html>");
}

} // namespace

QString ToolBarLayoutPath() {
    // The file saveLayout writes and restoreLayout reads.
    return homeFolder() + QStringLiteral("Kavrel.TBL");
}

TFrmMain::TFrmMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(QStringLiteral("ZEL Lite Edition"));
    SetAccessibleCaption(this, windowTitle());
    TRuntimeReg& reg = RuntimeSettings();

    // The actions must exist first: the panels, menus and tool bars look them up with command(),
    // which returns nullptr for a name not yet stored.
    buildCommands();
    buildPanels();
    buildMenus();
    buildToolBars();
    connectCommands();

    // The start page of the viewer: the program's background picture.
    connect(viewer_, &QWebEngineView::loadFinished, this, &TFrmMain::startPageLoaded, Qt::SingleShotConnection);
    viewer_->setHtml(blankPage(), QUrl::fromLocalFile(programDirectory()));

    // This needs tabEdit_, because placing the property tabs reads its current index.
    setPropertyPanelShown(reg.showProperty);
    // An empty setting means the default xp_blue skin. "<CancelSkin>" is not empty, so a removed
    // skin stays removed at the next start.
    applySkin(reg.skinFile.isEmpty() ? programDirectory() + QStringLiteral("skins/xp_blue.xskn") : reg.skinFile);

    // Window state and bounds: a missing size maximises; the bounds apply as soon as one side is known.
    startMaximized_ = reg.width < 20 || reg.height < 20 || reg.windowState == 1;
    if (reg.width > 20 || reg.height > 20)
        setGeometry(reg.left, reg.top, reg.width, reg.height);
    else
        resize(1000, 700);
    // Kept as a fallback for shutdown, for when normalGeometry() is not valid.
    normalBounds_ = geometry();
    // For example, indexWidth 300 in a 1000-pixel window gives {300, 700}. The document side is
    // never given less than 200.
    if (reg.indexWidth > 20) splitter_->setSizes({reg.indexWidth, qMax(200, width() - reg.indexWidth)});
    // Runs after the tool bars exist, because restoreState places them by object name.
    restoreLayout();
    // Puts the window in its no-session state: the session commands are disabled and the captions
    // are empty. sessionClosing is not emitted, since sessionOpen_ is still false.
    CloseSession();
    command(QStringLiteral("btnEditModal"))->setChecked(reg.editMode);
    buildLanguageMenu();
    buildSkinMenu();
    // Runs after the language menu exists, and fills in every caption registered so far.
    ApplyLanguage();
}

TFrmMain::~TFrmMain() {
    shutdown();
}

QAction* TFrmMain::command(const QString& name) const {
    // nullptr for a name that is not in the table.
    return byName_.value(name);
}

QMenu* TFrmMain::menu(const QString& name) const {
    return menus_.value(name);
}

QComboBox* TFrmMain::formatBox(const QString& name) const {
    return formatBoxes_.value(name);
}

QToolBar* TFrmMain::toolBar(int index) const {
    // 0 is the normal bar, 1 the format bar, 2 the navigation bar; any other index gives nullptr.
    return index >= 0 && index < 3 ? toolBars_[index] : nullptr;
}

Database& TFrmMain::database() const {
    return MainData().acGlint;
}

void TFrmMain::buildCommands() {
    // The command's tag goes in the action's data, and its caption and hint are registered for
    // ApplyLanguage.
    for (const CommandDef& def : CommandTable()) {
        auto* a = new QAction(this);
        const QString name = QString::fromUtf16(def.name);
        a->setObjectName(name);
        a->setData(def.tag);
        a->setCheckable(def.checkable);
        a->setIcon(glyphIcon(QString::fromUtf16(def.glyph), style()));
        const QString key = QString::fromUtf16(def.shortcut);
        if (!key.isEmpty()) a->setShortcut(QKeySequence(key));
        // Disabled until the subsystem that owns the command connects its handler.
        a->setEnabled(false);
        captions_.action(a, def.captionIdent, def.hintIdent);
        commands_ << a;
        byName_.insert(name, a);
    }
    // A QActionGroup is exclusive by default, so checking one zoom size or one sort order unchecks
    // the others of its group.
    zoomGroup_ = new QActionGroup(this);
    for (const char16_t* n : {u"btnMost", u"btnbiggish", u"btnmiddling", u"btnLess", u"btnleast"})
        zoomGroup_->addAction(command(QString::fromUtf16(n)));
    sortGroup_ = new QActionGroup(this);
    for (const char16_t* n :
         {u"btnCaptionAscend", u"btnCaptionDescend", u"btnCreateDateAscend", u"btnCreateDateDescend",
          u"btnModifyDateAscend", u"btnModifyDateDescend", u"btnCustomAscend", u"btnCustomDescend"})
        sortGroup_->addAction(command(QString::fromUtf16(n)));
}

void TFrmMain::buildPanels() {
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("splMain"));
    splitter_->setChildrenCollapsible(false);

    // Index panel: caption, then the three pages.
    pnlIndex_ = new QWidget(splitter_);
    pnlIndex_->setObjectName(QStringLiteral("pnlindex"));
    auto* indexLayout = new QVBoxLayout(pnlIndex_);
    indexLayout->setContentsMargins(2, 2, 2, 2);
    indexLayout->setSpacing(2);
    treeCaption_ = new QLabel(pnlIndex_);
    treeCaption_->setObjectName(QStringLiteral("lblIndexCaption"));
    treeCaption_->setMinimumHeight(22);
    indexLayout->addWidget(treeCaption_);
    tabMain_ = new QTabWidget(pnlIndex_);
    tabMain_->setObjectName(QStringLiteral("TabMain"));
    tabMain_->setTabPosition(QTabWidget::South);
    // The bookmark page is index 2; its TBookmarkPage is added below.
    const char16_t* pageNames[] = {u"pnlContent", u"pnlsearch", u"pnlbookmark"};
    const int pageIdents[] = {40201, 40202, 40203};
    for (int i = 0; i < 3; ++i) {
        pages_[i] = containerPage(tabMain_, QString::fromUtf16(pageNames[i]));
        tabMain_->addTab(pages_[i], QString());
        captions_.tab(tabMain_, i, pageIdents[i]);
    }
    indexLayout->addWidget(tabMain_, 1);
    bookmarks_ = new TBookmarkPage(pages_[2]);
    pages_[2]->layout()->addWidget(bookmarks_);
    // A bookmark's open request goes out as this window's openNodeRequested.
    connect(bookmarks_, &TBookmarkPage::openRequested, this, &TFrmMain::openNodeRequested);

    // Document side: title and property panel above the document tabs.
    auto* docSide = new QWidget(splitter_);
    docSide->setObjectName(QStringLiteral("pnlDocument"));
    auto* docLayout = new QVBoxLayout(docSide);
    docLayout->setContentsMargins(2, 2, 2, 2);
    docLayout->setSpacing(2);
    pnlTitle_ = new QWidget(docSide);
    pnlTitle_->setObjectName(QStringLiteral("PnlTitle"));
    auto* titleLayout = new QVBoxLayout(pnlTitle_);
    titleLayout->setContentsMargins(6, 0, 6, 0);
    titleLayout->setSpacing(0);
    lblTitle_ = new QLabel(pnlTitle_);
    lblTitle_->setObjectName(QStringLiteral("lblTitle"));
    lblTitle_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titleLayout->addWidget(lblTitle_, 1);
    tabProperty_ = new QTabWidget(pnlTitle_);
    tabProperty_->setObjectName(QStringLiteral("TabProperty"));
    // The tabs keep their height; the title takes what the panel has left.
    tabProperty_->setFixedHeight(kPropertyTabsHeight);
    tabProperty_->setUsesScrollButtons(true);
    const char16_t* propNames[] = {u"tsSendMail", u"tsProperty", u"tsAccessories", u"tsBackground",
                                   u"tsSecurity", u"tsMargin",   u"tsMemo",        u"tsMail"};
    // Caption idents in the same order as propNames.
    const int propIdents[] = {41325, 41163, 40206, 40416, 41161, 41326, 41188, 41160};
    for (int i = 0; i < 8; ++i) {
        tabProperty_->addTab(containerPage(tabProperty_, QString::fromUtf16(propNames[i])), QString());
        captions_.tab(tabProperty_, i, propIdents[i]);
    }
    // "Send mail" fills only while a message is written: the panel opens on the node's properties.
    tabProperty_->setCurrentIndex(1);
    titleLayout->addWidget(tabProperty_);
    docLayout->addWidget(pnlTitle_);

    tabEdit_ = new QTabWidget(docSide);
    tabEdit_->setObjectName(QStringLiteral("TabEdit"));
    tabEdit_->setTabPosition(QTabWidget::South);
    viewer_ = new QWebEngineView(tabEdit_);
    viewer_->setObjectName(QStringLiteral("WebView"));
    // The index of each docPages_ entry is its tab index: 0 viewer, 1 editor, 2 source, 3 file
    // list, 4 search result. placePropertyTabs, updateMenusForTab and OpenSession all rely on
    // these numbers.
    docPages_[0] = viewer_;
    docPages_[1] = containerPage(tabEdit_, QStringLiteral("pnlEdit"));
    docPages_[2] = containerPage(tabEdit_, QStringLiteral("pnlSource"));
    docPages_[3] = containerPage(tabEdit_, QStringLiteral("pnlFileList"));
    for (int i = 0; i < 4; ++i)
        tabEdit_->addTab(docPages_[i], QString());
    captions_.tab(tabEdit_, 0, 40204);
    captions_.tab(tabEdit_, 1, 46002);
    captions_.tab(tabEdit_, 2, 40205);
    captions_.tab(tabEdit_, 3, 41037);
    // The search result tab joins when the tab set has fewer than five tabs.
    if (tabEdit_->count() < 5) {
        docPages_[4] = containerPage(tabEdit_, QStringLiteral("pnlSearchResult"));
        tabEdit_->addTab(docPages_[4], QString());
        captions_.tab(tabEdit_, 4, 40336);
    }
    docLayout->addWidget(tabEdit_, 1);
    // Each tab change updates the visible menus and the property tabs.
    connect(tabEdit_, &QTabWidget::currentChanged, this, &TFrmMain::updateMenusForTab);

    splitter_->addWidget(pnlIndex_);
    splitter_->addWidget(docSide);
    // Only the document side grows with the window; it starts at 260 and 740 pixels.
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({260, 740});
    setCentralWidget(splitter_);

    for (int i = 0; i < 5; ++i) {
        // Panel 0 is wider and gets twice the stretch. Panel 4 shows the logged-in user.
        status_[i] = new TStatusPanel(this);
        status_[i]->setObjectName(QStringLiteral("stbPanel%1").arg(i));
        status_[i]->setMinimumWidth(i == 0 ? 220 : 110);
        statusBar()->addWidget(status_[i], i == 0 ? 2 : 1);
    }
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    // ApplyLanguage sets this message again whenever the panel is empty or no session is open.
    status_[0]->setMessage([] { return GetString(40302); });
}

void TFrmMain::buildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));
    // The parent is either the menu bar or a menu. The name goes on both the menu and its action,
    // so menu() can find it and menuAction() can hide it.
    auto addMenu = [this](QWidget* parentMenu, const QString& name, int caption, int hint) {
        QMenu* m = nullptr;
        if (auto* b = qobject_cast<QMenuBar*>(parentMenu))
            m = b->addMenu(QString());
        else
            m = static_cast<QMenu*>(parentMenu)->addMenu(QString());
        m->setObjectName(name);
        m->menuAction()->setObjectName(name);
        captions_.menu(m, caption, hint);
        menus_.insert(name, m);
        return m;
    };
    // A nullptr entry becomes a separator.
    auto add = [this](QMenu* m, std::initializer_list<const char16_t*> names) {
        for (const char16_t* n : names) {
            if (!n)
                m->addSeparator();
            else
                m->addAction(command(QString::fromUtf16(n)));
        }
    };
    QMenu* file = addMenu(bar, QStringLiteral("siFile"), 40001, 46001);
    // The trailing separator comes before the Import and Export submenus added next.
    add(file, {u"btnNew", u"btnSetDatabase", u"btnOpen", nullptr, u"btnSave", nullptr});
    QMenu* imp = addMenu(file, QStringLiteral("btnImport"), 40011, 0);
    add(imp,
        {u"btnHTML", u"btnText", u"btnWord", u"btnCHM", u"btnZEL", u"btnOE", u"btnFile", u"btnImage", u"btnsingle"});
    QMenu* exp = addMenu(file, QStringLiteral("btnExport"), 40012, 0);
    add(exp, {u"btnextHtml", u"btnExtText", u"btnExtWord", u"btnExtChm", u"btnextZEL", u"btnExtSingle"});
    add(file, {u"btnImpGuide", u"btnExpGuide", nullptr, u"btnPrintSetup", u"btnPrintPreview", u"btnPrint", nullptr,
               u"btnExit"});

    QMenu* edit = addMenu(bar, QStringLiteral("siEdit"), 40002, 46002);
    add(edit, {u"btnUndo", u"btnRedo", nullptr, u"btnCut", u"btnCopy", u"btnPaste", u"btndelete", nullptr,
               u"btnSelectAll", nullptr, u"btnFind", u"btnFindNext", u"btnReplace", nullptr, u"btnSetCaption"});

    QMenu* view = addMenu(bar, QStringLiteral("siView"), 40003, 46003);
    QMenu* bars = addMenu(view, QStringLiteral("siToolBars"), 40050, 46050);
    add(bars, {u"btnNormaltb", u"btnFormattb", u"btnNaTB"});
    add(view, {u"btnIndexView", u"btnShowDetail", u"btnFullScreen", u"btnEditModal", u"btnShowBodar", nullptr});
    QMenu* zoom = addMenu(view, QStringLiteral("btnZoomFontSize"), 41028, 41028);
    add(zoom, {u"btnMost", u"btnbiggish", u"btnmiddling", u"btnLess", u"btnleast"});
    // Left empty here; buildSkinMenu and buildLanguageMenu fill these two menus at the end of the
    // constructor.
    addMenu(view, QStringLiteral("btnSkin"), 40051, 46051);
    addMenu(view, QStringLiteral("btnlanguage"), 40748, 0);

    QMenu* index = addMenu(bar, QStringLiteral("siIndex"), 41153, 41153);
    add(index, {u"btnChild", u"btnNextItem", u"btnReNameIndex", u"btnDeleteIndex", nullptr, u"btnMoveTo", u"btnMoveUp",
                u"btnMoveDown"});
    QMenu* sort = addMenu(index, QStringLiteral("btnSort"), 46077, 46077);
    add(sort, {u"btnCaptionAscend", u"btnCaptionDescend", u"btnCreateDateAscend", u"btnCreateDateDescend",
               u"btnModifyDateAscend", u"btnModifyDateDescend", u"btnCustomAscend", u"btnCustomDescend"});
    add(index, {u"btnDefaultDocument", u"btnFolderProperty", nullptr, u"btnRead", u"btnNoRead", u"btnColorsign",
                nullptr, u"btnRestoreFile", u"btnEmptyRecycleBin", nullptr, u"btnBack", u"btnNext", u"btnIndex"});

    QMenu* insert = addMenu(bar, QStringLiteral("siInsert"), 40004, 46004);
    add(insert, {u"btnDateAndTime", u"btnLine", nullptr, u"btnPicture", u"btnImageProperty", u"btnDownAll", nullptr,
                 u"btnBookMark", u"btnInsertAnchor"});
    QMenu* format = addMenu(bar, QStringLiteral("siFormat"), 40005, 46005);
    add(format,
        {u"btnFont", u"btnBold", u"btnItalic", u"btnUnderline", u"btnFontColor", u"btnHightlight", u"btnGrowFont1Pt",
         u"btnShinkFont1Pt", nullptr, u"btnAlignLeft", u"btnCenter", u"btnAlignRight", u"btnIncreaseIndent",
         u"btnDecreaseIndent", u"btnNumberList", u"btnBullets", nullptr, u"btnDeleteFormat", u"btnDocProperty"});
    QMenu* table = addMenu(bar, QStringLiteral("btnTable"), 40006, 46006);
    add(table, {u"btnInsertTable", nullptr, u"btnInsertRow", u"btnDeleteRow", u"btnInsertCol", u"btnDeleteCol",
                u"btnInsertCell", u"btnDeleteCell", u"btnMergeCells", u"btnSplitCells", nullptr, u"btnTableProperty",
                u"btnCellProperty", u"btnShowBodar"});
    QMenu* tools = addMenu(bar, QStringLiteral("siTools"), 40008, 40008);
    add(tools, {u"btnUpdatePassword", u"btnUser", u"btnUserSet", nullptr, u"btnCompactAndRepair", nullptr,
                u"btnExtendEditor", u"btnAddressBook", u"btnshowWelcome"});
    QMenu* mail = addMenu(bar, QStringLiteral("siMail"), 41251, 41251);
    add(mail, {u"btnReceive", nullptr, u"btnMailSet", u"btnMailRule", u"btnOutbox", u"btnoeBox"});
    QMenu* help = addMenu(bar, QStringLiteral("siHelp"), 40010, 46010);
    add(help, {u"btnHelpIndex", u"btnHowtoStart", nullptr, u"btnIndexHtm", u"btnAbout"});
}

void TFrmMain::buildToolBars() {
    const char16_t* names[] = {u"tbNormal", u"tbFormat", u"tbNavigate"};
    const int idents[] = {46014, 46015, 46016};
    for (int i = 0; i < 3; ++i) {
        auto* tb = new QToolBar(this);
        tb->setObjectName(QString::fromUtf16(names[i]));
        tb->setIconSize(QSize(20, 20));
        tb->setToolButtonStyle(Qt::ToolButtonIconOnly);
        captions_.text(tb, idents[i]);
        addToolBar(Qt::TopToolBarArea, tb);
        toolBars_[i] = tb;
    }
    // nullptr again stands for a separator.
    auto add = [this](QToolBar* tb, std::initializer_list<const char16_t*> list) {
        for (const char16_t* n : list) {
            if (!n)
                tb->addSeparator();
            else
                tb->addAction(command(QString::fromUtf16(n)));
        }
    };
    add(toolBars_[0],
        {u"btnOpen", u"btnSave", u"btnPrint", nullptr, u"btnCut", u"btnCopy", u"btnPaste", u"btnUndo", u"btnRedo",
         nullptr, u"btnFind", nullptr, u"btnIndexView", u"btnShowDetail", u"btnEditModal", nullptr, u"btnReceive"});
    // Font, size and style boxes lead the "Format" bar.
    const std::pair<const char16_t*, int> boxes[] = {
        {u"cbFontName", 46105}, {u"cnFontSize", 46106}, {u"btnStyle", 46123}};
    for (const auto& [name, ident] : boxes) {
        const QString boxName = QString::fromUtf16(name);
        // Only the font name box lists fonts. The size box gets the items 1 to 7, and the style
        // box starts empty.
        QComboBox* box = boxName == QStringLiteral("cbFontName") ? new QFontComboBox(this) : new QComboBox(this);
        box->setObjectName(boxName);
        // Disabled until the code that owns formatting enables it.
        box->setEnabled(false);
        if (boxName == QStringLiteral("cnFontSize")) {
            for (int i = 1; i <= 7; ++i)
                box->addItem(QString::number(i));
        }
        // Room for 2 characters in the size box and 10 in the others.
        box->setMinimumContentsLength(boxName == QStringLiteral("cnFontSize") ? 2 : 10);
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        captions_.window(box, ident);
        toolBars_[1]->addWidget(box);
        formatBoxes_.insert(boxName, box);
    }
    add(toolBars_[1],
        {u"btnBold", u"btnItalic", u"btnUnderline", u"btnFontColor", u"btnHightlight", u"btnGrowFont1Pt",
         u"btnShinkFont1Pt", nullptr, u"btnAlignLeft", u"btnCenter", u"btnAlignRight", nullptr, u"btnNumberList",
         u"btnBullets", u"btnDecreaseIndent", u"btnIncreaseIndent", nullptr, u"btnInsertTable"});
    add(toolBars_[2], {u"btnBack", u"btnNext", u"btnIndex", nullptr, u"btnNextItem", u"btnChild", u"btnDeleteIndex",
                       u"btnMoveUp", u"btnMoveDown"});
    const char16_t* toggles[] = {u"btnNormaltb", u"btnFormattb", u"btnNaTB"};
    // These toggles are enabled here, since connectCommands does not connect them. The link runs
    // both ways: the action hides its bar, and a bar hidden any other way unchecks the action.
    // isVisibleTo compares against the main window, so hiding the window itself does not uncheck
    // anything.
    for (int i = 0; i < 3; ++i) {
        QAction* a = command(QString::fromUtf16(toggles[i]));
        QToolBar* tb = toolBars_[i];
        a->setEnabled(true);
        a->setChecked(true);
        connect(a, &QAction::toggled, tb, &QToolBar::setVisible);
        connect(tb, &QToolBar::visibilityChanged, a, [a, tb] { a->setChecked(tb->isVisibleTo(tb->parentWidget())); });
    }
}

void TFrmMain::connectCommands() {
    // Enables the named command and connects its triggered signal. A handler may take the checked
    // state that triggered passes.
    auto on = [this](const char16_t* name, auto handler) {
        QAction* a = command(QString::fromUtf16(name));
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, handler);
    };
    on(u"btnExit", [this] { close(); });
    on(u"btnNew", [this] { newKnowledgeBase(); });
    on(u"btnSetDatabase", [this] { TFrmSetDataBase::ManageCatalogue(this); });
    on(u"btnOpen", [this] { runLoginDialog(); });
    on(u"btnUpdatePassword", [this] {
        // Without an open session these commands do nothing; updateSessionCommands also disables
        // them.
        if (sessionOpen_) TfrmPassword::run(this, database());
    });
    on(u"btnUser", [this] {
        if (!sessionOpen_) return;
        // A user who is not an administrator gets a message instead of the dialog.
        if (!CurrentUser().administrator) {
            ShowInformation(this, GetString(40338));
            return;
        }
        TFrmUser dialog(database(), this);
        dialog.exec();
    });
    on(u"btnUserSet", [this] {
        // userSettingsChanged is emitted only when the settings dialog returns true.
        if (sessionOpen_ && TfrmUserSet::run(this, database())) emit userSettingsChanged();
    });
    on(u"btnshowWelcome", [this] { showWelcome(); });
    on(u"btnAbout", [this] { ShowInformation(this, GetString(40753)); });
    // The page name is a language string with ".htm" appended.
    on(u"btnHelpIndex", [] { ShowHelpTopic(GetString(41005) + QStringLiteral(".htm")); });
    on(u"btnHowtoStart", [] { ShowHelpTopic(GetString(41006) + QStringLiteral(".htm")); });
    on(u"btnIndexView", [this](bool checked) { pnlIndex_->setVisible(checked); });
    // This matches the index panel, which starts visible. setChecked emits toggled, not triggered,
    // so the handler does not run.
    command(QStringLiteral("btnIndexView"))->setChecked(true);
    on(u"btnShowDetail", [this](bool checked) { setPropertyPanelShown(checked); });
    on(u"btnFullScreen", [this](bool checked) {
        if (checked)
            showFullScreen();
        else
            showNormal();
    });
    // OpenSession reads this setting to choose between the editor tab and the viewer.
    on(u"btnEditModal", [](bool checked) { RuntimeSettings().editMode = checked; });
    on(u"btnRemoveSkin", [this] {
        applySkin(QString());
        // The marker is stored instead of an empty name: an empty name would bring back the
        // default skin at the next start.
        RuntimeSettings().skinFile = QStringLiteral("<CancelSkin>");
        for (QAction* a : skinGroup_->actions())
            a->setChecked(false);
    });
}

bool TFrmMain::propertyPanelShown() const {
    // isVisibleTo(pnlTitle_) reports what placePropertyTabs chose, even while the window is
    // hidden.
    return tabProperty_->isVisibleTo(pnlTitle_);
}

void TFrmMain::setPropertyPanelShown(bool shown) {
    RuntimeSettings().showProperty = shown;
    if (QAction* a = command(QStringLiteral("btnShowDetail"))) {
        // The action's signals are blocked while its check mark follows the setting.
        QSignalBlocker block(a);
        a->setChecked(shown);
    }
    placePropertyTabs();
}

void TFrmMain::placePropertyTabs() {
    // The property tabs hide in the file list and the search view, whatever the setting.
    const int tab = tabEdit_->currentIndex();
    // Tabs 3 and 4 are the file list and the search result.
    const bool listView = tab == 3 || tab == 4;
    const bool shown = RuntimeSettings().showProperty && !listView;
    tabProperty_->setVisible(shown);
    // With the tabs hidden the panel shrinks to the title alone, from 170 pixels down to 60.
    pnlTitle_->setFixedHeight(shown ? kTitleHeightWithProperty : kTitleHeight);
}

void TFrmMain::updateMenusForTab(int tab) {
    // Editing menus belong to the editor tab; the source tab keeps the Edit menu only.
    const bool edit = tab == 1;
    const bool source = tab == 2;
    // For example, tab 2 shows Edit only, tab 1 shows Edit, Insert, Format and Table, and tabs 0,
    // 3 and 4 show none of them.
    menu(QStringLiteral("siEdit"))->menuAction()->setVisible(edit || source);
    for (const char16_t* n : {u"siInsert", u"siFormat", u"btnTable"})
        menu(QString::fromUtf16(n))->menuAction()->setVisible(edit);
    placePropertyTabs();
}

void TFrmMain::updateSessionCommands() {
    // Without a session these commands are disabled, the Index menu is hidden and both tab sets
    // refuse input.
    for (const char16_t* n : {u"btnUpdatePassword", u"btnUser", u"btnUserSet", u"btnshowWelcome"})
        command(QString::fromUtf16(n))->setEnabled(sessionOpen_);
    menu(QStringLiteral("siIndex"))->menuAction()->setVisible(sessionOpen_);
    tabEdit_->setEnabled(sessionOpen_);
    tabMain_->setEnabled(sessionOpen_);
}

// The database must already be open, as OpenKnowledgeBase leaves it, because the worker copies its
// connection string. The steps run in a lambda so that an early return still reaches the cleanup
// after it.
bool TFrmMain::OpenSession(const QString& catalogueName) {
    Database& db = database();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TFrmWait wait(this);
    wait.setWindowTitle(GetString(41348));
    wait.show();
    bool ok = false;
    bool welcome = false;
    [&] {
        // The schema check may rewrite every row of an old knowledge base: it runs on a connection of its
        // own while the window keeps painting.
        wait.setText(GetString(41343));
        const QString conn = db.connectionString();
        QFuture<bool> upgrade = QtConcurrent::run([conn] {
            // The worker uses its own connection; if that connection fails to open, the upgrade
            // counts as failed.
            Database worker;
            if (!worker.open(conn)) return false;
            return UpgradeSchema(worker);
        });
        // Until the worker finishes, events are processed for up to 50 ms at a time, leaving out
        // user input, with a 5 ms pause between rounds. The window repaints, but nothing can be
        // clicked.
        while (!upgrade.isFinished()) {
            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
            QThread::msleep(5);
        }
        // A failed upgrade leaves ok false and the session closed; the wait window and cursor are
        // still restored below.
        if (!upgrade.result()) return;
        // Four steps of 20 each advance the wait window by 80 in total.
        wait.advance(20);
        wait.setText(GetString(41344));
        LoadSystemFolders(db);
        LoadUserSettings(db, CurrentUser().code);
        wait.advance(20);
        wait.setText(GetString(41345));
        welcome = CurrentUser().showWelcome;
        wait.advance(20);
        wait.setText(GetString(41346));
        // The state is set before sessionOpened is emitted, so receivers already see an open
        // session and its name.
        catalogueName_ = catalogueName;
        sessionOpen_ = true;
        treeCaption_->setText(u' ' + catalogueName);
        emit sessionOpened(db, catalogueName);
        wait.advance(20);
        wait.setText(GetString(41347));
        // The opened node chose its view; the root's or the bin's list stays (they have no page).
        if (tabEdit_->currentIndex() < 3) tabEdit_->setCurrentIndex(RuntimeSettings().editMode ? 1 : 0);
        status_[4]->setText(GetString(40306) + u':' + CurrentUser().name);
        bookmarks_->setDatabase(&db);
        ok = true;
    }();
    // This runs on both success and failure, so the commands always match sessionOpen_.
    updateSessionCommands();
    wait.close();
    QApplication::restoreOverrideCursor();
    // Shown once the wait window is gone, so the welcome window keeps the keyboard.
    if (welcome) showWelcome();
    return ok;
}

void TFrmMain::setCurrentNode(const QString& id, const QString& caption) {
    // Kept so that ApplyLanguage can show the node's caption again after a language change.
    currentCaption_ = caption;
    lblTitle_->setText(QStringLiteral("  ") + caption);
    SetAccessibleCaption(lblTitle_, caption);
    bookmarks_->setCurrentNode(id, caption);
}

void TFrmMain::CloseSession() {
    // sessionClosing goes out only when a session was open. sessionClosed always goes out at the
    // end, after the database is closed.
    if (sessionOpen_) emit sessionClosing();
    sessionOpen_ = false;
    catalogueName_.clear();
    treeCaption_->setText(GetString(40307));
    database().close();
    // The viewer drops the closed knowledge base's page.
    viewer_->setUrl(QUrl(QStringLiteral("about:blank")));
    bookmarks_->setDatabase(nullptr);
    currentCaption_.clear();
    lblTitle_->setText(QStringLiteral("  ") + GetString(40339));
    status_[4]->clear();
    updateSessionCommands();
    emit sessionClosed();
}

void TFrmMain::showAtStart() {
    if (startMaximized_)
        showMaximized();
    else
        show();
}

void TFrmMain::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // loginArmed_ makes the login run only after the first show. The 200 ms delay lets the window
    // appear before any dialog opens.
    if (loginArmed_) return;
    loginArmed_ = true;
    QTimer::singleShot(200, this, &TFrmMain::loginAtStart);
}

void TFrmMain::loginAtStart() {
    TMainData& data = MainData();
    TRuntimeReg& reg = RuntimeSettings();
    // A remembered login is tried first without asking. If it fails, the login dialog follows when
    // the catalogue has entries, and the first-run wizard follows when it has none.
    if (reg.rememberLogin) {
        const OpenResult r = OpenKnowledgeBase(data.acGlint, data.catalogue, reg.catalogueName, reg.userCode, true,
                                               true, true, reg.password);
        if (r.ok()) {
            OpenSession(reg.catalogueName);
            return;
        }
        // A user or password that no longer matches is reported; an unreachable knowledge base is not.
        if (r.status == OpenStatus::UnknownUser || r.status == OpenStatus::WrongPassword)
            ShowInformation(this, OpenMessage(r, reg.userCode));
    }
    // An empty catalogue means a first run.
    if (!data.catalogue.entries().isEmpty()) {
        runLoginDialog();
        return;
    }
    TFrmFirstRun wizard(this);
    if (wizard.exec() != QDialog::Accepted) return;
    const FirstRunValues v = wizard.values();
    // Without an administrator code the login is "admin" with an empty password, whatever password
    // was typed.
    const QString code = v.adminCode.isEmpty() ? QStringLiteral("admin") : v.adminCode;
    const QString password = v.adminCode.isEmpty() ? QString() : v.adminPassword;
    reg.rememberLogin = true;
    if (!CreateDefaultKnowledgeBaseWithHelp(data.catalogue, code, password)) {
        ShowInformation(this, GetString(40610));
        return;
    }
    // The new knowledge base's name, user and password become the remembered login.
    reg.catalogueName = GetString(40406);
    reg.userCode = code;
    reg.password = password;
    const OpenResult r =
        OpenKnowledgeBase(data.acGlint, data.catalogue, reg.catalogueName, code, true, true, true, password);
    if (!r.ok()) {
        ShowInformation(this, OpenMessage(r, code));
        return;
    }
    // The settings are saved before the session opens, so the remembered login is kept even if
    // OpenSession fails.
    SaveSettings();
    if (!OpenSession(reg.catalogueName)) return;
    SetUserSortOrder(database(), 6);
    TuserReg& user = CurrentUser();
    user.mailAtLogin = v.mailAtLogin;
    // For example, with autoMail off and an interval of 15, -1 is stored.
    user.mailInterval = v.autoMail ? v.mailInterval : -1;
    SaveUserSettings(database());
    if (v.hasMailAccount()) {
        // The password is kept only when there is a login to keep it for.
        TMailReg account =
            NewMailAccount(v.displayName, v.address, v.pop3Server, v.pop3Account, v.pop3Password,
                           !v.pop3Account.isEmpty() && !v.pop3Password.isEmpty(), v.smtpServer, v.smtpAuth, false);
        // An empty id means the insert failed; the message's "%s" becomes the database's last
        // error.
        if (InsertAccount(database(), account, code).isEmpty()) {
            QString text = GetString(48226);
            text.replace(QStringLiteral("%s"), database().lastError());
            ShowInformation(this, text);
        } else {
            emit mailAccountAdded(account.incomingId);
        }
    }
}

bool TFrmMain::runLoginDialog() {
    // Returns false when the dialog is cancelled; otherwise it returns what OpenSession returns.
    TFrmLogin login(this);
    // The open session ends completely while the main connection still reaches its knowledge base:
    // its edits are saved (or dropped) there, never written into the next one.
    login.setBeforeSwitch([this] { return leaveSession(); });
    if (login.exec() != QDialog::Accepted) return false;
    return OpenSession(login.catalogueName());
}

bool TFrmMain::leaveSession() {
    // With no session there is nothing to leave. Otherwise each guard runs in order, and the first
    // that returns false keeps the session open and stops the switch.
    if (!sessionOpen_) return true;
    for (const auto& guard : sessionGuards_)
        if (!guard()) return false;
    CloseSession();
    return true;
}

void TFrmMain::WMRestApp() {
    // A window that is open but not active is minimized and shown again, to bring it to the front;
    // a minimized one only needs showNormal.
    if (isMinimized()) {
        showNormal();
    } else if (!isActiveWindow()) {
        showMinimized();
        showNormal();
    }
    raise();
    activateWindow();
}

void TFrmMain::ApplyLanguage() {
    // Font first: a size that is not a number leaves the size, the menus' font and the red label alone.
    QFont f = QApplication::font();
    QFont title = f;
    title.setPointSize(12);
    lblTitle_->setFont(title);
    bool ok = false;
    // For example, "10" gives 10 points. An empty text, "x" or "0" leaves the fonts as they were.
    const int size = GetString(43102).trimmed().toInt(&ok);
    if (ok && size > 0) {
        f.setPointSize(size);
        setFont(f);
        // The menu bar keeps the application font rather than the window's new size.
        menuBar()->setFont(QApplication::font());
        lblTitle_->setFont(title);
    }
    // Called with the window's font whether or not the size changed.
    SetMainWindowFont(font());
    captions_.apply();
    bookmarks_->captions().apply();
    status_[4]->setText(sessionOpen_ ? GetString(40306) + u':' + CurrentUser().name : QString());
    if (!sessionOpen_) treeCaption_->setText(GetString(40307));
    // The panel's caption until a node is opened, then the node's.
    const QString titleText = currentCaption_.isEmpty() ? GetString(40339) : currentCaption_;
    lblTitle_->setText(QStringLiteral("  ") + titleText);
    lblTitle_->setAccessibleName(PlainCaption(titleText));
    for (TStatusPanel* panel : status_)
        panel->relabel();
    // A tool bar too long for the window ends in a button that shows the rest; it has no caption.
    for (QToolBar* tb : toolBars_)
        if (auto* more = tb->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
            more->setAccessibleName(
                GetString(kMoreCommandsText).replace(QStringLiteral("%s"), PlainCaption(tb->windowTitle())));
    // Panel 0 falls back to the ready message when it is empty or no session is open.
    if (status_[0]->text().isEmpty() || !sessionOpen_) status_[0]->setMessage([] { return GetString(40302); });
    tabMain_->setAccessibleName(PlainCaption(GetString(40201)));
    tabEdit_->setAccessibleName(PlainCaption(GetString(40204)));
    tabProperty_->setAccessibleName(PlainCaption(GetString(41163)));
    viewer_->setAccessibleName(PlainCaption(GetString(40204)));
    // The menu visibility is worked out again for the current tab.
    updateMenusForTab(tabEdit_->currentIndex());
    emit languageChanged();
}

QWidget* TFrmMain::reportLanguageProblem(const QString& path) {
    // The box is not modal and deletes itself on close. The returned pointer lets the caller keep
    // track of it.
    auto* box = new QMessageBox(QMessageBox::Information, GetString(43017),
                                GetString(40749).replace(QStringLiteral("%s"), path), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("MessageLanguage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    return box;
}

void TFrmMain::buildLanguageMenu() {
    QMenu* m = menu(QStringLiteral("btnlanguage"));
    languageGroup_ = new QActionGroup(this);
    languageGroup_->setExclusive(true);
    const QStringList files = ResourceManager().languageFiles();
    // Each action's number is its index in languageFiles() at build time. It is checked when its
    // file name equals the stored language.
    for (int i = 0; i < files.size(); ++i) {
        const QString name = ResourceManager().GetLanguageName(files[i]);
        auto* a = m->addAction(name);
        a->setObjectName(QStringLiteral("btnLanguage%1").arg(i));
        a->setData(i);
        a->setCheckable(true);
        a->setChecked(QFileInfo(files[i]).fileName() == RuntimeSettings().language);
        languageGroup_->addAction(a);
        connect(a, &QAction::triggered, this, [this, i] { changeLanguage(i); });
    }
}

void TFrmMain::changeLanguage(int index) {
    const QStringList files = ResourceManager().languageFiles();
    // The list is fetched again and the index checked, so an index outside it does nothing.
    if (index < 0 || index >= files.size()) return;
    ResourceManager().LoadLanguage(files[index]);
    // Only the file name is stored; buildLanguageMenu compares against file names.
    RuntimeSettings().language = QFileInfo(files[index]).fileName();
    // Marks the action also when the change did not come from the menu.
    if (languageGroup_ && index < languageGroup_->actions().size())
        languageGroup_->actions().at(index)->setChecked(true);
    ApplyLanguage();
}

void TFrmMain::buildSkinMenu() {
    QMenu* m = menu(QStringLiteral("btnSkin"));
    skinGroup_ = new QActionGroup(this);
    skinGroup_->setExclusive(true);
    const QDir dir(programDirectory() + QStringLiteral("skins"));
    const QString current = RuntimeSettings().skinFile.isEmpty()
                                ? programDirectory() + QStringLiteral("skins/xp_blue.xskn")
                                : RuntimeSettings().skinFile;
    int i = 0;
    // Hidden and system files are listed too. Only .xskn and .mskn files are kept, in any case, so
    // "Blue.XSKN" counts.
    for (const QString& file : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        const QString ext = QFileInfo(file).suffix().toLower();
        if (ext != QStringLiteral("xskn") && ext != QStringLiteral("mskn")) continue;
        auto* a = m->addAction(file);
        a->setObjectName(QStringLiteral("btnSkin%1").arg(i++));
        a->setCheckable(true);
        // Compared as full paths, so the setting must hold the same path that dir.filePath gives.
        a->setChecked(dir.filePath(file) == current);
        skinGroup_->addAction(a);
        connect(a, &QAction::triggered, this, [this, a] {
            const QString path = programDirectory() + QStringLiteral("skins/") + a->text();
            // Choosing the skin already in force does nothing.
            if (path == skinInForce_) return;
            applySkin(path);
            RuntimeSettings().skinFile = path;
        });
    }
    m->addSeparator();
    m->addAction(command(QStringLiteral("btnRemoveSkin")));
}

void TFrmMain::applySkin(const QString& path) {
    QString sheet;
    // A missing or unreadable file gives an empty sheet. That clears the application style sheet
    // and leaves skinInForce_ empty.
    if (!path.isEmpty() && path != QStringLiteral("<CancelSkin>")) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) sheet = QString::fromUtf8(f.readAll());
    }
    // Pictures named in a skin are found beside it.
    sheet.replace(QStringLiteral("url(\"./"), QStringLiteral("url(\"") + QFileInfo(path).absolutePath() + u'/');
    qApp->setStyleSheet(sheet);
    skinInForce_ = sheet.isEmpty() ? QString() : path;
}

void TFrmMain::saveLayout() {
    QSaveFile f(ToolBarLayoutPath());
    // Nothing is written when the home folder cannot be made. QSaveFile replaces the old file only
    // on commit.
    if (!ensureHomeFolder() || !f.open(QIODevice::WriteOnly)) return;
    QDataStream out(&f);
    out << kLayoutMagic << saveState();
    f.commit();
}

void TFrmMain::restoreLayout() {
    QFile f(ToolBarLayoutPath());
    if (!f.open(QIODevice::ReadOnly)) return;
    QDataStream in(&f);
    quint32 magic = 0;
    QByteArray state;
    in >> magic >> state;
    // A wrong magic value or a short read leaves the tool bars as built.
    if (magic == kLayoutMagic && in.status() == QDataStream::Ok) restoreState(state);
}

bool TFrmMain::newKnowledgeBase() {
    TFrmDataLink dialog(TFrmDataLink::Create, this);
    // Returns false when the dialog is cancelled or the knowledge base is not created, when the
    // offer is declined, and when the open fails or is cancelled.
    if (dialog.exec() != QDialog::Accepted || !dialog.createKnowledgeBase()) return false;
    // Created and listed: offer to go there now, logged in as its administrator.
    if (!AskYesNo(this, GetString(40707) + QStringLiteral("\n\n") + GetString(40783))) return false;
    TMainData& data = MainData();
    const QString name = dialog.entry().nameText();
    const OpenResult r =
        OpenKnowledgeBase(data.acGlint, data.catalogue, name, dialog.adminCode(), true, false,
                          RuntimeSettings().rememberLogin, dialog.adminPassword(), [this] { return leaveSession(); });
    if (r.status == OpenStatus::Cancelled) return false;
    if (!r.ok()) {
        ShowInformation(this, OpenMessage(r, dialog.adminCode()));
        return false;
    }
    return OpenSession(name);
}

TFrmWelcome* TFrmMain::welcomeWindow() const {
    return welcome_.data();
}

void TFrmMain::showWelcome() {
    // The welcome window is made on the first call and shown again on later ones.
    if (!welcome_) {
        welcome_ = new TFrmWelcome(this);
        connect(welcome_, &TFrmWelcome::linkActivated, this, [this](int tag) {
            // Tag 0 opens the getting-started help and tag 3 the user settings. Every tag is
            // passed on through welcomeLinkActivated.
            if (tag == 0) ShowHelpTopic(GetString(41006) + QStringLiteral(".htm"));
            if (tag == 3 && sessionOpen_ && TfrmUserSet::run(this, database())) emit userSettingsChanged();
            emit welcomeLinkActivated(tag);
        });
    }
    welcome_->present();
}

void TFrmMain::closeEvent(QCloseEvent* e) {
    // Once shut down, closing is accepted at once.
    if (shutDown_) {
        e->accept();
        return;
    }
    // An unattended close skips both the question and the guards. Any guard that returns false
    // keeps the window open.
    if (!unattended_ && confirmExit_ && !AskYesNo(this, GetString(40323))) {
        e->ignore();
        return;
    }
    for (const auto& guard : closeGuards_) {
        if (unattended_) break;
        if (!guard()) {
            e->ignore();
            return;
        }
    }
    // Hidden tool bars come back, so the saved layout never loses one for good.
    for (QToolBar* tb : toolBars_)
        tb->setVisible(true);
    // The settings are saved before the event is accepted.
    shutdown();
    e->accept();
}

void TFrmMain::closeUnattended() {
    if (shutDown_ || unattended_) return;
    // The flag is set before closingUnattended goes out, so the close that follows asks nothing.
    unattended_ = true;
    emit closingUnattended();
    finishUnattended(0);
}

void TFrmMain::finishUnattended(int tries) {
    // A question or a wait that is open runs in a loop of its own: it ends first, and the close runs
    // from the main loop, so no caller finds its window gone under it. A dialog that will not go is
    // given about ten seconds.
    constexpr int kTries = 200;
    // 200 tries at 50 ms each is the roughly ten seconds. After that the window closes even if a
    // dialog or inner event loop remains.
    if (tries < kTries) {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        }
        // A loop level above 1 means some caller is still waiting in a nested event loop.
        if (QApplication::activeModalWidget() || QThread::currentThread()->loopLevel() > 1) {
            QTimer::singleShot(50, this, [this, tries] { finishUnattended(tries + 1); });
            return;
        }
    }
    close();
    emit closedUnattended();
}

void TFrmMain::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    // Only normal-state bounds are recorded, so maximized or full-screen geometry never replaces
    // them.
    if (windowState() == Qt::WindowNoState) normalBounds_ = geometry();
}

void TFrmMain::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    if (windowState() == Qt::WindowNoState) normalBounds_ = geometry();
}

void TFrmMain::shutdown() {
    // shutDown_ makes this run once, whether from closeEvent or from the destructor.
    if (shutDown_) return;
    shutDown_ = true;
    emit shuttingDown();
    TRuntimeReg& reg = RuntimeSettings();
    // The index width is saved only while the panel is visible, so a hidden panel keeps its last
    // width.
    if (pnlIndex_->isVisible()) reg.indexWidth = pnlIndex_->width();
    // A maximized or full-screen window saves its normal bounds. If those are not valid, the last
    // normal-state bounds from the move and resize events are used.
    QRect r = (isMaximized() || isFullScreen()) ? normalGeometry() : geometry();
    if (!r.isValid()) r = normalBounds_;
    reg.left = r.left();
    reg.top = r.top();
    reg.width = r.width();
    reg.height = r.height();
    // Only maximized is remembered; full screen is saved as 0.
    reg.windowState = isMaximized() ? 1 : 0;
    saveLayout();
    SaveSettings();
    if (sessionOpen_) {
        // Listeners get sessionClosing, but the rest of CloseSession does not run here.
        emit sessionClosing();
        sessionOpen_ = false;
    }
    // The temporary folder is removed last, after everything else is saved.
    RemoveTempFolder();
}

} // namespace zel
