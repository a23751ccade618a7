// Mail benchmark: prints figures, asserts nothing.
//   mail_bench [--messages N] [--pg HOST:PORT] [--pg-user USER] [--skip-sqlite] [--skip-big] [--skip-convert] [--rules]
//              [--pop3 PORT --maildir DIR/USER/Maildir --ca-file CA]   (Dovecot: scripts/mail-test-servers.sh)
//              [--skip-receive] [--window [--trace-slow MS]]
// 1. A 30 MB message with a 5 MB HTML line: decode and store, time and peak memory growth (first, so
//    that the peak belongs to it).
// 2. N typical messages (mean about 100 KB: HTML with a plain alternative; a fifth with two pictures,
//    one in twenty with a 0.5-1 MB file) converted into documents, on SQLite and PostgreSQL.
// 2b. --rules: 50 rules (header and body keywords, negations) over the same messages: what evaluating
//    them (rules loaded per message, as the conversion does) adds, and the spool conversion with and
//    without them, on SQLite (and PostgreSQL with --pg).
// 3. The same from Dovecot: downloaded, spooled, converted, deleted; plain text and STLS, on SQLite
//    and PostgreSQL; and a bare python3 poplib download of the same mailbox as the floor.
// 4. --window (with Dovecot): the main window offscreen with its inbox expanded while "Receive" fills
//    it with the N messages: the longest stall of the window's thread and the run time, on SQLite and
//    PostgreSQL. --trace-slow MS names every event of the window's thread that took MS ms or more
//    (receiver class and object name, event type), to find what stalls it.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

#include "mail/MailAccounts.h"
#include "mail/MailRules.h"
#include "mail/TMail.h"
#include "mail/TMimeDecorder.h"
#include "mail/TMimeDecorderTrd.h"
#include "platform/Database.h"
#include "platform/SqliteFile.h"
#include "store/Catalogue.h"
#include "store/KnowledgeBase.h"
#include "store/Nodes.h"
#include "store/Schema.h"
#include "store/Users.h"

#ifdef ZEL_MAIL_BENCH_WINDOW
#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QTreeWidgetItem>

#include "BenchGui.h"
#include "mail/ui/TMailCommands.h"
#include "shell/ui/TFrmMain.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TreeBinding.h"
#include "tree/ui/TvMain.h"
#endif

using namespace zel;

