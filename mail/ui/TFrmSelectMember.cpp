/*
 * Builds two picker dialogs, one for contacts and one for contact groups, that share a layout: the
 * source list on the left, the picked list on the right, arrow buttons between them and OK/Cancel
 * below. Free helpers define how a contact or group sits in a tree row, with its id in a hidden
 * column, and read rows back into records. The caller seeds the right list with setPicked, runs
 * the dialog and reads picked() afterwards. The contact picker reloads its left list from the
 * database whenever the group combo changes; the group picker loads every group once.
 */
#include "mail/ui/TFrmSelectMember.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "platform/Database.h"

namespace zel {

namespace {

// Makes a named push button whose visible text and accessible name differ, so a symbol face can
// still be read aloud.
QPushButton* button(QWidget* parent, const char* name, const QString& text, const QString& accessible) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(accessible);
    return b;
}

// ">" ">>" "<" "<<" between two lists, and OK/Cancel; the layout of both pickers.
struct PickerLayout {
    QPushButton *add, *addAll, *del, *delAll, *ok, *cancel;
};

// Lays out either picker. leftTop, when given, takes row 0 of the left column and pushes the
// optional left label to row 1; the two lists share row 2, with the button column between them.
// Both lists allow multi-selection, which add and removeRows rely on.
PickerLayout buildPicker(QDialog* d, Captions& captions, QWidget* leftTop, QLabel* leftLabel, QTreeWidget* left,
                         QLabel* rightLabel, QTreeWidget* right) {
    PickerLayout p;
    // The arrows are the buttons' faces; screen readers say what they do.
    p.add = button(d, "btnAdd", QStringLiteral(">"), GetString(48310));
    p.addAll = button(d, "btnAddAll", QStringLiteral(">>"), GetString(48311));
    p.del = button(d, "btnDel", QStringLiteral("<"), GetString(48312));
    p.delAll = button(d, "btnDelAll", QStringLiteral("<<"), GetString(48313));
    auto* middle = new QVBoxLayout;
    middle->addStretch();
    for (QPushButton* b : {p.add, p.addAll, p.del, p.delAll})
        middle->addWidget(b);
    middle->addStretch();
    auto* grid = new QGridLayout;
    if (leftTop) grid->addWidget(leftTop, 0, 0);
    if (leftLabel) grid->addWidget(leftLabel, leftTop ? 1 : 0, 0);
    grid->addWidget(left, 2, 0);
    grid->addLayout(middle, 2, 1);
    grid->addWidget(rightLabel, 1, 2);
    grid->addWidget(right, 2, 2);
    auto* buttons = new QDialogButtonBox(d);
    p.ok = buttons->addButton(QDialogButtonBox::Ok);
    p.ok->setObjectName(QStringLiteral("btnOK"));
    captions.text(p.ok, 43002);
    p.cancel = buttons->addButton(QDialogButtonBox::Cancel);
    p.cancel->setObjectName(QStringLiteral("btnCancel"));
    captions.text(p.cancel, 43003);
    QObject::connect(buttons, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
    auto* layout = new QVBoxLayout(d);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    for (QTreeWidget* t : {left, right})
        t->setSelectionMode(QAbstractItemView::ExtendedSelection);
    return p;
}

// With all set the list is emptied. Otherwise only the selected rows go, because deleting an item
// takes it out of its tree; with nothing selected nothing changes.
void removeRows(QTreeWidget* list, bool all) {
    if (all) {
        list->clear();
        return;
    }
    qDeleteAll(list->selectedItems());
}

} // namespace

void SetupContactList(QTreeWidget* list, Captions& captions) {
    list->setColumnCount(5);
    list->setRootIsDecorated(false);
    list->setHeaderLabels({QString(), QString(), QString(), QString(), QString()});
    captions.header(list, 0, 41292);
    captions.header(list, 2, 41293);
    captions.header(list, 3, 41294);
    captions.header(list, 4, 41295);
    list->setColumnHidden(1, true); // the id travels with the row; nothing is shown over it
}

void AddContactRow(QTreeWidget* list, const Contact& c) {
    // The item attaches itself to the list through its constructor, so the list owns it and the
    // returned pointer need not be kept.
    new QTreeWidgetItem(list, {c.name, c.id, c.mailAddress, c.address, c.tele});
}

Contact ContactOfRow(const QTreeWidgetItem* row) {
    // Reads the columns back in the order the Contact is built from: hidden column 1 first, then
    // column 0, then 2, 3 and 4.
    return {row->text(1), row->text(0), row->text(2), row->text(3), row->text(4)};
}

// Collects every top-level row in display order; an empty list gives an empty result.
QList<Contact> ContactRows(const QTreeWidget* list) {
    QList<Contact> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << ContactOfRow(list->topLevelItem(i));
    return out;
}

void SetupGroupList(QTreeWidget* list, Captions& captions) {
    // Same scheme for groups: the name in column 0 and the id in column 1, hidden.
    list->setColumnCount(2);
    list->setRootIsDecorated(false);
    list->setHeaderLabels({QString(), QString()});
    captions.header(list, 0, 41290);
    list->setColumnHidden(1, true);
}

void AddGroupRow(QTreeWidget* list, const ContactGroup& g) {
    new QTreeWidgetItem(list, {g.name, g.id});
}

ContactGroup GroupOfRow(const QTreeWidgetItem* row) {
    return {row->text(1), row->text(0)};
}

QList<ContactGroup> GroupRows(const QTreeWidget* list) {
    QList<ContactGroup> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << GroupOfRow(list->topLevelItem(i));
    return out;
}

TFrmSelectMember::TFrmSelectMember(Database& db, QWidget* parent)
    : QDialog(parent), cbxGroup(new QComboBox(this)), tvList(new QTreeWidget(this)), TvMember(new QTreeWidget(this)),
      db_(db) {
    setObjectName(QStringLiteral("FrmSelectMember"));
    PrepareDialog(this);
    captions_.window(this, 41304);
    cbxGroup->setObjectName(QStringLiteral("cbxGroup"));
    tvList->setObjectName(QStringLiteral("tvList"));
    TvMember->setObjectName(QStringLiteral("TvMember"));
    SetupContactList(tvList, captions_);
    SetupContactList(TvMember, captions_);
    auto* member = new QLabel(this);
    captions_.field(member, TvMember, 41303);
    // Named by what it chooses: "All Linkman" is only its first entry.
    cbxGroup->setAccessibleName(PlainCaption(GetString(41296)));
    tvList->setAccessibleName(PlainCaption(GetString(41286)));
    const PickerLayout p = buildPicker(this, captions_, cbxGroup, nullptr, tvList, member, TvMember);
    btnAdd = p.add;
    btnAddAll = p.addAll;
    btnDel = p.del;
    btnDelAll = p.delAll;
    btnOK = p.ok;
    btnCancel = p.cancel;
    // Entry 0 carries no data and stands for all contacts. Each group entry carries its id as item
    // data, which showGroup reads back.
    cbxGroup->addItem(GetString(41286));
    for (const ContactGroup& g : ListGroups(db_))
        cbxGroup->addItem(g.name, g.id);
    // Connected after the combo is filled, so adding the entries triggers no loads; the
    // constructor loads entry 0 itself at its end.
    connect(cbxGroup, &QComboBox::currentIndexChanged, this, &TFrmSelectMember::showGroup);
    connect(btnAdd, &QPushButton::clicked, this, [this] { add(false); });
    connect(btnAddAll, &QPushButton::clicked, this, [this] { add(true); });
    connect(btnDel, &QPushButton::clicked, this, [this] { removeRows(TvMember, false); });
    connect(btnDelAll, &QPushButton::clicked, this, [this] { removeRows(TvMember, true); });
    // Double-clicks act on the current selection, as the single-arrow buttons do.
    connect(tvList, &QTreeWidget::itemDoubleClicked, this, [this] { add(false); });
    connect(TvMember, &QTreeWidget::itemDoubleClicked, this, [this] { removeRows(TvMember, false); });
    captions_.apply();
    resize(640, 400);
    showGroup(0);
}

void TFrmSelectMember::showGroup(int index) {
    // Repaints are held off while the list is cleared and refilled, then released once.
    tvList->setUpdatesEnabled(false);
    tvList->clear();
    // Index 0, or -1 when the combo has no current entry, asks for contacts with group "0". Any
    // other index uses the group id stored on that entry.
    const QList<Contact> rows =
        index <= 0 ? ListContacts(db_, QStringLiteral("0")) : ListContacts(db_, cbxGroup->itemData(index).toString());
    for (const Contact& c : rows)
        AddContactRow(tvList, c);
    tvList->setUpdatesEnabled(true);
}

void TFrmSelectMember::setPicked(const QList<Contact>& picked) {
    // Replaces rather than merges: the right list is cleared before the given contacts are added.
    TvMember->clear();
    for (const Contact& c : picked)
        AddContactRow(TvMember, c);
}

void TFrmSelectMember::add(bool all) {
    // Walks the left list in display order, so picked rows keep that order; with all set, the
    // selection is ignored.
    for (int i = 0; i < tvList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = tvList->topLevelItem(i);
        if (!all && !row->isSelected()) continue;
        // Names are one contact whatever their case: a name already picked is not picked again.
        if (!TvMember->findItems(row->text(0), Qt::MatchFixedString, 0).isEmpty()) continue;
        AddContactRow(TvMember, ContactOfRow(row));
    }
}

TFrmSelectGroup::TFrmSelectGroup(Database& db, QWidget* parent)
    : QDialog(parent), tvList(new QTreeWidget(this)), TvGroup(new QTreeWidget(this)) {
    setObjectName(QStringLiteral("FrmSelectGroup"));
    PrepareDialog(this);
    captions_.window(this, 41304);
    tvList->setObjectName(QStringLiteral("tvList"));
    TvGroup->setObjectName(QStringLiteral("TvGroup"));
    SetupGroupList(tvList, captions_);
    SetupGroupList(TvGroup, captions_);
    auto* left = new QLabel(this);
    captions_.field(left, tvList, 41305);
    auto* right = new QLabel(this);
    captions_.field(right, TvGroup, 41306);
    const PickerLayout p = buildPicker(this, captions_, nullptr, left, tvList, right, TvGroup);
    btnAdd = p.add;
    btnAddAll = p.addAll;
    btnDel = p.del;
    btnDelAll = p.delAll;
    btnOK = p.ok;
    btnCancel = p.cancel;
    // The left list is loaded once here; unlike the contact picker, nothing refills it.
    for (const ContactGroup& g : ListGroups(db))
        AddGroupRow(tvList, g);
    connect(btnAdd, &QPushButton::clicked, this, [this] { add(false); });
    connect(btnAddAll, &QPushButton::clicked, this, [this] { add(true); });
    connect(btnDel, &QPushButton::clicked, this, [this] { removeRows(TvGroup, false); });
    connect(btnDelAll, &QPushButton::clicked, this, [this] { removeRows(TvGroup, true); });
    connect(tvList, &QTreeWidget::itemDoubleClicked, this, [this] { add(false); });
    connect(TvGroup, &QTreeWidget::itemDoubleClicked, this, [this] { removeRows(TvGroup, false); });
    captions_.apply();
    resize(480, 360);
}

void TFrmSelectGroup::setPicked(const QList<ContactGroup>& picked) {
    TvGroup->clear();
    for (const ContactGroup& g : picked)
        AddGroupRow(TvGroup, g);
}

void TFrmSelectGroup::add(bool all) {
    for (int i = 0; i < tvList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = tvList->topLevelItem(i);
        if (!all && !row->isSelected()) continue;
        // Groups match by their hidden id in column 1, exactly. Two groups with the same name can
        // both be picked, whereas contacts match by name.
        if (!TvGroup->findItems(row->text(1), Qt::MatchExactly, 1).isEmpty()) continue;
        AddGroupRow(TvGroup, GroupOfRow(row));
    }
}

} // namespace zel
