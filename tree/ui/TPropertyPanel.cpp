/*
 * Builds labelled fields onto four property pages it is given, fills them from a node's stored
 * properties and writes the editable ones back. fill loads a node with filling_ set, so loading
 * raises no change. After that, edits to the keyword, the two check boxes or the memo run changed,
 * which emits modifiedChanged(true) once. store writes those four values and emits
 * modifiedChanged(false) on success; clear empties every field and forgets the node. setDatabase
 * must come first, because fill and store do nothing without a database.
 */
#include "tree/ui/TPropertyPanel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "platform/Database.h"
#include "store/Nodes.h"
#include "tree/ui/TFrmFolder.h"

namespace zel {

namespace {

// The page's own layout, made when the page has none, holding one grid of fields.
QGridLayout* pageGrid(QWidget* page) {
    // A layout the page already has is reused and the grid's body widget is appended to it, so a
    // second call on the same page stacks a second grid below the first.
    if (!page->layout()) new QVBoxLayout(page);
    auto* body = new QWidget(page);
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);
    page->layout()->addWidget(body);
    return grid;
}

} // namespace

TPropertyPanel::TPropertyPanel(QWidget* propertyPage, QWidget* securityPage, QWidget* memoPage, QWidget* mailPage,
                               QObject* parent)
    : QObject(parent) {
    setObjectName(QStringLiteral("PropertyPanel"));
    // A labelled field at (row, column pair); span columns for the long ones.
    auto field = [this](QGridLayout* grid, const char* label, const char* name, int ident, bool readOnly, int row,
                        int pair, int span = 1) {
        // Label and edit go into the grid's own widget: the label in column pair*2, the edit in
        // the next column spanning span*2-1 columns. Pair 1 puts the label in column 2 and the
        // edit in 3; span 2 on pair 0 stretches the edit across columns 1 to 3. Both are
        // registered with captions_ under the ident, and the single apply() call after all pages
        // are built gives them their texts.
        auto* l = new QLabel(grid->parentWidget());
        l->setObjectName(QString::fromLatin1(label));
        auto* e = new QLineEdit(grid->parentWidget());
        e->setObjectName(QString::fromLatin1(name));
        e->setReadOnly(readOnly);
        // Room for a date and time or a few words, so a narrow window still shows them readable.
        e->setMinimumWidth(120);
        grid->addWidget(l, row, pair * 2);
        grid->addWidget(e, row, pair * 2 + 1, 1, span * 2 - 1);
        captions_.field(l, e, ident);
        return e;
    };

    QGridLayout* pg = pageGrid(propertyPage);
    edtKeyword = field(pg, "lblkeyword", "edtKeyword", 40436, false, 0, 0);
    // Shown, never stored: read-only, so nothing typed there is silently lost.
    edtOwner = field(pg, "lblOwnerP", "edtOwner", 40437, true, 0, 1);
    // A date with its weekday and month in words needs a line of its own in a narrow window.
    edtCreated = field(pg, "lblctP", "edtCreated", 40213, true, 1, 0, 2);
    edtModified = field(pg, "lblltp", "edtModified", 40214, true, 2, 0, 2);
    edtFullPath = field(pg, "lblFullpath", "edtFullPath", 41044, true, 3, 0, 2);
    // Columns 1 and 3 hold the edits, so they take the spare width. Row 4, below the last field,
    // takes the spare height, which keeps the fields at the top of the page.
    pg->setColumnStretch(1, 1);
    pg->setColumnStretch(3, 1);
    pg->setRowStretch(4, 1);

    QGridLayout* sg = pageGrid(securityPage);
    chkPassword = new QCheckBox(sg->parentWidget());
    chkPassword->setObjectName(QStringLiteral("chkPassword"));
    chkHide = new QCheckBox(sg->parentWidget());
    chkHide->setObjectName(QStringLiteral("chkHIde"));
    captions_.text(chkPassword, 40439);
    captions_.text(chkHide, 40438);
    sg->addWidget(chkPassword, 0, 0);
    sg->addWidget(chkHide, 1, 0);
    sg->setRowStretch(2, 1);
    sg->setColumnStretch(1, 1);

    // The memo page gets no grid: the plain-text edit alone fills the page's layout.
    if (!memoPage->layout()) new QVBoxLayout(memoPage);
    memoPage->layout()->setContentsMargins(2, 2, 2, 2);
    memMemo = new QPlainTextEdit(memoPage);
    memMemo->setObjectName(QStringLiteral("memMemo"));
    memoPage->layout()->addWidget(memMemo);
    captions_.text(memMemo, 41188);

    QGridLayout* mg = pageGrid(mailPage);
    edtMailFrom = field(mg, "lblMailFromP", "edtMailFrom", 41133, true, 0, 0);
    edtMailTo = field(mg, "lblMailToP", "edtMailTo", 41134, true, 1, 0);
    edtReceived = field(mg, "lblreceiver", "edtReceived", 41154, true, 2, 0);
    edtSent = field(mg, "lblSent", "edtSent", 41155, true, 3, 0);
    mg->setColumnStretch(1, 1);
    mg->setRowStretch(4, 1);
    captions_.apply();

    // The connections are made only after every field exists, so building the pages raises no
    // change. The read-only fields are not watched because they cannot be edited.
    connect(edtKeyword, &QLineEdit::textChanged, this, &TPropertyPanel::changed);
    connect(chkPassword, &QCheckBox::toggled, this, &TPropertyPanel::changed);
    connect(chkHide, &QCheckBox::toggled, this, &TPropertyPanel::changed);
    connect(memMemo, &QPlainTextEdit::textChanged, this, &TPropertyPanel::changed);
}

