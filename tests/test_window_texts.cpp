// What a screen reader hears: every window of the program, built against a real knowledge base and shown
// offscreen, walked through its accessible tree in English and in German. A control that a user operates
// must have a name that says what it is: not empty, not a bare "...", not a number where a column caption
// belongs, not its own value, and without the "&" of a keyboard mnemonic. Hidden columns stay hidden.
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

#include "base/Resources.h"
#include "base/Strings.h"
#include "base/TcnResourceManager.h"
#include "editor/DocumentState.h"
#include "editor/ui/TDocumentPane.h"
#include "editor/ui/TFrmBookmark.h"
#include "editor/ui/TFrmDocProperty.h"
#include "editor/ui/TFrmFileDownLoad.h"
#include "editor/ui/TFrmImageProperty.h"
#include "mail/AddressBook.h"
#include "mail/MailAccounts.h"
#include "mail/ui/TFrmAddressBook.h"
#include "mail/ui/TFrmIncomingMail.h"
#include "mail/ui/TFrmMail.h"
#include "mail/ui/TFrmMailRule.h"
#include "mail/ui/TFrmMailSet.h"
#include "mail/ui/TFrmNewMail.h"
#include "mail/ui/TFrmPopLogin.h"
#include "mail/ui/TFrmSelectMember.h"
#include "mail/ui/TFrmSmtpAccount.h"
#include "mail/ui/TMailPanel.h"
#include "platform/Paths.h"
#include "shell/ui/AccessibleItemView.h"
#include "shell/ui/AccessibleNames.h"
#include "shell/ui/TFrmBaseProperty.h"
#include "shell/ui/TFrmDataLink.h"
#include "shell/ui/TFrmFirstRun.h"
#include "shell/ui/TFrmLogin.h"
#include "shell/ui/TFrmMain.h"
#include "shell/ui/TFrmSetDataBase.h"
#include "shell/ui/TFrmUser.h"
#include "shell/ui/TFrmWait.h"
#include "shell/ui/TFrmWelcome.h"
#include "shell/ui/TStatusPanel.h"
#include "shell/ui/TfrmPassword.h"
#include "shell/ui/TfrmUserSet.h"
#include "store/Content.h"
#include "support/MainWindowTest.h"
#include "tree/ui/TFrmDocPassword.h"
#include "tree/ui/TFrmFolder.h"
#include "tree/ui/TFrmMaintenance.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TfrmSelectNode.h"
#include "tree/ui/TvMain.h"

namespace zel::test {
namespace {

QString sourceResources() {
    return QStringLiteral(ZEL_SOURCE_DIR "/resources/");
}

// Roles of controls a user operates or reads as a caption: each needs a name of its own.
bool namedRole(QAccessible::Role r) {
    switch (r) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
    case QAccessible::ColumnHeader:
    case QAccessible::Link:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Slider:
        return true;
    default:
        return false;
    }
}

bool hasLetter(const QString& s) {
    for (const QChar c : s)
        if (c.isLetter()) return true;
    return false;
}

// The problems of one window, one line each, with the object names on the way down.
class Walker {
public:
    QStringList problems;
    QStringList hiddenColumns; // views that expose columns the user does not see

    void walk(QAccessibleInterface* iface, const QString& path, int depth = 0) {
        if (!iface || !iface->isValid() || depth > 40) return;
        if (iface->state().invisible) return;
        QObject* obj = iface->object();
        const QString here =
            path + u'/' + (obj && !obj->objectName().isEmpty() ? obj->objectName() : roleName(iface->role()));
        check(iface, here);
        // The pages' own content is the document's, not the program's.
        if (obj && obj->inherits("QWebEngineView")) return;
        if (iface->role() == QAccessible::Tree || iface->role() == QAccessible::Table ||
            iface->role() == QAccessible::List) {
            checkColumns(iface, here);
            // Headers say what the columns are; the rows hold the user's data.
            const int n = iface->childCount();
            for (int i = 0; i < n; ++i) {
                QAccessibleInterface* c = iface->child(i);
                if (c && c->role() == QAccessible::ColumnHeader) check(c, here + QStringLiteral("/header"));
            }
            return;
        }
        const int n = iface->childCount();
        for (int i = 0; i < n; ++i)
            walk(iface->child(i), here, depth + 1);
    }

    // Menus are popups: walked on their own, items that are hidden skipped.
    void walkMenu(QMenu* m, const QString& path) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(m);
        if (!iface) return;
        const QString here = path + u'/' + m->objectName();
        for (int i = 0; i < iface->childCount(); ++i) {
            QAccessibleInterface* c = iface->child(i);
            if (c && !c->state().invisible) check(c, here);
        }
    }

private:
    static QString roleName(QAccessible::Role r) { return QStringLiteral("role%1").arg(int(r)); }

