#pragma once

#include <QDialog>

#include "shell/ui/Captions.h"

class QCheckBox;
class QLineEdit;

namespace zel {

// The SMTP login of an account: the POP3 login ("Use Same setting as my incoming mail server") or a
// name and password of its own.
class TFrmSmtpAccount : public QDialog {
    Q_OBJECT
public:
    explicit TFrmSmtpAccount(QWidget* parent = nullptr);
    void setValues(bool samePop, const QString& user, const QString& password);

    QCheckBox* chkSameincoming;
    QLineEdit* edtname;
    QLineEdit* edtpassword;

private:
    void follow();
    Captions captions_;
};

} // namespace zel
