// The application shell with its real widgets under the offscreen platform, on real knowledge bases:
// first start, remembered login, login failures, language change, the second instance, the dialogs.
#include <gtest/gtest.h>

#include "base/Resources.h"
#include "base/RuntimeSettings.h"
#include "base/Strings.h"
#include "base/TcnResourceManager.h"
#include "mail/MailAccounts.h"
#include "platform/Paths.h"
#include "shell/SingleInstance.h"
#include "shell/ui/Commands.h"
#include "shell/ui/TBookmarkPage.h"
#include "shell/ui/TFrmBaseProperty.h"
#include "shell/ui/TFrmDataLink.h"
#include "shell/ui/TFrmFirstRun.h"
#include "shell/ui/TFrmLogin.h"
#include "shell/ui/TFrmMain.h"
#include "shell/ui/TFrmSetDataBase.h"
#include "shell/ui/TFrmUser.h"
#include "shell/ui/TFrmWelcome.h"
#include "shell/ui/TfrmPassword.h"
#include "shell/ui/TfrmUserSet.h"
#include "store/KnowledgeBase.h"
#include "store/Nodes.h"
#include "store/PasswordHash.h"
#include "store/Schema.h"
#include "store/Users.h"
#include "support/TestKb.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <csignal>
#include <functional>
#include <unistd.h>

using namespace zel;

namespace {

// Polls done until it holds or more than ms milliseconds have passed, running the event loop for
// up to 20 ms and sleeping 5 ms per round, so timers, queued calls and dialogs keep working while
// a test waits. A condition that already holds returns true at once; waitUntil([]{ return false;
// }, 400) is a plain pause that keeps events flowing.
bool waitUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Answers whatever modal window comes up: message boxes are recorded and answered (Yes or No), other
// dialogs go to onDialog.
class ModalDriver {
public:
    // The timer fires every 15 ms, also inside the nested event loop of a modal exec(), so a
    // dialog that blocks the calling code is still answered.
    ModalDriver() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(15);
    }
    // The text of each message box in the order they came up.
    QStringList messages;
    // Chooses the button pressed on a box with more than one button: a Yes or Accept role when
    // true, any other role when false.
    bool answerYes = true;
    // Called with a modal widget that is not a message box; it is called again on each later poll
    // while that widget stays the active modal one.
    std::function<void(QWidget*)> onDialog;

private:
    void poll() {
        // Every branch below assumes a single active modal widget; a message box opened over a
        // dialog is answered first, and the dialog is handed to onDialog again once it is on top.
        QWidget* w = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            // The box may still be the active modal widget on the next poll after its button was
            // clicked, so a property on the box marks it and keeps it from being recorded twice.
            if (box->property("zelAnswered").toBool()) return;
            box->setProperty("zelAnswered", true);
            messages << box->text();
            for (QAbstractButton* b : box->buttons()) {
                const auto role = box->buttonRole(b);
                // An Ok button carries the Accept role, so with answerYes false on an Ok/Cancel
                // box the Cancel button is clicked; a box with one button has that button clicked
                // whatever answerYes says.
                const bool yes = role == QMessageBox::YesRole || role == QMessageBox::AcceptRole;
                if (yes == answerYes || box->buttons().size() == 1) {
                    b->click();
                    return;
                }
            }
            return;
        }
        // The handler may open a message box of its own: it runs outside this timer's slot, which
        // cannot fire again while it is still running.
        if (w && onDialog && !busy_) {
            // busy_ holds until the queued call has run, so no second call for the same dialog is
            // queued meanwhile.
            busy_ = true;
            // w is the context object of the single shot, so if the dialog is destroyed before the
            // call runs, Qt drops the call; the handler still runs only if w is the active modal
            // widget at that moment.
            QTimer::singleShot(0, w, [this, w] {
                if (onDialog && QApplication::activeModalWidget() == w) onDialog(w);
                busy_ = false;
            });
        }
    }
    QTimer timer_;
    bool busy_ = false;
};

// Finds a descendant by object name; when none exists it records a non-fatal failure naming it and
// returns null, which setText skips but a caller that dereferences the result does not.
template <typename T> T* child(QWidget* parent, const char* name) {
    T* w = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

void setText(QWidget* parent, const char* name, const QString& text) {
    if (auto* e = child<QLineEdit>(parent, name)) e->setText(text);
}

// Every control a screen reader meets has a name.
void expectAccessible(QWidget* root) {
    // Only widgets visible to root are checked, since hidden pages of a dialog are not reached by
    // a screen reader.
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root)) continue;
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QComboBox*>(w) || qobject_cast<QTabWidget*>(w) ||
                             qobject_cast<QTreeWidget*>(w);
        // Tool buttons, the editors inside combo boxes and the line edit inside each spin box are
        // skipped; the remaining buttons, line edits, combo boxes, tab widgets and trees must
        // carry a name.
        if (!control || w->inherits("QToolButton") || w->parent()->inherits("QComboBox") ||
            w->objectName() == QStringLiteral("qt_spinbox_lineedit"))
            continue;
        // The failure message names the root, the widget's class and its object name, so the
        // control without a name can be found.
        EXPECT_FALSE(w->accessibleName().isEmpty())
            << root->objectName().toStdString() << ": " << w->metaObject()->className() << " "
            << w->objectName().toStdString();
    }
}

class ShellGuiTest : public ::testing::Test {
protected:
    // Settings, current user, language strings, the shared database connection and the catalogue
    // are process-wide, so each is reset, and the catalogue is reloaded from the new, empty home.
    void SetUp() override {
        setHomeFolder(home_.path());
        RuntimeSettings() = TRuntimeReg{};
        CurrentUser() = TuserReg{};
        SetLanguageStrings({});
        MainData().acGlint.close();
        MainData().catalogue = Catalogue{};
        MainData().loadCatalogue();
    }
    // The shared connection is closed before the home folder goes away, and the style sheet is
    // cleared because choosing a skin sets it on the whole application.
    void TearDown() override {
        MainData().acGlint.close();
        SetLanguageStrings({});
        qApp->setStyleSheet(QString());
        setHomeFolder(QString());
    }
    QString homePath(const QString& rel) const { return home_.path() + u'/' + rel; }
    // The default knowledge base with the administrator's password, listed in the catalogue.
    void makeDefaultKnowledgeBase(const QString& password) {
        // Creates the default knowledge base with administrator code "admin" and lists it in the
        // shared catalogue; the tests expect its name to be GetString(40406).
        ASSERT_TRUE(CreateDefaultKnowledgeBase(MainData().catalogue, QStringLiteral("admin"), password));
    }
    QTemporaryDir home_;
};

TEST_F(ShellGuiTest, FirstStartRunsTheWizardAndOpensTheDefaultKnowledgeBase) {
    LoadSettings();
    // An empty catalogue is what makes the start run the first-run wizard.
    ASSERT_TRUE(MainData().catalogue.entries().isEmpty());
    ModalDriver driver;
    QStringList dialogs;
    // Each wizard call presses Next once and records the step it was on; any other dialog is
    // recorded by class name and closed, so an unexpected dialog shows up in the list below.
    driver.onDialog = [&](QWidget* d) {
        if (auto* wizard = qobject_cast<TFrmFirstRun*>(d)) {
            dialogs << QString::number(wizard->step());
            wizard->btnNextClick(); // welcome, intro, administrator ("admin", empty), mail (empty), finish
        } else {
            dialogs << QString::fromLatin1(d->metaObject()->className());
            d->close();
        }
    };
    {
        TFrmMain w;
        // Without this the window would ask before closing; the exit test shows that question.
        w.setConfirmExit(false);
        w.showAtStart();
        // On timeout the dialogs seen so far are printed, which tells at which step the start
        // stopped.
        ASSERT_TRUE(waitUntil([&] { return w.sessionOpen(); })) << dialogs.join(u',').toStdString();
        // Five Next presses on steps 0 to 4 with the wizard's defaults are the whole first start.
        EXPECT_EQ(dialogs, (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                                        QStringLiteral("3"), QStringLiteral("4")}));
        EXPECT_TRUE(driver.messages.isEmpty()) << driver.messages.join(u'|').toStdString();
        EXPECT_TRUE(QFile::exists(homePath(QStringLiteral("data/DefaultKM.skm"))));
        ASSERT_EQ(MainData().catalogue.entries().size(), 1);
        EXPECT_EQ(MainData().catalogue.entries()[0].nameText(), GetString(40406));
        EXPECT_EQ(w.catalogueName(), GetString(40406));
        EXPECT_EQ(CurrentUser().code, QStringLiteral("admin"));
        // The wizard's administrator is expected with sort order 6.
        EXPECT_EQ(CurrentUser().sortOrder, 6);
        EXPECT_TRUE(RuntimeSettings().rememberLogin);
        EXPECT_TRUE(w.windowState() & Qt::WindowMaximized); // no saved size yet
        EXPECT_FALSE(w.propertyPanelShown());               // reading stopped at the missing "1003"
        EXPECT_EQ(w.treeCaption()->text(), u' ' + GetString(40406));
        // The fifth status panel reads the caption of 40306, a colon and the user's name.
        EXPECT_EQ(w.statusPanel(4)->text(), GetString(40306) + u':' + CurrentUser().name);
        EXPECT_TRUE(w.command(QStringLiteral("btnUser"))->isEnabled());
        EXPECT_FALSE(w.command(QStringLiteral("btnChild"))->isEnabled()); // the tree's, not bound here
        // 0x0077 covers the read, write and execute bits of group and others in
        // QFileDevice::Permissions, so none of them may be set on the settings file.
        EXPECT_EQ(QFile::permissions(settingsFilePath()) & 0x0077, QFileDevice::Permissions());
        expectAccessible(&w);
        // The block ends here so the window is also destroyed; the tool bar layout file is only
        // expected after that.
        w.close();
    }
    EXPECT_TRUE(QFile::exists(ToolBarLayoutPath()));

    // The next start logs in with the remembered login, without any dialog.
    RuntimeSettings() = TRuntimeReg{};
    LoadSettings();
    EXPECT_TRUE(RuntimeSettings().rememberLogin);
    EXPECT_EQ(RuntimeSettings().userCode, QStringLiteral("admin"));
    EXPECT_EQ(RuntimeSettings().catalogueName, GetString(40406));
    // The first window's session left the shared connection open; closing it makes the second
    // start open the knowledge base itself.
    MainData().acGlint.close();
    dialogs.clear();
    // The driver and its onDialog are still running, so any dialog at this start would be recorded
    // in dialogs.
    TFrmMain again;
    again.setConfirmExit(false);
    again.showAtStart();
    ASSERT_TRUE(waitUntil([&] { return again.sessionOpen(); }));
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(u',').toStdString();
    EXPECT_TRUE(again.windowState() & Qt::WindowMaximized); // left maximised
    again.close();
}

