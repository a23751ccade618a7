// Mail store files: the index walk, message text chains and the store folder, over files built by
// the test writer and then damaged.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

#include "StoreFixture.h"
#include "exchange/DbxImport.h"
#include "exchange/DbxReader.h"
#include "store/Content.h"
#include "support/DbxWriter.h"
#include "support/PathCheck.h"

namespace zel::test {
namespace {

QByteArray mimeFile(const char* name) {
    QFile f(QStringLiteral(ZEL_SOURCE_DIR "/tests/data/mime/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

QList<QByteArray> subjects(const DbxContents& c) {
    QList<QByteArray> out;
    for (const Toe5_MessageInfo& m : c.messages)
        out.append(m.subject);
    return out;
}

TEST(DbxReader, MessagesComeBackWithTheirHeadersAndWholeText) {
    // The first spans three blocks, the last one partly filled.
    const QList<QByteArray> raws{mimeFile("nested-mixed-alternative-related.eml") + QByteArray(300, 'x'),
                                 mimeFile("plain-text-escaped.eml"), mimeFile("rfc2047-gb2312.eml")};
    // Over 1024 bytes means the text needs at least three 512-byte blocks, so the chain walk is
    // exercised past its second link.
    ASSERT_GT(raws[0].size(), 1024);
    // A size that is not a multiple of 512 leaves the last block partly filled, so the reader must
    // take that block's text count rather than a whole block.
    ASSERT_NE(raws[0].size() % 512, 0);
    DbxWriter w;
    QList<quint32> items;
    // Each message gets its own sender, recipient, subject and a received time one second apart,
    // so a field swapped between messages or a misordered walk shows up in the checks below.
    for (int i = 0; i < raws.size(); ++i)
        items.append(w.addMessage(raws[i], "From " + QByteArray::number(i), "To " + QByteArray::number(i),
                                  "Subject " + QByteArray::number(i), DbxFileTime(1700000000 + i)));
    // indexAll builds the index over the three items in the order given, and the reader is
    // expected to return them in that order.
    w.indexAll(items);

    // With false the file is read as a mail file: messages are filled and the folder list stays
    // empty.
    const DbxContents c = ReadDbx(w.bytes, false);
    ASSERT_EQ(c.messages.size(), 3);
    EXPECT_TRUE(c.folders.isEmpty());
    for (int i = 0; i < 3; ++i) {
        const Toe5_MessageInfo& m = c.messages[i];
        // objectOffset is the offset addMessage returned for that item, which ties each result to
        // the object it was read from.
        EXPECT_EQ(m.objectOffset, items[i]);
        EXPECT_EQ(m.from, "From " + QByteArray::number(i));
        EXPECT_EQ(m.to, "To " + QByteArray::number(i));
        EXPECT_EQ(m.subject, "Subject " + QByteArray::number(i));
        EXPECT_EQ(m.size, quint32(raws[i].size()));
        EXPECT_EQ(DbxFileTimeToLocal(m.receivedFileTime).toSecsSinceEpoch(), 1700000000 + i);
        // bodyOffset starts the message's text chain; following the whole chain must give back the
        // raw bytes exactly, padding included.
        EXPECT_EQ(ReadDbxMessage(w.bytes, m.bodyOffset), raws[i]) << i;
    }
    // The cap cuts inside a block.
    EXPECT_EQ(ReadDbxMessage(w.bytes, c.messages[0].bodyOffset, 700), raws[0].left(700));
}

// The root passes node b second and node a third, yet A1 A2 comes out before B1, so the node in
// the third slot is walked first; then each root entry yields its own item and, after it, the
// items below its child node (R1, then C1 under c, then R2).
TEST(DbxReader, IndexOrderIsFurtherNodesFirstThenEntriesWithTheirChildren) {
    DbxWriter w;
    auto msg = [&](const char* s) { return w.addMessage("x", "", "", s); };
    // Child and further nodes are built first because addNode returns the offsets the root's
    // entries and slots must hold; a child of 0 means none.
    const quint32 c = w.addNode({{msg("C1"), 0}});
    const quint32 a = w.addNode({{msg("A1"), 0}, {msg("A2"), 0}});
    const quint32 b = w.addNode({{msg("B1"), 0}});
    const quint32 i1 = msg("R1");
    const quint32 i2 = msg("R2");
    w.setRoot(w.addNode({{i1, c}, {i2, 0}}, b, a));
    // The header count is set to the seven messages in the tree; the damage cases below show that
    // a count of zero or below yields no messages at all.
    w.setCount(7);
    EXPECT_EQ(subjects(ReadDbx(w.bytes, false)), (QList<QByteArray>{"A1", "A2", "B1", "R1", "C1", "R2"}));
}

// Read with true, a folder list keeps only records that name a file, so the "Local Folders" record
// with an empty file name is left out, and id and parentId pass through unchanged.
TEST(DbxReader, FolderListHoldsOnlyFoldersWithAFile) {
    DbxWriter w;
    const quint32 inbox = w.addFolder(1, 0, "Inbox", "Inbox.dbx");
    const quint32 root = w.addFolder(2, 0, "Local Folders", QByteArray());
    const quint32 sub = w.addFolder(3, 1, "Sub", "Sub.dbx");
    w.indexAll({inbox, root, sub});
    const DbxContents c = ReadDbx(w.bytes, true);
    ASSERT_EQ(c.folders.size(), 2);
    EXPECT_EQ(c.folders[0].name, "Inbox");
    EXPECT_EQ(c.folders[0].fileName, "Inbox.dbx");
    EXPECT_EQ(c.folders[1].id, 3u);
    EXPECT_EQ(c.folders[1].parentId, 1u);
    EXPECT_TRUE(c.messages.isEmpty());
    // The folder list is recognised by file name regardless of case, but only as the whole name: a
    // trailing ".bak" does not match.
    EXPECT_TRUE(IsDbxFolderList(QStringLiteral("/x/Folders.DBX")));
    EXPECT_FALSE(IsDbxFolderList(QStringLiteral("/x/folders.dbx.bak")));
}

// A file of four messages S0..S3 under one root node, damaged by each case.
struct Damage {
    // Label printed with a failing expectation so the broken case can be told apart.
    const char* name;
    // Corrupts a freshly indexed file in place, given the writer, the four item offsets in S0..S3
    // order and the root node's offset.
    std::function<void(DbxWriter&, const QList<quint32>& items, quint32 root)> damage;
    // Subjects the reader must still return, in walk order, after the damage.
    QList<QByteArray> expected;
};

// Each case breaks one field and expects the reader to drop just the object or subtree that no
// longer fits, never to read garbage or stop with a fault.
TEST(DbxReader, DamagedIndexesSkipWhatDoesNotFit) {
    const QList<QByteArray> all{"S0", "S1", "S2", "S3"};
    // From the writes below, a node holds its own offset at +0, further nodes at +8 and +12, an
    // entry count in the bits above the low byte of +16 (5u << 8 is five, one more than the four
    // written) and 12-byte entries from +24, each an item then a child. The "item twice" case
    // points the fourth entry at S0, and S0 is still returned once.
    const QList<Damage> cases{
        {"intact", [](DbxWriter&, const QList<quint32>&, quint32) {}, all},
        {"count 0", [](DbxWriter& w, const QList<quint32>&, quint32) { w.setCount(0); }, {}},
        {"negative count", [](DbxWriter& w, const QList<quint32>&, quint32) { w.setCount(-5); }, {}},
        {"object self offset wrong",
         [](DbxWriter& w, const QList<quint32>& it, quint32) { w.put32(it[1], it[1] + 4); },
         {"S0", "S2", "S3"}},
        {"root self offset wrong", [](DbxWriter& w, const QList<quint32>&, quint32 r) { w.put32(r, 0); }, {}},
        {"root past the end",
         [](DbxWriter& w, const QList<quint32>&, quint32) { w.setRoot(quint32(w.bytes.size()) - 4); },
         {}},
        {"0xFFFFFF entries", [](DbxWriter& w, const QList<quint32>&, quint32 r) { w.put32(r + 16, 0xFFFFFF00u); }, {}},
        {"entries one past the node at the file end",
         [](DbxWriter& w, const QList<quint32>&, quint32 r) { w.put32(r + 16, 5u << 8); },
         {}},
        {"item twice",
         [](DbxWriter& w, const QList<quint32>& it, quint32 r) { w.put32(r + 24 + 12 * 3, it[0]); },
         {"S0", "S1", "S2"}},
        {"node cycle through a child and both further nodes",
         [](DbxWriter& w, const QList<quint32>&, quint32 r) {
             // The first entry's child and both further-node slots all point back at the root;
             // every message still comes out exactly once, so the walk remembers nodes it has
             // already entered.
             w.put32(r + 24 + 4, r);
             w.put32(r + 8, r);
             w.put32(r + 12, r);
         },
         all},
        {"N past L",
         [](DbxWriter& w, const QList<quint32>& it, quint32) {
             // The object's length drops to 8 while its attribute count byte is raised to 3, so
             // its attribute headers would run past the length it claims; only S2 is lost.
             w.put32(it[2] + 4, 8);
             w.bytes[it[2] + 10] = char(3);
         },
         {"S0", "S1", "S3"}},
        {"L past the end",
         [](DbxWriter& w, const QList<quint32>& it, quint32) { w.put32(it[3] + 4, 0x7FFFFFF0u); },
         {"S0", "S1", "S2"}},
        {"data offset past the data block",
         [](DbxWriter& w, const QList<quint32>& it, quint32) { w.put32(it[0] + 12, 0x0D | 0xFFFF00u); },
         {"S1", "S2", "S3"}},
        {"unterminated text",
         [](DbxWriter& w, const QList<quint32>& it, quint32) {
             // Past the five attribute headers and "f\0t\0", every zero becomes a letter: the
             // subject runs on to the object's end.
             const quint32 end = it[1] + 12 + w.get32(it[1] + 4);
             // Start is it[1] + 36: the 12-byte object head, five 4-byte attribute headers, then
             // the four bytes of "f\0t\0", so the first zero reached ends the subject.
             for (quint32 p = it[1] + 12 + 5 * 4 + 4; p < end; ++p)
                 if (w.bytes[p] == '\0') w.bytes[p] = 'x';
         },
         {"S0", "S2", "S3"}},
        {"item offset past the end",
         [](DbxWriter& w, const QList<quint32>&, quint32 r) { w.put32(r + 24 + 12, 0xFFFFFFF0u); },
         {"S0", "S2", "S3"}},
    };
    // Each case builds its own four-message file so one case's damage never leaks into the next.
    for (const Damage& d : cases) {
        DbxWriter w;
        QList<quint32> items;
        for (const QByteArray& s : all)
            items.append(w.addMessage("body", "f", "t", s));
        w.indexAll(items);
        // The header word at 0x30 gives the root node's offset, which the node damage cases use as
        // their base.
        const quint32 root = w.get32(0x30);
        // Damage is applied after indexAll, so every case starts from a well-formed file and
        // breaks only the bytes it writes.
        d.damage(w, items, root);
        EXPECT_EQ(subjects(ReadDbx(w.bytes, false)), d.expected) << d.name;
        // Every prefix of the damaged file reads without fault and yields no more.
        for (qsizetype cut : {qsizetype(0), qsizetype(0xC4), qsizetype(root + 10), w.bytes.size() - 1})
            EXPECT_LE(ReadDbx(QByteArrayView(w.bytes).first(cut), false).messages.size(), d.expected.size())
                << d.name << " cut " << cut;
    }
}

// The chain is 100000 nodes deep, so reading it succeeds only if the walk's depth does not grow
// the call stack one frame per node.
TEST(DbxReader, DeepNodeChainIsWalkedWithoutRecursion) {
    constexpr int kNodes = 100000;
    DbxWriter w;
    const quint32 item = w.addMessage("deep", "f", "t", "deepest");
    // Each node's only entry leads to the next; the last one holds the message.
    quint32 child = w.addNode({{item, 0}});
    // Nodes are built bottom up: each new node's single entry carries no item (0) and has the
    // previous node as its child, so the one message sits at the deepest node.
    for (int i = 1; i < kNodes; ++i)
        child = w.addNode({{0, child}});
    w.setRoot(child);
    w.setCount(1);
    EXPECT_EQ(subjects(ReadDbx(w.bytes, false)), QList<QByteArray>{"deepest"});

    // The same depth through further nodes (+12).
    DbxWriter v;
    // The second file reaches the same depth through the further-node slot alone: every node but
    // the last has no entries.
    const quint32 item2 = v.addMessage("deep", "f", "t", "further");
    quint32 next = v.addNode({{item2, 0}});
    for (int i = 1; i < kNodes; ++i)
        next = v.addNode({}, 0, next);
    v.setRoot(next);
    v.setCount(1);
    EXPECT_EQ(subjects(ReadDbx(v.bytes, false)), QList<QByteArray>{"further"});
}

// The text fills three blocks: 512 'a', 512 'b' and 100 'c'. From the offsets used, the blocks sit
// 528 bytes apart and each header holds its own offset at +0, a text count at +8 and the next
// block at +12.
TEST(DbxReader, DamagedTextChainsEndEarly) {
    const QByteArray text = QByteArray(512, 'a') + QByteArray(512, 'b') + QByteArray(100, 'c');
    struct Case {
        const char* name;
        std::function<void(DbxWriter&, quint32 first)> damage;
        QByteArray expected;
    };
    // Each case keeps the text read before the broken block: for "chain cycle" the second block's
    // next points back at the first, so 'a' and 'b' are read once and the repeat is refused;
    // "count past the end" breaks the first block, so nothing is returned.
    const QList<Case> cases{
        {"intact", [](DbxWriter&, quint32) {}, text},
        {"chain cycle", [](DbxWriter& w, quint32 f) { w.put32(f + 528 + 12, f); }, text.left(1024)},
        {"block loops to itself", [](DbxWriter& w, quint32 f) { w.put32(f + 12, f); }, text.left(512)},
        {"second block self offset wrong", [](DbxWriter& w, quint32 f) { w.put32(f + 528, 1); }, text.left(512)},
        {"more than 512 text bytes", [](DbxWriter& w, quint32 f) { w.put32(f + 528 + 8, 513); }, text.left(512)},
        {"count past the end", [](DbxWriter& w, quint32 f) { w.put32(f + 8, 0xFFFFFFFFu); }, QByteArray()},
        {"next block past the end", [](DbxWriter& w, quint32 f) { w.put32(f + 12, 0xFFFFFF00u); }, text.left(512)},
        {"last block cut short", [](DbxWriter& w, quint32 f) { w.bytes.truncate(qsizetype(f) + 2 * 528 + 200); },
         text.left(1024)},
    };
    for (const Case& c : cases) {
        DbxWriter w;
        const quint32 first = w.addChain(text);
        c.damage(w, first);
        EXPECT_EQ(ReadDbxMessage(w.bytes, first), c.expected) << c.name;
    }
    // A buffer of zeros has no valid block at offset 0, since the self offset there cannot match
    // in the way the damaged cases require, and the result is empty.
    EXPECT_TRUE(ReadDbxMessage(QByteArray(100, '\0'), 0).isEmpty());
}

TEST(DbxStore, FileNamesArePlainNamesInTheStoreFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString store = dir.path() + QStringLiteral("/store");
    QDir().mkpath(store + QStringLiteral("/sub"));
    // Files inside the store, one in a subfolder and one next to it; the folder list itself is
    // among them.
    for (const char* name : {"/store/Inbox.dbx", "/store/sub/Deep.dbx", "/outside.dbx", "/store/Folders.dbx"}) {
        QFile f(dir.path() + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Link.dbx inside the store points at the file outside it, so a name that resolves through the
    // link must be refused.
    ASSERT_EQ(::symlink(qPrintable(dir.path() + QStringLiteral("/outside.dbx")),
                        qPrintable(store + QStringLiteral("/Link.dbx"))),
              0);
    // Only a plain name of a regular file directly in the store resolves, matched regardless of
    // case and returned with its on-disk spelling; separators of either kind, dot names, empty
    // names, links, missing files and folders all give an empty string.
    const QList<std::pair<QByteArray, QString>> cases{
        {"Inbox.dbx", store + QStringLiteral("/Inbox.dbx")},
        {"INBOX.DBX", store + QStringLiteral("/Inbox.dbx")},
        {"../outside.dbx", {}},
        {"..\\outside.dbx", {}},
        {"sub/Deep.dbx", {}},
        {"..", {}},
        {".", {}},
        {"", {}},
        {"Link.dbx", {}},
        {"Missing.dbx", {}},
        {"sub", {}},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(ResolveDbxStoreFile(store, name), expected) << name.constData();
}

// FindDbxStoreFolder looks for a folder list in the given folder and below it to a limited depth,
// and does not descend through links.
TEST(DbxStore, StoreFolderIsSearchedAFewLevelsDownWithoutLinks) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString top = dir.path();
    QDir().mkpath(top + QStringLiteral("/a/b/Store"));
    QDir().mkpath(top + QStringLiteral("/far/1/2/3/4/5"));
    QFile(top + QStringLiteral("/far/1/2/3/4/5/folders.dbx")).open(QIODevice::WriteOnly);
    // A link to the deep store is closer than the real store, and is not taken.
    ASSERT_EQ(::symlink(qPrintable(top + QStringLiteral("/far/1/2/3/4/5")), qPrintable(top + QStringLiteral("/0link"))),
              0);
    // Only the store five levels under /far exists so far; it lies beyond the default search depth
    // and the link to it is not followed, so nothing is found.
    EXPECT_EQ(FindDbxStoreFolder(top), QString());
    // The folder list is matched regardless of case, so FOLDERS.DBX marks the store.
    QFile(top + QStringLiteral("/a/b/Store/FOLDERS.DBX")).open(QIODevice::WriteOnly);
    EXPECT_EQ(FindDbxStoreFolder(top), top + QStringLiteral("/a/b/Store"));
    // The starting folder itself is checked before any subfolder.
    EXPECT_EQ(FindDbxStoreFolder(top + QStringLiteral("/a/b/Store")), top + QStringLiteral("/a/b/Store"));
    // A depth of 1 does not reach a/b/Store, three levels below top.
    EXPECT_EQ(FindDbxStoreFolder(top, 1), QString());
    // From /far the store is five levels down, and a depth of 5 reaches it.
    EXPECT_EQ(FindDbxStoreFolder(top + QStringLiteral("/far"), 5), top + QStringLiteral("/far/1/2/3/4/5"));
}

// A store folder on disk: a folder list naming mail files, one of them outside the folder.
class DbxImportTest : public StoreTest {
protected:
    // Builds a store of three mail files and a folder list whose records cover a case-changed
    // name, a path out of the store, a repeat, an empty file, the list itself and a name with a
    // space; ReadDbxStore turns that into just Inbox and Sent Items.
    void SetUp() override {
        StoreTest::SetUp();
        // Without a database or after a failed base setup the fixture stops here, since every test
        // needs both.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(dir_.isValid());
        store_ = dir_.path() + QStringLiteral("/Store");
        QDir().mkpath(store_);
        const QList<QByteArray> inbox{mimeFile("plain-text-escaped.eml"), mimeFile("html-only.eml"),
                                      mimeFile("nested-mixed-alternative-related.eml")};
        write(store_ + QStringLiteral("/Inbox.dbx"), mailFile(inbox));
        write(store_ + QStringLiteral("/Sent Items.dbx"), mailFile({mimeFile("base64-and-qp-soft-breaks.eml")}));
        write(store_ + QStringLiteral("/Empty.dbx"), mailFile({}));
        write(dir_.path() + QStringLiteral("/outside.dbx"), mailFile({mimeFile("html-only.eml")}));
        DbxWriter list;
        // Folder records in list order: INBOX.dbx must resolve to Inbox.dbx on disk, Again names
        // Inbox a second time, and FOLDERS.DBX is the list itself.
        list.indexAll({list.addFolder(1, 0, "Inbox", "INBOX.dbx"), list.addFolder(2, 0, "Outside", "../outside.dbx"),
                       list.addFolder(3, 0, "Again", "Inbox.dbx"), list.addFolder(4, 0, "Empty", "Empty.dbx"),
                       list.addFolder(5, 0, "Itself", "FOLDERS.DBX"), list.addFolder(6, 0, "Sent", "Sent Items.dbx")});
        write(store_ + QStringLiteral("/Folders.dbx"), list.bytes);
    }

    // Every message gets the same index sender, recipient and subject, so the distinct captions
    // seen after import come from the raw messages rather than from the index subject.
    static QByteArray mailFile(const QList<QByteArray>& raws) {
        DbxWriter w;
        QList<quint32> items;
        for (const QByteArray& raw : raws)
            items.append(w.addMessage(raw, "from", "to", "subject"));
        w.indexAll(items);
        return w.bytes;
    }
    // An assertion here only returns from this helper; the calling SetUp goes on after a failed
    // open.
    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(bytes);
    }
    // Captions of the children of a node, in sort order, with their mail types.
    QStringList children(const QString& parent) {
        // Lines read "caption/mailtype"; folder nodes have an empty mail type, so they end in "/"
        // and chopped(1) recovers their caption.
        QStringList out;
        Query q(db(), QStringLiteral("select caption,mailtype from info where parentnode=:p order by sorttype,id"),
                {{QStringLiteral(":p"), parent.toLongLong()}});
        while (q.next())
            out << q.text(0) + u'/' + q.text(1);
        return out;
    }
    // Looks a child up by exact caption, so callers must pass the caption as stored, including any
    // suffix added to make it unique.
    QString childId(const QString& parent, const QString& caption) {
        return db()
            .scalar(QStringLiteral("select id from info where parentnode=:p and caption=:c"),
                    {{QStringLiteral(":p"), parent.toLongLong()}, {QStringLiteral(":c"), caption}})
            .toString();
    }

    QTemporaryDir dir_;
    QString store_;
};

TEST_P(DbxImportTest, StoreOffersItsOwnFilesOnceAndImportsTheTickedMessages) {
    QStringList problems;
    // Only the two offered files come back, with no problems listed for the refused records, and
    // each caption follows the file name ("Sent Items"), not the folder record's name ("Sent").
    QList<DbxMailFile> files = ReadDbxStore(store_, &problems);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].path, store_ + QStringLiteral("/Inbox.dbx"));
    EXPECT_EQ(files[0].caption, QStringLiteral("Inbox"));
    EXPECT_EQ(files[0].messages.size(), 3);
    EXPECT_EQ(files[1].caption, QStringLiteral("Sent Items"));

    const QString target = add(QStringLiteral("0"), QStringLiteral("Mail"));
    // Unticking the second Inbox message, then the whole Sent Items file, leaves two messages, one
    // report row for each.
    files[0].messageTicked[1] = false;
    DbxImportOptions options;
    options.parentId = target;
    QList<int> steps;
    int totalSeen = 0;
    // Records every done value and the last total, so the final call can be checked to report
    // completion.
    options.progress = [&](int done, int total) {
        steps.append(done);
        totalSeen = total;
    };
    files[1].ticked = false;
    ImportReport report = ImportDbx(db(), files, options);
    ASSERT_EQ(report.rows.size(), 2);
    for (const ImportRow& r : report.rows)
        EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(totalSeen, 6);
    EXPECT_EQ(steps.last(), 6);
    // Only the Inbox folder node is created under the target, and Sent Items is not created at all
    // while its file is unticked.
    EXPECT_EQ(children(target), QStringList{QStringLiteral("Inbox/")});
    const QString inbox = childId(target, QStringLiteral("Inbox"));
    EXPECT_EQ(children(inbox), (QStringList{QStringLiteral("Markup as text/E"), QStringLiteral("Nested parts/E")}));
    // Both the target and the new folder are marked as having children once messages land below
    // them.
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("haschild"), target), QStringLiteral("Y"));
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("haschild"), inbox), QStringLiteral("Y"));

