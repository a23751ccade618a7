/*
 * Builds the search tab and the result view of the main window, and drives searches through the
 * session's engines. SerachAllText() turns the form into criteria, starts an engine and connects
 * its signals; these fill the result list, the progress bar and the page store, and the end of the
 * search copies the engine's results so that stepPage() can make later pages on demand. The result
 * view loads an HTML shell once and afterwards swaps only the contents of its results div by
 * script, tracking the load in shellLoading_, resultShell_, shellBody_ and wantedBody_.
 * openSession() and closeSession() bind the panel to one knowledge base, and closing stops the
 * workers and clears every result, because node ids name other nodes in another base.
 */
#include "search/ui/TSearchPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "base/Strings.h"
#include "editor/DocumentState.h"
#include "editor/ui/TDocumentPane.h"
#include "platform/Database.h"
#include "search/SearchText.h"
#include "search/TSearchSession.h"
#include "shell/ui/AccessibleNames.h"
#include "shell/ui/TFrmMain.h"
#include "store/DocumentUnlocks.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TfrmSelectNode.h"
#include "tree/ui/TreeAsk.h"
#include "tree/ui/TvMain.h"

namespace zel {

namespace {

// String id passed to GetString() for the status text shown while the index builder reports a
// build.
constexpr int kBuildingIndexText = 41402;
// The date fields are filled with this format and dateOf() parses with it, so any text that is not
// a real date gives an invalid QDate.
const QLatin1StringView kDateFormat("yyyy/MM/dd");
// Marks a result link in the page HTML. acceptNavigationRequest() takes the node id from what
// follows it, and openResult() builds node URLs from the same text.
const QLatin1StringView kResultPrefix("link://document/");

// The result view: its own pages run no script; a click on a result link opens the node instead of
// navigating, and nothing else leaves the page.
class TSearchResultPage : public QWebEnginePage {
public:
    // open is kept and called with the node id of each clicked result link.
    TSearchResultPage(std::function<void(const QString&)> open, QObject* parent)
        : QWebEnginePage(parent), open_(std::move(open)) {
        settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        settings()->setAttribute(QWebEngineSettings::AutoLoadImages, false);
    }

protected:
    // Link clicks are never followed. A result link whose prefix matches, ignoring case, hands its
    // id to open_. Other navigations pass only for the main frame and only for a data, about or
    // empty URL.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (type == NavigationTypeLinkClicked) {
            const QString target = url.toString();
            if (target.startsWith(kResultPrefix, Qt::CaseInsensitive)) {
                const QString id = target.mid(kResultPrefix.size()).section(u'/', 0, 0);
                if (!id.isEmpty()) open_(id);
            }
            // Returning false for every clicked link, whether it is a result or not, keeps the
            // view on the results page.
            return false;
        }
        // Only the pages this panel writes (setHtml) are shown.
        return isMainFrame && (url.scheme() == QLatin1StringView("data") || url.isEmpty() ||
                               url.scheme() == QLatin1StringView("about"));
    }

private:
    std::function<void(const QString&)> open_;
};

// Makes a date field that takes digits in the yyyy/MM/dd layout. It starts at today's date and is
// at least as wide as a full date plus its margins, frames and some slack.
QLineEdit* dateEdit(QWidget* parent, const QString& name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setInputMask(QStringLiteral("9999/99/99; "));
    e->setText(QDate::currentDate().toString(kDateFormat));
    // Room for a whole date, whatever the font.
    const QMargins m = e->textMargins();
    e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("0000/00/00")) + m.left() + m.right() +
                       4 * e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, e) + 8);
    return e;
}

} // namespace

// A collapsible section: a checkable header button above a body widget. The header starts checked,
// which means open, and toggling it rolls the body up or down through setRolledUp().
TRollUpPanel::TRollUpPanel(QWidget* parent) : QWidget(parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    header_ = new QToolButton(this);
    header_->setCheckable(true);
    header_->setChecked(true);
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setArrowType(Qt::DownArrow);
    header_->setAutoRaise(true);
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    body_ = new QWidget(this);
    v->addWidget(header_);
    v->addWidget(body_);
    connect(header_, &QToolButton::toggled, this, [this](bool open) { setRolledUp(!open); });
}

// The body's hidden state is what counts; the header's check state is kept in step with it.
bool TRollUpPanel::isRolledUp() const {
    return body_->isHidden();
}

