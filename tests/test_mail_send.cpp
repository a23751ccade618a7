// Outgoing mail on both databases: the outbox, message assembly, sending through the test servers
// and scripted faulty ones, direct delivery through dnsmasq, marking sent, and concurrent runs.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>

#include "StoreFixture.h"
#include "mail/MailAccounts.h"
#include "mail/MailRows.h"
#include "mail/MailSend.h"
#include "mail/TMail.h"
#include "mail/TMimeDecorder.h"
#include "store/Compression.h"
#include "store/Content.h"
#include "store/RecycleBin.h"
#include "store/Schema.h"
#include "support/MailFakes.h"

using namespace zel;
using namespace zel::test;

namespace {

// One observer report from a send run: the account, whether the step succeeded, and its text.
struct Row {
    QString account;
    bool ok;
    QString text;
};

// Fixture for sending: prepares the outbox and sent folders and an account "work", and offers
// helpers to queue messages, run a send pass and read back where messages ended up.
class MailSendTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Both system folders must exist before anything is queued or sent. Their ids come from
        // systeminfo.
        ASSERT_TRUE(EnsureSystemFolder(db(), QStringLiteral("outbox"), QStringLiteral("Outbox")));
        ASSERT_TRUE(EnsureSystemFolder(db(), QStringLiteral("sendbox"), QStringLiteral("Sent")));
        Query q(db(), QStringLiteral("select outbox,sendbox from systeminfo"));
        ASSERT_TRUE(q.next());
        // Ids are kept as decimal strings so they compare directly with parentOf results.
        outbox_ = QString::number(q.integer(0));
        sendbox_ = QString::number(q.integer(1));
        addAccount(QStringLiteral("work"));
    }

    // The sender of stored messages: an account of the knowledge base.
    void addAccount(const QString& name) {
        // An account with only an address and a POP3 host. It names the sender of stored messages,
        // while the SMTP settings come from the SmtpAccount passed to each run.
        TMailReg a;
        a.name = name;
        a.mailAddress = QStringLiteral("me@zel.test");
        a.pop3 = QStringLiteral("127.0.0.1");
        // An empty id means the insert failed, and the database's last error is printed with the
        // failure.
        ASSERT_FALSE(InsertAccount(db(), a, QStringLiteral("admin")).isEmpty()) << db().lastError().toStdString();
    }

    // A document under root "0" with the given HTML as its stored body.
    QString doc(const QString& caption, const QString& html) {
        const QString id = add(QStringLiteral("0"), caption);
        EXPECT_TRUE(WriteDocumentText(db(), id, html));
        return id;
    }

    // Stores an outbox copy of node from account "work". direct and anonymous set directSend and
    // anonymity, and the copy's id is returned.
    QString queue(const QString& node, const QString& to, bool direct = false, bool anonymous = false,
                  const QString& subject = QStringLiteral("Plan")) {
        TMailmsgReg rec;
        rec.account = QStringLiteral("work");
        rec.mailAddress = to;
        rec.subject = subject;
        rec.directSend = direct;
        rec.anonymity = anonymous;
        QString error;
        const QString id = StoreOutgoingMessage(db(), node, rec, &error);
        EXPECT_FALSE(id.isEmpty()) << error.toStdString();
        return id;
    }

    SmtpAccount account(const QString& hostPort) {
        SmtpAccount a;
        a.name = QStringLiteral("work");
        a.mailAddress = QStringLiteral("me@zel.test");
        a.smtpHost = hostPort.section(u':', 0, 0);
        a.smtpPort = quint16(hostPort.section(u':', 1).toUInt());
        return a;
    }

    // Runs one SendAccount pass for a and collects its report rows.
    QList<Row> send(const SmtpAccount& a, const QHash<QString, QString>& env = {}) {
        SendRun run(db());
        run.direct.timeout = 10;
        // Direct-delivery settings are taken from env only when it names a DNS server. The
        // fake-server tests pass no env.
        if (env.contains(QStringLiteral("DNS_SERVER"))) {
            run.direct.nameServers = {ParseDnsServer(env.value(QStringLiteral("DNS_SERVER")))};
            run.direct.port = quint16(env.value(QStringLiteral("SMTP_DIRECT_PORT")).toUInt());
            run.direct.caFile = env.value(QStringLiteral("SEND_CA_FILE"));
        }
        QList<Row> rows;
        // Each report is appended to rows. rows outlives the run, since SendAccount returns before
        // send() does.
        run.observer.row = [&rows](const QString& acc, bool ok, const QString& text) { rows += Row{acc, ok, text}; };
        // SendAccount returns true even when individual messages fail; the tests expecting zero
        // successes still pass through here.
        EXPECT_TRUE(SendAccount(run, a));
        return rows;
    }

    // parentOf equal to outbox_ or sendbox_ is how the tests tell an unsent message from a sent
    // one.
    QString parentOf(const QString& id) { return column(QStringLiteral("info"), QStringLiteral("parentnode"), id); }
    // Reads a column of the mail row linked to the node.
    QString mailColumn(const QString& node, const char* col) {
        return column(QStringLiteral("mail"), QString::fromLatin1(col), GetMailId(db(), node));
    }

    static int okRows(const QList<Row>& rows) {
        int n = 0;
        for (const Row& r : rows)
            n += r.ok ? 1 : 0;
        return n;
    }
    static std::string dump(const QList<Row>& rows) {
        QString s;
        for (const Row& r : rows)
            s += (r.ok ? QStringLiteral("OK ") : QStringLiteral("ERROR ")) + r.text + u'\n';
        return s.toStdString();
    }

    QString outbox_, sendbox_;
};

TEST_P(MailSendTest, OutboxStoresACopyWithItsMailRowAndUpdatesIt) {
    const QString d = doc(QStringLiteral("Plan"), QStringLiteral("<html><body>x</body></html>"));
    TMailmsgReg rec;
    rec.account = QStringLiteral("work");
    QString error;
    // With no recipients nothing is stored, and the error explains why.
    EXPECT_TRUE(StoreOutgoingMessage(db(), d, rec, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("You must specify some recipients for the message"));

    // A mixed list with a bare address and a display-name entry, stored exactly as given.
    rec.mailAddress = QStringLiteral("a@example.test; Bob <b@example.test>");
    rec.ccList = QStringLiteral("c@example.test");
    rec.subject = QStringLiteral("Zeitplan \u00fc");
    rec.priority = 2;
    rec.directSend = true;
    const QString m = StoreOutgoingMessage(db(), d, rec, &error);
    ASSERT_FALSE(m.isEmpty()) << error.toStdString();
    // The copy is a new node in the outbox, while the original document stays at root "0".
    EXPECT_NE(m, d);
    EXPECT_EQ(parentOf(m), outbox_);
    EXPECT_EQ(parentOf(d), QStringLiteral("0"));
    // Storing the copy sets the outbox's haschild flag.
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("haschild"), outbox_), QStringLiteral("Y"));
    bool found = false;
    TMailmsgReg back = ReadMailRow(db(), GetMailId(db(), m), &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(back.mailAddress, rec.mailAddress);
    EXPECT_EQ(back.ccList, rec.ccList);
    EXPECT_EQ(back.subject, rec.subject);
    EXPECT_EQ(back.account, QStringLiteral("work"));
    EXPECT_TRUE(back.directSend);
    EXPECT_FALSE(back.anonymity);
    // sent stays invalid until a run sends the message.
    EXPECT_FALSE(back.sent.isValid());

    // Storing the outbox message again edits its row in place.
    rec.subject = QStringLiteral("Changed");
    rec.bccList = QStringLiteral("hidden@example.test");
    rec.priority = 5;
    rec.anonymity = true;
    // Passing the copy's own id updates it in place and returns that same id, so the mail table
    // still holds only one row.
    EXPECT_EQ(StoreOutgoingMessage(db(), m, rec, &error), m);
    back = ReadMailRow(db(), GetMailId(db(), m));
    EXPECT_EQ(back.subject, QStringLiteral("Changed"));
    EXPECT_EQ(back.bccList, QStringLiteral("hidden@example.test"));
    EXPECT_EQ(back.priority, 5);
    EXPECT_TRUE(back.anonymity);
    EXPECT_EQ(db().scalar(QStringLiteral("select count(*) from mail")).toInt(), 1);
}

