/*
 * Edits one mail account in a three-tab dialog: the constructor builds the tabs, registers every
 * caption with captions_ and then fills each widget from the given TMailReg. On OK, record() lays
 * the widgets' values over a copy of that account, CheckAccountFields vets it, UpdateAccount
 * stores it and the stored copy is reloaded for stored(). The SMTP login button writes its values
 * straight into account_, so they reach the database only through the copy that record() starts
 * from. Any refusal informs the user and leaves the dialog open with what was typed.
 */
#include "mail/ui/TFrmMailSet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "mail/MailAccounts.h"
#include "mail/ui/TFrmSmtpAccount.h"
#include "mail/ui/TIncomingFolderEdit.h"
#include "platform/Database.h"
#include "tree/ui/TreeAsk.h"

namespace zel {

namespace {

// Every text field goes through here, so each is capped at 255 characters; password fields hide
// what is typed.
QLineEdit* lineEdit(QWidget* parent, const char16_t* name, bool password = false) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromUtf16(name));
    e->setMaxLength(255);
    if (password) e->setEchoMode(QLineEdit::Password);
    return e;
}

// These two arrays are index-aligned with each other and with the combo items, whose index is the
// position in them. tlsOf maps back by that index, so reordering one array means reordering the
// other.
constexpr MailTls kTlsChoices[] = {MailTls::Tls, MailTls::StartTls, MailTls::None};
constexpr int kTlsIdents[] = {48221, 48222, 48223};

QComboBox* tlsBox(QWidget* parent, const char16_t* name, MailTls value) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromUtf16(name));
    // The bound 3 is the length of both arrays. If the value matches no choice, the box keeps
    // index 0, the first item added, which is MailTls::Tls.
    for (int i = 0; i < 3; ++i) {
        box->addItem(GetString(kTlsIdents[i]), i);
        if (kTlsChoices[i] == value) box->setCurrentIndex(i);
    }
    return box;
}

MailTls tlsOf(const QComboBox* box) {
    // An empty box reports index -1. The clamp turns that into 0, so the lookup never reads
    // outside the array.
    return kTlsChoices[qBound(0, box->currentIndex(), 2)];
}

// A port as typed; 0 (refused by the check) when it is no number.
int portOf(const QLineEdit* e) {
    bool ok = false;
    // The text is trimmed, so " 995 " gives 995, while "99x" fails the conversion and gives 0.
    const int p = e->text().trimmed().toInt(&ok);
    return ok ? p : 0;
}

} // namespace

