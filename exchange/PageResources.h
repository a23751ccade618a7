#pragma once

#include <QHash>
#include <QString>
#include <functional>

namespace zel {

class Database;

// One run of the page-resource pass: references of HTML from outside made absolute against the page's
// address, and with capture the pictures and backgrounds stored as attachments of a node.
struct ResourcePass {
    QString base; // the page's address
    bool capture = false;
    Database* db = nullptr;
    QString nodeId; // receives what is captured
    // Stores one resource as an attachment; returns its id, empty when nothing was stored. Unset:
    // FetchIntoAttachment on db.
    std::function<QString(const QString& url, const QString& fileName)> fetch;
    // Each address captured once: what it became.
    QHash<QString, QString> seen;
};

// Whether capture may read this resolved reference: http and https always; a "file:" reference only
// when the page itself is a local file and the reference names a regular file below the page's folder
// (links followed, then checked). Everything else stays where it points.
bool MayCapture(const QString& resolved, const QString& base);

// The pass over HTML text: `background` of BODY, TABLE and TD and `src` of IMG are resolved (and with
// capture stored), relative `href` of A resolved ("#name" stays). Only those attribute values change;
// the rest of the text stays as it was.
QString RewritePageResources(const QString& html, ResourcePass& pass);

// The dropped or pasted fragment: read from the drag's "text/html" and source address, resolved
// without capture.
QString DroppedFragment(const QString& fragmentHtml, const QString& sourceAddress);

// Word's tags go: a tag whose text after "<", in lower case, begins with "v:", "/v:", "o:", "/o:",
// "w:", "/w:", "span", "/span", "!" or "bstyle". Comments go whole; all other tags and text stay.
QString CleanWordHtml(const QString& html);
// "Clean Word HTML file": the file rewritten through CleanWordHtml (UTF-8 or with its byte-order mark),
// written under a temporary name and renamed over it. False when it cannot be read or written.
bool CleanWordHtmlFile(const QString& path, qint64 maxBytes = 64LL * 1024 * 1024);

} // namespace zel
