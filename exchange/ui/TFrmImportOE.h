#pragma once

#include <QDialog>

#include "exchange/DbxImport.h"
#include "exchange/ui/TFrmImportData.h"

class QTreeWidget;
class QLabel;

namespace zel {

class TFrmMain;
class TTreePanel;

// The mail files and messages offered for import, each with a tick: a top item per file, a child
// per message in the file's index order.
class TFrmImportOE : public QDialog {
    Q_OBJECT
public:
    TFrmImportOE(const QList<DbxMailFile>& files, QWidget* parent = nullptr);
    // The files as offered, with the ticks as they stand.
    QList<DbxMailFile> selection() const;

    QTreeWidget* tvNode;

private:
    QLabel* lblMsg;
    QList<DbxMailFile> files_;
};

// The import run of the ticked messages, with progress, the failure list and Cancel.
class TFrmImportOERun : public TExchangeRun {
    Q_OBJECT
public:
    TFrmImportOERun(Database& db, QList<DbxMailFile> files, QString parentId, QWidget* parent = nullptr);
    ImportReport result() const { return result_; }

protected:
    QStringList work(Database& db, const std::atomic<bool>& cancel) override;

private:
    QList<DbxMailFile> files_;
    QString parentId_;
    ImportReport result_;
};

// The mail store found at or below a folder the user points at, remembered as the store root.
// Asks when none is remembered or the remembered one is gone; empty when none is found.
QString AskDbxStoreFolder(QWidget* parent, const QString& title);

// Binds "Outlook Express" (the whole store) and "Outlook Express Mail Box" (one file).
void AttachOutlookImport(TFrmMain& frame, TTreePanel& tree);

} // namespace zel
