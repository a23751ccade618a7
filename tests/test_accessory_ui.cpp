// The attachment panel on the property panel's "Accessories" page, in the main window with the real Qt
// WebEngine offscreen, on both databases: listing on every node opening, attaching with the replace
// question, stored forms, the picture preview through the link scheme, size texts and sorting, renaming,
// deleting, saving and opening copies.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <sys/stat.h>

#include "base/Strings.h"
#include "editor/ui/TAccessoryPanel.h"
#include "editor/ui/TDocumentPane.h"
#include "shell/ui/TFrmMain.h"
#include "shell/ui/TFrmWait.h"
#include "store/Compression.h"
#include "store/Content.h"
#include "support/MainWindowTest.h"

namespace zel::test {
namespace {

// Runs the attachment panel inside the main window. The file dialogs are replaced through the
// AccAsk hooks: choices come from chosen, saveTarget and saveFolder, and each suggested save name
// is recorded in suggestions.
class AccessoryPanel : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // A skipped dialect or a failed base SetUp leaves no window, so no hooks are installed.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(files_.isValid());
        // Reset before and after each test so hooks capturing a destroyed fixture never stay
        // installed.
        ResetAccAsk();
        // chosen is read when the dialog would open, so a test sets it just before attachFile.
        AccAsk().chooseFiles = [this](QWidget*) { return chosen; };
        AccAsk().chooseSaveFile = [this](QWidget*, const QString& suggested) {
            suggestions.push_back(suggested);
            return saveTarget;
        };
        AccAsk().chooseFolder = [this](QWidget*) { return saveFolder; };
    }
    void TearDown() override {
        // After showPanel the panel has no parent, so the window's teardown would not delete it;
        // otherwise the window owns it.
        if (acc && !acc->parent()) delete acc;
        ResetAccAsk();
        MainWindowTest::TearDown();
    }

    // The window on node, its attachments listed.
    void openOn(const QString& node) {
        openFrame(Documents);
        acc = frame->findChild<TAccessoryPanel*>();
        ASSERT_NE(acc, nullptr);
        // The panel must sit on the property tabs' third page (index 2).
        ASSERT_EQ(acc->parentWidget(), frame->propertyTabs()->widget(2));
        openInTree(node);
        // The panel's node matching the opened node shows the listing for it has run.
        ASSERT_EQ(acc->nodeId(), node);
    }
    // The panel on screen for the mouse and the keyboard: taken out of the window as a window of its own,
    // since showing the main window starts its login at start.
    void showPanel() {
        acc->setParent(nullptr, Qt::Window);
        acc->resize(900, 320);
        acc->show();
        // Waits until the list has a laid-out viewport, since clicks and visualItemRect need real
        // geometry.
        ASSERT_TRUE(waitFor([&] { return acc->list()->isVisible() && acc->list()->viewport()->height() > 0; }));
    }
    QString file(const QString& name, const QByteArray& bytes) {
        // name may include a subfolder, which the test creates first.
        const QString path = files_.path() + u'/' + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        // A marker instead of empty bytes, so a missing file never matches an expected empty
        // content.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    QStringList names() const {
        QStringList out;
        // Display order, so names() reflects the current sort.
        for (int i = 0; i < acc->list()->topLevelItemCount(); ++i)
            out << acc->list()->topLevelItem(i)->text(TAccessoryPanel::ColName);
        return out;
    }
    QTreeWidgetItem* row(const QString& name) const {
        // Exact, case-sensitive match; the first such row is returned, or null.
        for (int i = 0; i < acc->list()->topLevelItemCount(); ++i)
            if (acc->list()->topLevelItem(i)->text(TAccessoryPanel::ColName) == name)
                return acc->list()->topLevelItem(i);
        return nullptr;
    }
    void select(const QStringList& rows) {
        acc->list()->clearSelection();
        for (const QString& n : rows) {
            QTreeWidgetItem* r = row(n);
            ASSERT_NE(r, nullptr) << n.toStdString();
            // The Select flag adds each row to the selection instead of replacing it, giving a
            // multi-row selection.
            acc->list()->setCurrentItem(r, 0, QItemSelectionModel::Select);
        }
    }
    QByteArray storedColumn(const QString& id) {
        // The document column as stored, before any decompression, unlike ReadAttachmentByName.
        return db()
            .scalar(QStringLiteral("select document from accessories where id=:id"),
                    {{QStringLiteral(":id"), id.toLongLong()}})
            .toByteArray();
    }
    QVariant ownWorld(const QString& script) {
        QVariant result;
        bool done = false;
        // Runs in the application world, apart from the page's own scripts; the answer arrives
        // asynchronously, so waitFor pumps events until the callback sets done.
        acc->preview()->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
            result = v;
            done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done; }));
        return result;
    }

    QTemporaryDir files_;
    TAccessoryPanel* acc = nullptr;
    QStringList chosen;
    QString saveTarget, saveFolder;
    std::vector<QString> suggestions;
};

