// Export of documents to files, and export followed by import, against real knowledge bases.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <optional>

#include "StoreFixture.h"
#include "base/Strings.h"
#include "editor/LinkUrl.h"
#include "exchange/FileExport.h"
#include "exchange/FileImport.h"
#include "store/Content.h"

namespace zel::test {
namespace {

// Fixture for the export tests. It builds on StoreTest's knowledge base and gives each test its
// own temporary folder, with an "out" subfolder as the export target. It adds helpers that create
// pages and attachments and read or write raw files. The TEST_P cases below run once for each
// parameter that ZEL_INSTANTIATE_DB_TEST registers.
class FileExport : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // When the base fixture skipped the test or failed fatally, the setup stops here. No
        // target folder is made and dest_ stays empty.
        if (IsSkipped() || HasFatalFailure()) return;
        // The target is "out" inside dir_. filesOnDisk lists paths relative to dir_, so every file
        // the export writes shows up there beginning with "out/".
        dest_ = dir_.path() + QStringLiteral("/out");
        ASSERT_TRUE(QDir().mkpath(dest_));
        // Unlocks are kept by id for the session; another test's knowledge base reuses the ids.
        ForgetUnlockedDocuments();
    }
    // Adds a node under parent with the given caption and writes html into it only when html is
    // not empty. A failed write is an EXPECT failure, not an ASSERT, so the test goes on and still
    // gets the id back.
    QString page(const QString& parent, const QString& caption, const QString& html = {}) {
        const QString id = add(parent, caption);
        if (!html.isEmpty()) {
            EXPECT_TRUE(WriteDocumentText(db(), id, html));
        }
        return id;
    }
    // Stores the bytes as an attachment of node under the given file name. An empty id means the
    // store failed, and the database's last error is printed with the failure.
    QString attach(const QString& node, const QString& name, const QByteArray& data) {
        const QString id = SaveAttachmentFromStream(db(), data, node, name);
        EXPECT_FALSE(id.isEmpty()) << db().lastError().toStdString();
        return id;
    }
    // Static so it can be used without a fixture object. The ASSERT inside a void helper returns
    // only from put, not from the calling test.
    static void put(const QString& path, const QByteArray& data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // Returns an empty array when the file cannot be opened. Comparisons against the expected
    // bytes then fail instead of crashing.
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Every path below the temporary folder, relative to it.
    QStringList filesOnDisk() {
        QStringList out;
        // Hidden and system entries are included so that stray dot files, links or special files
        // left by an export are counted too. NoDotAndDotDot drops the "." and ".." entries, and
        // Subdirectories recurses into every folder.
        QDirIterator it(dir_.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next().mid(dir_.path().size() + 1);
        // Sorted so the list compares the same whatever order the directory yields.
        out.sort();
        return out;
    }
    // Builds the reference a document uses for one of its attachments: kCidPrefix followed by the
    // attachment id. The exporter must turn these into file paths, and the importer turns file
    // paths back into them.
    QString cid(const QString& attId) { return QString::fromUtf16(kCidPrefix) + attId; }

    // Removed together with everything below it when the fixture is destroyed, so each test starts
    // from an empty folder.
    QTemporaryDir dir_;
    QString dest_;
};

// Captions with separators, "..", quotes, '#', a control character and 300 characters must all
// become file names inside the target. Two captions that clean to the same name must both be
// written, the later one with a number.
TEST_P(FileExport, HostileCaptionsStayInsideAndCollisionsGetNumbers) {
    const QString top = page(QStringLiteral("0"), QStringLiteral("Top"));
    // The attachment name holds ':' like a caption does. The test expects it cleaned the same way,
    // to "a-b.png" in Top's folder.
    const QString pic = attach(top, QStringLiteral("a:b.png"), "PIC-BYTES");
    ASSERT_TRUE(WriteDocumentText(db(), top, QStringLiteral("<p>top</p><img src=\"%1\">").arg(cid(pic))));
    const QString child = page(top, QStringLiteral("child"));
    const QString hashPic = attach(child, QStringLiteral("pic #1.png"), "HASH-PIC");
    ASSERT_TRUE(WriteDocumentText(db(), child, QStringLiteral("<img src=\"%1\">").arg(cid(hashPic))));
    // "a:b" and "a/b" both clean to "a-b", so the second gets "a-b (2)". ".." becomes "__", the
    // double quotes become single ones, the control character becomes a space, and the 300 'é'
    // characters are cut.
    for (const QString& caption :
         {QStringLiteral("a:b"), QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("\"q\""),
          QStringLiteral("#hash"), QStringLiteral("x\x01y"), QString(300, u'\u00e9')})
        page(top, caption, QStringLiteral("<p>%1</p>").arg(caption.toHtmlEscaped()));

    // With {top} as the only root, the run writes top and its whole subtree. The report has error
    // for the whole run, one row per document and a list of problems.
    const ExportReport r = ExportNodes(db(), {top}, dest_);
    ASSERT_TRUE(r.error.isEmpty());
    for (const ExportRow& row : r.rows)
        EXPECT_TRUE(row.ok) << row.path.toStdString() << row.message.toStdString();
    EXPECT_TRUE(r.problems.isEmpty()) << r.problems.join(u'\n').toStdString();

    // Nothing outside the target; every name as expected.
    const QStringList files = filesOnDisk();
    // Every path must begin with "out", so nothing was written beside or above the target folder.
    for (const QString& f : files)
        EXPECT_TRUE(f.startsWith(QStringLiteral("out"))) << f.toStdString();
    for (const QString& expected :
         {QStringLiteral("out/Top.htm"), QStringLiteral("out/Top/a-b.png"), QStringLiteral("out/Top/a-b.htm"),
          QStringLiteral("out/Top/a-b (2).htm"), QStringLiteral("out/Top/__.htm"), QStringLiteral("out/Top/'q'.htm"),
          QStringLiteral("out/Top/#hash.htm"), QStringLiteral("out/Top/x y.htm"), QStringLiteral("out/Top/child.htm"),
          QStringLiteral("out/Top/child/pic #1.png")})
        EXPECT_TRUE(files.contains(expected)) << expected.toStdString() << "\n" << files.join(u'\n').toStdString();
    // The 300-character caption comes out as exactly 100 'é' characters followed by the page
    // extension.
    const QString longName = QString(100, u'\u00e9') + QStringLiteral(".htm");
    EXPECT_TRUE(files.contains(QStringLiteral("out/Top/") + longName));

    // Pages refer to the names written, percent-encoded, and the bytes are the attachment's.
    const QString topHtml = QString::fromUtf8(read(dest_ + QStringLiteral("/Top.htm")));
    // Top.htm sits in out/ and its pictures sit in out/Top/, so the reference is relative to the
    // page's own folder.
    EXPECT_TRUE(topHtml.contains(QStringLiteral("src=\"Top/a-b.png\""))) << topHtml.toStdString();
    EXPECT_EQ(read(dest_ + QStringLiteral("/Top/a-b.png")), "PIC-BYTES");
    const QString childHtml = QString::fromUtf8(read(dest_ + QStringLiteral("/Top/child.htm")));
    // Top/child.htm refers to child/pic #1.png with the space as %20 and '#' as %23, so the '#' is
    // not read as a fragment. The file on disk keeps the raw name.
    EXPECT_TRUE(childHtml.contains(QStringLiteral("src=\"child/pic%20%231.png\""))) << childHtml.toStdString();
    EXPECT_EQ(read(dest_ + QStringLiteral("/Top/child/pic #1.png")), "HASH-PIC");
}

// An existing file is kept unless the ask callback says to replace it. The callback is asked at
// most once per run, and a symbolic link where a folder belongs is not written through.
TEST_P(FileExport, ExistingFilesAreNotReplacedSilently) {
    const QString top = page(QStringLiteral("0"), QStringLiteral("Top"), QStringLiteral("<p>new</p>"));
    QFile old(dest_ + QStringLiteral("/Top.htm"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("user's own file");
    old.close();

    // Without an ask callback, the existing Top.htm is left as it was and its row is reported as
    // failed.
    ExportReport r = ExportNodes(db(), {top}, dest_);
    ASSERT_EQ(r.rows.size(), 1);
    EXPECT_FALSE(r.rows[0].ok);
    EXPECT_EQ(read(dest_ + QStringLiteral("/Top.htm")), "user's own file");

    // The callback counts its calls and always answers Replace.
    int asked = 0;
    ExportOptions o;
    o.ask = [&](const QString&) {
        ++asked;
        return ExistingFile::Replace;
    };
    // A child "kid" is added, and an empty out/Top/kid.htm is created before the run, so two
    // existing files collide in one run.
    page(top, QStringLiteral("kid"));
    QDir().mkpath(dest_ + QStringLiteral("/Top"));
    QFile kid(dest_ + QStringLiteral("/Top/kid.htm"));
    ASSERT_TRUE(kid.open(QIODevice::WriteOnly));
    kid.close();
    r = ExportNodes(db(), {top}, dest_, o);
    // Two collisions, yet one call: the first answer holds for the rest of the run.
    EXPECT_EQ(asked, 1); // one question per run
    for (const ExportRow& row : r.rows)
        EXPECT_TRUE(row.ok) << row.message.toStdString();
    EXPECT_TRUE(read(dest_ + QStringLiteral("/Top.htm")).contains("new"));

    // A link planted where a folder goes is not followed.
    const QString elsewhere = dir_.path() + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    const QString other = page(QStringLiteral("0"), QStringLiteral("Other"));
    page(other, QStringLiteral("inner"));
    ASSERT_TRUE(QFile::link(elsewhere, dest_ + QStringLiteral("/Other")));
    r = ExportNodes(db(), {other}, dest_);
    // Nothing may appear in the linked folder. Writing through the link would put inner.htm there.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    bool innerFailed = false;
    // Looks for a failed row whose path ends in inner.htm, because the child's page could not be
    // placed safely.
    for (const ExportRow& row : r.rows)
        innerFailed = innerFailed || (!row.ok && row.path.endsWith(QStringLiteral("inner.htm")));
    EXPECT_TRUE(innerFailed);
}

// A password-protected document is reported as failed, and neither it nor its subtree is written
// unless the unlock callback opens it. The text format drops markup and writes UTF-16 with a
// leading two-byte mark.
TEST_P(FileExport, ProtectedDocumentsAreListedAndTextIsPlain) {
    const QString top =
        page(QStringLiteral("0"), QStringLiteral("Top"),
             QStringLiteral("<html><head><style>p{}</style><script>x()</script></head><body><p>one &amp; "
                            "two</p><div>three</div></body></html>"));
    // The password is set after the texts are written, so both pages have content the export could
    // otherwise write.
    const QString locked = page(top, QStringLiteral("secret"), QStringLiteral("<p>hidden words</p>"));
    page(locked, QStringLiteral("below"), QStringLiteral("<p>under the secret</p>"));
    ASSERT_TRUE(SetDocumentPassword(db(), locked, QStringLiteral("pw")));
    ExportOptions o;
    o.format = ExportFormat::Text;
    const ExportReport r = ExportNodes(db(), {top}, dest_, o);
    // Two rows, in walk order: Top succeeds and "secret" fails. "below" gets no row at all, so the
    // walk does not enter a locked subtree.
    ASSERT_EQ(r.rows.size(), 2);
    EXPECT_TRUE(r.rows[0].ok);
    EXPECT_FALSE(r.rows[1].ok);
    EXPECT_FALSE(QFile::exists(dest_ + QStringLiteral("/Top/secret.txt")));
    EXPECT_FALSE(QFile::exists(dest_ + QStringLiteral("/Top/secret/below.txt")));

    // The password given when the walk reaches it opens the document and its subtree.
    ExportOptions asked = o;
    // The walk calls unlock with the id of each protected document it reaches. Here
    // CheckDocumentPassword is given a provider that always answers "pw".
    asked.unlock = [this](const QString& id) {
        return CheckDocumentPassword(db(), id, [](const QString&, const QString&) { return QStringLiteral("pw"); });
    };
    const QString again = dest_ + QStringLiteral("/unlocked");
    ASSERT_TRUE(QDir().mkpath(again));
    const ExportReport opened = ExportNodes(db(), {top}, again, asked);
    // Three rows: one unlock opens both the document and its child.
    ASSERT_EQ(opened.rows.size(), 3);
    for (const ExportRow& row : opened.rows)
        EXPECT_TRUE(row.ok) << row.path.toStdString();
    EXPECT_TRUE(QFile::exists(again + QStringLiteral("/Top/secret.txt")));
    EXPECT_TRUE(QFile::exists(again + QStringLiteral("/Top/secret/below.txt")));
    // This reads the first run's Top.txt. Style and script are dropped, "&amp;" is decoded and the
    // two blocks end up on separate lines.
    const QByteArray text = read(dest_ + QStringLiteral("/Top.txt"));
    // The file must start with the bytes FF FE. The rest is read below as UTF-16 units.
    ASSERT_TRUE(text.startsWith("\xFF\xFE"));
    // The two leading bytes are skipped and the remainder is halved into units. An 18-byte file,
    // for example, gives 8 characters.
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(text.constData() + 2), (text.size() - 2) / 2),
              QStringLiteral("one & two\nthree"));
}

// Exporting a tree as pages and importing the folder again must rebuild the same captions, texts,
// picture bytes and nesting.
TEST_P(FileExport, ExportThenImportGivesTheSameTree) {
    const QString top = page(QStringLiteral("0"), QStringLiteral("Top"));
    // A 3000-byte picture referenced from Top's text.
    const QString p1 = attach(top, QStringLiteral("logo.png"), QByteArray(3000, 'L'));
    ASSERT_TRUE(WriteDocumentText(db(), top, QStringLiteral("<p>top</p><img src=\"%1\">").arg(cid(p1))));
    const QString a = page(top, QStringLiteral("Alpha"));
    const QString p2 = attach(a, QStringLiteral("my pic.jpg"), "JPEG-BYTES");
    ASSERT_TRUE(WriteDocumentText(db(), a, QStringLiteral("<p>alpha</p><img src=\"%1\">").arg(cid(p2))));
    const QString sub = page(a, QStringLiteral("Sub folder"), QStringLiteral("<p>sub</p>"));
    page(sub, QStringLiteral("Deep"), QStringLiteral("<p>deep</p>"));
    page(top, QStringLiteral("Beta"), QStringLiteral("<p>beta</p>"));

    // Five rows, one for each of Top, Alpha, Sub folder, Deep and Beta. Attachments add no rows.
    ASSERT_TRUE(ExportNodes(db(), {top}, dest_).rows.size() == 5);
    // The import goes under a new node "Back" and takes pages only, so the exported pictures come
    // in only through the pages that reference them.
    const QString back = page(QStringLiteral("0"), QStringLiteral("Back"));
    ImportOptions o;
    o.parentId = back;
    o.types = {ImportType::Html};
    const ImportReport r = ImportPaths(db(), {dest_}, o);
    for (const ImportRow& row : r.rows)
        EXPECT_TRUE(row.ok) << row.path.toStdString() << row.message.toStdString();

    // The same captions in the same shape, the same texts and the same picture bytes.
    std::function<QString(const QString&)> shape = [&](const QString& id) {
        QString s = GetNodeCaption(db(), id) + u'[';
        const QString html = QString::fromUtf8(ReadDocumentContent(db(), id));
        // Only these paragraphs are looked for, so markup the round trip adds around them does not
        // change the signature.
        for (const char* word : {"top", "alpha", "sub", "deep", "beta"})
            if (html.contains(QStringLiteral("<p>") + QString::fromUtf8(word) + QStringLiteral("</p>")))
                s += QString::fromUtf8(word);
        for (const AttachmentItem& att : FillAttachmentList(db(), id)) {
            QByteArray data;
            ReadAttachmentById(db(), data, QString::number(att.id));
            s += u' ' + att.fileName + u'=' + QString::number(qHash(data));
            // Each attachment must also be referenced from the imported text by its new id.
            EXPECT_TRUE(html.contains(cid(QString::number(att.id))));
        }
        // Children are appended in ListChildren order, so the comparison also requires both trees
        // to list children in the same order.
        for (const NodeItem& k : ListChildren(db(), id))
            s += shape(QString::number(k.id));
        return s + u']';
    };
    const QList<NodeItem> imported = ListChildren(db(), back);
    // Top.htm and the Top folder merge into one imported node, so Back has exactly one child.
    ASSERT_EQ(imported.size(), 1);
    EXPECT_EQ(shape(QString::number(imported[0].id)).toStdString(), shape(top).toStdString());
}

// Compiled help: pages and pictures are stored under node ids, and the contents file carries
// escaped captions in nested lists. Links between pages become relative, an existing file is not
// overwritten, and a compiler that makes no file is reported.
TEST_P(FileExport, CompiledHelpListsPagesPicturesAndContents) {
    // The caption mixes non-ASCII letters with '&' and '<', '>' to check how the contents file
    // escapes them.
    const QString caption = QStringLiteral("Gr\u00fc\u00dfe & <x>");
    const QString top = page(QStringLiteral("0"), caption);
    const QString pic = attach(top, QStringLiteral("pic.png"), "PNG-DATA");
    ASSERT_TRUE(WriteDocumentText(db(), top, QStringLiteral("<p>top</p><img src=\"%1\">").arg(cid(pic))));
    const QString kid = page(top, QStringLiteral("Kid"));
    // Kid links to Top's document URL with the fragment "#part". Inside the archive this must
    // become a relative link to Top's page.
    ASSERT_TRUE(
        WriteDocumentText(db(), kid, QStringLiteral("<a href=\"%1#part\">up</a>").arg(DocumentUrlForNode(db(), top))));
    // The export writes one archive file. Pages inside it are named by node id: /<top>.htm, with a
    // child at /<top>/<kid>.htm.
    const QString chm = dest_ + QStringLiteral("/help.chm");
    ChmOptions o;
    o.title = QStringLiteral("Help");
    const ChmResult r = ExportChm(db(), {top}, chm, o);
    ASSERT_TRUE(r.ok) << r.error.toStdString();

    // Runs chmls and waits up to 60 seconds. If it cannot start, the EXPECT fails and the output
    // is empty, so the checks after it fail as well.
    const auto chmls = [](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("chmls"), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    };
    const QString listing = chmls({QStringLiteral("-n"), QStringLiteral("list"), chm});
    for (const QString& name : {QStringLiteral("/%1.htm").arg(top), QStringLiteral("/%1/%2.htm").arg(top, kid),
                                QStringLiteral("/%1/pic.png").arg(top)})
        EXPECT_TRUE(listing.contains(name)) << name.toStdString() << "\n" << listing.toStdString();
    const QString hhc = dir_.path() + QStringLiteral("/contents.hhc");
    // Extracts the contents file kavrel_content.hhc from the archive into the temporary folder.
    chmls({QStringLiteral("extract"), chm, QStringLiteral("/kavrel_content.hhc"), hhc});
    // The file is read as Latin-1, so the check below only passes if the umlaut letters are stored
    // as single bytes, while '&', '<' and '>' appear as entities.
    const QString contents = QString::fromLatin1(read(hhc));
    EXPECT_TRUE(contents.contains(QStringLiteral("value=\"Gr\u00fc\u00dfe &amp; &lt;x&gt;\"")))
        << contents.toStdString();
    // The full caption is also carried in a zel_unicodeName parameter. Only the "=?utf-8?b?" start
    // of its value is checked.
    EXPECT_TRUE(contents.contains(QStringLiteral("name=\"zel_unicodeName\" value=\"=?utf-8?b?")))
        << contents.toStdString();
    // The child's entry sits in a list of its own below its parent's.
    const qsizetype topAt = contents.indexOf(QStringLiteral("%1.htm").arg(top));
    const qsizetype kidAt = contents.indexOf(QStringLiteral("%1/%2.htm").arg(top, kid));
    // indexOf gives -1 when the name is missing, which fails this check too.
    ASSERT_GT(topAt, 0);
    ASSERT_GT(kidAt, topAt);
    EXPECT_EQ(contents.mid(topAt, kidAt - topAt).count(QStringLiteral("<UL>")), 1);
    const QString kidPage = dir_.path() + QStringLiteral("/kid.htm");
    chmls({QStringLiteral("extract"), chm, QStringLiteral("/%1/%2.htm").arg(top, kid), kidPage});
    // The link from /<top>/<kid>.htm to Top's page goes up one folder and keeps its fragment.
    EXPECT_TRUE(read(kidPage).contains("href=\"../" + top.toUtf8() + ".htm#part\"")) << read(kidPage).toStdString();

    // An existing file stays without overwrite; a compiler that ends well but makes nothing is caught.
    const QByteArray before = read(chm);
    EXPECT_FALSE(ExportChm(db(), {top}, chm, o).ok);
    EXPECT_EQ(read(chm), before);
    ChmOptions fake = o;
    // "true" is used as the compiler: it exits successfully without writing anything. ExportChm
    // must still fail and must leave no file at the new path.
    fake.compiler = QStringLiteral("true");
    const QString other = dest_ + QStringLiteral("/other.chm");
    const ChmResult bad = ExportChm(db(), {top}, other, fake);
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(QFile::exists(other));
}

// A 1x1 picture that a word file can carry.
const QByteArray kPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==");

// Word export writes one word file per document, in the tree's layout. Nothing else lands in the
// target, a file already there keeps its bytes, and each word file carries its own picture.
TEST_P(FileExport, WordFilesCarryTheirPicturesAndNothingElseLands) {
    const QString top = page(QStringLiteral("0"), QStringLiteral("Top"));
    const QString pic = attach(top, QStringLiteral("dot.png"), kPng);
    ASSERT_TRUE(WriteDocumentText(
        db(), top, QStringLiteral("<p>WordTopText</p><img src=\"%1\" width=40 height=40>").arg(cid(pic))));
    // The caption "a:child" becomes "a-child.doc" inside Top's folder.
    page(top, QStringLiteral("a:child"), QStringLiteral("<p>WordChildText</p>"));
    // A user's file where the old way put its intermediate page (and then deleted it).
    put(dest_ + QStringLiteral("/Top.htm"), "MINE");

    // Two rows, one for Top and one for its child. The user's Top.htm was placed before the run.
    const ExportReport r = ExportDoc(db(), {top}, dest_);
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    ASSERT_EQ(r.rows.size(), 2);
    for (const ExportRow& row : r.rows)
        EXPECT_TRUE(row.ok) << row.path.toStdString() << row.message.toStdString();
    // Word files only, in the tree's layout: no page, picture or project file beside them.
    EXPECT_EQ(filesOnDisk(),
              (QStringList{QStringLiteral("out"), QStringLiteral("out/Top"), QStringLiteral("out/Top.doc"),
                           QStringLiteral("out/Top.htm"), QStringLiteral("out/Top/a-child.doc")}));
    // Top.htm sits where a page for Top would go, yet it keeps the user's bytes.
    EXPECT_EQ(read(dest_ + QStringLiteral("/Top.htm")), "MINE");
    // Both word files must begin with the fixed eight-byte signature given here.
    for (const char* doc : {"/Top.doc", "/Top/a-child.doc"})
        EXPECT_TRUE(read(dest_ + QString::fromUtf8(doc)).startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) << doc;

    // Moved alone into an empty folder, the word file converts back with its text and its picture.
    const QString alone = dir_.path() + QStringLiteral("/alone");
    // A folder holding nothing but the copied word file. Any picture that comes back must
    // therefore be inside the word file itself.
    ASSERT_TRUE(QDir().mkpath(alone));
    // The copy is renamed as well, so no name of a file next to the original can help the
    // conversion back.
    ASSERT_TRUE(QFile::copy(dest_ + QStringLiteral("/Top.doc"), alone + QStringLiteral("/moved.doc")));
    const QString back = dir_.path() + QStringLiteral("/back");
    ASSERT_TRUE(QDir().mkpath(back));
    // Converts back to HTML into "back". outputs has one entry per input, and an empty entry goes
    // with an error message.
    const OfficeResult c = ConvertWithOffice({alone + QStringLiteral("/moved.doc")}, back, OfficeTarget::Html);
    ASSERT_EQ(c.outputs.size(), 1);
    ASSERT_FALSE(c.outputs[0].isEmpty()) << c.error.toStdString();
    const QString html = QString::fromUtf8(read(c.outputs[0]));
    EXPECT_TRUE(html.contains(QStringLiteral("WordTopText")));
    // Takes the src of the first img tag in the converted page.
    const QRegularExpressionMatch img = QRegularExpression(QStringLiteral("<img[^>]*src=\"([^\"]+)\"")).match(html);
    ASSERT_TRUE(img.hasMatch()) << html.toStdString();
    const QString src = img.captured(1);
    // The picture reference must stay inside "back": no "..", no leading '/', and no ':', which
    // also rules out scheme-prefixed references.
    EXPECT_FALSE(src.contains(QStringLiteral("..")) || src.startsWith(u'/') || src.contains(u':')) << src.toStdString();
    // The picture file named by src, resolved against "back", exists and is not empty.
    EXPECT_GT(read(back + u'/' + src).size(), 0) << src.toStdString();

    // A second run does not replace them unasked.
    const QByteArray before = read(dest_ + QStringLiteral("/Top.doc"));
    const ExportReport again = ExportDoc(db(), {top}, dest_);
    ASSERT_EQ(again.rows.size(), 2);
    EXPECT_FALSE(again.rows[0].ok);
    EXPECT_EQ(read(dest_ + QStringLiteral("/Top.doc")), before);
}

// With the converter program pointing at a path that does not exist, the run reports one whole-run
// error, the string with that resource number, and writes nothing.
TEST_P(FileExport, WordExportWithoutTheConverterSaysSoAndWritesNothing) {
    const QString top = page(QStringLiteral("0"), QStringLiteral("Top"), QStringLiteral("<p>x</p>"));
    OfficeOptions office;
    office.program = dir_.path() + QStringLiteral("/no-such-converter");
    // The braces pass default ExportOptions. Only the office options are changed.
    const ExportReport r = ExportDoc(db(), {top}, dest_, {}, office);
    EXPECT_EQ(r.error, GetString(40566));
    // Only the empty "out" folder exists, so no intermediate page or picture was left behind.
    EXPECT_EQ(filesOnDisk(), QStringList{QStringLiteral("out")});
}

// Registers every TEST_P of this fixture with the macro's parameters. googletest registers them at
// run time, so the TEST_P cases defined below this line are included too.
ZEL_INSTANTIATE_DB_TEST(FileExport);

// One document as a chosen page: its pictures beside it, in the caption's folder or flat by attachment id;
// its children stay out; existing files are replaced only as agreed; the flat page maps back.
TEST_P(FileExport, OneDocumentAsAPageWithItsResourcesBesideIt) {
    // The caption "My: Doc" becomes the resource folder name "My- Doc".
    const QString doc = page(QStringLiteral("0"), QStringLiteral("My: Doc"));
    const QString pic = attach(doc, QStringLiteral("a b.png"), "PIC-BYTES");
    // notes.txt is not referenced by the page. It is written beside the page only in the folder
    // layout.
    const QString note = attach(doc, QStringLiteral("notes.txt"), "NOTE-BYTES");
    // The body background and an img point to the same attachment. A remote picture must be left
    // as written.
    ASSERT_TRUE(
        WriteDocumentText(db(), doc,
                          QStringLiteral("<html><body background=\"%1\"><p>stored words</p><img src=\"%1\"><img "
                                         "src=\"http://example.org/x.png\"></body></html>")
                              .arg(cid(pic))));
    page(doc, QStringLiteral("child"), QStringLiteral("<p>child words</p>"));

    // Each case picks the folder or flat layout and an optional html. When html is given, it is
    // exported in place of the stored text, as if unsaved edits were being written.
    struct Case {
        const char* name;
        bool flat;
        std::optional<QString> html;
        QString pageText, pictureFile, pictureRef; // pictureFile relative to the page's folder
        QStringList files;                         // everything written, relative to the folder
    };
    // In the flat layout a picture is named by its attachment id plus its own extension; id 7, for
    // example, gives "7.png".
    const QString flatPic = pic + QStringLiteral(".png");
    const QList<Case> cases{
        {"in the caption's folder",
         false,
         std::nullopt,
         QStringLiteral("stored words"),
         QStringLiteral("My- Doc/a b.png"),
         QStringLiteral("My-%20Doc/a%20b.png"),
         {QStringLiteral("My- Doc"), QStringLiteral("My- Doc/a b.png"), QStringLiteral("My- Doc/notes.txt"),
          QStringLiteral("page.htm")}},
        {"flat, edits not saved",
         true,
         QStringLiteral("<p>unsaved words</p><img src=\"%1\"><img src=\"http://example.org/x.png\">").arg(cid(pic)),
         QStringLiteral("unsaved words"),
         flatPic,
         flatPic,
         {flatPic, QStringLiteral("page.htm")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes into its own folder named after the case, so the file lists do not mix.
        const QString folder = dest_ + u'/' + QString::fromLatin1(c.name);
        ASSERT_TRUE(QDir().mkpath(folder));
        DocumentExport how;
        how.flat = c.flat;
        how.html = c.html;
        // Writes only this one document's page at the given path. Its children are not exported.
        const ExportReport r = ExportDocument(db(), doc, folder + QStringLiteral("/page.htm"), how);
        ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        ASSERT_EQ(r.rows.size(), 1);
        EXPECT_TRUE(r.rows[0].ok) << r.rows[0].message.toStdString();
        EXPECT_TRUE(r.problems.isEmpty()) << r.problems.join(u'\n').toStdString();
        QStringList files;
        // Unlike filesOnDisk, system entries are not requested here, and paths are taken relative
        // to the case folder.
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(folder.size() + 1);
        files.sort();
        EXPECT_EQ(files, c.files);
        const QString html = QString::fromUtf8(read(folder + QStringLiteral("/page.htm")));
        EXPECT_TRUE(html.contains(c.pageText)) << html.toStdString();
        EXPECT_FALSE(html.contains(QStringLiteral("child words")));
        // The reference is percent-encoded, so "My- Doc/a b.png" appears as "My-%20Doc/a%20b.png".
        EXPECT_TRUE(html.contains(QStringLiteral("src=\"%1\"").arg(c.pictureRef))) << html.toStdString();
        // No attachment reference of the knowledge base may remain in the written page.
        EXPECT_FALSE(html.contains(QString::fromUtf16(kCidPrefix))) << html.toStdString();
        EXPECT_TRUE(html.contains(QStringLiteral("http://example.org/x.png")));
        EXPECT_EQ(read(folder + u'/' + c.pictureFile), "PIC-BYTES");
        // The report maps each written attachment id to the full path of its file.
        EXPECT_EQ(r.attachmentFiles.value(pic), folder + u'/' + c.pictureFile);
        // The note appears in the map only when it was written, which is only in the folder
        // layout.
        EXPECT_EQ(r.attachmentFiles.contains(note), !c.flat);
    }

    // An existing page is replaced only when its chooser agreed; files beside it follow the one question.
    const QString again = dest_ + QStringLiteral("/in the caption's folder");
    // A page and a resource file the user already has. notes.txt is also still there from the
    // first case.
    put(again + QStringLiteral("/page.htm"), "USER PAGE");
    put(again + QStringLiteral("/My- Doc/a b.png"), "USER PICTURE");
    // With default DocumentExport, replacePage is false, so the existing page is refused and keeps
    // its bytes.
    ExportReport r = ExportDocument(db(), doc, again + QStringLiteral("/page.htm"), DocumentExport{});
    ASSERT_EQ(r.rows.size(), 1);
    EXPECT_FALSE(r.rows[0].ok);
    EXPECT_EQ(read(again + QStringLiteral("/page.htm")), "USER PAGE");
    // The callback answers Skip for files beside the page and counts its calls.
    int asked = 0;
    ExportOptions o;
    o.ask = [&](const QString&) {
        ++asked;
        return ExistingFile::Skip;
    };
    DocumentExport agreed;
    // replacePage lets the page be overwritten without asking. The existing picture and notes.txt
    // then share one question, and Skip keeps the user's picture.
    agreed.replacePage = true;
    r = ExportDocument(db(), doc, again + QStringLiteral("/page.htm"), agreed, o);
    ASSERT_EQ(r.rows.size(), 1);
    EXPECT_TRUE(r.rows[0].ok);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(read(again + QStringLiteral("/page.htm")).contains("stored words"));
    EXPECT_EQ(read(again + QStringLiteral("/My- Doc/a b.png")), "USER PICTURE");

    // A link planted as the resource folder is not followed; a missing folder is an error.
    const QString elsewhere = dir_.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString linked = dest_ + QStringLiteral("/linked");
    ASSERT_TRUE(QDir().mkpath(linked));
    // The resource folder "My- Doc" is a symbolic link to a folder outside the target.
    ASSERT_TRUE(QFile::link(elsewhere, linked + QStringLiteral("/My- Doc")));
    // The page may still be written, but nothing goes through the link, and the resources that
    // were left out are listed in problems.
    r = ExportDocument(db(), doc, linked + QStringLiteral("/page.htm"), DocumentExport{});
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_FALSE(r.problems.isEmpty());
    // When the page's folder does not exist, the whole run fails before any row is made.
    r = ExportDocument(db(), doc, dest_ + QStringLiteral("/missing/page.htm"), DocumentExport{});
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_TRUE(r.rows.isEmpty());
}

// A tree of several hundred documents, read ahead by the walk in batches: folders whose children
// come between siblings read earlier, children in sort order rather than id order, protected, skipped
// and damaged documents and attachments inside the batches. Each format writes exactly the expected files.
TEST_P(FileExport, LargeTreesComeOutWhole) {
    // One expected page: rel is its path below the target without extension, and text is the words
    // written into it.
    struct Doc {
        QString rel, text; // page path below dest without extension; its words
    };
    QList<Doc> docs;
    // Folders expected on disk, made for documents that have children.
    QStringList folders{QStringLiteral("Top"), QStringLiteral("Top/A")};
    // Creates a page whose text is "words of <rel>" and records it as expected output. Nodes made
    // with page() are left out of docs on purpose.
    const auto doc = [&](const QString& parent, const QString& rel, const QString& caption) {
        const QString text = QStringLiteral("words of %1").arg(rel);
        const QString id = page(parent, caption, QStringLiteral("<p>%1</p>").arg(text));
        docs.push_back({rel, text});
        return id;
    };
    // Top and its child A are expected as pages and, because they have children, as folders.
    const QString top = doc(QStringLiteral("0"), QStringLiteral("Top"), QStringLiteral("Top"));
    const QString a = doc(top, QStringLiteral("Top/A"), QStringLiteral("A"));
    QString locked, skipped, picDoc, damaged;
    QByteArray picture(4000, 'P'), other("other bytes");
    // A gets 70 children, a0 to a69. At i == 30 the other nodes are created, so their ids fall
    // between a30 and a31, and B's 60 children come between siblings made earlier and later.
    for (int i = 0; i < 70; ++i) {
        doc(a, QStringLiteral("Top/A/a%1").arg(i), QStringLiteral("a%1").arg(i));
        // Only the pass with i == 30 runs the rest of the loop body.
        if (i != 30) continue;
        const QString b = doc(a, QStringLiteral("Top/A/B"), QStringLiteral("B"));
        folders << QStringLiteral("Top/A/B");
        for (int k = 0; k < 60; ++k) {
            const QString id = doc(b, QStringLiteral("Top/A/B/b%1").arg(k), QStringLiteral("b%1").arg(k));
            // b10 gets two children, so it becomes a folder as well as a page.
            if (k == 10) {
                folders << QStringLiteral("Top/A/B/b10");
                doc(id, QStringLiteral("Top/A/B/b10/c0"), QStringLiteral("c0"));
                doc(id, QStringLiteral("Top/A/B/b10/c1"), QStringLiteral("c1"));
            }
            // b20 will hold a picture, b21 gets a non-picture attachment and b22 gets damaged
            // content further down.
            if (k == 20) picDoc = id;
            if (k == 21) attach(id, QStringLiteral("other.bin"), other);
            if (k == 22) damaged = id;
        }
        // locked and skipped, with their children, are made with page(), so none of them is in
        // docs and no file is expected for them.
        locked = page(a, QStringLiteral("locked"), QStringLiteral("<p>hidden</p>"));
        page(locked, QStringLiteral("below locked"), QStringLiteral("<p>hidden too</p>"));
        skipped = page(a, QStringLiteral("skipped"), QStringLiteral("<p>left out</p>"));
        page(skipped, QStringLiteral("below skipped"), QStringLiteral("<p>left out too</p>"));
        // Unlocked in this session: it comes out with its subtree.
        const QString opened = doc(a, QStringLiteral("Top/A/opened"), QStringLiteral("opened"));
        doc(opened, QStringLiteral("Top/A/opened/below opened"), QStringLiteral("below opened"));
        folders << QStringLiteral("Top/A/opened");
        // Password set and then marked unlocked for the session. The walk exports "opened" and its
        // child without an unlock callback. SetUp clears these marks for each test.
        ASSERT_TRUE(SetDocumentPassword(db(), opened, QStringLiteral("pw")));
        RememberDocumentUnlocked(opened.toLongLong());
    }
    // locked gets its password only now, after its child was added.
    ASSERT_TRUE(SetDocumentPassword(db(), locked, QStringLiteral("pw")));
    // The picture's page names it; the word is left out of the expected text, which is the page's first part.
    const QString pic = attach(picDoc, QStringLiteral("pic.png"), picture);
    ASSERT_TRUE(
        WriteDocumentText(db(), picDoc, QStringLiteral("<p>words of Top/A/B/b20</p><img src=\"%1\">").arg(cid(pic))));
    // Reads b22's stored content directly with SQL, flips one bit of its middle byte and writes it
    // back. For a 200-byte blob, byte 100 is changed.
    QByteArray blob = db().scalar(QStringLiteral("select content from info where id=:id"),
                                  {{QStringLiteral(":id"), damaged.toLongLong()}})
                          .toByteArray();
    blob[blob.size() / 2] = char(blob[blob.size() / 2] ^ 0x08);
    ASSERT_TRUE(db().exec(QStringLiteral("update info set content=:c where id=:id"),
                          {{QStringLiteral(":c"), blob}, {QStringLiteral(":id"), damaged.toLongLong()}}));
    // b22 cannot be read, so it is dropped from the expected pages. It is expected only among the
    // failed rows.
    docs.removeIf([](const Doc& d) { return d.rel == QStringLiteral("Top/A/B/b22"); });
    // Two children of one caption: the one first in sort order, made last, takes the plain name.
    const QString dupFirstMade = page(a, QStringLiteral("dup"), QStringLiteral("<p>made first</p>"));
    const QString dupLastMade = page(a, QStringLiteral("dup"), QStringLiteral("<p>made last</p>"));
    ASSERT_TRUE(SetNodeSortNumber(db(), dupLastMade, 0));
    ASSERT_TRUE(SetNodeSortNumber(db(), dupFirstMade, 1000));
    // Guard requiring more than 130 expected pages, so the walk really has a large tree to read.
    ASSERT_GT(docs.size(), 2 * 50 + 30);

    for (const ExportFormat format : {ExportFormat::Html, ExportFormat::Text}) {
        SCOPED_TRACE(format == ExportFormat::Html ? "html" : "text");
        const QString out = dest_ + (format == ExportFormat::Html ? QStringLiteral("/html") : QStringLiteral("/text"));
        ASSERT_TRUE(QDir().mkpath(out));
        ExportOptions o;
        o.format = format;
        // skip lists ids whose whole subtree is left out. skipped and its child get no rows and no
        // files.
        o.skip = {skipped};
        const ExportReport r = ExportNodes(db(), {top}, out, o);
        const QString ext = format == ExportFormat::Html ? QStringLiteral(".htm") : QStringLiteral(".txt");
        QStringList want = folders, failed;
        for (const Doc& d : docs)
            want << d.rel + ext;
        // Sort order decides the names: the sort-first "dup" takes the plain name and the other
        // one becomes "dup (2)".
        want << QStringLiteral("Top/A/dup") + ext << QStringLiteral("Top/A/dup (2)") + ext;
        // Text files come without attachments.
        if (format == ExportFormat::Html)
            want << QStringLiteral("Top/A/B/b20") << QStringLiteral("Top/A/B/b20/pic.png")
                 << QStringLiteral("Top/A/B/b21") << QStringLiteral("Top/A/B/b21/other.bin");
        want.sort();
        QStringList got;
        QDirIterator it(out, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            got << it.next().mid(out.size() + 1);
        got.sort();
        // Compared as joined strings, so a failure prints both full lists.
        EXPECT_EQ(got.join(u'\n').toStdString(), want.join(u'\n').toStdString());
        for (const ExportRow& row : r.rows)
            if (!row.ok) failed << row.nodeId;
        failed.sort();
        // Exactly the locked and the damaged documents fail. Skipped ones produce no rows, and the
        // child below locked is never reached.
        QStringList wantFailed{locked, damaged};
        wantFailed.sort();
        EXPECT_EQ(failed, wantFailed);
        // One row per expected page, two for "dup", and one each for locked and damaged.
        EXPECT_EQ(r.rows.size(), docs.size() + 2 + 2); // the two "dup", the locked and the damaged one

        // Reads a written page: UTF-8 for pages, and for text files the two-byte mark is checked,
        // then the rest is read as UTF-16.
        const auto text = [&](const QString& rel) {
            const QByteArray bytes = read(out + u'/' + rel + ext);
            if (format == ExportFormat::Html) return QString::fromUtf8(bytes);
            EXPECT_TRUE(bytes.startsWith("\xFF\xFE")) << rel.toStdString();
            return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
        };
        for (const Doc& d : docs) {
            const QString t = text(d.rel);
            // A text file must equal the words exactly. Even b20's img adds nothing to its text.
            EXPECT_TRUE(format == ExportFormat::Html ? t.contains(QStringLiteral("<p>%1</p>").arg(d.text))
                                                     : t == d.text)
                << d.rel.toStdString() << ": " << t.toStdString();
        }
        EXPECT_TRUE(text(QStringLiteral("Top/A/dup")).contains(QStringLiteral("made last")));
        EXPECT_TRUE(text(QStringLiteral("Top/A/dup (2)")).contains(QStringLiteral("made first")));
        if (format == ExportFormat::Html) {
            EXPECT_EQ(read(out + QStringLiteral("/Top/A/B/b20/pic.png")), picture);
            EXPECT_EQ(read(out + QStringLiteral("/Top/A/B/b21/other.bin")), other);
            // b20's page sits in Top/A/B, so its picture is referred to as b20/pic.png.
            EXPECT_TRUE(text(QStringLiteral("Top/A/B/b20")).contains(QStringLiteral("src=\"b20/pic.png\"")));
        }
    }
}

// Cases for SafeExportName: forbidden characters are replaced, dropped or swapped, and names made
// only of dots or spaces are replaced, while a name that merely starts with dots is kept.
TEST(ExportNames, SafeNames) {
    struct Case {
        QString caption, name;
    };
    for (const Case& c :
         {Case{QStringLiteral("a:b"), QStringLiteral("a-b")}, Case{QStringLiteral("a/b\\c"), QStringLiteral("a-b-c")},
          Case{QStringLiteral("\"x\" <y>"), QStringLiteral("'x' (y)")},
          Case{QStringLiteral("what?*"), QStringLiteral("what")}, Case{QStringLiteral(".."), QStringLiteral("__")},
          Case{QStringLiteral("."), QStringLiteral("_")}, Case{QStringLiteral("  "), QStringLiteral("_")},
          Case{QStringLiteral("tab\there"), QStringLiteral("tab here")},
          Case{QStringLiteral("..hidden"), QStringLiteral("..hidden")}}) {
        EXPECT_EQ(SafeExportName(c.caption), c.name) << c.caption.toStdString();
    }
    // Cut by whole characters: a four-byte character is never split.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // With a limit of 10, two characters (8 bytes in UTF-8) fit and a third (12 bytes) would not,
    // so the cut keeps two whole characters and none in part.
    const QString cut = SafeExportName(emoji.repeated(100), 10);
    EXPECT_EQ(cut, emoji.repeated(2));
}

} // namespace
} // namespace zel::test
