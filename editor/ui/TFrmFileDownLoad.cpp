/*
 * Lets the user tick which captured items to store, then fetches the ticked ones into attachments
 * of a node. setRows loads the rows and shows one checkable item per row. rows() copies the check
 * states back onto the stored rows by position, and fetch works from that list. fetch returns one
 * CaptureResult per row, in order: a local "file:" address is read straight into an attachment,
 * while any other address is downloaded to a temporary file on a worker thread and then saved. A
 * cancel flag set from the progress dialog stops later rows from being fetched.
 */
#include "editor/ui/TFrmFileDownLoad.h"

#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFile>
#include <QFileIconProvider>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <atomic>

#include "base/Strings.h"
#include "exchange/WebDownload.h"
#include "shell/ui/AccessibleNames.h"
#include "store/Content.h"

namespace zel {

namespace {

QString plainCaption(int ident) {
    return GetString(ident).remove(u'&');
}

} // namespace

TFrmFileDownLoad::TFrmFileDownLoad(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FrmFileDownLoad"));
    setWindowTitle(GetString(40431));
    SetAccessibleCaption(this, windowTitle());
    auto* layout = new QVBoxLayout(this);
    ListView_ = new QListWidget(this);
    ListView_->setObjectName(QStringLiteral("ListView"));
    SetAccessibleCaption(ListView_, windowTitle());
    layout->addWidget(ListView_);
    auto* row = new QHBoxLayout;
    auto* all = new QPushButton(GetString(43048), this);
    all->setObjectName(QStringLiteral("btnSelectAll"));
    all->setAccessibleName(plainCaption(43048));
    auto* none = new QPushButton(GetString(43049), this);
    none->setObjectName(QStringLiteral("btnUnSelect"));
    none->setAccessibleName(plainCaption(43049));
    row->addWidget(all);
    row->addWidget(none);
    row->addStretch();
    auto* ok = new QPushButton(GetString(43002), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setAccessibleName(plainCaption(43002));
    ok->setDefault(true);
    auto* cancel = new QPushButton(GetString(43003), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    cancel->setAccessibleName(plainCaption(43003));
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    // Shared by Select all and Unselect, which set every item to the same state.
    auto tickAll = [this](Qt::CheckState s) {
        for (int i = 0; i < ListView_->count(); ++i)
            ListView_->item(i)->setCheckState(s);
    };
    connect(all, &QPushButton::clicked, this, [tickAll] { tickAll(Qt::Checked); });
    connect(none, &QPushButton::clicked, this, [tickAll] { tickAll(Qt::Unchecked); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(520, 320);
}

void TFrmFileDownLoad::setRows(const QList<CaptureRow>& rows) {
    rows_ = rows;
    ListView_->clear();
    // Created once and kept for all dialogs; every row gets the same generic file icon.
    static const QFileIconProvider icons;
    for (const CaptureRow& r : rows) {
        auto* item = new QListWidgetItem(r.shown, ListView_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(r.ticked ? Qt::Checked : Qt::Unchecked);
        item->setIcon(icons.icon(QFileIconProvider::File));
    }
}

QList<CaptureRow> TFrmFileDownLoad::rows() const {
    QList<CaptureRow> out = rows_;
    // Pairs rows and list items by position and stops at the shorter count, so any extra stored
    // rows keep the tick they were given in setRows.
    for (int i = 0; i < out.size() && i < ListView_->count(); ++i)
        out[i].ticked = ListView_->item(i)->checkState() == Qt::Checked;
    return out;
}

QList<CaptureResult> TFrmFileDownLoad::fetch(Database& db, const QString& nodeId) {
    const QList<CaptureRow> all = rows();
    QList<CaptureResult> results;
    std::atomic<bool> cancel{false};
    QProgressDialog* progress = nullptr;
    // Only more than two rows get a progress dialog; with one or two rows there is no Cancel to
    // press.
    if (all.size() > 2) {
        progress = new QProgressDialog(GetString(40432), GetString(43003), 0, 100, parentWidget());
        progress->setObjectName(QStringLiteral("FrmWait"));
        progress->setWindowTitle(GetString(40431));
        SetAccessibleCaption(progress, GetString(40431));
        progress->setMinimumDuration(0);
        // The lambda holds the local flag by reference; deleting the progress dialog before fetch
        // returns also removes this connection.
        connect(progress, &QProgressDialog::canceled, this, [&cancel] { cancel = true; });
        progress->show();
    }
    DownloadOptions options;
    // The worker lambda copies options, but the copy still points at this same flag, so a running
    // download is handed the flag that Cancel sets.
    options.cancel = &cancel;
    int done = 0;
    for (const CaptureRow& row : all) {
        // Percent from whole steps: with 3 rows the step is 100 / 3 = 33, giving 0, 33 and 66
        // before each row.
        if (progress) progress->setValue(done * (100 / int(all.size())));
        ++done;
        CaptureResult r{row.source, row.pictures, {}, {}};
        // Skipped and cancelled rows still get a result, with no attachment id and no error, so
        // results stay aligned one to one with the rows.
        if (!row.ticked || cancel) {
            results << r;
            continue;
        }
        const QString name = CaptureFileName(row.source);
        // Only an address starting with "file:", in any letter case, is read locally; every other
        // address takes the download path.
        const bool web = !row.shown.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive);
        if (!web) {
            r.attachmentId = FetchIntoAttachment(db, nodeId, row.shown, name, &r.error);
        } else {
            // The transfer runs on a worker; the window keeps painting and Cancel stays live.
            const QString temp = NextDownloadTempPath();
            const QString url = row.source;
            QFutureWatcher<DownloadResult> watcher;
            QEventLoop loop;
            connect(&watcher, &QFutureWatcher<DownloadResult>::finished, &loop, &QEventLoop::quit);
            watcher.setFuture(QtConcurrent::run([url, temp, options] { return DownloadToFile(url, temp, options); }));
            if (!watcher.isFinished()) loop.exec();
            const DownloadResult d = watcher.result();
            if (d.ok) {
                r.attachmentId = SaveAttachmentFromFile(db, nodeId, temp, name);
                // A download that succeeds but cannot be saved gets an error message with %s
                // replaced by the capture file name.
                if (r.attachmentId.isEmpty()) r.error = GetString(41503).replace(QStringLiteral("%s"), name);
            } else {
                r.error = d.error;
            }
            // The temporary file is removed after every web row, whether the download or the save
            // succeeded or not.
            QFile::remove(temp);
        }
        results << r;
    }
    delete progress;
    return results;
}

} // namespace zel
