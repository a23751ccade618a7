#include "editor/ui/TRecoveryKeeper.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidgetItem>

#include "base/Strings.h"
#include "editor/ui/TDocumentPane.h"
#include "platform/Database.h"
#include "shell/ui/Captions.h"
#include "shell/ui/Messages.h"
#include "shell/ui/TFrmMain.h"
#include "store/Users.h"
#include "tree/ui/TPropertyPanel.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TvMain.h"

namespace zel {

namespace {

int gDelayMs = 2000;

enum class Choice { Restore, Discard, Later };

Choice ask(QWidget* parent, const RecoveryCopy& c) {
    QMessageBox box(QMessageBox::Question, GetString(41410),
                    GetString(41411).replace(QStringLiteral("%s"), c.caption.isEmpty() ? c.nodeId : c.caption),
                    QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("MessageRecovery"));
    box.setAccessibleName(GetString(41410));
    QPushButton* restore = box.addButton(GetString(41412), QMessageBox::AcceptRole);
    restore->setObjectName(QStringLiteral("btnRestore"));
    restore->setAccessibleName(PlainCaption(GetString(41412)));
    QPushButton* discard = box.addButton(GetString(41413), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("btnDiscard"));
    discard->setAccessibleName(PlainCaption(GetString(41413)));
    box.setDefaultButton(restore);
    box.exec();
    // Closed without a choice (the program is ending): the copy waits for the next start.
    if (box.clickedButton() == restore) return Choice::Restore;
    if (box.clickedButton() == discard) return Choice::Discard;
    return Choice::Later;
}

} // namespace

int TRecoveryKeeper::delayMs() {
    return gDelayMs;
}

void TRecoveryKeeper::setDelayMs(int ms) {
    gDelayMs = ms;
}

TRecoveryKeeper::TRecoveryKeeper(TFrmMain& frame, TTreePanel& tree, TDocumentPane& pane, QObject* parent)
    : QObject(parent), frame_(frame), tree_(tree), pane_(pane), props_(tree.propertyPanel()) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &TRecoveryKeeper::flush);
    connect(&pane_, &TDocumentPane::edited, this, &TRecoveryKeeper::schedule);
    connect(&pane_, &TDocumentPane::modifiedChanged, this, [this](bool on) {
        if (!on) evaluate();
    });
    if (props_) {
        connect(props_->edtKeyword, &QLineEdit::textChanged, this, &TRecoveryKeeper::schedule);
        connect(props_->memMemo, &QPlainTextEdit::textChanged, this, &TRecoveryKeeper::schedule);
        connect(props_->chkPassword, &QCheckBox::toggled, this, &TRecoveryKeeper::schedule);
        connect(props_->chkHide, &QCheckBox::toggled, this, &TRecoveryKeeper::schedule);
        connect(props_, &TPropertyPanel::modifiedChanged, this, [this](bool on) {
            if (!on) evaluate();
        });
    }
    connect(&frame_, &TFrmMain::sessionOpened, this, &TRecoveryKeeper::sessionOpened);
    connect(&frame_, &TFrmMain::sessionClosing, this, &TRecoveryKeeper::sessionClosing);
    connect(&frame_, &TFrmMain::closingUnattended, this, &TRecoveryKeeper::keepForNextStart);
}

TRecoveryKeeper::~TRecoveryKeeper() = default;

void TRecoveryKeeper::sessionOpened(Database& db, const QString& name) {
    source_ = RecoverySourceOf(db.connectionString());
    knowledgeBase_ = name;
    user_ = CurrentUser().code;
    tracked_.clear();
    if (!folder_) folder_ = std::make_unique<RecoveryFolder>(RecoveryFolderPath());
    // After the session has opened its default document, not inside the login.
    QTimer::singleShot(0, this, [this] { emit offersDone(offerCopies()); });
}

void TRecoveryKeeper::sessionClosing() {
    // The pane's own handler ran first: a document saved or discarded there takes its copy along.
    evaluate();
    timer_.stop();
    source_.clear();
    tracked_.clear();
}

bool TRecoveryKeeper::dirty(const QString& nodeId) const {
    if (nodeId.toLongLong() <= 0) return false;
    if (pane_.modified() && pane_.state().nodeId == nodeId) return true;
    return props_ && props_->modified() && props_->nodeId() == nodeId;
}

