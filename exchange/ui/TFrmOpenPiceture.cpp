/*
 * A file and folder chooser whose single folder tree has two branches: the local file system (the
 * root and the home folder) and, when ChooserSession holds a database, the knowledge-base node
 * tree, whose nodes list child nodes and attachments. Each entry point sets the mode, filters and
 * start value, calls start() once, and runs the dialog through ChooseAsk().exec, which can be
 * replaced; ResetChooseAsk puts back the message-box defaults. Selecting a folder item fills the
 * list. Choosing a row sets chosen_ — a path, a cid-prefixed attachment id or a document address —
 * and the preview. A typed name marks typed_ and is resolved on Enter, on leaving the field, or on
 * OK. locate() maps a start value or a typed value back onto the tree, and the last file-system
 * folder is remembered for the next dialog.
 */
#include "exchange/ui/TFrmOpenPiceture.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "base/Strings.h"
#include "editor/LinkUrl.h"
#include "exchange/FileChoice.h"
#include "shell/ui/AccessibleNames.h"
#include "store/Content.h"
#include "store/Nodes.h"

namespace zel {

namespace {

// Text ids for the accessible names of the folder tree and of the list.
constexpr int kFoldersText = 41520, kFilesText = 41521;

// Folder-tree items: which branch, the path or node id, whether the children were read.
constexpr int RoleBranch = Qt::UserRole, RoleKey = Qt::UserRole + 1, RoleLoaded = Qt::UserRole + 2;
// List items: what the row is and its path or id; the sortable value of each column.
enum RowKind { FsFolder, FsFile, KbNode, KbAttachment };
constexpr int RoleKind = Qt::UserRole, RoleRowKey = Qt::UserRole + 1, RoleSort = Qt::UserRole + 2;

// Filters are "description|mask" pairs, read by addFilter. Picture mode adds this set first, so
// its first entry becomes the default mask.
const QString& PictureFilterOne() {
    static const QString s =
        QStringLiteral("All Picture file "
                       "(*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.gif;*.png)|*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.gif;"
                       "*.png|GIF File(*.gif)|*.gif");
    return s;
}
const QString& PictureFilterTwo() {
    static const QString s = QStringLiteral(
        "JPEG Image File (*.jpg)|*.jpg|JPEG Image File (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp|Icons (*.ico)|*.ico|"
        "Enhanced Metafiles (*.emf)|*.emf|Metafiles (*.wmf)|*.wmf|All File(*.*)|*.*");
    return s;
}

// The extension is compared with its leading dot and case-sensitively; callers pass LowerExtension
// results such as ".png".
bool IsPictureExtension(const QString& ext) {
    static const QStringList pictures{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".bmp"),
                                      QStringLiteral(".ico"), QStringLiteral(".emf"),  QStringLiteral(".wmf"),
                                      QStringLiteral(".gif"), QStringLiteral(".png")};
    return pictures.contains(ext);
}

// Both the slash and the backslash forms are accepted, without regard to letter case.
bool IsLinkValue(const QString& v) {
    return v.startsWith(QStringLiteral("link://document/"), Qt::CaseInsensitive) ||
           v.startsWith(QStringLiteral("link:\\\\document\\"), Qt::CaseInsensitive);
}

// Icons are cached for the life of the program, keyed by icon name; all folders share the key
// "/folder". A name the theme lacks, including an empty one, gets the generic file icon.
QIcon TypeIcon(const QString& iconName, bool folder) {
    static QHash<QString, QIcon> cache;
    const QString key = folder ? QStringLiteral("/folder") : iconName;
    auto it = cache.find(key);
    if (it != cache.end()) return *it;
    const QFileIconProvider provider;
    const QIcon fallback = provider.icon(folder ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File);
    return *cache.insert(key, folder ? fallback : QIcon::fromTheme(iconName, fallback));
}

// Rows sort by the value kept for their column: numbers as numbers (the size by its byte count), times
// as times, names without regard to letter case; folders stay above files.
class ListItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Folders and knowledge-base nodes come first in both directions. In descending order the view
    // sorts by other < this, so returning otherFolder keeps folders on top there too. A sort on
    // the size column uses the hidden byte column. When the two values are not both numbers or
    // both times, the column texts are compared without regard to case.
    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const bool descending = treeWidget() && treeWidget()->header()->sortIndicatorOrder() == Qt::DescendingOrder;
        const bool folder = data(0, RoleKind).toInt() == FsFolder || data(0, RoleKind).toInt() == KbNode;
        const bool otherFolder =
            other.data(0, RoleKind).toInt() == FsFolder || other.data(0, RoleKind).toInt() == KbNode;
        if (folder != otherFolder) return descending ? otherFolder : folder;
        const int c = column == TFrmOpenPiceture::ColSize ? int(TFrmOpenPiceture::ColBytes) : column;
        const QVariant a = data(c, RoleSort), b = other.data(c, RoleSort);
        if (a.typeId() == QMetaType::LongLong && b.typeId() == QMetaType::LongLong)
            return a.toLongLong() < b.toLongLong();
        if (a.typeId() == QMetaType::QDateTime && b.typeId() == QMetaType::QDateTime)
            return a.toDateTime() < b.toDateTime();
        return QString::compare(text(c), other.text(c), Qt::CaseInsensitive) < 0;
    }
};

