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
    setModal(false);
    captions_.window(this, 48239);
    lblStatu->setObjectName(QStringLiteral("lblStatu"));
    lblStatu->setTextFormat(Qt::PlainText);
    TvList->setObjectName(QStringLiteral("TvList"));
    TvList->setColumnCount(4);
    TvList->setRootIsDecorated(false);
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
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        btnCancel->setEnabled(false);
        emit cancelRequested();
    });
    connect(btnRoll, &QPushButton::toggled, this, [this](bool shown) { setRolled(!shown); });
    captions_.apply();
    resize(560, 320);
    setRolled(RuntimeSettings().mailRoll);
}

void TFrmIncomingMail::setRolled(bool rolled) {
    rolled_ = rolled;
    RuntimeSettings().mailRoll = rolled;
    {
        const QSignalBlocker quiet(btnRoll);
        btnRoll->setChecked(!rolled);
    }
    TvList->setVisible(!rolled);
    layout()->activate();
    // Rolled up, the window ends 40 pixels below the buttons; rolled down it has room for the rows.
    const int height =
        rolled ? layout()->sizeHint().height() - layout()->contentsMargins().bottom() + 40 : qMax(320, this->height());
    resize(width(), height);
}

void TFrmIncomingMail::setStatus(const QString& text) {
    lblStatu->setText(text);
}

void TFrmIncomingMail::addRow(const QString& text, bool error) {
    // Texts from servers and messages are shown as plain text, never as markup.
    auto* item = new QTreeWidgetItem(TvList, {text, error ? QStringLiteral("ERROR") : QString()});
    item->setToolTip(0, text.toHtmlEscaped());
    if (error) ++errors_;
    TvList->scrollToItem(item);
}

void TFrmIncomingMail::setBar(int maximum, int position) {
    ProgressBar->setMaximum(qMax(0, maximum));
    ProgressBar->setValue(qBound(0, position, qMax(0, maximum)));
}

void TFrmIncomingMail::reset() {
    TvList->clear();
    errors_ = 0;
    lblStatu->clear();
    setBar(0, 0);
    btnCancel->setEnabled(true);
}

} // namespace zel
