// libFuzzer harness for HTML from other programs: the clipboard and drag reader, the fragment and
// source-address readers, reference resolution, the resource pass (without capture) and the Word
// tag cleaner.
#include "exchange/ClipboardHtml.h"
#include "exchange/PageResources.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString html = zel::DecodeClipboardHtml(raw);
    const QString fragment = zel::ReadFragment(html);
    // The fragment is a part of the text, never more.
    if (fragment.size() > html.size()) __builtin_trap();
    // The first line is a base address, the rest references resolved against it.
    const qsizetype nl = raw.indexOf('\n');
    const QString base = QString::fromUtf8(raw.left(nl < 0 ? 256 : nl));
    const QString source = zel::ReadSourceAddress(raw.left(512), raw.left(512));
    for (const QByteArray& line : raw.mid(nl + 1, 4096).split('\n')) {
        const QString ref = QString::fromUtf8(line);
        (void)zel::ResolveReference(ref, base);
        (void)zel::ReferenceScheme(ref);
        (void)zel::MayCapture(ref, base);
    }
    zel::ResourcePass pass;
    pass.base = base;
    (void)zel::RewritePageResources(fragment, pass);
    (void)zel::DroppedFragment(fragment, source);
    // Cleaning only ever removes tags and comments.
    if (zel::CleanWordHtml(html).size() > html.size()) __builtin_trap();
    return 0;
}
