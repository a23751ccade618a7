// The session in the main window with its real widgets offscreen, on both databases: a login over an open
// session with unsaved edits, opening the node on show again, the node dialog over unsaved property
// edits, and search results across a login.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <deque>
#include <memory>
#include <unistd.h>

#include "base/RuntimeSettings.h"
#include "base/Strings.h"
#include "editor/DocumentState.h"
#include "editor/ui/DocumentBinding.h"
#include "editor/ui/TDocumentPane.h"
#include "editor/ui/TZelNSHandler.h"
#include "platform/Paths.h"
#include "search/TSearchPages.h"
#include "search/ui/TSearchPanel.h"
#include "shell/ui/TFrmLogin.h"
#include "shell/ui/TFrmMain.h"
#include "store/Catalogue.h"
#include "store/Content.h"
#include "store/DocumentUnlocks.h"
#include "store/KnowledgeBase.h"
#include "store/Nodes.h"
#include "store/PasswordHash.h"
#include "store/Schema.h"
#include "store/Users.h"
#include "support/MainWindowTest.h"
#include "support/TestKb.h"
#include "tree/ui/TFrmFolder.h"
#include "tree/ui/TPropertyPanel.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TreeAsk.h"
#include "tree/ui/TreeBinding.h"
#include "tree/ui/TvMain.h"

namespace zel::test {
namespace {

// What one node holds in the store.
struct Stored {
    QString caption, keywords, memo, content;
    bool operator==(const Stored&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Stored& s) {
    return os << "{" << s.caption.toStdString() << " | " << s.keywords.toStdString() << " | " << s.memo.toStdString()
              << " | " << s.content.toStdString() << "}";
}

// Two knowledge bases "A" and "B" of one kind in the catalogue, each with a node of the same id, and the
// main window with the tree, the document pane and the search panel.
class SessionUi : public ::testing::TestWithParam<Dialect> {
protected:
    void SetUp() override {
        if (GetParam() == Dialect::Postgres && !postgresAvailable()) {
            if (!qEnvironmentVariable("CI").isEmpty()) FAIL() << "ZEL_TEST_PG is not set under CI";
            GTEST_SKIP() << "no PostgreSQL test server (set ZEL_TEST_PG)";
        }
        ASSERT_TRUE(home_.isValid());
        setHomeFolder(home_.path());
        ensureHomeFolder();
        RuntimeSettings() = TRuntimeReg{};
        CurrentUser() = TuserReg{};
        ForgetUnlockedDocuments();
        MainData().acGlint.close();
        MainData().catalogue = Catalogue{};
        MainData().loadCatalogue();
        kbA_ = std::make_unique<ScratchDb>(GetParam());
        kbB_ = std::make_unique<ScratchDb>(GetParam());
        planA_ = makeKnowledgeBase(
            *kbA_, QStringLiteral("A"),
            {QStringLiteral("Plan"), QStringLiteral("a words"), QStringLiteral("a memo"), QStringLiteral("page of A")});
        planB_ = makeKnowledgeBase(*kbB_, QStringLiteral("B"),
                                   {QStringLiteral("Budget"), QStringLiteral("b words"), QStringLiteral("b memo"),
                                    QStringLiteral("page of B")});
        // The two administrators differ by name only.
        setAdminName(*kbA_, QStringLiteral("A admin"));
        setAdminName(*kbB_, QStringLiteral("B admin"));
        ASSERT_FALSE(planA_.isEmpty());
        // The fault shows where one id names a node in both.
        ASSERT_EQ(planA_, planB_);
        originalB_ = stored(*kbB_, planB_);

        Ask().inform = [this](QWidget*, const QString& text) { informed.push_back(text); };
        Ask().exec = [this](QDialog* d) { return onDialog ? onDialog(d) : false; };
        ResetDocAsk();
        DocAsk().inform = [this](QWidget*, const QString& text) { informed.push_back(text); };
        DocAsk().confirm = [this](QWidget*, const QString& text) {
            asked.push_back(text);
            const bool yes = !yesNo.empty() && yesNo.front();
            if (!yesNo.empty()) yesNo.pop_front();
            return yes;
        };
        DocAsk().confirmOrKeep = [this](QWidget*, const QString& text) {
            askedWithCancel.push_back(text);
            return withCancel;
        };

        frame = std::make_unique<TFrmMain>();
        frame->setConfirmExit(false);
        tree = AttachKnowledgeTree(*frame, false);
        pane = AttachDocuments(*frame, *tree);
        panel = AttachSearch(*frame, *tree, pane);
        props = frame->findChild<TPropertyPanel*>();
        ASSERT_NE(props, nullptr);
        QObject::connect(pane, &TDocumentPane::documentLoaded, [this](bool) { ++loads; });
        // The program starts with a remembered login into A.
        TRuntimeReg& reg = RuntimeSettings();
        reg.catalogueName = QStringLiteral("A");
        reg.userCode = QStringLiteral("admin");
        reg.rememberLogin = true;
        frame->resize(1000, 700);
        frame->show();
        ASSERT_TRUE(waitFor([&] { return frame->sessionOpen(); }));
        ASSERT_EQ(frame->catalogueName(), QStringLiteral("A"));
    }
    void TearDown() override {
        if (frame) {
            frame->CloseSession();
            frame.reset();
        }
        ResetAsk();
        ResetDocAsk();
        MainData().acGlint.close();
        MainData().catalogue = Catalogue{};
        CurrentUser() = TuserReg{};
        kbA_.reset();
        kbB_.reset();
        setHomeFolder(QString());
    }

