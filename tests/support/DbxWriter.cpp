/*
 * Builds a little-endian binary image in bytes: a zero-filled 0x200-byte header, then objects,
 * text block chains and index nodes, each appended after the last. Every add call returns the
 * offset where its piece starts. addMessage writes its text chain before its own object and refers
 * to it by that offset. indexAll, setRoot and setCount write into the header, and put32/get32 let
 * a test patch or read any word already written.
 */
#include "support/DbxWriter.h"

namespace zel::test {

namespace {
// Writes v least significant byte first: 0x11223344 becomes 44 33 22 11.
void append32(QByteArray& b, quint32 v) {
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}
} // namespace

DbxWriter::DbxWriter() : bytes(0x200, '\0') {}

quint32 DbxWriter::addObject(const QList<Attribute>& attributes, const QByteArray& data) {
    // The object's layout is its own offset, the size of its attribute words plus data, two zero
    // bytes, the attribute count in a single byte (low 8 bits only), a zero byte, then one word
    // per attribute.
    const auto at = quint32(bytes.size());
    append32(bytes, at);
    append32(bytes, quint32(attributes.size() * 4 + data.size()));
    bytes.append(2, '\0');
    bytes.append(char(attributes.size()));
    bytes.append('\0');
    // Each word holds the id in its low byte and the value shifted up 8 bits, so only the value's
    // low 24 bits survive: id 0x04 with value 0x10 gives 04 10 00 00.
    for (const Attribute& a : attributes)
        append32(bytes, quint32(a.id) | a.value << 8);
    bytes.append(data);
    return at;
}

quint32 DbxWriter::addChain(const QByteArray& text) {
    quint32 first = 0;
    quint32 previous = 0;
    // Each block is a 16-byte header plus 512 text bytes. 1000 bytes of text make two blocks, the
    // second holding 488 bytes and 24 bytes of zero padding. Empty text makes no block and returns
    // 0.
    for (qsizetype pos = 0; pos < text.size(); pos += 512) {
        const auto at = quint32(bytes.size());
        const QByteArray part = text.mid(pos, 512);
        append32(bytes, at);
        append32(bytes, 0);
        append32(bytes, quint32(part.size()));
        append32(bytes, 0);
        bytes.append(part);
        bytes.append(512 - part.size(), '\0');
        // Patches the previous block's fourth header word, written as 0 above, to link to this
        // block; the last block keeps 0.
        if (previous)
            put32(previous + 12, at);
        else
            first = at;
        previous = at;
    }
    return first;
}

quint32 DbxWriter::addMessage(const QByteArray& raw, const QByteArray& from, const QByteArray& to,
                              const QByteArray& subject, quint64 fileTime) {
    const quint32 body = addChain(raw);
    QByteArray data;
    QList<Attribute> attributes;
    // Stores the string's offset in data as the attribute value and ends the string with a NUL.
    // From "a", to "b" and an empty subject get offsets 0, 2 and 4.
    auto text = [&](uchar id, const QByteArray& t) {
        attributes.append({id, quint32(data.size())});
        data.append(t);
        data.append('\0');
    };
    text(0x0D, from);
    text(0x13, to);
    text(0x08, subject);
    if (fileTime) {
        attributes.append({0x12, quint32(data.size())});
        for (int i = 0; i < 8; ++i)
            data.append(char((fileTime >> (8 * i)) & 0xFF));
    }
    // The body's chain offset is a 4-byte word inside data, while the size attribute below carries
    // its value directly.
    attributes.append({0x04, quint32(data.size())});
    append32(data, body);
    attributes.append({0x91, quint32(raw.size())});
    return addObject(attributes, data);
}

quint32 DbxWriter::addFolder(quint32 id, quint32 parent, const QByteArray& name, const QByteArray& fileName) {
    QByteArray data;
    QList<Attribute> attributes{{0x80, id}, {0x81, parent}};
    attributes.append({0x02, quint32(data.size())});
    data.append(name);
    data.append('\0');
    // The test is isNull, not isEmpty, so an empty but non-null file name still gets the
    // attribute.
    if (!fileName.isNull()) {
        attributes.append({0x03, quint32(data.size())});
        data.append(fileName);
        data.append('\0');
    }
    return addObject(attributes, data);
}

quint32 DbxWriter::addNode(const QList<Entry>& entries, quint32 next8, quint32 next12) {
    const auto at = quint32(bytes.size());
    append32(bytes, at);
    append32(bytes, 0);
    append32(bytes, next8);
    append32(bytes, next12);
    append32(bytes, quint32(entries.size()) << 8);
    append32(bytes, 0);
    for (const Entry& e : entries) {
        append32(bytes, e.item);
        append32(bytes, e.child);
        append32(bytes, 0);
    }
    return at;
}

void DbxWriter::setRoot(quint32 node) {
    put32(0x30, node);
}
void DbxWriter::setCount(qint32 count) {
    put32(0xC4, quint32(count));
}

// Overwrites bytes in place and never grows the array, so at + 4 must not pass bytes.size().
void DbxWriter::put32(quint32 at, quint32 value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

quint32 DbxWriter::get32(quint32 at) const {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uchar(bytes[at + i]);
    return v;
}

void DbxWriter::indexAll(const QList<quint32>& items) {
    QList<Entry> entries;
    for (quint32 i : items)
        entries.append({i, 0});
    setRoot(addNode(entries));
    setCount(qint32(items.size()));
}

quint64 DbxFileTime(qint64 unixSeconds) {
    // Moves the epoch from 1970 back to 1601, then scales seconds to 100 ns ticks: 0 seconds gives
    // 116444736000000000.
    return quint64(unixSeconds + 11644473600LL) * 10000000ULL;
}

} // namespace zel::test
