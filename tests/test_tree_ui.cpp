// The knowledge tree's widgets offscreen against real knowledge bases, on both databases. A scripted
// user answers the questions and dialogs; a second connection stands for another user.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <deque>
#include <memory>
#include <sqlite3.h>

#include "base/Resources.h"
#include "base/RuntimeSettings.h"
#include "base/Strings.h"
#include "base/TcnResourceManager.h"
#include "platform/Paths.h"
#include "shell/ui/TFrmMain.h"
#include "shell/ui/TfrmUserSet.h"
#include "store/Catalogue.h"
#include "store/Content.h"
#include "store/DocumentUnlocks.h"
#include "store/RecycleBin.h"
#include "store/Schema.h"
#include "store/Users.h"
#include "support/MainWindowTest.h"
#include "tree/ui/NodeImages.h"
#include "tree/ui/TFileList.h"
#include "tree/ui/TFrmDocPassword.h"
#include "tree/ui/TFrmFolder.h"
#include "tree/ui/TFrmMaintenance.h"
#include "tree/ui/TPropertyPanel.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TfrmSelectNode.h"
#include "tree/ui/TreeAsk.h"
#include "tree/ui/TreeBinding.h"
#include "tree/ui/TvMain.h"

namespace zel::test {
namespace {

// Each test here builds a bare tree panel over the session's knowledge base, with a file list and
// a property panel but no main window. Every Ask hook is replaced by a scripted answerer, so no
// dialog or message box ever blocks, and everything shown or asked is recorded for the checks.
// ZEL_INSTANTIATE_DB_TEST at the end runs every TEST_P once per database kind.
class TreeUi : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // If the base setup skipped or failed, no hook or widget is built. TearDown still runs,
        // and resetting an empty unique_ptr does nothing.
        if (IsSkipped() || HasFatalFailure()) return;
        // Messages are only recorded. Tests that count them clear `informed` right before the step
        // they check, because it grows across the whole test.
        Ask().inform = [this](QWidget*, const QString& text) { informed.push_back(text); };
        // Every question is recorded, even one the queue cannot answer. Answers are taken from the
        // front in the order queued. Once the queue is empty, each further question gets No, so a
        // step that asks more than was queued is refused rather than carried out.
        Ask().confirm = [this](QWidget*, const QString& text) {
            asked.push_back(text);
            if (answers.empty()) return false;
            const bool a = answers.front();
            answers.pop_front();
            return a;
        };
        // The question count grows even when no password is queued. Both an empty queue and a
        // queued nullopt return nullopt, which the code under test treats like a cancelled dialog.
        // Example: passwords = {nullopt}, then one expansion gives passwordQuestions + 1 and no
        // children.
        Ask().password = [this](QWidget*, const QString&, const QString&) -> std::optional<QString> {
            ++passwordQuestions;
            if (passwords.empty()) return std::nullopt;
            const std::optional<QString> p = passwords.front();
            passwords.pop_front();
            return p;
        };
        // The colour question ignores the current colour and returns the fixed `colour`. While
        // `colour` is unset, it answers nullopt, the same as a cancelled picker.
        Ask().colour = [this](QWidget*, const QColor&) -> std::optional<QColor> { return colour; };
        // Stands in for running a modal dialog. `onDialog` fills the dialog in and its result
        // counts as the dialog's outcome. Without `onDialog`, every dialog counts as rejected.
        Ask().exec = [this](QDialog* d) { return onDialog ? onDialog(d) : false; };
        // The panel is owned here. The file list, the page holder and the property panel are its
        // children and are destroyed with it in TearDown.
        panel = std::make_unique<TTreePanel>();
        list = new TFileList(panel.get());
        auto* pages = new QWidget(panel.get());
        // The four bare widgets are the pages the property panel fills. They are never shown, so
        // these tests check the panel's values and not its layout.
        props = new TPropertyPanel(new QWidget(pages), new QWidget(pages), new QWidget(pages), new QWidget(pages),
                                   panel.get());
        panel->setFileList(list);
        panel->setPropertyPanel(props);
        // Each opened id is kept in order, but only the newest URL is kept. Tests check `opened`
        // for being non-empty and `lastUrl` for the link of the last node opened.
        QObject::connect(panel.get(), &TTreePanel::nodeOpened, [this](const QString& id, const QString& url) {
            opened.push_back(id);
            lastUrl = url;
        });
    }
    // The panel goes first, while the hooks it may still call are in place. The long-operation
    // threshold is static, so it is put back to 1000 here; otherwise a test that lowers it would
    // change every test after it. ResetAsk then drops the lambdas that capture this fixture.
    void TearDown() override {
        panel.reset();
        TTreePanel::setLongOperationRows(1000);
        ResetAsk();
        SessionTest::TearDown();
    }

    // The session opens on the fixture's own connection with the root caption "KB". Calling this
    // again starts a fresh session; tests use that to show what was stored with the user survives.
    void session() { panel->openSession(&db(), QStringLiteral("KB")); }
    TvMain* tv() { return panel->tree(); }
    // Returns null for any node not loaded in the tree, for example a child of a collapsed folder
    // or a node that has left the tree.
    QTreeWidgetItem* item(const QString& id) { return tv()->findItem(id); }
    // The failure is an EXPECT, not an ASSERT, so this works inside expressions. On a missing item
    // it returns null, and childIds of null is an empty list, so the comparison that follows fails
    // too.
    QTreeWidgetItem* expand(const QString& id) {
        QTreeWidgetItem* i = item(id);
        EXPECT_NE(i, nullptr) << "no item " << id.toStdString();
        if (i) i->setExpanded(true);
        return i;
    }
    // The ids come in display order, so every comparison with a QStringList also checks the sort
    // order.
    static QStringList childIds(QTreeWidgetItem* i) {
        QStringList out;
        for (int k = 0; i && k < i->childCount(); ++k)
            out << TvMain::itemId(i->child(k));
        return out;
    }
    // These read the stored row, not the tree item, so a test can tell store and display apart.
    // sortOf turns non-numeric text into 0.
    QString parentOf(const QString& id) { return column(QStringLiteral("info"), QStringLiteral("parentnode"), id); }
    int sortOf(const QString& id) { return column(QStringLiteral("info"), QStringLiteral("sorttype"), id).toInt(); }
    // Replaces the queue rather than adding to it. Answers left over from an earlier step are
    // dropped.
    void answer(std::initializer_list<bool> a) { answers.assign(a.begin(), a.end()); }

    std::unique_ptr<TTreePanel> panel;
    TFileList* list = nullptr;
    TPropertyPanel* props = nullptr;
    std::vector<QString> informed, asked, opened;
    QString lastUrl;
    std::deque<bool> answers;
    std::deque<std::optional<QString>> passwords;
    int passwordQuestions = 0;
    std::optional<QColor> colour;
    std::function<bool(QDialog*)> onDialog;
};

