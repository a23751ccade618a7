// libFuzzer harness for mail store files: the index walk in both modes and every text chain named.
#include "exchange/DbxReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView file(reinterpret_cast<const char*>(data), qsizetype(size));
    const zel::DbxContents folders = zel::ReadDbx(file, true);
    for (const zel::Toe5_FolderInfo& f : folders.folders)
        if (f.name.contains('\0') || f.fileName.contains('\0')) __builtin_trap();
    const zel::DbxContents messages = zel::ReadDbx(file, false);
    // Each object is read once: there can be no more messages than 12-byte objects in the file.
    if (quint64(messages.messages.size()) * 12 > size) __builtin_trap();
    for (const zel::Toe5_MessageInfo& m : messages.messages) {
        const QByteArray text = zel::ReadDbxMessage(file, m.bodyOffset, 1 << 20);
        // Text comes only from whole 528-byte blocks, each used once.
        if (quint64(text.size()) > size / 528 * 512) __builtin_trap();
        (void)zel::DbxFileTimeToLocal(m.receivedFileTime);
        (void)zel::DbxText(m.subject);
    }
    return 0;
}