// The wizard's mail step becomes a stored account of the administrator with its own inbox folder.
TEST_F(ShellGuiTest, FirstRunMailStepStoresItsAccount) {
    LoadSettings();
    ModalDriver driver;
    // Next is pressed on every step; the mail fields are filled only on the mail step, so the
    // other steps keep their defaults.
    driver.onDialog = [&](QWidget* d) {
        auto* wizard = qobject_cast<TFrmFirstRun*>(d);
        if (!wizard) {
            d->close();
            return;
        }
        if (wizard->step() == TFrmFirstRun::MailAccount) {
            setText(wizard, "edtDisplayName", QStringLiteral("Home"));
            setText(wizard, "edtAddress", QStringLiteral("me@example.org"));
            setText(wizard, "edtPop3Server", QStringLiteral("pop.example.org"));
            setText(wizard, "edtAccount", QStringLiteral("me"));
            setText(wizard, "edtSmtpServer", QStringLiteral("smtp.example.org"));
        }
        wizard->btnNextClick();
    };
    TFrmMain w;
    w.setConfirmExit(false);
    QString added;
    // The signal carries the id of the new inbox folder, which is what the wait below looks for.
    QObject::connect(&w, &TFrmMain::mailAccountAdded, [&](const QString& folder) { added = folder; });
    w.showAtStart();
    ASSERT_TRUE(waitUntil([&] { return !added.isEmpty(); }));
    EXPECT_TRUE(driver.messages.isEmpty()) << driver.messages.join(u'|').toStdString();
    // The account is read back from the knowledge base by its display name and the administrator's
    // code.
    const TMailReg a = LoadAccount(w.database(), QStringLiteral("Home"), QStringLiteral("admin"));
    ASSERT_FALSE(a.isEmpty());
    EXPECT_EQ(a.mailAddress, QStringLiteral("me@example.org"));
    EXPECT_EQ(a.smtp, QStringLiteral("smtp.example.org"));
    EXPECT_EQ(a.popAccount, QStringLiteral("me"));
    EXPECT_FALSE(a.rememberPassword); // no password was typed
    EXPECT_EQ(a.incomingId, added);
    // The inbox caption is "Inbox of " followed by the account's display name.
    EXPECT_EQ(GetNodeCaption(w.database(), added), QStringLiteral("Inbox of Home"));
    EXPECT_TRUE(IsInboxNode(w.database(), added));
    w.close();
}

TEST_F(ShellGuiTest, RememberedLoginOfAMovedFileFallsBackToTheLoginDialog) {
    // A knowledge base with password "pw" and a remembered login of admin/pw that matches it.
    makeDefaultKnowledgeBase(QStringLiteral("pw"));
    TRuntimeReg& reg = RuntimeSettings();
    reg.catalogueName = GetString(40406);
    reg.userCode = QStringLiteral("admin");
    reg.password = QStringLiteral("pw");
    reg.rememberLogin = true;
    // Renaming the data folder leaves the catalogue entry pointing at a file that no longer
    // exists, so the remembered login cannot open it.
    ASSERT_TRUE(QDir().rename(homePath(QStringLiteral("data")), homePath(QStringLiteral("moved"))));
    ModalDriver driver;
    QString prefilledName, prefilledUser, prefilledPassword;
    bool sawLogin = false;
    // Records what the login dialog was prefilled with and cancels it; other dialogs are left
    // alone.
    driver.onDialog = [&](QWidget* d) {
        auto* login = qobject_cast<TFrmLogin*>(d);
        if (!login) return;
        sawLogin = true;
        prefilledName = child<QLineEdit>(login, "edtDataBase")->text();
        prefilledUser = child<QLineEdit>(login, "edtUser")->text();
        prefilledPassword = child<QLineEdit>(login, "edtPassword")->text();
        login->reject();
    };
    TFrmMain w;
    w.setConfirmExit(false);
    w.showAtStart();
    ASSERT_TRUE(waitUntil([&] { return sawLogin; }));
    // Falling back to the login dialog must not show a message box first.
    EXPECT_TRUE(driver.messages.isEmpty()) << driver.messages.join(u'|').toStdString();
    EXPECT_EQ(prefilledName, GetString(40406));
    EXPECT_EQ(prefilledUser, QStringLiteral("admin"));
    EXPECT_EQ(prefilledPassword, QStringLiteral("pw"));
    // The dialog may still be on screen after reject(), so the state is checked once no modal
    // widget is left.
    waitUntil([] { return QApplication::activeModalWidget() == nullptr; });
    EXPECT_FALSE(w.sessionOpen());
    EXPECT_EQ(w.treeCaption()->text(), GetString(40307));
    // With no session, btnUser is disabled.
    EXPECT_FALSE(w.command(QStringLiteral("btnUser"))->isEnabled());
    w.close();
}

TEST_F(ShellGuiTest, ThreeWrongPasswordsCloseTheLoginDialog) {
    makeDefaultKnowledgeBase(QStringLiteral("secret"));
    // No login is remembered, so runLoginDialog shows the dialog.
    RuntimeSettings().catalogueName = GetString(40406);
    RuntimeSettings().userCode = QStringLiteral("admin");
    ModalDriver driver;
    int attempts = 0;
    driver.onDialog = [&](QWidget* d) {
        auto* login = qobject_cast<TFrmLogin*>(d);
        if (!login) return;
        // The stored password is "secret", so "Secret" fails; each failure shows one message box
        // before the dialog comes back.
        child<QLineEdit>(login, "edtPassword")->setText(QStringLiteral("Secret")); // letter case counts
        ++attempts;
        login->btnOKClick();
    };
    TFrmMain w;
    w.setConfirmExit(false);
    // runLoginDialog returns false after the third failure, without a fourth dialog.
    EXPECT_FALSE(w.runLoginDialog());
    EXPECT_EQ(attempts, 3);
    ASSERT_EQ(driver.messages.size(), 3);
    for (const QString& m : driver.messages)
        EXPECT_EQ(m, QStringLiteral("admin") + GetString(40407));
    EXPECT_FALSE(w.sessionOpen());

    // The right password opens the session.
    driver.onDialog = [&](QWidget* d) {
        if (auto* login = qobject_cast<TFrmLogin*>(d)) {
            child<QLineEdit>(login, "edtPassword")->setText(QStringLiteral("secret"));
            login->btnOKClick();
        }
    };
    EXPECT_TRUE(w.runLoginDialog());
    EXPECT_TRUE(w.sessionOpen());
    EXPECT_EQ(CurrentUser().code, QStringLiteral("admin"));
    w.close();
}

TEST_F(ShellGuiTest, LanguageChangeRelabelsTheMainWindow) {
    TFrmMain w;
    w.setConfirmExit(false);
    // Language files are listed as full paths; changeLanguage takes a position in this list, so
    // the two positions are looked up by path.
    const QStringList files = ResourceManager().languageFiles();
    // indexOf returns a qsizetype; -1 when the file is missing, which the ASSERT below catches.
    const int german = int(files.indexOf(QDir(programDirectory()).filePath(QStringLiteral("language/german.lng"))));
    const int english = int(files.indexOf(QDir(programDirectory()).filePath(QStringLiteral("language/english.lng"))));
    ASSERT_GE(german, 0) << files.join(u',').toStdString();
    ASSERT_GE(english, 0);
    EXPECT_EQ(w.command(QStringLiteral("btnSave"))->text(), QStringLiteral("&Save"));
    w.changeLanguage(german);
    EXPECT_EQ(RuntimeSettings().language, QStringLiteral("german.lng"));
    EXPECT_EQ(w.command(QStringLiteral("btnSave"))->text(), QStringLiteral("&Speichern"));
    EXPECT_EQ(w.menu(QStringLiteral("siFile"))->title(), QStringLiteral("&Datei"));
    // The menu's accessible name is its title without the '&' that marks the keyboard shortcut.
    EXPECT_EQ(w.menu(QStringLiteral("siFile"))->accessibleName(), QStringLiteral("Datei"));
    EXPECT_EQ(w.indexTabs()->tabText(0), QStringLiteral("Inhalt"));
    EXPECT_EQ(w.documentTabs()->tabText(4), QStringLiteral("Suchergebnis"));
    EXPECT_EQ(w.propertyTabs()->tabText(2), QStringLiteral("Anhänge"));
    EXPECT_EQ(w.toolBar(2)->windowTitle(), QStringLiteral("Navigation"));
    EXPECT_EQ(w.formatBox(QStringLiteral("cbFontName"))->accessibleName(), QStringLiteral("Schriftart"));
    EXPECT_EQ(w.treeCaption()->text(), QStringLiteral("Keine Wissensdatenbank geöffnet"));
    // Every command takes its caption from the language in force.
    for (const CommandDef& def : CommandTable()) {
        QAction* a = w.command(QString::fromUtf16(def.name));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), GetString(def.captionIdent)) << a->objectName().toStdString();
        EXPECT_FALSE(a->text().isEmpty()) << a->objectName().toStdString();
    }
    // The language menu's actions are in the same order as languageFiles(), so the German position
    // selects the checked action.
    EXPECT_TRUE(w.languageGroup()->actions().at(german)->isChecked());
    w.changeLanguage(english);
    EXPECT_EQ(w.command(QStringLiteral("btnSave"))->text(), QStringLiteral("&Save"));
    EXPECT_EQ(w.menu(QStringLiteral("siFile"))->title(), QStringLiteral("&File"));
}