    // The schema with "admin" (empty password), one node, and the catalogue entry.
    QString makeKnowledgeBase(const ScratchDb& kb, const QString& name, const Stored& node) {
        Database db;
        EXPECT_TRUE(db.open(kb.connectionString())) << db.lastError().toStdString();
        EXPECT_TRUE(CreateSchema(db, QStringLiteral("admin"), QString())) << db.lastError().toStdString();
        SetShowWelcome(db, QStringLiteral("admin"), false);
        Tinfoproperty rec;
        rec.caption = node.caption;
        rec.keywords = node.keywords;
        rec.memo = node.memo;
        const QString id = InsertNode(db, rec, QStringLiteral("0"));
        EXPECT_TRUE(UpdateNodeProperties(db, rec, id));
        EXPECT_TRUE(WriteDocumentText(db, id, QStringLiteral("<html><body><p>%1</p></body></html>").arg(node.content)));
        // The session opens on this node.
        EXPECT_TRUE(db.exec(QStringLiteral("update userinfo set u_indexcontent=:id"),
                            {{QStringLiteral(":id"), id.toLongLong()}}));
        const bool sqlite = kb.dialect() == Dialect::Sqlite;
        MainData().catalogue.entries() << CatalogueEntry::make(sqlite ? 0 : 1, name, kb.serverName(), kb.databaseName(),
                                                               sqlite ? QString() : postgresUser(), QString());
        return id;
    }
    static void setAdminName(const ScratchDb& kb, const QString& name) {
        Database db;
        ASSERT_TRUE(db.open(kb.connectionString()));
        ASSERT_TRUE(db.exec(QStringLiteral("update userinfo set u_name=:name"), {{QStringLiteral(":name"), name}}));
    }
    Stored stored(const ScratchDb& kb, const QString& id) {
        Database db;
        EXPECT_TRUE(db.open(kb.connectionString()));
        const std::optional<Tinfoproperty> p = ReadNodeProperties(db, id);
        if (!p) return {};
        return {p->caption, p->keywords, p->memo, QString::fromUtf8(ReadDocumentContent(db, id))};
    }