// Times in the local zone, worked out only for the rows painted.
class LocalTimeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The stored time is converted to the local zone and short format only when a cell is painted;
    // other values get the default text.
    QString displayText(const QVariant& value, const QLocale& locale) const override {
        if (value.typeId() == QMetaType::QDateTime)
            return locale.toString(value.toDateTime().toLocalTime(), QLocale::ShortFormat);
        return QStyledItemDelegate::displayText(value, locale);
    }
};

// Message boxes are titled with the application name. exec calls QDialog::exec directly, which
// skips the dialog's own exec() and with it start(), so each entry point calls start() first.
ChooserAsk defaults() {
    ChooserAsk a;
    a.inform = [](QWidget* parent, const QString& text) {
        QMessageBox::information(parent, QApplication::applicationName(), text);
    };
    a.confirm = [](QWidget* parent, const QString& text) {
        return QMessageBox::question(parent, QApplication::applicationName(), text) == QMessageBox::Yes;
    };
    a.exec = [](TFrmOpenPiceture* d) { return d->QDialog::exec() == QDialog::Accepted; };
    return a;
}

// Starts at the home folder and changes when a file-system choice is accepted.
QString& LastFolder() {
    static QString folder = QDir::homePath();
    return folder;
}

QString NodeUrl(Database& db, const QString& nodeId) {
    return QStringLiteral("link://document") + GetChildName(db, nodeId);
}

} // namespace

// One chooser session for the whole program; a null db means no knowledge-base branch is offered.
ChooserKnowledgeBase& ChooserSession() {
    static ChooserKnowledgeBase session;
    return session;
}

ChooserAsk& ChooseAsk() {
    static ChooserAsk ask = defaults();
    return ask;
}

void ResetChooseAsk() {
    ChooseAsk() = defaults();
}

QString LastChooserFolder() {
    return LastFolder();
}

void SetLastChooserFolder(const QString& folder) {
    LastFolder() = folder;
}

// Builds the name row, a splitter with the folder tree and the list, and a path row that stays
// hidden until start() switches to folder mode. The preview pane is added by start().
TFrmOpenPiceture::TFrmOpenPiceture(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TFrmOpenPiceture"));
    if (parent) setFont(parent->window()->font());
    auto* top = new QVBoxLayout(this);

    pnlFile_ = new QWidget(this);
    auto* file = new QHBoxLayout(pnlFile_);
    file->setContentsMargins(0, 0, 0, 0);
    auto* lblName = new QLabel(GetString(40241), pnlFile_);
    edtFileName_ = new QLineEdit(pnlFile_);
    edtFileName_->setObjectName(QStringLiteral("edtFileName"));
    SetAccessibleCaption(edtFileName_, GetString(40241));
    lblName->setBuddy(edtFileName_);
    auto* lblType = new QLabel(GetString(40244), pnlFile_);
    cbxFileType_ = new QComboBox(pnlFile_);
    cbxFileType_->setObjectName(QStringLiteral("cbxFileType"));
    SetAccessibleCaption(cbxFileType_, GetString(40244));
    lblType->setBuddy(cbxFileType_);
    btnOk_ = new QPushButton(GetString(43002), pnlFile_);
    btnOk_->setObjectName(QStringLiteral("btnOk"));
    btnCancel_ = new QPushButton(GetString(43003), pnlFile_);
    btnCancel_->setObjectName(QStringLiteral("btnCancel"));
    SetAccessibleCaption(btnCancel_, GetString(43003));
    // Neither button is an auto-default, so Enter in the name field never presses OK by itself;
    // the event filter takes Enter instead.
    for (QPushButton* b : {btnOk_, btnCancel_})
        b->setAutoDefault(false);
    file->addWidget(lblName);
    file->addWidget(edtFileName_, 2);
    file->addWidget(lblType);
    file->addWidget(cbxFileType_, 1);
    file->addWidget(btnOk_);
    file->addWidget(btnCancel_);
    top->addWidget(pnlFile_);

    split_ = new QSplitter(Qt::Horizontal, this);
    tvFolder_ = new QTreeWidget(split_);
    tvFolder_->setObjectName(QStringLiteral("TvFolder"));
    tvFolder_->setAccessibleName(GetString(kFoldersText));
    tvFolder_->setHeaderHidden(true);
    tvFolder_->setColumnCount(1);
    tvList_ = new QTreeWidget(split_);
    tvList_->setObjectName(QStringLiteral("TvList"));
    tvList_->setAccessibleName(GetString(kFilesText));
    tvList_->setRootIsDecorated(false);
    // Every row is one line high: the view need not measure 10,000 rows to lay them out.
    tvList_->setUniformRowHeights(true);
    tvList_->setColumnCount(ColumnCount);
    // The size column and the hidden byte-count column share one caption.
    tvList_->setHeaderLabels({GetString(40241), GetString(40242), GetString(40243), GetString(40243), GetString(40244),
                              GetString(40214), GetString(40213)});
    tvList_->setColumnHidden(ColBytes, true);
    for (int c : {int(ColModified), int(ColCreated)})
        tvList_->setItemDelegateForColumn(c, new LocalTimeDelegate(tvList_));
    tvList_->header()->setSectionsClickable(true);
    tvList_->header()->setSortIndicatorShown(true);
    // One width per column, in column order; the array holds exactly ColumnCount entries.
    const int widths[ColumnCount] = {200, 70, 100, 50, 150, 120, 120};
    for (int c = 0; c < ColumnCount; ++c)
        tvList_->setColumnWidth(c, widths[c]);
    // Index 1 is the list, which takes most of the extra width.
    split_->setStretchFactor(1, 3);
    top->addWidget(split_, 1);

    pnlPath_ = new QWidget(this);
    auto* path = new QHBoxLayout(pnlPath_);
    path->setContentsMargins(0, 0, 0, 0);
    auto* lblPath = new QLabel(GetString(40704), pnlPath_);
    edtPath_ = new QLineEdit(pnlPath_);
    edtPath_->setObjectName(QStringLiteral("edtpath"));
    edtPath_->setReadOnly(true);
    SetAccessibleCaption(edtPath_, GetString(40704));
    lblPath->setBuddy(edtPath_);
    btnPathOk_ = new QPushButton(GetString(43002), pnlPath_);
    btnPathOk_->setObjectName(QStringLiteral("btnPathOk"));
    SetAccessibleCaption(btnPathOk_, GetString(43002));
    auto* pathCancel = new QPushButton(GetString(43003), pnlPath_);
    SetAccessibleCaption(pathCancel, GetString(43003));
    path->addWidget(lblPath);
    path->addWidget(edtPath_, 1);
    path->addWidget(btnPathOk_);
    path->addWidget(pathCancel);
    top->addWidget(pnlPath_);
    pnlPath_->hide();

    // The filter tells real typing apart from text that the code sets.
    edtFileName_->installEventFilter(this);
    connect(btnOk_, &QPushButton::clicked, this, &TFrmOpenPiceture::okClicked);
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnPathOk_, &QPushButton::clicked, this, &TFrmOpenPiceture::pathOkClicked);
    connect(pathCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Leaving the field resolves the name only when it was typed since the last choice.
    connect(edtFileName_, &QLineEdit::editingFinished, this, [this] {
        if (typed_) resolveTyped();
    });
    // A combo index is also a filters_ index, because addFilter fills both in step.
    connect(cbxFileType_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= filters_.size()) return;
        mask_ = filters_[index].second;
        fillList();
    });
    connect(tvFolder_, &QTreeWidget::itemExpanded, this, &TFrmOpenPiceture::expandItem);
    connect(tvFolder_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { folderSelected(item); });
    connect(tvList_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { listItemChosen(item); });
    // A click on the row that is already current takes it again (after a typed name, say).
    connect(tvList_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { listItemChosen(item); });
    connect(tvList_, &QTreeWidget::itemActivated, this, &TFrmOpenPiceture::listItemActivated);
    connect(tvList_->header(), &QHeaderView::sectionClicked, this, &TFrmOpenPiceture::sortByColumn);
    resize(760, 480);
}

