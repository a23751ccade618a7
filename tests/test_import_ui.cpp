// The import and export commands in the main window, with their run dialog, on both databases.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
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
    selectFolder(doc);
    frame->command(QStringLiteral("btnextHtml"))->trigger();
    QFile f(out + QStringLiteral("/Doc.htm"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("exported words"));
}

ZEL_INSTANTIATE_DB_TEST(ImportInFrame);

} // namespace
} // namespace zel::test
