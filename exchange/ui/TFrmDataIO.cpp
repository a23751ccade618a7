/*
 * A step-by-step dialog that gathers an import or export choice and hands it to a run dialog. The
 * constructor builds six pages in a stacked widget whose order matches the Page enum, and fills
 * the open knowledge base's tree. It then lets typeChanged and radioChanged set the file-or-folder
 * choice before showing the first page. Next and Previous move between pages by nextIsFinish and
 * the page rules, and finish dispatches to runExport, runFileImport or runCopy. A second knowledge
 * base is held in acDestConnect: connectDest opens it, and forgetDest drops it whenever the type,
 * the radio choice or the path changes.
 */
#include "exchange/ui/TFrmDataIO.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "base/Strings.h"
#include "exchange/FileChoice.h"
#include "exchange/KbCopy.h"
#include "exchange/OfficeConvert.h"
#include "exchange/ui/TFrmImportChm.h"
#include "exchange/ui/TFrmImportData.h"
#include "exchange/ui/TFrmImportZEL.h"
#include "exchange/ui/TFrmOpenPiceture.h"
#include "platform/Database.h"
#include "shell/ui/Captions.h"
#include "shell/ui/TFrmMain.h"
#include "store/Catalogue.h"
#include "store/KnowledgeBase.h"
#include "store/Nodes.h"
#include "store/Schema.h"
#include "store/Users.h"
#include "tree/TreeRules.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TreeAsk.h"
#include "tree/ui/TvMain.h"

