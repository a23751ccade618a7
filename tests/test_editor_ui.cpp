// The document pane with the real Qt WebEngine offscreen, on both databases: the link scheme feeding
// the viewer and the editor, the views kept in step, saving with picture capture, the save prompt,
// links, and stored pages that must neither run scripts nor reach the network.
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>
#include <deque>
#include <memory>
#include <unistd.h>

#include "base/Strings.h"
#include "editor/LinkUrl.h"
#include "editor/RecoveryCopies.h"
#include "editor/ui/DocumentBinding.h"
#include "editor/ui/TDocumentPane.h"
#include "editor/ui/TDocumentSettingsPanel.h"
#include "editor/ui/TFrmDocProperty.h"
#include "editor/ui/TFrmFileDownLoad.h"
#include "editor/ui/TRecoveryKeeper.h"
#include "editor/ui/TZelNSHandler.h"
#include "exchange/WebDownload.h"
#include "platform/Paths.h"
#include "platform/TempFolder.h"
#include "shell/ui/TFrmMain.h"
#include "store/Catalogue.h"
#include "store/Content.h"
#include "store/DocumentUnlocks.h"
#include "store/Nodes.h"
#include "store/PasswordHash.h"
#include "store/Schema.h"
#include "store/Users.h"
#include "support/MainWindowTest.h"
#include "tree/ui/TPropertyPanel.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TreeAsk.h"
#include "tree/ui/TreeBinding.h"
#include "tree/ui/TvMain.h"
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

namespace zel::test {
namespace {

QByteArray pngBytes(QColor c) {
    QImage img(8, 6, QImage::Format_RGB32);
    img.fill(c);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}

// A loopback server that only counts who comes: stored pages must never reach it.
class CountingServer : public QTcpServer {
public:
    CountingServer() {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                ++connections;
                s->close();
            }
        });
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(serverPort()).arg(path);
    }
    int connections = 0;
};

class EditorUi : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(UpgradeSchema(db()));
        ResetDocAsk();
        DocAsk().confirm = [this](QWidget*, const QString& text) {
            asked.push_back(text);
            if (answers.empty()) return false;
            const bool a = answers.front();
            answers.pop_front();
            return a;
        };
        DocAsk().inform = [this](QWidget*, const QString& text) { informed.push_back(text); };
        DocAsk().openExternal = [this](const QUrl& u) { external.push_back(u); };
        DocAsk().exec = [this](QDialog* d) {
            auto* dialog = qobject_cast<TFrmFileDownLoad*>(d);
            if (dialog) offeredRows = int(dialog->rows().size());
            return acceptDownloads;
        };
        tabs = std::make_unique<QTabWidget>();
        viewer = new QWebEngineView(tabs.get());
        auto* edit = new QWidget(tabs.get());
        auto* source = new QWidget(tabs.get());
        tabs->addTab(viewer, QStringLiteral("Normal"));
        tabs->addTab(edit, QStringLiteral("Edit"));
        tabs->addTab(source, QStringLiteral("Source"));
        tabs->addTab(new QWidget(tabs.get()), QStringLiteral("Filelist"));
        pane = new TDocumentPane(tabs.get(), viewer, edit, source, tabs.get());
        pane->setDatabase(&db());
        QObject::connect(pane, &TDocumentPane::documentLoaded, [this](bool) { ++loads; });
        tabs->resize(900, 600);
        tabs->show();

        work = add(QStringLiteral("0"), QStringLiteral("Work"));
        notes = add(work, QStringLiteral("My Notes"));
        other = add(work, QStringLiteral("Other"));
    }
    void TearDown() override {
        tabs.reset();
        ResetDocAsk();
        CurrentUser() = TuserReg{};
        StoreTest::TearDown();
    }
    QVariant js(QWebEngineView* v, const QString& script) { return pane->run(v->page(), script); }
    QString text(QWebEngineView* v) {
        return js(v, QStringLiteral("document.body ? document.body.innerText : ''")).toString();
    }
    QString stored(const QString& id) { return QString::fromUtf8(ReadDocumentContent(db(), id)); }
    // Opens and waits until the view has loaded it.
    void open(const QString& id, bool edit = false) {
        const int before = loads;
        pane->openNode(id, DocumentUrlForNode(db(), id), edit);
        ASSERT_TRUE(waitFor([&] { return loads > before; }));
    }
    void toTab(int tab, bool reloads) {
        const int before = loads;
        tabs->setCurrentIndex(tab);
        if (reloads) {
            ASSERT_TRUE(waitFor([&] { return loads > before; }));
        }
    }
    // Types text at the end of the editor's body, as a key press would.
    void typeInEditor(const QString& t) { TypeAtEnd(*pane, t); }

    // Pastes html at the end of the editor's body through the clipboard, as the user's paste does.
    void pasteIntoEditor(const QString& html) {
        js(pane->editor(),
           QStringLiteral("var r=document.createRange(); r.selectNodeContents(document.body);"
                          "r.collapse(false); var s=getSelection(); s.removeAllRanges(); s.addRange(r); "
                          "true"));
        auto* data = new QMimeData;
        data->setHtml(html);
        QGuiApplication::clipboard()->setMimeData(data);
        pane->editor()->setFocus();
        pane->editor()->page()->triggerAction(QWebEnginePage::Paste);
    }

    std::unique_ptr<QTabWidget> tabs;
    QWebEngineView* viewer = nullptr;
    TDocumentPane* pane = nullptr;
    int loads = 0;
    std::deque<bool> answers;
    std::vector<QString> asked, informed;
    std::vector<QUrl> external;
    int offeredRows = -1;
    bool acceptDownloads = true;
    QString work, notes, other;
};

TEST_P(EditorUi, EditNormalAndSourceStayInStepWithoutTouchingTheStore) {
    // The page declares another character set; the text is stored as Unicode and shows as written.
    ASSERT_TRUE(WriteDocumentText(db(), notes,
                                  QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                                                 "charset=windows-1252\"></head><body><p>first line Café ünï "
                                                 "Ω</p></body></html>")));
    open(notes);
    // Showing documents leaves nothing on disk: no cache, no cookies, no history files.
    EXPECT_TRUE(viewer->page()->profile()->isOffTheRecord());
    EXPECT_TRUE(pane->editor()->page()->profile()->isOffTheRecord());
    EXPECT_EQ(tabs->currentIndex(), int(TabNormal));
    EXPECT_TRUE(text(viewer).contains(QStringLiteral("first line Café ünï Ω")));

    toTab(TabEdit, true);
    EXPECT_EQ(js(pane->editor(), QStringLiteral("document.designMode")).toString(), QStringLiteral("on"));
    typeInEditor(QStringLiteral("EDITED"));
    ASSERT_TRUE(waitFor([&] { return pane->modified(); })) << "the editor's change reaches the program";

    // "Normal" shows the unsaved HTML, served from the editor; the store has not changed.
    toTab(TabNormal, true);
    EXPECT_TRUE(text(viewer).contains(QStringLiteral("EDITED")));
    EXPECT_FALSE(stored(notes).contains(QStringLiteral("EDITED")));

    // "Source" shows the viewer's HTML; editing it reaches the editor.
    toTab(TabSource, false);
    const QString html = pane->source()->toPlainText();
    EXPECT_TRUE(html.contains(QStringLiteral("EDITED")));
    EXPECT_FALSE(html.contains(QStringLiteral("save=")));
    pane->source()->setPlainText(QString(html).replace(QStringLiteral("EDITED"), QStringLiteral("SOURCED")));
    toTab(TabEdit, true);
    EXPECT_TRUE(text(pane->editor()).contains(QStringLiteral("SOURCED")));
    EXPECT_FALSE(stored(notes).contains(QStringLiteral("SOURCED")));

    // Saving stores the document without the helper attributes and clears the flag.
    ASSERT_TRUE(pane->saveDocument());
    EXPECT_FALSE(pane->modified());
    const QString saved = stored(notes);
    EXPECT_TRUE(saved.contains(QStringLiteral("SOURCED")));
    EXPECT_TRUE(saved.contains(QStringLiteral("first line Café ünï Ω")));
    EXPECT_FALSE(saved.contains(QStringLiteral("save=")));
    EXPECT_FALSE(saved.contains(QStringLiteral("contenteditable")));
}

