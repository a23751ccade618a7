// Document content and attachments on both databases.
#include "StoreFixture.h"

#include "platform/CodePage.h"
#include "store/Compression.h"
#include "store/Content.h"
#include "store/Nodes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace zel::test {
namespace {

// Fixture for the content tests. It adds to StoreTest one direct read of the attachment table, so
// a test can compare the stored blob with what the read functions return.
class Content : public StoreTest {
protected:
    // Reads the document column of one attachment row exactly as stored, with no decompression, so
    // a test can tell raw storage from transformed storage. The id text goes through toLongLong,
    // so an id that is not a number becomes 0.
    QByteArray storedDocument(const QString& attId) {
        return db()
            .scalar(QStringLiteral("select document from accessories where id=:id"),
                    {{QStringLiteral(":id"), attId.toLongLong()}})
            .toByteArray();
    }
};

// Builds a UTF-16 stream with its byte-order mark by hand, so the reader is tested on bytes the
// code under test did not make. Each QChar gives two bytes, the high byte first when bigEndian is
// set: 'A' (0x0041) becomes 00 41 big-endian and 41 00 little-endian. Characters outside the basic
// plane already arrive as two surrogate QChars, so they need no special case.
QByteArray utf16(const QString& s, bool bigEndian) {
    QByteArray out = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (const QChar c : s) {
        // hi keeps the upper 8 bits of the code unit and lo the lower 8, so each one fits in a
        // single byte.
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        out.append(bigEndian ? hi : lo);
        out.append(bigEndian ? lo : hi);
    }
    return out;
}

// Every encoding the reader accepts must come back as the same UTF-8 text: both UTF-16 byte
// orders, UTF-8 with its three-byte mark, the system code page, and a UTF-8 row written straight
// into the column with no compression.
TEST_P(Content, EveryByteOrderMarkFormReadsBackAsUtf8) {
    const QString text = QStringLiteral("<p>Café – ünïcødé</p>");
    const QString latin = QStringLiteral("<p>Café</p>"); // the system code page holds only these
    // Each case has a label for failure messages, the bytes handed to the store, the text expected
    // back, and whether the bytes go through WriteDocumentContent or straight into the column.
    const struct {
        const char* name;
        QByteArray bytes;
        QString expected;
        bool compressed;
    } cases[] = {
        {"utf-16 le", utf16(text, false), text, true},
        {"utf-16 be", utf16(text, true), text, true},
        {"utf-8 with mark", "\xEF\xBB\xBF" + text.toUtf8(), text, true},
        {"system code page", toSystemCodePage(latin), latin, true},
        {"utf-8 stored without compression", "\xEF\xBB\xBF" + text.toUtf8(), text, false},
    };
    // One node serves every case. Each write replaces the previous content, so no case depends on
    // what an earlier case left behind.
    const QString node = add(QStringLiteral("0"), QStringLiteral("doc"));
    for (const auto& c : cases) {
        if (c.compressed) {
            // A copy is taken because WriteDocumentContent takes the stream by reference and
            // leaves the stored form in it, as the next check shows.
            QByteArray stream = c.bytes;
            ASSERT_TRUE(WriteDocumentContent(db(), node, stream)) << c.name;
            // Decompressing what the call left in the stream must give back the input bytes
            // unchanged, so the stored form is a compression of the input and not a re-encoding of
            // it.
            EXPECT_EQ(DecompressStream(stream), c.bytes) << "the caller's stream holds the stored form";
        } else {
            // Writing the column directly skips WriteDocumentContent. This checks that the reader
            // also accepts bytes that were never compressed.
            ASSERT_TRUE(db().exec(QStringLiteral("update info set content=:c where id=:id"),
                                  {{QStringLiteral(":c"), c.bytes}, {QStringLiteral(":id"), node.toLongLong()}}));
        }
        // status receives the size text the reader reports together with the content.
        QString status;
        // The reader converts each source encoding to UTF-8, so comparing after fromUtf8 checks
        // the characters and not only the byte count.
        EXPECT_EQ(QString::fromUtf8(ReadDocumentContent(db(), node, &status)), c.expected) << c.name;
        // Small documents round up: a page with content never reads as empty.
        EXPECT_EQ(status, QStringLiteral("File Size : 1KB")) << c.name;
    }
}

// WriteDocumentText stores UTF-16 little-endian with a byte-order mark, compressed, and ends every
// line, the last one included, with CR LF.
TEST_P(Content, WrittenTextIsStoredAsUtf16WithCrLf) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("doc"));
    ASSERT_TRUE(WriteDocumentText(db(), node, QStringLiteral("a\nb")));
    const QByteArray stored = db().scalar(QStringLiteral("select content from info where id=:id"),
                                          {{QStringLiteral(":id"), node.toLongLong()}})
                                  .toByteArray();
    // The expected stored form of "a\nb" is the FF FE mark, then "a", CR, LF, "b", CR, LF as
    // two-byte units: 2 + 6×2 = 14 bytes. The length is given explicitly because the literal holds
    // zero bytes that would otherwise end it.
    const QByteArray expected("\xFF\xFE"
                              "a\0\r\0\n\0b\0\r\0\n\0",
                              14);
    EXPECT_EQ(DecompressStream(stored), expected) << "every line ends in CR LF";
    // Whatever ends the lines (CR LF, CR, LF, mixed, at the end or not), the stored lines end in CR LF.
    const struct {
        // The text as written.
        const char16_t* text;
        // The expected lines without the mark. CR LF counts as one line end, while a lone CR or LF
        // counts as one each, so "\n\r" gives two line ends. Empty text gets no line end at all.
        const char16_t* lines;
    } ends[] = {
        {u"", u""},
        {u"ab", u"ab\r\n"},
        {u"a\r\nb\r\n", u"a\r\nb\r\n"},
        {u"a\rb", u"a\r\nb\r\n"},
        {u"a\r\r\nb\n\n", u"a\r\n\r\nb\r\n\r\n"},
        {u"\n\r", u"\r\n\r\n"},
        {u"x\n\r\ny\r", u"x\r\n\r\ny\r\n"},
    };
    for (const auto& e : ends) {
        // StoredContent produces the stored form without touching the database, so these cases
        // need no node.
        const QByteArray raw = DecompressStream(StoredContent(QString::fromUtf16(e.text)));
        // The length counts char16_t units, so doubling it gives bytes: u"ab\r\n" is 4 units,
        // which makes 8 bytes after the 2-byte mark.
        EXPECT_EQ(raw, QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char*>(e.lines),
                                                              2 * std::char_traits<char16_t>::length(e.lines)))
            << QString::fromUtf16(e.text).toHtmlEscaped().toStdString();
    }
    QByteArray field;
    // The returned count is the byte length: 2 for the mark plus 5 two-byte units gives 12. Text
    // that already ends in CR LF gets no second line end.
    EXPECT_EQ(WriteContentField(field, QStringLiteral("abc\r\n")), 12);
    // An id with no row makes the write fail instead of creating a row.
    EXPECT_FALSE(WriteDocumentText(db(), QStringLiteral("987654"), QStringLiteral("x"))) << "no such node";
}

