#pragma once

#include <QDialog>
#include <QList>
#include <memory>

#include "exchange/ui/TFrmImportData.h"

class QLineEdit;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace zel {

class Database;

// The source of a knowledge-base import: page 1 the file, its database password, a user and password
// of the source; page 2 the source tree with ticks. A ticked item ticks its loaded descendants, a
// parent with some ticked children is partly ticked, and children loaded later take their item's tick.
class TFrmImportZEL : public QDialog {
    Q_OBJECT
public:
    explicit TFrmImportZEL(const QString& fileName, QWidget* parent = nullptr);
    ~TFrmImportZEL() override;
    int page() const;
    // The open source connection's string (after page 1), for a worker's own connection.
    QString sourceConnection() const;
    // The live nodes to copy, parents first: ticked items, with the subtrees of ticked items whose
    // children were never loaded.
    QList<qint64> tickedNodes() const;
    void accept() override;

    QLineEdit* edtFileName;
    QLineEdit* edtdbPassword;
    QLineEdit* edtuser;
    QLineEdit* edtPassword;
    QTreeWidget* tvDestNode;

private:
    bool connectSource();
    void fill(QTreeWidgetItem* parent, const QString& parentId, Qt::CheckState tick);

    QStackedWidget* pages_;
    std::unique_ptr<Database> source_;
};

// Copies nodes of another knowledge base under a node of the open one, on a worker thread with
// connections of its own; failures are listed, Cancel stops after the node at hand.
class TFrmKbCopyRun : public TExchangeRun {
    Q_OBJECT
public:
    TFrmKbCopyRun(Database& dest, QString sourceConnection, QList<qint64> nodes, QString destParent,
                  QWidget* parent = nullptr);
    int copied() const { return copied_; }

protected:
    QStringList work(Database& db, const std::atomic<bool>& cancel) override;

private:
    QString sourceConnection_;
    QList<qint64> nodes_;
    QString destParent_;
    std::atomic<int> copied_{0};
};

// The import command: the source dialog for file, then the copy under parentId. True when it ran.
bool RunZelImport(QWidget* parent, Database& db, const QString& parentId, const QString& file);

} // namespace zel
