// HTML from other programs in the main window, with the real Qt WebEngine offscreen, on both databases:
// a browser's clipboard pasted into "Edit" through the reader, Word's vector pictures replaced after a
// paste, and drops on the tree that make new documents.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "editor/DocumentState.h"
#include "editor/ui/TDocumentPane.h"
#include "shell/ui/TFrmMain.h"
#include "store/Content.h"
#include "store/Nodes.h"
#include "store/RecycleBin.h"
#include "support/MainWindowTest.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TvMain.h"

namespace zel::test {
namespace {

QByteArray utf16le(const QString& s) {
    QByteArray out;
    for (const QChar c : s) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

class OutsideHtml : public MainWindowTest {
protected:
    QString editorHtml() {
        return pane->run(pane->editor()->page(), QStringLiteral("document.body.innerHTML")).toString();
    }
    QStringList childCaptions(const QString& parent) {
        QStringList out;
        Query q(db(),
                QStringLiteral("select caption from info where parentnode=:p and (hasdelete is null or "
                               "hasdelete='N' or hasdelete='') order by id"),
                {{QStringLiteral(":p"), parent.toLongLong()}});
        while (q.next())
            out << q.text(0);
        return out;
    }
    // Drops the data on an item of the tree, as a drag from another program ends.
    bool drop(QTreeWidgetItem* item, QMimeData* data) {
        TvMain* tv = tree->tree();
        const QPoint at = tv->visualItemRect(item).center();
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tv->viewport(), &enter);
        if (!enter.isAccepted()) return false;
        QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tv->viewport(), &move);
        QDropEvent dropped(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tv->viewport(), &dropped);
        return dropped.isAccepted();
    }
};

TEST_P(OutsideHtml, PasteTakesTheBrowsersFragmentWithAbsoluteReferences) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("Doc"));
    ASSERT_TRUE(WriteDocumentText(db(), node, QStringLiteral("<html><body><p>start</p></body></html>")));
    openFrame(Commands);
    openInTree(node, true);
    auto* mime = new QMimeData;
    // Firefox's shape: UTF-16 without a mark, the page address in x-moz-url-priv.
    mime->setData(QStringLiteral("text/html"),
                  utf16le(QStringLiteral("<html><body><!--StartFragment--><p><img src=\"img/a.png\"> "
                                         "<a href=\"../b.html\">b</a> <a href=\"#here\">h</a></p>"
                                         "<v:imagedata src=\"c d&quot;e.png\" o:title=\"\"></v:imagedata>"
                                         "<v:imagedata src=\"x>y.png\"></v:imagedata>"
                                         "<!--EndFragment--></body></html>")));
    mime->setData(QStringLiteral("text/x-moz-url-priv"), utf16le(QStringLiteral("https://ex.org/dir/page.html")));
    QApplication::clipboard()->setMimeData(mime);
    pane->run(pane->editor()->page(),
              QStringLiteral("var r=document.createRange(); r.selectNodeContents(document.body); r.collapse(false);"
                             "getSelection().removeAllRanges(); getSelection().addRange(r); true"));
    ASSERT_TRUE(waitFor([&] { return command("btnPaste")->isEnabled(); }, 5000));
    command("btnPaste")->trigger();
    EXPECT_TRUE(pane->modified());
    // Word's pictures become exact img elements (quotes and ">" in their sources kept) after the paste.
    ASSERT_TRUE(waitFor([&] { return !editorHtml().contains(QStringLiteral("imagedata")); }, 5000))
        << editorHtml().toStdString();
    const QString html = editorHtml();
    EXPECT_TRUE(html.contains(QStringLiteral("<img src=\"https://ex.org/dir/img/a.png\">"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"https://ex.org/b.html\">b</a>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"#here\">h</a>"))) << html.toStdString();
    const QStringList sources =
        pane->run(pane->editor()->page(),
                  QStringLiteral("Array.prototype.map.call(document.images, function (i) { return "
                                 "i.getAttribute('src'); })"))
            .toStringList();
    EXPECT_EQ(sources, (QStringList{QStringLiteral("https://ex.org/dir/img/a.png"), QStringLiteral("c d\"e.png"),
                                    QStringLiteral("x>y.png")}));
    EXPECT_FALSE(html.contains(QStringLiteral("StartFragment")));
}

TEST_P(OutsideHtml, PicturesOfAPastedLocalPageAreTheUsersToSave) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("Doc"));
    openFrame(Commands);
    openInTree(node, true);
    QTemporaryDir dir;
    {
        QFile f(dir.filePath(QStringLiteral("pic.gif")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("GIF89a-local");
    }
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("text/html"), "<meta charset='utf-8'><p>local <img src=\"pic.gif\"></p>");
    mime->setData(QStringLiteral("chromium/x-source-url"),
                  QUrl::fromLocalFile(dir.filePath(QStringLiteral("page.html"))).toEncoded());
    QApplication::clipboard()->setMimeData(mime);
    pane->run(pane->editor()->page(), QStringLiteral("document.body.focus(); true"));
    ASSERT_TRUE(waitFor([&] { return command("btnPaste")->isEnabled(); }, 5000));
    command("btnPaste")->trigger();
    ASSERT_TRUE(pane->modified());
    // The save offers the pasted picture and stores it.
    onDialog = [](QDialog*) { return true; };
    ASSERT_TRUE(pane->saveDocument());
    EXPECT_EQ(CountAttachments(db(), node), 1);
    EXPECT_EQ(ReadAttachmentByName(db(), node, QStringLiteral("pic.gif")), QByteArray("GIF89a-local"));
}

TEST_P(OutsideHtml, DropsOnTheTreeMakeDocuments) {
    const QString folder = add(QStringLiteral("0"), QStringLiteral("Folder"));
    const QString gone = add(folder, QStringLiteral("Gone"));
    openFrame(Documents);
    TvMain* tv = tree->tree();
    ASSERT_TRUE(tv->selectNode(folder));
    QTreeWidgetItem* folderItem = tv->currentItem();
    ASSERT_NE(folderItem, nullptr);

    // Plain text is taken on entry but makes nothing.
    {
        QMimeData text;
        text.setText(QStringLiteral("just words"));
        drop(folderItem, &text);
        EXPECT_EQ(childCaptions(folder), QStringList{QStringLiteral("Gone")});
    }
    // Two drops of a page part make two documents with distinct captions and absolute references.
    for (int i = 0; i < 2; ++i) {
        QMimeData html;
        html.setData(QStringLiteral("text/html"),
                     "<meta charset='utf-8'><p>Gr\xC3\xBC\xC3\x9F\x65 <img src=\"images/a.gif\"></p>");
        html.setData(QStringLiteral("chromium/x-source-url"), "https://ex.org/news/item.html");
        EXPECT_TRUE(drop(folderItem, &html));
    }
    const QStringList captions = childCaptions(folder);
    ASSERT_EQ(captions.size(), 3) << captions.join(u',').toStdString();
    EXPECT_EQ(captions[1], QStringLiteral("New Document"));
    EXPECT_TRUE(captions[2].startsWith(QStringLiteral("New Document")));
    EXPECT_NE(captions[1], captions[2]);
    const QString made = FindNodeByName(db(), QStringLiteral("/Folder/New Document/"));
    ASSERT_NE(made, QStringLiteral("0"));
    const QString content = QString::fromUtf8(ReadDocumentContent(db(), made));
    EXPECT_TRUE(content.contains(QStringLiteral("<p>Grüße <img src=\"https://ex.org/news/images/a.gif\"></p>")))
        << content.toStdString();

    // The recycle bin and what lies in it take nothing.
    ASSERT_TRUE(MoveNodeToBin(db(), gone, true));
    QTreeWidgetItem* bin = tv->binItem();
    ASSERT_NE(bin, nullptr);
    QMimeData html;
    html.setData(QStringLiteral("text/html"), "<p>x</p>");
    EXPECT_FALSE(drop(bin, &html));
    EXPECT_EQ(db().scalar(QStringLiteral("select count(*) from info where parentnode=-1")).toLongLong(), 0);
    EXPECT_EQ(childCaptions(folder).size(), 2);
}

TEST_P(OutsideHtml, DropsIntoTheEditorGoThroughTheReader) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("Doc"));
    ASSERT_TRUE(WriteDocumentText(db(), node, QStringLiteral("<html><body><p>start</p></body></html>")));
    openFrame(Commands);
    openInTree(node, true);
    // A drop as the engine delivers it to the page: the browser's fragment and its address.
    const QString dropScript =
        QStringLiteral("(function () { var dt = new DataTransfer();"
                       " dt.setData('text/html', '<html><body><!--StartFragment--><p>put <img src=\"img/a.png\">"
                       " <a href=\"../b.html\">b</a></p><!--EndFragment--></body></html>');"
                       " dt.setData('text/uri-list', 'https://ex.org/dir/page.html\\r\\nhttps://other.org/x/');"
                       " var p = document.body.firstChild.getBoundingClientRect();"
                       " return document.body.dispatchEvent(new DragEvent('drop', {bubbles: true, cancelable: true,"
                       "  dataTransfer: dt, clientX: p.right - 1, clientY: p.top + p.height / 2})); })()");
    // The program takes the drop (the engine's own insertion is cancelled).
    EXPECT_FALSE(pane->run(pane->editor()->page(), dropScript).toBool());
    ASSERT_TRUE(waitFor([&] { return editorHtml().contains(QStringLiteral("put")); }, 5000))
        << editorHtml().toStdString();
    const QString html = editorHtml();
    EXPECT_TRUE(html.contains(QStringLiteral("<img src=\"https://ex.org/dir/img/a.png\">"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"https://ex.org/b.html\">b</a>"))) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("StartFragment")));
    EXPECT_TRUE(html.indexOf(QStringLiteral("start")) < html.indexOf(QStringLiteral("put"))) << html.toStdString();
    EXPECT_TRUE(pane->modified());

    // A drag that started in the document itself stays the engine's: the program puts nothing in.
    const QString before = editorHtml();
    EXPECT_TRUE(pane->run(pane->editor()->page(),
                          QStringLiteral("document.body.dispatchEvent(new DragEvent('dragstart', {bubbles: true}));") +
                              dropScript)
                    .toBool());
    QTest::qWait(300);
    EXPECT_EQ(editorHtml(), before);
}