    // The same again: a second folder node, its caption made unique.
    files[0].messageTicked[1] = true;
    files[1].ticked = true;
    // Importing all four messages again adds a second Inbox node; its caption clashes with the
    // first, so it gets a name starting "Inbox_" and sorts between the first Inbox and Sent Items.
    report = ImportDbx(db(), files, options);
    EXPECT_EQ(report.rows.size(), 4);
    const QStringList top = children(target);
    ASSERT_EQ(top.size(), 3);
    EXPECT_TRUE(top[1].startsWith(QStringLiteral("Inbox_"))) << top[1].toStdString();
    EXPECT_EQ(top[2], QStringLiteral("Sent Items/"));
    // The second Inbox folder holds all three messages now that the middle one is ticked.
    EXPECT_EQ(children(childId(target, top[1].chopped(1))).size(), 3);
    EXPECT_EQ(children(childId(target, QStringLiteral("Sent Items"))), QStringList{QStringLiteral("Soft breaks/E")});
}

// Progress sets the cancel flag after the first message; import stops there, so one row is
// reported, one message is stored and Sent Items is never started.
TEST_P(DbxImportTest, CancelStopsAfterTheMessageAtHand) {
    const QList<DbxMailFile> files = ReadDbxStore(store_);
    ASSERT_EQ(files.size(), 2);
    const QString target = add(QStringLiteral("0"), QStringLiteral("Mail"));
    std::atomic<bool> cancel{false};
    DbxImportOptions options;
    options.parentId = target;
    options.cancel = &cancel;
    options.progress = [&](int done, int) {
        if (done == 1) cancel = true;
    };
    const ImportReport report = ImportDbx(db(), files, options);
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(report.rows.size(), 1);
    EXPECT_EQ(children(childId(target, QStringLiteral("Inbox"))), QStringList{QStringLiteral("Markup as text/E")});
    EXPECT_EQ(children(target), QStringList{QStringLiteral("Inbox/")});
}