QByteArray picture(const char* format, int w, int h) {
    // A solid red image saved into memory in the given format.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return out;
}

TEST_P(AccessoryPanel, ReplacingASameNamedAttachmentAsksAndKeepsItsIdentity) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("Doc"));
    openOn(node);
    chosen = {file(QStringLiteral("notes.txt"), "first")};
    acc->attachFile();
    ASSERT_EQ(names(), QStringList{QStringLiteral("notes.txt")});
    // Each message shown is appended to informed; one stored file gives the prefix text followed
    // by its name.
    EXPECT_EQ(informed.back(), GetString(40331) + QStringLiteral("notes.txt"));
    const QString id = FindAttachmentId(db(), node, QStringLiteral("notes.txt"));
    // Kept to check that replacing leaves the creation time alone.
    const QDateTime created = db().scalar(QStringLiteral("select createtime from accessories where id=:id"),
                                          {{QStringLiteral(":id"), id.toLongLong()}})
                                  .toDateTime();

    // The same name in another letter case clashes; "No" keeps the stored bytes.
    QDir().mkdir(files_.path() + QStringLiteral("/other"));
    // The attachment name is the file's own name, NOTES.txt, which differs from notes.txt only in
    // letter case.
    chosen = {file(QStringLiteral("other/NOTES.txt"), "second, longer")};
    // answers queues the replies to the next questions; false is "No".
    answers = {false};
    asked.clear();
    acc->attachFile();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].contains(QStringLiteral("NOTES.txt")));
    EXPECT_EQ(ReadAttachmentByName(db(), node, QStringLiteral("notes.txt")), QByteArray("first"));
    EXPECT_EQ(CountAttachments(db(), node), 1);

    // "Yes" replaces the bytes in the same row: same id and creation time, one list row.
    answers = {true};
    // chosen still holds NOTES.txt, so the same clash is asked again and answered "Yes".
    acc->attachFile();
    EXPECT_EQ(CountAttachments(db(), node), 1);
    EXPECT_EQ(FindAttachmentId(db(), node, QStringLiteral("notes.txt")), id);
    EXPECT_EQ(ReadAttachmentByName(db(), node, QStringLiteral("notes.txt")), QByteArray("second, longer"));
    EXPECT_EQ(db().scalar(QStringLiteral("select createtime from accessories where id=:id"),
                          {{QStringLiteral(":id"), id.toLongLong()}})
                  .toDateTime(),
              created);
    ASSERT_EQ(acc->list()->topLevelItemCount(), 1);
    EXPECT_EQ(acc->list()->topLevelItem(0)->text(TAccessoryPanel::ColId), id);
    // 14 is the byte count of "second, longer".
    EXPECT_EQ(acc->list()->topLevelItem(0)->text(TAccessoryPanel::ColBytes), QStringLiteral("14"));

    // Two files at once: one message with the count; folders are skipped.
    chosen = {file(QStringLiteral("a.txt"), "a"), file(QStringLiteral("b.txt"), "b"), files_.path()};
    acc->attachFile();
    EXPECT_EQ(informed.back(), GetString(40331) + QStringLiteral("2 ") + GetString(40319));
    // notes.txt plus a.txt and b.txt.
    EXPECT_EQ(CountAttachments(db(), node), 3);
}

