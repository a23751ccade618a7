// The import and export commands in the main window, with their run dialog, on both databases.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <deque>
#include <functional>
#include <sys/stat.h>

#include "base/Strings.h"
#include "editor/LinkUrl.h"
#include "exchange/ui/TFrmImportChm.h"
#include "exchange/ui/TFrmImportData.h"
#include "exchange/ui/TFrmImportZEL.h"
#include "exchange/ui/TFrmOpenPiceture.h"
#include "shell/ui/TFrmMain.h"
#include "store/Content.h"
#include "store/Nodes.h"
#include "store/Schema.h"
#include "support/MainWindowTest.h"
#include "support/TestKb.h"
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
        // Next scans; Finish takes what the scan found.
        auto* next = wizard->findChild<QPushButton*>(QStringLiteral("btnNext"));
        next->click();
        ASSERT_TRUE(waitFor([&] { return wizard->scanned(); }));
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
        next->click();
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

// The folder wizard's second page: the scan shown as a tree with check boxes; Previous goes back to the
// types, and only what stays ticked is imported (an unticked folder with its subtree and its listed
// entries, unticked files, a partly ticked folder with what is ticked in it).
TEST_P(ImportInFrame, FolderWizardImportsOnlyWhatStaysTicked) {
    put(QStringLiteral("in/a.htm"), "<p>page a</p>");
    put(QStringLiteral("in/b.txt"), "text b");
    put(QStringLiteral("in/sub/c.htm"), "<p>page c</p>");
    put(QStringLiteral("in/sub/d.txt"), "text d");
    put(QStringLiteral("in/gone/e.htm"), "<p>page e</p>");
    QDir().mkpath(files_.path() + QStringLiteral("/empty"));
    const QString dir = files_.path() + QStringLiteral("/in");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + QStringLiteral("/gone/f.txt")).constData(), 0600), 0);
    const QString target = add(QStringLiteral("0"), QStringLiteral("Target"));
    openFrame(TreeOnly);
    AttachExchange(*frame, *tree);
    selectFolder(target);

    // Each tree level as "text:check" rows, folders followed by their children in brackets.
    std::function<QStringList(QTreeWidgetItem*)> shown = [&](QTreeWidgetItem* parent) {
        QStringList out;
        for (int i = 0; i < parent->childCount(); ++i) {
            QTreeWidgetItem* item = parent->child(i);
            QString row = item->text(0).mid(dir.size() + 1) + u':' + QString::number(int(item->checkState(0)));
            if (item->childCount() > 0) row += u'[' + shown(item).join(u',') + u']';
            out << row;
        }
        return out;
    };
    bool ranAll = false;
    QString leftOver;
    QTimer::singleShot(0, [&] {
        TFrmImportFolder* wizard = nullptr;
        ASSERT_TRUE(
            waitFor([&] { return (wizard = qobject_cast<TFrmImportFolder*>(QApplication::activeModalWidget())); }));
        auto* path = wizard->findChild<QLineEdit*>(QStringLiteral("edtPath"));
        auto* next = wizard->findChild<QPushButton*>(QStringLiteral("btnNext"));
        auto* previous = wizard->findChild<QPushButton*>(QStringLiteral("btnPrevious"));
        auto* types = wizard->findChild<QTreeWidget*>(QStringLiteral("TvNode"));
        auto* files = wizard->findChild<QTreeWidget*>(QStringLiteral("tvFile"));
        ASSERT_TRUE(path && next && previous && types && files);
        EXPECT_FALSE(previous->isVisible());
        EXPECT_EQ(next->accessibleName(), QStringLiteral("Next"));
        const auto scan = [&] {
            next->click();
            EXPECT_TRUE(files->isVisible());
            EXPECT_TRUE(previous->isVisible());
            EXPECT_EQ(next->accessibleName(), QStringLiteral("Finish"));
            EXPECT_TRUE(waitFor([&] { return wizard->scanned(); }));
        };

        // A folder with nothing to import shows the one line that says so.
        path->setText(files_.path() + QStringLiteral("/empty"));
        scan();
        ASSERT_EQ(files->topLevelItemCount(), 1);
        EXPECT_EQ(files->topLevelItem(0)->text(0), QStringLiteral("<No much file to import>"));
        EXPECT_TRUE(wizard->selection().items.isEmpty());

        // Back to the first page; without text files the scan shows the pages only.
        previous->click();
        EXPECT_TRUE(path->isVisible());
        EXPECT_FALSE(previous->isVisible());
        EXPECT_EQ(next->accessibleName(), QStringLiteral("Next"));
        path->setText(dir);
        types->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
        scan();
        EXPECT_EQ(shown(files->invisibleRootItem()),
                  (QStringList{QStringLiteral("a.htm:2"), QStringLiteral("gone:2[gone/e.htm:2]"),
                               QStringLiteral("sub:2[sub/c.htm:2]")}));

        previous->click();
        types->topLevelItem(2)->setCheckState(0, Qt::Checked);
        scan();
        EXPECT_EQ(shown(files->invisibleRootItem()), (QStringList{QStringLiteral("a.htm:2"), QStringLiteral("b.txt:2"),
                                                                  QStringLiteral("gone:2[gone/e.htm:2]"),
                                                                  QStringLiteral("sub:2[sub/c.htm:2,sub/d.txt:2]")}));
        // Unticked: b.txt, the folder "gone" (with e.htm and its FIFO), and d.txt in "sub".
        files->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        files->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
        files->topLevelItem(3)->child(1)->setCheckState(0, Qt::Unchecked);
        EXPECT_EQ(files->topLevelItem(2)->child(0)->checkState(0), Qt::Unchecked);
        EXPECT_EQ(files->topLevelItem(3)->checkState(0), Qt::PartiallyChecked);
        wizard->grab().save(files_.path() + QStringLiteral("/folder-wizard-files.png"));
        // Nothing fails: the run dialog closes itself. Should it stay with a list, the list is kept and
        // the dialog closed, so that the test fails instead of waiting.
        QTimer::singleShot(0, [&] {
            TFrmImportData* dialog = nullptr;
            waitFor([&] {
                dialog = qobject_cast<TFrmImportData*>(QApplication::activeModalWidget());
                return !dialog || dialog->finished();
            });
            if (!dialog) return;
            leftOver = dialog->findChild<QPlainTextEdit*>(QStringLiteral("Memo"))->toPlainText();
            dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
        });
        next->click();
        ranAll = true;
    });
    frame->command(QStringLiteral("btnFile"))->trigger();
    ASSERT_TRUE(ranAll);
    EXPECT_EQ(leftOver, QString());
    QStringList captions;
    for (const NodeItem& k : ListChildren(db(), target))
        captions << k.caption;
    EXPECT_EQ(captions, (QStringList{QStringLiteral("a"), QStringLiteral("sub")}));
    QString sub;
    for (const NodeItem& k : ListChildren(db(), target))
        if (k.caption == QStringLiteral("sub")) sub = QString::number(k.id);
    QStringList inSub;
    for (const NodeItem& k : ListChildren(db(), sub))
        inSub << k.caption;
    EXPECT_EQ(inSub, QStringList{QStringLiteral("c")});
}

