// zel-cli mail rules as processes of their own on both databases: what "add" writes is what the
// store reads back, bad parts store nothing, another user's rules are out of reach.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "support/CliKbTest.h"

using namespace zel;
using namespace zel::test;

namespace {

// Runs zel-cli as separate processes against a knowledge base, once per database dialect.
class MailRulesCli : public CliKbTest {
protected:
    // Runs "--json mail rules list" and parses its stdout. Output that is not a JSON array parses
    // to an empty array, which callers see as a size of zero.
    QJsonArray listed() {
        return QJsonDocument::fromJson(ok({QStringLiteral("--json"), QStringLiteral("mail"), QStringLiteral("rules"),
                                           QStringLiteral("list")})
                                           .toUtf8())
            .array();
    }
    // Prefixes "mail rules add" to the given parts and returns the raw run, so callers can inspect
    // both the status and stderr.
    CliRun add(const QStringList& parts) {
        return cli(QStringList{QStringLiteral("mail"), QStringLiteral("rules"), QStringLiteral("add")} + parts);
    }
};

TEST_P(MailRulesCli, AddListAndDeleteGoThroughTheStore) {
    // A name, then "--any", then conditions ("~" and "=" forms, "!" to negate, a bare word), then
    // actions, either bare or with "=value".
    CliRun r = add({QStringLiteral("Reports"), QStringLiteral("--any"), QStringLiteral("subject~report;Bericht"),
                    QStringLiteral("!sender=spam@x.test"), QStringLiteral("attachment"), QStringLiteral("move-to=12"),
                    QStringLiteral("colour=255"), QStringLiteral("mark-read")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // On success, add prints the new rule's id, which must match the id that list reports.
    const QString first = r.out;
    r = add({QStringLiteral("Quiet"), QStringLiteral("--disabled"), QStringLiteral("all-mail"),
             QStringLiteral("forward=a@x.test;Ann"), QStringLiteral("leave-on-server")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QString second = r.out;

    // Both rules are listed, in the order they were added.
    QJsonArray rows = listed();
    ASSERT_EQ(rows.size(), 2);
    const QJsonObject a = rows[0].toObject(), b = rows[1].toObject();
    EXPECT_EQ(a.value(QStringLiteral("id")).toString(), first);
    EXPECT_EQ(a.value(QStringLiteral("name")).toString(), QStringLiteral("Reports"));
    EXPECT_EQ(a.value(QStringLiteral("enabled")).toString(), QStringLiteral("Y"));
    // "--any" is stored as "any". The second rule, added without it, reads back as "all".
    EXPECT_EQ(a.value(QStringLiteral("match")).toString(), QStringLiteral("any"));
    // Read back by type, highest first: attachment (7), subject (1), sender (0).
    EXPECT_EQ(a.value(QStringLiteral("conditions")).toString(),
              QStringLiteral("attachment subject~report;Bericht !sender=spam@x.test"));
    // Actions also come back in the store's own order, not the order they were given in.
    EXPECT_EQ(a.value(QStringLiteral("actions")).toString(), QStringLiteral("mark-read colour=255 move-to=12"));
    EXPECT_EQ(b.value(QStringLiteral("id")).toString(), second);
    EXPECT_EQ(b.value(QStringLiteral("enabled")).toString(), QStringLiteral("N"));
    EXPECT_EQ(b.value(QStringLiteral("match")).toString(), QStringLiteral("all"));
    EXPECT_EQ(b.value(QStringLiteral("conditions")).toString(), QStringLiteral("all-mail"));
    EXPECT_EQ(b.value(QStringLiteral("actions")).toString(), QStringLiteral("leave-on-server forward=a@x.test;Ann"));

    // ok() runs the delete. The list must then hold only the second rule.
    ok({QStringLiteral("mail"), QStringLiteral("rules"), QStringLiteral("delete"), first});
    rows = listed();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toObject().value(QStringLiteral("id")).toString(), second);
    // Gone is gone: a second delete fails.
    r = cli({QStringLiteral("mail"), QStringLiteral("rules"), QStringLiteral("delete"), first});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("no mail rule"))) << r.err.toStdString();
}

TEST_P(MailRulesCli, BadPartsStoreNothing) {
    struct Case {
        const char* what;
        QStringList parts;
        const char* error;
    };
    const Case cases[] = {
        {"no condition", {QStringLiteral("R"), QStringLiteral("delete")}, "needs a condition and an action"},
        {"no action", {QStringLiteral("R"), QStringLiteral("subject=x")}, "needs a condition and an action"},
        {"keywords missing", {QStringLiteral("R"), QStringLiteral("subject="), QStringLiteral("delete")}, "keywords"},
        {"only separators", {QStringLiteral("R"), QStringLiteral("subject=;;"), QStringLiteral("delete")}, "keywords"},
        {"a value on a bare action",
         {QStringLiteral("R"), QStringLiteral("all-mail"), QStringLiteral("delete=1")},
         "takes no value"},
        {"a folder missing", {QStringLiteral("R"), QStringLiteral("all-mail"), QStringLiteral("move-to=")}, "value"},
        {"one kind twice",
         {QStringLiteral("R"), QStringLiteral("subject=a"), QStringLiteral("subject=b"), QStringLiteral("delete")},
         "one condition of each kind"},
        {"a negated action",
         {QStringLiteral("R"), QStringLiteral("all-mail"), QStringLiteral("!delete")},
         "not a condition or an action"},
        {"an unknown word",
         {QStringLiteral("R"), QStringLiteral("subjekt=a"), QStringLiteral("delete")},
         "not a condition or an action"},
        {"a blank name", {QStringLiteral("  "), QStringLiteral("all-mail"), QStringLiteral("delete")}, "name"},
    };
    // Every case must exit non-zero, with stderr containing the case's expected fragment.
    for (const Case& c : cases) {
        // Labels each failure with the case's description.
        SCOPED_TRACE(c.what);
        const CliRun r = add(c.parts);
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(r.err.contains(QLatin1String(c.error))) << r.err.toStdString();
    }
    // None of the rejected adds left a rule behind.
    EXPECT_EQ(listed().size(), 0);
}

// Rules belong to their user: another user neither lists nor deletes them.
TEST_P(MailRulesCli, AnotherUsersRulesAreOutOfReach) {
    const CliRun r = add({QStringLiteral("Mine"), QStringLiteral("all-mail"), QStringLiteral("delete")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Creates a second user, bob, with password "pw" in the same knowledge base.
    ok({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("bob"), QStringLiteral("--password"),
        QStringLiteral("pw")});
    // Runs the CLI binary directly, not through cli(), so that the -u/-p pair signs in as bob on
    // the same home and knowledge base.
    auto asBob = [&](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral(ZEL_CLI_PATH),
                QStringList{QStringLiteral("--home"), home_.path(), QStringLiteral("-k"), QStringLiteral("kb"),
                            QStringLiteral("-u"), QStringLiteral("bob"), QStringLiteral("-p"), QStringLiteral("pw")} +
                    args);
        return finish(&p);
    };
    CliRun bob =
        asBob({QStringLiteral("--json"), QStringLiteral("mail"), QStringLiteral("rules"), QStringLiteral("list")});
    ASSERT_EQ(bob.status, 0) << bob.err.toStdString();
    // bob's list is empty even though a rule exists.
    EXPECT_EQ(QJsonDocument::fromJson(bob.out.toUtf8()).array().size(), 0);
    // bob may not delete the rule by its id.
    bob = asBob({QStringLiteral("mail"), QStringLiteral("rules"), QStringLiteral("delete"), r.out});
    EXPECT_NE(bob.status, 0);
    // The owner still sees the rule after bob's attempt.
    EXPECT_EQ(listed().size(), 1);
}

// Instantiates the suite for SQLite and PostgreSQL, with dialectName naming each variant.
INSTANTIATE_TEST_SUITE_P(Db, MailRulesCli, ::testing::Values(Dialect::Sqlite, Dialect::Postgres), dialectName);

} // namespace
