/*
 * Provides the import and export progress dialogs, the folder import wizard and the wiring of the
 * frame's exchange commands. TExchangeRun starts one worker thread on its first show; the thread
 * opens its own Database from the stored connection string and calls the subclass's work().
 * Progress and the final failure list come back to the window thread through queued invocations.
 * TFrmImportData and TFrmExportFile fill in work() with import or export calls, chosen by setters
 * made before exec(). TFrmImportFolder scans a folder on the thread pool and lets the user untick
 * entries, and AttachExchange binds the commands, which ask for paths through a replaceable
 * chooser.
 */
#include "exchange/ui/TFrmImportData.h"
#include "exchange/ui/TFrmDataIO.h"
#include "exchange/ui/TFrmImportZEL.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "base/Strings.h"
#include "exchange/ui/TFrmImportChm.h"
#include "exchange/ui/TFrmImportOE.h"
#include "exchange/ui/TFrmOpenPiceture.h"
#include "platform/CodePage.h"
#include "platform/Database.h"
#include "shell/ui/Captions.h"
#include "shell/ui/TFrmMain.h"
#include "store/Nodes.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TvMain.h"

namespace zel {

namespace {

// Puts value in place of each "%s"; a text without one gets the value appended after a space, e.g.
// "Failed" and "a.htm" give "Failed a.htm".
QString formatted(int ident, const QString& value) {
    QString text = GetString(ident);
    return text.contains(QStringLiteral("%s")) ? text.replace(QStringLiteral("%s"), value) : text + u' ' + value;
}

// Sets the text only on a button or a label; other widgets keep theirs. Every widget gets the
// accessible name from PlainCaption of the same text.
void caption(QWidget* w, int ident) {
    const QString text = GetString(ident);
    if (auto* b = qobject_cast<QPushButton*>(w))
        b->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
    w->setAccessibleName(PlainCaption(text));
}

// A function-local static, so the default exists on first use and SetExchangeChooser can overwrite
// it for all later calls. In the folder case a cancelled choice (empty path) gives an empty list,
// and a chosen folder gives a one-element list.
ExchangeChooser& chooser() {
    static ExchangeChooser c = [](QWidget* parent, const QString& title, const QString& filter, bool folder) {
        if (folder) {
            const QString dir = ChooseFolder(parent, title, QString());
            return dir.isEmpty() ? QStringList() : QStringList{dir};
        }
        return ChooseOpenFiles(parent, title, QString(), filter);
    };
    return c;
}

} // namespace

// Replaces the chooser used by the import commands, the wizard's Browse button and ExchangeChoose;
// save boxes still go through ChooseSaveFile.
void SetExchangeChooser(ExchangeChooser c) {
    chooser() = std::move(c);
}

QStringList ExchangeChoose(QWidget* parent, const QString& title, const QString& filter, bool folder) {
    return chooser()(parent, title, filter, folder);
}

// --- The run dialog ------------------------------------------------------------------------------

TExchangeRun::TExchangeRun(QWidget* parent, int captionIdent) : QDialog(parent) {
    setWindowTitle(GetString(captionIdent));
    auto* layout = new QVBoxLayout(this);
    lblFileMsg = new QLabel(this);
    lblFileMsg->setObjectName(QStringLiteral("lblFileMsg"));
    lblFileMsg->setMinimumWidth(420);
    lblFileMsg->setTextFormat(Qt::PlainText);
    pbdata = new QProgressBar(this);
    pbdata->setObjectName(QStringLiteral("pbdata"));
    pbdata->setAccessibleName(GetString(captionIdent));
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    // The accessible name is the 41350 text up to its first '%', trimmed, so the placeholder part
    // is left out.
    Memo->setAccessibleName(GetString(41350).section(u'%', 0, 0).trimmed());
    // Memo and btnExport stay hidden until done() has failure lines to show.
    Memo->hide();
    btnExport = new QPushButton(this);
    btnExport->setObjectName(QStringLiteral("btnExport"));
    caption(btnExport, 40012);
    btnExport->hide();
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    caption(btnCancel, 43003);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnExport);
    buttons->addWidget(btnCancel);
    layout->addWidget(lblFileMsg);
    layout->addWidget(pbdata);
    layout->addWidget(Memo);
    layout->addLayout(buttons);
    // Cancel goes through reject(), which only raises the cancel flag while the run is going.
    connect(btnCancel, &QPushButton::clicked, this, &TExchangeRun::reject);
    connect(btnExport, &QPushButton::clicked, this, &TExchangeRun::saveList);
}