TFrmOpenPiceture::~TFrmOpenPiceture() = default;

Database* TFrmOpenPiceture::db() const {
    return ChooserSession().db;
}

// Appends each parsed pair to filters_ and to the combo together, so their indexes stay aligned.
// At most 8 entries show at once in the dropdown.
void TFrmOpenPiceture::addFilter(const QString& filterString) {
    for (const FileFilter& f : ParseFilterString(filterString)) {
        filters_.push_back({f.description, f.mask});
        cbxFileType_->addItem(f.description);
    }
    // The clamp keeps the count between 1 and 8 even before any filter exists.
    cbxFileType_->setMaxVisibleItems(std::clamp(int(filters_.size()), 1, 8));
}

// Runs once; started_ turns later calls, e.g. from exec(), into no-ops. The order matters: the
// filters exist before the mask is taken, the preview exists before the start value is located and
// previewed, and the roots exist before locate() walks them.
void TFrmOpenPiceture::start() {
    if (started_) return;
    started_ = true;
    if (pictureMode_) {
        addFilter(PictureFilterOne());
        addFilter(PictureFilterTwo());
    }
    // A dialog given no filter gets an all-files one, so filters_.front() always has an entry.
    if (filters_.isEmpty()) addFilter(GetString(40329) + QStringLiteral("(*.*)|*.*"));
    cbxFileType_->setCurrentIndex(0);
    mask_ = filters_.front().second;
    if (!db()) kbBranch_ = false;

    // A title that was set wins; otherwise the title depends on the mode.
    setWindowTitle(!title_.isEmpty() ? title_ : mode_ == SaveMode ? GetString(40022) : GetString(40538));
    const QString okText = mode_ == SaveMode ? GetString(40022) : GetString(43002);
    btnOk_->setText(okText);
    SetAccessibleCaption(btnOk_, okText);
    if (pictureMode_ && mode_ != FolderMode) {
        // The preview appears only in picture mode and never in folder mode; it becomes the
        // splitter's third pane.
        preview_ = new QWebEngineView(split_);
        preview_->setObjectName(QStringLiteral("wbImagePreview"));
        preview_->setAccessibleName(GetString(41485));
        preview_->setContextMenuPolicy(Qt::NoContextMenu);
        // The page only shows the picture: no script of any kind runs in it.
        preview_->page()->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        connect(preview_, &QWebEngineView::loadFinished, this, &TFrmOpenPiceture::previewLoaded);
        split_->setStretchFactor(2, 2);
        split_->setSizes({200, 360, 260});
    }
    if (mode_ == FolderMode) {
        pnlFile_->hide();
        tvList_->hide();
        pnlPath_->show();
        btnPathOk_->setDefault(true);
        resize(350, 350);
    }
    if (multi_) tvList_->setSelectionMode(QAbstractItemView::ExtendedSelection);

    // Without a start folder, the knowledge-base branch starts at the current node (or at the root
    // "0" when there is none); otherwise it starts at the last folder.
    if (startFolder_.isEmpty()) {
        if (kbBranch_) {
            const QString node = ChooserSession().currentNode ? ChooserSession().currentNode() : QString();
            startFolder_ = NodeUrl(*db(), node.isEmpty() ? QStringLiteral("0") : node);
        } else {
            startFolder_ = LastFolder();
        }
    }

    // The roots show an expand arrow before anything is read; their children come from expandItem.
    fsRoot_ = addFolderItem(nullptr, QStringLiteral("/"), Branch::FileSystem, QStringLiteral("/"), true);
    homeRoot_ = addFolderItem(nullptr, QDir::homePath(), Branch::FileSystem, QDir::homePath(), true);
    if (kbBranch_) {
        kbRoot_ = addFolderItem(nullptr, ChooserSession().name, Branch::KnowledgeBase, QStringLiteral("0"), true);
        kbRoot_->setIcon(0, QApplication::windowIcon().isNull() ? TypeIcon({}, true) : QApplication::windowIcon());
    }

    // A start value is located in the tree. The name field then shows the attachment's file name
    // for a located cid value, the last path part for any other located value, and the value as
    // given when it could not be located.
    const QString value = chosen_.trimmed();
    const bool located = locate(value.isEmpty() ? startFolder_ : value);
    if (!value.isEmpty()) {
        if (value.startsWith(QStringView(kCidPrefix), Qt::CaseInsensitive) && located && db())
            edtFileName_->setText(GetAttachmentFileName(*db(), value.mid(QStringView(kCidPrefix).size())));
        else
            edtFileName_->setText(located ? LastPathPart(value) : value);
        extension_ = LowerExtension(edtFileName_->text());
        refreshPreview();
    }
    if (mode_ == FolderMode)
        tvFolder_->setFocus();
    else
        edtFileName_->setFocus();
    // The text set above is not the user's typing, so OK must not resolve it again.
    typed_ = false;
}

