#pragma once

#include <QDialog>
#include <QPointer>

#include "mail/AddressBook.h"
#include "shell/ui/Captions.h"

class QAction;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace zel {

class Database;

// A contact: name, e-mail, address, telephone and its groups. "&OK" checks the fields and keeps the
// dialog open on a refusal.
class TFrmLinkman : public QDialog {
    Q_OBJECT
public:
    TFrmLinkman(Database& db, const Contact& contact, const QList<ContactGroup>& groups, QWidget* parent = nullptr);
    Contact contact() const;
    QList<ContactGroup> groups() const;
    void selectGroups();
    void accept() override;

    QLineEdit* edtName;
    QLineEdit* edtMail;
    QLineEdit* edtAddress;
    QLineEdit* edtTele;
    QTreeWidget* tvGroupList;
    QPushButton* btnSelectGroup;
    QPushButton* btnDelete;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    Database& db_;
    QString id_;
    Captions captions_;
};

// A group: its name and members.
class TfrmLinkGroup : public QDialog {
    Q_OBJECT
public:
    TfrmLinkGroup(Database& db, const QString& id, const QString& name, const QList<Contact>& members,
                  QWidget* parent = nullptr);
    QString name() const;
    QList<Contact> members() const;
    void selectMembers();
    void accept() override;

    QLineEdit* edtGroupName;
    QTreeWidget* TvMemberlist;
    QPushButton* btnSelectLinkman;
    QPushButton* btnDelete;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    Database& db_;
    QString id_;
    Captions captions_;
};

// The address book: groups on the left ("All Linkman" first), the selected group's contacts on the
// right. Every change is stored at once.
class TFrmAddressBook : public QDialog {
    Q_OBJECT
public:
    // about: the program's "&About" command, when there is one.
    TFrmAddressBook(Database& db, QWidget* parent = nullptr, QAction* about = nullptr);

    void ShowLinkMan(const QString& groupId);
    void newLinkman();
    void removeLinkman();
    void editLinkman();
    void newGroup();
    void removeGroup();
    void editGroup();
    void property();
    QString selectedGroupId() const;

    QTreeWidget* tvGroup;
    QTreeWidget* tvlinkMan;
    QMenuBar* menuBar;
    QAction* actNewGroup;
    QAction* actRemoveGroup;
    QAction* actNewLinkman;
    QAction* actRemoveLinkman;
    QAction* actProperty;
    QAction* actExit;
    QAction* actAbout;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs the contact dialog until it is cancelled or its contact is stored.
    bool runContact(TFrmLinkman& dialog, Contact c);
    bool runGroup(TfrmLinkGroup& dialog, const QString& id);
    QTreeWidgetItem* groupItem(const QString& id) const;

    Database& db_;
    Captions captions_;
    QPointer<QAction> about_;
    bool groupFocused_ = false; // the group tree had the focus last
};

} // namespace zel
