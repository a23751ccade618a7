#pragma once

#include <QDialog>

#include "editor/FindReplace.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace zel {

// The find and replace dialog. In find mode the lower box holds the search text; in replace mode the upper
// box holds the search text and the lower box the replacement.
class TFrmFindText : public QDialog {
    Q_OBJECT
public:
    // forSource: the source text, which searches down and without whole words.
    TFrmFindText(bool replaceMode, bool forSource, QWidget* parent = nullptr);

    // Starts with the selected text (its first line) as the search text.
    void setSearchText(const QString& text);
    // The request the dialog was left with (after OK).
    FindRequest request() const;

    QComboBox* searchBox() const;
    QComboBox* replaceBox() const { return replaceMode_ ? edtFindText_ : nullptr; }
    QCheckBox* caseBox() const { return chkCase_; }
    QCheckBox* wordBox() const { return chkWord_; }
    QRadioButton* upButton() const { return rbUp_; }
    QRadioButton* entireButton() const { return rbEntire_; }
    QPushButton* okButton() const { return btnFindNext_; }

    void accept() override;

private:
    bool replaceMode_;
    QLabel* lblreplace_;
    QComboBox* edtReplaceText_; // upper row
    QLabel* lblFind_;
    QComboBox* edtFindText_; // lower row
    QCheckBox* chkCase_;
    QCheckBox* chkWord_;
    QRadioButton* rbUp_;
    QRadioButton* rbDown_;
    QRadioButton* rbFromCursor_;
    QRadioButton* rbEntire_;
    QGroupBox* direction_;
    QPushButton* btnFindNext_;
};

// The question before each single replacement: Yes, No, Cancel or All.
class TFrmReplaceText : public QDialog {
    Q_OBJECT
public:
    enum Answer { Cancel = 0, Yes, No, All };
    TFrmReplaceText(const QString& replacement, QWidget* parent = nullptr);
    Answer answer() const { return answer_; }
    QString message() const;
    QPushButton* button(Answer a) const;

private:
    Answer answer_ = Cancel;
    QLabel* message_;
    QPushButton* buttons_[4] = {};
};

} // namespace zel
