// Node records and tree paths on both databases.
#include "StoreFixture.h"

#include <algorithm>

#include "base/Strings.h"
#include "store/Content.h"
#include "store/DocumentUnlocks.h"
#include "store/RecycleBin.h"
#include "store/Sql.h"

namespace zel::test {
namespace {

// Runs every test on each database the store fixture is instantiated for.
class Nodes : public StoreTest {};

// fullpath and fullname hold a node's ancestors, not the node itself. A node under the root gets
// "/". C under A/B gets "/a/b/" and "/A/B/". GetChildPrefixes appends the node, giving the
// prefixes its children receive.
TEST_P(Nodes, InsertGivesParentPathsUnderRootAndBelow) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    const QString b = add(a, QStringLiteral("B"));
    const QString c = add(b, QStringLiteral("C"));
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("fullpath"), a), QStringLiteral("/"));
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("fullname"), a), QStringLiteral("/"));
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("fullpath"), c), u'/' + a + u'/' + b + u'/');
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("fullname"), c), QStringLiteral("/A/B/"));
    EXPECT_EQ(GetChildPrefixes(db(), c).path, u'/' + a + u'/' + b + u'/' + c + u'/');
    EXPECT_EQ(GetChildPrefixes(db(), c).name, QStringLiteral("/A/B/C/"));
    // An unknown parent gives an empty id instead of a row.
    EXPECT_TRUE(InsertNode(db(), Tinfoproperty{}, QStringLiteral("987654")).isEmpty()) << "unknown parent";
    expectPathsConsistent();
}

TEST_P(Nodes, CaptionCrLfBecomesSpaceAndDefaultDocumentIsStored) {
    Tinfoproperty rec;
    rec.caption = QStringLiteral("two\r\nlines");
    rec.placeholder = true;
    // A placeholder record with no content still gets a default HTML document stored.
    const QString id = InsertNode(db(), rec, QStringLiteral("0"));
    EXPECT_EQ(GetNodeCaption(db(), id), QStringLiteral("two lines"));
    const QString html = QString::fromUtf8(ReadDocumentContent(db(), id));
    EXPECT_TRUE(html.startsWith(QStringLiteral("<!DOCTYPE HTML"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("    <p> It's a new knowledge Document"))) << html.toStdString();
}

TEST_P(Nodes, FindNodeByNameAcceptsBothSeparatorsAndIgnoresCaseAndBin) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("Äpfel \"quoted\" 'x'"));
    const QString b = add(a, QStringLiteral("Bücher"));
    const struct {
        const char* path;
        bool found;
    } cases[] = {
        {"/Äpfel \"quoted\" 'x'/Bücher/", true},
        {"\\Äpfel \"quoted\" 'x'\\Bücher", true},
        {"/Äpfel \"quoted\" 'X'/Bücher", true},
        {"/Äpfel \"quoted\" 'x'/Bücher2", false},
        {"", false},
        {"/", false},
    };
    // A miss returns "0", including for the empty path and a bare separator. A trailing separator
    // is accepted.
    for (const auto& c : cases)
        EXPECT_EQ(FindNodeByName(db(), QString::fromUtf8(c.path)), c.found ? b : QStringLiteral("0")) << c.path;
    EXPECT_EQ(FindNodeByName(db(), QStringLiteral("/äpfel \"quoted\" 'x'")), a) << "letter case ignored";
    // Once B is in the bin, its path no longer resolves, while its parent A still does.
    ASSERT_TRUE(MoveNodeToBin(db(), b, false));
    EXPECT_EQ(FindNodeByName(db(), QStringLiteral("/Äpfel \"quoted\" 'x'/Bücher")), QStringLiteral("0"));
    EXPECT_EQ(MarkFolderByName(db(), QStringLiteral("/Äpfel \"quoted\" 'x'/")), a);
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("haschild"), a), QStringLiteral("Y"));
}