TEST_P(AccessoryPanel, StoredFormsAndThePicturePreview) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("Doc"));
    openOn(node);
    // The 800×600 BMP is larger than the panel, so the preview has to scale it.
    const QByteArray gif = picture("GIF", 40, 30), png = picture("PNG", 40, 30), bmp = picture("BMP", 800, 600);
    chosen = {file(QStringLiteral("raw.GIF"), gif), file(QStringLiteral("packed.png"), png),
              file(QStringLiteral("big.bmp"), bmp)};
    acc->attachFile();
    ASSERT_EQ(acc->list()->topLevelItemCount(), 3);

    // ".GIF" is kept as it is, ".png" and ".bmp" are compressed.
    EXPECT_EQ(storedColumn(FindAttachmentId(db(), node, QStringLiteral("raw.GIF"))), gif);
    const QByteArray packed = storedColumn(FindAttachmentId(db(), node, QStringLiteral("packed.png")));
    EXPECT_NE(packed, png);
    // The stored bytes differ from the PNG, yet reading back yields the original.
    EXPECT_EQ(ReadAttachmentByName(db(), node, QStringLiteral("packed.png")), png);

    // A ".png" shows no preview.
    acc->list()->setCurrentItem(row(QStringLiteral("packed.png")));
    EXPECT_FALSE(acc->previewPanel()->isVisibleTo(acc));

    // A ".bmp" is previewed from the store, scaled into the panel; the page has one picture.
    showPanel();
    int loaded = 0;
    QObject::connect(acc, &TAccessoryPanel::previewLoaded, [&](bool) { ++loaded; });
    acc->list()->setCurrentItem(row(QStringLiteral("big.bmp")));
    EXPECT_TRUE(acc->previewPanel()->isVisibleTo(acc));
    ASSERT_TRUE(waitFor([&] { return loaded > 0; }));
    // naturalWidth 800 means the full-size picture reached the page; decoding is asynchronous,
    // hence the wait.
    ASSERT_TRUE(waitFor([&] { return ownWorld(QStringLiteral("document.images[0].naturalWidth")).toInt() == 800; }));
    EXPECT_EQ(ownWorld(QStringLiteral("document.images.length")).toInt(), 1);
    const int shown = ownWorld(QStringLiteral("document.images[0].getBoundingClientRect().width")).toInt();
    EXPECT_GT(shown, 0);
    // The shown width stays at least 10 pixels inside the preview's width, so the picture is
    // scaled to fit.
    EXPECT_LE(shown, acc->preview()->width() - 10);
    // A screenshot for inspection only; nothing checks it.
    acc->grab().save(QDir::tempPath() + QStringLiteral("/zel-accessories-preview.png"));

    // Deleting the last picture row hides the preview; nothing goes to the recycle bin.
    answers = {true};
    select({QStringLiteral("raw.GIF")});
    acc->deleteSelected();
    select({QStringLiteral("big.bmp")});
    // Each delete consumes one queued answer, so the queue is filled again.
    answers = {true};
    acc->deleteSelected();
    EXPECT_EQ(names(), QStringList{QStringLiteral("packed.png")});
    EXPECT_FALSE(acc->previewPanel()->isVisibleTo(acc));
    // No row is marked deleted: the rows are removed rather than flagged.
    EXPECT_EQ(db().scalar(QStringLiteral("select count(*) from accessories where hasdelete='Y'")).toLongLong(), 0);
    QByteArray bytes;
    EXPECT_TRUE(ReadAttachmentById(db(), bytes, FindAttachmentId(db(), node, QStringLiteral("big.bmp"))).isEmpty());
}

