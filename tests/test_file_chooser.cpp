// The program's own file chooser: its rules (filters, whole-pattern masks, typed names), the dialog on a
// temporary tree with awkward names (a Cyrillic folder, quotes, "#", a link loop, an unreadable folder),
// open and save answers, the picture preview in the real Qt WebEngine offscreen, and the knowledge-base
// branch on both databases (passwords, link addresses, the id form, numeric size sort), plus the dialogs
// that call it.
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Strings.h"
#include "editor/LinkUrl.h"
#include "editor/ui/TAccessoryPanel.h"
#include "editor/ui/TDocumentPane.h"
#include "editor/ui/TFrmBookmark.h"
#include "exchange/FileChoice.h"
#include "exchange/ui/TFrmOpenPiceture.h"
#include "shell/ui/TFrmMain.h"
#include "store/Content.h"
#include "store/Nodes.h"
#include "support/MainWindowTest.h"

namespace zel::test {
namespace {

// ParseFilterString reads the string as description and mask pairs split on "|". The trailing
// "Broken|" pair has an empty mask, and the test expects it to yield no filter, so only two
// filters remain.
TEST(FileChoiceRules, FiltersAndWholePatternMasks) {
    const QList<FileFilter> f = ParseFilterString(QStringLiteral("Pages|*.htm;*.html|All|*.*|Broken|"));
    ASSERT_EQ(f.size(), 2);
    EXPECT_EQ(f[0].description, QStringLiteral("Pages"));
    EXPECT_EQ(f[0].mask, QStringLiteral("*.htm;*.html"));
    EXPECT_EQ(f[1].mask, QStringLiteral("*.*"));

    // Each row says whether a name is listed under a mask. A pattern must match the whole name, so
    // "a.png.bak" and "x.gif.exe" fail. Letter case is ignored ("PAGE.HTM"), "*.*" also takes
    // "README" with no dot, and "#" is an ordinary letter.
    struct Case {
        const char* mask;
        const char* name;
        bool listed;
    } cases[] = {
        {"*.htm", "x.h", false},       {"*.htm", "page.htm", true},      {"*.htm", "PAGE.HTM", true},
        {"*.htm", "page.html", false}, {"*.htm;*.html", "a.html", true}, {"*.txt", "README", false},
        {"*.*", "README", true},       {"*.jpg;*.png", "a.png", true},   {"*.jpg;*.png", "a.png.bak", false},
        {"*.txt", "a#1.txt", true},    {"*.gif", "x.gif.exe", false},
    };
    // The mask and name are streamed into the failure message, so a failing row can be told apart
    // from the others.
    for (const Case& c : cases)
        EXPECT_EQ(MaskMatches(QString::fromLatin1(c.mask), QString::fromUtf8(c.name)), c.listed)
            << c.mask << " " << c.name;
}

// WithMaskExtension adds the mask's extension only for a single-pattern mask whose extension the
// name lacks. For example, "report.doc" under "*.txt" becomes "report.doc.txt", while ".TXT"
// counts as present. Multi-pattern masks, "*.*" and an id-form link value are left as they are,
// but a name-path link gets ".gif".
TEST(FileChoiceRules, MaskExtensionsAndTypedNames) {
    struct Case {
        const char* value;
        const char* mask;
        const char* result;
    } cases[] = {
        {"/d/report", "*.txt", "/d/report.txt"},
        {"/d/report.doc", "*.txt", "/d/report.doc.txt"},
        {"/d/Report.TXT", "*.txt", "/d/Report.TXT"},
        {"/d/report", "*.*", "/d/report"},
        {"/d/report", "*.jpg;*.png", "/d/report"},
        {"link://document/__zel_@cid:/57", "*.gif", "link://document/__zel_@cid:/57"},
        {"link://document/Work/a", "*.gif", "link://document/Work/a.gif"},
    };
    // The value and mask are streamed into the failure message so the failing row can be found.
    for (const Case& c : cases)
        EXPECT_EQ(WithMaskExtension(QString::fromLatin1(c.value), QString::fromLatin1(c.mask)),
                  QString::fromLatin1(c.result))
            << c.value << " " << c.mask;
    // Typed names keep their letter case; "~" is the home folder.
    EXPECT_EQ(ResolveTypedPath(QStringLiteral("Sub/ReadMe.TXT"), QStringLiteral("/tmp/A")),
              QStringLiteral("/tmp/A/Sub/ReadMe.TXT"));
    // The result is normalised, not only joined: "/tmp/A" plus "../B" gives "/tmp/B".
    EXPECT_EQ(ResolveTypedPath(QStringLiteral("../B"), QStringLiteral("/tmp/A")), QStringLiteral("/tmp/B"));
    EXPECT_EQ(ResolveTypedPath(QStringLiteral("~/X"), QStringLiteral("/tmp")), QDir::homePath() + QStringLiteral("/X"));
    EXPECT_EQ(ResolveTypedPath(QStringLiteral("/abs/Y"), QStringLiteral("/tmp")), QStringLiteral("/abs/Y"));
    // Only the last name's suffix counts: the dot in the folder "a.b" is ignored, the result is
    // lowered to ".jpg", and a name without a dot gives an empty string.
    EXPECT_EQ(LowerExtension(QStringLiteral("/a.b/Pic.JPG")), QStringLiteral(".jpg"));
    EXPECT_EQ(LowerExtension(QStringLiteral("/a.b/noext")), QString());
}

// Encodes a solid blue image of the given size as PNG bytes in memory. The widths chosen here (40
// and 8) are what the preview checks later read back through naturalWidth.
QByteArray Png(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::blue);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

// The fixture replaces the chooser's inform and confirm prompts with recorders and builds a fresh
// temporary tree for each test on top of the main-window setup.
class FileChooser : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(tmp_.isValid());
        // Resetting first drops hooks left by another test before this test's recorders are
        // installed; TearDown resets again.
        ResetChooseAsk();
        ChooseAsk().inform = [this](QWidget*, const QString& t) { informed.push_back(t); };
        // Each question is recorded and answered from the front of the scripted answers. An empty
        // queue answers No, so a question the test did not expect never accepts a choice.
        ChooseAsk().confirm = [this](QWidget*, const QString& t) {
            asked.push_back(t);
            if (answers.empty()) return false;
            const bool a = answers.front();
            answers.pop_front();
            return a;
        };
        root = tmp_.path();
        // The awkward tree.
        cyr = root + QStringLiteral("/\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b");
        // The folder with a Cyrillic name holds one file with an upper-case ".TXT" extension, used
        // later to check that typed names keep their case.
        ASSERT_TRUE(QDir().mkpath(cyr));
        write(cyr + QStringLiteral("/\u041e\u0442\u0447\u0451\u0442.TXT"), "report");
        // The quote and angle brackets in this name test that the preview does not turn a file
        // name into markup; the bytes are a 40 by 30 PNG.
        write(root + QStringLiteral("/a\"><b>x.png"), Png(40, 30));
        write(root + QStringLiteral("/c#1.txt"), "hash");
        write(root + QStringLiteral("/README"), "no extension");
        write(root + QStringLiteral("/x.h"), "header");
        write(root + QStringLiteral("/page.htm"), "<p>");
        // "loop" links to the temporary root itself, so a folder tree that expanded eagerly would
        // never finish.
        ASSERT_EQ(::symlink(root.toLocal8Bit().constData(), (root + QStringLiteral("/loop")).toLocal8Bit().constData()),
                  0);
        // The inner folder is created before chmod 0 removes every permission, so "locked" has a
        // child that a non-root user cannot list.
        locked = root + QStringLiteral("/locked");
        ASSERT_TRUE(QDir().mkpath(locked + QStringLiteral("/inner")));
        ::chmod(locked.toLocal8Bit().constData(), 0);
    }
    void TearDown() override {
        // Permissions are given back so the temporary directory can remove "locked" when the
        // fixture is destroyed.
        if (!locked.isEmpty()) ::chmod(locked.toLocal8Bit().constData(), 0700);
        ResetChooseAsk();
        MainWindowTest::TearDown();
    }
    // Creates or truncates the file. An ASSERT here returns only from this helper, not from the
    // calling test.
    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Collects the name column of the top-level rows in their shown order; the sort checks compare
    // positions in this list.
    static QStringList names(QTreeWidget* list) {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out << list->topLevelItem(i)->text(TFrmOpenPiceture::ColName);
        return out;
    }
    // Returns the first top-level row whose name column equals the name, or nullptr when no row
    // matches.
    static QTreeWidgetItem* row(QTreeWidget* list, const QString& name) {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(TFrmOpenPiceture::ColName) == name) return list->topLevelItem(i);
        return nullptr;
    }
    // Folder-tree items carry their caption in column 0; returns nullptr when no child matches.
    static QTreeWidgetItem* child(QTreeWidgetItem* parent, const QString& caption) {
        for (int i = 0; i < parent->childCount(); ++i)
            if (parent->child(i)->text(0) == caption) return parent->child(i);
        return nullptr;
    }
    // Types into the name field as a user does and presses the key.
    static void type(TFrmOpenPiceture& d, const QString& text, Qt::Key key = Qt::Key_Return) {
        // Selecting all and pressing Delete empties the field, so the typed text replaces what was
        // there; an empty text leaves the field blank.
        d.fileNameEdit()->setFocus();
        d.fileNameEdit()->selectAll();
        QTest::keyClick(d.fileNameEdit(), Qt::Key_Delete);
        // Key by key; letters outside ASCII come as the text of their key events, as an input method sends them.
        for (const QChar c : text) {
            // ASCII letters go through keyClick as Latin-1 characters.
            if (c.unicode() < 128) {
                QTest::keyClick(d.fileNameEdit(), c.toLatin1());
                continue;
            }
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(d.fileNameEdit(), &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(d.fileNameEdit(), &release);
        }
        // Qt::Key_unknown means no closing key is sent, so the test can press OK itself instead of
        // Enter.
        if (key != Qt::Key_unknown) QTest::keyClick(d.fileNameEdit(), key);
    }
    void show(TFrmOpenPiceture& d) {
        // start() runs before show(), and the wait for exposure keeps later clicks from reaching a
        // window that is not yet mapped.
        d.start();
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    }
    // Runs the script in the application world, which shares the page's DOM but not its script
    // globals. It waits for the callback; on a timeout the invalid result reads as 0 through
    // toInt.
    QVariant dom(TFrmOpenPiceture& d, const QString& script) {
        QVariant result;
        bool done = false;
        d.preview()->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
            result = v;
            done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done; }));
        return result;
    }

    // The temporary directory is created with the fixture, so it exists before SetUp checks it and
    // takes root from it.
    QTemporaryDir tmp_;
    QString root, cyr, locked;
};

