/*
 * Edits a user's mail rules: a list of rules with an enabled check box and, for the selected rule,
 * its name, the relation chosen in cbxCondition, and fixed lists holding one checkable item per
 * condition type and per action type. Each item keeps its type, its stored row id and its
 * parameters in item data roles; only checked items become condition or action rows when the rule
 * is saved. The rule on screen is written to the database when the selection moves away, when a
 * rule is added and when OK is pressed, and a failed save keeps that rule selected. Tfrmkeyword,
 * TfrmMaccount, the folder chooser, the colour dialog and the member picker edit single
 * parameters.
 */
#include "mail/ui/TFrmMailRule.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "mail/MailAccounts.h"
#include "mail/MailRules.h"
#include "mail/ui/TFrmSelectMember.h"
#include "platform/Database.h"
#include "store/Sql.h"
#include "tree/ui/TfrmSelectNode.h"
#include "tree/ui/TreeAsk.h"

namespace zel {

namespace {

// Item data of condition and action items.
constexpr int kRowId = Qt::UserRole;
constexpr int kInclude = Qt::UserRole + 1;
constexpr int kRelation = Qt::UserRole + 2;
constexpr int kKeyword = Qt::UserRole + 3;
// kType holds the condition or action type, which equals the item's row because fillTypes creates
// one item per type in order; load and saveCurrent rely on that.
constexpr int kType = Qt::UserRole + 4;

// Captions are consecutive string ids per type: type t shows GetString(kConditionCaption + t), so
// condition type 3 uses 41200.
constexpr int kConditionCaption = 41197;
constexpr int kActionCaption = 41212;

// Keyword conditions are the types from RuleIfSender to RuleIfToOrCc inclusive, so this depends on
// those values being contiguous.
bool isKeywordCondition(int type) {
    return type >= RuleIfSender && type <= RuleIfToOrCc;
}

// The shown name is the fullname column followed by the caption column; an unknown id gives an
// empty string.
QString folderFullName(Database& db, const QString& id) {
    Query q(db, QStringLiteral("select fullname,caption from info where id=:id"),
            {{QStringLiteral(":id"), sql::idValue(id)}});
    return q.next() ? q.text(0) + q.text(1) : QString();
}

QPushButton* makeButton(QWidget* parent, Captions& captions, const char16_t* name, int ident) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromUtf16(name));
    captions.text(b, ident);
    return b;
}

// The stand-in member picker: the entries as text.
// The address book's member picker, started with the entries there are: contact names as they are, an
// address by its contact's name, an address of no contact as itself.
std::optional<QString> addressBookMembers(QWidget* parent, Database& db, const QString& entries) {
    QList<Contact> picked;
    for (const QString& e : SplitForwardList(entries)) {
        Contact c;
        // An entry with '@' is looked up as an address; when no contact has it, the empty name
        // falls back to the entry itself below.
        c.name = e.contains(u'@') ? FindContactName(db, e) : e;
        if (c.name.isEmpty()) c.name = e;
        picked << c;
    }
    TFrmSelectMember picker(db, parent);
    picker.setPicked(picked);
    if (!Ask().exec(&picker)) return std::nullopt;
    QString out;
    // Each picked name is followed by ';', so picking A and B gives "A;B;". A cancelled picker
    // returns nullopt, which editAction takes as no change.
    for (const Contact& c : picker.picked())
        out += c.name + u';';
    return out;
}

} // namespace

MailMemberPicker& MailRuleMemberPicker() {
    // A function-local static set once to the address-book picker; returning a reference lets
    // callers replace the picker.
    static MailMemberPicker picker = addressBookMembers;
    return picker;
}

// --- Rule editor -----------------------------------------------------------------------------------

