#pragma once

#include <QDialog>

#include "mail/TMailReg.h"
#include "shell/ui/Captions.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace zel {

class Database;
class TIncomingFolderEdit;

// The new-account wizard: name, address, servers, account options, finish. Each page checks its
// fields on "&Next"; "&Finish" stores the account for the user and closes only when the store took it.
class TFrmNewMail : public QDialog {
    Q_OBJECT
public:
    enum Page { PageName, PageAddress, PageServer, PageAccount, PageFinish };
    TFrmNewMail(Database& db, const QString& userCode, QWidget* parent = nullptr);

    int page() const;
    // The record the fields make (incoming folder "0" for a new "Inbox of" folder).
    TMailReg record() const;
    // After "&Finish": the stored account (id and incoming folder filled in).
    const TMailReg& stored() const { return stored_; }

    void btnNextClick();
    void btnPreviousClick();

    QLineEdit* edtname;
    QLineEdit* edtMail;
    QLineEdit* edtPop3;
    QLineEdit* edtPopAccount;
    QLineEdit* edtPopPassword;
    QCheckBox* chkPassword;
    QLineEdit* edtSmtp;
    TIncomingFolderEdit* folder;
    QCheckBox* chkAuth;
    QCheckBox* chkBackup;
    QPushButton* btnPrevious;
    QPushButton* btnNext;
    QPushButton* btnCancel;

private:
    void showPage(int page);
    bool checkPage();
    bool fail(int ident, QWidget* field);
    void finish();

    Database& db_;
    QString userCode_;
    QStackedWidget* pages_;
    Captions captions_;
    TMailReg stored_;
};

} // namespace zel
