#include "mail/TMimeDecorderTrd.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QSysInfo>
#include <QWaitCondition>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "mail/MailAccounts.h"
#include "mail/MailRules.h"
#include "mail/MailSend.h"
#include "mail/TMimeDecorder.h"
#include "store/Nodes.h"
#include "store/Sql.h"

namespace zel {

namespace {

QMutex workerLock;
QWaitCondition workerWake;
TMimeDecorderTrd* worker = nullptr;
QList<TMimeDecorderTrd*> ended; // finished workers, freed once waited for
int receiving = 0;
bool pendingWake = false;
std::atomic<bool> stopping{false};

std::atomic<int> conversionLimitMs{60000};
std::atomic<int> abandoned{0}; // conversions past the time limit still running on their own thread

struct SpoolRow {
    QString accountId, folderId, mailType;
    QByteArray raw;
    int attempts = 0;
    qint64 tried = 0;
    QString owner;
};

// Start time of a process in clock ticks since boot (field 22 of /proc/PID/stat); 0 when it is gone.
qint64 processStart(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray stat = f.read(4096);
    // The command name may hold spaces and parentheses: fields are counted after its last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return 0;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 19 ? fields[19].toLongLong() : 0;
}

// "host pid start": which process counted an attempt.
const QString& thisProcess() {
    static const QString me = QStringLiteral("%1 %2 %3")
                                  .arg(QSysInfo::machineHostName())
                                  .arg(QCoreApplication::applicationPid())
                                  .arg(processStart(QCoreApplication::applicationPid()));
    return me;
}

// Whether the attempt in hand may still be running in another process. On this machine the process
// is asked; elsewhere the attempt is given twice the time limit and a minute.
bool attemptMayBeRunning(const SpoolRow& row, int limitMs) {
    if (row.attempts <= 0 || row.owner.section(u' ', 0, 2) == thisProcess()) return false;
    const QStringList w = row.owner.split(u' ');
    if (w.size() >= 3 && w[0] == QSysInfo::machineHostName()) {
        const qint64 start = w[2].toLongLong();
        return start != 0 && processStart(w[1].toLongLong()) == start;
    }
    return QDateTime::currentMSecsSinceEpoch() - row.tried < 2 * qint64(limitMs) + 60000;
}

// Everything but the message, which is read once the attempt is counted.
bool readSpoolRow(Database& db, qint64 id, SpoolRow* row) {
    Query q(db,
            QStringLiteral("select folderid,mailtype,accountid,attempts,tried,owner from zel_mailspool where id=:id"),
            {{QStringLiteral(":id"), id}});
    if (!q.next()) return false;
    row->folderId = QString::number(q.value(0).toLongLong());
    row->mailType = q.text(1).isEmpty() ? QStringLiteral("I") : q.text(1);
    row->accountId = QString::number(q.value(2).toLongLong());
    row->attempts = q.value(3).toInt();
    row->tried = q.value(4).toLongLong();
    row->owner = q.text(5);
    return true;
}

bool readSpoolMessage(Database& db, qint64 id, QByteArray* raw) {
    Query q(db, QStringLiteral("select message from zel_mailspool where id=:id"), {{QStringLiteral(":id"), id}});
    if (!q.next()) return false;
    *raw = q.value(0).toByteArray();
    return true;
}

// How a row is converted, each kind tried once, in this order: with other rows in one transaction,
// alone, as the raw message with its subject read from the header, as the raw message with no
// header read.
enum class Kind { Group, Full, Header, Bare };
const char* const kKindNames[] = {"group", "full", "header", "bare"};

// The kind after the one the owner column records; rows without a recorded kind count attempts.
Kind nextKind(const SpoolRow& row, Kind first) {
    if (row.attempts <= 0) return first;
    const QString last = row.owner.section(u' ', 3, 3);
    if (last == QLatin1String("group")) return Kind::Full;
    if (last == QLatin1String("full")) return Kind::Header;
    if (last.isEmpty()) return row.attempts == 1 ? Kind::Header : Kind::Bare;
    return Kind::Bare;
}

// Counts an attempt and its kind, committed before the attempt starts: a conversion that takes the
// process down is not tried the same way again. False when another converter counted first.
bool countAttempt(Database& db, qint64 id, int seen, Kind kind) {
    Query q(db,
            QStringLiteral("update zel_mailspool set attempts=:next,tried=:now,owner=:owner where id=:id and "
                           "coalesce(attempts,0)=:seen returning id"),
            {{QStringLiteral(":next"), seen + 1},
             {QStringLiteral(":now"), QDateTime::currentMSecsSinceEpoch()},
             {QStringLiteral(":owner"), thisProcess() + u' ' + QLatin1String(kKindNames[int(kind)])},
             {QStringLiteral(":id"), id},
             {QStringLiteral(":seen"), seen}});
    return q.next();
}

// Runs work on a thread of its own for at most the time limit. On time out the thread is left to
// finish alone (it touches only what it owns) and false is returned; so is a failed allocation.
template <typename State> bool runWithin(const std::shared_ptr<State>& state, void (*work)(State&), int limitMs) {
    struct Shared {
        std::mutex lock;
        std::condition_variable doneSignal;
        bool done = false, ok = false;
    };
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([state, shared, work] {
            bool ok = true;
            try {
                work(*state);
            } catch (const std::bad_alloc&) {
                ok = false;
            }
            std::lock_guard<std::mutex> l(shared->lock);
            shared->done = true;
            shared->ok = ok;
            shared->doneSignal.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock<std::mutex> l(shared->lock);
    if (shared->doneSignal.wait_for(l, std::chrono::milliseconds(limitMs), [&] { return shared->done; }))
        return shared->ok;
    ++abandoned;
    // Counted down by the thread itself when it ends at last.
    std::thread([shared] {
        std::unique_lock<std::mutex> w(shared->lock);
        shared->doneSignal.wait(w, [&] { return shared->done; });
        --abandoned;
    }).detach();
    return false;
}

struct Decoding {
    QByteArray raw;
    TMimeDecorder decoder;
};

void decodeFull(Decoding& d) {
    d.decoder.decode(d.raw);
}

void decodeHeaderOnly(Decoding& d) {
    d.decoder.decodeAsRaw(d.raw);
}

// The document of a message that could not be converted: the message itself as message.eml, and
// its subject and addresses when those could still be read.
QString storeUnconverted(Database& db, const SpoolRow& row, qint64 id, bool readHeader, bool* taken, QString* caption) {
    TMimeDecorder bare;
    bool haveHeader = false;
    if (readHeader && abandoned.load() < 2) {
        auto d = std::make_shared<Decoding>();
        d->raw = row.raw;
        // A header is read in a moment whatever limit a whole message has.
        if (runWithin(d, &decodeHeaderOnly, qMax(conversionLimitMs.load(), 5000))) {
            bare = std::move(d->decoder);
            haveHeader = true;
        }
    }
    if (!haveHeader) {
        bare.subject = QStringLiteral("Message that could not be converted");
        bare.mailRow.subject = bare.subject;
        bare.mailRow.received = QDateTime::currentDateTime();
        TMsgPartInfo p;
        p.fileName = QStringLiteral("message.eml");
        p.data = row.raw;
        bare.parts = {p};
    }
    bare.html = QStringLiteral("<html><body><p>This message could not be converted. The message as it was received "
                               "is attached as message.eml.</p></body></html>");
    *caption = bare.subject;
    return bare.store(db, row.folderId, row.mailType, id, taken);
}

// Decodes within the time limit; null when it ran past it or ran out of memory.
std::shared_ptr<Decoding> decodeWithin(const QByteArray& raw) {
    if (abandoned.load() >= 2) return {}; // two runaway decodes are enough: no third
    auto d = std::make_shared<Decoding>();
    d->raw = raw;
    if (!runWithin(d, &decodeFull, conversionLimitMs.load())) return {};
    return d;
}

constexpr int kBusy = 2;
constexpr int kDropped = 3; // a rule dropped the message: the spool row is gone, no document

// A converted row (or a copy a rule made of it), announced once its transaction is committed.
struct Converted {
    QString node, folder, caption;
};

// The forwarded copy of a stored message in the outbox, with the loop header of this account.
bool forwardCopy(Database& db, const QString& nodeId, const TMimeDecorder& decoder, const TRuleOutcome& rules,
                 const TMailReg& account) {
    TMailmsgReg rec;
    rec.subject = decoder.mailRow.subject;
    rec.mailAddress = rules.forwardAddresses.join(u';');
    rec.account = account.name;
    rec.priority = decoder.mailRow.priority;
    QString error;
    const QString copy = StoreOutgoingMessage(db, nodeId, rec, &error);
    if (copy.isEmpty()) {
        db.setError(error);
        return false;
    }
    QStringList loop = decoder.loopAddresses;
    if (!loop.contains(account.mailAddress.trimmed(), Qt::CaseInsensitive)) loop << account.mailAddress.trimmed();
    return db.exec(QStringLiteral("delete from zel_mailloop where infoid=:id"),
                   {{QStringLiteral(":id"), sql::idValue(copy)}}) &&
           db.exec(QStringLiteral("insert into zel_mailloop (infoid,addresses) values (:id,:a)"),
                   {{QStringLiteral(":id"), sql::idValue(copy)}, {QStringLiteral(":a"), loop.join(u'\n').left(1000)}});
}

// Rules and storing of a decoded message, in one transaction: the document (or none when a rule drops
// it), its copies, colour, read mark and forwarded copy. stored gets the document first, then the
// copies. 1: stored, kDropped, 0: taken by another converter, -1: failed.
int storeDecoded(Database& db, qint64 id, SpoolRow& row, TMimeDecorder& decoder, QList<Converted>* stored) {
    stored->clear();
    bool taken = false;
    try {
        Transaction tx(db);
        if (!tx.ok()) return -1;
        TRuleOutcome rules;
        TMailReg account;
        if (row.mailType == QLatin1String("I")) {
            rules = ApplyMailRules(db, row.accountId, decoder);
            if (!rules.forwardAddresses.isEmpty()) account = LoadAccountById(db, row.accountId);
            if (account.isEmpty()) rules.forwardAddresses.clear();
        }
        if (!rules.targetFolder.isEmpty()) row.folderId = rules.targetFolder;
        const bool forward = !rules.forwardAddresses.isEmpty();
        if (rules.discard && !forward) {
            bool claimed = false;
            {
                // Scoped: SQLite commits only once no statement is in progress.
                Query claim(db, QStringLiteral("delete from zel_mailspool where id=:id returning id"),
                            {{QStringLiteral(":id"), id}});
                if (!claim.isActive()) return -1;
                claimed = claim.next();
            }
            if (!claimed) return 0;
            return tx.commit() ? kDropped : -1;
        }
        if (rules.discard) {
            // Forwarded and dropped: the document goes straight to the outbox as the forwarded copy.
            const qint64 outbox = OutboxFolderId(db);
            if (outbox > 0) {
                Transaction one(db);
                const QString node = decoder.store(db, QString::number(outbox), row.mailType, id, &taken);
                if (taken) return 0;
                if (!node.isEmpty() && forwardCopy(db, node, decoder, rules, account) && one.commit())
                    return tx.commit() ? kDropped : -1;
            }
            // A forward that cannot be stored keeps the message instead.
            rules.copyFolders.clear();
        }
        const QString node = decoder.store(db, row.folderId, row.mailType, id, &taken);
        if (taken) return 0;
        if (node.isEmpty()) return -1;
        stored->append({node, row.folderId, decoder.subject});
        for (const QString& folder : std::as_const(rules.copyFolders)) {
            const QString copy = decoder.store(db, folder, row.mailType);
            if (copy.isEmpty()) return -1;
            stored->append({copy, folder, decoder.subject});
        }
        for (const Converted& c : std::as_const(*stored)) {
            if (rules.colour >= 0 && !SetFontColor(db, c.node, rules.colour)) return -1;
            if (rules.markRead && !SetReadMark(db, c.node, true)) return -1;
        }
        if (forward && !rules.discard) {
            // A forward that cannot be stored does not cost the message its document.
            Transaction one(db);
            if (one.ok() && forwardCopy(db, node, decoder, rules, account)) one.commit();
        }
        if (!tx.commit()) return -1;
    } catch (const std::bad_alloc&) {
        stored->clear();
        return -1;
    }
    return 1;
}

int storeFallback(Database& db, qint64 id, const SpoolRow& row, Kind kind, QString* nodeId, QString* caption,
                  QString* error) {
    bool taken = false;
    *nodeId = storeUnconverted(db, row, id, kind == Kind::Header, &taken, caption);
    if (taken) return 0;
    if (nodeId->isEmpty()) {
        *error = db.lastError();
        return -1;
    }
    return 1;
}

// One spool row to a document on its own. 1: stored, 0: taken by another converter (or the spool is
// not reachable), kBusy: another process is converting it now, -1: failed (row stays).
int convertSpoolRow(Database& db, qint64 id, QString* nodeId, QString* folderId, QString* caption, QString* error,
                    QList<Converted>* also = nullptr) {
    if (also) also->clear();
    SpoolRow row;
    if (!readSpoolRow(db, id, &row)) return 0;
    *folderId = row.folderId;
    nodeId->clear();
    if (attemptMayBeRunning(row, conversionLimitMs.load())) return kBusy;
    Kind kind = nextKind(row, Kind::Full);
    if (!countAttempt(db, id, row.attempts, kind)) return kBusy;
    if (!readSpoolMessage(db, id, &row.raw)) return 0;
    if (kind == Kind::Full) {
        if (const auto d = decodeWithin(row.raw)) {
            QList<Converted> stored;
            const int r = storeDecoded(db, id, row, d->decoder, &stored);
            if (also) *also = stored.mid(1);
            if (!stored.isEmpty()) {
                *nodeId = stored.first().node;
                *folderId = stored.first().folder;
                *caption = stored.first().caption;
            }
            if (r >= 0) return r;
        }
        // Whatever went wrong with the parts, the message itself is kept: an attempt of its own.
        kind = Kind::Header;
        if (!countAttempt(db, id, row.attempts + 1, kind)) return kBusy;
    }
    return storeFallback(db, id, row, kind, nodeId, caption, error);
}

// New rows go in groups: their attempts are counted in one commit, they are decoded outside any
// transaction and stored in one. Rows that need another kind of attempt go to *rest (tried alone),
// rows another process is at set *busy. Returns what was stored.
constexpr int kGroupRows = 25;
constexpr qint64 kGroupBytes = 32LL * 1024 * 1024;

QList<Converted> convertGroup(Database& db, const QList<qint64>& ids, QList<qint64>* rest, bool* busy) {
    struct Work {
        qint64 id = 0;
        SpoolRow row;
        std::shared_ptr<Decoding> decoded;
    };
    QList<Work> work;
    for (qint64 id : ids) {
        Work w;
        w.id = id;
        if (!readSpoolRow(db, id, &w.row)) continue;
        if (attemptMayBeRunning(w.row, conversionLimitMs.load()))
            *busy = true;
        else if (w.row.attempts > 0)
            *rest << id;
        else
            work << w;
    }
    if (work.isEmpty()) return {};
    {
        Transaction tx(db);
        if (!tx.ok()) return {};
        QList<Work> counted;
        for (const Work& w : std::as_const(work)) {
            if (countAttempt(db, w.id, 0, Kind::Group))
                counted << w;
            else
                *busy = true;
        }
        if (!tx.commit()) return {};
        work = counted;
    }
    qint64 bytes = 0;
    for (Work& w : work) {
        if (bytes > kGroupBytes || !readSpoolMessage(db, w.id, &w.row.raw)) {
            *rest << w.id; // its group attempt is counted: it is tried alone next
            w.id = 0;
            continue;
        }
        bytes += w.row.raw.size();
        w.decoded = decodeWithin(w.row.raw);
    }
    QList<Converted> done;
    Transaction tx(db);
    if (!tx.ok()) return {};
    for (Work& w : work) {
        if (w.id == 0) continue;
        QList<Converted> stored;
        QString error;
        int r = -1;
        if (w.decoded) r = storeDecoded(db, w.id, w.row, w.decoded->decoder, &stored);
        if (r < 0) {
            Converted c;
            c.folder = w.row.folderId;
            r = storeFallback(db, w.id, w.row, Kind::Header, &c.node, &c.caption, &error);
            stored = {c};
        }
        if (r == 1) done << stored;
        if (r < 0) *rest << w.id;
    }
    if (!tx.commit()) {
        // Nothing of the group is stored: each row is tried alone.
        for (const Work& w : std::as_const(work))
            if (w.id != 0 && !rest->contains(w.id)) *rest << w.id;
        return {};
    }
    return done;
}

// How long a converter waits for rows another process is converting: their time limit and a margin.
qint64 waitForOthersMs() {
    return 2 * qint64(conversionLimitMs.load()) + 2000;
}

QList<qint64> spoolIds(Database& db) {
    QList<qint64> ids;
    Query q(db, QStringLiteral("select id from zel_mailspool order by id"));
    while (q.next())
        ids << q.integer(0);
    return ids;
}

} // namespace

TMailEvents& MailEvents() {
    static TMailEvents* events = new TMailEvents; // never destroyed: workers may still emit at exit
    return *events;
}

qint64 QueueIncomingMessage(Database& db, const QByteArray& raw, const QString& folderId, const TMailReg& account,
                            const QString& mailType) {
    if (!EnsureMailTables(db)) return 0;
    const qint64 id =
        db.insert(QStringLiteral("insert into zel_mailspool (accountid,folderid,mailtype,received,message) values "
                                 "(:account,:folder,:type,:now,:message) returning id"),
                  {{QStringLiteral(":account"), sql::idValue(account.id)},
                   {QStringLiteral(":folder"), sql::idValue(folderId)},
                   {QStringLiteral(":type"), mailType},
                   {QStringLiteral(":now"), QDateTime::currentDateTime()},
                   {QStringLiteral(":message"), raw}});
    if (id > 0 && db.transactionDepth() == 0) TMimeDecorderTrd::ensureRunning(db.connectionString());
    return id;
}

void TMimeDecorderTrd::setTimeLimitMs(int ms) {
    conversionLimitMs = ms;
}

int TMimeDecorderTrd::timeLimitMs() {
    return conversionLimitMs.load();
}

TMimeDecorderTrd::TMimeDecorderTrd(const QString& connectionString) : connectionString_(connectionString) {}

TMimeDecorderTrd* TMimeDecorderTrd::ensureRunning(const QString& connectionString) {
    QMutexLocker l(&workerLock);
    if (worker) {
        pendingWake = true;
        workerWake.wakeAll();
        return worker;
    }
    stopping = false;
    worker = new TMimeDecorderTrd(connectionString);
    worker->start();
    return worker;
}

TMimeDecorderTrd* TMimeDecorderTrd::current() {
    QMutexLocker l(&workerLock);
    return worker;
}

void TMimeDecorderTrd::waitIdle() {
    for (;;) {
        TMimeDecorderTrd* w = nullptr;
        QList<TMimeDecorderTrd*> done;
        {
            QMutexLocker l(&workerLock);
            w = worker;
            done.swap(ended);
        }
        for (TMimeDecorderTrd* d : done) {
            d->wait();
            delete d;
        }
        if (!w) return;
        w->wait();
    }
}

void TMimeDecorderTrd::wake() {
    QMutexLocker l(&workerLock);
    pendingWake = true;
    workerWake.wakeAll();
}

void TMimeDecorderTrd::receivingStarted() {
    QMutexLocker l(&workerLock);
    ++receiving;
}

void TMimeDecorderTrd::receivingEnded() {
    QMutexLocker l(&workerLock);
    --receiving;
    workerWake.wakeAll();
}

void TMimeDecorderTrd::stopAll() {
    stopping = true;
    wake();
    waitIdle();
}

void TMimeDecorderTrd::run() {
    Database db;
    const bool open = db.open(connectionString_) && EnsureMailTables(db);
    QSet<qint64> skipped;    // failed rows wait for the next worker
    QElapsedTimer busySince; // rows another process converts are waited for, not without end
    while (open && !stopping) {
        {
            QMutexLocker l(&workerLock);
            pendingWake = false;
        }
        bool busy = false;
        const QList<qint64> ids = spoolIds(db);
        for (qsizetype at = 0; at < ids.size() && !stopping; at += kGroupRows) {
            QList<qint64> group, rest;
            for (qint64 id : ids.mid(at, kGroupRows))
                if (!skipped.contains(id)) group << id;
            for (const Converted& c : convertGroup(db, group, &rest, &busy)) {
                ++converted_;
                emit nodeAdded(c.node, c.folder, c.caption);
                emit MailEvents().nodeAdded(c.node, c.folder, c.caption);
            }
            for (qint64 id : std::as_const(rest)) {
                if (stopping) break;
                QString node, folder, caption, error;
                QList<Converted> copies;
                const int r = convertSpoolRow(db, id, &node, &folder, &caption, &error, &copies);
                if (r == kBusy) {
                    busy = true;
                } else if (r == 1) {
                    ++converted_;
                    emit nodeAdded(node, folder, caption);
                    emit MailEvents().nodeAdded(node, folder, caption);
                    for (const Converted& c : std::as_const(copies)) {
                        emit nodeAdded(c.node, c.folder, c.caption);
                        emit MailEvents().nodeAdded(c.node, c.folder, c.caption);
                    }
                } else if (r < 0) {
                    ++failed_;
                    skipped.insert(id);
                    emit conversionFailed(id, error);
                    emit MailEvents().conversionFailed(id, error);
                }
            }
        }
        if (!busy)
            busySince.invalidate();
        else if (!busySince.isValid())
            busySince.start();
        QMutexLocker l(&workerLock);
        if (pendingWake && !stopping) continue;
        if ((receiving > 0 || (busy && busySince.elapsed() < waitForOthersMs())) && !stopping) {
            workerWake.wait(&workerLock, busy ? 100 : 500);
            continue;
        }
        break;
    }
    QMutexLocker l(&workerLock);
    if (worker == this) worker = nullptr;
    ended << this;
}

int DrainMailSpool(Database& db) {
    if (!EnsureMailTables(db)) return 0;
    int n = 0;
    QElapsedTimer t;
    t.start();
    for (;;) {
        bool busy = false;
        for (qint64 id : spoolIds(db)) {
            QString node, folder, caption, error;
            const int r = convertSpoolRow(db, id, &node, &folder, &caption, &error);
            if (r == kBusy)
                busy = true;
            else if (r == 1)
                ++n;
        }
        if (!busy || t.elapsed() > waitForOthersMs()) return n;
        QThread::msleep(100);
    }
}

} // namespace zel