TFrmMailRule::TFrmMailRule(Database& db, const QString& userCode, QWidget* parent)
    : QDialog(parent), tvRuleList(new QTreeWidget(this)), pnlrule(new QWidget(this)), edtname(new QLineEdit),
      cbxCondition(new QComboBox), tvCondition(new QTreeWidget), tvAction(new QTreeWidget), db_(db),
      userCode_(userCode) {
    setObjectName(QStringLiteral("FrmMailRule"));
    PrepareDialog(this);
    captions_.window(this, 41230);
    tvRuleList->setObjectName(QStringLiteral("tvRuleList"));
    tvRuleList->setHeaderHidden(true);
    tvRuleList->setRootIsDecorated(false);
    captions_.text(tvRuleList, 48357);
    pnlrule->setObjectName(QStringLiteral("pnlrule"));
    edtname->setObjectName(QStringLiteral("edtname"));
    edtname->setMaxLength(100);
    cbxCondition->setObjectName(QStringLiteral("cbxCondition"));
    captions_.text(cbxCondition, 41230);
    // Both trees get the same setup: no header, no root decoration, and a caption id.
    for (auto [view, name, ident] :
         {std::tuple{tvCondition, u"tvCondition", 48353}, std::tuple{tvAction, u"tvAction", 48354}}) {
        view->setObjectName(QString::fromUtf16(name));
        view->setHeaderHidden(true);
        view->setRootIsDecorated(false);
        captions_.text(view, ident);
    }
    btnAdd = makeButton(this, captions_, u"btnAdd", 43010);
    btnDelete = makeButton(this, captions_, u"btnDelete", 43009);
    btnOK = makeButton(this, captions_, u"btnOK", 43002);
    btnCancel = makeButton(this, captions_, u"btnCancel", 43003);

    auto* nameLabel = new QLabel;
    captions_.field(nameLabel, edtname, 48352);
    auto* conditionsLabel = new QLabel;
    captions_.text(conditionsLabel, 48353);
    auto* actionsLabel = new QLabel;
    captions_.text(actionsLabel, 48354);
    auto* panel = new QVBoxLayout(pnlrule);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->addWidget(nameLabel);
    panel->addWidget(edtname);
    panel->addWidget(cbxCondition);
    panel->addWidget(conditionsLabel);
    panel->addWidget(tvCondition, 1);
    panel->addWidget(actionsLabel);
    panel->addWidget(tvAction, 1);

    auto* left = new QVBoxLayout;
    left->addWidget(tvRuleList, 1);
    auto* listButtons = new QHBoxLayout;
    listButtons->addWidget(btnAdd);
    listButtons->addWidget(btnDelete);
    left->addLayout(listButtons);
    auto* top = new QHBoxLayout;
    top->addLayout(left, 1);
    top->addWidget(pnlrule, 2);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btnOK);
    bottom->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(bottom);

    connect(btnAdd, &QPushButton::clicked, this, &TFrmMailRule::btnAddClick);
    connect(btnDelete, &QPushButton::clicked, this, &TFrmMailRule::btnDeleteClick);
    connect(btnOK, &QPushButton::clicked, this, &TFrmMailRule::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // A selection change saves the rule that was shown and loads the new one.
    connect(tvRuleList, &QTreeWidget::currentItemChanged, this, &TFrmMailRule::follow);
    connect(tvCondition, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* i) { editCondition(i); });
    connect(tvAction, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* i) { editAction(i); });
    captions_.apply();
    // The type items must exist before any rule is loaded into them.
    fillTypes();

    // Each rule item keeps its id in UserRole, and its check box is the rule's enabled flag, read
    // back by saveCurrent.
    for (const TMailRuleDef& r : ListUserMailRules(db_, userCode_)) {
        auto* item = new QTreeWidgetItem(tvRuleList, {r.name});
        item->setData(0, Qt::UserRole, r.id);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, r.enabled ? Qt::Checked : Qt::Unchecked);
    }
    // With no rules there is nothing to edit, so the panel is hidden.
    pnlrule->setVisible(tvRuleList->topLevelItemCount() > 0);
    btnDelete->setEnabled(tvRuleList->topLevelItemCount() > 0);
    // Making the first rule current runs follow with no previous item, so nothing is saved and
    // that rule is loaded.
    if (tvRuleList->topLevelItemCount()) tvRuleList->setCurrentItem(tvRuleList->topLevelItem(0));
    resize(720, 480);
}