// The sender names an account of the knowledge base, or nothing is stored: neither a new copy nor a
// change of a message in the outbox. The name is kept as the account spells it (the run picks its
// messages by that spelling).
TEST_P(MailSendTest, StoringRefusesASenderThatIsNoAccount) {
    const QString d = doc(QStringLiteral("Plan"), QStringLiteral("<html><body>x</body></html>"));
    const QString m = queue(d, QStringLiteral("a@example.test"));
    // Counts every row of the mail table, so that any stray insert would show.
    const auto mailRows = [&] { return db().scalar(QStringLiteral("select count(*) from mail")).toLongLong(); };
    const qint64 before = mailRows();
    const QString refused = QStringLiteral("Choose the account that sends the message");
    struct Case {
        const char* what;
        QString account;
    };
    const Case cases[] = {
        {"no account", QString()},
        {"blanks", QStringLiteral("   ")},
        {"a name no account has", QStringLiteral("nobody")},
        {"an account's name with a blank", QStringLiteral("work ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMailmsgReg rec;
        rec.account = c.account;
        rec.mailAddress = QStringLiteral("b@example.test");
        rec.subject = QStringLiteral("Changed");
        // Both a fresh document and the existing outbox copy must be refused.
        for (const QString& node : {d, m}) {
            QString error;
            EXPECT_TRUE(StoreOutgoingMessage(db(), node, rec, &error).isEmpty());
            EXPECT_EQ(error, refused);
        }
        // Neither a new row nor a change to the copy's account or subject may result.
        EXPECT_EQ(mailRows(), before);
        EXPECT_EQ(mailColumn(m, "account"), QStringLiteral("work"));
        EXPECT_EQ(mailColumn(m, "subject"), QStringLiteral("Plan"));
    }

    TMailmsgReg rec;
    rec.account = QStringLiteral("WORK");
    rec.mailAddress = QStringLiteral("b@example.test");
    QString error;
    const QString upper = StoreOutgoingMessage(db(), d, rec, &error);
    ASSERT_FALSE(upper.isEmpty()) << error.toStdString();
    EXPECT_EQ(mailColumn(upper, "account"), QStringLiteral("work"));

    // An account deleted since: its name sends nothing any more.
    const TMailReg work = LoadAccount(db(), QStringLiteral("work"), QStringLiteral("admin"));
    ASSERT_TRUE(DeleteAccount(db(), work.id));
    rec.account = QStringLiteral("work");
    EXPECT_TRUE(StoreOutgoingMessage(db(), d, rec, &error).isEmpty());
    EXPECT_EQ(error, refused);
}

TEST_P(MailSendTest, AssemblyEmbedsPicturesOnceAndKeepsAttachments) {
    const QString d = add(QStringLiteral("0"), QStringLiteral("Trip"));
    const QString pic = SaveAttachmentFromStream(db(), QByteArray("GIF89a-picture"), d, QStringLiteral("pic.gif"));
    const QString doc2 = SaveAttachmentFromStream(db(), QByteArray("report body"), d, QStringLiteral("report.txt"));
    ASSERT_FALSE(pic.isEmpty());
    ASSERT_FALSE(doc2.isEmpty());
    // The body refers to the picture three ways (background, cid id, name path). It also holds an
    // unknown id, an external picture, a script and a second block, and %1 is the picture's
    // attachment id.
    const QString html =
        QStringLiteral("<html><head><title>t</title></head><body background='link://document/__zel_@cid:/%1'>"
                       "<p>Hello &amp; welcome</p><img src=\"link://document/__zel_@cid:/%1\">"
                       "<img src=link://document/Trip/pic.gif><img src=\"link://document/__zel_@cid:/999999\">"
                       "<img src=\"http://example.test/x.png\"><script>var hidden;</script>"
                       "<div>Second\u00e9 line</div></body></html>")
            .arg(pic);
    ASSERT_TRUE(WriteDocumentText(db(), d, html));
    const QString m = queue(d, QStringLiteral("a@example.test"));
    PreparedMail mail;
    QString error;
    ASSERT_TRUE(PrepareMail(db(), m, mail, &error)) << error.toStdString();
    // The background, the cid reference and the path reference all name one attachment: one part. The
    // outbox copy's pictures are its own attachments.
    const QString copied = FindAttachmentId(db(), m, QStringLiteral("pic.gif"));
    ASSERT_FALSE(copied.isEmpty());
    EXPECT_NE(copied, pic);
    const QByteArray expectedCid = "cid:__" + copied.toUtf8() + "@zel.invalid";
    // The three references rewritten give three occurrences, all of the copy's attachment.
    EXPECT_EQ(mail.html.count(expectedCid), 3) << mail.html.toStdString();
    EXPECT_TRUE(mail.html.contains("background=\"" + expectedCid + "\"")) << mail.html.toStdString();
    EXPECT_TRUE(mail.html.contains("link://document/__zel_@cid:/999999")); // no such attachment: left alone
    EXPECT_TRUE(mail.html.contains("http://example.test/x.png"));
    // Entities are decoded, the script is dropped, and each block ends up on its own line.
    EXPECT_EQ(mail.plainText.toStdString(),
              QStringLiteral("Hello & welcome\nSecond\u00e9 line").toUtf8().toStdString());
    // One part per picture (by attachment), then the node's other files, one per name: the attachment
    // used as a picture goes once, under its one name.
    QStringList parts;
    for (const SmtpFilePart& f : mail.files)
        parts += f.name + u'|' + QString::fromLatin1(f.contentType) + u'|' + QString::fromLatin1(f.headerLine);
    // Two parts: the picture once, then report.txt. pic.gif is not repeated among the node's
    // files.
    ASSERT_EQ(mail.files.size(), 2) << parts.join(u'\n').toStdString();
    EXPECT_EQ(mail.files[0].name, QStringLiteral("pic.gif"));
    // The part's Content-ID is the cid without "cid:", wrapped in angle brackets.
    EXPECT_EQ(mail.files[0].headerLine, "Content-ID: <__" + copied.toUtf8() + "@zel.invalid>");
    EXPECT_EQ(mail.files[0].contentType, "image/gif");
    EXPECT_EQ(mail.files[0].data, QByteArray("GIF89a-picture"));
    EXPECT_EQ(mail.files[1].name, QStringLiteral("report.txt"));
    EXPECT_EQ(mail.files[1].data, QByteArray("report body"));
}

// One rule for values wider than their mail column, outgoing and received alike: cut at a character
// boundary (an address list after its last whole entry) and marked with "\u2026".
TEST_P(MailSendTest, OverLongValuesAreCutAlikeAndSaySo) {
    const QString emoji = QStringLiteral("\U0001F600"); // two UTF-16 units
    struct Case {
        QString value;
        int width;
        bool list;
        QString expected;
    };
    // Worked widths: with a width of 10, "abcdefghijk" keeps 9 letters plus the mark. The emoji
    // would take units 9 and 10 with no room for the mark, so the cut falls before it. Three
    // letter-accent pairs take 6 units plus the mark, which exceeds 6, so two pairs are kept. A
    // quoted comma does not split an entry: 29 units plus the mark is exactly 30.
    const Case cases[] = {
        {QStringLiteral("short"), 10, false, QStringLiteral("short")},
        {QStringLiteral("abcdefghij"), 10, false, QStringLiteral("abcdefghij")},
        {QStringLiteral("abcdefghijk"), 10, false, QStringLiteral("abcdefghi\u2026")},
        {QStringLiteral("abcdefgh") + emoji + QStringLiteral("xyz"), 10, false, QStringLiteral("abcdefgh\u2026")},
        {QStringLiteral("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"), 6, false,
         QStringLiteral("e\u0301e\u0301\u2026")}, // an accent stays with its letter
        {QStringLiteral("a@x.org;b@x.org;c@x.org"), 20, true, QStringLiteral("a@x.org;b@x.org;\u2026")},
        {QStringLiteral("\"Sales, North\" <sales@x.org>; b@x.org"), 30, true,
         QStringLiteral("\"Sales, North\" <sales@x.org>;\u2026")},
    };
    for (const Case& c : cases) {
        bool cut = false;
        const QString got = FitMailColumn(c.value, c.width, c.list, &cut);
        EXPECT_EQ(got, c.expected) << c.value.toStdString();
        // The mark counts toward the width, so the result never exceeds it.
        EXPECT_LE(got.size(), c.width) << c.value.toStdString();
        // cut is set exactly when the value changed.
        EXPECT_EQ(cut, got != c.value) << c.value.toStdString();
    }

    // The outbox writer stores what the received-mail writer stores: nothing is refused.
    const QString d = doc(QStringLiteral("Long"), QStringLiteral("<html><body>x</body></html>"));
    // 40 addresses of 20 to 21 characters each, joined by ';', run far past the column width.
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << QStringLiteral("person%1@example.test").arg(i);
    // A subject of 260 's' characters followed by an emoji.
    const QString m = queue(d, many.join(u';'), false, false, QString(260, u's') + emoji);
    const QString to = mailColumn(m, "mailaddress");
    EXPECT_LE(to.size(), 250);
    EXPECT_TRUE(to.endsWith(QStringLiteral(";\u2026"))) << to.toStdString();
    // chopped(2) drops the trailing ";…", which leaves whole entries that must start the original
    // list.
    EXPECT_TRUE(many.join(u';').startsWith(to.chopped(2)));
    const QString subject = mailColumn(m, "subject");
    // 249 's' characters plus the mark make 250, the same width as the address list.
    EXPECT_EQ(subject, QString(249, u's') + QStringLiteral("\u2026"));
    // Sending reports the cut: the mark is no address.
    PreparedMail mail;
    QString error;
    ASSERT_TRUE(PrepareMail(db(), m, mail, &error)) << error.toStdString();
    // The mark becomes a last "recipient" of its own, but EnvelopeAddress yields nothing for it,
    // so it never becomes an envelope address.
    EXPECT_EQ(mail.to.last(), QStringLiteral("\u2026"));
    EXPECT_TRUE(EnvelopeAddress(mail.to.last()).isEmpty());

    // A received message with a comma-separated To and a 300-byte subject is stored with the same
    // cut.
    const QString received = ConvertMessage(db(),
                                            "From: a@example.test\r\nTo: " + many.join(u',').toUtf8() +
                                                "\r\nSubject: " + QByteArray(300, 'r') + "\r\n\r\nx\r\n",
                                            QStringLiteral("0"), QStringLiteral("I"));
    ASSERT_FALSE(received.isEmpty()) << db().lastError().toStdString();
    EXPECT_EQ(mailColumn(received, "subject"), QString(249, u'r') + QStringLiteral("\u2026"));
    EXPECT_TRUE(mailColumn(received, "mailaddress").endsWith(QStringLiteral(";\u2026")));
}

// An outbox copy carries the pictures it shows: the original document (and a second document whose
// picture it shows) may be purged before the copy is sent.
TEST_P(MailSendTest, OutboxCopyKeepsItsPicturesWhenTheOriginalsArePurged) {
    const QString d = add(QStringLiteral("0"), QStringLiteral("Trip"));
    const QString other = add(QStringLiteral("0"), QStringLiteral("Album"));
    const QString pic = SaveAttachmentFromStream(db(), QByteArray("GIF89a-own"), d, QStringLiteral("own.gif"));
    const QString borrowed =
        SaveAttachmentFromStream(db(), QByteArray("GIF89a-borrowed"), other, QStringLiteral("borrowed.gif"));
    ASSERT_TRUE(WriteDocumentText(
        db(), d,
        QStringLiteral("<html><body><img src=\"link://document/__zel_@cid:/%1\"><img src=link://document/Album/"
                       "borrowed.gif><img src='link://document/__zel_@cid:/%2'>x</body></html>")
            .arg(pic, borrowed)));
    const QString m = queue(d, QStringLiteral("a@example.test"));
    // Both nodes go to the bin and are then purged, so nothing of the originals remains to read
    // from.
    ASSERT_TRUE(MoveNodesToBin(db(), {d.toLongLong(), other.toLongLong()}));
    ASSERT_TRUE(PurgeNodes(db(), {d.toLongLong(), other.toLongLong()}));
    PreparedMail mail;
    QString error;
    ASSERT_TRUE(PrepareMail(db(), m, mail, &error)) << error.toStdString();
    QStringList names;
    for (const SmtpFilePart& f : mail.files)
        names << f.name + u'=' + QString::fromLatin1(f.data);
    names.sort();
    // Both pictures go, each once.
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("borrowed.gif=GIF89a-borrowed"), QStringLiteral("own.gif=GIF89a-own")}));
    EXPECT_EQ(mail.html.count("cid:__"), 3) << mail.html.toStdString();
    EXPECT_FALSE(mail.html.contains("link://")) << mail.html.toStdString();
}