// Can be called directly or from the header's toggled signal. The check state is set only when it
// disagrees with the body, so a call coming from a toggle finds them equal and the signal does not
// loop back.
void TRollUpPanel::setRolledUp(bool up) {
    body_->setHidden(up);
    header_->setArrowType(up ? Qt::RightArrow : Qt::DownArrow);
    if (header_->isChecked() == up) header_->setChecked(!up);
}

// Builds both pages into the frame's widgets and adds the hidden progress bar to the status bar.
// It then applies the captions and fills the search box from the history file with no entry
// selected. Captions, accessible names and the page label are made again whenever the frame's
// language changes.
TSearchPanel::TSearchPanel(TFrmMain& frame, TTreePanel& tree, TDocumentPane* pane)
    : QObject(&frame), frame_(frame), tree_(tree), pane_(pane), historyPath_(SearchHistoryPath()) {
    buildSearchPage(frame.searchPage());
    buildResultPage(frame.searchResultPage());
    SearchBar = new QProgressBar(&frame);
    SearchBar->setObjectName(QStringLiteral("SearchBar"));
    SearchBar->setRange(0, 100);
    SearchBar->setMaximumWidth(160);
    SearchBar->hide();
    frame.statusBar()->addPermanentWidget(SearchBar);
    // Runs after both build calls, which name the widgets and string ids that captions_ sets the
    // texts for.
    captions_.apply();
    nameUncaptioned();
    history_ = ReadSearchHistory(historyPath_);
    edtSearch->addItems(history_);
    // With -1 the editable box stays empty instead of showing the newest history entry.
    edtSearch->setCurrentIndex(-1);
    updatePageLabel();
    updateEnabling();
    connect(&frame, &TFrmMain::languageChanged, this, [this] {
        captions_.apply();
        nameUncaptioned();
        updatePageLabel();
    });
}

// Names the widgets that have no caption of their own. It runs at start and on each language
// change, so the names follow the language.
void TSearchPanel::nameUncaptioned() {
    SetAccessibleCaption(edtSearch, GetString(40207));
    edtSearch->lineEdit()->setPlaceholderText(GetString(40207));
    edtSearchNode->setAccessibleName(PlainCaption(GetString(41401)));
    // The button shows "..." and opens the node chooser: it is named after that window.
    btnSearchNode->setAccessibleName(PlainCaption(GetString(40539)));
    TvSearch->setAccessibleName(PlainCaption(GetString(40202)));
    SearchEdit->setAccessibleName(PlainCaption(GetString(40202)));
    if (SearchBar) SearchBar->setAccessibleName(PlainCaption(GetString(41186)));
}

// Creates the panel, owned by the frame, and ties it to the frame's sessions. Each opened session
// rebinds it, closing or shutdown stops its workers, and shutdown also writes the history. When a
// session is already open, the panel binds to it at once.
TSearchPanel* AttachSearch(TFrmMain& frame, TTreePanel& tree, TDocumentPane* pane) {
    auto* panel = new TSearchPanel(frame, tree, pane);
    QObject::connect(&frame, &TFrmMain::sessionOpened, panel,
                     [panel](Database& db, const QString&) { panel->openSession(db); });
    QObject::connect(&frame, &TFrmMain::sessionClosing, panel, [panel] { panel->closeSession(); });
    QObject::connect(&frame, &TFrmMain::shuttingDown, panel, [panel] {
        panel->closeSession();
        panel->writeHistory();
    });
    if (frame.sessionOpen()) panel->openSession(frame.database());
    return panel;
}

// writeHistory() runs here as well, so the history reaches the file even if shuttingDown was never
// emitted.
TSearchPanel::~TSearchPanel() {
    // The window's widgets may be gone by now: only the workers and the file.
    if (session_) session_->stopAll();
    session_.reset();
    writeHistory();
}