TEST_P(FileChooser, ListsAnAwkwardTreeAndTakesTypedNamesAsTyped) {
    openFrame(Documents);
    TFrmOpenPiceture d;
    // Without the knowledge-base branch the chooser shows only the file system.
    d.setKnowledgeBaseBranch(false);
    // The string holds three description and mask pairs, so the type box gets three entries.
    d.addFilter(QStringLiteral("All|*.*|Pages|*.htm|Text|*.txt"));
    d.setStartFolder(root);
    show(d);
    ASSERT_EQ(d.currentFolder(), root);
    EXPECT_EQ(d.typeBox()->count(), 3);
    // Folders first, every kind of name as it is on disk; the loop is a folder, the locked one too.
    const QStringList all = names(d.list());
    for (const QString& n :
         {QStringLiteral("a\"><b>x.png"), QStringLiteral("c#1.txt"), QStringLiteral("README"), QStringLiteral("x.h"),
          QStringLiteral("page.htm"), QStringLiteral("loop"), QStringLiteral("locked"), QFileInfo(cyr).fileName()})
        EXPECT_TRUE(all.contains(n)) << n.toStdString();
    // Five files and three folders ("loop", "locked" and the Cyrillic one) make eight rows; under
    // "*.*" even README is listed.
    EXPECT_EQ(d.list()->topLevelItemCount(), 8);
    // Sizes and local times as the user reads them.
    QTreeWidgetItem* hash = row(d.list(), QStringLiteral("c#1.txt"));
    ASSERT_NE(hash, nullptr);
    // "c#1.txt" holds four bytes and shows as "1Kb".
    EXPECT_EQ(hash->text(TFrmOpenPiceture::ColSize), QStringLiteral("1Kb"));
    // The Modified column keeps a date-time value that its delegate formats. Matching the
    // delegate's text to QLocale's short format checks both the stored time and how it is shown.
    auto* times = qobject_cast<QStyledItemDelegate*>(d.list()->itemDelegateForColumn(TFrmOpenPiceture::ColModified));
    ASSERT_NE(times, nullptr);
    EXPECT_EQ(times->displayText(hash->data(TFrmOpenPiceture::ColModified, Qt::DisplayRole), QLocale()),
              QLocale().toString(QFileInfo(root + QStringLiteral("/c#1.txt")).lastModified(), QLocale::ShortFormat));

    // "*.htm" lists the folders and page.htm, not x.h; "*.txt" not README.
    d.typeBox()->setCurrentIndex(1);
    // Setting the index from code does not emit activated, which Qt sends only on a user's choice,
    // so it is emitted by hand to make the list refilter.
    emit d.typeBox()->activated(1);
    EXPECT_EQ(d.currentMask(), QStringLiteral("*.htm"));
    EXPECT_FALSE(names(d.list()).contains(QStringLiteral("x.h")));
    EXPECT_TRUE(names(d.list()).contains(QStringLiteral("page.htm")));
    d.typeBox()->setCurrentIndex(2);
    emit d.typeBox()->activated(2);
    EXPECT_FALSE(names(d.list()).contains(QStringLiteral("README")));
    EXPECT_TRUE(names(d.list()).contains(QStringLiteral("c#1.txt")));

    // The link loop opens one level at a time.
    QTreeWidgetItem* here = d.folderTree()->currentItem();
    ASSERT_NE(here, nullptr);
    here->setExpanded(true);
    QTreeWidgetItem* loop = child(here, QStringLiteral("loop"));
    ASSERT_NE(loop, nullptr);
    // Expanding "loop" adds one level; the inner "loop" has no children until it is expanded too,
    // so expansion stays lazy and the loop cannot recurse.
    loop->setExpanded(true);
    QTreeWidgetItem* loop2 = child(loop, QStringLiteral("loop"));
    ASSERT_NE(loop2, nullptr);
    EXPECT_EQ(loop2->childCount(), 0);
    // The unreadable folder lists nothing and shows no children.
    QTreeWidgetItem* lockedItem = child(here, QStringLiteral("locked"));
    ASSERT_NE(lockedItem, nullptr);
    // The superuser ignores permissions, so the unreadable-folder checks only hold for other
    // users.
    if (::geteuid() != 0) {
        d.folderTree()->setCurrentItem(lockedItem);
        EXPECT_EQ(d.currentFolder(), locked);
        EXPECT_EQ(d.list()->topLevelItemCount(), 0);
        lockedItem->setExpanded(true);
        EXPECT_EQ(lockedItem->childCount(), 0);
    }

    // A typed Cyrillic folder name and Enter opens it; a typed name keeps its case.
    d.typeBox()->setCurrentIndex(0);
    // The filter goes back to "*.*" and locate() returns to root before typing, undoing the visit
    // to "locked".
    emit d.typeBox()->activated(0);
    d.locate(root);
    // Typing a folder's name and pressing Return opens that folder instead of accepting the
    // dialog.
    type(d, QFileInfo(cyr).fileName());
    EXPECT_EQ(d.currentFolder(), cyr);
    type(d, QStringLiteral("\u041e\u0442\u0447\u0451\u0442.TXT"), Qt::Key_unknown);
    // OK accepts the typed name with its Cyrillic letters and ".TXT" unchanged, and
    // LastChooserFolder then holds the folder of that choice.
    QTest::mouseClick(d.okButton(), Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.chosenValue(), cyr + QStringLiteral("/\u041e\u0442\u0447\u0451\u0442.TXT"));
    EXPECT_EQ(LastChooserFolder(), cyr);
}