    void fail(const QString& path, const QString& what, const QString& name) {
        problems << QStringLiteral("%1: %2 \"%3\"").arg(path, what, name);
    }

    void check(QAccessibleInterface* iface, const QString& path) {
        const QAccessible::Role role = iface->role();
        const QString name = iface->text(QAccessible::Name);
        QObject* obj = iface->object();
        // A label that acts as a link must say so.
        if (auto* label = qobject_cast<QLabel*>(obj)) {
            if (role == QAccessible::StaticText &&
                (label->focusPolicy() != Qt::NoFocus || label->text().contains(QStringLiteral("<a "))))
                fail(path, QStringLiteral("link shown as plain text"), name);
        }
        if (!namedRole(role) || role == QAccessible::Separator) return;
        if (iface->state().invisible) return;
        if (name.trimmed().isEmpty()) return fail(path, QStringLiteral("no name"), name);
        if (!hasLetter(name)) {
            // Digits alone are the view's own numbering of a column without caption.
            return fail(path, QStringLiteral("meaningless name"), name);
        }
        static const QRegularExpression mnemonic(QStringLiteral("&[^&\\s]"));
        if (mnemonic.match(QString(name).replace(QStringLiteral("&&"), QString())).hasMatch())
            fail(path, QStringLiteral("mnemonic in name"), name);
        if (role == QAccessible::ComboBox || role == QAccessible::SpinBox) {
            const QString value = iface->text(QAccessible::Value);
            if (!value.isEmpty() && name == value) fail(path, QStringLiteral("named by its value"), name);
        }
    }

    void checkColumns(QAccessibleInterface* iface, const QString& path) {
        auto* tree = qobject_cast<QTreeView*>(iface->object());
        QAccessibleTableInterface* table = iface->tableInterface();
        if (!tree || !table) return;
        const int shown = tree->header()->count() - tree->header()->hiddenSectionCount();
        if (table->columnCount() > shown)
            hiddenColumns
                << QStringLiteral("%1: %2 hidden columns exposed").arg(path).arg(table->columnCount() - shown);
    }
};

Walker walked(QWidget* w) {
    Walker walker;
    walker.walk(QAccessible::queryAccessibleInterface(w), w->objectName());
    return walker;
}
QStringList walkWindow(QWidget* w) {
    return walked(w).problems;
}

// The windows against a real knowledge base, in each shipped language in turn.
class AccessibleNamesTest : public MainWindowTest {
protected:
    void SetUp() override {
        setProgramDirectory(sourceResources());
        MainWindowTest::SetUp();
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        ResourceManager().LoadLanguage(sourceResources() + QStringLiteral("language/english.lng"));
        SetLanguageStrings({});
        setProgramDirectory(QString());
    }
    static QStringList languages() { return {QStringLiteral("english.lng"), QStringLiteral("german.lng")}; }
    void useLanguage(const QString& file) {
        ASSERT_TRUE(ResourceManager().LoadLanguage(sourceResources() + QStringLiteral("language/") + file));
    }

    void expectClean(QWidget* w, const QString& label) {
        w->show();
        QApplication::processEvents();
        const QStringList problems = walkWindow(w);
        EXPECT_TRUE(problems.isEmpty()) << label.toStdString() << ":\n" << problems.join(u'\n').toStdString();
    }
};

TEST_P(AccessibleNamesTest, MainWindowInEveryDocumentTab) {
    const QString folder = add(QStringLiteral("0"), QStringLiteral("Folder"));
    const QString doc = add(folder, QStringLiteral("Document"));
    ASSERT_TRUE(WriteDocumentText(db(), doc, QStringLiteral("<html><body><p>Text</p></body></html>")));
    for (const QString& language : languages()) {
        useLanguage(language);
        openFrame(Commands | Search);
        frame->setPropertyPanelShown(true);
        frame->show();
        openInTree(doc);
        ASSERT_TRUE(tree->tree()->selectNode(folder));
        tree->tree()->currentItem()->setExpanded(true);
        // Each document tab, and with the last one each page of the index panel.
        for (int tab = 0; tab < frame->documentTabs()->count(); ++tab) {
            frame->documentTabs()->setCurrentIndex(tab);
            waitFor([&] { return frame->documentTabs()->currentIndex() == tab; }, 5000);
            for (int index = 0; index < (tab + 1 == frame->documentTabs()->count() ? 3 : 1); ++index) {
                frame->indexTabs()->setCurrentIndex(index);
                QApplication::processEvents();
                const QStringList problems = walkWindow(frame.get());
                EXPECT_TRUE(problems.isEmpty())
                    << language.toStdString() << ", document tab " << tab << ", index tab " << index << ":\n"
                    << problems.join(u'\n').toStdString();
            }
            frame->indexTabs()->setCurrentIndex(0);
        }
        Walker menus;
        for (QMenu* m : frame->menuBar()->findChildren<QMenu*>())
            menus.walkMenu(m, QStringLiteral("menu"));
        EXPECT_TRUE(menus.problems.isEmpty()) << language.toStdString() << ":\n"
                                              << menus.problems.join(u'\n').toStdString();
        closeFrame();
    }
}

