#pragma once

#include <QString>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "StoreFixture.h"

class QAction;
class QDialog;
class QWebEnginePage;

namespace zel {
class TDocumentPane;
class TEditCommands;
class TMailCommands;
class TMailPanel;
class TRecoveryKeeper;
class TFrmMain;
class TSearchPanel;
class TTreePanel;
} // namespace zel

namespace zel::test {

// Runs the event loop until done() holds or ms have passed; the last answer of done().
bool waitFor(const std::function<bool()>& done, int ms = 30000);
// The text a page shows (waits for the answer).
QString plainText(QWebEnginePage* page);
// Types text at the end of the editor's body, as key presses would; the caller waits for its effect.
void TypeAtEnd(TDocumentPane& pane, const QString& text);

// A main window with a knowledge base open, as the login leaves it: the home folder, the schema, the
// system folders and the user's settings are in place, and every question of the tree and the document
// pane is answered here. openFrame() builds the window with the parts a suite needs.
class MainWindowTest : public SessionTest {
protected:
    enum Parts {
        TreeOnly = 0,
        Documents = 1,
        Commands = 2 | Documents,
        Search = 4 | Documents,
        Recovery = 8 | Documents,
        Mail = 16
    };

    void SetUp() override;
    void TearDown() override;

    // The window with the tree (showing stored pages itself when no document pane comes) and the parts
    // asked for, on an open session of db().
    void openFrame(int parts = Documents);
    // The session closes and the window goes away.
    void closeFrame();
    QAction* command(const char* name) const;
    // Opens the node through the tree, then with edit shows it in "Edit"; waits for each load.
    void openInTree(const QString& id, bool edit = false);
    // Types at the end of the editor's body and waits until the document counts as modified.
    void typeAtEnd(const QString& text);

    QTemporaryDir home_;
    std::unique_ptr<TFrmMain> frame;
    TTreePanel* tree = nullptr;
    TDocumentPane* pane = nullptr;
    TEditCommands* commands = nullptr;
    TSearchPanel* panel = nullptr;
    TRecoveryKeeper* recovery = nullptr;
    TMailCommands* mail = nullptr;
    TMailPanel* mailPanel = nullptr;
    int recoveryOffers = -1;   // recovery copies restored at the session's start, once their offers are done
    int loads = 0;             // documents the pane finished loading
    int indexProgressMs = 500; // the search panel's index progress interval

    // What the questions were and how they are answered.
    std::vector<QString> informed; // every message shown
    std::vector<QString> asked;    // every Yes/No question
    std::deque<bool> answers;      // the next Yes/No answers
    bool answerWhenNoneLeft = false;
    std::function<bool(QDialog*)> onDialog; // runs modal dialogs; refused when unset
    int dialogs = 0;                        // modal dialogs run
    std::vector<QUrl> external;             // addresses handed to the desktop
};

} // namespace zel::test