void TRecoveryKeeper::schedule() {
    if (frozen_ || source_.isEmpty()) return;
    // Not per keystroke: the first change arms the timer, later ones ride along.
    if (!timer_.isActive()) timer_.start(gDelayMs);
}

void TRecoveryKeeper::evaluate() {
    if (frozen_ || source_.isEmpty() || !folder_) return;
    const QString current = pane_.state().nodeId;
    if (!tracked_.isEmpty() && (tracked_ != current || !dirty(tracked_))) {
        // Saved, discarded or left: the copy has done its work.
        folder_->remove(source_, user_, tracked_);
        tracked_.clear();
    }
    if (dirty(current)) schedule();
}

void TRecoveryKeeper::flush() {
    timer_.stop();
    if (frozen_ || source_.isEmpty() || !folder_) return;
    evaluate();
    timer_.stop();
    const QString node = pane_.state().nodeId;
    if (!dirty(node)) return;
    RecoveryCopy c;
    c.source = source_;
    c.knowledgeBase = knowledgeBase_;
    c.userCode = user_;
    c.nodeId = node;
    if (QTreeWidgetItem* item = tree_.tree()->findItem(node)) c.caption = item->text(0);
    c.kept = QDateTime::currentDateTimeUtc();
    if (pane_.modified()) {
        c.hasContent = true;
        c.html = QString::fromUtf8(pane_.unsavedHtml());
    }
    if (props_ && props_->modified() && props_->nodeId() == node) {
        c.hasProperties = true;
        c.keywords = props_->edtKeyword->text();
        c.memo = props_->memMemo->toPlainText();
        c.isProtected = props_->chkPassword->isChecked();
        c.hidden = props_->chkHide->isChecked();
    }
    // The script that gave the HTML let other events run: the document may have been saved meanwhile.
    if (frozen_ || source_ != c.source || pane_.state().nodeId != node || !dirty(node)) return;
    if (c.hasContent && c.html.isEmpty()) return;
    if (folder_->write(c)) tracked_ = node;
}

void TRecoveryKeeper::keepForNextStart() {
    flush();
    frozen_ = true;
    timer_.stop();
    // The copy holds the edits; nothing is asked on the way out.
    pane_.markModified(false);
}

int TRecoveryKeeper::offerCopies() {
    if (frozen_ || source_.isEmpty() || !folder_) return 0;
    const QString source = source_;
    int restored = 0;
    for (const RecoveryCopy& c : folder_->list(source_, user_)) {
        if (frozen_ || source_ != source) break;
        // The copy being kept for the open document is not an old one.
        if (c.nodeId == tracked_) continue;
        const Choice choice = ask(&frame_, c);
        if (frozen_ || source_ != source) break;
        if (choice == Choice::Discard) {
            folder_->remove(source_, user_, c.nodeId);
        } else if (choice == Choice::Restore) {
            if (restore(c))
                ++restored;
            else
                ShowInformation(&frame_, GetString(41414));
        }
    }
    return restored;
}

bool TRecoveryKeeper::restore(const RecoveryCopy& c) {
    // Through the tree, so the leave guard and the document password apply as for any opening.
    if (!tree_.tree()->selectNode(c.nodeId)) return false;
    tree_.openItem(tree_.tree()->currentItem());
    if (tree_.currentId() != c.nodeId || pane_.state().nodeId != c.nodeId) return false;
    if (c.hasContent) pane_.restoreEdits(c.html);
    if (c.hasProperties && props_ && props_->nodeId() == c.nodeId) {
        if (props_->edtKeyword->text() != c.keywords) props_->edtKeyword->setText(c.keywords);
        if (props_->memMemo->toPlainText() != c.memo) props_->memMemo->setPlainText(c.memo);
        if (props_->chkPassword->isChecked() != c.isProtected) props_->chkPassword->setChecked(c.isProtected);
        if (props_->chkHide->isChecked() != c.hidden) props_->chkHide->setChecked(c.hidden);
    }
    // The copy now belongs to the open document: rewritten with its next change, removed with its save.
    tracked_ = c.nodeId;
    if (!dirty(c.nodeId)) evaluate();
    return true;
}

TRecoveryKeeper* AttachRecovery(TFrmMain& frame, TTreePanel& tree, TDocumentPane& pane) {
    return new TRecoveryKeeper(frame, tree, pane, &frame);
}

} // namespace zel
