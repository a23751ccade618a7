#include "editor/ui/TDocumentPane.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStringDecoder>
#include <QTabBar>
#include <QTabWidget>
#include <QThreadPool>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineNavigationRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <memory>

#include "base/Strings.h"
#include "editor/LinkUrl.h"
#include "editor/PictureCapture.h"
#include "editor/ui/TAccessoryPanel.h"
#include "editor/ui/TFrmDocProperty.h"
#include "editor/ui/TFrmFileDownLoad.h"
#include "editor/ui/TZelNSHandler.h"
#include "exchange/ClipboardHtml.h"
#include "exchange/FileExport.h"
#include "exchange/FileImport.h"
#include "exchange/PageResources.h"
#include "exchange/ui/TFrmOpenPiceture.h"
#include "platform/Database.h"
#include "platform/Paths.h"
#include "platform/TempFolder.h"
#include "shell/ui/TStatusPanel.h"
#include "store/Content.h"
#include "store/Nodes.h"
#include "store/Users.h"

static void initEditorResources() {
    Q_INIT_RESOURCE(editor);
}

namespace zel {

namespace {

DocumentAsk defaults() {
    DocumentAsk a;
    a.confirm = [](QWidget* parent, const QString& text) {
        return QMessageBox::question(parent, QApplication::applicationName(), text) == QMessageBox::Yes;
    };
    a.confirmOrKeep = [](QWidget* parent, const QString& text) {
        switch (QMessageBox::question(parent, QApplication::applicationName(), text,
                                      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
        case QMessageBox::Yes:
            return SaveAnswer::Save;
        case QMessageBox::No:
            return SaveAnswer::Discard;
        default:
            return SaveAnswer::Cancel;
        }
    };
    a.inform = [](QWidget* parent, const QString& text) {
        QMessageBox::information(parent, QApplication::applicationName(), text);
    };
    a.openExternal = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    a.exec = [](QDialog* d) { return d->exec() == QDialog::Accepted; };
    a.chooseFile = [](QWidget* parent, const QString& title, const QString& start, const QString& filter) {
        return filter.isEmpty() ? ChoosePicture(parent, start, title)
                                : ChooseOpenFile(parent, title, start, filter, true);
    };
    return a;
}

// Stored pages reach nothing outside the knowledge base: no web, no other scheme. Local pictures
// may show (a picture inserted from disk before it is saved); they never leave the machine. A received
// message shows none: its sender chose them, and even loading one tells what exists on this machine.
class LinkOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    LinkOnlyInterceptor(const std::atomic<bool>* noLocalFiles, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), noLocalFiles_(noLocalFiles) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QString scheme = info.requestUrl().scheme().toLower();
        if (scheme == QStringLiteral("link") || scheme == QStringLiteral("data") || scheme == QStringLiteral("blob") ||
            scheme == QStringLiteral("about") || scheme == QStringLiteral("qrc"))
            return;
        if (scheme == QStringLiteral("file") && info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage &&
            !(noLocalFiles_ && noLocalFiles_->load()))
            return;
        info.block(true);
    }

private:
    const std::atomic<bool>* noLocalFiles_;
};

// What the program's script in a page talks to.
class Bridge : public QObject {
    Q_OBJECT
public:
    explicit Bridge(TDocumentPane* pane) : QObject(pane), pane_(pane) {}
public slots:
    void modified() { pane_->modifiedByEditor(); }
    void picturesPut(const QStringList& sources) { pane_->notePicturesPut(sources); }
    // HTML dropped into the editor from another program: the same reader and pass as a paste.
    void htmlDropped(const QString& html, const QString& source) {
        if (pane_->editor())
            pane_->pasteOutsideHtml(pane_->editor()->page(), html, ReadSourceAddress({}, source.toUtf8()));
    }

private:
    TDocumentPane* pane_;
};

QString scriptText(const QString& resource) {
    QFile f(resource);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

void preparePage(QWebEnginePage* page, QObject* bridge, const std::atomic<bool>* noLocalFiles = nullptr) {
    QWebEngineSettings* s = page->settings();
    // The page's own scripts never run; the program's script runs in its own world.
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    page->setUrlRequestInterceptor(new LinkOnlyInterceptor(noLocalFiles, page));
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("bridge"), bridge);
    page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
    const QString code = scriptText(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QStringLiteral("\n") +
                         scriptText(QStringLiteral(":/editor/editor.js")) + QStringLiteral("\n") +
                         scriptText(QStringLiteral(":/editor/document_tools.js"));
    QWebEngineScript script;
    script.setName(QStringLiteral("zel-editor"));
    script.setSourceCode(code);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);
}

DocumentSettings settingsFrom(const QVariant& v) {
    const QVariantMap m = v.toMap();
    auto get = [&m](const char* k) { return m.value(QString::fromLatin1(k)).toString(); };
    return {get("background"), get("bgColor"),   get("text"),       get("link"),   get("alink"),
            get("vlink"),      get("topMargin"), get("leftMargin"), get("charset")};
}

// Sources compared as the capture list shows them.
QString putKey(const QString& src) {
    return QString(src).replace(QStringLiteral("%20"), QStringLiteral(" ")).trimmed();
}

// A string as a script literal.
QString jsString(const QString& s) {
    const QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

bool sameDocument(const QString& url, const QString& current) {
    return !current.isEmpty() && (url == current || url.startsWith(current + u'#'));
}

QString withPath(int ident, const QString& path) {
    return GetString(ident).replace(QStringLiteral("%s"), QDir::toNativeSeparators(path));
}

} // namespace

// A returned document larger than this is not taken.
constexpr qint64 kMaxExternalBytes = 256LL * 1024 * 1024;
// Texts of the activity panel and of a failed attachment hand-over.
constexpr int kReadingText = 41500, kSavingText = 41501;

// A document handed to the external editor: its folder in the temporary folder, the file, and what
// the file held when it was written or last taken back.
struct TDocumentPane::External {
    QString nodeId, dir, file, fileName;
    FileIdentity identity; // of the copy made, then of the last file read back
    QByteArray last;
    // The real path of each picture file written beside the page or stored from the folder since -> its
    // attachment: these map back; any other picture in the folder becomes a new attachment.
    QHash<QString, QString> pictures;
    QPointer<QProcess> process;
    QFileSystemWatcher watcher;
    QTimer settle;
    quint64 edits = 0;     // the pane's edit count when the file was handed over
    bool notTaken = false; // changes kept on disk, not in the document
    bool conflict = false; // edited on both sides: nothing more is taken
};

DocumentAsk& DocAsk() {
    static DocumentAsk ask = defaults();
    return ask;
}

void ResetDocAsk() {
    DocAsk() = defaults();
}

TDocumentPane::TDocumentPane(QTabWidget* tabs, QWebEngineView* viewer, QWidget* editPage, QWidget* sourcePage,
                             QObject* parent)
    : QObject(parent), tabs_(tabs), viewer_(viewer), readers_(std::make_unique<QThreadPool>()) {
    initEditorResources();
    readers_->setMaxThreadCount(2);
    auto* bridge = new Bridge(this);
    viewer_->setObjectName(QStringLiteral("EmbeddedView"));
    viewer_->setAccessibleName(GetString(40204));
    preparePage(viewer_->page(), bridge, &receivedMail_);

    editor_ = new QWebEngineView(editPage);
    editor_->setObjectName(QStringLiteral("EmbeddedEdit"));
    editor_->setAccessibleName(GetString(46002));
    preparePage(editor_->page(), bridge);
    if (!editPage->layout()) new QVBoxLayout(editPage);
    editPage->layout()->setContentsMargins(0, 0, 0, 0);
    editPage->layout()->addWidget(editor_);

    source_ = new QPlainTextEdit(sourcePage);
    source_->setObjectName(QStringLiteral("RvSource"));
    source_->setAccessibleName(GetString(40205));
    source_->setLineWrapMode(QPlainTextEdit::NoWrap);
    if (!sourcePage->layout()) new QVBoxLayout(sourcePage);
    sourcePage->layout()->setContentsMargins(0, 0, 0, 0);
    sourcePage->layout()->addWidget(source_);

    TZelNSHandler::instance().setProvider(this, {[this] { return db_; },
                                                 [this] {
                                                     CurrentLinkDocument c{st_.url, st_.nodeId, {}};
                                                     // Until a view has been given a prepared copy, the store answers.
                                                     if (st_.contentSource != ContentSource::Store)
                                                         c.html = [this] { return serving_; };
                                                     return c;
                                                 }});

    // Links the user clicks in the viewer open their targets; the program's own loads go through,
    // anything else a stored page would start (a refresh, a redirect) is stopped.
    for (QWebEnginePage* page : {viewer_->page(), editor_->page()}) {
        connect(page, &QWebEnginePage::navigationRequested, this, [this, page](QWebEngineNavigationRequest& r) {
            const QString url = DecodeLinkUrl(r.url().toString(QUrl::FullyEncoded));
            if (!r.isMainFrame()) {
                if (r.url().scheme() != QStringLiteral("link")) r.reject();
                return;
            }
            if (r.navigationType() == QWebEngineNavigationRequest::LinkClickedNavigation) {
                if (sameDocument(url, st_.url)) return; // anchors of this document scroll in place
                r.reject();
                if (url.contains(QStringLiteral("about:blank"))) return;
                if (page == viewer_->page()) {
                    const QString target = r.url().toString(QUrl::FullyEncoded);
                    QTimer::singleShot(0, this, [this, target] { openUrl(target); });
                }
                return;
            }
            // Only the current document, and pages the program writes itself, load without a click.
            const QString scheme = r.url().scheme().toLower();
            const bool own = scheme == QStringLiteral("data") || scheme == QStringLiteral("about") ||
                             scheme == QStringLiteral("qrc");
            if (!own && !(scheme == QStringLiteral("link") && sameDocument(url, st_.url))) r.reject();
        });
        connect(page, &QWebEnginePage::loadFinished, this, [this, page](bool ok) { onLoaded(page, ok); });
    }

    connect(source_, &QPlainTextEdit::textChanged, this, [this] {
        if (st_.nodeId.toLongLong() <= 0 || reading_) return;
        ApplyDocumentEvent(st_, DocumentEvent::SourceEdited);
        markModified(true);
    });
    tab_ = tabs_->currentIndex();
    connect(tabs_, &QTabWidget::currentChanged, this, &TDocumentPane::onTabChanged);
    // The user's own ways of changing tabs pass the refusals first; the program's own switches do not.
    tabs_->tabBar()->installEventFilter(this);
    tabs_->installEventFilter(this);
}

TDocumentPane::~TDocumentPane() {
    endReading();
    setWaitCursor(false);
    // A read under way holds a connection of its own; it ends before the knowledge base may go.
    readers_->waitForDone();
    endExternal();
    TZelNSHandler::instance().clearProvider(this);
}

bool TDocumentPane::tabChangeAllowed(int to) const {
    if (!db_ || st_.nodeId.isEmpty() || reading_) return false;
    if (st_.nodeId.toLongLong() > 0) return true;
    // The root and the recycle bin have no page: only the lists show them, and a list is always reachable.
    return to == TabFileList || to == TabSearch;
}

bool TDocumentPane::showsNoPage() const {
    return db_ && !st_.nodeId.isEmpty() && st_.nodeId.toLongLong() <= 0;
}

bool TDocumentPane::eventFilter(QObject* watched, QEvent* event) {
    QTabBar* bar = tabs_->tabBar();
    if (watched != bar && watched != tabs_) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (watched != bar) return false;
        const int at = bar->tabAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        return at >= 0 && at != bar->currentIndex() && !tabChangeAllowed(at);
    }
    case QEvent::Wheel:
        // Where the wheel lands is the bar's choice: only where every tab may come forward.
        return watched == bar && !tabChangeAllowed(TabNormal);
    case QEvent::KeyPress: {
        const auto* k = static_cast<QKeyEvent*>(event);
        const int key = k->key();
        const bool moves =
            watched == bar
                ? (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down ||
                   key == Qt::Key_Home || key == Qt::Key_End)
                : ((k->modifiers() & Qt::ControlModifier) &&
                   (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_PageUp || key == Qt::Key_PageDown));
        return moves && !tabChangeAllowed(TabNormal);
    }
    default:
        return false;
    }
}

