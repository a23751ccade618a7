#pragma once

#include <QDialog>
#include <QList>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace zel {

class Database;
class TFrmMain;
class TTreePanel;

// The import and export guide. Export: the ticked documents of the open knowledge base go to web
// pages, text files, word files, a compiled help file or another knowledge base. Import: another
// knowledge base's ticked documents, or files of the four file types, come in under the node chosen.
// The guide collects the choices page by page and hands over to the run dialogs.
class TFrmDataIO : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Export, Import };
    enum Page { First = 0, Source = 1, Dest = 2, ChmOption = 3, Kavrel = 4, OuputKM = 5 };
    enum FileType { Html = 0, Text = 1, Chm = 2, Word = 3, KnowledgeBase = 4 };

    // selectedId: the node selected in the main tree (ticked for an export, the target of an import).
    TFrmDataIO(Database& db, Mode mode, const QString& selectedId, QWidget* parent = nullptr);
    ~TFrmDataIO() override;

    Mode mode() const { return mode_; }
    int page() const;
    // After an import ran: the node the documents came in under (the main tree refreshes it); empty
    // when nothing was imported.
    QString importTarget() const { return importTarget_; }
    // The documents ticked in a tree, parents first; a ticked item never expanded brings its subtree.
    QList<qint64> tickedNodes(QTreeWidget* tree) const;

    void btnNextClick();
    void btnPrevClick();
    void btnBrowseClick();

    QStackedWidget* nbMain;
    QLabel* lblStep;
    QLabel* lblType;
    QComboBox* cbxFileType;
    QLabel* lblSource;
    QTreeWidget* TvNode;
    QLabel* lblDest;
    QLabel* lblDestHint;
    QRadioButton* chkFile;
    QRadioButton* chkFolder;
    QCheckBox* chkChildFolder;
    QLineEdit* edtPath;
    QPushButton* btnBrowse;
    QLineEdit* edtchmTitle;
    QLineEdit* edtdefaultFile;
    QCheckBox* chkFullText;
    QCheckBox* chkFavorites;
    QGroupBox* grpDatabase;
    QLineEdit* edtdbPassword;
    QGroupBox* grpUser;
    QLineEdit* edtuser;
    QLineEdit* edtPassword;
    QTreeWidget* tvDestNode;
    QPushButton* btnPrev;
    QPushButton* btnNext;
    QPushButton* btnCancel;

private:
    void showPage(int page);
    void typeChanged();
    void radioChanged();
    void updateButtons();
    bool nextIsFinish(int page) const;
    bool fileChosen() const;
    int fileType() const;
    bool pathIsMissingFile() const;
    void forgetDest();
    bool connectDest();
    bool createDest();
    void finish();
    void runExport();
    void runFileImport();
    void runCopy();
    void locate(const QString& id);
    void load(QTreeWidget* tree, QTreeWidgetItem* item);
    void fill(QTreeWidget* tree, Database& db, QTreeWidgetItem* parent, bool ticks);
    Database* treeDatabase(QTreeWidget* tree) const;

    Database& db_;
    Mode mode_;
    QString selectedId_;
    QString folderPath_, filePath_;
    QString importTarget_;
    bool settingPath_ = false;
    std::unique_ptr<Database> acDestConnect;
};

// Opens the guide over the open knowledge base; after an import the tree item of its target is read
// again. The window's refresh is the caller's (given the target).
QString RunDataGuide(QWidget* parent, Database& db, TFrmDataIO::Mode mode, const QString& selectedId,
                     int fileType = -1);

// Binds "Import Guide", "Export Guide" and the exports to text, word and help files and to a knowledge
// base to the guide, those with their type chosen; after an import the tree shows what came in.
void AttachDataGuide(TFrmMain& frame, TTreePanel& tree);

} // namespace zel