TEST_P(DbxImportTest, UnreadableFileAndMissingTargetAreListed) {
    QList<DbxMailFile> files = ReadDbxStore(store_);
    ASSERT_EQ(files.size(), 2);
    // Replaced by a link after the listing: the link is not followed.
    QFile::remove(files[1].path);
    ASSERT_EQ(::symlink(qPrintable(dir_.path() + QStringLiteral("/outside.dbx")), qPrintable(files[1].path)), 0);
    const QString target = add(QStringLiteral("0"), QStringLiteral("Mail"));
    DbxImportOptions options;
    options.parentId = target;
    ImportReport report = ImportDbx(db(), files, options);
    ASSERT_EQ(report.rows.size(), 4);
    // The three Inbox rows succeed, and the fourth, for the linked file, fails naming its path, so
    // a bad file does not stop the others.
    EXPECT_TRUE(report.rows[0].ok && report.rows[1].ok && report.rows[2].ok);
    EXPECT_FALSE(report.rows[3].ok);
    EXPECT_EQ(report.rows[3].path, files[1].path);
    EXPECT_EQ(children(target), QStringList{QStringLiteral("Inbox/")});

    // A parent id with no node behind it makes every message of the file fail, one row each.
    options.parentId = QStringLiteral("987654");
    report = ImportDbx(db(), {files[0]}, options);
    ASSERT_EQ(report.rows.size(), 3);
    for (const ImportRow& r : report.rows)
        EXPECT_FALSE(r.ok);
}