void TDocumentPane::setStatusPanels(TStatusPanel* activity, TStatusPanel* loadTime) {
    activity_ = activity;
    loadTime_ = loadTime;
}

void TDocumentPane::setSaveAction(QAction* save) {
    save_ = save;
    if (save_) {
        save_->setEnabled(st_.modified);
        connect(save_, &QAction::triggered, this, [this] { saveDocument(); });
    }
}

void TDocumentPane::setActivity(int ident) {
    if (activity_) activity_->setMessage([ident] { return GetString(ident); });
}

QVariant TDocumentPane::run(QWebEnginePage* page, const QString& script) {
    struct Wait {
        QVariant value;
        bool done = false;
        QEventLoop loop;
    };
    auto w = std::make_shared<Wait>();
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [w](const QVariant& v) {
        w->value = v;
        w->done = true;
        w->loop.quit();
    });
    if (!w->done) {
        QTimer::singleShot(15000, &w->loop, &QEventLoop::quit);
        w->loop.exec();
    }
    return w->value;
}

void TDocumentPane::load(QWebEngineView* view) {
    loadStarted_ = QDateTime::currentMSecsSinceEpoch();
    setActivity(kReadingText);
    const QUrl url(EncodeLinkUrlForEngine(st_.url));
    if (view->url() == url)
        view->reload();
    else
        view->load(url);
}

