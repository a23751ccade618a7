#pragma once

#include <QObject>
#include <QVariantMap>

class QAction;

namespace zel {

class TDocumentPane;
class TEditCommands;
class TFrmMain;

// The "&Table" menu and tool bar in "Edit": insert and properties of tables and cells, rows, columns and
// cells on the table's visual grid, merging cells and "SHow Borders". Every change is one undo step and marks
// the document modified.
class TTableCommands : public QObject {
    Q_OBJECT
public:
    TTableCommands(TFrmMain& frame, TDocumentPane* pane, TEditCommands* commands);

    void insertTable();
    void tableProperty();
    void cellProperty();
    void insertRow();
    void deleteRows();
    void insertColumn();
    void deleteColumns();
    void cells(bool insert);
    void mergeCells();
    void splitCell();
    void showBorders(bool on);
    // Sets the commands from the editing script's table state.
    void applyState(const QVariantMap& table);

private:
    enum class Change { InsertRow, DeleteRows, InsertColumn, DeleteColumns, Split };
    void change(Change c);
    bool editing() const;
    QString storedPicture(const QString& value);
    QAction* cmd(const char16_t* name) const;

    TFrmMain& frame_;
    TDocumentPane* pane_;
};

TTableCommands* AttachTableCommands(TFrmMain& frame, TDocumentPane* pane, TEditCommands* commands);

} // namespace zel
