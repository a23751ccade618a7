#pragma once

#include <QDialog>
#include <QList>
#include <QTimer>

#include "shell/ui/Captions.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace zel {

// The progress of a mail run: status line, one row per message or failure ("ERROR" rows), the bar,
// "&Hide", "&Cancel" and the button that rolls the rows up or down.
class TFrmIncomingMail : public QDialog {
    Q_OBJECT
public:
    explicit TFrmIncomingMail(QWidget* parent = nullptr);
    ~TFrmIncomingMail() override;
    // A run reports every message; what it reports is shown at most every kUpdateMs, so a run of
    // thousands of messages costs the window a few updates a second (flush() shows it at once).
    static constexpr int kUpdateMs = 100;
    void setStatus(const QString& text);
    void addRow(const QString& text, bool error);
    void setBar(int maximum, int position);
    // A new run starts: rows, bar and Cancel as new.
    void reset();
    // Shows every status, row and bar position reported so far.
    void flush();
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
    void scheduleFlush();

    Captions captions_;
    QTimer update_;
    QString status_;
    bool statusPending_ = false;
    QList<QTreeWidgetItem*> pendingRows_;
    int barMaximum_ = 0, barPosition_ = 0;
    bool barPending_ = false;
    int errors_ = 0;
    bool rolled_ = false;
};

} // namespace zel