TEST_F(ShellGuiTest, MalformedLanguageFileLeavesEnglishAndTellsOnce) {
    QTemporaryDir resources;
    const QString language = resources.path() + QStringLiteral("/broken.lng");
    QFile f(language);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A header line, a valid line, a line whose ident is not a number, and another valid line.
    f.write("ident\tcaption\r\n40022\tSichern\r\nnot a number\tx\r\n40024\tDrucken\r\n");
    f.close();
    // LoadLanguage reports the bad line by returning false; the ident read before it stays in
    // force.
    EXPECT_FALSE(ResourceManager().LoadLanguage(language));
    TFrmMain w;
    w.setConfirmExit(false);
    // The message box is not modal, so the start goes on while it is shown; the test expects its
    // text to contain the file path.
    QWidget* box = w.reportLanguageProblem(language);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal()); // the start goes on
    EXPECT_TRUE(static_cast<QMessageBox*>(box)->text().contains(language));
    EXPECT_EQ(w.command(QStringLiteral("btnSave"))->text(), QStringLiteral("Sichern")); // read before the bad line
    // btnPrint keeps its built-in caption although the file has a line after the bad one.
    EXPECT_EQ(w.command(QStringLiteral("btnPrint"))->text(), QStringLiteral("&Print")); // built-in
}

TEST_F(ShellGuiTest, GeometryRulesAndSkinMenu) {
    TRuntimeReg& reg = RuntimeSettings();
    // A width of 15 is too narrow, so the window starts maximised; left, top and height are still
    // kept as its normal bounds.
    reg.width = 15; // too narrow: maximised, the bounds still applied (the height is above 20)
    reg.height = 600;
    reg.left = 30;
    reg.top = 40;
    // "<CancelSkin>" stands for a removed skin, so no style sheet is applied at start.
    reg.skinFile = QStringLiteral("<CancelSkin>");
    TFrmMain w;
    w.setConfirmExit(false);
    w.showAtStart();
    EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(qApp->styleSheet().isEmpty()); // a removed skin stays removed
    // The skin menu lists the shipped skins; choosing one applies it and remembers its path.
    QStringList skins;
    for (QAction* a : w.skinGroup()->actions())
        skins << a->text();
    EXPECT_TRUE(skins.contains(QStringLiteral("xp_blue.xskn")));
    EXPECT_TRUE(skins.contains(QStringLiteral("dark.xskn")));
    for (QAction* a : w.skinGroup()->actions())
        if (a->text() == QStringLiteral("dark.xskn")) a->trigger();
    EXPECT_EQ(reg.skinFile, programDirectory() + QStringLiteral("skins/dark.xskn"));
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    // Removing the skin clears the application's style sheet and stores the removed-skin marker
    // again.
    w.command(QStringLiteral("btnRemoveSkin"))->trigger();
    EXPECT_EQ(reg.skinFile, QStringLiteral("<CancelSkin>"));
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    // Hidden tool bars are saved as hidden and come back hidden.
    w.command(QStringLiteral("btnFormattb"))->trigger();
    EXPECT_FALSE(w.toolBar(1)->isVisibleTo(&w));
    // Showing the property panel is stored in the settings at once, not only on close.
    w.setPropertyPanelShown(true);
    EXPECT_TRUE(reg.showProperty);
    w.close();
    EXPECT_TRUE(QFile::exists(ToolBarLayoutPath()));
    // Saved back: maximised, with the normal bounds it was given.
    EXPECT_EQ(reg.windowState, 1);
    EXPECT_EQ(reg.top, 40);
    EXPECT_EQ(reg.left, 30);
    EXPECT_EQ(reg.height, 600);
}

TEST_F(ShellGuiTest, SecondInstanceRaisesTheFirstAndExits) {
    // The first instance listens on the name derived from this home folder, so a second process
    // given the same --home finds it.
    SingleInstance first(homeFolder());
    ASSERT_TRUE(first.listen());
    TFrmMain w;
    w.setConfirmExit(false);
    // A restore request from the second process is passed to WMRestApp, which the test expects to
    // un-minimise the window.
    QObject::connect(&first, &SingleInstance::restoreRequested, &w, &TFrmMain::WMRestApp);
    // Only the frame is under test: the first-run wizard that the login timer brings is closed.
    ModalDriver driver;
    driver.onDialog = [](QWidget* d) { d->close(); };
    w.show();
    // Minimised first, so the window no longer being minimised at the end shows the request
    // reached it.
    w.showMinimized();
    ASSERT_TRUE(waitUntil([&] { return w.isMinimized(); }, 5000));
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child process needs no display under the offscreen platform.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(ZEL_PATH), {QStringLiteral("--home"), home_.path()});
    ASSERT_TRUE(second.waitForStarted());
    // The second process is expected to end by itself within a minute.
    ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The second process reports "already running" on standard error and still exits with code 0.
    EXPECT_TRUE(second.readAllStandardError().contains("already running"));
    EXPECT_FALSE(w.isMinimized());
    w.close();
}

// Another local user who listens first on a name the program might use (the shared temp folder's
// predictable socket name, answering "taken" to everything) does not keep the program from starting.
TEST_F(ShellGuiTest, AnotherUsersSocketDoesNotStopTheStart) {
    // Acting as another user needs the rights to change user ids; otherwise the test is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    const QByteArray home = QDir(home_.path()).absolutePath().toUtf8();
    // Builds the socket path the program could use in the shared temp folder: this user's id and
    // the first 12 hex digits of the SHA-1 of the absolute home path.
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(home, QCryptographicHash::Sha1).toHex().left(12));
    const QString squatted = QDir::tempPath() + QStringLiteral("/ZEL-Lite-Edition-%1-%2").arg(::getuid()).arg(hash);
    // A socket file left from an earlier run would make the bind below fail.
    QFile::remove(squatted);
    QProcess squatter;
    // setpriv starts python as uid and gid 65534 without groups; it binds the predicted path,
    // opens it to everyone, listens, prints "ready", and answers each connection with one byte.
    squatter.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                    QStringLiteral("--"), QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                    QStringLiteral("import os,socket,sys\ns=socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\n"
                                   "os.chmod(sys.argv[1],0o777)\ns.listen(5)\nprint('ready',flush=True)\n"
                                   "while True:\n c,_=s.accept()\n c.sendall(b'\\x01')"),
                    squatted});
    // Either the ready line comes or the process has ended.
    ASSERT_TRUE(waitUntil([&] { return squatter.canReadLine() || squatter.state() == QProcess::NotRunning; }, 20000));
    // If python could not run as that user, the squatter has ended and the test is skipped.
    if (squatter.state() == QProcess::NotRunning) GTEST_SKIP() << "no second user to act as";
    QProcess zel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Without XDG_RUNTIME_DIR in its environment, the started program is left with the temp
    // folder, where the squatter is listening.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    zel.setProcessEnvironment(env);
    // --check-start runs the start without user input; standard output is expected to contain
    // "knowledge base: ".
    zel.start(QStringLiteral(ZEL_PATH), {QStringLiteral("--home"), home_.path(), QStringLiteral("--check-start")});
    ASSERT_TRUE(zel.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return zel.state() == QProcess::NotRunning; }, 120000));
    const QByteArray err = zel.readAllStandardError();
    // The squatter's answer must not make the program think another instance is running.
    EXPECT_FALSE(err.contains("already running")) << err.toStdString();
    EXPECT_TRUE(zel.readAllStandardOutput().contains("knowledge base: ")) << err.toStdString();
    // The squatter loops forever, so it is killed and its socket file removed.
    squatter.kill();
    squatter.waitForFinished(5000);
    QFile::remove(squatted);
}

// One parameter set for TFrmDataLink::checkInput: the field texts to fill in and the message
// expected first.
struct DataLinkCase {
    const char* name;
    // 0 is a file knowledge base and 1 a server one, as passed to setServerType.
    int type;
    const char* kbName;
    const char* server; // "" keeps the default folder; "-" empties it
    const char* database;
    const char* dbPassword;
    const char* dbConfirm;
    const char* admin;
    const char* adminPassword;
    const char* adminConfirm;
    // Ident of the message expected from checkInput, or 0 when no message is expected.
    int expected; // ident of the first message, 0 none
};