TEST_P(DbxImportTest, ProcessesImportingAtOnceEachGetAWholeFolder) {
    const QString target = add(QStringLiteral("0"), QStringLiteral("Mail"));
    std::vector<std::unique_ptr<QProcess>> runs;
    // Three helper processes import Inbox.dbx into the same target at once; with the last argument
    // "3" they make nine folders between them, three each.
    for (int i = 0; i < 3; ++i) {
        runs.emplace_back(std::make_unique<QProcess>());
        runs.back()->start(
            QStringLiteral(ZEL_DBX_HELPER),
            {db().connectionString(), store_ + QStringLiteral("/Inbox.dbx"), target, QStringLiteral("3")});
    }
    for (auto& p : runs) {
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString()
                                    << p->readAllStandardOutput().toStdString();
    }
    // Nine folders, their captions unique, each holding all three messages.
    const QStringList folders = children(target);
    EXPECT_EQ(folders.size(), 9);
    QSet<QString> unique;
    for (const QString& f : folders) {
        const QString caption = f.chopped(1);
        // Captions are compared in lower case, so two that differ only in case count as a clash.
        unique.insert(caption.toLower());
        EXPECT_TRUE(caption.startsWith(QStringLiteral("Inbox"))) << caption.toStdString();
        EXPECT_EQ(children(childId(target, caption)).size(), 3) << caption.toStdString();
    }
    EXPECT_EQ(unique.size(), 9);
    // After the concurrent writers, PathProblems must report nothing for the database.
    const QStringList problems = PathProblems(db());
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
}

