// The window's receiver of pages handed over from the browser, with the real tree, chooser and Qt
// WebEngine offscreen, on both databases.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <optional>

#include "base/Strings.h"
#include "collector/CollectProtocol.h"
#include "collector/CollectorLoader.h"
#include "collector/ui/TCollectReceiver.h"
#include "editor/LinkUrl.h"
#include "editor/ui/TDocumentPane.h"
#include "shell/SingleInstance.h"
#include "shell/ui/TFrmMain.h"
#include "store/Content.h"
#include "store/Nodes.h"
#include "support/MainWindowTest.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TfrmSelectNode.h"
#include "tree/ui/TvMain.h"

namespace zel::test {
namespace {

// Fixture for the window's collect receiver. Each test adds its nodes, then calls open(). Every
// hand-over that finishes lands in `stored` (the new node's id) or `failed` (the error text).
// ReceiveDocData returns before storing is done, so tests wait on these lists rather than on its
// return value.
class Receiver : public MainWindowTest {
protected:
    // Call this after the test's nodes exist and before any hand-over, because the receiver is
    // attached to the frame, tree and pane as they are at that moment. The lists only grow, so a
    // test waits for their combined size to reach the number of hand-overs sent so far.
    void open() {
        openFrame(Documents);
        receiver = AttachCollector(*frame, *tree, pane);
        // The first argument of pageStored is the id of the stored node; the second is ignored
        // here.
        QObject::connect(receiver, &TCollectReceiver::pageStored,
                         [this](const QString& id, const QString&) { stored << id; });
        QObject::connect(receiver, &TCollectReceiver::pageFailed, [this](const QString& e) { failed << e; });
        frame->show();
    }
    static QString handOver(const QString& title, const QString& html) {
        return collect::BuildHandOverText(false, QStringLiteral("http://127.0.0.1:1/dir/page.html"), title, html, {},
                                          {});
    }
    // The chooser as the user leaves it: fn sets it up, then OK is clicked.
    void answer(std::function<void(TfrmSelectNode&)> fn) {
        // onDialog is replaced on every call, so the latest answer applies to every chooser shown
        // afterwards. Dialogs other than the chooser are answered false and left alone.
        onDialog = [this, fn](QDialog* d) {
            auto* chooser = qobject_cast<TfrmSelectNode*>(d);
            if (!chooser) return false;
            // Read before fn runs, so `seen` records the receiver's own proposal (the document
            // open in the tree), not what fn changes it to.
            seen.proposed = chooser->selectedId();
            seen.name = chooser->edtName->text();
            seen.insertOffered = chooser->rbInsert->isEnabled();
            fn(*chooser);
            chooser->btnOK->click();
            // Returns whether the click on OK actually left the chooser accepted.
            return chooser->result() == QDialog::Accepted;
        };
    }
    // Reads the caption straight from the database, not from the tree.
    QString caption(const QString& id) { return GetNodeCaption(db(), id); }

