// Mail rules: the evaluation table, the store operations of the rule editor, and what a receive run
// and the conversion make of a rule's actions, on both databases and against the mail test servers.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "StoreFixture.h"
#include "mail/MailAccounts.h"
#include "mail/MailRules.h"
#include "mail/MailSend.h"
#include "mail/ScriptedPop3.h"
#include "mail/TMail.h"
#include "mail/TMimeDecorder.h"
#include "mail/TMimeDecorderTrd.h"
#include "store/Content.h"
#include "store/RecycleBin.h"
#include "support/MailFakes.h"

using namespace zel;
using namespace zel::test;

namespace {

// Builds a condition row with an empty id. The keywords are packed by JoinRuleList, so {"a","b"}
// becomes ";;a;;b". The parameters come as relation, then include, while the row holds include
// before relation.
TMailRuleConditionRow cond(int type, const QStringList& keywords = {}, int relation = 0, int include = 0) {
    return {QString(), type, include, relation, JoinRuleList(keywords)};
}
// Builds an action row with an empty id; value is stored as the row's keyword.
TMailRuleActionRow act(int type, const QString& value = {}) {
    return {QString(), type, value};
}
// Conditions and actions listed in the order the loader gives them: type, highest first.
TMailRuleDef rule(int relation, QList<TMailRuleConditionRow> c, QList<TMailRuleActionRow> a) {
    TMailRuleDef r;
    r.relation = relation;
    r.enabled = true;
    // Sorting by type, highest first, gives evaluation the same order as rules read back by
    // LoadMailRules. This is why a forward runs before a delete in the same rule, and why
    // RuleIfAccount comes before RuleIfSubject.
    std::sort(c.begin(), c.end(), [](const auto& x, const auto& y) { return x.type > y.type; });
    std::sort(a.begin(), a.end(), [](const auto& x, const auto& y) { return x.type > y.type; });
    r.conditions = c;
    r.actions = a;
    return r;
}

// Fixed To and Cc values let the "to or cc" case match "boss@" through Cc. Passing {} as from
// gives an empty sender. The account defaults to "3", which the account cases depend on.
TRuleMessage msg(const QString& subject, const QString& from = QStringLiteral("Sender <s@x.org>"),
                 const QString& account = QStringLiteral("3")) {
    TRuleMessage m;
    m.subject = subject;
    m.from = from;
    m.to = QStringLiteral("me@x.org");
    m.cc = QStringLiteral("boss@x.org");
    m.setText(QStringLiteral("Invoice attached"));
    m.accountId = account;
    return m;
}

// Evaluation only reports this id back as the target; no folder is looked up, so any non-empty id
// serves.
const QString kMove = QStringLiteral("100");

// Each row evaluates a rule list against one message and checks the resulting target folder and
// discard flag. An empty target means no move was chosen.
TEST(MailRuleEvaluation, ConditionsAndActionsTable) {
    struct Case {
        const char* what;
        QList<TMailRuleDef> rules;
        TRuleMessage message;
        QString target; // expected target folder ("" none)
        // Defaults to false, so only the read-and-delete row has to spell out a drop.
        bool discard = false;
    };
    // Relation 0 on the rule means every condition must hold. Subject "x" with sender "z" fails.
    const TMailRuleDef subjectAndSender =
        rule(0, {cond(RuleIfSubject, {QStringLiteral("x")}), cond(RuleIfSender, {QStringLiteral("y")})},
             {act(RuleMoveTo, kMove)});
    // Relation 1 on the rule means one condition is enough.
    const TMailRuleDef subjectOrSender =
        rule(1, {cond(RuleIfSubject, {QStringLiteral("x")}), cond(RuleIfSender, {QStringLiteral("y")})},
             {act(RuleMoveTo, kMove)});
    // Keyword relation 0 requires every keyword to occur as a substring. Subject "ab" holds both
    // "a" and "b"; subject "a" alone misses "b".
    const TMailRuleDef abAll =
        rule(0, {cond(RuleIfSubject, {QStringLiteral("a"), QStringLiteral("b")}, 0)}, {act(RuleMoveTo, kMove)});
    // Keyword relation 1 requires any one keyword, so subject "b" matches.
    const TMailRuleDef abAny =
        rule(0, {cond(RuleIfSubject, {QStringLiteral("a"), QStringLiteral("b")}, 1)}, {act(RuleMoveTo, kMove)});
    // Include 1 negates the keyword test. With relation 1 it holds only when neither keyword
    // occurs: "zz" matches, "a" does not.
    const TMailRuleDef notAOrB =
        rule(0, {cond(RuleIfSubject, {QStringLiteral("a"), QStringLiteral("b")}, 1, 1)}, {act(RuleMoveTo, kMove)});
    // Include 1 with relation 0 fails only when both keywords occur, in any order. "ba" fails, "a"
    // alone matches.
    const TMailRuleDef notAAndB =
        rule(0, {cond(RuleIfSubject, {QStringLiteral("a"), QStringLiteral("b")}, 0, 1)}, {act(RuleMoveTo, kMove)});
    // The account id is compared whole, not as a substring: "3" matches "3" but not "30".
    const TMailRuleDef account3 = rule(0, {cond(RuleIfAccount, {QStringLiteral("3")})}, {act(RuleMoveTo, kMove)});
    // Mark read and delete together drop the message; the read mark is checked after the table.
    const TMailRuleDef readAndDelete = rule(0, {cond(RuleAllMail)}, {act(RuleMarkRead), act(RuleDelete)});
    // Listed after subjectAndSender in "later move wins": its target "200" replaces the earlier
    // "100".
    const TMailRuleDef laterMove = rule(0, {cond(RuleAllMail)}, {act(RuleMoveTo, QStringLiteral("200"))});
    // The text condition is tested against the body as set through setText, including non-ASCII
    // characters.
    const TMailRuleDef grussInText = rule(0, {cond(RuleIfText, {QStringLiteral("Grüße")})}, {act(RuleMoveTo, kMove)});
    const TMailRuleDef toOrCc = rule(0, {cond(RuleIfToOrCc, {QStringLiteral("boss@")})}, {act(RuleMoveTo, kMove)});
    // A rule with no conditions never matches, whatever its relation.
    const TMailRuleDef noConditions = rule(0, {}, {act(RuleMoveTo, kMove)});
    // An empty keyword list makes the condition false even with include 1, so negation does not
    // turn it true.
    const TMailRuleDef emptyList = rule(0, {cond(RuleIfSubject, {}, 0, 1)}, {act(RuleMoveTo, kMove)});
    const TMailRuleDef attachment = rule(0, {cond(RuleIfAttachment)}, {act(RuleMoveTo, kMove)});
    // setText replaces the "Invoice attached" body that msg sets.
    TRuleMessage withText = msg(QStringLiteral("hello"));
    withText.setText(QStringLiteral("Viele Grüße"));
    TRuleMessage withFile = msg(QStringLiteral("hello"));
    withFile.hasAttachment = true;

    const Case cases[] = {
        {"all: both match", {subjectAndSender}, msg(QStringLiteral("x"), QStringLiteral("y")), kMove},
        {"all: one is not enough", {subjectAndSender}, msg(QStringLiteral("x"), QStringLiteral("z")), {}},
        {"any: one is enough", {subjectOrSender}, msg(QStringLiteral("q"), QStringLiteral("y")), kMove},
        {"any: neither", {subjectOrSender}, msg(QStringLiteral("q"), QStringLiteral("z")), {}},
        {"keywords all: ab", {abAll}, msg(QStringLiteral("ab")), kMove},
        {"keywords all: a alone", {abAll}, msg(QStringLiteral("a")), {}},
        {"keywords any: b alone", {abAny}, msg(QStringLiteral("b")), kMove},
        {"isn't include a OR b: neither present", {notAOrB}, msg(QStringLiteral("zz")), kMove},
        {"isn't include a OR b: a present", {notAOrB}, msg(QStringLiteral("a")), {}},
        {"isn't include a AND b: a alone", {notAAndB}, msg(QStringLiteral("a")), kMove},
        {"isn't include a AND b: both", {notAAndB}, msg(QStringLiteral("ba")), {}},
        {"case matters", {abAll}, msg(QStringLiteral("AB")), {}},
        {"account 3 matches 3", {account3}, msg(QStringLiteral("s"), {}, QStringLiteral("3")), kMove},
        {"account 3 is not 30", {account3}, msg(QStringLiteral("s"), {}, QStringLiteral("30")), {}},
        {"read + delete drops", {readAndDelete}, msg(QStringLiteral("s")), {}, true},
        {"later move wins",
         {subjectAndSender, laterMove},
         msg(QStringLiteral("x"), QStringLiteral("y")),
         QStringLiteral("200")},
        {"body text, decoded", {grussInText}, withText, kMove},
        {"to or cc", {toOrCc}, msg(QStringLiteral("s")), kMove},
        {"no conditions never match", {noConditions}, msg(QStringLiteral("s")), {}},
        {"an empty keyword list is false, even negated", {emptyList}, msg(QStringLiteral("s")), {}},
        {"attachment: none", {attachment}, msg(QStringLiteral("s")), {}},
        {"attachment: one", {attachment}, withFile, kMove},
    };
    // Each expectation carries the case name, so a failure points at its row.
    for (const Case& c : cases) {
        const TRuleOutcome o = EvaluateMailRules(c.rules, c.message);
        EXPECT_EQ(o.targetFolder, c.target) << c.what;
        EXPECT_EQ(o.discard, c.discard) << c.what;
    }

    // A drop stops at once: a later rule's move does not happen; the read mark before it was set.
    const TRuleOutcome dropped = EvaluateMailRules({readAndDelete, laterMove}, msg(QStringLiteral("s")));
    EXPECT_TRUE(dropped.discard);
    EXPECT_TRUE(dropped.markRead);
    EXPECT_TRUE(dropped.targetFolder.isEmpty());
    // Forward and delete: the forward (type 3) comes before the drop (type 2) and stays.
    const TRuleOutcome forwarded = EvaluateMailRules(
        {rule(0, {cond(RuleAllMail)}, {act(RuleDelete), act(RuleForward, QStringLiteral("a@x; b@y;"))})},
        msg(QStringLiteral("s")));
    EXPECT_TRUE(forwarded.discard);
    // The forward list is split on ';'. Blanks around entries are trimmed and the trailing empty
    // entry is dropped: "a@x; b@y;" gives a@x and b@y.
    EXPECT_EQ(forwarded.forwardAddresses, (QStringList{QStringLiteral("a@x"), QStringLiteral("b@y")}));
    // Server actions.
    const TRuleOutcome left = EvaluateMailRules({rule(0, {cond(RuleAllMail)}, {act(RuleLeaveOnServer)})}, msg({}));
    EXPECT_TRUE(left.discard);
    EXPECT_EQ(left.server, RuleServerAction::LeaveOnServer);
    const TRuleOutcome deleted = EvaluateMailRules({rule(0, {cond(RuleAllMail)}, {act(RuleDeleteOnServer)})}, msg({}));
    EXPECT_EQ(deleted.server, RuleServerAction::DeleteOnServer);
    // The colour value "255" comes back as the integer 255. Copy targets are collected in a list,
    // not kept as a single folder.
    const TRuleOutcome coloured = EvaluateMailRules(
        {rule(0, {cond(RuleAllMail)}, {act(RuleColour, QStringLiteral("255")), act(RuleCopyTo, QStringLiteral("7"))})},
        msg({}));
    EXPECT_EQ(coloured.colour, 255);
    EXPECT_EQ(coloured.copyFolders, QStringList{QStringLiteral("7")});
}

// JoinRuleList trims each entry, drops empty ones and puts ";;" before each. SplitRuleList
// reverses this and skips blank entries. SplitForwardList splits on a single ';' and drops
// empties.
TEST(MailRuleEvaluation, ListForms) {
    EXPECT_EQ(JoinRuleList({QStringLiteral(" a "), QString(), QStringLiteral("b c")}), QStringLiteral(";;a;;b c"));
    EXPECT_EQ(SplitRuleList(QStringLiteral(";;a;; ;;b c;;")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b c")}));
    // An empty string gives an empty list, which is why the empty-list case above stays false.
    EXPECT_TRUE(SplitRuleList(QString()).isEmpty());
    EXPECT_EQ(SplitForwardList(QStringLiteral("Ann; b@y;;")),
              (QStringList{QStringLiteral("Ann"), QStringLiteral("b@y")}));
}

// The text a document shows, as "If Mail Text " tests it: markup and scripts are not text,
// entities are, and an encoded subject is tested decoded.
TEST(MailRuleEvaluation, MessageTextIsWhatTheDocumentShows) {
    // The raw message has encoded-word From and Subject headers and an HTML body holding style,
    // script, inline markup and an entity.
    TMimeDecorder d;
    d.decode("From: =?utf-8?Q?J=C3=BCrgen?= <j@x.org>\r\nTo: me@x.org\r\nSubject: =?utf-8?B?R3LDvMOfZQ==?=\r\n"
             "Content-Type: text/html; charset=utf-8\r\n\r\n<html><head><style>p{}</style></head><body><b>Rech</b>nung "
             "&amp; Co<script>secret()</script></body></html>\r\n");
    // RuleMessageOf builds the rule view of the decoded message, tagged with account "1".
    const TRuleMessage m = RuleMessageOf(d, QStringLiteral("1"));
    EXPECT_EQ(m.subject, QStringLiteral("Grüße"));
    EXPECT_TRUE(m.from.startsWith(QStringLiteral("Jürgen"))) << m.from.toStdString();
    // Inline tags add no space, so "<b>Rech</b>nung" reads as one word, and "&amp;" becomes "&".
    EXPECT_TRUE(m.text().contains(QStringLiteral("Rechnung & Co"))) << m.text().toStdString();
    EXPECT_FALSE(m.text().contains(QStringLiteral("<b>")));
    // The contents of script and style elements are dropped, not just their tags.
    EXPECT_FALSE(m.text().contains(QStringLiteral("secret")));
    EXPECT_FALSE(m.text().contains(QStringLiteral("p{}")));

    struct Case {
        const char* html;
        QString shown;
    };
    // Expected shown texts. Decimal and hex numeric entities both give the same letter, and a
    // non-breaking space folds with the space before it. Comments vanish, while <br> and a closing
    // cell each give a line break. A '>' inside a quoted attribute does not end the tag. A bare
    // "<", an unknown entity and a lone "&" stay as text. Head contents and uppercase SCRIPT are
    // hidden, and an unclosed tag at the end is dropped with the trailing space.
    const Case cases[] = {
        {"<p>a &lt;b&gt; &#252;&#xFC; &nbsp;x</p>", QStringLiteral("a <b> \u00fc\u00fc x")},
        {"<body>one<!-- hidden --> two<br>three</body>", QStringLiteral("one two\nthree")},
        {"<td title='a>b'>cell</td>1 < 2 &unknown; &", QStringLiteral("cell\n1 < 2 &unknown; &")},
        {"<head><title>T</title></head><body><SCRIPT>x()</SCRIPT>ok", QStringLiteral("ok")},
        {"<p>unclosed <b", QStringLiteral("unclosed")},
    };
    // HtmlShownTextFast is called directly here, without going through a decoded message.
    for (const Case& c : cases)
        EXPECT_EQ(HtmlShownTextFast(QString::fromUtf8(c.html)), c.shown) << c.html;
}

// The fixture runs on each database (see the instantiations at the end). It adds mail tables, an
// outbox and a sent folder on top of the store fixture.
class MailRulesTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // If the base setup skipped or failed there is no usable store, so nothing more is
        // created.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(EnsureMailTables(db()));
        // Forward actions put their copies in the outbox, so it must exist before any conversion
        // runs.
        ASSERT_TRUE(EnsureSystemFolder(db(), QStringLiteral("outbox"), QStringLiteral("Outbox")));
        ASSERT_TRUE(EnsureSystemFolder(db(), QStringLiteral("sendbox"), QStringLiteral("Sent")));
        // Kept as a string so it can be passed to children() like any other folder id.
        outbox_ = QString::number(OutboxFolderId(db()));
    }

    // Registers a POP3 account at localhost with TLS and the CA file from the environment. Port 0
    // is for tests that never connect. Each account gets its own inbox folder under the root "0".
    // An insert failure is reported with the database error, but the registration is still
    // returned.
    TMailReg account(const QString& name, const QString& user, const QString& address, int port = 0,
                     const QString& login = {}) {
        TMailReg r;
        r.name = name;
        r.mailAddress = address;
        r.pop3 = QStringLiteral("127.0.0.1");
        r.pop3Port = port;
        r.popAccount = login;
        r.popPassword = QStringLiteral("secret");
        r.rememberPassword = true;
        r.pop3Tls = MailTls::Tls;
        r.caFile = qEnvironmentVariable("ZEL_TEST_MAIL_CA");
        r.smtp = QStringLiteral("127.0.0.1");
        r.incomingId = add(QStringLiteral("0"), QStringLiteral("Inbox of ") + name);
        EXPECT_FALSE(InsertAccount(db(), r, user).isEmpty()) << db().lastError().toStdString();
        return r;
    }

    // A stored rule of user: conditions and actions as given.
    QString storeRule(const QString& user, const TMailRuleDef& def, bool enabled = true) {
        // Saving takes two steps. InsertMailRule creates the rule row under the placeholder name
        // "r". SaveMailRule then writes the conditions, actions and enabled flag under the new id.
        TMailRuleDef r = def;
        r.id = InsertMailRule(db(), user, QStringLiteral("r"));
        EXPECT_FALSE(r.id.isEmpty()) << db().lastError().toStdString();
        // This overrides the true that rule() always sets, so a disabled rule can be stored.
        r.enabled = enabled;
        EXPECT_TRUE(SaveMailRule(db(), r)) << db().lastError().toStdString();
        return r.id;
    }

    // Captions are sorted, so checks do not depend on the order in which messages were filed.
    QStringList children(const QString& folder) {
        QStringList out;
        for (const NodeItem& n : ListChildren(db(), folder))
            out << n.caption;
        out.sort();
        return out;
    }
    // Runs a single-value query, such as a count, and returns it as an int.
    int rows(const QString& sql) { return db().scalar(sql).toInt(); }

    // Builds a minimal CRLF message. extraHeaders goes just before Subject and must end in CRLF
    // itself. The subject becomes the stored caption that children() returns.
    static QByteArray message(const QByteArray& subject, const QByteArray& body = "hello",
                              const QByteArray& extraHeaders = {}) {
        return "From: Sender <sender@example.org>\r\nTo: alice@example.org\r\n" + extraHeaders + "Subject: " + subject +
               "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
    }

    QString outbox_;
};

// Of the three stored rules only the first is enabled and owned by the account's user;
// LoadMailRules must return that one alone.
TEST_P(MailRulesTest, OnlyTheOwnersEnabledRulesAreLoadedAndTheStoreRoundTrips) {
    TuserReg bob;
    bob.code = QStringLiteral("bob");
    bob.name = QStringLiteral("Bob");
    // Bob is a second user. His all-mail delete rule must not reach admin's account.
    ASSERT_GT(AddUser(db(), bob), 0);
    const TMailReg mine = account(QStringLiteral("Mine"), QStringLiteral("admin"), QStringLiteral("me@x.org"));
    const QString target = add(QStringLiteral("0"), QStringLiteral("Target"));
    // Any-condition rule with a negated any-keyword subject test, stored as ";;a;;b", plus an
    // account condition naming this account.
    const QString own = storeRule(
        QStringLiteral("admin"),
        rule(1, {cond(RuleIfSubject, {QStringLiteral("a"), QStringLiteral("b")}, 1, 1), cond(RuleIfAccount, {mine.id})},
             {act(RuleMoveTo, target), act(RuleColour, QStringLiteral("255"))}));
    storeRule(QStringLiteral("admin"), rule(0, {cond(RuleAllMail)}, {act(RuleDelete)}), false); // disabled
    storeRule(QStringLiteral("bob"), rule(0, {cond(RuleAllMail)}, {act(RuleDelete)}));          // another user's

    // Rules are loaded by account id. The disabled rule and bob's rule are left out.
    const QList<TMailRuleDef> loaded = LoadMailRules(db(), mine.id);
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].id, own);
    ASSERT_EQ(loaded[0].conditions.size(), 2);
    EXPECT_EQ(loaded[0].conditions[0].type, RuleIfAccount); // highest type first
    // After sorting, the subject condition is the second row, so index 1 holds the negated keyword
    // test.
    EXPECT_EQ(loaded[0].conditions[1].include, 1);
    EXPECT_EQ(loaded[0].conditions[1].relation, 1);
    EXPECT_EQ(loaded[0].conditions[1].keyword, QStringLiteral(";;a;;b"));
    ASSERT_EQ(loaded[0].actions.size(), 2);
    // RuleColour sorts ahead of RuleMoveTo among the actions.
    EXPECT_EQ(loaded[0].actions[0].type, RuleColour);

    // Editing: a condition unticked goes, a changed value is written in place, one row per type.
    TMailRuleDef edited = ReadMailRule(db(), own);
    // The subject condition's id is kept to show that the save updates that row in place and does
    // not replace it.
    const QString conditionId = edited.conditions[1].id;
    // Dropping the account condition from the list makes SaveMailRule delete its row.
    edited.conditions = {edited.conditions[1]};
    edited.conditions[0].keyword = JoinRuleList({QStringLiteral("c")});
    // The surrounding spaces are trimmed on save, as the read-back shows.
    edited.name = QStringLiteral("  Renamed  ");
    ASSERT_TRUE(SaveMailRule(db(), edited)) << db().lastError().toStdString();
    const TMailRuleDef again = ReadMailRule(db(), own);
    EXPECT_EQ(again.name, QStringLiteral("Renamed"));
    ASSERT_EQ(again.conditions.size(), 1);
    EXPECT_EQ(again.conditions[0].id, conditionId);
    EXPECT_EQ(again.conditions[0].keyword, QStringLiteral(";;c"));
    // ListUserMailRules includes admin's disabled rule, so two are listed, while bob's rule is
    // not.
    EXPECT_EQ(ListUserMailRules(db(), QStringLiteral("admin")).size(), 2);

    // Over-long values are refused, with nothing written, alike on both databases.
    TMailRuleDef tooLong = again;
    // A 300-character keyword is refused. The earlier ";;c" is still read back, so a refused save
    // writes nothing.
    tooLong.conditions[0].keyword = JoinRuleList({QString(300, u'k')});
    EXPECT_FALSE(SaveMailRule(db(), tooLong));
    EXPECT_EQ(ReadMailRule(db(), own).conditions[0].keyword, QStringLiteral(";;c"));
    tooLong = again;
    // A 101-character name is refused as well.
    tooLong.name = QString(101, u'n');
    EXPECT_FALSE(SaveMailRule(db(), tooLong));

    // Deleting removes the rule along with its condition and action rows, as the counts show.
    ASSERT_TRUE(DeleteMailRule(db(), own));
    bool found = true;
    // found is set to false when the id no longer exists.
    ReadMailRule(db(), own, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(rows(QStringLiteral("select count(*) from mailRuleCondition where ruleid=") + own), 0);
    EXPECT_EQ(rows(QStringLiteral("select count(*) from mailRuleAction where ruleid=") + own), 0);
}