namespace zel {

namespace {

// Item data roles: the node id as text, a once-only loaded flag for lazy filling, and the text the
// sort compares.
constexpr int kIdRole = Qt::UserRole;
constexpr int kLoadedRole = Qt::UserRole + 1;
constexpr int kSortKeyRole = Qt::UserRole + 2;

// An item of the open knowledge base's tree: ordered as the index tree orders it for the user's sort
// number, by the value of that number's section, kept under kSortKeyRole.
class SortedNodeItem : public QTreeWidgetItem {
public:
    explicit SortedNodeItem(int section) : section_(section) {}
    // Compares the two items' sort key texts through CompareTreeValues for the section given at
    // construction; fill uses it to order items before they join the tree.
    bool operator<(const QTreeWidgetItem& other) const override {
        return CompareTreeValues(section_, data(0, kSortKeyRole).toString(), other.data(0, kSortKeyRole).toString()) <
               0;
    }

private:
    int section_;
};

// Key for the section the sort number picks: modified and created times go through TreeTimeText,
// the sort number becomes decimal text, and any other section falls back to the caption.
QString sortKey(int section, const NodeItem& n) {
    switch (section) {
    case ColModified:
        return TreeTimeText(n.modified);
    case ColSortNumber:
        return QString::number(n.sortNumber);
    case ColCreated:
        return TreeTimeText(n.created);
    default:
        return n.caption;
    }
}
// Id of the tree's root; items carrying it are never listed as ticked, and a missing current item
// stands for it as a parent.
const QString kRoot = QStringLiteral("0");

// Replaces every "%s" in the string with value; a string without one gets a space and the value
// appended, so "Guide" with value "x" gives "Guide x".
QString withValue(int ident, const QString& value) {
    QString text = GetString(ident);
    return text.contains(QStringLiteral("%s")) ? text.replace(QStringLiteral("%s"), value) : text + u' ' + value;
}

// Gives a widget its object name and an accessible name as PlainCaption makes it from the caption,
// returning the widget so creating and naming fit one expression.
template <typename W> W* named(W* w, const char* name, const QString& caption) {
    w->setObjectName(QString::fromLatin1(name));
    w->setAccessibleName(PlainCaption(caption));
    return w;
}

// Adds a form row labelled by the ident's string with a line edit named and labelled the same way;
// masked fields echo as passwords.
QLineEdit* lineField(QWidget* parent, const char* name, int ident, QFormLayout* form, bool masked) {
    auto* e = named(new QLineEdit(parent), name, GetString(ident));
    if (masked) e->setEchoMode(QLineEdit::Password);
    form->addRow(GetString(ident), e);
    return e;
}

// The catalogue's knowledge bases to pick one by name; empty when cancelled.
QString chooseCatalogueEntry(QWidget* parent, const QString& current) {
    QDialog d(parent);
    d.setObjectName(QStringLiteral("frmChooseDatabase"));
    d.setWindowTitle(GetString(48888));
    auto* list = named(new QListWidget(&d), "lstDatabase", GetString(48888));
    for (const CatalogueEntry& e : MainData().catalogue.entries()) {
        list->addItem(e.nameText());
        // Preselects the entry whose name equals the current path text; with no match no row is
        // current, and OK then returns an empty string.
        if (e.nameText() == current) list->setCurrentRow(list->count() - 1);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    for (auto [b, ident] : {std::pair{QDialogButtonBox::Ok, 43002}, std::pair{QDialogButtonBox::Cancel, 43003}}) {
        buttons->button(b)->setText(GetString(ident));
        buttons->button(b)->setAccessibleName(PlainCaption(GetString(ident)));
    }
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    auto* layout = new QVBoxLayout(&d);
    layout->addWidget(list);
    layout->addWidget(buttons);
    // A hook set through Ask() runs the dialog when present; otherwise it runs modally and only
    // Accepted counts as a choice.
    const bool ok = Ask().exec ? Ask().exec(&d) : d.exec() == QDialog::Accepted;
    return ok && list->currentItem() ? list->currentItem()->text() : QString();
}

} // namespace

TFrmDataIO::TFrmDataIO(Database& db, Mode mode, const QString& selectedId, QWidget* parent)
    : QDialog(parent), db_(db), mode_(mode), selectedId_(selectedId.trimmed()) {
    setObjectName(QStringLiteral("TFrmDataIO"));
    // The mode's kind word fills the window title and the first page's captions through withValue.
    const QString kind = GetString(mode == Mode::Export ? 40623 : 40621);
    setWindowTitle(withValue(40615, kind));
    setMinimumSize(560, 460);
    const bool exporting = mode == Mode::Export;

    nbMain = new QStackedWidget(this);
    nbMain->setObjectName(QStringLiteral("nbMain"));
    lblStep = new QLabel(this);
    lblStep->setObjectName(QStringLiteral("lblStep"));
    QFont bold = lblStep->font();
    bold.setBold(true);
    lblStep->setFont(bold);

    // 0: the data type.
    auto* first = new QWidget(nbMain);
    auto* firstLayout = new QVBoxLayout(first);
    lblType = named(new QLabel(withValue(40601, kind), first), "lblType", withValue(40601, kind));
    cbxFileType = named(new QComboBox(first), "cbxFileType", withValue(40601, kind));
    for (int ident : {40627, 40628, 40629, 40630, 40631})
        cbxFileType->addItem(GetString(ident));
    lblType->setBuddy(cbxFileType);
    firstLayout->addWidget(lblType);
    firstLayout->addWidget(cbxFileType);
    firstLayout->addStretch();

    // 1: the documents (export) or the node to import under.
    auto* source = new QWidget(nbMain);
    auto* sourceLayout = new QVBoxLayout(source);
    const QString sourceText = GetString(exporting ? 40616 : 40603);
    lblSource = named(new QLabel(sourceText, source), "lblSource", sourceText);
    TvNode = named(new QTreeWidget(source), "TvNode", sourceText);
    TvNode->setHeaderHidden(true);
    lblSource->setBuddy(TvNode);
    sourceLayout->addWidget(lblSource);
    sourceLayout->addWidget(TvNode);

    // 2: file or folder (database), and the path.
    auto* dest = new QWidget(nbMain);
    auto* destLayout = new QVBoxLayout(dest);
    const QString destText = GetString(exporting ? 40617 : 40604);
    lblDest = named(new QLabel(destText, dest), "lblDest", destText);
    const QString hint = GetString(exporting ? 40618 : 40605).trimmed();
    lblDestHint = named(new QLabel(hint, dest), "lblDestHint", hint);
    lblDestHint->setWordWrap(true);
    chkFile = named(new QRadioButton(GetString(40632), dest), "chkFile", GetString(40632));
    chkFolder = named(new QRadioButton(GetString(40633), dest), "chkFolder", GetString(40633));
    chkChildFolder = named(new QCheckBox(GetString(48403), dest), "chkChildFolder", GetString(48403));
    // The folder radio starts checked and child folders ticked; typeChanged at the end of the
    // constructor may still switch to the file radio.
    chkChildFolder->setChecked(true);
    chkFolder->setChecked(true);
    auto* pathRow = new QHBoxLayout;
    edtPath = named(new QLineEdit(dest), "edtPath", GetString(48887));
    btnBrowse = named(new QPushButton(QStringLiteral("..."), dest), "btnBrowse", GetString(48887));
    pathRow->addWidget(edtPath);
    pathRow->addWidget(btnBrowse);
    destLayout->addWidget(lblDest);
    destLayout->addWidget(chkFile);
    destLayout->addWidget(chkFolder);
    destLayout->addWidget(chkChildFolder);
    destLayout->addLayout(pathRow);
    destLayout->addWidget(lblDestHint);
    destLayout->addStretch();

    // 3: the help file's options.
    auto* chm = new QWidget(nbMain);
    auto* chmForm = new QFormLayout(chm);
    edtchmTitle = lineField(chm, "edtchmTitle", 48881, chmForm, false);
    edtchmTitle->setText(QStringLiteral("No Title "));
    edtdefaultFile = named(new QLineEdit(chm), "edtdefaultFile", GetString(48882));
    // Hidden, yet its text is still handed to the help file options in runExport.
    edtdefaultFile->hide();
    chkFullText = named(new QCheckBox(GetString(48883), chm), "chkFullText", GetString(48883));
    chkFullText->setChecked(true);
    chkFavorites = named(new QCheckBox(GetString(48884), chm), "chkFavorites", GetString(48884));
    chkFavorites->setChecked(true);
    chmForm->addRow(chkFullText);
    chmForm->addRow(chkFavorites);

    // 4: the other knowledge base's security.
    auto* kavrel = new QWidget(nbMain);
    auto* kavrelLayout = new QVBoxLayout(kavrel);
    grpDatabase = named(new QGroupBox(GetString(48880), kavrel), "grpDatabase", GetString(48880));
    auto* dbForm = new QFormLayout(grpDatabase);
    // The database password group is shown by radioChanged only for the file choice; the user
    // fields start with the current user's code and password for logging in to the other knowledge
    // base.
    edtdbPassword = lineField(grpDatabase, "edtdbPassword", 48648, dbForm, true);
    grpUser = named(new QGroupBox(GetString(40642), kavrel), "grpUser", GetString(40642));
    auto* userForm = new QFormLayout(grpUser);
    edtuser = lineField(grpUser, "edtuser", 48649, userForm, true);
    edtPassword = lineField(grpUser, "edtPassword", 48650, userForm, true);
    edtuser->setText(CurrentUser().code);
    edtPassword->setText(CurrentUser().password);
    kavrelLayout->addWidget(grpDatabase);
    kavrelLayout->addWidget(grpUser);
    kavrelLayout->addStretch();

    // 5: the target of an export or the documents of the other knowledge base.
    auto* output = new QWidget(nbMain);
    auto* outputLayout = new QVBoxLayout(output);
    const QString outputText = GetString(exporting ? 41167 : 41168);
    tvDestNode = named(new QTreeWidget(output), "tvDestNode", outputText);
    tvDestNode->setHeaderHidden(true);
    outputLayout->addWidget(tvDestNode);

    // Pages must be added in this order, as the Page enum values serve as stack indices: First at
    // 0 through OuputKM at 5.
    for (QWidget* w : {first, source, dest, chm, kavrel, output})
        nbMain->addWidget(w);

    btnPrev = new QPushButton(this);
    btnNext = new QPushButton(this);
    btnCancel = new QPushButton(this);
    for (auto [b, name, ident] : {std::tuple{btnPrev, "btnPrev", 40624}, std::tuple{btnNext, "btnNext", 40625},
                                  std::tuple{btnCancel, "btnCancel", 43003}}) {
        b->setObjectName(QString::fromLatin1(name));
        b->setText(GetString(ident));
        b->setAccessibleName(PlainCaption(GetString(ident)));
    }
    btnNext->setDefault(true);
    // Next turns into Finish and back: wide enough for either caption.
    int wide = 0;
    // Measures the button with each caption in turn and keeps the wider, so Next keeps its width
    // when updateButtons swaps its text.
    for (int ident : {40657, 40625}) {
        btnNext->setText(GetString(ident));
        wide = std::max(wide, btnNext->sizeHint().width());
    }
    btnNext->setMinimumWidth(wide);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnPrev);
    buttons->addWidget(btnNext);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblStep);
    layout->addWidget(nbMain, 1);
    layout->addLayout(buttons);

