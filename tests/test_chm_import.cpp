// Compiled help import: the contents reader as a table, the unpacking helper against damaged and
// hostile files, and whole imports of help files compiled by chmcmd into real knowledge bases.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <thread>

#include "StoreFixture.h"
#include "editor/LinkUrl.h"
#include "exchange/ChmImport.h"
#include "platform/Paths.h"
#include "store/Compression.h"
#include "store/Content.h"

namespace zel::test {
namespace {

// Entries as "caption|local|parent index", one per line.
QString describe(const HhcContents& c) {
    // Each entry becomes one line; parent is the index of the parent entry in the same list, or -1
    // for a top-level entry, so a whole tree compares as one string.
    QStringList lines;
    for (const HhcEntry& e : c.entries)
        lines << QStringLiteral("%1|%2|%3").arg(e.caption, e.local).arg(e.parent);
    return lines.join(u'\n');
}

// Builds one contents entry as the help compiler's sitemap markup; the Local parameter is left out
// when no page is given, which gives a folder-only entry.
QByteArray item(const QByteArray& name, const QByteArray& local = {}) {
    QByteArray out = "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"" + name + "\">";
    if (!local.isEmpty()) out += "<param name=\"Local\" value=\"" + local + "\">";
    return out + "</OBJECT>\n";
}

// Each case feeds raw contents bytes to ParseHhc and compares the flattened entry list, so
// encoding, entity, nesting and malformed-markup rules are all checked through the same describe()
// output.
TEST(HhcContentsReader, Table) {
    const QByteArray utf8Bom = "\xEF\xBB\xBF";
    // The byte-order mark is followed by the text's UTF-16 code units copied as raw bytes: two
    // bytes per unit, hence size() * 2.
    QByteArray utf16 = "\xFF\xFE";
    const QString u16text = QStringLiteral("<UL><LI><OBJECT><param name=Name value=\"\u65E5\u672C\"></OBJECT></UL>");
    utf16.append(reinterpret_cast<const char*>(u16text.utf16()), u16text.size() * 2);
    // 150 nested lists with one entry each, closed again, then one more top-level entry, to push
    // nesting past the reader's depth limit.
    QByteArray deep;
    for (int i = 0; i < 150; ++i)
        deep += "<UL>" + item("L" + QByteArray::number(i));
    for (int i = 0; i < 150; ++i)
        deep += "</UL>";
    deep += "<UL>" + item("after") + "</UL>";
    QStringList deepWant;
    // Entry i sits at depth i + 1. Up to index 99 its parent is the entry just above it; entries
    // 100 to 149 are all given parent 98, so they land as siblings of entry 99 at the deepest
    // allowed level. The closing "after" entry is back at the top with parent -1.
    for (int i = 0; i < 150; ++i)
        deepWant << QStringLiteral("L%1||%2").arg(i).arg(i < 100 ? i - 1 : 98);
    deepWant << QStringLiteral("after||-1");

    struct Case {
        const char* what;
        QByteArray hhc;
        QString want;
    };
    // Expected strings use "caption|local|parent"; an empty middle field is an entry without a
    // page.
    const QList<Case> cases{
        {"nesting and siblings",
         "<UL>" + item("A", "a.htm") + "<UL>" + item("A1", "a1.htm") + item("A2") + "</UL>" + item("B", "b.htm") +
             "</UL>",
         QStringLiteral("A|a.htm|-1\nA1|a1.htm|0\nA2||0\nB|b.htm|-1")},
        {"<UL><UL> without an entry between stays on one level", "<UL><UL>" + item("X") + "</UL>" + item("Y") + "</UL>",
         QStringLiteral("X||-1\nY||-1")},
        {"</UL><UL> without an entry between does not descend into the last child",
         "<UL>" + item("A") + "<UL>" + item("A1") + "</UL><UL>" + item("A2") + "</UL></UL>",
         QStringLiteral("A||-1\nA1||0\nA2||0")},
        {"captions with a slash and references",
         "<UL>" + item("a/b &amp; c&#233;&eacute;&#x4E2D;", "x%20y.htm#top") + "</UL>",
         QStringLiteral("a/b & c\u00E9\u00E9\u4E2D|x%20y.htm#top|-1")},
        {"encoded-word caption wins over the plain one",
         "<UL><LI><OBJECT><param name=\"Name\" value=\"??\"><param name=\"zel_unicodeName\" "
         "value=\"=?utf-8?B?w6TDtsO8?=\"></OBJECT></UL>",
         QStringLiteral("\u00E4\u00F6\u00FC||-1")},
        {"UTF-8 with a mark", utf8Bom + "<UL>" + item("\xC3\xA9t\xC3\xA9") + "</UL>",
         QStringLiteral("\u00E9t\u00E9||-1")},
        {"UTF-16 with a mark", utf16, QStringLiteral("\u65E5\u672C||-1")},
        {"declared charset", "<meta charset=\"windows-1251\"><UL>" + item("\xCF\xF0\xE8") + "</UL>",
         QStringLiteral("\u041F\u0440\u0438||-1")},
        {"tags across lines, bare and single-quoted values, case of names",
         "<ul><li><object>\n<PARAM\nNAME='name'\nVALUE='Two\nLines'><param name=local value=p.htm></object></ul>",
         QStringLiteral("Two Lines|p.htm|-1")},
        {"empty caption, site properties, unclosed object and stray </UL>",
         "</UL><OBJECT type=\"text/site properties\"><param name=\"ImageType\" value=\"Folder\"></OBJECT><UL>" +
             item("") + item("ok") + "<LI><OBJECT><param name=\"Name\" value=\"open\">",
         QStringLiteral("ok||-1")},
        {"comments and scripts hold no tags",
         "<!-- <OBJECT><param name=\"Name\" value=\"c\"></OBJECT> --><script>var s='<OBJECT><param name=Name "
         "value=s></OBJECT>';</script><UL>" +
             item("real") + "</UL>",
         QStringLiteral("real||-1")},
        {"nesting stops at 100 levels", deep, deepWant.join(u'\n')},
    };
    for (const Case& c : cases) {
        // ParseHhc is called without a cancel flag here, so every case must be read to its end.
        const HhcContents got = ParseHhc(c.hhc);
        EXPECT_EQ(describe(got), c.want) << c.what;
    }
    // The depth limit is reported as a flag, not as an error: the deep input still yields all 151
    // entries above.
    EXPECT_TRUE(ParseHhc(deep).tooDeep);
    EXPECT_FALSE(ParseHhc(cases[0].hhc).tooDeep);
}

TEST(HhcContentsReader, CancelStopsReading) {
    QByteArray big = "<UL>";
    for (int i = 0; i < 5000; ++i)
        big += item("n" + QByteArray::number(i));
    // The flag is already set before reading starts, so the reader must check it while going
    // through entries; the only requirement is that it stops before reaching all 5000.
    std::atomic<bool> cancel{true};
    const HhcContents got = ParseHhc(big, &cancel);
    EXPECT_TRUE(got.cancelled);
    EXPECT_LT(got.entries.size(), 5000);
}

TEST(ChmLinkPath, Escapes) {
    // Space, hash and percent are each escaped, since in a link they would end the path, start a
    // fragment or start an escape.
    EXPECT_EQ(EncodeLinkPathPart(QStringLiteral("a b#c%d")), QStringLiteral("a%20b%23c%25d"));
    // Decoding the encoded part gives back the original text, including a literal percent sign and
    // hash.
    EXPECT_EQ(DecodeLinkUrl(EncodeLinkPathPart(QStringLiteral("50% #1 x"))), QStringLiteral("50% #1 x"));
}

// A help project written to disk and compiled.
class ChmProject {
public:
    // dir is the project folder; every relative path given to file() and compile() is taken below
    // it.
    explicit ChmProject(const QString& dir) : dir_(dir) {}
    // Creates any missing folders on the way. A listed file goes into the project's [FILES]
    // section; an unlisted one is only written to disk.
    void file(const QString& rel, const QByteArray& data, bool listed = true) {
        QDir().mkpath(QFileInfo(dir_ + u'/' + rel).absolutePath());
        QFile f(dir_ + u'/' + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        if (listed) files_ << rel;
    }
    // Lists a path without writing a file for it.
    void listOnly(const QString& rel) { files_ << rel; }
    // Compiles with the contents; returns the help file's path, empty on failure.
    QString compile(const QByteArray& hhc, const QString& name = QStringLiteral("help")) {
        // The contents file and the project file are written unlisted, so they are not added to
        // [FILES].
        file(name + QStringLiteral(".hhc"), hhc, false);
        QByteArray hhp = "[OPTIONS]\nCompatibility=1.1 or later\nCompiled file=" + name.toUtf8() +
                         ".chm\nContents file=" + name.toUtf8() +
                         ".hhc\nLanguage=0x409 English (United States)\nTitle=T\n\n[FILES]\n";
        // Every file listed so far is added, in the order file() or listOnly() was called.
        for (const QString& f : files_)
            hhp += f.toUtf8() + "\n";
        file(name + QStringLiteral(".hhp"), hhp, false);
        QProcess p;
        // The compiler runs in the project folder so the relative names in the project file
        // resolve there.
        p.setWorkingDirectory(dir_);
        p.start(QStringLiteral("chmcmd"), {QStringLiteral("--no-html-scan"), name + QStringLiteral(".hhp")});
        // Waits up to 60 seconds; a timeout, a start failure or a nonzero exit all give an empty
        // path, which the tests stop on with ASSERT_FALSE(chm.isEmpty()).
        if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
        const QString out = dir_ + u'/' + name + QStringLiteral(".chm");
        // A zero exit is not trusted alone: the compiled file must also exist.
        return QFileInfo(out).isFile() ? out : QString();
    }

private:
    QString dir_;
    QStringList files_;
};

// Work folders the import leaves in the temporary folder; the tests expect none after every
// import, whether it succeeded, failed or was cancelled.
QStringList workFolders() {
    return QDir(tempFolder()).entryList({QStringLiteral("chm-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// Content written only outside the project; finding it anywhere in the database would mean the
// import read a file it should not have.
const QByteArray kCanary = "CANARY-5c1e77";

class ChmImportTest : public StoreTest {
protected:
    // The base setup may skip the test or fail; the project folder and canary are only prepared
    // when it went on.
    void SetUp() override {
        StoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(dir_.isValid());
        project_ = dir_.path() + QStringLiteral("/project");
        QDir().mkpath(project_);
        canary_ = dir_.path() + QStringLiteral("/canary.png");
        QFile f(canary_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kCanary);
        // The unpacking helper built with the tests; cases that need a hanging or crashing helper
        // replace it on a copy of these options.
        options_.helper = QStringLiteral(ZEL_CHM_EXTRACT);
    }

    // Looks a node up by parent and caption; an empty string means no such child.
    QString childId(const QString& parent, const QString& caption) {
        return db()
            .scalar(QStringLiteral("select id from info where parentnode=:p and caption=:c"),
                    {{QStringLiteral(":p"), parent.toLongLong()}, {QStringLiteral(":c"), caption}})
            .toString();
    }
    QString content(const QString& id) { return QString::fromUtf8(ReadDocumentContent(db(), id)); }
    // Collects every stored byte: each attachment both as stored and decompressed, plus the
    // content of every node, so a search for the canary covers both stored forms.
    QByteArray everything() {
        QByteArray all;
        Query a(db(), QStringLiteral("select document from accessories"));
        while (a.next()) {
            const QByteArray raw = a.value(0).toByteArray();
            all += raw + DecompressStream(raw);
        }
        Query i(db(), QStringLiteral("select id from info"));
        // The ids are gathered first, and content() runs its own query per node only after this
        // one has been read.
        QStringList ids;
        while (i.next())
            ids << QString::number(i.integer(0));
        for (const QString& id : ids)
            all += content(id).toUtf8();
        return all;
    }

    QTemporaryDir dir_;
    QString project_, canary_;
    ChmImportOptions options_;
};

TEST_P(ChmImportTest, TreeLinksPicturesAndWhatStaysOutside) {
    ChmProject p(project_);
    // The same picture bytes are used by both pages so the test can check they are stored once.
    const QByteArray png = "\x89PNG\r\n\x1a\nSHARED";
    p.file(QStringLiteral("pic.png"), png);
    p.file(QStringLiteral("a.htm"),
           "<html><body><p>Alpha</p><img src=\"pic.png\"><a href=\"sub/b%20c.htm#sec\">to b</a>"
           "<a href=\"#local\">here</a><a href=\"http://example.invalid/x\">web</a>"
           "<img src=\"file://" +
               canary_.toUtf8() + "\"><img src=\"../canary.png\"><img src=\"" + canary_.toUtf8() +
               "\"><a href=\"notlisted.htm\">n</a></body></html>");
    // Page b reaches the picture through both a background attribute and an img, and links back up
    // with a forward slash and with a backslash.
    p.file(QStringLiteral("sub/b c.htm"),
           "<html><body background=\"../pic.png\"><p>Beta</p><img src=\"../pic.png\"><a href=\"../a.htm\">back</a>"
           "<a href=\"..\\d.htm\">backslash</a></body></html>");
    p.file(QStringLiteral("d.htm"), "<p>Delta</p>");
    // Written outside the project folder but listed, so the compiled file holds a name that climbs
    // out; the import must drop it (checked below) and not write it anywhere.
    p.file(QStringLiteral("../outside.txt"), kCanary + "-packed");
    // The tree: "Café #1" holds "B 50%", which holds "D/slash"; beside it on the top level come
    // "Folder only", a second "Café #1", "Outside" and "Climb". That is seven entries, the seven
    // node ids expected below.
    const QString chm =
        p.compile("<UL>" + item("Caf&eacute; #1", "a.htm") + "<UL>" + item("B 50%", "sub/b c.htm") + "<UL>" +
                  item("D/slash", "d.htm#frag") + "</UL></UL>" + item("Folder only") + item("Caf&eacute; #1", "d.htm") +
                  item("Outside", "file://" + canary_.toUtf8()) + item("Climb", "../canary.png") + "</UL>");
    ASSERT_FALSE(chm.isEmpty());

    const QString target = add(QStringLiteral("0"), QStringLiteral("Help"));
    // The import goes below this new node instead of the root.
    options_.parentId = target;
    const ChmImportReport r = ImportChm(db(), chm, options_);
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_TRUE(r.failures.isEmpty()) << r.failures.join(u'\n').toStdString();
    EXPECT_TRUE(r.dropped.join(u'\n').contains(QStringLiteral("/../outside.txt")))
        << r.dropped.join(u'\n').toStdString();
    EXPECT_EQ(r.nodeIds.size(), 7);
    EXPECT_TRUE(workFolders().isEmpty());

    // Nothing outside the work folder was read.
    EXPECT_FALSE(everything().contains(kCanary));

    // Captions are stored with entities decoded.
    const QString a = childId(target, QStringLiteral("Caf\u00E9 #1"));
    ASSERT_FALSE(a.isEmpty());
    const QString b = childId(a, QStringLiteral("B 50%"));
    ASSERT_FALSE(b.isEmpty());
    const QString d = childId(b, QStringLiteral("D/slash"));
    ASSERT_FALSE(d.isEmpty());
    EXPECT_FALSE(childId(target, QStringLiteral("Folder only")).isEmpty());
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("haschild"), a), QStringLiteral("Y"));
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("haschild"), b), QStringLiteral("Y"));
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("haschild"), target), QStringLiteral("Y"));
    // The second entry of the same caption got a number.
    const QString twin =
        db().scalar(
                QStringLiteral("select count(*) from info where parentnode=:p and caption like :c"),
                {{QStringLiteral(":p"), target.toLongLong()}, {QStringLiteral(":c"), QStringLiteral("Caf\u00E9 #1_%")}})
            .toString();
    EXPECT_EQ(twin, QStringLiteral("1"));