// What the conversion does with the outcome: move, copy, colour, read mark, drop; a gone or binned
// folder never hides mail.
TEST_P(MailRulesTest, ConversionFilesColoursMarksAndDrops) {
    // Three rules are stored. "plan" moves, copies, colours and marks read; "lost" targets a
    // binned folder; text "Gewinn" marks read then drops.
    const TMailReg a = account(QStringLiteral("A"), QStringLiteral("admin"), QStringLiteral("me@x.org"));
    const QString projects = add(QStringLiteral("0"), QStringLiteral("Projects"));
    const QString copies = add(QStringLiteral("0"), QStringLiteral("Copies"));
    const QString binned = add(QStringLiteral("0"), QStringLiteral("Binned"));
    // The folder is sent to the recycle bin before the rules are stored, so its rule targets a
    // binned node.
    ASSERT_TRUE(MoveNodeToBin(db(), binned, true));
    storeRule(QStringLiteral("admin"), rule(0, {cond(RuleIfSubject, {QStringLiteral("plan")})},
                                            {act(RuleMoveTo, projects), act(RuleCopyTo, copies),
                                             act(RuleColour, QStringLiteral("255")), act(RuleMarkRead)}));
    storeRule(QStringLiteral("admin"), rule(0, {cond(RuleIfSubject, {QStringLiteral("lost")})},
                                            {act(RuleMoveTo, binned), act(RuleCopyTo, binned)}));
    storeRule(QStringLiteral("admin"),
              rule(0, {cond(RuleIfText, {QStringLiteral("Gewinn")})}, {act(RuleMarkRead), act(RuleDelete)}));

    // Four raw messages are queued to the spool of the account's inbox; a positive return means
    // they were queued. The body literal is split because 'e' is a hex digit and would otherwise
    // extend the \x escape.
    for (const QByteArray& raw : {message("plan"), message("lost"),
                                  message("spam", "Gro\xc3\x9f"
                                                  "er Gewinn"),
                                  message("other")})
        ASSERT_GT(QueueIncomingMessage(db(), raw, a.incomingId, a, QStringLiteral("I")), 0);
    // Background decoding must finish before the spool is drained. Draining applies the rules, and
    // the spool is empty afterwards.
    TMimeDecorderTrd::waitIdle();
    DrainMailSpool(db());

    EXPECT_EQ(rows(QStringLiteral("select count(*) from zel_mailspool")), 0);
    EXPECT_EQ(children(projects), QStringList{QStringLiteral("plan")});
    EXPECT_EQ(children(copies), QStringList{QStringLiteral("plan")});
    // The binned target is passed over: "lost" stays in the inbox; the dropped "spam" is nowhere.
    EXPECT_EQ(children(a.incomingId), (QStringList{QStringLiteral("lost"), QStringLiteral("other")}));
    EXPECT_EQ(rows(QStringLiteral("select count(*) from info where caption='spam'")), 0);
    // Neither the move nor the copy put anything into the binned folder.
    EXPECT_EQ(rows(QStringLiteral("select count(*) from info where parentnode=") + binned), 0);
    // Both the moved original and the copy carry the colour 255 and the read mark "Y".
    for (const QString& folder : {projects, copies}) {
        const QString node = QString::number(ListChildren(db(), folder).value(0).id);
        EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("fontcolor"), node), QStringLiteral("255"));
        EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("readtype"), node), QStringLiteral("Y"));
    }
    // Neither message left in the inbox had a mark-read action, so whichever comes second is
    // unread.
    const QString other = QString::number(ListChildren(db(), a.incomingId).value(1).id);
    EXPECT_NE(column(QStringLiteral("info"), QStringLiteral("readtype"), other), QStringLiteral("Y"));
}