// An edit and a save keep what the page came with beside its root element, and its empty anchors stay
// empty and single instead of being re-opened around what follows them.
TEST_P(EditorUi, SavingKeepsTheDeclarationsAndEmptyAnchors) {
    struct Page {
        QString prologue, body;
    };
    const QString xhtmlType = QStringLiteral("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
                                             "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">");
    const Page pages[] = {
        {QStringLiteral("<!DOCTYPE html>"), QStringLiteral("<p>plain page</p>")},
        {QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + xhtmlType,
         QStringLiteral("<h1><a id=\"c1\"/>Chapter</h1><p>one</p><p><a id=\"c2\"/>two</p><p>three</p>")},
    };
    for (const Page& page : pages) {
        const QString html = page.prologue + QStringLiteral("\n<html><head><title>T</title></head><body>") + page.body +
                             QStringLiteral("</body></html>");
        ASSERT_TRUE(WriteDocumentText(db(), notes, html));
        open(notes, true);
        EXPECT_EQ(js(pane->editor(), QStringLiteral("document.compatMode")).toString(), QStringLiteral("CSS1Compat"));
        typeInEditor(QStringLiteral("x"));
        ASSERT_TRUE(waitFor([&] { return pane->modified(); }));
        ASSERT_TRUE(pane->saveDocument());
        const QString saved = stored(notes);
        EXPECT_TRUE(saved.startsWith(page.prologue.section(u'\n', 0, 0))) << saved.toStdString();
        EXPECT_TRUE(saved.contains(page.prologue.contains(xhtmlType) ? xhtmlType : QStringLiteral("<!DOCTYPE html>")))
            << saved.toStdString();
        EXPECT_EQ(saved.count(QStringLiteral("<a ")), page.body.count(QStringLiteral("<a "))) << saved.toStdString();
        EXPECT_EQ(saved.count(QStringLiteral("id=\"c1\"")), page.body.count(QStringLiteral("id=\"c1\"")));
        // Every anchor is empty where it stands: none is re-opened around the paragraphs after it.
        EXPECT_EQ(saved.count(QStringLiteral("\"></a>")), page.body.count(QStringLiteral("<a ")))
            << saved.toStdString();
        EXPECT_EQ(saved.contains(QStringLiteral("<p>one</p>")), page.body.contains(QStringLiteral("<p>one</p>")));
        // Opened again, the saved page is still in standards mode.
        open(notes, true);
        EXPECT_EQ(js(pane->editor(), QStringLiteral("document.compatMode")).toString(), QStringLiteral("CSS1Compat"));
    }
}

TEST_P(EditorUi, StoredPagesRunNoScriptsAndReachNoNetwork) {
    CountingServer server;
    ASSERT_TRUE(server.isListening());
    const QString page = QStringLiteral("<html><head><meta http-equiv=\"refresh\" content=\"1;url=%1\"></head><body>"
                                        "<p id=\"t\">untouched</p><img src=\"%2\"><iframe src=\"%3\"></iframe>"
                                        "<script>document.getElementById('t').textContent='script ran';</script>"
                                        "<img src=\"x\" onerror=\"document.title='handler ran'\"></body></html>")
                             .arg(server.url(QStringLiteral("refresh")), server.url(QStringLiteral("pic.png")),
                                  server.url(QStringLiteral("frame")));
    ASSERT_TRUE(WriteDocumentText(db(), notes, page));
    open(notes);
    QApplication::processEvents();
    waitFor([] { return false; }, 1500); // give a refresh or late request its chance
    EXPECT_EQ(text(viewer).trimmed(), QStringLiteral("untouched"));
    EXPECT_NE(viewer->title(), QStringLiteral("handler ran"));
    EXPECT_EQ(pane->state().nodeId, notes);
    EXPECT_TRUE(DecodeLinkUrl(viewer->url().toString()).startsWith(QStringLiteral("link://document/Work/My Notes")));
    // A page that refreshes to a local file stays where it is too.
    ASSERT_TRUE(WriteDocumentText(
        db(), other,
        QStringLiteral("<html><head><meta http-equiv=\"refresh\" content=\"0;url=file:///etc/hostname\">"
                       "</head><body>stays</body></html>")));
    open(other);
    waitFor([] { return false; }, 1500);
    EXPECT_EQ(text(viewer).trimmed(), QStringLiteral("stays"));
    EXPECT_EQ(viewer->url().scheme(), QStringLiteral("link"));
    open(notes);
    // The same in the editor.
    toTab(TabEdit, true);
    waitFor([] { return false; }, 500);
    EXPECT_EQ(text(pane->editor()).trimmed(), QStringLiteral("untouched"));
    EXPECT_EQ(server.connections, 0);
}

TEST_P(EditorUi, PicturesAreCapturedOnceAndShownFromTheStore) {
    CountingServer server;
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("local pic.png"));
    {
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pngBytes(Qt::red));
    }
    // A web picture present at load is not captured again (and, being remote, not even fetched).
    ASSERT_TRUE(WriteDocumentText(db(), notes,
                                  QStringLiteral("<html><body><p>pics</p><img id=\"old\" src=\"%1\"></body></html>")
                                      .arg(server.url(QStringLiteral("old.png")))));
    open(notes, true);
    EXPECT_EQ(tabs->currentIndex(), int(TabEdit));
    const QString src = QUrl::fromLocalFile(local).toString(QUrl::FullyEncoded);
    // The user pastes them: local files the user puts in are what a save may read.
    pasteIntoEditor(
        QStringLiteral("<img class=\"new\" src=\"%1\"><p>between</p><img class=\"new\" src=\"%1\">").arg(src));
    ASSERT_TRUE(waitFor([&] { return pane->modified(); }));
    ASSERT_EQ(js(pane->editor(), QStringLiteral("document.querySelectorAll('img.new').length")).toInt(), 2);

    // Cancel in "Download File" still saves, and leaves the pictures as they are.
    acceptDownloads = false;
    ASSERT_TRUE(pane->saveDocument());
    EXPECT_EQ(offeredRows, 1) << "two pictures with one source make one row; the old one is not offered";
    EXPECT_EQ(CountAttachments(db(), notes), 0);

    acceptDownloads = true;
    offeredRows = -1;
    typeInEditor(QStringLiteral("more"));
    ASSERT_TRUE(waitFor([&] { return pane->modified(); }));
    ASSERT_TRUE(pane->saveDocument());
    EXPECT_EQ(offeredRows, 1);
    ASSERT_EQ(CountAttachments(db(), notes), 1);
    const QString id = FindAttachmentId(db(), notes, QStringLiteral("local pic.png"));
    ASSERT_FALSE(id.isEmpty());
    const QString cid = QString::fromUtf16(kCidPrefix) + id;
    const QString saved = stored(notes);
    EXPECT_EQ(saved.count(cid), 2) << saved.toStdString();
    EXPECT_TRUE(saved.contains(server.url(QStringLiteral("old.png"))));
    EXPECT_FALSE(saved.contains(QStringLiteral("save=")));

    // A further save offers nothing: every picture is stored or was there at load.
    offeredRows = -1;
    typeInEditor(QStringLiteral("again"));
    ASSERT_TRUE(waitFor([&] { return pane->modified(); }));
    ASSERT_TRUE(pane->saveDocument());
    EXPECT_EQ(offeredRows, -1);
    EXPECT_EQ(CountAttachments(db(), notes), 1);

    // Reopened, the viewer draws the pictures from the knowledge base through the link scheme.
    open(other);
    open(notes);
    ASSERT_TRUE(waitFor([&] {
        return js(viewer,
                  QStringLiteral("Array.from(document.querySelectorAll('img.new')).every(i => i.naturalWidth == 8)"))
            .toBool();
    }));
    EXPECT_EQ(js(viewer, QStringLiteral("document.getElementById('old').naturalWidth")).toInt(), 0);
    EXPECT_EQ(server.connections, 0);
}

// A local path that came with stored or received content is never read into the knowledge base: not
// at a save, not by "Download all Picture"; a received message does not even show it.
TEST_P(EditorUi, LocalPicturesOfStoredContentStayUnread) {
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("id_rsa.png"));
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pngBytes(Qt::blue));
    }
    const QString src = QUrl::fromLocalFile(secret).toString(QUrl::FullyEncoded);
    const QString page =
        QStringLiteral("<html><body><p>hello</p><img id=\"planted\" src=\"%1\"></body></html>").arg(src);
    Tinfoproperty mail;
    mail.caption = QStringLiteral("Received");
    mail.mailType = QStringLiteral("I");
    mail.content = page;
    const QString received = InsertNode(db(), mail, work);
    ASSERT_FALSE(received.isEmpty());
    ASSERT_TRUE(WriteDocumentText(db(), received, page));
    ASSERT_TRUE(WriteDocumentText(db(), notes, page));
    const struct {
        const char* what;
        QString node;
        int shownWidth; // of the planted picture in the viewer
    } cases[] = {
        {"a stored page", notes, 8},
        {"a received message", received, 0},
    };
    for (const auto& c : cases) {
        open(c.node);
        if (c.shownWidth > 0) {
            EXPECT_TRUE(waitFor([&] {
                return js(viewer, QStringLiteral("document.getElementById('planted').naturalWidth")).toInt() ==
                       c.shownWidth;
            })) << c.what;
        } else {
            waitFor([] { return false; }, 1000);
            EXPECT_EQ(js(viewer, QStringLiteral("document.getElementById('planted').naturalWidth")).toInt(), 0)
                << c.what;
        }
        open(c.node, true);
        typeInEditor(QStringLiteral("edited"));
        ASSERT_TRUE(waitFor([&] { return pane->modified(); })) << c.what;
        offeredRows = -1;
        ASSERT_TRUE(pane->saveDocument()) << c.what;
        EXPECT_EQ(offeredRows, -1) << c.what << ": nothing to capture";
        EXPECT_FALSE(pane->downloadAllPictures()) << c.what;
        EXPECT_EQ(CountAttachments(db(), c.node), 0) << c.what;
        const QString saved = stored(c.node);
        EXPECT_TRUE(saved.contains(QStringLiteral("edited"))) << c.what;
        EXPECT_TRUE(saved.contains(src)) << c.what << ": the reference stays as written";

        // The same file pasted by the user in this session is the user's choice and is captured.
        pasteIntoEditor(QStringLiteral("<img class=\"mine\" src=\"%1\">").arg(src));
        ASSERT_TRUE(waitFor([&] { return pane->modified(); })) << c.what;
        ASSERT_TRUE(pane->saveDocument()) << c.what;
        EXPECT_EQ(offeredRows, 1) << c.what;
        EXPECT_EQ(CountAttachments(db(), c.node), 1) << c.what;
        EXPECT_TRUE(stored(c.node).contains(QStringLiteral("id=\"planted\" src=\"%1\"").arg(src)))
            << c.what << ": " << stored(c.node).toStdString();
    }
}

TEST_P(EditorUi, ASaveTheStoreRefusesKeepsTheDocumentModified) {
    ASSERT_TRUE(WriteDocumentText(db(), notes, QStringLiteral("<html><body><p>kept</p></body></html>")));
    open(notes, true);
    typeInEditor(QStringLiteral("LOST?"));
    ASSERT_TRUE(waitFor([&] { return pane->modified(); }));
    injectUpdateFault(QStringLiteral("info"), notes);
    EXPECT_FALSE(pane->saveDocument());
    EXPECT_TRUE(pane->modified());
    EXPECT_EQ(informed.size(), 1u);
    EXPECT_FALSE(stored(notes).contains(QStringLiteral("LOST?")));
    // Leaving asks; "Yes" tries to save, fails again, and the document stays.
    answers = {true};
    EXPECT_FALSE(pane->leaveDocument(true));
    EXPECT_TRUE(pane->modified());
    EXPECT_TRUE(text(pane->editor()).contains(QStringLiteral("LOST?")));
}

