// Mail runs against a real POP3 server (Dovecot, started by scripts/mail-test-servers.sh) and a
// scripted one for the faults, on both databases.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSysInfo>
#include <QThread>
#include <gtest/gtest.h>
#include <set>
#include <thread>

#include "mail/MailAccounts.h"
#include "mail/ScriptedPop3.h"
#include "mail/TMail.h"
#include "mail/TMimeDecorderTrd.h"
#include "store/Content.h"
#include "store/Nodes.h"
#include "store/Users.h"
#include "support/TestKb.h"

using namespace zel;
using zel::test::DbTest;
using zel::test::ScriptedPop3;

namespace {

// qEnvironmentVariable gives an empty string for an unset variable, which dovecot() reads as "no
// server".
QString env(const char* name) {
    return qEnvironmentVariable(name);
}

// rfind(prefix, 0) == 0 is a starts-with test, so the prefix "RETR" matches the logged line "RETR
// 2".
bool containsLine(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

// Builds a minimal text/plain message with CRLF line ends. The subject goes into the header
// unchanged, so a caller may pass an encoded word.
QByteArray message(const QByteArray& subject, const QByteArray& body) {
    return "From: Sender <sender@example.org>\r\nTo: alice@example.org\r\nSubject: " + subject +
           "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

// Fixture for receive runs against the Dovecot server or a ScriptedPop3, with a fresh schema per
// test.
class Pop3Test : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        // When the base setup skipped the database or failed, the schema and user steps are not
        // run.
        if (IsSkipped() || HasFatalFailure()) return;
        createSchema();
        // The current user is reset and then made "admin", the same code that add() and receive()
        // pass to the account and run functions.
        CurrentUser() = TuserReg{};
        CurrentUser().code = QStringLiteral("admin");
        CurrentUser().name = QStringLiteral("Admin");
    }

    // The real server counts as present when its port variable is set. Under CI its absence is a
    // test failure; elsewhere the caller skips the test.
    bool dovecot() {
        if (!env("ZEL_TEST_POP3_PORT").isEmpty()) return true;
        if (!env("CI").isEmpty()) ADD_FAILURE() << "the POP3 test server is not running under CI";
        return false;
    }
    QString maildir(const char* user) {
        return env("ZEL_TEST_MAILDIR") + u'/' + QString::fromUtf8(user) + QStringLiteral("/Maildir");
    }
    // Empties new, cur and tmp and also removes the server's dovecot* files in the maildir, so no
    // mail or state from an earlier test remains.
    void clearMaildir(const char* user) {
        for (const char* sub : {"new", "cur", "tmp"}) {
            QDir d(maildir(user) + u'/' + QString::fromUtf8(sub));
            for (const QString& f : d.entryList(QDir::Files))
                d.remove(f);
        }
        for (const QString& f : QDir(maildir(user)).entryList({QStringLiteral("dovecot*")}, QDir::Files))
            QFile::remove(maildir(user) + u'/' + f);
    }
    // The static counter keeps file names unique even when two deliveries share a millisecond.
    // Group and other read/write bits let a server running as another user read the file and
    // remove it.
    void deliver(const char* user, const QByteArray& raw) {
        static int n = 0;
        const QString path =
            maildir(user) + QStringLiteral("/new/%1.%2.test").arg(QDateTime::currentMSecsSinceEpoch()).arg(++n);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(raw);
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                         QFileDevice::WriteOther | QFileDevice::ReadGroup | QFileDevice::WriteGroup);
    }
    // Counts only new and cur; a file still in tmp is not counted as mail on the server.
    int onServer(const char* user) {
        return int(QDir(maildir(user) + QStringLiteral("/new")).entryList(QDir::Files).size() +
                   QDir(maildir(user) + QStringLiteral("/cur")).entryList(QDir::Files).size());
    }

    TMailReg account(const QString& name, int port, MailTls tls) {
        TMailReg r;
        r.name = name;
        r.mailAddress = QStringLiteral("alice@example.org");
        r.pop3 = QStringLiteral("127.0.0.1");
        r.pop3Port = port;
        r.popAccount = QStringLiteral("alice");
        r.popPassword = QStringLiteral("secret");
        r.pop3Tls = tls;
        r.caFile = env("ZEL_TEST_MAIL_CA");
        return r;
    }
    // r is taken by reference; the tests read a.id and a.incomingId from it after this call. An
    // empty id is reported together with the database's last error.
    QString add(TMailReg& r) {
        const QString id = InsertAccount(db(), r, QStringLiteral("admin"));
        EXPECT_FALSE(id.isEmpty()) << db().lastError().toStdString();
        return id;
    }

    // One receive run, waited for together with the conversion of what it brought.
    QList<TMail::Result> receive(const QString& accountName = {}, int timeoutMs = 10000,
                                 std::function<bool(TMailReg*)> credentials = {}) {
        // One synchronous ReceiveOnly run for the given account, working as admin over its own
        // connection string.
        TMail run(db().connectionString(), TMail::ReceiveOnly, QStringLiteral("admin"), accountName);
        run.setTimeoutMs(timeoutMs);
        // DirectConnection makes the handler run on the emitting thread and set *ok before the run
        // goes on. Without a credentials callback the answer is false, which the tests treat as a
        // cancel.
        QObject::connect(
            &run, &TMail::credentialsNeeded, &run,
            [&](TMailReg* a, bool* ok) {
                ++credentialCalls;
                *ok = credentials ? credentials(a) : false;
            },
            Qt::DirectConnection);
        run.start();
        // wait() only covers the run's own thread. waitIdle() also lets the conversion work it
        // queued finish, so documents and spool counts are final.
        run.wait();
        TMimeDecorderTrd::waitIdle();
        // The account is loaded again to get its id; the password typed for that id is kept for
        // the SMTP check in the login test.
        lastTypedPassword = run.typedPassword(LoadAccount(db(), accountName, QStringLiteral("admin")).id);
        return run.results();
    }

