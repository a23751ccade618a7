#pragma once

#include <QString>
#include <QThread>
#include <atomic>

#include "collector/CollectedPage.h"

namespace zel {

// The page hand-over worker: stores one handed-over page as a new document on a connection of its own
// (opened from the main connection's string). The window learns the outcome through finishedPage,
// delivered to its own thread.
class TIEHTMLTrd : public QThread {
    Q_OBJECT
public:
    TIEHTMLTrd(const QString& connectionString, const CollectedPage& page, const QString& parentId,
               QObject* parent = nullptr);
    ~TIEHTMLTrd() override;

    void setDownloadOptions(const DownloadOptions& options) { options_ = options; }
    // Stops a picture transfer under way; the page is then not stored.
    void cancel() { cancel_ = true; }

    const CollectedPageResult& result() const { return result_; }
    QString parentId() const { return parentId_; }

signals:
    // nodeId empty: nothing was stored, error says why.
    void finishedPage(const QString& nodeId, const QString& parentId, const QString& error);

protected:
    void run() override;

private:
    QString connectionString_;
    CollectedPage page_;
    QString parentId_;
    DownloadOptions options_;
    std::atomic<bool> cancel_{false};
    CollectedPageResult result_;
};

} // namespace zel
