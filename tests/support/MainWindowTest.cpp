/*
 * Supports main-window tests. waitFor spins the Qt event loop until a condition holds or time runs
 * out. SetUp points the home folder at a temporary directory, runs the session setup, then routes
 * the tree's and document pane's questions, messages, dialogs and external links into recording
 * fields. openFrame attaches the parts chosen by Parts bits and announces the session. closeFrame
 * announces its end, destroys the window and clears the part pointers; TearDown does that before
 * resetting the question hooks and the session.
 */
#include "support/MainWindowTest.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "editor/DocumentState.h"
#include "editor/ui/DocumentBinding.h"
#include "editor/ui/TDocumentPane.h"
#include "editor/ui/TEditCommands.h"
#include "editor/ui/TRecoveryKeeper.h"
#include "mail/ui/TMailCommands.h"
#include "mail/ui/TMailPanel.h"
#include "platform/Paths.h"
#include "search/ui/TSearchPanel.h"
#include "shell/ui/TFrmMain.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TreeAsk.h"
#include "tree/ui/TreeBinding.h"
#include "tree/ui/TvMain.h"

namespace zel::test {

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    // Events are processed in slices of up to 20 ms.
    while (!done() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Checks done() once more, so a condition that turns true right at the deadline still counts.
    return done();
}

QString plainText(QWebEnginePage* page) {
    QString text;
    bool got = false;
    // toPlainText answers through a callback. An empty string comes back if no answer arrives
    // within waitFor's default time.
    page->toPlainText([&](const QString& t) {
        text = t;
        got = true;
    });
    waitFor([&] { return got; });
    return text;
}

void TypeAtEnd(TDocumentPane& pane, const QString& text) {
    // Collapses a range over the body to its end, makes it the selection, then inserts text there.
    // The script's last expression is true.
    pane.run(pane.editor()->page(),
             QStringLiteral("var r=document.createRange(); r.selectNodeContents(document.body); r.collapse(false);"
                            "getSelection().removeAllRanges(); getSelection().addRange(r);"
                            "document.execCommand('insertText', false, '%1'); true")
                 .arg(text));
}

void MainWindowTest::SetUp() {
    // The home folder is set before SessionTest::SetUp runs.
    ASSERT_TRUE(home_.isValid());
    setHomeFolder(home_.path());
    ensureHomeFolder();
    SessionTest::SetUp();
    // If the session setup skipped or failed, no hooks are installed.
    if (IsSkipped() || HasFatalFailure()) return;
    auto confirm = [this](QWidget*, const QString& text) {
        asked.push_back(text);
        // Answers are consumed front to back; once none are left, answerWhenNoneLeft answers every
        // further question.
        const bool yes = answers.empty() ? answerWhenNoneLeft : answers.front();
        if (!answers.empty()) answers.pop_front();
        return yes;
    };
    auto inform = [this](QWidget*, const QString& text) { informed.push_back(text); };
    auto exec = [this](QDialog* d) {
        ++dialogs;
        return onDialog ? onDialog(d) : false;
    };
    Ask().inform = inform;
    Ask().confirm = confirm;
    Ask().exec = exec;
    ResetDocAsk();
    DocAsk().confirm = confirm;
    DocAsk().inform = inform;
    DocAsk().exec = exec;
    DocAsk().openExternal = [this](const QUrl& u) { external.push_back(u); };
}

void MainWindowTest::TearDown() {
    closeFrame();
    ResetAsk();
    ResetDocAsk();
    SessionTest::TearDown();
}

void MainWindowTest::openFrame(int parts) {
    frame = std::make_unique<TFrmMain>();
    frame->setConfirmExit(false);
    frame->skipLoginAtStart(); // the session is opened here, not by a login
    // With no Documents bit, the tree is asked to show stored pages itself.
    tree = AttachKnowledgeTree(*frame, !(parts & Documents));
    if (parts & Documents) {
        pane = AttachDocuments(*frame, *tree);
        QObject::connect(pane, &TDocumentPane::documentLoaded, [this](bool) { ++loads; });
    }
    // Commands, Search and Recovery each include the Documents bit, and the == test requires every
    // bit: Commands is 3, so openFrame(Commands) also gets a pane, which Recovery relies on when
    // it dereferences pane.
    if ((parts & Commands) == Commands) commands = AttachEditCommands(*frame, pane, tree);
    if ((parts & Search) == Search) {
        panel = AttachSearch(*frame, *tree, pane);
        panel->setIndexProgressInterval(indexProgressMs);
    }
    if ((parts & Recovery) == Recovery) {
        recovery = AttachRecovery(*frame, *tree, *pane);
        QObject::connect(recovery, &TRecoveryKeeper::offersDone, [this](int n) { recoveryOffers = n; });
    }
    if (parts & Mail) mail = AttachMail(*frame, *tree);
    // Mail alone (16) attaches mail commands but no mail panel, because no pane exists then.
    if ((parts & Mail) && pane) mailPanel = AttachMailPanel(*frame, *tree, *pane, mail);
    // Emitted only after every requested part is attached.
    emit frame->sessionOpened(db(), QStringLiteral("KB"));
    // What the window's own session opening enables.
    frame->indexTabs()->setEnabled(true);
    frame->documentTabs()->setEnabled(true);
    frame->resize(1000, 700);
}

void MainWindowTest::closeFrame() {
    if (!frame) return;
    // The closing signal goes out while the window and its parts still exist.
    emit frame->sessionClosing();
    frame.reset();
    tree = nullptr;
    pane = nullptr;
    commands = nullptr;
    panel = nullptr;
    recovery = nullptr;
    mail = nullptr;
    mailPanel = nullptr;
}

QAction* MainWindowTest::command(const char* name) const {
    return frame ? frame->command(QString::fromLatin1(name)) : nullptr;
}

void MainWindowTest::openInTree(const QString& id, bool edit) {
    int before = loads;
    // Each load is detected by loads rising above its value from before the action.
    ASSERT_TRUE(tree->tree()->selectNode(id));
    tree->openItem(tree->tree()->currentItem());
    ASSERT_TRUE(waitFor([&] { return loads > before; }));
    if (!edit) return;
    before = loads;
    // Switching to the edit tab triggers a second load, which is awaited the same way.
    frame->documentTabs()->setCurrentIndex(TabEdit);
    ASSERT_TRUE(waitFor([&] { return loads > before; }));
}

void MainWindowTest::typeAtEnd(const QString& text) {
    TypeAtEnd(*pane, text);
    ASSERT_TRUE(waitFor([&] { return pane->modified(); }));
}

} // namespace zel::test
