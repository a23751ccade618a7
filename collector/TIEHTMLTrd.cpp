/*
 * Runs StoreCollectedPage on a worker thread with its own database connection and reports the
 * outcome by signal.
 */
#include "collector/TIEHTMLTrd.h"

#include "platform/Database.h"

namespace zel {

TIEHTMLTrd::TIEHTMLTrd(const QString& connectionString, const CollectedPage& page, const QString& parentId,
                       QObject* parent)
    : QThread(parent), connectionString_(connectionString), page_(page), parentId_(parentId) {}

TIEHTMLTrd::~TIEHTMLTrd() {
    // Cancels first so that a transfer under way stops, then waits for run to return before the
    // members go away.
    cancel();
    wait();
}

void TIEHTMLTrd::run() {
    Database db;
    if (!db.open(connectionString_)) {
        result_.error = db.lastError();
    } else {
        DownloadOptions options = options_;
        // The copy carries this thread's cancel flag.
        options.cancel = &cancel_;
        result_ = StoreCollectedPage(db, page_, parentId_, options);
        db.close();
    }
    emit finishedPage(result_.nodeId, parentId_, result_.error);
}

} // namespace zel
