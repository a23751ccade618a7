/*
 * Edits the SMTP login choice of an account: either reuse the incoming server's login or give a
 * separate user name and password. The caller fills the dialog with setValues and reads the
 * widgets after it closes. follow keeps the two fields enabled only while the reuse box is clear.
 */
#include "mail/ui/TFrmSmtpAccount.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/Strings.h"

namespace zel {

TFrmSmtpAccount::TFrmSmtpAccount(QWidget* parent)
    : QDialog(parent), chkSameincoming(new QCheckBox(this)), edtname(new QLineEdit(this)),
      edtpassword(new QLineEdit(this)) {
    setObjectName(QStringLiteral("FrmSmtpAccount"));
    PrepareDialog(this);
    captions_.window(this, 48205);
    chkSameincoming->setObjectName(QStringLiteral("chkSameincoming"));
    captions_.text(chkSameincoming, 48206);
    edtname->setObjectName(QStringLiteral("edtname"));
    edtname->setMaxLength(255);
    edtpassword->setObjectName(QStringLiteral("edtpassword"));
    edtpassword->setEchoMode(QLineEdit::Password);
    edtpassword->setMaxLength(255);
    auto* form = new QFormLayout;
    form->addRow(chkSameincoming);
    auto* user = new QLabel(this);
    captions_.field(user, edtname, 40742);
    form->addRow(user, edtname);
    auto* password = new QLabel(this);
    captions_.field(password, edtpassword, 40724);
    form->addRow(password, edtpassword);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("btnOK"));
    captions_.text(ok, 43002);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    captions_.text(cancel, 43003);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    connect(chkSameincoming, &QCheckBox::toggled, this, &TFrmSmtpAccount::follow);
    captions_.apply();
    // Sets the fields' enabled state to match the box from the start, before any toggle has fired.
    follow();
}

void TFrmSmtpAccount::setValues(bool samePop, const QString& user, const QString& password) {
    chkSameincoming->setChecked(samePop);
    edtname->setText(user);
    edtpassword->setText(password);
    // Called whether or not setChecked changed the state, because toggled fires only on a change;
    // the fields end up matching the box either way.
    follow();
}

void TFrmSmtpAccount::follow() {
    // Checked means the incoming login is reused, so the fields are disabled; their text is kept,
    // not cleared.
    const bool own = !chkSameincoming->isChecked();
    edtname->setEnabled(own);
    edtpassword->setEnabled(own);
}

} // namespace zel
