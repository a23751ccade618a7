/*
 * Starts the program. It registers the link and help URL schemes before the QApplication exists,
 * then parses options, fixes the home folder and allows a single instance per home folder. It
 * loads settings and the language, then builds the main window by attaching the tree, documents,
 * editing, search, recovery, mail, exchange and collector to it in dependency order. Stop signals
 * close the window without asking, and a signal that comes before the window exists ends the start
 * early. With --check-start, --screenshot or --check-edit the program drives itself, and a report
 * waits for three events before it prints and exits or goes on to type into the editor.
 */
#include "base/Resources.h"
#include "base/RuntimeSettings.h"
#include "base/Strings.h"
#include "base/TcnResourceManager.h"
#include "collector/CollectorLoader.h"
#include "collector/ui/TCollectReceiver.h"
#include "editor/ui/DocumentBinding.h"
#include "editor/ui/TDocumentPane.h"
#include "editor/ui/TEditCommands.h"
#include "editor/ui/TRecoveryKeeper.h"
#include "editor/ui/TZelNSHandler.h"
#include "exchange/ui/TFrmImportData.h"
#include "mail/ui/TMailCommands.h"
#include "mail/ui/TMailPanel.h"
#include "platform/Paths.h"
#include "platform/SignalWatcher.h"
#include "search/ui/TSearchPanel.h"
#include "shell/SingleInstance.h"
#include "shell/ui/TFrmFirstRun.h"
#include "shell/ui/TFrmHelp.h"
#include "shell/ui/TFrmMain.h"
#include "store/KnowledgeBase.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TreeBinding.h"
#include "tree/ui/TvMain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QPushButton>
#include <QSplashScreen>
#include <QTabWidget>
#include <QTimer>
#include <QWebEngineView>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// True only for a regular file directly in the language folder. The name is appended to the folder
// path as given, so callers pass a bare file name (see the --language handling, which strips any
// directory first).
bool languageFileExists(const QString& name) {
    return QFileInfo(zel::TcnResourceManager::languageFolder() + name).isFile();
}

// Handed to LoadSettings as its fallback, next to languageFileExists, when the stored language
// cannot be used.
QString systemLanguage() {
    return zel::ResourceManager().ChooseLanguageBySystem();
}

// Draws the splash image in code on a 420x180 pixmap. The product name is centred in a rectangle
// moved up 20 px, so its centre is at y=70. The edition line is centred in the rectangle below
// y=60, so its centre is at y=120.
QPixmap productPicture() {
    QPixmap pm(420, 180);
    pm.fill(QColor(0x2B, 0x4F, 0x8F));
    QPainter p(&pm);
    p.setPen(Qt::white);
    QFont f = QApplication::font();
    f.setPixelSize(40);
    f.setBold(true);
    p.setFont(f);
    p.drawText(pm.rect().adjusted(0, -20, 0, -20), Qt::AlignCenter, QStringLiteral("ZEL"));
    f.setPixelSize(16);
    f.setBold(false);
    p.setFont(f);
    p.drawText(pm.rect().adjusted(0, 60, 0, 0), Qt::AlignCenter, QStringLiteral("Lite Edition"));
    return pm;
}

} // namespace

