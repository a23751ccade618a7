#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "exchange/WebDownload.h"

namespace zel {

class TDocumentPane;
class TFrmMain;
class TIEHTMLTrd;
class TTreePanel;
class TfrmSelectNode;

// The main window's receiver of pages handed over from the browser: asks where the page goes, then
// pastes it into the open document or stores it as a new document on a worker of its own.
class TCollectReceiver : public QObject {
    Q_OBJECT
public:
    TCollectReceiver(TFrmMain& frame, TTreePanel& tree, TDocumentPane* pane, QObject* parent = nullptr);
    ~TCollectReceiver() override;

    // One hand-over text. False when it is refused: a marker missing, no open knowledge base, or the
    // chooser already open for another page. Returns once the user has answered.
    bool ReceiveDocData(QString text);

    void setDownloadOptions(const DownloadOptions& options) { options_ = options; }
    // Workers still storing a page.
    int running() const { return int(workers_.size()); }
    // Stops the workers' transfers and waits for them (session end, shut-down).
    void stopAll();

signals:
    // The chooser of the current hand-over, before it is shown (tests answer it).
    void chooserShown(TfrmSelectNode* chooser);
    void pageStored(const QString& nodeId, const QString& parentId);
    void pageFailed(const QString& error);
    void pagePasted();

private:
    void workerDone(TIEHTMLTrd* worker, const QString& nodeId, const QString& parentId, const QString& error);
    bool pasteIntoDocument(const QString& html);
    TFrmMain& frame_;
    TTreePanel& tree_;
    QPointer<TDocumentPane> pane_;
    DownloadOptions options_;
    QList<TIEHTMLTrd*> workers_;
    bool choosing_ = false;
};

// Made once in the program, after the tree and the document pane.
TCollectReceiver* AttachCollector(TFrmMain& frame, TTreePanel& tree, TDocumentPane* pane);

} // namespace zel
