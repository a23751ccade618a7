#pragma once

#include <QByteArray>
#include <QString>

namespace zel {

// HTML as browsers put it on the clipboard or into a drag ("text/html"): UTF-16 with or without a
// byte-order mark, or UTF-8 (often after a leading <meta charset>). Returns the text.
QString DecodeClipboardHtml(const QByteArray& data);

// "Read fragment": the part between the "StartFragment" and "EndFragment" comments when both are there,
// else the whole text without a leading <meta charset> element.
QString ReadFragment(const QString& html);

// "Read source address": the page address from "text/x-moz-url-priv" (UTF-16, first line) or
// "chromium/x-source-url" (UTF-8); empty unless it is an absolute http, https, ftp or file address.
QString ReadSourceAddress(const QByteArray& mozUrlPriv, const QByteArray& chromiumSourceUrl);

// "Resolve reference": reference made absolute against base, as RFC 3986 section 5 says. A reference
// with any scheme is already absolute; "//host/x" takes the base's scheme; a blank reference yields the
// base; "\\server\share" paths stay as they are; "\" in the base counts as "/"; ".." never climbs above
// the root of the base.
QString ResolveReference(const QString& reference, const QString& base);

// The scheme of an address in lower case ("http", "file"), empty for a relative reference.
QString ReferenceScheme(const QString& reference);

} // namespace zel
