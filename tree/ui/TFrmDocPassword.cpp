/*
 * Builds a small dialog that asks twice for a new password for one node and stores it. OK runs
 * btnOKClick, which compares the two fields and either warns and puts the focus back on the first
 * field, or hands the text to SetDocumentPassword. The dialog closes with accept only when that
 * call returns true, so a failed store leaves it open. Cancel rejects without touching the
 * database.
 */
#include "tree/ui/TFrmDocPassword.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "platform/Database.h"
#include "shell/ui/AccessibleNames.h"
#include "store/Nodes.h"
#include "tree/ui/TreeAsk.h"

namespace zel {

namespace {

QPushButton* button(const char* name, int ident) {
    // Ampersands are removed from the string resource, so the caption and the accessible name
    // carry no mnemonic marker.
    auto* b = new QPushButton(GetString(ident).remove(u'&'));
    b->setObjectName(QString::fromLatin1(name));
    SetAccessibleCaption(b, b->text());
    return b;
}

QLineEdit* field(QFormLayout* form, const char* name, const QString& caption, bool password) {
    auto* e = new QLineEdit;
    e->setObjectName(QString::fromLatin1(name));
    SetAccessibleCaption(e, caption);
    // A password field hides its text; a field made with password false is read-only instead. Both
    // fields in this dialog are password fields.
    if (password)
        e->setEchoMode(QLineEdit::Password);
    else
        e->setReadOnly(true);
    form->addRow(caption, e);
    return e;
}

} // namespace

TFrmDocPassword::TFrmDocPassword(Database& db, const QString& nodeId, QWidget* parent)
    : QDialog(parent), db_(db), nodeId_(nodeId) {
    setObjectName(QStringLiteral("FrmDocPassword"));
    setWindowTitle(GetString(41335));
    auto* form = new QFormLayout;
    edtNew = field(form, "edtNew", GetString(41506), true);
    edtConfirm = field(form, "edtConfirm", GetString(41332), true);
    btnOK = button("btnOK", 43002);
    btnOK->setDefault(true);
    btnCancel = button("btnCancel", 43003);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, [this] {
        if (btnOKClick()) accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TFrmDocPassword::btnOKClick() {
    // The texts are compared exactly, so a trailing space in only one of the two fields counts as
    // a mismatch.
    if (edtNew->text() != edtConfirm->text()) {
        Ask().inform(this, GetString(40686));
        edtNew->setFocus();
        return false;
    }
    return SetDocumentPassword(db_, nodeId_, edtNew->text());
}

} // namespace zel
