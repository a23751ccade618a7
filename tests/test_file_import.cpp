// File and folder import against real knowledge bases, with hostile folders built on disk.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <sys/stat.h>
#include <unistd.h>

#include "StoreFixture.h"
#include "base/Strings.h"
#include "editor/LinkUrl.h"
#include "exchange/FileImport.h"
#include "store/Compression.h"
#include "store/Content.h"

namespace zel::test {
namespace {

// Marker written into files outside the imported folder. everything() is searched for it to show
// that no outside bytes reached the knowledge base.
const QByteArray kSecret = "TOPSECRET-7f3a9c";

// Fixture for the import tests. Each test builds an "in" folder to import, with a sibling
// "outside" folder holding the secret files, and gets helpers that query the resulting nodes,
// contents and attachments.
class FileImport : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // When the base fixture skipped the test or failed fatally, no folders are made.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(dir_.isValid());
        // "in" and "outside" are siblings, so "../outside/..." from a page in "in" reaches the
        // secrets.
        root_ = dir_.path() + QStringLiteral("/in");
        outside_ = dir_.path() + QStringLiteral("/outside");
        QDir().mkpath(root_);
        QDir().mkpath(outside_);
        // Both secret files start with kSecret, one with a picture extension and one with a text
        // extension.
        put(outside_ + QStringLiteral("/secret.png"), kSecret + "-png");
        put(outside_ + QStringLiteral("/secret.txt"), kSecret + "-txt");
    }

    // Creates the missing parent folders first, so nested relative paths can be written in one
    // call.
    void put(const QString& path, const QByteArray& data) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(data);
    }
    void in(const QString& rel, const QByteArray& data) { put(root_ + u'/' + rel, data); }
    // Makes a symbolic link with the POSIX call. target is used as given, and the link is placed
    // at rel below root_.
    void link(const QString& target, const QString& rel) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(root_ + u'/' + rel).constData()),
                  0);
    }

    // One child row from the info table: its id, caption and haschild flag, kept as text ("Y" is
    // checked later).
    struct Child {
        QString id, caption, hasChild;
    };
    // Children of parent, ordered by caption.
    QList<Child> children(const QString& parent) {
        QList<Child> out;
        Query q(db(), QStringLiteral("select id,caption,haschild from info where parentnode=:p order by caption"),
                {{QStringLiteral(":p"), parent.toLongLong()}});
        while (q.next())
            out.push_back({QString::number(q.integer(0)), q.text(1), q.text(2)});
        return out;
    }
    // Empty when parent has no child with that caption. Tests use this to show a node was not
    // created.
    QString childId(const QString& parent, const QString& caption) {
        for (const Child& c : children(parent))
            if (c.caption == caption) return c.id;
        return {};
    }
    QString content(const QString& id) { return QString::fromUtf8(ReadDocumentContent(db(), id)); }
    // Bytes of an attachment by id, or an empty array if nothing was read.
    QByteArray attachment(const QString& attId) {
        QByteArray data;
        ReadAttachmentById(db(), data, attId);
        return data;
    }
    // The first row whose path ends in "/name", or null when the file got no row.
    const ImportRow* rowFor(const ImportReport& r, const QString& name) {
        for (const ImportRow& row : r.rows)
            if (row.path.endsWith(u'/' + name)) return &row;
        return nullptr;
    }
    // Every stored byte of the knowledge base, expanded where compressed.
    QByteArray everything() {
        QByteArray all;
        Query a(db(), QStringLiteral("select filename,document from accessories"));
        while (a.next()) {
            const QByteArray raw = a.value(1).toByteArray();
            all += raw + DecompressStream(raw);
        }
        Query i(db(), QStringLiteral("select id from info"));
        QStringList ids;
        // The ids are gathered first. The texts are read afterwards, in a separate pass.
        while (i.next())
            ids << QString::number(i.integer(0));
        for (const QString& id : ids)
            all += content(id).toUtf8();
        return all;
    }

    QTemporaryDir dir_;
    QString root_, outside_;
};

