#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace zel {

// A small window that stays on top, centred, with one text line and a progress bar (0 to 100 unless
// the caller sets another maximum).
class TFrmWait : public QDialog {
    Q_OBJECT
public:
    explicit TFrmWait(QWidget* parent = nullptr);
    void setText(const QString& text);
    void advance(int n);
    void setMaximum(int max);
    int position() const;
    QString text() const;
    // Adds a Cancel button and keeps every other window of the program from input while shown; the
    // caller looks at cancelled() between steps.
    void allowCancel();
    bool cancelled() const { return cancelled_; }

private:
    QLabel* label_;
    QProgressBar* bar_;
    QPushButton* cancel_ = nullptr;
    bool cancelled_ = false;
};

} // namespace zel
