#pragma once

#include <QDialog>
#include <QList>

#include "mail/AddressBook.h"
#include "shell/ui/Captions.h"

class QComboBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace zel {

class Database;

// Lists of contacts show the name, then the id, e-mail, address and telephone; lists of groups the
// name, then the id.
void SetupContactList(QTreeWidget* list, Captions& captions);
void AddContactRow(QTreeWidget* list, const Contact& c);
Contact ContactOfRow(const QTreeWidgetItem* row);
QList<Contact> ContactRows(const QTreeWidget* list);
void SetupGroupList(QTreeWidget* list, Captions& captions);
void AddGroupRow(QTreeWidget* list, const ContactGroup& g);
ContactGroup GroupOfRow(const QTreeWidgetItem* row);
QList<ContactGroup> GroupRows(const QTreeWidget* list);

// Picks contacts: the left list shows all contacts or one group's, the right list what was picked.
class TFrmSelectMember : public QDialog {
    Q_OBJECT
public:
    TFrmSelectMember(Database& db, QWidget* parent = nullptr);
    void setPicked(const QList<Contact>& picked);
    QList<Contact> picked() const { return ContactRows(TvMember); }
    // Fills the left list for the group choice (0 "All Linkman").
    void showGroup(int index);

    QComboBox* cbxGroup;
    QTreeWidget* tvList;
    QTreeWidget* TvMember;
    QPushButton* btnAdd;
    QPushButton* btnAddAll;
    QPushButton* btnDel;
    QPushButton* btnDelAll;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    void add(bool all);
    Database& db_;
    Captions captions_;
};

// Picks groups: every group on the left, the picked ones on the right.
class TFrmSelectGroup : public QDialog {
    Q_OBJECT
public:
    TFrmSelectGroup(Database& db, QWidget* parent = nullptr);
    void setPicked(const QList<ContactGroup>& picked);
    QList<ContactGroup> picked() const { return GroupRows(TvGroup); }

    QTreeWidget* tvList;
    QTreeWidget* TvGroup;
    QPushButton* btnAdd;
    QPushButton* btnAddAll;
    QPushButton* btnDel;
    QPushButton* btnDelAll;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    void add(bool all);
    Captions captions_;
};

} // namespace zel
