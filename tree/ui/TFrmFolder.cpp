/*
 * Builds the folder properties dialog, which serves both for creating a node and for editing one.
 * fillForCreate or fillForEdit must run first: they set nodeId_ and parentId_, which validate and
 * applyEdit rely on. OK runs validate, which checks the name against its siblings, and accepts
 * only when the name passes. Callers then read the values through the getters. In edit mode,
 * applyEdit writes the rename and the properties back and returns the caption now in force.
 */
#include "tree/ui/TFrmFolder.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/RuntimeSettings.h"
#include "base/Strings.h"
#include "platform/Database.h"
#include "shell/ui/AccessibleNames.h"
#include "store/Nodes.h"
#include "store/Users.h"
#include "tree/TreeRules.h"
#include "tree/ui/TreeAsk.h"

namespace zel {

namespace {

QLineEdit* lineEdit(const char* name, const QString& accessible, bool readOnly = false) {
    auto* e = new QLineEdit;
    e->setObjectName(QString::fromLatin1(name));
    e->setAccessibleName(accessible);
    e->setReadOnly(readOnly);
    return e;
}

QCheckBox* checkBox(const char* name, const QString& caption) {
    auto* c = new QCheckBox(caption);
    c->setObjectName(QString::fromLatin1(name));
    SetAccessibleCaption(c, caption);
    return c;
}

} // namespace

// An invalid time gives an empty string, so a node without a modified time shows a blank field. A
// valid time gives the long local date, a comma and a 24-hour time, such as the date followed by
// ",14:05:09".
QString TFrmFolder::timeText(const QDateTime& dt) {
    if (!dt.isValid()) return {};
    return QLocale().toString(dt.date(), QLocale::LongFormat) + u',' + dt.toString(QStringLiteral("hh:mm:ss"));
}

TFrmFolder::TFrmFolder(Database& db, Mode mode, QWidget* parent) : QDialog(parent), db_(db), mode_(mode) {
    setObjectName(QStringLiteral("FrmFolder"));
    edtName = lineEdit("edtName", GetString(40467));
    edtKeyword = lineEdit("edtKeyword", GetString(40436));
    edtOwner = lineEdit("edtOwner", GetString(40437));
    edtCreated = lineEdit("edtCreated", GetString(40213), true);
    edtModified = lineEdit("edtModified", GetString(40214), true);
    edtFullPath = lineEdit("edtFullPath", GetString(41044), true);
    chkHide = checkBox("chkHIde", GetString(40438));
    chkPassword = checkBox("chkPassword", GetString(41504));
    chkNewDocMessage = checkBox("chkNewDocMessage", GetString(41505));
    lblInclude = new QLabel;
    lblInclude->setObjectName(QStringLiteral("lblInclude"));
    btnOK = new QPushButton(GetString(43002).remove(u'&'));
    btnOK->setObjectName(QStringLiteral("btnOK"));
    SetAccessibleCaption(btnOK, btnOK->text());
    btnOK->setDefault(true);
    btnCancel = new QPushButton(GetString(43003).remove(u'&'));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    SetAccessibleCaption(btnCancel, btnCancel->text());

    auto* form = new QFormLayout;
    form->addRow(GetString(40467), edtName);
    form->addRow(GetString(40436), edtKeyword);
    form->addRow(GetString(40437), edtOwner);
    form->addRow(GetString(40213), edtCreated);
    form->addRow(GetString(40214), edtModified);
    form->addRow(GetString(41044), edtFullPath);
    auto* flags = new QHBoxLayout;
    flags->addWidget(chkHide);
    flags->addWidget(chkPassword);
    flags->addWidget(chkNewDocMessage);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(flags);
    layout->addWidget(lblInclude);
    layout->addLayout(buttons);
    lblInclude->hide();
    // The new-document box appears only in Create mode, and btnOKClick stores its setting only in
    // that mode.
    chkNewDocMessage->setVisible(mode == Mode::Create);
    resize(420, 270);

    connect(btnOK, &QPushButton::clicked, this, &TFrmFolder::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmFolder::fillForCreate(const QString& parentId) {
    setWindowTitle(GetString(40310));
    // A new node has the id "0", and a blank or empty parent id also becomes "0". validate passes
    // these ids to CheckNodeName unchanged.
    nodeId_ = QStringLiteral("0");
    parentId_ = parentId.trimmed().isEmpty() ? QStringLiteral("0") : parentId.trimmed();
    edtName->clear();
    edtKeyword->setText(QStringLiteral(" "));
    edtOwner->setText(CurrentUser().name);
    edtCreated->setText(timeText(QDateTime::currentDateTime()));
    edtModified->clear();
    edtFullPath->setText(GetChildName(db_, parentId_));
    chkHide->setChecked(false);
    chkPassword->setChecked(false);
    // The box keeps its last setting for as long as the program runs.
    chkNewDocMessage->setChecked(RuntimeSettings().newDocumentMessage);
    edtName->setFocus();
}

bool TFrmFolder::fillForEdit(const QString& nodeId) {
    const std::optional<Tinfoproperty> p = ReadNodeProperties(db_, nodeId);
    // When the properties cannot be read, no field is touched and nodeId_ and parentId_ keep their
    // old values.
    if (!p) return false;
    nodeId_ = nodeId.trimmed();
    // The parent is the last step of the node's id path before the node itself.
    const QStringList chain = GetChildPath(db_, nodeId_).split(u'/', Qt::SkipEmptyParts);
    // For example, a path "/3/17/42" splits into [3, 17, 42], so the parent is 17. A one-step path
    // such as "/42" gives the parent "0".
    parentId_ = chain.size() >= 2 ? chain[chain.size() - 2] : QStringLiteral("0");
    // The old caption is kept so that applyEdit can tell whether a rename is needed. The memo is
    // kept because it has no field and is written back unchanged.
    oldCaption_ = p->caption;
    memo_ = p->memo;
    edtName->setText(p->caption);
    edtKeyword->setText(p->keywords);
    edtOwner->setText(p->actor);
    edtCreated->setText(timeText(p->created));
    edtModified->setText(timeText(p->modified));
    edtFullPath->setText(p->fullName);
    chkHide->setChecked(p->hidden);
    chkPassword->setChecked(p->isProtected);
    const int below = CountSubtree(db_, nodeId_);
    const std::optional<NodeItem> item = ReadNodeItem(db_, nodeId_);
    // A node counts as a folder only when its item exists and hasChild is exactly "Y".
    const bool folder = item && item->hasChild == QStringLiteral("Y");
    setWindowTitle(GetString(folder ? 40316 : 40317));
    if (folder) {
        // With 12 nodes below and 3 subfolders, the label reads the text of 40318, then "  12",
        // the text of 40319, " , 3" and the text of 40320. The window is then made 300 pixels tall
        // to fit the label.
        lblInclude->setText(GetString(40318) + QStringLiteral("  ") + QString::number(below) + GetString(40319) +
                            QStringLiteral(" , ") + QString::number(CountSubfolders(db_, nodeId_)) + GetString(40320));
        lblInclude->show();
        resize(width(), 300);
    }
    edtName->setFocus();
    return true;
}

QString TFrmFolder::name() const {
    // Surrounding spaces are dropped here, so validate and the rename never see them; the keyword
    // is returned untrimmed.
    return edtName->text().trimmed();
}
QString TFrmFolder::keyword() const {
    return edtKeyword->text();
}
bool TFrmFolder::hide() const {
    return chkHide->isChecked();
}
bool TFrmFolder::passwordProtect() const {
    return chkPassword->isChecked();
}
bool TFrmFolder::newDocumentMessage() const {
    return chkNewDocMessage->isChecked();
}

bool TFrmFolder::validate() {
    const int problem = CheckNodeName(db_, name(), parentId_, nodeId_);
    // Zero means the name is accepted; any other value is the id of the string to show.
    if (problem == 0) return true;
    QString text = GetString(problem);
    if (problem == 41018) text.replace(QStringLiteral("%s"), QStringLiteral("/ \\ #"));
    Ask().inform(this, text);
    edtName->setFocus();
    return false;
}

void TFrmFolder::btnOKClick() {
    if (!validate()) return;
    // The setting is stored only after validation passes, so a refused name leaves it unchanged.
    if (mode_ == Mode::Create) RuntimeSettings().newDocumentMessage = chkNewDocMessage->isChecked();
    accept();
}

QString TFrmFolder::applyEdit() {
    QString caption = oldCaption_;
    const QString wanted = name();
    // The rename is tried only when the trimmed name differs. The sibling check comes first;
    // RenameNode with RefuseClash then catches a clash that arises in between.
    if (wanted != oldCaption_) {
        if (IsSiblingCaptionTaken(db_, parentId_, nodeId_, wanted))
            Ask().inform(this, GetString(40315));
        else if (RenameNode(db_, wanted, nodeId_, SiblingCheck::RefuseClash))
            caption = wanted;
        else
            Ask().inform(this, db_.lastError()); // a sibling took the name meanwhile, or the store failed
    }
    // The properties are written even when the rename failed. The returned caption then stays the
    // old one, so the caller shows the name actually stored.
    Tinfoproperty rec;
    rec.keywords = keyword();
    rec.hidden = hide();
    rec.isProtected = passwordProtect();
    rec.memo = memo_;
    UpdateNodeProperties(db_, rec, nodeId_);
    return caption;
}

} // namespace zel