TEST_P(Nodes, SiblingCaptionsClashWithoutRegardToCase) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("Notes"));
    const QString other = add(QStringLiteral("0"), QStringLiteral("Other"));
    EXPECT_TRUE(IsSiblingCaptionTaken(db(), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("notes")));
    // The arguments are parent, id to leave out, caption. Leaving out A itself means "NOTES"
    // clashes with nothing.
    EXPECT_FALSE(IsSiblingCaptionTaken(db(), QStringLiteral("0"), a, QStringLiteral("NOTES"))) << "excluded itself";
    EXPECT_FALSE(IsSiblingCaptionTaken(db(), other, QStringLiteral("0"), QStringLiteral("Notes"))) << "other parent";
    // The caption comes from the file name minus its last extension. "notes" clashes with "Notes"
    // regardless of case, so a suffix starting "notes_" is added. "report.final.doc" gives
    // "report.final", which is free, so it stays as is.
    const QString unique = UniqueSiblingCaption(db(), QStringLiteral("0"), QStringLiteral("/tmp/notes.txt"));
    EXPECT_TRUE(unique.startsWith(QStringLiteral("notes_"))) << unique.toStdString();
    EXPECT_EQ(UniqueSiblingCaption(db(), QStringLiteral("0"), QStringLiteral("C:\\x\\report.final.doc")),
              QStringLiteral("report.final"));
    ASSERT_TRUE(MoveNodeToBin(db(), a, false));
    EXPECT_FALSE(IsSiblingCaptionTaken(db(), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("Notes")))
        << "a node in the bin does not count";
}

// The batch inserter reads a parent's paths once per transaction, under locks that keep them; once
// those locks are given up (the transaction ended, or a rollback), another writer may rename the parent
// and the next insert must see the new name.
TEST_P(Nodes, BatchInsertsReadTheParentAgainOnceItsLocksAreGivenUp) {
    const QString parent = add(QStringLiteral("0"), QStringLiteral("P"));
    // A second connection acts as the other writer that renames the parent.
    const auto other = openAnother();
    ASSERT_TRUE(other);
    if (db().dialect() == Dialect::Postgres) {
        // A rename that waited for locks the inserter still held would fail here instead of hanging.
        ASSERT_TRUE(other->exec(QStringLiteral("set lock_timeout = '5s'")));
    }
    NodeInserter inserter(db());
    const auto insert = [&](const QString& caption) {
        Tinfoproperty rec;
        rec.caption = caption;
        return inserter.insert(rec, parent, SiblingCheck::RefuseClash);
    };
    const auto fullname = [&](const QString& id) {
        return column(QStringLiteral("info"), QStringLiteral("fullname"), id);
    };
    ASSERT_TRUE(db().begin());
    const QString one = insert(QStringLiteral("one"));
    ASSERT_FALSE(one.isEmpty()) << db().lastError().toStdString();
    // The second insert under the parent takes the paths read with the first and still refuses a clash.
    const QString two = insert(QStringLiteral("two"));
    // "ONE" clashes with "one", which was inserted earlier in the same open transaction. The
    // refusal leaves this error text on the connection.
    EXPECT_TRUE(insert(QStringLiteral("ONE")).isEmpty());
    EXPECT_EQ(db().lastError(), GetString(40434));
    ASSERT_TRUE(db().commit());
    EXPECT_EQ(fullname(one), QStringLiteral("/P/"));
    EXPECT_EQ(fullname(two), QStringLiteral("/P/"));

    // The batch committed, so its locks are gone and the other connection's rename goes through.
    ASSERT_TRUE(RenameNode(*other, QStringLiteral("Q"), parent)) << other->lastError().toStdString();
    ASSERT_TRUE(db().begin());
    const QString three = insert(QStringLiteral("three"));
    ASSERT_TRUE(db().commit());
    EXPECT_EQ(fullname(three), QStringLiteral("/Q/"));

    if (db().dialect() == Dialect::Postgres) {
        // While the batch goes on, the parent cannot be renamed under it.
        ASSERT_TRUE(other->exec(QStringLiteral("set lock_timeout = '300ms'")));
        // The rename waits at most 300 ms while the batch holds its locks, then fails instead of
        // blocking.
        ASSERT_TRUE(db().begin());
        ASSERT_FALSE(insert(QStringLiteral("held")).isEmpty());
        EXPECT_FALSE(RenameNode(*other, QStringLiteral("X"), parent));
        ASSERT_TRUE(db().commit());
        ASSERT_TRUE(other->exec(QStringLiteral("set lock_timeout = '5s'")));
        // Taken inside a savepoint that is rolled back, the locks are gone while the transaction goes on.
        ASSERT_TRUE(db().begin());
        ASSERT_TRUE(db().begin());
        ASSERT_FALSE(insert(QStringLiteral("undone")).isEmpty());
        ASSERT_TRUE(db().rollback());
        ASSERT_TRUE(RenameNode(*other, QStringLiteral("R"), parent)) << other->lastError().toStdString();
        // After the savepoint rollback this insert must read the parent again, so it sees "R".
        const QString four = insert(QStringLiteral("four"));
        ASSERT_TRUE(db().commit());
        EXPECT_EQ(fullname(four), QStringLiteral("/R/"));
    }
    // Postgres keeps one, two, three, held and four (the rolled-back "undone" is gone), giving 5.
    // SQLite runs only the first part, giving 3.
    EXPECT_EQ(CountSubtree(db(), parent), db().dialect() == Dialect::Postgres ? 5 : 3);
    expectPathsConsistent();
}