TEST_P(MailSendTest, DeeplyNestedDocumentIsAssembled) {
    const QString d = add(QStringLiteral("0"), QStringLiteral("Deep"));
    const QString pic = SaveAttachmentFromStream(db(), QByteArray("GIF89a-deep"), d, QStringLiteral("deep.gif"));
    ASSERT_FALSE(pic.isEmpty());
    // 300,000 nested elements (3.9 MB) with a picture and text at the bottom.
    QByteArray html = "<html><body>";
    // Reserving about 4 MB avoids repeated growth while some 3.9 MB of tags are appended.
    html.reserve(4 * 1024 * 1024);
    for (int i = 0; i < 300000; ++i)
        html += "<span>";
    html += "<img src=\"link://document/__zel_@cid:/" + pic.toUtf8() + "\">deep end";
    for (int i = 0; i < 300000; ++i)
        html += "</span>";
    html += "</body></html>";
    ASSERT_TRUE(WriteDocumentText(db(), d, QString::fromUtf8(html)));
    const QString m = queue(d, QStringLiteral("a@example.test"));
    PreparedMail mail;
    QString error;
    ASSERT_TRUE(PrepareMail(db(), m, mail, &error)) << error.toStdString();
    // Only the text at the bottom survives as plain text.
    EXPECT_EQ(mail.plainText, QByteArray("deep end"));
    const QString copied = FindAttachmentId(db(), m, QStringLiteral("deep.gif"));
    EXPECT_TRUE(mail.html.contains("<img src=\"cid:__" + copied.toUtf8() + "@zel.invalid\">deep end"));
    EXPECT_LT(mail.html.count("<span>"), 1000); // flattened, the text kept
    ASSERT_EQ(mail.files.size(), 1);
    EXPECT_EQ(mail.files[0].data, QByteArray("GIF89a-deep"));
}

