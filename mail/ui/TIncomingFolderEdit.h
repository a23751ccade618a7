#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace zel {

class Captions;
class Database;

// The incoming folder of an account: the chosen folder as "link://document" + its path, or "<Default>"
// (folder "0": the account's own "Inbox of" folder is made or reused when it is stored).
class TIncomingFolderEdit : public QWidget {
    Q_OBJECT
public:
    TIncomingFolderEdit(Database& db, Captions& captions, QWidget* parent = nullptr);
    void setFolder(const QString& id);
    QString folder() const { return id_; }

    QLineEdit* edtDirectory;
    QPushButton* btnBrowse;
    QPushButton* btnDefault;

private:
    void browse();
    void showDefault();
    Database& db_;
    QString id_ = QStringLiteral("0");
};

} // namespace zel
