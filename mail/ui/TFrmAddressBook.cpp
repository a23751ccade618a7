/*
 * Provides the address book window and its two editors: a contact dialog and a group dialog. Trees
 * keep each record's id in a hidden or trailing column, and the group tree's root carries id "0".
 * The address book opens an editor, reads back what was typed, and stores it through the database
 * helpers. If storing fails it reopens the same dialog with the input intact. Each editor checks
 * its input in accept() and stays open with focus on the faulty field. An event filter records
 * which tree was used last, so the shared Property action edits either a group or a contact.
 */
#include "mail/ui/TFrmAddressBook.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "mail/MailText.h"
#include "mail/ui/TFrmSelectMember.h"
#include "platform/Database.h"
#include "tree/ui/TreeAsk.h"

namespace zel {

namespace {

// Silently does nothing when no inform callback is installed, so messages can go unseen in that
// setup.
void inform(QWidget* parent, const QString& text) {
    if (Ask().inform) Ask().inform(parent, text);
}

// The database's reason replaces the "%s" placeholder of the caption text.
QString storeFailed(const QString& why) {
    return MailText(48309, u"The changes could not be stored: %s").replace(QStringLiteral("%s"), why);
}

// Only ident 48301 gets the column width filled into its "%d". Any other ident returned by the
// checks is shown as its plain string.
QString checkText(int ident, int width) {
    if (ident == 48301)
        return MailText(48301, u"The text is too long: at most %d characters")
            .replace(QStringLiteral("%d"), QString::number(width));
    return GetString(ident);
}

// Appends the button box to d->layout(), so the dialog's layout must already exist. Both editors
// call this after building their layout, which puts the buttons last. Returns OK and hands Cancel
// back through the out parameter.
QPushButton* okCancel(QDialog* d, Captions& captions, QPushButton** cancel) {
    auto* buttons = new QDialogButtonBox(d);
    QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("btnOK"));
    captions.text(ok, 43002);
    *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    (*cancel)->setObjectName(QStringLiteral("btnCancel"));
    captions.text(*cancel, 43003);
    QObject::connect(buttons, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
    d->layout()->addWidget(buttons);
    return ok;
}

// The editor is owned by parent, and its object name is the one passed in.
QLineEdit* lineEdit(QWidget* parent, const char* name, int width) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    // Room for one character more than a column holds: an over-long value is refused with a message
    // instead of being cut unseen.
    e->setMaxLength(width + 1);
    return e;
}

} // namespace

// --- Contact dialog ------------------------------------------------------------------------------

TFrmLinkman::TFrmLinkman(Database& db, const Contact& contact, const QList<ContactGroup>& groups, QWidget* parent)
    : QDialog(parent), edtName(lineEdit(this, "edtName", kContactNameWidth)),
      edtMail(lineEdit(this, "edtMail", kContactMailWidth)),
      edtAddress(lineEdit(this, "edtAddress", kContactAddressWidth)),
      edtTele(lineEdit(this, "edtTele", kContactTeleWidth)), tvGroupList(new QTreeWidget(this)),
      btnSelectGroup(new QPushButton(this)), btnDelete(new QPushButton(this)), db_(db),
      id_(contact.id.isEmpty() ? QStringLiteral("0") : contact.id) {
    // id_ is "0" when the contact has no id, which marks a contact that is not stored yet.
    setObjectName(QStringLiteral("FrmLinkman"));
    PrepareDialog(this);
    captions_.window(this, 41291);
    tvGroupList->setObjectName(QStringLiteral("tvGroupList"));
    btnSelectGroup->setObjectName(QStringLiteral("btnSelectGroup"));
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    SetupGroupList(tvGroupList, captions_);
    tvGroupList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // The order name, mail, address, telephone must match the widths and edits arrays in accept().
    // CheckContact's field index selects from those arrays.
    const std::pair<QLineEdit*, int> fields[] = {
        {edtName, 41292}, {edtMail, 41293}, {edtAddress, 41294}, {edtTele, 41295}};
    for (const auto& [edit, ident] : fields) {
        auto* label = new QLabel(this);
        captions_.field(label, edit, ident);
        form->addRow(label, edit);
    }
    auto* groupLabel = new QLabel(this);
    captions_.field(groupLabel, tvGroupList, 41296);
    form->addRow(groupLabel, tvGroupList);
    layout->addLayout(form);
    auto* row = new QHBoxLayout;
    captions_.text(btnSelectGroup, 41297);
    captions_.text(btnDelete, 43009);
    row->addWidget(btnSelectGroup);
    row->addWidget(btnDelete);
    row->addStretch();
    layout->addLayout(row);
    // Called after the form and button row are in the layout, so OK/Cancel sit at the bottom.
    btnOK = okCancel(this, captions_, &btnCancel);
    edtName->setText(contact.name);
    edtMail->setText(contact.mailAddress);
    edtAddress->setText(contact.address);
    edtTele->setText(contact.tele);
    for (const ContactGroup& g : groups)
        AddGroupRow(tvGroupList, g);
    connect(btnSelectGroup, &QPushButton::clicked, this, &TFrmLinkman::selectGroups);
    // Removes the selected rows from the tree only. Nothing reaches the database until the caller
    // saves after OK.
    connect(btnDelete, &QPushButton::clicked, this, [this] { qDeleteAll(tvGroupList->selectedItems()); });
    captions_.apply();
    edtName->setFocus();
}

