/*
 * A five-page wizard creates a new mail account, asking in turn for the name, the address, the
 * servers, the incoming folder with two options, and a final page with only a heading. Next checks
 * the current page before moving on. On the final page it builds the record with NewMailAccount,
 * checks it again, inserts it under the user's code and accepts. The order in which pages are
 * added must match the PageName…PageFinish indices and the focus table in showPage.
 */
#include "mail/ui/TFrmNewMail.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "mail/MailAccounts.h"
#include "mail/ui/TIncomingFolderEdit.h"
#include "platform/Database.h"
#include "tree/ui/TreeAsk.h"

namespace zel {

namespace {
// The same helper as in the settings dialog: fields are capped at 255 characters and password
// fields hide their echo.
QLineEdit* lineEdit(QWidget* parent, const char16_t* name, bool password = false) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromUtf16(name));
    e->setMaxLength(255);
    if (password) e->setEchoMode(QLineEdit::Password);
    return e;
}
} // namespace

TFrmNewMail::TFrmNewMail(Database& db, const QString& userCode, QWidget* parent)
    : QDialog(parent), db_(db), userCode_(userCode), pages_(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("FrmNewMail"));
    PrepareDialog(this);
    captions_.window(this, 41101);

    // Each call appends a page to pages_, so a page's index is its creation order. The call
    // returns the page and its form for the rows.
    auto page = [this](int headingIdent) {
        auto* w = new QWidget(pages_);
        auto* layout = new QVBoxLayout(w);
        auto* heading = new QLabel(w);
        heading->setWordWrap(true);
        captions_.text(heading, headingIdent);
        layout->addWidget(heading);
        auto* form = new QFormLayout;
        layout->addLayout(form);
        layout->addStretch();
        pages_->addWidget(w);
        return std::pair{w, form};
    };
    auto row = [this](QWidget* w, QFormLayout* form, QWidget* field, int ident) {
        auto* l = new QLabel(w);
        captions_.field(l, field, ident);
        form->addRow(l, field);
    };

    auto [name, nameForm] = page(48229);
    edtname = lineEdit(name, u"edtname");
    row(name, nameForm, edtname, 40739);

    auto [address, addressForm] = page(48230);
    edtMail = lineEdit(address, u"edtMail");
    row(address, addressForm, edtMail, 40740);

    auto [server, serverForm] = page(48231);
    edtPop3 = lineEdit(server, u"edtPop3");
    edtPopAccount = lineEdit(server, u"edtPopAccount");
    edtPopPassword = lineEdit(server, u"edtPopPassword", true);
    chkPassword = new QCheckBox(server);
    chkPassword->setObjectName(QStringLiteral("chkPassword"));
    // New accounts start with the remember-password box ticked.
    chkPassword->setChecked(true);
    captions_.text(chkPassword, 40725);
    edtSmtp = lineEdit(server, u"edtSmtp");
    row(server, serverForm, edtPop3, 40741);
    row(server, serverForm, edtPopAccount, 40742);
    row(server, serverForm, edtPopPassword, 40724);
    serverForm->addRow(QString(), chkPassword);
    row(server, serverForm, edtSmtp, 40743);

    auto [account, accountForm] = page(48232);
    folder = new TIncomingFolderEdit(db, captions_, account);
    row(account, accountForm, folder, 48213);
    chkAuth = new QCheckBox(account);
    chkAuth->setObjectName(QStringLiteral("chkAuth"));
    captions_.text(chkAuth, 48219);
    chkBackup = new QCheckBox(account);
    chkBackup->setObjectName(QStringLiteral("chkBackup"));
    captions_.text(chkBackup, 48217);
    accountForm->addRow(QString(), chkAuth);
    accountForm->addRow(QString(), chkBackup);

    // The final page has a heading and no fields; showPage gives focus to the Next button there.
    page(48233);

    btnPrevious = new QPushButton(this);
    btnPrevious->setObjectName(QStringLiteral("btnPrevious"));
    captions_.text(btnPrevious, 40746);
    btnNext = new QPushButton(this);
    btnNext->setObjectName(QStringLiteral("btnNext"));
    btnNext->setDefault(true);
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    captions_.text(btnCancel, 43003);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnPrevious);
    buttons->addWidget(btnNext);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_, 1);
    layout->addLayout(buttons);
    connect(btnPrevious, &QPushButton::clicked, this, &TFrmNewMail::btnPreviousClick);
    connect(btnNext, &QPushButton::clicked, this, &TFrmNewMail::btnNextClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    captions_.apply();
    resize(480, 320);
    // This must come after the buttons are created, because showPage enables btnPrevious and sets
    // btnNext's caption.
    showPage(PageName);
}