// Fills the search tab with the search box and its Search and Stop buttons, the rollable range and
// condition sections, and the result list. The page's own vertical layout is reused when it has
// one.
void TSearchPanel::buildSearchPage(QWidget* page) {
    QWidget* w = page;
    auto* v = qobject_cast<QVBoxLayout*>(page->layout());
    if (!v) v = new QVBoxLayout(page);

    auto* row = new QHBoxLayout;
    edtSearch = new QComboBox(w);
    edtSearch->setObjectName(QStringLiteral("edtSearch"));
    edtSearch->setEditable(true);
    // NoInsert: entries are added only by SerachAllText(), which keeps history_ in step with the
    // box.
    edtSearch->setInsertPolicy(QComboBox::NoInsert);
    edtSearch->setMaxCount(2000);
    edtSearch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    btnSearch = new QPushButton(w);
    btnSearch->setObjectName(QStringLiteral("btnSearch"));
    btnStop = new QPushButton(w);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    // Stays disabled until onScanStarted(), once rows are actually being read.
    btnStop->setEnabled(false);
    captions_.text(btnSearch, 40208);
    captions_.text(btnStop, 41187);
    row->addWidget(edtSearch, 1);
    row->addWidget(btnSearch);
    row->addWidget(btnStop);
    v->addLayout(row);

    pnlRange = new TRollUpPanel(w);
    pnlRange->setObjectName(QStringLiteral("pnlRange"));
    captions_.text(pnlRange->header(), 41025);
    auto* rv = new QVBoxLayout(pnlRange->body());
    rv->setContentsMargins(8, 0, 0, 0);
    chkContent = new QCheckBox(pnlRange->body());
    chkContent->setObjectName(QStringLiteral("chkContent"));
    chkFullName = new QCheckBox(pnlRange->body());
    chkFullName->setObjectName(QStringLiteral("chkFullName"));
    chkFullName->setChecked(true);
    chkKavrel = new QCheckBox(pnlRange->body());
    chkKavrel->setObjectName(QStringLiteral("chkKavrel"));
    chkKavrel->setChecked(true);
    chkKavrel->setEnabled(false);
    chkInternet = new QCheckBox(pnlRange->body());
    chkInternet->setObjectName(QStringLiteral("chkInternet"));
    chkInternet->setEnabled(false);
    chkSearchNode = new QCheckBox(pnlRange->body());
    chkSearchNode->setObjectName(QStringLiteral("chkSearchNode"));
    captions_.text(chkContent, 40209);
    captions_.text(chkFullName, 41400);
    captions_.text(chkKavrel, 40210);
    captions_.text(chkInternet, 40211);
    captions_.text(chkSearchNode, 41401);
    auto* nodeRow = new QHBoxLayout;
    // Read-only: the subtree is chosen only through the "..." button, and "/" goes with
    // subtreeRoot_ "0", as closeSession() resets them.
    edtSearchNode = new QLineEdit(QStringLiteral("/"), pnlRange->body());
    edtSearchNode->setObjectName(QStringLiteral("edtSearchNode"));
    edtSearchNode->setReadOnly(true);
    btnSearchNode = new QPushButton(QStringLiteral("..."), pnlRange->body());
    btnSearchNode->setObjectName(QStringLiteral("btnSearchNode"));
    btnSearchNode->setMaximumWidth(32);
    nodeRow->addWidget(edtSearchNode, 1);
    nodeRow->addWidget(btnSearchNode);
    for (QWidget* c :
         {static_cast<QWidget*>(chkContent), static_cast<QWidget*>(chkFullName), static_cast<QWidget*>(chkKavrel),
          static_cast<QWidget*>(chkInternet), static_cast<QWidget*>(chkSearchNode)})
        rv->addWidget(c);
    rv->addLayout(nodeRow);
    v->addWidget(pnlRange);

    pnlCondition = new TRollUpPanel(w);
    pnlCondition->setObjectName(QStringLiteral("pnlCondition"));
    captions_.text(pnlCondition->header(), 40593);
    auto* cv = new QVBoxLayout(pnlCondition->body());
    cv->setContentsMargins(8, 0, 0, 0);
    chkCase = new QCheckBox(pnlCondition->body());
    chkCase->setObjectName(QStringLiteral("chkCase"));
    captions_.text(chkCase, 41191);
    cv->addWidget(chkCase);
    // Adds a check box and two labelled date fields for one date condition; the reference
    // parameters let each call fill its own member pointers. The panel filters the fields' events,
    // so leaving a field with an invalid date reaches checkDateEdit().
    auto dateRange = [&](QCheckBox*& check, const QString& name, int ident, QLineEdit*& begin, QLineEdit*& end,
                         const QString& beginName, const QString& endName) {
        check = new QCheckBox(pnlCondition->body());
        check->setObjectName(name);
        captions_.text(check, ident);
        cv->addWidget(check);
        // One row per date: side by side, the two fields do not fit the narrow index panel.
        auto* r = new QGridLayout;
        auto* lb = new QLabel(pnlCondition->body());
        auto* le = new QLabel(pnlCondition->body());
        begin = dateEdit(pnlCondition->body(), beginName);
        end = dateEdit(pnlCondition->body(), endName);
        captions_.field(lb, begin, 40215);
        captions_.field(le, end, 40216);
        r->addWidget(lb, 0, 0);
        r->addWidget(begin, 0, 1);
        r->addWidget(le, 1, 0);
        r->addWidget(end, 1, 1);
        r->setColumnStretch(1, 1);
        cv->addLayout(r);
        begin->installEventFilter(this);
        end->installEventFilter(this);
    };
    dateRange(chkCreateDate, QStringLiteral("chkCreateDate"), 40213, edtBeginCreateDate, edtEndCreateDate,
              QStringLiteral("edtBeginCreateDate"), QStringLiteral("edtEndCreateDate"));
    dateRange(chkLastDate, QStringLiteral("chkLastDate"), 40214, edtBeginLastDate, edtEndLastDate,
              QStringLiteral("edtBeginLastDate"), QStringLiteral("edtEndLastDate"));
    auto* ownerRow = new QHBoxLayout;
    auto* lo = new QLabel(pnlCondition->body());
    edtOwner = new QLineEdit(pnlCondition->body());
    edtOwner->setObjectName(QStringLiteral("edtOwner"));
    captions_.field(lo, edtOwner, 40437);
    ownerRow->addWidget(lo);
    ownerRow->addWidget(edtOwner, 1);
    cv->addLayout(ownerRow);
    v->addWidget(pnlCondition);

    // Result list with caption, address and node id columns. onResultItem() reads the id from
    // column 2 and the address from column 1, so the column order matters.
    TvSearch = new QTreeWidget(w);
    TvSearch->setObjectName(QStringLiteral("TvSearch"));
    TvSearch->setColumnCount(3);
    TvSearch->setRootIsDecorated(false);
    TvSearch->setUniformRowHeights(true);
    TvSearch->setColumnWidth(0, 200);
    TvSearch->setColumnWidth(1, 250);
    TvSearch->setColumnWidth(2, 120);
    captions_.header(TvSearch, 0, 41192);
    captions_.header(TvSearch, 1, 40465);
    captions_.header(TvSearch, 2, 40242);
    v->addWidget(TvSearch, 1);

    // The Search button and Enter in the box both start a search. The three range check boxes
    // switch their fields on and off.
    connect(btnSearch, &QPushButton::clicked, this, &TSearchPanel::SerachAllText);
    connect(btnStop, &QPushButton::clicked, this, &TSearchPanel::stop);
    connect(edtSearch->lineEdit(), &QLineEdit::returnPressed, this, &TSearchPanel::SerachAllText);
    connect(btnSearchNode, &QPushButton::clicked, this, &TSearchPanel::chooseSubtree);
    for (QCheckBox* c : {chkSearchNode, chkCreateDate, chkLastDate})
        connect(c, &QCheckBox::toggled, this, &TSearchPanel::updateEnabling);
    connect(TvSearch, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { onResultItem(item); });
}