// Makes sure start() has run even when exec() is called directly.
int TFrmOpenPiceture::exec() {
    start();
    return QDialog::exec();
}

// expandable shows an arrow before any child is read, so that the first expansion can load them.
QTreeWidgetItem* TFrmOpenPiceture::addFolderItem(QTreeWidgetItem* parent, const QString& caption, Branch branch,
                                                 const QString& key, bool expandable) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvFolder_);
    item->setText(0, caption);
    item->setData(0, RoleBranch, int(branch));
    item->setData(0, RoleKey, key);
    item->setIcon(0, TypeIcon({}, true));
    item->setChildIndicatorPolicy(expandable ? QTreeWidgetItem::ShowIndicator
                                             : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    return item;
}

// Reads an item's children once, on demand. A file-system item is marked loaded before it is read.
// A knowledge-base item needs a database and, when locked, its password; only then is it marked
// and read.
void TFrmOpenPiceture::expandItem(QTreeWidgetItem* item) {
    if (!item || item->data(0, RoleLoaded).toBool()) return;
    const QString key = item->data(0, RoleKey).toString();
    if (Branch(item->data(0, RoleBranch).toInt()) == Branch::FileSystem) {
        item->setData(0, RoleLoaded, true);
        // Children are read one level at a time: a link that leads back up is just another folder.
        for (const FolderEntry& e : ListSubfolders(key))
            addFolderItem(item, e.name, Branch::FileSystem, e.path, true);
    } else {
        Database* d = db();
        if (!d) return;
        // The session's password callback is optional; without one, the prompt returns no password
        // and a locked node stays closed.
        const auto ask = ChooserSession().password;
        const PasswordPrompt prompt = [this, ask](const QString& title, const QString& text) {
            return ask ? ask(this, title, text) : std::nullopt;
        };
        // A refused password leaves the item unread, so expanding it again asks again.
        // Asked once a session, as the tree does; a refused password leaves the item unread.
        if (key != QStringLiteral("0") && IsDocumentLocked(*d, key) && !CheckDocumentPassword(*d, key, prompt)) {
            // Collapsed once the expansion has ended; the view ignores it from inside its signal.
            QTimer::singleShot(0, this, [this, key] {
                for (QTreeWidgetItem* i :
                     tvFolder_->findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive))
                    if (Branch(i->data(0, RoleBranch).toInt()) == Branch::KnowledgeBase &&
                        i->data(0, RoleKey).toString() == key && !i->data(0, RoleLoaded).toBool())
                        i->setExpanded(false);
            });
            return;
        }
        item->setData(0, RoleLoaded, true);
        // Documents and folders alike; mail inboxes are not listed.
        QList<FileListRow> children = ListFileRows(*d, key);
        // Captions sort ascending unless the session's sortNumber returns 1. stable_sort keeps
        // ListFileRows' order among equal captions.
        const bool descending = ChooserSession().sortNumber && ChooserSession().sortNumber() == 1;
        std::stable_sort(children.begin(), children.end(), [descending](const FileListRow& a, const FileListRow& b) {
            const int c = QString::compare(a.caption, b.caption, Qt::CaseInsensitive);
            return descending ? c > 0 : c < 0;
        });
        for (const FileListRow& n : children)
            addFolderItem(item, n.caption, Branch::KnowledgeBase, QString::number(n.id), n.hasChild == u"Y");
    }
    // An item that turned out to have no children loses its expand arrow.
    if (item->childCount() == 0) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

