/*
 * Runs one mail session on its own thread: run opens the knowledge base, receives each account's
 * POP3 mailbox, then hands each account to the send side, depending on the mode. Results go into a
 * list under lock_, and failures are also emitted as rows. Downloaded messages are gathered into
 * batches, and each batch is stored in one transaction. Only messages whose ids are stored are
 * then deleted on the server. The ids in zel_mailuidl keep a message from being fetched twice. At
 * most one run is current at a time, guarded by runLock; StartMailRun, CurrentMailRun and
 * StopMailRun go through it.
 */
#include "mail/TMail.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSet>

#include "mail/MailAccounts.h"
#include "mail/MailCharset.h"
#include "mail/MailRules.h"
#include "mail/MailSend.h"
#include "mail/MailText.h"
#include "mail/TMimeDecode.h"
#include "mail/TMimeDecorder.h"
#include "mail/TMimeDecorderTrd.h"
#include "mail/TPop3Cli.h"
#include "store/Sql.h"

namespace zel {

namespace {

// Guards currentRun; StartMailRun, CurrentMailRun, StopMailRun and the finished handler each take
// it.
QMutex runLock;
// The run StartMailRun hands out. It is cleared when that run's thread finishes or when
// StopMailRun has waited for it.
TMail* currentRun = nullptr;
// Shared by every run in the process; an empty hook makes SendAccount use SendAccountOfRun.
TMail::SendAccountHook& sendHook() {
    static TMail::SendAccountHook hook;
    return hook;
}

// "%s" and "%d" filled in order.
QString fill(QString text, const QStringList& values) {
    // Each value replaces whichever of "%s" and "%d" comes first. For example, "A %d B %s" with
    // {"1","x"} gives "A 1 B x". Values left over once no placeholder remains are dropped.
    for (const QString& v : values) {
        const qsizetype s = text.indexOf(QStringLiteral("%s"));
        const qsizetype d = text.indexOf(QStringLiteral("%d"));
        qsizetype at = s < 0 ? d : (d < 0 ? s : qMin(s, d));
        if (at < 0) break;
        text.replace(at, 2, v);
    }
    return text;
}

// Subject and sender of a raw message, for the progress list: its header block only.
QString subjectAndSender(const QByteArray& raw) {
    // Without a blank line, at most the first 64 KiB of the message are parsed as the header.
    qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0) end = qMin<qsizetype>(raw.size(), 65536);
    const TMimePart head = TMimeDecode::parse(raw.left(end));
    return DecodeHeaderWords(head.header("subject")) + u':' + DecodeHeaderWords(head.header("from"));
}

constexpr int kUidWidth = 250; // zel_mailuidl.uidl

// Downloaded messages are stored together, then deleted on the server together: one commit per batch.
constexpr int kBatchMessages = 50;
// 32 MiB of raw messages pending makes the batch flush.
constexpr qint64 kBatchBytes = 32LL * 1024 * 1024;
// Once the oldest message of a non-empty batch has waited this long, the batch is flushed before
// the next download.
constexpr int kBatchMs = 200;

// RFC 1939: 1 to 70 characters 0x21-0x7E. Anything else (and anything cut to fit the column) might
// equal another message's id.
bool usableUid(const QByteArray& uid) {
    // Empty ids, ids longer than the column, and ids with any byte outside 0x21-0x7E are refused;
    // such messages are identified by digest instead.
    if (uid.isEmpty() || uid.size() > kUidWidth) return false;
    for (char ch : uid)
        if (uchar(ch) < 0x21 || uchar(ch) > 0x7e) return false;
    return true;
}

// The id of a message without a trusted server id: the hex SHA-256 of the whole raw message. The
// prefix makes pruneIds keep it.
QByteArray digestId(const QByteArray& raw) {
    return "sha256:" + QCryptographicHash::hash(raw, QCryptographicHash::Sha256).toHex();
}

// The id under which a message a rule leaves on the server is remembered: never fetched again while
// it is there, never deleted by this program.
QByteArray keepId(const QByteArray& uid) {
    // An id of up to 240 bytes is kept whole, so "keep:" plus 240 bytes fits the 250-byte column.
    // A longer one becomes "keep:h:" plus 64 hex digits.
    if (uid.size() <= kUidWidth - 10) return "keep:" + uid;
    return "keep:h:" + QCryptographicHash::hash(uid, QCryptographicHash::Sha256).toHex();
}

// Only when this is true are downloaded messages decoded and run through the rules before they are
// stored.
bool hasServerRules(const QList<TMailRuleDef>& rules) {
    for (const TMailRuleDef& r : rules)
        for (const TMailRuleActionRow& a : r.actions)
            if (a.type == RuleLeaveOnServer || a.type == RuleDeleteOnServer) return true;
    return false;
}

} // namespace

