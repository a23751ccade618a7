// Copying nodes between knowledge bases of either kind, in both directions.

#include <QDateTime>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

#include "editor/LinkUrl.h"
#include "exchange/KbCopy.h"
#include "platform/Database.h"
#include "store/Content.h"
#include "store/Nodes.h"
#include "store/RecycleBin.h"
#include "store/Schema.h"
#include "support/PathCheck.h"
#include "support/TestKb.h"

namespace zel::test {
namespace {

// Source and destination dialects for one run of the copy tests.
struct Pairing {
    Dialect from, to;
};

// Builds the test-name suffix from the pairing, for example "SqliteToPostgres"; any dialect other
// than Sqlite is named "Postgres".
std::string pairingName(const ::testing::TestParamInfo<Pairing>& info) {
    auto name = [](Dialect d) { return d == Dialect::Sqlite ? std::string("Sqlite") : std::string("Postgres"); };
    return name(info.param.from) + "To" + name(info.param.to);
}

// Each test gets two fresh scratch databases, `src` and `dst`, both opened and given a schema with
// the user "admin" and an empty password before the test body runs.
class KbCopy : public ::testing::TestWithParam<Pairing> {
protected:
    void SetUp() override {
        // A pairing that needs PostgreSQL is skipped when no test server is set up, except under
        // CI, where it fails so those pairings cannot pass unnoticed by being skipped.
        if ((GetParam().from == Dialect::Postgres || GetParam().to == Dialect::Postgres) && !postgresAvailable()) {
            if (!qEnvironmentVariable("CI").isEmpty()) FAIL() << "ZEL_TEST_PG is not set under CI";
            GTEST_SKIP() << "no PostgreSQL test server (set ZEL_TEST_PG)";
        }
        // The scratch databases are made only after the skip check, so a skipped pairing creates
        // nothing; the fixture owns them until it is destroyed.
        srcScratch_ = std::make_unique<ScratchDb>(GetParam().from);
        dstScratch_ = std::make_unique<ScratchDb>(GetParam().to);
        ASSERT_TRUE(src.open(srcScratch_->connectionString())) << src.lastError().toStdString();
        ASSERT_TRUE(dst.open(dstScratch_->connectionString())) << dst.lastError().toStdString();
        ASSERT_TRUE(CreateSchema(src, QStringLiteral("admin"), QString())) << src.lastError().toStdString();
        ASSERT_TRUE(CreateSchema(dst, QStringLiteral("admin"), QString())) << dst.lastError().toStdString();
    }
    void TearDown() override {
        src.close();
        dst.close();
    }

    // Inserts a node as the last child of `parent`: its sort number is one past the current
    // maximum there. Content is set only for non-empty html. For any parent but the root "0", the
    // parent's child flag is refreshed so that the tree shows it as a folder.
    static QString add(Database& db, const QString& parent, const QString& caption, const QString& html = {}) {
        Tinfoproperty rec;
        rec.caption = caption;
        rec.sortNumber = MaxSortNumber(db, parent) + 1;
        if (!html.isEmpty()) rec.content = html;
        const QString id = InsertNode(db, rec, parent);
        EXPECT_FALSE(id.isEmpty()) << db.lastError().toStdString();
        if (parent != QStringLiteral("0")) RefreshHasChild(db, parent);
        return id;
    }
    // Stores `data` as an attachment of `node`; an empty id fails the test and prints the database
    // error.
    static QString attach(Database& db, const QString& node, const QString& name, const QByteArray& data) {
        const QString id = SaveAttachmentFromStream(db, data, node, name);
        EXPECT_FALSE(id.isEmpty()) << db.lastError().toStdString();
        return id;
    }
    // The form in which content refers to an attachment: `kCidPrefix` followed by the attachment
    // id.
    static QString cid(const QString& id) { return QString::fromUtf16(kCidPrefix) + id; }
    // Reads one column of an `info` row as text. The column name is pasted into the SQL, so only
    // fixed names from the tests are passed.
    static QString col(Database& db, const QString& column, const QString& id) {
        return db
            .scalar(QStringLiteral("select %1 from info where id=:id").arg(column),
                    {{QStringLiteral(":id"), id.toLongLong()}})
            .toString();
    }
    // Runs a query that yields one value and returns it as an integer, used for row counts.
    static qint64 count(Database& db, const QString& sql) { return db.scalar(sql).toLongLong(); }
    // The live child of parent with this caption, empty when none.
    static QString child(Database& db, const QString& parent, const QString& caption) {
        // The callback answers every request with no value; the first child whose caption matches
        // wins.
        for (const NodeItem& n :
             ListChildren(db, parent, [](const QString&, const QString&) { return std::optional<QString>(); }))
            if (n.caption == caption) return QString::number(n.id);
        return {};
    }
    // Turns string ids into the numeric list `CopyKnowledgeBaseNodes` takes; text that is not a
    // number becomes 0.
    static QList<qint64> ids(const QStringList& list) {
        QList<qint64> out;
        for (const QString& s : list)
            out << s.toLongLong();
        return out;
    }
    // Every test that writes nodes into `dst` ends by checking that its tree paths are consistent;
    // the problem list is printed on failure.
    void expectPathsSound() {
        const QStringList problems = PathProblems(dst);
        EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
    }