// Makes the item's branch and key current. The path field shows file-system folders only. For a
// locked node, a refused password clears the list, while the node still stays current.
void TFrmOpenPiceture::folderSelected(QTreeWidgetItem* item) {
    if (!item) return;
    branch_ = Branch(item->data(0, RoleBranch).toInt());
    currentFolder_ = item->data(0, RoleKey).toString();
    edtPath_->setText(branch_ == Branch::FileSystem ? currentFolder_ : QString());
    if (branch_ == Branch::KnowledgeBase && currentFolder_ != QStringLiteral("0") && db()) {
        // Its list shows the node's attachments: the same password as for its children.
        const auto ask = ChooserSession().password;
        const PasswordPrompt prompt = [this, ask](const QString& title, const QString& text) {
            return ask ? ask(this, title, text) : std::nullopt;
        };
        if (IsDocumentLocked(*db(), currentFolder_) && !CheckDocumentPassword(*db(), currentFolder_, prompt)) {
            tvList_->clear();
            return;
        }
        // Given now, the password also opens its children.
        if (!item->data(0, RoleLoaded).toBool()) expandItem(item);
    }
    if (mode_ != FolderMode) fillList();
}

// Hides the id and created columns outside the knowledge base. Rows are built apart from the view
// and added in one call, then the last chosen sort is applied again. In the knowledge base, every
// child node is listed whatever the mask, while attachments must match it.
void TFrmOpenPiceture::fillList() {
    tvList_->clear();
    const bool kb = branch_ == Branch::KnowledgeBase;
    tvList_->setColumnHidden(ColId, !kb);
    tvList_->setColumnHidden(ColCreated, !kb);
    // Nothing current, nothing listed: the list stays empty with its columns already set.
    if (currentFolder_.isEmpty()) return;
    QList<QTreeWidgetItem*> rows;
    auto row = [&](RowKind kind, const QString& key, const QString& name, const QString& id, qint64 bytes,
                   const QString& sizeText, const QString& type, const QIcon& icon, const QDateTime& modified,
                   const QDateTime& created) {
        auto* item = new ListItem;
        item->setText(ColName, name);
        item->setData(ColName, RoleKind, int(kind));
        item->setData(ColName, RoleRowKey, key);
        item->setIcon(ColName, icon);
        if (!id.isEmpty()) {
            item->setText(ColId, id);
            item->setData(ColId, RoleSort, id.toLongLong());
        }
        // The shown size text is for reading only. Sorting uses the byte count, so a row of 1,500
        // bytes sorts above one of 900 bytes in descending order whatever the two texts say.
        item->setText(ColSize, sizeText);
        item->setText(ColBytes, QString::number(bytes));
        item->setData(ColBytes, RoleSort, bytes);
        item->setText(ColType, type);
        // Times are shown as values: the view formats only the rows it paints.
        item->setData(ColModified, Qt::DisplayRole, modified);
        item->setData(ColModified, RoleSort, modified);
        if (created.isValid()) {
            item->setData(ColCreated, Qt::DisplayRole, created);
            item->setData(ColCreated, RoleSort, created);
        }
        rows.push_back(item);
    };
    if (!kb) {
        for (const FolderEntry& e : ListFolder(currentFolder_, mask_))
            row(e.folder ? FsFolder : FsFile, e.path, e.name, {}, e.size,
                e.folder ? QString() : AttachmentSizeText(e.size), e.typeName, TypeIcon(e.iconName, e.folder),
                e.modified, {});
    } else if (Database* d = db()) {
        for (const FileListRow& n : ListFileRows(*d, currentFolder_)) {
            row(KbNode, QString::number(n.id), n.caption, QString::number(n.id), n.fileSize, {}, {}, TypeIcon({}, true),
                n.modified, n.created);
            // A node whose read type is not "Y" shows its name in bold.
            if (n.readType != u"Y") {
                QFont bold = rows.back()->font(ColName);
                bold.setBold(true);
                rows.back()->setFont(ColName, bold);
            }
        }
        for (const AttachmentItem& a : FillAttachmentList(*d, currentFolder_)) {
            if (!MaskMatches(mask_, a.fileName)) continue;
            row(KbAttachment, QString::number(a.id), a.fileName, QString::number(a.id), a.size, a.sizeText, a.typeName,
                TypeIcon(a.iconName, false), a.lastTime, a.createTime);
        }
    }
    tvList_->addTopLevelItems(rows);
    // No sort is applied until sortColumn_ holds a column, i.e. until a header has been clicked.
    if (sortColumn_ >= 0) tvList_->sortItems(sortColumn_, sortOrder_);
}

// A click on the hidden byte column counts as the size column. A second click on the same column
// turns ascending into descending, and any other click starts ascending. For example, size, size,
// name gives ascending, descending, then name ascending.
void TFrmOpenPiceture::sortByColumn(int column) {
    if (column == ColBytes) column = ColSize;
    sortOrder_ = column == sortColumn_ && sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    sortColumn_ = column;
    tvList_->header()->setSortIndicator(column, sortOrder_);
    tvList_->sortItems(column, sortOrder_);
}

