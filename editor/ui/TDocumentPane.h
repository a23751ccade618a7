#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

#include "editor/DocumentSettings.h"
#include "editor/DocumentState.h"

class QAction;
class QDialog;
class QLabel;
class QPlainTextEdit;
class QThreadPool;
class QTabWidget;
class QWebEnginePage;
class QWebEngineView;
class QWidget;

namespace zel {

class Database;
class TStatusPanel;

enum class SaveAnswer { Save, Discard, Cancel };

// Questions and outside effects of the document pane; tests stand in for the user and the desktop.
struct DocumentAsk {
    std::function<bool(QWidget* parent, const QString& text)> confirm;             // Yes/No
    std::function<SaveAnswer(QWidget* parent, const QString& text)> confirmOrKeep; // Yes/No/Cancel
    std::function<void(QWidget* parent, const QString& text)> inform;
    std::function<void(const QUrl& url)> openExternal; // the system's handler
    std::function<bool(QDialog* dialog)> exec;         // modal dialogs
    // A file to open, chosen by the user; empty when none was chosen. An empty filter chooses a picture
    // (with its preview); otherwise filter is "Description|mask|..." and stored attachments and documents
    // may be chosen too. The answer is a file path or a link address.
    std::function<QString(QWidget* parent, const QString& title, const QString& start, const QString& filter)>
        chooseFile;
};
DocumentAsk& DocAsk();
void ResetDocAsk();

// The document pane: the viewer ("Normal"), the design-mode editor `EmbeddedEdit` ("Edit") and the
// source memo `RvSource` ("Source") of the current node, kept in step without writing to the store
// until the user saves.
class TDocumentPane : public QObject {
    Q_OBJECT
public:
    // tabs holds the pages by position: 0 the viewer, 1 the edit page, 2 the source page.
    TDocumentPane(QTabWidget* tabs, QWebEngineView* viewer, QWidget* editPage, QWidget* sourcePage,
                  QObject* parent = nullptr);
    ~TDocumentPane() override;

    void setDatabase(Database* db) { db_ = db; }
    Database* database() const { return db_; }
    // The status panels 0 (activity) and 1 (load time), when the window has them.
    void setStatusPanels(TStatusPanel* activity, TStatusPanel* loadTime);
    void setSaveAction(QAction* save);
    // Opening a document that a link names goes through the tree when it is set.
    void setNodeOpener(std::function<bool(const QString& id, const QString& url)> opener) {
        opener_ = std::move(opener);
    }
    // When set, documents open in the editor.
    void setEditMode(bool on) { editMode_ = on; }

    QWebEngineView* viewer() const { return viewer_; }
    QWebEngineView* editor() const { return editor_; }
    QPlainTextEdit* source() const { return source_; }
    const TInfoState& state() const { return st_; }
    bool modified() const { return st_.modified; }
    bool loading() const { return loading_; }
    // A document's content is being read on the reader thread; the views wait for it.
    bool readPending() const { return reading_; }
    // Content stored with at least this many bytes is read off the window's thread.
    void setBackgroundReadBytes(qint64 bytes) { backgroundReadBytes_ = bytes; }
    // Runs on the reader thread before each read (tests hold a read back with it).
    void setReadGate(std::function<void()> gate) { readGate_ = std::move(gate); }