// The file list's size column is the document's stored size, whichever way the content came in.
TEST_P(Content, FileListShowsTheSizeOfTheContent) {
    const QString parent = add(QStringLiteral("0"), QStringLiteral("folder"));
    // All three ways in store this same page. The expected sizes differ only by how each way
    // encodes it.
    const QString page = QStringLiteral("<html><body><p>%1</p></body></html>").arg(QString(3000, u'x'));
    const struct {
        const char* name;
        std::function<QString()> write; // the node id
        qint64 size;                    // bytes of the stored form, expanded
    } cases[] = {
        {"written stream",
         [&] {
             const QString id = add(parent, QStringLiteral("stream"));
             QByteArray stream = page.toUtf8();
             EXPECT_TRUE(WriteDocumentContent(db(), id, stream));
             return id;
         },
         qint64(page.toUtf8().size())},
        {"written text (UTF-16 with byte-order mark, the line ending in CR LF)",
         [&] {
             const QString id = add(parent, QStringLiteral("text"));
             EXPECT_TRUE(WriteDocumentText(db(), id, page));
             return id;
         },
         qint64(2 + 2 * (page.size() + 2))},
        {"new node with its first paragraph",
         [&] {
             // InsertNode with content set stores its first paragraph the same way
             // WriteDocumentText does, as the equal expected size shows.
             Tinfoproperty rec;
             rec.caption = QStringLiteral("inserted");
             rec.content = page;
             return InsertNode(db(), rec, parent);
         },
         qint64(2 + 2 * (page.size() + 2))},
    };
    for (const auto& c : cases) {
        // Each lambda does its own write and returns the node id. An empty id means the write
        // failed.
        const QString id = c.write();
        ASSERT_FALSE(id.isEmpty()) << c.name;
        const std::optional<FileListRow> row = ReadFileRow(db(), id);
        ASSERT_TRUE(row.has_value()) << c.name;
        // The size is taken after decompressing the column, which is the expanded stored form.
        const qint64 stored = DecompressStream(db().scalar(QStringLiteral("select content from info where id=:id"),
                                                           {{QStringLiteral(":id"), id.toLongLong()}})
                                                   .toByteArray())
                                  .size();
        EXPECT_EQ(stored, c.size) << c.name;
        // The file list row must report the expanded size, not the compressed length of the
        // column.
        EXPECT_EQ(row->fileSize, c.size) << c.name;
    }
}

