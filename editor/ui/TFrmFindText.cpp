/*
 * Builds the find and replace dialog and the confirmation asked before each single replacement.
 * TFrmFindText keeps two history combo boxes whose roles swap with the mode. It checks the search
 * text and updates the history files in accept, and request() turns its controls into a
 * FindRequest. TFrmReplaceText shows the replacement as plain text with Yes, No, Cancel and All
 * buttons and records which one was pressed.
 */
#include "editor/ui/TFrmFindText.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "editor/ui/TDocumentPane.h"
#include "shell/ui/AccessibleNames.h"

namespace zel {

namespace {

// Builds an editable combo seeded from a history file. NoInsert stops Enter from adding entries
// because accept maintains the list itself; the box starts with no selection and empty text.
QComboBox* HistoryBox(QWidget* parent, const QString& name, const QString& path) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMinimumContentsLength(30);
    box->addItems(ReadHistory(path));
    box->setCurrentIndex(-1);
    box->setEditText(QString());
    return box;
}

} // namespace

TFrmFindText::TFrmFindText(bool replaceMode, bool forSource, QWidget* parent)
    : QDialog(parent), replaceMode_(replaceMode) {
    setObjectName(QStringLiteral("TFrmFindText"));
    setWindowTitle(GetString(replaceMode ? 40583 : 40585));
    SetAccessibleCaption(this, windowTitle());
    setWindowFlag(Qt::WindowStaysOnTopHint);
    if (parent) setFont(parent->window()->font());
    auto* top = new QVBoxLayout(this);
    auto* rows = new QGridLayout;
    // Search texts keep one history, replacements the other, whichever box shows them.
    lblreplace_ = new QLabel(GetString(40586), this);
    lblreplace_->setObjectName(QStringLiteral("lblreplace"));
    // The upper box always reads the find history and is shown only in replace mode, where it
    // holds the search text.
    edtReplaceText_ = HistoryBox(this, QStringLiteral("edtReplaceText"), FindHistoryPath());
    SetAccessibleCaption(edtReplaceText_, lblreplace_->text());
    lblFind_ = new QLabel(GetString(replaceMode ? 40583 : 40586), this);
    lblFind_->setObjectName(QStringLiteral("lblFind"));
    // In find mode the lower box is the search box and reads the find history; in replace mode it
    // holds the replacement and reads the replacement history.
    edtFindText_ =
        HistoryBox(this, QStringLiteral("edtFindText"), replaceMode ? ReplaceHistoryPath() : FindHistoryPath());
    SetAccessibleCaption(edtFindText_, lblFind_->text());
    lblreplace_->setBuddy(edtReplaceText_);
    lblFind_->setBuddy(edtFindText_);
    rows->addWidget(lblreplace_, 0, 0);
    rows->addWidget(edtReplaceText_, 0, 1);
    rows->addWidget(lblFind_, 1, 0);
    rows->addWidget(edtFindText_, 1, 1);
    lblreplace_->setVisible(replaceMode);
    edtReplaceText_->setVisible(replaceMode);
    top->addLayout(rows);

    auto* groups = new QHBoxLayout;
    direction_ = new QGroupBox(GetString(40590), this);
    auto* dl = new QVBoxLayout(direction_);
    rbUp_ = new QRadioButton(GetString(40591), direction_);
    rbDown_ = new QRadioButton(GetString(40592), direction_);
    rbDown_->setChecked(true);
    dl->addWidget(rbUp_);
    dl->addWidget(rbDown_);
    auto* options = new QGroupBox(GetString(40587), this);
    auto* ol = new QVBoxLayout(options);
    chkCase_ = new QCheckBox(GetString(40589), options);
    chkWord_ = new QCheckBox(GetString(40588), options);
    ol->addWidget(chkCase_);
    ol->addWidget(chkWord_);
    auto* range = new QGroupBox(GetString(40593), this);
    auto* rl = new QVBoxLayout(range);
    rbFromCursor_ = new QRadioButton(GetString(40594), range);
    rbEntire_ = new QRadioButton(GetString(40595), range);
    rbFromCursor_->setChecked(true);
    rl->addWidget(rbFromCursor_);
    rl->addWidget(rbEntire_);
    for (QWidget* w :
         {static_cast<QWidget*>(direction_), static_cast<QWidget*>(options), static_cast<QWidget*>(range)}) {
        SetAccessibleCaption(w, static_cast<QGroupBox*>(w)->title());
        groups->addWidget(w);
    }
    for (QAbstractButton* b :
         std::initializer_list<QAbstractButton*>{rbUp_, rbDown_, chkCase_, chkWord_, rbFromCursor_, rbEntire_})
        SetAccessibleCaption(b, b->text());
    top->addLayout(groups);
    // For the source text, direction and whole word are disabled. request() reads them through
    // isEnabled, so they come out as down and false whatever their ticks.
    if (forSource) {
        direction_->setEnabled(false);
        chkWord_->setEnabled(false);
    }

    auto* buttons = new QHBoxLayout;
    btnFindNext_ = new QPushButton(GetString(43002), this);
    btnFindNext_->setObjectName(QStringLiteral("btnFindNext"));
    btnFindNext_->setDefault(true);
    SetAccessibleCaption(btnFindNext_, btnFindNext_->text());
    auto* cancel = new QPushButton(GetString(43003), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    SetAccessibleCaption(cancel, cancel->text());
    buttons->addStretch();
    buttons->addWidget(btnFindNext_);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    connect(btnFindNext_, &QPushButton::clicked, this, &TFrmFindText::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QComboBox* TFrmFindText::searchBox() const {
    return replaceMode_ ? edtReplaceText_ : edtFindText_;
}

void TFrmFindText::setSearchText(const QString& text) {
    searchBox()->setEditText(HistoryLine(text));
    searchBox()->setFocus();
    if (searchBox()->lineEdit()) searchBox()->lineEdit()->selectAll();
}

FindRequest TFrmFindText::request() const {
    FindRequest r;
    r.text = searchBox()->currentText();
    // The replacement comes from the lower box and is empty in find mode.
    r.replacement = replaceMode_ ? edtFindText_->currentText() : QString();
    r.caseSensitive = chkCase_->isChecked();
    r.wholeWord = chkWord_->isEnabled() && chkWord_->isChecked();
    r.up = direction_->isEnabled() && rbUp_->isChecked();
    r.entireScope = rbEntire_->isChecked();
    r.replaceMark = replaceMode_;
    r.firstSearch = true;
    return r;
}

void TFrmFindText::accept() {
    // A missing search text keeps the dialog open with a message, and nothing is written to
    // history.
    if (SearchTextMissing(searchBox()->currentText())) {
        DocAsk().inform(this, GetString(41004));
        return;
    }
    // The search text's history, then the replacement's; each file is written even when unchanged.
    auto update = [](QComboBox* box, const QString& path) {
        QStringList list;
        for (int i = 0; i < box->count(); ++i)
            list << box->itemText(i);
        // When AddToHistory changes the list, the box is brought in step: the list's first entry
        // goes on top, items beyond the list's length are dropped, and the typed text is set back
        // afterwards.
        if (AddToHistory(list, box->currentText())) {
            const QString text = box->currentText();
            box->insertItem(0, list.first());
            while (box->count() > list.size())
                box->removeItem(box->count() - 1);
            box->setEditText(text);
        }
        WriteHistory(path, list);
    };
    // The search box is saved to the find history and, in replace mode, the lower box to the
    // replacement history, matching the files each box was loaded from.
    update(searchBox(), FindHistoryPath());
    if (replaceMode_) update(edtFindText_, ReplaceHistoryPath());
    QDialog::accept();
}

TFrmReplaceText::TFrmReplaceText(const QString& replacement, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TFrmReplaceText"));
    setWindowTitle(GetString(40596));
    SetAccessibleCaption(this, windowTitle());
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* top = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    row->addWidget(icon);
    // The replacement is shown as the text it is, never as markup.
    message_ = new QLabel(GetString(40582).replace(QStringLiteral("%s"), replacement), this);
    message_->setObjectName(QStringLiteral("lblMessage"));
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    row->addWidget(message_, 1);
    top->addLayout(row);
    auto* buttons = new QHBoxLayout;
    // Buttons are stored in buttons_ by their Answer value, which is how button(a) finds them.
    const std::pair<Answer, int> list[] = {{Yes, 43005}, {No, 43006}, {Cancel, 43003}, {All, 43050}};
    buttons->addStretch();
    for (const auto& [a, ident] : list) {
        auto* b = new QPushButton(GetString(ident), this);
        SetAccessibleCaption(b, b->text());
        buttons->addWidget(b);
        buttons_[a] = b;
        // Cancel rejects and every other answer accepts, so exec reports Rejected only for Cancel.
        // Closing the window any other way leaves answer_ at its Cancel default.
        connect(b, &QPushButton::clicked, this, [this, a = a] {
            answer_ = a;
            if (a == Cancel)
                reject();
            else
                QDialog::accept();
        });
    }
    buttons_[Yes]->setDefault(true);
    top->addLayout(buttons);
    setFixedWidth(380);
}

QString TFrmReplaceText::message() const {
    return message_->text();
}

QPushButton* TFrmReplaceText::button(Answer a) const {
    return buttons_[a];
}

} // namespace zel