// A hostile folder: pages that point outside, links out and back into the folder itself, a FIFO, a
// hidden folder, a folder with nothing importable, and a text file with a NUL byte.
TEST_P(FileImport, HostileFolderKeepsSecretsOutAndListsWhatItLeaves) {
    const QString secretPng = outside_ + QStringLiteral("/secret.png");
    in(QStringLiteral("page.htm"),
       "<html><body background=\"pics/b.png\"><img src=\"pics/a.png\"><img src='pics/a.png'>"
       "<img src=\"../outside/secret.png\"><img src=\"" +
           secretPng.toUtf8() + "\"><img src=\"file://" + secretPng.toUtf8() +
           "\"><img src=\"link-out.png\"><img src=\"http://example.invalid/x.png\"><a href=\"other.htm\">x</a>"
           "</body></html>");
    in(QStringLiteral("pics/a.png"), "A-PNG");
    in(QStringLiteral("pics/b.png"), "B-PNG");
    // page2 in "sub" references its own a.png and, through "..", the a.png in "pics", which is
    // still inside the imported folder.
    in(QStringLiteral("sub/page2.htm"), "<img src=\"a.png\"><img src=\"../pics/a.png\">");
    in(QStringLiteral("sub/a.png"), "OTHER-A");
    // link-out.png and secret-link.txt are links to the secrets, and "loop" is a link back to the
    // imported folder itself.
    link(secretPng, QStringLiteral("link-out.png"));
    link(outside_ + QStringLiteral("/secret.txt"), QStringLiteral("secret-link.txt"));
    link(root_, QStringLiteral("loop"));
    // A FIFO named like a text file. Opening it for reading would wait for a writer, so it must be
    // refused with a row.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root_ + QStringLiteral("/x.txt")).constData(), 0600), 0);
    // The hidden folder is passed over, and the folder holding only an unknown type gets no node.
    in(QStringLiteral(".hidden/h.txt"), "hidden");
    in(QStringLiteral("empty/readme.xyz"), "nothing to import");
    in(QStringLiteral("nul.txt"), QByteArray("a\0b", 3));

    // Pictures come in only through the pages here.
    ImportOptions o;
    // Only pages and text files are taken, so the pictures come in only as attachments of the
    // pages that reference them.
    o.types = {ImportType::Html, ImportType::Txt};
    const ImportReport r = ImportPaths(db(), {root_}, o);
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_FALSE(everything().contains(kSecret));

    // Every file tried and not imported has a line; the loop was entered once.
    for (const char* name : {"secret-link.txt", "x.txt", "nul.txt"}) {
        const ImportRow* row = rowFor(r, QString::fromUtf8(name));
        ASSERT_NE(row, nullptr) << name;
        EXPECT_FALSE(row->ok) << name;
        EXPECT_FALSE(row->message.isEmpty()) << name;
    }
    // page.htm is imported only once, so the "loop" link was not walked back into the folder.
    int pages = 0;
    for (const ImportRow& row : r.rows)
        pages += row.path.endsWith(QStringLiteral("/page.htm"));
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(childId(QStringLiteral("0"), QStringLiteral("loop")), QString());
    EXPECT_EQ(childId(QStringLiteral("0"), QStringLiteral(".hidden")), QString());
    EXPECT_EQ(childId(QStringLiteral("0"), QStringLiteral("empty")), QString());

    // References that may not be read stay as written and are listed.
    const QString page = childId(QStringLiteral("0"), QStringLiteral("page"));
    ASSERT_FALSE(page.isEmpty());
    const QString html = content(page);
    // References that were not captured are left exactly as the page wrote them.
    for (const QString& kept : {QStringLiteral("../outside/secret.png"), secretPng,
                                QStringLiteral("file://") + secretPng, QStringLiteral("link-out.png"),
                                QStringLiteral("http://example.invalid/x.png"), QStringLiteral("href=\"other.htm\"")}) {
        EXPECT_TRUE(html.contains(kept)) << kept.toStdString();
    }
    // The outside path and the link that leads out are listed in notes. The remote picture is not
    // listed.
    for (const QString& listed : {QStringLiteral("../outside/secret.png"), QStringLiteral("link-out.png")})
        EXPECT_TRUE(r.notes.join(u'\n').contains(listed)) << listed.toStdString();
    EXPECT_FALSE(r.notes.join(u'\n').contains(QStringLiteral("example.invalid")));

    // The picture used twice is stored once; the background too.
    const QList<AttachmentItem> atts = FillAttachmentList(db(), page);
    ASSERT_EQ(atts.size(), 2);
    QHash<QString, QString> byName;
    for (const AttachmentItem& a : atts)
        byName.insert(a.fileName, QString::number(a.id));
    const QString cid = QString::fromUtf16(kCidPrefix);
    // Both a.png references are rewritten to the same attachment id.
    EXPECT_EQ(html.count(cid + byName.value(QStringLiteral("a.png"))), 2);
    EXPECT_TRUE(html.contains(QStringLiteral("background=\"") + cid + byName.value(QStringLiteral("b.png"))));
    EXPECT_EQ(attachment(byName.value(QStringLiteral("a.png"))), "A-PNG");

    // "a.png" of two folders is two pictures; the one already captured is shared.
    const QString sub = childId(QStringLiteral("0"), QStringLiteral("sub"));
    const QString page2 = childId(sub, QStringLiteral("page2"));
    ASSERT_FALSE(page2.isEmpty());
    const QList<AttachmentItem> atts2 = FillAttachmentList(db(), page2);
    ASSERT_EQ(atts2.size(), 1);
    EXPECT_EQ(attachment(QString::number(atts2[0].id)), "OTHER-A");
    const QString html2 = content(page2);
    EXPECT_TRUE(html2.contains(cid + QString::number(atts2[0].id)));
    EXPECT_TRUE(html2.contains(cid + byName.value(QStringLiteral("a.png"))));
    for (const Child& c : children(QStringLiteral("0"))) {
        if (c.caption == QStringLiteral("sub")) {
            // The folder "sub" becomes a node whose haschild flag is "Y".
            EXPECT_EQ(c.hasChild, QStringLiteral("Y"));
        }
    }
    expectPathsConsistent();
}