// A node whose content is null reads as a generated page with its caption, HTML-escaped, as the
// body. An id with no row reads as a page with the not-found text.
TEST_P(Content, MissingContentGivesPageWithCaptionOrMissingText) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("Empty <one>"));
    ASSERT_TRUE(db().exec(QStringLiteral("update info set content=null where id=:id"),
                          {{QStringLiteral(":id"), node.toLongLong()}}));
    const QString page = QString::fromUtf8(ReadDocumentContent(db(), node));
    // The expected text fixes the indentation and the CR LF layout of the generated page, and
    // shows that "<one>" is escaped.
    EXPECT_TRUE(page.contains(QStringLiteral("  <body>\r\nEmpty &lt;one&gt;\r\n  </body>\r\n"))) << page.toStdString();
    const QString missing = QString::fromUtf8(ReadDocumentContent(db(), QStringLiteral("987654")));
    EXPECT_TRUE(missing.contains(QStringLiteral("Not find FIle"))) << missing.toStdString();
}

// Only names ending in .gif or .jpg, in any letter case, are stored as given. Other names,
// including .jpeg, .png and a name with no extension, are stored in another form. All of them read
// back the same by name and by id.
TEST_P(Content, PicturesNamedGifOrJpgAreStoredRaw) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("doc"));
    // The data is repetitive, so a row stored in another form cannot equal the input by chance.
    const QByteArray data(3000, 'x');
    const struct {
        const char* name;
        bool raw;
    } cases[] = {{"a.GIF", true}, {"b.Jpg", true}, {"c.gif", true}, {"d.png", false}, {"e.jpeg", false}, {"f", false}};
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        const QString id = SaveAttachmentFromStream(db(), data, node, name);
        ASSERT_FALSE(id.isEmpty()) << c.name;
        // Comparing the raw column with the input is what tells raw storage from transformed
        // storage.
        EXPECT_EQ(storedDocument(id) == data, c.raw) << c.name;
        EXPECT_EQ(ReadAttachmentByName(db(), node, name), data) << c.name;
        QByteArray byId;
        // ReadAttachmentById fills its buffer and returns the file name as it was saved.
        EXPECT_EQ(ReadAttachmentById(db(), byId, id), name);
        EXPECT_EQ(byId, data) << c.name;
    }
}

