#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class QAction;
class QMenu;

namespace zel {

class Database;
class TFrmIncomingMail;
class TFrmMain;
class TMail;
class TTreePanel;

// The window's mail commands: the account manager ("Mail Account", the welcome window's mail link),
// the mail menu with one entry per account, mail runs with their progress window (the receive
// command, the menu, the timer, the receive at login), and the incoming folders in the tree.
class TMailCommands : public QObject {
    Q_OBJECT
public:
    TMailCommands(TFrmMain& frame, TTreePanel& tree);
    ~TMailCommands() override;

    // Refills the mail menu's run entries: "Send and receive all", "Send all", "Receive all" (tags
    // 0-2), then one entry per account of the user (tag 3).
    void BuildMailMenu();
    // Shows a folder's tree item with the inbox or the folder images; adds it under the expanded root
    // when it is missing and addWhenMissing is set.
    void UpdateInboxMailAccount(const QString& folderId, bool addWhenMissing, bool isInbox);
    // The folder's inbox mark as stored, shown in the tree.
    void incomingFolderChanged(const QString& folderId);
    // The account manager.
    void showAccounts();
    // The mail rule editor ("Mail Rule").
    void showRules();
    // A mail run (mode 0, 1 or 2; accountName empty: all accounts). A run already going only shows
    // its window (when show is set).
    void startRun(int mode, const QString& accountName, bool show);
    // Ends the run and waits for it (logout, another login, exit).
    void stopRun();
    void armTimer();

    TFrmIncomingMail* progressWindow() const;
    QMenu* mailMenu() const;
    QList<QAction*> runEntries() const { return entries_; }
    QTimer& timer() { return rsmailTime_; }
    // An outbox message went to the sent box: the tree and the list follow.
    void messageSent(const QString& nodeId);
    // The login dialog answers a run that needs a password.
    void answerCredentials(TMail* run);

private:
    void sessionOpened(Database& db);
    void sessionClosing();
    void runFinished(TMail* run);
    void documentAdded(const QString& nodeId, const QString& folderId);
    void showAddedDocuments();
    void enableCommands(bool on);

    TFrmMain& frame_;
    TTreePanel& tree_;
    QPointer<TFrmIncomingMail> progress_;
    QList<QAction*> entries_;
    QTimer rsmailTime_;
    // New documents of the conversion worker, shown in batches (a run adds hundreds a minute).
    QTimer addedTimer_;
    QList<std::pair<QString, QString>> added_; // node id, folder id
    Database* db_ = nullptr;                   // the session's main connection
    bool open_ = false;
};

// Binds the mail commands to the window (after the tree).
TMailCommands* AttachMail(TFrmMain& frame, TTreePanel& tree);

} // namespace zel