class DataLinkCheckTest : public ShellGuiTest, public ::testing::WithParamInterface<DataLinkCase> {};

TEST_P(DataLinkCheckTest, RunsTheChecksInOrder) {
    const DataLinkCase& c = GetParam();
    // An entry named "Taken" is listed first, so the name_taken case has an entry to collide with.
    MainData().catalogue.entries() << CatalogueEntry::make(0, QStringLiteral("Taken"), home_.path(),
                                                           QStringLiteral("t.skm"), QString(), QString());
    ModalDriver driver;
    TFrmDataLink d(TFrmDataLink::Create);
    d.setServerType(c.type);
    setText(&d, "edtName", QString::fromUtf8(c.kbName));
    const QString server = QString::fromUtf8(c.server);
    // "-" empties the server field, while "" leaves the folder the dialog filled in.
    if (server == QStringLiteral("-"))
        setText(&d, "edtServer", QString());
    else if (!server.isEmpty())
        setText(&d, "edtServer", server);
    setText(&d, "edtDataBase", QString::fromUtf8(c.database));
    setText(&d, "edtPassword", QString::fromUtf8(c.dbPassword));
    setText(&d, "edtConfirm", QString::fromUtf8(c.dbConfirm));
    setText(&d, "edtAdmin", QString::fromUtf8(c.admin));
    setText(&d, "edtAdminPassword", QString::fromUtf8(c.adminPassword));
    setText(&d, "edtAdminConfirm", QString::fromUtf8(c.adminConfirm));
    // Only the first failing check shows a message, so exactly one message is expected when a case
    // fails.
    const bool ok = d.checkInput();
    EXPECT_EQ(ok, c.expected == 0);
    if (c.expected == 0) {
        EXPECT_TRUE(driver.messages.isEmpty());
    } else {
        ASSERT_EQ(driver.messages.size(), 1);
        EXPECT_EQ(driver.messages[0], GetString(c.expected));
    }
}

// The cases are ordered by the check they reach: each case fills every field an earlier check
// needs, so it fails only at its own check.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataLinkCheckTest,
    ::testing::Values(
        DataLinkCase{"blank_name", 0, "  ", "", "", "", "", "", "", "", 40715},
        DataLinkCase{"name_over_50_bytes", 0,
                     "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
                     "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
                     "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
                     "", "db", "", "", "admin", "", "", 40751},
        DataLinkCase{"name_taken", 0, " Taken ", "", "db", "", "", "admin", "", "", 40716},
        DataLinkCase{"server_blank", 1, "Team", "-", "db", "", "", "admin", "", "", 40717},
        // A file knowledge base asks for a file name inside its folder; a server for a database.
        DataLinkCase{"file_name_blank", 0, "Notes", "", " ", "", "", "admin", "", "", 40781},
        DataLinkCase{"file_name_leaves_the_folder", 0, "Notes", "", "../notes", "", "", "admin", "", "", 40782},
        DataLinkCase{"file_name_is_a_folder", 0, "Notes", "", "..", "", "", "admin", "", "", 40782},
        DataLinkCase{"database_blank", 1, "Team", "127.0.0.1:1", " ", "", "", "admin", "", "", 40718},
        DataLinkCase{"admin_blank", 0, "Notes", "", "db", "", "", " ", "", "", 40611},
        DataLinkCase{"admin_confirm", 0, "Notes", "", "db", "", "", "admin", "a", "b", 40720},
        DataLinkCase{"db_password_confirm", 0, "Notes", "", "db", "x", "y", "admin", "", "", 40719},
        DataLinkCase{"server_unreachable", 1, "Team", "127.0.0.1:1", "db", "", "", "admin", "", "", 40714},
        DataLinkCase{"all_good", 0, "Notes", "", "db", "", "", "admin", "p", "p", 0}),
    [](const ::testing::TestParamInfo<DataLinkCase>& i) { return std::string(i.param.name); });

// The fields follow the type: a file knowledge base is a folder and a file name, a server one has the
// server, database, user and password.
TEST_F(ShellGuiTest, DataLinkFieldsFollowTheType) {
    // The same checks run in both modes.
    for (const TFrmDataLink::Mode mode : {TFrmDataLink::Create, TFrmDataLink::AddExisting}) {
        TFrmDataLink d(mode);
        // Finds the label whose buddy is the field and returns its text, or an empty string when
        // no label is tied to it.
        auto labelOf = [&](const char* field) {
            for (QLabel* l : d.findChildren<QLabel*>())
                if (l->buddy() && l->buddy()->objectName() == QString::fromLatin1(field)) return l->text();
            return QString();
        };
        // Visibility is asked relative to the dialog, so the answer holds although the dialog is
        // never shown.
        auto shown = [&](const char* field) { return child<QWidget>(&d, field)->isVisibleTo(&d); };
        const struct {
            int type;
            int databaseLabel;
            bool serverFields;
        } cases[] = {{0, 40241, false}, {1, 40705, true}, {0, 40241, false}};
        for (const auto& c : cases) {
            d.setServerType(c.type);
            const std::string where = "mode " + std::to_string(mode) + " type " + std::to_string(c.type);
            EXPECT_EQ(labelOf("edtDataBase"), GetString(c.databaseLabel)) << where;
            // The field's accessible name is its label's caption passed through PlainCaption.
            EXPECT_EQ(child<QWidget>(&d, "edtDataBase")->accessibleName(), PlainCaption(GetString(c.databaseLabel)))
                << where;
            EXPECT_EQ(shown("edtUser"), c.serverFields) << where;
            EXPECT_EQ(shown("edtPassword"), c.serverFields) << where;
            // The confirmation field stays hidden for both modes and both types.
            EXPECT_FALSE(shown("edtConfirm")) << where;
            EXPECT_TRUE(shown("edtServer")) << where;
            EXPECT_TRUE(shown("edtDataBase")) << where;
        }
    }
}

TEST_F(ShellGuiTest, EditingAnEntryKeepsItsOwnName) {
    MainData().catalogue.entries() << CatalogueEntry::make(0, QStringLiteral("Notes"), home_.path(),
                                                           QStringLiteral("n.skm"), QString(), QString());
    ModalDriver driver;
    TFrmDataLink d(TFrmDataLink::Edit);
    // The entry is loaded into an edit dialog; its name is already in the catalogue, yet
    // checkInput passes.
    d.setEntry(MainData().catalogue.entries()[0]);
    EXPECT_TRUE(d.checkInput());
    EXPECT_TRUE(driver.messages.isEmpty());
    expectAccessible(&d);
}

class NewKnowledgeBaseTest : public ShellGuiTest, public ::testing::WithParamInterface<Dialect> {};