// A mail file of plain messages "Message N" with the body "Body of message N".
QByteArray numberedMailFile(int count) {
    // Raw headers and index fields share the subject "Message N", and the body text lets a test
    // see that each message's content was stored.
    DbxWriter w;
    QList<quint32> items;
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        items.append(w.addMessage("From: ann@example.org\r\nSubject: Message " + n +
                                      "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody of message " + n +
                                      "\r\n",
                                  "Ann", "Bob", "Message " + n));
    }
    w.indexAll(items);
    return w.bytes;
}

// The messages below a folder in sort order, a line each: "caption|sort number|mail subject|body found".
std::string numberedMessages(Database& db, const QString& folder) {
    QStringList out;
    // The left join keeps a node without a mail row, which would show an empty subject instead of
    // dropping out of the list.
    Query q(db,
            QStringLiteral("select i.id,i.caption,i.sorttype,m.subject from info i left join mail m on m.id=i.mailid "
                           "where i.parentnode=:f order by i.sorttype,i.id"),
            {{QStringLiteral(":f"), folder.toLongLong()}});
    QList<QStringList> rows;
    while (q.next())
        rows.append({q.text(0), q.text(1), q.text(2), q.text(3)});
    // All rows are taken out of q first, so the query has finished before ReadDocumentContent
    // reads from the same database.
    for (const QStringList& r : rows) {
        const QString body = QString::fromUtf8(ReadDocumentContent(db, r[0]));
        // The number is the second word of the caption, e.g. "Message 150" gives "150".
        const QString number = r[1].section(u' ', 1);
        out << r[1] + u'|' + r[2] + u'|' + r[3] + u'|' +
                   (body.contains(QStringLiteral("Body of message ") + number) ? QStringLiteral("body")
                                                                               : QStringLiteral("no body"));
    }
    return out.join(u'\n').toStdString();
}