    // Null until open() runs; hand-overs before that would dereference it.
    TCollectReceiver* receiver = nullptr;
    QStringList stored, failed;
    // Overwritten each time a chooser appears, so it always describes the most recent one.
    struct {
        QString proposed, name;
        bool insertOffered = false;
    } seen;
};

// Three hand-overs with Web open in the tree. In the first, the user picks Other and renames the
// page. In the second, the selection is cleared, so the page falls back to the proposed parent. In
// the third, the title is empty and Web is expanded, so the caption is the stock one and a new
// tree item must appear.
TEST_P(Receiver, NewDocumentGoesWhereTheChooserSays) {
    const QString web = add(QStringLiteral("0"), QStringLiteral("Web"));
    const QString other = add(QStringLiteral("0"), QStringLiteral("Other"));
    open();
    // Opening Web makes it the open document, which is what the chooser proposes (seen.proposed ==
    // web).
    openInTree(web);
    const QString page = QStringLiteral("<html><body onload=\"x()\"><p>Hello</p><script>bad()</script></body></html>");

    // A node picked in the chooser and a new name.
    answer([&](TfrmSelectNode& c) {
        c.tvSelect->setCurrentItem(c.findItem(other));
        c.edtName->setText(QStringLiteral("Renamed"));
    });
    // True only says the text was accepted; the node is written later, hence the waitFor below.
    EXPECT_TRUE(receiver->ReceiveDocData(handOver(QStringLiteral("Page"), page)));
    EXPECT_EQ(seen.proposed, web);
    EXPECT_EQ(seen.name, QStringLiteral("Page"));
    EXPECT_TRUE(seen.insertOffered);
    // Waiting on the sum lets a failure end the wait too; the next line then prints the failure
    // texts.
    ASSERT_TRUE(waitFor([&] { return stored.size() + failed.size() == 1; }));
    ASSERT_EQ(stored.size(), 1) << failed.join(u' ').toStdString();
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("parentnode"), stored[0]), other);
    EXPECT_EQ(caption(stored[0]), QStringLiteral("Renamed"));

    // "New" with no node selected: the proposed parent, not the open document.
    answer([](TfrmSelectNode& c) { c.tvSelect->setCurrentItem(nullptr); });
    // With no node selected, the parent is the proposed one (Web), and the caption keeps the page
    // title because the name field was left unchanged.
    EXPECT_TRUE(receiver->ReceiveDocData(handOver(QStringLiteral("Page"), page)));
    ASSERT_TRUE(waitFor([&] { return stored.size() + failed.size() == 2; }));
    ASSERT_EQ(stored.size(), 2) << failed.join(u' ').toStdString();
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("parentnode"), stored[1]), web);
    EXPECT_EQ(caption(stored[1]), QStringLiteral("Page"));
    // The parent item shows it has children; an expanded one shows the new item.
    QTreeWidgetItem* webItem = tree->tree()->findItem(web);
    ASSERT_TRUE(webItem);
    // Web was never expanded, yet its item must already show an expander once it has a child.
    EXPECT_EQ(webItem->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    webItem->setExpanded(true);
    answer([](TfrmSelectNode&) {});
    // An empty title is handed over; the stored caption comes from string 41159.
    EXPECT_TRUE(receiver->ReceiveDocData(handOver(QString(), page)));
    ASSERT_TRUE(waitFor([&] { return stored.size() == 3; }));
    EXPECT_EQ(caption(stored[2]), GetString(41159));
    // Because Web is expanded, the new node must show up as an item straight away.
    EXPECT_TRUE(tree->tree()->findItem(stored[2]));
    EXPECT_TRUE(failed.isEmpty());
}

// Insert mode pastes the received page into the document open in the editor and creates no node.
// The pasted HTML must lose its script and event handlers, and the relative image must become an
// absolute address.
TEST_P(Receiver, InsertPastesIntoTheOpenDocumentAndMarksIt) {
    const QString doc = add(QStringLiteral("0"), QStringLiteral("Notes"));
    open();
    openInTree(doc);
    // Counted before the hand-over, to show that inserting creates no node.
    const int nodes = CountLiveNodes(db());
    answer([](TfrmSelectNode& c) {
        c.rbInsert->setChecked(true);
        // An item is selected even though insert is chosen; the paste must still go into the open
        // document, not the selected node.
        c.tvSelect->setCurrentItem(c.tvSelect->topLevelItem(0));
    });
    const QString page = QStringLiteral("<html><head><script>bad()</script></head><body bgcolor=red>"
                                        "<p id=\"pasted\" onclick=\"evil()\">From the web <img src=\"pic.png\"></p>"
                                        "</body></html>");
    EXPECT_TRUE(receiver->ReceiveDocData(handOver(QStringLiteral("T"), page)));
    // Inserting switches the document tabs to index 1 and marks the pane as modified.
    EXPECT_EQ(frame->documentTabs()->currentIndex(), 1);
    EXPECT_TRUE(pane->modified());
    // Reads the editor's live DOM through script, so the checks see what was actually pasted.
    const QString body = pane->run(pane->editor()->page(), QStringLiteral("document.body.innerHTML")).toString();
    EXPECT_TRUE(body.contains(QStringLiteral("From the web"))) << body.toStdString();
    // References made absolute against the page, nothing captured, nothing active.
    EXPECT_TRUE(body.contains(QStringLiteral("http://127.0.0.1:1/dir/pic.png"))) << body.toStdString();
    EXPECT_FALSE(body.contains(QStringLiteral("evil")));
    EXPECT_FALSE(body.contains(QStringLiteral("bad()")));
    EXPECT_EQ(CountLiveNodes(db()), nodes);
    EXPECT_TRUE(stored.isEmpty());
}