// Starts the worker only on the first show; later shows do nothing. The worker opens a separate
// Database from a copy of connection_. If opening fails, that error becomes the only failure line
// and work() is not called.
void TExchangeRun::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (started_) return;
    started_ = true;
    const QString conn = connection_;
    thread_ = QThread::create([this, conn] {
        Database db;
        QStringList failures;
        if (!db.open(conn))
            failures << db.lastError();
        else
            failures = work(db, cancel_);
        // done() is queued to the dialog's thread, so all widget changes happen there and never on
        // the worker.
        QMetaObject::invokeMethod(
            this, [this, failures] { done(failures); }, Qt::QueuedConnection);
    });
    // As a child of the dialog, the QThread object is deleted together with it.
    thread_->setParent(this);
    thread_->start();
}

// Callable from the worker: the update is queued to the window thread. A total of 0 or less gives
// the bar a maximum of 1, and done is capped at the maximum. For example, done 7 with total 5
// shows 5 of 5, and done 3 with total 0 shows a full bar. An empty text leaves the message line
// unchanged.
void TExchangeRun::report(int done, int total, const QString& text) {
    QMetaObject::invokeMethod(
        this,
        [this, done, total, text] {
            pbdata->setMaximum(std::max(1, total));
            pbdata->setValue(std::min(done, std::max(1, total)));
            if (!text.isEmpty()) lblFileMsg->setText(text);
        },
        Qt::QueuedConnection);
}

void TExchangeRun::reject() {
    // Escape and Cancel both arrive here. Before done() runs, the dialog stays open and the button
    // is disabled, so the flag is raised once.
    if (!finished_) {
        // Stops after the file at hand; the dialog closes when the worker has ended.
        cancel_ = true;
        btnCancel->setEnabled(false);
        return;
    }
    QDialog::reject();
}

// Runs on the window thread with the worker's list. Waiting on the thread makes sure it has ended
// before finished_ lets reject() close the dialog. An empty list accepts at once. Otherwise the
// list is shown with the Export button, and Cancel is re-enabled under the 40657 caption so it now
// closes.
void TExchangeRun::done(const QStringList& failures) {
    if (thread_) thread_->wait();
    finished_ = true;
    failures_ = failures;
    pbdata->setValue(pbdata->maximum());
    if (failures.isEmpty()) {
        accept();
        return;
    }
    Memo->setPlainText(failures.join(u'\n'));
    Memo->show();
    btnExport->show();
    btnCancel->setEnabled(true);
    caption(btnCancel, 40657);
    adjustSize();
}

// Writes the shown list as UTF-16 LE text with a BOM through QSaveFile, so an existing file is
// replaced only when commit succeeds. A failed open, write or commit shows the save file's error
// string; a cancelled save box does nothing.
void TExchangeRun::saveList() {
    const QString file = ChooseSaveFile(this, QString(), GetString(41351));
    if (file.isEmpty()) return;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(encodeUtf16LeWithBom(Memo->toPlainText())) < 0 || !out.commit())
        QMessageBox::warning(this, windowTitle(), out.errorString());
}

// --- Import --------------------------------------------------------------------------------------

TFrmImportData::TFrmImportData(Database& db, QStringList paths, ImportOptions options, QWidget* parent)
    : TExchangeRun(parent, 40542), paths_(std::move(paths)), options_(std::move(options)) {
    setObjectName(QStringLiteral("TFrmImportData"));
    // Every run dialog sets connection_ before it is shown, since the worker opens its own
    // Database from it.
    connection_ = db.connectionString();
    lblFileMsg->setText(GetString(40542));
}