TMail::TMail(const QString& connectionString, int mode, const QString& userCode, const QString& accountName)
    : connectionString_(connectionString), mode_(mode), userCode_(userCode), accountName_(accountName) {}

TMail::~TMail() = default;

// A soft stop: the loops end at their next check, and the POP3 client sees it through softStop.
void TMail::cancel() {
    cancelled_ = true;
}

// Setting cancelled_ as well makes every cancel check stop too. closing_ additionally makes
// hardStop true, skips the deletes, and aborts the connection instead of sending QUIT.
void TMail::close() {
    closing_ = true;
    cancelled_ = true;
}

QList<TMail::Result> TMail::results() const {
    QMutexLocker l(&lock_);
    return results_;
}

// Every result is kept, but only failures are emitted as rows. The emit happens after the lock is
// released.
void TMail::addResult(const QString& account, bool ok, const QString& text) {
    {
        QMutexLocker l(&lock_);
        results_ << Result{account, ok, text};
    }
    if (!ok) emit rowAdded(text, true);
}

// Returns the password typed in the credentials dialog during this run, by account id; empty when
// none was typed.
QString TMail::typedPassword(const QString& accountId) const {
    QMutexLocker l(&lock_);
    return typedPasswords_.value(accountId);
}

// Replaces the hook for all runs; an empty hook restores the default sending.
void TMail::setSendAccountHook(SendAccountHook hook) {
    sendHook() = std::move(hook);
}

// With no account name, every account of the user is used. An unknown name records a failure and
// returns an empty list, so neither phase does anything.
QList<TMailReg> TMail::accounts(Database& db) {
    if (accountName_.isEmpty()) return ListAccounts(db, userCode_);
    const TMailReg r = LoadAccount(db, accountName_, userCode_);
    if (r.isEmpty()) {
        addResult(accountName_, false, QStringLiteral("no mail account named \"%1\"").arg(accountName_));
        return {};
    }
    return {r};
}

void TMail::run() {
    Database db;
    // The connection is opened on the run's own thread. A failure still emits runEnded.
    if (!db.open(connectionString_) || !EnsureMailTables(db)) {
        addResult(accountName_, false, QStringLiteral("cannot open the knowledge base: %1").arg(db.lastError()));
        emit runEnded();
        return;
    }
    if (mode_ == ReceiveAndSend || mode_ == ReceiveOnly) ReceivePhase(db);
    // A cancel during receiving skips the send phase.
    if (!cancelled_ && (mode_ == ReceiveAndSend || mode_ == SendOnly || mode_ == SendOne)) SendPhase(db);
    emit runEnded();
}

void TMail::ReceivePhase(Database& db) {
    TMimeDecorderTrd::receivingStarted();
    // Rows left by an earlier run (a crash, a stopped worker) are converted first.
    TMimeDecorderTrd::ensureRunning(connectionString_);
    TPop3Cli client;
    // The client polls these: close breaks off at once, and cancel ends things more gently.
    client.hardStop = [this] { return closing_.load(); };
    client.softStop = [this] { return cancelled_.load(); };
    // pop3_ points at this stack client only while the loop runs; ReceiveAccount dereferences it.
    pop3_ = &client;
    for (const TMailReg& account : accounts(db)) {
        if (cancelled_) break;
        ReceiveAccount(db, account);
    }
    pop3_ = nullptr;
    TMimeDecorderTrd::receivingEnded();
}

bool TMail::askCredentials(TMailReg& account) {
    bool accepted = false;
    // accepted is read right after the emit, so the connected slot must have filled account and
    // accepted by the time the emit returns.
    emit credentialsNeeded(&account, &accepted);
    if (accepted) {
        QMutexLocker l(&lock_);
        // Kept for the send side's "same as POP3" credentials (see typedPassword).
        typedPasswords_.insert(account.id, account.popPassword);
    }
    return accepted;
}

// Asks the table itself, so it also sees ids that another process stored after knownIds was taken.
bool TMail::isKnown(Database& db, const TMailReg& account, const QByteArray& uid) {
    return db.scalar(
                 QStringLiteral("select count(*) from zel_mailuidl where accountid=:a and uidl=:u"),
                 {{QStringLiteral(":a"), sql::idValue(account.id)}, {QStringLiteral(":u"), QString::fromLatin1(uid)}})
               .toLongLong() > 0;
}