TEST_P(MailSendTest, UnreadableAttachmentFailsOnlyThatMessage) {
    const QString a = doc(QStringLiteral("A"), QStringLiteral("<html><body>a</body></html>"));
    const QString b = doc(QStringLiteral("B"), QStringLiteral("<html><body>b</body></html>"));
    const QString att = SaveAttachmentFromStream(db(), QByteArray("data"), a, QStringLiteral("broken.txt"));
    const QString ma = queue(a, QStringLiteral("x@example.test"));
    const QString mb = queue(b, QStringLiteral("x@example.test"));
    // The copy's attachment: a compressed stream that no longer expands (its checksum is off).
    QByteArray damaged = CompressStream(QByteArray("data"));
    // Flipping bit 0x01 of the last byte damages the stream's end.
    damaged[damaged.size() - 1] = char(damaged[damaged.size() - 1] ^ 0x01);
    // Damages the attachment of the outbox copy ma, matched by infoid, and leaves the original
    // document's attachment alone.
    ASSERT_TRUE(db().exec(QStringLiteral("update accessories set document=:d where infoid=:id"),
                          {{QStringLiteral(":d"), damaged}, {QStringLiteral(":id"), ma.toLongLong()}}));
    Q_UNUSED(att);
    FakeSmtp server;
    const quint16 port = server.start();
    const QList<Row> rows = send(account(QStringLiteral("127.0.0.1:%1").arg(port)));
    server.stop();
    // Only mb succeeds: ma fails and stays in the outbox, and the server receives a single
    // message.
    EXPECT_EQ(okRows(rows), 1) << dump(rows);
    EXPECT_EQ(parentOf(ma), outbox_);
    EXPECT_EQ(parentOf(mb), sendbox_);
    EXPECT_EQ(server.messages().size(), 1);
}

TEST_P(MailSendTest, ThroughTheAccountServerParsedByPython) {
    // Skips the test unless the test mail servers are configured, binding their settings to env.
    ZEL_REQUIRE_MAIL_SERVERS(env);
    const QString d = add(QStringLiteral("0"), QStringLiteral("Trip"));
    // 3000 bytes of 0x89 as binary picture data, used below to check the decoded size.
    const QString pic = SaveAttachmentFromStream(db(), QByteArray(3000, '\x89'), d, QStringLiteral("pic.png"));
    SaveAttachmentFromStream(db(), QByteArray("notes"), d, QStringLiteral("r\u00e9sum\u00e9.txt"));
    const QString longLine = QString(1500, u'w');
    ASSERT_TRUE(WriteDocumentText(
        db(), d,
        QStringLiteral("<html><body><p>Gr\u00fc\u00dfe</p><p>%1</p><p>.</p><img src=\"link://document/__zel_@cid:/%2\">"
                       "</body></html>")
            .arg(longLine, pic)));
    const QString subject = QStringLiteral("Reiseplan f\u00fcr M\u00e4rz \u2013 Teil 1, mit Anh\u00e4ngen und Bildern");
    const QString m =
        queue(d, QStringLiteral("Ann \u00d6 <ann@example.test>; bob@example.test"), false, false, subject);
    const QString copiedPic = FindAttachmentId(db(), m, QStringLiteral("pic.png")); // the outbox copy's own
    // Counts spooled messages beforehand, so the wait below looks for exactly one more.
    const int before = int(SpoolOf(env, QStringLiteral("plain")).size());
    const QList<Row> rows = send(account(env.value(QStringLiteral("SMTP_PLAIN"))));
    ASSERT_EQ(okRows(rows), 1) << dump(rows);
    EXPECT_EQ(rows.size(), 1) << dump(rows);
    const auto got = WaitForSpool(env, QStringLiteral("plain"), before + 1);
    ASSERT_EQ(got.size(), before + 1);
    const QJsonObject meta = QJsonDocument::fromJson(got.last().json).object();
    EXPECT_EQ(meta.value(QStringLiteral("mail_from")).toString(), QStringLiteral("me@zel.test"));
    // Two envelope recipients, taken from the display-name entry and the bare one.
    EXPECT_EQ(meta.value(QStringLiteral("rcpt_tos")).toArray().size(), 2);
    // Splitting on '\n' leaves the '\r' on each line, so 998 bytes plus CR gives the 999 limit.
    for (const QByteArray& line : got.last().eml.split('\n'))
        EXPECT_LE(line.size(), 999);

    const QJsonObject parsed = QJsonDocument::fromJson(ParseWithPython(got.last().eml)).object();
    ASSERT_FALSE(parsed.isEmpty());
    // Python's parser must report no defects in the message.
    EXPECT_TRUE(parsed.value(QStringLiteral("defects")).toArray().isEmpty())
        << QJsonDocument(parsed).toJson().toStdString();
    EXPECT_EQ(parsed.value(QStringLiteral("subject")).toString(), subject);
    EXPECT_EQ(parsed.value(QStringLiteral("from")).toString(), QStringLiteral("me@zel.test"));
    EXPECT_EQ(parsed.value(QStringLiteral("sender")).toString(), QStringLiteral("me@zel.test"));
    EXPECT_EQ(parsed.value(QStringLiteral("to")).toString(),
              QStringLiteral("Ann \u00d6 <ann@example.test>, bob@example.test"));
    const QJsonArray order = parsed.value(QStringLiteral("header_order")).toArray();
    // Message-ID must be the second-to-last header of the message.
    EXPECT_EQ(order.at(order.size() - 2).toString(), QStringLiteral("Message-ID"));
    const QJsonArray parts = parsed.value(QStringLiteral("parts")).toArray();
    // mixed, alternative, plain, html, picture (the attachment it is goes only once), notes
    ASSERT_EQ(parts.size(), 6) << QJsonDocument(parts).toJson().toStdString();
    EXPECT_EQ(parts[0].toObject().value(QStringLiteral("type")).toString(), QStringLiteral("multipart/mixed"));
    EXPECT_EQ(parts[1].toObject().value(QStringLiteral("type")).toString(), QStringLiteral("multipart/alternative"));
    const QJsonObject plain = parts[2].toObject();
    EXPECT_EQ(plain.value(QStringLiteral("type")).toString(), QStringLiteral("text/plain"));
    // Over 998 bytes in a line: quoted-printable, and the text comes back whole.
    EXPECT_EQ(plain.value(QStringLiteral("cte")).toString(), QStringLiteral("quoted-printable"));
    EXPECT_TRUE(plain.value(QStringLiteral("text")).toString().contains(longLine));
    EXPECT_TRUE(plain.value(QStringLiteral("text")).toString().contains(QStringLiteral("Gr\u00fc\u00dfe")));
    const QJsonObject html = parts[3].toObject();
    EXPECT_EQ(html.value(QStringLiteral("type")).toString(), QStringLiteral("text/html"));
    EXPECT_TRUE(html.value(QStringLiteral("text"))
                    .toString()
                    .contains(QStringLiteral("src=\"cid:__%1@zel.invalid\"").arg(copiedPic)));
    const QJsonObject picture = parts[4].toObject();
    EXPECT_EQ(picture.value(QStringLiteral("type")).toString(), QStringLiteral("image/png"));
    EXPECT_EQ(picture.value(QStringLiteral("cid")).toString(), QStringLiteral("<__%1@zel.invalid>").arg(copiedPic));
    EXPECT_EQ(picture.value(QStringLiteral("size")).toInt(), 3000);
    EXPECT_EQ(picture.value(QStringLiteral("filename")).toString(), QStringLiteral("pic.png"));
    EXPECT_EQ(parts[5].toObject().value(QStringLiteral("filename")).toString(), QStringLiteral("r\u00e9sum\u00e9.txt"));
    EXPECT_EQ(parts[5].toObject().value(QStringLiteral("text")).toString(), QStringLiteral("notes"));

    EXPECT_EQ(parentOf(m), sendbox_);
    EXPECT_EQ(mailColumn(m, "directsend"), QStringLiteral("N"));
    EXPECT_FALSE(mailColumn(m, "sent").isEmpty());
    // With its only message sent, the outbox's haschild flag returns to N.
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("haschild"), outbox_), QStringLiteral("N"));
}