// Decides what the row makes chosen_: a file gives its path, an attachment the cid prefix plus its
// id, and a node its document address — but only when the mask lists everything or includes
// "*.htm". A folder row, or a node under any other mask, leaves the choice unchanged.
void TFrmOpenPiceture::listItemChosen(QTreeWidgetItem* item) {
    if (!item) return;
    const int kind = item->data(ColName, RoleKind).toInt();
    const QString key = item->data(ColName, RoleRowKey).toString();
    if (kind == FsFolder) return;
    if (kind == FsFile) {
        chosen_ = key;
    } else if (kind == KbAttachment) {
        chosen_ = QString::fromUtf16(kCidPrefix) + key;
    } else if (MaskListsAll(mask_) || mask_.contains(QStringLiteral("*.htm"), Qt::CaseInsensitive)) {
        // A document is linked by its address, which the link scheme reads as a document.
        if (!db()) return;
        chosen_ = DocumentUrlForNode(*db(), key);
    } else {
        return;
    }
    edtFileName_->setText(item->text(ColName));
    // A node always counts as ".htm", so it never gets a picture preview.
    extension_ = kind == KbNode ? QStringLiteral(".htm") : LowerExtension(item->text(ColName));
    typed_ = false;
    refreshPreview();
}

// Activating a node or a folder opens it in the tree; any other row is chosen and OK follows.
void TFrmOpenPiceture::listItemActivated(QTreeWidgetItem* item) {
    if (!item) return;
    const int kind = item->data(ColName, RoleKind).toInt();
    const QString key = item->data(ColName, RoleRowKey).toString();
    switch (kind) {
    case KbNode:
        selectNode(key);
        break;
    case FsFolder:
        // startFolder_ follows the opened folder, so relative names resolved by locate() use it.
        startFolder_ = key;
        selectFolder(key);
        break;
    default:
        listItemChosen(item);
        okClicked();
    }
}

// Focus entering the field clears typed_. Enter resolves a typed name and is swallowed. Any key
// other than navigation or a lone modifier marks the text as typed.
bool TFrmOpenPiceture::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edtFileName_) {
        if (event->type() == QEvent::FocusIn) {
            typed_ = false;
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                if (typed_) resolveTyped();
                typed_ = false;
                return true; // Enter takes the name; it does not close the dialog
            }
            const bool navigation = key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_End ||
                                    key == Qt::Key_Home || key == Qt::Key_Left || key == Qt::Key_Up ||
                                    key == Qt::Key_Right || key == Qt::Key_Down || key == Qt::Key_Tab ||
                                    key == Qt::Key_Backtab || key == Qt::Key_Shift || key == Qt::Key_Control ||
                                    key == Qt::Key_Alt;
            if (!navigation) typed_ = true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Resolves the field text in one of three ways. A full address containing "://" is taken as it is.
// A name that does not start with "/" in the knowledge base is appended to the current node's
// address; e.g. "a.png" under node 12 gives NodeUrl for 12 followed by "a.png". Anything else is
// resolved as a path against the current folder, or the last folder when none is current. The
// preview is refreshed only when the value changed, and the tree then moves to it.
void TFrmOpenPiceture::resolveTyped() {
    typed_ = false;
    const QString text = edtFileName_->text().trimmed();
    if (text.isEmpty()) return;
    QString value;
    if (IsAbsoluteChoice(text) && text.contains(QStringLiteral("://"))) {
        value = text;
    } else if (branch_ == Branch::KnowledgeBase && !text.startsWith(u'/') && db()) {
        value = NodeUrl(*db(), currentFolder_) + text;
    } else {
        value = ResolveTypedPath(text, currentFolder_.isEmpty() ? LastFolder() : currentFolder_);
    }
    extension_ = LowerExtension(value);
    if (value != chosen_) {
        chosen_ = value;
        refreshPreview();
    }
    if (!chosen_.isEmpty()) locate(chosen_);
}

void TFrmOpenPiceture::refreshPreview() {
    if (!preview_) return;
    QUrl url;
    QUrl base;
    if (IsPictureExtension(extension_)) {
        if (IsLinkValue(chosen_) && db()) {
            url = QUrl(EncodeLinkUrlForEngine(QString(chosen_).replace(u'\\', u'/')));
            base = QUrl(QStringLiteral("link://document/"));
        } else if (QFileInfo(chosen_).isFile()) {
            url = QUrl::fromLocalFile(chosen_);
            base = QUrl::fromLocalFile(QFileInfo(chosen_).absolutePath() + u'/');
        }
    }
    if (!url.isValid() || url.isEmpty()) {
        previewed_.clear();
        preview_->setUrl(QUrl(QStringLiteral("about:blank")));
        return;
    }
    // The address goes in percent-encoded and escaped: a quote or "<" in a name stays part of it.
    previewed_ = url.toString(QUrl::FullyEncoded);
    const QString html =
        QStringLiteral("<html>\n  <head>\n  <style>html,body{margin:0;height:100%;overflow:hidden}"
                       "body{display:flex;align-items:center;justify-content:center}"
                       "img{max-width:calc(100vw - 10px);max-height:calc(100vh - 10px)}</style>\n  </head>\n"
                       "  <body>\n<center><img src=\"%1\"></center>\n  </body>\n</html>")
            .arg(previewed_.toHtmlEscaped());
    preview_->setHtml(html, base);
}

// GetChildPath gives the ids from the root down, separated by "/", and the "0" step is skipped.
// Each step expands the current item and looks for the next id among its children; the walk stops
// at the first id not found. For example, "0/5/9" expands the root, finds 5, expands it and finds
// 9. The deepest item reached becomes current, and the result is true only if that is nodeId.
bool TFrmOpenPiceture::selectNode(const QString& nodeId) {
    if (!kbRoot_ || !db()) return false;
    const QString idPath = GetChildPath(*db(), nodeId);
    if (idPath.isEmpty()) return false;
    QTreeWidgetItem* at = kbRoot_;
    for (const QString& id : idPath.split(u'/', Qt::SkipEmptyParts)) {
        if (id == QStringLiteral("0")) continue;
        at->setExpanded(true);
        expandItem(at);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < at->childCount() && !next; ++i)
            if (at->child(i)->data(0, RoleKey).toString() == id) next = at->child(i);
        if (!next) break;
        at = next;
    }
    tvFolder_->setCurrentItem(at);
    tvFolder_->scrollToItem(at);
    return at->data(0, RoleKey).toString() == nodeId;
}