// Captions come from file names without the last extension. A page beside a folder of the same
// name becomes the folder's node, text stays escaped text, a declared charset is honoured, and a
// picture becomes a page showing it.
TEST_P(FileImport, CaptionsTextAndFolderMerge) {
    // A folder "Notes" with two files of the same base name beside it.
    in(QStringLiteral("Notes/inner.txt"), "inner");
    in(QStringLiteral("Notes.htm"), "<p>notes page</p>");
    in(QStringLiteral("Notes.txt"), "notes text");
    // "x.txt.txt" keeps "x.txt", ".htm" keeps its whole name, and "a.b.txt" gives "a.b".
    in(QStringLiteral("x.txt.txt"), "double");
    in(QStringLiteral(".htm"), "<p>dot</p>");
    in(QStringLiteral("a.b.txt"), "ab");
    // Markup inside a text file must come out as literal text.
    in(QStringLiteral("xmp.txt"), "a </xmp><script>alert(1)</script> & b");
    // The page declares ISO-8859-1, so its byte E9 must come back as 'é'.
    in(QStringLiteral("latin.htm"), "<html><head><meta charset=\"iso-8859-1\"></head><body>caf\xe9</body></html>");
    in(QStringLiteral("photo.png"), "PNG-BYTES");

    // Default options: the default types, under the root node.
    const ImportReport r = ImportPaths(db(), {root_});
    for (const ImportRow& row : r.rows)
        EXPECT_TRUE(row.ok) << row.path.toStdString() << row.message.toStdString();

    struct Case {
        const char* caption;
        const char* contains;
    };
    for (const Case& c : {Case{"x.txt", "double"}, Case{".htm", "dot"}, Case{"a.b", "ab"}, Case{"latin", "caf\u00e9"},
                          Case{"Notes", "notes page"}}) {
        const QString id = childId(QStringLiteral("0"), QString::fromUtf8(c.caption));
        ASSERT_FALSE(id.isEmpty()) << c.caption;
        EXPECT_TRUE(content(id).contains(QString::fromUtf8(c.contains))) << c.caption;
    }
    // Only the first file by name merges into the folder; the other gets a caption of its own.
    const QString notes = childId(QStringLiteral("0"), QStringLiteral("Notes"));
    EXPECT_FALSE(childId(notes, QStringLiteral("inner")).isEmpty());
    EXPECT_FALSE(content(notes).contains(QStringLiteral("notes text")));
    int others = 0;
    for (const Child& c : children(QStringLiteral("0"))) {
        if (!c.caption.startsWith(QStringLiteral("Notes_"))) continue;
        ++others;
        EXPECT_TRUE(content(c.id).contains(QStringLiteral("notes text")));
    }
    EXPECT_EQ(others, 1);

    // Text stays text, whatever markup it holds.
    const QString xmp = content(childId(QStringLiteral("0"), QStringLiteral("xmp")));
    // '<', '>' and '&' are stored as entities, so the text shows as written and nothing in it
    // runs.
    EXPECT_TRUE(xmp.contains(QStringLiteral("&lt;/xmp&gt;&lt;script&gt;alert(1)&lt;/script&gt; &amp; b")));
    EXPECT_FALSE(xmp.contains(QStringLiteral("<script")));

    // A picture becomes a page showing its attachment.
    const QString photo = childId(QStringLiteral("0"), QStringLiteral("photo"));
    const QList<AttachmentItem> atts = FillAttachmentList(db(), photo);
    ASSERT_EQ(atts.size(), 1);
    EXPECT_EQ(atts[0].fileName, QStringLiteral("photo.png"));
    EXPECT_EQ(attachment(QString::number(atts[0].id)), "PNG-BYTES");
    EXPECT_TRUE(content(photo).contains(QString::fromUtf16(kCidPrefix) + QString::number(atts[0].id)));
}

