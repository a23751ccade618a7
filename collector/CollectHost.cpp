// zel-collect-host: the browser extension's native-messaging host. Reads one request (32-bit length in
// native byte order, then UTF-8 JSON), hands the page to the running program through libSheafer.so and
// writes one reply. "--send URL TITLE FILE [--part]" does the same for scripts.
#include "collector/CollectProtocol.h"
#include "collector/Sheafer.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

Outcome collect(bool part, const QByteArray& url, const QByteArray& title, const QByteArray& html,
                const QByteArray& bodyTag, const QByteArray* selection) {
    ZelCollectDoc doc{url.constData(), title.constData(), html.constData(), bodyTag.constData(),
                      selection ? selection->constData() : nullptr};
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
    QByteArray body(qsizetype(length), Qt::Uninitialized);
    if (length && !readExactly(0, body.data(), length))
        return reply("error", QStringLiteral("the request was cut off"));
    QJsonParseError parseError{};
    const QJsonDocument json = QJsonDocument::fromJson(body, &parseError);
    body.clear();
    if (parseError.error != QJsonParseError::NoError || !json.isObject())
        return reply("error", QStringLiteral("the request is not a JSON object"));
    const QJsonObject o = json.object();
    const QString type = o.value(QStringLiteral("type")).toString();
    bool part;
    if (type == QStringLiteral("ALL") || type == QStringLiteral("page"))
        part = false;
    else if (type == QStringLiteral("PART") || type == QStringLiteral("selection"))
        part = true;
    else
        return reply("error", QStringLiteral("unknown request type"));
    const auto field = [&](const char* name) { return o.value(QLatin1StringView(name)).toString().toUtf8(); };
    const QJsonValue sel = o.value(QStringLiteral("selection"));
    const QByteArray selection = sel.toString().toUtf8();
    const Outcome out = collect(part, field("url"), field("title"), field("html"), field("bodyTag"),
                                sel.isString() ? &selection : nullptr);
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
    const Outcome out = part ? collect(true, argv[2], argv[3], QByteArray(), "<body>", &html)
                             : collect(false, argv[2], argv[3], html, "<body>", nullptr);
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