// Starts from the home root when the folder is the home folder or lies under it, otherwise from
// "/". Steps of FolderChain no longer than the home path are skipped, so under home the walk
// begins below it. A step that is not found stops the walk and collapses again an item the walk
// itself expanded. The result is true only when the folder itself was reached.
bool TFrmOpenPiceture::selectFolder(const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    const QString home = QDir::cleanPath(QDir::homePath());
    const bool underHome = clean == home || clean.startsWith(home + u'/');
    QTreeWidgetItem* at = underHome ? homeRoot_ : fsRoot_;
    const QStringList chain = FolderChain(clean);
    for (const QString& step : chain) {
        if (underHome && step.size() <= home.size()) continue;
        if (step == QStringLiteral("/")) continue;
        const bool wasExpanded = at->isExpanded();
        expandItem(at);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < at->childCount() && !next; ++i)
            if (at->child(i)->data(0, RoleKey).toString() == step) next = at->child(i);
        if (!next) {
            if (!wasExpanded) at->setExpanded(false);
            break;
        }
        at->setExpanded(true);
        at = next;
    }
    // currentItemChanged does not fire for the item already current, so that case calls
    // folderSelected directly.
    if (tvFolder_->currentItem() == at)
        folderSelected(at);
    else
        tvFolder_->setCurrentItem(at);
    tvFolder_->scrollToItem(at);
    return QDir::cleanPath(at->data(0, RoleKey).toString()) == clean;
}

// Makes the row with this key current; with no such row, nothing changes.
void TFrmOpenPiceture::selectListEntry(const QString& key) {
    for (int i = 0; i < tvList_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tvList_->topLevelItem(i);
        if (item->data(ColName, RoleRowKey).toString() == key) {
            tvList_->setCurrentItem(item);
            tvList_->scrollToItem(item);
            return;
        }
    }
}

// Accepts file: URLs, link values (in the cid form or the name-path form) and plain paths; any
// other address with "://" fails. Link values fail without a knowledge-base branch.
bool TFrmOpenPiceture::locate(const QString& given) {
    QString value = given.trimmed();
    if (value.isEmpty()) return false;
    if (value.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) value = LocalPathOf(value);
    if (IsLinkValue(value)) {
        if (!kbBranch_ || !db()) return false;
        value.replace(u'\\', u'/');
        value = DecodeLinkUrl(value);
        if (value.startsWith(QStringView(kCidPrefix), Qt::CaseInsensitive)) {
            const QString id = value.mid(QStringView(kCidPrefix).size());
            const QString node = GetAttachmentNodeId(*db(), id);
            if (node.isEmpty() || !selectNode(node)) return false;
            selectListEntry(id);
            return true;
        }
        // "link://document" + name path; the part after the last "/" names a file or a document.
        const QString rest = value.mid(int(QStringLiteral("link://document").size()));
        const QString namePath = rest.left(rest.lastIndexOf(u'/') + 1);
        const QString node = namePath == QStringLiteral("/") ? QStringLiteral("0") : FindNodeByName(*db(), namePath);
        // FindNodeByName's "0" for a path other than "/" means no node was found.
        if (node == QStringLiteral("0") && namePath != QStringLiteral("/")) return false;
        if (node == QStringLiteral("0")) {
            tvFolder_->setCurrentItem(kbRoot_);
            return true;
        }
        return selectNode(node);
    }
    if (value.contains(QStringLiteral("://"))) return false;
    const QString path =
        ResolveTypedPath(value, startFolder_.isEmpty() || IsLinkValue(startFolder_) ? LastFolder() : startFolder_);
    const QFileInfo info(path);
    const QString folder = info.isDir() ? path : info.absolutePath();
    // When the folder is already shown, only the entry is selected and the tree is not walked
    // again.
    if (branch_ == Branch::FileSystem && QDir::cleanPath(folder) == QDir::cleanPath(currentFolder_)) {
        if (!info.isDir()) selectListEntry(info.filePath());
        return true;
    }
    // For a file, its folder becomes the start folder, so later relative names resolve there.
    if (!info.isDir()) startFolder_ = folder;
    const bool found = selectFolder(folder);
    if (found && !info.isDir()) selectListEntry(info.filePath());
    return found;
}