    // Counts the folder's live documents; a row with hasdelete set to anything other than 'N' is
    // left out.
    int documents(const QString& folder) {
        return db()
            .scalar(QStringLiteral(
                        "select count(*) from info where parentnode=:p and (hasdelete is null or hasdelete='N')"),
                    {{QStringLiteral(":p"), folder.toLongLong()}})
            .toInt();
    }
    // After a completed run every spool row must have become a document, so the tests expect 0
    // here.
    int spooled() { return db().scalar(QStringLiteral("select count(*) from zel_mailspool")).toInt(); }
    // Reads each child document's stored content as UTF-8; the line ends and <br> marks checked by
    // the tests come from this text.
    QStringList contents(const QString& folder) {
        QStringList out;
        for (const NodeItem& n : ListChildren(db(), folder))
            out << QString::fromUtf8(ReadDocumentContent(db(), QString::number(n.id)));
        return out;
    }

    // Counts credentialsNeeded signals across runs; tests reset it by hand before a run whose
    // count they check.
    int credentialCalls = 0;
    QString lastTypedPassword;
};

// One line per result, "account OK|ERROR text", for failure messages.
std::string describe(const QList<TMail::Result>& results) {
    std::string s;
    for (const TMail::Result& r : results)
        s += (r.account + (r.ok ? QStringLiteral(" OK ") : QStringLiteral(" ERROR ")) + r.text + u'\n').toStdString();
    return s;
}

// An empty result list counts as failure, so a run that reported nothing does not pass as a clean
// run.
bool allOk(const QList<TMail::Result>& results) {
    for (const TMail::Result& r : results)
        if (!r.ok) return false;
    return !results.isEmpty();
}