TFrmMailSet::TFrmMailSet(Database& db, const TMailReg& account, QWidget* parent)
    : QDialog(parent), tabs(new QTabWidget(this)), db_(db), account_(account) {
    setObjectName(QStringLiteral("FrmMailSet"));
    PrepareDialog(this);
    captions_.window(this, 48202);
    // Creates the label, ties it to its field under the caption ident through captions_, and adds
    // both as one form row.
    auto row = [this](QFormLayout* form, QWidget* parent, QWidget* field, int ident) {
        auto* l = new QLabel(parent);
        captions_.field(l, field, ident);
        form->addRow(l, field);
    };

    auto* user = new QWidget(tabs);
    auto* userForm = new QFormLayout(user);
    edtName = lineEdit(user, u"edtName");
    edtorg = lineEdit(user, u"edtorg");
    edtMailAddress = lineEdit(user, u"edtMailAddress");
    edtReplyAddress = lineEdit(user, u"edtReplyAddress");
    edtDesc = lineEdit(user, u"edtDesc");
    row(userForm, user, edtName, 40727);
    row(userForm, user, edtorg, 48209);
    row(userForm, user, edtMailAddress, 40740);
    row(userForm, user, edtReplyAddress, 48210);
    row(userForm, user, edtDesc, 40738);
    // Tabs are added with no text; captions_.tab names them by position, so the indices 0, 1 and 2
    // must follow the order of addTab.
    tabs->addTab(user, QString());
    captions_.tab(tabs, 0, 48203);

    auto* server = new QWidget(tabs);
    auto* serverLayout = new QVBoxLayout(server);
    auto* incoming = new QGroupBox(server);
    captions_.text(incoming, 48227);
    auto* inForm = new QFormLayout(incoming);
    edtpop3 = lineEdit(incoming, u"edtpop3");
    edtpopAccount = lineEdit(incoming, u"edtpopAccount");
    edtpoppassword = lineEdit(incoming, u"edtpoppassword", true);
    chkPassword = new QCheckBox(incoming);
    chkPassword->setObjectName(QStringLiteral("chkPassword"));
    captions_.text(chkPassword, 40725);
    cbxPop3Tls = tlsBox(incoming, u"cbxPop3Tls", account.pop3Tls);
    row(inForm, incoming, edtpop3, 40741);
    row(inForm, incoming, edtpopAccount, 40742);
    row(inForm, incoming, edtpoppassword, 40724);
    // The password checkbox sits in the field column with an empty label, under the password
    // field.
    inForm->addRow(QString(), chkPassword);
    row(inForm, incoming, cbxPop3Tls, 48220);
    auto* outgoing = new QGroupBox(server);
    captions_.text(outgoing, 48228);
    auto* outForm = new QFormLayout(outgoing);
    edtSmtp = lineEdit(outgoing, u"edtSmtp");
    chkauth = new QCheckBox(outgoing);
    chkauth->setObjectName(QStringLiteral("chkauth"));
    captions_.text(chkauth, 40744);
    btnSetting = new QPushButton(outgoing);
    btnSetting->setObjectName(QStringLiteral("btnSetting"));
    captions_.text(btnSetting, 43008);
    cbxSmtpTls = tlsBox(outgoing, u"cbxSmtpTls", account.smtpTls);
    row(outForm, outgoing, edtSmtp, 40743);
    // The auth checkbox takes the spare width and the SMTP login button sits beside it on the same
    // row.
    auto* authRow = new QHBoxLayout;
    authRow->addWidget(chkauth, 1);
    authRow->addWidget(btnSetting);
    outForm->addRow(authRow);
    row(outForm, outgoing, cbxSmtpTls, 48220);
    chkAllowPlain = new QCheckBox(server);
    chkAllowPlain->setObjectName(QStringLiteral("chkAllowPlain"));
    captions_.text(chkAllowPlain, 48224);
    edtCaFile = new QLineEdit(server);
    edtCaFile->setObjectName(QStringLiteral("edtCaFile"));
    // This form has no parent widget until serverLayout takes it in below.
    auto* security = new QFormLayout;
    security->addRow(chkAllowPlain);
    row(security, server, edtCaFile, 48225);
    serverLayout->addWidget(incoming);
    serverLayout->addWidget(outgoing);
    serverLayout->addLayout(security);
    serverLayout->addStretch();
    tabs->addTab(server, QString());
    captions_.tab(tabs, 1, 40712);

    auto* advanced = new QWidget(tabs);
    auto* advForm = new QFormLayout(advanced);
    edtPop3Port = lineEdit(advanced, u"edtPop3Port");
    edtsmtpPort = lineEdit(advanced, u"edtsmtpPort");
    // Five characters are enough for any port number and keep longer input out.
    edtPop3Port->setMaxLength(5);
    edtsmtpPort->setMaxLength(5);
    // The folder editor is given captions_ before apply() runs further down.
    folder = new TIncomingFolderEdit(db, captions_, advanced);
    chkReuestReceipt = new QCheckBox(advanced);
    chkReuestReceipt->setObjectName(QStringLiteral("chkReuestReceipt"));
    captions_.text(chkReuestReceipt, 48216);
    chkbackup = new QCheckBox(advanced);
    chkbackup->setObjectName(QStringLiteral("chkbackup"));
    captions_.text(chkbackup, 48217);
    chkDirectSend = new QCheckBox(advanced);
    chkDirectSend->setObjectName(QStringLiteral("chkDirectSend"));
    captions_.text(chkDirectSend, 48218);
    row(advForm, advanced, edtPop3Port, 48211);
    row(advForm, advanced, edtsmtpPort, 48212);
    row(advForm, advanced, folder, 48213);
    advForm->addRow(chkReuestReceipt);
    advForm->addRow(chkbackup);
    advForm->addRow(chkDirectSend);
    tabs->addTab(advanced, QString());
    captions_.tab(tabs, 2, 48204);

    btnOK = new QPushButton(this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    captions_.text(btnOK, 43002);
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    captions_.text(btnCancel, 43003);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs, 1);
    layout->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, &TFrmMailSet::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnSetting, &QPushButton::clicked, this, &TFrmMailSet::btnSettingClick);
    // Runs once, after every widget has registered its caption; a widget registered after this
    // would not be captioned by this call.
    captions_.apply();

    edtName->setText(account.name);
    edtorg->setText(account.organization);
    edtMailAddress->setText(account.mailAddress);
    edtReplyAddress->setText(account.replyAddress);
    edtDesc->setText(account.description);
    edtpop3->setText(account.pop3);
    edtSmtp->setText(account.smtp);
    edtpopAccount->setText(account.popAccount);
    edtpoppassword->setText(account.popPassword);
    chkPassword->setChecked(account.rememberPassword);
    chkauth->setChecked(account.authSmtp);
    chkAllowPlain->setChecked(account.allowPlain);
    edtCaFile->setText(account.caFile);
    // A stored port of zero or less shows the default, for example pop3Port 0 shows "110".
    // Pressing OK then stores 110, because record() reads the field.
    edtPop3Port->setText(QString::number(account.pop3Port > 0 ? account.pop3Port : 110));
    edtsmtpPort->setText(QString::number(account.smtpPort > 0 ? account.smtpPort : 25));
    folder->setFolder(account.incomingId);
    chkReuestReceipt->setChecked(account.requestReceipt);
    chkbackup->setChecked(account.keepOnServer);
    chkDirectSend->setChecked(account.directSend);
    resize(520, 460);
}