TEST_P(EditorUi, LinksInTheViewer) {
    ASSERT_TRUE(
        SaveAttachmentFromStream(db(), QByteArray("attached bytes"), other, QStringLiteral("notes.txt")).size());
    QString filler;
    for (int i = 0; i < 200; ++i)
        filler += QStringLiteral("<p>line %1</p>").arg(i);
    ASSERT_TRUE(WriteDocumentText(
        db(), notes,
        QStringLiteral("<html><body><a id=\"doc\" href=\"Other.htm\">other</a> <a id=\"web\" "
                       "href=\"https://example.org/x\">web</a>"
                       " <a id=\"att\" href=\"Other/notes.txt\">att</a> <a id=\"anc\" href=\"#part2\">down</a>"
                       " <a id=\"js\" href=\"javascript:void(0)\">js</a>%1<a name=\"part2\">Part two</a></body></html>")
            .arg(filler)));
    ASSERT_TRUE(WriteDocumentText(db(), other, QStringLiteral("<html><body>the other page</body></html>")));
    open(notes);
    const int loaded = loads;

    // An anchor scrolls in place.
    js(viewer, QStringLiteral("document.getElementById('anc').click(); true"));
    ASSERT_TRUE(waitFor([&] { return js(viewer, QStringLiteral("window.scrollY")).toInt() > 0; }));
    EXPECT_EQ(loads, loaded);
    EXPECT_EQ(pane->state().nodeId, notes);

    // A web link goes to the system; scripts' links go nowhere.
    js(viewer, QStringLiteral("document.getElementById('web').click(); true"));
    ASSERT_TRUE(waitFor([&] { return !external.empty(); }));
    EXPECT_EQ(external.front(), QUrl(QStringLiteral("https://example.org/x")));
    js(viewer, QStringLiteral("document.getElementById('js').click(); true"));
    waitFor([] { return false; }, 300);
    EXPECT_EQ(external.size(), 1u);

    // An attachment opens from the temporary folder.
    js(viewer, QStringLiteral("document.getElementById('att').click(); true"));
    ASSERT_TRUE(waitFor([&] { return external.size() == 2; }));
    const QString exportedPath = external[1].toLocalFile();
    EXPECT_TRUE(exportedPath.startsWith(tempFolder())) << exportedPath.toStdString();
    EXPECT_TRUE(exportedPath.endsWith(QStringLiteral("/notes.txt"))) << exportedPath.toStdString();
    // Only the user can read what is opened from the knowledge base.
    EXPECT_EQ(QFileInfo(exportedPath).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
    QFile exported(exportedPath);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    EXPECT_EQ(exported.readAll(), QByteArray("attached bytes"));

    // A link to another document opens that node.
    js(viewer, QStringLiteral("document.getElementById('doc').click(); true"));
    ASSERT_TRUE(waitFor([&] { return pane->state().nodeId == other && loads > loaded; }));
    ASSERT_TRUE(waitFor([&] { return text(viewer).contains(QStringLiteral("the other page")); }));

    // Navigating to an anchor of the document open in "Edit" scrolls without reloading.
    open(notes, true);
    const int editLoads = loads;
    pane->openUrl(QStringLiteral("link://document/Work/My%20Notes.htm%23part2"));
    ASSERT_TRUE(waitFor([&] { return js(pane->editor(), QStringLiteral("window.scrollY")).toInt() > 0; }));
    EXPECT_EQ(loads, editLoads);
    // A name that finds no document says so.
    pane->openUrl(QStringLiteral("link://document/Work/Nothing.htm"));
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_EQ(informed[0], GetString(40308));
}

TEST_P(EditorUi, DocumentSettingsAreReadWithoutChangeAndWrittenIntoTheDocument) {
    ASSERT_TRUE(WriteDocumentText(
        db(), notes,
        QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
                       "</head><body bgcolor=\"#800000\" link=\"#123456\" topmargin=\"15\" leftmargin=\"30\">"
                       "<p>settings</p></body></html>")));
    QWidget bgPage, marginPage;
    TDocumentSettingsPanel panel(&bgPage, &marginPage);
    panel.setDatabase(&db());
    QObject::connect(pane, &TDocumentPane::settingsRead, &panel, &TDocumentSettingsPanel::fill);
    QObject::connect(&panel, &TDocumentSettingsPanel::changed, pane, &TDocumentPane::applySettings);
    open(notes, true);
    EXPECT_EQ(panel.colour(0)->currentText(), ColourName(2)) << "Maroon";
    EXPECT_EQ(panel.colour(1)->currentIndex(), kColourDefault);
    EXPECT_EQ(panel.colour(2)->currentIndex(), kColourCustom);
    EXPECT_FALSE(panel.topMargin()->isChecked()) << "15 is the default top margin";
    EXPECT_TRUE(panel.leftMargin()->isChecked());
    EXPECT_EQ(panel.leftValue()->value(), 30);
    EXPECT_EQ(panel.charset()->currentText(), QStringLiteral("windows-1252"));
    EXPECT_FALSE(pane->modified()) << "reading the settings is no change";

    // The user picks Blue for the text and drops the left margin.
    panel.colour(1)->setCurrentIndex(13);
    emit panel.colour(1)->activated(13);
    EXPECT_TRUE(pane->modified());
    panel.leftMargin()->setChecked(false);
    ASSERT_TRUE(pane->saveDocument());
    const QString saved = stored(notes);
    EXPECT_TRUE(saved.contains(QStringLiteral("text=\"#0000FF\""))) << saved.toStdString();
    EXPECT_TRUE(saved.contains(QStringLiteral("bgcolor=\"#800000\"")));
    EXPECT_TRUE(saved.contains(QStringLiteral("link=\"#123456\"")));
    EXPECT_FALSE(saved.contains(QStringLiteral("leftmargin")));
    EXPECT_TRUE(saved.contains(QStringLiteral("charset=windows-1252")));

    // "Document Property": White background through the dialog's OK.
    DocAsk().exec = [](QDialog* d) {
        auto* dialog = qobject_cast<TFrmDocProperty*>(d);
        if (!dialog) return false;
        EXPECT_EQ(dialog->panel()->colour(1)->currentText(), ColourName(13)) << "the dialog shows the document";
        dialog->panel()->colour(0)->setCurrentIndex(16);
        dialog->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
        return true;
    };
    pane->documentProperty();
    EXPECT_TRUE(pane->modified());
    ASSERT_TRUE(pane->saveDocument());
    EXPECT_TRUE(stored(notes).contains(QStringLiteral("bgcolor=\"#FFFFFF\"")));
}

// The user's own tab changes: a click on a tab and Ctrl+Tab, as the widgets receive them.
TEST_P(EditorUi, TabChangesAreRefusedBeforeANodeAndToAPageWhileTheRootOrTheBinIsCurrent) {
    QTabBar* bar = tabs->tabBar();
    auto click = [&](int tab) {
        const QPointF at = bar->tabRect(tab).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(bar, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(bar, &release);
        return tabs->currentIndex();
    };
    auto ctrlTab = [&] {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier);
        QApplication::sendEvent(tabs.get(), &key);
        return tabs->currentIndex();
    };
    // Nothing opened yet: no tab comes forward, whichever way.
    ASSERT_EQ(tabs->currentIndex(), int(TabNormal));
    EXPECT_EQ(click(TabEdit), int(TabNormal));
    EXPECT_EQ(ctrlTab(), int(TabNormal));

    for (const QString& id : {QStringLiteral("0"), QStringLiteral("-1")}) {
        SCOPED_TRACE(id.toStdString());
        pane->openNode(id, {});
        tabs->setCurrentIndex(TabFileList); // the program's own switch goes through
        ASSERT_EQ(tabs->currentIndex(), int(TabFileList));
        // They have no page: the list stays, whichever way a page is asked for.
        for (int tab : {TabNormal, TabEdit, TabSource})
            EXPECT_EQ(click(tab), int(TabFileList)) << tab;
        EXPECT_EQ(ctrlTab(), int(TabFileList));
    }
    // A document: every change goes, and the views follow.
    open(notes);
    {
        const int before = loads;
        EXPECT_EQ(click(TabEdit), int(TabEdit));
        ASSERT_TRUE(waitFor([&] { return loads > before; }));
    }
    EXPECT_EQ(js(pane->editor(), QStringLiteral("document.designMode")).toString(), QStringLiteral("on"));
    EXPECT_EQ(ctrlTab(), int(TabSource));
    EXPECT_FALSE(pane->source()->toPlainText().isEmpty());
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(informed.empty());
}

