// The window's receiver of pages handed over from the browser, with the real tree, chooser and Qt
// WebEngine offscreen, on both databases.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "base/Strings.h"
#include "collector/CollectProtocol.h"
#include "collector/ui/TCollectReceiver.h"
#include "editor/ui/TDocumentPane.h"
#include "shell/ui/TFrmMain.h"
#include "store/Nodes.h"
#include "support/MainWindowTest.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TfrmSelectNode.h"
#include "tree/ui/TvMain.h"

namespace zel::test {
namespace {

class Receiver : public MainWindowTest {
protected:
    void open() {
        openFrame(Documents);
        receiver = AttachCollector(*frame, *tree, pane);
        QObject::connect(receiver, &TCollectReceiver::pageStored,
                         [this](const QString& id, const QString&) { stored << id; });
        QObject::connect(receiver, &TCollectReceiver::pageFailed, [this](const QString& e) { failed << e; });
        frame->show();
    }
    static QString handOver(const QString& title, const QString& html) {
        return collect::BuildHandOverText(false, QStringLiteral("http://127.0.0.1:1/dir/page.html"), title, html, {},
                                          {});
    }
    // The chooser as the user leaves it: fn sets it up, then OK is clicked.
    void answer(std::function<void(TfrmSelectNode&)> fn) {
        onDialog = [this, fn](QDialog* d) {
            auto* chooser = qobject_cast<TfrmSelectNode*>(d);
            if (!chooser) return false;
            seen.proposed = chooser->selectedId();
            seen.name = chooser->edtName->text();
            seen.insertOffered = chooser->rbInsert->isEnabled();
            fn(*chooser);
            chooser->btnOK->click();
            return chooser->result() == QDialog::Accepted;
        };
    }
    QString caption(const QString& id) { return GetNodeCaption(db(), id); }

    TCollectReceiver* receiver = nullptr;
    QStringList stored, failed;
    struct {
        QString proposed, name;
        bool insertOffered = false;
    } seen;
};

TEST_P(Receiver, NewDocumentGoesWhereTheChooserSays) {
    const QString web = add(QStringLiteral("0"), QStringLiteral("Web"));
    const QString other = add(QStringLiteral("0"), QStringLiteral("Other"));
    open();
    openInTree(web);
    const QString page = QStringLiteral("<html><body onload=\"x()\"><p>Hello</p><script>bad()</script></body></html>");

    // A node picked in the chooser and a new name.
    answer([&](TfrmSelectNode& c) {
        c.tvSelect->setCurrentItem(c.findItem(other));
        c.edtName->setText(QStringLiteral("Renamed"));
    });
    EXPECT_TRUE(receiver->ReceiveDocData(handOver(QStringLiteral("Page"), page)));
    EXPECT_EQ(seen.proposed, web);
    EXPECT_EQ(seen.name, QStringLiteral("Page"));
    EXPECT_TRUE(seen.insertOffered);
    ASSERT_TRUE(waitFor([&] { return stored.size() + failed.size() == 1; }));
    ASSERT_EQ(stored.size(), 1) << failed.join(u' ').toStdString();
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("parentnode"), stored[0]), other);
    EXPECT_EQ(caption(stored[0]), QStringLiteral("Renamed"));

    // "New" with no node selected: the proposed parent, not the open document.
    answer([](TfrmSelectNode& c) { c.tvSelect->setCurrentItem(nullptr); });
    EXPECT_TRUE(receiver->ReceiveDocData(handOver(QStringLiteral("Page"), page)));
    ASSERT_TRUE(waitFor([&] { return stored.size() + failed.size() == 2; }));
    ASSERT_EQ(stored.size(), 2) << failed.join(u' ').toStdString();
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("parentnode"), stored[1]), web);
    EXPECT_EQ(caption(stored[1]), QStringLiteral("Page"));
    // The parent item shows it has children; an expanded one shows the new item.
    QTreeWidgetItem* webItem = tree->tree()->findItem(web);
    ASSERT_TRUE(webItem);
    EXPECT_EQ(webItem->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    webItem->setExpanded(true);
    answer([](TfrmSelectNode&) {});
    EXPECT_TRUE(receiver->ReceiveDocData(handOver(QString(), page)));
    ASSERT_TRUE(waitFor([&] { return stored.size() == 3; }));
    EXPECT_EQ(caption(stored[2]), GetString(41159));
    EXPECT_TRUE(tree->tree()->findItem(stored[2]));
    EXPECT_TRUE(failed.isEmpty());
}

