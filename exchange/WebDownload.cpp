/*
 * Downloads a web address into a local file through libcurl, screens each address connected to
 * against internal networks, and brings files or downloads into node attachments. DownloadToFile
 * builds one Transfer record and passes it to all three libcurl callbacks: openSocket records the
 * kind of the first address and refuses later internal ones, writeBody enforces the byte limit,
 * and progress polls the cancel flag. After the transfer, the flags the callbacks set in Transfer
 * pick the error text. FetchIntoAttachment either stores a local file directly or downloads into a
 * fresh temporary file first and stores that.
 */
#include "exchange/WebDownload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QUrl>
#include <curl/curl.h>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Paths.h"
#include "platform/TempFolder.h"
#include "store/Content.h"

namespace zel {

namespace {

// State shared by the callbacks of one transfer; it lives on DownloadToFile's stack only for the
// duration of curl_easy_perform.
struct Transfer {
    QFile* file = nullptr;
    qint64 written = 0;
    qint64 maxBytes = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    const std::atomic<bool>* cancel = nullptr;
    std::function<bool(const QHostAddress&)> internal;
    int firstInternal = -1; // of the first address connected to; -1 before that
    bool refusedInternal = false;
};

// Every connection of the transfer passes here with the address it is about to reach, after any name
// lookup, so the check holds for the address really used.
curl_socket_t openSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    // Only plain IP connections are opened; any other purpose gets no socket and fails that
    // connection.
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    QHostAddress peer;
    peer.setAddress(&address->addr);
    const bool internal = t->internal ? t->internal(peer) : IsInternalAddress(peer);
    // The first connection decides the rule. If it went to an internal address, later internal
    // ones are allowed; if it went to a public one, any later internal address, such as a redirect
    // target, is refused and remembered for the error text.
    if (t->firstInternal < 0) {
        t->firstInternal = internal ? 1 : 0;
    } else if (internal && t->firstInternal == 0) {
        t->refusedInternal = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const qint64 n = qint64(size * count);
    // The limit is checked before writing, so the file never grows past maxBytes. For example,
    // with maxBytes 100, written 90 and a block of 20, the total of 110 exceeds the limit.
    // Returning a count other than the block size makes libcurl stop the transfer with an error.
    if (t->written + n > t->maxBytes) {
        t->tooLarge = true;
        return 0;
    }
    if (t->file->write(data, n) != n) {
        t->writeFailed = true;
        return 0;
    }
    t->written += n;
    return size_t(n);
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // Any nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which is reported as
    // a cancel.
    return (t->cancel && t->cancel->load()) ? 1 : 0;
}

QString text(const char* s) {
    return QString::fromUtf8(s);
}

} // namespace

bool IsInternalAddress(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4); // also for IPv4 mapped into IPv6
    if (isV4) {
        const auto in = [v4](quint32 net, int bits) { return (v4 >> (32 - bits)) == (net >> (32 - bits)); };
        return in(0x00000000, 8) ||  // "this network"
               in(0x0A000000, 8) ||  // 10/8
               in(0x64400000, 10) || // 100.64/10, shared by carriers
               in(0x7F000000, 8) ||  // loopback
               in(0xA9FE0000, 16) || // link-local
               in(0xAC100000, 12) || // 172.16/12
               in(0xC0A80000, 16) || // 192.168/16
               in(0xC6120000, 15) || // 198.18/15, benchmarking
               in(0xE0000000, 3);    // multicast, reserved and broadcast
    }
    // An address that is neither IPv4 nor IPv6, such as an unset one, counts as internal.
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return true;
    const Q_IPV6ADDR a = address.toIPv6Address();
    bool zeroPrefix = true;
    for (int i = 0; i < 15; ++i)
        zeroPrefix = zeroPrefix && a[i] == 0;
    // Fifteen zero bytes followed by 0 or 1 are :: and ::1.
    if (zeroPrefix && (a[15] == 0 || a[15] == 1)) return true; // unspecified, loopback
    if ((a[0] & 0xFE) == 0xFC) return true;                    // unique local
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true;    // link-local
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return true;    // old site-local
    if (a[0] == 0xFF) return true;                             // multicast
    // NAT64 and 6to4 can carry an internal IPv4 address inside.
    if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xFF && a[3] == 0x9B)
        return IsInternalAddress(QHostAddress(quint32(a[12]) << 24 | a[13] << 16 | a[14] << 8 | a[15]));
    // For 6to4 (2002::/16), the embedded IPv4 address is bytes 2 to 5; for NAT64 it is the last
    // four bytes.
    if (a[0] == 0x20 && a[1] == 0x02)
        return IsInternalAddress(QHostAddress(quint32(a[2]) << 24 | a[3] << 16 | a[4] << 8 | a[5]));
    return false;
}

QString NextDownloadTempPath() {
    QFile file;
    // The QFile is local and goes out of scope on return, so only the path survives. The caller
    // opens the file again by name.
    return CreateTempFile(QStringLiteral("stmp_sf_"), QStringLiteral(".tmp"), file);
}

