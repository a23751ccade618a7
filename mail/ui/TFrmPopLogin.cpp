/*
 * Shows the POP3 login of one mail account for editing: the server as a label, then the user id,
 * the password and the remember-password box, all filled from the account. The caller runs the
 * dialog and, on OK, calls applyTo to copy the typed values back into an account record. The
 * dialog keeps no link to the account it was built from, so nothing changes until applyTo is
 * called.
 */
#include "mail/ui/TFrmPopLogin.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "mail/TMailReg.h"

namespace zel {

TFrmPopLogin::TFrmPopLogin(const TMailReg& account, QWidget* parent)
    : QDialog(parent), txtServer(new QLabel(this)), edtUserID(new QLineEdit(this)), edtPassword(new QLineEdit(this)),
      chkSecurity(new QCheckBox(this)) {
    setObjectName(QStringLiteral("FrmPopLogin"));
    PrepareDialog(this);
    setWindowTitle(GetString(41280) + QStringLiteral("  :  ") + account.pop3);
    txtServer->setObjectName(QStringLiteral("txtServer"));
    txtServer->setText(account.pop3);
    edtUserID->setObjectName(QStringLiteral("edtUserID"));
    edtUserID->setMaxLength(255);
    edtUserID->setText(account.popAccount);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setMaxLength(255);
    edtPassword->setText(account.popPassword);
    chkSecurity->setObjectName(QStringLiteral("chkSecurity"));
    // The remember box starts at the account's own setting, so pressing OK without touching it
    // keeps that choice.
    chkSecurity->setChecked(account.rememberPassword);
    captions_.text(chkSecurity, 48242);
    auto* form = new QFormLayout;
    auto* server = new QLabel(this);
    captions_.field(server, txtServer, 40712);
    form->addRow(server, txtServer);
    auto* user = new QLabel(this);
    captions_.field(user, edtUserID, 40742);
    form->addRow(user, edtUserID);
    auto* password = new QLabel(this);
    captions_.field(password, edtPassword, 40724);
    form->addRow(password, edtPassword);
    form->addRow(chkSecurity);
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
    captions_.apply();
    // Focus goes where typing is needed: to the user id when the account has none, otherwise to
    // the password, so an account with a stored user name opens on the password field.
    if (account.popAccount.isEmpty())
        edtUserID->setFocus();
    else
        edtPassword->setFocus();
}

void TFrmPopLogin::applyTo(TMailReg& account) const {
    // The user id loses surrounding blanks; the password is taken exactly as typed, spaces
    // included.
    account.popAccount = edtUserID->text().trimmed();
    account.popPassword = edtPassword->text();
    account.rememberPassword = chkSecurity->isChecked();
}

} // namespace zel
