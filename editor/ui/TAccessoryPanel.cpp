/*
 * Shows the attachments of the current tree node in a sortable list, with commands to attach
 * files, save copies, delete and rename them. Rows that name a picture are shown in a preview page
 * beside the list. fill rebuilds every row from the store, and each row keeps the attachment id in
 * the name column's UserRole, which is the key for every lookup. The busy_ flag blocks a second
 * attach or delete while one runs and stops the preview from reloading in the middle. File and
 * folder choosers come from the replaceable AccAsk hooks. AttachAccessories places the panel and
 * connects it to the session and tree signals.
 */
#include "editor/ui/TAccessoryPanel.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QSaveFile>
#include <QSet>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <memory>

#include "base/Strings.h"
#include "editor/ui/TDocumentPane.h"
#include "exchange/ui/TFrmOpenPiceture.h"
#include "platform/Paths.h"
#include "platform/TempFolder.h"
#include "shell/ui/AccessibleItemView.h"
#include "shell/ui/Captions.h"
#include "shell/ui/TFrmMain.h"
#include "shell/ui/TFrmWait.h"
#include "store/Content.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TreeAsk.h"
#include "tree/ui/TvMain.h"

namespace zel {

namespace {

// Fills the three chooser hooks. Each one starts in the folder the last chooser used.
AccessoryAsk defaults() {
    AccessoryAsk a;
    a.chooseFiles = [](QWidget* parent) { return ChooseOpenFiles(parent, GetString(41164), LastChooserFolder()); };
    // The panel asks about an existing file itself, right before it writes, for every way of choosing one.
    a.chooseSaveFile = [](QWidget* parent, const QString& suggested) {
        TFrmOpenPiceture d(parent);
        d.setTitle(GetString(46163));
        d.setMode(TFrmOpenPiceture::SaveMode);
        d.addFilter(GetString(40329) + QStringLiteral("(*.*)|*.*"));
        d.setKnowledgeBaseBranch(false);
        d.setAskBeforeReplacing(false);
        d.setStartFile(QDir(LastChooserFolder()).filePath(suggested));
        d.start();
        // A cancelled dialog gives an empty string, which every caller treats as "do nothing".
        return ChooseAsk().exec(&d) ? d.chosenValue() : QString();
    };
    a.chooseFolder = [](QWidget* parent) { return ChooseFolder(parent, GetString(40325), LastChooserFolder()); };
    return a;
}

// Extensions the preview shows.
bool IsPreviewed(const QString& fileName) {
    static const QStringList kPictures = {QStringLiteral("jpg"),  QStringLiteral("bmp"), QStringLiteral("gif"),
                                          QStringLiteral("jpeg"), QStringLiteral("ico"), QStringLiteral("emf"),
                                          QStringLiteral("wmf")};
    // Only the text after the last dot counts, compared in lower case. "a.b.JPG" matches, while a
    // name with no dot, or one ending in a dot, never does.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot >= 0 && kPictures.contains(fileName.mid(dot + 1).toLower());
}

QString WithName(int ident, const QString& name) {
    // Puts the name in place of every "%s" in the localized text.
    return GetString(ident).replace(QStringLiteral("%s"), name);
}

// Rows sort by the kind of their column: numbers and dates by value, the size text by the byte count.
class AccessoryItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        // Outside a tree widget the comparison falls back to column 0.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        switch (column) {
        case TAccessoryPanel::ColId:
        case TAccessoryPanel::ColBytes:
        case TAccessoryPanel::ColSize: {
            // The size column sorts by the hidden byte count, so the display text of the size
            // never decides the order.
            const int c = column == TAccessoryPanel::ColId ? TAccessoryPanel::ColId : TAccessoryPanel::ColBytes;
            return data(c, Qt::UserRole).toLongLong() < other.data(c, Qt::UserRole).toLongLong();
        }
        case TAccessoryPanel::ColModified:
        case TAccessoryPanel::ColCreated:
            return data(column, Qt::UserRole).toDateTime() < other.data(column, Qt::UserRole).toDateTime();
        default:
            // Other columns compare their case-folded text in locale order.
            return QString::localeAwareCompare(text(column).toCaseFolded(), other.text(column).toCaseFolded()) < 0;
        }
    }
};