    // Shows a node (id > 0) in the viewer, or in the editor with edit; id <= 0 leaves the pane empty.
    void openNode(const QString& id, const QString& url, bool edit = false);
    // The navigation entry: documents, anchors, attachments and web links.
    void openUrl(const QString& url);
    // The save prompt before the document is left: true when it may go (saved or discarded). With
    // mayKeep the prompt has Cancel too, which keeps the document and answers false.
    bool leaveDocument(bool ask = true, bool mayKeep = false);
    // Saves the current document; false (and still modified) when the store refused it.
    bool saveDocument();
    // The HTML a save would store now; empty when the document is not modified.
    QByteArray unsavedHtml();
    // Kept edits come back: the HTML becomes the current document's unsaved content.
    void restoreEdits(const QString& html);
    void markModified(bool on);
    // "Download all Picture": every file and web picture of the editor's document, stored ones included.
    bool downloadAllPictures();
    // The editor's document settings as they are now.
    DocumentSettings currentSettings();
    // "Document Property": the dialog over the editor's document.
    void documentProperty();
    // Writes document settings into the editor's document; marks it modified.
    void applySettings(const DocumentSettings& s);
    // Runs a script in the program's own world of a view and waits for its result.
    QVariant run(QWebEnginePage* page, const QString& script);
    // Whether the user may bring the tab `to` forward now: never before a node was opened; while the
    // root or the recycle bin is current only the child list and the search view.
    bool tabChangeAllowed(int to) const;
    // "Extend Editor": hands the current document to the user's external editor (or the desktop's
    // handler) as a file in the temporary folder; its changes come back as the modified document.
    bool externalEdit();
    // The file the external editor works on, empty when none is out.
    QString externalFile() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void documentLoaded(bool ok);
    void modifiedChanged(bool modified);
    // Every change of the document, not only the first.
    void edited();
    void saved(const QString& nodeId);
    // The editor's document settings, read after every load of the editor.
    void settingsRead(const zel::DocumentSettings& s);
    // A read of the reader thread ended; shown is false when another node was opened meanwhile.
    void readFinished(const QString& nodeId, bool shown);

public slots:
    void modifiedByEditor();

public:
    // Sources of pictures the user put into the document (picture dialog, paste, drop): the only local
    // files a save reads into the knowledge base.
    void notePicturesPut(const QStringList& sources);
    // HTML from another program (pasted, or dropped into the editor) put in at the selection: its
    // fragment, references made absolute against source. False when the editor took nothing.
    bool pasteOutsideHtml(QWebEnginePage* page, const QString& html, const QString& source);

private:
    void onTabChanged(int tab);
    // The root or the recycle bin is current: the document views have nothing to show.
    bool showsNoPage() const;
    void clearViews();
    void startRead(bool inEditor);
    void readDone(quint64 ticket, const QString& nodeId, const QByteArray& html, bool damaged, bool failed);
    void endReading();
    void showOpened(bool inEditor);
    // The wait cursor from a document's opening until its view has loaded it.
    void setWaitCursor(bool on);
    void onLoaded(QWebEnginePage* page, bool ok);
    void prepareServing(ContentSource source);
    QByteArray editorHtml();
    bool capturePictures(bool allPictures);
    void load(QWebEngineView* view);
    void setActivity(int ident);
    void openAttachment(const QString& nodeId, const QString& fileName);
    QByteArray activeHtml(bool capture);
    void checkExternal(bool final, bool reopen = true);
    void endExternal();
    void takeExternalHtml(const QString& html);

    QTabWidget* tabs_;
    QWebEngineView* viewer_;
    QWebEngineView* editor_ = nullptr;
    QPlainTextEdit* source_ = nullptr;
    QPointer<TStatusPanel> activity_, loadTime_;
    QPointer<QAction> save_;
    Database* db_ = nullptr;
    std::function<bool(const QString&, const QString&)> opener_;
    TInfoState st_;
    QByteArray serving_;    // what the current document's URL answers now
    QByteArray viewerHtml_; // what the viewer was last given
    qint64 loadStarted_ = 0;
    int tab_ = 0;
    bool loading_ = false;
    bool editMode_ = false;
    bool announced_ = false; // the modified state modifiedChanged last reported
    bool damaged_ = false;   // the stored content does not expand: a message stands in its place
    bool reading_ = false;   // the reader thread reads the current node's content
    bool readInEditor_ = false;
    bool waitCursor_ = false;
    QList<QWebEngineView*> hiddenForRead_; // views hidden while a read is pending
    bool openedHasChildren_ = false;       // the list stays in front for a node with children
    quint64 readTicket_ = 0;               // the read whose result may still show: one per opening
    quint64 edits_ = 0;                    // times the document was marked modified
    qint64 backgroundReadBytes_ = 256 * 1024;
    std::function<void()> readGate_;
    std::unique_ptr<QThreadPool> readers_;
    QSet<QString> picturesPut_;
    std::atomic<bool> receivedMail_{false}; // the viewer shows no local picture of a received message
    struct External;
    std::unique_ptr<External> ext_;
};

} // namespace zel