void TDocumentPane::notePicturesPut(const QStringList& sources) {
    for (const QString& s : sources)
        picturesPut_.insert(putKey(s));
}

bool TDocumentPane::pasteOutsideHtml(QWebEnginePage* page, const QString& html, const QString& source) {
    if (!page) return false;
    const QString fragment = DroppedFragment(ReadFragment(html), source);
    // The pictures it put in are the user's, as with the engine's own paste: a save may read them.
    const QVariant put =
        run(page, QStringLiteral("(function () { var before = Array.prototype.slice.call(document.images);"
                                 " if (!zel.paste(%1)) return null; var put = [];"
                                 " for (var i = 0; i < document.images.length; ++i)"
                                 "  if (before.indexOf(document.images[i]) < 0)"
                                 "   put.push(document.images[i].getAttribute('src') || '');"
                                 " return put; })()")
                      .arg(jsString(fragment)));
    if (put.isNull() || !put.isValid()) return false;
    notePicturesPut(put.toStringList());
    markModified(true);
    // Word's vector pictures become plain pictures once the engine has settled the pasted markup.
    QPointer<QWebEnginePage> guard(page);
    QTimer::singleShot(100, this, [this, guard] {
        if (guard) run(guard, QStringLiteral("zel.fixWordImages()"));
    });
    return true;
}

