// The address book on both databases: the checks, look-ups without regard to case, links that are
// exactly what was saved, and zel-cli processes saving at once.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <gtest/gtest.h>

#include "mail/AddressBook.h"
#include "store/Catalogue.h"
#include "support/CliKbTest.h"
#include "support/TestKb.h"

using namespace zel;
using zel::test::DbTest;

namespace {

// Each test runs once per database dialect (see ZEL_INSTANTIATE_DB_TEST below) and starts on the
// tables createSchema makes, so the contact and group counts the tests check begin at zero.
class AddressBookTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        // If the base set-up skipped the test or failed fatally, the schema is not created and the
        // test body is left to gtest's skip or failure.
        if (IsSkipped() || HasFatalFailure()) return;
        createSchema();
    }
    // Saves a new contact, marked new by the id "0", and returns the id SaveContact leaves in c
    // after storing it. A failed save is only an EXPECT failure, so the test goes on and the
    // returned id is whatever c still holds.
    QString contact(const QString& name, const QString& mail, const QStringList& groups = {}) {
        Contact c{QStringLiteral("0"), name, mail, {}, {}};
        QString error;
        EXPECT_TRUE(SaveContact(db(), c, groups, &error)) << error.toStdString();
        return c.id;
    }
    // Saves a new group under the id "0" and returns its stored id; an empty id means the save was
    // refused, and error then says why.
    QString group(const QString& name, const QStringList& members = {}) {
        QString error;
        const QString id = SaveGroup(db(), QStringLiteral("0"), name, members, &error);
        EXPECT_FALSE(id.isEmpty()) << error.toStdString();
        return id;
    }
    // Keeps the order of the list, so comparing with a QStringList also checks the order the
    // look-up returned.
    static QStringList names(const QList<Contact>& list) {
        QStringList out;
        for (const Contact& c : list)
            out << c.name;
        return out;
    }
    // The (contact, group) pairs of mailuserlink, sorted.
    QStringList links() {
        // Each entry is "contactId/groupId". Duplicate rows are kept, so a doubled link shows up
        // as two equal entries rather than being hidden.
        QStringList out;
        Query q(db(), QStringLiteral("select linkmanid,linkgroupid from mailuserlink"));
        while (q.next())
            out << q.text(0) + u'/' + q.text(1);
        out.sort();
        return out;
    }
    // The table name is pasted into the SQL text, so only the fixed table names used in these
    // tests are passed in.
    qint64 count(const QString& table) {
        return db().scalar(QStringLiteral("select count(*) from ") + table).toLongLong();
    }
};