// The in-place editor of the name column hands the new name to the panel, which stores it or refuses it.
class RenameDelegate : public QStyledItemDelegate {
public:
    RenameDelegate(TAccessoryPanel* panel) : QStyledItemDelegate(panel), panel_(panel) {}
    // The editor's text is never written to the model. Only renameRow changes the row, so a
    // refused name leaves the old text in place.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        auto* edit = qobject_cast<QLineEdit*>(editor);
        if (!edit) return;
        // The delegate only has a model index, so it finds the tree item through the attachment
        // id.
        const qint64 id = index.siblingAtColumn(TAccessoryPanel::ColName).data(Qt::UserRole).toLongLong();
        QTreeWidget* list = panel_->list();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list->topLevelItem(i);
            if (item->data(TAccessoryPanel::ColName, Qt::UserRole).toLongLong() == id) {
                panel_->renameRow(item, edit->text());
                return;
            }
        }
    }

private:
    TAccessoryPanel* panel_;
};

// Rows dragged out of the list are file copies: other programs and the file manager take the files.
// A copy only; the drag never removes a row.
class AccessoryList : public AccessibleTreeWidget {
public:
    AccessoryList(TAccessoryPanel* panel, QWidget* parent) : AccessibleTreeWidget(parent), panel_(panel) {}

protected:
    QStringList mimeTypes() const override { return {QStringLiteral("text/uri-list")}; }
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override { return panel_->dragData(items); }
    // Replaces the default drag so that the drop can only be a copy, built from the current
    // selection.
    void startDrag(Qt::DropActions) override {
        QMimeData* data = panel_->dragData(selectedItems());
        if (!data) return;
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction, Qt::CopyAction);
    }

private:
    TAccessoryPanel* panel_;
};

QIcon TypeIcon(const QString& iconName) {
    // Icons are cached by theme name for the whole run. A name the theme lacks gets the generic
    // file icon, which is created only once.
    static QHash<QString, QIcon> cache;
    auto it = cache.find(iconName);
    if (it != cache.end()) return *it;
    static const QIcon fallback = QFileIconProvider().icon(QAbstractFileIconProvider::File);
    return *cache.insert(iconName, QIcon::fromTheme(iconName, fallback));
}

void SetItem(QTreeWidgetItem* item, const AttachmentItem& a) {
    const QLocale locale;
    item->setText(TAccessoryPanel::ColName, a.fileName);
    // The id stored here is the key that itemFor, renaming, deleting and dragging all use.
    item->setData(TAccessoryPanel::ColName, Qt::UserRole, a.id);
    item->setText(TAccessoryPanel::ColId, QString::number(a.id));
    item->setData(TAccessoryPanel::ColId, Qt::UserRole, a.id);
    item->setText(TAccessoryPanel::ColBytes, QString::number(a.size));
    // The byte count on the hidden column also sorts the size column.
    item->setData(TAccessoryPanel::ColBytes, Qt::UserRole, a.size);
    item->setText(TAccessoryPanel::ColSize, a.sizeText);
    item->setText(TAccessoryPanel::ColType, a.typeName);
    item->setText(TAccessoryPanel::ColModified, locale.toString(a.lastTime, QLocale::ShortFormat));
    item->setData(TAccessoryPanel::ColModified, Qt::UserRole, a.lastTime);
    item->setText(TAccessoryPanel::ColCreated, locale.toString(a.createTime, QLocale::ShortFormat));
    item->setData(TAccessoryPanel::ColCreated, Qt::UserRole, a.createTime);
    item->setIcon(TAccessoryPanel::ColName, TypeIcon(a.iconName));
    // The editable flag alone opens no editor, because the list has no edit triggers. Only
    // startRename starts one.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
}