// The external editor is a real program working on the file; its result goes into the document, which
// is shown again. Edits made here meanwhile are not overwritten: the file then waits on disk.
TEST_P(EditorUi, TheExternalEditorsChangesComeBackIntoTheDocument) {
    const QString page = QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                                        "charset=windows-1252\"></head><body><p>before Café Ω</p></body></html>");
    ASSERT_TRUE(WriteDocumentText(db(), notes, page));
    open(notes);
    QTemporaryDir tools;
    ASSERT_TRUE(tools.isValid());
    auto script = [&](const QString& name, const QByteArray& body) {
        const QString path = tools.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body + "\n");
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        return path;
    };
    auto folderGone = [&](const QString& file) {
        return waitFor([&] { return pane->externalFile().isEmpty() && !QFileInfo::exists(QFileInfo(file).path()); });
    };

    // The program rewrites the file (sed replaces it) and exits; the document holds the result and the
    // viewer shows it, nothing left to save.
    CurrentUser().externalEditor = script(QStringLiteral("edit.sh"), "sed -i 's/before/AFTER/' \"$1\"");
    int before = loads;
    ASSERT_TRUE(pane->externalEdit());
    const QString file = pane->externalFile();
    EXPECT_TRUE(file.startsWith(tempFolder() + notes + u'_')) << file.toStdString();
    EXPECT_TRUE(file.endsWith(u'/' + notes + QStringLiteral(".htm")));
    ASSERT_TRUE(waitFor([&] { return stored(notes).contains(QStringLiteral("<p>AFTER Café Ω</p>")); }))
        << stored(notes).toStdString();
    ASSERT_TRUE(waitFor([&] { return loads > before && text(viewer).contains(QStringLiteral("AFTER Café Ω")); }));
    EXPECT_FALSE(pane->modified());
    EXPECT_TRUE(folderGone(file)) << "the folder goes once its changes are taken";
    toTab(TabSource, false);
    EXPECT_TRUE(pane->source()->toPlainText().contains(QStringLiteral("AFTER Café Ω")));
    EXPECT_TRUE(informed.empty());

    // A program that leaves no file behind: the edit in the pane stays, and the user is told.
    toTab(TabEdit, true);
    typeInEditor(QStringLiteral("KEEP"));
    ASSERT_TRUE(waitFor([&] { return pane->modified(); }));
    CurrentUser().externalEditor = script(QStringLiteral("lose.sh"), "rm -f \"$1\"");
    ASSERT_TRUE(pane->externalEdit());
    ASSERT_TRUE(waitFor([&] { return !informed.empty(); }));
    EXPECT_TRUE(informed.back().startsWith(GetString(41391).left(20)));
    EXPECT_TRUE(pane->modified());
    EXPECT_TRUE(text(pane->editor()).contains(QStringLiteral("KEEP")));

    // A program that does not exist is named in the message; nothing else changes.
    CurrentUser().externalEditor = tools.filePath(QStringLiteral("missing-editor"));
    pane->externalEdit();
    ASSERT_TRUE(waitFor([&] { return informed.size() == 2; }));
    EXPECT_EQ(informed.back(), GetString(41390).replace(QStringLiteral("%s"), CurrentUser().externalEditor));
    EXPECT_TRUE(pane->externalFile().isEmpty());

    // Without a program of its own (the stored default), the desktop's handler gets the file, with the
    // edits not saved yet; a change written to it by another process goes into the document, which the
    // editor shows again.
    CurrentUser().externalEditor = QStringLiteral("FRONTPG.EXE");
    ASSERT_TRUE(pane->externalEdit());
    const QString handed = pane->externalFile();
    ASSERT_EQ(external.size(), 1u);
    EXPECT_EQ(external.back(), QUrl::fromLocalFile(handed));
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("sed"), {QStringLiteral("-i"), QStringLiteral("s/KEEP/DESKTOP/"), handed}), 0);
    ASSERT_TRUE(waitFor([&] { return stored(notes).contains(QStringLiteral("DESKTOP")); }));
    EXPECT_TRUE(waitFor([&] { return text(pane->editor()).contains(QStringLiteral("DESKTOP")); }));
    EXPECT_FALSE(text(pane->editor()).contains(QStringLiteral("KEEP")));
    EXPECT_FALSE(pane->modified());
    EXPECT_EQ(informed.size(), 2u);

    // Typed here after the hand-over, then changed there: the typing stays, the document is not
    // overwritten, the user is told once where the file is, and the file stays when the document is left.
    typeInEditor(QStringLiteral("MINE"));
    ASSERT_TRUE(waitFor([&] { return pane->modified(); }));
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("sed"), {QStringLiteral("-i"), QStringLiteral("s/DESKTOP/THEIRS/"), handed}),
        0);
    ASSERT_TRUE(waitFor([&] { return informed.size() == 3u; }));
    EXPECT_EQ(informed.back(), GetString(48960).replace(QStringLiteral("%s"), handed));
    EXPECT_FALSE(stored(notes).contains(QStringLiteral("THEIRS")));
    EXPECT_TRUE(text(pane->editor()).contains(QStringLiteral("MINE")));
    EXPECT_TRUE(pane->modified());
    ASSERT_EQ(QProcess::execute(QStringLiteral("sed"),
                                {QStringLiteral("-i"), QStringLiteral("s/THEIRS/THEIRS TWICE/"), handed}),
              0);
    {
        QEventLoop settle; // the change is seen within a few hundred milliseconds
        QTimer::singleShot(800, &settle, &QEventLoop::quit);
        settle.exec();
    }
    EXPECT_EQ(informed.size(), 3u) << "told once";
    EXPECT_FALSE(stored(notes).contains(QStringLiteral("THEIRS")));
    answers = {false};
    ASSERT_TRUE(pane->leaveDocument(true));
    open(other);
    EXPECT_TRUE(QFileInfo::exists(handed)) << "changes not taken stay on disk";
    EXPECT_FALSE(stored(notes).contains(QStringLiteral("THEIRS")));
    QDir(QFileInfo(handed).path()).removeRecursively();
}

// The external editor gets the page with the pictures it shows beside it (named by attachment id, nothing
// else of the node). Back in the document, those refer to their attachments again; a picture the user put
// into the folder becomes an attachment of the document, once however often the file is saved; a picture
// outside the folder stays as written and none of its bytes come in.
TEST_P(EditorUi, TheExternalEditorSeesThePicturesAndTheyComeBackAsAttachments) {
    const QString pic = SaveAttachmentFromStream(db(), QByteArray("PNG-BYTES"), notes, QStringLiteral("shot.png"));
    ASSERT_FALSE(pic.isEmpty());
    ASSERT_FALSE(SaveAttachmentFromStream(db(), QByteArray("not shown"), notes, QStringLiteral("plan.txt")).isEmpty());
    const QString cid = QString::fromUtf16(kCidPrefix) + pic;
    ASSERT_TRUE(WriteDocumentText(db(), notes,
                                  QStringLiteral("<html><body><p>seen?</p><img src=\"%1\"></body></html>").arg(cid)));
    open(notes);
    QTemporaryDir tools;
    ASSERT_TRUE(tools.isValid());
    const QString outside = tools.filePath(QStringLiteral("outside.png"));
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("OUTSIDE-BYTES");
    }
    // The program lists the folder into the page and marks it when the picture beside it holds the bytes;
    // it adds a picture of its own beside the page and one outside, saves, and a second later saves again.
    const QString path = tools.filePath(QStringLiteral("look.sh"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n"
                "d=$(dirname \"$1\")\n"
                "list=$(LC_ALL=C ls \"$d\" | tr '\\n' ' ')\n"
                "seen=seen?\n"
                "if [ \"$(cat \"$d/" +
                pic.toUtf8() +
                ".png\")\" = PNG-BYTES ]; then seen=\"SEEN [$list]\"; fi\n"
                "printf NEW-PICTURE > \"$d/new.png\"\n"
                "sed -i \"s|seen?|$seen|; s|</body>|<img src=\\\"new.png\\\"><img src=\\\"" +
                outside.toUtf8() +
                "\\\"></body>|\" \"$1\"\n"
                "sleep 1\n"
                "sed -i 's/SEEN/SEEN AGAIN/' \"$1\"\n");
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    CurrentUser().externalEditor = path;
    const int before = loads;
    ASSERT_TRUE(pane->externalEdit());
    ASSERT_TRUE(waitFor([&] { return stored(notes).contains(QStringLiteral("SEEN AGAIN")); }))
        << stored(notes).toStdString();
    ASSERT_TRUE(waitFor([&] { return pane->externalFile().isEmpty(); }));
    const QString back = stored(notes);
    QStringList beside{notes + QStringLiteral(".htm"), pic + QStringLiteral(".png")};
    beside.sort();
    EXPECT_TRUE(back.contains(QStringLiteral("SEEN AGAIN [%1 ]").arg(beside.join(u' ')))) << back.toStdString();
    EXPECT_TRUE(back.contains(QStringLiteral("src=\"%1\"").arg(cid))) << back.toStdString();
    EXPECT_TRUE(back.contains(QStringLiteral("src=\"%1\"").arg(outside))) << back.toStdString();
    QStringList names;
    QString added;
    for (const AttachmentItem& a : FillAttachmentList(db(), notes)) {
        names << a.fileName;
        if (a.fileName == QStringLiteral("new.png")) added = QString::number(a.id);
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("new.png"), QStringLiteral("plan.txt"), QStringLiteral("shot.png")}));
    EXPECT_EQ(ReadAttachmentByName(db(), notes, QStringLiteral("new.png")), QByteArray("NEW-PICTURE"));
    EXPECT_EQ(ReadAttachmentByName(db(), notes, QStringLiteral("shot.png")), QByteArray("PNG-BYTES"));
    EXPECT_TRUE(back.contains(QStringLiteral("src=\"%1%2\"").arg(QString::fromUtf16(kCidPrefix), added)))
        << back.toStdString();
    // The document is shown again as stored, with nothing left to save.
    EXPECT_GT(loads, before);
    EXPECT_FALSE(pane->modified());
    toTab(TabSource, false);
    EXPECT_TRUE(pane->source()->toPlainText().contains(QStringLiteral("SEEN AGAIN")));
    EXPECT_TRUE(informed.empty());
}