void TPropertyPanel::changed() {
    // Changes made while fill or clear set the fields, or while no node is shown, are ignored.
    // Otherwise only the first change since the last fill, clear or successful store emits, so
    // listeners see one signal per false-to-true step.
    if (filling_ || nodeId_.isEmpty()) return;
    if (!modified_) {
        modified_ = true;
        emit modifiedChanged(true);
    }
}

void TPropertyPanel::clear() {
    // filling_ keeps the field resets from reaching changed. modifiedChanged(false) is emitted
    // only if the flag was actually set.
    filling_ = true;
    nodeId_.clear();
    for (QLineEdit* e :
         {edtKeyword, edtCreated, edtModified, edtOwner, edtFullPath, edtMailFrom, edtMailTo, edtReceived, edtSent})
        e->clear();
    chkPassword->setChecked(false);
    chkHide->setChecked(false);
    memMemo->clear();
    filling_ = false;
    if (modified_) {
        modified_ = false;
        emit modifiedChanged(false);
    }
}

void TPropertyPanel::fill(const QString& nodeId) {
    // clear runs first, so a missing database, an id of 0 or less, or an unreadable node all leave
    // an empty panel with no node id. The id is trimmed before use: " 42 " loads node 42 and is
    // kept as "42".
    clear();
    if (!db_ || nodeId.trimmed().toLongLong() <= 0) return;
    const std::optional<Tinfoproperty> p = ReadNodeProperties(*db_, nodeId);
    if (!p) return;
    filling_ = true;
    nodeId_ = nodeId.trimmed();
    edtKeyword->setText(p->keywords);
    edtCreated->setText(TFrmFolder::timeText(p->created));
    edtModified->setText(TFrmFolder::timeText(p->modified));
    chkPassword->setChecked(p->isProtected);
    chkHide->setChecked(p->hidden);
    edtOwner->setText(p->actor);
    edtFullPath->setText(p->fullName);
    memMemo->setPlainText(p->memo);
    // For a node without a mail id, or without a file-list row, the mail fields stay empty from
    // the earlier clear.
    if (p->mailId > 0) {
        // The mail header fields come with the node's file-list row.
        if (const std::optional<FileListRow> row = ReadFileRow(*db_, nodeId_)) {
            edtMailFrom->setText(row->account);
            edtMailTo->setText(row->mailAddress);
            edtReceived->setText(TFrmFolder::timeText(row->received));
            edtSent->setText(TFrmFolder::timeText(row->sent));
        }
    }
    filling_ = false;
}

bool TPropertyPanel::store() {
    // Only the keyword, the two flags and the memo are set in rec; its other members keep their
    // defaults. On a failed write the modified flag stays set, so Save stays available.
    if (!db_ || nodeId_.isEmpty()) return false;
    Tinfoproperty rec;
    rec.keywords = edtKeyword->text();
    rec.isProtected = chkPassword->isChecked();
    rec.hidden = chkHide->isChecked();
    rec.memo = memMemo->toPlainText();
    const bool ok = UpdateNodeProperties(*db_, rec, nodeId_);
    if (ok && modified_) {
        modified_ = false;
        emit modifiedChanged(false);
    }
    return ok;
}

} // namespace zel
