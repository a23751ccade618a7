#pragma once

#include <QDialog>

#include "shell/ui/Captions.h"

class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace zel {

class Database;

// The account manager: the user's accounts (name, address, description), new account (the wizard),
// remove, and the settings dialog.
class TFrmMail : public QDialog {
    Q_OBJECT
public:
    TFrmMail(Database& db, const QString& userCode, QWidget* parent = nullptr);
    void refill();

    void btnNewClick();
    void btnRemoveClick();
    void btnPropertyClick();

    QTreeWidget* lvMail;
    QPushButton *btnNew, *btnRemove, *btnProperty, *btnClose;
    QMenu* pmMail;

signals:
    // A folder became or stopped being an account's incoming folder.
    void incomingFolderChanged(const QString& folderId);

private:
    void addRow(const QString& id, const QString& name, const QString& address, const QString& description);
    void follow();
    Database& db_;
    QString userCode_;
    Captions captions_;
};

} // namespace zel