TEST_P(NewKnowledgeBaseTest, CreatesListsAndOpens) {
    // A missing PostgreSQL server skips the test, except under CI, where it fails.
    if (GetParam() == Dialect::Postgres && !test::postgresAvailable()) {
        if (!qEnvironmentVariable("CI").isEmpty()) FAIL() << "ZEL_TEST_PG is not set under CI";
        GTEST_SKIP() << "no PostgreSQL test server";
    }
    // The time in milliseconds gives each run a database name of its own.
    const QString database = QStringLiteral("zel_ui_%1").arg(QDateTime::currentMSecsSinceEpoch());
    ModalDriver driver;
    TFrmDataLink d(TFrmDataLink::Create);
    d.setServerType(GetParam() == Dialect::Sqlite ? 0 : 1);
    setText(&d, "edtName", QStringLiteral("Second \u00E9"));
    if (GetParam() == Dialect::Postgres) {
        setText(&d, "edtServer", test::postgresServer());
        setText(&d, "edtUser", test::postgresUser());
    }
    setText(&d, "edtDataBase", database);
    setText(&d, "edtAdmin", QStringLiteral("boss"));
    setText(&d, "edtAdminPassword", QStringLiteral("pw"));
    setText(&d, "edtAdminConfirm", QStringLiteral("pw"));
    ASSERT_TRUE(d.checkInput()) << driver.messages.join(u'|').toStdString();
    const bool created = d.createKnowledgeBase();
    // The server database is dropped before the result is asserted, so a failed creation does not
    // leave it behind; it is dropped by its lower-cased name.
    if (GetParam() == Dialect::Postgres) test::ScratchDb::dropServerDatabase(database.toLower());
    ASSERT_TRUE(created) << driver.messages.join(u'|').toStdString();
    EXPECT_TRUE(driver.messages.isEmpty()) << driver.messages.join(u'|').toStdString();
    // Listed in the catalogue file, which another process reads.
    Catalogue reread;
    ASSERT_TRUE(reread.LoadCatalogue(catalogueFilePath()));
    const int index = reread.FindCatalogueEntry(QStringLiteral("Second \u00E9"));
    ASSERT_GE(index, 0);
    if (GetParam() == Dialect::Sqlite) {
        // A file knowledge base is listed with the database name plus ".skm" and created in the
        // default data folder.
        EXPECT_EQ(reread.entries()[index].databaseText(), database + QStringLiteral(".skm"));
        EXPECT_TRUE(QFile::exists(defaultDataFolder() + database + QStringLiteral(".skm")));
        const OpenResult r =
            OpenKnowledgeBase(MainData().acGlint, MainData().catalogue, QStringLiteral("Second \u00E9"),
                              QStringLiteral("boss"), true, true, false, QStringLiteral("pw"));
        EXPECT_TRUE(r.ok());
        TFrmBaseProperty property(QStringLiteral("Second \u00E9"));
        EXPECT_EQ(property.typeText(), GetString(40554));
        // The property dialog's node count is expected to equal CountLiveNodes on the open
        // knowledge base.
        EXPECT_EQ(property.nodeCount(), CountLiveNodes(MainData().acGlint));
        EXPECT_GE(property.folderCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Db, NewKnowledgeBaseTest, ::testing::Values(Dialect::Sqlite, Dialect::Postgres),
                         test::dialectName);

// "New knowledge base" from the window: the success message offers the new knowledge base, Yes opens it
// logged in as its administrator, No stays where the user was.
TEST_F(ShellGuiTest, NewKnowledgeBaseIsOfferedAndOpened) {
    // An empty administrator password, and a remembered login, so the window opens the session
    // without a dialog.
    makeDefaultKnowledgeBase(QString());
    TRuntimeReg& reg = RuntimeSettings();
    reg.catalogueName = GetString(40406);
    reg.userCode = QStringLiteral("admin");
    reg.rememberLogin = true;
    TFrmMain w;
    w.setConfirmExit(false);
    w.showAtStart();
    ASSERT_TRUE(waitUntil([&] { return w.sessionOpen(); }));
    ModalDriver driver;
    const struct {
        const char* name;
        const char* file;
        bool open;
    } cases[] = {{"Kept aside", "aside", false}, {"Opened now", "now", true}};
    for (const auto& c : cases) {
        driver.messages.clear();
        // The success message offers to open the new knowledge base; answerYes decides the answer.
        driver.answerYes = c.open;
        // The lambda captures c by reference, but it is replaced on each round, so it always fills
        // in the current case.
        driver.onDialog = [&](QWidget* d) {
            auto* link = qobject_cast<TFrmDataLink*>(d);
            if (!link) return;
            setText(link, "edtName", QString::fromLatin1(c.name));
            setText(link, "edtDataBase", QString::fromLatin1(c.file));
            setText(link, "edtAdmin", QStringLiteral("boss"));
            setText(link, "edtAdminPassword", QStringLiteral("pw"));
            setText(link, "edtAdminConfirm", QStringLiteral("pw"));
            link->btnOKClick();
        };
        // newKnowledgeBase returns true only when the new knowledge base was opened.
        EXPECT_EQ(w.newKnowledgeBase(), c.open) << c.name;
        // One message box holds both texts, joined by a blank line.
        EXPECT_EQ(driver.messages, QStringList{GetString(40707) + QStringLiteral("\n\n") + GetString(40783)}) << c.name;
        EXPECT_TRUE(QFile::exists(defaultDataFolder() + QString::fromLatin1(c.file) + QStringLiteral(".skm")));
        EXPECT_GE(MainData().catalogue.FindCatalogueEntry(QString::fromLatin1(c.name)), 0);
        EXPECT_TRUE(w.sessionOpen());
        // After No the session stays on the default knowledge base and its administrator; after
        // Yes it is the new one, logged in as "boss".
        EXPECT_EQ(w.catalogueName(), c.open ? QString::fromLatin1(c.name) : GetString(40406)) << c.name;
        EXPECT_EQ(CurrentUser().code, c.open ? QStringLiteral("boss") : QStringLiteral("admin")) << c.name;
    }
    // The next start goes to the knowledge base opened last.
    EXPECT_EQ(RuntimeSettings().catalogueName, QStringLiteral("Opened now"));
    w.close();
}

TEST_F(ShellGuiTest, CatalogueManagerPicksAddsAndDeletes) {
    makeDefaultKnowledgeBase(QString());
    ModalDriver driver;
    {
        // true opens the manager for picking; the top-level items are groups with the entries as
        // their children.
        TFrmSetDataBase pick(true, QString());
        pick.tree()->setCurrentItem(pick.tree()->topLevelItem(0)); // a group, not an entry
        // OK on a group shows 40548 and chooses nothing.
        pick.btnOKClick();
        EXPECT_EQ(driver.messages, QStringList{GetString(40548)});
        pick.tree()->setCurrentItem(pick.tree()->topLevelItem(0)->child(0));
        pick.btnOKClick();
        EXPECT_EQ(pick.chosenName(), GetString(40406));
        expectAccessible(&pick);
    }
    driver.messages.clear();
    driver.onDialog = [&](QWidget* d) {
        if (auto* link = qobject_cast<TFrmDataLink*>(d)) {
            setText(link, "edtName", QStringLiteral("Copy"));
            // The new entry points at the default knowledge base's existing file, so adding it
            // creates no new file.
            setText(link, "edtDataBase", QStringLiteral("DefaultKM.skm"));
            link->btnOKClick();
        }
    };
    TFrmSetDataBase manage(false, GetString(40406));
    manage.btnAddClick();
    // The added entry goes into the shared catalogue and into the catalogue file, and becomes the
    // current row of the tree.
    ASSERT_EQ(MainData().catalogue.entries().size(), 2);
    Catalogue reread;
    reread.LoadCatalogue(catalogueFilePath());
    EXPECT_GE(reread.FindCatalogueEntry(QStringLiteral("Copy")), 0);
    EXPECT_EQ(manage.tree()->currentItem()->text(0), QStringLiteral("Copy"));
    // Deleting asks first; with No both entries stay.
    driver.answerYes = false;
    manage.btnDeleteClick();
    EXPECT_EQ(MainData().catalogue.entries().size(), 2);
    driver.answerYes = true;
    manage.btnDeleteClick();
    // Both deletions asked with 40549; the second, answered Yes, removed Copy from the file,
    // leaving one entry.
    EXPECT_EQ(driver.messages, (QStringList{GetString(40549), GetString(40549)}));
    reread.LoadCatalogue(catalogueFilePath());
    EXPECT_LT(reread.FindCatalogueEntry(QStringLiteral("Copy")), 0);
    EXPECT_EQ(reread.entries().size(), 1);
}

TEST_F(ShellGuiTest, FirstRunWizardChecks) {
    ModalDriver driver;
    TFrmFirstRun wizard;
    // Two Next presses lead from the welcome and intro steps to the administrator step.
    wizard.btnNextClick();
    wizard.btnNextClick();
    ASSERT_EQ(wizard.step(), TFrmFirstRun::Administrator);
    setText(&wizard, "edtPassword", QStringLiteral("a"));
    setText(&wizard, "edtConfirm", QStringLiteral("b"));
    // The user field is cleared, so the first press below fails on the confirmation (40686) and
    // the second, with the confirmation matching, on the empty user.
    setText(&wizard, "edtUser", QString());
    wizard.btnNextClick(); // the confirmation is checked before the user
    setText(&wizard, "edtConfirm", QStringLiteral("a"));
    wizard.btnNextClick();
    EXPECT_EQ(wizard.step(), TFrmFirstRun::Administrator);
    setText(&wizard, "edtUser", QStringLiteral("root"));
    wizard.btnNextClick();
    ASSERT_EQ(wizard.step(), TFrmFirstRun::MailAccount);
    // Each missing field, in order, until all are there.
    const std::pair<const char*, const char*> fill[] = {{"edtSmtpServer", "smtp.example"},
                                                        {"edtDisplayName", "Me"},
                                                        {"edtAddress", "me.example"},
                                                        {"edtAddress", "me@example"},
                                                        {"edtPop3Server", "pop.example"}};
    for (const auto& [field, value] : fill) {
        setText(&wizard, field, QString::fromLatin1(value));
        wizard.btnNextClick();
    }
    EXPECT_EQ(wizard.step(), TFrmFirstRun::Finish);
    EXPECT_EQ(driver.messages, (QStringList{GetString(40686), GetString(41336), GetString(41337), GetString(41338),
                                            GetString(41339), GetString(41340)}));
    // values() returns what the wizard gathered; with the mail fields filled it holds a mail
    // account.
    const FirstRunValues v = wizard.values();
    EXPECT_EQ(v.adminCode, QStringLiteral("root"));
    EXPECT_EQ(v.adminPassword, QStringLiteral("a"));
    EXPECT_TRUE(v.hasMailAccount());
    expectAccessible(&wizard);
}

TEST_F(ShellGuiTest, UserManagerPasswordAndSettings) {
    makeDefaultKnowledgeBase(QString());
    ASSERT_TRUE(OpenKnowledgeBase(MainData().acGlint, MainData().catalogue, GetString(40406), QStringLiteral("admin"),
                                  true, true, false, QString())
                    .ok());
    Database& db = MainData().acGlint;
    // The user manager works on the upgraded schema, so it is brought up to date first.
    ASSERT_TRUE(UpgradeSchema(db));
    ModalDriver driver;
    TFrmUser users(db);
    expectAccessible(&users);
    // The property dialog's checks in order, then the new user.
    int round = 0;
    // A property dialog that refuses OK stays open and is handed to onDialog again, so the rounds
    // fill one dialog and earlier text stays: bob keeps the password and confirmation "x" from
    // rounds 1 and 2.
    driver.onDialog = [&](QWidget* d) {
        auto* p = qobject_cast<TFrmUserProperty*>(d);
        if (!p) return;
        // Round 0 leaves the code blank (57011), round 1 leaves the confirmation empty (57012),
        // round 2 uses a code that is taken without regard to letter case (57013), round 3
        // succeeds.
        switch (round++) {
        case 0:
            setText(p, "edtCode", QStringLiteral(" "));
            break;
        case 1:
            setText(p, "edtCode", QStringLiteral("bob"));
            setText(p, "edtPassword", QStringLiteral("x"));
            break;
        case 2:
            setText(p, "edtCode", QStringLiteral("ADMIN")); // codes compare without letter case
            setText(p, "edtConfirm", QStringLiteral("x"));
            break;
        default:
            setText(p, "edtCode", QStringLiteral("bob"));
            setText(p, "edtName", QStringLiteral("Bob B."));
            break;
        }
        p->btnOKClick();
    };
    users.btnNewUserClick();
    EXPECT_EQ(driver.messages, (QStringList{GetString(57011), GetString(57012), GetString(57013)}));
    ASSERT_EQ(users.list()->topLevelItemCount(), 2);
    // Another process sees the new user and can log in with its password.
    QProcess cli;
    // A separate command-line process logs in as bob with password "x" and lists the users, so the
    // new user must be in the knowledge base, not only in the dialog.
    cli.start(QStringLiteral(ZEL_CLI_PATH),
              {QStringLiteral("--home"), home_.path(), QStringLiteral("-k"), GetString(40406), QStringLiteral("-u"),
               QStringLiteral("bob"), QStringLiteral("-p"), QStringLiteral("x"), QStringLiteral("user"),
               QStringLiteral("list")});
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    // Users are listed as code and name separated by a tab.
    EXPECT_TRUE(cli.readAllStandardOutput().contains("bob\tBob B."));

    // The administrator cannot be removed; bob can.
    driver.messages.clear();
    // Without onDialog, only message boxes are answered, all with Yes.
    driver.onDialog = nullptr;
    users.list()->setCurrentItem(users.list()->topLevelItem(0));
    ASSERT_EQ(users.list()->currentItem()->text(0), QStringLiteral("admin"));
    // Removing the administrator shows 57006 and removes nothing; removing bob asks 57007 and,
    // answered Yes, removes him.
    users.btnRemoveUserClick();
    users.list()->setCurrentItem(users.list()->topLevelItem(1));
    users.btnRemoveUserClick();
    EXPECT_EQ(driver.messages, (QStringList{GetString(57006), GetString(57007)}));
    // FindUserId returns 0 for a code that is not in the knowledge base.
    EXPECT_EQ(FindUserId(db, QStringLiteral("bob")), 0);
    EXPECT_EQ(users.list()->topLevelItemCount(), 1);

    // Change password: wrong old password, then a confirmation that differs, then success.
    driver.messages.clear();
    round = 0;
    driver.onDialog = [&](QWidget* d) {
        auto* p = qobject_cast<TfrmPassword*>(d);
        if (!p) return;
        // Round 0 gives a wrong old password (40407); round 1 gives the right one, empty here, but
        // a confirmation that differs (40686); round 2 succeeds and shows 40685.
        setText(p, "edtOldPassword", round == 0 ? QStringLiteral("nope") : QString());
        setText(p, "edtNewPassword", QStringLiteral("new"));
        setText(p, "edtConfirm", round == 1 ? QStringLiteral("other") : QStringLiteral("new"));
        ++round;
        p->btnOKClick();
    };
    EXPECT_TRUE(TfrmPassword::run(nullptr, db));
    EXPECT_EQ(driver.messages, (QStringList{GetString(40407), GetString(40686), GetString(40685)}));
    // The new password now logs in, and the old empty one no longer does.
    EXPECT_EQ(LoginCheck(db, QStringLiteral("admin"), QStringLiteral("new"), false), LoginStatus::Ok);
    EXPECT_EQ(LoginCheck(db, QStringLiteral("admin"), QString(), false), LoginStatus::WrongPassword);
}

TEST_F(ShellGuiTest, UserManagementNeedsAnAdministrator) {
    makeDefaultKnowledgeBase(QString());
    {
        // A connection of its own in a block, so it is closed before the window opens the
        // knowledge base.
        Database db;
        ASSERT_TRUE(db.open(BuildConnectionString(MainData().catalogue.entries()[0])));
        TuserReg bob;
        bob.code = QStringLiteral("bob");
        bob.password = QStringLiteral("b");
        // bob is added as a plain user; AddUser returns 0 on failure.
        ASSERT_NE(AddUser(db, bob), 0);
    }
    RuntimeSettings().catalogueName = GetString(40406);
    RuntimeSettings().userCode = QStringLiteral("bob");
    ModalDriver driver;
    driver.onDialog = [&](QWidget* d) {
        if (auto* login = qobject_cast<TFrmLogin*>(d)) {
            child<QLineEdit>(login, "edtPassword")->setText(QStringLiteral("b"));
            login->btnOKClick();
        }
    };
    TFrmMain w;
    w.setConfirmExit(false);
    ASSERT_TRUE(w.runLoginDialog());
    driver.onDialog = nullptr;
    // Triggered by a user who is not an administrator, user management shows 40338 instead of
    // opening.
    w.command(QStringLiteral("btnUser"))->trigger();
    EXPECT_EQ(driver.messages, QStringList{GetString(40338)});
    w.close();
}

TEST_F(ShellGuiTest, BookmarksOfTheSessionUser) {
    makeDefaultKnowledgeBase(QString());
    RuntimeSettings().catalogueName = GetString(40406);
    RuntimeSettings().userCode = QStringLiteral("admin");
    ModalDriver driver;
    driver.onDialog = [&](QWidget* d) {
        // The login dialog comes prefilled with admin, whose password is empty, so OK alone logs
        // in.
        if (auto* login = qobject_cast<TFrmLogin*>(d)) login->btnOKClick();
    };
    TFrmMain w;
    w.setConfirmExit(false);
    ASSERT_TRUE(w.runLoginDialog());
    Database& db = w.database();
    Tinfoproperty folder;
    folder.caption = QStringLiteral("Projects \"Q\"");
    // The folder goes under the root "0" and the document under the folder; the quotes in the
    // caption test how the path is quoted later.
    const QString folderId = InsertNode(db, folder, QStringLiteral("0"));
    Tinfoproperty doc;
    doc.caption = QStringLiteral("Plan");
    const QString docId = InsertNode(db, doc, folderId);
    ASSERT_FALSE(docId.isEmpty());
    TBookmarkPage* page = w.bookmarks();
    EXPECT_EQ(page->list()->topLevelItemCount(), 0);
    // The root and the recycle bin are refused, on the page and in the store.
    for (const char* id : {"0", "-1"}) {
        w.setCurrentNode(QString::fromLatin1(id), QStringLiteral("System"));
        page->btnAddBookMarkClick();
        EXPECT_EQ(page->list()->topLevelItemCount(), 0) << id;
        EXPECT_EQ(AddBookmark(db, QByteArray(id).toLongLong()), 0) << id;
    }
    // Nothing was written to the userbookmark table by the refused attempts.
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from userbookmark")).toLongLong(), 0);
    w.setCurrentNode(docId, QStringLiteral("Plan"));
    // The title label shows the node's caption after two spaces.
    EXPECT_EQ(w.titleLabel()->text(), QStringLiteral("  Plan"));
    page->btnAddBookMarkClick();
    page->btnAddBookMarkClick(); // a node may be bookmarked twice
    ASSERT_EQ(page->list()->topLevelItemCount(), 2);
    // The bookmark shows the node's path from the root, ending in ".htm".
    EXPECT_EQ(page->list()->topLevelItem(0)->text(1), QStringLiteral("/Projects \"Q\"/Plan.htm"));
    // Show opens another node only.
    QStringList opened;
    QObject::connect(&w, &TFrmMain::openNodeRequested,
                     [&](const QString& url, const QString& id) { opened << url + u'|' + id; });
    page->btnshowBookMarkClick();
    EXPECT_TRUE(opened.isEmpty());
    w.setCurrentNode(folderId, folder.caption);
    page->btnshowBookMarkClick();
    EXPECT_EQ(opened, QStringList{QStringLiteral("link://document/Projects \"Q\"/Plan.htm|") + docId});
    // Removing takes out one of the two bookmarks, so one row is left.
    page->btnRemoveBookMarkClick();
    EXPECT_EQ(page->list()->topLevelItemCount(), 1);
    // The list is the user's rows: a new session reads one bookmark back. A login over an open session
    // ends that session first.
    QStringList events;
    QObject::connect(&w, &TFrmMain::sessionClosing, [&] { events << QStringLiteral("closing"); });
    QObject::connect(&w, &TFrmMain::sessionClosed, [&] { events << QStringLiteral("closed"); });
    QObject::connect(&w, &TFrmMain::sessionOpened, [&] { events << QStringLiteral("opened"); });
    // A login while a session is open closes it first: closing, closed, then opened, in that
    // order.
    ASSERT_TRUE(w.runLoginDialog());
    EXPECT_EQ(events, (QStringList{QStringLiteral("closing"), QStringLiteral("closed"), QStringLiteral("opened")}));
    EXPECT_EQ(w.bookmarks()->list()->topLevelItemCount(), 1);
    // CloseSession empties the page and closes the connection; the next login reads the one
    // remaining bookmark back.
    w.CloseSession();
    EXPECT_EQ(page->list()->topLevelItemCount(), 0);
    EXPECT_FALSE(w.database().isOpen());
    ASSERT_TRUE(w.runLoginDialog());
    EXPECT_EQ(w.bookmarks()->list()->topLevelItemCount(), 1);
    expectAccessible(page);
    w.close();
}

TEST_F(ShellGuiTest, WelcomeWindowTopicsAndItsCheckBox) {
    makeDefaultKnowledgeBase(QString());
    ASSERT_TRUE(OpenKnowledgeBase(MainData().acGlint, MainData().catalogue, GetString(40406), QStringLiteral("admin"),
                                  true, true, false, QString())
                    .ok());
    // Loads admin's user settings into CurrentUser, which the welcome window reads.
    LoadUserSettings(MainData().acGlint, QStringLiteral("admin"));
    // Loads the English file so GetTopic has topics to return.
    ASSERT_TRUE(ResourceManager().LoadLanguage(programDirectory() + QStringLiteral("language/english.lng")));
    TFrmWelcome welcome;
    const Topic five = ResourceManager().GetTopic(5);
    ASSERT_TRUE(five.found);
    // The tip holds topic 5's caption, escaped for HTML, inside a document with an HTML 4.0
    // doctype.
    EXPECT_TRUE(welcome.tipHtml().contains(five.caption.toHtmlEscaped()));
    EXPECT_TRUE(welcome.tipHtml().startsWith(
        QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">")));
    auto* show = welcome.findChild<QCheckBox*>(QStringLiteral("chkShowWelcome"));
    ASSERT_NE(show, nullptr);
    EXPECT_TRUE(show->isChecked()); // a new user's "show welcome" is on
    // Clicking the box stores the flag at once, without closing the window.
    show->click();
    Database other; // the stored flag, read on a connection of its own
    ASSERT_TRUE(other.open(MainData().acGlint.connectionString()));
    LoadUserSettings(other, QStringLiteral("admin"));
    EXPECT_FALSE(CurrentUser().showWelcome);
    expectAccessible(&welcome);
}

// At the start the welcome window has the keyboard; its links are buttons; Escape and its own button
// close it; "Show welcome at next time" decides the next start.
TEST_F(ShellGuiTest, WelcomeWindowKeyboardAndTheNextStart) {
    makeDefaultKnowledgeBase(QString());
    // Each start reloads the settings file the previous window wrote, then sets a remembered login
    // so no dialog comes; it returns whether the session opened.
    auto start = [](TFrmMain& w) {
        RuntimeSettings() = TRuntimeReg{};
        LoadSettings();
        RuntimeSettings().catalogueName = GetString(40406);
        RuntimeSettings().userCode = QStringLiteral("admin");
        RuntimeSettings().rememberLogin = true;
        MainData().acGlint.close();
        w.setConfirmExit(false);
        w.showAtStart();
        return waitUntil([&] { return w.sessionOpen(); });
    };
    // Sends the press and release straight to the widget, so focus handling and the event loop are
    // bypassed.
    auto press = [](QWidget* target, int key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &down);
        QApplication::sendEvent(target, &up);
    };
    // Three starts: shown (and switched off), not shown (switched on by hand), shown again.
    const bool shownAtStart[] = {true, false, true};
    for (int run = 0; run < 3; ++run) {
        TFrmMain w;
        ASSERT_TRUE(start(w)) << "start " << run;
        if (!shownAtStart[run]) {
            // A plain 400 ms wait while events run, since there is nothing to wait for.
            waitUntil([] { return false; }, 400); // time enough for a window that should not come
            EXPECT_TRUE(w.welcomeWindow() == nullptr || !w.welcomeWindow()->isVisible()) << "start " << run;
            w.command(QStringLiteral("btnshowWelcome"))->trigger();
            ASSERT_NE(w.welcomeWindow(), nullptr);
            // The first start switched the box off, so it is unchecked here; clicking it switches
            // the welcome on for the third start.
            EXPECT_FALSE(w.welcomeWindow()->showCheckBox()->isChecked());
            w.welcomeWindow()->showCheckBox()->click();
            w.close();
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return w.welcomeWindow() && w.welcomeWindow()->isVisible(); })) << "start " << run;
        TFrmWelcome* welcome = w.welcomeWindow();
        EXPECT_TRUE(waitUntil([&] { return welcome->isActiveWindow(); })) << "start " << run;
        // At the start the focus is on the first link.
        EXPECT_EQ(QApplication::focusWidget(), welcome->link(0)) << "start " << run;
        EXPECT_TRUE(welcome->showCheckBox()->isChecked());
        // The links are buttons a screen reader names and the keyboard presses.
        std::vector<int> activated;
        QObject::connect(welcome, &TFrmWelcome::linkActivated, [&](int tag) { activated.push_back(tag); });
        for (int i = 0; i < 3; ++i) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(welcome->link(i));
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->role(), QAccessible::Button);
            // The links are named after strings 41097, 41099 and 41100: i = 0 gives 41097, i = 1
            // gives 41099, i = 2 gives 41100, so 41098 is skipped.
            EXPECT_EQ(a->text(QAccessible::Name), PlainCaption(GetString(41097 + (i == 0 ? 0 : i + 1))));
        }
        {
            // The first link shows the manual; this home has no help file, which is said.
            ModalDriver driver;
            press(welcome->link(0), Qt::Key_Space);
            ASSERT_EQ(driver.messages.size(), 1);
            // The message is compared only up to the "%s" in the text of 48851, since what fills
            // that place varies.
            EXPECT_TRUE(driver.messages[0].startsWith(GetString(48851).section(QStringLiteral("%s"), 0, 0)))
                << driver.messages[0].toStdString();
        }
        // Space on the first link activated it with tag 0.
        EXPECT_EQ(activated, std::vector<int>{0});
        // The message box gave the keyboard back to no one here; the welcome window takes it again.
        welcome->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return welcome->isActiveWindow() && QApplication::focusWidget(); }));
        // Escape closes it; the command shows it again, and its own button closes it too.
        press(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_FALSE(welcome->isVisible());
        w.command(QStringLiteral("btnshowWelcome"))->trigger();
        EXPECT_TRUE(welcome->isVisible());
        auto* close = welcome->findChild<QPushButton*>(QStringLiteral("btnClose"));
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->text(), GetString(40780));
        close->click();
        EXPECT_FALSE(welcome->isVisible());
        if (run == 0) {
            w.command(QStringLiteral("btnshowWelcome"))->trigger();
            // On the first start the box is switched off, so the second start must not show the
            // window.
            welcome->showCheckBox()->click();
            EXPECT_FALSE(welcome->showCheckBox()->isChecked());
        }
        w.close();
    }
}