// Returns trimmed text, so leading or trailing blanks never reach the check or the store; id_ goes
// along unchanged.
Contact TFrmLinkman::contact() const {
    return {id_, edtName->text().trimmed(), edtMail->text().trimmed(), edtAddress->text().trimmed(),
            edtTele->text().trimmed()};
}

QList<ContactGroup> TFrmLinkman::groups() const {
    return GroupRows(tvGroupList);
}

// The picker starts with the groups currently listed. Cancel leaves the list as it was, while OK
// replaces it entirely with the picked groups.
void TFrmLinkman::selectGroups() {
    TFrmSelectGroup picker(db_, this);
    picker.setPicked(groups());
    if (!Ask().exec(&picker)) return;
    tvGroupList->clear();
    for (const ContactGroup& g : picker.picked())
        AddGroupRow(tvGroupList, g);
}

// CheckContact returns 0 when the input is acceptable. Otherwise it returns a message ident and
// sets field to 0..3 in the fields order. For example, ident 48301 with field 1 reports the text
// as too long using kContactMailWidth, and focus moves to edtMail. The dialog stays open because
// QDialog::accept is not reached.
void TFrmLinkman::accept() {
    int field = 0;
    const int ident = CheckContact(db_, contact(), &field);
    if (ident == 0) {
        QDialog::accept();
        return;
    }
    const int widths[] = {kContactNameWidth, kContactMailWidth, kContactAddressWidth, kContactTeleWidth};
    inform(this, checkText(ident, widths[field]));
    QLineEdit* edits[] = {edtName, edtMail, edtAddress, edtTele};
    edits[field]->setFocus();
}

// --- Group dialog --------------------------------------------------------------------------------

TfrmLinkGroup::TfrmLinkGroup(Database& db, const QString& id, const QString& name, const QList<Contact>& members,
                             QWidget* parent)
    : QDialog(parent), edtGroupName(lineEdit(this, "edtGroupName", kGroupNameWidth)),
      TvMemberlist(new QTreeWidget(this)), btnSelectLinkman(new QPushButton(this)), btnDelete(new QPushButton(this)),
      db_(db), id_(id.isEmpty() ? QStringLiteral("0") : id) {
    // Built the same way as the contact dialog, but with one name field and a member list of
    // contacts instead of groups.
    setObjectName(QStringLiteral("frmLinkGroup"));
    PrepareDialog(this);
    captions_.window(this, 41287);
    TvMemberlist->setObjectName(QStringLiteral("TvMemberlist"));
    btnSelectLinkman->setObjectName(QStringLiteral("btnSelectLinkman"));
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    SetupContactList(TvMemberlist, captions_);
    TvMemberlist->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* nameLabel = new QLabel(this);
    captions_.field(nameLabel, edtGroupName, 41290);
    form->addRow(nameLabel, edtGroupName);
    layout->addLayout(form);
    auto* memberLabel = new QLabel(this);
    captions_.field(memberLabel, TvMemberlist, 41288);
    layout->addWidget(memberLabel);
    layout->addWidget(TvMemberlist);
    auto* row = new QHBoxLayout;
    captions_.text(btnSelectLinkman, 41289);
    captions_.text(btnDelete, 43009);
    row->addWidget(btnSelectLinkman);
    row->addWidget(btnDelete);
    row->addStretch();
    layout->addLayout(row);
    btnOK = okCancel(this, captions_, &btnCancel);
    edtGroupName->setText(name);
    for (const Contact& c : members)
        AddContactRow(TvMemberlist, c);
    connect(btnSelectLinkman, &QPushButton::clicked, this, &TfrmLinkGroup::selectMembers);
    connect(btnDelete, &QPushButton::clicked, this, [this] { qDeleteAll(TvMemberlist->selectedItems()); });
    captions_.apply();
    // Sets a fixed starting size that leaves room for the member list columns.
    resize(560, 380);
    edtGroupName->setFocus();
}

