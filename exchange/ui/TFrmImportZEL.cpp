/*
 * Imports nodes from another knowledge-base file through a two-page dialog. The first page opens
 * the source and logs in to it; the second shows the source tree with ticks, read one level at a
 * time as items expand. The dialog's own source connection feeds the tree and tickedNodes().
 * RunZelImport then passes only the connection string and the ticked ids to TFrmKbCopyRun. Its
 * worker opens a source connection of its own and calls CopyKnowledgeBaseNodes under the
 * destination parent, turning failed rows into lines for the run dialog and reporting the copied
 * count at the end.
 */
#include "exchange/ui/TFrmImportZEL.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <optional>

#include "base/Strings.h"
#include "exchange/KbCopy.h"
#include "platform/Database.h"
#include "store/Catalogue.h"
#include "store/Nodes.h"
#include "store/Users.h"
#include "tree/ui/TreeAsk.h"

namespace zel {

namespace {

// On the source tree items: the node id, kept as a string.
constexpr int kIdRole = Qt::UserRole;
// On the source tree items: whether the item's children have been read from the source.
constexpr int kLoadedRole = Qt::UserRole + 1;

// Makes a line edit with the same text used for its form label and its accessible name, and adds
// it to the form. A masked field hides what is typed.
QLineEdit* field(QWidget* parent, const char* name, int ident, QFormLayout* form, bool masked) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setAccessibleName(GetString(ident));
    if (masked) e->setEchoMode(QLineEdit::Password);
    form->addRow(GetString(ident), e);
    return e;
}

// Puts the row's caption in place of %s, or appends it after a space when the format has no %s.
// The row's message follows after ": " when it has one. For example, a format without %s, caption
// "Notes" and message "locked" give the format followed by " Notes: locked".
QString failureLine(const KbCopyRow& row) {
    QString text = GetString(40562);
    text = text.contains(QStringLiteral("%s")) ? text.replace(QStringLiteral("%s"), row.caption)
                                               : text + u' ' + row.caption;
    return row.message.isEmpty() ? text : text + QStringLiteral(": ") + row.message;
}

} // namespace

// Page 1 holds the four login fields and page 2 the tree. Both OK and Cancel go through this
// class's accept() and reject(), and accept() decides whether to move to the next page or close.
TFrmImportZEL::TFrmImportZEL(const QString& fileName, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TFrmImportZEL"));
    setWindowTitle(GetString(48646));
    pages_ = new QStackedWidget(this);
    auto* first = new QWidget(pages_);
    auto* form = new QFormLayout(first);
    edtFileName = field(first, "edtFileName", 48647, form, false);
    edtFileName->setText(fileName);
    edtdbPassword = field(first, "edtdbPassword", 48648, form, true);
    edtuser = field(first, "edtuser", 48649, form, false);
    edtPassword = field(first, "edtPassword", 48650, form, true);
    auto* second = new QWidget(pages_);
    auto* list = new QVBoxLayout(second);
    auto* label = new QLabel(GetString(41168), second);
    tvDestNode = new QTreeWidget(second);
    tvDestNode->setObjectName(QStringLiteral("tvDestNode"));
    tvDestNode->setAccessibleName(GetString(41168));
    tvDestNode->setHeaderHidden(true);
    label->setBuddy(tvDestNode);
    list->addWidget(label);
    list->addWidget(tvDestNode);
    pages_->addWidget(first);
    pages_->addWidget(second);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(GetString(43002));
    buttons->button(QDialogButtonBox::Ok)->setAccessibleName(GetString(43002));
    buttons->button(QDialogButtonBox::Cancel)->setText(GetString(43003));
    buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(GetString(43003));
    connect(buttons, &QDialogButtonBox::accepted, this, &TFrmImportZEL::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TFrmImportZEL::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_);
    layout->addWidget(buttons);
    // Reads the children on the first expansion only. The loaded flag is set before fill, so a
    // second expansion reads nothing. The children take the item's tick as it stands at that
    // moment.
    connect(tvDestNode, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (item->data(0, kLoadedRole).toBool()) return;
        item->setData(0, kLoadedRole, true);
        fill(item, item->data(0, kIdRole).toString(), item->checkState(0));
    });
}

// Closes a still-open source connection; the unique_ptr then frees the object.
TFrmImportZEL::~TFrmImportZEL() {
    if (source_) source_->close();
}

// One-based: the first page is 1 and the tree page is 2.
int TFrmImportZEL::page() const {
    return pages_->currentIndex() + 1;
}

QString TFrmImportZEL::sourceConnection() const {
    return source_ ? source_->connectionString() : QString();
}

// Closes any earlier source and starts a fresh one. On any failure — no such file, the open fails,
// or the login status is not Ok — source_ is reset to null, so sourceConnection() returns empty
// and fill() lists nothing.
bool TFrmImportZEL::connectSource() {
    if (source_) source_->close();
    source_ = std::make_unique<Database>();
    const QFileInfo file(edtFileName->text().trimmed());
    // A missing file is refused: opening it would create an empty knowledge base.
    const QString conn =
        file.isFile() ? BuildConnectionString(0, file.absolutePath(), file.fileName(), edtdbPassword->text(), QString())
                      : QString();
    // The login details LoginCheck fills in are not used here; only its status counts.
    TuserReg login;
    if (conn.isEmpty() || !source_->open(conn) ||
        LoginCheck(*source_, edtuser->text().trimmed(), edtPassword->text(), login) != LoginStatus::Ok) {
        source_.reset();
        return false;
    }
    return true;
}