void TDocumentPane::openNode(const QString& id, const QString& url, bool edit) {
    // Whatever was being read belongs to the node opened before: its result is not shown.
    ++readTicket_;
    endReading();
    setWaitCursor(id.toLongLong() > 0 && db_);
    // A file out with the desktop's handler belongs to the document it was made from.
    if (ext_ && !ext_->process && ext_->nodeId != id) {
        checkExternal(true, false);
        endExternal();
    }
    st_.nodeId = id;
    st_.pendingAnchor.clear();
    damaged_ = false;
    // A new editing session: only what the user puts into this document from now on may be read from disk.
    picturesPut_.clear();
    receivedMail_ = false;
    serving_.clear();
    viewerHtml_.clear();
    markModified(false);
    if (id.toLongLong() <= 0 || !db_) {
        st_.url.clear();
        st_.contentSource = ContentSource::Store;
        clearViews();
        // The former document's page must not stay in front under the list's title.
        if (showsNoPage() && tabs_->currentIndex() != TabFileList && tabs_->currentIndex() != TabSearch)
            tabs_->setCurrentIndex(TabFileList);
        tab_ = tabs_->currentIndex();
        return;
    }
    const std::optional<NodeItem> item = ReadNodeItem(*db_, id);
    receivedMail_ = item && item->mailType == QStringLiteral("I");
    openedHasChildren_ = item && item->hasChild == QStringLiteral("Y");
    QString u = url.isEmpty() ? DocumentUrlForNode(*db_, id) : url;
    u = DecodeLinkUrl(u);
    if (const qsizetype hash = u.indexOf(QStringLiteral(".htm#"), 0, Qt::CaseInsensitive); hash >= 0) {
        st_.pendingAnchor = u.mid(hash + 5);
        u = u.left(hash + 4);
    }
    st_.url = u;
    loading_ = true;
    const bool inEditor = edit || editMode_;
    ApplyDocumentEvent(st_, inEditor ? DocumentEvent::OpenedInEditor : DocumentEvent::OpenedInViewer);
    // The store answers both views until one of them has edits. A big document is read on the
    // reader thread: reading and expanding megabytes would stop the window for seconds.
    if (StoredContentSize(*db_, id) >= backgroundReadBytes_) {
        startRead(inEditor);
        loading_ = false;
        return;
    }
    serving_ = ReadDocumentContent(*db_, id, nullptr, &damaged_);
    showOpened(inEditor);
}

void TDocumentPane::showOpened(bool inEditor) {
    loading_ = true;
    if (inEditor) {
        editor_->stop();
        load(editor_);
        tabs_->setCurrentIndex(TabEdit);
    } else {
        viewerHtml_ = serving_;
        load(viewer_);
        // The list in front stays for a node with children; a document without any is shown (the list
        // of the bin or of the node before would show nothing of it).
        if (tabs_->currentIndex() != TabFileList || !openedHasChildren_) tabs_->setCurrentIndex(TabNormal);
    }
    tab_ = tabs_->currentIndex();
    loading_ = false;
}

void TDocumentPane::startRead(bool inEditor) {
    reading_ = true;
    readInEditor_ = inEditor;
    setActivity(kReadingText);
    // The former document does not stay in view under the new title, and nothing typed meanwhile can
    // become the new document's content. Hidden, not navigated away: a blank page's load would count
    // as the document's.
    hiddenForRead_.clear();
    for (QWebEngineView* v : {viewer_, editor_}) {
        v->setEnabled(false);
        if (!v->isHidden()) {
            hiddenForRead_ << v;
            v->hide();
        }
    }
    {
        const QSignalBlocker quiet(source_);
        source_->clear();
    }
    source_->setEnabled(false);
    const quint64 ticket = readTicket_;
    const QString id = st_.nodeId;
    const QString connection = db_->connectionString();
    const std::function<void()> gate = readGate_;
    const QPointer<TDocumentPane> pane(this);
    readers_->start([pane, ticket, id, connection, gate] {
        if (gate) gate();
        QByteArray html;
        bool damaged = false;
        bool failed = false;
        {
            // A connection of the reader's own: connections are not shared between threads.
            Database own;
            if (own.open(connection))
                html = ReadDocumentContent(own, id, nullptr, &damaged);
            else
                failed = true;
        }
        QMetaObject::invokeMethod(
            qApp,
            [pane, ticket, id, html = std::move(html), damaged, failed] {
                if (pane) pane->readDone(ticket, id, html, damaged, failed);
            },
            Qt::QueuedConnection);
    });
}

void TDocumentPane::readDone(quint64 ticket, const QString& nodeId, const QByteArray& html, bool damaged, bool failed) {
    const bool current = reading_ && ticket == readTicket_ && nodeId == st_.nodeId && db_;
    if (current) {
        endReading();
        if (failed) {
            // No connection of its own: the window's connection reads it, slowly but surely.
            serving_ = ReadDocumentContent(*db_, nodeId, nullptr, &damaged_);
        } else {
            serving_ = html;
            damaged_ = damaged;
        }
        showOpened(readInEditor_);
    }
    emit readFinished(nodeId, current);
}

void TDocumentPane::setWaitCursor(bool on) {
    if (on == waitCursor_) return;
    waitCursor_ = on;
    if (on)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
}

void TDocumentPane::endReading() {
    if (!reading_) return;
    reading_ = false;
    viewer_->setEnabled(true);
    editor_->setEnabled(true);
    for (QWebEngineView* v : std::as_const(hiddenForRead_))
        v->show();
    hiddenForRead_.clear();
    source_->setEnabled(true);
}