    // "Logging" with the dialog's OK on the named knowledge base; true when a session opened.
    bool login(const QString& name) {
        RuntimeSettings().catalogueName = name;
        RuntimeSettings().userCode = QStringLiteral("admin");
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            QWidget* w = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                informed.push_back(box->text());
                box->reject();
            } else if (auto* dialog = qobject_cast<TFrmLogin*>(w)) {
                driver.stop();
                dialog->btnOKClick();
            }
        });
        driver.start(20);
        return frame->runLoginDialog();
    }
    // The current node in "Edit", loaded.
    void editCurrent() {
        if (frame->documentTabs()->currentIndex() == TabEdit) return;
        // An editor that holds edits shows them again without a load.
        const bool holdsEdits = pane->modified();
        const int before = loads;
        frame->documentTabs()->setCurrentIndex(TabEdit);
        ASSERT_EQ(frame->documentTabs()->currentIndex(), int(TabEdit));
        if (!holdsEdits) {
            ASSERT_TRUE(waitFor([&] { return loads > before; }));
            // The load counted may be the viewer's, from the opening: the editor shows the node when ready.
            ASSERT_TRUE(waitFor([&] {
                return pane->run(pane->editor()->page(), QStringLiteral("document.designMode")).toString() ==
                           QStringLiteral("on") &&
                       editorText().contains(QStringLiteral("page of A"));
            }));
        }
    }
    // Types at the end of the editor's body.
    void type(const QString& text) {
        TypeAtEnd(*pane, text);
        ASSERT_TRUE(waitFor([&] { return pane->modified(); }));
    }
    QString editorText() {
        return pane->run(pane->editor()->page(), QStringLiteral("document.body ? document.body.innerText : ''"))
            .toString();
    }
    void search(const QString& text) {
        panel->edtSearch->setEditText(text);
        panel->btnSearch->click();
        ASSERT_TRUE(waitFor([&] { return !panel->searching(); }));
    }
    // The result view shows text containing `text`, or (empty) nothing at all, once its last page loaded.
    bool resultViewShows(const QString& text) {
        QWebEnginePage* page = panel->SearchEdit->page();
        return waitFor(
            [&] {
                if (page->isLoading()) return false;
                const QString shown = plainText(page).trimmed();
                return text.isEmpty() ? shown.isEmpty() : shown.contains(text);
            },
            10000);
    }

    QTemporaryDir home_;
    std::unique_ptr<ScratchDb> kbA_, kbB_;
    QString planA_, planB_;
    Stored originalB_;
    std::unique_ptr<TFrmMain> frame;
    TTreePanel* tree = nullptr;
    TDocumentPane* pane = nullptr;
    TSearchPanel* panel = nullptr;
    TPropertyPanel* props = nullptr;
    int loads = 0;
    std::vector<QString> informed, asked, askedWithCancel;
    std::deque<bool> yesNo;
    SaveAnswer withCancel = SaveAnswer::Cancel;
    std::function<bool(QDialog*)> onDialog;
};

