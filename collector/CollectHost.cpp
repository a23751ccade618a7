// zel-collect-host: the browser extension's native-messaging host. Reads one request (32-bit length in
// native byte order, then UTF-8 JSON), hands the page to the running program through libSheafer.so and
// writes one reply. "--send URL TITLE FILE [--part]" does the same for scripts.
#include "collector/CollectProtocol.h"
#include "collector/HostRequest.h"
#include "collector/Sheafer.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// What the browser may send us, and what we may send back (the browser's own limits).
constexpr quint32 kMaxRequest = zel::collect::kMaxRequestBytes;
constexpr qsizetype kMaxReplyText = 4096;

bool readExactly(int fd, char* into, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::read(fd, into + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

void writeAll(int fd, const char* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        done += size_t(w);
    }
}

int reply(const char* result, const QString& message) {
    QJsonObject o;
    o.insert(QStringLiteral("result"), QString::fromLatin1(result));
    o.insert(QStringLiteral("message"), message.left(kMaxReplyText));
    const QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Compact);
    const uint32_t length = uint32_t(json.size());
    char head[4];
    std::memcpy(head, &length, 4); // native byte order, as the browser expects
    writeAll(1, head, 4);
    writeAll(1, json.constData(), size_t(json.size()));
    return std::strcmp(result, "ok") == 0 ? 0 : 1;
}

struct Outcome {
    const char* result;
    QString message;
};

Outcome collect(bool part, const char* url, const char* title, const char* html, const char* bodyTag,
                const char* selection) {
    ZelCollectDoc doc{url, title, html, bodyTag, selection};
    int notRunning = 0;
    const int status = CollectDoc(&doc, part ? 1 : 0, &notRunning);
    if (status == ZEL_COLLECT_OK && notRunning == 1)
        return {"notRunning", QStringLiteral("ZEL Lite Edition is not running")};
    switch (status) {
    case ZEL_COLLECT_OK:
        return {"ok", QString()};
    case ZEL_COLLECT_TOO_LARGE:
        return {"tooLarge", QStringLiteral("the page is too large")};
    case ZEL_COLLECT_NO_RANGE:
        return {"error", QStringLiteral("nothing is selected")};
    case ZEL_COLLECT_REFUSED:
        return {"error", QStringLiteral("ZEL Lite Edition did not take the page")};
    default:
        return {"error", QStringLiteral("ZEL Lite Edition did not answer")};
    }
}

int nativeMessaging() {
    char head[4];
    if (!readExactly(0, head, 4)) return reply("error", QStringLiteral("no request"));
    uint32_t length = 0;
    std::memcpy(&length, head, 4);
    // Refused before a byte of it is read or allocated.
    if (length > kMaxRequest) return reply("tooLarge", QStringLiteral("the page is too large"));
    // The browser writes a large page faster than a default pipe carries it.
    ::fcntl(0, F_SETPIPE_SZ, 1 << 20);
    QByteArray body(qsizetype(length), Qt::Uninitialized);
    if (length && !readExactly(0, body.data(), length))
        return reply("error", QStringLiteral("the request was cut off"));
    // Read in place: the page stays in the bytes it came in until the library converts it once.
    const std::optional<zel::collect::HostRequest> request = zel::collect::ReadHostRequest(body);
    if (!request) return reply("error", QStringLiteral("the request is not a JSON object"));
    const QByteArrayView type = request->type;
    bool part;
    if (type == QByteArrayView("ALL") || type == QByteArrayView("page"))
        part = false;
    else if (type == QByteArrayView("PART") || type == QByteArrayView("selection"))
        part = true;
    else
        return reply("error", QStringLiteral("unknown request type"));
    // Each string read is followed by a zero byte; a missing one is empty.
    const auto field = [](QByteArrayView v) { return v.isNull() ? "" : v.data(); };
    const Outcome out = collect(part, field(request->url), field(request->title), field(request->html),
                                field(request->bodyTag), request->hasSelection ? field(request->selection) : nullptr);
    return reply(out.result, out.message);
}

int sendFile(int argc, char** argv) {
    // zel-collect-host --send URL TITLE FILE [--part]
    if (argc < 5 || argc > 6 || (argc == 6 && std::strcmp(argv[5], "--part") != 0)) {
        std::fprintf(stderr, "usage: zel-collect-host --send URL TITLE FILE [--part]\n");
        return 2;
    }
    QFile file(QFile::decodeName(argv[4]));
    if (!file.open(QIODevice::ReadOnly) || file.size() > qint64(kMaxRequest)) {
        std::fprintf(stderr, "zel-collect-host: cannot read %s\n", argv[4]);
        return 1;
    }
    const QByteArray html = file.read(kMaxRequest + 1);
    const bool part = argc == 6;
    const Outcome out = part ? collect(true, argv[2], argv[3], "", "<body>", html.constData())
                             : collect(false, argv[2], argv[3], html.constData(), "<body>", nullptr);
    std::printf("%s\n", out.result);
    if (!out.message.isEmpty()) std::fprintf(stderr, "zel-collect-host: %s\n", qPrintable(out.message));
    return std::strcmp(out.result, "ok") == 0 ? 0 : std::strcmp(out.result, "notRunning") == 0 ? 3 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // Chromium passes the caller's origin (and a window on other systems), Firefox the manifest's path
    // and the extension's id: only "--send" selects the script form.
    if (argc > 1 && std::strcmp(argv[1], "--send") == 0) return sendFile(argc, argv);
    return nativeMessaging();
}