// Works on a copy of the options with the cancel flag and a progress callback added. Each path
// shows as "<40542 text> : path", and an empty path keeps the message line as it was.
QStringList TFrmImportData::work(Database& db, const std::atomic<bool>& cancel) {
    ImportOptions o = options_;
    o.cancel = &cancel;
    o.progress = [this](int done, int total, const QString& path) {
        report(done, total, path.isEmpty() ? QString() : GetString(40542) + QStringLiteral(" : ") + path);
    };
    // With a wizard scan set, only the first path is used and ImportScanned works from the kept
    // items. Otherwise ImportPaths takes every path. The failure lines are the error, the
    // warnings, one line per row that is not ok, then the notes.
    result_ = scan_ && !paths_.isEmpty() ? ImportScanned(db, paths_.first(), *scan_, o) : ImportPaths(db, paths_, o);
    QStringList failures;
    if (!result_.error.isEmpty()) failures << result_.error;
    failures << result_.warnings;
    for (const ImportRow& r : result_.rows)
        if (!r.ok) failures << formatted(41350, r.path) + QStringLiteral(": ") + r.message;
    for (const QString& n : result_.notes)
        failures << formatted(48401, n);
    return failures;
}

void TFrmImportData::setScanned(const QString& folder, ScanResult scan) {
    // Called before exec(), because work() reads paths_ and scan_ on the worker thread; the folder
    // becomes the only path.
    paths_ = {folder};
    scan_ = std::move(scan);
}

// --- Export --------------------------------------------------------------------------------------

TFrmExportFile::TFrmExportFile(Database& db, QStringList nodeIds, QString folder, ExportFormat format, QWidget* parent)
    : TExchangeRun(parent, format == ExportFormat::Html ? 40559 : 40560), ids_(std::move(nodeIds)),
      folder_(std::move(folder)), format_(format) {
    setObjectName(QStringLiteral("TFrmExportFile"));
    connection_ = db.connectionString();
    lblFileMsg->setText(GetString(40568));
}

