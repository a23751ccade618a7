/*
 * Builds the compact-and-repair dialog and runs the maintenance it offers. OK hides the dialog,
 * calls run and then accepts. run passes the two ticked boxes to runWithWaitWindow and then shows
 * the result message together with any damage found. runWithWaitWindow shows a modal wait window,
 * runs RunMaintenance on a worker thread and forwards its progress to the window through queued
 * calls. A local event loop keeps the window painting until the thread finishes.
 */
#include "tree/ui/TFrmMaintenance.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "platform/Database.h"
#include "shell/ui/AccessibleNames.h"
#include "shell/ui/TFrmWait.h"
#include "tree/ui/TreeAsk.h"

namespace zel {

TFrmMaintenance::TFrmMaintenance(Database& db, QWidget* parent) : QDialog(parent), db_(db) {
    setObjectName(QStringLiteral("FrmMaintenance"));
    setWindowTitle(GetString(46032));
    lblWarning = new QLabel(GetString(41040));
    lblWarning->setObjectName(QStringLiteral("lblWarning"));
    lblWarning->setWordWrap(true);
    chkClear = new QCheckBox(GetString(41041));
    chkClear->setObjectName(QStringLiteral("chkClear"));
    SetAccessibleCaption(chkClear, chkClear->text());
    chkClear->setChecked(true);
    chkRepair = new QCheckBox(GetString(41042));
    chkRepair->setObjectName(QStringLiteral("chkRepair"));
    SetAccessibleCaption(chkRepair, chkRepair->text());
    btnOK = new QPushButton(GetString(43002).remove(u'&'));
    btnOK->setObjectName(QStringLiteral("btnOK"));
    SetAccessibleCaption(btnOK, btnOK->text());
    btnOK->setDefault(true);
    btnCancel = new QPushButton(GetString(43003).remove(u'&'));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    SetAccessibleCaption(btnCancel, btnCancel->text());
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblWarning);
    layout->addWidget(chkClear);
    layout->addWidget(chkRepair);
    layout->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, [this] {
        // The dialog is hidden before the work, so only the wait window and the closing message
        // are seen; accept follows whatever the result.
        hide();
        run();
        accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

MaintenanceResult TFrmMaintenance::run() {
    const MaintenanceResult r = runWithWaitWindow(db_, chkClear->isChecked(), chkRepair->isChecked(), parentWidget());
    QString text = GetString(r.messageIdent);
    // The damage lines are added below the heading string only when there are some, one line each.
    if (!r.damage.isEmpty()) text += QStringLiteral("\n\n") + GetString(41423) + u'\n' + r.damage.join(u'\n');
    Ask().inform(parentWidget(), text);
    return r;
}

MaintenanceResult TFrmMaintenance::runWithWaitWindow(Database& db, bool clearDeleted, bool repairPaths,
                                                     QWidget* parent) {
    TFrmWait wait(parent);
    wait.setWindowTitle(GetString(40032));
    wait.setText(GetString(40405));
    wait.setWindowModality(Qt::ApplicationModal);
    wait.show();

    // The connection belongs to this thread, which does not touch it until the worker is done: the
    // wait window is modal, so nothing else in the window can reach the knowledge base meanwhile.
    QPointer<TFrmWait> target(&wait);
    Progress progress;
    // The progress callbacks run on the worker thread. Each invokeMethod with a queued connection
    // moves the widget work to the thread that owns the wait window.
    progress.start = [target](const QString& text, int maximum) {
        QMetaObject::invokeMethod(
            target,
            [target, text, maximum] {
                if (!target) return;
                if (!text.isEmpty()) target->setText(text);
                // An empty text keeps the current caption; a maximum of 0 or less is raised to 1.
                target->setMaximum(qMax(1, maximum));
            },
            Qt::QueuedConnection);
    };
    progress.step = [target](int n) {
        QMetaObject::invokeMethod(
            target,
            [target, n] {
                if (target) target->advance(n);
            },
            Qt::QueuedConnection);
        // The step callback returns true every time, whatever the window does.
        return true;
    };
    MaintenanceResult result;
    QEventLoop loop;
    // result, progress and the flags are captured by reference. They stay alive because this
    // function does not return before worker->wait().
    QThread* worker = QThread::create([&] { result = RunMaintenance(db, clearDeleted, repairPaths, progress); });
    // The connection crosses threads and is queued, so a finished signal sent before loop.exec
    // starts is still delivered and quits the loop.
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    // finished is emitted shortly before the thread itself ends, so wait() joins the thread fully
    // before it is deleted.
    worker->wait();
    delete worker;
    wait.close();
    return result;
}

} // namespace zel