QString TfrmLinkGroup::name() const {
    return edtGroupName->text().trimmed();
}

QList<Contact> TfrmLinkGroup::members() const {
    return ContactRows(TvMemberlist);
}

// Works like selectGroups: members shown now preload the picker, and OK replaces the whole list.
void TfrmLinkGroup::selectMembers() {
    TFrmSelectMember picker(db_, this);
    picker.setPicked(members());
    if (!Ask().exec(&picker)) return;
    TvMemberlist->clear();
    for (const Contact& c : picker.picked())
        AddContactRow(TvMemberlist, c);
}

// CheckGroup receives the id as well as the name. Only the name can be at fault, so every refusal
// reports with kGroupNameWidth and focuses edtGroupName.
void TfrmLinkGroup::accept() {
    const int ident = CheckGroup(db_, id_, name());
    if (ident == 0) {
        QDialog::accept();
        return;
    }
    inform(this, checkText(ident, kGroupNameWidth));
    edtGroupName->setFocus();
}

// --- Address book --------------------------------------------------------------------------------

TFrmAddressBook::TFrmAddressBook(Database& db, QWidget* parent, QAction* about)
    : QDialog(parent), tvGroup(new QTreeWidget(this)), tvlinkMan(new QTreeWidget(this)), menuBar(new QMenuBar(this)),
      db_(db), about_(about) {
    setObjectName(QStringLiteral("FrmAddressBook"));
    PrepareDialog(this);
    captions_.window(this, 41281);
    tvGroup->setObjectName(QStringLiteral("tvGroup"));
    tvlinkMan->setObjectName(QStringLiteral("tvlinkMan"));
    menuBar->setObjectName(QStringLiteral("MainMenu"));
    // Each action gets an object name and a caption. The same action objects are shared by the
    // menu bar and both context menus.
    auto action = [this](const char* name, int ident) {
        auto* a = new QAction(this);
        a->setObjectName(QString::fromLatin1(name));
        captions_.action(a, ident);
        return a;
    };
    actNewGroup = action("btnNewGroup", 41284);
    actRemoveGroup = action("btnRemoveGroup", 41285);
    actNewLinkman = action("btnNewLinkman", 41282);
    actRemoveLinkman = action("btnRemoveLinkman", 41283);
    actProperty = action("btnProperty", 56004);
    actExit = action("btnExit", 56005);
    actAbout = action("btnAbout", 56007);
    // Menus are created untitled; captions_.menu supplies their titles.
    QMenu* file = menuBar->addMenu(QString());
    file->setObjectName(QStringLiteral("siFile"));
    captions_.menu(file, 40001);
    file->addActions({actNewGroup, actRemoveGroup, actNewLinkman, actRemoveLinkman, actProperty});
    file->addSeparator();
    file->addAction(actExit);
    QMenu* help = menuBar->addMenu(QString());
    help->setObjectName(QStringLiteral("siHelp"));
    captions_.menu(help, 56006);
    help->addAction(actAbout);

    // Column 0 shows the group name and the hidden column 1 holds its id. selectedGroupId and
    // groupItem read that column.
    tvGroup->setColumnCount(2);
    tvGroup->setHeaderHidden(true);
    tvGroup->setColumnHidden(1, true);
    tvGroup->setAccessibleName(PlainCaption(GetString(41287)));
    SetupContactList(tvlinkMan, captions_);
    tvlinkMan->setAccessibleName(PlainCaption(GetString(41291)));
    auto* split = new QSplitter(this);
    split->addWidget(tvGroup);
    split->addWidget(tvlinkMan);
    split->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar);
    layout->addWidget(split);
    captions_.apply();
    resize(760, 460);

    // The single top-level item has id "0", and every stored group becomes one of its direct
    // children.
    auto* root = new QTreeWidgetItem(tvGroup, {GetString(41286), QStringLiteral("0")});
    for (const ContactGroup& g : ListGroups(db_))
        new QTreeWidgetItem(root, {g.name, g.id});
    root->setExpanded(true);
    // Connected before setCurrentItem, so selecting the root right after fills the contact list
    // for the first time.
    connect(tvGroup, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item) ShowLinkMan(item->text(1));
    });
    tvGroup->setCurrentItem(root);

    connect(actNewGroup, &QAction::triggered, this, &TFrmAddressBook::newGroup);
    connect(actRemoveGroup, &QAction::triggered, this, &TFrmAddressBook::removeGroup);
    connect(actNewLinkman, &QAction::triggered, this, &TFrmAddressBook::newLinkman);
    connect(actRemoveLinkman, &QAction::triggered, this, &TFrmAddressBook::removeLinkman);
    connect(actProperty, &QAction::triggered, this, &TFrmAddressBook::property);
    connect(actExit, &QAction::triggered, this, &QDialog::close);
    connect(actAbout, &QAction::triggered, this, [this] {
        if (about_) about_->trigger();
    });
    connect(tvlinkMan, &QTreeWidget::itemDoubleClicked, this, &TFrmAddressBook::editLinkman);
    connect(tvGroup, &QTreeWidget::itemDoubleClicked, this, &TFrmAddressBook::editGroup);
    // Mouse events arrive at the viewports, while focus events arrive at the trees themselves.
    // That is why each tree is filtered at both levels.
    tvGroup->viewport()->installEventFilter(this);
    tvlinkMan->viewport()->installEventFilter(this);
    tvGroup->installEventFilter(this);
    tvlinkMan->installEventFilter(this);
}

