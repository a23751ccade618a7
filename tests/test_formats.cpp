// Compressed stream, field text detection and code-page conversion.
#include <gtest/gtest.h>

#include "base/FieldText.h"
#include "platform/CodePage.h"
#include "store/Compression.h"

#include <QList>
#include <QtEndian>
#include <zlib.h>

using namespace zel;

TEST(CompressStream, EmptyStaysEmptyBothWays) {
    EXPECT_TRUE(CompressStream({}).isEmpty());
    bool ok = false;
    EXPECT_TRUE(DecompressStream({}, &ok).isEmpty());
    EXPECT_TRUE(ok);
}

TEST(CompressStream, LayoutIsLengthThenZlib) {
    const QByteArray data = QByteArray("hello, knowledge base ").repeated(50);
    const QByteArray c = CompressStream(data);
    ASSERT_GT(c.size(), 6);
    EXPECT_EQ(qFromLittleEndian<quint32>(c.constData()), quint32(data.size()));
    // The rest is a plain zlib stream that zlib itself expands.
    QByteArray out(data.size(), '\0');
    uLongf len = uLongf(out.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(c.constData() + 4),
                         uLong(c.size() - 4)),
              Z_OK);
    EXPECT_EQ(out, data);
    bool ok = false;
    EXPECT_EQ(DecompressStream(c, &ok), data);
    EXPECT_TRUE(ok);
}

// Bytes that never were a compressed stream (older rows) come back as stored; a stream that fails to
// expand is damage and gives nothing, never its compressed bytes.
TEST(CompressStream, PlainDataIsReturnedAsStoredAndDamagedStreamsGiveNothing) {
    const QByteArray text = QByteArray("knowledge base text that compresses well; ").repeated(40);
    const QByteArray good = CompressStream(text);
    QByteArray wrongLength = good;
    qToLittleEndian<quint32>(quint32(text.size() + 4000), wrongLength.data()); // more than the stream holds
    QByteArray hugeLength = good;
    qToLittleEndian<quint32>(0x7FFFFFF0, hugeLength.data());
    QByteArray flipped = good;
    flipped[good.size() / 2] = char(flipped[good.size() / 2] ^ 0x55);
    QByteArray badChecksum = good;
    badChecksum[good.size() - 1] = char(badChecksum[good.size() - 1] ^ 0x01);
    const struct {
        const char* name;
        QByteArray in;
        StreamForm form;
    } cases[] = {
        {"html never compressed", QByteArray("<html>plain text, never compressed</html>"), StreamForm::Plain},
        {"utf-16 with mark", QByteArray("\xFF\xFE<\0h\0t\0m\0l\0", 12), StreamForm::Plain},
        {"two bytes", QByteArray("\x01\x02", 2), StreamForm::Plain},
        {"gif picture", QByteArray("GIF89a\x01\x00\x01\x00", 10), StreamForm::Plain},
        {"announced length too long", wrongLength, StreamForm::Damaged},
        {"announced length impossible", hugeLength, StreamForm::Damaged},
        {"one byte flipped", flipped, StreamForm::Damaged},
        {"checksum wrong", badChecksum, StreamForm::Damaged},
        {"cut in half", good.left(good.size() / 2), StreamForm::Damaged},
    };
    for (const auto& c : cases) {
        bool ok = true;
        StreamForm form = StreamForm::Expanded;
        const QByteArray out = DecompressStream(c.in, &ok, &form);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(int(form), int(c.form)) << c.name;
        EXPECT_EQ(LooksCompressed(c.in), c.form == StreamForm::Damaged) << c.name;
        if (c.form == StreamForm::Plain)
            EXPECT_EQ(out, c.in) << c.name;
        else
            EXPECT_TRUE(out.isEmpty()) << c.name;
    }
    StreamForm form = StreamForm::Damaged;
    EXPECT_EQ(DecompressStream(good, nullptr, &form), text);
    EXPECT_EQ(int(form), int(StreamForm::Expanded));
}

TEST(ReadFieldText, DecidesBetweenUtf8AndCodePage) {
    struct Case {
        QByteArray bytes;
        bool utf8;
        QString text;
    };
    const QList<Case> cases{
        {"plain ascii", false, QStringLiteral("plain ascii")},
        {"Caf\xC3\xA9", true, QStringLiteral("Caf\u00E9")},
        {"\xE4\xB8\xAD\xE6\x96\x87", true, QStringLiteral("\u4E2D\u6587")},
        {"Caf\xE9", false, QStringLiteral("Caf\u00E9")},                         // code page
        {"\x80 euro", false, QStringLiteral("\u20AC euro")},                     // 0x80 cannot lead
        {"\xF0\x9F\x98\x80", false, QStringLiteral("\u00F0\u0178\u02DC\u20AC")}, // four-byte lead is refused
        {"\xC3(", false, QStringLiteral("\u00C3(")},                             // bad continuation
        {"\xC3\xA9\xC3", true, QString()},                                       // last byte is not examined
        {"ab\xC3", false, QStringLiteral("ab\u00C3")},                           // ...and alone proves nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(FieldLooksLikeUtf8(c.bytes), c.utf8);
        if (!c.text.isNull()) {
            EXPECT_EQ(ReadFieldText(c.bytes), c.text);
        }
    }
}

TEST(CodePage, Windows1252RoundTripAndBomDetection) {
    const QString text = QStringLiteral("Na\u00EFve \u20AC \u201Cquotes\u201D");
    const QByteArray cp = toSystemCodePage(text);
    EXPECT_EQ(cp.size(), text.size());
    EXPECT_EQ(fromSystemCodePage(cp), text);

    const QString sample = QStringLiteral("<p>\u00C9t\u00E9 \u4E2D</p>");
    EXPECT_EQ(decodeWithBom(encodeUtf16LeWithBom(sample)), sample);
    EXPECT_EQ(decodeWithBom(QByteArray("\xEF\xBB\xBF", 3) + sample.toUtf8()), sample);
    QByteArray be("\xFE\xFF", 2);
    for (const QChar c : sample) {
        be.append(char(c.unicode() >> 8));
        be.append(char(c.unicode() & 0xFF));
    }
    EXPECT_EQ(decodeWithBom(be), sample);
    EXPECT_EQ(decodeWithBom(QByteArray("caf\xE9", 4)), QStringLiteral("caf\u00E9"));
}
