/*
 * A dialog that shows the knowledge tree for picking a node, in one of three forms: Placement (one
 * node is picked), HandOver (adds a name field and a new-or-insert choice) and CheckBoxes (nodes
 * are ticked). start() builds the first level, under an optional root item with id "0", then walks
 * the starting node's path, loading each level on the way; after that, expanding an item reads its
 * children once. In the check-box form, ticking an item passes its state down to every loaded
 * descendant, and children read later take their parent's state. The settingChecks_ flag keeps
 * those cascades from feeding back into onChanged. After exec, callers read the selected* or *Ids
 * results; choose() wraps the Placement form.
 */
#include "tree/ui/TfrmSelectNode.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "shell/ui/AccessibleItemView.h"
#include "shell/ui/AccessibleNames.h"
#include "store/Nodes.h"
#include "store/Users.h"
#include "tree/TreeRules.h"
#include "tree/ui/NodeImages.h"
#include "tree/ui/TreeAsk.h"

namespace zel {

namespace {

// Data role on column 0 marking an item whose children were already read, so onExpanded reads each
// level only once.
constexpr int kLoadedRole = Qt::UserRole + 2;
// Hidden column holding the node id as text; lookups, the path walk and every result read it.
constexpr int kIdColumn = 1;

// An item that sorts by the user's sort section rather than by plain caption text, so the order
// here matches the index tree.
class SelectItem : public QTreeWidgetItem {
public:
    SelectItem(int section) : section_(section) {}
    // Section 0 compares the caption in column 0, and section k compares column k + 1; for
    // example, section 3 compares column 4 of both items.
    bool operator<(const QTreeWidgetItem& other) const override {
        // Column k + 1 holds the index tree's section k (the caption is column 0 in both).
        const int col = section_ == 0 ? 0 : section_ + 1;
        return CompareTreeValues(section_, text(col), other.text(col)) < 0;
    }

private:
    int section_;
};

} // namespace

TfrmSelectNode::TfrmSelectNode(Database& db, Form form, bool foldersOnly, QWidget* parent)
    : QDialog(parent), db_(db), form_(form), foldersOnly_(foldersOnly) {
    setObjectName(QStringLiteral("frmSelectNode"));
    setWindowTitle(GetString(40539));
    tvSelect = new AccessibleTreeWidget;
    tvSelect->setObjectName(QStringLiteral("tvSelect"));
    SetAccessibleCaption(tvSelect, GetString(40539));
    // Caption, id, then the index tree's sections 2 to 8 so that the same sort numbers apply.
    tvSelect->setColumnCount(10);
    // Only the caption shows; the hidden columns exist to carry the id and the sort values.
    for (int c = 1; c < 10; ++c)
        tvSelect->setColumnHidden(c, true);
    tvSelect->setHeaderHidden(true);
    lblHint = new QLabel(GetString(40540));
    lblHint->setObjectName(QStringLiteral("lblHint"));
    edtName = new QLineEdit;
    edtName->setObjectName(QStringLiteral("edtName"));
    SetAccessibleCaption(edtName, GetString(40467));
    rbNew = new QRadioButton(GetString(40310));
    rbNew->setObjectName(QStringLiteral("rbNew"));
    SetAccessibleCaption(rbNew, rbNew->text());
    rbInsert = new QRadioButton(GetString(40541));
    rbInsert->setObjectName(QStringLiteral("rbInsert"));
    SetAccessibleCaption(rbInsert, rbInsert->text());
    rbNew->setChecked(true);
    btnOK = new QPushButton(GetString(43002).remove(u'&'));
    btnOK->setObjectName(QStringLiteral("btnOK"));
    SetAccessibleCaption(btnOK, btnOK->text());
    btnOK->setDefault(true);
    btnCancel = new QPushButton(GetString(43003).remove(u'&'));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    SetAccessibleCaption(btnCancel, btnCancel->text());

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblHint);
    layout->addWidget(edtName);
    layout->addWidget(rbNew);
    layout->addWidget(rbInsert);
    layout->addWidget(tvSelect, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    // Only the HandOver form shows the hint, the name field and the two radio buttons; the other
    // forms hide them and open taller.
    const bool handOver = form == Form::HandOver;
    lblHint->setVisible(handOver);
    edtName->setVisible(handOver);
    rbNew->setVisible(handOver);
    rbInsert->setVisible(handOver);
    resize(360, handOver ? 400 : 480);

    // The tree can be used only while rbNew is checked, so choosing rbInsert greys it out.
    connect(rbNew, &QRadioButton::toggled, tvSelect, &QWidget::setEnabled);
    connect(tvSelect, &QTreeWidget::itemExpanded, this, &TfrmSelectNode::onExpanded);
    connect(tvSelect, &QTreeWidget::itemChanged, this, &TfrmSelectNode::onChanged);
    connect(btnOK, &QPushButton::clicked, this, &TfrmSelectNode::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmSelectNode::loadChildren(QTreeWidgetItem* parent) {
    const QString parentId = parent ? parent->text(kIdColumn) : QStringLiteral("0");
    // A stored sort number that is not known falls back to 0, which is the caption section.
    const int number = IsKnownSortNumber(CurrentUser().sortOrder) ? CurrentUser().sortOrder : 0;
    const int section = SortSection(number);
    // The password callback lets ListChildren ask for a document password over this dialog; with
    // no password hook set it gets no password.
    const QList<NodeItem> rows = ListChildren(db_, parentId, [this](const QString& t, const QString& p) {
        return Ask().password ? Ask().password(this, t, p) : std::nullopt;
    });
    // Children read after their parent was ticked inherit its state, which covers descendants that
    // were not yet loaded when the tick cascaded.
    const Qt::CheckState inherited = parent ? parent->checkState(0) : Qt::Unchecked;
    QList<QTreeWidgetItem*> items;
    // Adding items and setting their check states fires itemChanged; the flag keeps onChanged from
    // cascading during the load.
    settingChecks_ = true;
    for (const NodeItem& r : rows) {
        const bool folder = r.hasChild == QStringLiteral("Y");
        // In folders-only mode, a node whose hasChild is not "Y" is left out entirely.
        if (foldersOnly_ && !folder) continue;
        auto* item = new SelectItem(section);
        item->setText(0, r.caption);
        item->setText(kIdColumn, QString::number(r.id));
        // The index tree's section k sits in column k + 1 here (column 1 is the id).
        item->setText(ColModified + 1, TreeTimeText(r.modified));
        item->setText(ColSortNumber + 1, QString::number(r.sortNumber));
        item->setText(ColCreated + 1, TreeTimeText(r.created));
        item->setIcon(0, NodeIcon(folder ? ImgFolder : ImgDocument));
        item->setChildIndicatorPolicy(folder ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicator);
        if (form_ == Form::CheckBoxes) item->setCheckState(0, inherited);
        items << item;
    }
    if (parent) {
        parent->addChildren(items);
        parent->setData(0, kLoadedRole, true);
    } else {
        tvSelect->addTopLevelItems(items);
    }
    settingChecks_ = false;
    // Sorting goes through the items' own comparison (column argument unused by it).
    const Qt::SortOrder order = SortAscending(number) ? Qt::AscendingOrder : Qt::DescendingOrder;
    if (parent)
        parent->sortChildren(0, order);
    else
        tvSelect->sortItems(0, order);
}

void TfrmSelectNode::offerRoot(const QString& caption) {
    rootCaption_ = caption;
}

void TfrmSelectNode::start(const QString& selectedId) {
    tvSelect->clear();
    root_ = nullptr;
    // With a root caption, a synthetic root item with id "0" holds the top level; otherwise
    // top-level nodes sit directly in the tree.
    if (!rootCaption_.isEmpty()) {
        root_ = new QTreeWidgetItem;
        root_->setText(0, rootCaption_);
        root_->setText(kIdColumn, QStringLiteral("0"));
        root_->setIcon(0, NodeIcon(ImgRoot));
        tvSelect->addTopLevelItem(root_);
        loadChildren(root_);
        root_->setExpanded(true);
    } else {
        loadChildren(nullptr);
    }
    const QString id = selectedId.trimmed();
    QTreeWidgetItem* pick = nullptr;
    if (root_ && id == QStringLiteral("0")) pick = root_;
    if (!id.isEmpty() && id != QStringLiteral("0")) {
        // Walk the id path down, loading each level.
        const QString path = GetChildPath(db_, id);
        // The ancestor ids from GetChildPath are split on '/' and the target id is appended. For
        // example, a path of 3/8 for id 12 gives the steps 3, 8 and 12.
        const QStringList chain = path.split(u'/', Qt::SkipEmptyParts) << id;
        QTreeWidgetItem* level = root_;
        for (const QString& step : chain) {
            QTreeWidgetItem* found = nullptr;
            const int n = level ? level->childCount() : tvSelect->topLevelItemCount();
            for (int k = 0; k < n && !found; ++k) {
                QTreeWidgetItem* c = level ? level->child(k) : tvSelect->topLevelItem(k);
                if (c->text(kIdColumn) == step) found = c;
            }
            // A step that is not among the loaded children stops the walk (it may have been left
            // out by folders-only mode), and the fallback below picks the item instead.
            if (!found) break;
            if (step == id) {
                pick = found;
                break;
            }
            // Expanding the item fires onExpanded, which loads the next level before it is
            // searched.
            found->setExpanded(true);
            level = found;
        }
    }
    // Fallback: the root's first child, or the root itself when it has none; without a root, the
    // first top-level item.
    if (!pick && root_) pick = root_->childCount() ? root_->child(0) : root_;
    if (!pick && tvSelect->topLevelItemCount()) pick = tvSelect->topLevelItem(0);
    if (pick) {
        tvSelect->setCurrentItem(pick);
        tvSelect->scrollToItem(pick);
    }
}

void TfrmSelectNode::onExpanded(QTreeWidgetItem* item) {
    // Collapsing keeps the children: they are read once.
    if (item->data(0, kLoadedRole).toBool()) return;
    loadChildren(item);
    // A folder that turns out to have no children shown here loses its expand indicator.
    if (!item->childCount()) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

void TfrmSelectNode::onChanged(QTreeWidgetItem* item, int column) {
    if (settingChecks_ || column != 0 || form_ != Form::CheckBoxes) return;
    settingChecks_ = true;
    const Qt::CheckState state = item->checkState(0);
    // Depth-first walk over the loaded descendants only; children that are not yet loaded pick up
    // the state later, in loadChildren.
    QList<QTreeWidgetItem*> pending{item};
    while (!pending.isEmpty()) {
        QTreeWidgetItem* i = pending.takeLast();
        for (int k = 0; k < i->childCount(); ++k) {
            i->child(k)->setCheckState(0, state);
            pending << i->child(k);
        }
    }
    settingChecks_ = false;
}

// Searches only items that have been loaded so far.
QTreeWidgetItem* TfrmSelectNode::findItem(const QString& id) const {
    for (QTreeWidgetItemIterator it(tvSelect); *it; ++it)
        if ((*it)->text(kIdColumn) == id) return *it;
    return nullptr;
}

QString TfrmSelectNode::selectedId() const {
    QTreeWidgetItem* item = tvSelect->currentItem();
    return item ? item->text(kIdColumn) : QString();
}

QString TfrmSelectNode::selectedPath() const {
    QTreeWidgetItem* current = tvSelect->currentItem();
    // For example, root > A > B gives "/A/B/"; the root alone gives "/", and no current item gives
    // an empty string.
    if (current && current == root_) return QStringLiteral("/");
    QStringList captions;
    // The root's caption is no part of a node's path.
    for (QTreeWidgetItem* i = current; i && i != root_; i = i->parent())
        captions.prepend(i->text(0));
    if (captions.isEmpty()) return {};
    return u'/' + captions.join(u'/') + u'/';
}

bool TfrmSelectNode::selectedHasChildren() const {
    QTreeWidgetItem* item = tvSelect->currentItem();
    // The root's children are always loaded, so its real count is used; other items rely on the
    // indicator set from hasChild, which onExpanded may have cleared.
    if (item && item == root_) return item->childCount() > 0;
    return item && item->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator;
}

// Covers only loaded items; a partially checked item appears in neither this list nor
// uncheckedIds.
QStringList TfrmSelectNode::checkedIds() const {
    QStringList out;
    for (QTreeWidgetItemIterator it(tvSelect); *it; ++it)
        if ((*it)->checkState(0) == Qt::Checked) out << (*it)->text(kIdColumn);
    return out;
}

QStringList TfrmSelectNode::uncheckedIds() const {
    QStringList out;
    for (QTreeWidgetItemIterator it(tvSelect); *it; ++it)
        if ((*it)->checkState(0) == Qt::Unchecked) out << (*it)->text(kIdColumn);
    return out;
}

QString TfrmSelectNode::documentName() const {
    return edtName->text().trimmed();
}

bool TfrmSelectNode::insertIntoCurrent() const {
    return rbInsert->isChecked();
}

void TfrmSelectNode::btnOKClick() {
    // A hand-over without a picked node goes to the proposed parent; a placement needs one.
    if (form_ == Form::Placement && !tvSelect->currentItem()) return;
    accept();
}

// Runs the Placement form; returns nothing when the dialog is cancelled or no item is selected.
std::optional<TfrmSelectNode::Choice> TfrmSelectNode::choose(Database& db, const QString& startId, QWidget* parent,
                                                             bool foldersOnly, const QString& rootCaption) {
    TfrmSelectNode dialog(db, Form::Placement, foldersOnly, parent);
    dialog.offerRoot(rootCaption);
    dialog.start(startId);
    if (!Ask().exec(&dialog) || dialog.selectedId().isEmpty()) return std::nullopt;
    return Choice{dialog.selectedId(), dialog.selectedPath(), dialog.selectedHasChildren()};
}

} // namespace zel