    // The picture shared by two pages is stored once, with the first page.
    const QList<AttachmentItem> atts = FillAttachmentList(db(), a);
    ASSERT_EQ(atts.size(), 1);
    EXPECT_TRUE(FillAttachmentList(db(), b).isEmpty());
    // Pages refer to the stored picture by this prefix plus the attachment id, not by the file
    // name.
    const QString cid = QString::fromUtf16(kCidPrefix) + QString::number(atts[0].id);
    QByteArray stored;
    ReadAttachmentById(db(), stored, QString::number(atts[0].id));
    EXPECT_EQ(stored, png);

    const QString htmlA = content(a);
    EXPECT_TRUE(htmlA.contains(QStringLiteral("src=\"") + cid)) << htmlA.toStdString();
    // The link to "sub/b c.htm" now points at the node path: "Café #1" / "B 50%" with space, hash
    // and percent escaped, and the fragment kept.
    EXPECT_TRUE(htmlA.contains(QStringLiteral("href=\"Caf\u00E9%20%231/B%2050%25.htm#sec\""))) << htmlA.toStdString();
    // References the import does not follow are left as written: anchors, web links, the canary
    // references and the unlisted page.
    for (const QString& kept : {QStringLiteral("href=\"#local\""), QStringLiteral("http://example.invalid/x"),
                                QStringLiteral("file://") + canary_, QStringLiteral("\"../canary.png\""),
                                QStringLiteral("href=\"notlisted.htm\"")})
        EXPECT_TRUE(htmlA.contains(kept)) << kept.toStdString();
    const QString htmlB = content(b);
    EXPECT_TRUE(htmlB.contains(QStringLiteral("background=\"") + cid)) << htmlB.toStdString();
    EXPECT_TRUE(htmlB.contains(QStringLiteral("src=\"") + cid));
    // From inside "Café #1", B's link back to page a goes one level up to its own node name.
    EXPECT_TRUE(htmlB.contains(QStringLiteral("href=\"../Caf\u00E9%20%231.htm\""))) << htmlB.toStdString();
    EXPECT_TRUE(htmlB.contains(QStringLiteral("Beta")));
    EXPECT_TRUE(content(d).contains(QStringLiteral("Delta")));
    // The two references that lead outside are reported in the notes.
    const QString notes = r.notes.join(u'\n');
    EXPECT_TRUE(notes.contains(QStringLiteral("../canary.png"))) << notes.toStdString();
    EXPECT_TRUE(notes.contains(QStringLiteral("file://") + canary_)) << notes.toStdString();
    expectPathsConsistent();
}

TEST_P(ChmImportTest, DamagedHungAndCrashingHelpersEndOneImport) {
    ChmProject p(project_);
    QByteArray page = "<html><body>";
    // 400 paragraphs with distinct numbers give the page enough compressed data that truncating or
    // zeroing part of the file hits page data.
    for (int i = 0; i < 400; ++i)
        page += "<p>Paragraph " + QByteArray::number(i * 7919) + " of a longer page</p>";
    p.file(QStringLiteral("a.htm"), page + "</body></html>");
    const QString chm = p.compile("<UL>" + item("A", "a.htm") + "</UL>");
    ASSERT_FALSE(chm.isEmpty());
    QFile f(chm);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    f.close();

    const auto write = [&](const QString& name, const QByteArray& data) {
        const QString path = dir_.path() + u'/' + name;
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(data);
        return path;
    };
    QByteArray window = whole;
    // The LZX control data ("LZXC") carries the window size a few bytes after its signature.
    const qsizetype lzxc = window.indexOf("LZXC");
    ASSERT_GE(lzxc, 0);
    // Only these two bytes of the window size field are changed; the rest of the file is intact.
    window[lzxc + 12] = char(0x7f);
    window[lzxc + 13] = char(0x7f);
    QByteArray zeroed = whole;
    // The first half stays valid, so the header can be read but later data cannot.
    for (qsizetype i = zeroed.size() / 2; i < zeroed.size(); ++i)
        zeroed[i] = 0;
    // One helper never finishes in time and the other dies by a signal; both stand in for the
    // unpacking program.
    const QString hang = write(QStringLiteral("hang.sh"), "#!/bin/sh\nexec sleep 60\n");
    const QString crash = write(QStringLiteral("crash.sh"), "#!/bin/sh\nkill -SEGV $$\n");
    // Owner read and execute are enough to run the scripts.
    QFile::setPermissions(hang, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(crash, QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    struct Case {
        const char* what;
        QString file, helper;
        int timeoutMs;
    };
    // Only the hanging helper gets a short limit, 300 ms, so the test does not wait out its
    // 60-second sleep.
    const QList<Case> cases{
        {"truncated", write(QStringLiteral("t.chm"), whole.left(whole.size() / 3)), options_.helper, 60000},
        {"header only", write(QStringLiteral("h.chm"), whole.left(0x60)), options_.helper, 60000},
        {"LZX window changed", write(QStringLiteral("w.chm"), window), options_.helper, 60000},
        {"second half zeroed", write(QStringLiteral("z.chm"), zeroed), options_.helper, 60000},
        {"not a help file", write(QStringLiteral("n.chm"), "plain text"), options_.helper, 60000},
        {"helper hangs", chm, hang, 300},
        {"helper crashes", chm, crash, 60000},
    };
    // Every case runs on a copy of the options so one case's helper or timeout does not carry into
    // the next.
    for (const Case& c : cases) {
        ChmImportOptions o = options_;
        o.helper = c.helper;
        o.limits.timeoutMs = c.timeoutMs;
        const ChmImportReport r = ImportChm(db(), c.file, o);
        // Either a message says why, or what could be read came in: never a silent success with nothing.
        EXPECT_TRUE(!r.error.isEmpty() || r.noContents || !r.failures.isEmpty() || !r.nodeIds.isEmpty()) << c.what;
        EXPECT_TRUE(workFolders().isEmpty()) << c.what;
    }
    // For these three cases partial results are not enough: the report must carry an error. The
    // other damaged files may legitimately import part of what they hold.
    for (const char* expectError : {"helper hangs", "helper crashes", "not a help file"})
        for (const Case& c : cases)
            if (QByteArray(c.what) == expectError) {
                ChmImportOptions o = options_;
                o.helper = c.helper;
                o.limits.timeoutMs = c.timeoutMs;
                EXPECT_FALSE(ImportChm(db(), c.file, o).error.isEmpty()) << c.what;
            }
    // The program goes on: the intact file still imports.
    const ChmImportReport ok = ImportChm(db(), chm, options_);
    EXPECT_TRUE(ok.error.isEmpty()) << ok.error.toStdString();
    ASSERT_EQ(ok.nodeIds.size(), 1);
    // The last paragraph is number 399, and 399 * 7919 = 3159681, so this proves the page came in
    // to its end.
    EXPECT_TRUE(content(ok.nodeIds[0]).contains(QStringLiteral("Paragraph 3159681")));
    expectPathsConsistent();
}

TEST_P(ChmImportTest, CancelEndsTheHelperAndLimitsRefuseLargeFiles) {
    ChmProject p(project_);
    // A single page of 200,000 bytes, used against the size limit below.
    p.file(QStringLiteral("a.htm"), QByteArray(200000, 'x'));
    const QString chm = p.compile("<UL>" + item("A", "a.htm") + "</UL>");
    ASSERT_FALSE(chm.isEmpty());

    const QString hang = dir_.path() + QStringLiteral("/hang.sh");
    QFile h(hang);
    ASSERT_TRUE(h.open(QIODevice::WriteOnly));
    h.write("#!/bin/sh\nexec sleep 60\n");
    h.close();
    QFile::setPermissions(hang, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    std::atomic<bool> cancel{false};
    ChmImportOptions o = options_;
    o.helper = hang;
    o.cancel = &cancel;
    // The helper sleeps 60 seconds; after 300 ms this thread sets the flag, and the import must
    // end the helper instead of waiting for it.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    const ChmImportReport r = ImportChm(db(), chm, o);
    later.join();
    // Cancel during unpacking gives its own flag, no nodes and no leftover work folder.
    EXPECT_TRUE(r.cancelledUnpacking);
    EXPECT_TRUE(r.nodeIds.isEmpty());
    EXPECT_TRUE(workFolders().isEmpty());

    ChmImportOptions small = options_;
    // A limit well below the one 200,000-byte page; the import must refuse with an error.
    small.limits.maxBytes = 50000;
    const ChmImportReport big = ImportChm(db(), chm, small);
    EXPECT_FALSE(big.error.isEmpty());
    EXPECT_TRUE(big.nodeIds.isEmpty());
    // No node titled A was made, so the refusal came before anything was written.
    EXPECT_EQ(db().scalar(QStringLiteral("select count(*) from info where caption='A'")).toLongLong(), 0);

    // No contents file: said, nothing made.
    const QString pagesOnly = dir_.path() + QStringLiteral("/pages-only.sh");
    QFile po(pagesOnly);
    ASSERT_TRUE(po.open(QIODevice::WriteOnly));
    // The script takes its last argument as the output folder and writes one page there but no
    // contents file.
    po.write("#!/bin/sh\neval d=\\${$#}\necho '<p>x</p>' > \"$d/a.htm\"\n");
    po.close();
    QFile::setPermissions(pagesOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    ChmImportOptions noContents = options_;
    noContents.helper = pagesOnly;
    const ChmImportReport none = ImportChm(db(), chm, noContents);
    // A missing contents file is not an error: it is reported through noContents, and nothing is
    // created.
    EXPECT_TRUE(none.error.isEmpty()) << none.error.toStdString();
    EXPECT_TRUE(none.noContents);
    EXPECT_TRUE(none.nodeIds.isEmpty());
    EXPECT_TRUE(workFolders().isEmpty());
}

// A directory of several listing chunks: chmcmd's header names the second chunk as the first, and a
// walk from there alone misses the contents and the pages.
TEST_P(ChmImportTest, EveryEntryOfALongDirectoryIsUnpacked) {
    ChmProject p(project_);
    // 400 listed pictures make the file's directory long enough to span several listing chunks.
    for (int i = 0; i < 400; ++i)
        p.file(QStringLiteral("pics/p%1.png").arg(i), "PNG" + QByteArray::number(i));
    QByteArray hhc = "<UL>";
    for (int i = 0; i < 3; ++i) {
        const QByteArray n = QByteArray::number(i);
        p.file(QStringLiteral("page%1.htm").arg(i), "<p>page " + n + "</p><img src=\"pics/p" + n + ".png\">");
        // Each page shows its own picture, so a missed directory entry shows up as a missing
        // attachment or wrong data.
        hhc += item("Page " + n, "page" + n + ".htm");
    }
    const QString chm = p.compile(hhc + "</UL>");
    ASSERT_FALSE(chm.isEmpty());
    const ChmImportReport r = ImportChm(db(), chm, options_);
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_FALSE(r.noContents);
    ASSERT_EQ(r.nodeIds.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(content(r.nodeIds[i]).contains(QStringLiteral("page %1").arg(i))) << i;
        const QList<AttachmentItem> atts = FillAttachmentList(db(), r.nodeIds[i]);
        ASSERT_EQ(atts.size(), 1) << i;
        QByteArray data;
        ReadAttachmentById(db(), data, QString::number(atts[0].id));
        EXPECT_EQ(data, "PNG" + QByteArray::number(i));
    }
}

// A page whose picture the database refuses: that page is listed and stays empty, its picture is not
// stored, the pages before and after are whole.
TEST_P(ChmImportTest, RefusedPictureFailsOnlyItsPage) {
    // The database refuses only the insert of the attachment named bad.png; the good picture can
    // still be stored.
    injectInsertFault(QStringLiteral("accessories"), QStringLiteral("new.filename='bad.png'"));
    // Nothing to test if the fault could not be installed.
    if (HasFatalFailure()) return;
    ChmProject p(project_);
    p.file(QStringLiteral("good.png"), "GOOD");
    p.file(QStringLiteral("bad.png"), "BAD");
    p.file(QStringLiteral("a.htm"), "<p>first page</p><img src=\"good.png\">");
    p.file(QStringLiteral("b.htm"), "<p>refused page</p><img src=\"bad.png\">");
    p.file(QStringLiteral("c.htm"), "<p>last page</p><img src=\"good.png\">");
    const QString chm = p.compile("<UL>" + item("A", "a.htm") + item("B", "b.htm") + item("C", "c.htm") + "</UL>");
    ASSERT_FALSE(chm.isEmpty());
    const ChmImportReport r = ImportChm(db(), chm, options_);
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    // The failure names the entry's caption, and B is the only page listed.
    EXPECT_EQ(r.failures, QStringList{QStringLiteral("Fail import file B")});
    ASSERT_EQ(r.nodeIds.size(), 3);
    EXPECT_TRUE(content(r.nodeIds[0]).contains(QStringLiteral("first page")));
    EXPECT_FALSE(content(r.nodeIds[1]).contains(QStringLiteral("refused page")));
    EXPECT_TRUE(FillAttachmentList(db(), r.nodeIds[1]).isEmpty());
    EXPECT_TRUE(content(r.nodeIds[2]).contains(QStringLiteral("last page")));
    // good.png, used by both A and C, is stored once; bad.png is not stored at all, leaving one
    // row.
    EXPECT_EQ(db().scalar(QStringLiteral("select count(*) from accessories")).toLongLong(), 1);
    expectPathsConsistent();
}

// More pages than one write batch and more than the pages read ahead: each page whole, in contents
// order, pointing at the one stored copy of the shared picture; a page whose text the database refuses
// is listed and only that one; sort numbers follow the contents below new nodes and after what the
// target already holds.
TEST_P(ChmImportTest, LongContentsKeepOrderPicturesAndRefusals) {
    // Both triggers refuse only the node titled "Page 7". On PostgreSQL the check also requires
    // the content to change, so other updates of that row pass.
    if (GetParam() == Dialect::Sqlite) {
        ASSERT_TRUE(db().exec(QStringLiteral("create trigger refuse_page before update of content on info when "
                                             "new.caption='Page 7' begin select raise(abort,'refused'); end")))
            << db().lastError().toStdString();
    } else {
        ASSERT_TRUE(db().exec(QStringLiteral(
            "create function refuse_page() returns trigger language plpgsql as $$ begin if new.caption='Page 7' "
            "and new.content is distinct from old.content then raise exception 'refused'; end if; return new; end $$")))
            << db().lastError().toStdString();
        ASSERT_TRUE(db().exec(QStringLiteral("create trigger refuse_page before update on info for each row "
                                             "execute function refuse_page()")))
            << db().lastError().toStdString();
    }
    // 260 pages split over 2 sections, 130 each, more than one write batch as the comment above
    // says.
    constexpr int kPages = 260, kSections = 2;
    ChmProject p(project_);
    p.file(QStringLiteral("pic.png"), "SHARED-PICTURE");
    QByteArray hhc = "<UL>";
    for (int s = 0; s < kSections; ++s) {
        const QByteArray sn = QByteArray::number(s);
        p.file(QStringLiteral("s%1.htm").arg(s), "<p>section " + sn + "</p>");
        hhc += item("Section " + sn, "s" + sn + ".htm") + "<UL>";
        // Section s holds pages s * 130 up to (s + 1) * 130 - 1: 0 to 129 and 130 to 259.
        for (int i = s * kPages / kSections; i < (s + 1) * kPages / kSections; ++i) {
            const QByteArray n = QByteArray::number(i);
            // Each page links to the next one; page 259 wraps round to page 0, so some links cross
            // sections.
            p.file(QStringLiteral("p%1.htm").arg(i), "<p>text of page " + n + ".</p><img src=\"pic.png\"><a href=\"p" +
                                                         QByteArray::number((i + 1) % kPages) + ".htm\">next</a>");
            hhc += item("Page " + n, "p" + n + ".htm");
        }
        hhc += "</UL>";
    }
    const QString chm = p.compile(hhc + "</UL>");
    ASSERT_FALSE(chm.isEmpty());

    const QString target = add(QStringLiteral("0"), QStringLiteral("Help"));
    const QString existing = add(target, QStringLiteral("Existing"));
    // The target already holds a node with sort number 5; imported nodes must come after it.
    ASSERT_TRUE(db().exec(QStringLiteral("update info set sorttype=5 where id=:id"),
                          {{QStringLiteral(":id"), existing.toLongLong()}}));
    options_.parentId = target;
    const ChmImportReport r = ImportChm(db(), chm, options_);
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.failures, QStringList{QStringLiteral("Fail import file Page 7")});
    // 260 pages plus 2 section nodes; the refused page still has its node.
    ASSERT_EQ(r.nodeIds.size(), kPages + kSections);

    // One stored copy of the picture, with the first page that shows it.
    ASSERT_EQ(db().scalar(QStringLiteral("select count(*) from accessories")).toLongLong(), 1);
    const QString cid =
        QString::fromUtf16(kCidPrefix) + db().scalar(QStringLiteral("select id from accessories")).toString();
    for (int s = 0; s < kSections; ++s) {
        const QString section = childId(target, QStringLiteral("Section %1").arg(s));
        ASSERT_FALSE(section.isEmpty()) << s;
        // With 5 already taken below the target, the sections get 6 and 7 in contents order.
        EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("sorttype"), section).toInt(), 6 + s);
        EXPECT_TRUE(content(section).contains(QStringLiteral("section %1").arg(s)));
        Query q(db(), QStringLiteral("select caption,sorttype,id from info where parentnode=:p order by sorttype,id"),
                {{QStringLiteral(":p"), section.toLongLong()}});
        // Rows are read in sort order, so captions must follow the contents order and each sort
        // number must be above the last, starting above 0.
        int i = s * kPages / kSections, lastSort = 0;
        while (q.next()) {
            EXPECT_EQ(q.text(0), QStringLiteral("Page %1").arg(i));
            EXPECT_GT(q.integer(1), lastSort) << i;
            lastSort = int(q.integer(1));
            const QString html = content(q.text(2));
            // Page 7's text update was refused, so its node stays without the page text.
            if (i == 7) {
                EXPECT_FALSE(html.contains(QStringLiteral("text of page"))) << html.toStdString();
            } else {
                EXPECT_TRUE(html.contains(QStringLiteral("text of page %1.").arg(i))) << i;
                EXPECT_TRUE(html.contains(QStringLiteral("src=\"") + cid)) << i << html.toStdString();
                const int next = (i + 1) % kPages;
                EXPECT_TRUE(html.contains(
                    QStringLiteral("href=\"../Section%20%1/Page%20%2.htm\"").arg(next * kSections / kPages).arg(next)))
                    << i << html.toStdString();
            }
            ++i;
        }
        EXPECT_EQ(i, (s + 1) * kPages / kSections);
    }
    expectPathsConsistent();
}

// Cancel while pages are being stored, with pages read ahead and texts still being compressed: the
// pages before the cancel are whole, nothing is listed as failed, the rest keep their empty page.
TEST_P(ChmImportTest, CancelAmongThePagesKeepsThoseBefore) {
    // 120 pages, with Cancel set when the progress report for stored pages reaches 50.
    constexpr int kPages = 120, kCancelAt = 50;
    ChmProject p(project_);
    QByteArray hhc = "<UL>";
    for (int i = 0; i < kPages; ++i) {
        const QByteArray n = QByteArray::number(i);
        p.file(QStringLiteral("p%1.htm").arg(i), "<p>text of page " + n + ".</p>");
        hhc += item("Page " + n, "p" + n + ".htm");
    }
    const QString chm = p.compile(hhc + "</UL>");
    ASSERT_FALSE(chm.isEmpty());
    std::atomic<bool> cancel{false};
    options_.cancel = &cancel;
    // Only the Import phase counts; progress from earlier phases does not set the flag.
    options_.progress = [&](ChmPhase phase, int done, int, const QString&) {
        if (phase == ChmPhase::Import && done == kCancelAt) cancel = true;
    };
    const ChmImportReport r = ImportChm(db(), chm, options_);
    // A cancel while storing pages is reported through cancelled, not as per-page failures, and
    // every node from the contents was still created.
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.failures.isEmpty()) << r.failures.join(u'\n').toStdString();
    ASSERT_EQ(r.nodeIds.size(), kPages);
    EXPECT_TRUE(workFolders().isEmpty());
    // The page being stored when Cancel came is finished; none after it is started.
    for (int i = 0; i < kPages; ++i)
        EXPECT_EQ(content(r.nodeIds[i]).contains(QStringLiteral("text of page %1.").arg(i)), i <= kCancelAt) << i;
    expectPathsConsistent();
}

// Every test of the fixture runs once per database dialect, which the tests read through
// GetParam().
ZEL_INSTANTIATE_DB_TEST(ChmImportTest);

} // namespace
} // namespace zel::test
