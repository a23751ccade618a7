/*
 * Shows the progress of a mail run without redrawing on every report: setStatus, addRow and setBar
 * only store their values, mark them pending and start a single-shot timer. When the timer fires,
 * flush copies the pending status, the queued rows and the bar position into the widgets in one
 * pass. Queued rows are owned by pendingRows_ until addTopLevelItems hands them to TvList, so the
 * destructor and reset delete whatever is still queued. setRolled hides or shows the row list,
 * resizes the window and stores the choice in the runtime settings.
 */
#include "mail/ui/TFrmIncomingMail.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/RuntimeSettings.h"
#include "base/Strings.h"

namespace zel {

TFrmIncomingMail::TFrmIncomingMail(QWidget* parent)
    : QDialog(parent), lblStatu(new QLabel(this)), TvList(new QTreeWidget(this)), ProgressBar(new QProgressBar(this)),
      btnHide(new QPushButton(this)), btnCancel(new QPushButton(this)), btnRoll(new QPushButton(this)) {
    setObjectName(QStringLiteral("FrmIncomingMail"));
    PrepareDialog(this);
    // Not modal, so other windows stay usable while a run is shown.
    setModal(false);
    captions_.window(this, 48239);
    lblStatu->setObjectName(QStringLiteral("lblStatu"));
    lblStatu->setTextFormat(Qt::PlainText);
    TvList->setObjectName(QStringLiteral("TvList"));
    TvList->setColumnCount(4);
    TvList->setRootIsDecorated(false);
    // One line per row: the view need not measure a thousand rows each time rows are added.
    TvList->setUniformRowHeights(true);
    TvList->setColumnWidth(0, 260);
    captions_.header(TvList, 0, 48235);
    captions_.header(TvList, 1, 41133);
    captions_.header(TvList, 2, 48236);
    captions_.header(TvList, 3, 48237);
    captions_.text(TvList, 48239);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    captions_.text(ProgressBar, 48239);
    btnHide->setObjectName(QStringLiteral("btnHide"));
    captions_.text(btnHide, 48238);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    captions_.text(btnCancel, 43003);
    btnRoll->setObjectName(QStringLiteral("btnRoll"));
    btnRoll->setCheckable(true);
    captions_.text(btnRoll, 48359);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ProgressBar, 1);
    buttons->addWidget(btnRoll);
    buttons->addWidget(btnHide);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblStatu);
    layout->addLayout(buttons);
    layout->addWidget(TvList, 1);
    connect(btnHide, &QPushButton::clicked, this, &QWidget::hide);
    // Cancel disables itself so a second click cannot emit cancelRequested again; reset enables it
    // for the next run.
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        btnCancel->setEnabled(false);
        emit cancelRequested();
    });
    // The button is checked while the rows are shown, so toggled(true) means roll down.
    connect(btnRoll, &QPushButton::toggled, this, [this](bool shown) { setRolled(!shown); });
    // Single-shot, and restarted only when idle: the first report after a quiet spell fixes the
    // flush time, and later reports join that flush instead of pushing it back.
    update_.setSingleShot(true);
    update_.setInterval(kUpdateMs);
    connect(&update_, &QTimer::timeout, this, &TFrmIncomingMail::flush);
    captions_.apply();
    resize(560, 320);
    // Runs after resize so that a rolled-up start can shrink the window to the buttons.
    setRolled(RuntimeSettings().mailRoll);
}

TFrmIncomingMail::~TFrmIncomingMail() {
    // Only rows not yet flushed belong to this list; flushed rows are owned by TvList.
    qDeleteAll(pendingRows_);
}

void TFrmIncomingMail::setRolled(bool rolled) {
    rolled_ = rolled;
    RuntimeSettings().mailRoll = rolled;
    {
        // Without the blocker, setChecked would emit toggled and call setRolled a second time.
        const QSignalBlocker quiet(btnRoll);
        btnRoll->setChecked(!rolled);
    }
    TvList->setVisible(!rolled);
    // Activating the layout first makes sizeHint reflect TvList being hidden or shown.
    layout()->activate();
    // Rolled up, the window ends 40 pixels below the buttons; rolled down it has room for the rows.
    const int height =
        rolled ? layout()->sizeHint().height() - layout()->contentsMargins().bottom() + 40 : qMax(320, this->height());
    resize(width(), height);
}

void TFrmIncomingMail::scheduleFlush() {
    // Checking isActive keeps a steady stream of reports from postponing the flush forever: they
    // are shown about every kUpdateMs.
    if (!update_.isActive()) update_.start();
}

void TFrmIncomingMail::setStatus(const QString& text) {
    status_ = text;
    statusPending_ = true;
    scheduleFlush();
}

void TFrmIncomingMail::addRow(const QString& text, bool error) {
    // Texts from servers and messages are shown as plain text, never as markup.
    auto* item = new QTreeWidgetItem(QStringList{text, error ? QStringLiteral("ERROR") : QString()});
    item->setToolTip(0, text.toHtmlEscaped());
    pendingRows_ << item;
    // Errors are counted when reported, so errorRows includes rows still waiting for a flush.
    if (error) ++errors_;
    scheduleFlush();
}

void TFrmIncomingMail::setBar(int maximum, int position) {
    // A negative maximum becomes 0 and the position is clamped into range: setBar(10, 15) shows 10
    // of 10.
    barMaximum_ = qMax(0, maximum);
    barPosition_ = qBound(0, position, barMaximum_);
    barPending_ = true;
    scheduleFlush();
}

void TFrmIncomingMail::flush() {
    // Stopped so a direct call does not leave the timer running for another, empty flush.
    update_.stop();
    if (statusPending_) lblStatu->setText(status_);
    statusPending_ = false;
    if (!pendingRows_.isEmpty()) {
        // The last item is taken before the list is cleared; the tree owns the items from here on.
        QTreeWidgetItem* last = pendingRows_.last();
        TvList->addTopLevelItems(pendingRows_);
        pendingRows_.clear();
        TvList->scrollToItem(last);
    }
    if (barPending_) {
        ProgressBar->setMaximum(barMaximum_);
        ProgressBar->setValue(barPosition_);
    }
    barPending_ = false;
}

void TFrmIncomingMail::reset() {
    update_.stop();
    qDeleteAll(pendingRows_);
    pendingRows_.clear();
    statusPending_ = barPending_ = false;
    TvList->clear();
    errors_ = 0;
    lblStatu->clear();
    barMaximum_ = barPosition_ = 0;
    // Maximum and value 0 make QProgressBar show its busy indicator until the first setBar.
    ProgressBar->setMaximum(0);
    ProgressBar->setValue(0);
    btnCancel->setEnabled(true);
}

} // namespace zel