// The wait window of a command over several entries, shown only for more than two.
std::unique_ptr<TFrmWait> WaitFor(QWidget* parent, int entries, int titleIdent, int textIdent) {
    // One or two entries get no window. Callers test the pointer before each use.
    if (entries <= 2) return nullptr;
    auto wait = std::make_unique<TFrmWait>(parent);
    if (titleIdent) wait->setWindowTitle(GetString(titleIdent));
    wait->setText(GetString(textIdent));
    wait->setMaximum(entries);
    wait->allowCancel();
    wait->show();
    return wait;
}

} // namespace

void OpenAttachmentCopy(QWidget* window, AttachmentRead state, const QByteArray& bytes, const QString& name) {
    if (state != AttachmentRead::Found) {
        // Locked and Damaged each have their own message. Every other state shares a third one.
        const int ident = state == AttachmentRead::Locked ? 41422 : state == AttachmentRead::Damaged ? 41421 : 41003;
        DocAsk().inform(window, GetString(ident));
        return;
    }
    // A folder of its own keeps the attachment's name (the desktop picks the program by it) even when
    // the same name is opened twice.
    const QString dir = CreateTempSubfolder(QStringLiteral("open_"));
    const QString file = SafeAttachmentFileName(name);
    QFile f;
    // A short write or a failed flush counts as failure. The half-made folder is removed and the
    // message names the path that was tried.
    if (dir.isEmpty() || !CreateFileInTempSubfolder(dir, file, f) || f.write(bytes) != bytes.size() || !f.flush()) {
        f.close();
        if (!dir.isEmpty()) RemoveTempEntry(dir);
        DocAsk().inform(window, GetString(41502).replace(QStringLiteral("%s"), dir + file));
        return;
    }
    // The file is closed before the desktop opens it.
    f.close();
    DocAsk().openExternal(QUrl::fromLocalFile(dir + file));
}

AccessoryAsk& AccAsk() {
    // Built from defaults on first use. Callers may replace single hooks, and ResetAccAsk puts all
    // three back.
    static AccessoryAsk ask = defaults();
    return ask;
}

void ResetAccAsk() {
    AccAsk() = defaults();
}