// Fills the result tab: a title row with the page label and the Prev and Next buttons, above a web
// view whose page turns link clicks into calls to openResult().
void TSearchPanel::buildResultPage(QWidget* page) {
    auto* v = qobject_cast<QVBoxLayout*>(page->layout());
    if (!v) v = new QVBoxLayout(page);
    PnlSearchTitle = new QWidget(page);
    PnlSearchTitle->setObjectName(QStringLiteral("PnlSearchTitle"));
    auto* h = new QHBoxLayout(PnlSearchTitle);
    h->setContentsMargins(4, 2, 4, 2);
    lblSearchPage = new QLabel(PnlSearchTitle);
    lblSearchPage->setObjectName(QStringLiteral("lblSearchPage"));
    btnPrev = new QPushButton(PnlSearchTitle);
    btnPrev->setObjectName(QStringLiteral("btnPrev"));
    btnNextSearch = new QPushButton(PnlSearchTitle);
    btnNextSearch->setObjectName(QStringLiteral("btnNextSearch"));
    captions_.text(btnPrev, 41312);
    captions_.text(btnNextSearch, 41313);
    h->addWidget(lblSearchPage, 1);
    h->addWidget(btnPrev);
    h->addWidget(btnNextSearch);
    v->addWidget(PnlSearchTitle);
    SearchEdit = new QWebEngineView(page);
    SearchEdit->setObjectName(QStringLiteral("SearchEdit"));
    SearchEdit->setContextMenuPolicy(Qt::NoContextMenu);
    SearchEdit->setPage(new TSearchResultPage(
        [this](const QString& id) {
            // Not from inside the navigation callback: opening may ask questions and load pages.
            QMetaObject::invokeMethod(
                this, [this, id] { openResult(id); }, Qt::QueuedConnection);
        },
        SearchEdit));
    // A load this panel did not start puts another page into the view: ours is loaded again next time.
    connect(SearchEdit, &QWebEngineView::loadStarted, this, [this] {
        if (!shellLoading_) resultShell_ = false;
    });
    connect(SearchEdit, &QWebEngineView::loadFinished, this, [this](bool ok) {
        if (!shellLoading_) {
            resultShell_ = false;
            return;
        }
        shellLoading_ = false;
        resultShell_ = ok;
        // A failed shell load leaves resultShell_ false, so the next showBody() loads the shell
        // again. A body asked for during the load, which differs from the one built into the
        // shell, is put in by script at once.
        if (ok && wantedBody_ != shellBody_) showBody(wantedBody_);
    });
    v->addWidget(SearchEdit, 1);
    connect(btnPrev, &QPushButton::clicked, this, [this] { stepPage(false); });
    connect(btnNextSearch, &QPushButton::clicked, this, [this] { stepPage(true); });
}