TEST_P(AccessoryPanel, SizeTextsAndSortingBySize) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("Doc"));
    // Byte counts against the expected size text: 0, 999, 1000 and 1999 all read 1Kb, 2000 reads
    // 2Kb and 10000 reads 10Kb.
    const struct {
        const char* name;
        int bytes;
        const char* text;
    } cases[] = {{"e0.bin", 0, "1Kb"},         {"e999.bin", 999, "1Kb"},   {"e1000.bin", 1000, "1Kb"},
                 {"e1999.bin", 1999, "1Kb"},   {"e2000.bin", 2000, "2Kb"}, {"e900.bin", 900, "1Kb"},
                 {"e10000.bin", 10000, "10Kb"}};
    for (const auto& c : cases)
        ASSERT_FALSE(
            SaveAttachmentFromStream(db(), QByteArray(c.bytes, 'x'), node, QString::fromLatin1(c.name)).isEmpty());
    openOn(node);
    for (const auto& c : cases) {
        QTreeWidgetItem* r = row(QString::fromLatin1(c.name));
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(r->text(TAccessoryPanel::ColSize), QString::fromLatin1(c.text)) << c.name;
        EXPECT_EQ(r->text(TAccessoryPanel::ColBytes), QString::number(c.bytes)) << c.name;
    }
    // The hidden column holds the exact byte count that the size sort relies on.
    EXPECT_TRUE(acc->list()->isColumnHidden(TAccessoryPanel::ColBytes));

    // A click on the size text's header orders by bytes (900 before 10000), a second click reverses.
    showPanel();
    QHeaderView* header = acc->list()->header();
    // A point 5 pixels into the size column's header section, at half the header's height.
    const QPoint at(header->sectionViewportPosition(TAccessoryPanel::ColSize) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    const QStringList ascending{QStringLiteral("e0.bin"),    QStringLiteral("e900.bin"),  QStringLiteral("e999.bin"),
                                QStringLiteral("e1000.bin"), QStringLiteral("e1999.bin"), QStringLiteral("e2000.bin"),
                                QStringLiteral("e10000.bin")};
    // Sorted as text the sizes would put "10Kb" before "1Kb"; this order proves sorting goes by
    // bytes.
    EXPECT_EQ(names(), ascending);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    EXPECT_EQ(names(), descending);
    // The name column sorts as text; the sort stays when the node is opened again.
    acc->sortByColumn(TAccessoryPanel::ColName);
    EXPECT_EQ(names().first(), QStringLiteral("e0.bin"));
    EXPECT_EQ(names().last(), QStringLiteral("e999.bin"));
    // Opening the node again keeps the name sort.
    openInTree(node);
    EXPECT_EQ(names().last(), QStringLiteral("e999.bin"));
}

TEST_P(AccessoryPanel, RenameRefusesPathsAndTakenNames) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("Doc"));
    ASSERT_FALSE(SaveAttachmentFromStream(db(), "a", node, QStringLiteral("a.txt")).isEmpty());
    ASSERT_FALSE(SaveAttachmentFromStream(db(), "b", node, QStringLiteral("b.txt")).isEmpty());
    openOn(node);
    const QString id = FindAttachmentId(db(), node, QStringLiteral("a.txt"));
    const struct {
        const char* name;
        int ident; // the message, 0 for none
    } refused[] = {{"", 0},      {"a.txt", 0},  {"x/y.txt", 41483}, {"x\\y.txt", 41483},
                   {".", 41483}, {"..", 41483}, {"B.TXT", 40315}};
    for (const auto& r : refused) {
        informed.clear();
        EXPECT_FALSE(acc->renameRow(row(QStringLiteral("a.txt")), QString::fromUtf8(r.name))) << r.name;
        // Each refusal leaves the stored name untouched.
        EXPECT_EQ(GetAttachmentFileName(db(), id), QStringLiteral("a.txt")) << r.name;
        if (r.ident)
            EXPECT_EQ(informed, std::vector<QString>{GetString(r.ident)}) << r.name;
        else
            EXPECT_TRUE(informed.empty()) << r.name;
    }

    // Through the in-place editor: the name and the type follow.
    showPanel();
    acc->list()->setCurrentItem(row(QStringLiteral("a.txt")));
    acc->startRename();
    QLineEdit* edit = nullptr;
    // The in-place editor is created inside the list's viewport, so it is found there once it
    // exists.
    ASSERT_TRUE(waitFor([&] { return (edit = acc->list()->viewport()->findChild<QLineEdit*>()) != nullptr; }));
    // Spaces, quotes and a non-ASCII letter are all accepted in a name.
    edit->setText(QStringLiteral("Ä \"q\".html"));
    QTest::keyClick(edit, Qt::Key_Return);
    // The editor hands its text over once the key press is done.
    EXPECT_TRUE(waitFor([&] { return GetAttachmentFileName(db(), id) == QStringLiteral("Ä \"q\".html"); }, 5000));
    QTreeWidgetItem* renamed = row(QStringLiteral("Ä \"q\".html"));
    ASSERT_NE(renamed, nullptr);
    // The type column follows the new ".html" extension, so it now differs from a ".txt" row.
    EXPECT_NE(renamed->text(TAccessoryPanel::ColType), row(QStringLiteral("b.txt"))->text(TAccessoryPanel::ColType));

    // An attachment another session deleted meanwhile is not renamed; the list shows the store again.
    auto other = openAnother();
    ASSERT_TRUE(DeleteAttachment(*other, FindAttachmentId(db(), node, QStringLiteral("b.txt"))));
    informed.clear();
    EXPECT_FALSE(acc->renameRow(row(QStringLiteral("b.txt")), QStringLiteral("c.txt")));
    EXPECT_EQ(informed, std::vector<QString>{GetString(41003)});
    // After the refusal the list is reloaded from the store, so the b.txt row disappears.
    EXPECT_TRUE(waitFor([&] { return row(QStringLiteral("b.txt")) == nullptr; }));
    EXPECT_TRUE(FindAttachmentId(db(), node, QStringLiteral("c.txt")).isEmpty());
}