// One of three exports runs, chosen by the setters. A help file is built when setChm gave a path;
// otherwise the single page is written when setDocument gave a file; otherwise ExportDoc or
// ExportNodes writes into folder_, as setWord chose. Progress passes a total of 0, so the bar is
// full from the first item and only the message line changes.
QStringList TFrmExportFile::work(Database& db, const std::atomic<bool>& cancel) {
    ExportOptions o;
    o.format = format_;
    o.cancel = &cancel;
    o.progress = [this](int done, const QString& caption) {
        report(done, 0, GetString(format_ == ExportFormat::Html ? 40563 : 40565) + caption);
    };
    // One question per run, asked on the window's thread.
    o.ask = [this](const QString& path) {
        ExistingFile answer = ExistingFile::Cancel;
        // BlockingQueuedConnection holds the worker until the box is answered, which is why answer
        // can live on the worker's stack and be captured by reference. ask is therefore only
        // called from the worker.
        QMetaObject::invokeMethod(
            this,
            [this, path, &answer] {
                const auto b = QMessageBox::question(this, windowTitle(), formatted(48400, path),
                                                     QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
                // Yes replaces, No skips, and any other answer cancels.
                answer = b == QMessageBox::Yes  ? ExistingFile::Replace
                         : b == QMessageBox::No ? ExistingFile::Skip
                                                : ExistingFile::Cancel;
            },
            Qt::BlockingQueuedConnection);
        return answer;
    };
    o.skip = skip_;
    QStringList failures;
    if (!chmPath_.isEmpty()) {
        ChmOptions c;
        c.title = chmTitle_;
        c.defaultTopic = chmDefault_;
        c.fullText = chmFullText_;
        c.favorites = chmFavorites_;
        c.cancel = &cancel;
        c.skip = skip_;
        // The help file is one file: replacing it is the one question of the run.
        if (QFileInfo::exists(chmPath_)) c.overwrite = o.ask(chmPath_) == ExistingFile::Replace;
        // The help export fills result_ from its pages report, so the row and problem lines below
        // cover it as well; its own failure adds one line naming chmPath_.
        const ChmResult r = ExportChm(db, ids_, chmPath_, c);
        result_ = r.pages;
        if (!r.ok) failures << formatted(40562, chmPath_) + QStringLiteral(": ") + r.error;
    } else if (!documentFile_.isEmpty()) {
        DocumentExport how;
        how.flat = flat_;
        how.replacePage = true;
        // ids_.value(0) gives an empty id when no node was passed; how.replacePage reflects that
        // the save box already agreed to replacing the file.
        result_ = ExportDocument(db, ids_.value(0), documentFile_, how, o);
    } else {
        result_ = word_ ? ExportDoc(db, ids_, folder_, o) : ExportNodes(db, ids_, folder_, o);
    }
    if (!result_.error.isEmpty()) failures << result_.error;
    for (const ExportRow& r : result_.rows)
        if (!r.ok) failures << formatted(40562, r.path) + QStringLiteral(": ") + r.message;
    failures << result_.problems;
    return failures;
}

void TFrmExportFile::setChm(const QString& chmPath, const QString& title) {
    chmPath_ = chmPath;
    chmTitle_ = title;
}

void TFrmExportFile::setChmOptions(const QString& defaultTopic, bool fullText, bool favorites) {
    chmDefault_ = defaultTopic;
    chmFullText_ = fullText;
    chmFavorites_ = favorites;
}

// --- Folder import -----------------------------------------------------------------------------

namespace {
// The row order matches kTypeMasks index by index. The constructor pairs row i with mask i, and
// types() maps a ticked row i back to that row's ImportType list.
const QList<std::pair<int, QList<ImportType>>>& typeRows() {
    static const QList<std::pair<int, QList<ImportType>>> rows{
        {40627, {ImportType::Html}}, {41170, {ImportType::Mht}}, {40628, {ImportType::Txt}},
        {41169, {ImportType::Pic}},  {40630, {ImportType::Doc}},
    };
    return rows;
}
const char16_t* const kTypeMasks[] = {u"*.htm;*.html;*.Shtml", u"*.eml;*.mht", u"*.txt;*.pas;*.c;*.cpp;*.h;*.hpp",
                                      u"*.jpg;*.bmp;*.gif;*.jpeg;*.ico;*.png", u"*.doc;*.rtf"};
} // namespace

TFrmImportFolder::TFrmImportFolder(QWidget* parent)
    : QDialog(parent), watcher_(new QFutureWatcher<ScanResult>(this)), stop_(std::make_shared<std::atomic<bool>>()) {
    setObjectName(QStringLiteral("TFrmImportFolder"));
    setWindowTitle(GetString(41178));
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);
    pages = new QStackedWidget(this);
    auto* first = new QWidget(pages);
    auto* firstLayout = new QVBoxLayout(first);
    firstLayout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    edtPath = new QLineEdit(first);
    edtPath->setObjectName(QStringLiteral("edtPath"));
    edtPath->setAccessibleName(GetString(41178));
    auto* browse = new QPushButton(QStringLiteral("..."), first);
    browse->setObjectName(QStringLiteral("btnBrowse"));
    browse->setAccessibleName(GetString(41178));
    row->addWidget(edtPath);
    row->addWidget(browse);
    chkChildFolder = new QCheckBox(GetString(48403), first);
    chkChildFolder->setObjectName(QStringLiteral("chkChildFolder"));
    chkChildFolder->setAccessibleName(PlainCaption(GetString(48403)));
    chkChildFolder->setChecked(true);
    TvNode = new QTreeWidget(first);
    TvNode->setObjectName(QStringLiteral("TvNode"));
    TvNode->setAccessibleName(GetString(41176));
    TvNode->setRootIsDecorated(false);
    TvNode->setHeaderLabels({GetString(41176), GetString(41177)});
    for (qsizetype i = 0; i < typeRows().size(); ++i) {
        auto* item = new QTreeWidgetItem(TvNode, {GetString(typeRows()[i].first), QString::fromUtf16(kTypeMasks[i])});
        // Only the word-file row starts unticked.
        item->setCheckState(0, typeRows()[i].second.contains(ImportType::Doc) ? Qt::Unchecked : Qt::Checked);
    }
    TvNode->resizeColumnToContents(0);
    firstLayout->addLayout(row);
    firstLayout->addWidget(chkChildFolder);
    firstLayout->addWidget(TvNode);
    auto* second = new QWidget(pages);
    auto* secondLayout = new QVBoxLayout(second);
    secondLayout->setContentsMargins(0, 0, 0, 0);
    tvFile = new QTreeWidget(second);
    tvFile->setObjectName(QStringLiteral("tvFile"));
    tvFile->setAccessibleName(GetString(48800));
    tvFile->setHeaderHidden(true);
    StatusBar = new QStatusBar(second);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setAccessibleName(GetString(48801));
    StatusBar->setSizeGripEnabled(false);
    secondLayout->addWidget(tvFile);
    secondLayout->addWidget(StatusBar);
    pages->addWidget(first);
    pages->addWidget(second);

    auto* buttons = new QHBoxLayout;
    btnPrevious = new QPushButton(this);
    btnPrevious->setObjectName(QStringLiteral("btnPrevious"));
    caption(btnPrevious, 40746);
    btnPrevious->hide();
    btnNext = new QPushButton(this);
    btnNext->setObjectName(QStringLiteral("btnNext"));
    caption(btnNext, 40747);
    btnNext->setDefault(true);
    auto* cancel = new QPushButton(this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    caption(cancel, 43003);
    buttons->addStretch();
    buttons->addWidget(btnPrevious);
    buttons->addWidget(btnNext);
    buttons->addWidget(cancel);
    layout->addWidget(pages);
    layout->addLayout(buttons);
    connect(btnNext, &QPushButton::clicked, this, &TFrmImportFolder::next);
    connect(btnPrevious, &QPushButton::clicked, this, &TFrmImportFolder::previous);
    connect(cancel, &QPushButton::clicked, this, &TFrmImportFolder::reject);
    // Browse asks for a folder through the replaceable chooser; a cancelled choice leaves the
    // typed path as it is.
    connect(browse, &QPushButton::clicked, this, [this] {
        const QStringList dir = chooser()(this, GetString(41178), QString(), true);
        if (!dir.isEmpty()) edtPath->setText(dir.first());
    });
    // The end of every scan calls showScan, which ignores results that are no longer wanted.
    connect(watcher_, &QFutureWatcher<ScanResult>::finished, this, &TFrmImportFolder::showScan);
}

TFrmImportFolder::~TFrmImportFolder() {
    // Stops and waits for a running scan before the watcher and the widgets are destroyed.
    stopScan();
}

QString TFrmImportFolder::folder() const {
    return edtPath->text().trimmed();
}
bool TFrmImportFolder::subfolders() const {
    return chkChildFolder->isChecked();
}
void TFrmImportFolder::setFolder(const QString& path) {
    edtPath->setText(path);
}

QSet<ImportType> TFrmImportFolder::types() const {
    QSet<ImportType> out;
    for (int i = 0; i < TvNode->topLevelItemCount() && i < typeRows().size(); ++i)
        if (TvNode->topLevelItem(i)->checkState(0) == Qt::Checked)
            for (ImportType t : typeRows()[i].second)
                out.insert(t);
    return out;
}

void TFrmImportFolder::accept() {
    // Any accept() request goes through next(). On page one it starts a scan, and the dialog
    // closes only on page two once a scan has been shown.
    next();
}

void TFrmImportFolder::reject() {
    stopScan();
    QDialog::reject();
}

void TFrmImportFolder::stopScan() {
    if (!watcher_->isRunning()) return;
    // The scan looks at the flag before every entry: waiting for it is short.
    stop_->store(true);
    watcher_->waitForFinished();
}

// On page two, Next is the finish button. On page one an empty folder is refused with a message.
// Otherwise any earlier scan is stopped, the old result is cleared, and page two opens with Next
// disabled until showScan enables it.
void TFrmImportFolder::next() {
    if (pages->currentIndex() == 1) {
        // Finish, once the tree shows what the scan found.
        if (scanned_) QDialog::accept();
        return;
    }
    if (folder().isEmpty()) {
        QMessageBox::information(this, windowTitle(), GetString(41172));
        return;
    }
    stopScan();
    scanned_ = false;
    scan_ = {};
    scannedFolder_ = folder();
    tvFile->clear();
    pages->setCurrentIndex(1);
    btnPrevious->show();
    btnNext->setEnabled(false);
    caption(btnNext, 40657);
    // A new flag for each scan. stopScan left the old flag raised, and showScan ignores a raised
    // flag, so reusing it would hide the new result. The old scan keeps its own shared pointer.
    stop_ = std::make_shared<std::atomic<bool>>(false);
    ScanOptions so;
    so.types = types();
    so.subfolders = subfolders();
    // The status line follows the scan a few times a second, not at every entry.
    QPointer<QStatusBar> bar = StatusBar;
    auto shown = std::make_shared<QElapsedTimer>();
    shown->start();
    so.visiting = [bar, shown](const QString& path) {
        // Returns at once when less than 100 ms have passed since the last shown path. For
        // example, entries at 30, 60 and 90 ms show nothing, and the one at 120 ms shows. The
        // timer is shared, so every copy of so keeps one clock.
        if (shown->elapsed() < 100) return;
        shown->restart();
        // Queued to the status bar's thread; the QPointer drops the message if the bar was deleted
        // in the meantime.
        QMetaObject::invokeMethod(
            bar,
            [bar, path] {
                if (bar) bar->showMessage(path);
            },
            Qt::QueuedConnection);
    };
    const std::shared_ptr<std::atomic<bool>> stop = stop_;
    const QString path = scannedFolder_;
    // mutable lets the lambda set cancel on its own copy of so. Capturing stop keeps the flag
    // alive for as long as the scan runs.
    watcher_->setFuture(QtConcurrent::run([path, so, stop]() mutable {
        so.cancel = stop.get();
        return ScanFolder(path, so);
    }));
}

void TFrmImportFolder::previous() {
    // Stops the scan and goes back to page one. scanned_ is reset, so Next on page two cannot
    // finish with an earlier result.
    stopScan();
    scanned_ = false;
    pages->setCurrentIndex(0);
    btnPrevious->hide();
    btnNext->setEnabled(true);
    caption(btnNext, 40747);
}

namespace {
// Builds one ticked row per ScanItem, recursing into folders. Folders are auto-tristate, so
// unticking one file shows its folder partly ticked. Row i under a parent matches item i of the
// list, which keptItems relies on.
void addScanItems(QTreeWidget* tree, QTreeWidgetItem* parent, const QList<ScanItem>& items) {
    const QIcon folderIcon = tree->style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon fileIcon = tree->style()->standardIcon(QStyle::SP_FileIcon);
    for (const ScanItem& s : items) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        item->setText(0, QDir::toNativeSeparators(s.path));
        item->setIcon(0, s.folder ? folderIcon : fileIcon);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | (s.folder ? Qt::ItemIsAutoTristate : Qt::NoItemFlags));
        item->setCheckState(0, Qt::Checked);
        if (s.folder) addScanItems(tree, item, s.children);
    }
}

