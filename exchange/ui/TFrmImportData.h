#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <QSet>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "exchange/FileExport.h"
#include "exchange/FileImport.h"

class QCheckBox;
class QStackedWidget;
class QStatusBar;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QThread;

namespace zel {

class Database;
class TFrmMain;
class TTreePanel;

// The progress dialog of one import or export run: a message line, a progress bar, the list of what
// failed, "Export" to save that list, and Cancel (which stops after the file at hand; the work done
// stays). The run goes on a worker thread with its own connection; the dialog closes itself when
// nothing failed.
class TExchangeRun : public QDialog {
    Q_OBJECT
public:
    QStringList failures() const { return failures_; }
    bool finished() const { return finished_; }

protected:
    TExchangeRun(QWidget* parent, int captionIdent);
    void showEvent(QShowEvent* e) override;
    void reject() override;
    // Runs on the worker thread with its own connection; returns the failure lines.
    virtual QStringList work(Database& db, const std::atomic<bool>& cancel) = 0;
    // From the worker: the message line and the bar.
    void report(int done, int total, const QString& text);

    QLabel* lblFileMsg;
    QProgressBar* pbdata;
    QPlainTextEdit* Memo;
    QPushButton* btnExport;
    QPushButton* btnCancel;

private:
    void done(const QStringList& failures);
    void saveList();

    QString connection_;
    std::atomic<bool> cancel_{false};
    QThread* thread_ = nullptr;
    QStringList failures_;
    bool started_ = false, finished_ = false;

    friend class TFrmImportData;
    friend class TFrmExportFile;
    friend class TFrmKbCopyRun;
    friend class TFrmImportChm;
    friend class TFrmImportOERun;
};

// Imports files and folders under a node.
class TFrmImportData : public TExchangeRun {
    Q_OBJECT
public:
    TFrmImportData(Database& db, QStringList paths, ImportOptions options, QWidget* parent = nullptr);
    ImportReport result() const { return result_; }
    // The items the folder wizard kept instead of the paths: the folder is not scanned again.
    void setScanned(const QString& folder, ScanResult scan);

protected:
    QStringList work(Database& db, const std::atomic<bool>& cancel) override;

private:
    std::optional<ScanResult> scan_;
    QStringList paths_;
    ImportOptions options_;
    ImportReport result_;
};

// Exports nodes with their subtrees into a folder; an existing file is asked about once per run.
class TFrmExportFile : public TExchangeRun {
    Q_OBJECT
public:
    TFrmExportFile(Database& db, QStringList nodeIds, QString folder, ExportFormat format, QWidget* parent = nullptr);
    ExportReport result() const { return result_; }
    // Word files instead of pages, through the office converter.
    void setWord(bool word) { word_ = word; }
    // A compiled help file at chmPath instead of files in the folder.
    void setChm(const QString& chmPath, const QString& title);
    // The help file's default page (empty: the first document), full-text search and favourites.
    void setChmOptions(const QString& defaultTopic, bool fullText, bool favorites);
    // Nodes left out with their subtrees.
    void setSkip(QSet<QString> skip) { skip_ = std::move(skip); }
    // The first node alone, as the page file (whose replacing was agreed to), its resources beside it.
    void setDocument(const QString& file, bool flat) {
        documentFile_ = file;
        flat_ = flat;
    }

protected:
    QStringList work(Database& db, const std::atomic<bool>& cancel) override;

private:
    QStringList ids_;
    QString folder_;
    ExportFormat format_;
    bool word_ = false;
    QString chmPath_, chmTitle_, chmDefault_;
    bool chmFullText_ = true, chmFavorites_ = true;
    QSet<QString> skip_;
    QString documentFile_;
    bool flat_ = false;
    ExportReport result_;
};

// The folder import wizard. Page one: the folder, whether sub-folders come too, and the file types
// (five rows, word files off). Page two: what a scan of the folder found, as a tree with check boxes in
// which the user unticks what is not to come; the scan runs off the window's thread and Previous stops it.
class TFrmImportFolder : public QDialog {
    Q_OBJECT
public:
    explicit TFrmImportFolder(QWidget* parent = nullptr);
    ~TFrmImportFolder() override;
    QString folder() const;
    bool subfolders() const;
    QSet<ImportType> types() const;
    void setFolder(const QString& path);
    // What is left ticked of the scan (folders without any ticked file dropped), with the entries the
    // scan could not take that lie in the folders kept.
    ScanResult selection() const;
    // The scan of page two is done.
    bool scanned() const { return scanned_; }
    void accept() override;
    void reject() override;

private:
    void next();
    void previous();
    void stopScan();
    void showScan();

    QStackedWidget* pages;
    QLineEdit* edtPath;
    QCheckBox* chkChildFolder;
    QTreeWidget* TvNode;
    QTreeWidget* tvFile;
    QStatusBar* StatusBar;
    QPushButton* btnPrevious;
    QPushButton* btnNext;
    QFutureWatcher<ScanResult>* watcher_;
    std::shared_ptr<std::atomic<bool>> stop_;
    ScanResult scan_;
    QString scannedFolder_;
    bool scanned_ = false;
};

// How the commands ask for files and folders: (parent, title, filter, folder wanted) -> the chosen
// paths, empty when cancelled; filter in the chooser's "Description|mask;mask" form. The program's
// own chooser unless a test answers instead.
using ExchangeChooser =
    std::function<QStringList(QWidget* parent, const QString& title, const QString& filter, bool folder)>;
void SetExchangeChooser(ExchangeChooser chooser);
// Asks through the chooser in use.
QStringList ExchangeChoose(QWidget* parent, const QString& title, const QString& filter, bool folder);

// Binds the import commands (pages, text, pictures, single web files, word files, folders), "HTML
// File" and the guide's commands to the selected node of the tree.
void AttachExchange(TFrmMain& frame, TTreePanel& tree);

} // namespace zel
