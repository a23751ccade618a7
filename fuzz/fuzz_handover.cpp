// libFuzzer harness for what arrives from the browser: the hand-over text (as UTF-8 and as the socket's
// UTF-16), the split at the markers, the removal of active content and the paste form of a page.
#include "collector/ActiveContent.h"
#include "collector/CollectProtocol.h"
#include "collector/CollectedPage.h"
#include "mail/HtmlTree.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Whatever the page was, its cleaned form parses without anything that runs.
void checkClean(const QString& cleaned) {
    const zel::HtmlTree tree(cleaned.toUtf8());
    if (!tree.ok()) return;
    zel::ForEachElement(tree.document(), [](const GumboElement& e) {
        if (e.tag == GUMBO_TAG_SCRIPT || e.tag == GUMBO_TAG_OBJECT || e.tag == GUMBO_TAG_EMBED ||
            e.tag == GUMBO_TAG_APPLET)
            __builtin_trap();
        for (unsigned i = 0; i < e.attributes.length; ++i) {
            const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
            if ((a->name[0] == 'o' || a->name[0] == 'O') && (a->name[1] == 'n' || a->name[1] == 'N')) __builtin_trap();
            if (strcasecmp(a->name, "srcdoc") == 0) __builtin_trap();
        }
    });
}

void handle(const QString& text) {
    const auto parts = zel::collect::SplitHandOverText(text);
    if (!parts) return;
    // The pieces and the three markers make up the whole text.
    if (parts->type.size() + parts->url.size() + parts->title.size() + parts->html.size() + 15 + 14 + 16 != text.size())
        __builtin_trap();
    const QString cleaned = zel::RemoveActiveContent(parts->html);
    checkClean(cleaned);
    (void)zel::CollectedPasteHtml({parts->title, parts->url, parts->html});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(size));
    handle(QString::fromUtf8(raw));
    if (const auto wide = zel::collect::TextOfUtf16(raw)) handle(*wide);
    return 0;
}