TEST_P(Nodes, SortNumbersAndCounts) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    // A node with no children has maximum sort number 0. B with two children has 2, so children
    // are numbered from 1.
    EXPECT_EQ(MaxSortNumber(db(), a), 0);
    const QString b = add(a, QStringLiteral("B"));
    const QString c = add(b, QStringLiteral("C"));
    add(b, QStringLiteral("D"));
    EXPECT_EQ(MaxSortNumber(db(), b), 2);
    EXPECT_EQ(CountSubtree(db(), a), 3);
    EXPECT_EQ(CountSubfolders(db(), a), 1);
    // The test expects 0 for the root "0" even though live nodes exist under it.
    EXPECT_EQ(CountSubtree(db(), QStringLiteral("0")), 0);
    ASSERT_TRUE(MoveNodeToBin(db(), c, false));
    EXPECT_EQ(CountSubtree(db(), a), 2);
    EXPECT_EQ(ListChildren(db(), b).size(), 1);
    // B still has the live child D after C went to the bin. C has no children, and an id of a
    // single space gives false.
    EXPECT_TRUE(RefreshHasChild(db(), b));
    EXPECT_FALSE(RefreshHasChild(db(), c));
    EXPECT_FALSE(RefreshHasChild(db(), QStringLiteral(" ")));
}

TEST_P(Nodes, RenameRewritesWholeSubtreeIncludingBin) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    const QString b = add(a, QStringLiteral("B"));
    const QString c = add(b, QStringLiteral("C"));
    const QString d = add(b, QStringLiteral("D"));
    ASSERT_TRUE(MoveNodeToBin(db(), d, false));
    // The rename rewrites the whole subtree, including D in the bin. The new caption holds quotes
    // and a non-ASCII letter to exercise quoting.
    ASSERT_TRUE(RenameNode(db(), QStringLiteral("Ça \"va\" 'bien'"), a));
    EXPECT_EQ(GetChildName(db(), c), QStringLiteral("/Ça \"va\" 'bien'/B/C/"));
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("fullname"), d), QStringLiteral("/Ça \"va\" 'bien'/B/"));
    expectPathsConsistent();
    ASSERT_TRUE(RenameNode(db(), QStringLiteral("X"), b));
    EXPECT_EQ(GetChildName(db(), c), QStringLiteral("/Ça \"va\" 'bien'/X/C/"));
    expectPathsConsistent();
    // An empty id is refused.
    EXPECT_FALSE(RenameNode(db(), QStringLiteral("Y"), QString()));
}

TEST_P(Nodes, MoveRewritesPathsAndTakesNextSortNumber) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    const QString b = add(a, QStringLiteral("B"));
    const QString c = add(b, QStringLiteral("C"));
    add(c, QStringLiteral("E"));
    const QString t = add(QStringLiteral("0"), QStringLiteral("T"));
    add(t, QStringLiteral("t1"));
    add(t, QStringLiteral("t2"));
    // MoveNode(db, target, node) returns the moved node's new sort number. T already holds t1 and
    // t2, so B gets 3. Moving B to the root, which then holds A and T, again gives 3.
    EXPECT_EQ(MoveNode(db(), t, b), 3);
    EXPECT_EQ(GetChildName(db(), c), QStringLiteral("/T/B/C/"));
    EXPECT_EQ(GetChildPath(db(), c), u'/' + t + u'/' + b + u'/' + c + u'/');
    expectPathsConsistent();
    EXPECT_EQ(MoveNode(db(), QStringLiteral("0"), b), 3);
    EXPECT_EQ(GetChildName(db(), c), QStringLiteral("/B/C/"));
    expectPathsConsistent();
}