// A paste with another program owning the X11 clipboard (xclip under Xvfb): the bytes come through the
// window system as a browser writes them (UTF-8 after a leading meta). Runs only on the xcb platform;
// ctest starts it under Xvfb.
TEST_P(OutsideHtml, PasteFromAnotherProgramUnderX11) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs the xcb platform";
    const QString node = add(QStringLiteral("0"), QStringLiteral("Doc"));
    ASSERT_TRUE(WriteDocumentText(db(), node, QStringLiteral("<html><body><p>start</p></body></html>")));
    openFrame(Commands);
    openInTree(node, true);
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                          QStringLiteral("-t"), QStringLiteral("text/html"), QStringLiteral("-i")});
    ASSERT_TRUE(xclip.waitForStarted(5000));
    xclip.write(QStringLiteral("<meta charset='utf-8'><html><body><!--StartFragment--><p>Gr\u00fc\u00dfe "
                               "<img src=\"https://ex.org/p.png\"></p><!--EndFragment--></body></html>")
                    .toUtf8());
    xclip.closeWriteChannel();
    // xclip serves the selection from a child of its own once it has read its input.
    ASSERT_TRUE(xclip.waitForFinished(5000));
    ASSERT_TRUE(waitFor(
        [] {
            const QMimeData* m = QApplication::clipboard()->mimeData();
            return m && m->hasFormat(QStringLiteral("text/html"));
        },
        5000));
    pane->run(pane->editor()->page(),
              QStringLiteral("var r=document.createRange(); r.selectNodeContents(document.body); r.collapse(false);"
                             "getSelection().removeAllRanges(); getSelection().addRange(r); true"));
    ASSERT_TRUE(waitFor([&] { return command("btnPaste")->isEnabled(); }, 5000));
    command("btnPaste")->trigger();
    EXPECT_TRUE(pane->modified());
    const QString html = editorHtml();
    EXPECT_TRUE(html.contains(QStringLiteral("Gr\u00fc\u00dfe <img src=\"https://ex.org/p.png\">")))
        << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("meta")));
    EXPECT_FALSE(html.contains(QStringLiteral("StartFragment")));
    // Hand the clipboard back: the xclip child ends when another owner takes it.
    QApplication::clipboard()->setText(QStringLiteral("done"));
}

} // namespace

ZEL_INSTANTIATE_DB_TEST(OutsideHtml);

} // namespace zel::test