int TFrmNewMail::page() const {
    return pages_->currentIndex();
}

void TFrmNewMail::showPage(int p) {
    pages_->setCurrentIndex(p);
    btnPrevious->setEnabled(p > PageName);
    // On the finish page Next takes a different caption; every other page uses the same one.
    const int ident = p == PageFinish ? 40657 : 40747;
    btnNext->setText(GetString(ident));
    // The accessible name is rebuilt from the same caption through PlainCaption, so it changes
    // with the button's text.
    btnNext->setAccessibleName(PlainCaption(GetString(ident)));
    // Indexed by page number, with one entry per page; a new page needs an entry here, or the
    // index runs past the array.
    QWidget* first[] = {edtname, edtMail, edtPop3, folder->btnBrowse, btnNext};
    first[p]->setFocus();
}

// Returns false so that checks can read "return fail(...)", and puts focus on the field at fault.
bool TFrmNewMail::fail(int ident, QWidget* field) {
    Ask().inform(this, GetString(ident));
    field->setFocus();
    return false;
}

bool TFrmNewMail::checkPage() {
    switch (page()) {
    case PageName:
        if (edtname->text().trimmed().isEmpty()) return fail(41124, edtname);
        if (IsAccountNameTaken(db_, QStringLiteral("0"), edtname->text().trimmed())) return fail(41129, edtname);
        return true;
    case PageAddress:
        if (edtMail->text().trimmed().isEmpty()) return fail(41125, edtMail);
        // Only the presence of "@" is checked, so "a@" passes.
        if (!edtMail->text().contains(u'@')) return fail(41339, edtMail);
        return true;
    case PageServer:
        if (edtPop3->text().trimmed().isEmpty()) return fail(41126, edtPop3);
        return true;
    // The folder page and the finish page have no required fields.
    default:
        return true;
    }
}

TMailReg TFrmNewMail::record() const {
    return NewMailAccount(edtname->text().trimmed(), edtMail->text().trimmed(), edtPop3->text().trimmed(),
                          edtPopAccount->text().trimmed(), edtPopPassword->text(), chkPassword->isChecked(),
                          edtSmtp->text().trimmed(), chkAuth->isChecked(), chkBackup->isChecked(), folder->folder());
}

void TFrmNewMail::finish() {
    TMailReg rec = record();
    // Another user may have taken the name or the store may refuse: the wizard stays with what was typed.
    if (const int ident = CheckAccountFields(db_, rec)) {
        Ask().inform(this, GetString(ident));
        return;
    }
    // An empty result means the store refused the insert.
    if (InsertAccount(db_, rec, userCode_).isEmpty()) {
        QString text = GetString(48226);
        text.replace(QStringLiteral("%s"), db_.lastError());
        Ask().inform(this, text);
        return;
    }
    // stored_ takes rec as it stands after the insert call, not a copy reread from the database.
    stored_ = rec;
    accept();
}

// The finish page passes checkPage through its default case, so finish() is reached only after
// Next on that page.
void TFrmNewMail::btnNextClick() {
    if (!checkPage()) return;
    if (page() == PageFinish) {
        finish();
        return;
    }
    showPage(page() + 1);
}

void TFrmNewMail::btnPreviousClick() {
    // The guard matches the disabled Previous button on the first page and keeps a direct call
    // from going below page 0.
    if (page() > PageName) showPage(page() - 1);
}

} // namespace zel