TEST_P(Nodes, MoveRefusesItselfItsSubtreeAndUnknownTargets) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    const QString b = add(a, QStringLiteral("B"));
    const QString c = add(b, QStringLiteral("C"));
    // A itself, its own descendants B and C, an unknown id and an empty id are all refused with 0.
    // The check after the loop shows nothing moved.
    for (const QString& target : {a, b, c, QStringLiteral("424242"), QString()})
        EXPECT_EQ(MoveNode(db(), target, a), 0) << target.toStdString();
    EXPECT_EQ(GetChildName(db(), c), QStringLiteral("/A/B/C/"));
    expectPathsConsistent();
}

TEST_P(Nodes, CopyWithAndWithoutChildren) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    const QString b = add(a, QStringLiteral("B"));
    const QString c = add(b, QStringLiteral("C"));
    const QString gone = add(b, QStringLiteral("Gone"));
    // B has one live attachment and one deleted one, plus a child in the bin, so the copies show
    // what is skipped.
    ASSERT_FALSE(SaveAttachmentFromStream(db(), "kept", b, QStringLiteral("k.txt")).isEmpty());
    const QString dropped = SaveAttachmentFromStream(db(), "dropped", b, QStringLiteral("d.txt"));
    ASSERT_TRUE(DeleteAttachment(db(), dropped));
    ASSERT_TRUE(MoveNodeToBin(db(), gone, false));
    const QString t = add(QStringLiteral("0"), QStringLiteral("T"));

    // A copy without children (first argument false) has a null haschild and no children, even
    // though B has some.
    const QString alone = CopySubtree(db(), false, t, b);
    ASSERT_FALSE(alone.isEmpty());
    EXPECT_TRUE(db().scalar(QStringLiteral("select haschild from info where id=:id"),
                            {{QStringLiteral(":id"), alone.toLongLong()}})
                    .isNull());
    EXPECT_EQ(ListChildren(db(), alone).size(), 0);

    int steps = 0;
    Progress progress;
    // The callback adds up the step sizes it is given. Returning true lets the copy go on.
    progress.step = [&](int n) {
        steps += n;
        return true;
    };
    const QString deep = CopySubtree(db(), true, t, a, progress);
    ASSERT_FALSE(deep.isEmpty());
    EXPECT_EQ(CountSubtree(db(), deep), 2) << "B and C; the node in the bin is not copied";
    const QString copyB = FindNodeByName(db(), QStringLiteral("/T/A/B"));
    ASSERT_NE(copyB, QStringLiteral("0"));
    EXPECT_NE(FindNodeByName(db(), QStringLiteral("/T/A/B/C")), QStringLiteral("0"));
    EXPECT_EQ(CountAttachments(db(), copyB), 1) << "only live attachments are copied";
    EXPECT_EQ(QString::fromUtf8(ReadDocumentContent(db(), copyB)), QString::fromUtf8(ReadDocumentContent(db(), b)));
    EXPECT_EQ(steps, 0) << "three nodes show no progress";
    expectPathsConsistent();

    // Into its own subtree: the source is read before anything is written, so this ends.
    const QString inner = CopySubtree(db(), true, c, a, progress);
    ASSERT_FALSE(inner.isEmpty());
    EXPECT_EQ(CountSubtree(db(), inner), 2);
    EXPECT_EQ(steps, 0);
    expectPathsConsistent();
}

TEST_P(Nodes, CancelledCopyLeavesNoTrace) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    for (int i = 0; i < 5; ++i)
        add(a, QStringLiteral("c%1").arg(i));
    const int before = CountLiveNodes(db());
    Progress progress;
    int steps = 0;
    // The callback returns true on calls 1 and 2 and false on call 3. A with five children is
    // large enough that a third step is reached.
    progress.step = [&](int) { return ++steps < 3; };
    EXPECT_TRUE(CopySubtree(db(), true, QStringLiteral("0"), a, progress).isEmpty());
    EXPECT_EQ(steps, 3);
    // The cancelled copy rolled back every row it had written.
    EXPECT_EQ(CountLiveNodes(db()), before);
}