TEST_P(AccessoryPanel, SavingAndOpeningTakeTheRowsOwnBytes) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("Doc"));
    openOn(node);
    chosen = {file(QStringLiteral("x.bin"), "old bytes")};
    acc->attachFile();
    select({QStringLiteral("x.bin")});
    answers = {true};
    // answers = {true} confirmed the deletion question.
    acc->deleteSelected();
    ASSERT_EQ(acc->list()->topLevelItemCount(), 0);
    // The purged row of the same name is no clash: no question, and the new bytes are what is saved.
    QDir().mkdir(files_.path() + QStringLiteral("/new"));
    chosen = {file(QStringLiteral("new/x.bin"), "new bytes")};
    asked.clear();
    acc->attachFile();
    EXPECT_TRUE(asked.empty());
    select({QStringLiteral("x.bin")});

    // Saving over an existing file asks; "No" leaves it.
    saveTarget = file(QStringLiteral("target.bin"), "keep me");
    answers = {false};
    acc->saveAs();
    // The save dialog is offered the row's own name.
    EXPECT_EQ(suggestions.back(), QStringLiteral("x.bin"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(readFile(saveTarget), QByteArray("keep me"));
    answers = {true};
    acc->saveAs();
    EXPECT_EQ(readFile(saveTarget), QByteArray("new bytes"));
    EXPECT_EQ(informed.back(), GetString(40328) + QStringLiteral("x.bin"));
    // No temporary file is left beside the target.
    EXPECT_EQ(QDir(files_.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("target")),
              QStringList{QStringLiteral("target.bin")});

    // An attachment gone meanwhile (another session deleted it) fails the export instead of writing a page.
    const QString target2 = files_.path() + QStringLiteral("/gone.bin");
    // Deleted straight in the store; the panel's list still has the row selected.
    ASSERT_TRUE(DeleteAttachment(db(), FindAttachmentId(db(), node, QStringLiteral("x.bin"))));
    saveTarget = target2;
    acc->saveAs();
    EXPECT_EQ(informed.back(), GetString(40327));
    // The export reports 40327 and creates no file at the target path.
    EXPECT_FALSE(QFileInfo::exists(target2));
}

TEST_P(AccessoryPanel, SeveralRowsGoIntoTheFolderUnderSafeNames) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("Doc"));
    const QString outside = add(QStringLiteral("0"), QStringLiteral("Other"));
    // The name is stored as given, path part included.
    ASSERT_FALSE(SaveAttachmentFromStream(db(), "up", node, QStringLiteral("../up.txt")).isEmpty());
    ASSERT_FALSE(SaveAttachmentFromStream(db(), "one", node, QStringLiteral("one.txt")).isEmpty());
    ASSERT_FALSE(SaveAttachmentFromStream(db(), "two", node, QStringLiteral("two.txt")).isEmpty());
    // Another node holding "one.txt" with other bytes: the saved file must come from this node's
    // row.
    ASSERT_FALSE(SaveAttachmentFromStream(db(), "elsewhere", outside, QStringLiteral("one.txt")).isEmpty());
    openOn(node);
    QDir(files_.path()).mkdir(QStringLiteral("out"));
    saveFolder = files_.path() + QStringLiteral("/out");
    select({QStringLiteral("../up.txt"), QStringLiteral("one.txt"), QStringLiteral("two.txt")});
    acc->saveAs();
    EXPECT_EQ(informed.back(), GetString(40328) + QStringLiteral("3 ") + GetString(40319));
    // The "/" in "../up.txt" becomes "_", so the copy lands inside the chosen folder as
    // ".._up.txt".
    EXPECT_EQ(readFile(saveFolder + QStringLiteral("/.._up.txt")), QByteArray("up"));
    EXPECT_EQ(readFile(saveFolder + QStringLiteral("/one.txt")), QByteArray("one"));
    // files_/up.txt is where "out/../up.txt" would have landed; it must not exist.
    EXPECT_FALSE(QFileInfo::exists(files_.path() + QStringLiteral("/up.txt")));
}