// Only the subtree button and the date fields follow their check boxes; edtSearchNode is read-only
// and is left as it is.
void TSearchPanel::updateEnabling() {
    btnSearchNode->setEnabled(chkSearchNode->isChecked());
    edtBeginCreateDate->setEnabled(chkCreateDate->isChecked());
    edtEndCreateDate->setEnabled(chkCreateDate->isChecked());
    edtBeginLastDate->setEnabled(chkLastDate->isChecked());
    edtEndLastDate->setEnabled(chkLastDate->isChecked());
}

// Binds the panel to one knowledge base. Any previous session is closed first, and the new session
// gets the database's connection string. The progress interval is set before the builder starts,
// so its first slice already uses it.
void TSearchPanel::openSession(Database& db) {
    closeSession();
    db_ = &db;
    session_ = std::make_unique<TSearchSession>(db.connectionString());
    connect(session_->indexBuilder(), &TSearchIndexBuilder::buildingChanged, this, &TSearchPanel::onBuildingChanged);
    session_->indexBuilder()->setProgressInterval(indexProgressMs_);
    session_->startIndexBuilder();
}

// Disconnects first, so nothing the stopping workers still send reaches the panel, and then stops
// and drops them. A search cut off this way gets its end handling here, because its searchFinished
// can no longer arrive. The index status text is cleared for the same reason.
void TSearchPanel::closeSession() {
    if (!session_) return;
    if (TSearchEngine* e = session_->currentSearch()) e->disconnect(this);
    session_->indexBuilder()->disconnect(this);
    session_->stopAll();
    session_.reset();
    db_ = nullptr;
    if (running_) {
        running_ = nullptr;
        onSearchFinished();
    }
    onBuildingChanged(false);
    // Results name nodes by id: in the next knowledge base the same ids are other nodes. The subtree
    // chosen to search in belongs to this one too.
    TvSearch->clear();
    pages_.clear();
    results_.clear();
    updatePageLabel();
    showBody(QString());
    subtreeRoot_ = QStringLiteral("0");
    edtSearchNode->setText(QStringLiteral("/"));
}

// Switches to another history file and replaces the in-memory list and the box's entries with what
// that file holds; entries of the old path that were never written are dropped.
void TSearchPanel::setHistoryPath(const QString& path) {
    historyPath_ = path;
    history_ = ReadSearchHistory(path);
    edtSearch->clear();
    edtSearch->addItems(history_);
    edtSearch->setCurrentIndex(-1);
}

// False when no path is set; otherwise the result of writing the file.
bool TSearchPanel::writeHistory() const {
    return !historyPath_.isEmpty() && WriteSearchHistory(historyPath_, history_);
}

// Gives an invalid QDate for text that is not a real date, such as a month of 13.
QDate TSearchPanel::dateOf(const QLineEdit* edit) {
    return QDate::fromString(edit->text(), kDateFormat);
}