void TDocumentPane::onLoaded(QWebEnginePage* page, bool ok) {
    // The blank page of the root or the bin, or a view hidden while its document is read.
    if (st_.nodeId.toLongLong() <= 0 || reading_) return;
    setWaitCursor(false);
    if (loadTime_) {
        const QString seconds = QString::number((QDateTime::currentMSecsSinceEpoch() - loadStarted_) / 1000.0, 'f', 2);
        loadTime_->setMessage(
            [seconds] { return GetString(40303) + QStringLiteral(":") + seconds + u' ' + GetString(40304); });
    }
    setActivity(40302);
    // Asynchronous: a nested wait inside the engine's own load signal is not always answered.
    const bool inEditor = page == editor_->page();
    QString script = inEditor ? QStringLiteral("zel.startEditing();") : QString();
    if (!st_.pendingAnchor.isEmpty())
        script += QStringLiteral("zel.scrollToAnchor(%1);").arg(jsString(st_.pendingAnchor));
    st_.pendingAnchor.clear();
    if (script.isEmpty()) {
        emit documentLoaded(ok);
        return;
    }
    page->runJavaScript(script + (inEditor ? QStringLiteral("zel.settings()") : QStringLiteral("true")),
                        QWebEngineScript::ApplicationWorld,
                        [this, ok, inEditor, guard = QPointer<TDocumentPane>(this)](const QVariant& v) {
                            if (!guard) return;
                            if (inEditor) emit settingsRead(settingsFrom(v));
                            emit documentLoaded(ok);
                        });
}

QByteArray TDocumentPane::editorHtml() {
    return run(editor_->page(), QStringLiteral("zel.html()")).toString().toUtf8();
}

void TDocumentPane::prepareServing(ContentSource source) {
    switch (source) {
    case ContentSource::Store:
        serving_ = ReadDocumentContent(*db_, st_.nodeId, nullptr, &damaged_);
        break;
    case ContentSource::Editor:
        serving_ = editorHtml();
        break;
    case ContentSource::Source:
        serving_ = source_->toPlainText().toUtf8();
        break;
    case ContentSource::Viewer:
        serving_ = viewerHtml_;
        break;
    }
}

void TDocumentPane::clearViews() {
    st_.viewerStale = st_.editorStale = st_.sourceStale = true;
    if (viewer_->url() != QUrl(QStringLiteral("about:blank"))) viewer_->setUrl(QUrl(QStringLiteral("about:blank")));
    run(editor_->page(), QStringLiteral("window.zel && zel.clear()"));
    const QSignalBlocker quiet(source_);
    source_->clear();
}

void TDocumentPane::onTabChanged(int tab) {
    const int old = tab_;
    if (reading_) {
        // The program's own switch while a document is read: the view is chosen when it arrives.
        tab_ = tab;
        return;
    }
    if (showsNoPage() && tab != TabFileList && tab != TabSearch) {
        // Whoever brought a document view forward, the root and the bin have no page for it: the list
        // comes back once the tab widget has finished this change.
        const int back = old == TabSearch ? TabSearch : TabFileList;
        QMetaObject::invokeMethod(
            this,
            [this, back] {
                if (showsNoPage() && tabs_->currentIndex() != TabFileList && tabs_->currentIndex() != TabSearch)
                    tabs_->setCurrentIndex(back);
            },
            Qt::QueuedConnection);
    }
    tab_ = tab;
    if (loading_ || old == tab || st_.nodeId.toLongLong() <= 0 || !db_) return;
    LeaveTab(st_, old);
    if (tab == TabNormal) {
        const TabSync sync = ApplyDocumentEvent(st_, DocumentEvent::EnterNormal);
        if (sync.reloadViewer) {
            prepareServing(st_.contentSource);
            viewerHtml_ = serving_;
            load(viewer_);
        }
    } else if (tab == TabEdit) {
        const TabSync sync = ApplyDocumentEvent(st_, DocumentEvent::EnterEdit);
        if (sync.reloadEditor) {
            prepareServing(st_.contentSource);
            load(editor_);
        }
    } else if (tab == TabSource) {
        const TabSync sync = ApplyDocumentEvent(st_, DocumentEvent::EnterSource);
        if (sync.fillSource) {
            const QByteArray html = sync.sourceFromEditor ? editorHtml() : viewerHtml_;
            const QSignalBlocker quiet(source_);
            source_->setPlainText(QString::fromUtf8(html));
        }
    }
}

void TDocumentPane::modifiedByEditor() {
    if (st_.nodeId.toLongLong() <= 0 || reading_) return;
    ApplyDocumentEvent(st_, DocumentEvent::Modified);
    markModified(true);
}

void TDocumentPane::markModified(bool on) {
    if (on) ++edits_;
    st_.modified = on;
    if (save_) save_->setEnabled(on);
    // The state machine may have set the flag already; the signal follows what was last announced.
    if (announced_ != on) {
        announced_ = on;
        emit modifiedChanged(on);
    }
    if (on) emit edited();
}

