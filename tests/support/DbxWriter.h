#pragma once

#include <QByteArray>
#include <QList>

namespace zel::test {

// Builds mail store files for tests: objects, index nodes and text block chains appended in order,
// offsets returned so that a test can damage what it built.
class DbxWriter {
public:
    struct Attribute {
        uchar id;
        quint32 value; // direct value (id & 0x80) or offset into the data block
    };
    struct Entry {
        quint32 item = 0;
        quint32 child = 0;
    };

    DbxWriter();

    // An information object with the given attribute headers and data block.
    quint32 addObject(const QList<Attribute>& attributes, const QByteArray& data);
    // A message object whose text is stored in a block chain of its own.
    quint32 addMessage(const QByteArray& raw, const QByteArray& from, const QByteArray& to, const QByteArray& subject,
                       quint64 fileTime = 0);
    // A folder object of a folder list; listed=false leaves out the file-name attribute.
    quint32 addFolder(quint32 id, quint32 parent, const QByteArray& name, const QByteArray& fileName);
    // A text block chain; returns the first block's offset (0 for empty text).
    quint32 addChain(const QByteArray& text);
    quint32 addNode(const QList<Entry>& entries, quint32 next8 = 0, quint32 next12 = 0);

    void setRoot(quint32 node);
    void setCount(qint32 count);
    void put32(quint32 at, quint32 value);
    quint32 get32(quint32 at) const;

    // One root node listing every given item; the count set to their number.
    void indexAll(const QList<quint32>& items);

    QByteArray bytes;
};

// A file time (100 ns ticks since 1601) for seconds since 1970.
quint64 DbxFileTime(qint64 unixSeconds);

} // namespace zel::test