// Shows html as the result body. With the shell loaded, it swaps only the results div's contents
// by script. Otherwise it loads the shell with the body built in. During a shell load it only
// records the wish, and loadFinished applies it, so the latest call always wins.
void TSearchPanel::showBody(const QString& html) {
    wantedBody_ = html;
    if (shellLoading_) return; // the load's end shows the wanted body
    if (!resultShell_) {
        loadResultShell();
        return;
    }
    // JSON quoting makes the text a plain script string; innerHTML never runs scripts.
    const QByteArray quoted = QJsonDocument(QJsonArray{html}).toJson(QJsonDocument::Compact);
    // Scrolling to the top shows each new page from its start, as a fresh load would.
    const QString script = QStringLiteral("(function(){var l=document.getElementById('zelresults');if(!l)return false;"
                                          "l.innerHTML=%1[0];window.scrollTo(0,0);return true;})()")
                               .arg(QString::fromUtf8(quoted));
    SearchEdit->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld);
}

// shellBody_ records the body the shell was loaded with, so loadFinished can tell whether a later
// showBody() asked for another one. setHtml() loads through a data URL, which TSearchResultPage
// lets through.
void TSearchPanel::loadResultShell() {
    shellLoading_ = true;
    shellBody_ = wantedBody_;
    SearchEdit->setHtml(QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body><div id=\"zelresults\">") +
                        shellBody_ + QStringLiteral("</div></body></html>"));
}

// Called after every change of the pages or of the language. The label text also becomes the
// accessible caption, so the new page number is announced.
void TSearchPanel::updatePageLabel() {
    lblSearchPage->setText(pages_.label());
    SetAccessibleCaption(lblSearchPage, lblSearchPage->text());
}

// Starts a search from the form. It locks the input, records the text in the history and builds
// criteria with lazy pages. It then hands them to a new engine of the session, whose signals pass
// on only while that engine is the current one.
void TSearchPanel::SerachAllText() {
    if (running_) return; // the button is disabled while a search runs
    pages_.clear();
    updatePageLabel();
    const QString text = edtSearch->currentText().trimmed();
    // Empty text or no open session starts nothing, but the old pages and their label are already
    // cleared.
    if (text.isEmpty() || !session_) return;
    showBody(OpeningDataHtml());
    btnSearch->setEnabled(false);
    edtSearch->setEnabled(false);
    TvSearch->clear();
    started_.start();
    frame_.statusPanel(0)->setMessage([] { return GetString(40337); });
    frame_.statusPanel(1)->setMessage([] { return GetString(40335) + u':'; });
    // A new text goes to the top of the box, and beyond 1000 entries the bottom one is removed
    // first. A text already in the history keeps its place.
    if (!history_.contains(text)) {
        AddToSearchHistory(history_, text);
        if (edtSearch->count() > 1000) edtSearch->removeItem(edtSearch->count() - 1);
        edtSearch->insertItem(0, text);
    }
    edtSearch->setEditText(text);
    frame_.documentTabs()->setCurrentIndex(TabSearch);

    TSearchCriteria c;
    c.text = text;
    c.includeFullName = chkFullName->isChecked();
    c.includeContent = chkContent->isChecked();
    c.restrictByModified = chkLastDate->isChecked();
    c.modifiedBegin = dateOf(edtBeginLastDate);
    c.modifiedEnd = dateOf(edtEndLastDate);
    c.owner = edtOwner->text().trimmed();
    c.restrictByCreated = chkCreateDate->isChecked();
    c.createdBegin = dateOf(edtBeginCreateDate);
    c.createdEnd = dateOf(edtEndCreateDate);
    c.matchCase = chkCase->isChecked();
    c.subtreeRoot = subtreeRoot_;
    c.restrictToSubtree = chkSearchNode->isChecked();
    c.unlockedDocuments = UnlockedDocuments();
    // Kept so that firstWord() can find the word to look for when a result is opened, even after
    // the box has changed.
    lastText_ = text;
    lastMatchCase_ = c.matchCase;
    // The first page and the count come as soon as they are known; the other pages when shown.
    c.lazyPages = true;
    // stepPage() makes later pages with these same criteria, so they match what the search found.
    lastCriteria_ = c;
    results_.clear();

    TSearchEngine* e = session_->newSearch(std::move(c));
    running_ = e;
    // A search stopped before this one may still deliver queued signals: only the current one counts.
    auto current = [this, e] { return session_ && session_->currentSearch() == e && running_ == e; };
    connect(e, &TSearchEngine::scanStarted, this, [this, current] {
        if (current()) onScanStarted();
    });
    connect(e, &TSearchEngine::progressVisible, this, [this, current](bool on) {
        if (current()) onProgressVisible(on);
    });
    connect(e, &TSearchEngine::progressPosition, this, [this, current](int p) {
        if (current()) onProgressPosition(p);
    });
    connect(e, &TSearchEngine::resultFound, this,
            [this, current](int n, qint64 id, const QString& caption, const QString& address) {
                if (current()) onResultFound(n, id, caption, address);
            });
    connect(e, &TSearchEngine::pageFlushed, this, [this, current](const QString& html) {
        if (current()) onPageFlushed(html);
    });
    connect(e, &TSearchEngine::searchFinished, this, [this, current, e](int, bool) {
        if (!current()) return;
        // The engine is done with its results once it reports the end.
        results_ = e->results();
        // The page count rounds up: 23 results at 10 per page give (23 + 9) / 10 = 3 pages. The
        // two pages not flushed stay empty for stepPage() to make.
        pages_.setCount(int((results_.size() + TSearchEngine::kPageSize - 1) / TSearchEngine::kPageSize));
        updatePageLabel();
        onSearchFinished();
    });
    // Emitted before start(), so receivers can connect to the engine before it runs.
    emit searchStarting(e);
    e->start();
}