// "HTML File": the selected document alone, as the page the user names in the program's chooser, with its
// picture in the caption's folder beside it. An existing page is replaced only once the user agreed in the
// chooser, and a file beside it only after the one question of the run.
TEST_P(ImportInFrame, HtmlFileCommandWritesTheSelectedDocumentAlone) {
    const QString doc = add(QStringLiteral("0"), QStringLiteral("Doc"));
    const QString pic = SaveAttachmentFromStream(db(), "PIC-BYTES", doc, QStringLiteral("shot 1.png"));
    ASSERT_FALSE(pic.isEmpty());
    ASSERT_TRUE(WriteDocumentText(
        db(), doc, QStringLiteral("<p>exported words</p><img src=\"%1%2\">").arg(QString::fromUtf16(kCidPrefix), pic)));
    const QString kid = add(doc, QStringLiteral("Kid"));
    ASSERT_TRUE(WriteDocumentText(db(), kid, QStringLiteral("<p>kid words</p>")));
    openFrame(TreeOnly);
    AttachExchange(*frame, *tree);
    const QString out = files_.path() + QStringLiteral("/out");
    ASSERT_TRUE(QDir().mkpath(out));
    const QString pageFile = out + QStringLiteral("/My page.htm");
    const QString picFile = out + QStringLiteral("/Doc/shot 1.png");

    ResetChooseAsk();
    QStringList titles, asked;
    std::deque<bool> answers;
    ChooseAsk().confirm = [&](QWidget*, const QString& text) {
        asked << text;
        const bool yes = !answers.empty() && answers.front();
        if (!answers.empty()) answers.pop_front();
        return yes;
    };
    QStringList filters;
    ChooseAsk().exec = [&](TFrmOpenPiceture* d) {
        titles << d->windowTitle();
        filters
            << QStringLiteral("%1 %2|%3").arg(d->typeBox()->count()).arg(d->typeBox()->currentText(), d->currentMask());
        // Typed as a user types it: key by key into the emptied name field.
        QLineEdit* name = d->fileNameEdit();
        name->setFocus();
        name->clear();
        for (const QChar c : pageFile) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(name, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(name, &release);
        }
        d->okButton()->click();
        return d->result() == QDialog::Accepted;
    };
    const auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const auto write = [](const QString& path, const QByteArray& data) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    const auto files = [&] {
        QStringList list;
        QDirIterator it(out, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            list << it.next().mid(out.size() + 1);
        list.sort();
        return list;
    };
    selectFolder(doc);
    QAction* command = frame->command(QStringLiteral("btnextHtml"));
    ASSERT_NE(command, nullptr);
    ASSERT_TRUE(command->isEnabled());
    command->trigger();
    ASSERT_EQ(titles.size(), 1);
    EXPECT_EQ(titles[0], GetString(40650).replace(QStringLiteral("%s"), GetString(40623)));
    // Web pages only: the chooser offers the one filter of pages.
    EXPECT_EQ(filters, QStringList{QStringLiteral("1 (*.htm;*.html;*.Shtml)|*.htm;*.html;*.Shtml")});
    EXPECT_EQ(files(),
              (QStringList{QStringLiteral("Doc"), QStringLiteral("Doc/shot 1.png"), QStringLiteral("My page.htm")}));
    const QByteArray html = read(pageFile);
    EXPECT_TRUE(html.contains("exported words")) << html.toStdString();
    EXPECT_TRUE(html.contains("src=\"Doc/shot%201.png\"")) << html.toStdString();
    EXPECT_FALSE(html.contains("kid words"));
    EXPECT_EQ(read(picFile), "PIC-BYTES");
    EXPECT_TRUE(asked.isEmpty());

    // The page is there now: declined in the chooser, it stays the user's.
    write(pageFile, "USER PAGE");
    answers = {false};
    command->trigger();
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(read(pageFile), "USER PAGE");

    // Agreed: the page is replaced; the user's picture beside it is asked about once and kept, and the run
    // lists it.
    write(picFile, "USER PICTURE");
    answers = {true};
    QString question, memo;
    // The question and the run's list come up in event loops of their own: a timer answers in each.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            question = box->text();
            box->button(QMessageBox::No)->click();
        } else if (auto* run = qobject_cast<TFrmExportFile*>(modal); run && run->finished()) {
            memo = run->findChild<QPlainTextEdit*>(QStringLiteral("Memo"))->toPlainText();
            run->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
        }
    });
    answer.start(20);
    command->trigger();
    answer.stop();
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(question, GetString(48400).replace(QStringLiteral("%s"), picFile));
    EXPECT_TRUE(memo.contains(picFile)) << memo.toStdString();
    EXPECT_TRUE(read(pageFile).contains("exported words"));
    EXPECT_EQ(read(picFile), "USER PICTURE");
    ResetChooseAsk();
}

