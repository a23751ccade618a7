#pragma once

#include <QString>
#include <atomic>

#include "exchange/WebDownload.h"

namespace zel {

class Database;

// A page handed over from the browser.
struct CollectedPage {
    QString title, url, html;
};

struct CollectedPageResult {
    QString nodeId; // empty on failure
    QString error;  // why, for the user
};

// Stores the page as a new document under the parent: active content removed, pictures and backgrounds
// fetched first (http and https within the download limits; "file:" only for a local page, from its own
// folder and below), then caption, node, attachments, content and the parent's flag in one transaction.
// An empty title becomes text 41159; a caption the parent already has gets "_" and a number. A picture
// the server does not give keeps its reference; a transfer that breaks off stores nothing.
CollectedPageResult StoreCollectedPage(Database& db, const CollectedPage& page, const QString& parentId,
                                       const DownloadOptions& options = {});

// The page for pasting into an open document: active content removed, references made absolute, the
// inner HTML of its body.
QString CollectedPasteHtml(const CollectedPage& page);

} // namespace zel