// The items still ticked (or partly ticked folders with what is ticked in them), in the scan's order.
QList<ScanItem> keptItems(const QList<ScanItem>& items, const QTreeWidgetItem* parent, const QTreeWidget* tree,
                          QSet<QString>& folders) {
    // Walks rows and items side by side by index and stops at the shorter of the two. An unticked
    // row is dropped. A folder keeps only its kept children and is dropped when none remain; a
    // folder holding only an empty subfolder is dropped along with it. Otherwise the folder's
    // cleaned path goes into folders.
    QList<ScanItem> out;
    const int count = parent ? parent->childCount() : tree->topLevelItemCount();
    for (int i = 0; i < count && i < items.size(); ++i) {
        const QTreeWidgetItem* item = parent ? parent->child(i) : tree->topLevelItem(i);
        if (item->checkState(0) == Qt::Unchecked) continue;
        ScanItem s = items[i];
        if (s.folder) {
            s.children = keptItems(items[i].children, item, tree, folders);
            if (s.children.isEmpty()) continue;
            folders.insert(QDir::cleanPath(s.path));
        }
        out.push_back(std::move(s));
    }
    return out;
}
} // namespace

void TFrmImportFolder::showScan() {
    // A scan stopped by Previous, or one replaced by a newer scan, shows nothing.
    if (pages->currentIndex() != 1 || stop_->load() || !watcher_->isFinished()) return;
    // The result is read only after the checks above pass, so a stopped or stale scan never
    // reaches scan_.
    scan_ = watcher_->result();
    StatusBar->clearMessage();
    tvFile->clear();
    if (scan_.items.isEmpty()) {
        auto* none = new QTreeWidgetItem(tvFile, {u'<' + GetString(41179) + u'>'});
        // The placeholder is only enabled: it cannot be selected or ticked. keptItems never
        // reaches it, because scan_.items is empty.
        none->setFlags(Qt::ItemIsEnabled);
    } else {
        addScanItems(tvFile, nullptr, scan_.items);
        tvFile->expandAll();
    }
    scanned_ = true;
    btnNext->setEnabled(true);
}