// Saving again under a name that differs only in letter case replaces the row. The id stays, the
// bytes are new, the creation time is kept, the last-change time moves on, and the first spelling
// of the name stays.
TEST_P(Content, SameNameReplacesAndKeepsIdAndCreateTime) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("doc"));
    const QString id = SaveAttachmentFromStream(db(), "first", node, QStringLiteral("Notes.txt"));
    // Both times are set back, so the later checks can tell whether the second save touched them.
    ASSERT_TRUE(db().exec(QStringLiteral("update accessories set createtime=:t,lasttime=:t where id=:id"),
                          {{QStringLiteral(":t"), QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6))},
                           {QStringLiteral(":id"), id.toLongLong()}}));
    // "notes.TXT" matches "Notes.txt" without regard to case, so the save returns the existing id.
    EXPECT_EQ(SaveAttachmentFromStream(db(), "second, longer", node, QStringLiteral("notes.TXT")), id);
    EXPECT_EQ(ReadAttachmentByName(db(), node, QStringLiteral("Notes.txt")), QByteArray("second, longer"));
    const auto list = FillAttachmentList(db(), node);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].createTime.date(), QDate(2001, 2, 3));
    EXPECT_GT(list[0].lastTime.date(), QDate(2001, 2, 3));
    // 14 is the length of "second, longer", so the size follows the new content.
    EXPECT_EQ(list[0].size, 14);
    EXPECT_EQ(list[0].fileName, QStringLiteral("Notes.txt"));
    // An unknown node gives an empty id and saves nothing.
    EXPECT_TRUE(SaveAttachmentFromStream(db(), "x", QStringLiteral("987654"), QStringLiteral("a.txt")).isEmpty());
}

// Deleting marks the row with state "D" and keeps it. A purged row is left out of the list, the
// count and the read by id. Lookups by name still find it until a live row with the same name
// exists.
TEST_P(Content, PurgedAttachmentIsHiddenButStillFoundByName) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("doc"));
    const QString id = SaveAttachmentFromStream(db(), "bytes", node, QStringLiteral("x.txt"));
    ASSERT_TRUE(DeleteAttachment(db(), id));
    EXPECT_EQ(state(QStringLiteral("accessories"), id), QStringLiteral("D"));
    EXPECT_TRUE(FillAttachmentList(db(), node).isEmpty());
    EXPECT_EQ(CountAttachments(db(), node), 0);
    // The buffer is filled beforehand, so the test can see that the read empties it rather than
    // leaving it as it was.
    QByteArray stream("old");
    EXPECT_TRUE(ReadAttachmentById(db(), stream, id).isEmpty());
    EXPECT_TRUE(stream.isEmpty());
    EXPECT_EQ(FindAttachmentId(db(), node, QStringLiteral("X.TXT")), id);
    EXPECT_EQ(GetAttachmentFileName(db(), id), QStringLiteral("x.txt"));
    bool found = false;
    EXPECT_EQ(ReadAttachmentByName(db(), node, QStringLiteral("x.txt"), &found), QByteArray("bytes"));
    EXPECT_TRUE(found);
    // The purged row does not count as taking its name, so the name is free to reuse.
    EXPECT_FALSE(IsAttachmentNameTaken(db(), node, QStringLiteral("0"), QStringLiteral("x.txt")));
    // Saving under a purged name makes a new row instead of reviving the old one.
    const QString fresh = SaveAttachmentFromStream(db(), "new", node, QStringLiteral("x.txt"));
    EXPECT_NE(fresh, id) << "a purged row is not replaced";
    // The live attachment of the name comes first, for every lookup by name.
    EXPECT_EQ(FindAttachmentId(db(), node, QStringLiteral("x.txt")), fresh);
    EXPECT_EQ(ReadAttachmentByName(db(), node, QStringLiteral("X.txt")), QByteArray("new"));
    // The path URL finds the node by its caption path and the file by its name, and picks the live
    // row.
    EXPECT_EQ(PathUrlToCidUrl(db(), QStringLiteral("link://document/doc/x.txt")),
              QStringLiteral("link://document/__zel_@cid:/") + fresh);
}

