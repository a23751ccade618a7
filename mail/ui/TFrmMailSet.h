#pragma once

#include <QDialog>

#include "mail/TMailReg.h"
#include "shell/ui/Captions.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace zel {

class Database;
class TIncomingFolderEdit;

// The settings of one account: user information, servers and security, ports, incoming folder and
// switches. "OK" checks the fields as the wizard does and stores them; a refusal keeps the dialog open
// with what was typed.
class TFrmMailSet : public QDialog {
    Q_OBJECT
public:
    TFrmMailSet(Database& db, const TMailReg& account, QWidget* parent = nullptr);
    TMailReg record() const;
    // After "OK": what was stored.
    const TMailReg& stored() const { return stored_; }
    void btnOKClick();
    // The SMTP login dialog (run through the window's dialog runner).
    void btnSettingClick();

    QTabWidget* tabs;
    QLineEdit *edtName, *edtorg, *edtMailAddress, *edtReplyAddress, *edtDesc;
    QLineEdit *edtpop3, *edtSmtp, *edtpopAccount, *edtpoppassword;
    QCheckBox *chkPassword, *chkauth;
    QPushButton* btnSetting;
    QComboBox *cbxPop3Tls, *cbxSmtpTls;
    QCheckBox* chkAllowPlain;
    QLineEdit* edtCaFile;
    QLineEdit *edtPop3Port, *edtsmtpPort;
    TIncomingFolderEdit* folder;
    QCheckBox *chkReuestReceipt, *chkbackup, *chkDirectSend;
    QPushButton *btnOK, *btnCancel;

private:
    Database& db_;
    TMailReg account_;
    TMailReg stored_;
    Captions captions_;
};

} // namespace zel