TAccessoryPanel::TAccessoryPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pnlAccessories"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* buttons = new QHBoxLayout;
    // Each button gets an object name and an accessible name taken from its caption.
    const auto button = [&](const char16_t* name, int ident) {
        auto* b = new QPushButton(GetString(ident), this);
        b->setObjectName(QString::fromUtf16(name));
        b->setAccessibleName(PlainCaption(b->text()));
        buttons->addWidget(b);
        return b;
    };
    btnAttach_ = button(u"btnAttach", 41164);
    btnSaveas_ = button(u"btnSaveas", 46163);
    btnDelete_ = button(u"btndeleteAttach", 46044);
    btnRename_ = button(u"btnRenameAttach", 46165);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setObjectName(QStringLiteral("SpPreview"));
    list_ = new AccessoryList(this, split_);
    list_->setDragEnabled(true);
    list_->setDragDropMode(QAbstractItemView::DragOnly);
    list_->setDefaultDropAction(Qt::CopyAction);
    list_->setObjectName(QStringLiteral("lvAccessories"));
    list_->setAccessibleName(GetString(40206));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Renaming opens only through startRename, so neither a double-click nor typing starts an
    // editor.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setItemDelegateForColumn(ColName, new RenameDelegate(this));
    list_->setColumnCount(ColumnCount);
    // One header ident and one width per column, in column order. The third and fourth headers
    // share an ident.
    const int headerIdents[] = {40241, 41480, 40243, 40243, 40244, 40214, 40213};
    const int widths[] = {200, 80, 50, 100, 120, 120, 120};
    QStringList headers;
    for (int ident : headerIdents)
        headers << GetString(ident);
    list_->setHeaderLabels(headers);
    for (int c = 0; c < ColumnCount; ++c)
        list_->setColumnWidth(c, widths[c]);
    // This column only carries the byte count used for sorting.
    list_->setColumnHidden(ColBytes, true);
    list_->header()->setSectionsClickable(true);
    // The view's own sorting stays off. Header clicks go to sortByColumn, which tracks the column
    // and order itself.
    list_->header()->setSortIndicatorShown(false);
    split_->addWidget(list_);

    pnlPreview_ = new QWidget(split_);
    pnlPreview_->setObjectName(QStringLiteral("pnlPreview"));
    pnlPreview_->setAccessibleName(GetString(41485));
    auto* previewLayout = new QVBoxLayout(pnlPreview_);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    preview_ = new QWebEngineView(pnlPreview_);
    preview_->setObjectName(QStringLiteral("wbImagePreview"));
    preview_->setAccessibleName(GetString(41485));
    preview_->setContextMenuPolicy(Qt::NoContextMenu);
    // The preview page is ours and shows one picture: no script of any page runs in it.
    preview_->page()->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    previewLayout->addWidget(preview_);
    split_->addWidget(pnlPreview_);
    split_->setStretchFactor(0, 3);
    split_->setStretchFactor(1, 1);
    // The preview stays hidden until a picture row becomes current.
    pnlPreview_->hide();
    layout->addWidget(split_, 1);

    connect(btnAttach_, &QPushButton::clicked, this, &TAccessoryPanel::attachFile);
    connect(btnSaveas_, &QPushButton::clicked, this, &TAccessoryPanel::saveAs);
    connect(btnDelete_, &QPushButton::clicked, this, &TAccessoryPanel::deleteSelected);
    connect(btnRename_, &QPushButton::clicked, this, &TAccessoryPanel::startRename);
    // openFocused works on the current item, so the clicked row is made current first.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        list_->setCurrentItem(item);
        openFocused();
    });
    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) { previewRow(current); });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &TAccessoryPanel::updateButtons);
    connect(list_->header(), &QHeaderView::sectionClicked, this, &TAccessoryPanel::sortByColumn);
    connect(preview_, &QWebEngineView::loadFinished, this, &TAccessoryPanel::previewLoaded);
    // Nothing is enabled until a database and a node arrive.
    updateButtons();
}

void TAccessoryPanel::registerCaptions(Captions& captions) {
    captions.text(btnAttach_, 41164);
    captions.text(btnSaveas_, 46163);
    captions.text(btnDelete_, 46044);
    captions.text(btnRename_, 46165);
    // Uses the same idents as the constructor, so a change of language captions the buttons and
    // headers again.
    const int headerIdents[] = {40241, 41480, 40243, 40243, 40244, 40214, 40213};
    for (int c = 0; c < ColumnCount; ++c)
        captions.header(list_, c, headerIdents[c]);
}

void TAccessoryPanel::updateButtons() {
    // Attaching needs a database and a node id above 0. Saving and deleting also need a selection,
    // and renaming needs a current row as well.
    const bool node = db_ && nodeId_.toLongLong() > 0;
    const bool rows = node && !list_->selectedItems().isEmpty();
    btnAttach_->setEnabled(node);
    btnSaveas_->setEnabled(rows);
    btnDelete_->setEnabled(rows);
    btnRename_->setEnabled(rows && list_->currentItem());
}

// Clears the list and the preview, then reads the node's rows from the store. A node id of 0 or
// below leaves the list empty, which is how a session close empties the panel.
void TAccessoryPanel::fill(const QString& nodeId) {
    nodeId_ = nodeId;
    list_->clear();
    previewRow(nullptr);
    if (db_ && nodeId.toLongLong() > 0) {
        QList<QTreeWidgetItem*> items;
        const QList<AttachmentItem> rows = FillAttachmentList(*db_, nodeId);
        items.reserve(rows.size());
        for (const AttachmentItem& a : rows) {
            auto* item = new AccessoryItem;
            SetItem(item, a);
            items << item;
        }
        list_->addTopLevelItems(items);
        // The last chosen sort is applied again, so a refill keeps the user's order.
        if (sortColumn_ >= 0) list_->sortItems(sortColumn_, sortOrder_);
    }
    updateButtons();
}