// The name check ignores case and skips the attachment passed as the third argument, so an
// attachment keeping its own name is no clash.
TEST_P(Content, RenameMoveAndNameClashes) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    const QString b = add(QStringLiteral("0"), QStringLiteral("B"));
    const QString one = SaveAttachmentFromStream(db(), "1", a, QStringLiteral("one.txt"));
    const QString two = SaveAttachmentFromStream(db(), "2", a, QStringLiteral("two.txt"));
    EXPECT_TRUE(IsAttachmentNameTaken(db(), a, one, QStringLiteral("TWO.txt")));
    EXPECT_FALSE(IsAttachmentNameTaken(db(), a, two, QStringLiteral("two.txt")));
    // Quotes in the new name are stored as they are.
    ASSERT_TRUE(RenameAttachment(db(), one, QStringLiteral("uno \"1\".txt")));
    EXPECT_EQ(GetAttachmentFileName(db(), one), QStringLiteral("uno \"1\".txt"));
    // An id of " " matches no row, so the rename reports failure.
    EXPECT_FALSE(RenameAttachment(db(), QStringLiteral(" "), QStringLiteral("x")));
    ASSERT_TRUE(MoveAttachment(db(), two, b));
    EXPECT_EQ(GetAttachmentNodeId(db(), two), b);
    // An unknown attachment gives "0", not an empty string.
    EXPECT_EQ(GetAttachmentNodeId(db(), QStringLiteral("987654")), QStringLiteral("0"));
    // After the move only one.txt remains under A.
    EXPECT_EQ(CountAttachments(db(), a), 1);
}

// A path URL names the node by its captions from the top, then the file. A cid URL names the
// attachment id. Both convert into each other for an attachment that exists.
TEST_P(Content, LinkUrlsConvertBothWays) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    const QString b = add(a, QStringLiteral("B"));
    const QString id = SaveAttachmentFromStream(db(), "GIF89a", b, QStringLiteral("x.gif"));
    const QString cid = QStringLiteral("link://document/__zel_@cid:/") + id;
    EXPECT_EQ(PathUrlToCidUrl(db(), QStringLiteral("link://document/A/B/x.gif")), cid);
    EXPECT_EQ(CidUrlToPathUrl(db(), cid), QStringLiteral("link://document/A/B/x.gif"));
    const struct {
        const char* in;
        const char* out;
    } unchanged[] = {{"link://document/A/B/missing.gif", nullptr},
                     {"link://document/A/C/x.gif", nullptr},
                     {"http://example.org/x.gif", nullptr}};
    // A missing file, the wrong folder or another scheme leaves the URL unchanged.
    for (const auto& c : unchanged)
        EXPECT_EQ(PathUrlToCidUrl(db(), QString::fromUtf8(c.in)), QString::fromUtf8(c.in)) << c.in;
    // A cid with no id becomes an empty string, while an unknown id is returned as given.
    EXPECT_EQ(CidUrlToPathUrl(db(), QStringLiteral("link://document/__zel_@cid:/")), QString());
    EXPECT_EQ(CidUrlToPathUrl(db(), QStringLiteral("link://document/__zel_@cid:/987654")),
              QStringLiteral("link://document/__zel_@cid:/987654"));
}

// Files come in by a file: reference and go out to a folder or a file path. A name with path
// separators is flattened, so the export stays in the target folder. A missing attachment still
// produces a file holding a not-found page, and the return value is 0.
TEST_P(Content, FilesComeInAndGoOutSafely) {
    QTemporaryDir dir;
    const QString node = add(QStringLiteral("0"), QStringLiteral("doc"));
    // The space in the name forces the reference to be percent-encoded.
    const QString src = dir.path() + QStringLiteral("/my docs.txt");
    {
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("file body");
    }
    const QString ref = QStringLiteral("file:///") + src.mid(1).replace(QStringLiteral(" "), QStringLiteral("%20"));
    const QString id = SaveAttachmentFromFile(db(), node, ref, QStringLiteral("my docs.txt"));
    ASSERT_FALSE(id.isEmpty());
    // A file that does not exist gives an empty id.
    EXPECT_TRUE(
        SaveAttachmentFromFile(db(), node, QStringLiteral("file:///no/such/file"), QStringLiteral("n")).isEmpty());

    // A name from outside that tries to climb out of the target folder is written inside it.
    ASSERT_FALSE(SaveAttachmentFromStream(db(), "evil", node, QStringLiteral("../../escape.txt")).isEmpty());
    const QString out = dir.path() + QStringLiteral("/out");
    ASSERT_TRUE(QDir().mkpath(out));
    // Exporting into an existing folder writes the file under its name made safe. The result 4 is
    // the byte count of "evil".
    EXPECT_EQ(ExportAttachmentToFile(db(), node, QStringLiteral("../../escape.txt"), out), 4);
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/escape.txt")));
    // The separators become '_'. The Hidden filter is needed because the name starts with a dot.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral(".._.._escape.txt")});
    // When the target is a file path, the attachment is written to that path, 9 bytes here.
    EXPECT_EQ(ExportAttachmentToFile(db(), node, QStringLiteral("my docs.txt"), out + QStringLiteral("/c.txt")), 9);
    // An absent attachment returns 0, but the target file is still written, as the reads below
    // show.
    EXPECT_EQ(ExportAttachmentToFile(db(), node, QStringLiteral("absent.txt"), out + QStringLiteral("/m.txt")), 0);
    QFile m(out + QStringLiteral("/m.txt"));
    ASSERT_TRUE(m.open(QIODevice::ReadOnly));
    EXPECT_TRUE(m.readAll().startsWith("<html><body>\r\nNot find FIle"));
}