TEST_P(FileChooser, OpenRefusesMissingFilesAndSaveAsksBeforeReplacing) {
    openFrame(Documents);
    {
        // A mask of one pattern gives a typed name its extension; a missing file is refused.
        TFrmOpenPiceture d;
        d.setKnowledgeBaseBranch(false);
        // The first filter, "*.txt", is current and is a single pattern, so "report" is checked as
        // "report.txt".
        d.addFilter(QStringLiteral("Text|*.txt|All File(*.*)|*.*"));
        d.setStartFolder(root);
        show(d);
        type(d, QStringLiteral("report"), Qt::Key_unknown);
        QTest::mouseClick(d.okButton(), Qt::LeftButton);
        // A refused name keeps the dialog open, and the message is string 41311 with "%s" replaced
        // by the full path.
        EXPECT_TRUE(d.isVisible());
        ASSERT_FALSE(informed.empty());
        EXPECT_EQ(informed.back(),
                  GetString(41311).replace(QStringLiteral("%s"), root + QStringLiteral("/report.txt")));
        // "report.doc" gains ".txt" after its own extension, as in WithMaskExtension.
        type(d, QStringLiteral("report.doc"), Qt::Key_unknown);
        QTest::mouseClick(d.okButton(), Qt::LeftButton);
        EXPECT_TRUE(informed.back().contains(root + QStringLiteral("/report.doc.txt")));
        // An empty name is refused with its own message.
        type(d, QString(), Qt::Key_unknown);
        QTest::mouseClick(d.okButton(), Qt::LeftButton);
        EXPECT_EQ(informed.back(), GetString(41310));
        // An existing file is taken: "c#1.txt" keeps its "#".
        type(d, QStringLiteral("c#1"), Qt::Key_unknown);
        QTest::mouseClick(d.okButton(), Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.chosenValue(), root + QStringLiteral("/c#1.txt"));
    }
    {
        // Save: a new name is taken at once; an existing one only after Yes.
        TFrmOpenPiceture d;
        // In SaveMode the title and OK caption come from string 40022, and setStartFile splits its
        // value into root as the folder and "new.txt" in the name field.
        d.setMode(TFrmOpenPiceture::SaveMode);
        d.setKnowledgeBaseBranch(false);
        d.setStartFile(root + QStringLiteral("/new.txt"));
        show(d);
        EXPECT_EQ(d.windowTitle(), GetString(40022));
        EXPECT_EQ(d.okButton()->text(), GetString(40022));
        EXPECT_EQ(d.fileNameEdit()->text(), QStringLiteral("new.txt"));
        EXPECT_EQ(d.currentFolder(), root);
        type(d, QStringLiteral("c#1.txt"), Qt::Key_unknown);
        asked.clear();
        // The first answer is No, so the dialog stays open after one question naming the full
        // path; the next answer, Yes, accepts.
        answers = {false};
        QTest::mouseClick(d.okButton(), Qt::LeftButton);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_TRUE(asked[0].contains(root + QStringLiteral("/c#1.txt")));
        EXPECT_TRUE(d.isVisible());
        answers = {true};
        QTest::mouseClick(d.okButton(), Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.chosenValue(), root + QStringLiteral("/c#1.txt"));
    }
    {
        // Save to a name that does not exist yet: no question.
        ChooseAsk().exec = [&](TFrmOpenPiceture* d) {
            type(*d, QStringLiteral("Fresh.TXT"), Qt::Key_unknown);
            d->okButton()->click();
            return d->result() == QDialog::Accepted;
        };
        asked.clear();
        EXPECT_EQ(ChooseSaveFile(nullptr, root + QStringLiteral("/x.h")), root + QStringLiteral("/Fresh.TXT"));
        EXPECT_TRUE(asked.empty());
    }
    {
        // The folder setup: the path field, and OK of the path panel.
        ChooseAsk().exec = [&](TFrmOpenPiceture* d) {
            EXPECT_FALSE(d->list()->isVisibleTo(d));
            EXPECT_FALSE(d->fileNameEdit()->isVisibleTo(d));
            EXPECT_EQ(d->pathEdit()->text(), cyr);
            d->pathOkButton()->click();
            return d->result() == QDialog::Accepted;
        };
        EXPECT_EQ(ChooseFolder(nullptr, QStringLiteral("Where"), cyr), cyr);
    }
}