// The external editor's page goes into its node while three other processes re-import pages with
// pictures into the same node: the writes take turns, no picture is stored twice or lost, and the page
// that stays is whole, every picture it shows an attachment of the node with its own bytes.
TEST_P(EditorUi, TheExternalEditorsReturnTakesTurnsWithOtherProcesses) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    {
        Catalogue cat;
        ASSERT_TRUE(cat.LoadCatalogue(home.filePath(QStringLiteral("datalink.dat"))));
        cat.entries() << CatalogueEntry::make(scratch().serverType(), QStringLiteral("kb"), scratch().serverName(),
                                              scratch().databaseName(),
                                              GetParam() == Dialect::Postgres ? postgresUser() : QString(), QString());
        ASSERT_TRUE(cat.SaveCatalogue());
    }
    constexpr int kRuns = 3, kPictures = 6;
    const auto picture = [](int run, int k) { return QByteArray(100000, char('A' + run * kPictures + k)); };
    const auto write = [](const QString& path, const QByteArray& data) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    QByteArray starts;
    for (int i = 0; i < kRuns; ++i) {
        const QString dir = home.filePath(QStringLiteral("run%1").arg(i));
        ASSERT_TRUE(QDir().mkpath(dir));
        QByteArray html = "<html><body><p>run " + QByteArray::number(i) + "</p>";
        for (int k = 0; k < kPictures; ++k) {
            write(dir + QStringLiteral("/p%1.png").arg(k), picture(i, k));
            html += "<img src=\"p" + QByteArray::number(k) + ".png\">";
        }
        write(dir + QStringLiteral("/page.htm"), html + "</body></html>");
        starts += "'" + QByteArray(ZEL_CLI_PATH) + "' --home '" + home.path().toUtf8() +
                  "' -k kb -u admin -p '' import '" + dir.toUtf8() + "/page.htm' --into " + notes.toUtf8() + " > '" +
                  home.path().toUtf8() + "/out" + QByteArray::number(i) + "' 2>&1 &\n";
    }
    ASSERT_TRUE(WriteDocumentText(db(), notes, QStringLiteral("<html><body><p>own</p></body></html>")));
    open(notes);
    // The program starts the others, adds its picture beside the page and saves while they run.
    const QString script = home.filePath(QStringLiteral("edit.sh"));
    write(script, "#!/bin/sh\n" + starts +
                      "d=$(dirname \"$1\")\n"
                      "printf MINE > \"$d/mine.png\"\n"
                      "sed -i 's|</body>|<p>editor</p><img src=\"mine.png\"></body>|' \"$1\"\n"
                      "wait\n");
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    CurrentUser().externalEditor = script;
    ASSERT_TRUE(pane->externalEdit());
    ASSERT_TRUE(waitFor([&] { return pane->externalFile().isEmpty(); }, 120000));
    EXPECT_TRUE(informed.empty()) << (informed.empty() ? "" : informed.back().toStdString());
    for (int i = 0; i < kRuns; ++i) {
        QFile out(home.filePath(QStringLiteral("out%1").arg(i)));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        const QByteArray row = out.readAll();
        EXPECT_TRUE(row.contains("\tOK\t" + notes.toUtf8())) << row.toStdString();
    }
    QHash<QString, QByteArray> bytes;
    QSet<QString> names;
    for (const AttachmentItem& a : FillAttachmentList(db(), notes)) {
        names.insert(a.fileName.toLower());
        QByteArray data;
        ReadAttachmentById(db(), data, QString::number(a.id));
        bytes.insert(QString::number(a.id), data);
    }
    EXPECT_EQ(bytes.size(), kRuns * kPictures + 1);
    EXPECT_EQ(names.size(), bytes.size()) << "names stay unique";
    EXPECT_EQ(std::count(bytes.cbegin(), bytes.cend(), QByteArray("MINE")), 1);
    const QString page = stored(notes);
    const QStringList shown = ShownAttachmentIds(page);
    if (page.contains(QStringLiteral("<p>editor</p>"))) {
        ASSERT_EQ(shown.size(), 1) << page.toStdString();
        EXPECT_EQ(bytes.value(shown[0]), QByteArray("MINE"));
    } else {
        const qsizetype at = page.indexOf(QStringLiteral("<p>run "));
        ASSERT_GE(at, 0) << page.toStdString();
        const int run = page.at(at + 7).toLatin1() - '0';
        ASSERT_EQ(shown.size(), kPictures) << page.toStdString();
        for (int k = 0; k < kPictures; ++k)
            EXPECT_EQ(bytes.value(shown[k]), picture(run, k)) << k;
    }
}

// A compressed content stream with one flipped byte: the views show a message instead of the garbage,
// and no save replaces the stored bytes (they may still be recovered).
TEST_P(EditorUi, DamagedContentShowsAMessageAndIsNeverSavedOver) {
    QString body;
    for (int i = 0; i < 100; ++i)
        body += QStringLiteral("<p>paragraph %1 of a stored document</p>").arg(i);
    ASSERT_TRUE(WriteDocumentText(db(), notes, QStringLiteral("<html><body>%1</body></html>").arg(body)));
    QByteArray blob = db().scalar(QStringLiteral("select content from info where id=:id"),
                                  {{QStringLiteral(":id"), notes.toLongLong()}})
                          .toByteArray();
    blob[blob.size() / 2] = char(blob[blob.size() / 2] ^ 0x08);
    ASSERT_TRUE(db().exec(QStringLiteral("update info set content=:c where id=:id"),
                          {{QStringLiteral(":c"), blob}, {QStringLiteral(":id"), notes.toLongLong()}}));
    const QString message = GetString(41420);
    open(notes);
    EXPECT_TRUE(text(viewer).contains(message)) << text(viewer).toStdString();
    open(notes, true);
    EXPECT_TRUE(text(pane->editor()).contains(message));
    typeInEditor(QStringLiteral("typed over the message"));
    ASSERT_TRUE(waitFor([&] { return pane->modified(); }));
    EXPECT_FALSE(pane->saveDocument());
    ASSERT_FALSE(informed.empty());
    EXPECT_EQ(informed.back(), message);
    EXPECT_EQ(db().scalar(QStringLiteral("select content from info where id=:id"),
                          {{QStringLiteral(":id"), notes.toLongLong()}})
                  .toByteArray(),
              blob);
    // Leaving asks; "No" drops the typing, and another document opens and saves as usual.
    answers = {false};
    ASSERT_TRUE(pane->leaveDocument(true));
    open(other, true);
    typeInEditor(QStringLiteral("fine"));
    ASSERT_TRUE(waitFor([&] { return pane->modified(); }));
    EXPECT_TRUE(pane->saveDocument());
    EXPECT_TRUE(stored(other).contains(QStringLiteral("fine")));
}

// A link in a public document to a protected document's attachment opens nothing until that document
// was opened with its password in this session.
TEST_P(EditorUi, AProtectedDocumentsAttachmentOpensOnlyAfterItsPassword) {
    ForgetUnlockedDocuments();
    ASSERT_FALSE(
        SaveAttachmentFromStream(db(), QByteArray("secret plan"), other, QStringLiteral("plan.txt")).isEmpty());
    ASSERT_TRUE(SetDocumentPassword(db(), other, QStringLiteral("pw")));
    ASSERT_TRUE(WriteDocumentText(db(), notes,
                                  QStringLiteral("<html><body><a id=\"att\" href=\"Other/plan.txt\">plan</a>"
                                                 "</body></html>")));
    open(notes);
    js(viewer, QStringLiteral("document.getElementById('att').click(); true"));
    ASSERT_TRUE(waitFor([&] { return !informed.empty(); }));
    EXPECT_EQ(informed.back(), GetString(41422));
    EXPECT_TRUE(external.empty());

    ASSERT_TRUE(
        CheckDocumentPassword(db(), other, [](const QString&, const QString&) { return QStringLiteral("pw"); }));
    js(viewer, QStringLiteral("document.getElementById('att').click(); true"));
    ASSERT_TRUE(waitFor([&] { return external.size() == 1; }));
    QFile exported(external[0].toLocalFile());
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    EXPECT_EQ(exported.readAll(), QByteArray("secret plan"));
    ForgetUnlockedDocuments();
}

// An executable shell script in dir that runs those lines; its path.
QString writeScript(const QTemporaryDir& dir, const QString& name, const QByteArray& lines) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + lines + "\n");
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
}

// The program ending while the user's editor still works on its copy, or with changes not taken yet,
// leaves that copy; everything else of the temporary folder goes.
TEST_P(EditorUi, TheProgramsEndLeavesTheExternalEditorsFile) {
    ASSERT_TRUE(WriteDocumentText(db(), notes, QStringLiteral("<html><body><p>own text</p></body></html>")));
    open(notes);
    QTemporaryDir tools;
    ASSERT_TRUE(tools.isValid());
    CurrentUser().externalEditor = writeScript(tools, QStringLiteral("slow.sh"), "sleep 5");
    ASSERT_TRUE(pane->externalEdit());
    const QString copy = pane->externalFile();
    ASSERT_TRUE(QFileInfo::exists(copy));
    const QString scratch = NextDownloadTempPath();
    ASSERT_TRUE(QFileInfo::exists(scratch));
    RemoveTempFolder(); // what the main window does when it closes
    EXPECT_TRUE(QFileInfo::exists(copy));
    EXPECT_FALSE(QFileInfo::exists(scratch));
    QDir(QFileInfo(QFileInfo(copy).path()).path()).removeRecursively();
}

// A program (or whoever reaches its folder) that puts something else in place of the copy does not
// get that into the document: a link, a second name of a private file, a fifo.
TEST_P(EditorUi, TheExternalEditorsReplacementByAnotherFileIsRefused) {
    ASSERT_TRUE(WriteDocumentText(db(), notes, QStringLiteral("<html><body><p>own text</p></body></html>")));
    open(notes);
    QTemporaryDir tools;
    ASSERT_TRUE(tools.isValid());
    const QString secret = tools.filePath(QStringLiteral("id_rsa"));
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<html><body>PRIVATE KEY</body></html>");
    }
    QFile::setPermissions(secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const struct {
        const char* what;
        QByteArray command;
    } cases[] = {
        {"a link to a private file", "ln -sf '" + secret.toUtf8() + "' \"$1\""},
        {"a second name of a private file", "ln -f '" + secret.toUtf8() + "' \"$1\""},
        {"a link to the password file", "ln -sf /etc/passwd \"$1\""},
        {"a fifo", "rm -f \"$1\" && mkfifo \"$1\""},
    };
    int n = 0;
    for (const auto& c : cases) {
        CurrentUser().externalEditor = writeScript(tools, QStringLiteral("e%1.sh").arg(++n), c.command);
        const size_t told = informed.size();
        ASSERT_TRUE(pane->externalEdit()) << c.what;
        ASSERT_TRUE(waitFor([&] { return informed.size() > told; })) << c.what;
        EXPECT_TRUE(informed.back().startsWith(GetString(41391).left(20))) << c.what;
        EXPECT_TRUE(waitFor([&] { return pane->externalFile().isEmpty(); })) << c.what;
        EXPECT_FALSE(pane->modified()) << c.what;
        EXPECT_FALSE(pane->source()->toPlainText().contains(QStringLiteral("PRIVATE KEY"))) << c.what;
        EXPECT_FALSE(pane->source()->toPlainText().contains(QStringLiteral("root:"))) << c.what;
        EXPECT_TRUE(text(viewer).contains(QStringLiteral("own text"))) << c.what;
    }
    ASSERT_TRUE(pane->saveDocument());
    EXPECT_FALSE(stored(notes).contains(QStringLiteral("PRIVATE KEY")));
    QFile key(secret);
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_EQ(key.readAll(), QByteArray("<html><body>PRIVATE KEY</body></html>")) << "the private file is untouched";
}