// Adds the source children of parentId either under parent or as top-level items when parent is
// null. Without an open source it adds nothing.
void TFrmImportZEL::fill(QTreeWidgetItem* parent, const QString& parentId, Qt::CheckState tick) {
    if (!source_) return;
    // A protected folder of the source lists nothing until its password is given.
    const PasswordPrompt refuse = [](const QString&, const QString&) { return std::optional<QString>(); };
    for (const NodeItem& n : ListChildren(*source_, parentId, refuse)) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvDestNode);
        item->setText(0, n.caption);
        item->setData(0, kIdRole, QString::number(n.id));
        // ItemIsAutoTristate makes a parent's tick follow its loaded children, and a tick set on
        // the parent spread down to them.
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
        // A partly ticked parent gives its new children no tick: of its children, only those
        // already ticked count.
        item->setCheckState(0, tick == Qt::PartiallyChecked ? Qt::Unchecked : tick);
        // A node that reports children gets an expand arrow before any child item exists, so that
        // itemExpanded can fire and load them.
        if (n.hasChild == QStringLiteral("Y")) item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
}

// Walks the tree breadth first from the top items, so every parent comes before its children. A
// ticked item that was never loaded adds LiveSubtreeIds for its whole subtree; any other ticked
// item adds its own id. Partly ticked items add nothing. For example, with A ticked and not
// loaded, and B partly ticked with child C ticked and child D not, the result is A's subtree ids
// followed by C.
QList<qint64> TFrmImportZEL::tickedNodes() const {
    QList<qint64> out;
    QList<const QTreeWidgetItem*> pending;
    for (int i = 0; i < tvDestNode->topLevelItemCount(); ++i)
        pending << tvDestNode->topLevelItem(i);
    while (!pending.isEmpty()) {
        const QTreeWidgetItem* item = pending.takeFirst();
        const qint64 id = item->data(0, kIdRole).toLongLong();
        if (item->checkState(0) == Qt::Checked && !item->data(0, kLoadedRole).toBool() && source_)
            out << LiveSubtreeIds(*source_, {id}); // its children take its tick when they are loaded
        else if (item->checkState(0) == Qt::Checked)
            out << id;
        for (int i = 0; i < item->childCount(); ++i)
            pending << item->child(i);
    }
    return out;
}

// On page 1, a user name is required and the source must open and log in. The tree is then rebuilt
// from the root id "0" with nothing ticked, and the dialog switches to page 2 and stays open.
void TFrmImportZEL::accept() {
    if (page() == 1) {
        if (edtuser->text().trimmed().isEmpty()) {
            Ask().inform(this, GetString(40613));
            return;
        }
        if (!connectSource()) {
            Ask().inform(this, GetString(40609));
            return;
        }
        tvDestNode->clear();
        fill(nullptr, QStringLiteral("0"), Qt::Unchecked);
        pages_->setCurrentIndex(1);
        return;
    }
    // An empty selection copies nothing: the dialog stays.
    if (tickedNodes().isEmpty()) return;
    QDialog::accept();
}

// Only the destination's connection string is kept, so the worker can open a connection of its
// own.
TFrmKbCopyRun::TFrmKbCopyRun(Database& dest, QString sourceConnection, QList<qint64> nodes, QString destParent,
                             QWidget* parent)
    : TExchangeRun(parent, 40557), sourceConnection_(std::move(sourceConnection)), nodes_(std::move(nodes)),
      destParent_(std::move(destParent)) {
    setObjectName(QStringLiteral("TFrmKbCopyRun"));
    connection_ = dest.connectionString();
    lblFileMsg->setText(GetString(40557));
}

// A source that will not open ends the run at once, with a single failure line: the message
// followed by the source's last error.
QStringList TFrmKbCopyRun::work(Database& db, const std::atomic<bool>& cancel) {
    Database source;
    if (!source.open(sourceConnection_)) return {GetString(40609) + u' ' + source.lastError()};
    KbCopyOptions o;
    o.cancel = &cancel;
    // Each progress report is the prefix text followed by the caption of the node being copied and
    // a trailing space.
    o.progress = [this](int done, int total, const QString& caption) {
        report(done, total, GetString(40565) + caption + u' ');
    };
    const KbCopyReport r = CopyKnowledgeBaseNodes(source, db, nodes_, destParent_, o);
    QStringList failures;
    if (!r.error.isEmpty()) failures << r.error;
    // A row with newId 0 counts as a failure; any other row adds to copied_. copied_ is atomic so
    // the dialog can read copied() while this runs.
    for (const KbCopyRow& row : r.rows)
        if (row.newId == 0)
            failures << failureLine(row);
        else
            ++copied_;
    // The final report gives the number of rows done out of the number of nodes asked for. The
    // same pair of numbers fills the summary text.
    report(int(r.rows.size()), int(nodes_.size()), GetString(48651).arg(copied_.load()).arg(nodes_.size()));
    return failures;
}

// Returns false only when the source dialog is cancelled; a copy that fails or is cancelled still
// returns true. The source dialog lives until the return, so its own connection stays open during
// the run.
bool RunZelImport(QWidget* parent, Database& db, const QString& parentId, const QString& file) {
    TFrmImportZEL source(file, parent);
    if (source.exec() != QDialog::Accepted) return false;
    TFrmKbCopyRun run(db, source.sourceConnection(), source.tickedNodes(), parentId, parent);
    run.exec();
    return true;
}

} // namespace zel
