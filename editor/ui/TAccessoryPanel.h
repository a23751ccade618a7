#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QByteArray;
class QPushButton;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;
class QWebEngineView;

class QMimeData;

namespace zel {

class Captions;
class Database;
class TFrmMain;
class TTreePanel;

// The file choices of the attachment panel; tests answer them in the user's place.
struct AccessoryAsk {
    std::function<QStringList(QWidget* parent)> chooseFiles;                          // "Attach File"
    std::function<QString(QWidget* parent, const QString& suggested)> chooseSaveFile; // one attachment
    std::function<QString(QWidget* parent)> chooseFolder;                             // several attachments
};
AccessoryAsk& AccAsk();
void ResetAccAsk();

// The "Accessories" page of the property panel: the attachments of the current node in `lvAccessories`,
// the commands "Attach File", "Save as..", "Delete" and "Rename", opening by double-click, and a preview
// of picture attachments in `wbImagePreview`, served by the link scheme. Questions and messages go
// through DocAsk().
// Opens a stored attachment with the desktop's program for its name: a 0600 copy in a private folder of
// its own. Says why when the read or the copy failed.
enum class AttachmentRead;
void OpenAttachmentCopy(QWidget* window, AttachmentRead state, const QByteArray& bytes, const QString& name);

class TAccessoryPanel : public QWidget {
    Q_OBJECT
public:
    // List columns.
    enum Column { ColName, ColId, ColBytes, ColSize, ColType, ColModified, ColCreated, ColumnCount };

    explicit TAccessoryPanel(QWidget* parent = nullptr);

    void setDatabase(Database* db) { db_ = db; }
    void registerCaptions(Captions& captions);
    // Lists the attachments of a node (id <= 0: none) and hides the preview.
    void fill(const QString& nodeId);
    const QString& nodeId() const { return nodeId_; }

    // The commands. attachFiles stores the given files (the chooser's answer); saveAs writes the selected
    // rows; openFocused hands a copy of the focused row to the desktop.
    void attachFile();
    int attachFiles(const QStringList& paths);
    void saveAs();
    void openFocused();
    void startRename();
    void deleteSelected();
    // Stores a new name for a row; false (name unchanged) when it is refused.
    bool renameRow(QTreeWidgetItem* item, const QString& newName);
    // Shows the row's picture, or hides the preview for no row and other files.
    void previewRow(QTreeWidgetItem* item);
    // Sorts as a click on the column's header does: toggles its direction.
    void sortByColumn(int column);
    // What dragging the rows out carries: private copies of their files as "text/uri-list"; null when
    // none could be written.
    QMimeData* dragData(const QList<QTreeWidgetItem*>& rows) const;

    QTreeWidget* list() const { return list_; }
    QWebEngineView* preview() const { return preview_; }
    QWidget* previewPanel() const { return pnlPreview_; }
    bool busy() const { return busy_; }
    // The id the preview page shows, empty when hidden.
    const QString& previewedId() const { return previewedId_; }

signals:
    // The preview page finished loading.
    void previewLoaded(bool ok);

private:
    QTreeWidgetItem* itemFor(qint64 id) const;
    void setRow(QTreeWidgetItem* item, qint64 id);
    void updateButtons();
    QList<QTreeWidgetItem*> selectedRows() const;
    bool exportRow(QTreeWidgetItem* item, const QString& target);

    Database* db_ = nullptr;
    QString nodeId_;
    QTreeWidget* list_;
    QSplitter* split_;
    QWidget* pnlPreview_;
    QWebEngineView* preview_;
    QPushButton* btnAttach_;
    QPushButton* btnSaveas_;
    QPushButton* btnDelete_;
    QPushButton* btnRename_;
    QString previewedId_;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    bool busy_ = false;
};

// Puts the panel on the property panel's "Accessories" page; every node the tree opens fills it.
TAccessoryPanel* AttachAccessories(TFrmMain& frame, TTreePanel& tree);

} // namespace zel