void TFrmMailRule::fillTypes() {
    // Rebuilding resets every item to unchecked with no row id or parameters, so nothing from the
    // previous rule survives.
    cbxCondition->clear();
    cbxCondition->addItems({GetString(41234), GetString(41235)});
    tvCondition->clear();
    tvAction->clear();
    // One item per type, in type order, so topLevelItem(t) is the item for type t.
    for (int t = 0; t < RuleConditionCount; ++t) {
        auto* item = new QTreeWidgetItem(tvCondition);
        item->setData(0, kType, t);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
        captionCondition(item);
    }
    for (int t = 0; t < RuleActionCount; ++t) {
        auto* item = new QTreeWidgetItem(tvAction);
        item->setData(0, kType, t);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
        captionAction(item);
    }
}

void TFrmMailRule::captionCondition(QTreeWidgetItem* item) {
    const int type = item->data(0, kType).toInt();
    const QString caption = GetString(kConditionCaption + type);
    const QString keyword = item->data(0, kKeyword).toString();
    // Keyword conditions show the caption, the include choice and the words joined by a separator
    // that depends on the relation; with no words a fixed phrase is shown instead.
    if (isKeywordCondition(type)) {
        const QStringList words = SplitRuleList(keyword);
        if (words.isEmpty()) {
            item->setText(0, caption + GetString(41237) + u' ' + GetString(41239));
        } else {
            // Relation 1 picks one separator string, any other value the other.
            const QString joint = GetString(item->data(0, kRelation).toInt() == 1 ? 41247 : 41246);
            item->setText(0, caption + u' ' + GetString(item->data(0, kInclude).toInt() == 1 ? 41240 : 41237) + u' ' +
                                 words.join(joint));
        }
    } else if (type == RuleIfAccount) {
        QStringList names;
        // Only accounts still in the database are named; ids of removed accounts are left out of
        // the caption but stay in the keyword.
        for (const QString& id : SplitRuleList(keyword)) {
            const TMailReg a = LoadAccountById(db_, id);
            if (!a.isEmpty()) names << a.name;
        }
        item->setText(0, names.isEmpty() ? caption : caption + u' ' + names.join(GetString(41247)));
    } else {
        item->setText(0, caption);
    }
}

void TFrmMailRule::captionAction(QTreeWidgetItem* item) {
    const int type = item->data(0, kType).toInt();
    const QString caption = GetString(kActionCaption + type);
    const QString value = item->data(0, kKeyword).toString();
    // The colour from an earlier caption is cleared so only a colour action with a value is drawn
    // in colour.
    item->setData(0, Qt::ForegroundRole, QVariant());
    if ((type == RuleMoveTo || type == RuleCopyTo) && !value.isEmpty())
        item->setText(0, caption + folderFullName(db_, value));
    else if (type == RuleForward)
        item->setText(0, caption + value);
    else if (type == RuleColour && !value.isEmpty()) {
        // The colour is stored as an integer; the caption shows QColor::name, the "#rrggbb" form,
        // drawn in that colour.
        const QColor c = StoredToColor(value.toLongLong());
        item->setText(0, caption + c.name());
        item->setForeground(0, c);
    } else
        item->setText(0, caption);
}

// A linear search of the rule list by stored id; nullptr when no item has it.
QTreeWidgetItem* TFrmMailRule::ruleItem(const QString& id) const {
    for (int i = 0; i < tvRuleList->topLevelItemCount(); ++i)
        if (tvRuleList->topLevelItem(i)->data(0, Qt::UserRole).toString() == id) return tvRuleList->topLevelItem(i);
    return nullptr;
}

