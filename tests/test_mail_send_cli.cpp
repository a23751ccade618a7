// zel-cli mail outbox, send and run --send-only as separate processes against the test servers, on
// both databases; two sending processes at once send every message once.
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "support/CliKbTest.h"
#include "support/MailFakes.h"

using namespace zel;
using namespace zel::test;

namespace {

// Fixture run once per database dialect (see the instantiation at the end). Its helpers wrap the
// CLI calls the tests repeat and hand back what ok gives for that command. Because queue always
// names the account "work", each test creates that account before it queues anything.
class MailSendCli : public CliKbTest {
protected:
    // Writes the HTML to "<caption>.html" and adds a node with that content under the root "0".
    // The caption matters later: direct-send result lines end in "recipient:caption", so "Plan"
    // shows up in the expected output.
    QString document(const QString& caption, const QByteArray& html) {
        const QString path = file(caption + QStringLiteral(".html"), html);
        return ok({QStringLiteral("node"), QStringLiteral("add"), QStringLiteral("0"), caption,
                   QStringLiteral("--content"), path});
    }
    // The string this returns is the outbox message id. The listing's "id" field is compared
    // against it, and "mail send" takes it as its argument.
    QString queue(const QString& node, const QStringList& extra) {
        return ok(QStringList{QStringLiteral("mail"), QStringLiteral("outbox"), QStringLiteral("add"), node,
                              QStringLiteral("--account"), QStringLiteral("work")} +
                  extra);
    }
    // The count comes from the JSON array that "--json mail outbox" prints. If the output is not a
    // JSON array, QJsonDocument::array() is empty, so an unreadable listing counts as an empty
    // outbox.
    int outboxSize() {
        const QJsonArray rows =
            QJsonDocument::fromJson(
                ok({QStringLiteral("--json"), QStringLiteral("mail"), QStringLiteral("outbox")}).toUtf8())
                .array();
        return int(rows.size());
    }
};

TEST_P(MailSendCli, OutboxSendAndDirectDelivery) {
    // Every server address, port and CA file used below is read from env, so this check has to
    // come before any of them.
    ZEL_REQUIRE_MAIL_SERVERS(env);
    ok({QStringLiteral("mail"), QStringLiteral("account"), QStringLiteral("add"), QStringLiteral("work"),
        QStringLiteral("--address"), QStringLiteral("me@zel.test"), QStringLiteral("--pop3"),
        QStringLiteral("127.0.0.1:1"), QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--password"),
        QStringLiteral("secret-pw"), QStringLiteral("--smtp"), env.value(QStringLiteral("SMTP_STARTTLS")),
        QStringLiteral("--smtp-tls"), QStringLiteral("starttls"), QStringLiteral("--smtp-auth"),
        QStringLiteral("--ca-file"), env.value(QStringLiteral("SEND_CA_FILE"))});
    const QString doc = document(QStringLiteral("Plan"), "<html><body><p>Dear all,</p><p>the plan.</p></body></html>");

    // One To with a display name plus one Cc, so the server must see two RCPT addresses. The
    // non-ASCII subject is parsed back by Python to show it survives header encoding.
    const QString m = queue(doc, {QStringLiteral("--to"), QStringLiteral("Ann <ann@example.test>"),
                                  QStringLiteral("--cc"), QStringLiteral("cc@example.test"),
                                  QStringLiteral("--subject"), QStringLiteral("Plan f\u00fcr M\u00e4rz")});
    // Before sending there is exactly one queued row. The "to" field keeps the display name as it
    // was typed.
    const QJsonArray listed =
        QJsonDocument::fromJson(
            ok({QStringLiteral("--json"), QStringLiteral("mail"), QStringLiteral("outbox")}).toUtf8())
            .array();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].toObject().value(QStringLiteral("id")).toString(), m);
    EXPECT_EQ(listed[0].toObject().value(QStringLiteral("to")).toString(), QStringLiteral("Ann <ann@example.test>"));

    // The password is not remembered: ZEL_MAIL_PASSWORD serves SMTP "same as POP3".
    ok({QStringLiteral("mail"), QStringLiteral("account"), QStringLiteral("set"), QStringLiteral("work"),
        QStringLiteral("--forget-password")});
    // The shared "starttls" spool may already hold mail from other runs. Counting it first lets
    // the wait below look for exactly one new message.
    const int before = int(SpoolOf(env, QStringLiteral("starttls")).size());
    // ZEL_MAIL_PASSWORD is set only for this child process. Since the stored password was just
    // forgotten, it is the only source of the SMTP password.
    CliRun r = cli({QStringLiteral("mail"), QStringLiteral("send"), m}, true,
                   {{QStringLiteral("ZEL_MAIL_PASSWORD"), QStringLiteral("secret-pw")}});
    ASSERT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    // A send result line is account, tab, status, tab, text.
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("work\tOK\t"))) << r.out.toStdString();
    // got.last() is taken to be the message this send produced. The size check confirms exactly
    // one arrived.
    const auto got = WaitForSpool(env, QStringLiteral("starttls"), before + 1);
    ASSERT_EQ(got.size(), before + 1);
    const QJsonObject meta = QJsonDocument::fromJson(got.last().json).object();
    // The server saw the POP3 user name as the SMTP login, which shows the "same as POP3"
    // credentials were used.
    EXPECT_EQ(meta.value(QStringLiteral("login")).toString(), QStringLiteral("alice"));
    EXPECT_EQ(meta.value(QStringLiteral("rcpt_tos")).toArray().size(), 2);
    const QJsonObject parsed = QJsonDocument::fromJson(ParseWithPython(got.last().eml)).object();
    EXPECT_EQ(parsed.value(QStringLiteral("subject")).toString(), QStringLiteral("Plan f\u00fcr M\u00e4rz"));
    EXPECT_EQ(parsed.value(QStringLiteral("cc")).toString(), QStringLiteral("cc@example.test"));
    // A successful send takes the message out of the outbox. That is why the repeated send below
    // exits with status 1.
    EXPECT_EQ(outboxSize(), 0);
    // Sending it again: it is no longer in the outbox.
    r = cli({QStringLiteral("mail"), QStringLiteral("send"), m});
    EXPECT_EQ(r.status, 1);

    // Direct delivery through the name server and port given by the environment.
    const QHash<QString, QString> direct{
        {QStringLiteral("ZEL_DNS_SERVER"), env.value(QStringLiteral("DNS_SERVER"))},
        {QStringLiteral("ZEL_SMTP_DIRECT_PORT"), env.value(QStringLiteral("SMTP_DIRECT_PORT"))},
        {QStringLiteral("ZEL_MAIL_PASSWORD"), QStringLiteral("secret-pw")}};
    // Two more messages are queued: one for direct delivery to a domain the test name server
    // resolves, one anonymous to a domain with no exchanger.
    queue(doc, {QStringLiteral("--to"), QStringLiteral("b@aonly.test"), QStringLiteral("--direct")});
    const QString anon =
        queue(doc, {QStringLiteral("--to"), QStringLiteral("x@nosuch.test"), QStringLiteral("--anonymous")});
    // Direct delivery to aonly.test is expected to land in this spool. As above, only the growth
    // of its count is checked.
    const int aonly = int(SpoolOf(env, QStringLiteral("direct-127.0.0.2")).size());
    // One "run --send-only" handles both queued messages. It exits 1 because one failed, but the
    // output shows that failure did not stop the other message.
    r = cli({QStringLiteral("mail"), QStringLiteral("run"), QStringLiteral("work"), QStringLiteral("--send-only")},
            true, direct);
    EXPECT_EQ(r.status, 1) << r.out.toStdString(); // the anonymous one has no exchanger and no fallback
    EXPECT_TRUE(r.out.contains(QStringLiteral("work\tOK\tSuccess Direct Send Mail b@aonly.test:Plan")))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("work\tERROR\tFailed Direct Send Mail x@nosuch.test:Plan")))
        << r.out.toStdString();
    EXPECT_EQ(WaitForSpool(env, QStringLiteral("direct-127.0.0.2"), aonly + 1).size(), aonly + 1);
    const QJsonArray left =
        QJsonDocument::fromJson(
            ok({QStringLiteral("--json"), QStringLiteral("mail"), QStringLiteral("outbox")}).toUtf8())
            .array();
    // A failed message stays queued and a delivered one leaves, so only the anonymous message's id
    // remains.
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].toObject().value(QStringLiteral("id")).toString(), anon);

    // A recipient list made only of a separator and spaces counts as no recipients, so it is
    // refused with this exact text.
    r = cli({QStringLiteral("mail"), QStringLiteral("outbox"), QStringLiteral("add"), doc, QStringLiteral("--account"),
             QStringLiteral("work"), QStringLiteral("--to"), QStringLiteral(" ; ")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, QStringLiteral("You must specify some recipients for the message"));
}

