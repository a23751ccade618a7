#pragma once

#include <QDialog>

#include "shell/ui/Captions.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace zel {

struct TMailReg;

// The login a mail run asks for when an account keeps no password or its server refused the login.
class TFrmPopLogin : public QDialog {
    Q_OBJECT
public:
    explicit TFrmPopLogin(const TMailReg& account, QWidget* parent = nullptr);
    // OK: the typed values into the account.
    void applyTo(TMailReg& account) const;

    QLabel* txtServer;
    QLineEdit* edtUserID;
    QLineEdit* edtPassword;
    QCheckBox* chkSecurity;

private:
    Captions captions_;
};

} // namespace zel
