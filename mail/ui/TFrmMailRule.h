#pragma once

#include <QDialog>
#include <functional>
#include <optional>

#include "shell/ui/Captions.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace zel {

class Database;

// Chooses the recipients of a forward: gets the ";"-separated entries and returns the new ones (names
// of contacts or addresses, each followed by ";"), nothing for Cancel. The address book's member picker
// unless a test answers instead.
using MailMemberPicker = std::function<std::optional<QString>(QWidget* parent, Database& db, const QString& entries)>;
MailMemberPicker& MailRuleMemberPicker();

// The mail rule editor: the user's rules with their enabled ticks, and for the selected rule its name,
// "all"/"any", the ticked conditions and actions with their values. The rule in hand is saved when
// another is selected, on "&Add" and on "&OK".
class TFrmMailRule : public QDialog {
    Q_OBJECT
public:
    TFrmMailRule(Database& db, const QString& userCode, QWidget* parent = nullptr);

    // False (and a message) when the store refused; the dialog keeps what was typed.
    bool saveCurrent();
    void btnAddClick();
    void btnDeleteClick();
    void btnOKClick();
    // Opens the value dialog of a condition or action item (the double-click).
    void editCondition(QTreeWidgetItem* item);
    void editAction(QTreeWidgetItem* item);
    QString loadedRuleId() const { return loadedId_; }

    QTreeWidget* tvRuleList;
    QWidget* pnlrule;
    QLineEdit* edtname;
    QComboBox* cbxCondition;
    QTreeWidget *tvCondition, *tvAction;
    QPushButton *btnAdd, *btnDelete, *btnOK, *btnCancel;

private:
    void fillTypes();
    void load(const QString& ruleId);
    void follow(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void captionCondition(QTreeWidgetItem* item);
    void captionAction(QTreeWidgetItem* item);
    QTreeWidgetItem* ruleItem(const QString& id) const;
    Database& db_;
    QString userCode_;
    QString loadedId_;
    bool switching_ = false;
    Captions captions_;
};

// A keyword condition's value: include or not, all or any keyword, the keyword list.
class Tfrmkeyword : public QDialog {
    Q_OBJECT
public:
    Tfrmkeyword(const QString& conditionCaption, int include, int relation, const QStringList& keywords,
                QWidget* parent = nullptr);
    int include() const;
    int relation() const;
    QStringList keywords() const;
    void btnAddClick();
    void btnDeleteClick();
    void btnOkClick();

    QComboBox *cbxInclude, *cbxrelation;
    QListWidget* tvlist;
    QLineEdit* edtkeyword;
    QPushButton *btnAdd, *btnDelete, *btnOk, *btnCancel;

private:
    Captions captions_;
};

// The account condition's value: the user's accounts, ticked when listed.
class TfrmMaccount : public QDialog {
    Q_OBJECT
public:
    TfrmMaccount(Database& db, const QString& userCode, const QStringList& accountIds, QWidget* parent = nullptr);
    QStringList accountIds() const;

    QTreeWidget* lvAccount;
    QPushButton *btnOk, *btnCancel;

private:
    Captions captions_;
};

} // namespace zel