DownloadResult DownloadToFile(const QString& url, const QString& localPath, const DownloadOptions& options) {
    static std::once_flag once;
    // libcurl's global setup runs once per process, even when downloads start on several threads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    DownloadResult r;
    const QString lower = url.trimmed().toLower();
    if (!lower.startsWith(QStringLiteral("http://")) && !lower.startsWith(QStringLiteral("https://"))) {
        r.error = text("Only http and https addresses can be downloaded: ") + url;
        return r;
    }
    // A link planted in place of the file must not redirect the write.
    const int fd =
        ::open(QFile::encodeName(localPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    QFile file;
    // AutoCloseHandle hands the descriptor to the QFile. The descriptor is closed here only when
    // the QFile did not take it.
    if (fd < 0 || !file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) ::close(fd);
        r.error = text("Cannot write ") + localPath;
        return r;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        r.error = text("The download could not start");
        file.remove();
        return r;
    }
    Transfer t;
    t.file = &file;
    t.maxBytes = options.maxBytes;
    t.cancel = options.cancel;
    t.internal = options.internal;
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray address = url.trimmed().toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Kavrel DownLoad File");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(options.connectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(options.totalTimeoutMs));
    // Less than one byte a second over the stall time counts as stalled.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The stall time is given in whole seconds and is never below 1. The default 20000 ms gives 20
    // s, and 500 ms would give 0, raised to 1.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(qMax(1, options.stallTimeoutMs / 1000)));
    // The size limit is given to libcurl as well, so a declared length over the limit fails before
    // any body arrives; writeBody still catches bodies without a declared length.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.maxBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &t);
    // Blocks until the transfer ends. Every callback above runs on this thread, inside this call.
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    long redirects = 0;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
    char* redirectTo = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirectTo);
    const QString redirectTarget = redirectTo ? QString::fromUtf8(redirectTo) : QString();
    curl_easy_cleanup(curl);
    file.close();
    r.bytes = t.written;
    const QString limit = QString::number(options.maxBytes);
    // 204 and 206 are successes to the protocol but not a whole picture to store.
    if (rc == CURLE_OK && r.status == 200) {
        r.ok = true;
        return r;
    }
    // A refused internal connection is tested first, because libcurl reports it only as an
    // ordinary connection failure.
    if (t.refusedInternal)
        r.error = text("A redirect to an internal network address was refused: ") + url;
    else if (rc == CURLE_OK)
        r.error = text("The server answered ") + QString::number(r.status) + text(" for ") + url;
    else if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        r.error = text("The file is larger than ") + limit + text(" bytes: ") + url;
    else if (rc == CURLE_UNSUPPORTED_PROTOCOL && (redirects > 0 || !redirectTarget.isEmpty()))
        r.error = text("A redirect to an address other than http or https was refused: ") + url;
    else if (rc == CURLE_OPERATION_TIMEDOUT)
        r.error = text("The server stopped answering: ") + url;
    else if (rc == CURLE_ABORTED_BY_CALLBACK)
        r.error = text("The download was cancelled: ") + url;
    else if (t.writeFailed)
        r.error = text("Cannot write ") + localPath;
    else
        r.error = text(errorText[0] ? errorText : curl_easy_strerror(rc)) + text(": ") + url;
    // Every failure path that reaches here removes the partial file.
    QFile::remove(localPath);
    return r;
}

QString FetchIntoAttachment(Database& db, const QString& nodeId, const QString& source, const QString& fileName,
                            QString* error, const DownloadOptions& options) {
    // The "%20" replacement serves only the "file:" prefix test; the later steps use the source as
    // given.
    const QString decoded = QString(source).replace(QStringLiteral("%20"), QStringLiteral(" "));
    if (decoded.left(5).toLower() == QStringLiteral("file:")) {
        // A proper file URL may carry any escape; older references only "%20".
        const QUrl asUrl(source.trimmed());
        // A well-formed file URL is decoded by QUrl; other references go through
        // FileReferenceToPath.
        const QString path = asUrl.isLocalFile() ? asUrl.toLocalFile() : FileReferenceToPath(source);
        if (!QFileInfo(path).isFile()) {
            if (error) *error = text("No such file: ") + path;
            return {};
        }
        const QString id = SaveAttachmentFromFile(db, nodeId, path, fileName);
        if (id.isEmpty() && error) *error = text("The attachment could not be stored: ") + fileName;
        return id;
    }
    const QString temp = NextDownloadTempPath();
    if (temp.isEmpty()) {
        if (error) *error = text("No temporary file could be made");
        return {};
    }
    const DownloadResult r = DownloadToFile(source, temp, options);
    if (!r.ok) {
        if (error) *error = r.error;
        return {};
    }
    // The temporary file is handed over as a "File:/" reference and removed after the store,
    // whether or not storing succeeded.
    const QString id = SaveAttachmentFromFile(db, nodeId, QStringLiteral("File:/") + temp, fileName);
    QFile::remove(temp);
    if (id.isEmpty() && error) *error = text("The attachment could not be stored: ") + fileName;
    return id;
}

} // namespace zel
