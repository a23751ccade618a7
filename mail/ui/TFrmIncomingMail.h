#pragma once

#include <QDialog>

#include "shell/ui/Captions.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace zel {

// The progress of a mail run: status line, one row per message or failure ("ERROR" rows), the bar,
// "&Hide", "&Cancel" and the button that rolls the rows up or down.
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
    // Rolls the list of rows up (only status, bar and buttons show) or down; kept for the next run
    // and the next start ("SHowMailRoll").
    void setRolled(bool rolled);
    bool rolled() const { return rolled_; }

    QLabel* lblStatu;
    QTreeWidget* TvList;
    QProgressBar* ProgressBar;
    QPushButton* btnHide;
    QPushButton* btnCancel;
    QPushButton* btnRoll;

signals:
    void cancelRequested();

private:
    Captions captions_;
    int errors_ = 0;
    bool rolled_ = false;
};

} // namespace zel
