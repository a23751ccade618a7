/*
 * Lists a database's bookmarks and lets the user add the current node, open a bookmark, or remove
 * one. Each row carries four columns; two are shown, while the node id and bookmark id stay hidden
 * and are read back when a row is opened or deleted. setDatabase fills the list and enables the
 * buttons, setCurrentNode records which node Add would bookmark, and openRequested hands a link
 * and a node id to whoever shows documents.
 */
#include "shell/ui/TBookmarkPage.h"

#include "base/Strings.h"
#include "shell/ui/AccessibleItemView.h"
#include "store/Nodes.h"
#include "store/Users.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zel {

namespace {
// The column numbers are also the header indexes given to captions_ and the text slots of every
// row.
enum Column { ColCaption = 0, ColPath, ColNode, ColBookmark };
} // namespace

TBookmarkPage::TBookmarkPage(QWidget* parent)
    : QWidget(parent), tvBookMark_(new AccessibleTreeWidget(this)), edtCurbookMark_(new QLineEdit(this)),
      btnAdd_(new QPushButton(this)), btnShow_(new QPushButton(this)), btnRemove_(new QPushButton(this)) {
    setObjectName(QStringLiteral("BookmarkPage"));
    tvBookMark_->setObjectName(QStringLiteral("tvBookMark"));
    tvBookMark_->setColumnCount(4);
    tvBookMark_->setRootIsDecorated(false);
    // The hidden columns keep ids for lookups; AccessibleTreeWidget leaves them out of the
    // accessible numbering.
    tvBookMark_->setColumnHidden(ColNode, true);
    tvBookMark_->setColumnHidden(ColBookmark, true);
    tvBookMark_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    captions_.header(tvBookMark_, ColCaption, 40218);
    captions_.header(tvBookMark_, ColPath, 40225);
    // Hidden, but screen readers still meet their headers: the view would number them "3" and "4".
    captions_.header(tvBookMark_, ColNode, 40242);
    captions_.header(tvBookMark_, ColBookmark, 46104);
    // The tree takes the same caption as the heading label, as its window title and its accessible
    // name.
    captions_.window(tvBookMark_, 40217);
    edtCurbookMark_->setObjectName(QStringLiteral("edtCurbookMark"));
    edtCurbookMark_->setReadOnly(true);
    btnAdd_->setObjectName(QStringLiteral("btnAddBookMark"));
    btnShow_->setObjectName(QStringLiteral("btnshowBookMark"));
    btnRemove_->setObjectName(QStringLiteral("btnRemoveBookMark"));
    captions_.text(btnAdd_, 40220);
    captions_.text(btnShow_, 40222);
    captions_.text(btnRemove_, 40221);
    auto* heading = new QLabel(this);
    heading->setObjectName(QStringLiteral("lblbookmark"));
    // The heading shows two leading spaces, but its accessible name is trimmed and has none.
    captions_.text(heading, 40217, QStringLiteral("  "));
    auto* current = new QLabel(this);
    current->setObjectName(QStringLiteral("lblct"));
    // The read-only edit is announced by this label's caption.
    captions_.field(current, edtCurbookMark_, 40219);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnAdd_);
    buttons->addWidget(btnShow_);
    buttons->addWidget(btnRemove_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(heading);
    layout->addWidget(current);
    layout->addWidget(edtCurbookMark_);
    layout->addLayout(buttons);
    layout->addWidget(tvBookMark_, 1);
    connect(btnAdd_, &QPushButton::clicked, this, &TBookmarkPage::btnAddBookMarkClick);
    connect(btnShow_, &QPushButton::clicked, this, &TBookmarkPage::btnshowBookMarkClick);
    // A double-click on a row opens it just as the Show button does.
    connect(tvBookMark_, &QTreeWidget::itemDoubleClicked, this, &TBookmarkPage::btnshowBookMarkClick);
    connect(btnRemove_, &QPushButton::clicked, this, &TBookmarkPage::btnRemoveBookMarkClick);
    // The page starts empty with all three buttons disabled, until a database is given.
    setDatabase(nullptr);
}

// Clearing the list also forgets the current node, so setCurrentNode must be called again after a
// new database is set.
void TBookmarkPage::setDatabase(Database* db) {
    db_ = db;
    tvBookMark_->clear();
    currentId_.clear();
    edtCurbookMark_->clear();
    if (db_) {
        for (const BookmarkItem& b : FillBookmarkList(*db_)) {
            auto* item = new QTreeWidgetItem(tvBookMark_);
            item->setText(ColCaption, b.caption);
            item->setText(ColPath, b.path);
            item->setText(ColNode, QString::number(b.nodeId));
            item->setText(ColBookmark, QString::number(b.bookmarkId));
        }
    }
    // All three buttons depend only on whether there is a database, not on whether a row is
    // selected.
    btnAdd_->setEnabled(db_ != nullptr);
    btnShow_->setEnabled(db_ != nullptr);
    btnRemove_->setEnabled(db_ != nullptr);
}

void TBookmarkPage::setCurrentNode(const QString& id, const QString& caption) {
    currentId_ = id;
    edtCurbookMark_->setText(caption);
}

void TBookmarkPage::btnAddBookMarkClick() {
    // The root (0) and the recycle bin (-1) are no documents to come back to.
    if (!db_ || currentId_.toLongLong() <= 0) return;
    const qint64 bookmark = AddBookmark(*db_, currentId_.toLongLong());
    // A returned id of 0 counts as failure, so no row is added.
    if (bookmark == 0) return;
    QString path = GetChildName(*db_, currentId_);
    // A trailing "/" is removed before ".htm" is added: "a/b/" becomes "a/b.htm".
    if (path.endsWith(u'/')) path.chop(1);
    auto* item = new QTreeWidgetItem(tvBookMark_);
    item->setText(ColCaption, edtCurbookMark_->text());
    item->setText(ColPath, path + QStringLiteral(".htm"));
    item->setText(ColNode, currentId_);
    item->setText(ColBookmark, QString::number(bookmark));
    // Selecting the new row moves the focus and selection events to it for screen readers.
    tvBookMark_->setCurrentItem(item);
    tvBookMark_->setFocus();
}

void TBookmarkPage::btnshowBookMarkClick() {
    QTreeWidgetItem* item = tvBookMark_->currentItem();
    // Nothing happens when no row is current or the bookmark points at the node already shown.
    if (!item || item->text(ColNode) == currentId_) return;
    // The stored path is appended straight after the scheme text, with no separator added.
    emit openRequested(QStringLiteral("link://document") + item->text(ColPath), item->text(ColNode));
}

void TBookmarkPage::btnRemoveBookMarkClick() {
    QTreeWidgetItem* item = tvBookMark_->currentItem();
    if (!item || !db_) return;
    // The row disappears only once the database reports the bookmark deleted; deleting the item
    // takes it out of the tree.
    if (DeleteBookmark(*db_, item->text(ColBookmark).toLongLong())) delete item;
}

} // namespace zel