// Opens a session on two top-level nodes, one of them with a child, and checks the lazy first
// load, the images, the bold unread mark and the node opened at start.
TEST_P(TreeUi, RootLoadsTopLevelAndBinAndOpensFirstChild) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("Alpha"));
    const QString b = add(QStringLiteral("0"), QStringLiteral("Beta"));
    add(a, QStringLiteral("Inner"));
    session();
    QTreeWidgetItem* root = tv()->rootItem();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), QStringLiteral("KB"));
    EXPECT_EQ(TvMain::itemImage(root), int(ImgRoot));
    // Top level: the two nodes, the system folders and the bin.
    const QStringList top = childIds(root);
    // "-1" is the bin's id in the tree. The file list shows the bin when filled with the same id.
    EXPECT_TRUE(top.contains(a) && top.contains(b) && top.contains(QStringLiteral("-1")));
    // The bin's sort column holds a fixed sort number, compared here as text.
    EXPECT_EQ(tv()->binItem()->text(ColSortNumber), QStringLiteral("20001"));
    EXPECT_EQ(TvMain::itemImage(tv()->binItem()), int(ImgBinEmpty));
    // Children are not loaded before expansion; folders show their expand button.
    EXPECT_EQ(item(a)->childCount(), 0);
    EXPECT_EQ(item(a)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_EQ(item(b)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    EXPECT_EQ(TvMain::itemImage(item(a)), int(ImgFolder));
    EXPECT_EQ(TvMain::itemImage(item(b)), int(ImgDocument));
    // A new node carries no read mark yet, so its item is bold. Alpha is not checked because it is
    // a folder.
    EXPECT_TRUE(TvMain::itemBold(item(b))); // unread
    // The first child of the root was opened.
    ASSERT_FALSE(opened.empty());
    // Which child comes first depends on the sort order and on the system folders. The check
    // therefore compares with whatever stands at index 0, not with a fixed id.
    EXPECT_EQ(panel->currentId(), TvMain::itemId(root->child(0)));
    // The system folders are shown with their own images.
    QTreeWidgetItem* outbox = item(QString::number(RuntimeSettings().outboxNode));
    ASSERT_NE(outbox, nullptr);
    EXPECT_EQ(TvMain::itemImage(outbox), int(ImgOutbox));
    EXPECT_FALSE(TvMain::itemBold(outbox));
}

// The tree reads a folder's children only when the folder is expanded. Changes made on a second
// connection therefore show up on the next expansion or reload, never on their own.
TEST_P(TreeUi, ExpansionReadsWhatOthersChanged) {
    const QString f = add(QStringLiteral("0"), QStringLiteral("Folder"));
    const QString c1 = add(f, QStringLiteral("One"));
    session();
    EXPECT_EQ(childIds(expand(f)), QStringList{c1});

    // Another user adds a child: the next expansion shows it.
    auto other = openAnother();
    Tinfoproperty rec;
    rec.caption = QStringLiteral("Two");
    rec.sortNumber = 2;
    const QString c2 = InsertNode(*other, rec, f);
    ASSERT_FALSE(c2.isEmpty());
    EXPECT_EQ(childIds(item(f)), QStringList{c1}); // nothing changes until then
    // Collapsing drops the loaded children. This is what forces the next expansion to read the
    // store again.
    item(f)->setExpanded(false);
    EXPECT_EQ(item(f)->childCount(), 0); // dropped on collapse
    expand(f);
    EXPECT_EQ(childIds(item(f)), (QStringList{c1, c2}));

    // Another user deletes every child: the folder loses its expand button when expanded again.
    ASSERT_TRUE(MoveNodesToBin(*other, {c1.toLongLong(), c2.toLongLong()}));
    // reloadChildren rereads the children without a collapse. A folder with no live children loses
    // its expand button, the same as at first load.
    tv()->reloadChildren(item(f));
    EXPECT_EQ(item(f)->childCount(), 0);
    EXPECT_EQ(item(f)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
}

// Four refusal cases, each tried as a move and as a copy, so eight attempts in all. Each must show
// exactly one message and must leave the stored parent, the live node count and the tree item as
// they were.
TEST_P(TreeUi, MoveAndCopyRefusalsLeaveTreeAndStoreAlone) {
    const QString f = add(QStringLiteral("0"), QStringLiteral("F"));
    const QString f1 = add(f, QStringLiteral("F1"));
    const QString f11 = add(f1, QStringLiteral("F11"));
    const QString dup = add(f, QStringLiteral("Same"));
    const QString g = add(QStringLiteral("0"), QStringLiteral("G"));
    add(g, QStringLiteral("SAME")); // letter case does not matter
    session();
    expand(f);
    expand(f1);
    expand(g);
    // `ident` is the string id of the one message the refusal must show. It is compared through
    // GetString, so the test holds in any language.
    struct Case {
        const char* what;
        QString source, target;
        int ident;
    };
    const Case cases[] = {
        {"onto itself", f, f, 41046},
        {"below itself", f, f11, 41046},
        {"onto its parent", f1, f, 41047},
        {"name clash", dup, g, 40314},
    };
    // Counted once before all attempts. A copy that got through would raise the count, and a move
    // into the bin would lower it.
    const int nodes = CountLiveNodes(db());
    for (const Case& c : cases) {
        for (bool copy : {false, true}) {
            informed.clear();
            // One No is queued so that any question asked on the way is declined. The refusal
            // still has to come as exactly one message.
            answer({false});
            QTreeWidgetItem* src = item(c.source);
            QTreeWidgetItem* dst = item(c.target);
            ASSERT_TRUE(src && dst) << c.what;
            const QString parentBefore = parentOf(c.source);
            const bool done = copy ? panel->copyItem(src, dst) : panel->moveItem(src, dst);
            EXPECT_FALSE(done) << c.what << (copy ? " (copy)" : " (move)");
            ASSERT_EQ(informed.size(), 1u) << c.what;
            EXPECT_EQ(informed[0], GetString(c.ident)) << c.what;
            EXPECT_EQ(parentOf(c.source), parentBefore) << c.what;
            EXPECT_EQ(CountLiveNodes(db()), nodes) << c.what;
            // The same pointer proves the source item was neither rebuilt nor moved in the tree.
            EXPECT_EQ(item(c.source), src) << c.what;
        }
    }
    // The bin never takes a moved node, and drags into the outbox are not accepted.
    informed.clear();
    // The message from this refusal is not checked. Only the result and the unchanged stored
    // parent are.
    EXPECT_FALSE(panel->moveItem(item(f1), tv()->binItem()));
    EXPECT_EQ(parentOf(f1), f);
    QTreeWidgetItem* outbox = item(QString::number(RuntimeSettings().outboxNode));
    // acceptsNodeDrop only judges a drop target and writes nothing. The four checks cover the
    // outbox, the source's parent, a node below the source, and an unrelated folder, which alone
    // is accepted.
    EXPECT_FALSE(tv()->acceptsNodeDrop(item(f1), outbox));
    EXPECT_FALSE(tv()->acceptsNodeDrop(item(f1), item(f)));   // its parent
    EXPECT_FALSE(tv()->acceptsNodeDrop(item(f1), item(f11))); // below it
    EXPECT_TRUE(tv()->acceptsNodeDrop(item(f1), item(g)));
    // Neither the outbox nor the root can be picked up for a drag.
    EXPECT_FALSE(tv()->canDragItem(outbox));
    EXPECT_FALSE(tv()->canDragItem(tv()->rootItem()));
}

// A move, then two copies (with and without children), each checked in the store and on both tree
// items.
TEST_P(TreeUi, MoveAndCopyUpdateBothItemsAndTheStore) {
    const QString f = add(QStringLiteral("0"), QStringLiteral("F"));
    const QString doc = add(f, QStringLiteral("Doc"));
    add(doc, QStringLiteral("Under"));
    const QString g = add(QStringLiteral("0"), QStringLiteral("G"));
    session();
    expand(f);
    expand(g);
    // G was expanded first, so the moved item is inserted among G's loaded children, and `Under`
    // goes along with Doc in the store.
    ASSERT_TRUE(panel->moveItem(item(doc), item(g)));
    EXPECT_EQ(parentOf(doc), g);
    EXPECT_EQ(childIds(item(g)), QStringList{doc});
    EXPECT_EQ(item(doc)->parent(), item(g));
    // F lost its only child.
    EXPECT_EQ(item(f)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("haschild"), f), QStringLiteral("N"));
    expectPathsConsistent();

    // Copy with the children question answered Yes, then No.
    answer({true});
    ASSERT_TRUE(panel->copyItem(item(doc), item(f)));
    ASSERT_EQ(item(f)->childCount(), 1);
    // Doc moved out earlier, so the copy is F's only child. Its id must differ from Doc's because
    // a new row was made.
    const QString copy = TvMain::itemId(item(f)->child(0));
    EXPECT_NE(copy, doc);
    EXPECT_EQ(asked.back(), GetString(41056));
    EXPECT_EQ(CountSubtree(db(), copy), 1);
    // H is added on the test's connection after the session opened, so the root is reloaded to
    // show it. G and H are expanded after the reload so that both items exist and have their
    // children loaded.
    const QString h = add(QStringLiteral("0"), QStringLiteral("H"));
    tv()->reloadChildren(tv()->rootItem());
    expand(g);
    expand(h);
    answer({false});
    ASSERT_TRUE(panel->copyItem(item(doc), item(h)));
    EXPECT_EQ(CountSubtree(db(), TvMain::itemId(item(h)->child(0))), 0);
    expectPathsConsistent();
}

// A folder with two live children and one child already in the bin. The folder is deleted after
// two refusals, and the bin's file list then restores the nodes one at a time.
TEST_P(TreeUi, DeleteFolderThenRestoreAChildWhoseParentStaysInTheBin) {
    const QString f = add(QStringLiteral("0"), QStringLiteral("Folder"));
    const QString c1 = add(f, QStringLiteral("Child one"));
    const QString c2 = add(f, QStringLiteral("Child two"));
    const QString early = add(f, QStringLiteral("Deleted before"));
    // `early` goes into the bin before the session, so it was not part of the folder's later
    // delete.
    ASSERT_TRUE(MoveNodeToBin(db(), early, true));
    session();
    // No to the first question changes nothing; No to the second neither.
    answer({false});
    EXPECT_FALSE(panel->deleteItem(item(f)));
    answer({true, false});
    EXPECT_FALSE(panel->deleteItem(item(f)));
    EXPECT_EQ(state(QStringLiteral("info"), f), QStringLiteral("N"));
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[1], GetString(40311));
    EXPECT_EQ(asked[2], GetString(40312));

    // Two Yes answers carry out the delete. The folder's item leaves the tree, and both live
    // children go into the bin with it.
    answer({true, true});
    ASSERT_TRUE(panel->deleteItem(item(f)));
    EXPECT_EQ(item(f), nullptr);
    for (const QString& id : {f, c1, c2})
        EXPECT_EQ(state(QStringLiteral("info"), id), QStringLiteral("Y"));
    EXPECT_EQ(TvMain::itemImage(tv()->binItem()), int(ImgBinFull));

    // The bin's file list lists each node on its own; restore the first child only.
    list->fill(QStringLiteral("-1"));
    EXPECT_TRUE(list->binShown());
    ASSERT_EQ(list->topLevelItemCount(), 4);
    // Only the chosen row is current, so restore acts on that one row.
    list->clearSelection();
    list->setCurrentItem(list->rowFor(c1));
    answer({true});
    list->restoreRows();
    // The question is built from the message, a colon, the row's caption and a question mark.
    EXPECT_EQ(asked.back(), GetString(41052) + u':' + QStringLiteral("Child one") + u'?');
    EXPECT_EQ(state(QStringLiteral("info"), c1), QStringLiteral("N"));
    EXPECT_EQ(state(QStringLiteral("info"), f), QStringLiteral("Y"));
    EXPECT_EQ(list->rowFor(c1), nullptr);
    // Live again, yet invisible until its parent comes back.
    EXPECT_EQ(item(c1), nullptr);
    EXPECT_EQ(item(f), nullptr);

    list->clearSelection();
    list->setCurrentItem(list->rowFor(f));
    answer({true});
    list->restoreRows();
    // Restoring the folder puts it back under the root and brings back c2, which went into the bin
    // with it. c1, restored earlier, is still listed under it, so the expansion shows c1, c2.
    ASSERT_NE(item(f), nullptr);
    EXPECT_EQ(item(f)->parent(), tv()->rootItem());
    // The child that went into the bin with the folder comes back with it, its row leaves the bin's
    // list; the child deleted on its own before stays in the bin.
    EXPECT_EQ(childIds(expand(f)), (QStringList{c1, c2}));
    EXPECT_EQ(state(QStringLiteral("info"), c2), QStringLiteral("N"));
    EXPECT_EQ(state(QStringLiteral("info"), early), QStringLiteral("Y"));
    EXPECT_EQ(list->rowFor(c2), nullptr);
    // Only `early` is left in the bin, so the list has one row and the bin keeps its full image.
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_NE(list->rowFor(early), nullptr);
    EXPECT_EQ(TvMain::itemImage(tv()->binItem()), int(ImgBinFull));
}

// A double-click on a row opens its node, as Enter does; rows of the bin are not opened.
TEST_P(TreeUi, FileListRowOpensOnDoubleClick) {
    const QString f = add(QStringLiteral("0"), QStringLiteral("Folder"));
    const QString first = add(f, QStringLiteral("First"));
    const QString second = add(f, QStringLiteral("Second"));
    const QString binned = add(QStringLiteral("0"), QStringLiteral("Binned"));
    ASSERT_TRUE(MoveNodeToBin(db(), binned, true));
    session();
    // The panel and the list are shown with a real size so the rows are laid out. visualItemRect
    // needs that geometry to find the point to click.
    panel->resize(600, 400);
    panel->show();
    list->setGeometry(0, 0, 600, 400);
    list->show();
    // Sends the event sequence of a real double click to the list's viewport: press, release,
    // double-click, release. The global position is mapped from the viewport point.
    auto doubleClick = [this](QTreeWidgetItem* row) {
        ASSERT_NE(row, nullptr);
        QWidget* port = list->viewport();
        const QPoint at = list->visualItemRect(row).center();
        for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                               QEvent::MouseButtonRelease}) {
            // No button is held on a release event, and the left button is held on the others.
            const Qt::MouseButtons held = t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent e(t, QPointF(at), QPointF(port->mapToGlobal(at)), Qt::LeftButton, held, Qt::NoModifier);
            QApplication::sendEvent(port, &e);
        }
    };
    struct Case {
        QString shown, row, expectedCurrent;
    };
    // In the folder, double-clicking the second row, then the first, opens each. The bin's row
    // leaves the current node at `first`, the one opened by the previous case. That shows the bin
    // row was not opened.
    for (const Case& c : {Case{f, second, second}, Case{f, first, first}, Case{QStringLiteral("-1"), binned, first}}) {
        list->fill(c.shown);
        doubleClick(list->rowFor(c.row));
        EXPECT_EQ(panel->currentId(), c.expectedCurrent) << c.row.toStdString();
    }
}