QSet<QByteArray> TMail::knownIds(Database& db, const TMailReg& account) {
    QSet<QByteArray> known;
    Query q(db, QStringLiteral("select uidl from zel_mailuidl where accountid=:a"),
            {{QStringLiteral(":a"), sql::idValue(account.id)}});
    while (q.next())
        known.insert(q.text(0).toLatin1());
    return known;
}

bool TMail::storeBatch(Database& db, const TMailReg& account, QList<Pending>& batch) {
    auto storeOne = [&](const Pending& m) {
        // A savepoint each: an id another process stored meanwhile spoils only its own message.
        Transaction one(db);
        // The uid row is inserted and the message queued in one savepoint. A failure in either
        // rolls back both, leaving the rest of the batch intact.
        return one.ok() &&
               db.exec(QStringLiteral("insert into zel_mailuidl (accountid,uidl,seen) values (:a,:u,:now)"),
                       {{QStringLiteral(":a"), sql::idValue(account.id)},
                        {QStringLiteral(":u"), QString::fromLatin1(m.uid)},
                        {QStringLiteral(":now"), QDateTime::currentDateTime()}}) &&
               QueueIncomingMessage(db, m.raw, account.incomingId, account, QStringLiteral("I")) > 0 && one.commit();
    };
    bool committed = false;
    {
        Transaction tx(db);
        if (tx.ok()) {
            for (Pending& m : batch) {
                // A second copy of an id in the same batch is not stored; it takes its first
                // copy's outcome below.
                if (m.sameAs >= 0) continue;
                if (storeOne(m))
                    m.stored = Stored::New;
                else
                    m.stored = isKnown(db, account, m.uid) ? Stored::Known : Stored::Failed;
            }
            committed = tx.commit();
        }
    }
    // A failed outer commit drops this batch's rows. Each message is checked again against what
    // the table holds.
    if (!committed) {
        const QString error = db.lastError();
        // Rolled back: only what another process stored is here.
        for (Pending& m : batch)
            if (m.sameAs < 0) m.stored = isKnown(db, account, m.uid) ? Stored::Known : Stored::Failed;
        // The isKnown queries overwrite the error, so the commit's error is put back for flush to
        // report.
        db.setError(error);
    }
    for (Pending& m : batch)
        if (m.sameAs >= 0) m.stored = batch[m.sameAs].stored == Stored::Failed ? Stored::Failed : Stored::Known;
    // Wakes the converter for the messages just queued.
    TMimeDecorderTrd::ensureRunning(connectionString_);
    return committed;
}

void TMail::pruneIds(Database& db, const TMailReg& account, const QSet<QByteArray>& known,
                     const QList<QByteArray>& onServer) {
    // Ids of messages that left the server are not needed any more; digests stay.
    QSet<QByteArray> live(onServer.begin(), onServer.end());
    // The keep ids of messages still on the server are live too, so a rule's "leave on server" is
    // remembered while the message stays there.
    for (const QByteArray& u : onServer)
        live.insert(keepId(u));
    // Hashed "keep:h:" ids are pruned like plain ids: they stay only while keepId of some listed
    // id equals them.
    for (const QByteArray& u : known)
        if (!u.startsWith("sha256:") && !u.startsWith("keep:sha256:") && !live.contains(u))
            db.exec(QStringLiteral("delete from zel_mailuidl where accountid=:a and uidl=:u"),
                    {{QStringLiteral(":a"), sql::idValue(account.id)}, {QStringLiteral(":u"), QString::fromLatin1(u)}});
}

