/*
 * Receives a page handed over as text, splits it into title, URL and HTML, and asks the user
 * through a modal node chooser where it goes. An accepted page is either pasted into the open
 * document through a script run in the editor's page, or given to a TIEHTMLTrd worker that stores
 * it under the chosen node using the database's connection string. Workers stay in workers_ until
 * their queued finishedPage result reaches workerDone, which updates the tree. stopAll cancels,
 * waits for and deletes any that are left when the session closes, the program shuts down or the
 * receiver is destroyed.
 */
#include "collector/ui/TCollectReceiver.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "base/Strings.h"
#include "collector/CollectProtocol.h"
#include "collector/CollectedPage.h"
#include "collector/TIEHTMLTrd.h"
#include "editor/ui/TDocumentPane.h"
#include "shell/ui/TFrmMain.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TfrmSelectNode.h"
#include "tree/ui/TreeAsk.h"
#include "tree/ui/TvMain.h"

namespace zel {

namespace {

// Index of the editor tab among the main window's document tabs; pasteIntoDocument switches to it
// before pasting.
constexpr int kEditTab = 1;

QString jsString(const QString& s) {
    QString out = QStringLiteral("\"");
    out.reserve(s.size() + 16);
    for (const QChar c : s) {
        switch (c.unicode()) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case 0x2028:
        case 0x2029:
        case u'<':
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

} // namespace

// Both the session closing and the program shutting down stop every worker, so none is left
// running past either event.
TCollectReceiver::TCollectReceiver(TFrmMain& frame, TTreePanel& tree, TDocumentPane* pane, QObject* parent)
    : QObject(parent), frame_(frame), tree_(tree), pane_(pane) {
    connect(&frame, &TFrmMain::sessionClosing, this, &TCollectReceiver::stopAll);
    connect(&frame, &TFrmMain::shuttingDown, this, &TCollectReceiver::stopAll);
}

TCollectReceiver::~TCollectReceiver() {
    stopAll();
}

// Every worker is cancelled and waited for before any is deleted, so no thread object is destroyed
// while it runs. Emptying workers_ makes a late workerDone for one of them find it missing and
// return at once.
void TCollectReceiver::stopAll() {
    for (TIEHTMLTrd* w : std::as_const(workers_)) {
        w->cancel();
        w->wait();
    }
    // Their results arrive queued; they are dropped with the workers.
    for (TIEHTMLTrd* w : std::as_const(workers_))
        delete w;
    workers_.clear();
}

// A text the split rejects gives false, while an accepted but empty page counts as handled.
// choosing_ refuses a second hand-over that arrives while the chooser is open, for example through
// the nested event loop of exec. The proposed parent is the tree's current node, or "0" for the
// root when none is current.
bool TCollectReceiver::ReceiveDocData(QString text) {
    const std::optional<collect::HandOverParts> parts = collect::SplitHandOverText(std::move(text));
    if (!parts) return false;
    // An empty page is ignored, as it always was.
    if (parts->html.isEmpty()) return true;
    // The tree's connection is the open session's.
    if (!tree_.database() || choosing_) return false;
    Database& db = *tree_.database();
    const QString proposal = tree_.currentId().isEmpty() ? QStringLiteral("0") : tree_.currentId();
    // Insert is offered only when a pane exists and shows a stored node whose id parses to a
    // number above zero.
    const bool documentOpen = pane_ && pane_->state().nodeId.toLongLong() > 0;

    choosing_ = true;
    TfrmSelectNode chooser(db, TfrmSelectNode::Form::HandOver, false, &frame_);
    chooser.start(proposal);
    chooser.edtName->setText(parts->title);
    // Inserting needs a document to insert into.
    chooser.rbInsert->setEnabled(documentOpen);
    // Emitted before exec so that a connected slot can fill in or answer the chooser.
    emit chooserShown(&chooser);
    const bool accepted = Ask().exec(&chooser);
    choosing_ = false;
    // A cancelled chooser still returns true: the text was received, only not used.
    if (!accepted) return true;

    const CollectedPage page{chooser.documentName(), parts->url, parts->html};
    if (chooser.insertIntoCurrent() && documentOpen) {
        // A failed paste shows the message string numbered 48501 and still counts as handled.
        if (!pasteIntoDocument(CollectedPasteHtml(page))) {
            Ask().inform(&frame_, GetString(48501));
            return true;
        }
        emit pagePasted();
        return true;
    }
    // No node picked: the proposal holds.
    const QString picked = chooser.selectedId();
    const QString parent = picked.isEmpty() ? proposal : picked;
    auto* worker = new TIEHTMLTrd(db.connectionString(), page, parent);
    worker->setDownloadOptions(options_);
    // Queued, so workerDone runs in this object's thread through its event loop, whichever thread
    // emits finishedPage.
    connect(
        worker, &TIEHTMLTrd::finishedPage, this,
        [this, worker](const QString& nodeId, const QString& parentId, const QString& error) {
            workerDone(worker, nodeId, parentId, error);
        },
        Qt::QueuedConnection);
    workers_ << worker;
    worker->start();
    return true;
}

// A worker no longer in workers_ has already been handled by stopAll and is ignored. The thread is
// waited for and deleted later through the event loop, because this runs from its own signal. An
// empty nodeId means the store failed: pageFailed is emitted and the message numbered 48500 is
// shown with the error on a second line.
void TCollectReceiver::workerDone(TIEHTMLTrd* worker, const QString& nodeId, const QString& parentId,
                                  const QString& error) {
    if (!workers_.removeOne(worker)) return;
    worker->wait();
    worker->deleteLater();
    if (nodeId.isEmpty()) {
        emit pageFailed(error);
        Ask().inform(&frame_, GetString(48500) + QStringLiteral("\n") + error);
        return;
    }
    // The parent's item ("0" means the root item) gets a child indicator. The new node is added
    // only under an expanded item that does not already show it, so it is never listed twice.
    TvMain* tv = tree_.tree();
    QTreeWidgetItem* parentItem = parentId == QStringLiteral("0") ? tv->rootItem() : tv->findItem(parentId);
    if (parentItem) {
        parentItem->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        if (parentItem->isExpanded() && !tv->findItem(nodeId)) tv->addNodeItem(parentItem, nodeId);
    }
    emit pageStored(nodeId, parentId);
}

// Polls every 50 ms through a local event loop, so the window keeps handling events, until the
// pane is not loading and zel.paste returns true. It gives up with false after 15 seconds, or when
// the pane is destroyed meanwhile, because pane_ is a QPointer and then reads null.
bool TCollectReceiver::pasteIntoDocument(const QString& html) {
    if (!pane_) return false;
    QTabWidget* tabs = frame_.documentTabs();
    if (tabs->currentIndex() != kEditTab) tabs->setCurrentIndex(kEditTab);
    // Switching to the editor may load the document into it first: the paste waits until the editor
    // takes it (a page not in design mode refuses it and is left unchanged).
    const QString script = QStringLiteral("zel.paste(%1)").arg(jsString(html));
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (!pane_) return false;
        if (!pane_->loading() && pane_->run(pane_->editor()->page(), script).toBool()) break;
        if (waited.elapsed() > 15000) return false;
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    pane_->markModified(true);
    return true;
}

// Parented to the main window, which deletes it along with itself, and the destructor then stops
// the workers.
TCollectReceiver* AttachCollector(TFrmMain& frame, TTreePanel& tree, TDocumentPane* pane) {
    return new TCollectReceiver(frame, tree, pane, &frame);
}

} // namespace zel