// Deleting rows in a folder's list moves them to the bin behind one question. The same command in
// the bin purges, and emptying the bin purges the rest.
TEST_P(TreeUi, FileListDeletesPurgesAndEmptiesTheBin) {
    const QString f = add(QStringLiteral("0"), QStringLiteral("Parent"));
    const QString d1 = add(f, QStringLiteral("Doc 1"));
    const QString d2 = add(f, QStringLiteral("Doc 2"));
    const QString sub = add(f, QStringLiteral("Sub"));
    const QString deep = add(sub, QStringLiteral("Deep"));
    session();
    // The folder is selected, opened and filled, so the list shows its three children. `Deep` lies
    // under `Sub` and has no row of its own.
    tv()->selectNode(f);
    panel->openItem(item(f));
    list->fill(f);
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // Comparing cache keys shows the Sub row uses the same folder icon object as NodeIcon.
    EXPECT_EQ(list->rowFor(sub)->icon(0).cacheKey(), NodeIcon(ImgFolder).cacheKey());
    for (const QString& id : {d1, d2, sub})
        list->rowFor(id)->setSelected(true);
    // One Yes answers the single question asked for all three selected rows.
    answer({true});
    list->deleteRows();
    EXPECT_EQ(asked.back(), GetString(40321));
    EXPECT_EQ(list->topLevelItemCount(), 0);
    // `Deep` had no row but goes into the bin with `Sub`.
    for (const QString& id : {d1, d2, sub, deep})
        EXPECT_EQ(state(QStringLiteral("info"), id), QStringLiteral("Y")) << id.toStdString();
    EXPECT_EQ(item(f)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    EXPECT_EQ(TvMain::itemImage(tv()->binItem()), int(ImgBinFull));

    // In the bin the same command purges.
    list->fill(QStringLiteral("-1"));
    list->clearSelection();
    list->setCurrentItem(list->rowFor(d1));
    answer({true});
    list->deleteRows();
    EXPECT_EQ(state(QStringLiteral("info"), d1), QStringLiteral("D"));
    EXPECT_EQ(list->rowFor(d1), nullptr);

    // Emptying the bin purges the rest and shows the empty image.
    tv()->setCurrentItem(tv()->binItem());
    panel->recomputeStates();
    EXPECT_TRUE(panel->isEnabled(TreeCommand::EmptyBin));
    answer({true});
    panel->emptyRecycleBin();
    for (const QString& id : {d2, sub, deep})
        EXPECT_EQ(state(QStringLiteral("info"), id), QStringLiteral("D"));
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_EQ(TvMain::itemImage(tv()->binItem()), int(ImgBinEmpty));
    EXPECT_FALSE(panel->isEnabled(TreeCommand::EmptyBin));
}

TEST_P(TreeUi, CustomOrderMovesWriteBothSortNumbers) {
    // The captions run against the order of creation, so caption order and custom order put the
    // three children in different orders.
    const QString p = add(QStringLiteral("0"), QStringLiteral("Parent"));
    const QString a = add(p, QStringLiteral("C-first"));
    const QString b = add(p, QStringLiteral("B-second"));
    const QString c = add(p, QStringLiteral("A-third"));
    session();
    // Per the test's own comments, 6 is custom ascending, 7 is custom descending and 0 is caption
    // order.
    panel->sortBy(6);
    // In custom ascending order the bin is last among the top level.
    EXPECT_EQ(childIds(tv()->rootItem()).last(), QStringLiteral("-1"));
    QTreeWidgetItem* parent = expand(p);
    // With no explicit order stored, the children appear in the order they were added.
    EXPECT_EQ(childIds(parent), (QStringList{a, b, c}));
    tv()->setCurrentItem(item(a));
    panel->recomputeStates();
    EXPECT_FALSE(panel->isEnabled(TreeCommand::MoveUp));
    EXPECT_TRUE(panel->isEnabled(TreeCommand::MoveDown));
    tv()->setCurrentItem(item(c));
    panel->recomputeStates();
    EXPECT_TRUE(panel->isEnabled(TreeCommand::MoveUp));
    EXPECT_FALSE(panel->isEnabled(TreeCommand::MoveDown));

    // A move swaps the two stored sort numbers: after moveUp on B, B holds A's old number and A
    // holds B's. A later moveDown swaps them back.
    const int sa = sortOf(a), sb = sortOf(b);
    tv()->setCurrentItem(item(b));
    panel->moveUp();
    EXPECT_EQ(sortOf(b), sa);
    EXPECT_EQ(sortOf(a), sb);
    EXPECT_EQ(childIds(parent), (QStringList{b, a, c}));
    // moveUp keeps the moved node current and refreshes the commands itself. No recomputeStates
    // call is needed before checking that MoveUp is off for the new first child.
    EXPECT_EQ(tv()->currentItem(), item(b));
    EXPECT_FALSE(panel->isEnabled(TreeCommand::MoveUp));
    panel->moveDown();
    EXPECT_EQ(childIds(parent), (QStringList{a, b, c}));
    EXPECT_EQ(sortOf(a), sa);
    EXPECT_EQ(sortOf(b), sb);
    // A second moveDown moves B past C, giving a, c, b.
    panel->moveDown();
    EXPECT_EQ(childIds(parent), (QStringList{a, c, b}));

    // Descending custom order shows the reverse; the order is stored with the user.
    panel->sortBy(7);
    EXPECT_EQ(childIds(item(p)), (QStringList{b, c, a}));
    // Reading the user row again shows the order was stored. The fresh session that follows keeps
    // it.
    LoadUserSettings(db(), QStringLiteral("admin"));
    EXPECT_EQ(CurrentUser().sortOrder, 7);
    session();
    EXPECT_EQ(childIds(expand(p)), (QStringList{b, c, a}));

    // In caption order both commands stay disabled.
    panel->sortBy(0);
    EXPECT_EQ(childIds(item(p)), (QStringList{c, b, a}));
    tv()->setCurrentItem(item(b));
    panel->recomputeStates();
    EXPECT_FALSE(panel->isEnabled(TreeCommand::MoveUp));
    EXPECT_FALSE(panel->isEnabled(TreeCommand::MoveDown));
}

TEST_P(TreeUi, CreationTimeSortUsesCreationTime) {
    const QString x = add(QStringLiteral("0"), QStringLiteral("X"));
    const QString y = add(QStringLiteral("0"), QStringLiteral("Y"));
    const QString z = add(QStringLiteral("0"), QStringLiteral("Z"));
    // Creation times against the id order; modification times in yet another order.
    const struct {
        QString id;
        QDateTime created, modified;
    } times[] = {
        {x, QDateTime(QDate(2024, 3, 1), QTime(8, 0)), QDateTime(QDate(2024, 5, 1), QTime(8, 0))},
        {y, QDateTime(QDate(2024, 2, 1), QTime(8, 0)), QDateTime(QDate(2024, 4, 1), QTime(8, 0))},
        {z, QDateTime(QDate(2023, 12, 31), QTime(23, 0)), QDateTime(QDate(2024, 6, 1), QTime(8, 0))},
    };
    // The times are written straight to the table before the session opens, so the first load
    // already reads them.
    for (const auto& t : times)
        ASSERT_TRUE(db().exec(QStringLiteral("update info set createdate=:c, modifydate=:m where id=:id"),
                              {{QStringLiteral(":c"), t.created},
                               {QStringLiteral(":m"), t.modified},
                               {QStringLiteral(":id"), t.id.toLongLong()}}));
    session();
    // The root also holds system folders and the bin. Only the three test nodes are kept, in
    // display order.
    auto order = [&] {
        QStringList ids;
        for (const QString& id : childIds(tv()->rootItem()))
            if (id == x || id == y || id == z) ids << id;
        return ids;
    };
    // Traced against the table: 16 gives z, y, x (earliest creation first), 17 gives x, y, z, and
    // 4 gives y, x, z, which matches the modification times.
    panel->sortBy(16);
    EXPECT_EQ(order(), (QStringList{z, y, x}));
    panel->sortBy(17);
    EXPECT_EQ(order(), (QStringList{x, y, z}));
    panel->sortBy(4);
    EXPECT_EQ(order(), (QStringList{y, x, z}));
    // The chosen sort's action is checked in the panel's sort actions.
    EXPECT_TRUE(panel->sortAction(4)->isChecked());
}

TEST_P(TreeUi, NodeDialogChecks) {
    const QString p = add(QStringLiteral("0"), QStringLiteral("Parent"));
    add(p, QStringLiteral("Notes"));
    // The node dialog is built on the database directly. No session or tree is needed for its
    // checks.
    TFrmFolder dialog(db(), TFrmFolder::Mode::Create);
    dialog.fillForCreate(p);
    EXPECT_EQ(dialog.edtFullPath->text(), QStringLiteral("/Parent/"));
    EXPECT_EQ(dialog.windowTitle(), GetString(40310));
    struct Case {
        const char* name;
        int ident; // 0: accepted
    };
    // Empty and blank names give message 40433. Slash, backslash and hash give 41018. "notes" and
    // " NOTES " clash with the existing sibling "Notes" after trimming and regardless of case,
    // giving 40434. The last name is accepted and trimmed.
    const Case cases[] = {{"", 40433},    {"    ", 40433},  {"a/b", 41018},     {"a\\b", 41018},
                          {"x#y", 41018}, {"notes", 40434}, {" NOTES ", 40434}, {"  New one  ", 0}};
    for (const Case& c : cases) {
        informed.clear();
        dialog.edtName->setText(QString::fromUtf8(c.name));
        // validate returns true only for the accepted case, and shows exactly one message for each
        // refused one.
        EXPECT_EQ(dialog.validate(), c.ident == 0) << c.name;
        if (c.ident) {
            ASSERT_EQ(informed.size(), 1u) << c.name;
            QString expected = GetString(c.ident);
            // Message 41018 carries a %s placeholder, which the dialog fills with the forbidden
            // characters, space-separated.
            if (c.ident == 41018) expected.replace(QStringLiteral("%s"), QStringLiteral("/ \\ #"));
            EXPECT_EQ(informed[0], expected) << c.name;
        } else {
            EXPECT_TRUE(informed.empty());
            EXPECT_EQ(dialog.name(), QStringLiteral("New one"));
        }
    }

    // Edit mode: a sibling takes the wanted name after the check; the old name stays, the keyword
    // and flags are stored all the same.
    const QString n = add(p, QStringLiteral("Old"));
    TFrmFolder edit(db(), TFrmFolder::Mode::Edit);
    ASSERT_TRUE(edit.fillForEdit(n));
    EXPECT_EQ(edit.windowTitle(), GetString(40317));
    edit.edtName->setText(QStringLiteral("Taken"));
    edit.edtKeyword->setText(QStringLiteral("budget"));
    edit.chkHide->setChecked(true);
    EXPECT_TRUE(edit.validate());
    auto other = openAnother();
    Tinfoproperty rec;
    rec.caption = QStringLiteral("taken");
    ASSERT_FALSE(InsertNode(*other, rec, p).isEmpty());
    informed.clear();
    EXPECT_EQ(edit.applyEdit(), QStringLiteral("Old"));
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_EQ(informed[0], GetString(40315));
    const std::optional<Tinfoproperty> stored = ReadNodeProperties(db(), n);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->caption, QStringLiteral("Old"));
    EXPECT_EQ(stored->keywords, QStringLiteral("budget"));
    EXPECT_TRUE(stored->hidden);

    // A folder's dialog counts what lies below it.
    TFrmFolder folder(db(), TFrmFolder::Mode::Edit);
    ASSERT_TRUE(folder.fillForEdit(p));
    EXPECT_EQ(folder.windowTitle(), GetString(40316));
    // Parent now has Notes, Old and taken below it, so the label begins with message 40318, two
    // spaces and "3".
    EXPECT_TRUE(folder.lblInclude->text().startsWith(GetString(40318) + QStringLiteral("  3")));
}

