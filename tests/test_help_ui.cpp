// The help window from the main window's Help commands and the welcome window's first link: pages of
// the compiled manual in a web view, its links followed by a real click, and a missing help file.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include "base/Resources.h"
#include "base/Strings.h"
#include "base/TcnResourceManager.h"
#include "shell/ui/TFrmHelp.h"
#include "shell/ui/TFrmMain.h"
#include "shell/ui/TFrmWelcome.h"
#include "support/MainWindowTest.h"
#include "support/TestKb.h"

namespace zel::test {
namespace {

class HelpInFrame : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(program_.isValid());
        qputenv("ZEL_CHM_EXTRACT", QByteArrayLiteral(ZEL_CHM_EXTRACT));
        openFrame();
        // The window's resources stay where they are; the help file is looked for in its own folder.
        setProgramDirectory(program_.path());
    }
    void TearDown() override {
        delete TFrmHelp::current();
        setProgramDirectory(QString());
        qunsetenv("ZEL_CHM_EXTRACT");
        MainWindowTest::TearDown();
    }
    // Waits until the help window shows path (decoded, as the scheme serves it) with the title given.
    void expectShown(TFrmHelp* help, const QString& path, const QString& title) {
        ASSERT_TRUE(help);
        EXPECT_TRUE(waitFor([&] { return help->view()->url().path() == path && help->view()->title() == title; }))
            << help->view()->url().toString().toStdString() << " / " << help->view()->title().toStdString();
    }
    // Whether the page shown comes to hold text.
    bool showsText(TFrmHelp* help, const QString& text) {
        return help && waitFor([&] { return plainText(help->view()->page()).contains(text); }, 10000);
    }
    // The middle of the first link whose target contains part, in view coordinates.
    QPoint linkCentre(QWebEngineView* view, const QString& part) {
        QVariant answer;
        bool done = false;
        view->page()->runJavaScript(
            QStringLiteral("(function(){var a=[...document.querySelectorAll('a')].find(e=>e.getAttribute('href')"
                           ".indexOf('%1')>=0); if(!a) return null; var r=a.getBoundingClientRect();"
                           "return [r.left+r.width/2, r.top+r.height/2];})()")
                .arg(part),
            QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
                answer = v;
                done = true;
            });
        EXPECT_TRUE(waitFor([&] { return done; }));
        const QVariantList xy = answer.toList();
        if (xy.size() != 2) return {};
        return QPoint(int(xy[0].toDouble()), int(xy[1].toDouble()));
    }
    QTemporaryDir program_;
};

TEST_P(HelpInFrame, CommandsAndWelcomeLinkShowTheManualAndItsLinksWork) {
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(ZEL_BUILD_DIR "/zelen.chm"), program_.filePath(QStringLiteral("zelen.chm"))));
    command("btnHelpIndex")->trigger();
    TFrmHelp* help = TFrmHelp::current();
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->parentWidget(), nullptr);
    expectShown(help, QStringLiteral("/Welcom.htm"), QStringLiteral("Welcome"));
    EXPECT_TRUE(showsText(help, QStringLiteral("Knowledge bases")));
    EXPECT_EQ(help->windowTitle(), GetString(48850));

    // A real click on a link inside the page.
    help->resize(800, 600);
    QWidget* surface = help->view()->focusProxy();
    ASSERT_TRUE(surface);
    const QPoint at = linkCentre(help->view(), QStringLiteral("Tree.htm"));
    ASSERT_FALSE(at.isNull());
    QTest::mouseClick(surface, Qt::LeftButton, {}, at);
    expectShown(help, QStringLiteral("/manual/Tree.htm"), QStringLiteral("The tree"));
    EXPECT_TRUE(showsText(help, QStringLiteral("recycle bin")));
    QTest::qWait(300); // the picture below is for looking at; the checks above waited for the page
    help->grab().save(QDir::temp().filePath(QStringLiteral("zel-help-window.png")));
    // Back and the page's relative link upwards.
    help->view()->pageAction(QWebEnginePage::Back)->trigger();
    expectShown(help, QStringLiteral("/Welcom.htm"), QStringLiteral("Welcome"));

    // "How TO ..." and the welcome window's first link open the first steps in the same window.
    command("btnHowtoStart")->trigger();
    EXPECT_EQ(TFrmHelp::current(), help);
    expectShown(help, QStringLiteral("/manual/How to.htm"), QStringLiteral("First start"));
    help->view()->pageAction(QWebEnginePage::Back)->trigger();
    expectShown(help, QStringLiteral("/Welcom.htm"), QStringLiteral("Welcome"));
    // The fixture opens its session without the window's login, which leaves this command disabled.
    command("btnshowWelcome")->setEnabled(true);
    command("btnshowWelcome")->trigger();
    TFrmWelcome* welcome = frame->welcomeWindow();
    ASSERT_TRUE(welcome);
    auto* first = welcome->findChild<QPushButton*>(QStringLiteral("lblLink0"));
    ASSERT_TRUE(first);
    first->click();
    expectShown(help, QStringLiteral("/manual/How to.htm"), QStringLiteral("First start"));
    welcome->close();

    // Only pages of the help file load: a local file is refused.
    QFile secret(program_.filePath(QStringLiteral("secret.html")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("<p>SECRET-CANARY</p>");
    secret.close();
    int finished = 0;
    bool loaded = true;
    QObject::connect(help->view(), &QWebEngineView::loadFinished, help, [&](bool ok) {
        ++finished;
        loaded = ok;
    });
    help->view()->load(QUrl::fromLocalFile(secret.fileName()));
    ASSERT_TRUE(waitFor([&] { return finished > 0; }));
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(plainText(help->view()->page()).contains(QStringLiteral("SECRET-CANARY")));
    EXPECT_TRUE(informed.empty());
}

TEST_P(HelpInFrame, MissingHelpFileIsReportedAndOpensNoWindow) {
    // The message box is real: read and closed once it shows.
    QString said;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            said = box->text();
            box->accept();
        }
    });
    closer.start(50);
    command("btnHelpIndex")->trigger();
    closer.stop();
    EXPECT_EQ(TFrmHelp::current(), nullptr);
    EXPECT_TRUE(said.startsWith(GetString(48851).section(QStringLiteral("%s"), 0, 0))) << said.toStdString();
    EXPECT_TRUE(said.contains(program_.filePath(QStringLiteral("zelen.chm")))) << said.toStdString();
}

// The language's own help file: after a switch to German the window shows the German manual's index.
TEST_P(HelpInFrame, LanguageSwitchShowsThatLanguagesManual) {
    for (const char* name : {"zelen.chm", "zelde.chm"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZEL_BUILD_DIR "/") + QLatin1String(name),
                                program_.filePath(QLatin1String(name))));
    command("btnHelpIndex")->trigger();
    expectShown(TFrmHelp::current(), QStringLiteral("/Welcom.htm"), QStringLiteral("Welcome"));
    const QString languages = QStringLiteral(ZEL_SOURCE_DIR "/resources/language/");
    ASSERT_TRUE(ResourceManager().LoadLanguage(languages + QStringLiteral("german.lng")));
    command("btnHelpIndex")->trigger();
    expectShown(TFrmHelp::current(), QStringLiteral("/Willkommen.htm"), QStringLiteral("Willkommen"));
    EXPECT_TRUE(showsText(TFrmHelp::current(), QStringLiteral("Wissensdatenbank")));
    ResourceManager().LoadLanguage(languages + QStringLiteral("english.lng"));
}

ZEL_INSTANTIATE_DB_TEST(HelpInFrame);

} // namespace
} // namespace zel::test