    connect(btnNext, &QPushButton::clicked, this, &TFrmDataIO::btnNextClick);
    connect(btnPrev, &QPushButton::clicked, this, &TFrmDataIO::btnPrevClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnBrowse, &QPushButton::clicked, this, &TFrmDataIO::btnBrowseClick);
    connect(cbxFileType, &QComboBox::currentIndexChanged, this, &TFrmDataIO::typeChanged);
    connect(chkFile, &QRadioButton::toggled, this, &TFrmDataIO::radioChanged);
    // Typing stores the path in the slot of the current radio choice, so switching between file
    // and folder restores each one's own path, and any edit drops the other knowledge base's
    // connection. settingPath_ is set while radioChanged restores a slot, so that restore does not
    // count as an edit.
    connect(edtPath, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (settingPath_) return;
        (fileChosen() ? filePath_ : folderPath_) = text;
        forgetDest();
        updateButtons();
    });
    // Expanding an item in either tree reads its children on first use through load.
    for (QTreeWidget* tree : {TvNode, tvDestNode})
        connect(tree, &QTreeWidget::itemExpanded, this, [this, tree](QTreeWidgetItem* item) { load(tree, item); });

    // The open knowledge base: its documents with ticks for an export, a target under the root for an
    // import.
    if (exporting) {
        // In an export the documents themselves are the top level, with ticks; in an import the
        // only top-level item is the root, filled at once and expanded.
        fill(TvNode, db_, nullptr, true);
    } else {
        auto* root = new QTreeWidgetItem(TvNode, {GetString(40621)});
        root->setData(0, kIdRole, kRoot);
        root->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        load(TvNode, root);
        root->setExpanded(true);
    }
    // Order matters: locate needs the tree filled, typeChanged sets the radios, path and captions,
    // and showPage then sets the step label.
    locate(selectedId_);
    typeChanged();
    showPage(First);
}

TFrmDataIO::~TFrmDataIO() {
    // Closes the other knowledge base if a connection is still held; the unique_ptr then frees it.
    if (acDestConnect) acDestConnect->close();
}

int TFrmDataIO::page() const {
    return nbMain->currentIndex();
}

int TFrmDataIO::fileType() const {
    return cbxFileType->currentIndex();
}

bool TFrmDataIO::fileChosen() const {
    return chkFile->isChecked();
}