TEST_P(Nodes, RebuildPathsRepairsReachableRows) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    const QString b = add(a, QStringLiteral("B"));
    const QString c = add(b, QStringLiteral("C"));
    const QString e = add(QStringLiteral("0"), QStringLiteral("E"));
    const QString f = add(e, QStringLiteral("F"));
    ASSERT_TRUE(MoveNodeToBin(db(), b, false));
    // Every row's paths are broken on purpose, including B and C under the bin.
    ASSERT_TRUE(db().exec(QStringLiteral("update info set fullpath='/broken/', fullname='/x/'")));
    // E claims to have no children: what lies below it is not reached and keeps its paths.
    ASSERT_TRUE(db().exec(QStringLiteral("update info set haschild='N' where id=:id"),
                          {{QStringLiteral(":id"), e.toLongLong()}}));
    // The rebuild walks down from the root, following haschild. Root-level E is repaired to "/",
    // while F below E keeps the broken "/x/".
    ASSERT_TRUE(RebuildPaths(db()));
    EXPECT_EQ(GetChildName(db(), c), QStringLiteral("/A/B/C/")) << "rows in the bin are repaired too";
    EXPECT_EQ(GetChildPath(db(), c), u'/' + a + u'/' + b + u'/' + c + u'/');
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("fullname"), e), QStringLiteral("/"));
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("fullname"), f), QStringLiteral("/x/"));
}

TEST_P(Nodes, PropertiesMemoAndSmallUpdates) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    Tinfoproperty rec;
    rec.isProtected = true;
    rec.keywords = QStringLiteral("k1 k2");
    rec.memo = QStringLiteral("first\nzweite Zeile é");
    ASSERT_TRUE(UpdateNodeProperties(db(), rec, a));
    const auto back = ReadNodeProperties(db(), a);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isProtected);
    EXPECT_FALSE(back->hidden);
    EXPECT_EQ(back->keywords, QStringLiteral("k1 k2"));
    EXPECT_EQ(back->memo, rec.memo);
    const QByteArray stored =
        db().scalar(QStringLiteral("select memotext from info where id=:id"), {{QStringLiteral(":id"), a.toLongLong()}})
            .toByteArray();
    EXPECT_TRUE(stored.startsWith("\xFF\xFE"
                                  "f\0i\0"))
        << "UTF-16 LE with mark, not compressed";
    // The stored text ends in a CR LF pair even though the memo does not.
    EXPECT_TRUE(stored.endsWith(QByteArray("\r\0\n\0", 4)));
    rec.keywords.clear();
    ASSERT_TRUE(UpdateNodeProperties(db(), rec, a));
    // Empty keywords are stored as a single space.
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("key_word"), a), QStringLiteral(" "));
    ASSERT_TRUE(SetReadMark(db(), a, true));
    ASSERT_TRUE(SetFontColor(db(), a, 255));
    ASSERT_TRUE(SetNodeSortNumber(db(), a, 9));
    const auto item = ReadNodeItem(db(), a);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->readType, QStringLiteral("Y"));
    EXPECT_EQ(item->fontColor, 255);
    EXPECT_EQ(item->sortNumber, 9);
    EXPECT_FALSE(SetInboxFlag(db(), a));
    EXPECT_FALSE(IsInboxNode(db(), a));
    // An id with no mail row gives "0".
    EXPECT_EQ(GetMailId(db(), QStringLiteral("99999")), QStringLiteral("0"));
}