// Forwarding: the copy in the outbox names the forward addresses without the account's own, carries
// the loop header when sent, and a message that comes back with this account's loop header is not
// forwarded again. Forward and delete still forwards.
TEST_P(MailRulesTest, ForwardedCopiesCarryTheLoopHeaderAndAreNotForwardedTwice) {
    const TMailReg a = account(QStringLiteral("A"), QStringLiteral("admin"), QStringLiteral("a@x.org"));
    storeRule(QStringLiteral("admin"), rule(0, {cond(RuleIfSubject, {QStringLiteral("fw")})},
                                            {act(RuleForward, QStringLiteral("Other <b@x.org>;A@X.org;b@x.org;"))}));
    storeRule(QStringLiteral("admin"), rule(0, {cond(RuleIfSubject, {QStringLiteral("gone")})},
                                            {act(RuleForward, QStringLiteral("c@x.org;")), act(RuleDelete)}));
    ASSERT_GT(QueueIncomingMessage(db(), message("fw one"), a.incomingId, a, QStringLiteral("I")), 0);
    // The X-Zel-Loop header names this account's own address, so the forward rule does not fire
    // for this message.
    ASSERT_GT(QueueIncomingMessage(db(), message("fw back", "x", "X-Zel-Loop: a@x.org\r\n"), a.incomingId, a,
                                   QStringLiteral("I")),
              0);
    ASSERT_GT(QueueIncomingMessage(db(), message("gone"), a.incomingId, a, QStringLiteral("I")), 0);
    TMimeDecorderTrd::waitIdle();
    DrainMailSpool(db());

    // "gone" was dropped after forwarding, so only the two "fw" messages are in the inbox.
    EXPECT_EQ(children(a.incomingId), (QStringList{QStringLiteral("fw back"), QStringLiteral("fw one")}));
    // The outbox holds forward copies of "fw one" and "gone" only, not of "fw back".
    EXPECT_EQ(children(outbox_), (QStringList{QStringLiteral("fw one"), QStringLiteral("gone")}));
    for (const NodeItem& n : ListChildren(db(), outbox_)) {
        const QString node = QString::number(n.id);
        // GetMailId maps the outbox node to its mail row, whose mailaddress column holds the
        // recipients.
        const QString to = column(QStringLiteral("mail"), QStringLiteral("mailaddress"), GetMailId(db(), node));
        EXPECT_EQ(to,
                  n.caption == QStringLiteral("gone") ? QStringLiteral("c@x.org") : QStringLiteral("Other <b@x.org>"));
        PreparedMail m;
        QString error;
        // PrepareMail reads the stored copy back; its loop addresses must be the forwarding
        // account's address.
        ASSERT_TRUE(PrepareMail(db(), node, m, &error)) << error.toStdString();
        EXPECT_EQ(m.loopAddresses, QStringList{QStringLiteral("a@x.org")});
        TSmtpCli cli;
        // The composed message must carry the loop header, so a copy that returns to this account
        // is recognised.
        ComposeMail(cli, m, true);
        EXPECT_TRUE(cli.BuildMessage().contains("\r\nX-Zel-Loop: a@x.org\r\n"));
    }
}