ZEL_INSTANTIATE_DB_TEST(EditorUi);

// The pane inside the main window: the tree opens nodes there, and leaving a modified document asks.
class EditorInFrame : public MainWindowTest {};

TEST_P(EditorInFrame, LeavingAModifiedDocumentAsks) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    const QString b = add(QStringLiteral("0"), QStringLiteral("B"));
    ASSERT_TRUE(WriteDocumentText(db(), a, QStringLiteral("<html><body><p>page a</p></body></html>")));
    ASSERT_TRUE(WriteDocumentText(db(), b, QStringLiteral("<html><body><p>page b</p></body></html>")));
    openFrame(Documents);
    QAction* save = command("btnSave");
    ASSERT_NE(save, nullptr);

    openInTree(a);
    EXPECT_TRUE(pane->viewer()->page() == frame->viewBrowser()->page());
    {
        const int before = loads;
        frame->documentTabs()->setCurrentIndex(TabEdit);
        ASSERT_TRUE(waitFor([&] { return loads > before; }));
    }
    EXPECT_FALSE(save->isEnabled());
    typeAtEnd(QStringLiteral("discard me"));
    EXPECT_TRUE(save->isEnabled());

    // "No" discards the edit and opens the other node.
    answers = {false};
    openInTree(b);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], GetString(40309));
    EXPECT_EQ(pane->state().nodeId, b);
    EXPECT_FALSE(QString::fromUtf8(ReadDocumentContent(db(), a)).contains(QStringLiteral("discard me")));

    // "Yes" saves it first; "Save" saves without asking.
    {
        const int before = loads;
        frame->documentTabs()->setCurrentIndex(TabEdit);
        ASSERT_TRUE(waitFor([&] { return loads > before; }));
    }
    typeAtEnd(QStringLiteral("keep me"));
    answers = {true};
    openInTree(a);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(QString::fromUtf8(ReadDocumentContent(db(), b)).contains(QStringLiteral("keep me")));
    {
        const int before = loads;
        frame->documentTabs()->setCurrentIndex(TabEdit);
        ASSERT_TRUE(waitFor([&] { return loads > before; }));
    }
    typeAtEnd(QStringLiteral("by command"));
    save->trigger();
    EXPECT_FALSE(pane->modified());
    EXPECT_FALSE(save->isEnabled());
    EXPECT_TRUE(QString::fromUtf8(ReadDocumentContent(db(), a)).contains(QStringLiteral("by command")));
    EXPECT_EQ(asked.size(), 2u);
    closeFrame();
}

// The user's default document is opened with the session and shown at once.
TEST_P(EditorInFrame, TheDefaultDocumentShowsWhenTheSessionOpens) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    ASSERT_TRUE(WriteDocumentText(db(), a, QStringLiteral("<html><body><p>first page</p></body></html>")));
    CurrentUser().defaultDocument = a;
    openFrame(Documents);
    EXPECT_EQ(tree->currentId(), a);
    EXPECT_EQ(pane->state().nodeId, a);
    EXPECT_TRUE(waitFor([&] {
        return pane->run(pane->viewer()->page(), QStringLiteral("document.body ? document.body.innerText : ''"))
            .toString()
            .contains(QStringLiteral("first page"));
    }));
    closeFrame();
}

// "Extend Editor" is there while a document shows in one of its views, and not for the root's list or
// without a session.
TEST_P(EditorInFrame, ExtendEditorFollowsTheShownDocument) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    ASSERT_TRUE(WriteDocumentText(db(), a, QStringLiteral("<html><body><p>page a</p></body></html>")));
    openFrame(Documents);
    QAction* ext = command("btnExtendEditor");
    ASSERT_NE(ext, nullptr);
    const std::pair<QString, bool> steps[] = {{a, true}, {QStringLiteral("0"), false}, {a, true}};
    for (const auto& [id, enabled] : steps) {
        const int before = loads;
        ASSERT_TRUE(tree->tree()->selectNode(id));
        tree->openItem(tree->tree()->currentItem());
        if (id != QStringLiteral("0")) {
            frame->documentTabs()->setCurrentIndex(TabNormal);
            ASSERT_TRUE(waitFor([&] { return loads > before; }));
        }
        EXPECT_EQ(ext->isEnabled(), enabled) << id.toStdString();
    }
    emit frame->sessionClosing();
    EXPECT_FALSE(ext->isEnabled());
    closeFrame();
}

// Shows the window, as clicks on its tabs need; the start-up login that its first showing arms is
// declined, the test's session being open already.
void showWindow(TFrmMain& frame) {
    auto* decline = new QTimer(&frame);
    decline->setInterval(20);
    QObject::connect(decline, &QTimer::timeout, [decline] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            d->reject();
            decline->stop();
        }
    });
    decline->start();
    frame.show();
    waitFor([&] { return !decline->isActive(); }, 10000);
    decline->deleteLater();
}

// Clicks a tab of the window's document tabs as the mouse does; the tab in front afterwards.
int clickTab(QTabWidget* tabs, int tab) {
    QTabBar* bar = tabs->tabBar();
    const QPointF at = bar->tabRect(tab).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(bar, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(bar, &release);
    QApplication::processEvents();
    return tabs->currentIndex();
}

// The recycle bin and the root show their list and nothing else: no view of the document shown before
// comes forward under their title, a refused tab leaves the tabs as they were, and once a document is
// opened again every tab works and the source view's typing counts.
TEST_P(EditorInFrame, TheBinAndTheRootKeepTheirListAndEveryTabWorksAfterwards) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    ASSERT_TRUE(WriteDocumentText(db(), a, QStringLiteral("<html><body><p>page a</p></body></html>")));
    const QString folder = add(QStringLiteral("0"), QStringLiteral("Folder"));
    add(folder, QStringLiteral("Inside"));
    openFrame(Documents);
    showWindow(*frame);
    QTabWidget* tabs = frame->documentTabs();
    auto viewerText = [&] {
        return pane->run(pane->viewer()->page(), QStringLiteral("document.body ? document.body.innerText : ''"))
            .toString();
    };
    for (const QString& id : {QStringLiteral("-1"), QStringLiteral("0")}) {
        SCOPED_TRACE(id.toStdString());
        openInTree(a, true); // the document in "Edit": all three views hold it
        clickTab(tabs, TabSource);
        ASSERT_TRUE(pane->source()->toPlainText().contains(QStringLiteral("page a")));
        ASSERT_TRUE(tree->tree()->selectNode(id));
        tree->openItem(tree->tree()->currentItem());
        ASSERT_EQ(tabs->currentIndex(), int(TabFileList));
        EXPECT_TRUE(pane->source()->toPlainText().isEmpty());
        EXPECT_TRUE(waitFor([&] { return !viewerText().contains(QStringLiteral("page a")); }));

        // The user's clicks, then the program's own switch: the list stays in front.
        for (int tab : {TabFileList, TabNormal, TabEdit, TabSource, TabFileList})
            EXPECT_EQ(clickTab(tabs, tab), int(TabFileList)) << tab;
        tabs->setCurrentIndex(TabSource);
        EXPECT_TRUE(waitFor([&] { return tabs->currentIndex() == TabFileList; }));
        // The search view is a list too, and the way back is open.
        EXPECT_EQ(clickTab(tabs, TabSearch), int(TabSearch));
        EXPECT_EQ(clickTab(tabs, TabNormal), int(TabSearch));
        EXPECT_EQ(clickTab(tabs, TabFileList), int(TabFileList));
        EXPECT_EQ(pane->state().nodeId, id);
    }

    // Opened from the bin's list: a folder keeps the list, for its children; a document shows its page.
    const std::pair<QString, int> fromTheBin[] = {{folder, TabFileList}, {a, TabNormal}};
    for (const auto& [id, tab] : fromTheBin) {
        ASSERT_TRUE(tree->tree()->selectNode(QStringLiteral("-1")));
        tree->openItem(tree->tree()->currentItem());
        ASSERT_EQ(tabs->currentIndex(), int(TabFileList));
        openInTree(id);
        EXPECT_EQ(tabs->currentIndex(), tab) << id.toStdString();
    }

    // A document again: every tab comes forward with it, and what is typed into the source is saved.
    openInTree(a);
    const int before = loads;
    EXPECT_EQ(clickTab(tabs, TabNormal), int(TabNormal));
    EXPECT_TRUE(waitFor([&] { return viewerText().contains(QStringLiteral("page a")); }));
    EXPECT_EQ(clickTab(tabs, TabEdit), int(TabEdit));
    ASSERT_TRUE(waitFor([&] { return loads > before; }));
    EXPECT_EQ(clickTab(tabs, TabSource), int(TabSource));
    QPlainTextEdit* source = pane->source();
    ASSERT_TRUE(source->toPlainText().contains(QStringLiteral("page a")));
    source->moveCursor(QTextCursor::End);
    for (const QChar c : QStringLiteral("<p>typed</p>")) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(source, &key);
    }
    EXPECT_TRUE(pane->modified());
    ASSERT_TRUE(pane->saveDocument());
    EXPECT_TRUE(QString::fromUtf8(ReadDocumentContent(db(), a)).contains(QStringLiteral("<p>typed</p>")));
    EXPECT_EQ(clickTab(tabs, TabFileList), int(TabFileList));
    EXPECT_EQ(clickTab(tabs, TabNormal), int(TabNormal));
    EXPECT_TRUE(informed.empty());
    closeFrame();
}