void TFrmMailRule::load(const QString& ruleId) {
    // Cleared first so that a rule that cannot be read leaves nothing loaded; saveCurrent and the
    // edit handlers then do nothing.
    loadedId_.clear();
    fillTypes();
    edtname->clear();
    bool found = false;
    const TMailRuleDef r = ReadMailRule(db_, ruleId, &found);
    if (!found) return;
    loadedId_ = ruleId;
    edtname->setText(r.name);
    cbxCondition->setCurrentIndex(r.relation == 1 ? 1 : 0);
    for (const TMailRuleConditionRow& c : r.conditions) {
        // Types outside the item range are skipped, since topLevelItem would return no item for
        // them.
        if (c.type < 0 || c.type >= RuleConditionCount) continue;
        QTreeWidgetItem* item = tvCondition->topLevelItem(c.type);
        // The stored row id travels back to SaveMailRule with the row.
        item->setData(0, kRowId, c.id);
        item->setData(0, kInclude, c.include);
        item->setData(0, kRelation, c.relation);
        item->setData(0, kKeyword, c.keyword);
        item->setCheckState(0, Qt::Checked);
        captionCondition(item);
    }
    for (const TMailRuleActionRow& a : r.actions) {
        if (a.type < 0 || a.type >= RuleActionCount) continue;
        QTreeWidgetItem* item = tvAction->topLevelItem(a.type);
        item->setData(0, kRowId, a.id);
        item->setData(0, kKeyword, a.keyword);
        item->setCheckState(0, Qt::Checked);
        captionAction(item);
    }
}

bool TFrmMailRule::saveCurrent() {
    // With nothing loaded there is nothing to save, and success lets the selection move on.
    if (loadedId_.isEmpty()) return true;
    TMailRuleDef r;
    r.id = loadedId_;
    r.name = edtname->text().trimmed();
    QTreeWidgetItem* listItem = ruleItem(loadedId_);
    // The enabled flag comes from the rule's check box in the list; without a list item the rule
    // is saved disabled.
    r.enabled = listItem && listItem->checkState(0) == Qt::Checked;
    r.relation = cbxCondition->currentIndex() == 1 ? 1 : 0;
    for (int t = 0; t < tvCondition->topLevelItemCount(); ++t) {
        QTreeWidgetItem* i = tvCondition->topLevelItem(t);
        if (i->checkState(0) != Qt::Checked) continue;
        // The row index t is the type, as fillTypes laid the items out in type order.
        r.conditions << TMailRuleConditionRow{i->data(0, kRowId).toString(), t, i->data(0, kInclude).toInt(),
                                              i->data(0, kRelation).toInt(), i->data(0, kKeyword).toString()};
    }
    for (int t = 0; t < tvAction->topLevelItemCount(); ++t) {
        QTreeWidgetItem* i = tvAction->topLevelItem(t);
        if (i->checkState(0) != Qt::Checked) continue;
        r.actions << TMailRuleActionRow{i->data(0, kRowId).toString(), t, i->data(0, kKeyword).toString()};
    }
    // On failure the database error is shown and false keeps callers from moving on, so the typed
    // values stay.
    if (!SaveMailRule(db_, r)) {
        QString text = GetString(48351);
        text.replace(QStringLiteral("%s"), db_.lastError());
        Ask().inform(this, text);
        return false;
    }
    // The list shows the saved name, trimmed as it was stored.
    if (listItem) listItem->setText(0, r.name);
    // Rows that went or came get their ids.
    for (int t = 0; t < tvCondition->topLevelItemCount(); ++t)
        tvCondition->topLevelItem(t)->setData(0, kRowId, QVariant());
    for (const TMailRuleConditionRow& c : std::as_const(r.conditions))
        tvCondition->topLevelItem(c.type)->setData(0, kRowId, c.id);
    for (int t = 0; t < tvAction->topLevelItemCount(); ++t)
        tvAction->topLevelItem(t)->setData(0, kRowId, QVariant());
    for (const TMailRuleActionRow& a : std::as_const(r.actions))
        tvAction->topLevelItem(a.type)->setData(0, kRowId, a.id);
    return true;
}