// A linear scan by id. It gives nullptr when no row has that id.
QTreeWidgetItem* TAccessoryPanel::itemFor(qint64 id) const {
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->data(ColName, Qt::UserRole).toLongLong() == id) return list_->topLevelItem(i);
    return nullptr;
}

QList<QTreeWidgetItem*> TAccessoryPanel::selectedRows() const {
    // In list order, top to bottom.
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->isSelected()) rows << list_->topLevelItem(i);
    return rows;
}

void TAccessoryPanel::sortByColumn(int column) {
    if (column < 0 || column >= ColumnCount) return;
    // Clicking the sorted column again flips the order, while another column starts ascending.
    // Clicking Name twice sorts it descending.
    if (column == sortColumn_)
        sortOrder_ = sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    else
        sortOrder_ = Qt::AscendingOrder;
    sortColumn_ = column;
    list_->sortItems(column, sortOrder_);
}

void TAccessoryPanel::attachFile() {
    if (!db_ || nodeId_.toLongLong() <= 0) return;
    const QStringList files = AccAsk().chooseFiles(window());
    if (!files.isEmpty()) attachFiles(files);
}

// Returns the number stored. It gives 0 without a database, without a real node, or while another
// command is busy. Only regular files are kept, so the progress maximum counts files alone.
int TAccessoryPanel::attachFiles(const QStringList& paths) {
    if (!db_ || nodeId_.toLongLong() <= 0 || busy_) return 0;
    QStringList files;
    for (const QString& p : paths)
        if (QFileInfo(p).isFile()) files << p; // folders are skipped
    busy_ = true;
    auto wait = WaitFor(window(), int(files.size()), 46162, 46330);
    int stored = 0;
    bool failed = false;
    QString lastName, lastId;
    for (const QString& path : files) {
        // Cancel keeps what was stored so far.
        if (wait && wait->cancelled()) break;
        const QString name = QFileInfo(path).fileName();
        // Replacing keeps the attachment's id and creation time, but only when the user says so.
        if (IsAttachmentNameTaken(*db_, nodeId_, QStringLiteral("0"), name) &&
            !DocAsk().confirm(window(), WithName(41481, name))) {
            if (wait) wait->advance(1);
            continue;
        }
        QFile f(path);
        QByteArray data;
        if (f.open(QIODevice::ReadOnly)) data = f.readAll();
        // A file that fails to open or read stores nothing. That counts as a failure and ends the
        // loop, while the files stored before it stay stored.
        const QString id = f.error() == QFileDevice::NoError && f.isOpen()
                               ? SaveAttachmentFromStream(*db_, data, nodeId_, name)
                               : QString();
        if (id.isEmpty()) {
            failed = true;
            break;
        }
        ++stored;
        lastName = name;
        lastId = id;
        if (wait) wait->advance(1);
    }
    // The wait window closes before any message box appears.
    wait.reset();
    // The list shows the rows as stored now: a replaced file keeps its single row.
    busy_ = false;
    fill(nodeId_);
    // fill rebuilt every item, so the last stored file is found again by its id and selected.
    if (QTreeWidgetItem* last = lastId.isEmpty() ? nullptr : itemFor(lastId.toLongLong())) {
        list_->setCurrentItem(last);
        last->setSelected(true);
    }
    // A failure is reported instead of the counts, even when some files were stored.
    if (failed)
        DocAsk().inform(window(), GetString(40332));
    else if (stored > 1)
        DocAsk().inform(window(), GetString(40331) + QString::number(stored) + u' ' + GetString(40319));
    else if (stored == 1)
        DocAsk().inform(window(), GetString(40331) + lastName);
    previewRow(list_->currentItem());
    return stored;
}

