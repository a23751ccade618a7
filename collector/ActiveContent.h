#pragma once

#include <QString>

namespace zel {

// The page without anything that runs: script elements, object, embed and applet elements, meta
// refresh, event-handler attributes ("on..."), and attributes whose value is a javascript: or vbscript:
// URL. The page is parsed as a browser would and written out again from the parse, so markup that a
// browser would read differently from a text filter cannot slip through.
QString RemoveActiveContent(const QString& html);

} // namespace zel
