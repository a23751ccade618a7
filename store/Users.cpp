/*
 * Implements the user store on the userinfo and userbookmark tables, plus a process-wide TuserReg
 * that holds the logged-in user. LoginCheck fills the login fields of that record,
 * LoadUserSettings adds the remaining settings, and SaveUserSettings writes them back. The Set*
 * helpers write one column first and change the in-memory copy only when the write succeeds. Every
 * lookup by user code goes through codeMatch, so the database and the in-memory copy match codes
 * the same way.
 */
#include "store/Users.h"

#include "base/Strings.h"
#include "platform/Dialect.h"
#include "store/Nodes.h"
#include "store/PasswordHash.h"
#include "store/Sql.h"

namespace zel {

namespace {
// Builds the dialect's comparison of u_code with the :code parameter; each caller binds :code
// itself.
QString codeMatch(Database& db) {
    return dialect::ciEquals(db.dialect(), QStringLiteral("u_code"), QStringLiteral(":code"));
}
} // namespace

// A function-local static, so it is created on first use and shared by every caller; tests reset
// it by assigning a fresh TuserReg.
TuserReg& CurrentUser() {
    static TuserReg user;
    return user;
}

LoginStatus LoginCheck(Database& db, const QString& code, const QString& password, TuserReg& into) {
    Query q(db, QStringLiteral("select * from userinfo where ") + codeMatch(db), {{QStringLiteral(":code"), code}});
    // An inactive query means the statement itself failed, which is reported apart from a missing
    // user.
    if (!q.isActive()) return LoginStatus::DatabaseError;
    // Only the first matching row is read, even if the code comparison matches several rows.
    if (!q.next()) return LoginStatus::UnknownUser;
    const qint64 id = q.value(QStringLiteral("id")).toLongLong();
    bool rehash = false;
    // VerifyPassword sets rehash when the stored value is valid but not yet in the hashed form.
    if (!VerifyPassword(q.value(QStringLiteral("u_password")).toString(), password, &rehash))
        return LoginStatus::WrongPassword;
    into.code = q.value(QStringLiteral("u_code")).toString();
    into.name = q.value(QStringLiteral("u_name")).toString();
    into.password = password;
    into.sortOrder = int(q.value(QStringLiteral("u_sorttype")).toLongLong());
    into.defaultDocument = q.value(QStringLiteral("u_indexcontent")).toString();
    // The flag fields are true only for an exact "Y"; "y", "N" and NULL all give false.
    into.showHidden = q.value(QStringLiteral("u_showhide")).toString() == QStringLiteral("Y");
    into.hasPassword = q.value(QStringLiteral("u_haspassword")).toString() == QStringLiteral("Y");
    into.administrator = q.value(QStringLiteral("u_admin")).toString() == QStringLiteral("Y");
    const QVariant bg = q.value(QStringLiteral("u_background"));
    // A NULL background is stored as an empty string.
    into.background = bg.isNull() ? QString() : bg.toString();
    if (rehash) {
        // Finish reading before writing: the row is replaced by its hashed form.
        const QString hash = HashPassword(password);
        // If hashing fails, the old stored value stays and the login still succeeds; the result of
        // the update is also ignored.
        if (!hash.isEmpty())
            db.exec(QStringLiteral("update userinfo set u_password=:pw where id=:id"),
                    {{QStringLiteral(":pw"), hash}, {QStringLiteral(":id"), id}});
    }
    return LoginStatus::Ok;
}

LoginStatus LoginCheck(Database& db, const QString& code, const QString& password, bool loadUser) {
    if (loadUser) return LoginCheck(db, code, password, CurrentUser());
    // The row is read into a throwaway record, so the current user is left unchanged, but a
    // pending rehash is still written.
    TuserReg unused;
    return LoginCheck(db, code, password, unused);
}

// The user code is put in front of the text for an unknown user or a wrong password; a database
// error gives the text alone.
QString LoginMessage(LoginStatus status, const QString& code) {
    switch (status) {
    case LoginStatus::Ok:
        return {};
    case LoginStatus::UnknownUser:
        return code + GetString(40408);
    case LoginStatus::WrongPassword:
        return code + GetString(40407);
    case LoginStatus::DatabaseError:
        return GetString(40609);
    }
    // Reached only for a status value outside the enum.
    return {};
}

QList<UserRow> ListUsers(Database& db) {
    QList<UserRow> out;
    Query q(db, QStringLiteral("select id,u_code,u_name,u_description,u_admin from userinfo order by id"));
    while (q.next())
        out << UserRow{q.integer(0), q.text(1), q.text(2), q.text(3), q.text(4) == QStringLiteral("Y")};
    return out;
}

qint64 AddUser(Database& db, const TuserReg& rec) {
    // An empty name or description is stored as a single space; UpdateUser does not do this.
    auto orSpace = [](const QString& s) { return s.isEmpty() ? QStringLiteral(" ") : s; };
    const QString hash = HashPassword(rec.password);
    // A failed hash returns 0 before any insert, the same value as a failed insert.
    if (hash.isEmpty()) return 0;
    return db.insert(QStringLiteral("insert into userinfo (u_code,u_name,u_description,u_password,logincount,"
                                    "showwelcome) values (:code,:name,:descr,:pw,0,'Y') returning id"),
                     {{QStringLiteral(":code"), rec.code},
                      {QStringLiteral(":name"), orSpace(rec.name)},
                      {QStringLiteral(":descr"), orSpace(rec.description)},
                      {QStringLiteral(":pw"), hash}});
}

// The password and admin flag are left untouched; passwords change only through SetUserPassword.
bool UpdateUser(Database& db, qint64 id, const TuserReg& rec) {
    return db.exec(QStringLiteral("update userinfo set u_code=:code,u_name=:name,u_description=:descr where id=:id"),
                   {{QStringLiteral(":code"), rec.code},
                    {QStringLiteral(":name"), rec.name},
                    {QStringLiteral(":descr"), rec.description},
                    {QStringLiteral(":id"), id}});
}

bool DeleteUser(Database& db, qint64 id) {
    return db.exec(QStringLiteral("delete from userinfo where id=:id"), {{QStringLiteral(":id"), id}});
}

// The row with the given id is excluded, so a user keeps its own code; an id that no row has
// checks every row.
bool IsUserCodeTaken(Database& db, qint64 id, const QString& code) {
    return db.scalar(QStringLiteral("select count(*) from userinfo where id<>:id and ") + codeMatch(db),
                     {{QStringLiteral(":id"), id}, {QStringLiteral(":code"), code}})
               .toLongLong() > 0;
}

// No match yields a null scalar, which converts to 0.
qint64 FindUserId(Database& db, const QString& code) {
    return db
        .scalar(QStringLiteral("select id from userinfo where ") + codeMatch(db), {{QStringLiteral(":code"), code}})
        .toLongLong();
}

bool SetUserPassword(Database& db, const QString& code, const QString& password) {
    const QString hash = HashPassword(password);
    if (hash.isEmpty()) return false;
    if (!db.exec(QStringLiteral("update userinfo set u_password=:password Where ") + codeMatch(db),
                 {{QStringLiteral(":password"), hash}, {QStringLiteral(":code"), code}}))
        return false;
    TuserReg& u = CurrentUser();
    // The plain password in memory follows the change only when it concerns the current user,
    // compared without case, e.g. current "Admin" and argument "admin".
    if (u.code.compare(code, Qt::CaseInsensitive) == 0) u.password = password;
    return true;
}

// The column holds a number: " 42 " is stored as 42 and anything non-numeric as 0, while memory
// keeps the string as given.
bool SetDefaultDocument(Database& db, const QString& nodeId) {
    TuserReg& u = CurrentUser();
    if (!db.exec(QStringLiteral("update userinfo set u_indexcontent=:indexcontent Where ") + codeMatch(db),
                 {{QStringLiteral(":indexcontent"), nodeId.trimmed().toLongLong()}, {QStringLiteral(":code"), u.code}}))
        return false;
    // Memory changes only after the update succeeds, so a failed write leaves the two in
    // agreement.
    u.defaultDocument = nodeId;
    return true;
}

bool SetUserSortOrder(Database& db, int sortOrder) {
    TuserReg& u = CurrentUser();
    if (!db.exec(QStringLiteral("update userinfo set u_sorttype=:sorttype Where ") + codeMatch(db),
                 {{QStringLiteral(":sorttype"), sortOrder}, {QStringLiteral(":code"), u.code}}))
        return false;
    u.sortOrder = sortOrder;
    return true;
}

bool SetShowWelcome(Database& db, const QString& code, bool show) {
    if (!db.exec(QStringLiteral("update userinfo set showwelcome=:showwelcome Where ") + codeMatch(db),
                 {{QStringLiteral(":showwelcome"), sql::yn(show)}, {QStringLiteral(":code"), code}}))
        return false;
    CurrentUser().showWelcome = show;
    return true;
}

// With no matching row, nothing in the current user changes.
void LoadUserSettings(Database& db, const QString& code) {
    Query q(db, QStringLiteral("select * from userinfo where ") + codeMatch(db), {{QStringLiteral(":code"), code}});
    if (!q.next()) return;
    TuserReg& u = CurrentUser();
    u.loginCount = int(q.value(QStringLiteral("logincount")).toLongLong());
    // Anything but an exact "N", including NULL, turns the flag on.
    u.showWelcome = q.value(QStringLiteral("showwelcome")).toString() != QStringLiteral("N");
    u.externalEditor = q.value(QStringLiteral("exefile")).toString();
    // Zero or empty columns fall back to defaults: a fixed editor name, a mark time of 5 and a
    // mail interval of 30.
    if (u.externalEditor.isEmpty()) u.externalEditor = QStringLiteral("FRONTPG.EXE");
    u.markTime = int(q.value(QStringLiteral("MarkTime")).toLongLong());
    if (u.markTime == 0) u.markTime = 5;
    // Reads the background column, replacing the u_background value that LoginCheck stored.
    u.background = q.value(QStringLiteral("background")).toString();
    u.mailInterval = int(q.value(QStringLiteral("autoMailTime")).toLongLong());
    if (u.mailInterval == 0) u.mailInterval = 30;
    u.mailAtLogin = q.value(QStringLiteral("rsMailAtLogin")).toString() != QStringLiteral("N");
}

bool SaveUserSettings(Database& db) {
    const TuserReg& u = CurrentUser();
    // Login count is written as the in-memory value plus one without changing memory, so loading 4
    // stores 5, and saving twice still stores 5.
    return db.exec(QStringLiteral("update userinfo set u_sorttype=:sorttype,u_indexcontent=:indexcontent,"
                                  "u_showhide=:showhide,u_haspassword=:haspassword,logincount=:logincount,"
                                  "showWelcome=:showwelcome,rsMailAtLogin=:mailatlogin,background=:background,"
                                  "exefile=:exefile,MarkTime=:marktime,autoMailTime=:automailtime Where ") +
                       codeMatch(db),
                   {{QStringLiteral(":sorttype"), u.sortOrder},
                    {QStringLiteral(":indexcontent"), u.defaultDocument.trimmed().toLongLong()},
                    {QStringLiteral(":showhide"), sql::yn(u.showHidden)},
                    {QStringLiteral(":haspassword"), sql::yn(u.hasPassword)},
                    {QStringLiteral(":logincount"), u.loginCount + 1},
                    {QStringLiteral(":showwelcome"), sql::yn(u.showWelcome)},
                    {QStringLiteral(":mailatlogin"), sql::yn(u.mailAtLogin)},
                    {QStringLiteral(":background"), u.background},
                    {QStringLiteral(":exefile"), u.externalEditor},
                    {QStringLiteral(":marktime"), u.markTime},
                    {QStringLiteral(":automailtime"), u.mailInterval},
                    {QStringLiteral(":code"), u.code}});
}

QList<BookmarkItem> FillBookmarkList(Database& db) {
    QList<BookmarkItem> out;
    // A closed database gives an empty list without querying.
    if (!db.isOpen()) return out;
    QList<std::pair<qint64, qint64>> rows;
    {
        // All bookmark rows are collected and the query closed before the per-row lookups run, so
        // no second statement runs while this one is open.
        Query q(db,
                QStringLiteral("select id,infoid from userbookmark Where ") + codeMatch(db) +
                    QStringLiteral(" order by id"),
                {{QStringLiteral(":code"), CurrentUser().code}});
        while (q.next())
            rows << std::make_pair(q.integer(0), q.integer(1));
    }
    for (const auto& [bid, nid] : rows) {
        BookmarkItem b;
        b.bookmarkId = bid;
        b.nodeId = nid;
        const QString id = QString::number(nid);
        // A bookmark whose node row is gone gets an empty caption.
        b.caption = db.scalar(QStringLiteral("select caption from info where id=:id"), {{QStringLiteral(":id"), nid}})
                        .toString();
        QString path = GetChildName(db, id);
        // Drops a trailing "/" before adding the extension, so "a/b/" becomes "a/b.htm".
        if (path.endsWith(u'/')) path.chop(1);
        b.path = path + QStringLiteral(".htm");
        out << b;
    }
    return out;
}

qint64 AddBookmark(Database& db, qint64 nodeId) {
    if (nodeId <= 0) return 0; // the root and the recycle bin are not bookmarked
    return db.insert(QStringLiteral("insert into userbookmark (u_code,infoid) values (:code,:id) returning id"),
                     {{QStringLiteral(":code"), CurrentUser().code}, {QStringLiteral(":id"), nodeId}});
}

// Deletes by bookmark id only, whichever user owns the row.
bool DeleteBookmark(Database& db, qint64 bookmarkId) {
    return db.exec(QStringLiteral("delete from  userbookmark  Where id=:id"), {{QStringLiteral(":id"), bookmarkId}});
}

} // namespace zel