// The same files written in opposite orders must give the same rows, captions and child order.
TEST_P(FileImport, ResultDoesNotDependOnDirectoryOrder) {
    // The same names created in opposite orders give the same tree.
    const QStringList names{QStringLiteral("b.txt"), QStringLiteral("a.txt"), QStringLiteral("c/d.txt"),
                            QStringLiteral("c.txt")};
    QStringList reversed = names;
    std::reverse(reversed.begin(), reversed.end());
    QStringList shapes;
    for (const QStringList& order : {names, reversed}) {
        // A fresh folder for each run. Creating the files in a different order can change the
        // order the directory lists them in.
        QTemporaryDir d;
        for (const QString& n : order)
            put(d.path() + u'/' + n, n.toUtf8());
        // Each run imports under its own parent, "run0" or "run1", so the two trees are compared
        // side by side.
        Tinfoproperty rec;
        rec.caption = QStringLiteral("run%1").arg(shapes.size());
        const QString parent = InsertNode(db(), rec, QStringLiteral("0"));
        ImportOptions o;
        o.parentId = parent;
        const ImportReport r = ImportPaths(db(), {d.path()}, o);
        QStringList shape;
        for (const ImportRow& row : r.rows)
            shape << row.path.mid(d.path().size()) + u'=' + GetNodeCaption(db(), row.nodeId);
        Query q(db(), QStringLiteral("select caption from info where parentnode=:p order by sorttype"),
                {{QStringLiteral(":p"), parent.toLongLong()}});
        while (q.next())
            shape << q.text(0);
        shapes << shape.join(u',');
    }
    EXPECT_EQ(shapes[0], shapes[1]);
    // The folder "c" comes first and takes "c.txt" as its page.
    EXPECT_EQ(shapes[0], QStringLiteral("/a.txt=a,/b.txt=b,/c/d.txt=d,/c.txt=c,a,b,c"));
}

// A file whose picture cannot be stored leaves no node and no attachment, and the files after it
// are still imported.
TEST_P(FileImport, FailedStoreLeavesNoNodeAndOthersGoOn) {
    // Storing the picture "poison.png" fails inside the database, as a full disk would.
    injectInsertFault(QStringLiteral("accessories"), QStringLiteral("new.filename='poison.png'"));
    if (HasFatalFailure()) return;
    in(QStringLiteral("a.htm"), "<img src=\"ok.png\">");
    in(QStringLiteral("b.htm"), "<img src=\"poison.png\">");
    in(QStringLiteral("c.txt"), "after");
    in(QStringLiteral("ok.png"), "fine");
    in(QStringLiteral("poison.png"), "bad");
    ImportOptions o;
    // Pictures are not their own pages here, so only the three pages and text files produce rows.
    o.types = {ImportType::Html, ImportType::Txt};
    const ImportReport r = ImportPaths(db(), {root_}, o);
    // Rows in name order: a.htm, b.htm, c.txt.
    ASSERT_EQ(r.rows.size(), 3);
    EXPECT_TRUE(r.rows[0].ok);
    EXPECT_FALSE(r.rows[1].ok);
    EXPECT_TRUE(r.rows[1].message.contains(QStringLiteral("injected fault"))) << r.rows[1].message.toStdString();
    EXPECT_TRUE(r.rows[2].ok);
    // b's node and any row for poison.png are both absent, so the failed file's changes were all
    // undone.
    EXPECT_EQ(childId(QStringLiteral("0"), QStringLiteral("b")), QString());
    EXPECT_EQ(db().scalar(QStringLiteral("select count(*) from accessories where filename='poison.png'")).toLongLong(),
              0);
    EXPECT_EQ(children(QStringLiteral("0")).size(), 2);
}

// An import into a node in the recycle bin, or into an id that does not exist, fails as a whole.
// Files named directly each get a row, in the order given.
TEST_P(FileImport, RefusedTargetsAndFilesNamedDirectly) {
    in(QStringLiteral("one.txt"), "one");
    in(QStringLiteral("one.xyz"), "unknown type");
    const QString folder = add(QStringLiteral("0"), QStringLiteral("folder"));
    ImportOptions o;
    o.parentId = folder;
    // hasdelete 'Y' puts the folder node in the recycle bin.
    ASSERT_TRUE(db().exec(QStringLiteral("update info set hasdelete='Y' where id=:id"),
                          {{QStringLiteral(":id"), folder.toLongLong()}}));
    ImportReport r = ImportPaths(db(), {root_ + QStringLiteral("/one.txt")}, o);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_TRUE(children(folder).isEmpty());
    // An id with no node.
    o.parentId = QStringLiteral("987654");
    EXPECT_FALSE(ImportPaths(db(), {root_ + QStringLiteral("/one.txt")}, o).error.isEmpty());

    o.parentId = QStringLiteral("0");
    // A known type, an unknown type and a missing file, named directly. Only the first is
    // imported.
    r = ImportPaths(db(),
                    {root_ + QStringLiteral("/one.txt"), root_ + QStringLiteral("/one.xyz"),
                     root_ + QStringLiteral("/missing.txt")},
                    o);
    ASSERT_EQ(r.rows.size(), 3);
    EXPECT_TRUE(r.rows[0].ok);
    EXPECT_FALSE(r.rows[1].ok);
    EXPECT_FALSE(r.rows[2].ok);
}