// Folder mode goes to the path OK. Otherwise an empty name is refused with a message, a pending
// typed name is resolved, and the mask's extension is applied. Knowledge-base choices and link
// values are accepted without any file check. A folder is opened instead. An existing file or link
// is accepted, in save mode after an optional replace question. A missing file is accepted only in
// save mode; in open mode the user is told.
void TFrmOpenPiceture::okClicked() {
    if (mode_ == FolderMode) {
        pathOkClicked();
        return;
    }
    if (edtFileName_->text().trimmed().isEmpty()) {
        ChooseAsk().inform(this, GetString(41310));
        return;
    }
    // An empty chosen_ is resolved too, e.g. when the field was filled without a keypress.
    if (typed_ || chosen_.isEmpty()) resolveTyped();
    chosen_ = WithMaskExtension(chosen_, mask_);
    if (branch_ == Branch::KnowledgeBase || IsLinkValue(chosen_)) {
        accept();
        return;
    }
    const QFileInfo info(chosen_);
    if (info.isDir()) {
        // A folder typed as a name is opened, not taken.
        locate(chosen_);
        edtFileName_->clear();
        return;
    }
    if (info.exists() || info.isSymLink()) {
        if (mode_ == SaveMode && askReplace_ &&
            !ChooseAsk().confirm(this, GetString(41482).replace(QStringLiteral("%s"), chosen_)))
            return;
        LastFolder() = info.absolutePath();
        accept();
        return;
    }
    if (mode_ == SaveMode) {
        LastFolder() = info.absolutePath();
        accept();
        return;
    }
    ChooseAsk().inform(this, GetString(41311).replace(QStringLiteral("%s"), chosen_));
}

// Takes only a file-system folder; the path field holds that folder, as folderSelected set it.
void TFrmOpenPiceture::pathOkClicked() {
    if (branch_ != Branch::FileSystem || currentFolder_.isEmpty()) return;
    LastFolder() = currentFolder_;
    chosen_ = edtPath_->text();
    accept();
}

// Only file-system rows are returned; knowledge-base rows in the selection are left out.
QList<TFrmOpenPiceture::Entry> TFrmOpenPiceture::selectedEntries() const {
    QList<Entry> out;
    for (QTreeWidgetItem* item : tvList_->selectedItems()) {
        const int kind = item->data(ColName, RoleKind).toInt();
        if (kind == FsFolder || kind == FsFile)
            out.push_back({item->data(ColName, RoleRowKey).toString(), kind == FsFolder});
    }
    return out;
}

// --- Entry points ------------------------------------------------------------------------------------

QString ChoosePicture(QWidget* parent, const QString& start, const QString& title) {
    // The chosen value, or an empty string when the dialog is cancelled.
    TFrmOpenPiceture d(parent);
    d.setTitle(title);
    d.setPictureMode(true);
    d.setStartFile(start);
    d.start();
    return ChooseAsk().exec(&d) ? d.chosenValue() : QString();
}

// A file-system-only folder chooser; it returns the chosen path, or empty on cancel.
QString ChooseFolder(QWidget* parent, const QString& title, const QString& startFolder) {
    TFrmOpenPiceture d(parent);
    d.setTitle(title);
    d.setMode(TFrmOpenPiceture::FolderMode);
    d.setKnowledgeBaseBranch(false);
    d.setStartFolder(startFolder);
    d.start();
    return ChooseAsk().exec(&d) ? d.chosenValue() : QString();
}

// Without a filter the dialog offers all files; it returns the chosen path, or empty on cancel.
QString ChooseSaveFile(QWidget* parent, const QString& startPath, const QString& title, const QString& filter) {
    TFrmOpenPiceture d(parent);
    d.setTitle(title);
    d.setMode(TFrmOpenPiceture::SaveMode);
    d.addFilter(filter.isEmpty() ? GetString(40329) + QStringLiteral("(*.*)|*.*") : filter);
    d.setKnowledgeBaseBranch(false);
    d.setStartFile(startPath);
    d.start();
    return ChooseAsk().exec(&d) ? d.chosenValue() : QString();
}

// The knowledge-base branch is offered only when knowledgeBase is true and a database is open.
QString ChooseOpenFile(QWidget* parent, const QString& title, const QString& start, const QString& filter,
                       bool knowledgeBase) {
    TFrmOpenPiceture d(parent);
    d.setTitle(title);
    if (!filter.isEmpty()) d.addFilter(filter);
    d.setKnowledgeBaseBranch(knowledgeBase);
    d.setStartFile(start);
    d.start();
    return ChooseAsk().exec(&d) ? d.chosenValue() : QString();
}

// Returns the selected files and drops selected folders. When nothing usable was selected, e.g.
// after a typed name, the single chosen value is returned instead.
QStringList ChooseOpenFiles(QWidget* parent, const QString& title, const QString& startFolder, const QString& filter) {
    TFrmOpenPiceture d(parent);
    d.setTitle(title);
    if (!filter.isEmpty()) d.addFilter(filter);
    d.setKnowledgeBaseBranch(false);
    d.setMultiSelection(true);
    d.setStartFolder(startFolder);
    d.start();
    if (!ChooseAsk().exec(&d)) return {};
    QStringList out;
    for (const TFrmOpenPiceture::Entry& e : d.selectedEntries())
        if (!e.folder) out << e.path;
    if (out.isEmpty() && !d.chosenValue().isEmpty()) out << d.chosenValue();
    return out;
}

} // namespace zel