// Resident memory of this process, sampled every few milliseconds while alive; growth() is the
// largest rise over the level at construction.
class RssWatch {
public:
    // base_ is sampled once before the thread starts. The thread then raises peak_ every 5 ms
    // until the destructor sets stop_.
    RssWatch() : base_(rssKb()), peak_(base_) {
        thread_ = std::thread([this] {
            while (!stop_) {
                const qint64 now = rssKb();
                if (now > peak_) peak_ = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    // The thread must be joined before the members go away; a std::thread destroyed while joinable
    // would terminate the process.
    ~RssWatch() {
        stop_ = true;
        thread_.join();
    }
    // Read growthKb() before the watch is destroyed, as the hostile-server test does inside its
    // scope.
    qint64 growthKb() const { return peak_ - base_; }

private:
    // Parses a line such as "VmRSS:   123456 kB": mid(6) drops the label, and after trimming the
    // first space-separated field gives 123456. Without /proc, or without that line, it returns 0
    // and the growth stays 0.
    static qint64 rssKb() {
        QFile f(QStringLiteral("/proc/self/status"));
        if (!f.open(QIODevice::ReadOnly)) return 0;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        return 0;
    }
    qint64 base_;
    // peak_ is atomic because the sampler thread writes it while the test thread reads it.
    std::atomic<qint64> peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Every DELE of a session follows the RETR of the same message in that session.
std::string deletedUnread(const std::vector<std::string>& lines) {
    // Returns the first DELE whose message number had no earlier RETR in the session. For example
    // ["RETR 1", "DELE 2"] gives "DELE 2". An empty string means every DELE was preceded by its
    // RETR.
    std::set<std::string> fetched;
    for (const std::string& l : lines) {
        if (l.rfind("RETR ", 0) == 0) fetched.insert(l.substr(5));
        if (l.rfind("DELE ", 0) == 0 && !fetched.count(l.substr(5))) return l;
    }
    return {};
}

} // namespace

TEST_P(Pop3Test, DovecotMessagesBecomeDocumentsAndLeaveTheServer) {
    // Three messages: plain text, a long line mixed with lines that need dot-stuffing on the wire,
    // and a subject in RFC 2047 encoding.
    if (!dovecot()) GTEST_SKIP() << "no POP3 test server";
    clearMaildir("alice");
    deliver("alice", message("first", "one"));
    // A line far longer than any buffer, and lines that need dot-stuffing.
    deliver("alice", message("long", QByteArray(5000, 'x') + "\r\n..two dots\r\n.\r\nend"));
    deliver("alice", message("=?utf-8?Q?th=C3=BCrd?=", "three"));
    // STARTTLS on the plain POP3 port, verified against the CA from the environment.
    TMailReg a = account(QStringLiteral("Alice"), env("ZEL_TEST_POP3_PORT").toInt(), MailTls::StartTls);
    add(a);
    QStringList announced;
    QMutex announcedLock;
    // The handler runs on whichever thread emits nodeAdded, so the list is guarded by a mutex.
    const auto c = QObject::connect(
        &MailEvents(), &TMailEvents::nodeAdded, &MailEvents(),
        [&](const QString& node, const QString& folder, const QString&) {
            QMutexLocker l(&announcedLock);
            // Only documents added to this account's incoming folder are counted.
            if (folder == a.incomingId) announced << node;
        },
        Qt::DirectConnection);
    auto r = receive(QStringLiteral("Alice"));
    // The connection is dropped before the captured locals go out of scope.
    QObject::disconnect(c);
    EXPECT_EQ(announced.size(), 3); // every new document is announced to the tree
    ASSERT_TRUE(allOk(r)) << describe(r);
    EXPECT_EQ(r.last().text, QStringLiteral("3 new of 3 on the server"));
    EXPECT_EQ(documents(a.incomingId), 3);
    EXPECT_EQ(spooled(), 0);
    // This account does not set keepOnServer, so every fetched message must have been removed from
    // the maildir.
    EXPECT_EQ(onServer("alice"), 0);
    QStringList captions;
    for (const NodeItem& n : ListChildren(db(), a.incomingId))
        captions << n.caption;
    captions.sort();
    // The encoded-word subject must decode to "thürd".
    EXPECT_EQ(captions, (QStringList{QStringLiteral("first"), QStringLiteral("long"), QStringLiteral("thürd")}));
    bool sawLong = false;
    // The long message is the only one containing 'x'; its line ends appear in the content as
    // "<br>" followed by CRLF.
    for (const QString& c : contents(a.incomingId)) {
        if (!c.contains(u'x')) continue;
        sawLong = true;
        EXPECT_TRUE(c.contains(QString(5000, u'x') + QStringLiteral("<br>")));
        EXPECT_TRUE(c.contains(QStringLiteral("<br>\r\n..two dots<br>\r\n.<br>\r\nend")));
    }
    EXPECT_TRUE(sawLong);

    // A second run finds an empty mailbox and adds nothing.
    r = receive(QStringLiteral("Alice"));
    ASSERT_TRUE(allOk(r)) << describe(r);
    EXPECT_EQ(r.last().text, QStringLiteral("0 new of 0 on the server"));
    EXPECT_EQ(documents(a.incomingId), 3);
}

TEST_P(Pop3Test, KeptMessagesAreImportedOnce) {
    if (!dovecot()) GTEST_SKIP() << "no POP3 test server";
    clearMaildir("alice");
    deliver("alice", message("kept 1", "a"));
    deliver("alice", message("kept 2", "b"));
    // keepOnServer over implicit TLS on the POP3S port. Repeated runs must recognise messages they
    // already fetched and count only the new ones.
    TMailReg a = account(QStringLiteral("Keep"), env("ZEL_TEST_POP3S_PORT").toInt(), MailTls::Tls);
    a.keepOnServer = true;
    add(a);
    auto r = receive(QStringLiteral("Keep"));
    ASSERT_TRUE(allOk(r)) << describe(r);
    r = receive(QStringLiteral("Keep"));
    ASSERT_TRUE(allOk(r)) << describe(r);
    // "0 new of 2" shows that both kept messages were known from the first run.
    EXPECT_EQ(r.last().text, QStringLiteral("0 new of 2 on the server"));
    deliver("alice", message("kept 3", "c"));
    r = receive(QStringLiteral("Keep"));
    EXPECT_EQ(r.last().text, QStringLiteral("1 new of 3 on the server"));
    EXPECT_EQ(documents(a.incomingId), 3);
    // All three messages stay in the maildir while each exists once as a document.
    EXPECT_EQ(onServer("alice"), 3);
}

TEST_P(Pop3Test, CredentialsTravelOnlyOverVerifiedTls) {
    if (!dovecot()) GTEST_SKIP() << "no POP3 test server";
    clearMaildir("alice");
    deliver("alice", message("secure", "s"));
    const int pop3 = env("ZEL_TEST_POP3_PORT").toInt(), pop3s = env("ZEL_TEST_POP3S_PORT").toInt();
    // Each case gives the port and TLS mode, whether a CA is set, whether plain login is allowed,
    // the expected outcome, and a word the first error must contain.
    struct Case {
        const char* name;
        int port;
        MailTls tls;
        bool withCa, allowPlain, ok;
        const char* errorHas;
    };
    const Case cases[] = {
        {"untrusted", pop3s, MailTls::Tls, false, false, false, "certificate"},
        {"untrusted-starttls", pop3, MailTls::StartTls, false, true, false, "certificate"},
        {"plain-refused", pop3, MailTls::None, true, false, false, "not encrypted"},
        {"plain-allowed", pop3, MailTls::None, true, true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMailReg a = account(QString::fromUtf8(c.name), c.port, c.tls);
        a.keepOnServer = true;
        a.allowPlain = c.allowPlain;
        // Without the CA file the test server's certificate cannot be verified, so both TLS cases
        // must stop before login.
        if (!c.withCa) a.caFile.clear();
        add(a);
        const auto r = receive(a.name);
        ASSERT_FALSE(r.isEmpty());
        EXPECT_EQ(allOk(r), c.ok) << describe(r);
        if (!c.ok) {
            // The check is case-insensitive, so "Certificate" and "certificate" both match.
            EXPECT_TRUE(r.first().text.contains(QString::fromUtf8(c.errorHas), Qt::CaseInsensitive)) << describe(r);
            EXPECT_EQ(documents(a.incomingId), 0);
        } else {
            EXPECT_EQ(documents(a.incomingId), 1);
        }
    }
    // Every case keeps mail on the server, so the one delivered message is still there after the
    // single successful case.
    EXPECT_EQ(onServer("alice"), 1);
}

TEST_P(Pop3Test, RefusedLoginAsksAgainAndCancelEndsTheAccount) {
    if (!dovecot()) GTEST_SKIP() << "no POP3 test server";
    clearMaildir("alice");
    deliver("alice", message("login", "l"));
    // The stored password is wrong; the server refuses it and the run must ask for credentials
    // once.
    TMailReg a = account(QStringLiteral("Wrong"), env("ZEL_TEST_POP3S_PORT").toInt(), MailTls::Tls);
    a.popPassword = QStringLiteral("wrong");
    a.keepOnServer = true;
    add(a);
    // The callback writes the right password into the account and accepts, so the same run retries
    // the login and succeeds.
    auto r = receive(QStringLiteral("Wrong"), 10000, [](TMailReg* acc) {
        acc->popPassword = QStringLiteral("secret");
        return true;
    });
    EXPECT_EQ(credentialCalls, 1);
    EXPECT_EQ(documents(a.incomingId), 1);
    EXPECT_EQ(lastTypedPassword, QStringLiteral("secret")); // for SMTP "same as POP3"
    // Two rows are expected: the refused login, then the successful retry.
    ASSERT_EQ(r.size(), 2) << describe(r);
    EXPECT_FALSE(r[0].ok);
    EXPECT_TRUE(r[1].ok);
    // Remembered: the typed password is stored.
    EXPECT_EQ(LoadAccount(db(), QStringLiteral("Wrong"), QStringLiteral("admin")).popPassword,
              QStringLiteral("secret"));

    // a still holds "wrong", so writing it back puts the wrong password into the database again.
    ASSERT_TRUE(UpdateAccount(db(), a, a.id)); // the wrong password again
    credentialCalls = 0;
    // Declining the prompt ends the account after one request, with the single failed row.
    r = receive(QStringLiteral("Wrong"), 10000, [](TMailReg*) { return false; });
    EXPECT_EQ(credentialCalls, 1);
    ASSERT_EQ(r.size(), 1) << describe(r);
    EXPECT_FALSE(r[0].ok);

    // Not remembered and cancelled: nothing connects.
    TMailReg b = account(QStringLiteral("Forgot"), env("ZEL_TEST_POP3S_PORT").toInt(), MailTls::Tls);
    // Without a remembered password the prompt comes before any connection; declining gives "login
    // cancelled" and nothing is stored.
    b.rememberPassword = false;
    add(b);
    credentialCalls = 0;
    r = receive(QStringLiteral("Forgot"), 10000, [](TMailReg*) { return false; });
    EXPECT_EQ(credentialCalls, 1);
    EXPECT_EQ(documents(b.incomingId), 0);
    EXPECT_EQ(r.first().text, QStringLiteral("login cancelled"));
}

TEST_P(Pop3Test, ServerFaultsLoseAndDuplicateNothing) {
    // documents and leftOnServer are the counts after the faulty run. notSent is a command prefix
    // that must not appear in the session.
    struct Case {
        const char* name;
        std::function<void(ScriptedPop3&)> fault;
        bool ok;
        int documents;    // after the faulty run
        int leftOnServer; // after the faulty run
        const char* sent; // a command the client must have sent ("" none)
        const char* notSent;
    };
    const QList<Case> cases{
        {"greeting error", [](ScriptedPop3& s) { s.greetingError = true; }, false, 0, 2, "", "USER"},
        {"no STLS", [](ScriptedPop3& s) { s.offerStls = false; }, false, 0, 2, "CAPA", "PASS"},
        {"STLS refused", [](ScriptedPop3& s) { s.offerStls = true; }, false, 0, 2, "STLS", "PASS"},
        {"drop in RETR", [](ScriptedPop3& s) { s.dropInRetr = 2; }, false, 0, 2, "RETR 2", "DELE"},
        // Both are stored in one batch before any DELE; the refused one stops the deleting.
        {"DELE refused", [](ScriptedPop3& s) { s.errorOnDele = 2; }, false, 2, 2, "DELE 2", "DELE 1"},
        {"stall on STAT", [](ScriptedPop3& s) { s.stallOn = "STAT"; }, false, 0, 2, "STAT", "RETR"},
        {"stall on DELE", [](ScriptedPop3& s) { s.stallOn = "DELE"; }, false, 2, 2, "DELE 2", "DELE 1"},
    };
    // Each case gets a fresh server holding u1 and u2 and a fresh account named after the case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3 server;
        server.setMessages({{"u1", message("one", "1")}, {"u2", message("two", "2")}});
        c.fault(server);
        // Cases whose name contains STLS run with STARTTLS and refuse plain login; all other cases
        // connect plain with allowPlain set.
        TMailReg a = account(QString::fromUtf8(c.name), server.port(),
                             QByteArray(c.name).contains("STLS") ? MailTls::StartTls : MailTls::None);
        a.allowPlain = !QByteArray(c.name).contains("STLS");
        add(a);
        // The 1000 ms reply timeout lets the stall cases end quickly.
        auto r = receive(a.name, 1000);
        EXPECT_EQ(allOk(r), c.ok) << describe(r);
        EXPECT_EQ(documents(a.incomingId), c.documents);
        EXPECT_EQ(spooled(), 0);
        auto sessions = server.sessions();
        // Each faulty run must have opened exactly one session.
        ASSERT_EQ(sessions.size(), 1u);
        if (*c.sent) {
            EXPECT_TRUE(containsLine(sessions[0], c.sent));
        }
        EXPECT_FALSE(containsLine(sessions[0], c.notSent));
        EXPECT_EQ(server.messages().size(), c.leftOnServer);

        // Once the server behaves, every message arrives exactly once and leaves the server.
        server.greetingError = false;
        server.dropInRetr = 0;
        server.errorOnDele = 0;
        server.stallSessions = 0;
        // offerStls and stallOn are not reset, so the account moves to plain login for the second
        // run.
        a.pop3Tls = MailTls::None;
        a.allowPlain = true;
        ASSERT_TRUE(UpdateAccount(db(), a, a.id));
        r = receive(a.name, 5000);
        EXPECT_TRUE(allOk(r)) << describe(r);
        EXPECT_EQ(documents(a.incomingId), 2);
        EXPECT_EQ(server.messages().size(), 0);
        sessions = server.sessions();
        // A message stored before the fault is deleted, not downloaded again.
        if (c.documents == 2) {
            EXPECT_FALSE(containsLine(sessions.back(), "RETR"));
            EXPECT_TRUE(containsLine(sessions.back(), "DELE 1"));
        }
    }
}

TEST_P(Pop3Test, ALineBreakInCredentialsNeverReachesTheServer) {
    ScriptedPop3 server;
    server.setMessages({{"x1", message("one", "1")}});
    TMailReg a = account(QStringLiteral("Inject"), server.port(), MailTls::None);
    a.allowPlain = true;
    // The account name carries CRLF and a DELE command; the run must fail before sending USER, so
    // no command reaches the server.
    a.popAccount = QStringLiteral("alice\r\nDELE 1");
    add(a);
    EXPECT_FALSE(allOk(receive(a.name, 2000)));
    const auto sessions = server.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_FALSE(containsLine(sessions[0], "USER"));
    EXPECT_FALSE(containsLine(sessions[0], "DELE"));
    // Message 1 is still on the server.
    EXPECT_EQ(server.messages().size(), 1);
}

TEST_P(Pop3Test, WithoutUidlADigestKeepsKeptMessagesSingle) {
    ScriptedPop3 server;
    server.offerUidl = false;
    // No UIDL and empty ids. With keepOnServer set, the second run must still recognise both
    // messages, which it can only do by content.
    server.setMessages({{"", message("a", "1")}, {"", message("b", "2")}});
    TMailReg a = account(QStringLiteral("NoUidl"), server.port(), MailTls::None);
    a.allowPlain = true;
    a.keepOnServer = true;
    add(a);
    ASSERT_TRUE(allOk(receive(a.name)));
    ASSERT_TRUE(allOk(receive(a.name)));
    EXPECT_EQ(documents(a.incomingId), 2);
    EXPECT_EQ(server.messages().size(), 2);
}

TEST_P(Pop3Test, CancelEndsAStalledDownloadAndKeepsWhatWasStored) {
    ScriptedPop3 server;
    // The server stalls inside its reply to RETR 2.
    server.stallInRetr = 2;
    server.setMessages({{"c1", message("one", "1")}, {"c2", message("two", "2")}, {"c3", message("three", "3")}});
    TMailReg a = account(QStringLiteral("Cancel"), server.port(), MailTls::None);
    a.allowPlain = true;
    add(a);
    TMail run(db().connectionString(), TMail::ReceiveOnly, QStringLiteral("admin"), a.name);
    // With a 60 s timeout, only the cancel can end the run within the waits below.
    run.setTimeoutMs(60000); // only the cancel can end the stalled download
    run.start();
    // Waits until the run is inside the stalled download.
    ASSERT_TRUE(server.waitForLine("RETR 2", 5000));
    QThread::msleep(300); // well inside the stalled message
    QElapsedTimer sinceCancel;
    sinceCancel.start();
    run.cancel();
    ASSERT_TRUE(run.wait(10000));
    std::printf("[ figure ] cancel to end of run inside a stalled RETR: %lld ms\n",
                static_cast<long long>(sinceCancel.elapsed()));
    TMimeDecorderTrd::waitIdle();
    const auto lines = server.sessions().at(0);
    // The run reached RETR 2 after message 3 and never asked for message 1.
    EXPECT_FALSE(containsLine(lines, "RETR 1"));
    // The connection is dropped inside the reply: the server deletes nothing of this session.
    EXPECT_FALSE(containsLine(lines, "QUIT"));
    EXPECT_EQ(server.messages().size(), 3);
    EXPECT_EQ(documents(a.incomingId), 1); // message 3 came whole and is kept
    EXPECT_EQ(spooled(), 0);

    // The next run deletes message 3 without downloading it again and fetches the rest.
    server.stallInRetr = 0;
    // The second session must delete message 3 without fetching it again and then fetch messages 1
    // and 2.
    ASSERT_TRUE(allOk(receive(a.name, 5000)));
    EXPECT_FALSE(containsLine(server.sessions().at(1), "RETR 3"));
    EXPECT_EQ(documents(a.incomingId), 3);
    EXPECT_EQ(server.messages().size(), 0);

    // A cancel while waiting for any other reply ends the wait at once.
    ScriptedPop3 stalled;
    // This time the stall is on the LIST reply, which shows that a cancel also ends waits that are
    // not inside a download.
    stalled.stallOn = "LIST";
    stalled.setMessages({{"s1", message("one", "1")}});
    TMailReg b = account(QStringLiteral("Stalled"), stalled.port(), MailTls::None);
    b.allowPlain = true;
    add(b);
    TMail run2(db().connectionString(), TMail::ReceiveOnly, QStringLiteral("admin"), b.name);
    run2.setTimeoutMs(60000);
    run2.start();
    ASSERT_TRUE(stalled.waitForLine("LIST", 5000));
    run2.cancel();
    // A 5 s wait is far below the 60 s reply limit; the run must end at once.
    EXPECT_TRUE(run2.wait(5000)); // far below the 60 s reply limit
    EXPECT_EQ(documents(b.incomingId), 0);
}

TEST_P(Pop3Test, OneRunAtATimeAndClosingDropsItsConnection) {
    ScriptedPop3 server;
    server.stallOn = "STAT";
    server.setMessages({{"r1", message("one", "1")}});
    TMailReg a = account(QStringLiteral("Run"), server.port(), MailTls::None);
    a.allowPlain = true;
    add(a);
    QStringList statuses;
    bool started = false;
    // The callback receives the run as r, so the timeout and status connection are set up there.
    // The first status the run emits is then caught.
    TMail* run = StartMailRun(
        db().connectionString(), QStringLiteral("admin"), QString(), TMail::ReceiveAndSend, &started, [&](TMail* r) {
            r->setTimeoutMs(60000);
            QObject::connect(
                r, &TMail::statusChanged, r, [&](const QString& s) { statuses << s; }, Qt::DirectConnection);
        });
    // started reports that this call began a new run.
    ASSERT_TRUE(started);
    ASSERT_TRUE(server.waitForLine("STAT", 5000));
    bool again = true;
    // again starts as true, so false proves the second call wrote it. It returns the run already
    // going instead of starting another.
    EXPECT_EQ(StartMailRun(db().connectionString(), QStringLiteral("admin"), QString(), TMail::ReceiveOnly, &again),
              run);
    EXPECT_FALSE(again);
    EXPECT_EQ(CurrentMailRun(), run);
    // Stopping while the server stalls on STAT must end the session with nothing stored or
    // deleted.
    StopMailRun(); // returns once the run has ended, long before the 60 s reply limit
    EXPECT_EQ(CurrentMailRun(), nullptr);
    EXPECT_TRUE(statuses.contains(QStringLiteral("Connecting to POP Server:127.0.0.1")));
    EXPECT_EQ(documents(a.incomingId), 0);
    EXPECT_EQ(server.messages().size(), 1);
    // Pending events, including deferred deletions from deleteLater, are delivered so that objects
    // scheduled that way are destroyed before the test ends.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_P(Pop3Test, HostileServersEndTheRunWithBoundedMemoryAndDeleteNothingUnread) {
    // big is about 3 MB, above the 2 MB per-message limit the run sets below.
    const QByteArray big = message("big", QByteArray(3 * 1024 * 1024, 'b'));
    struct Case {
        const char* name;
        std::function<void(ScriptedPop3&)> fault;
        QList<ScriptedPop3::Message> messages;
        int timeoutMs;
        // Each case lists the server fault, the mailbox, the reply timeout, whether to cancel, the
        // expected outcome, the counts after the first run, and a word some error row must
        // contain.
        bool cancel;      // Cancel once RETR was sent; the reply timeout alone would not end the run
        bool ok;          // the first run has no ERROR row
        int documents;    // after the first run
        int leftOnServer; // after the first run
        const char* errorHas;
    };
    const QList<ScriptedPop3::Message> two{{"h1", message("one", "1")}, {"h2", message("two", "2")}};
    // The endless cases send one line that never ends. The trickled cases send it one byte at a
    // time, so only the 10 s limit on a whole reply can end them.
    const QList<Case> cases{
        {"endless greeting", [](ScriptedPop3& s) { s.endless = "greeting"; }, two, 60000, false, false, 0, 2, "longer"},
        {"endless line in RETR", [](ScriptedPop3& s) { s.endless = "RETR"; }, two, 60000, false, false, 0, 2, "larger"},
        // One byte every 300 ms never lets the 1 s reply timeout fire; the whole reply has 10 s.
        {"trickled greeting",
         [](ScriptedPop3& s) {
             s.endless = "greeting";
             s.trickleMs = 300;
         },
         two, 1000, false, false, 0, 2, "did not end"},
        {"trickled RETR",
         [](ScriptedPop3& s) {
             s.endless = "RETR";
             s.trickleMs = 300;
         },
         two, 1000, false, false, 0, 2, "did not end"},
        {"stall in RETR, Cancel", [](ScriptedPop3& s) { s.stallInRetr = 2; }, two, 60000, true, true, 0, 2, ""},
        // The size the server lists decides before anything is downloaded.
        {"message over the size limit",
         [](ScriptedPop3&) {},
         {{"h1", message("one", "1")}, {"h2", big}},
         5000,
         false,
         false,
         1,
         1,
         "left on the server"},
        // Two messages under one id: neither is taken as known because of the other.
        {"duplicate UIDL",
         [](ScriptedPop3&) {},
         {{"same", message("one", "1")}, {"same", message("two", "2")}, {"h3", message("three", "3")}},
         5000,
         false,
         true,
         3,
         0,
         ""},
        // Ids that only differ past the column width.
        {"UIDL longer than the column",
         [](ScriptedPop3&) {},
         {{QByteArray(300, 'u') + "1", message("one", "1")}, {QByteArray(300, 'u') + "2", message("two", "2")}},
         5000,
         false,
         true,
         2,
         0,
         ""},
    };
    // Each case uses a fresh server and account and a plain connection.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3 server;
        server.setMessages(c.messages);
        c.fault(server);
        TMailReg a = account(QString::fromUtf8(c.name), server.port(), MailTls::None);
        a.allowPlain = true;
        add(a);
        QList<TMail::Result> r;
        qint64 growthKb = 0;
        {
            // The watch lives only inside this block, so its sampler stops before the figures are
            // printed and checked.
            RssWatch memory;
            QElapsedTimer took;
            took.start();
            TMail run(db().connectionString(), TMail::ReceiveOnly, QStringLiteral("admin"), a.name);
            run.setTimeoutMs(c.timeoutMs);
            // A 2 MB cap, which the 3 MB message exceeds by its listed size.
            run.setMaxMessageBytes(2 * 1024 * 1024);
            run.start();
            // Cancel only after the server has seen RETR and 200 ms have passed, so the cancel
            // lands inside the stalled download.
            if (c.cancel) {
                ASSERT_TRUE(server.waitForLine("RETR", 5000));
                QThread::msleep(200);
                run.cancel();
            }
            // Far beyond the 10 s reply deadline of the trickling cases: only a hang gets here.
            ASSERT_TRUE(run.wait(90000));
            TMimeDecorderTrd::waitIdle();
            r = run.results();
            growthKb = memory.growthKb();
            std::printf("[ figure ] %s: the run took %lld ms\n", c.name, static_cast<long long>(took.elapsed()));
        }
        std::printf("[ figure ] %s: resident memory grew %lld KB, server sent %lld bytes of its endless line\n", c.name,
                    static_cast<long long>(growthKb), static_cast<long long>(server.endlessSent.load()));
        // 64 * 1024 KB is 64 MB; the run must not buffer the endless line in memory.
        EXPECT_LT(growthKb, 64 * 1024) << "resident memory grew by " << growthKb << " KB";
        // The run must stop reading before the server has sent 64 MB.
        EXPECT_LT(server.endlessSent.load(), qint64(64) * 1024 * 1024);
        EXPECT_EQ(allOk(r), c.ok) << describe(r);
        // The word must appear in at least one failing row; a successful row does not count.
        if (*c.errorHas) {
            bool found = false;
            for (const TMail::Result& x : r)
                found = found || (!x.ok && x.text.contains(QString::fromUtf8(c.errorHas)));
            EXPECT_TRUE(found) << describe(r);
        }
        EXPECT_EQ(documents(a.incomingId), c.documents);
        EXPECT_EQ(server.messages().size(), c.leftOnServer);
        // No session of the faulty run may have deleted a message it had not read.
        for (const auto& lines : server.sessions())
            EXPECT_EQ(deletedUnread(lines), "");

        // Once the server behaves, every message arrives exactly once and leaves the server.
        server.endless.clear();
        server.trickleMs = 0;
        server.stallInRetr = 0;
        r = receive(a.name, 5000);
        EXPECT_TRUE(allOk(r)) << describe(r);
        // Duplicate UIDL gives 3 documents; every other case gives 2.
        EXPECT_EQ(documents(a.incomingId), c.messages.size());
        EXPECT_EQ(server.messages().size(), 0);
    }
}

TEST_P(Pop3Test, KeptMessagesUnderOneIdAreStoredOnce) {
    ScriptedPop3 server;
    // Two messages share the id "same"; with keepOnServer set, both must be stored once, and
    // neither repeatedly.
    server.setMessages({{"same", message("one", "1")}, {"same", message("two", "2")}, {"k3", message("three", "3")}});
    TMailReg a = account(QStringLiteral("KeptSame"), server.port(), MailTls::None);
    a.allowPlain = true;
    a.keepOnServer = true;
    add(a);
    for (int run = 0; run < 2; ++run) {
        const auto r = receive(a.name);
        ASSERT_TRUE(allOk(r)) << describe(r);
        EXPECT_EQ(r.last().text,
                  run == 0 ? QStringLiteral("3 new of 3 on the server") : QStringLiteral("0 new of 3 on the server"));
    }
    EXPECT_EQ(documents(a.incomingId), 3);
    EXPECT_EQ(server.messages().size(), 3);
}

// A malformed STAT reply must stop the run before any RETR. Only an accepted STAT leads on to
// downloading.
TEST_P(Pop3Test, StatMustCountAndOnlyAStuffedDotGoes) {
    struct Case {
        const char* stat;
        bool ok;
    };
    const Case cases[] = {
        {"+OK", false}, {"+OK 2", false}, {"+OK two 300", false}, {"+OK 99999999999 5", false}, {"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stat);
        ScriptedPop3 server;
        server.statReply = c.stat;
        // "..stuffed" is a stuffed ".stuffed", ".careless" is sent unstuffed, and "...two" is a
        // stuffed "..two".
        server.noStuffing = true; // lines go as written below
        server.setMessages(
            {{"d1", message("dots", "..stuffed\r\n.careless\r\n...two\r\nplain")}, {"d2", message("two", "2")}});
        TMailReg a = account(QStringLiteral("Stat %1").arg(QString::fromUtf8(c.stat)), server.port(), MailTls::None);
        a.allowPlain = true;
        add(a);
        const auto r = receive(a.name, 2000);
        EXPECT_EQ(allOk(r), c.ok) << describe(r);
        EXPECT_EQ(containsLine(server.sessions().at(0), "RETR"), c.ok);
        // A rejected STAT leaves both messages on the server.
        EXPECT_EQ(server.messages().size(), c.ok ? 0 : 2);
        if (!c.ok) {
            EXPECT_TRUE(r.last().text.contains(QStringLiteral("bad STAT reply"))) << describe(r);
            continue;
        }
        bool sawDots = false;
        for (const QString& text : contents(a.incomingId)) {
            if (!text.contains(QStringLiteral("stuffed"))) continue;
            sawDots = true;
            // Only a doubled leading dot loses one dot: "..stuffed" becomes ".stuffed",
            // ".careless" stays, and "...two" becomes "..two".
            EXPECT_TRUE(text.contains(QStringLiteral(".stuffed<br>\r\n.careless<br>\r\n..two<br>")))
                << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("..stuffed")));
        }
        EXPECT_TRUE(sawDots);
    }
}

// A message whose conversion took the process down once: 300,000 nested elements.
QByteArray poisonedMessage() {
    // 300,000 opening span tags that are never closed, then the text "x".
    QByteArray html = "<html><body>";
    for (int i = 0; i < 300000; ++i)
        html += "<span>";
    return "From: p@example.org\r\nSubject: poisoned\r\nContent-Type: text/html\r\n\r\n" + html + "x\r\n";
}

// "host pid start" of a process, as a converter records itself on a spool row.
QString processOwner(qint64 pid) {
    // comm in /proc/pid/stat may contain spaces, so the fields are split after the last ')'. Index
    // 0 is then field 3 (state), so index 19 is field 22, the start time. Returns empty when the
    // process has no entry.
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return QStringLiteral("%1 %2 %3").arg(QSysInfo::machineHostName()).arg(pid).arg(QString::fromLatin1(fields[19]));
}

TEST_P(Pop3Test, APoisonedSpoolRowBecomesTheRawMessageAndReceivingGoesOn) {
    // A converter that is still at work: a process of this machine that is alive.
    QProcess alive;
    // A sleeping child serves as a live process of this machine that a spool row can name as its
    // converter.
    alive.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(alive.waitForStarted());
    const QString host = QSysInfo::machineHostName();
    struct Case {
        const char* name;
        // Each case gives the row's attempts, its owner string, how long ago it was tried, and the
        // caption expected for it.
        int attempts; // as an interrupted conversion left the row
        QString owner;
        qint64 triedAgo;     // ms
        const char* caption; // of the poisoned message's document; empty: still in the spool
    };
    const Case cases[] = {
        {"process gone", 1, host + QStringLiteral(" 999999999 12345"), 0, "poisoned"},
        // The header itself may have been what failed: it is not read again.
        {"interrupted twice", 2, host + QStringLiteral(" 999999999 12345"), 0, "Message that could not be converted"},
        // A process of another machine is given a while, then taken as gone.
        {"other machine, long ago", 1, QStringLiteral("elsewhere 1 1"), 3600 * 1000, "poisoned"},
        {"other machine, now", 1, QStringLiteral("elsewhere 1 1"), 0, ""},
        {"converting in a live process", 1, processOwner(alive.processId()), 0, ""},
        // Rows of a group share its fate: each is tried alone next, and converts if it can.
        {"interrupted in a group", 1, host + QStringLiteral(" 999999999 12345 group"), 0, "innocent"},
    };
    // The current limit is saved here and restored after the loop.
    const int limit = TMimeDecorderTrd::timeLimitMs();
    TMimeDecorderTrd::setTimeLimitMs(500); // rows of live converters are waited for 3 s, not minutes
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3 server;
        server.setMessages({{"n1", message("normal", "fine")}});
        TMailReg a = account(QString::fromUtf8(c.name), server.port(), MailTls::None);
        a.allowPlain = true;
        add(a);
        // The spool table must exist before a row is inserted directly.
        ASSERT_TRUE(EnsureMailTables(db()));
        // In the group case the spool holds an ordinary message, which must convert normally when
        // tried alone.
        const bool innocent = QByteArray(c.caption) == "innocent";
        const QByteArray poison = innocent ? message("innocent", "converts alone") : poisonedMessage();
        // The row is written as an interrupted conversion would leave it: tried is triedAgo
        // milliseconds back, and the owner is as in the case.
        ASSERT_TRUE(db().exec(QStringLiteral("insert into zel_mailspool (accountid,folderid,mailtype,message,attempts,"
                                             "tried,owner) values (:a,:f,'I',:m,:n,:t,:o)"),
                              {{QStringLiteral(":a"), a.id.toLongLong()},
                               {QStringLiteral(":f"), a.incomingId.toLongLong()},
                               {QStringLiteral(":m"), poison},
                               {QStringLiteral(":n"), c.attempts},
                               {QStringLiteral(":t"), QDateTime::currentMSecsSinceEpoch() - c.triedAgo},
                               {QStringLiteral(":o"), c.owner}}))
            << db().lastError().toStdString();
        const auto r = receive(a.name);
        EXPECT_TRUE(allOk(r)) << describe(r);
        QStringList captions;
        // Every document other than "normal" is checked: the poisoned one must hold the raw
        // message as a single message.eml of its exact size, and the innocent one no attachments.
        for (const NodeItem& n : ListChildren(db(), a.incomingId)) {
            captions << n.caption;
            if (n.caption == QStringLiteral("normal")) continue;
            const QList<AttachmentItem> files = FillAttachmentList(db(), QString::number(n.id));
            if (innocent) {
                EXPECT_TRUE(files.isEmpty());
                continue;
            }
            ASSERT_EQ(files.size(), 1);
            EXPECT_EQ(files[0].fileName, QStringLiteral("message.eml"));
            EXPECT_EQ(files[0].size, poison.size());
            EXPECT_TRUE(QString::fromUtf8(ReadDocumentContent(db(), QString::number(n.id)))
                            .contains(QStringLiteral("could not be converted")));
        }
        captions.sort();
        QStringList expected{QStringLiteral("normal")};
        if (*c.caption) expected << QString::fromUtf8(c.caption);
        expected.sort();
        EXPECT_EQ(captions, expected);
        // An empty caption means the row belongs to a converter that is still live, so it stays in
        // the spool.
        EXPECT_EQ(spooled(), *c.caption ? 0 : 1);
        // The spool is emptied so the next case starts without this row.
        db().exec(QStringLiteral("delete from zel_mailspool"));
    }
    TMimeDecorderTrd::setTimeLimitMs(limit);
    alive.kill();
    alive.waitForFinished();
}

TEST_P(Pop3Test, AConversionPastItsTimeLimitKeepsTheRawMessage) {
    // An 8 MB attachment encoded in base64; decoding it takes far longer than the 1 ms limit set
    // below.
    const QByteArray big = "From: b@example.org\r\nSubject: slow\r\nContent-Type: application/octet-stream\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\n" +
                           QByteArray(8 * 1024 * 1024, 'A').toBase64() + "\r\n";
    ScriptedPop3 server;
    server.setMessages({{"s1", big}});
    TMailReg a = account(QStringLiteral("Slow"), server.port(), MailTls::None);
    a.allowPlain = true;
    add(a);
    const int limit = TMimeDecorderTrd::timeLimitMs();
    TMimeDecorderTrd::setTimeLimitMs(1); // no 8 MB decode ends within 1 ms
    auto r = receive(a.name);
    // The limit is restored right after this run, so the follow-up run below uses the usual limit.
    TMimeDecorderTrd::setTimeLimitMs(limit);
    ASSERT_TRUE(allOk(r)) << describe(r);
    const QList<NodeItem> docs = ListChildren(db(), a.incomingId);
    ASSERT_EQ(docs.size(), 1);
    // The header is still read, so the document gets the subject while the body stays raw as
    // message.eml.
    EXPECT_EQ(docs[0].caption, QStringLiteral("slow"));
    const QList<AttachmentItem> files = FillAttachmentList(db(), QString::number(docs[0].id));
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].fileName, QStringLiteral("message.eml"));
    EXPECT_EQ(spooled(), 0);

    // With the usual limit the next message converts as always.
    server.setMessages({{"s2", message("quick", "q")}});
    // The new message must convert fully and produce a document without a raw attachment.
    ASSERT_TRUE(allOk(receive(a.name)));
    EXPECT_EQ(documents(a.incomingId), 2);
    bool quick = false;
    for (const NodeItem& n : ListChildren(db(), a.incomingId))
        if (n.caption == QStringLiteral("quick")) quick = FillAttachmentList(db(), QString::number(n.id)).isEmpty();
    EXPECT_TRUE(quick);
}

// The fixture runs on each database dialect set up by this macro.
ZEL_INSTANTIATE_DB_TEST(Pop3Test);