// Reads the recovery copies the keeper left for this knowledge base and user.
QList<RecoveryCopy> keptCopies(Database& db) {
    return RecoveryFolder(RecoveryFolderPath()).list(RecoverySourceOf(db.connectionString()), QStringLiteral("admin"));
}

QString keptHtml(Database& db, const QString& node) {
    for (const RecoveryCopy& c : keptCopies(db))
        if (c.nodeId == node) return c.hasContent ? c.html : QStringLiteral("(no content)");
    return {};
}

// The unsaved document follows the user's edits into a copy on disk and leaves it with a save, a
// discard, or stays with it when the program ends without asking.
TEST_P(EditorInFrame, AnUnsavedDocumentIsKeptUntilSavedOrDiscarded) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    const QString b = add(QStringLiteral("0"), QStringLiteral("B"));
    ASSERT_TRUE(WriteDocumentText(db(), a, QStringLiteral("<html><body><p>page a</p></body></html>")));
    ASSERT_TRUE(WriteDocumentText(db(), b, QStringLiteral("<html><body><p>page b</p></body></html>")));
    CurrentUser().code = QStringLiteral("admin");
    TRecoveryKeeper::setDelayMs(50);
    openFrame(Recovery);
    ASSERT_TRUE(waitFor([&] { return recoveryOffers == 0; }));
    TPropertyPanel* props = tree->propertyPanel();
    ASSERT_NE(props, nullptr);

    openInTree(a, true);
    EXPECT_TRUE(keptCopies(db()).isEmpty());
    typeAtEnd(QStringLiteral("first words"));
    ASSERT_TRUE(waitFor([&] { return keptHtml(db(), a).contains(QStringLiteral("first words")); }));
    // Later changes go into the same copy.
    typeAtEnd(QStringLiteral(" and more"));
    ASSERT_TRUE(waitFor([&] { return keptHtml(db(), a).contains(QStringLiteral("first words and more")); }));
    props->edtKeyword->setText(QStringLiteral("kept keyword"));
    ASSERT_TRUE(waitFor([&] {
        const QList<RecoveryCopy> kept = keptCopies(db());
        return kept.size() == 1 && kept[0].hasProperties && kept[0].keywords == QStringLiteral("kept keyword");
    }));
    EXPECT_FALSE(QString::fromUtf8(ReadDocumentContent(db(), a)).contains(QStringLiteral("first words")));

    // Saved: the copy goes.
    frame->command(QStringLiteral("btnSave"))->trigger();
    EXPECT_FALSE(pane->modified());
    EXPECT_TRUE(QString::fromUtf8(ReadDocumentContent(db(), a)).contains(QStringLiteral("first words and more")));
    EXPECT_TRUE(waitFor([&] { return keptCopies(db()).isEmpty(); }));

    // Discarded on the way to another node: the copy goes.
    typeAtEnd(QStringLiteral("throw away"));
    ASSERT_TRUE(waitFor([&] { return keptHtml(db(), a).contains(QStringLiteral("throw away")); }));
    answers = {false};
    {
        const int before = loads;
        ASSERT_TRUE(tree->tree()->selectNode(b));
        tree->openItem(tree->tree()->currentItem());
        ASSERT_TRUE(waitFor([&] { return loads > before; }));
    }
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(waitFor([&] { return keptCopies(db()).isEmpty(); }));

    // The program ends without asking (a termination signal): the edits stay on disk, not in the store.
    openInTree(b, true);
    typeAtEnd(QStringLiteral("until next time"));
    const size_t askedBefore = asked.size();
    bool closed = false;
    QObject::connect(frame.get(), &TFrmMain::closedUnattended, [&] { closed = true; });
    frame->closeUnattended();
    ASSERT_TRUE(waitFor([&] { return closed; }));
    EXPECT_EQ(asked.size(), askedBefore);
    EXPECT_TRUE(keptHtml(db(), b).contains(QStringLiteral("until next time")));
    EXPECT_FALSE(QString::fromUtf8(ReadDocumentContent(db(), b)).contains(QStringLiteral("until next time")));
    EXPECT_TRUE(QFileInfo::exists(homeFolder() + QStringLiteral("zel.ini")));
    TRecoveryKeeper::setDelayMs(2000);
}

// After the login each copy of this knowledge base and user is offered: restored ones come back as
// unsaved edits, discarded ones go, others wait for their own knowledge base or user.
TEST_P(EditorInFrame, KeptCopiesAreOfferedAfterTheLogin) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("Alpha"));
    const QString b = add(QStringLiteral("0"), QStringLiteral("Beta"));
    ASSERT_TRUE(WriteDocumentText(db(), a, QStringLiteral("<html><body><p>stored alpha</p></body></html>")));
    ASSERT_TRUE(WriteDocumentText(db(), b, QStringLiteral("<html><body><p>stored beta</p></body></html>")));
    CurrentUser().code = QStringLiteral("admin");
    const QString source = RecoverySourceOf(db().connectionString());
    {
        RecoveryFolder folder(RecoveryFolderPath());
        auto copy = [&](const QString& node, const QString& caption, const QString& html, const QString& src,
                        const QString& user) {
            RecoveryCopy c;
            c.source = src;
            c.knowledgeBase = QStringLiteral("KB");
            c.userCode = user;
            c.nodeId = node;
            c.caption = caption;
            c.hasContent = true;
            c.html = html;
            c.kept = QDateTime::currentDateTimeUtc();
            return c;
        };
        RecoveryCopy alpha = copy(a, QStringLiteral("Alpha"),
                                  QStringLiteral("<html><body><p>stored alpha</p><p>restored words</p></body></html>"),
                                  source, QStringLiteral("admin"));
        alpha.hasProperties = true;
        alpha.keywords = QStringLiteral("restored keyword");
        alpha.memo = QStringLiteral("restored memo");
        ASSERT_TRUE(folder.write(alpha));
        ASSERT_TRUE(folder.write(
            copy(b, QStringLiteral("Beta"), QStringLiteral("<p>unwanted</p>"), source, QStringLiteral("admin"))));
        ASSERT_TRUE(folder.write(copy(a, QStringLiteral("Other base"), QStringLiteral("<p>x</p>"),
                                      QStringLiteral("another knowledge base"), QStringLiteral("admin"))));
        ASSERT_TRUE(folder.write(
            copy(b, QStringLiteral("Other user"), QStringLiteral("<p>y</p>"), source, QStringLiteral("guest"))));
    }

    // The user answers each offer: Alpha is restored, Beta discarded.
    QStringList offered;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != QStringLiteral("MessageRecovery")) return;
        offered << box->text();
        const bool alpha = box->text().contains(QStringLiteral("\"Alpha\""));
        box->findChild<QPushButton*>(alpha ? QStringLiteral("btnRestore") : QStringLiteral("btnDiscard"))->click();
    });
    driver.start(20);
    openFrame(Recovery);
    ASSERT_TRUE(waitFor([&] { return recoveryOffers >= 0; }));
    driver.stop();
    EXPECT_EQ(recoveryOffers, 1);
    ASSERT_EQ(offered.size(), 2) << offered.join(u'|').toStdString();

    EXPECT_EQ(pane->state().nodeId, a);
    EXPECT_TRUE(pane->modified());
    EXPECT_TRUE(frame->command(QStringLiteral("btnSave"))->isEnabled());
    EXPECT_TRUE(waitFor([&] {
        return pane->run(pane->viewer()->page(), QStringLiteral("document.body ? document.body.innerText : ''"))
            .toString()
            .contains(QStringLiteral("restored words"));
    }));
    TPropertyPanel* props = tree->propertyPanel();
    EXPECT_EQ(props->edtKeyword->text(), QStringLiteral("restored keyword"));
    EXPECT_EQ(props->memMemo->toPlainText(), QStringLiteral("restored memo"));
    EXPECT_TRUE(props->modified());
    // Nothing reached the store before a save.
    EXPECT_FALSE(QString::fromUtf8(ReadDocumentContent(db(), a)).contains(QStringLiteral("restored words")));

    RecoveryFolder folder(RecoveryFolderPath());
    QStringList left;
    for (const RecoveryCopy& c : folder.list(source, QStringLiteral("admin")))
        left << c.nodeId;
    EXPECT_EQ(left, QStringList{a}); // Beta's copy was discarded; Alpha's is kept until saved
    EXPECT_EQ(folder.list(QStringLiteral("another knowledge base"), QStringLiteral("admin")).size(), 1);
    EXPECT_EQ(folder.list(source, QStringLiteral("guest")).size(), 1);

    frame->command(QStringLiteral("btnSave"))->trigger();
    EXPECT_TRUE(QString::fromUtf8(ReadDocumentContent(db(), a)).contains(QStringLiteral("restored words")));
    EXPECT_EQ(ReadNodeProperties(db(), a)->keywords, QStringLiteral("restored keyword"));
    EXPECT_TRUE(waitFor([&] { return folder.list(source, QStringLiteral("admin")).isEmpty(); }));
    closeFrame();
}