TEST_P(MailSendTest, StartTlsWithAuthAndCredentialsRefusedWithoutTls) {
    ZEL_REQUIRE_MAIL_SERVERS(env);
    const QString m = queue(doc(QStringLiteral("S"), QStringLiteral("<html><body>s</body></html>")),
                            QStringLiteral("x@example.test"));
    // Credentials over a plain connection, not allowed: nothing is sent, the message stays.
    SmtpAccount plain = account(env.value(QStringLiteral("SMTP_PLAIN")));
    // Asks for authentication on a server reached without TLS.
    plain.authSmtp = true;
    plain.user = QStringLiteral("alice");
    plain.password = QStringLiteral("secret-pw");
    const int plainBefore = int(SpoolOf(env, QStringLiteral("plain")).size());
    QList<Row> rows = send(plain);
    EXPECT_EQ(okRows(rows), 0) << dump(rows);
    EXPECT_EQ(parentOf(m), outbox_);
    // Nothing reached the plain server's spool.
    EXPECT_EQ(SpoolOf(env, QStringLiteral("plain")).size(), plainBefore);

    SmtpAccount tls = account(env.value(QStringLiteral("SMTP_STARTTLS")));
    // STARTTLS, verified against the test CA file, after which the credentials are sent.
    tls.tls = SmtpTlsMode::StartTls;
    tls.caFile = env.value(QStringLiteral("SEND_CA_FILE"));
    tls.authSmtp = true;
    tls.user = QStringLiteral("alice");
    tls.password = QStringLiteral("secret-pw");
    const int before = int(SpoolOf(env, QStringLiteral("starttls")).size());
    rows = send(tls);
    EXPECT_EQ(okRows(rows), 1) << dump(rows);
    const auto got = WaitForSpool(env, QStringLiteral("starttls"), before + 1);
    ASSERT_EQ(got.size(), before + 1);
    const QJsonObject meta = QJsonDocument::fromJson(got.last().json).object();
    // The server saw the login "alice" over TLS.
    EXPECT_EQ(meta.value(QStringLiteral("login")).toString(), QStringLiteral("alice"));
    EXPECT_TRUE(meta.value(QStringLiteral("tls")).toBool());
    EXPECT_EQ(parentOf(m), sendbox_);
}

TEST_P(MailSendTest, FaultyServers) {
    const QString d = doc(QStringLiteral("F"), QStringLiteral("<html><body>f</body></html>"));
    {
        SCOPED_TRACE("RCPT 550 then 250: sent, with a row for the refused recipient");
        const QString m = queue(d, QStringLiteral("gone@example.test; here@example.test"));
        FakeSmtp s;
        // RCPT replies are used in order: the first recipient is refused with 550, the second
        // accepted.
        s.rcptReplies = {"550 5.1.1 gone", "250 ok"};
        const QList<Row> rows = send(account(QStringLiteral("127.0.0.1:%1").arg(s.start())));
        s.stop();
        EXPECT_EQ(okRows(rows), 1) << dump(rows);
        // Two rows: an error naming the refused address and the success.
        ASSERT_EQ(rows.size(), 2) << dump(rows);
        EXPECT_TRUE(rows[0].text.contains(QStringLiteral("gone@example.test"))) << dump(rows);
        EXPECT_EQ(parentOf(m), sendbox_);
        // The outbox keeps it for the refused one; the next run sends it to that one alone.
        FakeSmtp again;
        const QList<Row> retry = send(account(QStringLiteral("127.0.0.1:%1").arg(again.start())));
        again.stop();
        EXPECT_EQ(okRows(retry), 1) << dump(retry);
        // The retry sends a single RCPT, for the refused address alone, followed directly by DATA.
        EXPECT_TRUE(again.received().contains("RCPT TO:<gone@example.test>\r\nDATA")) << again.received().toStdString();
        EXPECT_EQ(again.received().count("RCPT TO:"), 1);
    }
    {
        SCOPED_TRACE("EHLO 500: HELO, and the messages go");
        const QString m = queue(d, QStringLiteral("x@example.test"));
        FakeSmtp s;
        // When EHLO is refused, the client falls back to HELO.
        s.ehlo = {"500 5.5.2 no EHLO here"};
        const QList<Row> rows = send(account(QStringLiteral("127.0.0.1:%1").arg(s.start())));
        s.stop();
        EXPECT_EQ(okRows(rows), 1) << dump(rows);
        EXPECT_TRUE(s.received().contains("\r\nHELO ")) << s.received().toStdString();
        EXPECT_EQ(parentOf(m), sendbox_);
    }
    {
        SCOPED_TRACE("close after DATA 250: that message counts as sent, the next one connects again");
        const QString m1 = queue(d, QStringLiteral("x@example.test"));
        const QString m2 = queue(d, QStringLiteral("y@example.test"));
        FakeSmtp s;
        // The server closes after accepting DATA, so the second message needs a second connection.
        s.closeAfterData = true;
        const QList<Row> rows = send(account(QStringLiteral("127.0.0.1:%1").arg(s.start())));
        s.stop();
        EXPECT_EQ(okRows(rows), 2) << dump(rows);
        EXPECT_EQ(s.connections(), 2);
        EXPECT_EQ(s.messages().size(), 2);
        EXPECT_EQ(parentOf(m1), sendbox_);
        EXPECT_EQ(parentOf(m2), sendbox_);
    }
    {
        SCOPED_TRACE("a stalled server: the message stays in the outbox with an error row");
        const QString m = queue(d, QStringLiteral("x@example.test"));
        FakeSmtp s;
        // The server answers nothing. SendAccount is called directly to set a timeout of 1 and to
        // leave its return value unchecked.
        s.stall = true;
        SendRun run(db());
        run.direct.timeout = 1;
        QList<Row> rows;
        run.observer.row = [&rows](const QString& a, bool ok, const QString& t) { rows += Row{a, ok, t}; };
        SendAccount(run, account(QStringLiteral("127.0.0.1:%1").arg(s.start())));
        s.stop();
        EXPECT_EQ(okRows(rows), 0);
        EXPECT_EQ(rows.size(), 1) << dump(rows);
        EXPECT_EQ(parentOf(m), outbox_);
    }
}

TEST_P(MailSendTest, EightBitTextGoesQuotedPrintableToServersWithout8BitMime) {
    const QString m = queue(doc(QStringLiteral("U"), QStringLiteral("<html><body>\u00fcber</body></html>")),
                            QStringLiteral("x@example.test"));
    FakeSmtp s;
    // This EHLO reply advertises no 8BITMIME.
    s.ehlo = {"250-fake.test", "250 HELP"};
    const QList<Row> rows = send(account(QStringLiteral("127.0.0.1:%1").arg(s.start())));
    s.stop();
    EXPECT_EQ(okRows(rows), 1) << dump(rows);
    ASSERT_EQ(s.messages().size(), 1);
    const QByteArray msg = s.messages()[0];
    for (const char c : msg)
        ASSERT_LT(static_cast<unsigned char>(c), 128) << msg.toStdString();
    EXPECT_TRUE(msg.contains("Content-Transfer-Encoding: quoted-printable"));
    // Without 8BITMIME, MAIL FROM carries no BODY parameter.
    EXPECT_FALSE(s.received().contains("BODY=8BITMIME"));
    EXPECT_EQ(parentOf(m), sendbox_);
}