TEST_P(FileChooser, PreviewShowsOnePictureAndNoMarkup) {
    openFrame(Documents);
    TFrmOpenPiceture d;
    // Picture mode adds the preview view and the picture filters, at least nine of them.
    d.setPictureMode(true);
    d.setKnowledgeBaseBranch(false);
    d.setStartFolder(root);
    d.resize(900, 500);
    show(d);
    ASSERT_NE(d.preview(), nullptr);
    // The picture filters: the first lists pictures only.
    EXPECT_GE(d.typeBox()->count(), 9);
    // The first picture filter lists pictures only, so the text file is absent.
    EXPECT_FALSE(names(d.list()).contains(QStringLiteral("c#1.txt")));
    const QString name = QStringLiteral("a\"><b>x.png");
    QTreeWidgetItem* r = row(d.list(), name);
    ASSERT_NE(r, nullptr);
    bool loaded = false;
    // The handler is connected before the row is selected so that the load signal cannot be
    // missed.
    QObject::connect(&d, &TFrmOpenPiceture::previewLoaded, &d, [&](bool ok) { loaded = ok; });
    // Selecting a row sets the chosen value and the name field at once, without pressing OK.
    d.list()->setCurrentItem(r);
    EXPECT_EQ(d.chosenValue(), root + u'/' + name);
    EXPECT_EQ(d.fileNameEdit()->text(), name);
    ASSERT_TRUE(waitFor([&] { return loaded; }));
    // Exactly one image, no <b> element and no script show that the quote and angle brackets in
    // the name stayed text.
    EXPECT_EQ(dom(d, QStringLiteral("document.images.length")).toInt(), 1);
    EXPECT_EQ(dom(d, QStringLiteral("document.getElementsByTagName('b').length")).toInt(), 0);
    EXPECT_EQ(dom(d, QStringLiteral("document.scripts.length")).toInt(), 0);
    // The width is polled because decoding can finish after the load signal; 40 is the width Png
    // encoded.
    ASSERT_TRUE(waitFor([&] { return dom(d, QStringLiteral("document.images[0].naturalWidth")).toInt() == 40; }));
    // Decoding the percent-encoded src must give back the exact file path, so the name was encoded
    // into the URL, not cut at the quote.
    EXPECT_EQ(dom(d, QStringLiteral("decodeURIComponent(document.images[0].src)")).toString(),
              QStringLiteral("file://") + root + u'/' + name);
    // The screenshot is only saved for inspection; no check reads it.
    QImage shot = d.grab().toImage();
    shot.save(QStringLiteral("/tmp/zel-chooser-preview.png"));

    // A file that is not a picture blanks the preview.
    d.typeBox()->setCurrentIndex(d.typeBox()->count() - 1);
    emit d.typeBox()->activated(d.typeBox()->count() - 1);
    loaded = false;
    d.list()->setCurrentItem(row(d.list(), QStringLiteral("c#1.txt")));
    EXPECT_TRUE(d.previewedUrl().isEmpty());
}

