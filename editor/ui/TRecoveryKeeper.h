#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

#include "editor/RecoveryCopies.h"

namespace zel {

class Database;
class TDocumentPane;
class TFrmMain;
class TPropertyPanel;
class TTreePanel;

// Keeps a recovery copy of the modified, unsaved document (content and property-panel values) while the
// session runs: written a short while after a change, removed once the document is saved or its changes
// are discarded. After a login it offers the copies left for that knowledge base and user by a program
// that did not end normally.
class TRecoveryKeeper : public QObject {
    Q_OBJECT
public:
    TRecoveryKeeper(TFrmMain& frame, TTreePanel& tree, TDocumentPane& pane, QObject* parent = nullptr);
    ~TRecoveryKeeper() override;

    // How long after a change the copy is written; changes meanwhile go into the same write.
    static int delayMs();
    static void setDelayMs(int ms);

    // Writes the copy of the current unsaved state now (nothing when there is none).
    void flush();
    // The program ends without asking: the copy is written and stays; the pane lets go of its edits.
    void keepForNextStart();
    // Offers each copy of the open session's knowledge base and user; returns how many were restored.
    int offerCopies();
    // The node whose copy is on disk, empty when none.
    QString trackedNode() const { return tracked_; }

signals:
    // The copies found after a login were offered (restored: how many went back into the editor).
    void offersDone(int restored);

private:
    void sessionOpened(Database& db, const QString& name);
    void sessionClosing();
    void schedule();
    void evaluate();
    bool dirty(const QString& nodeId) const;
    bool restore(const RecoveryCopy& copy);

    TFrmMain& frame_;
    TTreePanel& tree_;
    TDocumentPane& pane_;
    TPropertyPanel* props_;
    std::unique_ptr<RecoveryFolder> folder_;
    QString source_, knowledgeBase_, user_;
    QString tracked_;
    QTimer timer_;
    bool frozen_ = false;
};

// The keeper of the main window's document pane.
TRecoveryKeeper* AttachRecovery(TFrmMain& frame, TTreePanel& tree, TDocumentPane& pane);

} // namespace zel