// Runs receive tests against real POP3 servers and a maildir tree found through environment
// variables.
class MailRulesServerTest : public MailRulesTest {
protected:
    // Tests run only when a POP3 port is configured. Under CI a missing server is a failure rather
    // than a silent skip.
    bool servers() {
        if (!qEnvironmentVariable("ZEL_TEST_POP3_PORT").isEmpty()) return true;
        if (!qEnvironmentVariable("CI").isEmpty()) ADD_FAILURE() << "the mail test servers are not running under CI";
        return false;
    }
    // Each user's mailbox is <ZEL_TEST_MAILDIR>/<user>/Maildir.
    QString maildir(const char* user) {
        return qEnvironmentVariable("ZEL_TEST_MAILDIR") + u'/' + QString::fromUtf8(user) + QStringLiteral("/Maildir");
    }
    // Empties new, cur and tmp, and also removes the server's own files beginning "dovecot" in the
    // mailbox, so no state from earlier runs remains.
    void clearMaildir(const char* user) {
        for (const char* sub : {"new", "cur", "tmp"}) {
            QDir d(maildir(user) + u'/' + QString::fromUtf8(sub));
            for (const QString& f : d.entryList(QDir::Files))
                d.remove(f);
        }
        for (const QString& f : QDir(maildir(user)).entryList({QStringLiteral("dovecot*")}, QDir::Files))
            QFile::remove(maildir(user) + u'/' + f);
    }
    // Writes a message straight into new/. The name is unique from the current time and a counter.
    // The file is opened to group and others so the server can read, rename and remove it.
    void deliver(const char* user, const QByteArray& raw) {
        static int n = 0;
        QFile f(maildir(user) + QStringLiteral("/new/%1.%2.rules").arg(QDateTime::currentMSecsSinceEpoch()).arg(++n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(raw);
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                         QFileDevice::WriteOther | QFileDevice::ReadGroup | QFileDevice::WriteGroup);
    }
    // Counts the messages still held on the server, both unread (new) and seen (cur).
    int onServer(const char* user) {
        return int(QDir(maildir(user) + QStringLiteral("/new")).entryList(QDir::Files).size() +
                   QDir(maildir(user) + QStringLiteral("/cur")).entryList(QDir::Files).size());
    }
    // Messages the POP3 server handed out (RETR) to user, from its log of sessions.
    int retrieved(const char* user) {
        // Returns -1 when the log cannot be read, and callers then skip the count check.
        QFile log(qEnvironmentVariable("ZEL_TEST_MAIL_DIR") + QStringLiteral("/dovecot/dovecot.log"));
        if (!log.open(QIODevice::ReadOnly)) return -1;
        int n = 0;
        // Sums the retr count from every session line of this user: a line with "pop3(alice)" and
        // "retr=2/" adds 2.
        const QRegularExpression re(QStringLiteral("pop3\\(%1\\).*retr=(\\d+)/").arg(QString::fromUtf8(user)));
        for (const QString& line : QString::fromUtf8(log.readAll()).split(u'\n')) {
            const auto m = re.match(line);
            if (m.hasMatch()) n += m.captured(1).toInt();
        }
        return n;
    }
    // Runs one receive-only pass for admin and the named account, with a 10 s timeout. It waits
    // for the thread and then for background decoding, so stored mail is final when results
    // return.
    QList<TMail::Result> receive(const QString& accountName) {
        TMail run(db().connectionString(), TMail::ReceiveOnly, QStringLiteral("admin"), accountName);
        run.setTimeoutMs(10000);
        run.start();
        run.wait();
        TMimeDecorderTrd::waitIdle();
        return run.results();
    }
    // Formats per-account results as "name OK|ERROR text", one line each, for failure messages.
    static std::string describe(const QList<TMail::Result>& results) {
        std::string s;
        for (const TMail::Result& r : results)
            s += (r.account + (r.ok ? QStringLiteral(" OK ") : QStringLiteral(" ERROR ")) + r.text + u'\n')
                     .toStdString();
        return s;
    }
};

// "Don't download" leaves the message on the server, never stored and fetched once over two runs;
// "Delete Mail on mail server" removes it there even from an account that keeps copies.
TEST_P(MailRulesServerTest, ServerRulesLeaveOrDeleteWithoutStoring) {
    if (!servers()) GTEST_SKIP() << "no mail test servers";
    clearMaildir("alice");
    deliver("alice", message("keep me"));
    deliver("alice", message("purge me"));
    deliver("alice", message("normal"));
    TMailReg a = account(QStringLiteral("Alice"), QStringLiteral("admin"), QStringLiteral("alice@example.org"),
                         qEnvironmentVariableIntValue("ZEL_TEST_POP3S_PORT"), QStringLiteral("alice"));
    // The account keeps copies on the server, so "normal" stays there; "purge me" must still be
    // deleted by its rule.
    a.keepOnServer = true;
    ASSERT_TRUE(UpdateAccount(db(), a, a.id));
    storeRule(QStringLiteral("admin"),
              rule(0, {cond(RuleIfSubject, {QStringLiteral("keep")})}, {act(RuleLeaveOnServer)}));
    storeRule(QStringLiteral("admin"),
              rule(0, {cond(RuleIfSubject, {QStringLiteral("purge")})}, {act(RuleDeleteOnServer)}));
    // Taken before receiving, so only this test's retrievals are counted.
    const int before = retrieved("alice");

    auto r = receive(QStringLiteral("Alice"));
    EXPECT_EQ(children(a.incomingId), QStringList{QStringLiteral("normal")}) << describe(r);
    EXPECT_EQ(onServer("alice"), 2); // "keep me" and the kept copy of "normal"
    // The second run stores nothing new and leaves both server messages in place.
    r = receive(QStringLiteral("Alice"));
    EXPECT_EQ(children(a.incomingId), QStringList{QStringLiteral("normal")}) << describe(r);
    EXPECT_EQ(onServer("alice"), 2);
    EXPECT_EQ(rows(QStringLiteral("select count(*) from zel_mailspool")), 0);
    // First run: three messages; second run: none (both on the server are known).
    if (before >= 0) {
        EXPECT_EQ(retrieved("alice") - before, 3);
    }
}

// Accounts A and B forward to each other: each forwards the message once, the loop ends.
TEST_P(MailRulesServerTest, TwoAccountsForwardingToEachOtherForwardOnce) {
    if (!servers()) GTEST_SKIP() << "no mail test servers";
    clearMaildir("alice");
    clearMaildir("bob");
    const int port = qEnvironmentVariableIntValue("ZEL_TEST_POP3S_PORT");
    const TMailReg a = account(QStringLiteral("A"), QStringLiteral("admin"), QStringLiteral("alice@example.org"), port,
                               QStringLiteral("alice"));
    const TMailReg b = account(QStringLiteral("B"), QStringLiteral("admin"), QStringLiteral("bob@example.org"), port,
                               QStringLiteral("bob"));
    // Each account forwards everything it receives to the other account's address.
    storeRule(QStringLiteral("admin"),
              rule(0, {cond(RuleIfAccount, {a.id})}, {act(RuleForward, QStringLiteral("bob@example.org;"))}));
    storeRule(QStringLiteral("admin"),
              rule(0, {cond(RuleIfAccount, {b.id})}, {act(RuleForward, QStringLiteral("alice@example.org;"))}));
    FakeSmtp smtp;
    const quint16 smtpPort = smtp.start();
    // Sends everything in the outbox for one account through the fake SMTP server and returns how
    // many messages went out.
    auto sendAll = [&](const TMailReg& from) {
        SendRun run(db());
        SmtpAccount s;
        s.name = from.name;
        s.mailAddress = from.mailAddress;
        s.smtpHost = QStringLiteral("127.0.0.1");
        s.smtpPort = smtpPort;
        s.directSend = false;
        EXPECT_TRUE(SendAccount(run, s));
        return run.sentCount;
    };
    // What the fake server took goes to the mailbox it was addressed to.
    int handed = 0;
    // handed remembers how many captured messages were already delivered, so each is routed once.
    auto route = [&] {
        const QList<QByteArray> sent = smtp.messages();
        for (; handed < sent.size(); ++handed) {
            const QByteArray& m = sent[handed];
            // The recipient is read from the To line; anything not addressed to bob@ goes to
            // alice.
            const qsizetype to = m.indexOf("\r\nTo: ");
            const QByteArray toLine = m.mid(to, m.indexOf("\r\n", to + 2) - to);
            deliver(toLine.contains("bob@") ? "bob" : "alice", m);
        }
    };
    deliver("alice", message("hello"));
    int forwards = 0;
    // Four rounds give room for an extra forward, which would raise the count above 2.
    for (int round = 0; round < 4; ++round) {
        receive(QStringLiteral("A"));
        receive(QStringLiteral("B"));
        forwards += sendAll(a) + sendAll(b);
        route();
    }
    smtp.stop();
    EXPECT_EQ(forwards, 2); // A to B, then B back to A; A does not forward its own forward again
    // A's inbox holds the original and B's forward back; B's holds A's forward.
    EXPECT_EQ(ListChildren(db(), a.incomingId).size(), 2);
    EXPECT_EQ(ListChildren(db(), b.incomingId).size(), 1);
    // Both mailboxes end empty, because every message was fetched and removed from the server.
    EXPECT_EQ(onServer("alice") + onServer("bob"), 0);
}

// --- Two processes saving rules of one account at once -------------------------------------------

// The two sets the writers save, told apart by every field: a rule read back is one of them whole.
TMailRuleDef writerSet(const QString& which, const QString& accountId, const QString& folder) {
    // Both sets start with an account condition for the shared account, so LoadMailRules for that
    // account returns every rule built from them.
    if (which == QStringLiteral("A"))
        return rule(0,
                    {cond(RuleIfAccount, {accountId}), cond(RuleIfSubject, {QStringLiteral("alpha")}),
                     cond(RuleIfSender, {QStringLiteral("a@x.org"), QStringLiteral("aa@x.org")}, 1)},
                    {act(RuleMoveTo, folder), act(RuleColour, QStringLiteral("1"))});
    return rule(1,
                {cond(RuleIfAccount, {accountId}), cond(RuleIfText, {QStringLiteral("beta")}, 0, 1),
                 cond(RuleIfToOrCc, {QStringLiteral("b@x.org")})},
                {act(RuleColour, QStringLiteral("2")), act(RuleMarkRead)});
}

// Flattens a rule to its relation and every condition and action field, leaving out ids, in stored
// order. For example, one action of type 9 with value "2" gives "…|a9/2". Two rules with equal
// shapes have the same content.
QString shape(const TMailRuleDef& r) {
    QStringList out{QString::number(r.relation)};
    for (const TMailRuleConditionRow& c : r.conditions)
        out << QStringLiteral("c%1/%2/%3/%4").arg(c.type).arg(c.include).arg(c.relation).arg(c.keyword);
    for (const TMailRuleActionRow& a : r.actions)
        out << QStringLiteral("a%1/%2").arg(a.type).arg(a.keyword);
    return out.join(u'|');
}

// Run by the test below in processes of its own (skipped otherwise): saves one shared rule with its
// set again and again, and adds five rules of its own, from when the go file appears until the stop
// file does (both writers are then in the middle of a save).
TEST(MailRuleWriterProcess, SavesItsSet) {
    // The job has six lines: connection string, shared rule id, writer "A" or "B", account id,
    // target folder, and the path prefix of the go and stop files.
    const QStringList job = qEnvironmentVariable("ZEL_TEST_RULE_WRITER").split(u'\n');
    // Without the job variable this test is skipped, so a normal test run does not act as a
    // writer.
    if (job.size() != 6) GTEST_SKIP() << "started by MailRulesTest.ProcessesSavingRulesAtOnceKeepEachSetWhole";
    const QString &connection = job[0], &shared = job[1], &which = job[2], &accountId = job[3], &folder = job[4],
                  &go = job[5];
    Database db;
    ASSERT_TRUE(db.open(connection)) << db.lastError().toStdString();
    // Waits up to 3000 × 5 ms, about 15 s, for the go file.
    for (int i = 0; i < 3000 && !QFile::exists(go + QStringLiteral(".go")); ++i)
        QThread::msleep(5);
    // At least five rounds always run. After that, saving continues until the stop file appears or
    // 5000 rounds pass.
    for (int round = 0; round < 5 || (round < 5000 && !QFile::exists(go + QStringLiteral(".stop"))); ++round) {
        TMailRuleDef r = writerSet(which, accountId, folder);
        // Every round overwrites the shared rule with this writer's whole set, racing the other
        // writer.
        r.id = shared;
        r.name = QStringLiteral("shared ") + which;
        ASSERT_TRUE(SaveMailRule(db, r)) << db.lastError().toStdString();
        // The first five rounds also add a rule of its own, five per writer and run.
        if (round < 5) {
            TMailRuleDef own = writerSet(which, accountId, folder);
            own.name = QStringLiteral("own ") + which;
            own.id = InsertMailRule(db, QStringLiteral("admin"), own.name);
            ASSERT_FALSE(own.id.isEmpty()) << db.lastError().toStdString();
            ASSERT_TRUE(SaveMailRule(db, own)) << db.lastError().toStdString();
        }
    }
}

TEST_P(MailRulesTest, ProcessesSavingRulesAtOnceKeepEachSetWhole) {
    const TMailReg a = account(QStringLiteral("Shared"), QStringLiteral("admin"), QStringLiteral("me@x.org"));
    const QString folder = add(QStringLiteral("0"), QStringLiteral("Filed"));
    const QString expected[] = {shape(writerSet(QStringLiteral("A"), a.id, folder)),
                                shape(writerSet(QStringLiteral("B"), a.id, folder))};
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Resolves the running test binary so it can start copies of itself as writers.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    // Each of three rounds gets a fresh shared rule, which starts with set A.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const QString shared = storeRule(QStringLiteral("admin"), writerSet(QStringLiteral("A"), a.id, folder));
        const QString go = tmp.path() + QStringLiteral("/go%1").arg(round);
        std::vector<std::unique_ptr<QProcess>> writers;
        for (const QString& which : {QStringLiteral("A"), QStringLiteral("B")}) {
            auto p = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("ZEL_TEST_RULE_WRITER"),
                       QStringList{db().connectionString(), shared, which, a.id, folder, go}.join(u'\n'));
            p->setProcessEnvironment(env);
            p->setProcessChannelMode(QProcess::MergedChannels);
            // The filter runs only the writer test in each child process.
            p->start(self, {QStringLiteral("--gtest_filter=MailRuleWriterProcess.SavesItsSet")});
            ASSERT_TRUE(p->waitForStarted()) << p->errorString().toStdString();
            writers.push_back(std::move(p));
        }
        // Creating the go file releases both writers together. The stop file 500 ms later ends
        // them mid-save.
        QFile(go + QStringLiteral(".go")).open(QIODevice::WriteOnly); // both start saving together
        QThread::msleep(500);
        QFile(go + QStringLiteral(".stop")).open(QIODevice::WriteOnly);
        for (auto& p : writers) {
            ASSERT_TRUE(p->waitForFinished(120000));
            const QByteArray out = p->readAll();
            EXPECT_EQ(p->exitCode(), 0) << out.toStdString();
            // Both the pass line and the exit code are checked, so a skipped or failed writer
            // counts as a failure.
            EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
        }
        // The shared rule is one writer's set, whole: no row of the other, none twice.
        const TMailRuleDef r = ReadMailRule(db(), shared);
        // The name shows which writer saved last. Any other name means the rule was mixed.
        const int is = r.name == QStringLiteral("shared A") ? 0 : r.name == QStringLiteral("shared B") ? 1 : -1;
        ASSERT_NE(is, -1) << r.name.toStdString();
        EXPECT_EQ(shape(r).toStdString(), expected[is].toStdString());
        // The row counts in the tables equal the rows read back, so no stray or duplicate rows
        // remain under the shared id.
        EXPECT_EQ(rows(QStringLiteral("select count(*) from mailRuleCondition where ruleid=") + shared),
                  r.conditions.size());
        EXPECT_EQ(rows(QStringLiteral("select count(*) from mailRuleAction where ruleid=") + shared), r.actions.size());
    }
    // Every rule the writers added is whole, and each one's rows are its own.
    int own = 0;
    for (const TMailRuleDef& listed : ListUserMailRules(db(), QStringLiteral("admin"))) {
        if (!listed.name.startsWith(QStringLiteral("own "))) continue;
        ++own;
        const TMailRuleDef r = ReadMailRule(db(), listed.id);
        EXPECT_EQ(shape(r), expected[r.name == QStringLiteral("own A") ? 0 : 1]) << r.name.toStdString();
    }
    // 3 rounds × 2 writers × 5 own rules = 30.
    EXPECT_EQ(own, 3 * 2 * 5);
    // No rule may hold two condition rows, or two action rows, of the same type.
    EXPECT_EQ(rows(QStringLiteral("select count(*) from (select ruleid,type from mailRuleCondition group by "
                                  "ruleid,type having count(*)>1) d")),
              0);
    EXPECT_EQ(
        rows(QStringLiteral(
            "select count(*) from (select ruleid,type from mailRuleAction group by ruleid,type having count(*)>1) d")),
        0);
    // What the conversion loads for the account: the shared rules and the added ones, all whole.
    const QList<TMailRuleDef> loaded = LoadMailRules(db(), a.id);
    // 3 shared rules plus the 30 own rules, all bound to the shared account.
    EXPECT_EQ(loaded.size(), 3 + own);
    for (const TMailRuleDef& r : loaded) {
        EXPECT_TRUE(shape(r) == expected[0] || shape(r) == expected[1]) << r.name.toStdString();
    }
}

} // namespace

// Instantiates each parameterized test once for every supported database.
ZEL_INSTANTIATE_DB_TEST(MailRulesTest);
ZEL_INSTANTIATE_DB_TEST(MailRulesServerTest);
