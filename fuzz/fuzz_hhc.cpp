// libFuzzer harness for the compiled help contents reader: every entry's parent comes before it, the
// nesting never passes its bound, captions are never blank.
#include "exchange/ChmImport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(size));
    const zel::HhcContents c = zel::ParseHhc(raw);
    QList<int> depth;
    for (qsizetype i = 0; i < c.entries.size(); ++i) {
        const zel::HhcEntry& e = c.entries[i];
        if (e.parent < -1 || e.parent >= i) __builtin_trap();
        if (e.caption.trimmed().isEmpty()) __builtin_trap();
        depth << (e.parent < 0 ? 0 : depth[e.parent] + 1);
        if (depth.back() > zel::kMaxHhcDepth) __builtin_trap();
    }
    (void)zel::HhcAttribute(QString::fromUtf8(raw.left(2000)), QStringLiteral("value"));
    return 0;
}