TEST_P(AccessibleNamesTest, EveryDialogAndForm) {
    const QString doc = add(QStringLiteral("0"), QStringLiteral("Document"));
    // Each window as the program builds it; shown so that only what a user sees is walked.
    const std::vector<std::pair<const char*, std::function<QWidget*()>>> windows = {
        {"login", [] { return new TFrmLogin; }},
        {"first run", [] { return new TFrmFirstRun; }},
        {"welcome", [] { return new TFrmWelcome; }},
        {"wait", [] { return new TFrmWait; }},
        {"knowledge base manager", [] { return new TFrmSetDataBase(false, QStringLiteral("KB")); }},
        {"knowledge base picker", [] { return new TFrmSetDataBase(true, QStringLiteral("KB")); }},
        {"new knowledge base", [] { return new TFrmDataLink(TFrmDataLink::Create); }},
        {"add knowledge base", [] { return new TFrmDataLink(TFrmDataLink::AddExisting); }},
        {"knowledge base properties", [] { return new TFrmBaseProperty(QStringLiteral("KB")); }},
        {"users", [this] { return new TFrmUser(db()); }},
        {"user properties", [this] { return new TFrmUserProperty(db(), 0); }},
        {"password", [this] { return new TfrmPassword(db()); }},
        {"user settings", [this] { return new TfrmUserSet(db()); }},
        {"document password", [this, doc] { return new TFrmDocPassword(db(), doc); }},
        {"new node", [this] { return new TFrmFolder(db(), TFrmFolder::Mode::Create); }},
        {"node properties", [this] { return new TFrmFolder(db(), TFrmFolder::Mode::Edit); }},
        {"maintenance", [this] { return new TFrmMaintenance(db()); }},
        {"node chooser", [this] { return new TfrmSelectNode(db(), TfrmSelectNode::Form::Placement); }},
        {"node check list", [this] { return new TfrmSelectNode(db(), TfrmSelectNode::Form::CheckBoxes); }},
        {"link", [] { return new TFrmBookmark(AnchorStart{}, true); }},
        {"anchor", [] { return new TFrmBookmark(AnchorStart{}, false); }},
        {"picture", [] { return new TFrmImageProperty; }},
        {"download", [] { return new TFrmFileDownLoad; }},
        {"document property", [this] { return new TFrmDocProperty(&db(), DocumentSettings{}); }},
    };
    for (const QString& language : languages()) {
        useLanguage(language);
        for (const auto& [label, make] : windows) {
            std::unique_ptr<QWidget> w(make());
            expectClean(w.get(), language + QStringLiteral(", ") + QString::fromLatin1(label));
        }
    }
}

// The names a screen reader hears in a window, in walking order.
QStringList spokenNames(QWidget* w) {
    QStringList out;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* iface, int depth) {
        if (!iface || !iface->isValid() || depth > 40 || iface->state().invisible) return;
        out << iface->text(QAccessible::Name);
        for (int i = 0; i < iface->childCount(); ++i)
            walk(iface->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(w), 0);
    return out;
}