// A right-button release on tvGroup's viewport opens the group menu, and on any other watched
// object it opens the contact menu. groupFocused_ is set first, so Property in that menu targets
// the tree that was clicked. Returning true consumes the release.
bool TFrmAddressBook::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) groupFocused_ = watched == tvGroup;
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        const bool groups = watched == tvGroup->viewport();
        QMenu menu(this);
        menu.setObjectName(groups ? QStringLiteral("pmGroup") : QStringLiteral("pmLinkman"));
        if (groups)
            menu.addActions({actNewGroup, actRemoveGroup, actProperty});
        else
            menu.addActions({actNewLinkman, actRemoveLinkman, actProperty});
        groupFocused_ = groups;
        menu.exec(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// With no current item this falls back to "0", the root's id.
QString TFrmAddressBook::selectedGroupId() const {
    QTreeWidgetItem* item = tvGroup->currentItem();
    return item ? item->text(1) : QStringLiteral("0");
}

// Searches only the root's direct children, so it returns null for the root's own id "0" and for
// unknown ids. It expects the root item to exist.
QTreeWidgetItem* TFrmAddressBook::groupItem(const QString& id) const {
    QTreeWidgetItem* root = tvGroup->topLevelItem(0);
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->text(1) == id) return root->child(i);
    return nullptr;
}

// Repaints are suspended while the list is cleared and refilled, which avoids redrawing after each
// row.
void TFrmAddressBook::ShowLinkMan(const QString& groupId) {
    tvlinkMan->setUpdatesEnabled(false);
    tvlinkMan->clear();
    for (const Contact& c : ListContacts(db_, groupId))
        AddContactRow(tvlinkMan, c);
    tvlinkMan->setUpdatesEnabled(true);
}

// Each pass of the loop shows the dialog once. A failed save informs the user and shows it again
// with the typed values kept. Returns true after a successful save and false once the user
// cancels. The caller's id is copied onto the typed contact, so a new contact is stored with "0".
// The list is refreshed for whichever group is current.
bool TFrmAddressBook::runContact(TFrmLinkman& dialog, Contact c) {
    while (Ask().exec(&dialog)) {
        Contact typed = dialog.contact();
        typed.id = c.id;
        QStringList groupIds;
        for (const ContactGroup& g : dialog.groups())
            groupIds << g.id;
        QString error;
        if (SaveContact(db_, typed, groupIds, &error)) {
            ShowLinkMan(selectedGroupId());
            return true;
        }
        // The dialog opens again with what was typed.
        inform(this, storeFailed(error));
    }
    return false;
}