TEST_P(FileChooser, KnowledgeBaseBranchGivesLinkAddressesAndAsksPasswords) {
    // add takes a parent id ("0" for the top) and a title, and returns the new node's id.
    const QString work = add(QStringLiteral("0"), QStringLiteral("Work"));
    const QString doc = add(work, QStringLiteral("Doc"));
    const QString safe = add(QStringLiteral("0"), QStringLiteral("Safe"));
    add(safe, QStringLiteral("Inside"));
    ASSERT_TRUE(SetDocumentPassword(db(), safe, QStringLiteral("pw")));
    // The attachment's id is kept to build the id form; its bytes are an 8 by 8 PNG under a ".gif"
    // name.
    const QString gif = SaveAttachmentFromStream(db(), Png(8, 8), work, QStringLiteral("a.gif"));
    ASSERT_FALSE(gif.isEmpty());
    // Sizes of 10000 and 900 bytes give the numeric size sort a known order.
    ASSERT_FALSE(SaveAttachmentFromStream(db(), QByteArray(10000, 'x'), work, QStringLiteral("big.txt")).isEmpty());
    ASSERT_FALSE(SaveAttachmentFromStream(db(), QByteArray(900, 'x'), work, QStringLiteral("small.txt")).isEmpty());
    // This attachment sits under the protected node, so it can only be listed after the right
    // password.
    ASSERT_FALSE(SaveAttachmentFromStream(db(), "s", safe, QStringLiteral("secret.png")).isEmpty());
    openFrame(Documents);
    // After openFrame, the chooser session uses the fixture's database.
    ASSERT_EQ(ChooserSession().db, &db());
    std::vector<QString> prompts;
    std::deque<std::optional<QString>> typed;
    // Each prompt is recorded and answered from the front of the queue; std::nullopt stands for
    // Cancel, and an empty queue also cancels.
    ChooserSession().password = [&](QWidget*, const QString&, const QString& prompt) -> std::optional<QString> {
        prompts.push_back(prompt);
        if (typed.empty()) return std::nullopt;
        auto t = typed.front();
        typed.pop_front();
        return t;
    };

    // A start value in the id form selects the attachment's node and shows its file name.
    {
        TFrmOpenPiceture d;
        d.setPictureMode(true);
        // The id-form start value makes the chooser open the knowledge-base branch, go to the
        // attachment's node (Work), and show the stored file name.
        d.setStartFile(QString::fromUtf16(kCidPrefix) + gif);
        show(d);
        EXPECT_EQ(d.branch(), TFrmOpenPiceture::Branch::KnowledgeBase);
        EXPECT_EQ(d.currentFolder(), work);
        EXPECT_EQ(d.fileNameEdit()->text(), QStringLiteral("a.gif"));
        // The stored picture shows through the link scheme.
        ASSERT_NE(d.preview(), nullptr);
        EXPECT_EQ(d.previewedUrl(), QString::fromUtf16(kCidPrefix) + gif);
        // The expression gives -1 until exactly one image exists, then its width; 8 is the size
        // Png encoded.
        EXPECT_TRUE(waitFor([&] {
            return dom(d, QStringLiteral("document.images.length === 1 ? document.images[0].naturalWidth : -1"))
                       .toInt() == 8;
        }));
        // Typing a name below /Work/ gives the name-path address; choosing the row gives the id form.
        type(d, QStringLiteral("New.GIF"));
        EXPECT_EQ(d.chosenValue(), QStringLiteral("link://document/Work/New.GIF"));
        QTreeWidgetItem* a = row(d.list(), QStringLiteral("a.gif"));
        ASSERT_NE(a, nullptr);
        // The click at x 20 lands inside the row, selecting it the way a user does; this switches
        // the value back to the id form.
        QTest::mouseClick(d.list()->viewport(), Qt::LeftButton, {},
                          QPoint(20, d.list()->visualItemRect(a).center().y()));
        EXPECT_EQ(d.chosenValue(), QString::fromUtf16(kCidPrefix) + gif);
        EXPECT_EQ(d.fileNameEdit()->text(), QStringLiteral("a.gif"));
        QTest::mouseClick(d.okButton(), Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.chosenValue(), QString::fromUtf16(kCidPrefix) + gif);
    }
    // Under "*.*" a document can be picked: its document address, not an id.
    {
        TFrmOpenPiceture d;
        // A link address with a trailing slash is resolved to the Work node's id.
        d.setStartFolder(QStringLiteral("link://document/Work/"));
        show(d);
        EXPECT_EQ(d.currentFolder(), work);
        // Columns: the id shows; the size sorts by its byte count.
        EXPECT_FALSE(d.list()->isColumnHidden(TFrmOpenPiceture::ColId));
        EXPECT_TRUE(d.list()->isColumnHidden(TFrmOpenPiceture::ColBytes));
        // Clicking the middle of the Size header sorts by that column, putting 900 bytes before
        // 10000, with nodes still listed first.
        QTest::mouseClick(d.list()->header()->viewport(), Qt::LeftButton, {},
                          QPoint(d.list()->header()->sectionViewportPosition(TFrmOpenPiceture::ColSize) +
                                     d.list()->header()->sectionSize(TFrmOpenPiceture::ColSize) / 2,
                                 5));
        QStringList order = names(d.list());
        EXPECT_LT(order.indexOf(QStringLiteral("small.txt")), order.indexOf(QStringLiteral("big.txt")));
        EXPECT_EQ(order.first(), QStringLiteral("Doc")); // nodes above files
        // Sorting the same column again reverses the order, so "big.txt" now comes first.
        d.sortByColumn(TFrmOpenPiceture::ColSize);
        order = names(d.list());
        EXPECT_GT(order.indexOf(QStringLiteral("small.txt")), order.indexOf(QStringLiteral("big.txt")));
        // A node row gives its document address: the parent's name path plus the title and ".htm".
        d.list()->setCurrentItem(row(d.list(), QStringLiteral("Doc")));
        EXPECT_EQ(d.chosenValue(), QStringLiteral("link://document/Work/Doc.htm"));
        // Double-clicking a node goes into it.
        emit d.list()->itemActivated(row(d.list(), QStringLiteral("Doc")), 0);
        EXPECT_EQ(d.currentFolder(), doc);
    }
    // A protected node asks its password when it is expanded and when it is selected.
    {
        TFrmOpenPiceture d;
        show(d);
        // The knowledge base is the last top-level item of the folder tree.
        QTreeWidgetItem* kbRoot = d.folderTree()->topLevelItem(d.folderTree()->topLevelItemCount() - 1);
        kbRoot->setExpanded(true);
        QTreeWidgetItem* safeItem = child(kbRoot, QStringLiteral("Safe"));
        ASSERT_NE(safeItem, nullptr);
        prompts.clear();
        // A wrong password on expanding gives one prompt and adds no children.
        typed = {QStringLiteral("wrong")};
        safeItem->setExpanded(true);
        EXPECT_EQ(prompts.size(), 1u);
        EXPECT_EQ(safeItem->childCount(), 0);
        // Cancelling on selection gives a second prompt and leaves the list empty.
        typed = {std::nullopt};
        d.folderTree()->setCurrentItem(safeItem);
        EXPECT_EQ(prompts.size(), 2u);
        EXPECT_EQ(d.list()->topLevelItemCount(), 0);
        typed = {QStringLiteral("pw")};
        // Selecting the root first makes the next selection of Safe a real change. The correct
        // password then gives a third prompt and lists "secret.png".
        d.folderTree()->setCurrentItem(kbRoot);
        d.folderTree()->setCurrentItem(safeItem);
        EXPECT_EQ(prompts.size(), 3u);
        EXPECT_TRUE(names(d.list()).contains(QStringLiteral("secret.png")));
        safeItem->setExpanded(true);
        EXPECT_NE(child(safeItem, QStringLiteral("Inside")), nullptr);
    }
}