void TFrmMailRule::follow(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    // Set while the selection is changed from code, so the nested currentItemChanged does not save
    // or load again.
    if (switching_) return;
    // A failed save puts the previous rule back as current; switching_ keeps that change from
    // re-entering follow.
    if (previous && !saveCurrent()) {
        // The rule in hand stays selected with what was typed.
        switching_ = true;
        tvRuleList->setCurrentItem(previous);
        switching_ = false;
        return;
    }
    pnlrule->setVisible(current != nullptr);
    btnDelete->setEnabled(current != nullptr);
    // load also resets the type items, so they show only the new rule's conditions and actions.
    if (current)
        load(current->data(0, Qt::UserRole).toString());
    else
        loadedId_.clear();
}

void TFrmMailRule::btnAddClick() {
    if (!saveCurrent()) return;
    // The rule is stored at once under a default name; an empty id means the insert failed.
    const QString id = InsertMailRule(db_, userCode_, GetString(48350));
    if (id.isEmpty()) {
        QString text = GetString(48351);
        text.replace(QStringLiteral("%s"), db_.lastError());
        Ask().inform(this, text);
        return;
    }
    auto* item = new QTreeWidgetItem(tvRuleList, {GetString(48350)});
    item->setData(0, Qt::UserRole, id);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // New rules start disabled.
    item->setCheckState(0, Qt::Unchecked);
    // Making it current runs follow, which saves the rule that was shown and loads the new one.
    tvRuleList->setCurrentItem(item);
    edtname->setFocus();
    edtname->selectAll();
}

void TFrmMailRule::btnDeleteClick() {
    QTreeWidgetItem* item = tvRuleList->currentItem();
    if (!item || !Ask().confirm(this, GetString(41244))) return;
    const QString id = item->data(0, Qt::UserRole).toString();
    if (!DeleteMailRule(db_, id)) {
        QString text = GetString(48351);
        text.replace(QStringLiteral("%s"), db_.lastError());
        Ask().inform(this, text);
        return;
    }
    // Gone: nothing of it is saved when the selection moves on.
    loadedId_.clear();
    // switching_ keeps follow from running while the item is being deleted; follow is called
    // afterwards with no previous item so nothing is saved and the new current rule, if any, is
    // loaded.
    switching_ = true;
    delete item;
    switching_ = false;
    QTreeWidgetItem* next = tvRuleList->currentItem();
    follow(next, nullptr);
}

void TFrmMailRule::btnOKClick() {
    // The dialog closes only after the shown rule was saved.
    if (saveCurrent()) accept();
}

void TFrmMailRule::editCondition(QTreeWidgetItem* item) {
    // Editing needs a loaded rule, since nothing else would store the change.
    if (!item || loadedId_.isEmpty()) return;
    const int type = item->data(0, kType).toInt();
    if (isKeywordCondition(type)) {
        // The keyword dialog starts from the item's include choice, relation and words.
        Tfrmkeyword d(GetString(kConditionCaption + type), item->data(0, kInclude).toInt(),
                      item->data(0, kRelation).toInt(), SplitRuleList(item->data(0, kKeyword).toString()), this);
        if (!Ask().exec(&d)) return;
        item->setData(0, kInclude, d.include());
        item->setData(0, kRelation, d.relation());
        item->setData(0, kKeyword, JoinRuleList(d.keywords()));
        // Entering words checks the item; emptying them leaves the check as it was.
        if (!d.keywords().isEmpty()) item->setCheckState(0, Qt::Checked);
    } else if (type == RuleIfAccount) {
        TfrmMaccount d(db_, userCode_, SplitRuleList(item->data(0, kKeyword).toString()), this);
        if (!Ask().exec(&d)) return;
        item->setData(0, kKeyword, JoinRuleList(d.accountIds()));
        if (!d.accountIds().isEmpty()) item->setCheckState(0, Qt::Checked);
    } else {
        return;
    }
    captionCondition(item);
}