// Each case must fail on its first broken rule: ident is the code CheckContact returns and field
// the index of the offending field (0 name, 1 e-mail, 2 address, 3 telephone). An ident of 0 with
// field -1 means the contact passes.
TEST_P(AddressBookTest, ContactChecksInOrder) {
    // Ann is stored first so " aNN " collides with her name, and so "keeping its own name" has an
    // id to pass.
    const QString ann = contact(QStringLiteral("Ann"), QStringLiteral("ann@example.org"));
    const QString longName(kContactNameWidth + 1, u'n');
    // Otherwise valid, but kContactMailWidth letters plus "@x.org" run 6 characters past the
    // width, so the length rule is the one that fails.
    const QString longMail = QString(kContactMailWidth, u'm') + QStringLiteral("@x.org");
    struct Case {
        const char* what;
        QString id, name, mail, address, tele;
        int ident, field;
    };
    const Case cases[] = {
        {"blank name", "0", "  ", "a@b.org", {}, {}, 41300, 0},
        {"name with ;", "0", "A;B", "a@b.org", {}, {}, 48300, 0},
        {"name with ,", "0", "Sales, North", "a@b.org", {}, {}, 48300, 0},
        {"name with @", "0", "a@b", "a@b.org", {}, {}, 48300, 0},
        {"name too long", "0", longName, "a@b.org", {}, {}, 48301, 0},
        {"name of another in other case", "0", " aNN ", "a@b.org", {}, {}, 41301, 0},
        {"blank e-mail", "0", "Bob", "   ", {}, {}, 41302, 1},
        {"e-mail without @", "0", "Bob", "abc", {}, {}, 41309, 1},
        {"two addresses", "0", "Bob", "a@b.org;c@d.org", {}, {}, 41309, 1},
        {"two addresses by comma", "0", "Bob", "a@b.org,c@d.org", {}, {}, 41309, 1},
        {"blank inside", "0", "Bob", "a b@c.org", {}, {}, 41309, 1},
        {"display form", "0", "Bob", "Bob <b@c.org>", {}, {}, 41309, 1},
        {"two @", "0", "Bob", "a@b@c.org", {}, {}, 41309, 1},
        {"no local part", "0", "Bob", "@c.org", {}, {}, 41309, 1},
        {"no domain", "0", "Bob", "b@", {}, {}, 41309, 1},
        {"control character", "0", "Bob", QStringLiteral("b\u0001@c.org"), {}, {}, 41309, 1},
        {"e-mail too long", "0", "Bob", longMail, {}, {}, 48301, 1},
        {"address too long", "0", "Bob", "b@c.org", QString(kContactAddressWidth + 1, u'a'), {}, 48301, 2},
        {"telephone too long", "0", "Bob", "b@c.org", {}, QString(kContactTeleWidth + 1, u'1'), 48301, 3},
        {"a new contact", "0", "Bob", " b@c.org ", {}, {}, 0, -1},
        {"keeping its own name", ann, "ANN", "ann@example.org", {}, {}, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at -1, the value expected for cases that pass.
        int field = -1;
        EXPECT_EQ(CheckContact(db(), {c.id, c.name, c.mail, c.address, c.tele}, &field), c.ident);
        EXPECT_EQ(field, c.field);
        // The store refuses alike and stores nothing; SQLite would otherwise keep an over-long value.
        if (c.ident != 0) {
            // The same values go through SaveContact, which must refuse them as CheckContact did,
            // with a non-empty error.
            Contact rec{c.id, c.name, c.mail, c.address, c.tele};
            QString error;
            EXPECT_FALSE(SaveContact(db(), rec, {}, &error));
            EXPECT_FALSE(error.isEmpty());
            // 1 is Ann's row from the top of the test; a refused save must leave no new row.
            EXPECT_EQ(count(QStringLiteral("linkman")), 1);
        }
    }
}

TEST_P(AddressBookTest, GroupChecksAndLookupsIgnoreCase) {
    const QString ann = contact(QStringLiteral("Ann Lee"), QStringLiteral("Ann@Example.org"));
    // Same address as Ann Lee in other case, stored second, so the name look-up by address must
    // return the first stored contact.
    contact(QStringLiteral("Ann Two"), QStringLiteral("ann@example.org"));
    const QString friends = group(QStringLiteral("Friends"));
    // Blank name, another group's name in other case, the group's own name in other case
    // (accepted), and a name one over the width.
    EXPECT_EQ(CheckGroup(db(), QStringLiteral("0"), QStringLiteral("  ")), 41298);
    EXPECT_EQ(CheckGroup(db(), QStringLiteral("0"), QStringLiteral(" FRIENDS ")), 41299);
    EXPECT_EQ(CheckGroup(db(), friends, QStringLiteral("friends")), 0);
    EXPECT_EQ(CheckGroup(db(), QStringLiteral("0"), QString(kGroupNameWidth + 1, u'g')), 48301);
    QString error;
    // Saving "friends" as a new group clashes with "Friends": the empty id and the error show the
    // refusal, and the count of 1 shows nothing was written.
    EXPECT_TRUE(SaveGroup(db(), QStringLiteral("0"), QStringLiteral("friends"), {}, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(count(QStringLiteral("linkgroup")), 1);

    // Surrounding blanks and case are ignored in the name, but the address comes back exactly as
    // stored.
    EXPECT_EQ(FindContactAddress(db(), QStringLiteral(" ann lee ")), QStringLiteral("Ann@Example.org"));
    EXPECT_EQ(FindContactAddress(db(), QStringLiteral("Nobody")), QString());
    // Two contacts share the address: the first stored gives the name.
    EXPECT_EQ(FindContactName(db(), QStringLiteral("ANN@example.org")), QStringLiteral("Ann Lee"));
    // An address with no contact gives the address itself back as the name.
    EXPECT_EQ(FindContactName(db(), QStringLiteral("x@y.org")), QStringLiteral("x@y.org"));
    EXPECT_TRUE(IsContactNameTaken(db(), QStringLiteral("0"), QStringLiteral("ANN LEE")));
    // Passing Ann Lee's own id leaves her row out of the check, so her own name is not taken.
    EXPECT_FALSE(IsContactNameTaken(db(), ann, QStringLiteral("ann lee")));
    // A value with quotes is a value, not SQL.
    EXPECT_FALSE(IsContactNameTaken(db(), QStringLiteral("0"), QStringLiteral("x' or '1'='1")));
    EXPECT_FALSE(IsGroupNameTaken(db(), QStringLiteral("0"), QStringLiteral("x' or '1'='1")));
}

TEST_P(AddressBookTest, GroupLinksEqualTheSavedMembers) {
    const QString a = contact(QStringLiteral("A"), QStringLiteral("a@x.org"));
    const QString b = contact(QStringLiteral("B"), QStringLiteral("b@x.org"));
    const QString c = contact(QStringLiteral("C"), QStringLiteral("c@x.org"));
    // A new group without members stores only its row.
    const QString empty = group(QStringLiteral("Empty"));
    EXPECT_EQ(links(), QStringList());
    // a given twice still yields one membership: A and B each listed once.
    const QString g = group(QStringLiteral("Team"), {a, b, a});
    EXPECT_EQ(names(ListContacts(db(), g)), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    // The group is found by its name in lower case.
    EXPECT_EQ(names(ListContactsOfGroupNamed(db(), QStringLiteral("team"))),
              (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    struct Step {
        const char* what;
        QStringList members;
        QStringList expected;
    };
    // Each step saves the whole member list of the same group g; the stored links must equal that
    // list, with no leftovers from the step before. "999999" is an id no contact has, so it adds
    // no link.
    const Step steps[] = {
        {"one out, one in", {b, c}, {QStringLiteral("B"), QStringLiteral("C")}},
        {"same again", {c, b}, {QStringLiteral("B"), QStringLiteral("C")}},
        {"a contact that is gone is no member", {a, QStringLiteral("999999")}, {QStringLiteral("A")}},
        {"all out", {}, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        QString error;
        EXPECT_EQ(SaveGroup(db(), g, QStringLiteral("Team"), s.members, &error), g) << error.toStdString();
        EXPECT_EQ(names(ListContacts(db(), g)), s.expected);
        // The link count for g equals the expected members, so no duplicate or stale rows remain
        // beside what ListContacts shows.
        EXPECT_EQ(db().scalar(QStringLiteral("select count(*) from mailuserlink where linkgroupid=:g"),
                              {{QStringLiteral(":g"), g.toLongLong()}})
                      .toInt(),
                  s.expected.size());
    }
    // A rename keeps the id.
    EXPECT_EQ(SaveGroup(db(), g, QStringLiteral("Crew"), {a}), g);
    EXPECT_EQ(ListGroups(db()).last().name, QStringLiteral("Crew"));

    // A contact's groups, from its side.
    ASSERT_TRUE(SaveContactGroups(db(), c, {g, empty}));
    QStringList groupNames;
    for (const ContactGroup& x : GroupsOfContact(db(), c))
        groupNames << x.name;
    EXPECT_EQ(groupNames, (QStringList{QStringLiteral("Empty"), QStringLiteral("Crew")}));
    // Setting c's groups to Empty alone drops c/g while a/g, which belongs to another contact,
    // stays.
    ASSERT_TRUE(SaveContactGroups(db(), c, {empty}));
    EXPECT_EQ(links(), (QStringList{a + u'/' + g, c + u'/' + empty}));
    // A contact id that does not exist is refused.
    EXPECT_FALSE(SaveContactGroups(db(), QStringLiteral("999999"), {g}));

    // Removing either side removes its links and leaves the other side.
    ASSERT_TRUE(DeleteGroup(db(), g));
    EXPECT_EQ(links(), QStringList{c + u'/' + empty});
    EXPECT_EQ(count(QStringLiteral("linkman")), 3);
    // Deleting c removes c/Empty; Empty itself stays as the one group.
    ASSERT_TRUE(DeleteContact(db(), c));
    EXPECT_EQ(links(), QStringList());
    EXPECT_EQ(count(QStringLiteral("linkgroup")), 1);
    // The id "0" lists all contacts, here the two left.
    EXPECT_EQ(names(ListContacts(db(), QStringLiteral("0"))), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
}

TEST_P(AddressBookTest, AContactIsStoredTrimmedAndARemovedOneIsNotWrittenAgain) {
    Contact c{QStringLiteral("0"), QStringLiteral("  Bob "), QStringLiteral(" bob@x.org "), QStringLiteral(" Main St "),
              QStringLiteral(" 123 ")};
    // SaveContact fills c.id, which the removal below uses, while c keeps its untrimmed values.
    ASSERT_TRUE(SaveContact(db(), c, {}));
    const QList<Contact> all = ListContacts(db(), QStringLiteral("0"));
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].name, QStringLiteral("Bob"));
    EXPECT_EQ(all[0].mailAddress, QStringLiteral("bob@x.org"));
    EXPECT_EQ(all[0].address, QStringLiteral("Main St"));
    EXPECT_EQ(all[0].tele, QStringLiteral("123"));
    // The dialog of another window still holds it after a removal: saving does not bring it back.
    ASSERT_TRUE(DeleteContact(db(), c.id));
    QString error;
    // c still carries the removed id; the save is refused instead of writing the row again, and
    // the count of 0 confirms it.
    EXPECT_FALSE(SaveContact(db(), c, {}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(count(QStringLiteral("linkman")), 0);
}

// Runs AddressBookTest on each database dialect.
ZEL_INSTANTIATE_DB_TEST(AddressBookTest);

// Runs zel-cli as separate processes against one knowledge base, so name and link uniqueness are
// checked across processes, not just within one connection.
class AddressBookCli : public test::CliKbTest {
protected:
    // A connection of the test's own to the knowledge base zel-cli made.
    bool openDirect(Database& db) {
        QString conn;
        // On PostgreSQL the base is dbName_ on the test server. On SQLite it is the file in the
        // kbs folder of home_; names with a hyphen, as SQLite gives its side files, are passed
        // over, and if several remain the last listed wins.
        if (GetParam() == Dialect::Postgres) {
            conn = BuildConnectionString(1, test::postgresServer(), dbName_, {}, test::postgresUser());
        } else {
            const QString folder = home_.path() + QStringLiteral("/kbs/");
            for (const QString& f : QDir(folder).entryList(QDir::Files))
                if (!f.contains(u'-')) conn = BuildConnectionString(0, folder, f, {}, {});
        }
        // If no file was found conn stays empty and the open fails, which the caller's ASSERT
        // reports with lastError.
        return db.open(conn);
    }
    // Holds the contact table until both processes wait for it, then lets them go at once: without a
    // lock of their own both would find the name free.
    void raceOnHeldTable(const QStringList& first, const QStringList& second, test::CliRun& ra, test::CliRun& rb) {
        Database holder;
        ASSERT_TRUE(openDirect(holder)) << holder.lastError().toStdString();
        ASSERT_TRUE(holder.begin());
        // PostgreSQL takes an exclusive lock on the contact table. SQLite locks the whole file for
        // writing, so an insert inside the open transaction is enough to hold back every other
        // writer.
        if (GetParam() == Dialect::Postgres)
            ASSERT_TRUE(holder.exec(QStringLiteral("lock table linkman in access exclusive mode")));
        else
            ASSERT_TRUE(holder.exec(QStringLiteral("insert into linkgroup (name) values ('held')")));
        std::unique_ptr<QProcess> a(start(first)), b(start(second));
        ASSERT_TRUE(a->waitForStarted() && b->waitForStarted());
        QThread::msleep(1500); // both sessions open and reach the table meanwhile
        // Releases both waiting processes together and discards the 'held' row, so no group is
        // left behind.
        ASSERT_TRUE(holder.rollback());
        ra = finish(a.get());
        rb = finish(b.get());
    }
    // Runs "--json mail" with args and parses the output as an array; output that is not a JSON
    // array gives an empty array, so a size check also catches bad output.
    QJsonArray json(const QStringList& args) {
        return QJsonDocument::fromJson(
                   ok(QStringList{QStringLiteral("--json"), QStringLiteral("mail")} + args).toUtf8())
            .array();
    }
};

// Processes saving at once: one name in two cases makes one contact (and one group); memberships
// saved from both sides at once leave exactly one link a pair.
TEST_P(AddressBookCli, ProcessesSavingAtOnceKeepNamesUniqueAndLinksSingle) {
    // Held back together: exactly one of two names that differ only in case is stored.
    {
        test::CliRun ra, rb;
        raceOnHeldTable({QStringLiteral("mail"), QStringLiteral("contact"), QStringLiteral("add"),
                         QStringLiteral("Held Twin"), QStringLiteral("--address"), QStringLiteral("a@x.org")},
                        {QStringLiteral("mail"), QStringLiteral("contact"), QStringLiteral("add"),
                         QStringLiteral("HELD TWIN"), QStringLiteral("--address"), QStringLiteral("b@x.org")},
                        ra, rb);
        // Exactly one of the two commands exits with status 0; both error outputs are printed on
        // failure.
        EXPECT_EQ((ra.status == 0) + (rb.status == 0), 1) << ra.err.toStdString() << rb.err.toStdString();
        // Removing by the lower-case name clears whichever twin was stored, so the contact count
        // of 3 below holds only the Twin rounds.
        ok({QStringLiteral("mail"), QStringLiteral("contact"), QStringLiteral("remove"), QStringLiteral("held twin")});
    }
    // Three rounds, each starting four processes with no held table: two contacts whose names
    // differ only in case, and two groups likewise.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const QString name = QStringLiteral("Twin %1").arg(round);
        std::unique_ptr<QProcess> a(start({QStringLiteral("mail"), QStringLiteral("contact"), QStringLiteral("add"),
                                           name, QStringLiteral("--address"), QStringLiteral("a@x.org")}));
        std::unique_ptr<QProcess> b(start({QStringLiteral("mail"), QStringLiteral("contact"), QStringLiteral("add"),
                                           name.toUpper(), QStringLiteral("--address"), QStringLiteral("b@x.org")}));
        std::unique_ptr<QProcess> c(start({QStringLiteral("mail"), QStringLiteral("group"), QStringLiteral("add"),
                                           QStringLiteral("Group %1").arg(round)}));
        std::unique_ptr<QProcess> d(start({QStringLiteral("mail"), QStringLiteral("group"), QStringLiteral("add"),
                                           QStringLiteral("GROUP %1").arg(round)}));
        const test::CliRun ra = finish(a.get()), rb = finish(b.get()), rc = finish(c.get()), rd = finish(d.get());
        EXPECT_EQ((ra.status == 0) + (rb.status == 0), 1) << ra.err.toStdString() << rb.err.toStdString();
        EXPECT_EQ((rc.status == 0) + (rd.status == 0), 1) << rc.err.toStdString() << rd.err.toStdString();
    }
    // One contact and one group survive from each of the three rounds.
    EXPECT_EQ(json({QStringLiteral("contact"), QStringLiteral("list")}).size(), 3);
    EXPECT_EQ(json({QStringLiteral("group"), QStringLiteral("list")}).size(), 3);

    // Two processes put the same members into one group at once.
    const QString members = QStringLiteral("Twin 0,Twin 1,Twin 2");
    // Both processes set the same three members, naming the group in different case; both must
    // succeed, three times over.
    for (int round = 0; round < 3; ++round) {
        std::unique_ptr<QProcess> a(start({QStringLiteral("mail"), QStringLiteral("group"), QStringLiteral("set"),
                                           QStringLiteral("Group 0"), QStringLiteral("--member"), members}));
        std::unique_ptr<QProcess> b(start({QStringLiteral("mail"), QStringLiteral("group"), QStringLiteral("set"),
                                           QStringLiteral("group 0"), QStringLiteral("--member"), members}));
        EXPECT_EQ(finish(a.get()).status, 0);
        EXPECT_EQ(finish(b.get()).status, 0);
    }
    // Three members, and the group's link count read back as the string "3", so the six concurrent
    // saves left no duplicate link.
    EXPECT_EQ(json({QStringLiteral("contact"), QStringLiteral("list"), QStringLiteral("Group 0")}).size(), 3);
    for (const QJsonValue g : json({QStringLiteral("group"), QStringLiteral("list")}))
        if (g[QStringLiteral("name")].toString() == QStringLiteral("Group 0")) {
            EXPECT_EQ(g[QStringLiteral("links")].toString(), QStringLiteral("3"));
        }
    // Removing the group leaves no link behind: a new group of that name starts empty.
    ok({QStringLiteral("mail"), QStringLiteral("group"), QStringLiteral("remove"), QStringLiteral("Group 0")});
    // The new group must list no contacts.
    ok({QStringLiteral("mail"), QStringLiteral("group"), QStringLiteral("add"), QStringLiteral("Group 0")});
    EXPECT_EQ(json({QStringLiteral("contact"), QStringLiteral("list"), QStringLiteral("Group 0")}).size(), 0);
}

// Runs the cross-process test on both SQLite and PostgreSQL, naming each instance by its dialect.
INSTANTIATE_TEST_SUITE_P(Db, AddressBookCli, ::testing::Values(Dialect::Sqlite, Dialect::Postgres), test::dialectName);

} // namespace