// The account is taken by value, so typed credentials change only this copy, unless
// rememberPassword saves them.
void TMail::ReceiveAccount(Database& db, TMailReg account) {
    TPop3Cli& c = *pop3_;
    const QString host = account.pop3;
    const QString name = account.name;
    if (host.trimmed().isEmpty()) {
        addResult(name, false,
                  MailText(41088, u"Connete failed for Incoming Mail Server") + QStringLiteral(": no POP3 server"));
        return;
    }
    if (!account.rememberPassword || account.popPassword.isEmpty()) {
        if (!askCredentials(account)) {
            // A cancelled dialog is an ok result: the account is passed over, not failed.
            addResult(name, true, QStringLiteral("login cancelled"));
            return;
        }
        if (account.popAccount.trimmed().isEmpty()) {
            addResult(name, true, QStringLiteral("no user name; passed over"));
            return;
        }
        if (account.rememberPassword) UpdateAccount(db, account, account.id);
    }
    TPop3Cli::Options o;
    o.host = host;
    o.port = account.pop3Port;
    o.tls = account.pop3Tls;
    o.caFile = account.caFile;
    o.timeoutMs = timeoutMs_;
    o.maxMessageBytes = maxMessageBytes_;

    // Connect and log in; a refused login asks again until the user cancels.
    for (;;) {
        setStatus(MailText(41143, u"Connecting to POP Server:") + host);
        if (!c.connectToServer(o)) {
            addResult(name, false,
                      MailText(41088, u"Connete failed for Incoming Mail Server") + u':' + host + QStringLiteral(" (") +
                          c.lastError() + u')');
            return;
        }
        // A server that is not secure after connecting is left before login, so the password never
        // travels in plain text unless allowPlain is set.
        if (!c.secure() && !account.allowPlain) {
            c.quit();
            addResult(name, false,
                      QStringLiteral("%1: the connection is not encrypted (no STLS offered); the password was not "
                                     "sent. Choose --tls or allow plain text for this account.")
                          .arg(host));
            return;
        }
        setStatus(MailText(41254, u"authentication User ,please wait..."));
        bool rejected = false;
        // rejected tells a refused login apart from a broken connection; only a refusal asks
        // again.
        if (c.login(account.popAccount, account.popPassword, &rejected)) break;
        addResult(name, false,
                  MailText(41255, u"User authentication failed") + u':' + host + QStringLiteral(" (") + c.lastError() +
                      u')');
        // The next round opens a fresh connection, since connectToServer runs again.
        c.abort();
        if (!rejected || cancelled_ || !askCredentials(account) || account.popAccount.trimmed().isEmpty()) return;
        if (account.rememberPassword) UpdateAccount(db, account, account.id);
    }

    int count = 0;
    qint64 size = 0;
    if (!c.stat(&count, &size)) {
        addResult(name, false, QStringLiteral("%1: %2").arg(host, c.lastError()));
        c.quit();
        return;
    }
    // For example, host "pop.x" with 3 messages of 1200 bytes shows "Mail box :pop.x  have Mail 3
    // , Total 1200 Bytes".
    addRow(fill(MailText(41256, u"Mail box :%s  have Mail %d , Total %d Bytes"),
                {host, QString::number(count), QString::number(size)}),
           false);
    // Rules that act on the server are decided before anything is stored or deleted.
    const QList<TMailRuleDef> rules = LoadMailRules(db, account.id);
    const bool serverRules = hasServerRules(rules);
    int received = 0;
    bool failed = false;
    bool usable = true; // false once a reply was broken off: no further command can be sent
    if (count > 0) {
        QMap<int, QByteArray> ids;
        bool noUidl = false;
        // A server without UIDL is not an error: ids stays empty, so trusted returns nothing and
        // every message goes by digest.
        if (!c.uidl(&ids, &noUidl) && !noUidl) {
            addResult(name, false, QStringLiteral("%1: %2").arg(host, c.lastError()));
            c.abort();
            return;
        }
        setStatus(fill(MailText(41265, u"Receiving Mail list with Mail Server %s"), {host}));
        QMap<int, qint64> sizes;
        if (!c.list(&sizes)) {
            addResult(name, false, QStringLiteral("%1: %2").arg(host, c.lastError()));
            c.abort();
            return;
        }
        QSet<QByteArray> known = knownIds(db, account);
        // Pruning needs the server's listing; without UIDL every stored id would look gone. The
        // known set is reloaded after pruning.
        if (!noUidl) {
            pruneIds(db, account, known, ids.values());
            known = knownIds(db, account);
        }
        // An id the listing gives to two messages says nothing about either: they go by digest.
        QHash<QByteArray, int> uses;
        for (const QByteArray& u : std::as_const(ids))
            ++uses[u];
        // For example, with ids {1:"a", 2:"a", 3:"b"}, messages 1 and 2 go by digest and message 3
        // goes by "b".
        auto trusted = [&](int n) {
            const QByteArray u = ids.value(n);
            return usableUid(u) && uses.value(u) == 1 ? u : QByteArray();
        };

        QList<Pending> batch;
        qint64 batchBytes = 0;
        QElapsedTimer batchAge;
        int done = 0;
        auto dele = [&](int n) {
            // Returns true without deleting when messages stay on the server, when closing, or
            // when the connection is unusable. Only a refused or broken DELE returns false, which
            // stops the loop.
            if (account.keepOnServer || closing_ || !usable) return true;
            if (c.dele(n)) return true;
            addResult(name, false, QStringLiteral("%1: DELE %2: %3").arg(host).arg(n).arg(c.lastError()));
            failed = true;
            usable = c.isConnected();
            return false;
        };
        // Stores the batch in one transaction, then deletes on the server what is stored here.
        auto flush = [&] {
            if (batch.isEmpty()) return true;
            const bool committed = storeBatch(db, account, batch);
            bool ok = true;
            for (const Pending& m : std::as_const(batch)) {
                if (m.stored == Stored::New) {
                    ++received;
                    newMail_ = true;
                    addRow(subjectAndSender(m.raw), false);
                }
                // A message that was not stored stays on the server. After one such message, the
                // later deletes of the batch are skipped, but the bar still counts them.
                if (m.stored == Stored::Failed) {
                    ok = false;
                    continue;
                }
                known.insert(m.uid); // a later copy with the same digest is not stored again
                emit barChanged(count, ++done);
                if (ok && !dele(m.number)) ok = false;
            }
            if (!committed || !ok) {
                // Only the first failure of the account is reported.
                if (!failed)
                    addResult(
                        name, false,
                        QStringLiteral("%1: messages not stored, left on the server: %2").arg(host, db.lastError()));
                failed = true;
            }
            batch.clear();
            batchBytes = 0;
            // False after any failure in this account, including earlier ones, so the caller stops
            // downloading.
            return !failed;
        };

        emit barChanged(count, 0);
        // Message numbers are walked from count down to 1, while the status counts up: n == count
        // shows as "Message 1 of count".
        for (int n = count; n >= 1; --n) {
            if (closing_ || cancelled_) break;
            setStatus(fill(MailText(41263, u"Receiving Mail From Mail server %s: Messsage %d of %d"),
                           {host, QString::number(count - n + 1), QString::number(count)}));
            QByteArray uid = trusted(n);
            // With a trusted id, a known message is settled before it is downloaded.
            if (!uid.isEmpty() && known.contains(keepId(uid))) {
                emit barChanged(count, ++done); // left on the server by a rule
                continue;
            }
            if (!uid.isEmpty() && known.contains(uid)) {
                // Stored in an earlier session.
                emit barChanged(count, ++done);
                if (!dele(n)) break;
                continue;
            }
            // The size comes from LIST; a number missing from the listing counts as 0 bytes and is
            // downloaded.
            if (sizes.value(n) > maxMessageBytes_) {
                addResult(name, false,
                          QStringLiteral("%1: message %2 has %3 bytes, more than the %4 allowed; left on the server")
                              .arg(host)
                              .arg(n)
                              .arg(sizes.value(n))
                              .arg(maxMessageBytes_));
                continue;
            }
            // A batch does not wait behind a slow download.
            if (!batch.isEmpty() && batchAge.elapsed() >= kBatchMs && !flush()) break;
            QByteArray raw;
            const bool got = c.retr(n, &raw);
            if (!got) {
                // A refusal is a whole reply: the connection carries on. One for a message whose id
                // is stored by now means another session took it and removed it from the server.
                const bool refused =
                    c.isConnected() && c.lastError() == c.lastReply() && c.lastReply().startsWith(u'-');
                if (refused && !uid.isEmpty() && isKnown(db, account, uid)) continue;
                // A reply broken off in the middle leaves nothing the connection could carry.
                usable = refused;
                // The error is reported unless a plain cancel caused it; after close it is still
                // reported.
                if (!cancelled_ || closing_)
                    addResult(name, false, QStringLiteral("%1: message %2: %3").arg(host).arg(n).arg(c.lastError()));
                failed = failed || !cancelled_ || closing_;
                break;
            }
            // After the download, an untrusted id is replaced by the digest, and the same known
            // checks apply to it.
            if (uid.isEmpty()) uid = digestId(raw);
            if (known.contains(keepId(uid))) {
                emit barChanged(count, ++done);
                continue;
            }
            if (known.contains(uid)) {
                emit barChanged(count, ++done);
                if (!dele(n)) break;
                continue;
            }
            if (serverRules) {
                TMimeDecorder decoded;
                decoded.decode(raw);
                const RuleServerAction action = ApplyMailRules(db, account.id, rules, decoded).server;
                if (action == RuleServerAction::LeaveOnServer) {
                    const QByteArray kept = keepId(uid);
                    // The kept id is written directly, outside any batch, and only once.
                    if (!isKnown(db, account, kept))
                        db.exec(QStringLiteral("insert into zel_mailuidl (accountid,uidl,seen) values (:a,:u,:now)"),
                                {{QStringLiteral(":a"), sql::idValue(account.id)},
                                 {QStringLiteral(":u"), QString::fromLatin1(kept)},
                                 {QStringLiteral(":now"), QDateTime::currentDateTime()}});
                    known.insert(kept);
                    emit barChanged(count, ++done);
                    continue;
                }
                if (action == RuleServerAction::DeleteOnServer) {
                    emit barChanged(count, ++done);
                    // A message a rule deletes is not stored here; it is only deleted on the
                    // server, if the connection is still usable.
                    if (usable && !closing_ && !c.dele(n)) {
                        addResult(name, false, QStringLiteral("%1: DELE %2: %3").arg(host).arg(n).arg(c.lastError()));
                        failed = true;
                        usable = c.isConnected();
                        break;
                    }
                    continue;
                }
            }
            // The batch's age counts from its first message.
            if (batch.isEmpty()) batchAge.start();
            Pending m{n, uid, raw};
            // sameAs ends up at the single earlier entry of this id that is not itself a copy.
            for (int i = 0; i < batch.size(); ++i)
                if (batch[i].uid == uid && batch[i].sameAs < 0) m.sameAs = i;
            batchBytes += raw.size();
            batch << m;
            if ((batch.size() >= kBatchMessages || batchBytes >= kBatchBytes) && !flush()) break;
        }
        // Flushes also after a break. After a broken reply, dele only marks the messages stored,
        // so the next session finds them known and deletes them.
        flush();
    }
    // Under POP3, deletions take effect only at QUIT, so aborting drops this session's deletes.
    // Their ids are stored, so the next session deletes those messages.
    if (closing_ || !usable) {
        c.abort();
        if (!failed && !closing_)
            addResult(name, true, QStringLiteral("cancelled; %1 new of %2 on the server").arg(received).arg(count));
        return;
    }
    setStatus(fill(MailText(41257, u"Closing connection with mail server: %s  ,please wait..."), {host}));
    c.quit();
    if (!failed) addResult(name, true, QStringLiteral("%1 new of %2 on the server").arg(received).arg(count));
}