void TFrmMailRule::editAction(QTreeWidgetItem* item) {
    if (!item || loadedId_.isEmpty()) return;
    const int type = item->data(0, kType).toInt();
    const QString value = item->data(0, kKeyword).toString();
    QString chosen;
    if (type == RuleMoveTo || type == RuleCopyTo) {
        const auto c = TfrmSelectNode::choose(db_, value, this, true);
        // A cancelled chooser, an empty id or the id "0" leaves the action unchanged.
        if (!c || c->id.isEmpty() || c->id == QStringLiteral("0")) return;
        chosen = c->id;
    } else if (type == RuleForward) {
        // The picker goes through the replaceable MailRuleMemberPicker; nullopt means cancelled.
        const std::optional<QString> entries = MailRuleMemberPicker()(this, db_, value);
        if (!entries) return;
        chosen = *entries;
    } else if (type == RuleColour) {
        // With no stored colour the dialog starts at black.
        const std::optional<QColor> c =
            Ask().colour(this, value.isEmpty() ? QColor(Qt::black) : StoredToColor(value.toLongLong()));
        if (!c) return;
        // The chosen colour is kept as its stored integer in text form.
        chosen = QString::number(ColorToStored(*c));
    } else {
        return;
    }
    item->setData(0, kKeyword, chosen);
    // An empty value leaves the check box as it was.
    if (!chosen.isEmpty()) item->setCheckState(0, Qt::Checked);
    captionAction(item);
}

// --- Keyword dialog ----------------------------------------------------------------------------------