// The mail windows and the "Send mail" page: clean in each language, and each speaks German when
// German is chosen (none keeps every English text of its own).
TEST_P(AccessibleNamesTest, MailWindowsAndTheSendMailPage) {
    ASSERT_TRUE(EnsureMailTables(db()));
    const QString doc = add(QStringLiteral("0"), QStringLiteral("Document"));
    ASSERT_TRUE(WriteDocumentText(db(), doc, QStringLiteral("<html><body><p>Text</p></body></html>")));
    TMailReg account =
        NewMailAccount(QStringLiteral("Work"), QStringLiteral("work@example.org"), QStringLiteral("pop.example.org"),
                       QStringLiteral("work"), QStringLiteral("secret"), true, QString(), false, false);
    ASSERT_FALSE(InsertAccount(db(), account, QStringLiteral("admin")).isEmpty()) << db().lastError().toStdString();
    Contact ann;
    ann.name = QStringLiteral("Ann Lee");
    ann.mailAddress = QStringLiteral("ann@example.org");
    const std::vector<std::pair<const char*, std::function<QWidget*()>>> windows = {
        {"account manager", [this] { return new TFrmMail(db(), QStringLiteral("admin")); }},
        {"new account", [this] { return new TFrmNewMail(db(), QStringLiteral("admin")); }},
        {"account settings", [this, account] { return new TFrmMailSet(db(), account); }},
        {"SMTP account", [] { return new TFrmSmtpAccount; }},
        {"mail run", [] { return new TFrmIncomingMail; }},
        {"mail login", [account] { return new TFrmPopLogin(account); }},
        {"address book", [this] { return new TFrmAddressBook(db()); }},
        {"contact", [this, ann] { return new TFrmLinkman(db(), ann, {}); }},
        {"group", [this, ann] { return new TfrmLinkGroup(db(), QString(), QStringLiteral("Friends"), {ann}); }},
        {"member picker", [this] { return new TFrmSelectMember(db()); }},
        {"group picker", [this] { return new TFrmSelectGroup(db()); }},
        {"mail rules", [this] { return new TFrmMailRule(db(), QStringLiteral("admin")); }},
        {"keywords", [] { return new Tfrmkeyword(QStringLiteral("If Subject "), 0, 0, {QStringLiteral("offer")}); }},
        {"rule accounts", [this, account] { return new TfrmMaccount(db(), QStringLiteral("admin"), {account.id}); }},
    };
    std::map<std::string, QStringList> english;
    for (const QString& language : languages()) {
        useLanguage(language);
        const bool german = language == QStringLiteral("german.lng");
        for (const auto& [label, make] : windows) {
            std::unique_ptr<QWidget> w(make());
            expectClean(w.get(), language + QStringLiteral(", ") + QString::fromLatin1(label));
            if (!german)
                english[label] = spokenNames(w.get());
            else
                EXPECT_NE(spokenNames(w.get()), english[label]) << label << " shows no German text";
        }
        // The "Send mail" page while a document is written as a message.
        openFrame(Documents | Mail);
        ASSERT_NE(mailPanel, nullptr);
        frame->setPropertyPanelShown(true);
        frame->show();
        openInTree(doc);
        mailPanel->sendToMail();
        ASSERT_TRUE(waitFor([&] { return mailPanel->composing(); }, 10000));
        ASSERT_TRUE(waitFor([&] { return mailPanel->isVisible(); }, 10000));
        expectClean(mailPanel, language + QStringLiteral(", send mail page"));
        if (!german) {
            english["send mail page"] = spokenNames(mailPanel);
            mailPanel->grab().save(QStringLiteral("/tmp/h22d-send-mail-page-en.png"));
        } else {
            EXPECT_NE(spokenNames(mailPanel), english["send mail page"]);
            mailPanel->grab().save(QStringLiteral("/tmp/h22d-send-mail-page-de.png"));
        }
        mailPanel->cancel();
        closeFrame();
    }
}

// Columns that only carry data for sorting and lookups are hidden from the eye, and from screen readers:
// the tree, the file list and the knowledge base manager offer only the columns they show.
TEST_P(AccessibleNamesTest, HiddenColumnsStayHidden) {
    const QString doc = add(QStringLiteral("0"), QStringLiteral("Document"));
    openFrame(Commands | Search);
    frame->show();
    openInTree(doc);
    frame->documentTabs()->setCurrentIndex(TabFileList);
    QApplication::processEvents();
    QStringList exposed = walked(frame.get()).hiddenColumns;
    TFrmSetDataBase manager(false, QStringLiteral("KB"));
    manager.show();
    QApplication::processEvents();
    exposed << walked(&manager).hiddenColumns;
    EXPECT_TRUE(exposed.isEmpty()) << exposed.join(u'\n').toStdString();
}

// What a screen reader learns from the tree's focus and selection events, read at the moment each is
// sent: the event's child number resolved through the tree's accessible interface, and the cell that
// interface gives as focused.
struct HeardEvent {
    QAccessible::Event type;
    QString heard;   // name of the child the number leads to; "<none>" when it leads nowhere
    QString current; // the view's current item, in its caption column
    bool isFocusChild = false;
};
std::vector<HeardEvent> heardEvents;
QObject* listenedView = nullptr;

void hearEvent(QAccessibleEvent* event) {
    const QAccessible::Event type = event->type();
    if (event->object() != listenedView ||
        (type != QAccessible::Focus && type != QAccessible::SelectionAdd && type != QAccessible::SelectionRemove))
        return;
    auto* view = static_cast<QTreeView*>(listenedView);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view);
    QAccessibleInterface* child = iface ? iface->child(event->child()) : nullptr;
    heardEvents.push_back({type, child ? child->text(QAccessible::Name) : QStringLiteral("<none>"),
                           view->currentIndex().siblingAtColumn(0).data().toString(),
                           child && child == iface->focusChild()});
}