// SaveGroup returns the stored group's id, or an empty string on failure. A new group comes back
// with an id not yet in the tree, so groupItem finds nothing and a child row is appended. An
// edited group finds its row and is renamed.
bool TFrmAddressBook::runGroup(TfrmLinkGroup& dialog, const QString& id) {
    while (Ask().exec(&dialog)) {
        QStringList memberIds;
        for (const Contact& c : dialog.members())
            memberIds << c.id;
        QString error;
        const QString stored = SaveGroup(db_, id, dialog.name(), memberIds, &error);
        if (!stored.isEmpty()) {
            // The tree shows the new group or the new name at once.
            if (QTreeWidgetItem* item = groupItem(stored))
                item->setText(0, dialog.name());
            else
                new QTreeWidgetItem(tvGroup->topLevelItem(0), {dialog.name(), stored});
            // Lists the saved group's contacts, though the current tree item is not changed to
            // that group.
            ShowLinkMan(stored);
            return true;
        }
        inform(this, storeFailed(error));
    }
    return false;
}

// A blank contact with id "0" and no groups is treated as new by the save.
void TFrmAddressBook::newLinkman() {
    Contact c{QStringLiteral("0"), {}, {}, {}, {}};
    TFrmLinkman dialog(db_, c, {}, this);
    runContact(dialog, c);
}

// The contact is read from the row, but its groups are loaded fresh from the database.
void TFrmAddressBook::editLinkman() {
    QTreeWidgetItem* row = tvlinkMan->currentItem();
    if (!row) return;
    const Contact c = ContactOfRow(row);
    TFrmLinkman dialog(db_, c, GroupsOfContact(db_, c.id), this);
    runContact(dialog, c);
}

// When no confirm callback is installed, the contact is deleted without asking. The row is removed
// only after the database delete succeeds.
void TFrmAddressBook::removeLinkman() {
    QTreeWidgetItem* row = tvlinkMan->currentItem();
    if (!row) return;
    const Contact c = ContactOfRow(row);
    if (Ask().confirm && !Ask().confirm(this, GetString(41308) + QStringLiteral(" : ") + c.name)) return;
    if (!DeleteContact(db_, c.id)) {
        inform(this, storeFailed(db_.lastError()));
        return;
    }
    delete row;
}

void TFrmAddressBook::newGroup() {
    TfrmLinkGroup dialog(db_, QStringLiteral("0"), {}, {}, this);
    runGroup(dialog, QStringLiteral("0"));
}

// The root cannot be edited. Members are read from the database rather than from the contact list
// on screen.
void TFrmAddressBook::editGroup() {
    QTreeWidgetItem* item = tvGroup->currentItem();
    if (!item || item->text(1) == QStringLiteral("0")) return;
    const QString id = item->text(1);
    TfrmLinkGroup dialog(db_, id, item->text(0), ListContacts(db_, id), this);
    runGroup(dialog, id);
}

// The root cannot be removed. The tree item is deleted only once DeleteGroup succeeds.
void TFrmAddressBook::removeGroup() {
    QTreeWidgetItem* item = tvGroup->currentItem();
    if (!item || item->text(1) == QStringLiteral("0")) return;
    if (Ask().confirm && !Ask().confirm(this, GetString(41307) + QStringLiteral(" : ") + item->text(0))) return;
    if (!DeleteGroup(db_, item->text(1))) {
        inform(this, storeFailed(db_.lastError()));
        return;
    }
    delete item;
    // The root becomes current and lists every contact.
    tvGroup->setCurrentItem(tvGroup->topLevelItem(0));
    ShowLinkMan(QStringLiteral("0"));
}

// groupFocused_ is set by the event filter on focus and on right-click. It starts on the contact
// side until the group tree is used.
void TFrmAddressBook::property() {
    if (groupFocused_)
        editGroup();
    else
        editLinkman();
}

} // namespace zel