// Builds the line numberedMessages gives for an intact message, e.g. numberedLine(151, 151) is
// "Message 151|151|Message 151|body".
QString numberedLine(int message, int sortNumber) {
    const QString caption = QStringLiteral("Message %1").arg(message);
    return caption + u'|' + QString::number(sortNumber) + u'|' + caption + QStringLiteral("|body");
}

// More messages than one write batch: each message whole, in index order with rising sort numbers; a
// message the database refuses after its node was written is listed and leaves nothing, the rest stay.
TEST_P(DbxImportTest, LongFileKeepsOrderAcrossBatchesAndDropsOnlyARefusedMessage) {
    // Both triggers fail only when Message 150's content is written, so its node is inserted first
    // and then refused, as the test's name requires.
    if (GetParam() == Dialect::Sqlite) {
        ASSERT_TRUE(db().exec(QStringLiteral("create trigger refuse_message before update of content on info when "
                                             "new.caption='Message 150' begin select raise(abort,'refused'); end")))
            << db().lastError().toStdString();
    } else {
        ASSERT_TRUE(db().exec(QStringLiteral(
            "create function refuse_message() returns trigger language plpgsql as $$ begin if new.caption="
            "'Message 150' and new.content is distinct from old.content then raise exception 'refused'; end if; "
            "return new; end $$")))
            << db().lastError().toStdString();
        ASSERT_TRUE(db().exec(QStringLiteral("create trigger refuse_message before update on info for each row "
                                             "execute function refuse_message()")))
            << db().lastError().toStdString();
    }
    // 230 messages span more than one write batch, and the refused one falls in a later batch.
    constexpr int kMessages = 230, kRefused = 150;
    write(dir_.path() + QStringLiteral("/Long.dbx"), numberedMailFile(kMessages));
    const auto file = ReadDbxMailFile(dir_.path() + QStringLiteral("/Long.dbx"));
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(file->messages.size(), kMessages);
    const QString target = add(QStringLiteral("0"), QStringLiteral("Mail"));
    DbxImportOptions options;
    options.parentId = target;
    const ImportReport report = ImportDbx(db(), {*file}, options);
    ASSERT_EQ(report.rows.size(), kMessages);
    const QString folder = childId(target, QStringLiteral("Long"));
    ASSERT_FALSE(folder.isEmpty());

    QStringList expected;
    // Sort numbers continue without a gap over the refused message: message 149 has sort 150 and
    // message 151 sort 151.
    for (int i = 0, sort = 1; i < kMessages; ++i)
        if (i != kRefused) expected << numberedLine(i, sort++);
    EXPECT_EQ(numberedMessages(db(), folder), expected.join(u'\n').toStdString());
    // Each row names its own message's node; only the refused one failed.
    for (int i = 0; i < kMessages; ++i) {
        const ImportRow& r = report.rows[i];
        if (i == kRefused) {
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.message.contains(QStringLiteral("refused"))) << r.message.toStdString();
            continue;
        }
        ASSERT_TRUE(r.ok) << i << ": " << r.message.toStdString();
        EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("caption"), r.nodeId),
                  QStringLiteral("Message %1").arg(i));
    }
    // The refused message leaves neither a mail row nor a node behind.
    EXPECT_EQ(db().scalar(QStringLiteral("select count(*) from mail where subject='Message 150'")).toInt(), 0);
    EXPECT_EQ(db().scalar(QStringLiteral("select count(*) from info where caption='Message 150'")).toInt(), 0);
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("haschild"), folder), QStringLiteral("Y"));
    const QStringList problems = PathProblems(db());
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
}