TEST_P(TreeUi, NewDocumentsFromTheTree) {
    const QString p = add(QStringLiteral("0"), QStringLiteral("Projects"));
    session();
    tv()->setCurrentItem(item(p));
    // Stands in for the user: types a padded name and clicks OK. The dialog's own result says
    // whether validation accepted it.
    onDialog = [](QDialog* d) {
        auto* f = static_cast<TFrmFolder*>(d);
        f->edtName->setText(QStringLiteral("  Plan  "));
        f->btnOK->click();
        return d->result() == QDialog::Accepted;
    };
    std::vector<QString> edits;
    // The panel asks the editor to open each new document. The emitted id is the only way the test
    // learns the new node's id.
    QObject::connect(panel.get(), &TTreePanel::editRequested, [&](const QString& id) { edits.push_back(id); });
    panel->newSubDocument();
    ASSERT_EQ(edits.size(), 1u);
    const QString plan = edits[0];
    EXPECT_EQ(parentOf(plan), p);
    EXPECT_EQ(GetNodeCaption(db(), plan), QStringLiteral("Plan"));
    ASSERT_NE(item(plan), nullptr);
    EXPECT_EQ(item(plan)->parent(), item(p));
    EXPECT_EQ(panel->currentId(), plan);
    // The link is built from the parent's path and the trimmed caption with ".htm" added.
    EXPECT_EQ(lastUrl, QStringLiteral("link://document/Projects/Plan.htm"));
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("haschild"), p), QStringLiteral("Y"));

    // "New Document" on Plan makes a sibling; the same name again is refused by the dialog.
    informed.clear();
    // The first click tries "plan", which clashes with "Plan" regardless of case. The dialog stays
    // open with message 40434, and the handler then retries with "Budget".
    int tries = 0;
    onDialog = [&](QDialog* d) {
        auto* f = static_cast<TFrmFolder*>(d);
        f->edtName->setText(tries++ == 0 ? QStringLiteral("plan") : QStringLiteral("Budget"));
        f->btnOK->click();
        if (d->result() != QDialog::Accepted) {
            f->edtName->setText(QStringLiteral("Budget"));
            f->btnOK->click();
        }
        return d->result() == QDialog::Accepted;
    };
    // Plan is current after newSubDocument, so "New Document" makes a sibling under Projects,
    // sorted after Plan.
    panel->newDocument();
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_EQ(informed[0], GetString(40434));
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(parentOf(edits[1]), p);
    EXPECT_GT(sortOf(edits[1]), sortOf(plan));
}

// A protected document opened in one session is locked again when the session closes: its attachments
// are no longer served.
TEST_P(TreeUi, ClosingTheSessionLocksProtectedDocumentsAgain) {
    const QString n = add(QStringLiteral("0"), QStringLiteral("Secret"));
    // The attachment is saved before the password is set, so it exists in the store by the time
    // the document is protected.
    ASSERT_FALSE(SaveAttachmentFromStream(db(), QByteArray("plan"), n, QStringLiteral("plan.txt")).isEmpty());
    ASSERT_TRUE(SetDocumentPassword(db(), n, QStringLiteral("pw")));
    session();
    // The one queued password answers the question asked when the node is opened.
    passwords = {QStringLiteral("pw")};
    ASSERT_TRUE(panel->openNode(n, TvMain::linkUrl(item(n))));
    // The state starts as Missing, so Found after the read shows the read set it.
    AttachmentRead state = AttachmentRead::Missing;
    EXPECT_EQ(ReadAttachmentByName(db(), n, QStringLiteral("plan.txt"), nullptr, &state), QByteArray("plan"));
    EXPECT_EQ(state, AttachmentRead::Found);
    panel->closeSession();
    // Once the session closes, the same read no longer returns the bytes and reports Locked.
    EXPECT_NE(ReadAttachmentByName(db(), n, QStringLiteral("plan.txt"), nullptr, &state), QByteArray("plan"));
    EXPECT_EQ(state, AttachmentRead::Locked);
}

TEST_P(TreeUi, DocumentPasswordAskedBeforeExpansionAndOpening) {
    const QString f = add(QStringLiteral("0"), QStringLiteral("Secret"));
    const QString c = add(f, QStringLiteral("Inside"));
    const QString open = add(QStringLiteral("0"), QStringLiteral("Open"));
    ASSERT_TRUE(SetDocumentPassword(db(), f, QStringLiteral("pw")));
    session();
    // Refused (cancelled, then wrong): nothing listed, the expand button stays.
    for (const std::optional<QString>& typed :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("no"))}) {
        // Each round reloads the folder and expands it, so the question is asked again. A cancel
        // (nullopt) and a wrong password each list nothing and keep the expand button.
        passwords = {typed};
        const int before = passwordQuestions;
        tv()->reloadChildren(item(f));
        expand(f);
        EXPECT_EQ(passwordQuestions, before + 1);
        EXPECT_EQ(item(f)->childCount(), 0);
        EXPECT_EQ(item(f)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
        // Collapsing makes the next expansion load again, and so ask again.
        item(f)->setExpanded(false);
    }
    passwords = {QStringLiteral("pw")};
    EXPECT_EQ(childIds(expand(f)), QStringList{c});

    // Opening asks too; a refusal keeps the current node and the selection on it, and only a wrong
    // password (not a cancelled question) says so.
    ASSERT_TRUE(tv()->selectNode(open));
    panel->openItem(item(open));
    ASSERT_EQ(panel->currentId(), open);
    struct Refusal {
        std::optional<QString> typed;
        std::vector<QString> messages;
    };
    // A cancelled question shows nothing. A wrong password shows one message, 40407. In both cases
    // the current node and the selection go back to `open`.
    for (const Refusal& r : {Refusal{std::nullopt, {}}, Refusal{QStringLiteral("wrong"), {GetString(40407)}}}) {
        passwords = {r.typed};
        informed.clear();
        tv()->setCurrentItem(item(f)); // the click selects it before the node opens
        panel->openItem(item(f));
        EXPECT_EQ(panel->currentId(), open);
        EXPECT_EQ(tv()->currentItem(), item(open));
        EXPECT_EQ(informed, r.messages);
    }
    passwords = {QStringLiteral("pw")};
    EXPECT_TRUE(panel->openNode(f, TvMain::linkUrl(item(f))));
    EXPECT_EQ(panel->currentId(), f);

    // "Set Document Password": different entries are refused; an empty one removes the question.
    TFrmDocPassword dialog(db(), f);
    dialog.edtNew->setText(QStringLiteral("a"));
    dialog.edtConfirm->setText(QStringLiteral("b"));
    informed.clear();
    EXPECT_FALSE(dialog.btnOKClick());
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_EQ(informed[0], GetString(40686));
    dialog.edtNew->clear();
    dialog.edtConfirm->clear();
    EXPECT_TRUE(dialog.btnOKClick());
    const int before = passwordQuestions;
    tv()->reloadChildren(item(f));
    EXPECT_EQ(childIds(item(f)), QStringList{c});
    EXPECT_TRUE(panel->openNode(f, TvMain::linkUrl(item(f))));
    EXPECT_EQ(passwordQuestions, before);
}

TEST_P(TreeUi, NodesDeletedElsewhereAreRefusedWithAMessage) {
    const QString f = add(QStringLiteral("0"), QStringLiteral("Folder"));
    const QString gone = add(f, QStringLiteral("Gone"));
    const QString target = add(QStringLiteral("0"), QStringLiteral("Target"));
    session();
    expand(f);
    auto other = openAnother();
    // The node goes into the bin on the other connection after the tree loaded it, so the tree
    // still shows an item for a node the store holds only in the bin.
    ASSERT_TRUE(MoveNodeToBin(*other, gone, true));
    struct Op {
        const char* what;
        std::function<bool()> run;
    };
    // Rename, move and open each have to fail with message 40308, drop the stale item, and write
    // nothing.
    const Op ops[] = {
        {"rename", [&] { return panel->renameItem(item(gone), QStringLiteral("New name")); }},
        {"move", [&] { return panel->moveItem(item(gone), item(target)); }},
        {"open", [&] { return panel->openNode(gone, TvMain::linkUrl(item(gone))); }},
    };
    for (const Op& op : ops) {
        // The reload drops the item when the store no longer lists it as a live child. It is then
        // added back with its old id and caption, so each operation starts from an item the store
        // no longer backs.
        tv()->reloadChildren(item(f)); // the stale item again... unless the store drops it
        if (!item(gone)) {
            // The tree already shows the store: put the stale item back by hand to act on it.
            NodeItem stale;
            stale.id = gone.toLongLong();
            stale.caption = QStringLiteral("Gone");
            tv()->addNodeItem(item(f), stale);
        }
        informed.clear();
        EXPECT_FALSE(op.run()) << op.what;
        ASSERT_EQ(informed.size(), 1u) << op.what;
        EXPECT_EQ(informed[0], GetString(40308)) << op.what;
        // After the refusal the parent shows the store again, so no item for the node remains.
        EXPECT_EQ(item(gone), nullptr) << op.what << ": the parent shows the store's state again";
        // The caption, the parent and the bin state are unchanged, so the refused operation wrote
        // nothing.
        EXPECT_EQ(GetNodeCaption(db(), gone), QStringLiteral("Gone"));
        EXPECT_EQ(parentOf(gone), f);
        EXPECT_EQ(state(QStringLiteral("info"), gone), QStringLiteral("Y"));
    }
}

TEST_P(TreeUi, RenameInPlaceAndReadMarksAndColour) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("Alpha"));
    add(QStringLiteral("0"), QStringLiteral("Beta"));
    const QString f = add(a, QStringLiteral("Child"));
    session();
    expand(a);
    informed.clear();
    // "beta" clashes with the top-level "Beta" regardless of case, giving message 40315.
    EXPECT_FALSE(panel->renameItem(item(a), QStringLiteral("beta")));
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_EQ(informed[0], GetString(40315));
    // A blank name is refused without a message, so the count stays at 1.
    EXPECT_FALSE(panel->renameItem(item(a), QStringLiteral("   "))); // writes nothing
    EXPECT_EQ(informed.size(), 1u);
    ASSERT_TRUE(panel->renameItem(item(a), QStringLiteral("Gamma")));
    EXPECT_EQ(item(a)->text(0), QStringLiteral("Gamma"));
    // Renaming the folder rewrites the stored path of its child as well.
    EXPECT_EQ(GetChildName(db(), f), QStringLiteral("/Gamma/Child/"));

    // Read marks and the colour apply to the current item. An unread node shows bold, a read one
    // does not.
    tv()->setCurrentItem(item(f));
    panel->markRead();
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("readtype"), f), QStringLiteral("Y"));
    EXPECT_FALSE(TvMain::itemBold(item(f)));
    panel->markUnread();
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("readtype"), f), QStringLiteral("N"));
    EXPECT_TRUE(TvMain::itemBold(item(f)));
    colour = QColor(0x12, 0x34, 0x56);
    panel->colourSign();
    // The colour is stored as an integer with red in the lowest byte: red 0x12, green 0x34, blue
    // 0x56 gives 0x563412.
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("fontcolor"), f).toLongLong(), 0x563412);
    EXPECT_EQ(item(f)->foreground(0).color(), QColor(0x12, 0x34, 0x56));
}