// A database write that fails leaves the old content. The attachment keeps v1, no second row
// appears, and the document text stays unchanged.
TEST_P(Content, FailedBlobWriteStoresNothing) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("doc"));
    const QString id = SaveAttachmentFromStream(db(), "v1", node, QStringLiteral("a.txt"));
    // Makes updating this attachment row fail, so the next save has to report failure.
    injectUpdateFault(QStringLiteral("accessories"), id);
    EXPECT_TRUE(SaveAttachmentFromStream(db(), "v2", node, QStringLiteral("a.txt")).isEmpty());
    EXPECT_EQ(ReadAttachmentByName(db(), node, QStringLiteral("a.txt")), QByteArray("v1"));
    // A count of 1 shows that the failed replace did not fall back to inserting a row.
    EXPECT_EQ(CountAttachments(db(), node), 1);

    // The content is read before the fault is set, so it can be compared afterwards.
    const QString before = QString::fromUtf8(ReadDocumentContent(db(), node));
    injectUpdateFault(QStringLiteral("info"), node);
    EXPECT_FALSE(WriteDocumentText(db(), node, QStringLiteral("<p>new</p>")));
    EXPECT_EQ(QString::fromUtf8(ReadDocumentContent(db(), node)), before);
}

// Instantiates the TEST_P cases above, so each one runs once for every database parameter the
// macro supplies.
ZEL_INSTANTIATE_DB_TEST(Content);

TEST(AttachmentNames, SizeTextFileReferencesAndSafeNames) {
    // The size text is whole thousands of bytes, rounded down, with 1 as the minimum: 1999 gives
    // 1Kb, 2000 gives 2Kb, and 0 still gives 1Kb.
    const std::pair<qint64, const char*> sizes[] = {{0, "1Kb"},    {999, "1Kb"},  {1000, "1Kb"},
                                                    {1999, "1Kb"}, {2000, "2Kb"}, {1048576, "1048Kb"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(AttachmentSizeText(bytes), QString::fromUtf8(text)) << bytes;

    const std::pair<const char*, const char*> refs[] = {
        {"file:///C:/my%20docs/a.txt", "C:/my docs/a.txt"},
        {"file:///home/u/a%20b.txt", "/home/u/a b.txt"},
        {"FILE:\\\\srv\\x.txt", "/srv\\x.txt"},
        {"/plain/path.txt", "/plain/path.txt"},
        {"file:///", ""},
    };
    for (const auto& [ref, path] : refs)
        EXPECT_EQ(FileReferenceToPath(QString::fromUtf8(ref)), QString::fromUtf8(path)) << ref;

    // "/" and "\" become "_". A name made only of dots, or an empty name, gets "_" in front, so
    // "." becomes "_." and "" becomes "_". ".._.._x" is not all dots, so it gets no prefix.
    const std::pair<const char*, const char*> names[] = {
        {"a.txt", "a.txt"}, {"..", "_.."}, {".", "_."}, {"", "_"}, {"a/../b", "a_.._b"}, {"..\\..\\x", ".._.._x"}};
    for (const auto& [in, out] : names)
        EXPECT_EQ(SafeAttachmentFileName(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    // The raw-storage test ignores case and matches .jpg but not .jpeg.
    EXPECT_TRUE(IsStoredRaw(QStringLiteral("X.JPG")));
    EXPECT_FALSE(IsStoredRaw(QStringLiteral("x.jpeg")));
}

} // namespace
} // namespace zel::test