QMimeData* TAccessoryPanel::dragData(const QList<QTreeWidgetItem*>& rows) const {
    // Returns nullptr without a database or rows. The caller owns the returned data.
    if (!db_ || rows.isEmpty()) return nullptr;
    // The copies go into a private folder of their own (0700, files 0600), under their own names.
    const QString dir = CreateTempSubfolder(QStringLiteral("drag_"));
    if (dir.isEmpty()) return nullptr;
    QList<QUrl> urls;
    QSet<QString> used;
    for (QTreeWidgetItem* item : rows) {
        QByteArray bytes;
        AttachmentRead state = AttachmentRead::Missing;
        ReadAttachmentById(*db_, bytes, QString::number(item->data(ColName, Qt::UserRole).toLongLong()), &state);
        // Rows that cannot be read are skipped, and so is a second row whose safe name differs
        // only in case from one already written.
        if (state != AttachmentRead::Found) continue;
        const QString file = SafeAttachmentFileName(item->text(ColName));
        if (used.contains(file.toLower())) continue;
        QFile f;
        if (!CreateFileInTempSubfolder(dir, file, f) || f.write(bytes) != bytes.size() || !f.flush()) continue;
        used.insert(file.toLower());
        urls << QUrl::fromLocalFile(dir + file);
    }
    // The folder is removed when no file could be written. Otherwise it stays behind for the
    // program that takes the drop.
    if (urls.isEmpty()) {
        RemoveTempEntry(dir);
        return nullptr;
    }
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// Requires db_ to be set, as every caller checks. It is false when the attachment cannot be read,
// the target cannot be opened, or the write falls short.
bool TAccessoryPanel::exportRow(QTreeWidgetItem* item, const QString& target) {
    QByteArray bytes;
    AttachmentRead state = AttachmentRead::Missing;
    ReadAttachmentById(*db_, bytes, QString::number(item->data(ColName, Qt::UserRole).toLongLong()), &state);
    if (state != AttachmentRead::Found) return false;
    // Written beside the target under another name and renamed over it once complete.
    QSaveFile f(target);
    if (!f.open(QIODevice::WriteOnly)) return false;
    if (f.write(bytes) != bytes.size()) {
        // commit after cancelWriting discards the temporary file and leaves any existing target
        // untouched.
        f.cancelWriting();
        f.commit();
        return false;
    }
    return f.commit();
}

void TAccessoryPanel::saveAs() {
    if (!db_) return;
    const QList<QTreeWidgetItem*> rows = selectedRows();
    if (rows.isEmpty()) return;
    // A single row goes through the save chooser, with its safe name suggested.
    if (rows.size() < 2) {
        const QString name = rows.first()->text(ColName);
        const QString target = AccAsk().chooseSaveFile(window(), SafeAttachmentFileName(name));
        if (target.isEmpty()) return;
        // The overwrite question comes here because the chooser was told not to ask.
        if (QFileInfo::exists(target) && !DocAsk().confirm(window(), WithName(41482, target))) return;
        if (exportRow(rows.first(), target))
            DocAsk().inform(window(), GetString(40328) + name);
        else
            DocAsk().inform(window(), GetString(40327));
        return;
    }
    QString folder = AccAsk().chooseFolder(window());
    if (folder.isEmpty()) return;
    // The slash lets each safe file name be appended directly to the folder.
    if (!folder.endsWith(u'/')) folder += u'/';
    auto wait = WaitFor(window(), int(rows.size()), 46163, 40326);
    int written = 0;
    for (QTreeWidgetItem* item : rows) {
        if (wait && wait->cancelled()) break;
        const QString target = folder + SafeAttachmentFileName(item->text(ColName));
        if (QFileInfo::exists(target) && !DocAsk().confirm(window(), WithName(41482, target))) {
            if (wait) wait->advance(1);
            continue;
        }
        // The first failed export stops the batch. Files already written stay.
        if (!exportRow(item, target)) {
            wait.reset();
            DocAsk().inform(window(), GetString(40327));
            return;
        }
        ++written;
        if (wait) wait->advance(1);
    }
    wait.reset();
    // Files the user declined to overwrite are not counted.
    DocAsk().inform(window(), GetString(40328) + QString::number(written) + u' ' + GetString(40319));
}

void TAccessoryPanel::openFocused() {
    QTreeWidgetItem* item = list_->currentItem();
    if (!db_ || !item) return;
    QByteArray bytes;
    AttachmentRead state = AttachmentRead::Missing;
    // The stored name is what the temporary copy is called.
    const QString name =
        ReadAttachmentById(*db_, bytes, QString::number(item->data(ColName, Qt::UserRole).toLongLong()), &state);
    OpenAttachmentCopy(window(), state, bytes, name);
}

void TAccessoryPanel::startRename() {
    if (QTreeWidgetItem* item = list_->currentItem()) list_->editItem(item, ColName);
}

// Returns true only when the store took the new name.
bool TAccessoryPanel::renameRow(QTreeWidgetItem* item, const QString& newName) {
    if (!db_ || !item) return false;
    const QString old = item->text(ColName);
    // An empty or unchanged name stores nothing.
    if (newName.trimmed().isEmpty() || newName == old) return false;
    if (!IsPlainAttachmentName(newName)) {
        DocAsk().inform(window(), GetString(41483));
        return false;
    }
    const qint64 id = item->data(ColName, Qt::UserRole).toLongLong();
    // Taken, Refused and Failed share one message. Missing also refreshes the list.
    switch (RenameAttachmentChecked(*db_, QString::number(id), newName)) {
    case RenameResult::Renamed:
        break;
    case RenameResult::Taken:
        DocAsk().inform(window(), GetString(40315));
        return false;
    case RenameResult::Missing:
        DocAsk().inform(window(), GetString(41003));
        // Gone meanwhile: list the store again once the in-place editor has closed.
        QTimer::singleShot(0, this, [this] { fill(nodeId_); });
        return false;
    case RenameResult::Refused:
    case RenameResult::Failed:
        DocAsk().inform(window(), GetString(40315));
        return false;
    }
    // The type and icon follow the new extension.
    for (const AttachmentItem& a : FillAttachmentList(*db_, nodeId_))
        if (a.id == id) SetItem(item, a);
    previewRow(list_->currentItem());
    return true;
}

void TAccessoryPanel::deleteSelected() {
    // busy_ stops a second delete or an attach from starting while the loop runs events.
    if (!db_ || busy_) return;
    const QList<QTreeWidgetItem*> rows = selectedRows();
    if (rows.size() < 2) {
        // Without a selection, the current row is deleted.
        QTreeWidgetItem* item = rows.isEmpty() ? list_->currentItem() : rows.first();
        if (!item) return;
        if (!DocAsk().confirm(window(), GetString(40322) + u':' + item->text(ColName) + u'?')) return;
        busy_ = true;
        // The row is only removed from the list when the store deleted the attachment. Otherwise
        // the store's error text is shown.
        if (DeleteAttachment(*db_, QString::number(item->data(ColName, Qt::UserRole).toLongLong())))
            delete item;
        else
            DocAsk().inform(window(), db_->lastError());
    } else {
        if (!DocAsk().confirm(window(), GetString(40321))) return;
        busy_ = true;
        auto wait = WaitFor(window(), int(rows.size()), 0, 41050);
        // From the last row to the first; a failure leaves the remaining rows.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            if (wait && wait->cancelled()) break;
            if (!DeleteAttachment(*db_, QString::number((*it)->data(ColName, Qt::UserRole).toLongLong()))) {
                wait.reset();
                DocAsk().inform(window(), db_->lastError());
                break;
            }
            delete *it;
            if (wait) wait->advance(1);
            // Lets the wait window repaint while user input is held back.
            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    }
    // The preview was skipped while busy_ was set, so the current row is previewed once more here.
    busy_ = false;
    updateButtons();
    previewRow(list_->currentItem());
}

void TAccessoryPanel::previewRow(QTreeWidgetItem* item) {
    // Attaching and deleting preview the current row themselves when they end.
    if (busy_) return;
    // A missing row or a name without a picture extension hides the preview and forgets which id
    // was shown.
    if (!item || !IsPreviewed(item->text(ColName))) {
        pnlPreview_->hide();
        previewedId_.clear();
        return;
    }
    const QString id = QString::number(item->data(ColName, Qt::UserRole).toLongLong());
    // The same picture already on show is not loaded again.
    if (id == previewedId_ && pnlPreview_->isVisible()) return;
    previewedId_ = id;
    // Pictures larger than the panel are scaled down (aspect kept, 10 pixels spare); smaller ones keep
    // their size. Style alone does it, so the page needs no script.
    const QString html =
        QStringLiteral("<html>\n  <head>\n  <style>html,body{margin:0;height:100%;overflow:hidden}"
                       "body{display:flex;align-items:center;justify-content:center}"
                       "img{max-width:calc(100vw - 10px);max-height:calc(100vh - 10px)}</style>\n  </head>\n"
                       "  <body>\n<center><img src=\"link://document/__zel_@cid:/%1\"></center>\n  </body>\n</html>")
            .arg(id);
    // The page's base URL uses the same scheme as the picture address.
    preview_->setHtml(html, QUrl(QStringLiteral("link://document/")));
    pnlPreview_->show();
    // A panel that was hidden from the start has no width yet: give it a third.
    const QList<int> sizes = split_->sizes();
    // Only a panel with no width yet is resized. Given sizes {600, 0}, the total is 600 and the
    // new sizes are {400, 200}.
    if (sizes.size() == 2 && sizes[1] == 0) {
        const int total = sizes[0] + sizes[1];
        split_->setSizes({total - total / 3, total / 3});
    }
}

TAccessoryPanel* AttachAccessories(TFrmMain& frame, TTreePanel& tree) {
    // The panel goes into the layout of property tab 2, which therefore must have one.
    QWidget* page = frame.propertyTabs()->widget(2);
    auto* panel = new TAccessoryPanel(page);
    page->layout()->addWidget(panel);
    panel->registerCaptions(frame.captions());
    // Fills the chooser's knowledge-base entry. Its callbacks capture the tree by reference and
    // read it when the chooser runs.
    QObject::connect(&frame, &TFrmMain::sessionOpened, panel, [panel, &tree](Database& db, const QString& name) {
        // The file chooser shows this knowledge base as its second root.
        ChooserKnowledgeBase& kb = ChooserSession();
        kb.db = &db;
        kb.name = name;
        kb.currentNode = [&tree] { return tree.currentId(); };
        kb.sortNumber = [&tree] { return tree.tree()->sortNumber(); };
        kb.password = [](QWidget* parent, const QString& title, const QString& prompt) {
            // Without a password hook the answer is "no password".
            return Ask().password ? Ask().password(parent, title, prompt) : std::nullopt;
        };
        panel->setDatabase(&db);
        // The tree may have opened the default document before the panel had the connection.
        panel->fill(tree.currentId());
    });
    QObject::connect(&frame, &TFrmMain::sessionClosing, panel, [panel] {
        // The chooser entry is emptied first, then the list, and only then is the connection
        // dropped.
        ChooserSession() = {};
        panel->fill(QStringLiteral("0"));
        panel->setDatabase(nullptr);
    });
    QObject::connect(&tree, &TTreePanel::nodeOpened, panel,
                     [panel](const QString& id, const QString&) { panel->fill(id); });
    // Clears the chooser entry so it holds no callbacks into the tree once the panel is gone.
    QObject::connect(panel, &QObject::destroyed, [] { ChooserSession() = {}; });
    return panel;
}

} // namespace zel
