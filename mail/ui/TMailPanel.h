#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include "shell/ui/Captions.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace zel {

class Database;
class TDocumentPane;
class TFrmMain;
class TMail;
class TMailCommands;
class TTreePanel;

// The "Send mail" page above the editor: a document is written as a message here. "Send To Mail"
// and "Replay" fill it for the chosen document; "Outbox" stores the message, "Send" stores it and
// sends it at once, "&Cancel" drops the message and the edits made for it.
class TMailPanel : public QWidget {
    Q_OBJECT
public:
    TMailPanel(TFrmMain& frame, TTreePanel& tree, TDocumentPane& pane, TMailCommands* commands);
    ~TMailPanel() override;

    void sendToMail();
    void reply();
    bool composing() const { return composing_; }
    QString documentId() const { return nodeId_; }
    // Stores the message (and sends it with send); false, with the fields kept, when it was refused.
    bool storeMessage(bool send);
    void cancel();
    // The "To" or "CC" field through the member picker.
    void pickMembers(QLineEdit* field);
    // The sends started here that have not ended.
    int sendsRunning() const;

    QComboBox* cbxFrom;
    QPushButton* btnTo;
    QLineEdit* edtTo;
    QPushButton* btncc;
    QLineEdit* edtCc;
    QLineEdit* edtSubject;
    QComboBox* cbxPriority;
    QCheckBox* chkAnonymity;
    QCheckBox* chkDirectSend;
    QPushButton* btnAddressBook;
    QPushButton* btnOutbox;
    QPushButton* btnSend;
    QPushButton* btnCancelMail;

signals:
    // A send started with "Send" ended: ok when every recipient took the message; text says so (with
    // the server's reply on failure).
    void sendFinished(bool ok, const QString& text);

private:
    bool open(bool asReply);
    void fillSenders();
    void leaveComposition();
    void stopSends();
    void startSend(const QString& account, const QString& nodeId);
    void showOutboxItem();
    bool askBeforeLeaving();

    TFrmMain& frame_;
    TTreePanel& tree_;
    TDocumentPane& pane_;
    QPointer<TMailCommands> commands_;
    Database* db_ = nullptr;
    Captions captions_;
    QString nodeId_, url_;
    bool inOutbox_ = false;
    bool composing_ = false;
    QList<QPointer<TMail>> sends_;
};

// Puts the mail panel on the "Send mail" page and gives "Send To Mail" and "Replay" their work.
TMailPanel* AttachMailPanel(TFrmMain& frame, TTreePanel& tree, TDocumentPane& pane, TMailCommands* commands);

} // namespace zel
