#pragma once

#include <QDialog>

#include "shell/ui/Captions.h"

class QCheckBox;
class QPushButton;
class QTextBrowser;

namespace zel {

// The welcome window: a tip pane, three links (buttons, so the keyboard and screen readers reach them),
// the "show at next time" check box and a close button. Created once per main window and shown again.
class TFrmWelcome : public QDialog {
    Q_OBJECT
public:
    explicit TFrmWelcome(QWidget* parent = nullptr);
    void showTopic(int ident);
    QString tipHtml() const;
    // Shows the window in front of its parent with the keyboard focus on its first link.
    void present();
    QPushButton* link(int i) const { return links_[i]; }
    QCheckBox* showCheckBox() const { return chkShow_; }

signals:
    // Tag 0 "How to use", 2 mail settings, 3 system settings.
    void linkActivated(int tag);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTextBrowser* tip_;
    QPushButton* links_[3] = {};
    QCheckBox* chkShow_;
    QPushButton* btnClose_;
    QString html_;
    Captions captions_;
};

} // namespace zel