TEST_P(TreeUi, DropsMoveCopyOrDelete) {
    const QString f = add(QStringLiteral("0"), QStringLiteral("F"));
    const QString doc = add(f, QStringLiteral("Doc"));
    const QString g = add(QStringLiteral("0"), QStringLiteral("G"));
    session();
    expand(f);
    expand(g);
    // What the tree's drop handler receives: move, copy, and a drop on the bin.
    emit tv()->nodeDropped(item(doc), item(g), false);
    EXPECT_EQ(parentOf(doc), g);
    // A copy onto F leaves Doc under G. F gains a single new child, since Doc had moved out.
    emit tv()->nodeDropped(item(doc), item(f), true);
    EXPECT_EQ(item(f)->childCount(), 1);
    EXPECT_EQ(parentOf(doc), g);
    const QString copy = TvMain::itemId(item(f)->child(0));
    answer({true});
    // A drop on the bin deletes after the question with id 40311, whatever the bool says.
    emit tv()->nodeDropped(item(copy), tv()->binItem(), false);
    EXPECT_EQ(asked.back(), GetString(40311));
    EXPECT_EQ(state(QStringLiteral("info"), copy), QStringLiteral("Y"));
    EXPECT_EQ(TvMain::itemImage(tv()->binItem()), int(ImgBinFull));
}

TEST_P(TreeUi, LongChangesRunOnAConnectionOfTheirOwn) {
    // Every change counts as long here: it runs on a worker thread with its own connection while the
    // wait window shows, and the tree ends as it would otherwise.
    TTreePanel::setLongOperationRows(1);
    const QString f = add(QStringLiteral("0"), QStringLiteral("F"));
    const QString c = add(f, QStringLiteral("C"));
    const QString g = add(QStringLiteral("0"), QStringLiteral("G"));
    const QString d = add(g, QStringLiteral("D"));
    session();
    // G is expanded first so the moved folder shows among its loaded children.
    expand(g);
    ASSERT_TRUE(panel->moveItem(item(f), item(g)));
    EXPECT_EQ(parentOf(f), g);
    // The stored path of F's child is rewritten to the new place.
    EXPECT_EQ(GetChildName(db(), c), QStringLiteral("/G/F/C/"));
    EXPECT_TRUE(childIds(item(g)).contains(f));
    // Deleting a folder asks two questions, so two Yes answers are queued.
    answer({true, true});
    ASSERT_TRUE(panel->deleteItem(item(f)));
    EXPECT_EQ(state(QStringLiteral("info"), c), QStringLiteral("Y"));
    list->fill(g);
    list->setCurrentItem(list->rowFor(d));
    answer({true});
    list->deleteRows();
    EXPECT_EQ(state(QStringLiteral("info"), d), QStringLiteral("Y"));
    // F, C and D each have their own row in the bin's list. One Yes restores all three, and the
    // bin shows its empty image again.
    list->fill(QStringLiteral("-1"));
    for (const QString& id : {f, c, d})
        list->rowFor(id)->setSelected(true);
    answer({true});
    list->restoreRows();
    for (const QString& id : {f, c, d})
        EXPECT_EQ(state(QStringLiteral("info"), id), QStringLiteral("N"));
    EXPECT_TRUE(childIds(item(g)).contains(f) && childIds(item(g)).contains(d));
    EXPECT_EQ(TvMain::itemImage(tv()->binItem()), int(ImgBinEmpty));
}

TEST_P(TreeUi, ReadMarkTimerMarksTheOpenNode) {
    const QString doc = add(QStringLiteral("0"), QStringLiteral("Doc"));
    const QString other = add(QStringLiteral("0"), QStringLiteral("Other"));
    const QString inbox = add(QStringLiteral("0"), QStringLiteral("Inbox of Work"));
    // The column is set directly so this node counts as a mail box for the tree.
    ASSERT_TRUE(db().exec(QStringLiteral("update info set inbox='Y' where id=:id"),
                          {{QStringLiteral(":id"), inbox.toLongLong()}}));
    CurrentUser().markTime = 0; // at the next turn of the event loop
    session();
    ASSERT_TRUE(tv()->selectNode(doc));
    panel->openItem(item(doc));
    // The mark is not written while opening. It waits for a timer, so the item is still bold here.
    EXPECT_TRUE(TvMain::itemBold(item(doc)));
    // Two rounds of event processing give the zero-time timer a chance to fire and its write to
    // land.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("readtype"), doc), QStringLiteral("Y"));
    EXPECT_FALSE(TvMain::itemBold(item(doc)));
    // A node left before its time is up stays unread.
    CurrentUser().markTime = 3600;
    panel->openItem(item(other));
    QApplication::processEvents();
    EXPECT_NE(column(QStringLiteral("info"), QStringLiteral("readtype"), other), QStringLiteral("Y"));
    EXPECT_TRUE(TvMain::itemBold(item(other)));
    // A mail box never shows unread: opening it writes nothing (the write would wait behind a mail
    // run's transaction on the window's thread while the run fills that box).
    CurrentUser().markTime = 0;
    // The mail box is not bold before opening. With a zero wait, opening it still leaves its
    // stored read mark as it was.
    const QString before = column(QStringLiteral("info"), QStringLiteral("readtype"), inbox);
    ASSERT_NE(before, QStringLiteral("Y"));
    ASSERT_FALSE(TvMain::itemBold(item(inbox)));
    panel->openItem(item(inbox));
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("readtype"), inbox), before);
}

TEST_P(TreeUi, SelectByIdHistoryAndDefaultPage) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    const QString b = add(a, QStringLiteral("B"));
    const QString c = add(b, QStringLiteral("C"));
    const QString d = add(QStringLiteral("0"), QStringLiteral("D"));
    session();
    // Selecting a nested node expands its ancestors to reach it.
    ASSERT_TRUE(tv()->selectNode(c));
    EXPECT_EQ(tv()->currentItem(), item(c));
    EXPECT_TRUE(item(a)->isExpanded() && item(b)->isExpanded());
    EXPECT_EQ(TvMain::linkUrl(item(c)), QStringLiteral("link://document/A/B/C.htm"));
    // An id with no node returns false.
    EXPECT_FALSE(tv()->selectNode(QStringLiteral("999999")));

    // Opening C, then D, builds the history. Back is available and Forward is not.
    panel->openItem(item(c));
    panel->openItem(item(d));
    panel->recomputeStates();
    EXPECT_TRUE(panel->isEnabled(TreeCommand::Back));
    EXPECT_FALSE(panel->isEnabled(TreeCommand::Forward));
    // Back opens C and selects its item again, which makes Forward available.
    panel->back();
    EXPECT_EQ(panel->currentId(), c);
    EXPECT_EQ(tv()->currentItem(), item(c));
    EXPECT_TRUE(panel->isEnabled(TreeCommand::Forward));
    panel->forward();
    EXPECT_EQ(panel->currentId(), d);

    tv()->setCurrentItem(item(b));
    // The current item is stored as the user's default document. It is compared trimmed after
    // reading the user row again.
    panel->setDefaultDocument();
    LoadUserSettings(db(), QStringLiteral("admin"));
    EXPECT_EQ(CurrentUser().defaultDocument.trimmed(), b);
    // A new session selects and opens the default document.
    session();
    // A new session opens the default document instead of the root's first child. defaultPage goes
    // back to it from any other node.
    EXPECT_EQ(panel->currentId(), b);
    tv()->setCurrentItem(item(d));
    panel->openItem(item(d));
    panel->defaultPage();
    EXPECT_EQ(panel->currentId(), b);
}

TEST_P(TreeUi, NodeChooserForms) {
    const QString a = add(QStringLiteral("0"), QStringLiteral("A"));
    const QString a1 = add(a, QStringLiteral("A1"));
    const QString a11 = add(a1, QStringLiteral("A11"));
    const QString doc = add(QStringLiteral("0"), QStringLiteral("Doc"));
    {
        // Starting on a node selects it and reports its full path.
        TfrmSelectNode chooser(db(), TfrmSelectNode::Form::Placement);
        chooser.start(a11);
        EXPECT_EQ(chooser.selectedId(), a11);
        EXPECT_EQ(chooser.selectedPath(), QStringLiteral("/A/A1/A11/"));
        EXPECT_FALSE(chooser.selectedHasChildren());
    }
    {
        // With the extra true argument, the chooser lists no node like Doc, which has no children,
        // and starts on A.
        TfrmSelectNode folders(db(), TfrmSelectNode::Form::Placement, true);
        folders.start();
        EXPECT_EQ(folders.findItem(doc), nullptr);
        EXPECT_EQ(folders.selectedId(), a);
    }
    // Ticking A ticks A1, which is already loaded. A11 is loaded later and takes the tick when A1
    // expands. checkedIds lists all three, and unticking A clears them all.
    TfrmSelectNode checks(db(), TfrmSelectNode::Form::CheckBoxes);
    checks.start();
    QTreeWidgetItem* ia = checks.findItem(a);
    ASSERT_NE(ia, nullptr);
    ia->setExpanded(true);
    ia->setCheckState(0, Qt::Checked);
    // The loaded child takes the tick; a child loaded later takes it when its parent expands.
    EXPECT_EQ(checks.findItem(a1)->checkState(0), Qt::Checked);
    checks.findItem(a1)->setExpanded(true);
    EXPECT_EQ(checks.findItem(a11)->checkState(0), Qt::Checked);
    EXPECT_EQ(checks.checkedIds(), (QStringList{a, a1, a11}));
    ia->setCheckState(0, Qt::Unchecked);
    EXPECT_TRUE(checks.checkedIds().isEmpty());

    TfrmSelectNode handOver(db(), TfrmSelectNode::Form::HandOver);
    handOver.start();
    // Choosing insert-into-current disables the chooser's tree, and insertIntoCurrent reports
    // true.
    handOver.rbInsert->setChecked(true);
    EXPECT_FALSE(handOver.tvSelect->isEnabled());
    EXPECT_TRUE(handOver.insertIntoCurrent());
}

// "Move To" offers the root above the top level: a node moves there, and a node already there is
// refused with the tree's message.
TEST_P(TreeUi, MoveToOffersTheRoot) {
    const QString f = add(QStringLiteral("0"), QStringLiteral("F"));
    const QString c = add(f, QStringLiteral("C"));
    session();
    expand(f);
    // Filled by the handler below, so each step can check what the chooser offered.
    QString startedOn, offeredRoot, pathBelowRoot;
    // Dialogs other than the node chooser are rejected. The chooser records its start node, its
    // path and the root's caption, then picks the root "0" and accepts.
    onDialog = [&](QDialog* d) {
        auto* chooser = qobject_cast<TfrmSelectNode*>(d);
        if (!chooser) return false;
        startedOn = chooser->selectedId();
        pathBelowRoot = chooser->selectedPath();
        QTreeWidgetItem* root = chooser->findItem(QStringLiteral("0"));
        offeredRoot = root ? root->text(0) : QString();
        if (!root) return false;
        chooser->tvSelect->setCurrentItem(root);
        return true;
    };
    // C starts under F, and the first step moves it to the root with no message. The second step
    // runs on C, now under the root: the path is "/C/" and the move is refused with message 41047.
    struct Step {
        QString node, pathInChooser;
        std::vector<QString> messages;
    };
    for (const Step& step :
         {Step{c, QStringLiteral("/F/C/"), {}}, Step{c, QStringLiteral("/C/"), {GetString(41047)}}}) {
        informed.clear();
        ASSERT_NE(item(step.node), nullptr);
        tv()->setCurrentItem(item(step.node));
        panel->moveTo();
        EXPECT_EQ(offeredRoot, QStringLiteral("KB"));
        EXPECT_EQ(startedOn, step.node);
        EXPECT_EQ(pathBelowRoot, step.pathInChooser) << "the root's caption is no part of a path";
        EXPECT_EQ(informed, step.messages);
        EXPECT_EQ(parentOf(c), QStringLiteral("0"));
        ASSERT_NE(item(c), nullptr);
        EXPECT_EQ(item(c)->parent(), tv()->rootItem());
    }
    // The root is offered where asked for only: other choosers start at the top level.
    TfrmSelectNode plain(db(), TfrmSelectNode::Form::Placement);
    // A chooser made without that request does not show the root "0", even when started on it.
    plain.start(QStringLiteral("0"));
    EXPECT_EQ(plain.findItem(QStringLiteral("0")), nullptr);
}

