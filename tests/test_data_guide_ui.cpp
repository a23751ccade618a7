// The import and export guide in the main window, page by page, on both databases; the other knowledge
// base is a file.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStringDecoder>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <functional>

#include "base/Strings.h"
#include "exchange/ui/TFrmDataIO.h"
#include "exchange/ui/TFrmImportData.h"
#include "shell/ui/TFrmMain.h"
#include "store/Catalogue.h"
#include "store/Content.h"
#include "store/KnowledgeBase.h"
#include "store/Nodes.h"
#include "store/Schema.h"
#include "store/Users.h"
#include "support/MainWindowTest.h"
#include "support/PathCheck.h"
#include "support/TestKb.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TvMain.h"

namespace zel::test {
namespace {

using Guide = TFrmDataIO;

// One step of a guide: what is done, then the page shown, the caption of Next (or Finish), the
// message shown by the step (empty: none) and what else must hold.
struct Step {
    // Label given to SCOPED_TRACE, so a failure names its step.
    const char* what;
    // What the step does to the guide.
    std::function<void(Guide&)> act;
    // The page the guide must show after the action.
    int page;
    // The expected accessible name of the Next button, "Next" or "Finish", which tells whether the
    // page ends the guide.
    const char* next;
    // Empty means the step must show no message. Otherwise it must show exactly one new message
    // with this text.
    QString message;
    // Optional further checks. They default to empty, so most steps leave them out.
    std::function<void(Guide&)> check = {};
};

// Returns the first direct child whose column-0 text is the caption. A null parent gives null, so
// calls can be nested without checks in between.
QTreeWidgetItem* child(QTreeWidgetItem* parent, const QString& caption) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == caption) return parent->child(i);
    return nullptr;
}

// Returns the first top-level item with the caption, or null.
QTreeWidgetItem* topLevel(QTreeWidget* tree, const QString& caption) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == caption) return tree->topLevelItem(i);
    return nullptr;
}

// Returns the column-0 captions of the top-level items, in tree order.
QStringList topCaptions(QTreeWidget* tree) {
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->text(0);
    return out;
}

// Lists every file and folder below dir as a relative path. mid(dir.size() + 1) removes dir and
// its separator, so "/t/pages/Kept.htm" under "/t/pages" becomes "Kept.htm". The list is sorted,
// so comparisons do not depend on the order of iteration.
QStringList filesBelow(const QString& dir) {
    QStringList list;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        list << it.next().mid(dir.size() + 1);
    list.sort();
    return list;
}

// Builds the expected text of a message that names a file by putting the path in place of "%s".
QString withPath(int ident, const QString& path) {
    return GetString(ident).replace(QStringLiteral("%s"), path);
}

// Step actions that press Next or Back.
void next(Guide& g) {
    g.btnNext->click();
}
void prev(Guide& g) {
    g.btnPrev->click();
}
// Returns a step action that selects file type t in the type box.
std::function<void(Guide&)> type(int t) {
    return [t](Guide& g) { g.cbxFileType->setCurrentIndex(t); };
}
std::function<void(Guide&)> path(const QString& p) {
    return [p](Guide& g) { g.edtPath->setText(p); };
}
// Fills the user, password and database password, then presses Next, so one step both enters the
// login and tries it. The database password defaults to empty.
std::function<void(Guide&)> login(const QString& user, const QString& password, const QString& dbPassword = {}) {
    return [=](Guide& g) {
        g.edtuser->setText(user);
        g.edtPassword->setText(password);
        g.edtdbPassword->setText(dbPassword);
        g.btnNext->click();
    };
}