// "outbox add" refuses a sender that is no account of the user and stores nothing.
TEST_P(MailSendCli, OutboxAddRefusesAMissingAccount) {
    // No mail-server check here: this test only queues, refuses and lists, and never sends.
    ok({QStringLiteral("mail"), QStringLiteral("account"), QStringLiteral("add"), QStringLiteral("work"),
        QStringLiteral("--address"), QStringLiteral("me@zel.test"), QStringLiteral("--pop3"),
        QStringLiteral("127.0.0.1:1"), QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--smtp"),
        QStringLiteral("127.0.0.1:1")});
    const QString doc = document(QStringLiteral("Plan"), "<html><body>p</body></html>");
    // "work2" begins with the real account name "work". Its refusal shows the lookup is an exact
    // match, not a prefix match.
    for (const QString& name : {QStringLiteral("nobody"), QStringLiteral("work2")}) {
        SCOPED_TRACE(name.toStdString());
        const CliRun r =
            cli({QStringLiteral("mail"), QStringLiteral("outbox"), QStringLiteral("add"), doc,
                 QStringLiteral("--account"), name, QStringLiteral("--to"), QStringLiteral("x@example.test")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, QStringLiteral("no mail account named \"%1\"").arg(name));
    }
    // Neither refused add stored a row.
    EXPECT_EQ(outboxSize(), 0);
    // Removed since: no longer a sender.
    queue(doc, {QStringLiteral("--to"), QStringLiteral("x@example.test")});
    ok({QStringLiteral("mail"), QStringLiteral("account"), QStringLiteral("remove"), QStringLiteral("work")});
    const CliRun r =
        cli({QStringLiteral("mail"), QStringLiteral("outbox"), QStringLiteral("add"), doc, QStringLiteral("--account"),
             QStringLiteral("work"), QStringLiteral("--to"), QStringLiteral("x@example.test")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, QStringLiteral("no mail account named \"work\""));
    EXPECT_EQ(outboxSize(), 1);
}

TEST_P(MailSendCli, TwoSendingProcessesSendEveryMessageOnce) {
    ZEL_REQUIRE_MAIL_SERVERS(env);
    ok({QStringLiteral("mail"), QStringLiteral("account"), QStringLiteral("add"), QStringLiteral("work"),
        QStringLiteral("--address"), QStringLiteral("me@zel.test"), QStringLiteral("--pop3"),
        QStringLiteral("127.0.0.1:1"), QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--smtp"),
        env.value(QStringLiteral("SMTP_PLAIN")), QStringLiteral("--smtp-tls"), QStringLiteral("none"),
        QStringLiteral("--no-smtp-auth")});
    const QString doc = document(QStringLiteral("Note"), "<html><body>n</body></html>");
    // The tag is the dialect number plus this test process's pid. It marks the subjects, so only
    // messages from this run are counted in the shared "plain" spool.
    const QString tag = QStringLiteral("%1-%2").arg(int(GetParam())).arg(QCoreApplication::applicationPid());
    const int n = 10;
    for (int i = 0; i < n; ++i)
        queue(doc, {QStringLiteral("--to"), QStringLiteral("x@example.test"), QStringLiteral("--subject"),
                    QStringLiteral("concurrent %1 %2").arg(tag).arg(i)});
    // Both children are started before either is awaited, so the two send runs overlap. The
    // unique_ptrs own the QProcess objects.
    std::unique_ptr<QProcess> a(start({QStringLiteral("mail"), QStringLiteral("run"), QStringLiteral("--send-only")}));
    std::unique_ptr<QProcess> b(start({QStringLiteral("mail"), QStringLiteral("run"), QStringLiteral("--send-only")}));
    const CliRun ra = finish(a.get()), rb = finish(b.get());
    EXPECT_EQ(ra.status, 0) << ra.out.toStdString() << ra.err.toStdString();
    EXPECT_EQ(rb.status, 0) << rb.out.toStdString() << rb.err.toStdString();
    // Together the two runs drained the outbox and each exited 0.
    EXPECT_EQ(outboxSize(), 0);
    QMap<QString, int> seen;
    for (const StoredMail& m : SpoolOf(env, QStringLiteral("plain"))) {
        const QString subject =
            QJsonDocument::fromJson(ParseWithPython(m.eml)).object().value(QStringLiteral("subject")).toString();
        // The trailing space keeps tags apart. With tag "0-12", a subject "concurrent 0-123 4"
        // from a process with pid 123 would pass a prefix check that lacked the space.
        if (subject.startsWith(QStringLiteral("concurrent ") + tag + u' ')) ++seen[subject];
    }
    // Exactly n distinct subjects, each counted once, means no message was lost and none was sent
    // twice.
    EXPECT_EQ(seen.size(), n);
    for (auto it = seen.begin(); it != seen.end(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
}

// Two processes send messages that some recipients refuse: each message reaches the others once,
// the outbox keeps exactly one copy per message for the refused one, and a later run sends those
// copies to the refused recipients alone.
TEST_P(MailSendCli, TwoProcessesKeepOneCopyPerMessageForTheRefusedRecipients) {
    FakeSmtp first;
    // Addresses starting with "no" get a permanent 550 refusal. Everything else is accepted, so
    // each message has one accepted and one refused recipient.
    first.rcptReply = [](const QByteArray& address) {
        return address.startsWith("no") ? QByteArray("550 5.1.1 no such user") : QByteArray("250 ok");
    };
    // start() returns the port the fake listens on, and that port becomes the account's SMTP
    // address.
    ok({QStringLiteral("mail"), QStringLiteral("account"), QStringLiteral("add"), QStringLiteral("work"),
        QStringLiteral("--address"), QStringLiteral("me@zel.test"), QStringLiteral("--pop3"),
        QStringLiteral("127.0.0.1:1"), QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--smtp"),
        QStringLiteral("127.0.0.1:%1").arg(first.start()), QStringLiteral("--smtp-tls"), QStringLiteral("none"),
        QStringLiteral("--no-smtp-auth")});
    const QString doc = document(QStringLiteral("Part"), "<html><body>p</body></html>");
    const int n = 8;
    // Recipients are separated by "; ". Message i goes to ok<i> and no<i> with subject "partial
    // i".
    for (int i = 0; i < n; ++i)
        queue(doc, {QStringLiteral("--to"), QStringLiteral("ok%1@example.test; no%1@example.test").arg(i),
                    QStringLiteral("--subject"), QStringLiteral("partial %1").arg(i)});
    std::unique_ptr<QProcess> a(start({QStringLiteral("mail"), QStringLiteral("run"), QStringLiteral("--send-only")}));
    std::unique_ptr<QProcess> b(start({QStringLiteral("mail"), QStringLiteral("run"), QStringLiteral("--send-only")}));
    // Exit statuses are not checked. The outcome is judged only from what the fake server received
    // and what the outbox still holds.
    finish(a.get());
    finish(b.get());
    // The fake is stopped before its transcript and messages are read.
    first.stop();
    // Counts RCPT addresses in the raw transcript. "RCPT TO:<" is 9 bytes, so the address starts
    // at index 9 and ends before '>'. Cutting at '>' also drops the '\r' that splitting on '\n'
    // leaves at the end of each line.
    auto rcpts = [](const QByteArray& received) {
        QMap<QString, int> seen;
        for (const QByteArray& line : received.split('\n'))
            if (line.startsWith("RCPT TO:<")) ++seen[QString::fromLatin1(line.mid(9, line.indexOf('>') - 9))];
        return seen;
    };
    QMap<QString, int> seen = rcpts(first.received());
    // Each message reached the server once for its accepted recipient.
    EXPECT_EQ(first.messages().size(), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(seen.value(QStringLiteral("ok%1@example.test").arg(i)), 1) << i;
        // A run that lists the outbox after the other kept a copy may try the refused one again.
        EXPECT_GE(seen.value(QStringLiteral("no%1@example.test").arg(i)), 1) << i;
    }
    const QJsonArray kept =
        QJsonDocument::fromJson(
            ok({QStringLiteral("--json"), QStringLiteral("mail"), QStringLiteral("outbox")}).toUtf8())
            .array();
    // Each kept copy's "to" must be only the refused recipient, one copy per message. Sorting is
    // enough because with n = 8 the single-digit names sort in the same order as the loop builds
    // "expected".
    QStringList keptFor;
    for (const QJsonValue& v : kept)
        keptFor += v.toObject().value(QStringLiteral("to")).toString();
    keptFor.sort();
    QStringList expected;
    for (int i = 0; i < n; ++i)
        expected += QStringLiteral("no%1@example.test").arg(i);
    EXPECT_EQ(keptFor, expected);

    // The second fake sets no rcptReply, and the test expects every kept copy to be accepted
    // there.
    FakeSmtp second;
    ok({QStringLiteral("mail"), QStringLiteral("account"), QStringLiteral("set"), QStringLiteral("work"),
        QStringLiteral("--smtp"), QStringLiteral("127.0.0.1:%1").arg(second.start())});
    ok({QStringLiteral("mail"), QStringLiteral("run"), QStringLiteral("--send-only")});
    second.stop();
    seen = rcpts(second.received());
    // n messages with exactly n distinct recipients, each no<i> once, means none of the ok<i>
    // recipients was sent to again.
    EXPECT_EQ(second.messages().size(), n);
    EXPECT_EQ(seen.size(), n);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(seen.value(QStringLiteral("no%1@example.test").arg(i)), 1) << i;
    // Once the refused recipients are reached, no copies are left queued.
    EXPECT_EQ(outboxSize(), 0);
}

// Each test runs twice, once on SQLite and once on Postgres, named by dialectName.
INSTANTIATE_TEST_SUITE_P(Db, MailSendCli, ::testing::Values(Dialect::Sqlite, Dialect::Postgres), dialectName);

} // namespace