namespace {

// n uniformly random bytes, which stand for attachment payloads that do not compress.
QByteArray randomBytes(QRandomGenerator& rng, int n) {
    QByteArray b(n, Qt::Uninitialized);
    for (char& c : b)
        c = char(rng.bounded(256));
    return b;
}

// Base64 wrapped into lines of at most 76 characters, each ending in CRLF, as MIME bodies are
// written.
QByteArray base64Lines(const QByteArray& data) {
    const QByteArray b = data.toBase64();
    QByteArray out;
    // Reserves 2 bytes per full line plus 2 more. For example, 160 base64 characters make lines of
    // 76, 76 and 8, which is 3 CRLFs or 6 bytes, and the reserve of 160 + 4 + 2 = 166 fits
    // exactly.
    out.reserve(b.size() + b.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < b.size(); i += 76)
        out += b.mid(i, 76) + "\r\n";
    return out;
}

// Adds paragraphs of 40 random words until at least the given number of bytes is reached, so the
// text can overshoot by up to one paragraph. "Grüße" puts non-ASCII UTF-8 into the text, and the
// count of 15 words matches bounded(15).
QByteArray htmlText(QRandomGenerator& rng, int bytes) {
    static const char* words[] = {"knowledge", "tree",  "document", "mail",       "the",    "of", "and", "report",
                                  "meeting",   "Grüße", "project",  "attachment", "review", "a",  "to"};
    QByteArray out = "<html><head><meta charset=\"utf-8\"></head><body>";
    while (out.size() < bytes) {
        out += "<p>";
        for (int i = 0; i < 40; ++i)
            out += QByteArray(words[rng.bounded(15)]) + ' ';
        out += "</p>\r\n";
    }
    return out + "</body></html>";
}

// Builds message i as multipart/mixed holding multipart/related, which holds
// multipart/alternative. The HTML part is 12000 to 27999 bytes before the closing tags.
QByteArray typicalMessage(QRandomGenerator& rng, int i) {
    const QByteArray html = htmlText(rng, 12000 + int(rng.bounded(16000)));
    // The plain alternative is the HTML with only the paragraph tags removed; the other markup
    // stays in it.
    QByteArray plain = html;
    plain.replace("<p>", "").replace("</p>", "");
    QByteArray m = "From: Sender " + QByteArray::number(i) +
                   " <s@example.org>\r\nTo: r@example.org\r\nSubject: "
                   "=?utf-8?Q?Message_" +
                   QByteArray::number(i) +
                   "_gr=C3=BC=C3=9Fe?=\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n"
                   "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n--rel\r\n"
                   "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n"
                   "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
                   plain + "\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
    // Every fifth message, where i % 5 == 0, gets two inline JPEG parts of 40000 to 79999 random
    // bytes each, referred to by cid:p1 and cid:p2.
    const bool pictures = i % 5 == 0;
    QByteArray body = html;
    if (pictures) body.replace("</body>", "<img src=\"cid:p1\"><img src=\"cid:p2\"></body>");
    m += body + "\r\n--alt--\r\n";
    if (pictures)
        for (const char* id : {"p1", "p2"})
            m += "--rel\r\nContent-Type: image/jpeg\r\nContent-ID: <" + QByteArray(id) +
                 ">\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                 base64Lines(randomBytes(rng, 40000 + int(rng.bounded(40000))));
    m += "--rel--\r\n";
    // Messages with i % 20 == 7 carry a PDF of 500000 to 999999 bytes. Since 7 % 5 is 2, no
    // message has both the pictures and the PDF.
    if (i % 20 == 7)
        m += "--mix\r\nContent-Type: application/pdf; name=\"file.pdf\"\r\nContent-Disposition: attachment; "
             "filename=\"file.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             base64Lines(randomBytes(rng, 500000 + int(rng.bounded(500000))));
    return m + "--mix--\r\n";
}

// CPU seconds of the process so far (user + system), to tell work from waiting on the disk.
double cpuSeconds() {
    // getrusage splits the times into seconds and microseconds; the two fields are added
    // separately and the microseconds scaled by 1e6.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Reads VmHWM, the peak resident memory in kB, from /proc/self/status. It returns 0 when the file
// cannot be opened or the line is missing.
qint64 peakRssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Creates the file, opens it and creates the schema, stopping at the first step that fails. tmp
// must outlive db, because the file is inside it.
bool makeSqlite(QTemporaryDir& tmp, Database& db) {
    return createSqliteFile(tmp.path() + QStringLiteral("/bench.skm")) &&
           db.open(BuildConnectionString(0, tmp.path() + u'/', QStringLiteral("bench.skm"), QString(), QString())) &&
           CreateSchema(db, QStringLiteral("admin"), QString());
}

// A new node directly under the root with the given caption; returns its id.
QString folder(Database& db, const char* caption) {
    Tinfoproperty p;
    p.caption = QString::fromUtf8(caption);
    return InsertNode(db, p, QStringLiteral("0"));
}

// All messages go into one new "Bench" folder. The byte total is summed before the timer starts,
// so it is not part of the timing.
void convertAll(Database& db, const char* label, const QList<QByteArray>& messages) {
    const QString f = folder(db, "Bench");
    qint64 bytes = 0;
    for (const QByteArray& m : messages)
        bytes += m.size();
    QElapsedTimer t;
    t.start();
    const double cpu0 = cpuSeconds();
    int failed = 0;
    for (const QByteArray& m : messages)
        if (ConvertMessage(db, m, f, QStringLiteral("I")).isEmpty()) ++failed;
    const double s = double(t.nsecsElapsed()) / 1e9;
    printf("convert %-10s %d messages, %.1f MB: %.2f s (%.2f ms a message), CPU %.2f s%s\n", label,
           int(messages.size()), double(bytes) / 1e6, s, s * 1000 / double(messages.size()), cpuSeconds() - cpu0,
           failed ? " FAILURES" : "");
}

void fillMaildir(const QString& maildir, const QList<QByteArray>& messages) {
    // Empties new and cur first, so the server sees only this run's messages.
    for (const char* sub : {"/new", "/cur"}) {
        QDir d(maildir + QString::fromUtf8(sub));
        for (const QString& f : d.entryList(QDir::Files))
            d.remove(f);
    }
    for (qsizetype i = 0; i < messages.size(); ++i) {
        // Names never used before: the server remembers expunged ones.
        QFile f(maildir + QStringLiteral("/new/%1.%2.bench").arg(QDateTime::currentMSecsSinceEpoch()).arg(i));
        // Stops at the first file that cannot be opened; the messages written so far stay.
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(messages[i]);
        f.close();
        // Read and write for other users as well as the owner.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                         QFileDevice::WriteOther);
    }
}

// One receive run into db, timed until every message is a document.
void receiveInto(Database& db, const QString& maildir, int port, const QString& caFile, MailTls tls, const char* label,
                 const QList<QByteArray>& messages) {
    // Builds an account on the local server for the mailbox user. popAccount is the second-to-last
    // path component, so ".../bob/Maildir" gives "bob". Plain login is allowed only for the run
    // without TLS.
    CurrentUser().code = QStringLiteral("admin");
    TMailReg a;
    a.name = QStringLiteral("bench");
    a.pop3 = QStringLiteral("127.0.0.1");
    a.pop3Port = port;
    a.popAccount = maildir.section(u'/', -2, -2);
    a.popPassword = QStringLiteral("secret");
    a.pop3Tls = tls;
    a.allowPlain = tls == MailTls::None;
    a.caFile = caFile;
    InsertAccount(db, a, QStringLiteral("admin"));
    fillMaildir(maildir, messages);
    QElapsedTimer t;
    t.start();
    const double cpu0 = cpuSeconds();
    // A receive-only run on its own thread; wait() returns when that thread ends.
    TMail run(db.connectionString(), TMail::ReceiveOnly, QStringLiteral("admin"));
    run.start();
    run.wait();
    // Taken before waitIdle, so it covers the download alone; s then adds the time the converters
    // still need.
    const double downloaded = double(t.nsecsElapsed()) / 1e9;
    TMimeDecorderTrd::waitIdle();
    const double s = double(t.nsecsElapsed()) / 1e9;
    // Counts the documents directly under the account's incoming folder.
    const int docs = db.scalar(QStringLiteral("select count(*) from info where parentnode=:p"),
                               {{QStringLiteral(":p"), a.incomingId.toLongLong()}})
                         .toInt();
    QString text;
    // Joins the run's result texts into one line for the printout.
    for (const TMail::Result& r : run.results())
        text += r.text + u' ';
    printf("receive %-15s %d messages stored, converted, deleted: %.2f s (download phase %.2f s), CPU %.2f s [%s]\n",
           label, docs, s, downloaded, cpuSeconds() - cpu0, qPrintable(text.trimmed()));
}

// A new SQLite knowledge base for each run, so the count holds only this run's documents.
void receiveAll(const QString& maildir, int port, const QString& caFile, MailTls tls, const char* label,
                const QList<QByteArray>& messages) {
    QTemporaryDir tmp;
    Database db;
    if (!makeSqlite(tmp, db)) return;
    receiveInto(db, maildir, port, caFile, tls, label, messages);
}

void receiveAllPostgres(const QString& pg, const QString& pgUser, const QString& maildir, int port,
                        const QString& caFile, MailTls tls, const char* label, const QList<QByteArray>& messages) {
    // A name of its own per run: a connection string seen before counts as set up.
    static int runs = 0;
    // For example, process 4711 names its second run zel_mailbench_r4711_2.
    const QString name = QStringLiteral("zel_mailbench_r%1_%2").arg(QCoreApplication::applicationPid()).arg(++runs);
    Database server;
    if (!TryConnect(server, 1, pg, QString(), pgUser, QString()) || !CreateServerDatabase(server, name)) return;
    {
        // The inner scope closes db before the database is dropped; "with (force)" also ends any
        // connections still open to it.
        Database db;
        if (db.open(BuildConnectionString(1, pg, name, QString(), pgUser)) &&
            CreateSchema(db, QStringLiteral("admin"), QString()))
            receiveInto(db, maildir, port, caFile, tls, label, messages);
    }
    server.exec(QStringLiteral("drop database if exists ") + name + QStringLiteral(" with (force)"));
}

// Refills the mailbox and times a Python POP3 client that retrieves and deletes every message,
// from the last to the first, with nothing stored: the floor for the receive runs.
void poplibFloor(const QString& maildir, int port, const QList<QByteArray>& messages) {
    fillMaildir(maildir, messages);
    // arg fills %1 with the port and %2 with the user; '%.2f' has no digit after the %, so it
    // reaches Python unchanged.
    const QString script =
        QStringLiteral("import poplib,sys,time\n"
                       "t=time.time(); p=poplib.POP3('127.0.0.1',%1); p.user('%2'); p.pass_('secret')\n"
                       "n=len(p.list()[1])\n"
                       "for i in range(n,0,-1): p.retr(i); p.dele(i)\n"
                       "p.quit(); print('%.2f' % (time.time()-t), n)\n")
            .arg(port)
            .arg(maildir.section(u'/', -2, -2));
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
    // Waits at most 600000 ms, 10 minutes.
    p.waitForFinished(600000);
    // The script prints the seconds, then the count. If it fails, both values print as empty.
    const QList<QByteArray> out = p.readAllStandardOutput().trimmed().split(' ');
    printf("receive %-10s %s messages downloaded and deleted, nothing stored: %s s\n", "poplib",
           out.value(1).constData(), out.value(0).constData());
}

// The HTML line is repeated until it reaches 5 MB. The 18 MB picture becomes 24 MB in base64 plus
// about 0.6 MB of CRLFs, so the message comes to about 30 MB.
void bigMessage(Database& db) {
    QRandomGenerator rng(7);
    QByteArray line = "<p>";
    while (line.size() < 5 * 1000 * 1000)
        line += "a long line of html text with <b>markup</b> and &amp; entities ";
    line += "<img src=\"cid:pic\"></p>";
    QByteArray m = "From: s@example.org\r\nSubject: big\r\nContent-Type: multipart/related; boundary=\"b\"\r\n\r\n"
                   "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>" +
                   line +
                   "</body></html>\r\n--b\r\nContent-Type: image/jpeg\r\nContent-ID: <pic>\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\n" +
                   base64Lines(randomBytes(rng, 18 * 1000 * 1000)) + "--b--\r\n";
    const QString f = folder(db, "Big");
    // Start the peak afresh: making the message had its own.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing "5" to clear_refs resets the peak that VmHWM reports. If the file cannot be opened,
    // the peak still includes building the message.
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
    clear.close();
    const qint64 before = peakRssKb();
    QElapsedTimer t;
    t.start();
    const double cpu0 = cpuSeconds();
    const QString node = ConvertMessage(db, m, f, QStringLiteral("I"));
    const double s = double(t.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpu0;
    const qint64 after = peakRssKb();
    // The growth is printed in MB as kB / 1000, and as a ratio to the message size: kB * 1000 /
    // bytes.
    printf("big     %.1f MB message with a %.1f MB HTML line: %.2f s, CPU %.2f s%s; peak memory grew %.0f MB (%.1fx "
           "the message)\n",
           double(m.size()) / 1e6, double(line.size()) / 1e6, s, cpu, node.isEmpty() ? " FAILED" : "",
           double(after - before) / 1000, double(after - before) * 1000 / double(m.size()));
}

// 50 rules of the kinds people write: sender, subject, body and list keywords, some negated, all or
// any; a few match the generated messages.
void addRules(Database& db, const QString& accountId, const QString& target) {
    // relation alternates with k. The lambda puts k into two patterns and joins them into one rule
    // list.
    for (int k = 0; k < 50; ++k) {
        TMailRuleDef r;
        r.id = InsertMailRule(db, QStringLiteral("admin"), QStringLiteral("rule %1").arg(k));
        r.enabled = true;
        r.relation = k % 2;
        auto words = [k](const char* a, const char* b) {
            return JoinRuleList({QString::fromUtf8(a).arg(k), QString::fromUtf8(b).arg(k)});
        };
        r.conditions = {{QString(), RuleIfSender, 0, 1, words("boss%1@", "Sender 9%1 ")},
                        {QString(), RuleIfSubject, k % 3 == 0 ? 1 : 0, k % 2, words("Report %1", "Message_%1x")},
                        {QString(), RuleIfText, k % 4 == 0 ? 1 : 0, 0, words("meeting agenda %1", "Grüße %1")},
                        {QString(), RuleIfToOrCc, 0, 1, words("list-%1@", "team%1@example.org")}};
        // Rules 0, 10, 20, 30 and 40 also name this account.
        if (k % 10 == 0)
            r.conditions << TMailRuleConditionRow{QString(), RuleIfAccount, 0, 0, JoinRuleList({accountId})};
        r.actions = {{QString(), RuleMoveTo, target}, {QString(), RuleColour, QString::number(k)}};
        // Rules 0, 7, 14 and every seventh after them also mark the message read.
        if (k % 7 == 0) r.actions << TMailRuleActionRow{QString(), RuleMarkRead, QString()};
        SaveMailRule(db, r);
    }
}

// Each message is decoded once before any timing, so the rule figures leave decoding out.
void rulesBench(Database& db, const char* label, const QList<QByteArray>& messages) {
    CurrentUser().code = QStringLiteral("admin");
    TMailReg a;
    a.name = QStringLiteral("rules");
    a.mailAddress = QStringLiteral("r@example.org");
    a.pop3 = QStringLiteral("127.0.0.1");
    if (InsertAccount(db, a, QStringLiteral("admin")).isEmpty()) {
        printf("rules   %s: cannot add the account: %s\n", label, qPrintable(db.lastError()));
        return;
    }
    const QString target = folder(db, "Filed");
    QList<TMimeDecorder> decoded;
    for (const QByteArray& m : messages) {
        decoded << TMimeDecorder();
        decoded.last().decode(m);
    }
    // Through the spool as a run leaves them, without rules and then with them.
    auto spoolRun = [&](const char* what) {
        {
            // Queued in one transaction: no worker starts, the conversion below runs on this thread.
            Transaction tx(db);
            for (const QByteArray& m : messages)
                QueueIncomingMessage(db, m, a.incomingId, a, QStringLiteral("I"));
            tx.commit();
        }
        QElapsedTimer t;
        t.start();
        const int n = DrainMailSpool(db);
        const double s = double(t.nsecsElapsed()) / 1e9;
        printf("rules   %-10s spool conversion %s: %d documents, %.2f s\n", label, what, n, s);
        return s;
    };
    // The run without rules comes before addRules, so it sees none.
    const double without = spoolRun("without rules");
    addRules(db, a.id, target);
    // A converter reads the rules again after two seconds: the ones just added are seen then.
    QThread::msleep(2100);
    int moved = 0;
    QElapsedTimer t;
    t.start();
    const double cpu0 = cpuSeconds();
    // A message counts as moved when the rules give it a target folder.
    for (const TMimeDecorder& d : decoded)
        if (!ApplyMailRules(db, a.id, d).targetFolder.isEmpty()) ++moved;
    const double s = double(t.nsecsElapsed()) / 1e9;
    printf("rules   %-10s 50 rules over %d messages, as the conversion applies them: %.3f s (%.3f ms a message), CPU "
           "%.3f s; %d "
           "matched a move\n",
           label, int(decoded.size()), s, s * 1000 / double(decoded.size()), cpuSeconds() - cpu0, moved);
    // Loaded once here; the difference from the loop above is what loading the rules for each
    // message costs.
    const QList<TMailRuleDef> rules = LoadMailRules(db, a.id);
    t.restart();
    for (const TMimeDecorder& d : decoded)
        EvaluateMailRules(rules, RuleMessageOf(d, a.id));
    printf("rules   %-10s evaluation alone (rules loaded once): %.3f s\n", label, double(t.nsecsElapsed()) / 1e9);
    const double with = spoolRun("with 50 rules");
    // The difference between the two spool runs is what the rules add to the conversion.
    printf("rules   %-10s added to the conversion: %.2f s\n", label, with - without);
}

#ifdef ZEL_MAIL_BENCH_WINDOW
// The event of the window's thread that used the most of that thread's own CPU time: unlike the
// stall, a figure that the other processes of a shared machine do not inflate.
qint64 threadCpuNs() {
    // CPU nanoseconds of the calling thread alone.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}
// Reset before each phase; TracingApp::notify fills it in.
struct LongestEvent {
    qint64 cpuNs = 0;
    QByteArray what;
};
LongestEvent longestEvent;
// With --trace-slow: how often each widget took a layout request during the run.
QHash<QByteArray, int> layoutRequests;

// "Receive" in the main window while its expanded inbox fills: the largest gap between two ticks of a
// 10 ms timer on the window's thread, from the click until every message shows in the tree.
void windowRun(Database& db, const QString& maildir, int port, const char* label, const QList<QByteArray>& messages) {
    CurrentUser().code = QStringLiteral("admin");
    CurrentUser().name = QStringLiteral("admin");
    if (!EnsureMailTables(db) || !LoadSystemFolders(db)) {
        printf("window  %s: cannot prepare the knowledge base: %s\n", label, qPrintable(db.lastError()));
        return;
    }
    // Settings are loaded before the two lines below, so the overrides are not overwritten.
    LoadUserSettings(db, QStringLiteral("admin"));
    // Only "Receive" starts the run: no receive at login, no timer.
    CurrentUser().mailAtLogin = false;
    CurrentUser().mailInterval = -1;
    TMailReg a;
    a.name = QStringLiteral("window");
    a.mailAddress = QStringLiteral("bob@example.org");
    a.pop3 = QStringLiteral("127.0.0.1");
    a.pop3Port = port;
    a.popAccount = maildir.section(u'/', -2, -2);
    a.popPassword = QStringLiteral("secret");
    a.rememberPassword = true;
    a.pop3Tls = MailTls::None;
    a.allowPlain = true;
    if (InsertAccount(db, a, QStringLiteral("admin")).isEmpty()) {
        printf("window  %s: cannot add the account: %s\n", label, qPrintable(db.lastError()));
        return;
    }
    fillMaildir(maildir, messages);

    // The inbox is expanded and events processed before any timing, so building the tree is not
    // part of the stall.
    TFrmMain frame;
    frame.setConfirmExit(false);
    frame.skipLoginAtStart();
    TTreePanel* tree = AttachKnowledgeTree(frame, true);
    TMailCommands* mail = AttachMail(frame, *tree);
    emit frame.sessionOpened(db, QStringLiteral("bench"));
    frame.indexTabs()->setEnabled(true);
    frame.documentTabs()->setEnabled(true);
    frame.resize(1000, 700);
    frame.show();
    tree->tree()->rootItem()->setExpanded(true);
    tree->tree()->selectNode(a.incomingId);
    QTreeWidgetItem* inbox = tree->tree()->findItem(a.incomingId);
    if (!inbox) {
        printf("window  %s: the inbox is not in the tree\n", label);
        return;
    }
    inbox->setExpanded(true);
    QCoreApplication::processEvents();

    qint64 longest = 0;
    QElapsedTimer tick, run;
    QTimer beat;
    beat.setInterval(10);
    // Where the longest stall ended: seconds into the run and messages shown by then.
    double longestAt = 0;
    int longestShown = 0;
    // Each tick records the time since the previous one; only a new maximum updates the time and
    // the count shown.
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 gap = tick.restart();
        if (gap <= longest) return;
        longest = gap;
        longestAt = double(run.elapsed()) / 1000;
        longestShown = inbox->childCount();
    });
    const int n = int(messages.size());
    // The floor: the same window idle for 10 s on this machine, no run.
    tick.start();
    beat.start();
    run.start();
    longestEvent = {};
    const qint64 idleCpu = threadCpuNs();
    // processEvents spends at most 5 ms per call.
    while (run.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Compares with the time since the last tick, so that a gap still open at the end also counts.
    printf("window  %-10s idle for 10 s, no run: longest stall of the window's thread %lld ms; its CPU time %.2f s, "
           "longest event %.1f ms of CPU (%s)\n",
           label, std::max(longest, tick.elapsed()), double(threadCpuNs() - idleCpu) / 1e9,
           double(longestEvent.cpuNs) / 1e6, longestEvent.what.constData());
    // Everything measured is reset, so the run figures leave the idle phase out.
    longest = 0;
    longestEvent = {};
    layoutRequests.clear();
    const qint64 runCpu = threadCpuNs();
    run.start();
    tick.start();
    QAction* receive = frame.command(QStringLiteral("btnReceive"));
    // A missing or disabled action ends this run with no figures.
    if (!receive || !receive->isEnabled()) {
        printf("window  %s: \"Receive\" is not enabled\n", label);
        return;
    }
    receive->trigger();
    double downloaded = 0;
    int shown = 0;
    QElapsedTimer sinceChange;
    sinceChange.start();
    // Waits at most 30 minutes. downloaded is set on the first pass that finds no current mail
    // run.
    while (run.elapsed() < 30 * 60 * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (downloaded == 0 && CurrentMailRun() == nullptr) downloaded = double(run.nsecsElapsed()) / 1e9;
        if (inbox->childCount() != shown) {
            shown = inbox->childCount();
            sinceChange.restart();
        }
        if (shown >= n) break;
        // Some messages failed: nothing more comes once the run ended and the tree stays as it is.
        if (downloaded > 0 && sinceChange.elapsed() > 60000) break;
    }
    beat.stop();
    longest = std::max(longest, tick.elapsed());
    const double s = double(run.nsecsElapsed()) / 1e9;
    printf("window  %-10s %d of %d messages shown in the expanded inbox: %.2f s (download phase %.2f s); longest "
           "stall of the window's thread %lld ms (ended %.1f s into the run, %d shown)\n",
           label, inbox->childCount(), n, s, downloaded, longest, longestAt, longestShown);
    printf("window  %-10s the window's thread during the run: CPU time %.2f s, longest event %.1f ms of CPU (%s)\n",
           label, double(threadCpuNs() - runCpu) / 1e9, double(longestEvent.cpuNs) / 1e6,
           longestEvent.what.constData());
    // Filled only with --trace-slow; lists the widgets that had 20 or more layout requests.
    for (auto it = layoutRequests.cbegin(); it != layoutRequests.cend(); ++it)
        if (it.value() >= 20) printf("layout  %-10s %5d x %s\n", label, it.value(), it.key().constData());
    (void)mail;
    // Stops the run and waits for the converters before the session closes and the frame is
    // destroyed.
    StopMailRun();
    TMimeDecorderTrd::waitIdle();
    emit frame.sessionClosing();
}
// Times every event the window's thread delivers; the slow ones are printed (innermost first, as
// nested deliveries end before the one that holds them).
class TracingApp : public QApplication {
public:
    using QApplication::QApplication;
    qint64 slowMs = 0;
    bool notify(QObject* receiver, QEvent* event) override {
        // Events for other threads pass through without being timed.
        if (QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
        QElapsedTimer t;
        t.start();
        const qint64 cpu = threadCpuNs();
        const int type = event->type();
        // The receiver's details are read before delivery, because delivering a deferred delete
        // destroys the receiver.
        const QByteArray cls = receiver->metaObject()->className();
        const QString name = receiver->objectName();
        const QByteArray parent =
            receiver->parent() ? QByteArray(receiver->parent()->metaObject()->className()) : QByteArray();
        // depth_ counts nested deliveries. Only a delivery that returns to depth 0 can become the
        // longest event, so a nested event is not counted apart from the one that holds it.
        ++depth_;
        const bool r = QApplication::notify(receiver, event);
        --depth_;
        const qint64 ms = t.elapsed();
        const qint64 used = threadCpuNs() - cpu;
        // The text is built only when it is needed.
        const auto what = [&] {
            return QStringLiteral("%1 \"%2\" (parent %3) event %4")
                .arg(QString::fromLatin1(cls), name, QString::fromLatin1(parent))
                .arg(type)
                .toUtf8();
        };
        if (depth_ == 0 && used > longestEvent.cpuNs) longestEvent = {used, what()};
        if (slowMs > 0 && type == QEvent::LayoutRequest) ++layoutRequests[what()];
        if (slowMs > 0 && ms >= slowMs)
            printf("slow    %lld ms (CPU %.1f ms) depth %d: %s\n", ms, double(used) / 1e6, depth_, what().constData());
        return r;
    }

private:
    int depth_ = 0;
};
#endif

} // namespace

int main(int argc, char** argv) {
#ifdef ZEL_MAIL_BENCH_WINDOW
    bench::PrepareWebEngineBench();
    TracingApp app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    setvbuf(stdout, nullptr, _IOLBF, 0); // figures appear as they are measured, also in a file
    const QStringList args = app.arguments();
    // Returns the argument after the flag, or the fallback when the flag is absent or is the last
    // argument.
    auto option = [&](const QString& name, const QString& fallback) {
        const qsizetype i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    };
    // A value that is not a number gives 0.
    const int n = option(QStringLiteral("--messages"), QStringLiteral("1000")).toInt();
#ifdef ZEL_MAIL_BENCH_WINDOW
    app.slowMs = option(QStringLiteral("--trace-slow"), QStringLiteral("0")).toLongLong();
#endif
    const QString pg = option(QStringLiteral("--pg"), qEnvironmentVariable("ZEL_TEST_PG"));
    const QString pgUser = option(QStringLiteral("--pg-user"), QStringLiteral("postgres"));
    CurrentUser().code = QStringLiteral("admin");
    CurrentUser().name = QStringLiteral("admin");

    // Runs first, so the peak memory it reports belongs to it alone.
    if (!args.contains(QStringLiteral("--skip-big"))) {
        QTemporaryDir tmp;
        Database db;
        if (makeSqlite(tmp, db)) bigMessage(db);
    }

    // A fixed seed gives the same messages on every run; they are made once and used by every
    // phase below.
    QRandomGenerator rng(42);
    QList<QByteArray> messages;
    qint64 total = 0;
    for (int i = 0; i < n; ++i) {
        messages << typicalMessage(rng, i);
        total += messages.last().size();
    }
    printf("messages: %d, mean %.0f KB\n", n, double(total) / n / 1000);

    if (!args.contains(QStringLiteral("--skip-convert")) && !args.contains(QStringLiteral("--skip-sqlite"))) {
        QTemporaryDir tmp;
        Database db;
        if (!makeSqlite(tmp, db)) {
            fprintf(stderr, "cannot make the SQLite knowledge base\n");
            return 1;
        }
        convertAll(db, "SQLite", messages);
    }
    // The database name includes the process id. The inner scope closes db before the drop.
    // "skipped" is printed only when no server is given, not for --skip-convert.
    if (!pg.isEmpty() && !args.contains(QStringLiteral("--skip-convert"))) {
        const QString name = QStringLiteral("zel_mailbench_%1").arg(QCoreApplication::applicationPid());
        Database server;
        if (TryConnect(server, 1, pg, QString(), pgUser, QString()) && CreateServerDatabase(server, name)) {
            {
                Database db;
                if (db.open(BuildConnectionString(1, pg, name, QString(), pgUser)) &&
                    CreateSchema(db, QStringLiteral("admin"), QString()))
                    convertAll(db, "PostgreSQL", messages);
            }
            server.exec(QStringLiteral("drop database if exists ") + name + QStringLiteral(" with (force)"));
        }
    } else if (pg.isEmpty()) {
        printf("convert PostgreSQL: skipped (give --pg HOST:PORT or set ZEL_TEST_PG)\n");
    }

    if (args.contains(QStringLiteral("--rules"))) {
        QTemporaryDir tmp;
        Database db;
        // Mail tables are ensured before the rules bench runs.
        if (makeSqlite(tmp, db) && EnsureMailTables(db)) rulesBench(db, "SQLite", messages);
        if (!pg.isEmpty()) {
            const QString name = QStringLiteral("zel_mailbench_rules_%1").arg(QCoreApplication::applicationPid());
            Database server;
            if (TryConnect(server, 1, pg, QString(), pgUser, QString()) && CreateServerDatabase(server, name)) {
                {
                    Database pgdb;
                    if (pgdb.open(BuildConnectionString(1, pg, name, QString(), pgUser)) &&
                        CreateSchema(pgdb, QStringLiteral("admin"), QString()) && EnsureMailTables(pgdb))
                        rulesBench(pgdb, "PostgreSQL", messages);
                }
                server.exec(QStringLiteral("drop database if exists ") + name + QStringLiteral(" with (force)"));
            }
        }
    }

    // The port comes from --pop3 or ZEL_TEST_POP3_PORT; without a --maildir, ZEL_TEST_MAILDIR +
    // "/bob/Maildir" is used.
    const int port = option(QStringLiteral("--pop3"), qEnvironmentVariable("ZEL_TEST_POP3_PORT")).toInt();
    QString maildir = option(QStringLiteral("--maildir"), QString());
    if (maildir.isEmpty() && !qEnvironmentVariable("ZEL_TEST_MAILDIR").isEmpty())
        maildir = qEnvironmentVariable("ZEL_TEST_MAILDIR") + QStringLiteral("/bob/Maildir");
    const QString ca = option(QStringLiteral("--ca-file"), qEnvironmentVariable("ZEL_TEST_MAIL_CA"));
    // The poplib floor runs before the four receive runs; each of them refills the mailbox.
    if (port > 0 && !maildir.isEmpty() && !args.contains(QStringLiteral("--skip-receive"))) {
        poplibFloor(maildir, port, messages);
        receiveAll(maildir, port, ca, MailTls::None, "SQLite plain", messages);
        receiveAll(maildir, port, ca, MailTls::StartTls, "SQLite STLS", messages);
        if (!pg.isEmpty()) {
            receiveAllPostgres(pg, pgUser, maildir, port, ca, MailTls::None, "PG plain", messages);
            receiveAllPostgres(pg, pgUser, maildir, port, ca, MailTls::StartTls, "PG STLS", messages);
        }
    }
#ifdef ZEL_MAIL_BENCH_WINDOW
    // The window runs need the POP3 server as well as --window.
    if (port > 0 && !maildir.isEmpty() && args.contains(QStringLiteral("--window"))) {
        {
            QTemporaryDir tmp;
            Database db;
            if (makeSqlite(tmp, db)) windowRun(db, maildir, port, "SQLite", messages);
        }
        if (!pg.isEmpty()) {
            const QString name = QStringLiteral("zel_mailbench_window_%1").arg(QCoreApplication::applicationPid());
            Database server;
            if (TryConnect(server, 1, pg, QString(), pgUser, QString()) && CreateServerDatabase(server, name)) {
                {
                    Database pgdb;
                    if (pgdb.open(BuildConnectionString(1, pg, name, QString(), pgUser)) &&
                        CreateSchema(pgdb, QStringLiteral("admin"), QString()))
                        windowRun(pgdb, maildir, port, "PostgreSQL", messages);
                }
                server.exec(QStringLiteral("drop database if exists ") + name + QStringLiteral(" with (force)"));
            }
        }
    }
#endif
    // The exit code is 0 here whatever the figures showed; only a failure to make the SQLite file
    // for the conversion returns 1.
    if (port <= 0 || maildir.isEmpty()) {
        printf("receive: skipped (give --pop3 PORT --maildir DIR or run under scripts/mail-test-servers.sh)\n");
    }
    return 0;
}