// Arrowing through the tree, which shows one of its nine columns and no header: each focus event must
// lead a screen reader to the item that became current, and so must the selection that follows it. A
// current cell in a hidden column is heard as its row's caption.
TEST_P(AccessibleNamesTest, FocusEventsLeadToTheCurrentItem) {
    const QString folder = add(QStringLiteral("0"), QStringLiteral("Folder"));
    add(folder, QStringLiteral("Inner one"));
    add(folder, QStringLiteral("Inner two"));
    add(QStringLiteral("0"), QStringLiteral("Second"));
    add(QStringLiteral("0"), QStringLiteral("Third"));
    openFrame(TreeOnly);
    frame->show();
    TvMain* tv = tree->tree();
    ASSERT_TRUE(tv->selectNode(folder));
    tv->currentItem()->setExpanded(true);
    tv->setCurrentItem(tv->rootItem());
    tv->setFocus();
    QApplication::processEvents();

    heardEvents.clear();
    listenedView = tv;
    // Offscreen the toolkit has no screen reader to report and drops events, so the tree's events are
    // heard where it sends them; switching accessibility on tells the tree that someone listens.
    const AccessibleEventSink previous = SetAccessibleEventSink(hearEvent);
    QAccessible::setActive(true);
    QStringList visited;
    for (int step = 0; step < 5; ++step) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(tv, &down);
        visited << tv->currentItem()->text(0);
    }
    tv->setCurrentItem(tv->currentItem(), 3); // the sort number column, hidden
    QAccessible::setActive(false);
    SetAccessibleEventSink(previous);
    listenedView = nullptr;

    // The walk went through the expanded folder, so the rows after it are numbered past its children.
    EXPECT_EQ(visited.mid(0, 3).join(u'|').toStdString(), "Folder|Inner one|Inner two");
    QStringList focusHeard;
    qsizetype selectionsHeard = 0;
    for (const HeardEvent& e : heardEvents) {
        EXPECT_NE(e.heard.toStdString(), "<none>") << "event " << int(e.type) << " at " << e.current.toStdString();
        if (e.type == QAccessible::Focus) {
            focusHeard << e.heard;
            EXPECT_TRUE(e.isFocusChild) << e.heard.toStdString();
        }
        if (e.type == QAccessible::SelectionAdd) {
            ++selectionsHeard;
            EXPECT_EQ(e.heard.toStdString(), e.current.toStdString());
        }
    }
    EXPECT_EQ(focusHeard.join(u'|').toStdString(), (visited + QStringList{visited.last()}).join(u'|').toStdString());
    EXPECT_GE(selectionsHeard, visited.size()); // each step selects the item it reaches
}