TEST_P(Nodes, DocumentPasswordAsksOnlyWhenSet) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("Secret"));
    add(a, QStringLiteral("child"));
    int asked = 0;
    QString lastPrompt;
    std::optional<QString> answer;
    // Counts how many times it is asked and returns whatever "answer" holds at that moment.
    // std::nullopt stands for a cancelled prompt.
    const PasswordPrompt prompt = [&](const QString&, const QString& text) {
        ++asked;
        lastPrompt = text;
        return answer;
    };
    // The set of unlocked documents is process-wide. Clearing it keeps an id unlocked by an
    // earlier test from skipping the prompt here.
    ForgetUnlockedDocuments();
    EXPECT_TRUE(CheckDocumentPassword(db(), a, prompt));
    EXPECT_EQ(asked, 0);
    ASSERT_TRUE(SetDocumentPassword(db(), a, QStringLiteral("pw")));
    answer = QStringLiteral("wrong");
    EXPECT_FALSE(CheckDocumentPassword(db(), a, prompt));
    EXPECT_FALSE(UnlockedDocuments().contains(a.toLongLong()));
    EXPECT_TRUE(ListChildren(db(), a).isEmpty()) << "without a prompt nothing is listed";
    const struct {
        std::optional<QString> answer;
        bool accepted;
    } cases[] = {{QStringLiteral("pw"), true}, {QStringLiteral("PW"), false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        answer = c.answer;
        EXPECT_EQ(CheckDocumentPassword(db(), a, prompt), c.accepted);
        EXPECT_EQ(ListChildren(db(), a, prompt).size(), c.accepted ? 1 : 0);
    }
    EXPECT_EQ(lastPrompt, QStringLiteral("Please input password of Document :Secret"));
    EXPECT_TRUE(UnlockedDocuments().contains(a.toLongLong())) << "the search may show it from now on";
    // Setting an empty password removes protection, and the check passes without asking.
    ASSERT_TRUE(SetDocumentPassword(db(), a, QString()));
    asked = 0;
    EXPECT_TRUE(CheckDocumentPassword(db(), a, prompt));
    EXPECT_EQ(asked, 0);
}

// A copy must not open what the original protects: each copied node keeps its password.
TEST_P(Nodes, CopiesKeepDocumentPasswords) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    const QString b = add(a, QStringLiteral("B"));
    const QString t = add(QStringLiteral("0"), QStringLiteral("T"));
    Tinfoproperty protectedRec;
    protectedRec.isProtected = true;
    ASSERT_TRUE(UpdateNodeProperties(db(), protectedRec, a));
    ASSERT_TRUE(SetDocumentPassword(db(), a, QStringLiteral("pa")));
    ASSERT_TRUE(SetDocumentPassword(db(), b, QStringLiteral("pb")));
    // A alone (protected, password "pa") and B with its subtree are copied. Each copy must keep
    // its original's password data.
    const QString alone = CopySubtree(db(), false, t, a);
    const QString deep = CopySubtree(db(), true, t, b);
    ASSERT_FALSE(alone.isEmpty());
    ASSERT_FALSE(deep.isEmpty());
    ForgetUnlockedDocuments();
    const struct {
        QString copy, original, password;
    } cases[] = {{alone, a, QStringLiteral("pa")}, {deep, b, QStringLiteral("pb")}};
    for (const auto& c : cases) {
        EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("d_password"), c.copy),
                  column(QStringLiteral("info"), QStringLiteral("d_password"), c.original));
        EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("haspassword"), c.copy),
                  column(QStringLiteral("info"), QStringLiteral("haspassword"), c.original));
        // With an empty prompt there is no way to answer, so the protected copy is refused.
        EXPECT_FALSE(CheckDocumentPassword(db(), c.copy, {})) << "no password given";
        const QString pw = c.password;
        EXPECT_TRUE(CheckDocumentPassword(db(), c.copy, [pw](const QString&, const QString&) { return pw; }));
    }
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("haspassword"), alone), QStringLiteral("Y"));
}

// Nothing goes below a node in the recycle bin: it would vanish from the tree when the bin is emptied.
TEST_P(Nodes, TargetsInTheBinAreRefused) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    const QString b = add(a, QStringLiteral("B"));
    const QString d = add(QStringLiteral("0"), QStringLiteral("D"));
    ASSERT_TRUE(MoveNodeToBin(db(), a, true));
    // B is live again, but its parent A is still in the bin.
    ASSERT_TRUE(RestoreNodes(db(), {b.toLongLong()})); // live, but below a node in the bin
    Tinfoproperty rec;
    rec.caption = QStringLiteral("x");
    // For each target: inserting below it, moving D into it, and copying it with its children are
    // all refused.
    for (const QString& target : {a, b}) {
        EXPECT_TRUE(InsertNode(db(), rec, target).isEmpty()) << target.toStdString();
        EXPECT_EQ(MoveNode(db(), target, d), 0) << target.toStdString();
        EXPECT_TRUE(CopySubtree(db(), true, target, d).isEmpty()) << target.toStdString();
    }
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("parentnode"), d), QStringLiteral("0"));
    // No "x" row and no child of B was created by any of the refused calls.
    EXPECT_EQ(db().scalar(QStringLiteral("select count(*) from info where caption='x' or parentnode=:b"),
                          {{QStringLiteral(":b"), b.toLongLong()}})
                  .toLongLong(),
              0);
}

