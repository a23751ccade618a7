/*
 * Runs the compiled-help import inside the shared run dialog. The constructor stores the file, the
 * options and the connection string. work() runs on the worker thread: it hands ImportChm a copy
 * of the options wired to this run's cancel flag and to a progress callback, then turns the report
 * into failure lines for the dialog to show.
 */
#include "exchange/ui/TFrmImportChm.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "base/Strings.h"
#include "platform/Database.h"

namespace zel {

namespace {

// Replaces every "%s" in the looked-up text with value. A text without "%s" comes back unchanged
// and does not get the value appended.
QString withValue(int ident, const QString& value) {
    QString text = GetString(ident);
    return text.replace(QStringLiteral("%s"), value);
}

} // namespace

TFrmImportChm::TFrmImportChm(Database& db, QString file, ChmImportOptions options, bool showCancel, QWidget* parent)
    : TExchangeRun(parent, 40573), file_(std::move(file)), options_(std::move(options)) {
    setObjectName(QStringLiteral("TFrmImportChm"));
    lblFileMsg->setObjectName(QStringLiteral("lblMsg"));
    pbdata->setObjectName(QStringLiteral("pbCHM"));
    connection_ = db.connectionString();
    lblFileMsg->setText(GetString(40574));
    btnCancel->setVisible(showCancel);
}

QStringList TFrmImportChm::work(Database& db, const std::atomic<bool>& cancel) {
    // Works on a copy, so options_ never holds a pointer to this run's cancel flag.
    ChmImportOptions o = options_;
    o.cancel = &cancel;
    // Called from the worker. In Analyse, a total of 0 shows the 40570 text, and any other total
    // passes an empty text, which report() ignores, so the message line stays as it was.
    o.progress = [this](ChmPhase phase, int done, int total, const QString& caption) {
        switch (phase) {
        case ChmPhase::Decompile:
            report(0, 0, GetString(40574));
            break;
        case ChmPhase::Analyse:
            report(done, total, total == 0 ? GetString(40570) : QString());
            break;
        case ChmPhase::Import:
            report(done, total,
                   caption.isEmpty() ? GetString(40571) : GetString(40542) + QStringLiteral(" : ") + caption);
            break;
        }
    };
    result_ = ImportChm(db, file_, o);
    QStringList failures;
    if (!result_.error.isEmpty()) failures << result_.error;
    if (result_.noContents) failures << GetString(40572);
    // Order of lines: the error, the missing-contents line, the importer's failures, one line per
    // dropped entry, then one line per note.
    failures << result_.failures;
    for (const QString& d : result_.dropped)
        failures << withValue(48720, d);
    for (const QString& n : result_.notes)
        failures << withValue(48401, n);
    return failures;
}

} // namespace zel