TEST_P(FileChooser, DialogsAndThePanelTakeTheChoosersAnswer) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("Doc"));
    openFrame(Documents);
    openInTree(node);
    // The link dialog's file button: the chooser with the knowledge base, answered by the user.
    ChooseAsk().exec = [&](TFrmOpenPiceture* d) {
        EXPECT_EQ(d->windowTitle(), GetString(40463));
        EXPECT_EQ(d->folderTree()->topLevelItemCount(), 3); // "/", home and the knowledge base
        d->locate(root);
        d->list()->setCurrentItem(row(d->list(), QStringLiteral("c#1.txt")));
        d->okButton()->click();
        return d->result() == QDialog::Accepted;
    };
    // ChosenAddress turns a local path into its file URL and passes a link address through
    // unchanged.
    const QString chosen =
        DocAsk().chooseFile(nullptr, GetString(40463), {}, GetString(40329) + QStringLiteral("(*.*)|*.*"));
    EXPECT_EQ(ChosenAddress(chosen), LocalFileUrl(root + QStringLiteral("/c#1.txt")));
    EXPECT_EQ(ChosenAddress(QStringLiteral("link://document/A/b.gif")), QStringLiteral("link://document/A/b.gif"));

    // "Attach File" with the default choice: two files picked in the list.
    ResetAccAsk();
    auto* acc = frame->findChild<TAccessoryPanel*>();
    ASSERT_NE(acc, nullptr);
    // The selection is cleared first, and each setCurrentItem call with Select adds its row, so
    // exactly these two files are chosen.
    ChooseAsk().exec = [&](TFrmOpenPiceture* d) {
        d->locate(root);
        d->list()->clearSelection();
        for (const QString& n : {QStringLiteral("c#1.txt"), QStringLiteral("README")})
            d->list()->setCurrentItem(row(d->list(), n), 0, QItemSelectionModel::Select);
        d->okButton()->click();
        return d->result() == QDialog::Accepted;
    };
    acc->attachFile();
    // Both picked files become attachments of the node, and "c#1.txt" keeps the four bytes written
    // in SetUp.
    EXPECT_EQ(CountAttachments(db(), node), 2);
    EXPECT_EQ(ReadAttachmentByName(db(), node, QStringLiteral("c#1.txt")), QByteArray("hash"));
}

} // namespace

// Instantiates the parameterised FileChooser cases; the TEST_P cases above run only through this
// line.
ZEL_INSTANTIATE_DB_TEST(FileChooser);

} // namespace zel::test