TEST_F(ShellGuiTest, UserSettingsAreStoredAndAnnounced) {
    makeDefaultKnowledgeBase(QString());
    RuntimeSettings().catalogueName = GetString(40406);
    RuntimeSettings().userCode = QStringLiteral("admin");
    ModalDriver driver;
    driver.onDialog = [&](QWidget* d) {
        if (auto* login = qobject_cast<TFrmLogin*>(d)) login->btnOKClick();
    };
    TFrmMain w;
    w.setConfirmExit(false);
    ASSERT_TRUE(w.runLoginDialog());
    Tinfoproperty doc;
    doc.caption = QStringLiteral("Start");
    const QString docId = InsertNode(w.database(), doc, QStringLiteral("0"));
    int announced = 0;
    QObject::connect(&w, &TFrmMain::userSettingsChanged, [&] { ++announced; });
    driver.onDialog = [&](QWidget* d) {
        auto* set = qobject_cast<TfrmUserSet*>(d);
        if (!set) return;
        // The default document is given as a path; "/start/" must find the node "Start" whatever
        // the letter case.
        setText(set, "edtDefaultDocument", QStringLiteral("/start/")); // letter case ignored
        // Row 3 of the sort box stores 17, as the table below shows.
        child<QComboBox>(set, "cbSortType")->setCurrentIndex(3);
        child<QSpinBox>(set, "spnMarkTime")->setValue(12);
        // With automatic mail off, the stored mail interval is -1.
        child<QCheckBox>(set, "chkAutoMail")->setChecked(false);
        child<QCheckBox>(set, "chkMailAtLogin")->setChecked(false);
        expectAccessible(set);
        set->btnOKClick();
    };
    w.command(QStringLiteral("btnUserSet"))->trigger();
    // userSettingsChanged fired once for the one OK.
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(driver.messages.isEmpty()) << driver.messages.join(u'|').toStdString();
    // The stored values are read back on a second connection into a cleared CurrentUser.
    Database other;
    ASSERT_TRUE(other.open(w.database().connectionString()));
    CurrentUser() = TuserReg{};
    ASSERT_EQ(LoginCheck(other, QStringLiteral("admin"), QString(), true), LoginStatus::Ok);
    LoadUserSettings(other, QStringLiteral("admin"));
    EXPECT_EQ(CurrentUser().defaultDocument, docId);
    EXPECT_EQ(CurrentUser().sortOrder, 17); // the fourth row: creation time, descending
    EXPECT_EQ(CurrentUser().markTime, 12);
    EXPECT_EQ(CurrentUser().mailInterval, -1);
    EXPECT_FALSE(CurrentUser().mailAtLogin);

    // The sort box shows the stored number under its command's caption and stores the number of the
    // caption picked.
    const std::pair<int, int> sorts[] = {{0, 46080}, {1, 46081}, {16, 46082}, {17, 46083},
                                         {4, 46084}, {5, 46085}, {6, 46086},  {7, 46087}};
    for (const auto& [number, caption] : sorts) {
        CurrentUser().sortOrder = number;
        TfrmUserSet shown(w.database());
        auto* box = child<QComboBox>(&shown, "cbSortType");
        EXPECT_EQ(box->currentText(), GetString(caption)) << number;
        // Another number is set first, so store() must change the stored value for the check to
        // pass.
        CurrentUser().sortOrder = number == 0 ? 1 : 0;
        TfrmUserSet picked(w.database());
        box = child<QComboBox>(&picked, "cbSortType");
        box->setCurrentIndex(box->findText(GetString(caption)));
        ASSERT_TRUE(picked.store());
        EXPECT_EQ(CurrentUser().sortOrder, number) << GetString(caption).toStdString();
    }
    w.close();
}