// Cancelling mid-run keeps the files already imported, and exactly those.
TEST_P(FileImport, CancelKeepsWhatWasDone) {
    for (int i = 0; i < 30; ++i)
        in(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0')), "x");
    std::atomic<bool> cancel{false};
    ImportOptions o;
    o.cancel = &cancel;
    // Files are handled in batches of 4, and the progress callback sets the cancel flag once 10
    // files are done.
    o.batchFiles = 4;
    o.progress = [&](int done, int, const QString&) {
        if (done == 10) cancel = true;
    };
    const ImportReport r = ImportPaths(db(), {root_}, o);
    EXPECT_TRUE(r.cancelled);
    // At least the 10 done before the flag was set, and fewer than all 30.
    EXPECT_GE(r.rows.size(), 10);
    EXPECT_LT(r.rows.size(), 30);
    // What the report lists as done is in the knowledge base, and nothing else.
    EXPECT_EQ(children(QStringLiteral("0")).size(), r.rows.size());
    for (const ImportRow& row : r.rows)
        EXPECT_FALSE(GetNodeCaption(db(), row.nodeId).isEmpty());
}

// Word and rich-text files made by the office converter itself from a page with a picture.
TEST_P(FileImport, WordAndRichTextFilesImportWithTheirPictures) {
    // A small PNG, embedded into first.htm as a data URL so the word file carries it.
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==");
    const QString work = dir_.path() + QStringLiteral("/make");
    QDir().mkpath(work);
    put(work + QStringLiteral("/first.htm"), "<html><body><p>FirstWordText</p><img src=\"data:image/png;base64," +
                                                 png.toBase64() + "\" width=30 height=30></body></html>");
    put(work + QStringLiteral("/second.htm"), "<html><body><p>SecondWordText</p></body></html>");
    put(work + QStringLiteral("/rich.htm"), "<html><body><p>RichText &lt;b&gt;</p></body></html>");
    // Converts the three pages into word files in "work". outputs follows the input order, and an
    // empty entry marks a failure.
    const OfficeResult docs = ConvertWithOffice(
        {work + QStringLiteral("/first.htm"), work + QStringLiteral("/second.htm"), work + QStringLiteral("/rich.htm")},
        work, OfficeTarget::Word97);
    ASSERT_FALSE(docs.outputs.contains(QString())) << docs.error.toStdString();
    // The rich-text file is made by the converter too, from its word file.
    QProcess p;
    QTemporaryDir profile;
    p.start(
        QStringLiteral("soffice"),
        {QStringLiteral("--headless"),
         QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(QUrl::FullyEncoded),
         QStringLiteral("--convert-to"), QStringLiteral("rtf"), QStringLiteral("--outdir"), work, docs.outputs[2]});
    // Waits up to 180 seconds for the conversion.
    ASSERT_TRUE(p.waitForFinished(180000));
    // Two word files of one name in different folders, a rich-text file and a plain text.
    ASSERT_TRUE(QFile::copy(docs.outputs[0], root_ + QStringLiteral("/a.doc")));
    QDir().mkpath(root_ + QStringLiteral("/sub"));
    ASSERT_TRUE(QFile::copy(docs.outputs[1], root_ + QStringLiteral("/sub/a.doc")));
    ASSERT_TRUE(QFile::copy(work + QStringLiteral("/rich.rtf"), root_ + QStringLiteral("/sub/r.rtf")));
    in(QStringLiteral("sub/t.txt"), "plain");

    ImportOptions o;
    // Word files are not in the default types, so Doc is added.
    o.types = DefaultImportTypes() + QSet<ImportType>{ImportType::Doc};
    const ImportReport r = ImportPaths(db(), {root_}, o);
    EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.join(u'\n').toStdString();
    ASSERT_EQ(r.rows.size(), 4);
    for (const ImportRow& row : r.rows)
        EXPECT_TRUE(row.ok) << row.path.toStdString() << row.message.toStdString();

    const QString first = childId(QStringLiteral("0"), QStringLiteral("a"));
    const QString sub = childId(QStringLiteral("0"), QStringLiteral("sub"));
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(sub.isEmpty());
    const QString second = childId(sub, QStringLiteral("a"));
    const QString rich = childId(sub, QStringLiteral("r"));
    EXPECT_TRUE(content(first).contains(QStringLiteral("FirstWordText")));
    EXPECT_TRUE(content(second).contains(QStringLiteral("SecondWordText")));
    // The second a.doc gets only its own text, not the text of the first.
    EXPECT_FALSE(content(second).contains(QStringLiteral("FirstWordText")));
    EXPECT_TRUE(content(rich).contains(QStringLiteral("RichText &lt;b&gt;")));
    // The picture the converter wrote beside its page is the document's attachment, referenced by it.
    const QList<AttachmentItem> atts = FillAttachmentList(db(), first);
    ASSERT_EQ(atts.size(), 1);
    EXPECT_TRUE(content(first).contains(QString::fromUtf16(kCidPrefix) + QString::number(atts[0].id)));
    EXPECT_TRUE(attachment(QString::number(atts[0].id)).startsWith("\x89PNG"));
    // No reference into the converter's private folder is left.
    for (const QString& id : {first, second, rich})
        EXPECT_FALSE(content(id).contains(QDir::tempPath())) << content(id).toStdString();
}

// Without the converter, the word and RTF files each get a failed row, one warning is given for
// the whole run, and the text file still imports.
TEST_P(FileImport, WithoutTheConverterWordFilesAreListedOnce) {
    in(QStringLiteral("a.doc"), "doc");
    in(QStringLiteral("b.rtf"), "{\\rtf1 x}");
    in(QStringLiteral("c.txt"), "text");
    ImportOptions o;
    o.types = DefaultImportTypes() + QSet<ImportType>{ImportType::Doc};
    // A converter path that does not exist.
    o.office.program = dir_.path() + QStringLiteral("/no-such-converter");
    const ImportReport r = ImportPaths(db(), {root_}, o);
    // Exactly one warning, the string with that resource number, however many files needed the
    // converter.
    EXPECT_EQ(r.warnings, QStringList{GetString(40547)});
    ASSERT_EQ(r.rows.size(), 3);
    EXPECT_FALSE(r.rows[0].ok);
    EXPECT_FALSE(r.rows[1].ok);
    EXPECT_TRUE(r.rows[2].ok);
    // Only c.txt made a node.
    EXPECT_EQ(children(QStringLiteral("0")).size(), 1);
}

// Pages are parsed only when they may name a picture: the attribute names in any letter case still
// lead to the parse, and a page with neither word keeps its text as written.
TEST_P(FileImport, PictureAttributesInAnyCaseAreCaptured) {
    in(QStringLiteral("pic.png"), "PICTURE");
    const struct {
        const char* file;
        QByteArray page;
        bool picture;
    } cases[] = {
        {"upper-src.htm", "<P>a<IMG SRC=\"pic.png\"></P>", true},
        {"mixed-src.htm", "<p>b<img Src='pic.png'></p>", true},
        {"upper-background.htm", "<TABLE><TR><TD BACKGROUND=pic.png>c</TD></TR></TABLE>", true},
        {"body-background.htm", "<html><BODY BackGround=\"pic.png\">d</BODY></html>", true},
        {"no-picture.htm", "<p>e <b>bold</b> &amp; plain</p>", false},
    };
    // Every case is written into the imported folder, beside pic.png.
    for (const auto& c : cases)
        in(QString::fromUtf8(c.file), c.page);
    ImportOptions o;
    // Only pages, so pic.png does not get its own node.
    o.types = {ImportType::Html};
    const ImportReport r = ImportPaths(db(), {root_}, o);
    for (const auto& c : cases) {
        const ImportRow* row = rowFor(r, QString::fromUtf8(c.file));
        ASSERT_NE(row, nullptr) << c.file;
        ASSERT_TRUE(row->ok) << c.file << ": " << row->message.toStdString();
        const QString page = content(row->nodeId);
        if (c.picture) {
            // Picture pages now reference the attachment, and no form of "pic.png" is left,
            // whatever its letter case.
            EXPECT_TRUE(page.contains(QString::fromUtf16(kCidPrefix))) << c.file << ": " << page.toStdString();
            EXPECT_FALSE(page.contains(QStringLiteral("pic.png"), Qt::CaseInsensitive)) << c.file;
        } else {
            // The page without a picture is stored exactly as written.
            EXPECT_TRUE(page.contains(QStringLiteral("<p>e <b>bold</b> &amp; plain</p>"))) << page.toStdString();
        }
    }
    // One picture file, stored once for the run.
    EXPECT_EQ(db().scalar(QStringLiteral("select count(*) from accessories")).toLongLong(), 1);
}

// A page edited outside comes back into its node: the export's own picture maps back to its attachment,
// a file the user added (named like another attachment's id) is a new attachment, a secret outside the
// folder stays out, and the node keeps its record and its other attachments.
TEST_P(FileImport, ReimportReplacesContentAndMapsBackOnlyWhatTheExportWrote) {
    const QString doc = add(QStringLiteral("0"), QStringLiteral("Doc"));
    ASSERT_TRUE(WriteDocumentText(db(), doc, QStringLiteral("<html><body>old text</body></html>")));
    // pic is the attachment the export wrote out. other is an attachment whose id the user's new
    // file will carry as its name.
    const QString pic = SaveAttachmentFromStream(db(), "exported picture", doc, QStringLiteral("pic.png"));
    const QString other = SaveAttachmentFromStream(db(), "a note", doc, QStringLiteral("note.txt"));
    ASSERT_FALSE(pic.isEmpty());
    ASSERT_FALSE(other.isEmpty());
    // "<pic id>.png" holds the exported bytes. "<other id>.png" holds different bytes, so going by
    // its name alone would attach the wrong content.
    in(pic + QStringLiteral(".png"), "exported picture");
    in(other + QStringLiteral(".png"), "the user's new picture");
    in(doc + QStringLiteral(".htm"), "<html><body>new text<IMG SRC=\"" + pic.toUtf8() + ".png\"><img src=\"" +
                                         other.toUtf8() + ".png\"><img src=\"../outside/secret.png\"></body></html>");
    // Only pic's file is passed as known. Every other file the page references is treated as new.
    const ReimportResult r = ReimportIntoNode(db(), root_ + u'/' + doc + QStringLiteral(".htm"), doc,
                                              {{root_ + u'/' + pic + QStringLiteral(".png"), pic}});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // Only the user's new picture is added, under a new id, not under other's id.
    ASSERT_EQ(r.addedAttachments.size(), 1);
    const QString added = r.addedAttachments.first();
    EXPECT_NE(added, other);
    EXPECT_EQ(attachment(added), QByteArray("the user's new picture"));
    const QString page = content(doc);
    EXPECT_TRUE(page.contains(QStringLiteral("new text")));
    EXPECT_FALSE(page.contains(QStringLiteral("old text")));
    // The closing quote makes the id match exactly. Without it, id 5 would also match inside 57.
    EXPECT_TRUE(page.contains(QString::fromUtf16(kCidPrefix) + pic + u'"')) << page.toStdString();
    EXPECT_TRUE(page.contains(QString::fromUtf16(kCidPrefix) + added + u'"')) << page.toStdString();
    EXPECT_FALSE(page.contains(QString::fromUtf16(kCidPrefix) + other + u'"')) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("../outside/secret.png")));
    // The single note is for the outside secret, which stays as written.
    EXPECT_EQ(r.notes.size(), 1);
    EXPECT_FALSE(everything().contains(kSecret));
    // pic, other and the new attachment. The node keeps its id and caption, and no new node is
    // made.
    EXPECT_EQ(CountAttachments(db(), doc), 3);
    EXPECT_EQ(attachment(pic), QByteArray("exported picture"));
    const QList<Child> top = children(QStringLiteral("0"));
    ASSERT_EQ(top.size(), 1);
    EXPECT_EQ(top.first().id, doc);
    EXPECT_EQ(top.first().caption, QStringLiteral("Doc"));

    // A second run with the same new picture adds it under a name of its own, never over the first.
    const ReimportResult again = ReimportIntoNode(db(), root_ + u'/' + doc + QStringLiteral(".htm"), doc, {});
    ASSERT_TRUE(again.ok) << again.error.toStdString();
    EXPECT_EQ(again.addedAttachments.size(), 2);
    EXPECT_EQ(CountAttachments(db(), doc), 5);
    EXPECT_EQ(attachment(added), QByteArray("the user's new picture"));

    // What a run stored anew, passed on with the export's files, maps back: nothing is stored again.
    ASSERT_EQ(r.addedFiles.size(), 1);
    const QString userFile = QFileInfo(root_ + u'/' + other + QStringLiteral(".png")).canonicalFilePath();
    EXPECT_EQ(r.addedFiles.value(userFile), added);
    QHash<QString, QString> known{{root_ + u'/' + pic + QStringLiteral(".png"), pic}};
    // Known files now cover both pictures, so the third run stores nothing and both references map
    // to existing ids.
    known.insert(r.addedFiles);
    const ReimportResult third = ReimportIntoNode(db(), root_ + u'/' + doc + QStringLiteral(".htm"), doc, known);
    ASSERT_TRUE(third.ok) << third.error.toStdString();
    EXPECT_TRUE(third.addedAttachments.isEmpty());
    EXPECT_TRUE(third.addedFiles.isEmpty());
    EXPECT_EQ(CountAttachments(db(), doc), 5);
    const QString mapped = content(doc);
    EXPECT_TRUE(mapped.contains(QString::fromUtf16(kCidPrefix) + pic + u'"')) << mapped.toStdString();
    EXPECT_TRUE(mapped.contains(QString::fromUtf16(kCidPrefix) + added + u'"')) << mapped.toStdString();
}

