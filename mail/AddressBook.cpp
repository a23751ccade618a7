/*
 * Keeps the shared address book: contacts in linkman, groups in linkgroup, and the membership rows
 * between them in mailuserlink. Readers run one query and map each row to a Contact or
 * ContactGroup. Each save opens a Transaction, takes the Postgres lock, runs CheckContact or
 * CheckGroup again, inserts or updates the row, and then makes its links match the given id list
 * through setLinks. Only after all of that does it commit. Name matches use dialect::ciEquals, so
 * they ignore case on either database, and text ids become numbers through sql::idValue.
 */
#include "mail/AddressBook.h"

#include <QSet>

#include "mail/MailText.h"
#include "platform/Dialect.h"
#include "store/Sql.h"

namespace zel {

namespace {

// The column order must match the order contacts() reads: text(0) id, 1 name, 2 mailaddress, 3
// address, 4 tele.
const QString kContactColumns = QStringLiteral("id,name,mailaddress,address,tele");

// Builds one Contact per result row from the five kContactColumns columns; a query with no rows
// gives an empty list.
QList<Contact> contacts(Database& db, const QString& sql, const Params& params) {
    QList<Contact> out;
    Query q(db, sql, params);
    while (q.next())
        out.append({q.text(0), q.text(1), q.text(2), q.text(3), q.text(4)});
    return out;
}

// The query must select id then name, since text(0) and text(1) fill ContactGroup in that order.
QList<ContactGroup> groups(Database& db, const QString& sql, const Params& params = {}) {
    QList<ContactGroup> out;
    Query q(db, sql, params);
    while (q.next())
        out.append({q.text(0), q.text(1)});
    return out;
}

// Inside the caller's transaction: a second process saving the address book waits for this one, so a
// name checked here is still free at the commit. SQLite's write transaction already does so.
bool lockAddressBook(Database& db) {
    // The key is a fixed number, so every process saving the address book waits on the same lock.
    // pg_advisory_xact_lock holds it until the transaction ends, and ok reports whether the select
    // itself ran.
    if (db.dialect() != Dialect::Postgres) return true;
    bool ok = false;
    db.scalar(QStringLiteral("select 1 from (select pg_advisory_xact_lock(:key)) l"),
              {{QStringLiteral(":key"), qint64(0x7a656c6c696e6b)}}, &ok);
    return ok;
}

// Distinct, positive ids in their first order.
QList<qint64> idList(const QStringList& ids) {
    // Example: "3", "0", "3", "5" gives [3, 5], because zero or negative values are dropped and
    // the repeated 3 is kept only where it first appears.
    QList<qint64> out;
    QSet<qint64> seen;
    for (const QString& s : ids) {
        const qint64 id = sql::idValue(s);
        if (id > 0 && !seen.contains(id)) {
            seen.insert(id);
            out << id;
        }
    }
    return out;
}

// The links of one side (owner column = ownerId) become exactly the other side's ids; ids of rows
// that are gone are left out, so no link points nowhere.
bool setLinks(Database& db, const char* ownerColumn, qint64 ownerId, const char* otherColumn, const char* otherTable,
              const QList<qint64>& others) {
    const QString owner = QString::fromLatin1(ownerColumn);
    const QString other = QString::fromLatin1(otherColumn);
    Params p{{QStringLiteral(":owner"), ownerId}};
    // With others [4, 7] for a contact, this deletes its links whose group is neither 4 nor 7.
    // With an empty list, every link of the owner goes.
    QString del = QStringLiteral("delete from mailuserlink where %1=:owner").arg(owner);
    // The id list is built against p, so the delete runs with the same parameters that inList was
    // given.
    if (!others.isEmpty()) del += QStringLiteral(" and not (%1 in (%2))").arg(other, sql::inList(others, p));
    if (!db.exec(del, p)) return false;
    // Links to ids that survived the delete are already present and get skipped. Only missing
    // links are inserted, so an id never gets two link rows for the same owner.
    for (const qint64 id : others) {
        const Params lp{{QStringLiteral(":owner"), ownerId}, {QStringLiteral(":other"), id}};
        const bool exists =
            db.scalar(QStringLiteral("select count(*) from %1 where id=:other").arg(QString::fromLatin1(otherTable)),
                      {{QStringLiteral(":other"), id}})
                .toLongLong() > 0;
        if (!exists) continue;
        const bool linked =
            db.scalar(
                  QStringLiteral("select count(*) from mailuserlink where %1=:owner and %2=:other").arg(owner, other),
                  lp)
                .toLongLong() > 0;
        if (linked) continue;
        // An insert that yields no positive id fails the whole call, and the caller then returns
        // without committing.
        if (db.insert(QStringLiteral("insert into mailuserlink (%1,%2) values (:owner,:other) returning id")
                          .arg(owner, other),
                      lp) <= 0)
            return false;
    }
    return true;
}

// Puts the column width into the message, e.g. width 100 replaces "%d" with "100".
QString tooLong(int width) {
    return MailText(48301, u"The text is too long: at most %d characters")
        .replace(QStringLiteral("%d"), QString::number(width));
}

// Maps the idents from CheckContact and CheckGroup to their text. 48301 is absent because it needs
// a width and goes through tooLong; any other ident gives an empty string.
QString checkText(int ident) {
    switch (ident) {
    case 41298:
        return MailText(41298, u"Group name is empty,please input Group name");
    case 41299:
        return MailText(41299, u"The Group name have already exsits, pleased to afresh input");
    case 41300:
        return MailText(41300, u"linkman name is empty,please input linkman name");
    case 41301:
        return MailText(41301, u"The linkman name have already exsits, pleased to afresh input");
    case 41302:
        return MailText(41302, u"linkman E-mail is empty,please input linkman E-Mail");
    case 41309:
        return MailText(41309, u"invalidation E-Mail Address");
    case 48300:
        return MailText(48300, u"A linkman name must not contain \";\", \",\" or \"@\"");
    default:
        return {};
    }
}

} // namespace

// When several contacts match the trimmed name, the one with the lowest id wins; the stored
// address comes back trimmed.
QString FindContactAddress(Database& db, const QString& name) {
    Query q(db,
            QStringLiteral("select mailaddress from linkman where ") +
                dialect::ciEquals(db.dialect(), QStringLiteral("name"), QStringLiteral(":name")) +
                QStringLiteral(" order by id"),
            {{QStringLiteral(":name"), name.trimmed()}});
    return q.next() ? q.text(0).trimmed() : QString();
}

// When no contact matches, it returns the address as the caller passed it, untrimmed.
QString FindContactName(Database& db, const QString& address) {
    Query q(db,
            QStringLiteral("select name from linkman where ") +
                dialect::ciEquals(db.dialect(), QStringLiteral("mailaddress"), QStringLiteral(":mailaddress")) +
                QStringLiteral(" order by id"),
            {{QStringLiteral(":mailaddress"), address.trimmed()}});
    return q.next() ? q.text(0) : address;
}

// id<>:id leaves the contact's own row out, so saving it unchanged does not count as a clash. Id
// "0" leaves no stored row out.
bool IsContactNameTaken(Database& db, const QString& contactId, const QString& name) {
    return db.scalar(QStringLiteral("select count(*) from linkman where id<>:id and ") +
                         dialect::ciEquals(db.dialect(), QStringLiteral("name"), QStringLiteral(":name")),
                     {{QStringLiteral(":id"), sql::idValue(contactId)}, {QStringLiteral(":name"), name.trimmed()}})
               .toLongLong() > 0;
}

bool IsGroupNameTaken(Database& db, const QString& groupId, const QString& name) {
    return db.scalar(QStringLiteral("select count(*) from linkgroup where id<>:id and ") +
                         dialect::ciEquals(db.dialect(), QStringLiteral("name"), QStringLiteral(":name")),
                     {{QStringLiteral(":id"), sql::idValue(groupId)}, {QStringLiteral(":name"), name.trimmed()}})
               .toLongLong() > 0;
}

// A group id that idValue reads as 0 lists every contact; any other value lists the members of
// that group.
QList<Contact> ListContacts(Database& db, const QString& groupId) {
    if (sql::idValue(groupId) == 0)
        return contacts(db, QStringLiteral("select %1 from linkman order by id").arg(kContactColumns), {});
    return contacts(db,
                    QStringLiteral("select %1 from linkman where id in (select linkmanid from mailuserlink where "
                                   "linkgroupid=:g) order by id")
                        .arg(kContactColumns),
                    {{QStringLiteral(":g"), sql::idValue(groupId)}});
}

// The group name is compared as given, without trimming, unlike the name checks above.
QList<Contact> ListContactsOfGroupNamed(Database& db, const QString& groupName) {
    return contacts(
        db,
        QStringLiteral("select %1 from linkman where id in (select l.linkmanid from mailuserlink l join "
                       "linkgroup g on g.id=l.linkgroupid where %2) order by id")
            .arg(kContactColumns, dialect::ciEquals(db.dialect(), QStringLiteral("g.name"), QStringLiteral(":name"))),
        {{QStringLiteral(":name"), groupName}});
}

QList<ContactGroup> ListGroups(Database& db) {
    return groups(db, QStringLiteral("select id,name from linkgroup order by id"));
}

QList<ContactGroup> GroupsOfContact(Database& db, const QString& contactId) {
    return groups(db,
                  QStringLiteral("select id,name from linkgroup where id in (select linkgroupid from mailuserlink "
                                 "where linkmanid=:c) order by id"),
                  {{QStringLiteral(":c"), sql::idValue(contactId)}});
}

// Traces: "a@b" passes. "@b" fails on at 0, "a@" fails on the "@" being last, "a@b@c" fails on the
// second "@", and "a@b..c" fails on the empty label.
bool IsSingleMailAddress(const QString& text) {
    const qsizetype at = text.indexOf(u'@');
    if (at <= 0 || at == text.size() - 1 || text.indexOf(u'@', at + 1) >= 0) return false;
    for (const QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            QStringLiteral(";,<>\"()[]\\").contains(c))
            return false;
    // A domain of labels: no empty label.
    const QString domain = text.mid(at + 1);
    return !domain.startsWith(u'.') && !domain.endsWith(u'.') && !domain.contains(QStringLiteral(".."));
}

bool IsValidContactName(const QString& name) {
    for (const QChar c : name)
        if (c == u';' || c == u',' || c == u'@' || c.category() == QChar::Other_Control) return false;
    return true;
}

// The checks run in the documented order and stop at the first failure. *field is written only on
// failure, and its 0..3 codes index the widths array in SaveContact.
int CheckContact(Database& db, const Contact& c, int* field) {
    auto fail = [&](int ident, int f) {
        if (field) *field = f;
        return ident;
    };
    const QString name = c.name.trimmed();
    const QString mail = c.mailAddress.trimmed();
    if (name.isEmpty()) return fail(41300, 0);
    if (!IsValidContactName(name)) return fail(48300, 0);
    // The width is checked after the character rules, so a long name containing "@" reports 48300
    // rather than 48301.
    if (name.size() > kContactNameWidth) return fail(48301, 0);
    if (IsContactNameTaken(db, c.id, name)) return fail(41301, 0);
    if (mail.isEmpty()) return fail(41302, 1);
    if (!IsSingleMailAddress(mail)) return fail(41309, 1);
    if (mail.size() > kContactMailWidth) return fail(48301, 1);
    if (c.address.trimmed().size() > kContactAddressWidth) return fail(48301, 2);
    if (c.tele.trimmed().size() > kContactTeleWidth) return fail(48301, 3);
    return 0;
}

int CheckGroup(Database& db, const QString& groupId, const QString& name) {
    const QString n = name.trimmed();
    if (n.isEmpty()) return 41298;
    if (n.size() > kGroupNameWidth) return 48301;
    if (IsGroupNameTaken(db, groupId, n)) return 41299;
    return 0;
}

// The lock is taken before CheckContact, so the name check and the write both see the same state
// of the table. The caller's Contact is touched only after the commit succeeds.
bool SaveContact(Database& db, Contact& c, const QStringList& groupIds, QString* error) {
    auto failed = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    Transaction tx(db);
    if (!tx.ok() || !lockAddressBook(db)) return failed(db.lastError());
    int field = 0;
    if (const int ident = CheckContact(db, c, &field)) {
        // The order matches CheckContact's field codes, e.g. field 1 gives kContactMailWidth, 250.
        const int widths[] = {kContactNameWidth, kContactMailWidth, kContactAddressWidth, kContactTeleWidth};
        return failed(ident == 48301 ? tooLong(widths[field]) : checkText(ident));
    }
    const Params p{{QStringLiteral(":name"), c.name.trimmed()},
                   {QStringLiteral(":mailaddress"), c.mailAddress.trimmed()},
                   {QStringLiteral(":address"), c.address.trimmed()},
                   {QStringLiteral(":tele"), c.tele.trimmed()}};
    qint64 id = sql::idValue(c.id);
    if (id <= 0) {
        id = db.insert(QStringLiteral("insert into linkman (name,mailaddress,address,tele) values "
                                      "(:name,:mailaddress,:address,:tele) returning id"),
                       p);
        if (id <= 0) return failed(db.lastError());
    } else {
        Params up = p;
        up.emplace_back(QStringLiteral(":id"), id);
        // Without this check, an update of a deleted row would change nothing yet still succeed.
        // setLinks would then link the ids to an owner that no longer exists.
        if (db.scalar(QStringLiteral("select count(*) from linkman where id=:id"), {{QStringLiteral(":id"), id}})
                .toLongLong() == 0)
            return failed(MailText(48302, u"The record was removed meanwhile"));
        if (!db.exec(QStringLiteral("update linkman set name=:name,mailaddress=:mailaddress,address=:address,"
                                    "tele=:tele where id=:id"),
                     up))
            return failed(db.lastError());
    }
    // The links are set inside the same transaction, so a failing link leaves the contact row
    // uncommitted as well.
    if (!setLinks(db, "linkmanid", id, "linkgroupid", "linkgroup", idList(groupIds)) || !tx.commit())
        return failed(db.lastError());
    // c now holds the values as they were stored, trimmed, with the new id when the contact was
    // inserted.
    c.id = QString::number(id);
    c.name = c.name.trimmed();
    c.mailAddress = c.mailAddress.trimmed();
    c.address = c.address.trimmed();
    c.tele = c.tele.trimmed();
    return true;
}

// Follows the same steps as SaveContact; the empty QString returned by failed is how callers tell
// failure apart from an id.
QString SaveGroup(Database& db, const QString& groupId, const QString& name, const QStringList& memberIds,
                  QString* error) {
    auto failed = [&](const QString& why) {
        if (error) *error = why;
        return QString();
    };
    Transaction tx(db);
    if (!tx.ok() || !lockAddressBook(db)) return failed(db.lastError());
    if (const int ident = CheckGroup(db, groupId, name))
        return failed(ident == 48301 ? tooLong(kGroupNameWidth) : checkText(ident));
    qint64 id = sql::idValue(groupId);
    if (id <= 0) {
        id = db.insert(QStringLiteral("insert into linkgroup (name) values (:name) returning id"),
                       {{QStringLiteral(":name"), name.trimmed()}});
        if (id <= 0) return failed(db.lastError());
    } else {
        if (db.scalar(QStringLiteral("select count(*) from linkgroup where id=:id"), {{QStringLiteral(":id"), id}})
                .toLongLong() == 0)
            return failed(MailText(48302, u"The record was removed meanwhile"));
        if (!db.exec(QStringLiteral("update linkgroup set name=:name where id=:id"),
                     {{QStringLiteral(":name"), name.trimmed()}, {QStringLiteral(":id"), id}}))
            return failed(db.lastError());
    }
    if (!setLinks(db, "linkgroupid", id, "linkmanid", "linkman", idList(memberIds)) || !tx.commit())
        return failed(db.lastError());
    return QString::number(id);
}

bool SaveContactGroups(Database& db, const QString& contactId, const QStringList& groupIds) {
    Transaction tx(db);
    if (!tx.ok() || !lockAddressBook(db)) return false;
    if (db.scalar(QStringLiteral("select count(*) from linkman where id=:id"),
                  {{QStringLiteral(":id"), sql::idValue(contactId)}})
            .toLongLong() == 0) {
        // This function has no error parameter, so the reason is left on db, where callers read it
        // through lastError().
        db.setError(MailText(48302, u"The record was removed meanwhile"));
        return false;
    }
    return setLinks(db, "linkmanid", sql::idValue(contactId), "linkgroupid", "linkgroup", idList(groupIds)) &&
           tx.commit();
}

// Both deletes run in one transaction, so links to a removed contact do not outlive it; the groups
// themselves stay.
bool DeleteContact(Database& db, const QString& contactId) {
    Transaction tx(db);
    const Params p{{QStringLiteral(":id"), sql::idValue(contactId)}};
    return tx.ok() && lockAddressBook(db) && db.exec(QStringLiteral("delete from linkman where id=:id"), p) &&
           db.exec(QStringLiteral("delete from mailuserlink where linkmanid=:id"), p) && tx.commit();
}

// Same as DeleteContact but keyed on the group: the group row and its mailuserlink rows go, and
// the contacts stay.
bool DeleteGroup(Database& db, const QString& groupId) {
    Transaction tx(db);
    const Params p{{QStringLiteral(":id"), sql::idValue(groupId)}};
    return tx.ok() && lockAddressBook(db) && db.exec(QStringLiteral("delete from linkgroup where id=:id"), p) &&
           db.exec(QStringLiteral("delete from mailuserlink where linkgroupid=:id"), p) && tx.commit();
}

} // namespace zel