// A screen reader's walk through a small view: hidden columns never appear, the shown ones come in the
// order they are shown with their captions, every child leads back to its place, and the rows follow
// expanding, hiding the header and removing items.
TEST(AccessibleItemViewTest, WalkShowsOnlyWhatTheViewShows) {
    QTreeWidget view;
    view.setColumnCount(4);
    view.setHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("secret id"), QStringLiteral("Size"), QStringLiteral("secret link")});
    view.setColumnHidden(1, true);
    view.setColumnHidden(3, true);
    view.header()->moveSection(2, 0); // shown as: Size, Name
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto item = [](const QString& name, QTreeWidgetItem* parent = nullptr) {
        auto* i = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem;
        i->setText(0, name);
        i->setText(1, QStringLiteral("secret ") + name);
        i->setText(2, name + QStringLiteral(" size"));
        i->setText(3, QStringLiteral("secret link ") + name);
        return i;
    };
    QTreeWidgetItem* alpha = item(QStringLiteral("Alpha"));
    QTreeWidgetItem* beta = item(QStringLiteral("Beta"), alpha);
    QTreeWidgetItem* gamma = item(QStringLiteral("Gamma"));
    gamma->setFlags(gamma->flags() | Qt::ItemIsUserCheckable);
    gamma->setCheckState(0, Qt::Checked);
    view.addTopLevelItems({alpha, gamma});
    SetAccessibleCaption(&view, QStringLiteral("&Items"));
    view.resize(400, 300);
    view.show();
    QApplication::processEvents();

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(iface, nullptr);
    QAccessibleTableInterface* table = iface->tableInterface();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Tree);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Items"));

    // Every child, in order, as a screen reader reads them; rows as "Size|Name" pairs.
    auto walk = [&](QStringList& headers, QStringList& rows) {
        headers.clear();
        rows.clear();
        const int n = iface->childCount();
        const int columns = table->columnCount();
        if (columns == 0) return;
        EXPECT_EQ(n % columns, 0);
        for (int i = 0; i < n; ++i) {
            QAccessibleInterface* c = iface->child(i);
            if (!c) {
                ADD_FAILURE() << "no child " << i << " of " << n;
                continue;
            }
            EXPECT_EQ(iface->indexOfChild(c), i);
            EXPECT_EQ(c->parent(), iface) << i;
            EXPECT_EQ(iface->child(i), c) << "the same child is handed out again";
            const QString name = c->text(QAccessible::Name);
            if (c->role() == QAccessible::ColumnHeader) {
                headers << name;
                continue;
            }
            QAccessibleTableCellInterface* cell = c->tableCellInterface();
            if (!cell) {
                ADD_FAILURE() << "child " << i << " is no cell";
                continue;
            }
            EXPECT_EQ(table->cellAt(cell->rowIndex(), cell->columnIndex()), c) << i;
            EXPECT_EQ(cell->columnIndex(), i % columns);
            EXPECT_EQ(cell->table(), iface);
            if (cell->columnIndex() == 0)
                rows << name;
            else
                rows.last() += u'|' + name;
        }
    };
    QStringList headers, rows;
    walk(headers, rows);
    EXPECT_EQ(table->columnCount(), 2);
    EXPECT_EQ(table->rowCount(), 2);
    EXPECT_EQ(headers, (QStringList{QStringLiteral("Size"), QStringLiteral("Name")}));
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Alpha size|Alpha"), QStringLiteral("Gamma size|Gamma")}));
    EXPECT_EQ(table->columnDescription(1), QStringLiteral("Name"));
    const QList<QAccessibleInterface*> captions = table->cellAt(0, 1)->tableCellInterface()->columnHeaderCells();
    ASSERT_EQ(captions.size(), 1);
    EXPECT_EQ(captions.first()->text(QAccessible::Name), QStringLiteral("Name"));

    // States of the tree column: Alpha can be opened, Gamma is a checked leaf; the size column never expands.
    QAccessibleInterface* alphaName = table->cellAt(0, 1);
    EXPECT_TRUE(alphaName->state().expandable);
    EXPECT_TRUE(alphaName->state().collapsed);
    EXPECT_FALSE(alphaName->state().expanded);
    EXPECT_FALSE(table->cellAt(0, 0)->state().expandable);
    EXPECT_FALSE(table->cellAt(1, 1)->state().expandable);
    EXPECT_TRUE(table->cellAt(1, 1)->state().checkable);
    EXPECT_TRUE(table->cellAt(1, 1)->state().checked);

    alpha->setExpanded(true);
    walk(headers, rows);
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Alpha size|Alpha"), QStringLiteral("Beta size|Beta"),
                                 QStringLiteral("Gamma size|Gamma")}));
    EXPECT_TRUE(alphaName->state().expanded);
    EXPECT_FALSE(alphaName->state().collapsed);

    // The current item, even when made current through a hidden column, is read at its first shown cell.
    view.setFocus();
    view.setCurrentItem(beta, 3);
    QAccessibleInterface* focused = iface->focusChild();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->text(QAccessible::Name), QStringLiteral("Beta size"));

    // Selecting a row through the table selects the item; its shown cells are the selected ones.
    view.clearSelection();
    ASSERT_TRUE(table->selectRow(2));
    EXPECT_TRUE(gamma->isSelected());
    EXPECT_EQ(table->selectedRows(), QList<int>{2});
    EXPECT_EQ(table->selectedCellCount(), 2);
    EXPECT_FALSE(table->selectColumn(0));

    // Without a header the rows start at the first child.
    view.setHeaderHidden(true);
    walk(headers, rows);
    EXPECT_TRUE(headers.isEmpty());
    EXPECT_EQ(rows.size(), 3);
    view.setHeaderHidden(false);

    // A removed item leaves no child behind, and its cell no longer claims a place.
    QAccessibleInterface* betaName = table->cellAt(1, 1);
    ASSERT_EQ(betaName->text(QAccessible::Name), QStringLiteral("Beta"));
    delete beta;
    EXPECT_FALSE(betaName->isValid());
    walk(headers, rows);
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Alpha size|Alpha"), QStringLiteral("Gamma size|Gamma")}));

    // A column shown later joins the walk in its place.
    view.setColumnHidden(1, false);
    walk(headers, rows);
    EXPECT_EQ(headers, (QStringList{QStringLiteral("Size"), QStringLiteral("Name"), QStringLiteral("secret id")}));
    EXPECT_EQ(rows.first(), QStringLiteral("Alpha size|Alpha|secret Alpha"));
}

// The status bar after a change of language: every panel speaks the new language, and screen readers
// read each panel's text (not "Ready 0" ... "Ready 4").
class WindowTextsTest : public MainWindowTest {
protected:
    void SetUp() override {
        setProgramDirectory(sourceResources());
        ASSERT_TRUE(ResourceManager().LoadLanguage(sourceResources() + QStringLiteral("language/english.lng")));
        MainWindowTest::SetUp();
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        ResourceManager().LoadLanguage(sourceResources() + QStringLiteral("language/english.lng"));
        SetLanguageStrings({});
        setProgramDirectory(QString());
    }
    QString accessibleName(QWidget* w) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        return iface ? iface->text(QAccessible::Name) : QString();
    }
};