// A login into B over A's unsaved document and property edits: the question comes while A is still
// open; B is never written; A gets what the answer says; Cancel keeps A's session as it was.
TEST_P(SessionUi, LoginOverUnsavedEditsEndsTheOldSessionFirst) {
    const Stored originalA = stored(*kbA_, planA_);
    struct Case {
        SaveAnswer answer;
        const char* typed;
        bool switched;
        bool documentSaved;
    };
    const Case cases[] = {
        {SaveAnswer::Cancel, "kept in the editor", false, false},
        {SaveAnswer::Discard, "dropped at the login", true, false},
        {SaveAnswer::Save, "saved into A", true, true},
    };
    for (const Case& c : cases) {
        const QString typed = QString::fromLatin1(c.typed);
        SCOPED_TRACE(c.typed);
        if (frame->catalogueName() != QStringLiteral("A")) {
            ASSERT_TRUE(login(QStringLiteral("A")));
        }
        ASSERT_EQ(tree->currentId(), planA_);
        editCurrent();
        type(typed);
        const QString keywords = QStringLiteral("kw ") + typed;
        const QString memo = QStringLiteral("memo ") + typed;
        props->edtKeyword->setText(keywords);
        props->memMemo->setPlainText(memo);
        ASSERT_TRUE(props->modified());
        search(QStringLiteral("Plan"));
        ASSERT_EQ(panel->TvSearch->topLevelItemCount(), 1);
        ASSERT_TRUE(resultViewShows(QStringLiteral("Plan")));
        const Stored aBefore = stored(*kbA_, planA_);

        asked.clear();
        askedWithCancel.clear();
        withCancel = c.answer;
        EXPECT_EQ(login(QStringLiteral("B")), c.switched);
        EXPECT_EQ(askedWithCancel, std::vector<QString>{GetString(40309)});
        EXPECT_TRUE(asked.empty()) << "a second question";
        EXPECT_EQ(stored(*kbB_, planB_), originalB_);

        const Stored a = stored(*kbA_, planA_);
        EXPECT_EQ(a.caption, originalA.caption);
        EXPECT_EQ(a.content.contains(typed), c.documentSaved) << a;
        if (!c.switched) {
            // Nothing written, nothing changed: the session goes on with its edits and its results.
            EXPECT_EQ(a, aBefore);
            EXPECT_EQ(frame->catalogueName(), QStringLiteral("A"));
            EXPECT_EQ(frame->database().connectionString(), kbA_->connectionString());
            EXPECT_EQ(CurrentUser().name, QStringLiteral("A admin"));
            EXPECT_TRUE(pane->modified());
            EXPECT_TRUE(editorText().contains(typed));
            EXPECT_TRUE(props->modified());
            EXPECT_EQ(props->edtKeyword->text(), keywords);
            EXPECT_EQ(panel->TvSearch->topLevelItemCount(), 1);
            continue;
        }
        // The property edits went with the session, as on leaving the node.
        EXPECT_EQ(a.keywords, keywords);
        EXPECT_EQ(a.memo, memo);
        EXPECT_EQ(frame->catalogueName(), QStringLiteral("B"));
        EXPECT_EQ(frame->database().connectionString(), kbB_->connectionString());
        EXPECT_EQ(CurrentUser().name, QStringLiteral("B admin"));
        EXPECT_EQ(tree->currentId(), planB_);
        EXPECT_EQ(props->edtKeyword->text(), originalB_.keywords);
        EXPECT_FALSE(pane->modified());
        // A's results are gone: list, pages and excerpts.
        EXPECT_EQ(panel->TvSearch->topLevelItemCount(), 0);
        EXPECT_EQ(panel->pages().count(), 0);
        EXPECT_EQ(panel->lblSearchPage->text(), TSearchPages().label());
        EXPECT_TRUE(resultViewShows(QString()));
    }
    EXPECT_TRUE(informed.empty()) << informed.front().toStdString();
}