Tfrmkeyword::Tfrmkeyword(const QString& conditionCaption, int include, int relation, const QStringList& keywords,
                         QWidget* parent)
    : QDialog(parent), cbxInclude(new QComboBox(this)), cbxrelation(new QComboBox(this)), tvlist(new QListWidget(this)),
      edtkeyword(new QLineEdit(this)) {
    setObjectName(QStringLiteral("frmkeyword"));
    PrepareDialog(this);
    captions_.window(this, 41248);
    cbxInclude->setObjectName(QStringLiteral("cbxInclude"));
    cbxInclude->addItems({conditionCaption + GetString(41237) + u' ' + GetString(41239),
                          conditionCaption + GetString(41240) + u' ' + GetString(41239)});
    // Any value other than 1 selects the first choice, matching what include returns.
    cbxInclude->setCurrentIndex(include == 1 ? 1 : 0);
    captions_.text(cbxInclude, 41237);
    cbxrelation->setObjectName(QStringLiteral("cbxrelation"));
    cbxrelation->addItems({GetString(41234), GetString(41235)});
    cbxrelation->setCurrentIndex(relation == 1 ? 1 : 0);
    captions_.text(cbxrelation, 48355);
    tvlist->setObjectName(QStringLiteral("tvlist"));
    tvlist->addItems(keywords);
    captions_.text(tvlist, 48355);
    edtkeyword->setObjectName(QStringLiteral("edtkeyword"));
    edtkeyword->setMaxLength(240);
    auto* label = new QLabel(this);
    captions_.field(label, edtkeyword, 48355);
    btnAdd = makeButton(this, captions_, u"btnAdd", 43010);
    btnDelete = makeButton(this, captions_, u"btnDelete", 43009);
    btnOk = makeButton(this, captions_, u"btnOk", 43002);
    btnCancel = makeButton(this, captions_, u"btnCancel", 43003);
    btnOk->setDefault(true);
    auto* layout = new QGridLayout(this);
    layout->addWidget(cbxInclude, 0, 0, 1, 2);
    layout->addWidget(cbxrelation, 1, 0, 1, 2);
    layout->addWidget(label, 2, 0, 1, 2);
    layout->addWidget(edtkeyword, 3, 0);
    layout->addWidget(btnAdd, 3, 1);
    layout->addWidget(tvlist, 4, 0);
    auto* side = new QVBoxLayout;
    side->addWidget(btnDelete);
    side->addStretch();
    layout->addLayout(side, 4, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btnOk);
    bottom->addWidget(btnCancel);
    layout->addLayout(bottom, 5, 0, 1, 2);
    connect(btnAdd, &QPushButton::clicked, this, &Tfrmkeyword::btnAddClick);
    connect(btnDelete, &QPushButton::clicked, this, &Tfrmkeyword::btnDeleteClick);
    connect(btnOk, &QPushButton::clicked, this, &Tfrmkeyword::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    captions_.apply();
}

int Tfrmkeyword::include() const {
    return cbxInclude->currentIndex() == 1 ? 1 : 0;
}

int Tfrmkeyword::relation() const {
    return cbxrelation->currentIndex() == 1 ? 1 : 0;
}

QStringList Tfrmkeyword::keywords() const {
    QStringList out;
    for (int i = 0; i < tvlist->count(); ++i)
        out << tvlist->item(i)->text();
    return out;
}

void Tfrmkeyword::btnAddClick() {
    // ";;" separates the stored items: it cannot be part of a keyword.
    const QString text = edtkeyword->text().replace(QStringLiteral(";;"), QStringLiteral(";")).trimmed();
    if (text.isEmpty()) return;
    tvlist->addItem(text);
    edtkeyword->clear();
}

void Tfrmkeyword::btnDeleteClick() {
    // With no current item the delete has nothing to remove.
    delete tvlist->currentItem();
}

void Tfrmkeyword::btnOkClick() {
    // A keyword still typed in the field is added before accepting, so it is not lost when OK is
    // pressed.
    btnAddClick();
    accept();
}

// --- Account dialog ------------------------------------------------------------------------------------

TfrmMaccount::TfrmMaccount(Database& db, const QString& userCode, const QStringList& accountIds, QWidget* parent)
    : QDialog(parent), lvAccount(new QTreeWidget(this)) {
    setObjectName(QStringLiteral("frmMaccount"));
    PrepareDialog(this);
    captions_.window(this, 41250);
    lvAccount->setObjectName(QStringLiteral("lvAccount"));
    lvAccount->setColumnCount(3);
    lvAccount->setRootIsDecorated(false);
    captions_.header(lvAccount, 0, 40727);
    captions_.header(lvAccount, 1, 40740);
    captions_.header(lvAccount, 2, 40738);
    captions_.text(lvAccount, 41249);
    auto* tip = new QLabel(this);
    captions_.text(tip, 41249);
    for (const TMailReg& r : ListAccounts(db, userCode)) {
        auto* item = new QTreeWidgetItem(lvAccount, {r.name, r.mailAddress, r.description});
        item->setData(0, Qt::UserRole, r.id);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Only accounts the user still has are listed, so preselected ids of other accounts drop
        // out of accountIds.
        item->setCheckState(0, accountIds.contains(r.id) ? Qt::Checked : Qt::Unchecked);
    }
    btnOk = makeButton(this, captions_, u"btnOk", 43002);
    btnCancel = makeButton(this, captions_, u"btnCancel", 43003);
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tip);
    layout->addWidget(lvAccount, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btnOk);
    bottom->addWidget(btnCancel);
    layout->addLayout(bottom);
    captions_.apply();
    resize(520, 300);
}

// Ids of checked accounts, in list order.
QStringList TfrmMaccount::accountIds() const {
    QStringList out;
    for (int i = 0; i < lvAccount->topLevelItemCount(); ++i)
        if (lvAccount->topLevelItem(i)->checkState(0) == Qt::Checked)
            out << lvAccount->topLevelItem(i)->data(0, Qt::UserRole).toString();
    return out;
}

} // namespace zel
