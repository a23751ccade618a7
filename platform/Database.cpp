/*
 * Wraps one database connection behind a backend chosen from a "key=value;" connection string,
 * with nested transactions, a query cursor and date parsing on top. open picks SQLite when the
 * string names the Jet provider and Postgres for SQLOLEDb.1, then keeps the string once the
 * backend opens. begin, commit and rollback turn a nesting depth into a real transaction and
 * numbered savepoints, and lockEpoch_ moves on when an outer transaction starts, on each rollback
 * or failed commit, and on close. runTransaction repeats work while the backend marks its failure
 * retryable, and Query runs its SQL through the same backend, passing failures on to the
 * Database's error.
 */
#include "platform/Database.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QThread>

namespace zel {

namespace {

// Splits "key=value; key=value" into lower-cased keys and trimmed values.
QHash<QString, QString> parseConnectionString(const QString& s) {
    // Parts without '=' are skipped, only the first '=' splits so values may contain '=', and a
    // later duplicate key replaces an earlier one. E.g. "Provider=X; Data Source=a.db" gives
    // provider→X and data source→a.db.
    QHash<QString, QString> out;
    const auto parts = s.split(u';');
    for (const QString& part : parts) {
        const qsizetype eq = part.indexOf(u'=');
        if (eq < 0) continue;
        out.insert(part.left(eq).trimmed().toLower(), part.mid(eq + 1).trimmed());
    }
    return out;
}

} // namespace

Database::Database() = default;
Database::~Database() {
    close();
}

bool Database::open(const QString& connectionString) {
    // Any open connection is closed first, so a failed open leaves the object closed.
    close();
    error_.clear();
    const auto kv = parseConnectionString(connectionString);
    const QString provider = kv.value(QStringLiteral("provider"));
    const QString source = kv.value(QStringLiteral("data source"));
    QString target, user, password;
    if (provider.compare(QStringLiteral("Microsoft.Jet.OLEDB.4.0"), Qt::CaseInsensitive) == 0) {
        dialect_ = Dialect::Sqlite;
        backend_ = makeSqliteBackend();
        target = source;
        password = kv.value(QStringLiteral("jet oledb:database password"));
    } else if (provider.compare(QStringLiteral("SQLOLEDb.1"), Qt::CaseInsensitive) == 0) {
        dialect_ = Dialect::Postgres;
        backend_ = makePgBackend();
        // host[:port]/database
        target = source + u'/' + kv.value(QStringLiteral("initial catalog"));
        user = kv.value(QStringLiteral("user id"));
        password = kv.value(QStringLiteral("password"));
    } else {
        error_ = QStringLiteral("unsupported provider \"%1\"").arg(provider);
        return false;
    }
    // Checked after the provider branch, so the backend made there is dropped again.
    if (source.isEmpty()) {
        error_ = QStringLiteral("no data source");
        backend_.reset();
        return false;
    }
    if (!backend_->open(target, user, password, error_)) {
        backend_.reset();
        return false;
    }
    connString_ = connectionString;
    // Only SQLite has a file; its path is made absolute against the current directory.
    filePath_ = dialect_ == Dialect::Sqlite ? QFileInfo(source).absoluteFilePath() : QString();
    return true;
}

void Database::close() {
    if (backend_) backend_->close();
    backend_.reset();
    // Nesting depth is reset with the connection, so a new connection starts outside any
    // transaction.
    depth_ = 0;
    ++lockEpoch_;
    filePath_.clear();
}

bool Database::isOpen() const {
    return backend_ && backend_->isOpen();
}

bool Database::exec(const QString& sql, const Params& params) {
    if (!isOpen()) {
        error_ = QStringLiteral("database is not open");
        return false;
    }
    auto c = backend_->run(sql, params, error_);
    return c != nullptr;
}

// ok means the statement ran; it is true even when no row came back, and then the result is null.
QVariant Database::scalar(const QString& sql, const Params& params, bool* ok) {
    if (ok) *ok = false;
    if (!isOpen()) {
        error_ = QStringLiteral("database is not open");
        return {};
    }
    auto c = backend_->run(sql, params, error_);
    if (!c) return {};
    if (ok) *ok = true;
    if (!c->next() || c->columnCount() < 1) return {};
    return c->value(0);
}

// Returns the first column of the first row as a number, or 0 when the statement failed.
qint64 Database::insert(const QString& sql, const Params& params) {
    bool ok = false;
    const QVariant v = scalar(sql, params, &ok);
    return ok ? v.toLongLong() : 0;
}

bool Database::retryableFailure() const {
    return backend_ && backend_->retryableFailure;
}

// At depth 0 it starts a real transaction (BEGIN IMMEDIATE on SQLite) and clears the retryable
// flag; deeper calls open savepoint zel_sp<depth>. E.g. three calls issue BEGIN, SAVEPOINT
// zel_sp1, SAVEPOINT zel_sp2. Depth grows only when the statement succeeds.
bool Database::begin() {
    if (!isOpen()) return false;
    if (depth_ == 0) {
        backend_->retryableFailure = false;
        ++lockEpoch_;
    }
    const QString sql =
        depth_ == 0 ? (dialect_ == Dialect::Sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"))
                    : QStringLiteral("SAVEPOINT zel_sp%1").arg(depth_);
    if (!backend_->execRaw(sql, error_)) return false;
    ++depth_;
    return true;
}

bool Database::commit() {
    if (!isOpen() || depth_ == 0) return false;
    // Depth drops before the statement, so it names the savepoint opened at that level: at depth
    // 2, commit releases zel_sp1 and leaves depth 1.
    --depth_;
    const QString sql =
        depth_ == 0 ? QStringLiteral("COMMIT") : QStringLiteral("RELEASE SAVEPOINT zel_sp%1").arg(depth_);
    if (backend_->execRaw(sql, error_)) return true;
    // A failed commit leaves the transaction open: undo it so the connection stays usable.
    ++lockEpoch_;
    QString ignored;
    backend_->execRaw(depth_ == 0 ? QStringLiteral("ROLLBACK")
                                  : QStringLiteral("ROLLBACK TO SAVEPOINT zel_sp%1").arg(depth_),
                      ignored);
    return false;
}

bool Database::rollback() {
    if (!isOpen() || depth_ == 0) return false;
    // Depth drops even if the statement fails; a savepoint is rolled back to and then released, so
    // it does not stay open.
    --depth_;
    ++lockEpoch_;
    QString err;
    if (depth_ == 0) return backend_->execRaw(QStringLiteral("ROLLBACK"), err);
    const bool ok = backend_->execRaw(QStringLiteral("ROLLBACK TO SAVEPOINT zel_sp%1").arg(depth_), err) &&
                    backend_->execRaw(QStringLiteral("RELEASE SAVEPOINT zel_sp%1").arg(depth_), err);
    return ok;
}

Query::Query(Database& db) : db_(db) {}
// This constructor runs the statement at once.
Query::Query(Database& db, const QString& sql, const Params& params) : db_(db), sql_(sql), params_(params) {
    exec();
}
Query::~Query() = default;

bool Query::prepare(const QString& sql) {
    sql_ = sql;
    // Only stores the SQL: bindings of an earlier statement are dropped, and nothing runs until
    // exec.
    params_.clear();
    cursor_.reset();
    ok_ = false;
    return true;
}

void Query::bind(const QString& name, const QVariant& value) {
    for (auto& p : params_) {
        // Binding a name again replaces its value in place.
        if (p.first == name) {
            p.second = value;
            return;
        }
    }
    params_.emplace_back(name, value);
}

bool Query::exec() {
    cursor_.reset();
    ok_ = false;
    if (!db_.isOpen()) {
        error_ = QStringLiteral("database is not open");
        db_.setError(error_);
        return false;
    }
    cursor_ = db_.backend()->run(sql_, params_, error_, streaming_);
    if (!cursor_) {
        db_.setError(error_);
        return false;
    }
    ok_ = true;
    return true;
}

bool Query::next() {
    return cursor_ && cursor_->next();
}
int Query::columnCount() const {
    return cursor_ ? cursor_->columnCount() : 0;
}
QString Query::columnName(int i) const {
    return cursor_ ? cursor_->columnName(i) : QString();
}

// Case-insensitive; the first matching column wins, and -1 when none matches, which value() turns
// into a null.
int Query::columnIndex(const QString& name) const {
    const int n = columnCount();
    for (int i = 0; i < n; ++i)
        if (cursor_->columnName(i).compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

QVariant Query::value(int i) const {
    return cursor_ && i >= 0 ? cursor_->value(i) : QVariant();
}
QVariant Query::value(const QString& name) const {
    return value(columnIndex(name));
}

void pauseBeforeRetry(int attempt) {
    // Random pause that grows with the attempt: attempt 1 waits 10–79 ms, attempt 2 waits 10–119
    // ms.
    QThread::msleep(QRandomGenerator::global()->bounded(10, 40 * (attempt + 1)));
}

// Runs work in a transaction up to attempts times, the Transaction scoped so it is gone before the
// retry decision. No retry is made inside an outer transaction or when the failure is not marked
// retryable.
bool runTransaction(Database& db, const std::function<bool()>& work, int attempts) {
    for (int attempt = 1;; ++attempt) {
        {
            Transaction tx(db);
            if (tx.ok() && work() && tx.commit()) return true;
        }
        if (attempt >= attempts || db.transactionDepth() > 0 || !db.retryableFailure()) return false;
        pauseBeforeRetry(attempt);
    }
}

QString dbDateTimeText(const QDateTime& dt) {
    // The text form that the fast reader in dbDateTime reads back.
    return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

namespace {
// "yyyy-MM-dd HH:mm:ss", the form both databases hand back, read without the general parser, which
// costs about ten microseconds a value: too much for listings of thousands of rows.
QDateTime parseDbDateTime(const QString& s) {
    // The shape is checked first; 'T' is also accepted between date and time.
    if (s.size() != 19 || s[4] != u'-' || s[7] != u'-' || (s[10] != u' ' && s[10] != u'T') || s[13] != u':' ||
        s[16] != u':')
        return {};
    auto num = [&](int at, int len, bool& ok) {
        // Non-digits are still summed, but ok then rejects the whole value.
        int v = 0;
        for (int i = at; i < at + len; ++i) {
            const char16_t c = s[i].unicode();
            if (c < u'0' || c > u'9') ok = false;
            v = v * 10 + (c - u'0');
        }
        return v;
    };
    bool ok = true;
    const QDate date(num(0, 4, ok), num(5, 2, ok), num(8, 2, ok));
    const QTime time(num(11, 2, ok), num(14, 2, ok), num(17, 2, ok));
    // An impossible field, such as month 13, fails validity and gives an invalid value.
    if (!ok || !date.isValid() || !time.isValid()) return {};
    return QDateTime(date, time);
}
} // namespace

QDateTime dbDateTime(const QVariant& v) {
    // Null gives an invalid value and a native date-time passes through. Text tries the fast
    // reader, then the exact format, then ISO with and without milliseconds.
    if (v.isNull()) return {};
    if (v.typeId() == QMetaType::QDateTime) return v.toDateTime();
    const QString s = v.toString();
    if (const QDateTime fast = parseDbDateTime(s); fast.isValid()) return fast;
    QDateTime dt = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!dt.isValid()) dt = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!dt.isValid()) dt = QDateTime::fromString(s, Qt::ISODate);
    return dt;
}

} // namespace zel
