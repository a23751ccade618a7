#pragma once

#include <QDialog>
#include <functional>

#include "shell/ui/Captions.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace zel {

// The login dialog: knowledge base, user code, password, remember. Three failed attempts close it with
// Cancel.
class TFrmLogin : public QDialog {
    Q_OBJECT
public:
    explicit TFrmLogin(QWidget* parent = nullptr);
    QString catalogueName() const;
    int failures() const { return failures_; }
    // Runs once a login checked out, before the main connection changes; false (the user kept the
    // session on show) closes the dialog with Cancel.
    void setBeforeSwitch(std::function<bool()> f) { beforeSwitch_ = std::move(f); }

    void btnOKClick();

private:
    QLineEdit* edtDataBase_;
    QPushButton* btnSelect_;
    QLineEdit* edtUser_;
    QLineEdit* edtPassword_;
    QCheckBox* chkRemember_;
    Captions captions_;
    std::function<bool()> beforeSwitch_;
    int failures_ = 0;
};

} // namespace zel