// Whatever fails leaves the node as it was: a picture the database refuses, and targets or files that
// cannot be taken.
TEST_P(FileImport, ReimportThatFailsChangesNothing) {
    const QString doc = add(QStringLiteral("0"), QStringLiteral("Doc"));
    const QString binned = add(QStringLiteral("0"), QStringLiteral("Binned"));
    ASSERT_TRUE(WriteDocumentText(db(), doc, QStringLiteral("<html><body>kept text</body></html>")));
    const QString before = content(doc);
    ASSERT_TRUE(before.contains(QStringLiteral("kept text")));
    ASSERT_TRUE(db().exec(QStringLiteral("update info set hasdelete='Y' where id=:id"),
                          {{QStringLiteral(":id"), binned.toLongLong()}}));
    injectInsertFault(QStringLiteral("accessories"), QStringLiteral("new.filename='poison.png'"));
    if (HasFatalFailure()) return;
    in(QStringLiteral("fine.png"), "fine");
    in(QStringLiteral("poison.png"), "bad");
    // fine.png can be stored before poison.png fails. The count of zero attachments below shows
    // that it is undone too.
    in(QStringLiteral("page.htm"), "<p>new<img src=\"fine.png\"><img src=\"poison.png\">");
    in(QStringLiteral("plain.htm"), "<p>new</p>");
    in(QStringLiteral("page.xyz"), "<p>new</p>");
    // Each case gives the file, the target node and the text the error must contain.
    const struct {
        const char* name;
        QString file, node, error;
    } cases[] = {
        {"a picture the database refuses", root_ + QStringLiteral("/page.htm"), doc, QStringLiteral("injected fault")},
        {"no such node", root_ + QStringLiteral("/plain.htm"), QStringLiteral("987654"), QStringLiteral("no node")},
        {"a node in the recycle bin", root_ + QStringLiteral("/plain.htm"), binned, QStringLiteral("recycle bin")},
        {"a type that is not imported", root_ + QStringLiteral("/page.xyz"), doc, QStringLiteral("not a type")},
        {"no such file", root_ + QStringLiteral("/missing.htm"), doc, QStringLiteral("no such file")},
    };
    for (const auto& c : cases) {
        const ReimportResult r = ReimportIntoNode(db(), c.file, c.node);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_TRUE(r.error.contains(c.error)) << c.name << ": " << r.error.toStdString();
        EXPECT_TRUE(r.addedAttachments.isEmpty()) << c.name;
        EXPECT_EQ(content(doc), before) << c.name;
        EXPECT_EQ(CountAttachments(db(), doc), 0) << c.name;
    }
    // The binned node stays empty or at least without the new text.
    EXPECT_TRUE(content(binned).isEmpty() || !content(binned).contains(QStringLiteral("new")));
}