// Processes importing long files under one parent at once: every folder whole and in index order.
TEST_P(DbxImportTest, ProcessesImportingLongFilesAtOnceKeepEachFolderInOrder) {
    // Two helper processes import the same 230-message file into one target, each twice, judging
    // by the four folders and the 2 × 230 "OK" lines checked below.
    constexpr int kMessages = 230;
    const QString path = dir_.path() + QStringLiteral("/Long.dbx");
    write(path, numberedMailFile(kMessages));
    const QString target = add(QStringLiteral("0"), QStringLiteral("Mail"));
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 2; ++i) {
        runs.emplace_back(std::make_unique<QProcess>());
        runs.back()->start(QStringLiteral(ZEL_DBX_HELPER),
                           {db().connectionString(), path, target, QStringLiteral("2")});
    }
    for (auto& p : runs) {
        ASSERT_TRUE(p->waitForFinished(180000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        EXPECT_EQ(p->readAllStandardOutput().count("OK\n"), 2 * kMessages);
    }
    QStringList expected;
    for (int i = 0; i < kMessages; ++i)
        expected << numberedLine(i, i + 1);
    const QStringList folders = children(target);
    // Each of the four folders must hold all 230 messages with sort numbers 1 to 230, so
    // concurrent writers never interleave within one folder.
    ASSERT_EQ(folders.size(), 4);
    for (const QString& f : folders)
        EXPECT_EQ(numberedMessages(db(), childId(target, f.chopped(1))), expected.join(u'\n').toStdString())
            << f.toStdString();
    const QStringList problems = PathProblems(db());
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
}

// A server that breaks a message off as a deadlock, once: the messages before it in its batch are kept
// and it is stored again on its own, so the folder ends whole and in order. (SQLite writers hold the
// write lock for the whole batch and cannot meet a deadlock inside it.)
class DbxImportServerTest : public DbxImportTest {};

// The sequence counts the writes of Message 150's content; the first gets SQLSTATE 40P01, the
// deadlock code, and any later one passes.
TEST_P(DbxImportServerTest, DeadlockedMessageIsStoredAgainAfterItsBatch) {
    ASSERT_TRUE(db().exec(QStringLiteral("create sequence zel_once"))) << db().lastError().toStdString();
    ASSERT_TRUE(db().exec(QStringLiteral(
        "create function conflict_once() returns trigger language plpgsql as $$ begin "
        "if new.caption='Message 150' and new.content is distinct from old.content then "
        "if nextval('zel_once')=1 then raise exception 'deadlock' using errcode='40P01'; end if; end if; "
        "return new; end $$")))
        << db().lastError().toStdString();
    ASSERT_TRUE(db().exec(QStringLiteral(
        "create trigger conflict_once before update on info for each row execute function conflict_once()")))
        << db().lastError().toStdString();
    constexpr int kMessages = 230;
    write(dir_.path() + QStringLiteral("/Long.dbx"), numberedMailFile(kMessages));
    const auto file = ReadDbxMailFile(dir_.path() + QStringLiteral("/Long.dbx"));
    ASSERT_TRUE(file.has_value());
    const QString target = add(QStringLiteral("0"), QStringLiteral("Mail"));
    DbxImportOptions options;
    options.parentId = target;
    const ImportReport report = ImportDbx(db(), {*file}, options);
    ASSERT_EQ(report.rows.size(), kMessages);
    for (int i = 0; i < kMessages; ++i)
        EXPECT_TRUE(report.rows[i].ok) << i << ": " << report.rows[i].message.toStdString();
    // Refused once, then stored.
    EXPECT_EQ(db().scalar(QStringLiteral("select last_value from zel_once")).toInt(), 2);
    QStringList expected;
    for (int i = 0; i < kMessages; ++i)
        expected << numberedLine(i, i + 1);
    // Sort numbers run 1 to 230 without a gap, so the retried message kept its place in the
    // folder's order.
    EXPECT_EQ(numberedMessages(db(), childId(target, QStringLiteral("Long"))), expected.join(u'\n').toStdString());
    const QStringList problems = PathProblems(db());
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
}

// The deadlock test runs under Postgres only.
INSTANTIATE_TEST_SUITE_P(Db, DbxImportServerTest, ::testing::Values(Dialect::Postgres), dialectName);

ZEL_INSTANTIATE_DB_TEST(DbxImportTest);

} // namespace
} // namespace zel::test