    Database src, dst;

private:
    std::unique_ptr<ScratchDb> srcScratch_, dstScratch_;
};

// One document tree exercising what travels: the password hash, keywords, memo, content whose only
// changed bytes are attachment references, an attachment shared by two documents, a binned one.
TEST_P(KbCopy, RowsContentAndAttachmentsTravel) {
    const QString folder = add(src, QStringLiteral("0"), QStringLiteral("Folder"));
    const QString other = add(src, folder, QStringLiteral("Other"));
    const QString doc = add(src, folder, QStringLiteral("Doc"));
    // Other sorts after Doc in the tree, so Doc copies Other's picture first.
    ASSERT_TRUE(SetNodeSortNumber(src, other, 9));
    const QString own = attach(src, doc, QStringLiteral("own.png"), QByteArray("own-bytes"));
    const QString shared = attach(src, other, QStringLiteral("shared.gif"), QByteArray("GIF89a-shared"));
    const QString binned = attach(src, doc, QStringLiteral("gone.png"), QByteArray("gone"));
    // Marking the attachment deleted puts it in the bin, so it must not be copied even though
    // Doc's content still refers to it.
    ASSERT_TRUE(src.exec(QStringLiteral("update accessories set hasdelete='Y' where id=:id"),
                         {{QStringLiteral(":id"), binned.toLongLong()}}));
    // Beside the attachment references, the page holds non-ASCII text, entities, both quote
    // styles, an external URL, a data URI, a relative path and links, none of which may change in
    // the copy.
    const QString html =
        QStringLiteral("<html><head><title>T</title></head><body background=\"%1\">"
                       "<p>Grüße ✓ \"q\" &amp; &quot;</p>"
                       "<img src=\"%2\"><img src='%1'>"
                       "<img src=\"https://example.org/a%20b.png?x=1&amp;y=2\">"
                       "<img src=\"data:image/png;base64,iVBORw0KGgo=\">"
                       "<img src=\"%3\">"
                       "<img src=\"pics/relative.png\"><a href=\"%4\">link</a><a href=\"link://document/Folder/\">n</a>"
                       "</body></html>")
            .arg(cid(own), cid(shared), cid(binned), cid(own));
    ASSERT_TRUE(WriteDocumentText(src, doc, html));
    ASSERT_TRUE(WriteDocumentText(src, other, QStringLiteral("<p>other <img src=\"%1\"></p>").arg(cid(shared))));
    ASSERT_TRUE(SetDocumentPassword(src, folder, QStringLiteral("secret")));
    // The hash is stored first and the flag set separately, so the test can check that both
    // travel.
    ASSERT_TRUE(src.exec(QStringLiteral("update info set haspassword='Y' where id=:id"),
                         {{QStringLiteral(":id"), folder.toLongLong()}}));
    Tinfoproperty props = *ReadNodeProperties(src, doc);
    props.keywords = QStringLiteral("alpha, beta");
    ASSERT_TRUE(UpdateNodeProperties(src, props, doc));
    ASSERT_TRUE(SetMemoText(src, doc, QStringLiteral("memo ✓ line")));

    const QString target = add(dst, QStringLiteral("0"), QStringLiteral("Target"));
    // The live subtree of Folder gives three ids (Folder, Other, Doc), so three report rows.
    const KbCopyReport r = CopyKnowledgeBaseNodes(src, dst, LiveSubtreeIds(src, ids({folder})), target);
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    ASSERT_EQ(r.rows.size(), 3);
    // On failure the first row's message is printed, as the most likely place for the cause.
    EXPECT_EQ(r.failures(), 0) << r.rows[0].message.toStdString();

    const QString cFolder = child(dst, target, QStringLiteral("Folder"));
    ASSERT_FALSE(cFolder.isEmpty());
    EXPECT_EQ(col(dst, QStringLiteral("haschild"), target), QStringLiteral("Y"));
    EXPECT_EQ(col(dst, QStringLiteral("haschild"), cFolder), QStringLiteral("Y"));
    // The hash travels with the flag: the copy asks for the same password.
    EXPECT_EQ(col(dst, QStringLiteral("haspassword"), cFolder), QStringLiteral("Y"));
    EXPECT_EQ(col(dst, QStringLiteral("d_password"), cFolder), col(src, QStringLiteral("d_password"), folder));
    EXPECT_FALSE(col(dst, QStringLiteral("d_password"), cFolder).isEmpty());
    // The copied hash must accept the right password and refuse a wrong one, checked with a
    // callback that answers with the typed text.
    for (const auto& [typed, opens] : {std::pair{"secret", true}, std::pair{"wrong", false}}) {
        const QString answer = QString::fromLatin1(typed);
        EXPECT_EQ(CheckDocumentPassword(dst, cFolder,
                                        [&](const QString&, const QString&) { return std::optional<QString>(answer); }),
                  opens)
            << typed;
    }
    // Report rows follow the order of copying; the sort numbers set above fix indexes 1 and 2.
    const QString cDoc = QString::number(r.rows[1].newId);
    const QString cOther = QString::number(r.rows[2].newId);
    EXPECT_EQ(r.rows[1].sourceId, doc.toLongLong());
    const auto copiedProps = ReadNodeProperties(dst, cDoc);
    ASSERT_TRUE(copiedProps);
    EXPECT_EQ(copiedProps->keywords, QStringLiteral("alpha, beta"));
    EXPECT_EQ(copiedProps->memo, QStringLiteral("memo ✓ line"));
    // The creation time is kept, not reset to the moment of the copy.
    EXPECT_EQ(copiedProps->created, props.created);

    // Live attachments once each; the binned one stays behind, the shared one goes with its first user.
    EXPECT_EQ(count(dst, QStringLiteral("select count(*) from accessories")), 2);
    const QString newOwn = FindAttachmentId(dst, cDoc, QStringLiteral("own.png"));
    // The shared attachment is looked up under Doc's copy, since Doc was copied before Other.
    const QString newShared = FindAttachmentId(dst, cDoc, QStringLiteral("shared.gif"));
    ASSERT_FALSE(newOwn.isEmpty());
    ASSERT_FALSE(newShared.isEmpty());
    QByteArray bytes;
    EXPECT_EQ(ReadAttachmentById(dst, bytes, newOwn), QStringLiteral("own.png"));
    EXPECT_EQ(bytes, QByteArray("own-bytes"));

    // Only the references to copied attachments changed.
    // Compared with the source's stored text, byte for byte.
    QString expected = QString::fromUtf8(ReadDocumentContent(src, doc));
    ASSERT_TRUE(expected.startsWith(html));
    expected.replace(cid(own), cid(newOwn)).replace(cid(shared), cid(newShared));
    const QString content = QString::fromUtf8(ReadDocumentContent(dst, cDoc));
    EXPECT_EQ(content.toStdString(), expected.toStdString());
    // The reference to the binned attachment stays as it was, still naming the source id.
    EXPECT_TRUE(content.contains(cid(binned)));
    EXPECT_EQ(ReadDocumentContent(dst, cOther).toStdString(),
              QString::fromUtf8(ReadDocumentContent(src, other)).replace(cid(shared), cid(newShared)).toStdString());
    expectPathsSound();
}

// A reference spelled with character references still names the attachment, so the copy points at
// the attachment's copy; a page that names none keeps its stored bytes.
TEST_P(KbCopy, SpelledReferencesFollowAndPlainPagesKeepTheirBytes) {
    const QString doc = add(src, QStringLiteral("0"), QStringLiteral("Doc"));
    const QString att = InsertNewAttachment(src, QByteArray("pic-bytes"), doc, QStringLiteral("p.png"));
    ASSERT_FALSE(att.isEmpty());
    // Two letters of the reference are written as decimal and hexadecimal character references;
    // the copy must still recognise it and replace it with the plain reference to the new
    // attachment.
    const QString spelled = QStringLiteral("&#108;ink://&#x64;ocument/__zel_@cid:/") + att;
    ASSERT_TRUE(WriteDocumentText(src, doc, QStringLiteral("<p>x <img src=\"%1\"></p>").arg(spelled)));
    const QString plain = add(src, QStringLiteral("0"), QStringLiteral("Plain"), QStringLiteral("<p>plain words</p>"));

    // The ids are passed directly, not as a subtree, and land under the root.
    const KbCopyReport r = CopyKnowledgeBaseNodes(src, dst, ids({doc, plain}), QStringLiteral("0"));
    ASSERT_EQ(r.rows.size(), 2);
    ASSERT_EQ(r.failures(), 0) << r.rows[0].message.toStdString();
    const QString copy = QString::number(r.rows[0].newId);
    const QString newAtt = FindAttachmentId(dst, copy, QStringLiteral("p.png"));
    ASSERT_FALSE(newAtt.isEmpty());
    const QString content = QString::fromUtf8(ReadDocumentContent(dst, copy));
    EXPECT_TRUE(content.contains(cid(newAtt))) << content.toStdString();
    EXPECT_FALSE(content.contains(spelled)) << content.toStdString();
    // Reads the raw stored `content` bytes; a page without references must come out identical, and
    // its stored file size too.
    const auto stored = [](Database& db, qint64 id) {
        return db.scalar(QStringLiteral("select content from info where id=:id"), {{QStringLiteral(":id"), id}})
            .toByteArray();
    };
    EXPECT_EQ(stored(dst, r.rows[1].newId), stored(src, plain.toLongLong()));
    EXPECT_EQ(col(dst, QStringLiteral("filesize"), QString::number(r.rows[1].newId)),
              col(src, QStringLiteral("filesize"), plain));
}

// Where nodes land: parents found by id, not by path; unique captions; missing folders made.
TEST_P(KbCopy, PlacementTable) {
    // A caption containing "/" must stay one caption, never become a path.
    const QString a = add(src, QStringLiteral("0"), QStringLiteral("A/B"));
    const QString b = add(src, a, QStringLiteral("Deep"));
    const QString c = add(src, b, QStringLiteral("Leaf"));
    add(src, c, QStringLiteral("Below"));

    struct Case {
        const char* name;
        QStringList ticked;
        QString destParent; // "T": the test's target folder
        QStringList path;   // captions from the destination parent down to the last copied node
    };
    const QString target = add(dst, QStringLiteral("0"), QStringLiteral("T"));
    // The cases run in order against the same destination, each relying on what earlier ones left:
    // the second finds "A/B" already at the root, and the fourth finds the "Deep" folder made by
    // the third.
    const QList<Case> cases{
        // A caption with "/" is a caption, never two path components.
        {"whole subtree into the root", {a, b, c}, QStringLiteral("0"), {"A/B", "Deep", "Leaf"}},
        // The second copy gets a "_N" caption and its children still go under it.
        {"again: unique caption, children under the copy", {a, b}, QStringLiteral("0"), {"A/B_*", "Deep"}},
        // A deep node alone goes into a folder of its source parent's caption.
        {"deep leaf alone", {c}, QStringLiteral("T"), {"Deep", "Leaf"}},
        // The folder made before is found again.
        {"the same folder is reused", {c}, QStringLiteral("T"), {"Deep", "Leaf_*"}},
    };
    // For each case the expected captions are followed down from the destination parent, one level
    // per entry, and must end at the node of the last report row.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const QString parent = k.destParent == QStringLiteral("T") ? target : k.destParent;
        const KbCopyReport r = CopyKnowledgeBaseNodes(src, dst, ids(k.ticked), parent);
        ASSERT_EQ(r.rows.size(), k.ticked.size());
        EXPECT_EQ(r.failures(), 0);
        QString at = parent;
        QString last;
        for (const QString& want : k.path) {
            QString found;
            for (const NodeItem& n :
                 ListChildren(dst, at, [](const QString&, const QString&) { return std::optional<QString>(); })) {
                const bool wild = want.endsWith(u'*');
                // A trailing "*" asks for the prefix plus at least one more character: for "A/B_*"
                // the prefix is "A/B_", so "A/B_1" matches but "A/B_" alone does not.
                if (wild ? (n.caption.startsWith(want.chopped(1)) && n.caption.size() > want.size() - 1)
                         : n.caption == want)
                    found = QString::number(n.id);
            }
            ASSERT_FALSE(found.isEmpty()) << "missing " << want.toStdString() << " below " << at.toStdString();
            // Every folder on the path below the root must have its child flag set.
            if (at != QStringLiteral("0")) {
                EXPECT_EQ(col(dst, QStringLiteral("haschild"), at), QStringLiteral("Y"));
            }
            at = found;
        }
        EXPECT_EQ(at.toLongLong(), r.rows.last().newId);
    }
    // Both deep-leaf cases used the same "Deep" folder under T, so exactly one exists.
    EXPECT_EQ(count(dst, QStringLiteral("select count(*) from info where caption='Deep' and parentnode=") + target), 1);
    expectPathsSound();
}

// A destination trigger refuses one attachment: that node is absent, its child is listed, the rest is whole.
TEST_P(KbCopy, RefusedAttachmentLeavesOnlyThatNodeOut) {
    const QString folder = add(src, QStringLiteral("0"), QStringLiteral("F"));
    const QString good = add(src, folder, QStringLiteral("Good"));
    const QString bad = add(src, folder, QStringLiteral("Bad"));
    const QString below = add(src, bad, QStringLiteral("BelowBad"));
    const QString last = add(src, folder, QStringLiteral("Last"));
    attach(src, good, QStringLiteral("ok.txt"), QByteArray("ok"));
    attach(src, bad, QStringLiteral("first.txt"), QByteArray("first"));
    attach(src, bad, QStringLiteral("refused.bin"), QByteArray("no"));
    attach(src, last, QStringLiteral("ok2.txt"), QByteArray("ok2"));
    // The trigger is written per dialect; both abort the insert of an attachment named refused.bin
    // and nothing else.
    if (dst.dialect() == Dialect::Sqlite) {
        ASSERT_TRUE(dst.exec(QStringLiteral("create trigger refuse before insert on accessories when "
                                            "new.filename='refused.bin' begin select raise(abort,'refused'); end")));
    } else {
        ASSERT_TRUE(dst.exec(QStringLiteral("create function refuse() returns trigger as $f$ begin raise exception "
                                            "'refused'; end $f$ language plpgsql")));
        ASSERT_TRUE(dst.exec(QStringLiteral("create trigger refuse before insert on accessories for each row when "
                                            "(new.filename='refused.bin') execute function refuse()")));
    }
    const qint64 rowsBefore = count(dst, QStringLiteral("select count(*) from info"));
    // Bad fails on its second attachment; BelowBad then has no parent copy and fails too, so two
    // failures out of five rows.
    const KbCopyReport r = CopyKnowledgeBaseNodes(src, dst, ids({folder, good, bad, below, last}), QStringLiteral("0"));
    ASSERT_EQ(r.rows.size(), 5);
    EXPECT_EQ(r.failures(), 2);
    for (const KbCopyRow& row : r.rows) {
        SCOPED_TRACE(row.caption.toStdString());
        const bool refused = row.sourceId == bad.toLongLong() || row.sourceId == below.toLongLong();
        // A refused row has no new id and carries a message; every other row has a new id.
        EXPECT_EQ(row.newId == 0, refused);
        if (refused) {
            EXPECT_FALSE(row.message.isEmpty());
        }
    }
    // Four copies were planned, two written: no half node, no stray attachment.
    EXPECT_EQ(count(dst, QStringLiteral("select count(*) from info")), rowsBefore + 3);
    // No "Bad" row remains, so its first attachment, written before the refusal, is gone with it;
    // the two attachments left are ok.txt and ok2.txt.
    EXPECT_EQ(count(dst, QStringLiteral("select count(*) from info where caption='Bad'")), 0);
    EXPECT_EQ(count(dst, QStringLiteral("select count(*) from accessories")), 2);
    const QString f = child(dst, QStringLiteral("0"), QStringLiteral("F"));
    EXPECT_FALSE(FindAttachmentId(dst, child(dst, f, QStringLiteral("Good")), QStringLiteral("ok.txt")).isEmpty());
    EXPECT_FALSE(FindAttachmentId(dst, child(dst, f, QStringLiteral("Last")), QStringLiteral("ok2.txt")).isEmpty());
    expectPathsSound();
}

// Cancel stops between nodes and keeps what was written; a destination in the bin writes nothing.
TEST_P(KbCopy, CancelAndRefusedDestination) {
    QStringList nodes;
    for (int i = 0; i < 5; ++i)
        nodes << add(src, QStringLiteral("0"), QStringLiteral("N%1").arg(i));
    // The flag is read by the copy between nodes; the progress callback sets it when two nodes are
    // done.
    std::atomic<bool> cancel{false};
    KbCopyOptions o;
    o.cancel = &cancel;
    o.progress = [&](int done, int total, const QString&) {
        EXPECT_EQ(total, 5);
        if (done == 2) cancel = true; // pressed while the third node is written: it is finished
    };
    const KbCopyReport r = CopyKnowledgeBaseNodes(src, dst, ids(nodes), QStringLiteral("0"), o);
    EXPECT_TRUE(r.cancelled);
    // The node being written when cancel was set is finished, so three rows and three copies
    // remain.
    EXPECT_EQ(r.rows.size(), 3);
    EXPECT_EQ(count(dst, QStringLiteral("select count(*) from info where caption like 'N%'")), 3);

    const QString binned = add(dst, QStringLiteral("0"), QStringLiteral("Binned"));
    // The destination folder is moved to the bin, so no node may be written under it: all five
    // fail and the row count stays the same.
    ASSERT_TRUE(MoveNodeToBin(dst, binned, true));
    const qint64 before = count(dst, QStringLiteral("select count(*) from info"));
    const KbCopyReport refused = CopyKnowledgeBaseNodes(src, dst, ids(nodes), binned);
    EXPECT_EQ(refused.failures(), 5);
    EXPECT_EQ(count(dst, QStringLiteral("select count(*) from info")), before);
}

// Source and destination the same knowledge base over two connections: a subtree copied into itself
// copies what was there when the run began, once.
TEST_P(KbCopy, SubtreeIntoItselfCopiesOnce) {
    // A second connection to the source's database makes source and destination the same knowledge
    // base.
    Database second;
    ASSERT_TRUE(second.open(src.connectionString())) << second.lastError().toStdString();
    const QString a = add(src, QStringLiteral("0"), QStringLiteral("A"));
    const QString b = add(src, a, QStringLiteral("B"));
    const QString c = add(src, b, QStringLiteral("C"));
    attach(src, c, QStringLiteral("c.txt"), QByteArray("c"));
    const qint64 before = count(src, QStringLiteral("select count(*) from info"));
    // A's subtree (A, B, C) is copied under its own leaf C; only the three nodes present at the
    // start are copied, giving three new rows and one more attachment, two in all.
    const KbCopyReport r = CopyKnowledgeBaseNodes(src, second, LiveSubtreeIds(src, ids({a})), c);
    EXPECT_EQ(r.failures(), 0);
    EXPECT_EQ(r.rows.size(), 3);
    EXPECT_EQ(count(src, QStringLiteral("select count(*) from info")), before + 3);
    EXPECT_EQ(count(src, QStringLiteral("select count(*) from accessories")), 2);
    const QStringList problems = PathProblems(second);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
    // The same connection given as both source and destination is refused with an error.
    EXPECT_FALSE(CopyKnowledgeBaseNodes(src, src, ids({a}), QStringLiteral("0")).error.isEmpty());
}

// Three pairings run: Sqlite to Postgres, Postgres to Sqlite and Sqlite to Sqlite; Postgres to
// Postgres is not among them.
INSTANTIATE_TEST_SUITE_P(Db, KbCopy,
                         ::testing::Values(Pairing{Dialect::Sqlite, Dialect::Postgres},
                                           Pairing{Dialect::Postgres, Dialect::Sqlite},
                                           Pairing{Dialect::Sqlite, Dialect::Sqlite}),
                         pairingName);

} // namespace
} // namespace zel::test