TEST_P(MailSendTest, DirectDeliveryPerDomainByPreference) {
    ZEL_REQUIRE_MAIL_SERVERS(env);
    const QString m = queue(doc(QStringLiteral("D"), QStringLiteral("<html><body>direct</body></html>")),
                            QStringLiteral("a@example.test; b@aonly.test; c@fallback.test"), true);
    // One spool per exchanger address. The counts taken before the send let each wait below look
    // for exactly one more.
    const int mx10 = int(SpoolOf(env, QStringLiteral("direct-127.0.0.3")).size());
    const int aonly = int(SpoolOf(env, QStringLiteral("direct-127.0.0.2")).size());
    const int mx20 = int(SpoolOf(env, QStringLiteral("direct-127.0.0.4")).size());
    // An empty host and port 0: there is no SMTP server, so direct delivery alone must carry the
    // message.
    SmtpAccount a = account(QString()); // no SMTP server at all
    const QList<Row> rows = send(a, env);
    EXPECT_EQ(okRows(rows), 1) << dump(rows);
    // Three domains, yet a single row for the single message.
    EXPECT_EQ(rows.size(), 1) << dump(rows);
    // example.test: preference 10 (127.0.0.3, over STARTTLS checked against the test CA).
    auto got = WaitForSpool(env, QStringLiteral("direct-127.0.0.3"), mx10 + 1);
    ASSERT_EQ(got.size(), mx10 + 1);
    QJsonObject meta = QJsonDocument::fromJson(got.last().json).object();
    EXPECT_EQ(meta.value(QStringLiteral("rcpt_tos")).toArray(), QJsonArray{QStringLiteral("a@example.test")});
    EXPECT_TRUE(meta.value(QStringLiteral("tls")).toBool());
    // aonly.test: no MX, its own address.
    got = WaitForSpool(env, QStringLiteral("direct-127.0.0.2"), aonly + 1);
    ASSERT_EQ(got.size(), aonly + 1);
    meta = QJsonDocument::fromJson(got.last().json).object();
    EXPECT_EQ(meta.value(QStringLiteral("rcpt_tos")).toArray(), QJsonArray{QStringLiteral("b@aonly.test")});
    // fallback.test: its first exchanger refuses connections, the next one takes it.
    got = WaitForSpool(env, QStringLiteral("direct-127.0.0.4"), mx20 + 1);
    ASSERT_EQ(got.size(), mx20 + 1);
    meta = QJsonDocument::fromJson(got.last().json).object();
    EXPECT_EQ(meta.value(QStringLiteral("rcpt_tos")).toArray(), QJsonArray{QStringLiteral("c@fallback.test")});
    // Every copy carries all recipients in its header.
    const QJsonObject parsed = QJsonDocument::fromJson(ParseWithPython(got.last().eml)).object();
    EXPECT_EQ(parsed.value(QStringLiteral("to")).toString(),
              QStringLiteral("a@example.test, b@aonly.test, c@fallback.test"));
    EXPECT_EQ(parentOf(m), sendbox_);
    // directsend stays Y on a message delivered directly.
    EXPECT_EQ(mailColumn(m, "directsend"), QStringLiteral("Y"));

    // Anonymous: nothing of the account reaches the exchanger.
    const QString anon = queue(doc(QStringLiteral("A"), QStringLiteral("<html><body>a</body></html>")),
                               QStringLiteral("b@aonly.test"), true, true);
    const QList<Row> anonRows = send(a, env);
    EXPECT_EQ(okRows(anonRows), 1) << dump(anonRows);
    got = WaitForSpool(env, QStringLiteral("direct-127.0.0.2"), aonly + 2);
    ASSERT_EQ(got.size(), aonly + 2);
    meta = QJsonDocument::fromJson(got.last().json).object();
    // An anonymous message uses this envelope sender and HELO name instead of the account's.
    EXPECT_EQ(meta.value(QStringLiteral("mail_from")).toString(), QStringLiteral("anonymous@zel.invalid"));
    EXPECT_EQ(meta.value(QStringLiteral("helo")).toString(), QStringLiteral("abc"));
    EXPECT_FALSE(got.last().eml.contains("me@zel.test"));
    EXPECT_EQ(parentOf(anon), sendbox_);
}

TEST_P(MailSendTest, NoExchangerFallsBackToTheAccountServerUnlessAnonymous) {
    ZEL_REQUIRE_MAIL_SERVERS(env);
    const QString d = doc(QStringLiteral("N"), QStringLiteral("<html><body>n</body></html>"));
    // An anonymous direct message to a domain that has no exchanger.
    const QString anon = queue(d, QStringLiteral("x@nosuch.test"), true, true);
    FakeSmtp s;
    SmtpAccount a = account(QStringLiteral("127.0.0.1:%1").arg(s.start()));
    QList<Row> rows = send(a, env);
    EXPECT_EQ(okRows(rows), 0) << dump(rows);
    EXPECT_EQ(parentOf(anon), outbox_);
    EXPECT_EQ(s.connections(), 0); // an anonymous message never goes through the account

    // Made non-anonymous: the account's server takes it.
    TMailmsgReg rec = ReadMailRow(db(), GetMailId(db(), anon));
    rec.anonymity = false;
    ASSERT_TRUE(UpdateMailRow(db(), GetMailId(db(), anon), rec));
    rows = send(a, env);
    s.stop();
    EXPECT_EQ(okRows(rows), 1) << dump(rows);
    EXPECT_EQ(s.messages().size(), 1);
    EXPECT_EQ(parentOf(anon), sendbox_);
    // Sent through the account's server, so directsend is N.
    EXPECT_EQ(mailColumn(anon, "directsend"), QStringLiteral("N"));
}

// Two runs on their own connections at once: every message goes exactly once.
TEST_P(MailSendTest, ConcurrentRunsSendEachMessageOnce) {
    const QString d = doc(QStringLiteral("C"), QStringLiteral("<html><body>c</body></html>"));
    QStringList ids;
    for (int i = 0; i < 12; ++i)
        ids += queue(d, QStringLiteral("x%1@example.test").arg(i));
    FakeSmtp s;
    const SmtpAccount a = account(QStringLiteral("127.0.0.1:%1").arg(s.start()));
    // Atomic because both worker threads add to it.
    std::atomic<int> ok{0};
    auto worker = [&] {
        // Each worker uses a database connection of its own.
        auto other = openAnother();
        SendRun run(*other);
        run.direct.timeout = 10;
        run.observer.row = [&ok](const QString&, bool good, const QString&) { ok += good ? 1 : 0; };
        SendAccount(run, a);
    };
    std::thread t1(worker), t2(worker);
    t1.join();
    t2.join();
    s.stop();
    // Together the two runs succeed 12 times, with no message sent twice.
    EXPECT_EQ(ok.load(), 12);
    EXPECT_EQ(s.messages().size(), 12);
    for (const QString& id : ids)
        EXPECT_EQ(parentOf(id), sendbox_);

    // A message another run holds is left alone, and a run for that one message says so.
    const QString held = queue(d, QStringLiteral("held@example.test"));
    // A claim row with owner "other" and the current time, standing for a message that another run
    // holds.
    ASSERT_TRUE(db().exec(
        QStringLiteral("insert into zel_mail_claim (infoid,claimed,owner) values (:id,:now,'other')"),
        {{QStringLiteral(":id"), held.toLongLong()}, {QStringLiteral(":now"), QDateTime::currentSecsSinceEpoch()}}));
    FakeSmtp s2;
    SendRun one(db());
    // Restricts the run to this single message.
    one.nodeId = held;
    QList<Row> rows;
    one.observer.row = [&rows](const QString& acc, bool good, const QString& text) { rows += Row{acc, good, text}; };
    SendAccount(one, account(QStringLiteral("127.0.0.1:%1").arg(s2.start())));
    s2.stop();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_FALSE(rows[0].ok);
    EXPECT_TRUE(rows[0].text.contains(QStringLiteral("another run"))) << rows[0].text.toStdString();
    EXPECT_EQ(s2.connections(), 0);
    EXPECT_EQ(parentOf(held), outbox_);
    // A claim left by a run that died long ago does not block it for ever.
    ASSERT_TRUE(db().exec(QStringLiteral("update zel_mail_claim set claimed=:old where infoid=:id"),
                          {{QStringLiteral(":old"), QDateTime::currentSecsSinceEpoch() - 3600},
                           {QStringLiteral(":id"), held.toLongLong()}}));
    FakeSmtp s3;
    rows.clear();
    // The same run again; its observer still appends to the cleared rows list.
    SendAccount(one, account(QStringLiteral("127.0.0.1:%1").arg(s3.start())));
    s3.stop();
    EXPECT_EQ(okRows(rows), 1) << dump(rows);
    EXPECT_EQ(parentOf(held), sendbox_);
}