TEST_P(Receiver, InsertPastesIntoTheOpenDocumentAndMarksIt) {
    const QString doc = add(QStringLiteral("0"), QStringLiteral("Notes"));
    open();
    openInTree(doc);
    const int nodes = CountLiveNodes(db());
    answer([](TfrmSelectNode& c) {
        c.rbInsert->setChecked(true);
        c.tvSelect->setCurrentItem(c.tvSelect->topLevelItem(0));
    });
    const QString page = QStringLiteral("<html><head><script>bad()</script></head><body bgcolor=red>"
                                        "<p id=\"pasted\" onclick=\"evil()\">From the web <img src=\"pic.png\"></p>"
                                        "</body></html>");
    EXPECT_TRUE(receiver->ReceiveDocData(handOver(QStringLiteral("T"), page)));
    EXPECT_EQ(frame->documentTabs()->currentIndex(), 1);
    EXPECT_TRUE(pane->modified());
    const QString body = pane->run(pane->editor()->page(), QStringLiteral("document.body.innerHTML")).toString();
    EXPECT_TRUE(body.contains(QStringLiteral("From the web"))) << body.toStdString();
    // References made absolute against the page, nothing captured, nothing active.
    EXPECT_TRUE(body.contains(QStringLiteral("http://127.0.0.1:1/dir/pic.png"))) << body.toStdString();
    EXPECT_FALSE(body.contains(QStringLiteral("evil")));
    EXPECT_FALSE(body.contains(QStringLiteral("bad()")));
    EXPECT_EQ(CountLiveNodes(db()), nodes);
    EXPECT_TRUE(stored.isEmpty());
}

TEST_P(Receiver, RefusedIgnoredAndCancelled) {
    open();
    const int nodes = CountLiveNodes(db());
    int shown = 0;
    onDialog = [&](QDialog* d) {
        ++shown;
        auto* c = qobject_cast<TfrmSelectNode*>(d);
        // No document is open: inserting is not offered.
        EXPECT_TRUE(c && !c->rbInsert->isEnabled());
        return false;
    };
    EXPECT_FALSE(receiver->ReceiveDocData(QStringLiteral("ALL<!--end type-->u<!--end url-->no title marker")));
    EXPECT_TRUE(receiver->ReceiveDocData(handOver(QStringLiteral("Empty"), QString())));
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(receiver->ReceiveDocData(handOver(QStringLiteral("Cancelled"), QStringLiteral("<p>x</p>"))));
    EXPECT_EQ(shown, 1);
    QApplication::processEvents();
    EXPECT_EQ(CountLiveNodes(db()), nodes);
    EXPECT_EQ(receiver->running(), 0);
}

TEST_P(Receiver, ChooserScreenshot) {
    const QString web = add(QStringLiteral("0"), QStringLiteral("Web"));
    add(web, QStringLiteral("Child"));
    open();
    openInTree(web);
    onDialog = [&](QDialog* d) {
        d->show();
        QApplication::processEvents();
        const QString path =
            QDir::tempPath() +
            QStringLiteral("/zel-collect-chooser-%1.png").arg(db().dialect() == Dialect::Sqlite ? 0 : 1);
        EXPECT_TRUE(d->grab().save(path));
        return false;
    };
    EXPECT_TRUE(receiver->ReceiveDocData(handOver(QStringLiteral("A page"), QStringLiteral("<p>x</p>"))));
}

} // namespace

ZEL_INSTANTIATE_DB_TEST(Receiver);

} // namespace zel::test