// Blocks until the current search has ended and its queued signals have been handled; does nothing
// when no search runs.
void TSearchPanel::stop() {
    if (!running_) return;
    // The QPointer becomes null if the engine is deleted while events are pumped, which also ends
    // the loop.
    QPointer<TSearchEngine> e = running_;
    e->stop();
    // Pump until the end-of-search handler ran, so the signals queued meanwhile are all served.
    while (running_ == e && e)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (running_ == e) { // the engine went away without its last signal
        running_ = nullptr;
        onSearchFinished();
    }
}

// Stop becomes available only once rows are read, and the body switches to the searching text.
void TSearchPanel::onScanStarted() {
    btnStop->setEnabled(true);
    showBody(SearchingHtml());
}

// Resets to 0 on each show or hide, so a search never starts at the previous one's position.
void TSearchPanel::onProgressVisible(bool visible) {
    SearchBar->setValue(0);
    SearchBar->setVisible(visible);
}

// Positions that arrive while the bar is hidden are dropped.
void TSearchPanel::onProgressPosition(int position) {
    if (SearchBar->isVisible()) SearchBar->setValue(position);
}

// Rows are appended in the order the results arrive, so the list follows the result numbers.
void TSearchPanel::onResultFound(int, qint64 id, const QString& caption, const QString& address) {
    auto* item = new QTreeWidgetItem(TvSearch);
    item->setText(0, caption);
    item->setText(1, address);
    item->setText(2, QString::number(id));
}

// Only the search's first page is shown as it arrives. Later flushed pages are stored until Next
// reaches them.
void TSearchPanel::onPageFlushed(const QString& html) {
    const bool first = pages_.add(html);
    updatePageLabel();
    if (first) showCurrentPage();
}

// The common end of a search, reached from searchFinished, from stop() when the engine vanished,
// and from closeSession(). It shows the time since started_, or 0 if no search ever started, and
// shows the no-results body when no page came. running_ is cleared last, so the loop in stop()
// ends only after all of this.
void TSearchPanel::onSearchFinished() {
    btnSearch->setEnabled(true);
    edtSearch->setEnabled(true);
    btnStop->setEnabled(false);
    SearchBar->hide();
    const qint64 elapsed = started_.isValid() ? started_.elapsed() : 0;
    frame_.statusPanel(1)->setMessage([elapsed] { return SearchTimeText(elapsed); });
    frame_.statusPanel(0)->setMessage([] { return GetString(40302); });
    if (pages_.count() == 0) showBody(NoResultsHtml());
    running_ = nullptr;
}

void TSearchPanel::showCurrentPage() {
    showBody(pages_.currentHtml());
    updatePageLabel();
}

// A page not made yet is built from results_ with lastCriteria_. Page index 2 takes results 20 to
// 29, or only 20 to 22 when there are 23. Without an open database the page stays empty.
void TSearchPanel::stepPage(bool next) {
    // A fresh page load starts at the top of the body.
    if (!pages_.step(next)) return;
    const int page = pages_.current();
    if (!pages_.made(page) && db_)
        pages_.setPage(page, TSearchEngine::PageHtml(
                                 *db_, lastCriteria_,
                                 results_.mid(qsizetype(page) * TSearchEngine::kPageSize, TSearchEngine::kPageSize)));
    showCurrentPage();
}

