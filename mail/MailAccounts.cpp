/*
 * Keeps mail accounts in the mailinfo table, with their TLS settings in a side table and download,
 * spool and loop bookkeeping in further side tables. Reads go through readAccount for the mailinfo
 * row and then readSecurity for the zel_mailsecurity row. Insert and update share accountParams
 * and run in one transaction: the name check comes first (on Postgres it locks), then the row is
 * written, then its security row, then the inbox folder flags. EnsureMailTables must succeed
 * before any side table is touched; it remembers connection strings per process under a mutex, but
 * still checks the last table each time. Passwords are stored scrambled and read back unscrambled.
 */
#include "mail/MailAccounts.h"

#include <QMutex>
#include <QSet>
#include <optional>

#include "base/Scramble.h"
#include "mail/MailText.h"
#include "platform/Dialect.h"
#include "store/Nodes.h"
#include "store/Sql.h"
#include "store/Users.h"

namespace zel {

// Gives the text stored in the pop3tls and smtptls columns, the inverse of parseMailTls; a value
// outside the three cases gives an empty string.
QString mailTlsName(MailTls t) {
    switch (t) {
    case MailTls::Tls:
        return QStringLiteral("tls");
    case MailTls::StartTls:
        return QStringLiteral("starttls");
    case MailTls::None:
        return QStringLiteral("none");
    }
    return {};
}

// Ignores letter case and surrounding spaces, so " StartTLS " gives StartTls. Unknown or empty
// text returns false and leaves *t as it was, so readSecurity keeps the record's own value for a
// null or unrecognised column.
bool parseMailTls(const QString& text, MailTls* t) {
    const QString s = text.trimmed().toLower();
    if (s == QStringLiteral("tls"))
        *t = MailTls::Tls;
    else if (s == QStringLiteral("starttls"))
        *t = MailTls::StartTls;
    else if (s == QStringLiteral("none"))
        *t = MailTls::None;
    else
        return false;
    return true;
}

namespace {

// Created in this order by EnsureMailTables, after %ID% and %BLOB% are replaced for the dialect.
// The table name must stay the sixth space-separated word of each statement, because a failed
// create is checked by that word.
const char* const kSideTables[] = {
    "create table if not exists zel_mailsecurity (accountid numeric not null primary key,pop3tls varchar(10) null,"
    "smtptls varchar(10) null,allowplain varchar(1) null,cafile varchar(250) null)",
    // A message id seen on an account's server: never downloaded twice, whatever process asks.
    "create table if not exists zel_mailuidl (accountid numeric not null,uidl varchar(250) not null,"
    "seen datetime null,primary key (accountid,uidl))",
    // Downloaded, committed, not yet a document. The row goes in the document's transaction.
    // attempts, tried (ms since the epoch) and owner (the converting process) are written before each
    // conversion attempt.
    "create table if not exists zel_mailspool (%ID%accountid numeric null,folderid numeric null,"
    "mailtype varchar(1) null,uidl varchar(250) null,received datetime null,message %BLOB% null,"
    "attempts numeric null,tried numeric null,owner varchar(100) null)",
    // A forwarded copy in the outbox: the accounts that forwarded it (one address a line), sent as its
    // loop headers. Stays last: its presence says the knowledge base has every table above.
    "create table if not exists zel_mailloop (infoid numeric not null primary key,addresses varchar(1000) null)",
};
// Must name the table of the last statement in kSideTables: a cached connection is trusted only
// while this table exists.
constexpr const char* kLastSideTable = "zel_mailloop";

// Spools made before the attempt counter get its columns.
bool ensureSpoolAttempts(Database& db) {
    // A select that matches no rows ("where 1=0") succeeds exactly when the column exists, so the
    // statement's ok flag is the answer.
    auto has = [&](const char* column) {
        // Inside the caller's transaction a savepoint keeps a failed select from spoiling it.
        std::optional<Transaction> probe;
        if (db.transactionDepth() > 0) probe.emplace(db);
        bool ok = false;
        db.scalar(QStringLiteral("select count(%1) from zel_mailspool where 1=0").arg(QString::fromLatin1(column)), {},
                  &ok);
        return ok;
    };
    const std::pair<const char*, const char*> columns[] = {
        {"attempts", "numeric"}, {"tried", "numeric"}, {"owner", "varchar(100)"}};
    // Each missing column is added in its own transaction. A failed alter is not fatal by itself:
    // the second probe decides. If another process added "tried" first, the alter fails, the probe
    // finds the column and the loop goes on.
    for (const auto& [column, type] : columns) {
        if (has(column)) continue;
        {
            Transaction tx(db);
            if (db.exec(dialect::columnTypes(db.dialect(),
                                             QStringLiteral("alter table zel_mailspool add column %1 %2 null")
                                                 .arg(QString::fromLatin1(column), QString::fromLatin1(type)))))
                tx.commit();
        }
        // Another process may have added it meanwhile.
        if (!has(column)) return false;
    }
    return true;
}

// Guards ensured(), since EnsureMailTables can run on several threads at once.
QMutex ensuredLock;
// Connection strings whose side tables this process has already made or found.
QSet<QString>& ensured() {
    static QSet<QString> s;
    return s;
}

// Normalises a Y/N column: " y " becomes "Y", and null becomes an empty string.
QString flagText(const QVariant& v) {
    return v.toString().trimmed().toUpper();
}

// Empty, non-numeric, zero or negative text gives the fallback: "abc" converts to 0, so the
// default port is used.
int portOr(const QVariant& v, int fallback) {
    const int p = v.toString().trimmed().toInt();
    return p <= 0 ? fallback : p;
}

// A blank column, or one UnscramblePassword rejects, gives an empty password rather than failing
// the load.
QString unscrambled(const QString& form) {
    QString text;
    if (form.trimmed().isEmpty() || !UnscramblePassword(form, &text)) return {};
    return text;
}

// Reads the row by column name, so it fits a "select *" whatever the column order.
TMailReg readAccount(Database& db, Query& q) {
    TMailReg r;
    r.id = q.value(QStringLiteral("id")).toString();
    r.description = q.value(QStringLiteral("descript")).toString();
    r.name = q.value(QStringLiteral("name")).toString();
    r.organization = q.value(QStringLiteral("organization")).toString();
    r.mailAddress = q.value(QStringLiteral("mailaddress")).toString();
    r.replyAddress = q.value(QStringLiteral("replyaddress")).toString();
    r.pop3 = q.value(QStringLiteral("pop3")).toString();
    r.smtp = q.value(QStringLiteral("smtp")).toString();
    r.pop3Port = portOr(q.value(QStringLiteral("pop3port")), 110);
    r.smtpPort = portOr(q.value(QStringLiteral("smtpport")), 25);
    r.popAccount = q.value(QStringLiteral("popaccount")).toString();
    // The flags differ when the column is null or empty: remember password, SMTP auth, same login
    // and direct send then count as on, because only "N" turns them off; receipt and
    // keep-on-server count as off, because only "Y" turns them on.
    r.rememberPassword = flagText(q.value(QStringLiteral("remberpassword"))) != QStringLiteral("N");
    r.popPassword = unscrambled(q.value(QStringLiteral("poppassword")).toString());
    r.authSmtp = flagText(q.value(QStringLiteral("authsmtp"))) != QStringLiteral("N");
    r.authSmtpSamePop = flagText(q.value(QStringLiteral("authsmtpsamepop"))) != QStringLiteral("N");
    r.smtpAccount = q.value(QStringLiteral("smtpaccount")).toString();
    r.smtpPassword = unscrambled(q.value(QStringLiteral("smtppassword")).toString());
    r.directSend = flagText(q.value(QStringLiteral("directsend"))) != QStringLiteral("N");
    r.requestReceipt = flagText(q.value(QStringLiteral("reqreceipt"))) == QStringLiteral("Y");
    r.keepOnServer = flagText(q.value(QStringLiteral("backupmail"))) == QStringLiteral("Y");
    // A null or non-numeric incomingid gives "0", the value InsertAccount treats as "make an
    // inbox".
    const qint64 incoming = q.value(QStringLiteral("incomingid")).toLongLong();
    r.incomingId = QString::number(incoming);
    return r;
}

// Without an id, without the side tables or without a row, the record keeps the TLS values it
// already had.
void readSecurity(Database& db, TMailReg& r) {
    if (r.id.isEmpty() || !EnsureMailTables(db)) return;
    Query q(db, QStringLiteral("select pop3tls,smtptls,allowplain,cafile from zel_mailsecurity where accountid=:id"),
            {{QStringLiteral(":id"), sql::idValue(r.id)}});
    if (!q.next()) return;
    parseMailTls(q.text(0), &r.pop3Tls);
    parseMailTls(q.text(1), &r.smtpTls);
    r.allowPlain = q.text(2).trimmed().toUpper() == QStringLiteral("Y");
    r.caFile = q.text(3);
}

// Deletes and then inserts, so a missing row and an existing one are handled alike. Its callers
// run it inside their own transaction.
bool writeSecurity(Database& db, const TMailReg& r, qint64 id) {
    if (!EnsureMailTables(db)) return false;
    if (!db.exec(QStringLiteral("delete from zel_mailsecurity where accountid=:id"), {{QStringLiteral(":id"), id}}))
        return false;
    return db.exec(QStringLiteral("insert into zel_mailsecurity (accountid,pop3tls,smtptls,allowplain,cafile) "
                                  "values (:id,:pop3tls,:smtptls,:allowplain,:cafile)"),
                   {{QStringLiteral(":id"), id},
                    {QStringLiteral(":pop3tls"), mailTlsName(r.pop3Tls)},
                    {QStringLiteral(":smtptls"), mailTlsName(r.smtpTls)},
                    {QStringLiteral(":allowplain"), sql::yn(r.allowPlain)},
                    {QStringLiteral(":cafile"), r.caFile}});
}

// The columns both insert and update write. A password that is not remembered is stored empty, and
// so is the SMTP password when SMTP uses the POP3 login.
Params accountParams(const TMailReg& r) {
    // When SMTP uses the POP3 login, the SMTP account and password columns take the POP3 ones, and
    // any separate SMTP login is overwritten. With rememberPassword off, both stored passwords end
    // up empty. Ports of zero or less are stored as 110 and 25, matching portOr on read.
    const bool same = r.authSmtpSamePop;
    const QString popPassword = r.rememberPassword ? r.popPassword : QString();
    const QString smtpAccount = same ? r.popAccount : r.smtpAccount;
    const QString smtpPassword = same ? popPassword : r.smtpPassword;
    return {{QStringLiteral(":descript"), r.description},
            {QStringLiteral(":name"), r.name},
            {QStringLiteral(":organization"), r.organization},
            {QStringLiteral(":mailaddress"), r.mailAddress},
            {QStringLiteral(":replyaddress"), r.replyAddress},
            {QStringLiteral(":pop3"), r.pop3},
            {QStringLiteral(":smtp"), r.smtp},
            {QStringLiteral(":pop3port"), r.pop3Port <= 0 ? 110 : r.pop3Port},
            {QStringLiteral(":smtpport"), r.smtpPort <= 0 ? 25 : r.smtpPort},
            {QStringLiteral(":popaccount"), r.popAccount},
            {QStringLiteral(":poppassword"), ScramblePassword(popPassword)},
            {QStringLiteral(":remberpassword"), sql::yn(r.rememberPassword)},
            {QStringLiteral(":authsmtp"), sql::yn(r.authSmtp)},
            {QStringLiteral(":authsmtpsamepop"), sql::yn(same)},
            {QStringLiteral(":smtpaccount"), smtpAccount},
            {QStringLiteral(":smtppassword"), ScramblePassword(smtpPassword)},
            {QStringLiteral(":directsend"), sql::yn(r.directSend)},
            {QStringLiteral(":reqreceipt"), sql::yn(r.requestReceipt)},
            {QStringLiteral(":backupmail"), sql::yn(r.keepOnServer)},
            {QStringLiteral(":incomingid"), sql::idValue(r.incomingId)}};
}

// The live root folder "Inbox of NAME", made when missing. Empty on failure.
QString inboxFolderFor(Database& db, const QString& accountName) {
    // The caption is message 41128 with %s replaced, e.g. account "Work" gives "Inbox of Work". An
    // existing live root node is matched without regard to case, lowest id first; otherwise a new
    // root node is placed after the highest sort number.
    QString caption = MailText(41128, u"Inbox of %s");
    caption.replace(QStringLiteral("%s"), accountName);
    {
        Query q(db,
                QStringLiteral("select id from info where parentnode=0 and ") +
                    dialect::ciEquals(db.dialect(), QStringLiteral("caption"), QStringLiteral(":caption")) +
                    QStringLiteral(" and ") + sql::live() + QStringLiteral(" order by id"),
                {{QStringLiteral(":caption"), caption}});
        if (q.next()) return q.text(0);
    }
    Tinfoproperty p;
    p.caption = caption;
    p.sortNumber = MaxSortNumber(db, QStringLiteral("0")) + 1;
    return InsertNode(db, p, QStringLiteral("0"));
}

// Inside the caller's transaction: a second process adding the same name waits for this one.
bool nameFree(Database& db, const QString& id, const QString& name) {
    // On Postgres a transaction-scoped advisory lock on a fixed key serialises every account-name
    // check until the caller commits or rolls back. The scalar's ok flag tells whether the lock
    // statement ran.
    if (db.dialect() == Dialect::Postgres) {
        bool locked = false;
        db.scalar(QStringLiteral("select 1 from (select pg_advisory_xact_lock(:key)) l"),
                  {{QStringLiteral(":key"), qint64(0x7a656c6d61696c)}}, &locked);
        if (!locked) return false;
    }
    // The error text is left on the database for the caller to show.
    if (IsAccountNameTaken(db, id, name)) {
        db.setError(QStringLiteral("a mail account named \"%1\" exists").arg(name));
        return false;
    }
    return true;
}

} // namespace

// The cached path still asks the catalogue for the last side table. The full path creates every
// table, then adds the spool columns, and only then remembers the connection string. Any failure
// returns false and leaves the string unremembered, so the next call tries again.
bool EnsureMailTables(Database& db) {
    const QString key = db.connectionString();
    bool cached = false;
    {
        QMutexLocker l(&ensuredLock);
        cached = ensured().contains(key);
    }
    // A knowledge base deleted and made again under the same connection string has none of the
    // tables: the catalogue is asked (a query that cannot fail inside the caller's transaction).
    if (cached && db.scalar(dialect::tableExistsQuery(db.dialect()),
                            {{QStringLiteral(":name"), QString::fromLatin1(kLastSideTable)}})
                          .toLongLong() > 0)
        return true;
    // Each statement runs inside a savepoint (the comment below explains why).
    for (const char* statement : kSideTables) {
        QString s = QString::fromLatin1(statement);
        s.replace(QStringLiteral("%ID%"), dialect::idColumn(db.dialect()));
        s.replace(QStringLiteral("%BLOB%"), dialect::blobType(db.dialect()));
        s = dialect::columnTypes(db.dialect(), s);
        // A savepoint: a create that loses a race with another process must not spoil the caller's
        // transaction; the table is there either way.
        const bool created = [&] {
            Transaction tx(db);
            return db.exec(s) && tx.commit();
        }();
        // A create that failed is accepted only when the catalogue now shows the table. An
        // unanswered catalogue query counts as a failure too.
        if (!created) {
            const QString table = s.section(u' ', 5, 5);
            bool ok = false;
            const qint64 n = db.scalar(dialect::tableExistsQuery(db.dialect()), {{QStringLiteral(":name"), table}}, &ok)
                                 .toLongLong();
            if (!ok || n == 0) return false;
        }
    }
    // The spool columns are checked on each full pass, so an older spool table also gets them.
    if (!ensureSpoolAttempts(db)) return false;
    QMutexLocker l(&ensuredLock);
    ensured().insert(key);
    return true;
}

// The name is matched without regard to case and only among userCode's accounts, and the lowest id
// wins. No match gives a default record with an empty id. The query sits in a block so it is
// finished before readSecurity runs its own statements.
TMailReg LoadAccount(Database& db, const QString& name, const QString& userCode) {
    TMailReg r;
    {
        Query q(db,
                QStringLiteral("select * from mailinfo where ") +
                    dialect::ciEquals(db.dialect(), QStringLiteral("name"), QStringLiteral(":name")) +
                    QStringLiteral(" and usercode=:usercode order by id"),
                {{QStringLiteral(":name"), name}, {QStringLiteral(":usercode"), userCode}});
        if (!q.next()) return {};
        r = readAccount(db, q);
    }
    readSecurity(db, r);
    return r;
}

// Like LoadAccount, but chosen by id across all users.
TMailReg LoadAccountById(Database& db, const QString& id) {
    TMailReg r;
    {
        Query q(db, QStringLiteral("select * from mailinfo where id=:id"), {{QStringLiteral(":id"), sql::idValue(id)}});
        if (!q.next()) return {};
        r = readAccount(db, q);
    }
    readSecurity(db, r);
    return r;
}

// All rows are read before any security row, so the mailinfo query is closed before readSecurity,
// and possibly EnsureMailTables, runs other statements.
QList<TMailReg> ListAccounts(Database& db, const QString& userCode) {
    QList<TMailReg> out;
    {
        Query q(db, QStringLiteral("select * from mailinfo where usercode=:code order by id"),
                {{QStringLiteral(":code"), userCode}});
        while (q.next())
            out << readAccount(db, q);
    }
    for (TMailReg& r : out)
        readSecurity(db, r);
    return out;
}

// Steps, in order: side tables, transaction, name check and lock, inbox folder, insert, security
// row, inbox flag, commit. rec gets its new id and incoming folder only after a successful commit;
// any failure returns an empty string and leaves rec unchanged.
QString InsertAccount(Database& db, TMailReg& rec, const QString& userCode) {
    if (!EnsureMailTables(db)) return {};
    Transaction tx(db);
    if (!tx.ok()) return {};
    if (!nameFree(db, QStringLiteral("0"), rec.name)) return {};
    QString incoming = rec.incomingId.trimmed();
    // A blank or "0" incoming folder means the account gets "Inbox of NAME", found or made.
    if (incoming.isEmpty() || incoming == QStringLiteral("0")) {
        incoming = inboxFolderFor(db, rec.name);
        if (incoming.isEmpty()) return {};
    }
    TMailReg r = rec;
    r.incomingId = incoming;
    Params p = accountParams(r);
    p.emplace_back(QStringLiteral(":usercode"), userCode);
    // The new id comes back from "returning id"; an id of zero or less counts as a failure.
    const qint64 id = db.insert(
        QStringLiteral("insert into mailinfo (usercode,descript,name,organization,mailaddress,replyaddress,pop3,smtp,"
                       "pop3port,smtpport,popaccount,poppassword,remberpassword,authsmtp,authsmtpsamepop,smtpaccount,"
                       "smtppassword,directsend,reqreceipt,backupmail,incomingid) values (:usercode,:descript,:name,"
                       ":organization,:mailaddress,:replyaddress,:pop3,:smtp,:pop3port,:smtpport,:popaccount,"
                       ":poppassword,:remberpassword,:authsmtp,:authsmtpsamepop,:smtpaccount,:smtppassword,"
                       ":directsend,:reqreceipt,:backupmail,:incomingid) returning id"),
        p);
    if (id <= 0 || !writeSecurity(db, r, id)) return {};
    SetInboxFlag(db, incoming);
    if (!tx.commit()) return {};
    rec.id = QString::number(id);
    rec.incomingId = incoming;
    return rec.id;
}

// The old name and incoming folder are read first, because the rename of outbox messages and the
// inbox flags both need them. Every failure returns false before the commit.
bool UpdateAccount(Database& db, const TMailReg& rec, const QString& id) {
    if (!EnsureMailTables(db)) return false;
    const qint64 nid = sql::idValue(id);
    Transaction tx(db);
    if (!tx.ok()) return false;
    QVariant old;
    QString oldName;
    {
        // Locked until the commit: a rename running at the same time reads the name this one leaves, so
        // the outbox messages follow the account's final name (SQLite's write transaction holds the file).
        Query q(db,
                QStringLiteral("select incomingid,name from mailinfo where id=:id") +
                    (db.dialect() == Dialect::Postgres ? QStringLiteral(" for update") : QString()),
                {{QStringLiteral(":id"), nid}});
        if (!q.next()) return false;
        old = q.value(0);
        oldName = q.text(1);
    }
    if (!nameFree(db, id, rec.name)) return false;
    Params p = accountParams(rec);
    p.emplace_back(QStringLiteral(":id"), nid);
    if (!db.exec(QStringLiteral("update mailinfo set descript=:descript,name=:name,organization=:organization,"
                                "mailaddress=:mailaddress,replyaddress=:replyaddress,pop3=:pop3,smtp=:smtp,"
                                "pop3port=:pop3port,smtpport=:smtpport,popaccount=:popaccount,"
                                "poppassword=:poppassword,remberpassword=:remberpassword,authsmtp=:authsmtp,"
                                "authsmtpsamepop=:authsmtpsamepop,smtpaccount=:smtpaccount,"
                                "smtppassword=:smtppassword,directsend=:directsend,reqreceipt=:reqreceipt,"
                                "backupmail=:backupmail,incomingid=:incomingid where id=:id"),
                 p))
        return false;
    // The security row is replaced under the id given, not under rec.id.
    if (!writeSecurity(db, rec, nid)) return false;
    // Outbox messages name their account: a renamed account still sends what waits for it.
    if (oldName != rec.name &&
        !db.exec(QStringLiteral("update mail set account=:name where account=:old and id in (select info.mailid from "
                                "info,systeminfo where info.parentnode=systeminfo.outbox)"),
                 {{QStringLiteral(":name"), rec.name}, {QStringLiteral(":old"), oldName}}))
        return false;
    // Old and new folder ids are both turned into numbers and back into text before they are
    // compared. When the folder changes, SetInboxFlag runs on both the old folder and the new one.
    const QString oldIncoming = QString::number(old.toLongLong());
    if (oldIncoming != QString::number(sql::idValue(rec.incomingId))) {
        SetInboxFlag(db, oldIncoming);
        SetInboxFlag(db, rec.incomingId);
    }
    return tx.commit();
}

// The incoming folder is read before the row is deleted, so its flag can be reset afterwards. A
// missing row gives an invalid value and returns false. Failures of the side-table deletes are
// ignored and do not stop the commit.
bool DeleteAccount(Database& db, const QString& id) {
    const qint64 nid = sql::idValue(id);
    if (!EnsureMailTables(db)) return false;
    Transaction tx(db);
    if (!tx.ok()) return false;
    bool ok = false;
    const QVariant incoming =
        db.scalar(QStringLiteral("select incomingid from mailinfo where id=:id"), {{QStringLiteral(":id"), nid}}, &ok);
    if (!ok || !incoming.isValid()) return false;
    if (!db.exec(QStringLiteral("delete from mailinfo where id=:id"), {{QStringLiteral(":id"), nid}})) return false;
    db.exec(QStringLiteral("delete from zel_mailsecurity where accountid=:id"), {{QStringLiteral(":id"), nid}});
    db.exec(QStringLiteral("delete from zel_mailuidl where accountid=:id"), {{QStringLiteral(":id"), nid}});
    SetInboxFlag(db, QString::number(incoming.toLongLong()));
    return tx.commit();
}

// Gives the name as stored for a match without regard to case across all users, e.g. "work" gives
// "Work". Empty input, or no match, gives an empty string.
QString StoredAccountName(Database& db, const QString& name) {
    if (name.isEmpty()) return {};
    return db
        .scalar(QStringLiteral("select name from mailinfo where ") +
                    dialect::ciEquals(db.dialect(), QStringLiteral("name"), QStringLiteral(":name")) +
                    QStringLiteral(" order by id"),
                {{QStringLiteral(":name"), name}})
        .toString();
}

// The account with the given id is left out of the count, so an account keeps its own name on
// update. New accounts pass "0". Names are compared across all users, not per user code.
bool IsAccountNameTaken(Database& db, const QString& id, const QString& name) {
    // "Work" and "work" would share one inbox folder and be one account to the mail menu.
    return db.scalar(QStringLiteral("select count(*) from mailinfo where id<>:id and ") +
                         dialect::ciEquals(db.dialect(), QStringLiteral("name"), QStringLiteral(":name")),
                     {{QStringLiteral(":id"), sql::idValue(id)}, {QStringLiteral(":name"), name}})
               .toLongLong() > 0;
}

// Builds an account from the setup fields. SMTP reuses the POP3 login and password, the standard
// ports are used, and a blank incoming folder becomes "0" so InsertAccount makes an inbox.
TMailReg NewMailAccount(const QString& name, const QString& address, const QString& pop3, const QString& popUser,
                        const QString& popPassword, bool rememberPassword, const QString& smtp, bool authSmtp,
                        bool keepOnServer, const QString& incomingId) {
    TMailReg r;
    r.name = name;
    r.mailAddress = address;
    r.replyAddress = address;
    r.pop3 = pop3;
    r.smtp = smtp;
    r.popAccount = popUser;
    r.rememberPassword = rememberPassword;
    r.popPassword = rememberPassword ? popPassword : QString();
    r.authSmtp = authSmtp;
    r.authSmtpSamePop = true;
    r.smtpAccount = popUser;
    r.smtpPassword = r.popPassword;
    r.keepOnServer = keepOnServer;
    r.directSend = true;
    r.requestReceipt = false;
    r.pop3Port = 110;
    r.smtpPort = 25;
    r.incomingId = incomingId.trimmed().isEmpty() ? QStringLiteral("0") : incomingId.trimmed();
    return r;
}

// Returns the message number of the first check that fails, or 0 when all pass. The name is
// checked for duplicates in its trimmed form. The mail address needs only an '@', no SMTP host is
// required, and both ports must lie in 1 to 65535.
int CheckAccountFields(Database& db, const TMailReg& rec) {
    if (rec.name.trimmed().isEmpty()) return 41124;
    if (IsAccountNameTaken(db, rec.id.isEmpty() ? QStringLiteral("0") : rec.id, rec.name.trimmed())) return 41129;
    if (rec.mailAddress.trimmed().isEmpty()) return 41125;
    if (!rec.mailAddress.contains(u'@')) return 41339;
    if (rec.pop3.trimmed().isEmpty()) return 41126;
    if (rec.pop3Port < 1 || rec.pop3Port > 65535 || rec.smtpPort < 1 || rec.smtpPort > 65535) return 48201;
    return 0;
}

} // namespace zel
