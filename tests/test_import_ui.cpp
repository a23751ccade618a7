// The import and export commands in the main window, with their run dialog, on both databases.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidgetItem>
#include <sys/stat.h>

#include "exchange/ui/TFrmImportData.h"
#include "shell/ui/TFrmMain.h"
#include "store/Content.h"
#include "store/Nodes.h"
#include "support/MainWindowTest.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TfrmSelectNode.h"
#include "tree/ui/TvMain.h"

namespace zel::test {
namespace {

class ImportInFrame : public MainWindowTest {
protected:
    void put(const QString& rel, const QByteArray& data) {
        const QString path = files_.path() + u'/' + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    void selectFolder(const QString& id) {
        TvMain* tv = tree->tree();
        ASSERT_TRUE(tv->selectNode(id));
        tree->openItem(tv->currentItem());
        ASSERT_EQ(tree->currentId(), id);
    }
    QTemporaryDir files_;
};

TEST_P(ImportInFrame, FolderImportShowsFailuresAndFillsTheTree) {
    put(QStringLiteral("in/a.htm"), "<p>page a</p>");
    put(QStringLiteral("in/sub/b.txt"), "text b");
    const QString dir = files_.path() + QStringLiteral("/in");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + QStringLiteral("/c.txt")).constData(), 0600), 0);
    const QString target = add(QStringLiteral("0"), QStringLiteral("Target"));
    openFrame(TreeOnly);
    AttachExchange(*frame, *tree);
    selectFolder(target);

    // The folder page: the folder typed in, sub-folders and the default types as they are.
    QStringList memo;
    QString finishCaption;
    QTimer::singleShot(0, [&] {
        TFrmImportFolder* wizard = nullptr;
        ASSERT_TRUE(
            waitFor([&] { return (wizard = qobject_cast<TFrmImportFolder*>(QApplication::activeModalWidget())); }));
        EXPECT_EQ(wizard->types(), DefaultImportTypes());
        EXPECT_TRUE(wizard->subfolders());
        wizard->grab().save(files_.path() + QStringLiteral("/folder-dialog.png"));
        wizard->findChild<QLineEdit*>(QStringLiteral("edtPath"))->setText(dir);
        // The run lists the FIFO and waits for "Finish".
        QTimer::singleShot(0, [&] {
            TFrmImportData* dialog = nullptr;
            ASSERT_TRUE(waitFor([&] {
                dialog = qobject_cast<TFrmImportData*>(QApplication::activeModalWidget());
                return dialog && dialog->finished();
            }));
            memo = dialog->findChild<QPlainTextEdit*>(QStringLiteral("Memo"))->toPlainText().split(u'\n');
            auto* finish = dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"));
            finishCaption = finish->accessibleName();
            EXPECT_TRUE(dialog->findChild<QPushButton*>(QStringLiteral("btnExport"))->isVisible());
            dialog->grab().save(files_.path() + QStringLiteral("/import-dialog.png"));
            finish->click();
        });
        wizard->findChild<QPushButton*>(QStringLiteral("btnNext"))->click();
    });
    ASSERT_TRUE(frame->command(QStringLiteral("btnFile"))->isEnabled());
    ASSERT_NE(tree->database(), nullptr);
    frame->command(QStringLiteral("btnFile"))->trigger();
    ASSERT_EQ(memo.size(), 1) << memo.join(u'\n').toStdString();
    EXPECT_TRUE(memo[0].contains(dir + QStringLiteral("/c.txt"))) << memo[0].toStdString();
    EXPECT_EQ(finishCaption, QStringLiteral("Finish"));

    const QList<NodeItem> kids = ListChildren(db(), target);
    QStringList captions;
    for (const NodeItem& k : kids)
        captions << k.caption;
    EXPECT_EQ(captions, (QStringList{QStringLiteral("a"), QStringLiteral("sub")}));
    // The tree shows the target as a folder with what came in.
    QTreeWidgetItem* item = tree->tree()->findItem(target);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
}