bool TDocumentPane::leaveDocument(bool ask, bool mayKeep) {
    if (!st_.modified || st_.nodeId.toLongLong() <= 0) {
        markModified(false);
        return true;
    }
    SaveAnswer answer = SaveAnswer::Save;
    if (ask && mayKeep)
        answer = DocAsk().confirmOrKeep(tabs_->window(), GetString(40309));
    else if (ask)
        answer = DocAsk().confirm(tabs_->window(), GetString(40309)) ? SaveAnswer::Save : SaveAnswer::Discard;
    if (answer == SaveAnswer::Cancel) return false;
    if (answer == SaveAnswer::Discard) {
        // "No": the edits go.
        markModified(false);
        run(editor_->page(), QStringLiteral("window.zel && zel.clear()"));
        return true;
    }
    return saveDocument();
}

bool TDocumentPane::capturePictures(bool allPictures) {
    const QVariantList list = run(editor_->page(), QStringLiteral("zel.pictures()")).toList();
    QList<PictureInfo> pictures;
    for (const QVariant& v : list) {
        const QVariantMap m = v.toMap();
        const QString src = m.value(QStringLiteral("src")).toString();
        const QString save = m.value(QStringLiteral("save")).toString();
        // A picture the document had when it was loaded keeps its source unread, even where the user
        // put in another picture of the same file.
        const bool put =
            save.compare(QStringLiteral("true"), Qt::CaseInsensitive) != 0 && picturesPut_.contains(putKey(src));
        pictures << PictureInfo{m.value(QStringLiteral("index")).toInt(), src, save, put};
    }
    QList<CaptureRow> rows = CaptureCandidates(pictures, allPictures);
    if (rows.isEmpty()) return false;
    TFrmFileDownLoad dialog(tabs_->window());
    dialog.setRows(rows);
    if (!DocAsk().exec(&dialog)) return false;
    rows = dialog.rows();
    const QList<CaptureResult> results = dialog.fetch(*db_, st_.nodeId);
    for (const CaptureResult& r : results) {
        if (r.attachmentId.isEmpty()) continue;
        QStringList indices;
        for (int i : r.pictures)
            indices << QString::number(i);
        run(editor_->page(), QStringLiteral("zel.setSource([%1], %2)")
                                 .arg(indices.join(u','), jsString(QString::fromUtf16(kCidPrefix) + r.attachmentId)));
    }
    return true;
}

bool TDocumentPane::downloadAllPictures() {
    if (!db_ || st_.nodeId.toLongLong() <= 0 || tabs_->currentIndex() != TabEdit) return false;
    if (!capturePictures(true)) return false;
    ApplyDocumentEvent(st_, DocumentEvent::Modified);
    markModified(true);
    return true;
}

DocumentSettings TDocumentPane::currentSettings() {
    return settingsFrom(run(editor_->page(), QStringLiteral("zel.settings()")));
}

void TDocumentPane::documentProperty() {
    if (!db_ || st_.nodeId.toLongLong() <= 0 || tabs_->currentIndex() != TabEdit) return;
    TFrmDocProperty dialog(db_, currentSettings(), tabs_->window());
    connect(&dialog, &TFrmDocProperty::applied, this, &TDocumentPane::applySettings);
    DocAsk().exec(&dialog);
}

void TDocumentPane::applySettings(const DocumentSettings& s) {
    if (st_.nodeId.toLongLong() <= 0) return;
    QJsonObject o{{QStringLiteral("background"), s.background},
                  {QStringLiteral("bgColor"), s.bgColor},
                  {QStringLiteral("text"), s.text},
                  {QStringLiteral("link"), s.link},
                  {QStringLiteral("alink"), s.alink},
                  {QStringLiteral("vlink"), s.vlink},
                  {QStringLiteral("topMargin"), s.topMargin},
                  {QStringLiteral("leftMargin"), s.leftMargin},
                  {QStringLiteral("charset"), s.charset}};
    run(editor_->page(), QStringLiteral("zel.applySettings(%1)")
                             .arg(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact))));
    ApplyDocumentEvent(st_, DocumentEvent::Modified);
    markModified(true);
}

QByteArray TDocumentPane::activeHtml(bool capture) {
    int from = tabs_->currentIndex();
    if (from != TabNormal && from != TabEdit && from != TabSource) from = st_.lastEditTab;
    // A viewer brought forward while a node was loading was never reloaded: it is behind the edits.
    if (from == TabNormal && st_.viewerStale) from = st_.lastEditTab;
    if (from == TabSource && st_.sourceStale) from = st_.editorStale ? TabNormal : TabEdit;
    if (from == TabEdit && st_.editorStale) from = TabNormal;
    QByteArray html;
    if (from == TabEdit) {
        if (capture) capturePictures(false);
        html = editorHtml();
    } else if (from == TabSource) {
        html = source_->toPlainText().toUtf8();
    } else {
        html = viewerHtml_;
    }
    return html;
}

