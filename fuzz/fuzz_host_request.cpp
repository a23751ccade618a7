// libFuzzer harness for the browser's request as the host reads it in place: whatever the bytes, every
// string read lies inside them and ends in a zero byte, and a request that is read is one the JSON
// reader of Qt reads too, with the same strings.
#include "collector/HostRequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void checkInside(const QByteArray& buffer, QByteArrayView v) {
    if (v.isNull()) return;
    const char* begin = buffer.constData();
    if (v.data() < begin || v.data() + v.size() >= begin + buffer.size()) __builtin_trap();
    if (v.data()[v.size()] != '\0') __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArray buffer = input;
    buffer.detach();
    const std::optional<zel::collect::HostRequest> r = zel::collect::ReadHostRequest(buffer);
    if (!r) return 0;
    for (const QByteArrayView v : {r->type, r->url, r->title, r->html, r->bodyTag, r->selection})
        checkInside(buffer, v);
    // Bytes that are no UTF-8 are left for the later conversion; Qt refuses them.
    if (!QByteArrayView(input).isValidUtf8()) return 0;
    QJsonParseError error{};
    const QJsonDocument qt = QJsonDocument::fromJson(input, &error);
    // Qt also refuses a number past the range of a double, which JSON allows and a request never uses.
    if (error.error == QJsonParseError::IllegalNumber) return 0;
    if (error.error != QJsonParseError::NoError || !qt.isObject()) __builtin_trap();
    // Halves of pairs become U+FFFD here and "?" there.
    if (input.contains("\\ud") || input.contains("\\uD")) return 0;
    const QJsonObject o = qt.object();
    const auto same = [&](const char* name, QByteArrayView v) {
        const QJsonValue value = o.value(QLatin1StringView(name));
        if (value.isString() != !v.isNull()) __builtin_trap();
        if (value.isString() && value.toString().toUtf8() != v) __builtin_trap();
    };
    same("type", r->type);
    same("url", r->url);
    same("title", r->title);
    same("html", r->html);
    same("bodyTag", r->bodyTag);
    if (r->hasSelection != o.value(QStringLiteral("selection")).isString()) __builtin_trap();
    if (r->hasSelection) same("selection", r->selection);
    return 0;
}