void TMail::SendPhase(Database& db) {
    for (const TMailReg& account : accounts(db)) {
        if (cancelled_) break;
        SendAccount(db, account);
    }
}

void TMail::SendAccount(Database& db, const TMailReg& account) {
    // The hook, when set, replaces the default send for every account.
    if (sendHook())
        sendHook()(*this, db, account);
    else
        SendAccountOfRun(*this, db, account);
}

TMail* StartMailRun(const QString& connectionString, const QString& userCode, const QString& accountName, int mode,
                    bool* started, const std::function<void(TMail*)>& beforeStart) {
    QMutexLocker l(&runLock);
    if (started) *started = false;
    // While a run is current, that run is returned and started stays false.
    if (currentRun) return currentRun;
    auto* run = new TMail(connectionString, mode, userCode, accountName);
    // Runs before the thread starts, so signals can be connected before anything is emitted.
    if (beforeStart) beforeStart(run);
    // run is both the sender and the context, so the handler runs in the thread run belongs to,
    // and the object is freed there after its thread ends.
    QObject::connect(run, &QThread::finished, run, [run] {
        {
            QMutexLocker l(&runLock);
            if (currentRun == run) currentRun = nullptr;
        }
        run->deleteLater();
    });
    currentRun = run;
    run->start();
    if (started) *started = true;
    return run;
}

TMail* CurrentMailRun() {
    QMutexLocker l(&runLock);
    return currentRun;
}

void StopMailRun() {
    TMail* run = nullptr;
    {
        QMutexLocker l(&runLock);
        // The pointer is copied under the lock, which is released before wait, so the finished
        // handler can take the lock.
        run = currentRun;
    }
    if (run) {
        run->close();
        run->wait();
        // The run object itself goes with the main thread's next turn (deleteLater).
        QMutexLocker l(&runLock);
        if (currentRun == run) currentRun = nullptr;
    }
    // Stops the converter threads even when no run was current.
    TMimeDecorderTrd::stopAll();
}

} // namespace zel