// The knowledge-base import: login refusals, the tick rules of the source tree, and the copy.
TEST_P(ImportInFrame, KnowledgeBaseImportTicksAndCopies) {
    ScratchDb scratch(Dialect::Sqlite);
    QString file;
    {
        Database s;
        ASSERT_TRUE(s.open(scratch.connectionString())) << s.lastError().toStdString();
        ASSERT_TRUE(CreateSchema(s, QStringLiteral("admin"), QString()));
        auto node = [&](const QString& parent, const QString& caption) {
            Tinfoproperty rec;
            rec.caption = caption;
            rec.sortNumber = MaxSortNumber(s, parent) + 1;
            const QString id = InsertNode(s, rec, parent);
            EXPECT_FALSE(id.isEmpty());
            if (parent != QStringLiteral("0")) RefreshHasChild(s, parent);
            return id;
        };
        const QString a = node(QStringLiteral("0"), QStringLiteral("A"));
        node(node(a, QStringLiteral("B")), QStringLiteral("C"));
        node(a, QStringLiteral("B2"));
        node(QStringLiteral("0"), QStringLiteral("D"));
        file = s.filePath();
        s.close();
    }
    const QString target = add(QStringLiteral("0"), QStringLiteral("Target"));
    openFrame(TreeOnly);
    AttachExchange(*frame, *tree);
    QString filter;
    SetExchangeChooser([&](QWidget*, const QString&, const QString& f, bool) {
        filter = f;
        return QStringList{file};
    });
    selectFolder(target);

    // The run dialog closes itself when nothing failed; one that stays open is read and closed.
    QStringList failures;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* run = qobject_cast<TFrmKbCopyRun*>(QApplication::activeModalWidget());
        if (!run || !run->finished() || !run->isVisible()) return;
        failures = run->failures();
        run->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
    });
    watch.start(50);
    QTimer::singleShot(0, [&] {
        TFrmImportZEL* d = nullptr;
        ASSERT_TRUE(waitFor([&] { return (d = qobject_cast<TFrmImportZEL*>(QApplication::activeModalWidget())); }));
        EXPECT_EQ(d->edtFileName->text(), file);
        struct Login {
            const char* user;
            const char* password;
            int message; // 0: page 2 follows
        };
        for (const Login& l : {Login{"", "", 40613}, Login{"admin", "wrong", 40609}, Login{"admin", "", 0}}) {
            SCOPED_TRACE(l.user);
            const size_t shown = informed.size();
            d->edtuser->setText(QString::fromLatin1(l.user));
            d->edtPassword->setText(QString::fromLatin1(l.password));
            d->accept();
            EXPECT_EQ(d->page(), l.message ? 1 : 2);
            if (l.message) {
                ASSERT_EQ(informed.size(), shown + 1);
                EXPECT_EQ(informed.back(), GetString(l.message));
            }
        }
        ASSERT_EQ(d->tvDestNode->topLevelItemCount(), 2);
        QTreeWidgetItem* a = d->tvDestNode->topLevelItem(0);
        QTreeWidgetItem* dItem = d->tvDestNode->topLevelItem(1);
        // Nothing ticked: OK keeps the dialog.
        d->accept();
        EXPECT_TRUE(d->isVisible());
        // Children loaded on first expansion take the item's tick; ticks go up as partly or none.
        a->setCheckState(0, Qt::Checked);
        d->tvDestNode->expandItem(a);
        ASSERT_EQ(a->childCount(), 2);
        QTreeWidgetItem* b = a->child(0);
        QTreeWidgetItem* b2 = a->child(1);
        EXPECT_EQ(b->checkState(0), Qt::Checked);
        EXPECT_EQ(b2->checkState(0), Qt::Checked);
        b->setCheckState(0, Qt::Unchecked);
        EXPECT_EQ(a->checkState(0), Qt::PartiallyChecked);
        b2->setCheckState(0, Qt::Unchecked);
        EXPECT_EQ(a->checkState(0), Qt::Unchecked);
        a->setCheckState(0, Qt::Checked);
        EXPECT_EQ(b->checkState(0), Qt::Checked);
        b2->setCheckState(0, Qt::Unchecked);
        EXPECT_EQ(a->checkState(0), Qt::PartiallyChecked);
        dItem->setCheckState(0, Qt::Checked);
        // B's child was never loaded: it comes with B.
        EXPECT_EQ(d->tickedNodes().size(), 3);
        d->grab().save(files_.path() + QStringLiteral("/kb-import.png"));
        d->accept();
    });
    frame->command(QStringLiteral("btnZEL"))->trigger();
    EXPECT_TRUE(filter.endsWith(QStringLiteral("(*.skm)|*.skm"))) << filter.toStdString();
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();
    // B went into a folder named after its source parent, C under B, D beside them.
    QStringList captions;
    for (const NodeItem& k : ListChildren(db(), target))
        captions << k.caption;
    EXPECT_EQ(captions, (QStringList{QStringLiteral("A"), QStringLiteral("D")}));
    const QString folderA = FindNodeByName(db(), QStringLiteral("/Target/A/"));
    const QString copiedB = FindNodeByName(db(), QStringLiteral("/Target/A/B/"));
    EXPECT_NE(folderA, QStringLiteral("0"));
    EXPECT_NE(copiedB, QStringLiteral("0"));
    EXPECT_NE(FindNodeByName(db(), QStringLiteral("/Target/A/B/C/")), QStringLiteral("0"));
    EXPECT_EQ(FindNodeByName(db(), QStringLiteral("/Target/A/B2/")), QStringLiteral("0"));
}

