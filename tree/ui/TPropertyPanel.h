#pragma once

#include <QObject>

#include "shell/ui/Captions.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace zel {

class Database;

// The current node's values on the property tabs above the document: "Property" (keyword, owner,
// times, full path), "Security" (the two flags), "Memo" and "Mail" (the mail header fields). The
// fields go onto the pages given; keyword, flags and memo are edited here and stored with the document.
class TPropertyPanel : public QObject {
    Q_OBJECT
public:
    TPropertyPanel(QWidget* propertyPage, QWidget* securityPage, QWidget* memoPage, QWidget* mailPage,
                   QObject* parent = nullptr);
    void setDatabase(Database* db) { db_ = db; }

    // Shows the node's properties; raises no change. An id of 0 or less clears the panel.
    void fill(const QString& nodeId);
    // Writes flags, keyword and memo of the shown node (the owner is not stored); clears the flag.
    bool store();
    void clear();
    QString nodeId() const { return nodeId_; }
    bool modified() const { return modified_; }
    // Relabels the fields in the language in force.
    void applyLanguage() { captions_.apply(); }

    QLineEdit *edtKeyword, *edtCreated, *edtModified, *edtOwner, *edtFullPath;
    QCheckBox *chkPassword, *chkHide;
    QPlainTextEdit* memMemo;
    QLineEdit *edtMailFrom, *edtMailTo, *edtReceived, *edtSent;

signals:
    // A change of keyword, flags or memo: "Save" becomes available.
    void modifiedChanged(bool modified);

private:
    void changed();
    Database* db_ = nullptr;
    QString nodeId_;
    bool modified_ = false;
    bool filling_ = false;
    Captions captions_;
};

} // namespace zel
