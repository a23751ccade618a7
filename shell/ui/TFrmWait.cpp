/*
 * Shows a progress window for long work done on the GUI thread. setText and advance update the
 * label or the bar, then pump the event loop so the window repaints. setText always leaves user
 * input out of that pumping; advance does too until allowCancel adds a Cancel button and makes the
 * window application modal. The button then only sets a flag, which the caller polls through
 * cancelled().
 */
#include "shell/ui/TFrmWait.h"

#include "base/Strings.h"
#include "shell/ui/AccessibleNames.h"
#include "shell/ui/Captions.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace zel {

TFrmWait::TFrmWait(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      label_(new QLabel(this)), bar_(new QProgressBar(this)) {
    setObjectName(QStringLiteral("FrmWait"));
    PrepareDialog(this);
    label_->setObjectName(QStringLiteral("lblWait"));
    bar_->setObjectName(QStringLiteral("pbWait"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    layout->addWidget(bar_);
    setMinimumWidth(360);
}

void TFrmWait::setText(const QString& text) {
    label_->setText(text);
    SetAccessibleCaption(label_, text);
    SetAccessibleCaption(bar_, text);
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TFrmWait::advance(int n) {
    // The step is clamped at the maximum: at 95 of 100, advance(10) gives 100.
    bar_->setValue(qMin(bar_->maximum(), bar_->value() + n));
    // With Cancel the button must take a click; the window is modal, so nothing else can be clicked.
    QApplication::processEvents(cancel_ ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
}

void TFrmWait::allowCancel() {
    // Repeated calls add no second button.
    if (cancel_) return;
    cancel_ = new QPushButton(GetString(43003), this);
    cancel_->setObjectName(QStringLiteral("btnCancel"));
    SetAccessibleCaption(cancel_, GetString(43003));
    layout()->addWidget(cancel_);
    setWindowModality(Qt::ApplicationModal);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        cancelled_ = true;
        cancel_->setEnabled(false);
    });
}

void TFrmWait::setMaximum(int max) {
    bar_->setMaximum(max);
}

int TFrmWait::position() const {
    return bar_->value();
}

QString TFrmWait::text() const {
    return label_->text();
}

} // namespace zel