// A termination that comes while the save question waits for an answer closes the question, asks nothing
// more, and the edits stay in their copy: the window closes once the question's own loop has ended.
TEST_P(EditorInFrame, ATerminationDuringTheSaveQuestionAsksNothingMoreAndKeepsTheEdits) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    const QString b = add(QStringLiteral("0"), QStringLiteral("B"));
    ASSERT_TRUE(WriteDocumentText(db(), a, QStringLiteral("<html><body><p>page a</p></body></html>")));
    ASSERT_TRUE(WriteDocumentText(db(), b, QStringLiteral("<html><body><p>page b</p></body></html>")));
    CurrentUser().code = QStringLiteral("admin");
    ResetDocAsk(); // the real question box
    TRecoveryKeeper::setDelayMs(50);
    openFrame(Recovery);
    ASSERT_TRUE(waitFor([&] { return recoveryOffers == 0; }));
    openInTree(a, true);
    typeAtEnd(QStringLiteral("words in question"));

    // As in the program, everything runs from an event loop; the question runs a loop of its own.
    QEventLoop loop;
    bool closed = false;
    QObject::connect(frame.get(), &TFrmMain::closedUnattended, &loop, [&] {
        closed = true;
        loop.quit();
    });
    QStringList questions;
    QTimer signal;
    QObject::connect(&signal, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("zelSeen").toBool()) return;
        box->setProperty("zelSeen", true);
        questions << box->text();
        if (questions.size() == 1) frame->closeUnattended();
    });
    signal.start(20);
    QTimer::singleShot(0, &loop, [&] {
        if (tree->tree()->selectNode(b)) tree->openItem(tree->tree()->currentItem());
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    signal.stop();
    EXPECT_TRUE(closed);
    EXPECT_EQ(questions, QStringList{GetString(40309)});
    EXPECT_TRUE(keptHtml(db(), a).contains(QStringLiteral("words in question")));
    EXPECT_FALSE(QString::fromUtf8(ReadDocumentContent(db(), a)).contains(QStringLiteral("words in question")));
    EXPECT_TRUE(QFileInfo::exists(homeFolder() + QStringLiteral("zel.ini")));
    TRecoveryKeeper::setDelayMs(2000);
}

// A big document is read off the window's thread: the window goes on handling events with the wait
// cursor, the user's tab changes wait, and the node opened last is the one that stays shown, whatever
// was still being read for an earlier one.
TEST_P(EditorInFrame, ABigDocumentIsReadWhileTheWindowGoesOnAndTheNodeOpenedLastStays) {
    // A megabyte of varied text, so that even compressed it is more than a document read in place.
    QString big = QStringLiteral("<html><body><p>big start</p><p>");
    QRandomGenerator rng(7);
    while (big.size() < 1024 * 1024)
        big += QString::number(rng.generate64(), 36) + u' ';
    big += QStringLiteral("</p></body></html>");
    const QString a = add(QStringLiteral("0"), QStringLiteral("Big"));
    const QString c = add(QStringLiteral("0"), QStringLiteral("Big too"));
    const QString b = add(QStringLiteral("0"), QStringLiteral("Small"));
    ASSERT_TRUE(WriteDocumentText(db(), a, big));
    ASSERT_TRUE(WriteDocumentText(db(), c, QString(big).replace(QStringLiteral("big start"), QStringLiteral("other"))));
    ASSERT_TRUE(WriteDocumentText(db(), b, QStringLiteral("<html><body><p>small page</p></body></html>")));
    ASSERT_GE(StoredContentSize(db(), a), 256 * 1024);
    CurrentUser().defaultDocument = b; // the session starts on the small one
    openFrame(Documents);
    showWindow(*frame);
    ASSERT_TRUE(waitFor([&] { return loads > 0; }));
    QTabWidget* tabs = frame->documentTabs();
    std::vector<std::pair<QString, bool>> finished;
    QObject::connect(pane, &TDocumentPane::readFinished,
                     [&](const QString& id, bool shown) { finished.emplace_back(id, shown); });
    auto firstParagraph = [&] {
        return pane
            ->run(pane->viewer()->page(), QStringLiteral("document.body && document.body.firstElementChild ? "
                                                         "document.body.firstElementChild.textContent : ''"))
            .toString();
    };
    auto open = [&](const QString& id) {
        ASSERT_TRUE(tree->tree()->selectNode(id));
        tree->openItem(tree->tree()->currentItem());
    };
    auto hasFinished = [&](const QString& id, bool shown) {
        return std::find(finished.begin(), finished.end(), std::make_pair(id, shown)) != finished.end();
    };

    struct Case {
        QString meanwhile;
        int gatedReads;
        int tab;
        QString shown; // the first paragraph in the viewer afterwards
    };
    const Case cases[] = {
        {b, 1, TabNormal, QStringLiteral("small page")},
        {QStringLiteral("-1"), 1, TabFileList, QString()},
        {c, 2, TabNormal, QStringLiteral("other")}, // opened from the bin's list, it has no children
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.meanwhile.toStdString());
        finished.clear();
        QSemaphore gate;
        pane->setReadGate([&gate] { gate.acquire(); });
        open(a);
        ASSERT_TRUE(pane->readPending());
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        bool handled = false;
        QTimer::singleShot(0, [&] { handled = true; });
        EXPECT_TRUE(waitFor([&] { return handled; }));
        EXPECT_TRUE(pane->readPending()) << "events were handled while the read waited";
        const int tab = tabs->currentIndex();
        EXPECT_EQ(clickTab(tabs, tab == TabEdit ? TabSource : TabEdit), tab) << "tab changes wait for the read";
        EXPECT_TRUE(pane->viewer()->isHidden() && pane->editor()->isHidden())
            << "the former document does not stay in view under the new title";

        const int before = loads;
        open(k.meanwhile);
        gate.release(k.gatedReads);
        ASSERT_TRUE(waitFor([&] { return hasFinished(a, false); }));
        if (k.meanwhile == c) {
            ASSERT_TRUE(waitFor([&] { return hasFinished(c, true); }));
        }
        if (!k.shown.isEmpty()) {
            ASSERT_TRUE(waitFor([&] { return loads > before && firstParagraph() == k.shown; }, 120000));
        }
        QApplication::processEvents();
        EXPECT_EQ(pane->state().nodeId, k.meanwhile);
        EXPECT_EQ(tabs->currentIndex(), k.tab);
        EXPECT_EQ(firstParagraph(), k.shown);
        EXPECT_FALSE(pane->readPending());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        pane->setReadGate({});
    }

    // Nothing opened meanwhile: the big document shows, in every view.
    finished.clear();
    const int before = loads;
    open(a);
    // A big page takes the engine long on a busy machine.
    ASSERT_TRUE(waitFor([&] { return hasFinished(a, true) && loads > before; }, 120000));
    EXPECT_TRUE(waitFor([&] { return firstParagraph() == QStringLiteral("big start"); }));
    EXPECT_EQ(clickTab(tabs, TabSource), int(TabSource));
    EXPECT_TRUE(pane->source()->toPlainText().contains(QStringLiteral("big start")));
    EXPECT_TRUE(informed.empty());
    closeFrame();
}

ZEL_INSTANTIATE_DB_TEST(EditorInFrame);

// zel-cli in processes of its own writes and reads the same file knowledge base while the pane saves.
TEST(EditorWithCli, SavesAndAnotherProcessSeeEachOther) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    auto cli = [&](const QStringList& args, bool session = true) {
        QStringList all{QStringLiteral("--home"), home.path()};
        if (session)
            all << QStringLiteral("-k") << QStringLiteral("t") << QStringLiteral("-u") << QStringLiteral("admin")
                << QStringLiteral("-p") << QString();
        auto* p = new QProcess;
        p->start(QStringLiteral(ZEL_CLI_PATH), all + args);
        return std::unique_ptr<QProcess>(p);
    };
    auto finish = [](std::unique_ptr<QProcess> p) {
        EXPECT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        return QString::fromUtf8(p->readAllStandardOutput()).trimmed();
    };
    finish(cli({QStringLiteral("kb"), QStringLiteral("new"), QStringLiteral("t"), QStringLiteral("--folder"),
                home.path() + QStringLiteral("/data"), QStringLiteral("--file"), QStringLiteral("t.skm"),
                QStringLiteral("--admin"), QStringLiteral("admin")},
               false));
    const QString mine =
        finish(cli({QStringLiteral("node"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("Mine")}));
    const QString theirs =
        finish(cli({QStringLiteral("node"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("Theirs")}));
    ASSERT_FALSE(mine.isEmpty() || theirs.isEmpty());
    const QString page = home.filePath(QStringLiteral("page.html"));
    {
        QFile f(page);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<html><body><p>from the other process</p></body></html>");
    }

    Database db;
    ASSERT_TRUE(db.open(BuildConnectionString(0, home.path() + QStringLiteral("/data/"), QStringLiteral("t.skm"),
                                              QString(), QString())));
    QTabWidget tabs;
    auto* viewer = new QWebEngineView(&tabs);
    auto* edit = new QWidget(&tabs);
    auto* source = new QWidget(&tabs);
    tabs.addTab(viewer, QStringLiteral("Normal"));
    tabs.addTab(edit, QStringLiteral("Edit"));
    tabs.addTab(source, QStringLiteral("Source"));
    tabs.addTab(new QWidget(&tabs), QStringLiteral("Filelist"));
    TDocumentPane pane(&tabs, viewer, edit, source);
    pane.setDatabase(&db);
    tabs.show();
    int loads = 0;
    QObject::connect(&pane, &TDocumentPane::documentLoaded, [&](bool) { ++loads; });
    pane.openNode(mine, {}, true);
    ASSERT_TRUE(waitFor([&] { return loads > 0; }));
    TypeAtEnd(pane, QStringLiteral("typed in the editor"));
    ASSERT_TRUE(waitFor([&] { return pane.modified(); }));
    // The other process writes its document while this one saves.
    auto writer = cli({QStringLiteral("content"), QStringLiteral("put"), theirs, page});
    EXPECT_TRUE(pane.saveDocument());
    finish(std::move(writer));
    EXPECT_TRUE(finish(cli({QStringLiteral("content"), QStringLiteral("get"), mine}))
                    .contains(QStringLiteral("typed in the editor")));
    EXPECT_TRUE(QString::fromUtf8(ReadDocumentContent(db, theirs)).contains(QStringLiteral("from the other process")));
    // What the other process stored shows when the node opens here.
    pane.openNode(theirs, {});
    ASSERT_TRUE(waitFor([&] { return loads > 1; }));
    EXPECT_TRUE(pane.run(viewer->page(), QStringLiteral("document.body.innerText"))
                    .toString()
                    .contains(QStringLiteral("from the other process")));
}

} // namespace
} // namespace zel::test