bool TDocumentPane::saveDocument() {
    if (!db_ || st_.nodeId.toLongLong() <= 0 || reading_) return false;
    if (damaged_) {
        // What is shown is our message, not the document: storing it would make the damage permanent.
        DocAsk().inform(tabs_->window(), GetString(41420));
        return false;
    }
    setActivity(kSavingText);
    const QByteArray html = activeHtml(true);
    const bool ok = !html.isEmpty() && WriteDocumentText(*db_, st_.nodeId, QString::fromUtf8(html));
    setActivity(40302);
    if (!ok) {
        // The edits stay; only a store that took them clears the flag.
        DocAsk().inform(tabs_->window(), QStringLiteral("The document could not be saved. Your changes are kept; "
                                                        "try again or copy them elsewhere."));
        markModified(true);
        return false;
    }
    markModified(false);
    emit saved(st_.nodeId);
    return true;
}

QByteArray TDocumentPane::unsavedHtml() {
    if (!st_.modified || st_.nodeId.toLongLong() <= 0) return {};
    return activeHtml(false);
}

void TDocumentPane::restoreEdits(const QString& html) {
    if (!db_ || st_.nodeId.toLongLong() <= 0) return;
    takeExternalHtml(html);
}

QString TDocumentPane::externalFile() const {
    return ext_ ? ext_->file : QString();
}

bool TDocumentPane::externalEdit() {
    if (!db_ || st_.nodeId.toLongLong() <= 0 || reading_) return false;
    if (ext_ && ext_->process) {
        // One program at a time: its file is still being worked on.
        DocAsk().inform(tabs_->window(), withPath(41394, ext_->file));
        return false;
    }
    endExternal();
    // Its own folder in the private temporary folder: programs that save by renaming write beside it.
    const QString dir = CreateTempSubfolder(st_.nodeId + u'_');
    const QString fileName = st_.nodeId + QStringLiteral(".htm");
    const QString file = dir + fileName;
    // The page as shown (edits not saved yet included) with the pictures it shows beside it, named by
    // their attachment ids, so the program shows them and they map back when the file returns.
    DocumentExport how;
    how.flat = true;
    how.html = QString::fromUtf8(activeHtml(false));
    ExportReport written;
    if (!dir.isEmpty()) written = ExportDocument(*db_, st_.nodeId, file, how);
    QByteArray bytes;
    FileIdentity identity;
    if (dir.isEmpty() || written.rows.size() != 1 || !written.rows[0].ok ||
        ReadBackTempFile(dir, fileName, identity, bytes, kMaxExternalBytes) != ReadBack::Taken) {
        if (!dir.isEmpty()) RemoveTempEntry(dir);
        DocAsk().inform(tabs_->window(), withPath(41393, file));
        return false;
    }
    // The user's program may outlive this one; its file stays until its changes were taken.
    KeepTempEntry(dir);

    auto ext = std::make_unique<External>();
    ext->nodeId = st_.nodeId;
    ext->dir = dir;
    ext->file = file;
    ext->fileName = fileName;
    ext->identity = identity;
    ext->last = bytes;
    for (auto it = written.attachmentFiles.cbegin(); it != written.attachmentFiles.cend(); ++it)
        ext->pictures.insert(QFileInfo(it.value()).canonicalFilePath(), it.key());
    ext->edits = edits_;
    ext->settle.setSingleShot(true);
    ext->settle.setInterval(100);
    connect(&ext->settle, &QTimer::timeout, this, [this] { checkExternal(false); });
    QTimer* settle = &ext->settle;
    auto changed = [settle](const QString&) { settle->start(); };
    connect(&ext->watcher, &QFileSystemWatcher::fileChanged, this, changed);
    connect(&ext->watcher, &QFileSystemWatcher::directoryChanged, this, changed);
    ext->watcher.addPath(file);
    ext->watcher.addPath(dir);

    QString program = CurrentUser().externalEditor.trimmed();
    // The stored default names a program of another system; the desktop's handler stands in for it.
    if (program.compare(QStringLiteral("FRONTPG.EXE"), Qt::CaseInsensitive) == 0) program.clear();
    if (program.isEmpty()) {
        ext_ = std::move(ext);
        DocAsk().openExternal(QUrl::fromLocalFile(file));
        return true;
    }
    QStringList args = QProcess::splitCommand(program);
    auto* p = new QProcess(this);
    p->setProgram(args.isEmpty() ? program : args.takeFirst());
    p->setArguments(args << file);
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    connect(p, &QProcess::finished, this, [this, p] {
        if (ext_ && ext_->process == p) {
            checkExternal(true);
            endExternal();
        }
        p->deleteLater();
    });
    connect(p, &QProcess::errorOccurred, this, [this, p](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart) return;
        if (ext_ && ext_->process == p) endExternal();
        DocAsk().inform(tabs_->window(), withPath(41390, p->program()));
        p->deleteLater();
    });
    ext->process = p;
    ext_ = std::move(ext);
    p->start();
    return true;
}

