/*
 * Lets the user pick Outlook Express mail files and messages, then imports them under the current
 * node of the open knowledge base. AttachOutlookImport binds two frame commands. One finds a whole
 * store folder through AskDbxStoreFolder and reads it with ReadDbxStore; the other reads chosen
 * .dbx files one at a time. Both hand their files to one shared offer step. That step shows
 * TFrmImportOE, whose ticks come back from selection() in the order the files were given, runs
 * TFrmImportOERun with them, and then refreshes the parent node's item in the main tree. The store
 * folder found is saved in the runtime settings, so a later run skips the prompt while it can
 * still be found there.
 */
#include "exchange/ui/TFrmImportOE.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include "base/RuntimeSettings.h"
#include "base/Strings.h"
#include "platform/Database.h"
#include "shell/ui/Captions.h"
#include "shell/ui/TFrmMain.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TvMain.h"

namespace zel {

// Builds one top item per file and one child per message, in the file's message order. The child
// columns are from, to, subject, received time and size. A file's tick comes from ticked and each
// message's tick from messageTicked.
TFrmImportOE::TFrmImportOE(const QList<DbxMailFile>& files, QWidget* parent) : QDialog(parent), files_(files) {
    setObjectName(QStringLiteral("TFrmImportOE"));
    setWindowTitle(GetString(41184));
    auto* layout = new QVBoxLayout(this);
    lblMsg = new QLabel(GetString(41183), this);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    tvNode = new QTreeWidget(this);
    tvNode->setObjectName(QStringLiteral("tvNode"));
    tvNode->setAccessibleName(PlainCaption(GetString(41183)));
    tvNode->setHeaderLabels({GetString(41133), GetString(41134), GetString(41137), GetString(48681), GetString(48682)});
    tvNode->setMinimumSize(640, 360);
    lblMsg->setBuddy(tvNode);
    const QLocale locale;
    // Each file's items are made apart from the view and join it in one go: a store of thousands of
    // messages is not announced to the view row by row.
    QList<QTreeWidgetItem*> tops;
    for (const DbxMailFile& f : std::as_const(files_)) {
        // The top item leaves the second column blank and puts the file path in the third, under
        // the message columns.
        auto* top = new QTreeWidgetItem({f.caption, QString(), f.path});
        top->setCheckState(0, f.ticked ? Qt::Checked : Qt::Unchecked);
        top->setToolTip(0, f.path);
        QList<QTreeWidgetItem*> children;
        children.reserve(f.messages.size());
        for (qsizetype i = 0; i < f.messages.size(); ++i) {
            const Toe5_MessageInfo& m = f.messages[i];
            // A received time that does not convert to a valid date leaves its cell empty rather
            // than showing a bogus date.
            const QDateTime received = DbxFileTimeToLocal(m.receivedFileTime);
            auto* child =
                new QTreeWidgetItem({DbxText(m.from), DbxText(m.to), DbxText(m.subject),
                                     received.isValid() ? locale.toString(received, QLocale::ShortFormat) : QString(),
                                     locale.formattedDataSize(m.size)});
            // value(i, true) shows a message as ticked when messageTicked has no entry at its
            // index, e.g. when that list is shorter than messages.
            child->setCheckState(0, f.messageTicked.value(i, true) ? Qt::Checked : Qt::Unchecked);
            children << child;
        }
        top->addChildren(children);
        tops << top;
    }
    tvNode->addTopLevelItems(tops);
    // Expanding has to wait until the items belong to the view: an item outside a view ignores
    // setExpanded.
    for (QTreeWidgetItem* top : std::as_const(tops))
        top->setExpanded(true);
    // Columns are sized once, after all rows exist, so the widths fit the longest text actually
    // shown.
    tvNode->header()->resizeSections(QHeaderView::ResizeToContents);
    auto* ok = new QPushButton(GetString(43002), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setAccessibleName(PlainCaption(ok->text()));
    ok->setDefault(true);
    auto* cancel = new QPushButton(GetString(43003), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    cancel->setAccessibleName(PlainCaption(cancel->text()));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addWidget(lblMsg);
    layout->addWidget(tvNode);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Starts from a copy of the files as given and writes the ticks back by position: top item i goes
// to file i, child j to messageTicked[j]. Only indexes present in both the view and the copy are
// written, so messageTicked is overwritten but never grown.
QList<DbxMailFile> TFrmImportOE::selection() const {
    QList<DbxMailFile> out = files_;
    for (int i = 0; i < tvNode->topLevelItemCount() && i < out.size(); ++i) {
        const QTreeWidgetItem* top = tvNode->topLevelItem(i);
        out[i].ticked = top->checkState(0) == Qt::Checked;
        for (int j = 0; j < top->childCount() && j < out[i].messageTicked.size(); ++j)
            out[i].messageTicked[j] = top->child(j)->checkState(0) == Qt::Checked;
    }
    return out;
}

TFrmImportOERun::TFrmImportOERun(Database& db, QList<DbxMailFile> files, QString parentId, QWidget* parent)
    : TExchangeRun(parent, 41184), files_(std::move(files)), parentId_(std::move(parentId)) {
    setObjectName(QStringLiteral("TFrmImportOERun"));
    // The run opens its own connection to the same knowledge base.
    connection_ = db.connectionString();
    // The label shows the same text that each progress report carries.
    lblFileMsg->setText(GetString(41185));
}

// Runs ImportDbx with the parent id, the shared cancel flag and a progress callback that forwards
// done and total. The whole report is kept in result_ for result(). Each row that is not ok
// becomes one failure line: the format with %s replaced by the row's path, plus ": " and the row's
// message when it has one.
QStringList TFrmImportOERun::work(Database& db, const std::atomic<bool>& cancel) {
    DbxImportOptions o;
    o.parentId = parentId_;
    o.cancel = &cancel;
    o.progress = [this](int done, int total) { report(done, total, GetString(41185)); };
    result_ = ImportDbx(db, files_, o);
    QStringList failures;
    for (const ImportRow& r : std::as_const(result_.rows))
        if (!r.ok)
            failures << GetString(41350).replace(QStringLiteral("%s"), r.path) +
                            (r.message.isEmpty() ? QString() : QStringLiteral(": ") + r.message);
    return failures;
}

// A remembered store root is tried first, with FindDbxStoreFolder given 0 as its second argument.
// A hit there is returned without asking and without saving anything.
QString AskDbxStoreFolder(QWidget* parent, const QString& title) {
    TRuntimeReg& settings = RuntimeSettings();
    if (!settings.storeRoot.isEmpty()) {
        const QString found = FindDbxStoreFolder(settings.storeRoot, 0);
        if (!found.isEmpty()) return found;
    }
    // Otherwise the user picks a folder, and an empty choice returns empty. The chosen folder is
    // searched with FindDbxStoreFolder's default second argument.
    const QStringList chosen =
        ExchangeChoose(parent, title + QStringLiteral(" - ") + GetString(48683), QString(), true);
    if (chosen.isEmpty()) return {};
    // The search can take a while, so it runs under a wait cursor, which is restored before any
    // message box appears.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString found = FindDbxStoreFolder(chosen.first());
    QApplication::restoreOverrideCursor();
    // When nothing is found, the user is told and the settings are left untouched; only a found
    // folder replaces storeRoot and is saved.
    if (found.isEmpty()) {
        QMessageBox::information(parent, title, GetString(48680));
        return {};
    }
    settings.storeRoot = found;
    SaveSettings();
    return found;
}

// Each command is looked up on the frame by name, and a name the frame does not have is simply
// skipped. Both commands share the offer step and the enabling rule.
void AttachOutlookImport(TFrmMain& frame, TTreePanel& tree) {
    // The database and the current node are read again here, after the files were read, so the
    // import goes under whatever node is current at this point.
    const auto offer = [&frame, &tree](const QList<DbxMailFile>& files) {
        Database* db = tree.database();
        const QString parent = tree.currentId();
        // With no open knowledge base or no current node, nothing is shown and nothing is
        // imported.
        if (!db || parent.isEmpty()) return;
        TFrmImportOE pick(files, &frame);
        if (pick.exec() != QDialog::Accepted) return;
        TFrmImportOERun run(*db, pick.selection(), parent, &frame);
        run.exec();
        // After the run, the parent's item in the main tree is updated. Its children are reloaded
        // only when it is expanded; a collapsed parent gets only its own item updated.
        TvMain* tv = tree.tree();
        if (QTreeWidgetItem* item = tv->findItem(parent)) {
            tv->updateItem(item);
            if (item->isExpanded()) tv->reloadChildren(item);
        }
    };
    // The action is enabled now when a session is open or the tree has a database, and afterwards
    // follows the frame's session signals. Passing a as the context ends those connections when
    // the action is destroyed.
    const auto follow = [&frame, &tree](QAction* a) {
        a->setEnabled(frame.sessionOpen() || tree.database());
        QObject::connect(&frame, &TFrmMain::sessionOpened, a, [a] { a->setEnabled(true); });
        QObject::connect(&frame, &TFrmMain::sessionClosed, a, [a] { a->setEnabled(false); });
    };
    if (QAction* a = frame.command(QStringLiteral("btnOE"))) {
        follow(a);
        QObject::connect(a, &QAction::triggered, &frame, [&frame, &tree, offer, a] {
            if (!tree.database() || tree.currentId().isEmpty()) return;
            const QString store = AskDbxStoreFolder(&frame, PlainCaption(a->text()));
            if (store.isEmpty()) return;
            QApplication::setOverrideCursor(Qt::WaitCursor);
            // Reading the whole store can take a while, so it runs under a wait cursor, restored
            // before the dialog opens.
            const QList<DbxMailFile> files = ReadDbxStore(store);
            QApplication::restoreOverrideCursor();
            offer(files);
        });
    }
    if (QAction* a = frame.command(QStringLiteral("btnoeBox"))) {
        follow(a);
        QObject::connect(a, &QAction::triggered, &frame, [&frame, &tree, offer, a] {
            if (!tree.database() || tree.currentId().isEmpty()) return;
            const QString title = GetString(40621) + PlainCaption(a->text());
            const QStringList paths = ExchangeChoose(
                &frame, title, QStringLiteral("OutLook Express") + GetString(40632) + QStringLiteral("(*.dbx)|*.dbx"),
                false);
            QList<DbxMailFile> files;
            // A path that ReadDbxMailFile cannot read is dropped. The offer still runs when any
            // path was chosen, even if no file could be read.
            for (const QString& p : paths)
                if (auto f = ReadDbxMailFile(p)) files.append(*f);
            if (!paths.isEmpty()) offer(files);
        });
    }
}

} // namespace zel