// The highest resident size of this process so far, in MB.
long peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // On Linux ru_maxrss is in kilobytes, so 204800 gives 200.
    return u.ru_maxrss / 1024;
}

// Servers that break the protocol, stall or refuse some recipients. Each case queues two messages
// under an account of its own; the first goes to a@, b@ and (blind) c@.
TEST_P(MailSendTest, HostileServers) {
    const QString d = doc(QStringLiteral("H"), QStringLiteral("<html><body>h</body></html>"));
    struct Case {
        const char* what;
        std::function<void(FakeSmtp&)> script;
        int timeout;
        bool firstSent;   // the first message reached the sent box
        bool secondSent;  // so did the second
        int taken;        // messages the server took
        QStringList kept; // envelope recipients the outbox still holds the first message for
    } cases[] = {
        {"a malformed line inside the multi-line reply to MAIL: dropped, the next message connects again",
         [](FakeSmtp& f) { f.scripted.insert("MAIL", {"250-x\r\nxyz\r\n250 ok"}); },
         10,
         false,
         true,
         1,
         {}},
        {"2500 is no reply code", [](FakeSmtp& f) { f.scripted.insert("MAIL", {"2500 ok"}); }, 10, false, true, 1, {}},
        {"an endless EHLO reply", [](FakeSmtp& f) { f.endlessEhlo = true; }, 10, false, false, 0, {}},
        {"no answer to QUIT: both count as sent once", [](FakeSmtp& f) { f.silentQuit = true; }, 2, true, true, 2, {}},
        {"some recipients refused: sent, and kept for the refused ones",
         [](FakeSmtp& f) {
             // RCPT replies for a, b and c in order: a is accepted, b refused with 550, c deferred
             // with 450, so b and c are kept for later.
             f.rcptReplies = {"250 ok", "550 5.1.1 b is gone", "450 4.2.1 c try later"};
         },
         10,
         true,
         true,
         2,
         {QStringLiteral("b@example.test"), QStringLiteral("c@example.test")}},
    };
    // The peak so far, used to bound how much the hostile cases add.
    const long before = peakRssMb();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh account per case, so the outbox query below sees only this case's messages.
        const QString accountName = QStringLiteral("hostile%1").arg(++n);
        addAccount(accountName);
        auto queueFor = [&](const QString& to, const QString& bcc) {
            TMailmsgReg rec;
            rec.account = accountName;
            rec.mailAddress = to;
            rec.bccList = bcc;
            rec.subject = QStringLiteral("Plan");
            QString error;
            const QString id = StoreOutgoingMessage(db(), d, rec, &error);
            EXPECT_FALSE(id.isEmpty()) << error.toStdString();
            return id;
        };
        const QString m1 =
            queueFor(QStringLiteral("a@example.test; Bee <b@example.test>"), QStringLiteral("c@example.test"));
        const QString m2 = queueFor(QStringLiteral("y@example.test"), QString());
        FakeSmtp server;
        // Sets up the fake's misbehaviour before it starts listening.
        c.script(server);
        SmtpAccount acc = account(QStringLiteral("127.0.0.1:%1").arg(server.start()));
        // The run picks messages by account name, so it must use this case's name instead of
        // "work".
        acc.name = accountName;
        SendRun run(db());
        run.direct.timeout = c.timeout;
        QList<Row> rows;
        run.observer.row = [&rows](const QString& a, bool ok, const QString& t) { rows += Row{a, ok, t}; };
        EXPECT_TRUE(SendAccount(run, acc));
        server.stop();
        EXPECT_EQ(parentOf(m1), c.firstSent ? sendbox_ : outbox_);
        EXPECT_EQ(parentOf(m2), c.secondSent ? sendbox_ : outbox_);
        EXPECT_EQ(server.messages().size(), c.taken);
        EXPECT_EQ(okRows(rows), int(c.firstSent) + int(c.secondSent)) << dump(rows);
        // Any recipient left undelivered must also produce at least one error row.
        if (!c.firstSent || !c.kept.isEmpty()) {
            EXPECT_GT(rows.size(), okRows(rows)) << dump(rows);
        }

        // What the outbox holds for this account now, and what the next run sends of it.
        Query q(db(),
                QStringLiteral("select info.id from info join mail on info.mailid=mail.id where info.parentnode=:o "
                               "and mail.account=:a"),
                {{QStringLiteral(":o"), outbox_.toLongLong()}, {QStringLiteral(":a"), accountName}});
        QStringList left;
        while (q.next())
            left += QString::number(q.integer(0));
        QStringList expectedLeft;
        if (!c.firstSent) expectedLeft += m1;
        if (!c.secondSent) expectedLeft += m2;
        // A partial delivery leaves a single new copy holding only the kept recipients.
        if (!c.kept.isEmpty()) {
            ASSERT_EQ(left.size(), 1);
            const QString copy = left[0];
            EXPECT_NE(copy, m1);
            // Each entry stays in the list it was in: a blind copy recipient is still blind.
            EXPECT_EQ(mailColumn(copy, "mailaddress"), QStringLiteral("Bee <b@example.test>"));
            EXPECT_EQ(mailColumn(copy, "bcclist"), QStringLiteral("c@example.test"));
            EXPECT_TRUE(mailColumn(copy, "sent").isEmpty());
            FakeSmtp again;
            const quint16 port = again.start();
            // Retries against a fresh fake on its own port.
            acc.smtpPort = port;
            SendRun retry(db());
            retry.direct.timeout = 10;
            EXPECT_TRUE(SendAccount(retry, acc));
            again.stop();
            EXPECT_EQ(retry.sentCount, 1);
            EXPECT_EQ(parentOf(copy), sendbox_);
            QStringList rcpts;
            for (const QByteArray& line : again.received().split('\n'))
                if (line.startsWith("RCPT TO:")) rcpts += QString::fromLatin1(line.mid(9).chopped(2));
            EXPECT_EQ(rcpts, c.kept);
            // The To header of the retry shows the first To entry no more, and never the blind one.
            ASSERT_EQ(again.messages().size(), 1);
            EXPECT_FALSE(again.messages()[0].contains("a@example.test"));
            EXPECT_FALSE(again.messages()[0].contains("c@example.test"));
        } else {
            std::sort(left.begin(), left.end());
            std::sort(expectedLeft.begin(), expectedLeft.end());
            EXPECT_EQ(left, expectedLeft);
        }
    }
    // The hostile cases together may raise the peak resident size by less than 100 MB.
    EXPECT_LT(peakRssMb() - before, 100) << "MB grown against hostile servers";
}

