/*
 * Shows and picks the incoming folder of a mail account as a read-only text, plus a browse button
 * and a default button. The folder id lives in id_, with "0" meaning the default. setFolder is the
 * single path that changes it, whether from the caller, the browse chooser or the default button,
 * and it keeps the text in step.
 */
#include "mail/ui/TIncomingFolderEdit.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "base/Strings.h"
#include "platform/Database.h"
#include "shell/ui/Captions.h"
#include "store/Nodes.h"
#include "tree/ui/TfrmSelectNode.h"

namespace zel {

TIncomingFolderEdit::TIncomingFolderEdit(Database& db, Captions& captions, QWidget* parent)
    : QWidget(parent), edtDirectory(new QLineEdit(this)), btnBrowse(new QPushButton(this)),
      btnDefault(new QPushButton(this)), db_(db) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    edtDirectory->setObjectName(QStringLiteral("edtDirectory"));
    edtDirectory->setReadOnly(true);
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    btnBrowse->setText(QStringLiteral("..."));
    captions.text(btnDefault, 48215);
    btnDefault->setObjectName(QStringLiteral("btnDefault"));
    row->addWidget(edtDirectory, 1);
    row->addWidget(btnBrowse);
    row->addWidget(btnDefault);
    connect(btnBrowse, &QPushButton::clicked, this, &TIncomingFolderEdit::browse);
    connect(btnDefault, &QPushButton::clicked, this, [this] { setFolder(QStringLiteral("0")); });
    btnBrowse->setAccessibleName(GetString(48234));
    showDefault();
}

void TIncomingFolderEdit::showDefault() {
    edtDirectory->setText(GetString(48214));
    edtDirectory->setAccessibleName(GetString(48213));
}

void TIncomingFolderEdit::setFolder(const QString& id) {
    // The id is parsed after trimming. Anything that is not a positive number, such as "abc" or
    // "-3", falls back to "0" and the default text, while " 42 " is stored as "42".
    const qint64 n = id.trimmed().toLongLong();
    if (n <= 0) {
        id_ = QStringLiteral("0");
        showDefault();
        return;
    }
    id_ = QString::number(n);
    // The folder's name path as a link, without its closing "/".
    QString path = GetChildName(db_, id_);
    if (path.endsWith(u'/')) path.chop(1);
    edtDirectory->setText(QStringLiteral("link://document") + path);
}

void TIncomingFolderEdit::browse() {
    // The chooser opens on the current folder; cancelling it leaves the folder unchanged.
    const std::optional<TfrmSelectNode::Choice> choice = TfrmSelectNode::choose(db_, id_, window(), true);
    if (choice) setFolder(choice->id);
}

} // namespace zel
