#pragma once

#include <QByteArray>

namespace zel {

// The compressed stream form: 4-byte little-endian uncompressed length, then a zlib stream at the
// default level. An empty input stays empty.
QByteArray CompressStream(const QByteArray& data);
// What stored bytes turned out to be.
enum class StreamForm {
    Expanded, // a compressed stream, expanded (or empty data)
    Plain,    // not a compressed stream: older rows keep their bytes as they are
    Damaged,  // starts as a compressed stream but does not expand: never to be used as content
};
// A stream in the compressed form: a plausible zlib header after the length.
bool LooksCompressed(const QByteArray& data);
// The announced uncompressed length of a compressed stream; for other data its own size.
qint64 StreamLength(const QByteArray& data);
// Expands exactly the announced length. Data that is not a compressed stream is returned as stored
// (ok false, form Plain); a compressed stream that fails to expand gives empty bytes (ok false, form
// Damaged).
QByteArray DecompressStream(const QByteArray& data, bool* ok = nullptr, StreamForm* form = nullptr);

} // namespace zel
