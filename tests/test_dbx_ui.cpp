// The mail store import commands in the main window: store folder search, the selection dialog with
// its ticks, and the run, on both databases.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "base/RuntimeSettings.h"
#include "exchange/ui/TFrmImportOE.h"
#include "platform/Paths.h"
#include "shell/ui/TFrmMain.h"
#include "store/Nodes.h"
#include "support/DbxWriter.h"
#include "support/MainWindowTest.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TvMain.h"

namespace zel::test {
namespace {

QByteArray mime(const char* name) {
    QFile f(QStringLiteral(ZEL_SOURCE_DIR "/tests/data/mime/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

// Fixture for the import commands: it writes store files into files_, opens the main window and
// drives each modal dialog from a zero timer, because triggering a command blocks inside that
// dialog's own event loop.
class DbxInFrame : public MainWindowTest {
protected:
    // Creates the parent folders first, because the store files sit several levels below the
    // temporary folder; the ASSERT only returns from this helper, not from the test.
    void write(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Selects and opens the node so the import commands use it as their target; checking currentId
    // afterwards makes sure later imports land under id.
    void selectFolder(const QString& id) {
        TvMain* tv = tree->tree();
        ASSERT_TRUE(tv->selectNode(id));
        tree->openItem(tv->currentItem());
        ASSERT_EQ(tree->currentId(), id);
    }
    // Returns the captions of parent's children in the order ListChildren gives them, so tests can
    // compare whole lists at once.
    QStringList captions(const QString& parent) {
        QStringList out;
        for (const NodeItem& k : ListChildren(db(), parent))
            out << k.caption;
        return out;
    }
    // Waits for the run to end; a run that lists failures stays open and is closed here.
    void finishRun() {
        // run stays null when the run dialog closes by itself, and then there are no failures to
        // read.
        TFrmImportOERun* run = nullptr;
        ASSERT_TRUE(waitFor([&] {
            auto* w = QApplication::activeModalWidget();
            // While the selection dialog is still up, keep waiting: the run dialog only appears
            // after its OK.
            if (qobject_cast<TFrmImportOE*>(w)) return false;
            run = qobject_cast<TFrmImportOERun*>(w);
            // Done once no modal widget is left, or the run dialog says it has finished.
            return !w || (run && run->finished());
        }));
        if (!run) return;
        failures_ = run->failures();
        // Closing the finished run dialog lets the blocked trigger() in the test return.
        run->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
    }
    QTemporaryDir files_;
    QStringList failures_;
};

TEST_P(DbxInFrame, StoreFoundBelowTheChosenFolderImportsTheTickedMessages) {
    // An empty home folder and no remembered store root force the command to ask for a folder and
    // search below it.
    setHomeFolder(files_.path() + QStringLiteral("/home"));
    RuntimeSettings().storeRoot.clear();
    // The store sits two levels below the chosen "profile" folder, so finding it needs a search
    // downwards.
    const QString store = files_.path() + QStringLiteral("/profile/Identities/Mail");
    DbxWriter inbox;
    // Three messages; only the second gets a time, which is why column 3 of that row is checked as
    // non-empty.
    inbox.indexAll({inbox.addMessage(mime("plain-text-escaped.eml"), "Ann", "Bob", "Markup"),
                    inbox.addMessage(mime("html-only.eml"), "Cy", "Di", "Html", DbxFileTime(1700000000)),
                    inbox.addMessage(mime("nested-mixed-alternative-related.eml"), "Ed", "Fay", "Nested")});
    write(store + QStringLiteral("/Inbox.dbx"), inbox.bytes);
    DbxWriter list;
    // The folder list names "inbox.dbx" while the file on disk is "Inbox.dbx"; the expected path
    // below is the one on disk.
    list.indexAll({list.addFolder(1, 0, "Inbox", "inbox.dbx")});
    write(store + QStringLiteral("/folders.dbx"), list.bytes);

    const QString target = add(QStringLiteral("0"), QStringLiteral("Target"));
    openFrame(TreeOnly);
    AttachExchange(*frame, *tree);
    selectFolder(target);
    QStringList asked;
    // Replaces the file dialog. It answers with the folder above the store and records each title,
    // so the second run can prove nobody was asked again.
    SetExchangeChooser([&](QWidget*, const QString& title, const QString&, bool folder) {
        asked << title;
        EXPECT_TRUE(folder);
        return QStringList{files_.path() + QStringLiteral("/profile")};
    });

    QStringList shown;
    // The trigger below blocks in the selection dialog, so this timer runs inside that loop to
    // inspect it and click.
    QTimer::singleShot(0, [&] {
        TFrmImportOE* pick = nullptr;
        ASSERT_TRUE(waitFor([&] { return (pick = qobject_cast<TFrmImportOE*>(QApplication::activeModalWidget())); }));
        QTreeWidget* tv = pick->tvNode;
        ASSERT_EQ(tv->topLevelItemCount(), 1);
        QTreeWidgetItem* top = tv->topLevelItem(0);
        // The folder row shows its name in column 0 and its file in column 2; message rows are
        // checked as sender>recipient:subject.
        shown << top->text(0) << top->text(2);
        ASSERT_EQ(top->childCount(), 3);
        for (int i = 0; i < 3; ++i)
            shown << top->child(i)->text(0) + u'>' + top->child(i)->text(1) + u':' + top->child(i)->text(2);
        EXPECT_FALSE(top->child(1)->text(3).isEmpty()); // the received time
        // Unticking the "Html" message leaves two to import, which matches the two captions
        // expected after the run.
        top->child(1)->setCheckState(0, Qt::Unchecked);
        pick->grab().save(files_.path() + QStringLiteral("/oe-dialog.png"));
        // Queued before the click, so finishRun runs from inside whatever modal loop the OK
        // starts.
        QTimer::singleShot(0, [&] { finishRun(); });
        pick->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
    });
    frame->command(QStringLiteral("btnOE"))->trigger();
    EXPECT_TRUE(failures_.isEmpty()) << failures_.join(u'\n').toStdString();
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Inbox"), store + QStringLiteral("/Inbox.dbx"),
                                  QStringLiteral("Ann>Bob:Markup"), QStringLiteral("Cy>Di:Html"),
                                  QStringLiteral("Ed>Fay:Nested")}));
    ASSERT_EQ(captions(target), QStringList{QStringLiteral("Inbox")});
    const QString folder = QString::number(ListChildren(db(), target).first().id);
    // The unticked message is absent; the two imported messages are expected with these captions,
    // not their subjects.
    EXPECT_EQ(captions(folder), (QStringList{QStringLiteral("Markup as text"), QStringLiteral("Nested parts")}));
    // The store found by the search is remembered as the store root.
    EXPECT_EQ(RuntimeSettings().storeRoot, store);
    QTreeWidgetItem* item = tree->tree()->findItem(target);
    ASSERT_NE(item, nullptr);
    // The target shows an expand indicator, so the new folder can be reached without reloading the
    // tree.
    EXPECT_EQ(item->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);

    // The remembered store is used without asking; Cancel in the selection imports nothing.
    QTimer::singleShot(0, [&] {
        TFrmImportOE* pick = nullptr;
        ASSERT_TRUE(waitFor([&] { return (pick = qobject_cast<TFrmImportOE*>(QApplication::activeModalWidget())); }));
        pick->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
    });
    frame->command(QStringLiteral("btnOE"))->trigger();
    // The count stays at 1: the remembered root is used and the chooser is not called again.
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(captions(target).size(), 1);
    // Resets the home folder so later tests do not use this temporary one.
    setHomeFolder(QString());
}

TEST_P(DbxInFrame, MailBoxCommandOffersTheChosenFile) {
    DbxWriter box;
    box.indexAll({box.addMessage(mime("base64-and-qp-soft-breaks.eml"), "a", "b", "c")});
    // The folder made by the import takes its caption "Saved Mail" from this file name, space
    // included and without the extension.
    const QString file = files_.path() + QStringLiteral("/Saved Mail.dbx");
    write(file, box.bytes);
    const QString target = add(QStringLiteral("0"), QStringLiteral("Target"));
    openFrame(TreeOnly);
    AttachExchange(*frame, *tree);
    selectFolder(target);
    QString filter;
    // This command asks for a file, not a folder; the filter is kept to check that it offers *.dbx
    // files.
    SetExchangeChooser([&](QWidget*, const QString&, const QString& f, bool folder) {
        filter = f;
        EXPECT_FALSE(folder);
        return QStringList{file};
    });
    QTimer::singleShot(0, [&] {
        TFrmImportOE* pick = nullptr;
        ASSERT_TRUE(waitFor([&] { return (pick = qobject_cast<TFrmImportOE*>(QApplication::activeModalWidget())); }));
        QTimer::singleShot(0, [&] { finishRun(); });
        pick->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
    });
    frame->command(QStringLiteral("btnoeBox"))->trigger();
    EXPECT_TRUE(failures_.isEmpty()) << failures_.join(u'\n').toStdString();
    EXPECT_TRUE(filter.endsWith(QStringLiteral("|*.dbx"))) << filter.toStdString();
    ASSERT_EQ(captions(target), QStringList{QStringLiteral("Saved Mail")});
    EXPECT_EQ(captions(QString::number(ListChildren(db(), target).first().id)),
              QStringList{QStringLiteral("Soft breaks")});
}

} // namespace

// Runs every DbxInFrame test once for each database.
ZEL_INSTANTIATE_DB_TEST(DbxInFrame);

} // namespace zel::test