TEST_P(WindowTextsTest, PanelsFollowTheLanguageAndAreReadAsTheyShow) {
    const QString folder = add(QStringLiteral("0"), QStringLiteral("Folder"));
    const QString doc = add(folder, QStringLiteral("Document"));
    // Big enough that a size measured on the wrong page cannot come out the same.
    ASSERT_TRUE(
        WriteDocumentText(db(), doc, QStringLiteral("<html><body><p>%1</p></body></html>").arg(QString(6000, u'x'))));
    openFrame(Commands);
    frame->show();
    // The child list is in front while the document opens: the size is still the document's.
    ASSERT_TRUE(tree->tree()->selectNode(folder));
    tree->openItem(tree->tree()->currentItem());
    frame->documentTabs()->setCurrentIndex(TabFileList);
    ASSERT_EQ(frame->documentTabs()->currentIndex(), TabFileList);
    openInTree(doc);
    // Measured as the window does, without waiting longer than a test may. The viewer may still be
    // between pages when the node has opened: measure again until it holds the document.
    qint64 shown = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            auto got = std::make_shared<qint64>(-1); // an answer after a timeout has somewhere to go
            pane->viewer()->page()->runJavaScript(
                QStringLiteral("document.documentElement ? new Blob([document.documentElement.outerHTML]).size : 0"),
                QWebEngineScript::ApplicationWorld, [got](const QVariant& v) { *got = v.toLongLong(); });
            if (!waitFor([&] { return *got >= 0; }, 10000)) return false;
            shown = *got;
            return shown > 6000;
        },
        10000));
    ASSERT_TRUE(waitFor([&] { return frame->statusPanel(2)->text() == DocumentSizeText(shown); }, 10000))
        << frame->statusPanel(2)->text().toStdString();
    ASSERT_TRUE(waitFor([&] { return !frame->statusPanel(3)->text().isEmpty(); }, 10000));

    const struct {
        int panel;
        int ident; // the language text the panel starts with
    } panels[] = {{0, 40302}, {1, 40303}, {2, 40243}, {3, 40206}};
    const QString english[] = {GetString(40302), GetString(40303), GetString(40243), GetString(40206)};
    for (const auto& p : panels) {
        TStatusPanel* panel = frame->statusPanel(p.panel);
        EXPECT_TRUE(panel->text().startsWith(GetString(p.ident))) << p.panel << ": " << panel->text().toStdString();
        EXPECT_EQ(accessibleName(panel), panel->text()) << p.panel;
    }
    EXPECT_EQ(frame->statusPanel(3)->text(), GetString(40206) + QStringLiteral(":0"));

    ASSERT_TRUE(ResourceManager().LoadLanguage(sourceResources() + QStringLiteral("language/german.lng")));
    frame->ApplyLanguage();
    for (const auto& p : panels) {
        TStatusPanel* panel = frame->statusPanel(p.panel);
        ASSERT_NE(GetString(p.ident), english[&p - panels]) << p.ident << " has no German text";
        EXPECT_TRUE(panel->text().startsWith(GetString(p.ident))) << p.panel << ": " << panel->text().toStdString();
        EXPECT_EQ(accessibleName(panel), panel->text()) << p.panel;
    }
    EXPECT_EQ(frame->statusPanel(2)->text(), DocumentSizeText(shown));
    // The File menu's entry of the tree.
    EXPECT_EQ(PlainCaption(tree->action(TreeCommand::SetDocumentPassword)->text()),
              QStringLiteral("Dokumentpasswort festlegen"));
}

// --- Legibility ----------------------------------------------------------------------------------