// Three inputs with nothing open in the tree. Text with no title marker is refused (false). An
// empty page is taken (true) but never shows the chooser. A real page shows the chooser, which is
// cancelled because onDialog returns false. None of the three may add a node or leave a store
// running.
TEST_P(Receiver, RefusedIgnoredAndCancelled) {
    open();
    const int nodes = CountLiveNodes(db());
    int shown = 0;
    onDialog = [&](QDialog* d) {
        ++shown;
        auto* c = qobject_cast<TfrmSelectNode*>(d);
        // No document is open: inserting is not offered.
        EXPECT_TRUE(c && !c->rbInsert->isEnabled());
        return false;
    };
    // The type and url markers are present but the title marker is missing, so the split fails and
    // the call returns false.
    EXPECT_FALSE(receiver->ReceiveDocData(QStringLiteral("ALL<!--end type-->u<!--end url-->no title marker")));
    EXPECT_TRUE(receiver->ReceiveDocData(handOver(QStringLiteral("Empty"), QString())));
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(receiver->ReceiveDocData(handOver(QStringLiteral("Cancelled"), QStringLiteral("<p>x</p>"))));
    EXPECT_EQ(shown, 1);
    // Flushes queued events, so a store that had been started would show up in the counts below.
    QApplication::processEvents();
    EXPECT_EQ(CountLiveNodes(db()), nodes);
    EXPECT_EQ(receiver->running(), 0);
}

// Shows the chooser proposing Web (which has one child) and saves a picture of it to the temp
// folder, one file per dialect (0 for SQLite, 1 otherwise). Returning false then cancels it, so
// nothing is stored.
TEST_P(Receiver, ChooserScreenshot) {
    const QString web = add(QStringLiteral("0"), QStringLiteral("Web"));
    add(web, QStringLiteral("Child"));
    open();
    openInTree(web);
    onDialog = [&](QDialog* d) {
        d->show();
        QApplication::processEvents();
        const QString path =
            QDir::tempPath() +
            QStringLiteral("/zel-collect-chooser-%1.png").arg(db().dialect() == Dialect::Sqlite ? 0 : 1);
        EXPECT_TRUE(d->grab().save(path));
        return false;
    };
    EXPECT_TRUE(receiver->ReceiveDocData(handOver(QStringLiteral("A page"), QStringLiteral("<p>x</p>"))));
}

// --- End to end: headless Chromium, the extension, the host, the socket and this window -------------

// Environment of this process for one test: restored afterwards.
class EnvScope {
public:
    // The name is remembered before it changes, so the destructor can put back what was there
    // before this scope.
    void set(const char* name, const QByteArray& value) {
        remember(name);
        qputenv(name, value);
    }
    void unset(const char* name) {
        remember(name);
        qunsetenv(name);
    }
    // Restores in reverse order, so for a name changed twice the oldest saved value wins. Example:
    // HOME starts as O, then is set to A, then to B; saved_ holds [O, A], and restoring A then O
    // leaves O.
    ~EnvScope() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            if (it->second.has_value())
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
    }