// Main-window fixture with a temporary folder for the files the guide reads or writes and for
// screenshots.
class DataGuide : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // After a skip or a fatal failure the base setup is incomplete, so nothing more is set up.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(files_.isValid());
        // Screenshots go to the folder in ZEL_SHOTS when it is set, and to the temporary folder
        // otherwise.
        shots_ = qEnvironmentVariable("ZEL_SHOTS", files_.path());
    }
    // Selects and opens a node in the main tree, so a command triggered afterwards acts on it.
    void selectNode(const QString& id) {
        TvMain* tv = tree->tree();
        ASSERT_TRUE(tv->selectNode(id));
        tree->openItem(tv->currentItem());
        ASSERT_EQ(tree->currentId(), id);
    }
    // Runs the steps on the guide, each checked before the next one.
    void run(Guide& g, const QList<Step>& steps) {
        // The steps run in order on the same guide, so each step starts from the page and fields
        // the previous one left.
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            // The message count before the step, so only the messages this step shows are
            // compared.
            const size_t shown = informed.size();
            s.act(g);
            EXPECT_EQ(g.page(), s.page);
            EXPECT_EQ(g.btnNext->accessibleName(), QString::fromUtf8(s.next));
            // Back is hidden on the first page and shown on every other page.
            EXPECT_EQ(g.btnPrev->isVisible(), s.page != Guide::First);
            if (s.message.isEmpty()) {
                // On an unexpected message, the latest one is printed, so the failure says what
                // appeared.
                EXPECT_EQ(informed.size(), shown) << (informed.empty() ? "" : informed.back().toStdString());
            } else {
                // This is an ASSERT, so a wrong count ends the step list before back() could read
                // the wrong message.
                ASSERT_EQ(informed.size(), shown + 1);
                EXPECT_EQ(informed.back(), s.message);
            }
            if (s.check) s.check(g);
        }
    }
    // Drives the guide a command opens; the command returns once the guide is closed.
    void throughCommand(const char* name, const std::function<void(Guide&)>& drive) {
        // Records that the guide appeared at all.
        bool seen = false;
        // The command shows the guide modally and returns only when it closes, so the driving has
        // to be queued before the trigger. A zero-delay timer fires inside the modal loop.
        QTimer::singleShot(0, [&] {
            Guide* g = nullptr;
            // Waits until the active modal widget is a guide. g is set inside the predicate.
            ASSERT_TRUE(waitFor([&] { return (g = qobject_cast<Guide*>(QApplication::activeModalWidget())); }));
            seen = true;
            drive(*g);
            // If driving stopped early with the guide still open, rejecting it ends the modal
            // loop, so trigger() returns and the test goes on.
            if (g->isVisible()) g->reject(); // a step failed: the command still ends
        });
        // The command is looked up by its name and must exist and be enabled before it is
        // triggered.
        QAction* a = frame->command(QString::fromLatin1(name));
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(a->isEnabled());
        a->trigger();
        // False here means the guide never opened, so the driving never ran.
        EXPECT_TRUE(seen);
    }
    // A file knowledge base holding A (B with C below, B2) and D; administrator "admin", no password.
    QString otherKnowledgeBase() {
        // The full path of the file, which is returned to the caller.
        const QString file = files_.path() + QStringLiteral("/other.skm");
        // Makes an empty file database, then its schema with the administrator named "admin" and
        // an empty password.
        EXPECT_TRUE(CreateAccessDatabase(files_.path(), QStringLiteral("other.skm"), QString()));
        Database s;
        EXPECT_TRUE(s.open(BuildConnectionString(0, files_.path(), QStringLiteral("other.skm"), {}, {})));
        EXPECT_TRUE(CreateSchema(s, QStringLiteral("admin"), QString()));
        // Adds one node after its last sibling, so siblings keep the order they were added in,
        // writes a small page naming it, and marks a non-root parent as having children.
        auto node = [&](const QString& parent, const QString& caption) {
            Tinfoproperty rec;
            rec.caption = caption;
            rec.sortNumber = MaxSortNumber(s, parent) + 1;
            const QString id = InsertNode(s, rec, parent);
            EXPECT_FALSE(id.isEmpty());
            EXPECT_TRUE(WriteDocumentText(s, id, QStringLiteral("<p>words of %1</p>").arg(caption)));
            if (parent != QStringLiteral("0")) RefreshHasChild(s, parent);
            return id;
        };
        const QString a = node(QStringLiteral("0"), QStringLiteral("A"));
        // Adds C under B, which is itself added under A.
        node(node(a, QStringLiteral("B")), QStringLiteral("C"));
        node(a, QStringLiteral("B2"));
        node(QStringLiteral("0"), QStringLiteral("D"));
        // Closed before returning, so the guide can open the file itself.
        s.close();
        return file;
    }
    QTemporaryDir files_;
    QString shots_;
};