// Each tree's source: TvNode reads the open knowledge base, tvDestNode reads acDestConnect, which
// is null until connectDest succeeds, so load then adds nothing.
Database* TFrmDataIO::treeDatabase(QTreeWidget* tree) const {
    if (tree == TvNode) return &db_;
    // tvDestNode: the other knowledge base, whose root in an export is the one item "knowledge base".
    return acDestConnect.get();
}

void TFrmDataIO::load(QTreeWidget* tree, QTreeWidgetItem* item) {
    // Children are read once, on the first expansion, with the item's tick.
    if (item->data(0, kLoadedRole).toBool()) return;
    // The flag is set before filling, so an empty or failed read is not retried on a later
    // expansion.
    item->setData(0, kLoadedRole, true);
    // Ticks are offered in tvDestNode always and in TvNode only for an export, where documents are
    // picked; an import picks its target by selection instead.
    if (Database* source = treeDatabase(tree)) fill(tree, *source, item, tree == tvDestNode || mode_ == Mode::Export);
    // With no children the expand arrow is removed, so the item no longer looks expandable.
    if (!item->childCount()) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

void TFrmDataIO::fill(QTreeWidget* tree, Database& db, QTreeWidgetItem* parent, bool ticks) {
    // A null parent reads the children of the root id.
    const QString parentId = parent ? parent->data(0, kIdRole).toString() : kRoot;
    // Another knowledge base's protected folders list nothing until their password is given; the open
    // one asks as its tree does.
    PasswordPrompt prompt = [](const QString&, const QString&) { return std::optional<QString>(); };
    if (&db == &db_ && Ask().password)
        prompt = [this](const QString& t, const QString& p) { return Ask().password(this, t, p); };
    // New children copy the parent's tick, so ticking an item before expanding it ticks what
    // appears; a partly ticked or unticked parent gives unticked children.
    const Qt::CheckState tick = parent && ticks ? parent->checkState(0) : Qt::Unchecked;
    // The open knowledge base is shown in the user's sort order, as its index tree is; another one in
    // the order it lists.
    const bool sorted = tree == TvNode;
    // An unknown sort order falls back to number 0; SortSection maps the number to the section the
    // keys are built for.
    const int number = IsKnownSortNumber(CurrentUser().sortOrder) ? CurrentUser().sortOrder : 0;
    const int section = SortSection(number);
    QList<QTreeWidgetItem*> items;
    for (const NodeItem& n : ListChildren(db, parentId, prompt)) {
        QTreeWidgetItem* item = sorted ? new SortedNodeItem(section) : new QTreeWidgetItem;
        item->setText(0, n.caption);
        item->setData(0, kIdRole, QString::number(n.id));
        if (sorted) item->setData(0, kSortKeyRole, sortKey(section, n));
        if (ticks) {
            // ItemIsAutoTristate lets Qt derive a parent's state from its children, which is why
            // runExport meets partly ticked items.
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
            item->setCheckState(0, tick == Qt::PartiallyChecked ? Qt::Unchecked : tick);
        }
        // Only the text "Y" shows an arrow before the children are read; other values keep Qt's
        // default, which shows none while the item is childless, so such an item cannot be
        // expanded to load.
        if (n.hasChild == QStringLiteral("Y")) item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        items << item;
    }
    if (sorted) {
        // Sorted before they join the tree: one insertion, and a parent's tick is not recomputed per item.
        const bool ascending = SortAscending(number);
        // stable_sort keeps the listing order among equal keys; descending swaps the operands
        // rather than negating, so equal keys still compare false.
        std::stable_sort(items.begin(), items.end(), [ascending](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
            return ascending ? *a < *b : *b < *a;
        });
    }
    if (parent)
        parent->addChildren(items);
    else
        tree->addTopLevelItems(items);
}

// Walks from the top to id along the ancestor chain GetChildPath gives, split on '/' with the id
// appended, loading and expanding each level on the way. For example, a path "3/7" for id 9 gives
// the chain 3, 7, 9. An import starts under its root item, an export at the top level. A step not
// found ends the walk, leaving the pick at the import's root or else the first top-level item.
void TFrmDataIO::locate(const QString& id) {
    QTreeWidgetItem* level = mode_ == Mode::Import ? TvNode->topLevelItem(0) : nullptr;
    QTreeWidgetItem* pick = level;
    if (!id.isEmpty() && id != kRoot) {
        const QStringList chain = GetChildPath(db_, id).split(u'/', Qt::SkipEmptyParts) << id;
        for (const QString& step : chain) {
            if (level) {
                load(TvNode, level);
                level->setExpanded(true);
            }
            QTreeWidgetItem* found = nullptr;
            const int n = level ? level->childCount() : TvNode->topLevelItemCount();
            for (int k = 0; k < n && !found; ++k) {
                QTreeWidgetItem* c = level ? level->child(k) : TvNode->topLevelItem(k);
                if (c->data(0, kIdRole).toString() == step) found = c;
            }
            if (!found) break;
            level = found;
            if (step == id) pick = found;
        }
    }
    if (!pick) pick = TvNode->topLevelItem(0);
    if (!pick) return;
    TvNode->setCurrentItem(pick);
    // In an export only the item asked for is ticked, never a fallback pick.
    if (mode_ == Mode::Export && pick->data(0, kIdRole).toString() == id) pick->setCheckState(0, Qt::Checked);
}

// Walks breadth first from the top level, so parents come before children, and a ticked item is
// listed even when its ticked children are too. A ticked item never loaded is replaced by what
// LiveSubtreeIds returns for it, but only while its tree has a database; without one just its own
// id is listed.
QList<qint64> TFrmDataIO::tickedNodes(QTreeWidget* tree) const {
    QList<qint64> out;
    Database* source = treeDatabase(tree);
    QList<const QTreeWidgetItem*> pending;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        pending << tree->topLevelItem(i);
    while (!pending.isEmpty()) {
        const QTreeWidgetItem* item = pending.takeFirst();
        const QString id = item->data(0, kIdRole).toString();
        if (id != kRoot && item->checkState(0) == Qt::Checked) {
            // Children not yet loaded would take the tick: the subtree comes along.
            if (!item->data(0, kLoadedRole).toBool() && source)
                out << LiveSubtreeIds(*source, {id.toLongLong()});
            else
                out << id.toLongLong();
        }
        for (int i = 0; i < item->childCount(); ++i)
            pending << item->child(i);
    }
    return out;
}

void TFrmDataIO::forgetDest() {
    // Another path or type: the other knowledge base is connected again when it is needed.
    if (acDestConnect) acDestConnect->close();
    acDestConnect.reset();
    // Clearing tvDestNode removes the items and ticks that belonged to the dropped connection.
    tvDestNode->clear();
}

// Both remembered paths are cleared, as a path for one type does not fit another. A knowledge base
// allows both radios and starts on a file. An export allows only a file for Chm and only a folder
// otherwise. An import allows folders for Html, Text and Word but only a file for Chm.
void TFrmDataIO::typeChanged() {
    forgetDest();
    folderPath_.clear();
    filePath_.clear();
    const int t = fileType();
    const bool kb = t == KnowledgeBase;
    chkFolder->setText(GetString(kb ? 40656 : 40633));
    chkFolder->setAccessibleName(PlainCaption(chkFolder->text()));
    if (kb) {
        chkFile->setEnabled(true);
        chkFolder->setEnabled(true);
        chkFile->setChecked(true);
    } else if (mode_ == Mode::Export) {
        // A help file is one file; the other types write a folder.
        chkFile->setEnabled(t == Chm);
        chkFolder->setEnabled(t != Chm);
        (t == Chm ? chkFile : chkFolder)->setChecked(true);
    } else {
        const bool folders = t == Html || t == Text || t == Word;
        chkFile->setEnabled(true);
        chkFolder->setEnabled(folders);
        if (!folders) chkFile->setChecked(true);
    }
    // Restores the now empty path and refreshes the buttons.
    radioChanged();
}

void TFrmDataIO::radioChanged() {
    forgetDest();
    // Child folders apply only when an import reads a folder of files.
    chkChildFolder->setEnabled(chkFolder->isChecked() && mode_ == Mode::Import && fileType() != KnowledgeBase);
    settingPath_ = true;
    edtPath->setText(fileChosen() ? filePath_ : folderPath_);
    settingPath_ = false;
    // The database password belongs to a knowledge base file, so its group shows only for the file
    // choice.
    grpDatabase->setVisible(fileChosen());
    updateButtons();
}

bool TFrmDataIO::pathIsMissingFile() const {
    // True for a file choice naming nothing on disk; runCopy then makes a new knowledge base there
    // for an export.
    return fileChosen() && !QFileInfo::exists(edtPath->text().trimmed());
}

// For example, an Html export finishes from Dest, and a Chm export goes on to ChmOption and
// finishes there. A knowledge base finishes on Kavrel only when the chosen file is missing,
// otherwise after OuputKM.
bool TFrmDataIO::nextIsFinish(int page) const {
    const int t = fileType();
    switch (page) {
    case OuputKM:
        return true;
    case ChmOption:
        return mode_ == Mode::Export;
    case Kavrel:
        return fileChosen() && pathIsMissingFile();
    case Dest:
        return t == Html || t == Text || t == Word || (t == Chm && mode_ == Mode::Import);
    default:
        return false;
    }
}

void TFrmDataIO::updateButtons() {
    const int p = page();
    btnPrev->setVisible(p != First);
    const QString caption = GetString(nextIsFinish(p) ? 40657 : 40625);
    btnNext->setText(caption);
    btnNext->setAccessibleName(PlainCaption(caption));
    // Next stays disabled on the path page until a path is typed; btnNextClick checks the same
    // again.
    btnNext->setEnabled(p != Dest || !edtPath->text().trimmed().isEmpty());
}

void TFrmDataIO::showPage(int p) {
    nbMain->setCurrentIndex(p);
    const QString kind = GetString(mode_ == Mode::Export ? 40623 : 40621);
    // Later pages' captions are the strings at 40643 plus the page, so Dest (2) reads the string
    // at 40645.
    lblStep->setText(p == First ? withValue(40601, kind) : GetString(40643 + p));
    updateButtons();
}

void TFrmDataIO::btnPrevClick() {
    const int p = page();
    // Back mirrors the forward jumps: OuputKM returns to Kavrel, ChmOption and Kavrel to Dest, and
    // others go one page back, never below First.
    showPage(p == OuputKM ? Kavrel : (p == ChmOption || p == Kavrel) ? Dest : std::max(0, p - 1));
}

void TFrmDataIO::btnNextClick() {
    const int p = page();
    if (nextIsFinish(p)) {
        finish();
        return;
    }
    // An export with nothing ticked stays on the documents page without a message.
    if (p == Source && mode_ == Mode::Export && tickedNodes(TvNode).isEmpty()) return; // nothing to export
    if (p == Dest && edtPath->text().trimmed().isEmpty()) return;
    // Leaving Kavrel needs a working connection; connectDest shows its own message on failure.
    if (p == Kavrel && !connectDest()) return;
    // A knowledge base skips the help file page, so Dest (2) goes to Kavrel (4); every other move
    // is one page on.
    showPage(p == Dest && fileType() == KnowledgeBase ? Kavrel : p + 1);
}

void TFrmDataIO::btnBrowseClick() {
    const int t = fileType();
    const QString kind = GetString(mode_ == Mode::Export ? 40623 : 40621);
    const QString current = edtPath->text().trimmed();
    QString chosen;
    // Folder mode picks a catalogue entry by name for a knowledge base and a directory for other
    // types; file mode uses the filters below.
    if (!fileChosen()) {
        if (t == KnowledgeBase)
            chosen = chooseCatalogueEntry(this, current);
        else {
            const QStringList dir =
                ExchangeChoose(this, GetString(mode_ == Mode::Export ? 40620 : 40619), QString(), true);
            if (!dir.isEmpty()) chosen = dir.first();
        }
    } else {
        // Both tables follow FileType order, Html at 0 to KnowledgeBase at 4, and t is the index
        // of the combo's five entries.
        static const char16_t* const masks[] = {u"*.HTM;*.HTML", u"*.txt", u"*.chm", u"*.doc", u"*.skm"};
        static const char16_t* const names[] = {u"HTML ", u"Text ", u"CHM", u" MicroSoft Word", u"Kavrel"};
        // The chooser title is the string at 40650 plus the type, filled with the mode's kind.
        const QString title = withValue(40650 + t, kind);
        const QString mask = QString::fromUtf16(masks[t]);
        if (mode_ == Mode::Export) {
            chosen = ChooseSaveFile(this, current, title);
            // An export's name gets the mask's extension through WithMaskExtension.
            if (!chosen.isEmpty()) chosen = WithMaskExtension(chosen, mask);
        } else {
            const QStringList files =
                ExchangeChoose(this, title, QString::fromUtf16(names[t]) + GetString(40632) + u'|' + mask, false);
            if (!files.isEmpty()) chosen = files.first();
        }
    }
    if (!chosen.isEmpty()) edtPath->setText(chosen); // remembered through the text's change
}

// Opens the other knowledge base and logs in with the user fields. On success it fills tvDestNode;
// on any failure it keeps no connection and says so.
bool TFrmDataIO::connectDest() {
    const QString user = edtuser->text().trimmed();
    if (user.isEmpty()) {
        Ask().inform(this, GetString(40613));
        edtuser->setFocus();
        return false;
    }
    const QString path = edtPath->text().trimmed();
    QString conn;
    if (fileChosen()) {
        const QFileInfo file(path);
        // A missing file is refused: opening it would make an empty knowledge base.
        if (!file.isFile()) {
            Ask().inform(this, withValue(48885, path));
            return false;
        }
        conn = BuildConnectionString(0, file.absolutePath(), file.fileName(), edtdbPassword->text(), QString());
    } else {
        // The folder choice names a catalogue entry; a name not in the catalogue leaves conn
        // empty, which fails below with the same message as a failed login.
        const int at = MainData().catalogue.FindCatalogueEntry(path);
        if (at >= 0) conn = BuildConnectionString(MainData().catalogue.entries()[at]);
    }
    // Any earlier connection is closed before it is replaced.
    if (acDestConnect) acDestConnect->close();
    acDestConnect = std::make_unique<Database>();
    TuserReg login;
    // Short-circuited: open runs only with a connection string, and the login check only on an
    // opened database.
    bool ok = !conn.isEmpty() && acDestConnect->open(conn) &&
              LoginCheck(*acDestConnect, user, edtPassword->text(), login) == LoginStatus::Ok;
    // An export's target gets the current schema; an import's source is only read.
    if (ok && mode_ == Mode::Export) ok = UpgradeSchema(*acDestConnect);
    if (!ok) {
        // reset leaves acDestConnect null, so treeDatabase yields no source and runCopy connects
        // again when finishing.
        acDestConnect.reset();
        Ask().inform(this, GetString(40609));
        return false;
    }
    tvDestNode->clear();
    // An export shows the target under one root item, selected so the copy goes under the root
    // unless another node is picked; an import lists the source's top level with ticks.
    if (mode_ == Mode::Export) {
        auto* root = new QTreeWidgetItem(tvDestNode, {GetString(41167)});
        root->setData(0, kIdRole, kRoot);
        root->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        load(tvDestNode, root);
        root->setExpanded(true);
        tvDestNode->setCurrentItem(root);
    } else {
        fill(tvDestNode, *acDestConnect, nullptr, true);
    }
    return true;
}

// Makes a new knowledge base file at the path and gives it a schema owned by the typed user; a
// non-empty database password is refused.
bool TFrmDataIO::createDest() {
    if (edtuser->text().trimmed().isEmpty()) {
        Ask().inform(this, GetString(40611));
        edtuser->setFocus();
        return false;
    }
    // A file knowledge base carries no encryption: a password would promise a protection it lacks.
    if (!edtdbPassword->text().isEmpty()) {
        Ask().inform(this, GetString(40610) + u'\n' + GetString(48886));
        return false;
    }
    const QFileInfo file(edtPath->text().trimmed());
    QString error;
    // An empty file name, as with a path ending in a separator, fails before any file is made.
    bool ok =
        !file.fileName().isEmpty() && CreateAccessDatabase(file.absolutePath(), file.fileName(), QString(), &error);
    if (ok) {
        Database fresh;
        ok = fresh.open(BuildConnectionString(0, file.absolutePath(), file.fileName(), QString(), QString())) &&
             CreateSchema(fresh, edtuser->text().trimmed(), edtPassword->text());
        // Closed before the cleanup so the files can be removed.
        fresh.close();
        if (!ok)
            for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                QFile::remove(file.absoluteFilePath() + suffix);
    }
    if (!ok) Ask().inform(this, GetString(40610));
    return ok;
}

void TFrmDataIO::finish() {
    // A knowledge base copies in either mode, other imports read files, and other exports need a
    // help file title when writing Chm.
    const int t = fileType();
    if (t == KnowledgeBase) {
        runCopy();
        return;
    }
    if (mode_ == Mode::Import) {
        runFileImport();
        return;
    }
    if (t == Chm && edtchmTitle->text().trimmed().isEmpty()) {
        Ask().inform(this, GetString(40614));
        return;
    }
    runExport();
}

void TFrmDataIO::runExport() {
    const int t = fileType();
    if (t == Word && !OfficeAvailable()) {
        Ask().inform(this, GetString(40566));
        return;
    }
    // The topmost ticked documents with their subtrees, less what is left unticked below them.
    QStringList roots;
    QSet<QString> skip;
    QList<const QTreeWidgetItem*> pending;
    for (int i = 0; i < TvNode->topLevelItemCount(); ++i)
        pending << TvNode->topLevelItem(i);
    while (!pending.isEmpty()) {
        const QTreeWidgetItem* item = pending.takeFirst();
        const QString id = item->data(0, kIdRole).toString();
        const Qt::CheckState state = item->checkState(0);
        const bool parentTicked = item->parent() && item->parent()->checkState(0) == Qt::Checked;
        // An item is a root only when ticked under a parent that is not ticked. Unticked items are
        // skipped, and partly ticked ones are neither, coming in only through a root above them.
        // For example, A partly ticked with B ticked and C unticked gives root B and skip C.
        if (state == Qt::Checked && !parentTicked) roots << id;
        if (state == Qt::Unchecked) skip.insert(id);
        for (int i = 0; i < item->childCount(); ++i)
            pending << item->child(i);
    }
    if (roots.isEmpty()) return;
    const QString path = edtPath->text().trimmed();
    // The guide hides while the run dialog works, and then closes as accepted whatever that
    // dialog's outcome.
    hide();
    const bool chm = t == Chm;
    const QFileInfo chmFile(path);
    // A help file is written from its file's folder, the other types into the chosen folder; Text
    // has its own format, while Html and Word both use Html, with Word set by setWord.
    TFrmExportFile dialog(db_, roots, chm ? chmFile.absolutePath() : path,
                          t == Text ? ExportFormat::Text : ExportFormat::Html, parentWidget());
    dialog.setWord(t == Word);
    dialog.setSkip(skip);
    if (chm) {
        dialog.setChm(chmFile.absoluteFilePath(), edtchmTitle->text().trimmed());
        dialog.setChmOptions(edtdefaultFile->text().trimmed(), chkFullText->isChecked(), chkFavorites->isChecked());
    }
    dialog.exec();
    accept();
}

void TFrmDataIO::runFileImport() {
    const int t = fileType();
    const QString path = edtPath->text().trimmed();
    // Nothing is made where the source should be: a missing file or folder is refused.
    if (!QFileInfo::exists(path)) {
        Ask().inform(this, withValue(48885, path));
        return;
    }
    // The selected node of TvNode receives what comes in, and the root does when nothing is
    // selected.
    QTreeWidgetItem* target = TvNode->currentItem();
    const QString parent = target ? target->data(0, kIdRole).toString() : kRoot;
    hide();
    if (t == Chm) {
        ChmImportOptions o;
        o.parentId = parent;
        TFrmImportChm dialog(db_, path, o, true, parentWidget());
        dialog.exec();
    } else {
        ImportOptions o;
        o.parentId = parent;
        o.types = t == Html   ? QSet<ImportType>{ImportType::Html}
                  : t == Text ? QSet<ImportType>{ImportType::Txt}
                              : QSet<ImportType>{ImportType::Doc};
        o.subfolders = chkChildFolder->isChecked();
        TFrmImportData dialog(db_, {path}, o, parentWidget());
        dialog.exec();
    }
    // Kept for RunDataGuide, so the main tree can read the target's children again.
    importTarget_ = parent;
    accept();
}

void TFrmDataIO::runCopy() {
    // Finishing on Kavrel happens only for a missing file, so an export makes the file first and
    // an import refuses it.
    if (page() == Kavrel) {
        if (mode_ == Mode::Import) {
            // The source of an import must exist; it is never made here.
            Ask().inform(this, withValue(48885, edtPath->text().trimmed()));
            return;
        }
        if (!createDest()) return;
    }
    // After createDest, or after forgetDest dropped the connection, the other knowledge base is
    // opened now.
    if (!acDestConnect && !connectDest()) return;
    QTreeWidgetItem* destItem = tvDestNode->currentItem();
    const QString exportParent = destItem ? destItem->data(0, kIdRole).toString() : kRoot;
    QTreeWidgetItem* target = TvNode->currentItem();
    const QString importParent = target ? target->data(0, kIdRole).toString() : kRoot;
    const bool exporting = mode_ == Mode::Export;
    // An export copies the open knowledge base's ticked documents into the other one, and an
    // import the other way; each goes under the selected node of the receiving tree.
    const QList<qint64> nodes = tickedNodes(exporting ? TvNode : tvDestNode);
    if (nodes.isEmpty()) return; // the guide stays until something is ticked
    hide();
    if (exporting) {
        // The copy dialog writes into the database it is given first and reads from the connection
        // string that follows.
        TFrmKbCopyRun run(*acDestConnect, db_.connectionString(), nodes, exportParent, parentWidget());
        run.exec();
    } else {
        TFrmKbCopyRun run(db_, acDestConnect->connectionString(), nodes, importParent, parentWidget());
        run.exec();
        importTarget_ = importParent;
    }
    accept();
}

// A preselected type changes the combo, whose signal runs typeChanged. Only an accepted import
// returns a target; exports and cancels return an empty string.
QString RunDataGuide(QWidget* parent, Database& db, TFrmDataIO::Mode mode, const QString& selectedId, int fileType) {
    TFrmDataIO guide(db, mode, selectedId, parent);
    if (fileType >= 0) guide.cbxFileType->setCurrentIndex(fileType);
    if (guide.exec() != QDialog::Accepted) return {};
    return guide.importTarget();
}

void AttachDataGuide(TFrmMain& frame, TTreePanel& tree) {
    struct GuideCommand {
        const char16_t* name;
        TFrmDataIO::Mode mode;
        int type; // preselected data type, -1 for none
    };
    // Six commands, each bound to the guide with its mode and optional type; an action the frame
    // does not have is skipped.
    for (const GuideCommand& c : {GuideCommand{u"btnImpGuide", TFrmDataIO::Mode::Import, -1},
                                  GuideCommand{u"btnExpGuide", TFrmDataIO::Mode::Export, -1},
                                  GuideCommand{u"btnExtText", TFrmDataIO::Mode::Export, TFrmDataIO::Text},
                                  GuideCommand{u"btnExtWord", TFrmDataIO::Mode::Export, TFrmDataIO::Word},
                                  GuideCommand{u"btnExtChm", TFrmDataIO::Mode::Export, TFrmDataIO::Chm},
                                  GuideCommand{u"btnextZEL", TFrmDataIO::Mode::Export, TFrmDataIO::KnowledgeBase}}) {
        QAction* a = frame.command(QString::fromUtf16(c.name));
        if (!a) continue;
        // Enabled while a session is open or the tree has a database, then following the session's
        // opening and closing.
        a->setEnabled(frame.sessionOpen() || tree.database());
        QObject::connect(&frame, &TFrmMain::sessionOpened, a, [a] { a->setEnabled(true); });
        QObject::connect(&frame, &TFrmMain::sessionClosed, a, [a] { a->setEnabled(false); });
        // c is captured by value, as the list it comes from ends with the loop statement.
        QObject::connect(a, &QAction::triggered, &frame, [&frame, &tree, c] {
            Database* db = tree.database();
            if (!db) return;
            // Without the converter the word export cannot finish: said before any choice is made.
            if (c.type == TFrmDataIO::Word && !OfficeAvailable()) {
                Ask().inform(&frame, GetString(40566));
                return;
            }
            TvMain* tv = tree.tree();
            // The current item's id is kept before the guide runs, so the selection can be put
            // back after the refresh.
            const QString current = tv->currentItem() ? TvMain::itemId(tv->currentItem()) : QString();
            const QString target = RunDataGuide(&frame, *db, c.mode, tree.currentId(), c.type);
            if (target.isEmpty()) return;
            // The target's children are read again (the whole top level for the root), and the
            // selection goes back to the item that was current.
            if (QTreeWidgetItem* item = tv->findItem(target)) {
                tv->updateItem(item);
                item->setExpanded(false);
                item->setExpanded(true);
            }
            // Selects again only when the current item was lost or moved during the refresh.
            if (!current.isEmpty() && (!tv->currentItem() || TvMain::itemId(tv->currentItem()) != current))
                tv->selectNode(current);
        });
    }
}

} // namespace zel