TMailReg TFrmMailSet::record() const {
    // Starting from account_ carries over everything without a widget here, such as the id and the
    // SMTP login set through btnSettingClick.
    TMailReg r = account_;
    r.name = edtName->text().trimmed();
    r.organization = edtorg->text().trimmed();
    r.mailAddress = edtMailAddress->text().trimmed();
    r.replyAddress = edtReplyAddress->text().trimmed();
    r.description = edtDesc->text().trimmed();
    r.pop3 = edtpop3->text().trimmed();
    r.smtp = edtSmtp->text().trimmed();
    r.popAccount = edtpopAccount->text().trimmed();
    // Unlike the other text fields, the password is not trimmed, so leading and trailing spaces
    // stay part of it.
    r.popPassword = edtpoppassword->text();
    r.rememberPassword = chkPassword->isChecked();
    r.authSmtp = chkauth->isChecked();
    r.pop3Tls = tlsOf(cbxPop3Tls);
    r.smtpTls = tlsOf(cbxSmtpTls);
    r.allowPlain = chkAllowPlain->isChecked();
    r.caFile = edtCaFile->text().trimmed();
    r.pop3Port = portOf(edtPop3Port);
    r.smtpPort = portOf(edtsmtpPort);
    r.incomingId = folder->folder();
    r.requestReceipt = chkReuestReceipt->isChecked();
    r.keepOnServer = chkbackup->isChecked();
    r.directSend = chkDirectSend->isChecked();
    return r;
}

// Cancelling this sub-dialog leaves account_ as it was. Accepted values live in account_ until OK
// stores them, and Cancel on the main dialog drops them.
void TFrmMailSet::btnSettingClick() {
    TFrmSmtpAccount dialog(this);
    dialog.setValues(account_.authSmtpSamePop, account_.smtpAccount, account_.smtpPassword);
    if (!Ask().exec(&dialog)) return;
    account_.authSmtpSamePop = dialog.chkSameincoming->isChecked();
    account_.smtpAccount = dialog.edtname->text().trimmed();
    account_.smtpPassword = dialog.edtpassword->text();
    // A login of its own for the SMTP server is there to be used.
    if (!account_.authSmtpSamePop && (!account_.smtpAccount.isEmpty() || !account_.smtpPassword.isEmpty()))
        chkauth->setChecked(true);
}

// The steps run in order: build, check, store, reload. Each failure returns before accept(), so
// the dialog stays open.
void TFrmMailSet::btnOKClick() {
    const TMailReg r = record();
    // A nonzero result is the string ident of the message to show; zero lets the save go on.
    if (const int ident = CheckAccountFields(db_, r)) {
        Ask().inform(this, GetString(ident));
        return;
    }
    if (!UpdateAccount(db_, r, r.id)) {
        QString text = GetString(48226);
        // The message's %s placeholder is filled with the database's last error text.
        text.replace(QStringLiteral("%s"), db_.lastError());
        Ask().inform(this, text);
        return;
    }
    // stored_ is read back from the database by id rather than copied from r, so stored() reflects
    // what the store holds.
    stored_ = LoadAccountById(db_, r.id);
    accept();
}

} // namespace zel