TEST_P(AccessoryPanel, OpeningWritesAPrivateCopy) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("Doc"));
    ASSERT_FALSE(SaveAttachmentFromStream(db(), "secret", node, QStringLiteral("s.txt")).isEmpty());
    openOn(node);
    showPanel();
    QTreeWidgetItem* r = row(QStringLiteral("s.txt"));
    ASSERT_NE(r, nullptr);
    const QRect rect = acc->list()->visualItemRect(r);
    // A double click as the window system delivers it: press, release, then the double-click press.
    QTest::mouseClick(acc->list()->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(acc->list()->viewport(), Qt::LeftButton, {}, rect.center());
    // external records each URL the panel hands out to be opened.
    ASSERT_EQ(external.size(), 1u);
    const QString path = external[0].toLocalFile();
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("s.txt"));
    EXPECT_EQ(readFile(path), QByteArray("secret"));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    // The copy is readable only by its owner (0600), and its folder (0700) can be entered only by
    // its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(path).path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_P(AccessoryPanel, DraggingRowsOutCarriesPrivateFileCopies) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("Doc"));
    ASSERT_FALSE(SaveAttachmentFromStream(db(), "one", node, QStringLiteral("one.txt")).isEmpty());
    ASSERT_FALSE(SaveAttachmentFromStream(db(), "up", node, QStringLiteral("../up.txt")).isEmpty());
    // Its id is kept so it can be deleted after the rows are selected.
    const QString gone = SaveAttachmentFromStream(db(), "gone", node, QStringLiteral("gone.txt"));
    openOn(node);
    select({QStringLiteral("one.txt"), QStringLiteral("../up.txt"), QStringLiteral("gone.txt")});
    // Another session deletes one of them meanwhile: the drag carries the other two.
    ASSERT_TRUE(DeleteAttachment(db(), gone));
    QModelIndexList indexes;
    for (QTreeWidgetItem* item : acc->list()->selectedItems())
        indexes << acc->list()->indexFromItem(item);
    // Through the list's own model, as a drag asks it.
    std::unique_ptr<QMimeData> data(acc->list()->model()->mimeData(indexes));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(acc->list()->model()->mimeTypes(), QStringList{QStringLiteral("text/uri-list")});
    const QList<QUrl> urls = data->urls();
    // Three rows are selected but only the two still stored are carried.
    ASSERT_EQ(urls.size(), 2);
    QStringList files;
    for (const QUrl& u : urls) {
        const QString path = u.toLocalFile();
        files << QFileInfo(path).fileName();
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(path).path()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(readFile(path),
                  QFileInfo(path).fileName() == QStringLiteral("one.txt") ? QByteArray("one") : QByteArray("up"));
    }
    files.sort();
    // The stored name "../up.txt" is carried as ".._up.txt", as when saving into a folder.
    EXPECT_EQ(files, (QStringList{QStringLiteral(".._up.txt"), QStringLiteral("one.txt")}));
    // Both copies in one folder, next to nothing else.
    EXPECT_EQ(QFileInfo(urls[0].toLocalFile()).path(), QFileInfo(urls[1].toLocalFile()).path());
    // gone.txt's row is still listed, since nothing reloaded the list.
    EXPECT_EQ(acc->list()->topLevelItemCount(), 3); // a drag removes no row
}