TEST_P(ImportInFrame, ExportCommandWritesTheSelectedDocument) {
    const QString doc = add(QStringLiteral("0"), QStringLiteral("Doc"));
    ASSERT_TRUE(WriteDocumentText(db(), doc, QStringLiteral("<p>exported words</p>")));
    openFrame(TreeOnly);
    AttachExchange(*frame, *tree);
    const QString out = files_.path() + QStringLiteral("/out");
    QDir().mkpath(out);
    SetExchangeChooser([&](QWidget*, const QString&, const QString&, bool) { return QStringList{out}; });
    SetExportSelection([](TfrmSelectNode&) { return int(QDialog::Accepted); });
    selectFolder(doc);
    frame->command(QStringLiteral("btnextHtml"))->trigger();
    QFile f(out + QStringLiteral("/Doc.htm"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("exported words"));
}

// The export commands take the nodes ticked in the node chooser: the selected one to start with, and
// what is unticked below it stays out, in every format the window offers.
TEST_P(ImportInFrame, ExportCommandsWriteWhatIsTicked) {
    const QString top = add(QStringLiteral("0"), QStringLiteral("Top"));
    ASSERT_TRUE(WriteDocumentText(db(), top, QStringLiteral("<p>top words</p>")));
    const QString kept = add(top, QStringLiteral("Kept"));
    ASSERT_TRUE(WriteDocumentText(db(), kept, QStringLiteral("<p>kept words</p>")));
    const QString left = add(top, QStringLiteral("Left"));
    add(left, QStringLiteral("Below left"));
    openFrame(TreeOnly);
    AttachExchange(*frame, *tree);
    selectFolder(top);
    QString out;
    SetExchangeChooser([&](QWidget*, const QString&, const QString&, bool folder) {
        EXPECT_TRUE(folder);
        return QStringList{out};
    });
    QStringList ticked;
    bool shot = false;
    SetExportSelection([&](TfrmSelectNode& select) {
        QTreeWidgetItem* item = select.findItem(top);
        EXPECT_NE(item, nullptr);
        if (!item) return int(QDialog::Rejected);
        EXPECT_EQ(item->checkState(0), Qt::Checked);
        item->setExpanded(true);
        QTreeWidgetItem* leftItem = select.findItem(left);
        EXPECT_NE(leftItem, nullptr);
        if (!leftItem) return int(QDialog::Rejected);
        leftItem->setCheckState(0, Qt::Unchecked);
        ticked = select.checkedIds();
        if (!shot) {
            select.show();
            select.grab().save(files_.path() + QStringLiteral("/select-export.png"));
            shot = true;
        }
        return int(QDialog::Accepted);
    });
    const auto files = [](const QString& dir) {
        QStringList list;
        QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            list << it.next().mid(dir.size() + 1);
        list.sort();
        return list;
    };
    struct Case {
        const char16_t* command;
        QStringList expected;
    };
    const QList<Case> cases{
        {u"btnextHtml", {QStringLiteral("Top"), QStringLiteral("Top.htm"), QStringLiteral("Top/Kept.htm")}},
        {u"btnExtText", {QStringLiteral("Top"), QStringLiteral("Top.txt"), QStringLiteral("Top/Kept.txt")}},
        {u"btnExtWord", {QStringLiteral("Top"), QStringLiteral("Top.doc"), QStringLiteral("Top/Kept.doc")}},
        {u"btnExtChm", {QStringLiteral("Top.chm")}},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf16(c.command);
        out = files_.path() + u'/' + name;
        ASSERT_TRUE(QDir().mkpath(out));
        QAction* a = frame->command(name);
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(a->isEnabled()) << name.toStdString();
        a->trigger();
        EXPECT_EQ(files(out), c.expected) << name.toStdString();
        EXPECT_FALSE(ticked.contains(left));
    }
    // The help file holds the ticked pages and not the unticked one.
    QProcess ls;
    ls.start(QStringLiteral("chmls"), {QStringLiteral("-n"), QStringLiteral("list"), out + QStringLiteral("/Top.chm")});
    ASSERT_TRUE(ls.waitForFinished(60000));
    const QString listing = QString::fromLocal8Bit(ls.readAllStandardOutput());
    EXPECT_TRUE(listing.contains(QStringLiteral("/%1.htm").arg(top))) << listing.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("/%1/%2.htm").arg(top, kept))) << listing.toStdString();
    EXPECT_FALSE(listing.contains(QStringLiteral("%1.htm").arg(left))) << listing.toStdString();
    SetExportSelection([](TfrmSelectNode& select) { return select.exec(); });
}

ZEL_INSTANTIATE_DB_TEST(ImportInFrame);

} // namespace
} // namespace zel::test