// Opens the node chooser at the current root. A cancel keeps the old choice, and an empty path
// means the root, which is shown as "/".
void TSearchPanel::chooseSubtree() {
    if (!db_) return;
    const std::optional<TfrmSelectNode::Choice> choice =
        TfrmSelectNode::choose(*db_, subtreeRoot_, frame_.searchPage());
    if (!choice) return;
    subtreeRoot_ = choice->id;
    edtSearchNode->setText(choice->path.isEmpty() ? QStringLiteral("/") : choice->path);
}

// Installed only on the four date fields, whose date is checked when they lose focus. The event is
// always passed on to the base class.
bool TSearchPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        for (QLineEdit* e : {edtBeginCreateDate, edtEndCreateDate, edtBeginLastDate, edtEndLastDate})
            if (watched == e) checkDateEdit(e);
    }
    return QObject::eventFilter(watched, event);
}

// A field that does not hold a real date gets a message and is reset to today's date, with the
// focus put back in it.
void TSearchPanel::checkDateEdit(QLineEdit* edit) {
    if (checkingDate_ || dateOf(edit).isValid()) return;
    // The message box takes the focus away again; do not check twice.
    checkingDate_ = true;
    Ask().inform(frame_.searchPage(), GetString(40324));
    edit->setText(QDate::currentDate().toString(kDateFormat));
    edit->setFocus();
    checkingDate_ = false;
}

// Double-click on a result row. The node that is already current is not opened again.
void TSearchPanel::onResultItem(QTreeWidgetItem* item) {
    if (!item) return;
    const QString id = item->text(2);
    if (id.isEmpty() || id == tree_.currentId()) return;
    openResult(id, item->text(1));
}

// The first word to include from the last search's text, split with that search's case setting;
// empty when there is none.
QString TSearchPanel::firstWord() const {
    const SearchWords w = SplitSearchWords(lastText_, lastMatchCase_);
    return w.include.value(0);
}

// Selects the node in the tree and opens it when the tree has it. Otherwise it asks the tree to
// open the node by id, passing a link URL built from the address when one is given. Only when the
// node really opened does the panel switch tabs and look for the first search word in the viewer:
// at once without a document pane, otherwise when the pane next reports a loaded document.
void TSearchPanel::openResult(const QString& id, const QString& address) {
    if (id.isEmpty() || !db_) return;
    bool opened = false;
    if (tree_.tree()->selectNode(id)) {
        tree_.openItem(tree_.tree()->currentItem());
        opened = tree_.currentId() == id;
    } else {
        const QString url = address.isEmpty() ? QString() : QStringLiteral("link://document/") + address;
        opened = tree_.openNode(id, url);
    }
    if (!opened) return;
    frame_.documentTabs()->setCurrentIndex(TabNormal);
    const QString word = firstWord();
    auto find = [this, id, word] { showWord(id, word, 5); };
    if (!word.isEmpty()) {
        if (pane_) {
            // The word is looked for once the document is in the viewer.
            auto* once = new QObject(this);
            connect(pane_, &TDocumentPane::documentLoaded, once, [find, once](bool) {
                find();
                once->deleteLater();
            });
        } else {
            find();
        }
    }
    // Reached only when the node really opened.
    emit resultOpened(id);
}

// Searches the viewer for the word. If there is no match and the same node is still current, it
// tries again 100 ms later, up to triesLeft more times; 5 from openResult() gives about half a
// second. It then reports the match count, and it reports at once when another node has become
// current.
void TSearchPanel::showWord(const QString& id, const QString& word, int triesLeft) {
    frame_.viewBrowser()->findText(word, {}, [this, id, word, triesLeft](const QWebEngineFindTextResult& r) {
        if (r.numberOfMatches() == 0 && triesLeft > 0 && tree_.currentId() == id) {
            QTimer::singleShot(100, this, [this, id, word, triesLeft] { showWord(id, word, triesLeft - 1); });
            return;
        }
        emit wordShown(id, r.numberOfMatches());
    });
}

// Status panel 4 shows the building text only while the builder reports a full build. False, which
// closeSession() also sends, clears the panel.
void TSearchPanel::onBuildingChanged(bool building) {
    if (building)
        frame_.statusPanel(4)->setMessage([] { return GetString(kBuildingIndexText); });
    else
        frame_.statusPanel(4)->clear();
}

} // namespace zel
