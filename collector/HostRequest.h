#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace zel::collect {

// The browser's request to the host: a JSON object whose string members "type", "url", "title", "html",
// "bodyTag" and "selection" are used (a member that is no string counts as empty; "selection" that is no
// string counts as no range). Other members may hold any JSON value.
struct HostRequest {
    QByteArrayView type, url, title, html, bodyTag;
    bool hasSelection = false;
    QByteArrayView selection;
};

// Reads the request in place: the strings are unescaped inside json's own bytes (never longer than
// their escaped form) and each is followed by a zero byte, so a page of 64 MiB is neither copied nor
// converted. The views point into json. nullopt when json is no JSON object, or nests deeper than a
// request ever does. Bytes inside a string that are no UTF-8 are left for the one conversion to UTF-16,
// which puts U+FFFD in their place.
std::optional<HostRequest> ReadHostRequest(QByteArray& json);

} // namespace zel::collect