TEST_F(ShellGuiTest, ExitAsksFirst) {
    // setConfirmExit is left at its default here, so each exit asks with 40323.
    ModalDriver driver;
    TFrmMain w;
    w.show();
    driver.answerYes = false;
    w.command(QStringLiteral("btnExit"))->trigger();
    EXPECT_TRUE(w.isVisible());
    driver.answerYes = true;
    w.command(QStringLiteral("btnExit"))->trigger();
    // With Yes the window closes and the settings file is written.
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(driver.messages, (QStringList{GetString(40323), GetString(40323)}));
    EXPECT_TRUE(QFile::exists(settingsFilePath()));
}

// Where the single-instance socket of a home folder lies.
QString instanceSocketPath(const QString& home) {
    // A name starting with '/' is a full path; any other name is placed in the temp folder, where
    // QLocalServer puts relative names on Unix.
    const QString name = SingleInstance(home).serverName();
    return name.startsWith(u'/') ? name : QDir::tempPath() + u'/' + name;
}

// One "key=value" line of the settings file.
QByteArray iniLine(const QString& path, const QByteArray& key) {
    // Returns the trimmed value of the first line starting with key and '=', or an empty array
    // when the file cannot be read or has no such line; the '=' keeps "Left" from matching a
    // longer key.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key + '=')) return line.mid(key.size() + 1).trimmed();
    return {};
}