TEST_P(Nodes, FaultInMoveLeavesNoTrace) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    const QString b = add(a, QStringLiteral("B"));
    const QString c = add(b, QStringLiteral("C"));
    const QString t = add(QStringLiteral("0"), QStringLiteral("T"));
    // An update of C's info row is made to fail. Both the move of A and the rename of A rewrite
    // C's row, so both fail part way through.
    injectUpdateFault(QStringLiteral("info"), c);
    EXPECT_EQ(MoveNode(db(), t, a), 0);
    // After the failed move, B's path and A's parent are unchanged, so the whole move was rolled
    // back.
    EXPECT_EQ(GetChildName(db(), b), QStringLiteral("/A/B/"));
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("parentnode"), a), QStringLiteral("0"));
    EXPECT_FALSE(RenameNode(db(), QStringLiteral("Z"), a));
    EXPECT_EQ(GetNodeCaption(db(), a), QStringLiteral("A"));
    expectPathsConsistent();
}

TEST_P(Nodes, FileListSkipsInboxSystemFoldersAndBin) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    const QString live = add(a, QStringLiteral("live"));
    const QString inbox = add(a, QStringLiteral("inbox"));
    const QString binned = add(a, QStringLiteral("binned"));
    ASSERT_TRUE(db().exec(QStringLiteral("update info set inbox='Y' where id=:id"),
                          {{QStringLiteral(":id"), inbox.toLongLong()}}));
    ASSERT_TRUE(MoveNodeToBin(db(), binned, false));
    addMailRow(live);
    // The inbox child and the node in the bin are left out, and the node given a mail row is still
    // listed.
    const auto rows = ListFileRows(db(), a);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(QString::number(rows[0].id), live);
    EXPECT_TRUE(ReadFileRow(db(), live).has_value());
    EXPECT_FALSE(ReadFileRow(db(), binned).has_value());
}

// The batch readers of the tree and the list: one row per live id, in id order, whatever order and
// repetitions the ids come in; more ids than one statement carries are read in slices.
TEST_P(Nodes, BatchReadersGiveEachLiveRowOnceInIdOrder) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    QStringList ids;
    // kIdChunk + 20 ids cannot fit in one statement, so the readers must split them into at least
    // two slices.
    for (int i = 0; i < int(sql::kIdChunk) + 20; ++i)
        ids << add(a, QStringLiteral("n%1").arg(i));
    const QString inbox = add(a, QStringLiteral("inbox"));
    const QString binned = add(a, QStringLiteral("binned"));
    ASSERT_TRUE(db().exec(QStringLiteral("update info set inbox='Y' where id=:id"),
                          {{QStringLiteral(":id"), inbox.toLongLong()}}));
    ASSERT_TRUE(MoveNodeToBin(db(), binned, false));
    QStringList asked = ids;
    std::reverse(asked.begin(), asked.end());
    // The requested ids come in reverse order, with a repeat, an id with a leading space, an
    // inbox, a node in the bin and an unknown id. Nodes are added in order, so "ids" is already in
    // id order.
    asked << ids.first() << QStringLiteral(" ") + ids[1] << inbox << binned << QStringLiteral("999999999");
    QStringList nodes, rows;
    for (const NodeItem& n : ReadNodeItems(db(), asked))
        nodes << QString::number(n.id);
    for (const FileListRow& r : ReadFileRows(db(), asked))
        rows << QString::number(r.id);
    // The tree shows an inbox folder; the list does not.
    EXPECT_EQ(nodes, ids + QStringList{inbox});
    EXPECT_EQ(rows, ids);
    // An empty id list gives an empty result without a query failing.
    EXPECT_TRUE(ReadNodeItems(db(), {}).isEmpty());
    EXPECT_TRUE(ReadFileRows(db(), {}).isEmpty());
}

// Instantiates every Nodes test for each supported database dialect.
ZEL_INSTANTIATE_DB_TEST(Nodes);

} // namespace
} // namespace zel::test
