/*
 * Lists the user's mail accounts and lets them be created, removed or edited; the buttons and the
 * context menu call the same three handlers. Each row keeps its account id in Qt::UserRole of
 * column 0, and the handlers read it back to load or delete the account in the database. follow
 * keeps Remove and Properties enabled only while a row is current. Whenever an account's incoming
 * folder may have gained or lost that role, incomingFolderChanged is emitted for each folder id
 * involved.
 */
#include "mail/ui/TFrmMail.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "mail/MailAccounts.h"
#include "mail/ui/TFrmMailSet.h"
#include "mail/ui/TFrmNewMail.h"
#include "platform/Database.h"
#include "tree/ui/TreeAsk.h"

namespace zel {

TFrmMail::TFrmMail(Database& db, const QString& userCode, QWidget* parent)
    : QDialog(parent), lvMail(new QTreeWidget(this)), db_(db), userCode_(userCode) {
    setObjectName(QStringLiteral("FrmMail"));
    PrepareDialog(this);
    captions_.window(this, 48200);
    lvMail->setObjectName(QStringLiteral("lvMail"));
    lvMail->setColumnCount(3);
    lvMail->setRootIsDecorated(false);
    lvMail->setContextMenuPolicy(Qt::CustomContextMenu);
    captions_.header(lvMail, 0, 40727);
    captions_.header(lvMail, 1, 40740);
    captions_.header(lvMail, 2, 40738);
    captions_.text(lvMail, 41061);
    // Builds a named button whose caption comes from the given string id when captions_.apply
    // runs.
    auto button = [this](const char16_t* name, int ident) {
        auto* b = new QPushButton(this);
        b->setObjectName(QString::fromUtf16(name));
        captions_.text(b, ident);
        return b;
    };
    btnNew = button(u"btnNew", 48207);
    btnRemove = button(u"btnRemove", 48208);
    btnProperty = button(u"btnProperty", 56004);
    btnClose = button(u"btnClose", 43002);
    pmMail = new QMenu(this);
    pmMail->setObjectName(QStringLiteral("pmMail"));
    // The actions start with empty text; captions_.action gives them their captions.
    QAction* newAction = pmMail->addAction(QString());
    QAction* removeAction = pmMail->addAction(QString());
    QAction* propertyAction = pmMail->addAction(QString());
    captions_.action(newAction, 48207);
    captions_.action(removeAction, 48208);
    captions_.action(propertyAction, 56004);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnNew);
    buttons->addWidget(btnRemove);
    buttons->addWidget(btnProperty);
    buttons->addStretch();
    buttons->addWidget(btnClose);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(lvMail, 1);
    layout->addLayout(buttons);
    connect(btnNew, &QPushButton::clicked, this, &TFrmMail::btnNewClick);
    connect(btnRemove, &QPushButton::clicked, this, &TFrmMail::btnRemoveClick);
    connect(btnProperty, &QPushButton::clicked, this, &TFrmMail::btnPropertyClick);
    // Each handler has already written its change to the database, so Close only accepts.
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    connect(newAction, &QAction::triggered, this, &TFrmMail::btnNewClick);
    connect(removeAction, &QAction::triggered, this, &TFrmMail::btnRemoveClick);
    connect(propertyAction, &QAction::triggered, this, &TFrmMail::btnPropertyClick);
    connect(lvMail, &QTreeWidget::itemDoubleClicked, this, [this] { btnPropertyClick(); });
    connect(lvMail, &QTreeWidget::currentItemChanged, this, &TFrmMail::follow);
    // The menu entries for Remove and Properties follow the current row like the buttons do; the
    // request position is in viewport coordinates, so it is mapped from the viewport.
    connect(lvMail, &QWidget::customContextMenuRequested, this, [this, removeAction, propertyAction](const QPoint& p) {
        removeAction->setEnabled(lvMail->currentItem());
        propertyAction->setEnabled(lvMail->currentItem());
        pmMail->popup(lvMail->viewport()->mapToGlobal(p));
    });
    captions_.apply();
    resize(560, 300);
    refill();
}

void TFrmMail::addRow(const QString& id, const QString& name, const QString& address, const QString& description) {
    auto* item = new QTreeWidgetItem(lvMail, {name, address, description});
    item->setData(0, Qt::UserRole, id);
}

void TFrmMail::refill() {
    lvMail->clear();
    for (const TMailReg& r : ListAccounts(db_, userCode_))
        addRow(r.id, r.name, r.mailAddress, r.description);
    // The first account becomes current so Remove and Properties act on it; follow runs directly
    // so the buttons match the list whatever signals clear and setCurrentItem emitted.
    if (lvMail->topLevelItemCount()) lvMail->setCurrentItem(lvMail->topLevelItem(0));
    follow();
}

void TFrmMail::follow() {
    const bool any = lvMail->currentItem() != nullptr;
    btnRemove->setEnabled(any);
    btnProperty->setEnabled(any);
}

void TFrmMail::btnNewClick() {
    TFrmNewMail wizard(db_, userCode_, this);
    // A cancelled wizard leaves the list as it was.
    if (!Ask().exec(&wizard)) return;
    const TMailReg& r = wizard.stored();
    addRow(r.id, r.name, r.mailAddress, r.description);
    // The new account's row was appended, so the last row is made current.
    lvMail->setCurrentItem(lvMail->topLevelItem(lvMail->topLevelItemCount() - 1));
    emit incomingFolderChanged(r.incomingId);
}

void TFrmMail::btnRemoveClick() {
    QTreeWidgetItem* item = lvMail->currentItem();
    if (!item || !Ask().confirm(this, GetString(41127))) return;
    const QString id = item->data(0, Qt::UserRole).toString();
    // Read before deleting so its incoming folder id is still known for the signal.
    const TMailReg r = LoadAccountById(db_, id);
    if (!DeleteAccount(db_, id)) {
        QString text = GetString(48226);
        // The "%s" in the message is replaced by the database's error text.
        text.replace(QStringLiteral("%s"), db_.lastError());
        Ask().inform(this, text);
        return;
    }
    // Deleting the item takes it out of the tree; follow then updates the buttons for the new
    // current row.
    delete item;
    follow();
    // An empty record means the account was not found, so there is no folder to report.
    if (!r.isEmpty()) emit incomingFolderChanged(r.incomingId);
}

void TFrmMail::btnPropertyClick() {
    QTreeWidgetItem* item = lvMail->currentItem();
    if (!item) return;
    // If the account is no longer in the database, the list is rebuilt instead of opening the
    // dialog.
    const TMailReg before = LoadAccountById(db_, item->data(0, Qt::UserRole).toString());
    if (before.isEmpty()) {
        refill();
        return;
    }
    TFrmMailSet dialog(db_, before, this);
    if (!Ask().exec(&dialog)) return;
    const TMailReg& r = dialog.stored();
    item->setText(0, r.name);
    item->setText(1, r.mailAddress);
    item->setText(2, r.description);
    // Both folders are reported: the old one may have stopped being an incoming folder and the new
    // one became one.
    if (r.incomingId != before.incomingId) {
        emit incomingFolderChanged(before.incomingId);
        emit incomingFolderChanged(r.incomingId);
    }
}

} // namespace zel