// Sets the value of every line with the given key; returns false when the key is absent, since no
// line is added, or when the rewrite fails.
bool setIniLine(const QString& path, const QByteArray& key, const QByteArray& value) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    QList<QByteArray> lines = f.readAll().split('\n');
    f.close();
    bool found = false;
    for (QByteArray& line : lines)
        if (line.startsWith(key + '=')) {
            line = key + '=' + value;
            found = true;
        }
    return found && f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(lines.join('\n')) > 0;
}

// Kept copies in a home folder that hold a text.
int keptCopiesHolding(const QString& home, const QString& text) {
    // Counts the .zrc files in the home's recovery folder whose bytes contain the UTF-8 form of
    // the text.
    int n = 0;
    const QDir dir(home + QStringLiteral("/recovery"));
    for (const QString& name : dir.entryList({QStringLiteral("*.zrc")}, QDir::Files)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toUtf8())) ++n;
    }
    return n;
}

// The real program, ended by a signal with an unsaved edit, goes out through its normal shutdown and keeps
// the edit; the next start offers it back.
TEST(ProgramSignals, TerminationHangUpAndInterruptKeepTheUnsavedDocumentAndCloseNormally) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // ZEL_HOME is removed so only --home decides which home the started programs use.
    env.remove(QStringLiteral("ZEL_HOME"));
    // Runs a program on this home and returns its exit code, or -1 when it could not start, ran
    // past two minutes or did not exit normally; standard output is kept when out is given.
    auto run = [&](const QString& program, const QStringList& args, QByteArray* out) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, QStringList{QStringLiteral("--home"), home.path()} + args);
        if (!p.waitForStarted() || !p.waitForFinished(120000)) return -1;
        if (out) *out = p.readAllStandardOutput();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    // A first start makes the default knowledge base and remembers the login; the document comes from the
    // command line.
    ASSERT_EQ(run(QStringLiteral(ZEL_PATH), {QStringLiteral("--check-start")}, nullptr), 0);
    // Logs in to the default knowledge base as admin with the empty password the first start gave.
    const QStringList session{QStringLiteral("-k"),    GetString(40406),     QStringLiteral("-u"),
                              QStringLiteral("admin"), QStringLiteral("-p"), QString()};
    QFile page(home.path() + QStringLiteral("/page.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html><body><p>stored words</p></body></html>");
    page.close();
    QByteArray out;
    ASSERT_EQ(run(QStringLiteral(ZEL_CLI_PATH),
                  session + QStringList{QStringLiteral("node"), QStringLiteral("add"), QStringLiteral("0"),
                                        QStringLiteral("Notes"), QStringLiteral("--content"), page.fileName()},
                  &out),
              0);
    // node add prints the new node's id, which must be a positive number.
    const QString node = QString::fromUtf8(out).trimmed();
    ASSERT_GT(node.toLongLong(), 0) << out.toStdString();
    const QString ini = home.path() + QStringLiteral("/zel.ini");
    const QString layout = home.path() + QStringLiteral("/Kavrel.TBL");

    const struct {
        int number;
        const char* name;
    } signalsToSend[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};
    for (const auto& s : signalsToSend) {
        SCOPED_TRACE(s.name);
        const QString text = QStringLiteral("unsaved-after-%1").arg(QString::fromLatin1(s.name));
        // What only the shutdown writes: the tool-bar layout and the window's size.
        QFile::remove(layout);
        // Width is set to 0, so a value above 20 after the signal shows the shutdown saved the
        // window's size.
        ASSERT_TRUE(setIniLine(ini, "Width", "0"));

        QProcess zel;
        zel.setProcessEnvironment(env);
        // --check-edit makes the started program change the node's text without saving and print
        // "edited: " with the node id.
        zel.start(QStringLiteral(ZEL_PATH),
                  {QStringLiteral("--home"), home.path(), QStringLiteral("--check-edit"), node + u':' + text});
        ASSERT_TRUE(zel.waitForStarted());
        QByteArray seen;
        ASSERT_TRUE(waitUntil(
            [&] {
                seen += zel.readAllStandardOutput();
                // Output is gathered across polls, since it may come in pieces; the wait also ends
                // if the program exits early.
                return seen.contains("edited: " + node.toLatin1()) || zel.state() == QProcess::NotRunning;
            },
            60000))
            << seen.toStdString();
        ASSERT_EQ(zel.state(), QProcess::Running) << seen.toStdString();
        // The copy is written a moment after the edit, without any save.
        ASSERT_TRUE(waitUntil([&] { return keptCopiesHolding(home.path(), text) == 1; }, 60000));
        // The single-instance socket exists while the program runs, and must be gone after the
        // shutdown.
        const QString socket = instanceSocketPath(home.path());
        ASSERT_TRUE(QFileInfo(socket).exists()) << socket.toStdString();
        EXPECT_FALSE(QFile::exists(layout));

        // Each of SIGTERM, SIGHUP and SIGINT must end the program with exit code 0.
        ASSERT_EQ(::kill(pid_t(zel.processId()), s.number), 0);
        ASSERT_TRUE(waitUntil([&] { return zel.state() == QProcess::NotRunning; }, 60000));
        EXPECT_EQ(zel.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(zel.exitCode(), 0);
        // Settings and layout were saved, the socket removed, the edit kept but not stored.
        EXPECT_GT(iniLine(ini, "Width").toInt(), 20);
        // 1003 is expected to read "true" after the shutdown.
        EXPECT_EQ(iniLine(ini, "1003"), "true");
        EXPECT_TRUE(QFile::exists(layout));
        EXPECT_FALSE(QFileInfo(socket).exists());
        EXPECT_EQ(keptCopiesHolding(home.path(), text), 1);
        // The stored content is still the original page, without the unsaved text.
        ASSERT_EQ(run(QStringLiteral(ZEL_CLI_PATH),
                      session + QStringList{QStringLiteral("content"), QStringLiteral("get"), node}, &out),
                  0);
        EXPECT_TRUE(out.contains("stored words"));
        EXPECT_FALSE(out.contains(text.toUtf8()));

        // The next start offers the copy; taking it back gives the edit as an unsaved change.
        ASSERT_EQ(run(QStringLiteral(ZEL_PATH), {QStringLiteral("--check-start")}, &out), 0);
        EXPECT_TRUE(out.contains("\nrestored: 1\n")) << out.toStdString();
        EXPECT_TRUE(out.contains("\ndocument: " + node.toLatin1() + " modified\n")) << out.toStdString();
        const qsizetype html = out.indexOf("\ndocument html: ");
        ASSERT_GE(html, 0) << out.toStdString();
        EXPECT_TRUE(out.mid(html).contains(text.toUtf8())) << out.toStdString();
        // The edit is still not in the store; the copy waits, so the next round starts without it.
        QDir(home.path() + QStringLiteral("/recovery")).removeRecursively();
    }
}

} // namespace

int main(int argc, char** argv) {
    // The program registers its browser collector in the user's configuration at every start: the
    // programs started here register into a home of their own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt WebEngine's sandbox cannot run as root, so it is switched off then.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The QApplication exists before the tests create widgets.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // A low iteration count keeps each password hash quick in the many logins these tests do.
    setPasswordHashIterations(1000);
    // Language files and skins are read from the resources folder of the source tree.
    setProgramDirectory(QStringLiteral(ZEL_SOURCE_DIR "/resources"));
    // Called once so the resource manager exists before the first test.
    ResourceManager();
    return RUN_ALL_TESTS();
}