double luminance(const QColor& c) {
    auto channel = [](int v) {
        const double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(const QColor& a, const QColor& b) {
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// What a picture of text shows: the commonest colour is the background, the colour farthest from it
// the ink of the text.
struct Rendered {
    QColor background, ink;
};
Rendered rendered(const QImage& image) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) most = it.value(), background = it.key();
    QRgb ink = background;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (contrast(QColor(it.key()), QColor(background)) > contrast(QColor(ink), QColor(background))) ink = it.key();
    return {QColor(background), QColor(ink)};
}

QString skinSheet(const QString& file) {
    QFile f(sourceResources() + QStringLiteral("skins/") + file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class SkinTest : public ::testing::Test {
protected:
    void TearDown() override { qApp->setStyleSheet(QString()); }
};

// The login dialog's heading against the dialog's own background, in every skin and without one.
TEST_F(SkinTest, LoginHeadingIsReadable) {
    for (const char* skin : {"xp_blue.xskn", "dark.xskn", ""}) {
        const QString file = QString::fromLatin1(skin);
        if (!file.isEmpty()) {
            ASSERT_FALSE(skinSheet(file).isEmpty()) << skin;
        }
        qApp->setStyleSheet(file.isEmpty() ? QString() : skinSheet(file));
        TFrmLogin login;
        login.show();
        QApplication::processEvents();
        auto* heading = login.findChild<QLabel*>(QStringLiteral("lblTitle"));
        ASSERT_NE(heading, nullptr);
        ASSERT_FALSE(heading->text().isEmpty());
        const Rendered r = rendered(login.grab(heading->geometry()).toImage());
        EXPECT_GE(contrast(r.ink, r.background), 4.5)
            << skin << ": " << r.ink.name().toStdString() << " on " << r.background.name().toStdString();
    }
}

// In the dark skin a disabled control is told apart from an enabled one, and a ticked box from an
// unticked one.
TEST_F(SkinTest, DarkSkinShowsDisabledAndUnticked) {
    qApp->setStyleSheet(skinSheet(QStringLiteral("dark.xskn")));
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    const std::function<QWidget*()> makers[] = {
        [] { return new QCheckBox(QStringLiteral("Match Case")); },
        [] { return new QLineEdit(QStringLiteral("2026/12/13")); },
        [] { return new QPushButton(QStringLiteral("Search")); },
    };
    for (const auto& make : makers) {
        QWidget* on = make();
        QWidget* off = make();
        off->setEnabled(false);
        layout->addWidget(on);
        layout->addWidget(off);
    }
    auto* ticked = new QCheckBox(QStringLiteral("Match Case"));
    ticked->setChecked(true);
    layout->addWidget(ticked);
    dialog.show();
    QApplication::processEvents();
    auto picture = [&](QWidget* w) { return dialog.grab(w->geometry()).toImage(); };
    for (int i = 0; i + 1 < layout->count() - 1; i += 2) {
        QWidget* on = layout->itemAt(i)->widget();
        QWidget* off = layout->itemAt(i + 1)->widget();
        const Rendered a = rendered(picture(on)), b = rendered(picture(off));
        EXPECT_GE(contrast(a.ink, b.ink), 1.8) << on->metaObject()->className() << ": " << a.ink.name().toStdString()
                                               << " enabled, " << b.ink.name().toStdString() << " disabled";
    }
    // The boxes themselves: unticked, unticked and disabled, ticked.
    auto* box = qobject_cast<QCheckBox*>(layout->itemAt(0)->widget());
    auto* disabledBox = qobject_cast<QCheckBox*>(layout->itemAt(1)->widget());
    ASSERT_TRUE(box && disabledBox);
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    ASSERT_TRUE(indicator.isValid());
    auto inside = [&](QCheckBox* b) {
        const QImage img = dialog.grab(indicator.translated(b->pos())).toImage();
        return img.pixelColor(img.width() / 2, img.height() / 2);
    };
    EXPECT_GE(contrast(inside(box), inside(ticked)), 1.8) << "ticked and unticked look alike";
    EXPECT_NE(dialog.grab(indicator.translated(box->pos())).toImage(),
              dialog.grab(indicator.translated(disabledBox->pos())).toImage())
        << "an unticked box looks disabled";
}

// The search page's date fields show a whole date in the index panel as the window opens.
TEST_P(WindowTextsTest, SearchDateFieldsShowWholeDates) {
    openFrame(Search);
    frame->show();
    frame->indexTabs()->setCurrentIndex(1);
    QApplication::processEvents();
    const char* fields[] = {"edtBeginCreateDate", "edtEndCreateDate", "edtBeginLastDate", "edtEndLastDate"};
    for (const char* name : fields) {
        auto* e = frame->findChild<QLineEdit*>(QString::fromLatin1(name));
        ASSERT_NE(e, nullptr) << name;
        ASSERT_TRUE(e->isVisible()) << name;
        const int frameWidth = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, e);
        const int room = e->width() - 2 * frameWidth - e->textMargins().left() - e->textMargins().right() - 4;
        EXPECT_LE(e->fontMetrics().horizontalAdvance(e->text()), room)
            << name << " is " << e->width() << " pixels wide for \"" << e->text().toStdString() << "\"";
    }
}

// What a window shows does not depend on the database; the knowledge base is an SQLite file.
INSTANTIATE_TEST_SUITE_P(Db, AccessibleNamesTest, ::testing::Values(Dialect::Sqlite), dialectName);
INSTANTIATE_TEST_SUITE_P(Db, WindowTextsTest, ::testing::Values(Dialect::Sqlite), dialectName);

} // namespace
} // namespace zel::test
