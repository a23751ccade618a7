#pragma once

#include <QDialog>

#include "shell/ui/Captions.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace zel {

// The progress of a mail run: status line, one row per message or failure ("ERROR" rows), the bar,
// "&Hide" and "&Cancel".
class TFrmIncomingMail : public QDialog {
    Q_OBJECT
public:
    explicit TFrmIncomingMail(QWidget* parent = nullptr);
    void setStatus(const QString& text);
    void addRow(const QString& text, bool error);
    void setBar(int maximum, int position);
    // A new run starts: rows, bar and Cancel as new.
    void reset();
    int errorRows() const { return errors_; }

    QLabel* lblStatu;
    QTreeWidget* TvList;
    QProgressBar* ProgressBar;
    QPushButton* btnHide;
    QPushButton* btnCancel;

signals:
    void cancelRequested();

private:
    Captions captions_;
    int errors_ = 0;
};

} // namespace zel