int main(int argc, char** argv) {
    // Chromium refuses its sandbox as root; the program shows only its own content.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Started before anything else, so the reported times count from process start, scheme
    // registration included.
    QElapsedTimer started;
    started.start();
    // The engine learns the "link" scheme before the application object exists.
    zel::RegisterLinkScheme();
    // Like the link scheme, this is registered before the application object is built.
    zel::RegisterHelpScheme();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZEL Lite Edition"));
    // Termination, hang-up and interrupt end the program like its window's close, asking nothing.
    zel::SignalWatcher stopSignals({SIGTERM, SIGHUP, SIGINT});
    // Stays null until every part is attached. The signal handler checks it, so it never closes a
    // half-built window.
    zel::TFrmMain* mainWindow = nullptr;
    // Set by a stop signal that arrives before the window exists, and checked once construction is
    // done.
    bool endedEarly = false;
    QObject::connect(&stopSignals, &zel::SignalWatcher::received, &app, [&](int) {
        if (mainWindow)
            mainWindow->closeUnattended();
        else
            endedEarly = true;
        // A second signal while the first one is handled ends the program at once.
        stopSignals.restoreDefaults();
    });

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption home(QStringLiteral("home"), QStringLiteral("Home folder for the program's files."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption check(
        QStringLiteral("check-start"),
        QStringLiteral("Start (answering the first-run wizard with its defaults), report the window, the page and "
                       "the knowledge base, and quit."));
    const QCommandLineOption shot(QStringLiteral("screenshot"),
                                  QStringLiteral("Start as --check-start and save a picture of the main window."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption checkEdit(
        QStringLiteral("check-edit"),
        QStringLiteral("Start as --check-start, open node ID, type TEXT at the end of its document in the editor "
                       "without saving, report it, and keep running."),
        QStringLiteral("ID:TEXT"));
    const QCommandLineOption language(
        QStringLiteral("language"),
        QStringLiteral("The language file to use, as View > Language chooses it (for example german.lng)."),
        QStringLiteral("FILE"));
    const QCommandLineOption detail(QStringLiteral("detail"),
                                    QStringLiteral("Show the details panel, as View > Show Detail does."));
    parser.addOption(home);
    parser.addOption(check);
    parser.addOption(shot);
    parser.addOption(checkEdit);
    parser.addOption(language);
    parser.addOption(detail);
    // process() handles --help and unknown options itself, printing and ending the program.
    parser.process(app);
    // The home folder must be final before ensureHomeFolder and SingleInstance, because the
    // single-instance check is keyed on it.
    if (parser.isSet(home)) zel::setHomeFolder(parser.value(home));
    zel::ensureHomeFolder();

    // A second start raises the running program and ends.
    zel::SingleInstance instance(zel::homeFolder());
    // listen() fails while another instance runs for the same home folder. That instance is raised
    // and this one ends with code 0.
    if (!instance.listen()) {
        std::fprintf(stderr, "zel: already running for %s; raised it\n", qPrintable(zel::homeFolder()));
        return 0;
    }

    zel::ResourceManager();
    // Both helpers are passed so that LoadSettings can check a stored language file and fall back
    // to the system's choice.
    zel::LoadSettings(&languageFileExists, &systemLanguage);
    if (parser.isSet(language)) {
        // Only a file of the language folder, by its name.
        const QString name = QFileInfo(parser.value(language)).fileName();
        if (!languageFileExists(name)) {
            std::fprintf(stderr, "zel: no language file %s\n", qPrintable(name));
            // Code 2 means an unknown language file. It is reported before any window is built.
            return 2;
        }
        // Overrides the language that LoadSettings chose.
        zel::RuntimeSettings().language = name;
    }
    if (parser.isSet(detail)) zel::RuntimeSettings().showProperty = true;
    // For example, the language folder followed by "german.lng".
    const QString languagePath = zel::TcnResourceManager::languageFolder() + zel::RuntimeSettings().language;
    // A failed load does not stop the start. It is reported to the user only once the window
    // exists.
    const bool languageLoaded = zel::ResourceManager().LoadLanguage(languagePath);
    zel::MainData().loadCatalogue();

    QSplashScreen splash(productPicture());
    splash.setObjectName(QStringLiteral("FrmSplash"));
    const bool editing = parser.isSet(checkEdit);
    // Any of the three check options implies the self-driving start, with no splash.
    const bool checking = parser.isSet(check) || parser.isSet(shot) || editing;
    if (!checking) {
        splash.show();
        // Paints the splash now, before the slow construction below blocks the event loop.
        app.processEvents();
    }

    // The browser collector is registered anew at every start; without it the program starts anyway.
    QString collectorDetail;
    if (zel::RegisterCollector(zel::CollectorLibraryCandidates(QCoreApplication::applicationDirPath()),
                               &collectorDetail) == zel::CollectorRegistration::Failed)
        std::fprintf(stderr, "zel: browser collection not registered: %s\n", qPrintable(collectorDetail));
    // The tree is attached first because nearly every later part takes it. The document pane comes
    // next for edit, search, recovery, the mail panel and the collector.
    zel::TFrmMain window;
    zel::TTreePanel* tree = zel::AttachKnowledgeTree(window, false);
    zel::TDocumentPane* pane = zel::AttachDocuments(window, *tree);
    zel::AttachEditCommands(window, pane, tree);
    zel::AttachSearch(window, *tree, pane);
    zel::TRecoveryKeeper* keeper = zel::AttachRecovery(window, *tree, *pane);
    zel::TMailCommands* mailCommands = zel::AttachMail(window, *tree);
    zel::AttachMailPanel(window, *tree, *pane, mailCommands);
    zel::AttachExchange(window, *tree);
    // A second start's request brings this window back.
    QObject::connect(&instance, &zel::SingleInstance::restoreRequested, &window, &zel::TFrmMain::WMRestApp);
    zel::TCollectReceiver* collector = zel::AttachCollector(window, *tree, pane);
    // Text handed over by another instance goes to the collector. taken reports whether the
    // collector accepted it.
    QObject::connect(&instance, &zel::SingleInstance::handOverReceived, collector,
                     [collector](QString& text, bool* taken) { *taken = collector->ReceiveDocData(std::move(text)); });
    splash.close();
    // From here on a stop signal closes the window instead of setting endedEarly.
    mainWindow = &window;
    // A signal that came during construction ends the program here with code 0, before the window
    // is shown.
    if (endedEarly) return 0;
    int exitCode = 0;
    // Queued, so app.exit runs after the close handling has returned to the event loop. exitCode
    // is captured by reference, so the value set before closeUnattended is the one used.
    QObject::connect(
        &window, &zel::TFrmMain::closedUnattended, &app, [&] { app.exit(exitCode); }, Qt::QueuedConnection);
    window.showAtStart();
    const qint64 shownAt = started.elapsed();
    // This handler is connected before the report's sessionOpened handler, so sessionAt is already
    // set when the report prints.
    qint64 sessionAt = -1;
    QObject::connect(&window, &zel::TFrmMain::sessionOpened, &app,
                     [&](zel::Database&, const QString&) { sessionAt = started.elapsed(); });

    if (!languageLoaded) window.reportLanguageProblem(languagePath);

    if (checking) {
        // Checks must never stop at an exit confirmation.
        window.setConfirmExit(false);
        // The first-run wizard, when it comes, is answered with its defaults.
        auto* driver = new QTimer(&window);
        QObject::connect(driver, &QTimer::timeout, &window, [] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* wizard = qobject_cast<zel::TFrmFirstRun*>(modal)) wizard->btnNextClick();
            // Kept changes are taken back, so the report shows what they restored.
            if (modal && modal->objectName() == QStringLiteral("MessageRecovery"))
                if (auto* restore = modal->findChild<QPushButton*>(QStringLiteral("btnRestore"))) restore->click();
        });
        driver->start(100);
        // A start that opens no knowledge base (login dialog) is reported too.
        auto* timeout = new QTimer(&app);
        timeout->setSingleShot(true);
        QObject::connect(timeout, &QTimer::timeout, &app, [&] {
            std::printf("window: %s\nknowledge base: -\n", qPrintable(window.windowTitle()));
            app.exit(3);
        });
        bool pageOk = false, pageDone = false, sessionDone = false, offersDone = false;
        int restored = 0;
        // what is 0 for the start page, 1 for the session and 2 for the recovery offers. The
        // report prints only once all three have come, in whatever order they arrive.
        auto report = [&](int what, bool ok) {
            if (what == 0) {
                pageDone = true;
                pageOk = ok;
            } else if (what == 1) {
                sessionDone = true;
            } else {
                offersDone = true;
            }
            if (!pageDone || !sessionDone || !offersDone) return;
            std::printf("window: %s\nwebview: %s\nknowledge base: %s\nwindow shown: %lld ms\nsession open: %lld "
                        "ms\nstarted in: %lld ms\n",
                        qPrintable(window.windowTitle()), pageOk ? "loaded" : "failed",
                        qPrintable(window.sessionOpen() ? window.catalogueName() : QStringLiteral("-")),
                        static_cast<long long>(shownAt), static_cast<long long>(sessionAt),
                        static_cast<long long>(started.elapsed()));
            const zel::TInfoState& doc = pane->state();
            std::printf("restored: %d\ndocument: %s %s\n", restored, qPrintable(doc.nodeId),
                        pane->modified() ? "modified" : "unmodified");
            // The unsaved HTML is put on one line and cut to 8000 bytes, so the report stays
            // line-oriented.
            if (pane->modified())
                std::printf("document html: %s\n", pane->unsavedHtml().replace('\n', ' ').left(8000).constData());
            std::fflush(stdout);
            // Exit code 0 needs the page loaded, the window visible and a session open. Otherwise
            // the code is 1.
            const bool good = pageOk && window.isVisible() && window.sessionOpen();
            if (editing) {
                // An edit as the user makes it: the editor takes the text, nothing is saved.
                timeout->stop();
                // For "12:hello:world" the node is "12" and the text is "hello:world". The text
                // takes everything after the first colon.
                const QString node = parser.value(checkEdit).section(u':', 0, 0);
                const QString text = parser.value(checkEdit).section(u':', 1);
                // Prints once when the document becomes modified, which is the sign that the
                // editor took the typed text.
                QObject::connect(pane, &zel::TDocumentPane::modifiedChanged, &window, [pane](bool on) {
                    if (!on) return;
                    std::printf("edited: %s\n", qPrintable(pane->state().nodeId));
                    std::fflush(stdout);
                });
                // Encodes the text as a one-element JSON array and strips the brackets to get a
                // script string literal. For example, a"b becomes ["a\"b"], which becomes "a\"b".
                const QByteArray literal = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
                const QString quoted = QString::fromUtf8(literal.mid(1, literal.size() - 2));
                // Returns true without typing when the text is already in the body, so repeated
                // ticks type it only once. Returns false while the editor is not ready. Otherwise
                // it moves the caret to the end and inserts the text.
                const QString typing =
                    QStringLiteral("(window.zel && zel.editing && document.body) ? (function () {"
                                   "if (document.body.innerText.indexOf(%1) >= 0) return true;"
                                   "var r=document.createRange(); r.selectNodeContents(document.body); "
                                   "r.collapse(false); getSelection().removeAllRanges(); getSelection().addRange(r);"
                                   "document.execCommand('insertText', false, %1); return false; })() : false")
                        .arg(quoted);
                // Typed once the editor has the document; typed again should a reload of the editor take it.
                auto* typer = new QTimer(&window);
                // Runs every 300 ms for as long as the program runs. The script's own check keeps
                // the ticks from repeating the edit.
                QObject::connect(typer, &QTimer::timeout, &window,
                                 [pane, typing] { pane->run(pane->editor()->page(), typing); });
                typer->start(300);
                // The node is selected first and then opened, and the edit tab is brought forward.
                if (tree->tree()->selectNode(node)) tree->openItem(tree->tree()->currentItem());
                window.documentTabs()->setCurrentIndex(zel::TabEdit);
                // Returns from the report only. The event loop keeps running.
                return;
            }
            if (parser.isSet(shot)) {
                // A picture for the documentation: a common desktop size rather than the virtual screen's.
                window.showNormal();
                window.resize(1180, 740);
                // Give the page a moment to paint before taking the picture.
                QTimer::singleShot(800, &app, [&, good] {
                    window.grab().save(parser.value(shot));
                    exitCode = good ? 0 : 1;
                    window.closeUnattended();
                });
                return;
            }
            // Nothing is asked on the way out; restored changes stay kept for the next start.
            exitCode = good ? 0 : 1;
            window.closeUnattended();
        };
        QObject::connect(&window, &zel::TFrmMain::startPageLoaded, &app, [&report](bool ok) { report(0, ok); });
        QObject::connect(&window, &zel::TFrmMain::sessionOpened, &app,
                         [&report](zel::Database&, const QString&) { report(1, true); });
        // The count is stored before report(2), so the report prints it.
        QObject::connect(keeper, &zel::TRecoveryKeeper::offersDone, &app, [&report, &restored](int n) {
            restored = n;
            report(2, true);
        });
        // Armed only after every handler is connected.
        timeout->start(30000);
    }
    const int rc = app.exec();
    return rc;
}