TEST_P(TreeUi, PropertyPanelFillsAndStores) {
    const QString n = add(QStringLiteral("0"), QStringLiteral("Doc"));
    session();
    std::vector<bool> changes;
    // Each change of the modified state is recorded. Filling the panel must record nothing.
    QObject::connect(props, &TPropertyPanel::modifiedChanged, [&](bool m) { changes.push_back(m); });
    ASSERT_TRUE(panel->openNode(n, QStringLiteral("link://document/Doc.htm")));
    EXPECT_TRUE(changes.empty()); // filling raises no change
    EXPECT_EQ(props->edtFullPath->text(), QStringLiteral("/"));
    // Three edits give a single true, so the signal comes only when the state changes.
    props->edtKeyword->setText(QStringLiteral("tax 2024"));
    props->chkPassword->setChecked(true);
    props->memMemo->setPlainText(QStringLiteral("line one\nline two"));
    EXPECT_EQ(changes, std::vector<bool>{true});
    // Opening another node stores the panel first.
    panel->openNode(QStringLiteral("0"), QString());
    // Opening the root stored the pending edits first. The password box is stored as the protected
    // flag, and the panel is no longer modified.
    const std::optional<Tinfoproperty> p = ReadNodeProperties(db(), n);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->keywords, QStringLiteral("tax 2024"));
    EXPECT_TRUE(p->isProtected);
    EXPECT_EQ(p->memo, QStringLiteral("line one\nline two"));
    EXPECT_FALSE(props->modified());
}

TEST_P(TreeUi, MaintenanceCompactsAndRepairsOnBothDatabases) {
    const QString n = add(QStringLiteral("0"), QStringLiteral("Doomed"));
    // The node is purged before the session, so maintenance has a purged row to remove.
    ASSERT_TRUE(MoveNodeToBin(db(), n, true));
    ASSERT_TRUE(EmptyRecycleBin(db()));
    session();
    // The defaults are checked (clear on, repair off), repair is turned on, and the dialog is
    // accepted.
    onDialog = [](QDialog* d) {
        auto* m = static_cast<TFrmMaintenance*>(d);
        EXPECT_TRUE(m->chkClear->isChecked());
        EXPECT_FALSE(m->chkRepair->isChecked());
        m->chkRepair->setChecked(true);
        m->btnOK->click();
        return d->result() == QDialog::Accepted;
    };
    informed.clear();
    panel->maintenance();
    // Exactly one message, the success message 40333, on either database kind.
    ASSERT_EQ(informed.size(), 1u);
    // A server is compacted by its own VACUUM, so both report success.
    EXPECT_EQ(informed[0], GetString(40333));
    // Purged rows are removed on both; the connection works afterwards and the tree still shows.
    EXPECT_EQ(
        db().scalar(QStringLiteral("select count(*) from info where id=:id"), {{QStringLiteral(":id"), n.toLongLong()}})
            .toLongLong(),
        0);
    // The connection is still open and the tree still has its bin after maintenance.
    EXPECT_TRUE(db().isOpen());
    EXPECT_NE(tv()->binItem(), nullptr);
}

ZEL_INSTANTIATE_DB_TEST(TreeUi);

} // namespace
} // namespace zel::test

// Another program works on the same file knowledge base while the tree is open: zel-cli in a
// process of its own adds and deletes nodes, and reads what the tree wrote.
namespace zel::test {
namespace {

// A file knowledge base in a temporary directory is shared with the command-line program, run as a
// separate process. The tree uses the fixture's own connection, and each step from the other side
// is one program run.
class TreeWithCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        // The knowledge base does not exist yet, so this run passes no knowledge base, user or
        // password arguments.
        ASSERT_EQ(cli({QStringLiteral("kb"), QStringLiteral("new"), QStringLiteral("t"), QStringLiteral("--folder"),
                       home_.path() + QStringLiteral("/data"), QStringLiteral("--file"), QStringLiteral("t.skm"),
                       QStringLiteral("--admin"), QStringLiteral("admin")},
                      false)
                      .first,
                  0);
        // Opens the file the program just created through the application's own connection string.
        ASSERT_TRUE(db_.open(BuildConnectionString(0, home_.path() + QStringLiteral("/data/"), QStringLiteral("t.skm"),
                                                   QString(), QString())))
            << db_.lastError().toStdString();
        // System folders and the user's settings are global state that the tree reads.
        // ForgetUnlockedDocuments clears unlocks that earlier tests may have left.
        LoadSystemFolders(db_);
        LoadUserSettings(db_, QStringLiteral("admin"));
        ForgetUnlockedDocuments();
        Ask().inform = [this](QWidget*, const QString& text) { informed_.push_back(text); };
        // Every question is answered Yes here, so deletes and restores go ahead without a queue.
        Ask().confirm = [](QWidget*, const QString&) { return true; };
        panel_ = std::make_unique<TTreePanel>();
    }
    // The panel goes before the connection it uses. The global current user is reset because SetUp
    // loaded it.
    void TearDown() override {
        panel_.reset();
        db_.close();
        ResetAsk();
        CurrentUser() = TuserReg{};
    }
    // (exit status, output)
    std::pair<int, QString> cli(const QStringList& args, bool session = true) {
        // The home directory is always passed. A session run also names knowledge base "t" and
        // user admin with an empty password. The run may take up to 60 s; a timeout or a nonzero
        // exit fails the test with the program's error output. The trimmed standard output is
        // returned, which for "node add" is the new node's id.
        QStringList all{QStringLiteral("--home"), home_.path()};
        if (session)
            all << QStringLiteral("-k") << QStringLiteral("t") << QStringLiteral("-u") << QStringLiteral("admin")
                << QStringLiteral("-p") << QString();
        all << args;
        QProcess p;
        p.start(QStringLiteral(ZEL_CLI_PATH), all);
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << args.join(u' ').toStdString() << ": "
                                   << QString::fromUtf8(p.readAllStandardError()).toStdString();
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()).trimmed()};
    }

    QTemporaryDir home_;
    Database db_;
    std::unique_ptr<TTreePanel> panel_;
    std::vector<QString> informed_;
};