// Opening the node on show again reloads it only after the save question; focus coming back to it
// after a right-click elsewhere does not reload it at all; OK in its node dialog keeps the property
// panel's edits.
TEST_P(SessionUi, ReopeningAndTheNodeDialogKeepUnsavedEdits) {
    Database db;
    ASSERT_TRUE(db.open(kbA_->connectionString()));
    Tinfoproperty rec;
    rec.caption = QStringLiteral("Plan 2");
    // Next to each other in every sort order.
    const int last = MaxSortNumber(db, QStringLiteral("0"));
    ASSERT_TRUE(SetNodeSortNumber(db, planA_, last + 1));
    rec.sortNumber = last + 2;
    const QString other = InsertNode(db, rec, QStringLiteral("0"));
    ASSERT_FALSE(other.isEmpty());
    ASSERT_TRUE(login(QStringLiteral("A"))); // the tree shows the new node
    ASSERT_EQ(tree->currentId(), planA_);
    QAction* open = tree->action(TreeCommand::Open);
    ASSERT_TRUE(open && open->isEnabled());

    // "Open" on the current item: Yes saves before the reload, No drops the edit; both are asked.
    for (const bool yes : {true, false}) {
        const QString typed = yes ? QStringLiteral("saved on reopen") : QStringLiteral("dropped on reopen");
        editCurrent();
        type(typed);
        asked.clear();
        yesNo = {yes};
        const int before = loads;
        open->trigger();
        EXPECT_EQ(asked, std::vector<QString>{GetString(40309)}) << typed.toStdString();
        ASSERT_TRUE(waitFor([&] { return loads > before; }));
        EXPECT_EQ(stored(*kbA_, planA_).content.contains(typed), yes) << typed.toStdString();
        EXPECT_FALSE(pane->modified());
        EXPECT_EQ(tree->currentId(), planA_);
    }

    // Right-click on another item, then the arrow key back to the current one.
    editCurrent();
    type(QStringLiteral("still here"));
    TvMain* tv = tree->tree();
    QTreeWidgetItem* current = tv->findItem(planA_);
    QTreeWidgetItem* elsewhere = tv->findItem(other);
    ASSERT_TRUE(current && elsewhere);
    // The arrow key that leads from the other item back to the current one.
    const bool below = tv->itemBelow(current) == elsewhere;
    ASSERT_TRUE(below || tv->itemAbove(current) == elsewhere);
    const Qt::Key back = below ? Qt::Key_Up : Qt::Key_Down;
    const QPoint at = tv->visualItemRect(elsewhere).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, tv->viewport()->mapToGlobal(at), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, tv->viewport()->mapToGlobal(at), Qt::RightButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(tv->viewport(), &press);
    QApplication::sendEvent(tv->viewport(), &release);
    ASSERT_EQ(tv->currentItem(), elsewhere);
    tree->treeMenu()->hide();
    asked.clear();
    const int loadsBefore = loads;
    tv->setFocus();
    QKeyEvent keyPress(QEvent::KeyPress, back, Qt::NoModifier);
    QKeyEvent keyRelease(QEvent::KeyRelease, back, Qt::NoModifier);
    QApplication::sendEvent(tv, &keyPress);
    QApplication::sendEvent(tv, &keyRelease);
    ASSERT_EQ(tv->currentItem(), current);
    for (int i = 0; i < 20; ++i) // a reload would have started by now
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(loads, loadsBefore);
    EXPECT_TRUE(pane->modified());
    EXPECT_TRUE(editorText().contains(QStringLiteral("still here")));
    EXPECT_EQ(tree->currentId(), planA_);

    // "Property" on the current node over unsaved keyword and memo edits; the dialog renames it.
    props->edtKeyword->setText(QStringLiteral("panel words"));
    props->memMemo->setPlainText(QStringLiteral("panel memo"));
    ASSERT_TRUE(props->modified());
    QString dialogKeywords;
    onDialog = [&](QDialog* d) {
        auto* folder = qobject_cast<TFrmFolder*>(d);
        if (!folder) return false;
        dialogKeywords = folder->edtKeyword->text();
        folder->edtName->setText(QStringLiteral("Plan renamed"));
        return true;
    };
    QAction* property = tree->action(TreeCommand::Property);
    ASSERT_TRUE(property && property->isEnabled());
    property->trigger();
    onDialog = nullptr;
    EXPECT_EQ(dialogKeywords, QStringLiteral("panel words")); // the dialog shows what the panel showed
    const Stored after = stored(*kbA_, planA_);
    EXPECT_EQ(after.caption, QStringLiteral("Plan renamed"));
    EXPECT_EQ(after.keywords, QStringLiteral("panel words"));
    EXPECT_EQ(after.memo, QStringLiteral("panel memo"));
    EXPECT_EQ(props->edtKeyword->text(), QStringLiteral("panel words"));
    EXPECT_EQ(props->memMemo->toPlainText(), QStringLiteral("panel memo"));
    EXPECT_FALSE(props->modified());
    EXPECT_TRUE(pane->modified()); // the document's own edit is still waiting
    EXPECT_TRUE(informed.empty()) << informed.front().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Db, SessionUi, ::testing::Values(Dialect::Sqlite, Dialect::Postgres), dialectName);

} // namespace
} // namespace zel::test