// A message attachment goes as message/rfc822 only unencoded, as its bytes allow and the server
// takes; otherwise as application/octet-stream in base64. Either way the message parses cleanly.
TEST_P(MailSendTest, MessageAttachmentsAreNeverBase64Messages) {
    // Its body has a line holding only ".", which must be dot-stuffed on the wire.
    const QByteArray seven = "From: a@example.test\r\nSubject: inner\r\n\r\nhello\r\n.\r\nbye\r\n";
    // Its body holds UTF-8 bytes, so it needs 8-bit transport.
    const QByteArray eight = "From: a@example.test\r\nSubject: inner\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: text/plain; charset=utf-8\r\n\r\nGr\xc3\xbc\xc3\x9f"
                             "e\r\n";
    // An EHLO reply without 8BITMIME.
    const QList<QByteArray> without8Bit = {"250-fake.test", "250 HELP"};
    struct Case {
        const char* what;
        QByteArray eml;
        QList<QByteArray> ehlo; // empty: the fake's default, with 8BITMIME
        QByteArray type, encoding;
        bool bodyParameter;                            // MAIL FROM carries BODY=8BITMIME
        QString text = QStringLiteral("see attached"); // the document's text
    } cases[] = {
        {"7-bit message", seven, {}, "message/rfc822", "7bit", true},
        {"8-bit message to a server with 8BITMIME", eight, {}, "message/rfc822", "8bit", true},
        // A line starting "--" puts the text in quoted-printable: the message part alone needs 8BITMIME.
        {"8-bit message beside quoted-printable text",
         eight,
         {},
         "message/rfc822",
         "8bit",
         true,
         QStringLiteral("--see attached")},
        {"7-bit message beside quoted-printable text",
         seven,
         {},
         "message/rfc822",
         "7bit",
         false,
         QStringLiteral("--see attached")},
        {"8-bit message to a server without it", eight, without8Bit, "application/octet-stream", "base64", false},
        {"a line that would close the outer multipart",
         "Subject: x\r\n\r\n--" + TSmtpCli::OuterBoundary + "--\r\n",
         {},
         "application/octet-stream",
         "base64",
         true},
        {"a line over 998 bytes",
         "Subject: x\r\n\r\n" + QByteArray(1200, 'w') + "\r\n",
         {},
         "application/octet-stream",
         "base64",
         true},
        {"a NUL byte",
         QByteArray("Subject: x\r\n\r\na") + '\0' + "b\r\n",
         {},
         "application/octet-stream",
         "base64",
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString d =
            doc(QStringLiteral("E%1").arg(++n), QStringLiteral("<html><body>%1</body></html>").arg(c.text));
        // Each case's message bytes become the document's attachment "fwd.eml".
        ASSERT_FALSE(SaveAttachmentFromStream(db(), c.eml, d, QStringLiteral("fwd.eml")).isEmpty());
        const QString m = queue(d, QStringLiteral("x@example.test"));
        FakeSmtp server;
        // Uses the fake's default EHLO unless the case sets one.
        if (!c.ehlo.isEmpty()) server.ehlo = c.ehlo;
        const QList<Row> rows = send(account(QStringLiteral("127.0.0.1:%1").arg(server.start())));
        server.stop();
        ASSERT_EQ(okRows(rows), 1) << dump(rows);
        EXPECT_EQ(parentOf(m), sendbox_);
        ASSERT_EQ(server.messages().size(), 1);
        QByteArray message = server.messages()[0];
        // Undoes dot-stuffing, so a line sent as ".." compares as the original ".".
        message.replace("\r\n..", "\r\n.");
        // The BODY parameter is present exactly when the case expects it.
        EXPECT_EQ(server.received().contains("BODY=8BITMIME"), c.bodyParameter);
        // Captures the fwd.eml part's content type and transfer encoding from its headers.
        const QRegularExpression partHead(QStringLiteral(
            "Content-Type: ([^;\r]+);\r\n\tname=\"fwd\\.eml\"\r\nContent-Transfer-Encoding: ([^\r]+)\r\n"));
        const QRegularExpressionMatch head = partHead.match(QString::fromLatin1(message));
        ASSERT_TRUE(head.hasMatch()) << message.toStdString();
        EXPECT_EQ(head.captured(1).toLatin1(), c.type);
        EXPECT_EQ(head.captured(2).toLatin1(), c.encoding);

        const QJsonObject parsed = QJsonDocument::fromJson(ParseWithPython(message)).object();
        ASSERT_FALSE(parsed.isEmpty());
        EXPECT_TRUE(parsed.value(QStringLiteral("defects")).toArray().isEmpty())
            << QJsonDocument(parsed).toJson().toStdString();
        const QJsonArray parts = parsed.value(QStringLiteral("parts")).toArray();
        // mixed, alternative, plain, html, then the attachment
        ASSERT_GE(parts.size(), 5) << QJsonDocument(parts).toJson().toStdString();
        const QJsonObject attached = parts[4].toObject();
        EXPECT_EQ(attached.value(QStringLiteral("type")).toString().toLatin1(), c.type);
        if (c.type == "message/rfc822") {
            // The inner message's own text part follows, whole.
            ASSERT_EQ(parts.size(), 6);
            const QString inner = parts[5].toObject().value(QStringLiteral("text")).toString();
            // The inner message's body starts after its first blank line.
            const QByteArray body = c.eml.mid(c.eml.indexOf("\r\n\r\n") + 4);
            // Python reports the text with '\n' line ends, so CRLFs are turned into '\n' before
            // comparing.
            EXPECT_TRUE(inner.toUtf8().startsWith(QByteArray(body).replace("\r\n", "\n"))) << inner.toStdString();
            // Byte for byte, its last line end included (the one before the boundary belongs to it).
            EXPECT_TRUE(message.contains("\r\n\r\n" + c.eml + "\r\n--" + TSmtpCli::OuterBoundary))
                << message.toStdString();
        } else {
            // For base64 parts, the decoded payload's SHA-1 must match the original bytes exactly.
            EXPECT_EQ(attached.value(QStringLiteral("sha1")).toString().toLatin1(),
                      QCryptographicHash::hash(c.eml, QCryptographicHash::Sha1).toHex());
        }
    }
}

// The mail run's send phase: its Cancel reaches a connection that waits for a stalled server.
TEST_P(MailSendTest, CancelOfTheRunEndsAStalledSend) {
    const QString m = queue(doc(QStringLiteral("R"), QStringLiteral("<html><body>r</body></html>")),
                            QStringLiteral("x@example.test"));
    FakeSmtp s;
    s.stall = true;
    // Points the stored "work" account at the stalled fake, with no TLS and no authentication.
    TMailReg acc = LoadAccount(db(), QStringLiteral("work"), QStringLiteral("admin"));
    ASSERT_FALSE(acc.isEmpty());
    acc.smtp = QStringLiteral("127.0.0.1");
    acc.smtpPort = s.start();
    acc.smtpTls = MailTls::None;
    acc.authSmtp = false;
    ASSERT_TRUE(UpdateAccount(db(), acc, acc.id)) << db().lastError().toStdString();
    // A send-only mail run for user "admin" on the scratch database, started below and then
    // cancelled.
    TMail run(scratch().connectionString(), TMail::SendOnly, QStringLiteral("admin"));
    run.start();
    QThread::msleep(500); // connected and waiting for the greeting's follow-up
    run.cancel();
    // The run's time limit is a minute; only the cancel can end it this soon.
    EXPECT_TRUE(run.wait(10000));
    s.stop();
    bool failed = false;
    // At least one result must report failure.
    for (const TMail::Result& r : run.results())
        failed = failed || !r.ok;
    EXPECT_TRUE(failed);
    // The cancelled message stays in the outbox.
    EXPECT_EQ(parentOf(m), outbox_);
}

ZEL_INSTANTIATE_DB_TEST(MailSendTest);

} // namespace