TEST_P(AccessoryPanel, CancelInTheWaitWindowStopsBetweenFiles) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("Doc"));
    openOn(node);
    for (int i = 0; i < 5; ++i)
        chosen << file(QStringLiteral("f%1.txt").arg(i), QByteArray(10 + i, 'x'));
    // The user presses Cancel once the first file is stored.
    QTimer press;
    int cancelled = 0;
    // A zero interval fires whenever the event loop runs, including while attachFile shows its
    // wait window. The click only happens once at least one file is done and Cancel is enabled.
    // cancelled counts clicks to show exactly one was needed.
    QObject::connect(&press, &QTimer::timeout, [&] {
        for (TFrmWait* w : frame->findChildren<TFrmWait*>()) {
            auto* cancel = w->findChild<QPushButton*>(QStringLiteral("btnCancel"));
            if (!cancel || w->position() < 1 || !cancel->isEnabled()) continue;
            // The button's accessible name is its label text with the '&' mnemonic marker removed.
            EXPECT_EQ(cancel->accessibleName(), GetString(43003).remove(u'&'));
            EXPECT_TRUE(w->isModal());
            cancel->click();
            ++cancelled;
        }
    });
    press.start(0);
    acc->attachFile();
    press.stop();
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(CountAttachments(db(), node), 1);
    EXPECT_EQ(names(), QStringList{QStringLiteral("f0.txt")});
    EXPECT_EQ(informed.back(), GetString(40331) + QStringLiteral("f0.txt"));

    // Deleting several rows: Cancel after the first leaves the rest, in the store and in the list.
    for (int i = 1; i < 5; ++i)
        ASSERT_FALSE(SaveAttachmentFromStream(db(), "y", node, QStringLiteral("g%1.txt").arg(i)).isEmpty());
    openInTree(node);
    select({QStringLiteral("g1.txt"), QStringLiteral("g2.txt"), QStringLiteral("g3.txt"), QStringLiteral("g4.txt")});
    answers = {true};
    cancelled = 0;
    press.start(0);
    acc->deleteSelected();
    press.stop();
    EXPECT_EQ(cancelled, 1);
    // Five minus the one deleted before Cancel leaves four, in the store and in the list.
    EXPECT_EQ(CountAttachments(db(), node), 4);
    EXPECT_EQ(acc->list()->topLevelItemCount(), 4);
    // The panel is no longer busy after the cancelled run.
    EXPECT_FALSE(acc->busy());
}

TEST_P(AccessoryPanel, EveryOpeningListsTheStoreAsItIsNow) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    const QString b = add(QStringLiteral("0"), QStringLiteral("B"));
    ASSERT_FALSE(SaveAttachmentFromStream(db(), "1", a, QStringLiteral("one.txt")).isEmpty());
    openOn(a);
    EXPECT_EQ(names(), QStringList{QStringLiteral("one.txt")});
    openInTree(b);
    EXPECT_TRUE(names().isEmpty());
    // Another session adds to A meanwhile.
    auto other = openAnother();
    ASSERT_FALSE(SaveAttachmentFromStream(*other, "2", a, QStringLiteral("two.txt")).isEmpty());
    // Reopening shows the second connection's attachment, so listings come from the store each
    // time.
    openInTree(a);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("one.txt"), QStringLiteral("two.txt")}));
    EXPECT_EQ(acc->findChild<QPushButton*>(QStringLiteral("btnAttach"))->accessibleName(), GetString(41164));
    frame->setPropertyPanelShown(true);
    frame->propertyTabs()->setCurrentIndex(2);
    // A screenshot of the window on the Accessories page, for inspection only.
    frame->grab().save(QDir::tempPath() + QStringLiteral("/zel-accessories-window.png"));
}

} // namespace

// Runs every case above once on SQLite and once on PostgreSQL.
ZEL_INSTANTIATE_DB_TEST(AccessoryPanel);

} // namespace zel::test