void TDocumentPane::checkExternal(bool final, bool reopen) {
    if (!ext_) return;
    // Programs that save by replacing the file drop it from the watch.
    if (!ext_->watcher.files().contains(ext_->file) && QFileInfo::exists(ext_->file)) ext_->watcher.addPath(ext_->file);
    QByteArray bytes;
    FileIdentity identity = ext_->identity;
    // Only the copy made here, or a plain file its program saved in its place: a link or a second name of
    // another file would make that file's content the document.
    const bool read =
        ReadBackTempFile(ext_->dir, ext_->fileName, identity, bytes, kMaxExternalBytes) == ReadBack::Taken;
    if (read && bytes == ext_->last) return;
    // A file that is gone, refused or empty takes nothing: the pane keeps what it has.
    if (!read || bytes.isEmpty()) {
        if (final) DocAsk().inform(tabs_->window(), withPath(41391, ext_->file));
        return;
    }
    // Edits made here since the hand-over would be lost under the returned page: the file waits on disk,
    // and this hand-over takes nothing any more (the user was told where the file is).
    if (ext_->conflict) return;
    const bool current = ext_->nodeId == st_.nodeId;
    if (current && st_.modified && edits_ != ext_->edits) {
        DocAsk().inform(tabs_->window(), withPath(48960, ext_->file));
        ext_->conflict = ext_->notTaken = true;
        return;
    }
    // The page goes into its node as a re-import does: the pictures written beside it map back to their
    // attachments, pictures added in the folder become new ones, all in one transaction.
    const ReimportResult r = ReimportIntoNode(*db_, ext_->file, ext_->nodeId, ext_->pictures, kMaxExternalBytes);
    if (!r.ok) {
        DocAsk().inform(tabs_->window(), withPath(48961, ext_->file) + u'\n' + r.error);
        ext_->notTaken = true;
        return;
    }
    ext_->last = bytes;
    ext_->identity = identity;
    ext_->notTaken = false;
    ext_->pictures.insert(r.addedFiles);
    const QString node = ext_->nodeId;
    emit saved(node);
    // The node shows what it holds now when it is still open.
    if (reopen && current) openNode(node, QString(), tabs_->currentIndex() == TabEdit);
}

void TDocumentPane::endExternal() {
    if (!ext_) return;
    std::unique_ptr<External> ext = std::move(ext_);
    if (QProcess* p = ext->process) {
        // The user's program keeps running with its file; closing the document does not close it.
        if (p->state() != QProcess::NotRunning) {
            p->disconnect(this);
            p->setParent(nullptr);
            connect(p, &QProcess::finished, p, &QObject::deleteLater);
            return;
        }
    }
    QByteArray bytes;
    FileIdentity identity = ext->identity;
    const ReadBack back = ReadBackTempFile(ext->dir, ext->fileName, identity, bytes, kMaxExternalBytes);
    const bool unread = ext->notTaken || (back == ReadBack::Taken && bytes != ext->last);
    // Changes that never reached a document stay on disk (kept since the copy was made), also when the
    // program ends.
    if (!unread && !ext->dir.isEmpty()) RemoveTempEntry(ext->dir);
}

void TDocumentPane::takeExternalHtml(const QString& html) {
    // The given HTML is the document now: a read still under way has nothing left to show.
    if (reading_) {
        ++readTicket_;
        endReading();
    }
    {
        const QSignalBlocker quiet(source_);
        source_->setPlainText(html);
    }
    // The returned file is the document now, as if typed into the source view.
    ApplyDocumentEvent(st_, DocumentEvent::SourceEdited);
    st_.sourceStale = false;
    st_.lastEditTab = TabSource;
    st_.contentSource = ContentSource::Source;
    markModified(true);
    serving_ = html.toUtf8();
    const int tab = tabs_->currentIndex();
    if (tab == TabNormal) {
        viewerHtml_ = serving_;
        st_.viewerStale = false;
        load(viewer_);
    } else if (tab == TabEdit) {
        st_.editorStale = false;
        load(editor_);
    }
}

void TDocumentPane::openAttachment(const QString& nodeId, const QString& fileName) {
    AttachmentRead state = AttachmentRead::Missing;
    const QByteArray bytes = ReadAttachmentByName(*db_, nodeId, fileName, nullptr, &state);
    OpenAttachmentCopy(tabs_->window(), state, bytes, fileName);
}

void TDocumentPane::openUrl(const QString& url) {
    if (!db_) return;
    const LinkTarget t = ResolveLinkNavigation(*db_, url, st_.url);
    switch (t.kind) {
    case LinkTarget::External:
        DocAsk().openExternal(QUrl(t.url));
        return;
    case LinkTarget::Refused:
        return;
    case LinkTarget::NotFound:
        DocAsk().inform(tabs_->window(), GetString(40308));
        return;
    case LinkTarget::Attachment:
        openAttachment(t.nodeId, t.fileName);
        return;
    case LinkTarget::ScrollOnly: {
        QWebEngineView* view = tabs_->currentIndex() == TabEdit ? editor_ : viewer_;
        run(view->page(), QStringLiteral("zel.scrollToAnchor(%1)").arg(jsString(t.anchor)));
        return;
    }
    case LinkTarget::Document: {
        const QString target = t.anchor.isEmpty() ? t.documentUrl : t.documentUrl + u'#' + t.anchor;
        if (opener_) {
            opener_(t.nodeId, target);
        } else if (leaveDocument()) {
            openNode(t.nodeId, target);
        }
        return;
    }
    }
}

} // namespace zel

#include "TDocumentPane.moc"
