/*
 * Edits one knowledge base connection as a catalogue entry in three modes: adding an existing one,
 * editing an entry, or creating a new one with an administrator account. The server-type combo
 * drives typeChanged. That relabels the server and database rows, shows or hides the login rows,
 * and keeps a separate folder text and server text for each type. OK and "Try connect" both go
 * through checkInput, which stops at the first failing field. entry(), adminCode() and
 * adminPassword() read the fields back, and createKnowledgeBase() hands them to NewKnowledgeBase.
 */
#include "shell/ui/TFrmDataLink.h"

#include "base/Strings.h"
#include "shell/ui/AccessibleNames.h"
#include "shell/ui/Messages.h"
#include "store/KnowledgeBase.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zel {

namespace {
// Creates a named line edit under parent; password fields hide what is typed.
QLineEdit* lineEdit(QWidget* parent, const char16_t* name, bool password = false) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromUtf16(name));
    if (password) e->setEchoMode(QLineEdit::Password);
    return e;
}
} // namespace

TFrmDataLink::TFrmDataLink(Mode mode, QWidget* parent) : QDialog(parent), mode_(mode) {
    setObjectName(QStringLiteral("FrmDataLink"));
    PrepareDialog(this);
    cbServerType_ = new QComboBox(this);
    cbServerType_->setObjectName(QStringLiteral("cbServerType"));
    cbServerType_->addItem(GetString(40554));
    cbServerType_->addItem(GetString(40555));
    edtName_ = lineEdit(this, u"edtName");
    lblServer_ = new QLabel(this);
    edtServer_ = lineEdit(this, u"edtServer");
    btnBrowse_ = new QPushButton(QStringLiteral("..."), this);
    btnBrowse_->setObjectName(QStringLiteral("btnBrowse"));
    // The button shows "..."; screen readers say what it chooses.
    SetAccessibleCaption(btnBrowse_, GetString(kChooseFileText));
    edtDataBase_ = lineEdit(this, u"edtDataBase");
    edtUser_ = lineEdit(this, u"edtUser");
    edtPassword_ = lineEdit(this, u"edtPassword", true);
    lblConfirm_ = new QLabel(this);
    edtConfirm_ = lineEdit(this, u"edtConfirm", true);

    auto* form = new QFormLayout;
    auto addRow = [&](QLabel* label, QWidget* field, int ident) {
        form->addRow(label, field);
        captions_.field(label, field, ident);
    };
    addRow(new QLabel(this), cbServerType_, 40726);
    addRow(new QLabel(this), edtName_, 40727);
    auto* serverRow = new QWidget(this);
    auto* serverLayout = new QHBoxLayout(serverRow);
    serverLayout->setContentsMargins(0, 0, 0, 0);
    serverLayout->addWidget(edtServer_, 1);
    serverLayout->addWidget(btnBrowse_);
    form->addRow(lblServer_, serverRow);
    // lblServer_ and lblDataBase_ are not registered with captions_: their text changes with the
    // server type, so typeChanged sets it, and the buddy links tie each label to its field.
    lblServer_->setBuddy(edtServer_);
    // The database field is a file name for a file knowledge base: typeChanged labels it.
    lblDataBase_ = new QLabel(this);
    form->addRow(lblDataBase_, edtDataBase_);
    lblDataBase_->setBuddy(edtDataBase_);
    lblUser_ = new QLabel(this);
    addRow(lblUser_, edtUser_, 40728);
    lblPassword_ = new QLabel(this);
    addRow(lblPassword_, edtPassword_, 40729);
    addRow(lblConfirm_, edtConfirm_, 40730);

    grpAdmin_ = new QGroupBox(this);
    grpAdmin_->setObjectName(QStringLiteral("grpAdmin"));
    captions_.text(grpAdmin_, 40642);
    auto* adminForm = new QFormLayout(grpAdmin_);
    edtAdmin_ = lineEdit(grpAdmin_, u"edtAdmin");
    edtAdminPassword_ = lineEdit(grpAdmin_, u"edtAdminPassword", true);
    edtAdminConfirm_ = lineEdit(grpAdmin_, u"edtAdminConfirm", true);
    const std::pair<QLineEdit*, int> adminFields[] = {
        {edtAdmin_, 40731}, {edtAdminPassword_, 40732}, {edtAdminConfirm_, 40733}};
    for (const auto& [edit, ident] : adminFields) {
        auto* l = new QLabel(grpAdmin_);
        adminForm->addRow(l, edit);
        captions_.field(l, edit, ident);
    }

    auto* buttons = new QDialogButtonBox(this);
    btnTryConnect_ = buttons->addButton(QString(), QDialogButtonBox::ActionRole);
    btnTryConnect_->setObjectName(QStringLiteral("btnTryConnect"));
    btnOK_ = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    btnOK_->setObjectName(QStringLiteral("btnOK"));
    btnOK_->setDefault(true);
    QPushButton* cancel = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    captions_.text(btnTryConnect_, 40721);
    captions_.text(btnOK_, mode == Create ? 40706 : 43002);
    captions_.text(cancel, 43003);
    captions_.window(this, mode == Create ? 46018 : 40701);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(grpAdmin_);
    layout->addWidget(buttons);
    captions_.apply();

    // Type 0 starts with the default data folder in the server field, and the server text kept
    // aside starts as localhost for when the user switches to type 1.
    folderKept_ = defaultDataFolder();
    serverKept_ = QStringLiteral("localhost");
    edtServer_->setText(folderKept_);
    // Only creation shows the administrator group, and only the other modes offer a connection
    // test.
    btnTryConnect_->setVisible(mode != Create);
    grpAdmin_->setVisible(mode == Create);
    // Called before the signal is connected and with currentType_ already 0, so it only sets
    // labels and row visibility without swapping any text.
    typeChanged(0);
    setMinimumWidth(460);

    connect(cbServerType_, &QComboBox::currentIndexChanged, this, &TFrmDataLink::typeChanged);
    connect(btnBrowse_, &QPushButton::clicked, this, &TFrmDataLink::browse);
    connect(btnTryConnect_, &QPushButton::clicked, this, &TFrmDataLink::btnTryConnectClick);
    connect(btnOK_, &QPushButton::clicked, this, &TFrmDataLink::btnOKClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmDataLink::typeChanged(int type) {
    // Each type keeps its own folder or server aside while the other is shown.
    if (type != currentType_) {
        if (currentType_ == 0)
            folderKept_ = edtServer_->text();
        else
            serverKept_ = edtServer_->text();
        edtServer_->setText(type == 0 ? folderKept_ : serverKept_);
        currentType_ = type;
    }
    const int label = type == 0 ? 40704 : 40712;
    lblServer_->setText(GetString(label));
    edtServer_->setAccessibleName(PlainCaption(GetString(label)));
    const int database = type == 0 ? 40241 : 40705;
    lblDataBase_->setText(GetString(database));
    edtDataBase_->setAccessibleName(PlainCaption(GetString(database)));
    // A file knowledge base has no database user, and SQLite no file password: the server's fields go.
    const bool server = type != 0;
    edtUser_->setEnabled(server);
    if (!server) edtUser_->clear();
    for (QWidget* w : {static_cast<QWidget*>(lblUser_), static_cast<QWidget*>(edtUser_),
                       static_cast<QWidget*>(lblPassword_), static_cast<QWidget*>(edtPassword_)})
        w->setVisible(server);
    edtConfirm_->setEnabled(type == 0);
    // Outside creation the confirmation is not asked; a file knowledge base has no password to confirm.
    lblConfirm_->setVisible(false);
    edtConfirm_->setVisible(false);
    // Rows have just been hidden or shown, so the dialog is resized to fit them.
    adjustSize();
}

void TFrmDataLink::setServerType(int type) {
    // Any type other than 1 selects the file type 0. Changing the index emits currentIndexChanged,
    // so typeChanged runs and swaps the server text.
    cbServerType_->setCurrentIndex(type == 1 ? 1 : 0);
}

void TFrmDataLink::setName(const QString& name) {
    edtName_->setText(name);
}

// The type is set first because the typeChanged swap it triggers rewrites the server field; the
// entry's server text is written afterwards, so it is the text that remains.
void TFrmDataLink::setEntry(const CatalogueEntry& e) {
    setServerType(e.serverType);
    originalName_ = e.nameText();
    edtName_->setText(originalName_);
    edtServer_->setText(e.serverNameText());
    edtDataBase_->setText(e.databaseText());
    edtUser_->setText(e.userText());
    edtPassword_->setText(e.passwordText());
}

CatalogueEntry TFrmDataLink::entry() const {
    // Text fields are trimmed; the password is passed as typed, spaces included.
    return CatalogueEntry::make(cbServerType_->currentIndex(), edtName_->text().trimmed(), edtServer_->text().trimmed(),
                                edtDataBase_->text().trimmed(), edtUser_->text().trimmed(), edtPassword_->text());
}

QString TFrmDataLink::adminCode() const {
    return edtAdmin_->text().trimmed();
}
QString TFrmDataLink::adminPassword() const {
    return edtAdminPassword_->text();
}

void TFrmDataLink::browse() {
    // Creation asks for a folder, starting from the current one, or from the home folder when the
    // field is empty.
    if (mode_ == Create) {
        const QString dir = QFileDialog::getExistingDirectory(
            this, GetString(40711), edtServer_->text().isEmpty() ? QDir::homePath() : edtServer_->text());
        if (!dir.isEmpty()) edtServer_->setText(dir);
        return;
    }
    const QString filter = QStringLiteral("Kavrel ") + GetString(40621) + QStringLiteral("(*.SKM *.skm);;") +
                           GetString(40705) + QStringLiteral(" (*.mdb);;") + GetString(40329) + QStringLiteral("(*)");
    // The dialog opens at the current folder joined with the current file name. Example: choosing
    // /data/kb/main.skm sets the server field to /data/kb/ and the database field to main.skm.
    const QString file = QFileDialog::getOpenFileName(this, GetString(40701),
                                                      QDir(edtServer_->text()).filePath(edtDataBase_->text()), filter);
    if (file.isEmpty()) return;
    const QFileInfo info(file);
    edtServer_->setText(info.absolutePath() + u'/');
    edtDataBase_->setText(info.fileName());
}

// Shows the message for ident, moves focus to field when one is given, and always returns false so
// that checks can end with return fail(...).
bool TFrmDataLink::fail(int ident, QWidget* field) {
    ShowInformation(this, GetString(ident));
    if (field) field->setFocus();
    return false;
}

bool TFrmDataLink::checkInput() {
    const QString name = edtName_->text().trimmed();
    if (name.isEmpty()) return fail(40715, edtName_);
    // The catalogue file gives a name 50 bytes.
    if (name.toUtf8().size() > kCatalogueTextWidth) return fail(40751, edtName_);
    const int found = MainData().catalogue.FindCatalogueEntry(name);
    // A name already in the catalogue fails, except in Edit mode when it is unchanged from the
    // entry being edited: keeping entry A as A passes, renaming it to an existing B fails.
    if (found >= 0 && !(mode_ == Edit && name == originalName_)) return fail(40716, edtName_);
    const int type = cbServerType_->currentIndex();
    // Only server types need a server; type 0 may leave the folder empty, but its length is still
    // capped.
    if (type != 0 && edtServer_->text().trimmed().isEmpty()) return fail(40717, edtServer_);
    if (edtServer_->text().trimmed().toUtf8().size() > kCatalogueServerWidth) return fail(40757, edtServer_);
    const QString database = edtDataBase_->text().trimmed();
    if (type == 0) {
        // A file name inside the folder: never a path that leads elsewhere.
        if (database.isEmpty()) return fail(40781, edtDataBase_);
        if (database.contains(u'/') || database.contains(QChar(0)) || database == QStringLiteral(".") ||
            database == QStringLiteral(".."))
            return fail(40782, edtDataBase_);
    } else if (database.isEmpty()) {
        return fail(40718, edtDataBase_);
    }
    // The text fields are measured in UTF-8 bytes, but the password limit applies to the password
    // as entry() stores it.
    if (edtDataBase_->text().trimmed().toUtf8().size() > kCatalogueTextWidth ||
        edtUser_->text().trimmed().toUtf8().size() > kCatalogueTextWidth ||
        entry().password.size() > kCatalogueTextWidth)
        return fail(40756, edtDataBase_);
    // The rest applies only to creation: the administrator account, the password confirmations
    // and, for servers, a live connection test.
    if (mode_ != Create) return true;
    if (edtAdmin_->text().trimmed().isEmpty()) return fail(40611, edtAdmin_);
    if (edtAdminPassword_->text() != edtAdminConfirm_->text()) return fail(40720, edtAdminConfirm_);
    if (type == 0 && edtPassword_->text() != edtConfirm_->text()) return fail(40719, edtConfirm_);
    if (type != 0) {
        Database test;
        // The test passes an empty database name instead of the one entered.
        if (!TryConnect(test, type, edtServer_->text().trimmed(), edtPassword_->text(), edtUser_->text().trimmed(),
                        QString()))
            return fail(40714, edtServer_);
    }
    return true;
}

void TFrmDataLink::btnTryConnectClick() {
    // The same checks as OK run first, so a test never starts from fields that fail them.
    if (!checkInput()) return;
    const CatalogueEntry e = entry();
    Database test;
    const bool ok =
        TryConnect(test, e.serverType, e.serverNameText(), e.passwordText(), e.userText(), e.databaseText());
    test.close();
    ShowInformation(this, GetString(ok ? 40713 : 40714));
}

void TFrmDataLink::btnOKClick() {
    if (checkInput()) accept();
}

bool TFrmDataLink::createKnowledgeBase() {
    QString error;
    CatalogueEntry e = entry();
    if (!zel::NewKnowledgeBase(MainData().catalogue, e, adminCode(), adminPassword(), &error)) {
        // A failure with no error text shows no message here.
        if (!error.isEmpty()) ShowInformation(this, error);
        return false;
    }
    return true;
}

} // namespace zel