private:
    void remember(const char* name) {
        // A variable that was unset is saved as nullopt and unset again on restore, which is not
        // the same as restoring an empty value.
        saved_.push_back({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
    }
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

// A real browser with the real extension, host, library and socket, sending to the window.
class FromBrowser : public Receiver {
protected:
    // Everything a browser needs to differ by. The driver is a script run with python3; profile
    // and manifest are relative to the temporary browser home.
    struct Browser {
        const char* name;
        const char* variable; // where another executable may be named
        const char* executable;
        const char* driver;
        const char* profile;  // below the browser's home
        const char* manifest; // where the program's registration puts the host's manifest for it
    };
    // Subclasses call this from SetUp instead of Receiver::SetUp. It points the environment at a
    // temporary browser home, builds a small site there, and starts a local HTTP server for it. A
    // missing browser skips the test locally and fails it when CI is set.
    void setUpBrowser(const Browser& browser) {
        Receiver::SetUp();
        // Receiver::SetUp may skip or fail; nothing further is set up in either case.
        if (IsSkipped() || HasFatalFailure()) return;
        browser_ = browser;
        // The named variable, when set, overrides the default executable path.
        executable_ = qEnvironmentVariable(browser.variable, QString::fromLatin1(browser.executable));
        if (!QFileInfo(executable_).isExecutable()) {
            // CI installs it (scripts/install-deps.sh): there a missing browser is a failure.
            if (qEnvironmentVariableIsSet("CI")) FAIL() << "no " << browser.name << " at " << executable_.toStdString();
            GTEST_SKIP() << "no " << browser.name << " at " << executable_.toStdString();
        }
        ASSERT_TRUE(browserHome_.isValid());
        // HOME and XDG_CONFIG_HOME point into the temporary home, so both the registration's
        // manifests and the browser's profile stay there. env_ restores all four variables after
        // the test.
        env_.set("HOME", QFile::encodeName(browserHome_.path()));
        env_.set("XDG_CONFIG_HOME", QFile::encodeName(browserHome_.path() + QStringLiteral("/config")));
        env_.set("ZEL_HOME", QFile::encodeName(home_.path()));
        env_.unset("XDG_RUNTIME_DIR");
        // The site: relative, absolute and repeated pictures, a local canary, a script and an onload.
        QDir site(browserHome_.path());
        ASSERT_TRUE(site.mkpath(QStringLiteral("site/img")));
        canary_ = browserHome_.path() + QStringLiteral("/canary.txt");
        write(canary_, "canary secret");
        write(browserHome_.path() + QStringLiteral("/site/img/pic.png"),
              QByteArray("\x89PNG-one-") + QByteArray(300, 'a'));
        write(browserHome_.path() + QStringLiteral("/site/other.png"),
              QByteArray("\x89PNG-two-") + QByteArray(300, 'b'));
        http_.setWorkingDirectory(browserHome_.path() + QStringLiteral("/site"));
        // Port 0 lets the system pick a free port. -u keeps the server's output unbuffered, so the
        // line naming the port arrives at once.
        http_.start(QStringLiteral("python3"),
                    {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("0"),
                     QStringLiteral("--bind"), QStringLiteral("127.0.0.1")});
        ASSERT_TRUE(waitFor([&] { return http_.canReadLine(); }, 10000));
        const QString line = QString::fromUtf8(http_.readLine());
        const qsizetype at = line.indexOf(QStringLiteral(" port "));
        ASSERT_GE(at, 0) << line.toStdString();
        base_ = QStringLiteral("http://127.0.0.1:%1/").arg(line.mid(at + 6).section(u' ', 0, 0).toInt());
        // img/pic.png is reached four ways: once inside #sel, then as an absolute, a root-relative
        // and a relative address. other.png is reached once, and a file: address points at the
        // canary. The later checks count references against these.
        write(browserHome_.path() + QStringLiteral("/site/page.html"),
              QStringLiteral("<html><head><title>Collected page</title><script>window.pageRan = true</script></head>"
                             "<body onload=\"document.body.setAttribute('data-ran','yes')\">"
                             "<p id=\"sel\">Chosen <b>words</b> <img src=\"img/pic.png\"></p>"
                             "<img src=\"%1img/pic.png\"><img src=\"/img/pic.png\"><img src=\"other.png\">"
                             "<img src=\"%2\"></body></html>")
                  .arg(base_, QUrl::fromLocalFile(canary_).toString())
                  .toUtf8());
    }
    // The server is killed before the base teardown, so it does not outlive the test.
    void TearDown() override {
        http_.kill();
        http_.waitForFinished(3000);
        Receiver::TearDown();
    }
    // ASSERT_TRUE here only leaves this helper; the caller carries on, and its later checks fail
    // instead.
    static void write(const QString& path, const QByteArray& data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // Sends the page (or the selection of #sel) from the browser; the driver's report.
    QJsonObject send(const char* mode) {
        QProcess driver;
        driver.start(QStringLiteral("python3"),
                     {QString::fromLatin1(browser_.driver), executable_, QStringLiteral(ZEL_EXTENSION_DIR),
                      browserHome_.path() + u'/' + QString::fromLatin1(browser_.profile),
                      base_ + QStringLiteral("page.html"), QString::fromLatin1(mode), QStringLiteral("sel")});
        // The window goes on serving its socket while the browser runs.
        waitFor([&] { return driver.state() == QProcess::NotRunning; }, 120000);
        const QByteArray out = driver.readAllStandardOutput();
        const QJsonObject report = QJsonDocument::fromJson(out).object();
        EXPECT_FALSE(report.contains(QStringLiteral("failure"))) << out.toStdString();
        return report;
    }
    QString content(const QString& id) {
        return DecodeStoredContent(db().scalar(QStringLiteral("select content from info where id=:id"),
                                               {{QStringLiteral(":id"), id.toLongLong()}})
                                       .toByteArray());
    }

    // The shared body, run unchanged by the Chromium and the Firefox fixtures.
    void selectionAndPageReachTheKnowledgeBase();

    QTemporaryDir browserHome_;
    EnvScope env_;
    QProcess http_;
    Browser browser_{};
    QString executable_, base_, canary_;
};

class FromChromium : public FromBrowser {
protected:
    void SetUp() override {
        setUpBrowser({"Chromium", "ZEL_CHROMIUM", "/usr/bin/chromium", ZEL_CHROMIUM_DRIVER, "config/chromium",
                      "config/chromium/NativeMessagingHosts/org.zel.collect.json"});
    }
};

// Firefox takes the extension as a temporary add-on over WebDriver BiDi.
class FromFirefox : public FromBrowser {
protected:
    void SetUp() override {
        setUpBrowser({"Firefox", "ZEL_FIREFOX", "/usr/bin/firefox-esr", ZEL_FIREFOX_DRIVER, "firefox-profile",
                      ".mozilla/native-messaging-hosts/org.zel.collect.json"});
    }
};

// Registers the host, listens on home_ as a running program would, then has the browser send the
// selection and then the whole page. Afterwards the listener is dropped, and a third send must
// report that the program is not running.
void FromBrowser::selectionAndPageReachTheKnowledgeBase() {
    // The program's start registers the host for this user's browsers.
    ASSERT_EQ(RegisterCollector(CollectorLibraryCandidates(QFileInfo(QStringLiteral(ZEL_SHEAFER)).absolutePath())),
              CollectorRegistration::Registered);
    ASSERT_TRUE(QFileInfo::exists(browserHome_.path() + u'/' + QString::fromLatin1(browser_.manifest)));
    const QString web = add(QStringLiteral("0"), QStringLiteral("Web"));
    open();
    openInTree(web);
    // Created on home_, the folder ZEL_HOME names, so the host the browser starts finds this
    // listener.
    auto instance = std::make_unique<SingleInstance>(home_.path());
    ASSERT_TRUE(instance->listen());
    int restores = 0;
    QObject::connect(instance.get(), &SingleInstance::restoreRequested, [&] { ++restores; });
    QObject::connect(instance.get(), &SingleInstance::handOverReceived,
                     [this](const QString& text, bool* taken) { *taken = receiver->ReceiveDocData(text); });
    answer([](TfrmSelectNode&) {});

    QJsonObject report = send("selection");
    EXPECT_EQ(report.value(QStringLiteral("reply")).toObject().value(QStringLiteral("result")).toString(),
              QStringLiteral("ok"))
        << QJsonDocument(report).toJson().toStdString();
    ASSERT_TRUE(waitFor([&] { return stored.size() + failed.size() == 1; }));
    ASSERT_EQ(stored.size(), 1) << failed.join(u' ').toStdString();
    // The host asks for a restore along with the hand-over, so the selection step yields exactly
    // one.
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(seen.name, QStringLiteral("Collected page"));
    QString html = content(stored[0]);
    EXPECT_TRUE(html.contains(QStringLiteral("Chosen <b>words</b>"))) << html.toStdString();
    // Only the picture inside #sel is part of the selection, hence one attachment.
    EXPECT_EQ(FillAttachmentList(db(), stored[0]).size(), 1);

    report = send("page");
    EXPECT_EQ(report.value(QStringLiteral("reply")).toObject().value(QStringLiteral("result")).toString(),
              QStringLiteral("ok"));
    ASSERT_TRUE(waitFor([&] { return stored.size() + failed.size() == 2; }));
    ASSERT_EQ(stored.size(), 2) << failed.join(u' ').toStdString();
    html = content(stored[1]);
    // One picture three ways, another once: two attachments; the canary stays an address, unread.
    const QList<AttachmentItem> files = FillAttachmentList(db(), stored[1]);
    EXPECT_EQ(files.size(), 2);
    // Each attachment is referenced by kCidPrefix and its id. pic.png must be referenced three
    // times (its three addresses outside #sel), other.png once.
    for (const AttachmentItem& f : files)
        EXPECT_EQ(html.count(QString::fromUtf16(kCidPrefix) + QString::number(f.id)),
                  f.fileName == QStringLiteral("pic.png") ? 3 : 1)
            << f.fileName.toStdString() << "\n"
            << html.toStdString();
    EXPECT_TRUE(html.contains(QUrl::fromLocalFile(canary_).toString()));
    EXPECT_FALSE(html.contains(QStringLiteral("<script"), Qt::CaseInsensitive)) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("onload"), Qt::CaseInsensitive));
    // The same title under the same parent gets a distinct caption. left(15) is exactly "Collected
    // page_".
    EXPECT_EQ(GetNodeCaption(db(), stored[1]).left(15), QStringLiteral("Collected page_"));

    // The program goes: the page says it is not running.
    instance.reset();
    report = send("page");
    EXPECT_EQ(report.value(QStringLiteral("reply")).toObject().value(QStringLiteral("result")).toString(),
              QStringLiteral("notRunning"));
    EXPECT_FALSE(report.value(QStringLiteral("notice")).toString().isEmpty());
    EXPECT_EQ(stored.size(), 2);
}

TEST_P(FromChromium, SelectionAndPageReachTheKnowledgeBase) {
    selectionAndPageReachTheKnowledgeBase();
}

TEST_P(FromFirefox, SelectionAndPageReachTheKnowledgeBase) {
    selectionAndPageReachTheKnowledgeBase();
}

} // namespace

ZEL_INSTANTIATE_DB_TEST(Receiver);
ZEL_INSTANTIATE_DB_TEST(FromChromium);
ZEL_INSTANTIATE_DB_TEST(FromFirefox);

} // namespace zel::test