// The open knowledge base's tree in both modes follows the user's sort order, at the top and one level
// down: three nodes whose stored order matches none of the eight orders.
TEST_P(DataGuide, SourceTreeFollowsTheUserSortOrder) {
    // One node's caption, sort number, creation time and modification time.
    struct Node {
        const char* caption;
        int sortNumber;
        const char* created;
        const char* modified;
    };
    // Stored (id) order: beta, alpha, gamma.
    const Node nodes[] = {{"beta", 2, "2024-01-02 10:00:00", "2024-03-01 10:00:00"},
                          {"alpha", 3, "2024-01-03 10:00:00", "2024-03-03 10:00:00"},
                          {"gamma", 1, "2024-01-01 10:00:00", "2024-03-02 10:00:00"}};
    // The three nodes under parent, captions with the suffix; first receives the first one's id.
    auto make = [&](const QString& parent, const QString& suffix, QString* first) {
        for (const Node& n : nodes) {
            const QString id = add(parent, QString::fromUtf8(n.caption) + suffix);
            // Only the first id made is kept, which is beta's, so the second set can go under
            // beta.
            if (first && first->isEmpty()) *first = id;
            const auto when = [](const char* t) {
                return QDateTime::fromString(QString::fromUtf8(t), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            };
            // The sort number and both times are set after add, replacing whatever add stored.
            ASSERT_TRUE(SetNodeSortNumber(db(), id, n.sortNumber)) << db().lastError().toStdString();
            ASSERT_TRUE(db().exec(QStringLiteral("update info set createdate=:c,modifydate=:m where id=:id"),
                                  {{QStringLiteral(":c"), when(n.created)},
                                   {QStringLiteral(":m"), when(n.modified)},
                                   {QStringLiteral(":id"), id.toLongLong()}}))
                << db().lastError().toStdString();
        }
    };
    QString beta;
    // The top-level set. The second set goes under beta with the suffix " 2", so the captions of
    // the two levels differ.
    make(QStringLiteral("0"), QString(), &beta);
    make(beta, QStringLiteral(" 2"), nullptr);
    // An ASSERT inside the lambda only leaves the lambda, so a failure there is checked for here.
    ASSERT_FALSE(HasFatalFailure());
    openFrame(TreeOnly);
    // The guides below take the user from CurrentUser, so its code and sort order are set on it.
    CurrentUser().code = QStringLiteral("admin");

    // The three captions among the items, in tree order (other top-level folders left out).
    auto order = [](const QList<QTreeWidgetItem*>& items, const QString& suffix) {
        QStringList out;
        for (const QTreeWidgetItem* i : items)
            for (const char* c : {"alpha", "beta", "gamma"})
                if (i->text(0) == QString::fromUtf8(c) + suffix) out << QString::fromUtf8(c);
        // Only the three test captions count, joined with spaces for a readable comparison. Other
        // items are skipped.
        return out.join(u' ').toStdString();
    };
    // Lists the direct children of an item. A null parent gives an empty list.
    auto childrenOf = [](QTreeWidgetItem* parent) {
        QList<QTreeWidgetItem*> out;
        for (int i = 0; parent && i < parent->childCount(); ++i)
            out << parent->child(i);
        return out;
    };
    const struct {
        int number;
        const char* expected;
    } cases[] = {{0, "alpha beta gamma"}, {1, "gamma beta alpha"}, {4, "beta gamma alpha"},  {5, "alpha gamma beta"},
                 {6, "gamma beta alpha"}, {7, "alpha beta gamma"}, {16, "gamma beta alpha"}, {17, "alpha beta gamma"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // Set before each guide is built.
        CurrentUser().sortOrder = c.number;
        {
            // In export mode the nodes are top-level items. In import mode they are under a single
            // root item.
            Guide g(db(), Guide::Mode::Export, QString(), frame.get());
            QList<QTreeWidgetItem*> top;
            for (int i = 0; i < g.TvNode->topLevelItemCount(); ++i)
                top << g.TvNode->topLevelItem(i);
            EXPECT_EQ(order(top, QString()), c.expected) << "export, top level";
            QTreeWidgetItem* betaItem = topLevel(g.TvNode, QStringLiteral("beta"));
            ASSERT_NE(betaItem, nullptr);
            // Beta is expanded before its children are read.
            betaItem->setExpanded(true);
            EXPECT_EQ(order(childrenOf(betaItem), QStringLiteral(" 2")), c.expected) << "export, below beta";
            // Only one case saves a screenshot, showing the documents page.
            if (c.number == 5) {
                g.show();
                g.btnNext->click(); // the documents page
                g.grab().save(shots_ + QStringLiteral("/guide-sorted.png"));
            }
        }
        {
            Guide g(db(), Guide::Mode::Import, QString(), frame.get());
            // The import tree has exactly one top-level item, the root.
            ASSERT_EQ(g.TvNode->topLevelItemCount(), 1);
            QTreeWidgetItem* root = g.TvNode->topLevelItem(0);
            EXPECT_EQ(order(childrenOf(root), QString()), c.expected) << "import, below the root";
            QTreeWidgetItem* betaItem = child(root, QStringLiteral("beta"));
            ASSERT_NE(betaItem, nullptr);
            betaItem->setExpanded(true);
            EXPECT_EQ(order(childrenOf(betaItem), QStringLiteral(" 2")), c.expected) << "import, below beta";
        }
    }
}

// Export: the selected document starts ticked; the help-file type leads to its options; switching the
// type clears the path; a knowledge-base file that does not exist is made with the administrator
// entered, and the ticked document is copied into it.
TEST_P(DataGuide, ExportPagesMessagesAndNewKnowledgeBaseFile) {
    const QString top = add(QStringLiteral("0"), QStringLiteral("Top"));
    const QString kept = add(top, QStringLiteral("Kept"));
    ASSERT_TRUE(WriteDocumentText(db(), kept, QStringLiteral("<p>kept words</p>")));
    const QString left = add(top, QStringLiteral("Left"));
    add(left, QStringLiteral("Below left"));
    openFrame(TreeOnly);
    CurrentUser().code = QStringLiteral("admin"); // as the login leaves it

    // The guide opens on Kept, so Kept starts ticked.
    Guide g(db(), Guide::Mode::Export, kept, frame.get());
    g.show();
    EXPECT_EQ(g.windowTitle(), QStringLiteral("Data Export guide"));
    // The selected document is ticked, its folder partly.
    QTreeWidgetItem* topItem = topLevel(g.TvNode, QStringLiteral("Top"));
    ASSERT_NE(topItem, nullptr);
    QTreeWidgetItem* keptItem = child(topItem, QStringLiteral("Kept"));
    ASSERT_NE(keptItem, nullptr);
    EXPECT_EQ(keptItem->checkState(0), Qt::Checked);
    EXPECT_EQ(child(topItem, QStringLiteral("Left"))->checkState(0), Qt::Unchecked);
    // Top is only partly ticked, because one of its two children is ticked.
    EXPECT_EQ(topItem->checkState(0), Qt::PartiallyChecked);
    EXPECT_EQ(g.TvNode->currentItem(), keptItem);

    const QString chmFile = files_.path() + QStringLiteral("/out/guide.chm");
    const QString newKb = files_.path() + QStringLiteral("/new/made.skm");
    // Only the folder is made. The knowledge-base file inside it must be created by the guide.
    ASSERT_TRUE(QDir().mkpath(files_.path() + QStringLiteral("/new")));
    const auto nothing = [](Guide&) {};
    // Checks the target-kind radios: whether the file choice is enabled and checked, whether the
    // folder choice is enabled and what it is labelled, that sub-folders are always off on export,
    // and that the database-password group is visible only when the file choice is checked.
    const auto hasFolderRadios = [](bool fileOn, bool fileChosen, bool folderOn, const char* folderText) {
        return [=](Guide& g) {
            EXPECT_EQ(g.chkFile->isEnabled(), fileOn);
            EXPECT_EQ(g.chkFile->isChecked(), fileChosen);
            EXPECT_EQ(g.chkFolder->isEnabled(), folderOn);
            EXPECT_EQ(g.chkFolder->text(), QString::fromUtf8(folderText));
            EXPECT_FALSE(g.chkChildFolder->isEnabled()); // sub-folders belong to imports
            EXPECT_EQ(!g.grpDatabase->isHidden(), fileChosen);
        };
    };
    // The steps go forward and back over the pages, checking that going back keeps what was
    // entered and that changing the type resets what depends on it.
    run(g, {
               {"start", nothing, Guide::First, "Next", {}},
               {"help file type", type(Guide::Chm), Guide::First, "Next", {}},
               {"to the documents", next, Guide::Source, "Next", {}},
               {"to the target",
                next,
                Guide::Dest,
                "Next",
                {},
                [&](Guide& g) {
                    hasFolderRadios(true, true, false, "Folder")(g);
                    EXPECT_FALSE(g.btnNext->isEnabled()); // no path yet
                }},
               {"a blank path goes nowhere", next, Guide::Dest, "Next", {}},
               {"a help file path",
                path(chmFile),
                Guide::Dest,
                "Next",
                {},
                [](Guide& g) { EXPECT_TRUE(g.btnNext->isEnabled()); }},
               {"to the help options",
                next,
                Guide::ChmOption,
                "Finish",
                {},
                [&](Guide& g) {
                    // The default title has a trailing space. Both options start checked.
                    EXPECT_EQ(g.edtchmTitle->text(), QStringLiteral("No Title "));
                    EXPECT_TRUE(g.chkFullText->isChecked());
                    EXPECT_TRUE(g.chkFavorites->isChecked());
                    g.grab().save(shots_ + QStringLiteral("/guide-chm.png"));
                }},
               {"a blank title is refused",
                [](Guide& g) {
                    g.edtchmTitle->setText(QStringLiteral("  "));
                    g.btnNext->click();
                },
                Guide::ChmOption, "Finish", GetString(40614)},
               {"back to the target",
                prev,
                Guide::Dest,
                "Next",
                {},
                [&](Guide& g) { EXPECT_EQ(g.edtPath->text(), chmFile); }},
               {"back to the documents", prev, Guide::Source, "Next", {}},
               {"back to the type", prev, Guide::First, "Next", {}},
               {"web pages clear the path",
                type(Guide::Html),
                Guide::First,
                "Next",
                {},
                [](Guide& g) { EXPECT_TRUE(g.edtPath->text().isEmpty()); }},
               {"documents again", next, Guide::Source, "Next", {}},
               {"web pages go to a folder",
                next,
                Guide::Dest,
                "Finish",
                {},
                [&](Guide& g) {
                    hasFolderRadios(false, false, true, "Folder")(g);
                    EXPECT_FALSE(g.btnNext->isEnabled());
                }},
               {"back", prev, Guide::Source, "Next", {}},
               {"back to the type again", prev, Guide::First, "Next", {}},
               {"knowledge base type", type(Guide::KnowledgeBase), Guide::First, "Next", {}},
               {"documents for the copy", next, Guide::Source, "Next", {}},
               {"a file or a database",
                next,
                Guide::Dest,
                "Next",
                {},
                [&](Guide& g) {
                    hasFolderRadios(true, true, true, "Database")(g);
                    g.grab().save(shots_ + QStringLiteral("/guide-dest.png"));
                }},
               {"database hides the database password",
                [](Guide& g) { g.chkFolder->setChecked(true); },
                Guide::Dest,
                "Next",
                {},
                [](Guide& g) { EXPECT_TRUE(g.grpDatabase->isHidden()); }},
               {"file again",
                [](Guide& g) { g.chkFile->setChecked(true); },
                Guide::Dest,
                "Next",
                {},
                [](Guide& g) { EXPECT_FALSE(g.grpDatabase->isHidden()); }},
               {"a file that does not exist yet", path(newKb), Guide::Dest, "Next", {}},
               {"its login page finishes",
                next,
                Guide::Kavrel,
                "Finish",
                {},
                [&](Guide& g) {
                    EXPECT_EQ(g.edtuser->text(), QStringLiteral("admin")); // the logged-in user
                    g.grab().save(shots_ + QStringLiteral("/guide-login.png"));
                }},
               {"a new knowledge base needs an administrator", login({}, {}), Guide::Kavrel, "Finish", GetString(40611),
                [&](Guide&) { EXPECT_FALSE(QFile::exists(newKb)); }},
               {"a file takes no database password",
                login(QStringLiteral("boss"), QStringLiteral("pw"), QStringLiteral("x")), Guide::Kavrel, "Finish",
                GetString(40610) + u'\n' + GetString(48886), [&](Guide&) { EXPECT_FALSE(QFile::exists(newKb)); }},
           });
    // Finish makes the file and copies the ticked document under its root.
    login(QStringLiteral("boss"), QStringLiteral("pw"))(g);
    // Finish with a valid login accepts the guide and closes it.
    EXPECT_EQ(g.result(), QDialog::Accepted);
    EXPECT_FALSE(g.isVisible());
    Database made;
    ASSERT_TRUE(made.open(
        BuildConnectionString(0, files_.path() + QStringLiteral("/new"), QStringLiteral("made.skm"), {}, {})));
    TuserReg who;
    // The new file holds the administrator entered on the login page, checked by a right and a
    // wrong password.
    EXPECT_EQ(LoginCheck(made, QStringLiteral("boss"), QStringLiteral("pw"), who), LoginStatus::Ok);
    EXPECT_EQ(LoginCheck(made, QStringLiteral("boss"), QStringLiteral("wrong"), who), LoginStatus::WrongPassword);
    // Names are caption paths between slashes, and "0" means not found. Kept comes in with its
    // folder path, and the unticked Left stays out.
    const QString copied = FindNodeByName(made, QStringLiteral("/Top/Kept/"));
    ASSERT_NE(copied, QStringLiteral("0"));
    EXPECT_TRUE(QString::fromUtf8(ReadDocumentContent(made, copied)).contains(QStringLiteral("kept words")));
    EXPECT_EQ(FindNodeByName(made, QStringLiteral("/Top/Left/")), QStringLiteral("0"));
    // PathProblems finds nothing wrong in the new file.
    EXPECT_TRUE(PathProblems(made).isEmpty());
}

// The window's export commands open the guide; what it collects reaches the export and the copy.
TEST_P(DataGuide, ExportCommandsHandOverToTheRuns) {
    const QString top = add(QStringLiteral("0"), QStringLiteral("Top"));
    ASSERT_TRUE(WriteDocumentText(db(), top, QStringLiteral("<p>top words</p>")));
    const QString kept = add(top, QStringLiteral("Kept"));
    const QString left = add(top, QStringLiteral("Left"));
    add(left, QStringLiteral("Below left"));
    const QString other = otherKnowledgeBase();
    openFrame(TreeOnly);
    // Connects the exchange handling to the window and the tree before any command below is looked
    // up.
    AttachExchange(*frame, *tree);
    // With Top selected, the guide starts with Top ticked.
    selectNode(top);
    const QString out = files_.path() + QStringLiteral("/pages");
    ASSERT_TRUE(QDir().mkpath(out));

    // Web pages of Top and Kept, Left unticked.
    throughCommand("btnExpGuide", [&](Guide& g) {
        EXPECT_EQ(g.mode(), Guide::Mode::Export);
        QTreeWidgetItem* topItem = topLevel(g.TvNode, QStringLiteral("Top"));
        ASSERT_NE(topItem, nullptr);
        EXPECT_EQ(topItem->checkState(0), Qt::Checked);
        topItem->setExpanded(true);
        ASSERT_NE(child(topItem, QStringLiteral("Left")), nullptr);
        EXPECT_EQ(child(topItem, QStringLiteral("Left"))->checkState(0), Qt::Checked); // takes the tick
        // Unticking Left leaves Top only partly ticked.
        child(topItem, QStringLiteral("Left"))->setCheckState(0, Qt::Unchecked);
        EXPECT_EQ(topItem->checkState(0), Qt::PartiallyChecked);
        run(g, {{"to the documents", next, Guide::Source, "Next", {}},
                {"to the folder", next, Guide::Dest, "Finish", {}},
                {"the folder", path(out), Guide::Dest, "Finish", {}}});
        // Next on the last page is Finish, which runs the export.
        next(g);
    });
    // Only Kept.htm is written. Left and its child are unticked, and Top, which is only partly
    // ticked, gets no page.
    EXPECT_EQ(filesBelow(out), (QStringList{QStringLiteral("Kept.htm")}));

    // A help file: its path and title reach the export.
    const QString help = files_.path() + QStringLiteral("/help/guide.chm");
    ASSERT_TRUE(QDir().mkpath(files_.path() + QStringLiteral("/help")));
    throughCommand("btnExpGuide", [&](Guide& g) {
        run(g, {{"help file type", type(Guide::Chm), Guide::First, "Next", {}},
                {"to the documents", next, Guide::Source, "Next", {}},
                {"to the file", next, Guide::Dest, "Next", {}},
                {"the file", path(help), Guide::Dest, "Next", {}},
                {"its title", next, Guide::ChmOption, "Finish", {}}});
        // The title has spaces around it. The help file must contain the title, as checked below.
        g.edtchmTitle->setText(QStringLiteral("  Guide title  "));
        next(g);
    });
    // The export writes only the help file itself into its folder.
    EXPECT_EQ(filesBelow(files_.path() + QStringLiteral("/help")), QStringList{QStringLiteral("guide.chm")});
    QFile chm(help);
    ASSERT_TRUE(chm.open(QIODevice::ReadOnly));
    EXPECT_TRUE(chm.readAll().contains("Guide title"));

    // The knowledge-base export command preselects its type; the copy goes into the other file.
    throughCommand("btnextZEL", [&](Guide& g) {
        // This command opens the guide with the knowledge-base type already selected.
        EXPECT_EQ(g.cbxFileType->currentIndex(), int(Guide::KnowledgeBase));
        run(g, {{"to the documents", next, Guide::Source, "Next", {}},
                {"to the file", next, Guide::Dest, "Next", {}},
                {"the existing file", path(other), Guide::Dest, "Next", {}},
                {"its login", next, Guide::Kavrel, "Next", {}},
                {"a wrong password", login(QStringLiteral("admin"), QStringLiteral("wrong")), Guide::Kavrel, "Next",
                 GetString(40609)},
                {"the right one", login(QStringLiteral("admin"), {}), Guide::OuputKM, "Finish", {}, [](Guide& g) {
                     // The target tree of the other file has one root, expanded, with the existing
                     // A and D below it.
                     ASSERT_EQ(topCaptions(g.tvDestNode), QStringList{GetString(41167)});
                     EXPECT_TRUE(g.tvDestNode->topLevelItem(0)->isExpanded());
                     QTreeWidgetItem* root = g.tvDestNode->topLevelItem(0);
                     EXPECT_NE(child(root, QStringLiteral("A")), nullptr);
                     EXPECT_NE(child(root, QStringLiteral("D")), nullptr);
                 }}});
        next(g);
    });
    // Nothing was unticked here, so Top, Kept and all of Left's branch reach the other file.
    Database s;
    ASSERT_TRUE(s.open(BuildConnectionString(0, files_.path(), QStringLiteral("other.skm"), {}, {})));
    EXPECT_NE(FindNodeByName(s, QStringLiteral("/Top/")), QStringLiteral("0"));
    EXPECT_NE(FindNodeByName(s, QStringLiteral("/Top/Kept/")), QStringLiteral("0"));
    EXPECT_NE(FindNodeByName(s, QStringLiteral("/Top/Left/Below left/")), QStringLiteral("0"));
    EXPECT_TRUE(PathProblems(s).isEmpty());
}

// The text, word and help-file export commands open the guide with their type chosen; what stays ticked
// there is written in that format, what is unticked stays out.
TEST_P(DataGuide, FormatExportCommandsOpenTheGuideWithTheirType) {
    const QString top = add(QStringLiteral("0"), QStringLiteral("Top"));
    ASSERT_TRUE(WriteDocumentText(db(), top, QStringLiteral("<p>top words</p>")));
    const QString kept = add(top, QStringLiteral("Kept"));
    ASSERT_TRUE(WriteDocumentText(db(), kept, QStringLiteral("<p>kept words</p>")));
    const QString left = add(top, QStringLiteral("Left"));
    ASSERT_TRUE(WriteDocumentText(db(), left, QStringLiteral("<p>left words</p>")));
    add(left, QStringLiteral("Below left"));
    openFrame(TreeOnly);
    AttachExchange(*frame, *tree);
    selectNode(top);
    struct Case {
        const char* command;
        Guide::FileType type;
        QStringList expected; // below the folder chosen
    };
    // Text and word exports write one file per ticked document into the folder. The help-file
    // export writes the single file named by its path.
    const QList<Case> cases{
        {"btnExtText", Guide::Text, {QStringLiteral("Kept.txt")}},
        {"btnExtWord", Guide::Word, {QStringLiteral("Kept.doc")}},
        {"btnExtChm", Guide::Chm, {QStringLiteral("out.chm")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Each command writes into its own folder, so the listings do not mix.
        const QString out = files_.path() + u'/' + QString::fromLatin1(c.command);
        ASSERT_TRUE(QDir().mkpath(out));
        // The help file has an options page after the target page, so its target page shows Next
        // rather than Finish.
        const bool chm = c.type == Guide::Chm;
        throughCommand(c.command, [&](Guide& g) {
            EXPECT_EQ(g.mode(), Guide::Mode::Export);
            EXPECT_EQ(g.cbxFileType->currentIndex(), int(c.type));
            g.grab().save(shots_ + QStringLiteral("/guide-%1.png").arg(QString::fromLatin1(c.command)));
            QTreeWidgetItem* topItem = topLevel(g.TvNode, QStringLiteral("Top"));
            ASSERT_NE(topItem, nullptr);
            EXPECT_EQ(topItem->checkState(0), Qt::Checked); // the selected node to start with
            topItem->setExpanded(true);
            ASSERT_NE(child(topItem, QStringLiteral("Left")), nullptr);
            // Left is unticked in every case. The expected lists hold only Kept, so the partly
            // ticked Top is not written either.
            child(topItem, QStringLiteral("Left"))->setCheckState(0, Qt::Unchecked);
            run(g, {{"to the documents", next, Guide::Source, "Next", {}},
                    {"to the target", next, Guide::Dest, chm ? "Next" : "Finish", {}},
                    {"the target",
                     path(chm ? out + QStringLiteral("/out.chm") : out),
                     Guide::Dest,
                     chm ? "Next" : "Finish",
                     {}}});
            if (chm) {
                run(g, {{"its title", next, Guide::ChmOption, "Finish", {}}});
                g.edtchmTitle->setText(QStringLiteral("Kept pages"));
            }
            next(g);
            EXPECT_EQ(g.result(), QDialog::Accepted);
        });
        EXPECT_EQ(filesBelow(out), c.expected);
    }
    // The text file holds the ticked document's words; the help file its page and not the unticked one.
    QFile text(files_.path() + QStringLiteral("/btnExtText/Kept.txt"));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QByteArray textBytes = text.readAll();
    // The text export is read back as UTF-16 little-endian. The hex dump is shown when the words
    // are missing.
    EXPECT_TRUE(QString(QStringDecoder(QStringConverter::Utf16LE)(textBytes)).contains(QStringLiteral("kept words")))
        << textBytes.toHex().toStdString();
    // Lists the entries of the help file with an external command, to see which pages went in.
    QProcess ls;
    ls.start(QStringLiteral("chmls"),
             {QStringLiteral("-n"), QStringLiteral("list"), files_.path() + QStringLiteral("/btnExtChm/out.chm")});
    // Waits up to 60 seconds for the listing to finish.
    ASSERT_TRUE(ls.waitForFinished(60000));
    const QString listing = QString::fromLocal8Bit(ls.readAllStandardOutput());
    // Each page in the help file is named after its node id, so Kept's page must be listed and
    // Left's must not.
    EXPECT_TRUE(listing.contains(QStringLiteral("/%1.htm").arg(kept))) << listing.toStdString();
    EXPECT_FALSE(listing.contains(QStringLiteral("%1.htm").arg(left))) << listing.toStdString();
}

// Import: the target is chosen in a tree without ticks; the other knowledge base is logged into and
// its ticked documents come in under the target, which the main tree shows at once. Files of the
// other types are imported too; a missing source is refused and nothing is made.
TEST_P(DataGuide, ImportPagesMessagesCopyAndFiles) {
    const QString target = add(QStringLiteral("0"), QStringLiteral("Target"));
    const QString other = otherKnowledgeBase();
    const QString missing = files_.path() + QStringLiteral("/missing.skm");
    const QString page = files_.path() + QStringLiteral("/in/page.htm");
    ASSERT_TRUE(QDir().mkpath(files_.path() + QStringLiteral("/in")));
    {
        QFile f(page);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<html><body><p>imported page</p></body></html>");
    }
    openFrame(TreeOnly);
    AttachExchange(*frame, *tree);
    selectNode(target);
    // The other knowledge base is listed in the catalogue as well; its chooser picks it.
    MainData().catalogue.entries() << CatalogueEntry::make(0, QStringLiteral("Other"), files_.path(),
                                                           QStringLiteral("other.skm"), {}, {});
    // Handles a dialog the guide opens by picking Other in its list. It returns false for a dialog
    // without that list or without that entry.
    onDialog = [](QDialog* d) {
        auto* list = d->findChild<QListWidget*>(QStringLiteral("lstDatabase"));
        if (!list) return false;
        const auto found = list->findItems(QStringLiteral("Other"), Qt::MatchExactly);
        if (found.isEmpty()) return false;
        list->setCurrentItem(found.first());
        return true;
    };
    QString chooserTitle, chooserFilter;
    // Replaces the file chooser. It records the title and filter it was given and returns the
    // other file. It must be asked for a file, not a folder.
    SetExchangeChooser([&](QWidget*, const QString& title, const QString& filter, bool folder) {
        EXPECT_FALSE(folder);
        chooserTitle = title;
        chooserFilter = filter;
        return QStringList{other};
    });

    throughCommand("btnImpGuide", [&](Guide& g) {
        EXPECT_EQ(g.windowTitle(), QStringLiteral("Data knowledge base guide"));
        // The import target tree has one root, expanded, with Target below it, already current and
        // without a tick box.
        ASSERT_EQ(topCaptions(g.TvNode), QStringList{GetString(40621)});
        QTreeWidgetItem* root = g.TvNode->topLevelItem(0);
        EXPECT_TRUE(root->isExpanded());
        QTreeWidgetItem* targetItem = child(root, QStringLiteral("Target"));
        ASSERT_NE(targetItem, nullptr);
        EXPECT_EQ(g.TvNode->currentItem(), targetItem);
        // An item with no check state data at all has no tick box.
        EXPECT_FALSE(targetItem->data(0, Qt::CheckStateRole).isValid()); // no tick box
        // Checks the source radios: the file choice is always enabled, plus whether the folder
        // choice is enabled and checked and whether sub-folders can be chosen.
        const auto radios = [](bool folderOn, bool folderChosen, bool subfolders) {
            return [=](Guide& g) {
                EXPECT_TRUE(g.chkFile->isEnabled());
                EXPECT_EQ(g.chkFolder->isEnabled(), folderOn);
                EXPECT_EQ(g.chkFolder->isChecked(), folderChosen);
                EXPECT_EQ(g.chkChildFolder->isEnabled(), subfolders);
            };
        };
        run(g, {
                   {"to the target", next, Guide::Source, "Next", {}},
                   {"web pages from a folder", next, Guide::Dest, "Finish", {}, radios(true, true, true)},
                   {"or a file",
                    [](Guide& g) { g.chkFile->setChecked(true); },
                    Guide::Dest,
                    "Finish",
                    {},
                    radios(true, false, false)},
                   {"back", prev, Guide::Source, "Next", {}},
                   {"back to the type", prev, Guide::First, "Next", {}},
                   {"help file type", type(Guide::Chm), Guide::First, "Next", {}},
                   {"target", next, Guide::Source, "Next", {}},
                   {"a help file only", next, Guide::Dest, "Finish", {}, radios(false, false, false)},
                   {"back", prev, Guide::Source, "Next", {}},
                   {"back to the type", prev, Guide::First, "Next", {}},
                   {"knowledge base type", type(Guide::KnowledgeBase), Guide::First, "Next", {}},
                   {"target again", next, Guide::Source, "Next", {}},
                   {"the source file", next, Guide::Dest, "Next", {}},
                   {"a file that does not exist", path(missing), Guide::Dest, "Next", {}},
                   {"its login page would finish", next, Guide::Kavrel, "Finish", {}},
                   {"but a missing source is refused", login(QStringLiteral("admin"), {}), Guide::Kavrel, "Finish",
                    withPath(48885, missing), [&](Guide&) { EXPECT_FALSE(QFile::exists(missing)); }},
                   {"back to the path", prev, Guide::Dest, "Next", {}},
                   {"a catalogue entry instead",
                    [](Guide& g) { g.chkFolder->setChecked(true); },
                    Guide::Dest,
                    "Next",
                    {},
                    [](Guide& g) {
                        EXPECT_EQ(g.chkFolder->text(), GetString(40656));
                        EXPECT_TRUE(g.edtPath->text().isEmpty()); // the folder path is kept apart
                        EXPECT_TRUE(g.grpDatabase->isHidden());
                    }},
                   {"picked from the catalogue",
                    [](Guide& g) { g.btnBrowse->click(); },
                    Guide::Dest,
                    "Next",
                    {},
                    [](Guide& g) { EXPECT_EQ(g.edtPath->text(), QStringLiteral("Other")); }},
                   {"its login", next, Guide::Kavrel, "Next", {}},
                   {"its documents",
                    login(QStringLiteral("admin"), {}),
                    Guide::OuputKM,
                    "Finish",
                    {},
                    [](Guide& g) { EXPECT_NE(topLevel(g.tvDestNode, QStringLiteral("D")), nullptr); }},
                   {"back to the login", prev, Guide::Kavrel, "Next", {}},
                   {"back to the path again", prev, Guide::Dest, "Next", {}},
                   {"the file path comes back",
                    [](Guide& g) { g.chkFile->setChecked(true); },
                    Guide::Dest,
                    "Next",
                    {},
                    [&](Guide& g) { EXPECT_EQ(g.edtPath->text(), missing); }},
                   {"the other file through the chooser",
                    [](Guide& g) { g.btnBrowse->click(); },
                    Guide::Dest,
                    "Next",
                    {},
                    [&](Guide& g) { EXPECT_EQ(g.edtPath->text(), other); }},
                   {"its login", next, Guide::Kavrel, "Next", {}},
                   {"a blank user", login({}, {}), Guide::Kavrel, "Next", GetString(40613)},
                   {"a wrong password", login(QStringLiteral("admin"), QStringLiteral("wrong")), Guide::Kavrel, "Next",
                    GetString(40609)},
                   {"the source's documents",
                    login(QStringLiteral("admin"), {}),
                    Guide::OuputKM,
                    "Finish",
                    {},
                    [](Guide& g) {
                        ASSERT_NE(topLevel(g.tvDestNode, QStringLiteral("A")), nullptr);
                        ASSERT_NE(topLevel(g.tvDestNode, QStringLiteral("D")), nullptr);
                        EXPECT_EQ(topLevel(g.tvDestNode, QStringLiteral("A"))->checkState(0), Qt::Unchecked);
                    }},
                   {"back to the login", prev, Guide::Kavrel, "Next", {}},
                   {"and on", next, Guide::OuputKM, "Finish", {}},
                   {"nothing ticked keeps the guide", next, Guide::OuputKM, "Finish", {}},
               });
        QTreeWidgetItem* a = topLevel(g.tvDestNode, QStringLiteral("A"));
        ASSERT_NE(a, nullptr);
        // A is expanded so that B is present as an item.
        g.tvDestNode->expandItem(a);
        ASSERT_NE(child(a, QStringLiteral("B")), nullptr);
        // Ticking B leaves A only partly ticked.
        child(a, QStringLiteral("B"))->setCheckState(0, Qt::Checked);
        EXPECT_EQ(a->checkState(0), Qt::PartiallyChecked);
        topLevel(g.tvDestNode, QStringLiteral("D"))->setCheckState(0, Qt::Checked);
        g.grab().save(shots_ + QStringLiteral("/guide-import.png"));
        next(g);
        EXPECT_EQ(g.result(), QDialog::Accepted);
    });
    // Removes the catalogue entry added above.
    MainData().catalogue.entries().removeLast();
    EXPECT_EQ(chooserTitle, QStringLiteral("Please ZEL Lite Edition file of knowledge base"));
    EXPECT_EQ(chooserFilter, QStringLiteral("KavrelFile|*.skm"));
    // B with the C it never showed, in a folder named after its source parent; D beside it.
    QStringList captions;
    // Target's direct children: A, made as a folder for B, and D.
    for (const NodeItem& k : ListChildren(db(), target))
        captions << k.caption;
    EXPECT_EQ(captions, (QStringList{QStringLiteral("A"), QStringLiteral("D")}));
    // C comes in with B even though it was never shown or ticked. The unticked B2 stays out.
    EXPECT_NE(FindNodeByName(db(), QStringLiteral("/Target/A/B/C/")), QStringLiteral("0"));
    EXPECT_EQ(FindNodeByName(db(), QStringLiteral("/Target/A/B2/")), QStringLiteral("0"));
    EXPECT_TRUE(PathProblems(db()).isEmpty());
    // The main tree shows them under the target, which stays selected.
    QTreeWidgetItem* shown = tree->tree()->findItem(target);
    ASSERT_NE(shown, nullptr);
    // Target shows an expand indicator, is expanded, and stays the current item.
    EXPECT_EQ(shown->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_TRUE(shown->isExpanded());
    EXPECT_NE(child(shown, QStringLiteral("A")), nullptr);
    EXPECT_NE(child(shown, QStringLiteral("D")), nullptr);
    EXPECT_EQ(tree->tree()->currentItem(), shown);

    // A web page imported as a file under the target.
    throughCommand("btnImpGuide", [&](Guide& g) {
        run(g, {{"target", next, Guide::Source, "Next", {}},
                {"source", next, Guide::Dest, "Finish", {}},
                {"one file", [](Guide& g) { g.chkFile->setChecked(true); }, Guide::Dest, "Finish", {}},
                {"that is missing", path(page + QStringLiteral(".gone")), Guide::Dest, "Finish", {}},
                {"is refused", next, Guide::Dest, "Finish", withPath(48885, page + QStringLiteral(".gone")),
                 [&](Guide&) { EXPECT_FALSE(QFile::exists(page + QStringLiteral(".gone"))); }},
                {"the page", path(page), Guide::Dest, "Finish", {}}});
        next(g);
        EXPECT_EQ(g.result(), QDialog::Accepted);
    });
    // The imported page becomes a node under Target named after the file without its extension.
    const QString imported = FindNodeByName(db(), QStringLiteral("/Target/page/"));
    ASSERT_NE(imported, QStringLiteral("0"));
    EXPECT_TRUE(QString::fromUtf8(ReadDocumentContent(db(), imported)).contains(QStringLiteral("imported page")));
    // The main tree shows the new page at once under Target.
    EXPECT_NE(child(tree->tree()->findItem(target), QStringLiteral("page")), nullptr);
}

// Instantiates the DataGuide cases, so each one runs for every database parameter the macro
// supplies.
ZEL_INSTANTIATE_DB_TEST(DataGuide);

} // namespace

} // namespace zel::test
