#pragma once

#include <QString>
#include <atomic>
#include <functional>

class QHostAddress;

namespace zel {

class Database;

// Loopback, link-local, private and other addresses that do not lead to the public internet (IPv4,
// IPv6 and IPv4 mapped into IPv6).
bool IsInternalAddress(const QHostAddress& address);

struct DownloadOptions {
    int connectTimeoutMs = 15000;
    // A transfer that moves no byte for this long is given up.
    int stallTimeoutMs = 20000;
    int totalTimeoutMs = 300000;
    qint64 maxBytes = 64LL * 1024 * 1024;
    // Set from another thread to stop the transfer.
    const std::atomic<bool>* cancel = nullptr;
    // Which addresses a redirect may not lead to unless the first one did; IsInternalAddress when empty.
    std::function<bool(const QHostAddress&)> internal;
};

struct DownloadResult {
    bool ok = false;
    QString error; // why it failed, for the user
    long status = 0;
    qint64 bytes = 0;
};

// Fetches an http or https URL into a local file (blocking, on the calling thread); the file is written
// without following a link and made 0600 when new. Only a complete 200 answer succeeds. Redirects are
// followed only to http and https, and into internal addresses only when the first connection went to
// one: every address is checked as it is connected to, so a name that resolves differently the second
// time is caught too. Any other status, a short body, a body over the size limit, a stalled or slow
// transfer and a cancel all fail with the file removed.
DownloadResult DownloadToFile(const QString& url, const QString& localPath, const DownloadOptions& options = {});

// A fresh, empty temporary download file (0600) in this process's private temporary folder:
// "stmp_sf_" + a number + ".tmp"; every call from any thread gets its own. Empty when none can be made.
QString NextDownloadTempPath();

// Brings a "file:" or "http(s):" resource into an attachment of the node under fileName; returns the
// attachment id, empty when nothing was stored (error says why).
QString FetchIntoAttachment(Database& db, const QString& nodeId, const QString& source, const QString& fileName,
                            QString* error = nullptr, const DownloadOptions& options = {});

} // namespace zel
