#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "platform/Database.h"

namespace zel {

// The knowledge base's contacts and contact groups, shared by all its users. Ids travel as decimal
// text; "0" is no stored row (all contacts, or a record not stored yet). Names compare without
// regard to case.
struct Contact {
    QString id;
    QString name;
    QString mailAddress;
    QString address;
    QString tele;
};
struct ContactGroup {
    QString id;
    QString name;
};

// The column widths of the tables: a longer value is refused on both databases alike.
constexpr int kContactNameWidth = 100;
constexpr int kContactMailWidth = 250;
constexpr int kContactAddressWidth = 100;
constexpr int kContactTeleWidth = 50;
constexpr int kGroupNameWidth = 100;

// The address of the contact with that name; empty when none has it.
QString FindContactAddress(Database& db, const QString& name);
// The name of the (first) contact with that address; the address itself when none has it.
QString FindContactName(Database& db, const QString& address);
// Another contact (id excluded) has that name.
bool IsContactNameTaken(Database& db, const QString& contactId, const QString& name);
// Another group (id excluded) has that name.
bool IsGroupNameTaken(Database& db, const QString& groupId, const QString& name);

// The contacts of a group ("0": every contact), in database order.
QList<Contact> ListContacts(Database& db, const QString& groupId);
// The contacts of the group with that name, in database order.
QList<Contact> ListContactsOfGroupNamed(Database& db, const QString& groupName);
QList<ContactGroup> ListGroups(Database& db);
QList<ContactGroup> GroupsOfContact(Database& db, const QString& contactId);

// One e-mail address: a local and a domain part around one "@", no blanks, ";", ",", angle brackets,
// quotes or control characters.
bool IsSingleMailAddress(const QString& text);
// A contact name is never split or taken for an address: no ";", "," or "@".
bool IsValidContactName(const QString& name);

// The first check the (trimmed) fields fail, as the ident of its message; 0 when they pass. In order:
// name empty 41300, name with ";", "," or "@" 48300, name taken 41301, e-mail empty 41302, e-mail
// not one address 41309, a field too long 48301. *field receives 0 name, 1 e-mail, 2 address,
// 3 telephone.
int CheckContact(Database& db, const Contact& c, int* field = nullptr);
// Group name empty 41298, taken 41299, too long 48301.
int CheckGroup(Database& db, const QString& groupId, const QString& name);

// Each store operation is one transaction that checks again under a lock (another process may have
// taken the name meanwhile). On failure nothing is stored and *error (or db.lastError()) says why.

// Stores the contact (id "0": a new one; c.id receives the new id) with exactly these groups.
bool SaveContact(Database& db, Contact& c, const QStringList& groupIds, QString* error = nullptr);
// Stores a group (id "0": a new one) with exactly these members; returns its id, empty on failure.
QString SaveGroup(Database& db, const QString& groupId, const QString& name, const QStringList& memberIds,
                  QString* error = nullptr);
// The contact's memberships become exactly these groups.
bool SaveContactGroups(Database& db, const QString& contactId, const QStringList& groupIds);
// Remove the row and its links; the other side stays.
bool DeleteContact(Database& db, const QString& contactId);
bool DeleteGroup(Database& db, const QString& groupId);

} // namespace zel