TEST_F(TreeWithCli, TreeAndAnotherProcessSeeEachOthersChanges) {
    // Both nodes are added before the session opens, so the first expansion lists one child.
    const QString folder =
        cli({QStringLiteral("node"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("Shared")}).second;
    const QString first = cli({QStringLiteral("node"), QStringLiteral("add"), folder, QStringLiteral("First")}).second;
    panel_->openSession(&db_, QStringLiteral("t"));
    TvMain* tv = panel_->tree();
    QTreeWidgetItem* f = tv->findItem(folder);
    ASSERT_NE(f, nullptr);
    f->setExpanded(true);
    ASSERT_EQ(f->childCount(), 1);

    // The other process adds a node: the next expansion shows it.
    const QString second =
        cli({QStringLiteral("node"), QStringLiteral("add"), folder, QStringLiteral("Second")}).second;
    // The process's write reaches the tree only through a reload.
    tv->reloadChildren(f);
    EXPECT_NE(tv->findItem(second), nullptr);

    // The other process deletes a node the tree still shows: renaming it is refused.
    cli({QStringLiteral("node"), QStringLiteral("delete"), first});
    // The tree still shows the node the process deleted. Renaming it is refused with message
    // 40308, and the item leaves the tree.
    QTreeWidgetItem* stale = tv->findItem(first);
    ASSERT_NE(stale, nullptr);
    EXPECT_FALSE(panel_->renameItem(stale, QStringLiteral("Renamed")));
    ASSERT_EQ(informed_.size(), 1u);
    EXPECT_EQ(informed_[0], GetString(40308));
    EXPECT_EQ(tv->findItem(first), nullptr);

    // What the tree writes, the other process reads.
    const QString target =
        cli({QStringLiteral("node"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("Target")}).second;
    // Target was added after the root loaded, so the root is reloaded. The folder's item is looked
    // up and expanded again before the move uses the item for Second.
    tv->reloadChildren(tv->rootItem());
    f = tv->findItem(folder);
    f->setExpanded(true);
    ASSERT_TRUE(panel_->moveItem(tv->findItem(second), tv->findItem(target)));
    // Listing from the process shows Second under Target and no longer under the folder.
    EXPECT_TRUE(cli({QStringLiteral("node"), QStringLiteral("ls"), target}).second.contains(QStringLiteral("Second")));
    EXPECT_FALSE(cli({QStringLiteral("node"), QStringLiteral("ls"), folder}).second.contains(QStringLiteral("Second")));
}

// A folder the tree deleted with its children comes back whole when another process restores it; a child
// that the other process deleted on its own before stays in the bin.
TEST_F(TreeWithCli, AFolderRestoredElsewhereBringsBackWhatWentWithIt) {
    const QString folder =
        cli({QStringLiteral("node"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("Shared")}).second;
    const QString kept = cli({QStringLiteral("node"), QStringLiteral("add"), folder, QStringLiteral("Kept")}).second;
    const QString early = cli({QStringLiteral("node"), QStringLiteral("add"), folder, QStringLiteral("Early")}).second;
    // Early goes into the bin before the tree's delete, so it did not go with the folder.
    cli({QStringLiteral("node"), QStringLiteral("delete"), early});
    panel_->openSession(&db_, QStringLiteral("t"));
    TvMain* tv = panel_->tree();
    ASSERT_TRUE(panel_->deleteItem(tv->findItem(folder)));

    // The restore happens in the other process. The tree sees it only after reloading the root,
    // and then shows just Kept under the folder.
    cli({QStringLiteral("bin"), QStringLiteral("restore"), folder});
    tv->reloadChildren(tv->rootItem());
    QTreeWidgetItem* f = tv->findItem(folder);
    ASSERT_NE(f, nullptr);
    f->setExpanded(true);
    ASSERT_EQ(f->childCount(), 1);
    EXPECT_EQ(TvMain::itemId(f->child(0)), kept);
    const QString bin = cli({QStringLiteral("bin"), QStringLiteral("list")}).second;
    EXPECT_TRUE(bin.contains(QStringLiteral("Early")));
    EXPECT_FALSE(bin.contains(QStringLiteral("Kept")));
}

// Damage maintenance cannot mend is shown to the user with what is still wrong, not as a success.
TEST_F(TreeWithCli, MaintenanceShowsTheDamageThatStays) {
    cli({QStringLiteral("node"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("A")});
    cli({QStringLiteral("node"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("B")});
    // The connection string is kept, and the connection closed, before the file is changed through
    // a raw SQLite handle.
    const QString conn = db_.connectionString();
    db_.close();
    // A unique index over equal values: no rebuild can satisfy it.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(home_.path() + QStringLiteral("/data/t.skm")).constData(), &raw,
                              SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    // With writable_schema, the index's stored definition is changed in place without touching its
    // entries. The file still opens, and the conflict appears only when the index is built again.
    const int rc = sqlite3_exec(raw,
                                "pragma writable_schema=on; update sqlite_master set sql='CREATE UNIQUE INDEX "
                                "info_hasdelete on info (hasdelete)' where name='info_hasdelete'; "
                                "pragma writable_schema=off;",
                                nullptr, nullptr, nullptr);
    // The handle is closed before the result is checked, so a failed statement does not leave it
    // open.
    sqlite3_close_v2(raw);
    ASSERT_EQ(rc, SQLITE_OK);
    ASSERT_TRUE(db_.open(conn)) << db_.lastError().toStdString();
    panel_->openSession(&db_, QStringLiteral("t"));
    // Accepts the maintenance dialog with its default options.
    Ask().exec = [](QDialog* d) {
        static_cast<TFrmMaintenance*>(d)->btnOK->click();
        return d->result() == QDialog::Accepted;
    };
    informed_.clear();
    panel_->maintenance();
    ASSERT_EQ(informed_.size(), 1u);
    // The one message starts with 40334, not with success, and names what is still wrong,
    // including the index.
    EXPECT_TRUE(informed_[0].startsWith(GetString(40334))) << informed_[0].toStdString();
    EXPECT_TRUE(informed_[0].contains(GetString(41423)));
    EXPECT_TRUE(informed_[0].contains(QStringLiteral("info_hasdelete"))) << informed_[0].toStdString();
}

// Several file-list rows are moved while another process has deleted one of them, or the target: the
// refused one is reported, the others move, and nothing uses a row or item the refresh removed.
TEST_F(TreeWithCli, FileListMovesSeveralRowsWhenAnotherProcessDeletedOneOrTheTarget) {
    // Nodes are added through the other process here, so the tree first sees them when the session
    // opens.
    const auto add = [&](const QString& parent, const QString& caption) {
        return cli({QStringLiteral("node"), QStringLiteral("add"), parent, caption}).second;
    };
    const QString folder = add(QStringLiteral("0"), QStringLiteral("Folder"));
    QStringList docs;
    for (int i = 0; i < 4; ++i)
        docs << add(folder, QStringLiteral("Doc %1").arg(i));
    const QString target = add(QStringLiteral("0"), QStringLiteral("Target"));
    const QString gone = add(QStringLiteral("0"), QStringLiteral("Gone target"));
    // The file list is set on the panel before the session opens. It is parented to the panel and
    // goes with it.
    auto* list = new TFileList(panel_.get());
    panel_->setFileList(list);
    panel_->openSession(&db_, QStringLiteral("t"));
    TvMain* tv = panel_->tree();
    const auto parentOf = [&](const QString& id) {
        return db_
            .scalar(QStringLiteral("select parentnode from info where id=:id"),
                    {{QStringLiteral(":id"), id.toLongLong()}})
            .toString();
    };
    // Shows the folder in the file list with every row selected. An ASSERT inside the lambda
    // returns only from the lambda.
    const auto showFolder = [&] {
        ASSERT_TRUE(tv->selectNode(folder));
        panel_->openItem(tv->findItem(folder));
        list->fill(folder);
        list->clearSelection();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            list->topLevelItem(i)->setSelected(true);
    };

    // The target went away: nothing moves, the message comes once per refused row at most.
    showFolder();
    ASSERT_EQ(list->topLevelItemCount(), 4);
    // The target is deleted after the rows were selected. The move is refused with at least one
    // message, and every document keeps its parent.
    cli({QStringLiteral("node"), QStringLiteral("delete"), gone});
    informed_.clear();
    list->moveRows(tv->findItem(gone));
    EXPECT_FALSE(informed_.empty());
    for (const QString& id : docs)
        EXPECT_EQ(parentOf(id), folder) << id.toStdString();

    // One of the rows went away: the others move and leave the list.
    showFolder();
    ASSERT_EQ(list->topLevelItemCount(), 4);
    // One selected row's node is deleted elsewhere. That row alone is refused with one 40308
    // message, and the other three move.
    cli({QStringLiteral("node"), QStringLiteral("delete"), docs[1]});
    informed_.clear();
    list->moveRows(tv->findItem(target));
    ASSERT_EQ(informed_.size(), 1u);
    EXPECT_EQ(informed_[0], GetString(40308));
    for (const QString& id : {docs[0], docs[2], docs[3]}) {
        EXPECT_EQ(parentOf(id), target) << id.toStdString();
        EXPECT_EQ(list->rowFor(id), nullptr) << id.toStdString();
    }
    // The deleted node keeps its stored parent but loses its row, like the moved ones.
    EXPECT_EQ(parentOf(docs[1]), folder);
    EXPECT_EQ(list->rowFor(docs[1]), nullptr) << "a deleted node leaves the list";
}

} // namespace
} // namespace zel::test

// The tree inside the main window: the session hooks build it, the window's commands drive it, and
// an opened node's stored page shows in the "Normal" view.
namespace zel::test {
namespace {

// Runs the tree inside the full main window, once per database kind.
class TreeInFrame : public MainWindowTest {
protected:
    void SetUp() override {
        // Set before the base SetUp is called.
        answerWhenNoneLeft = true;
        MainWindowTest::SetUp();
    }
};

TEST_P(TreeInFrame, SessionCommandsAndTheNormalView) {
    const QString folder = add(QStringLiteral("0"), QStringLiteral("Folder"));
    const QString doc = add(folder, QStringLiteral("Doc"));
    ASSERT_TRUE(WriteDocumentText(db(), doc, QStringLiteral("<html><body><p>marker text 42</p></body></html>")));
    // The window opens with the tree only, and the fixture's `tree` points at its panel.
    openFrame(TreeOnly);
    TTreePanel* panel = tree;
    ASSERT_EQ(panel->parentWidget(), frame->contentPage());
    // Set by the web view when a page finishes loading. It is reset just before opening so only
    // this load counts.
    bool loaded = false;
    QObject::connect(frame->viewBrowser(), &QWebEngineView::loadFinished, [&](bool) { loaded = true; });

    TvMain* tv = panel->tree();
    ASSERT_NE(tv->rootItem(), nullptr);
    EXPECT_EQ(tv->rootItem()->text(0), QStringLiteral("KB"));
    QAction* child = frame->command(QStringLiteral("btnChild"));
    QAction* remove = frame->command(QStringLiteral("btnDeleteIndex"));
    ASSERT_TRUE(child && remove);

    // Selecting the document shows its stored page, read-only, in the "Normal" view.
    ASSERT_TRUE(tv->selectNode(doc));
    loaded = false;
    panel->openItem(tv->currentItem());
    // Loading is asynchronous, so the test waits for the flag before reading the page's text.
    ASSERT_TRUE(waitFor([&] { return loaded; }));
    EXPECT_EQ(frame->documentTabs()->currentIndex(), 0);
    // Tab 0 holds the view that shows the stored page, and its text is read from the web page.
    EXPECT_TRUE(plainText(frame->viewBrowser()->page()).contains(QStringLiteral("marker text 42")));
    EXPECT_TRUE(child->isEnabled());
    EXPECT_TRUE(remove->isEnabled());

    // Property fields on the window's tabs: an edit makes "Save" available, which stores it.
    auto* keyword = frame->propertyTabs()->findChild<QLineEdit*>(QStringLiteral("edtKeyword"));
    ASSERT_NE(keyword, nullptr);
    // Editing the field enables the window's Save command. Triggering it stores the keyword.
    keyword->setText(QStringLiteral("from the panel"));
    QAction* save = frame->command(QStringLiteral("btnSave"));
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->isEnabled());
    save->trigger();
    EXPECT_EQ(ReadNodeProperties(db(), doc)->keywords, QStringLiteral("from the panel"));

    // The window's command runs the tree's: "Delete Document" puts the document into the bin.
    remove->trigger();
    // The window's command runs the tree's delete. The document goes into the bin and its item
    // leaves the tree.
    EXPECT_EQ(state(QStringLiteral("info"), doc), QStringLiteral("Y"));
    EXPECT_EQ(tv->findItem(doc), nullptr);

    // The root shows the file list with its children.
    tv->setCurrentItem(tv->rootItem());
    panel->openItem(tv->rootItem());
    // Opening the root switches to document tab 3, the file list, which holds a row for the
    // folder.
    EXPECT_EQ(frame->documentTabs()->currentIndex(), 3);
    auto* list = frame->fileListPage()->findChild<TFileList*>();
    ASSERT_NE(list, nullptr);
    EXPECT_NE(list->rowFor(folder), nullptr);
    // Delete is disabled on the root.
    EXPECT_FALSE(remove->isEnabled()); // not for the root
    EXPECT_FALSE(frame->command(QStringLiteral("btnCustomAscend"))->isChecked());
    // The window's command sets the tree's sort number to 6 and stores it with the user.
    frame->command(QStringLiteral("btnCustomAscend"))->trigger();
    EXPECT_EQ(tv->sortNumber(), 6);
    EXPECT_EQ(CurrentUser().sortOrder, 6);

    // The user settings pick the default document with the node chooser.
    {
        // The settings window is shown so its command can run. The hook picks the folder in the
        // node chooser, and the field shows its path.
        TfrmUserSet settings(db());
        settings.show();
        auto* field = settings.findChild<QLineEdit*>(QStringLiteral("edtDefaultDocument"));
        ASSERT_NE(field, nullptr);
        QAction* pick = settings.findChild<QAction*>(QStringLiteral("btnSelectDefaultDocument"));
        ASSERT_NE(pick, nullptr);
        Ask().exec = [&](QDialog* d) {
            auto* chooser = qobject_cast<TfrmSelectNode*>(d);
            if (!chooser) return false;
            chooser->tvSelect->setCurrentItem(chooser->findItem(folder));
            return true;
        };
        pick->trigger();
        EXPECT_EQ(field->text(), QStringLiteral("/Folder/"));
        ASSERT_TRUE(settings.store());
        // Storing the settings writes the folder's id as the default document.
        EXPECT_EQ(CurrentUser().defaultDocument, folder);
        settings.close();
    }

    // A sort order saved in the user settings applies at once.
    CurrentUser().sortOrder = 17;
    // Changing the stored order and emitting the signal re-sorts the tree and checks the matching
    // window command.
    emit frame->userSettingsChanged();
    EXPECT_EQ(tv->sortNumber(), 17);
    EXPECT_TRUE(frame->command(QStringLiteral("btnCreateDateDescend"))->isChecked());

    // Closing the session empties the tree and disables the tree's commands.
    emit frame->sessionClosing();
    EXPECT_EQ(tv->topLevelItemCount(), 0);
    EXPECT_FALSE(child->isEnabled());
}

// The banner above the document names the current node through every rename (in place, by the node
// dialog) and move.
TEST_P(TreeInFrame, TheBannerFollowsTheCurrentNode) {
    const QString f = add(QStringLiteral("0"), QStringLiteral("Folder"));
    const QString doc = add(f, QStringLiteral("Doc"));
    openFrame(TreeOnly);
    TvMain* tv = tree->tree();
    ASSERT_TRUE(tv->selectNode(doc));
    tree->openItem(tv->currentItem());
    // The banner shows the caption with two leading spaces.
    EXPECT_EQ(frame->titleLabel()->text(), QStringLiteral("  Doc"));
    QTreeWidgetItem* item = tv->findItem(doc);
    ASSERT_NE(item, nullptr);

    // Emitting the signal directly runs the same rename as editing in place.
    emit tv->renameRequested(item, QStringLiteral("In place")); // what F2 and Enter end with
    EXPECT_EQ(frame->titleLabel()->text(), QStringLiteral("  In place"));

    onDialog = [](QDialog* d) {
        auto* dialog = qobject_cast<TFrmFolder*>(d);
        if (!dialog) return false;
        dialog->edtName->setText(QStringLiteral("By dialog"));
        dialog->btnOK->click();
        return d->result() == QDialog::Accepted;
    };
    // The node dialog renames through the hook, and the banner follows.
    tree->property();
    EXPECT_EQ(GetNodeCaption(db(), doc), QStringLiteral("By dialog"));
    EXPECT_EQ(frame->titleLabel()->text(), QStringLiteral("  By dialog"));

    // A move does not change the banner text. The banner still follows a rename after the move,
    // because the item found by id is the one renamed.
    ASSERT_TRUE(tree->moveNode(doc, tv->findItem(doc), tv->rootItem(), false));
    EXPECT_EQ(frame->titleLabel()->text(), QStringLiteral("  By dialog"));
    emit tv->renameRequested(tv->findItem(doc), QStringLiteral("Moved"));
    EXPECT_EQ(frame->titleLabel()->text(), QStringLiteral("  Moved"));

    // Renaming another node leaves the banner alone.
    emit tv->renameRequested(tv->findItem(f), QStringLiteral("Other"));
    EXPECT_EQ(frame->titleLabel()->text(), QStringLiteral("  Moved"));
    emit frame->sessionClosing();
}

// The details panel on a shown window: every field of its tabs lies inside its page with room for
// its text, its label is not cut, the values are the open node's, and the tabs give way in the file list.
TEST_P(TreeInFrame, DetailsPanelShowsTheNodeWithRoomForEveryField) {
    // The owner shown for a node comes from the current user's name when the node is made.
    CurrentUser().name = QStringLiteral("Ann Owner"); // the owner of what the user creates
    const QString doc = add(QStringLiteral("0"), QStringLiteral("Doc"));
    Tinfoproperty rec;
    rec.keywords = QStringLiteral("budget 2024");
    rec.memo = QStringLiteral("first line\nsecond line");
    rec.hidden = true;
    // Only the fields set on `rec` matter for the checks below.
    ASSERT_TRUE(UpdateNodeProperties(db(), rec, doc));
    openFrame(Documents);
    frame->setPropertyPanelShown(true);
    // The window is shown so every field has real geometry for the layout checks.
    frame->show();
    openInTree(doc);
    QTabWidget* tabs = frame->propertyTabs();
    auto* title = frame->findChild<QWidget*>(QStringLiteral("PnlTitle"));
    ASSERT_NE(title, nullptr);

    // For each property tab, the fields that must be visible and fit. The object names are used
    // exactly as the window defines them.
    const struct {
        int tab;
        std::vector<const char*> fields;
    } pages[] = {
        {1, {"edtKeyword", "edtOwner", "edtCreated", "edtModified", "edtFullPath"}},
        {3,
         {"edtBackground", "cbBackColor", "cbTextColor", "cbLinkColor", "cbALinkColor", "cbVLinkColor", "cbCharset"}},
        {4, {"chkPassword", "chkHIde"}},
        {5, {"chkTopMargin", "seTopMargin", "chkLeftMargin", "seLeftMargin"}},
        {6, {"memMemo"}},
        {7, {"edtMailFrom", "edtMailTo", "edtReceived", "edtSent"}},
    };
    // Two window widths: the usual one and a narrow one where a squashing layout shows first.
    for (const int width : {1000, 760}) {
        frame->resize(width, 700);
        for (const auto& page : pages) {
            tabs->setCurrentIndex(page.tab);
            QApplication::processEvents();
            QWidget* shown = tabs->widget(page.tab);
            // Added to every failure so it tells which width and tab failed.
            const std::string where = std::to_string(width) + " px, tab " + std::to_string(page.tab) + ": ";
            for (const char* name : page.fields) {
                auto* w = shown->findChild<QWidget*>(QString::fromLatin1(name));
                ASSERT_NE(w, nullptr) << where << name;
                EXPECT_TRUE(w->isVisible()) << where << name;
                // The field's rectangle in page coordinates must lie inside the page, and must be
                // at least as tall as its minimum size hint.
                const QRect r(w->mapTo(shown, QPoint(0, 0)), w->size());
                EXPECT_TRUE(shown->rect().contains(r)) << where << name << " is cut by its page";
                EXPECT_GE(r.height(), w->minimumSizeHint().height()) << where << name;
                // The width must reach the minimum size hint, and 40 px at least.
                EXPECT_GE(r.width(), std::max(40, w->minimumSizeHint().width())) << where << name;
                // A shown value is seen whole, not scrolled under the field's edge.
                if (auto* e = qobject_cast<QLineEdit*>(w); e && !e->text().isEmpty()) {
                    // The text's width plus 8 px must fit in the field, or part of the value would
                    // be scrolled out of view.
                    EXPECT_LE(e->fontMetrics().horizontalAdvance(e->text()) + 8, e->width())
                        << where << name << " cuts " << e->text().toStdString();
                }
            }
            // Every visible label must be as wide as its size hint and must not be empty.
            for (QLabel* l : shown->findChildren<QLabel*>()) {
                if (!l->isVisible()) continue;
                EXPECT_GE(l->width(), l->sizeHint().width()) << where << l->objectName().toStdString() << " is cut";
                EXPECT_FALSE(l->text().isEmpty()) << where << l->objectName().toStdString();
            }
        }
    }
    // Checked after the last width; both heights are fixed values.
    EXPECT_EQ(tabs->height(), 150);
    EXPECT_EQ(title->height(), 170);

    TPropertyPanel* props = tree->propertyPanel();
    const std::optional<Tinfoproperty> stored = ReadNodeProperties(db(), doc);
    ASSERT_TRUE(stored);
    EXPECT_EQ(props->edtKeyword->text(), QStringLiteral("budget 2024"));
    EXPECT_EQ(props->edtOwner->text(), QStringLiteral("Ann Owner"));
    EXPECT_TRUE(props->edtOwner->isReadOnly()); // shown, never stored
    EXPECT_EQ(props->edtCreated->text(), TFrmFolder::timeText(stored->created));
    EXPECT_FALSE(props->edtCreated->text().isEmpty());
    EXPECT_EQ(props->edtFullPath->text(), QStringLiteral("/"));
    EXPECT_EQ(props->memMemo->toPlainText(), QStringLiteral("first line\nsecond line"));
    EXPECT_TRUE(props->chkHide->isChecked());
    EXPECT_FALSE(props->chkPassword->isChecked());

    // The file list and the search view hide the tabs and shrink the title panel; the views come back.
    const struct {
        // Document tabs 3 and 4 hide the property tabs and shrink the title panel to 60 px. Tabs 0
        // and 1 show them again at 170 px.
        int documentTab;
        bool tabsShown;
    } views[] = {{3, false}, {0, true}, {4, false}, {1, true}};
    for (const auto& v : views) {
        frame->documentTabs()->setCurrentIndex(v.documentTab);
        QApplication::processEvents();
        EXPECT_EQ(tabs->isVisible(), v.tabsShown) << "document tab " << v.documentTab;
        EXPECT_EQ(title->height(), v.tabsShown ? 170 : 60) << "document tab " << v.documentTab;
    }
    // The detail command hides the tabs and stores the choice in the runtime settings.
    frame->command(QStringLiteral("btnShowDetail"))->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(tabs->isVisible());
    EXPECT_EQ(title->height(), 60);
    EXPECT_FALSE(RuntimeSettings().showProperty);

    // The labels of every tab come from the language file.
    frame->setPropertyPanelShown(true);
    // The language files are found by their paths in the program directory. German must exist for
    // the checks below.
    const QStringList files = ResourceManager().languageFiles();
    const int german = int(files.indexOf(QDir(programDirectory()).filePath(QStringLiteral("language/german.lng"))));
    const int english = int(files.indexOf(QDir(programDirectory()).filePath(QStringLiteral("language/english.lng"))));
    ASSERT_GE(german, 0);
    frame->changeLanguage(german);
    // Finds a label by the object name of its buddy field. It returns empty when no label has that
    // buddy.
    auto labelOf = [&](const char* field) {
        for (QLabel* l : tabs->findChildren<QLabel*>())
            if (l->buddy() && l->buddy()->objectName() == QString::fromLatin1(field)) return l->text();
        return QString();
    };
    EXPECT_EQ(tabs->tabText(3), QStringLiteral("Hintergrund"));
    EXPECT_EQ(tabs->tabText(4), QStringLiteral("Sicherheit"));
    EXPECT_EQ(tabs->tabText(5), QStringLiteral("Rand"));
    EXPECT_EQ(labelOf("edtKeyword"), QStringLiteral("Stichwort"));
    EXPECT_EQ(labelOf("edtFullPath"), QStringLiteral("Vollständiger Pfad"));
    EXPECT_EQ(labelOf("cbBackColor"), QStringLiteral("Hintergrund"));
    EXPECT_EQ(labelOf("cbCharset"), QStringLiteral("Zeichensatz"));
    EXPECT_EQ(props->chkHide->text(), QStringLiteral("Verbergen"));
    EXPECT_EQ(tabs->findChild<QCheckBox*>(QStringLiteral("chkTopMargin"))->text(), QStringLiteral("Oberer Rand"));
    // The keyword field's accessible name follows its label's text.
    EXPECT_EQ(props->edtKeyword->accessibleName(), QStringLiteral("Stichwort"));
    frame->changeLanguage(english);
    // Back in English, the label again matches string 40436.
    EXPECT_EQ(labelOf("edtKeyword"), GetString(40436));
    emit frame->sessionClosing();
}

// A language change relabels what the tree owns, not only the window's commands.
TEST_P(TreeInFrame, LanguageChangeRelabelsTheTree) {
    openFrame(TreeOnly);
    TTreePanel* panel = tree;
    // Both language files must be found, since the test switches to German and back.
    const QStringList files = ResourceManager().languageFiles();
    const int german = int(files.indexOf(QDir(programDirectory()).filePath(QStringLiteral("language/german.lng"))));
    const int english = int(files.indexOf(QDir(programDirectory()).filePath(QStringLiteral("language/english.lng"))));
    ASSERT_GE(german, 0);
    ASSERT_GE(english, 0);
    frame->changeLanguage(german);
    EXPECT_EQ(panel->tree()->binItem()->text(0), QStringLiteral("Papierkorb"));
    EXPECT_EQ(panel->tree()->accessibleName(), QStringLiteral("Inhalt"));
    EXPECT_EQ(panel->fileList()->headerItem()->text(0), QStringLiteral("Dateiname"));
    // The tree's Open command takes string 46164 without its ampersand. Comparing it with "Open"
    // shows the text really changed.
    EXPECT_EQ(panel->action(TreeCommand::Open)->text(), GetString(46164).remove(u'&'));
    EXPECT_NE(panel->action(TreeCommand::Open)->text(), QStringLiteral("Open"));
    frame->changeLanguage(english);
    // Back in English, the bin's caption matches string 41036 again.
    EXPECT_EQ(panel->tree()->binItem()->text(0), GetString(41036));
    emit frame->sessionClosing();
}

ZEL_INSTANTIATE_DB_TEST(TreeInFrame);

} // namespace
} // namespace zel::test