// The help-file command: the run dialog lists the page that could not be stored and what was left
// out, and the tree shows the nodes; Cancel while unpacking ends the helper and makes nothing.
TEST_P(ImportInFrame, ChmCommandListsFailuresAndCancelEndsUnpacking) {
    put(QStringLiteral("chm/a.htm"), "<p>alpha page</p>");
    put(QStringLiteral("chm/bad.htm"), QByteArray("bin\0ary", 7));
    put(QStringLiteral("chm/h.hhc"), "<UL><LI><OBJECT><param name=\"Name\" value=\"Alpha\"><param name=\"Local\" "
                                     "value=\"a.htm\"></OBJECT><LI><OBJECT><param name=\"Name\" value=\"Bad\"><param "
                                     "name=\"Local\" value=\"bad.htm\"></OBJECT></UL>");
    put(QStringLiteral("chm/h.hhp"), "[OPTIONS]\nCompiled file=h.chm\nContents file=h.hhc\nTitle=T\n\n[FILES]\na.htm\n"
                                     "bad.htm\n../outside.txt\n");
    put(QStringLiteral("outside.txt"), "outside");
    QProcess compile;
    compile.setWorkingDirectory(files_.path() + QStringLiteral("/chm"));
    compile.start(QStringLiteral("chmcmd"), {QStringLiteral("--no-html-scan"), QStringLiteral("h.hhp")});
    ASSERT_TRUE(compile.waitForFinished(60000));
    const QString chm = files_.path() + QStringLiteral("/chm/h.chm");
    ASSERT_TRUE(QFileInfo(chm).isFile());
    qputenv("ZEL_CHM_EXTRACT", ZEL_CHM_EXTRACT);

    const QString target = add(QStringLiteral("0"), QStringLiteral("Target"));
    const QString empty = add(QStringLiteral("0"), QStringLiteral("Empty"));
    openFrame(TreeOnly);
    AttachExchange(*frame, *tree);
    SetExchangeChooser([&](QWidget*, const QString&, const QString&, bool) { return QStringList{chm}; });
    selectFolder(target);
    QStringList memo;
    QString title;
    QTimer::singleShot(0, [&] {
        TFrmImportChm* dialog = nullptr;
        ASSERT_TRUE(waitFor([&] {
            dialog = qobject_cast<TFrmImportChm*>(QApplication::activeModalWidget());
            return dialog && dialog->finished();
        }));
        title = dialog->windowTitle();
        memo = dialog->findChild<QPlainTextEdit*>(QStringLiteral("Memo"))->toPlainText().split(u'\n');
        EXPECT_TRUE(dialog->findChild<QPushButton*>(QStringLiteral("btnExport"))->isVisible());
        dialog->grab().save(files_.path() + QStringLiteral("/chm-dialog.png"));
        dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
    });
    frame->command(QStringLiteral("btnCHM"))->trigger();
    EXPECT_EQ(title, QStringLiteral("import chm file"));
    EXPECT_TRUE(memo.contains(QStringLiteral("Fail import file Bad"))) << memo.join(u'\n').toStdString();
    EXPECT_TRUE(memo.contains(QStringLiteral("Left out of the help file: /../outside.txt")))
        << memo.join(u'\n').toStdString();
    QStringList captions;
    for (const NodeItem& k : ListChildren(db(), target))
        captions << k.caption;
    EXPECT_EQ(captions, (QStringList{QStringLiteral("Alpha"), QStringLiteral("Bad")}));
    QTreeWidgetItem* item = tree->tree()->findItem(target);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);

    // A helper that never ends: Cancel while the message says the unpacking is on.
    const QString hang = files_.path() + QStringLiteral("/hang.sh");
    put(QStringLiteral("hang.sh"), "#!/bin/sh\nexec sleep 60\n");
    QFile::setPermissions(hang, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    qputenv("ZEL_CHM_EXTRACT", QFile::encodeName(hang));
    selectFolder(empty);
    QString message;
    bool closed = false;
    QTimer::singleShot(0, [&] {
        TFrmImportChm* dialog = nullptr;
        ASSERT_TRUE(
            waitFor([&] { return (dialog = qobject_cast<TFrmImportChm*>(QApplication::activeModalWidget())); }));
        message = dialog->findChild<QLabel*>(QStringLiteral("lblMsg"))->text();
        dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
        closed = waitFor([&] { return QApplication::activeModalWidget() == nullptr; });
    });
    frame->command(QStringLiteral("btnCHM"))->trigger();
    qunsetenv("ZEL_CHM_EXTRACT");
    EXPECT_EQ(message, QStringLiteral("preparation import document\uFF0Cplease wait..."));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(ListChildren(db(), empty).isEmpty());
}

ZEL_INSTANTIATE_DB_TEST(ImportInFrame);

} // namespace
} // namespace zel::test
