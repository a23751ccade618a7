#include "store/Compression.h"

#include <QtEndian>
#include <libdeflate.h>
#include <memory>
#include <zlib.h>

namespace zel {

QByteArray CompressStream(const QByteArray& data) {
    if (data.isEmpty()) return {};
    // libdeflate writes the same zlib format several times faster than zlib at a like ratio: imports
    // and saves compress every document.
    struct Free {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    thread_local std::unique_ptr<libdeflate_compressor, Free> fast(libdeflate_alloc_compressor(6));
    QByteArray out;
    if (fast) {
        const size_t bound = libdeflate_zlib_compress_bound(fast.get(), size_t(data.size()));
        out.resize(qsizetype(4 + bound));
        qToLittleEndian<quint32>(quint32(data.size()), out.data());
        const size_t written =
            libdeflate_zlib_compress(fast.get(), data.constData(), size_t(data.size()), out.data() + 4, bound);
        if (written > 0) {
            out.resize(qsizetype(4 + written));
            out.squeeze(); // the bound is about the input's size; the caller may keep the result a while
            return out;
        }
    }
    uLongf bound = compressBound(uLong(data.size()));
    out.resize(qsizetype(4 + bound));
    qToLittleEndian<quint32>(quint32(data.size()), out.data());
    if (compress2(reinterpret_cast<Bytef*>(out.data() + 4), &bound, reinterpret_cast<const Bytef*>(data.constData()),
                  uLong(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    out.resize(qsizetype(4 + bound));
    out.squeeze();
    return out;
}

bool LooksCompressed(const QByteArray& data) {
    if (data.size() < 6) return false;
    const auto cmf = quint8(data[4]), flg = quint8(data[5]);
    // Deflate with a window of at most 32 KB, no preset dictionary, and the header's own check.
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (flg & 0x20) == 0 && (cmf * 256 + flg) % 31 == 0;
}

QByteArray DecompressStream(const QByteArray& data, bool* ok, StreamForm* form) {
    if (ok) *ok = false;
    if (data.isEmpty()) {
        if (ok) *ok = true;
        if (form) *form = StreamForm::Expanded;
        return {};
    }
    if (!LooksCompressed(data)) {
        if (form) *form = StreamForm::Plain;
        return data;
    }
    // From here on the bytes claim to be a stream: anything that does not expand is damage, and handing
    // the raw bytes on would show (and a save would keep) garbage.
    if (form) *form = StreamForm::Damaged;
    const quint32 len = qFromLittleEndian<quint32>(data.constData());
    // A length far beyond what zlib can reach from this input (its ratio tops at ~1032:1).
    if (quint64(len) > quint64(data.size()) * 1100 + 64) return {};
    QByteArray out;
    out.resize(qsizetype(len));
    // libdeflate expands zlib streams well over twice as fast as zlib; searches inflate every document.
    struct Free {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    thread_local std::unique_ptr<libdeflate_decompressor, Free> fast(libdeflate_alloc_decompressor());
    if (fast) {
        size_t got = 0;
        const auto rc = libdeflate_zlib_decompress(fast.get(), data.constData() + 4, size_t(data.size() - 4),
                                                   out.data(), size_t(len), &got);
        if (rc == LIBDEFLATE_SUCCESS && got == len) {
            if (ok) *ok = true;
            if (form) *form = StreamForm::Expanded;
            return out;
        }
        // Anything else (a stream longer than announced, damage) is judged by zlib below.
    }
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return {};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData() + 4));
    zs.avail_in = uInt(data.size() - 4);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(len);
    int rc = inflate(&zs, Z_FINISH);
    const bool complete = (rc == Z_STREAM_END && zs.total_out == len) ||
                          // An announced length shorter than the stream: take exactly that many bytes.
                          (rc == Z_BUF_ERROR && zs.avail_out == 0 && zs.total_out == len);
    inflateEnd(&zs);
    if (!complete) return {};
    if (ok) *ok = true;
    if (form) *form = StreamForm::Expanded;
    return out;
}

qint64 StreamLength(const QByteArray& data) {
    if (!LooksCompressed(data)) return data.size();
    return qFromLittleEndian<quint32>(data.constData());
}

} // namespace zel
