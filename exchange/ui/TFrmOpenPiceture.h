#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;
class QWebEngineView;
class QWidget;

namespace zel {

class Database;

// --- Choosing files, folders and pictures ------------------------------------------------------------
// Every entry point returns the chosen value after OK and an empty text after Cancel.

// A picture: a file path, or a stored attachment as "link://document/__zel_@cid:/ID", with a preview.
QString ChoosePicture(QWidget* parent, const QString& start, const QString& title = {});
// A folder of the file system (the text of the path field).
QString ChooseFolder(QWidget* parent, const QString& title, const QString& startFolder);
// A file to write; an existing file is taken only after the user agreed to replace it. filter as for
// ChooseOpenFile, empty for all files.
QString ChooseSaveFile(QWidget* parent, const QString& startPath, const QString& title = {},
                       const QString& filter = {});
// One file to open. filter: "Description|mask|Description|mask" (masks "*.*", "*.txt", "*.jpg;*.png"),
// empty for all files. With knowledgeBase the open knowledge base is a second root: a stored attachment
// yields its id form, a document "link://document" + its name path + ".htm".
QString ChooseOpenFile(QWidget* parent, const QString& title, const QString& start, const QString& filter = {},
                       bool knowledgeBase = false);
// Several files to open from the file system.
QStringList ChooseOpenFiles(QWidget* parent, const QString& title, const QString& startFolder,
                            const QString& filter = {});

// The knowledge base the chooser shows as its second root; the session fills it in and clears it.
struct ChooserKnowledgeBase {
    Database* db = nullptr;               // none: no second root
    QString name;                         // caption of the root
    std::function<QString()> currentNode; // the open node, where choosing starts
    std::function<int()> sortNumber;      // the tree's sort order; 1: captions descending
    // Asks a document password: nullopt when cancelled.
    std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& prompt)> password;
};
ChooserKnowledgeBase& ChooserSession();

// The chooser's messages and questions; tests answer them.
struct ChooserAsk {
    std::function<void(QWidget* parent, const QString& text)> inform;
    std::function<bool(QWidget* parent, const QString& text)> confirm; // Yes/No
    // Runs the dialog; true when accepted. Tests drive the dialog here.
    std::function<bool(class TFrmOpenPiceture* dialog)> exec;
};
ChooserAsk& ChooseAsk();
void ResetChooseAsk();

// The folder of the last file-system choice, shared by every chooser of the process (home at start).
QString LastChooserFolder();
void SetLastChooserFolder(const QString& folder);

// The modal chooser. Callers with their own setup set it up, call exec() and read chosenValue() or, with
// multi-selection, selectedEntries().
class TFrmOpenPiceture : public QDialog {
    Q_OBJECT
public:
    enum Mode { OpenMode = 0, FolderMode = 1, SaveMode = 2 };
    enum class Branch { FileSystem, KnowledgeBase };
    // List columns; the size column sorts by the hidden byte count beside it.
    enum Column { ColName, ColId, ColSize, ColBytes, ColType, ColModified, ColCreated, ColumnCount };

    explicit TFrmOpenPiceture(QWidget* parent = nullptr);
    ~TFrmOpenPiceture() override;

    void setTitle(const QString& title) { title_ = title; }
    void setPictureMode(bool on) { pictureMode_ = on; }
    void setMode(Mode mode) { mode_ = mode; }
    // Appends the filters of "Description|mask|..." to the type box.
    void addFilter(const QString& filterString);
    void setStartFolder(const QString& folder) { startFolder_ = folder; }
    void setStartFile(const QString& value) { chosen_ = value; }
    void setKnowledgeBaseBranch(bool on) { kbBranch_ = on; }
    void setMultiSelection(bool on) { multi_ = on; }
    // Save mode asks before taking an existing file unless the caller asks right before writing.
    void setAskBeforeReplacing(bool on) { askReplace_ = on; }

    // The opening steps: roots, start folder, locating the start value. exec() runs them once; a test
    // calls it before show().
    void start();
    int exec() override;

    QString chosenValue() const { return chosen_; }
    struct Entry {
        QString path;
        bool folder = false;
    };
    // The selected file-system entries of the list.
    QList<Entry> selectedEntries() const;
    QString currentFolder() const { return currentFolder_; }
    Branch branch() const { return branch_; }
    QString currentMask() const { return mask_; }

    // Finds the value in the folder tree and selects its folder; a file or an attachment is also
    // selected in the list. False when nothing was found.
    bool locate(const QString& value);
    // Sorts as a click on the column's header does: toggles the direction.
    void sortByColumn(int column);

    QTreeWidget* folderTree() const { return tvFolder_; }
    QTreeWidget* list() const { return tvList_; }
    QLineEdit* fileNameEdit() const { return edtFileName_; }
    QComboBox* typeBox() const { return cbxFileType_; }
    QLineEdit* pathEdit() const { return edtPath_; }
    QPushButton* okButton() const { return btnOk_; }
    QPushButton* pathOkButton() const { return btnPathOk_; }
    QWebEngineView* preview() const { return preview_; }
    // The address the preview page shows a picture of; empty for a blank preview.
    QString previewedUrl() const { return previewed_; }

signals:
    void previewLoaded(bool ok);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeWidgetItem* addFolderItem(QTreeWidgetItem* parent, const QString& caption, Branch branch, const QString& key,
                                   bool expandable);
    void expandItem(QTreeWidgetItem* item);
    void folderSelected(QTreeWidgetItem* item);
    void fillList();
    void listItemChosen(QTreeWidgetItem* item);
    void listItemActivated(QTreeWidgetItem* item);
    void resolveTyped();
    void refreshPreview();
    void okClicked();
    void pathOkClicked();
    bool selectNode(const QString& nodeId);
    bool selectFolder(const QString& folder);
    void selectListEntry(const QString& key);
    Database* db() const;

    QString title_;
    bool pictureMode_ = false;
    Mode mode_ = OpenMode;
    bool kbBranch_ = true;
    bool multi_ = false;
    bool askReplace_ = true;
    bool started_ = false;
    bool typed_ = false;
    QString startFolder_;
    QString chosen_;
    QString extension_;
    QString currentFolder_;
    Branch branch_ = Branch::FileSystem;
    QString mask_ = QStringLiteral("*.*");
    QList<std::pair<QString, QString>> filters_;
    QString previewed_;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;

    QWidget* pnlFile_;
    QLineEdit* edtFileName_;
    QComboBox* cbxFileType_;
    QPushButton* btnOk_;
    QPushButton* btnCancel_;
    QSplitter* split_;
    QTreeWidget* tvFolder_;
    QTreeWidget* tvList_;
    QWebEngineView* preview_ = nullptr;
    QWidget* pnlPath_;
    QLineEdit* edtPath_;
    QPushButton* btnPathOk_;
    QTreeWidgetItem* kbRoot_ = nullptr;
    QTreeWidgetItem* fsRoot_ = nullptr;
    QTreeWidgetItem* homeRoot_ = nullptr;
};

} // namespace zel