// Empty until a scan has been shown. The chosen folder always counts as kept, so skips directly
// inside it stay. Any other skipped entry stays only when its parent directory, as QFileInfo::path
// gives it, equals the cleaned path of a kept folder.
ScanResult TFrmImportFolder::selection() const {
    ScanResult out;
    if (!scanned_) return out;
    QSet<QString> folders{QDir::cleanPath(scannedFolder_)};
    out.items = keptItems(scan_.items, nullptr, tvFile, folders);
    for (const ScanSkip& s : scan_.skipped)
        if (folders.contains(QFileInfo(s.path).path())) out.skipped.push_back(s);
    return out;
}

// --- Commands ------------------------------------------------------------------------------------

void AttachExchange(TFrmMain& frame, TTreePanel& tree) {
    struct ImportCommand {
        const char16_t* name;
        int captionIdent;
        QSet<ImportType> types;
        const char16_t* masks;
    };
    // A null masks marks the folder command, which opens the wizard instead of a file chooser.
    const QList<ImportCommand> imports{
        {u"btnText", 40628, {ImportType::Txt}, u"*.txt *.pas *.c *.cpp *.h *.hpp"},
        {u"btnHTML", 40627, {ImportType::Html}, u"*.htm *.html *.shtml"},
        {u"btnsingle", 41170, {ImportType::Mht}, u"*.eml *.mht"},
        {u"btnImage", 41169, {ImportType::Pic}, u"*.jpg *.bmp *.gif *.jpeg *.ico *.png"},
        {u"btnWord", 40630, {ImportType::Doc}, u"*.doc *.rtf"},
        {u"btnFile", 41166, DefaultImportTypes(), nullptr},
    };
    // The commands work while a session is open.
    const auto follow = [&frame, &tree](QAction* a) {
        // Enabled now if a session or a database is open, then kept in step with the frame's
        // session signals.
        a->setEnabled(frame.sessionOpen() || tree.database());
        QObject::connect(&frame, &TFrmMain::sessionOpened, a, [a] { a->setEnabled(true); });
        QObject::connect(&frame, &TFrmMain::sessionClosed, a, [a] { a->setEnabled(false); });
    };
    // After a run, refreshes the parent's row and, when it is expanded, reloads its children so
    // the new nodes appear. Nothing happens if the parent is no longer in the tree.
    const auto afterImport = [&tree](const QString& parent) {
        TvMain* tv = tree.tree();
        if (QTreeWidgetItem* item = tv->findItem(parent)) {
            tv->updateItem(item);
            if (item->isExpanded()) tv->reloadChildren(item);
        }
    };
    for (const ImportCommand& c : imports) {
        QAction* a = frame.command(QString::fromUtf16(c.name));
        if (!a) continue;
        follow(a);
        // c and afterImport are copied into the handler, while frame and tree are captured by
        // reference and must outlive the actions.
        QObject::connect(a, &QAction::triggered, &frame, [&frame, &tree, c, afterImport] {
            Database* db = tree.database();
            const QString parent = tree.currentId();
            // Nothing runs without a database and a selected node.
            if (!db || parent.isEmpty()) return;
            const bool folder = c.masks == nullptr;
            if (folder) {
                TFrmImportFolder wizard(&frame);
                if (wizard.exec() != QDialog::Accepted) return;
                ImportOptions o;
                o.parentId = parent;
                o.types = wizard.types();
                o.subfolders = wizard.subfolders();
                // The wizard's selection takes the place of a second scan: setScanned makes work()
                // call ImportScanned with the kept items.
                TFrmImportData dialog(*db, {wizard.folder()}, o, &frame);
                dialog.setScanned(wizard.folder(), wizard.selection());
                dialog.exec();
                afterImport(parent);
                return;
            }
            const QString title = GetString(folder ? 41178 : 40011) + (folder ? QString() : GetString(c.captionIdent));
            const QString masks = folder ? QString() : QString::fromUtf16(c.masks);
            // The filter uses the chooser's "Description|mask;mask" form with spaces in the masks
            // turned into semicolons, e.g. "*.eml *.mht" becomes "*.eml;*.mht".
            const QStringList paths = chooser()(
                &frame, title,
                folder ? QString() : GetString(c.captionIdent) + u'|' + QString(masks).replace(u' ', u';'), folder);
            if (paths.isEmpty()) return;
            ImportOptions o;
            o.parentId = parent;
            o.types = c.types;
            TFrmImportData dialog(*db, paths, o, &frame);
            dialog.exec();
            afterImport(parent);
        });
    }
    if (QAction* a = frame.command(QStringLiteral("btnCHM"))) {
        follow(a);
        QObject::connect(a, &QAction::triggered, &frame, [&frame, &tree, afterImport] {
            Database* db = tree.database();
            const QString parent = tree.currentId();
            if (!db || parent.isEmpty()) return;
            const QStringList paths = chooser()(&frame, GetString(40011) + GetString(40629),
                                                GetString(40629) + QStringLiteral("|*.chm"), false);
            if (paths.isEmpty()) return;
            ChmImportOptions o;
            o.parentId = parent;
            // Only the first chosen file is imported.
            TFrmImportChm dialog(*db, paths.first(), o, true, &frame);
            dialog.exec();
            afterImport(parent);
        });
    }
    // "HTML File": the selected document alone as a page chosen by the user, its resources beside it.
    if (QAction* a = frame.command(QStringLiteral("btnextHtml"))) {
        follow(a);
        QObject::connect(a, &QAction::triggered, &frame, [&frame, &tree] {
            Database* db = tree.database();
            const QString node = tree.currentId();
            // Besides an empty id, the node id "0" is refused too.
            if (!db || node.isEmpty() || node == QStringLiteral("0")) return;
            // The save box starts in the home folder with the node's caption made file-safe, plus
            // ".htm".
            const QString start =
                QDir::homePath() + u'/' + SafeExportName(GetNodeCaption(*db, node)) + QStringLiteral(".htm");
            const QString masks = QStringLiteral("*.htm;*.html;*.Shtml");
            const QString file = ChooseSaveFile(&frame, start, formatted(40650, GetString(40623)),
                                                u'(' + masks + QStringLiteral(")|") + masks);
            if (file.isEmpty()) return;
            // The export folder is the chosen file's directory, and setDocument sends work() down
            // the single-page path with flat set to false.
            TFrmExportFile dialog(*db, {node}, QFileInfo(file).absolutePath(), ExportFormat::Html, &frame);
            dialog.setDocument(file, false);
            dialog.exec();
        });
    }
    // Another file knowledge base's nodes copied under the selected node.
    if (QAction* a = frame.command(QStringLiteral("btnZEL"))) {
        follow(a);
        QObject::connect(a, &QAction::triggered, &frame, [&frame, &tree, afterImport] {
            Database* db = tree.database();
            const QString parent = tree.currentId();
            if (!db || parent.isEmpty()) return;
            const QStringList files =
                chooser()(&frame, formatted(40654, GetString(40621)),
                          QStringLiteral("Kavrel") + GetString(40632) + QStringLiteral("(*.skm)|*.skm"), false);
            if (files.isEmpty()) return;
            // The tree refreshes only when RunZelImport returns true.
            if (RunZelImport(&frame, *db, parent, files.first())) afterImport(parent);
        });
    }
    AttachOutlookImport(frame, tree);
    AttachDataGuide(frame, tree);
}

} // namespace zel