// Registers every TEST_P of this fixture with the macro's parameters.
ZEL_INSTANTIATE_DB_TEST(FileImport);

TEST(ImportNames, TypesAndCaptions) {
    struct Case {
        const char* name;
        ImportType type;
        const char* caption;
    };
    // The extension is matched in any letter case and only the last one is removed. A name with no
    // extension has type None. Each of CR and LF becomes a space, so "a\r\nb" gives "a  b" with
    // two spaces.
    for (const Case& c : {Case{"a.HTM", ImportType::Html, "a"}, Case{"b.shtml", ImportType::Html, "b"},
                          Case{"m.eml", ImportType::Mht, "m"}, Case{"x.txt.txt", ImportType::Txt, "x.txt"},
                          Case{".htm", ImportType::Html, ".htm"}, Case{"p.JPEG", ImportType::Pic, "p"},
                          Case{"r.rtf", ImportType::Doc, "r"}, Case{"s.pdf", ImportType::Other, "s"},
                          Case{"noext", ImportType::None, "noext"}, Case{"a\r\nb.txt", ImportType::Txt, "a  b"}}) {
        EXPECT_EQ(ImportTypeOf(QString::fromUtf8(c.name)), c.type) << c.name;
        EXPECT_EQ(ImportCaption(QString::fromUtf8(c.name)), QString::fromUtf8(c.caption)) << c.name;
    }
    bool ok = false;
    // A comma-separated list of type names. An unknown name such as "exe" sets ok to false.
    EXPECT_EQ(ParseImportTypes(QStringLiteral("html,pic"), &ok), (QSet<ImportType>{ImportType::Html, ImportType::Pic}));
    EXPECT_TRUE(ok);
    ParseImportTypes(QStringLiteral("html,exe"), &ok);
    EXPECT_FALSE(ok);
}

} // namespace
} // namespace zel::test
