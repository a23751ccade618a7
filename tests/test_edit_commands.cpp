// The editing commands in the main window with the real Qt WebEngine offscreen, on both databases.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <deque>
#include <unistd.h>

#include "base/Strings.h"
#include "editor/LinkUrl.h"
#include "editor/ui/DocumentBinding.h"
#include "editor/ui/TDocumentPane.h"
#include "editor/ui/TEditCommands.h"
#include "editor/ui/TFrmBookmark.h"
#include "editor/ui/TFrmFileDownLoad.h"
#include "editor/ui/TFrmImageProperty.h"
#include "editor/ui/TZelNSHandler.h"
#include "platform/Paths.h"
#include "shell/ui/TBookmarkPage.h"
#include "shell/ui/TFrmMain.h"
#include "store/Content.h"
#include "store/DocumentUnlocks.h"
#include "store/KnowledgeBase.h"
#include "store/PasswordHash.h"
#include "store/Schema.h"
#include "store/Users.h"
#include "support/MainWindowTest.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TreeAsk.h"
#include "tree/ui/TreeBinding.h"
#include "tree/ui/TvMain.h"

namespace zel::test {
namespace {

// Fixture for the main window's editing commands, run once per database through
// ZEL_INSTANTIATE_DB_TEST. The reports field counts statesApplied signals, so helpers can wait
// until the buttons have caught up with a new selection before the next command.
class EditCommands : public MainWindowTest {
protected:
    // Returns early when the base class skipped or failed fatally, so openFrame and the connect
    // run only on a usable window. The lambda captures this and increments reports once per
    // statesApplied.
    void SetUp() override {
        MainWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        openFrame(Commands);
        QObject::connect(commands, &TEditCommands::statesApplied, [this] { ++reports; });
    }
    // Returns the editor view's page. pane->viewer()->page() is a different page, and the tests
    // read it while the normal tab is shown.
    QWebEnginePage* editorPage() { return pane->editor()->page(); }
    // Runs the script through the pane and returns the value of its last expression. Callers
    // convert it with toString, toBool, toInt or toMap, whichever fits what the script yields.
    QVariant js(QWebEnginePage* page, const QString& script) { return pane->run(page, script); }
    QString body(QWebEnginePage* page) { return js(page, QStringLiteral("document.body.innerHTML")).toString(); }

    // A node with that body, opened in the tree and shown in the tab.
    QString openDocument(const QString& html, int tab, const QString& caption = QStringLiteral("Doc")) {
        // Each call adds a new node under parent "0", so captions may repeat across calls. The
        // stored text wraps html in html and body tags.
        const QString id = add(QStringLiteral("0"), caption);
        EXPECT_TRUE(
            WriteDocumentText(db(), id, QStringLiteral("<html><body>") + html + QStringLiteral("</body></html>")));
        // Snapshot of loads taken before openItem, so the wait below succeeds only on a load that
        // happens after it.
        int before = loads;
        tree->openSession(&db(), QStringLiteral("KB")); // the tree reads the new node
        EXPECT_TRUE(tree->tree()->selectNode(id));
        tree->openItem(tree->tree()->currentItem());
        EXPECT_TRUE(waitFor([&] { return loads > before; }));
        // On a busy machine the frame's start page may still be on its way out: wait for the document.
        EXPECT_TRUE(waitFor([&] {
            return js(pane->viewer()->page(),
                      QStringLiteral("document.readyState == 'complete' && document.body != null"))
                .toBool();
        }));
        // TabNormal needs no switch. Any other tab, such as TabEdit, causes another load, so the
        // snapshot is retaken before setCurrentIndex.
        if (tab != TabNormal) {
            before = loads;
            frame->documentTabs()->setCurrentIndex(tab);
            EXPECT_TRUE(waitFor([&] { return loads > before; }));
        }
        // Tests use the returned node id to read the store and the tree for this node.
        return id;
    }
    // Selects the text from the start of the first match of `from` to the end of the first match of `to`.
    void select(const QString& from, const QString& to) {
        // Snapshot taken before the script runs, so the wait succeeds only on a statesApplied that
        // follows the new selection.
        const int before = reports;
        // The walker visits text nodes only, filter 4 being NodeFilter.SHOW_TEXT. s is set once,
        // at the first node containing from. e is reassigned on every text node containing to, so
        // the range ends in the last such node, after the first occurrence within it. from and to
        // are pasted between single quotes and must both occur; otherwise the script throws before
        // any selection is made.
        js(editorPage(), QStringLiteral("(function(){var w=document.createTreeWalker(document.body,4);var s,e,n;"
                                        "while((n=w.nextNode())){if(!s&&n.data.indexOf(%1)>=0)s=[n,n.data.indexOf(%1)];"
                                        "if(n.data.indexOf(%2)>=0){e=[n,n.data.indexOf(%2)+%2.length];}}"
                                        "var r=document.createRange();r.setStart(s[0],s[1]);r.setEnd(e[0],e[1]);"
                                        "getSelection().removeAllRanges();getSelection().addRange(r);return true;})()")
                             .arg(QStringLiteral("'") + from + u'\'', QStringLiteral("'") + to + u'\''));
        // The buttons follow the new selection before the next command.
        EXPECT_TRUE(waitFor([&] { return reports > before; }));
    }
    // Collapses a range over the whole body to its end, so the next insertion lands after the last
    // content. Unlike select, this helper does not wait for reports.
    void caretAtEnd() {
        js(editorPage(),
           QStringLiteral("var r=document.createRange(); r.selectNodeContents(document.body); "
                          "r.collapse(false); getSelection().removeAllRanges(); getSelection().addRange(r); true"));
    }

    // Incremented for every statesApplied since SetUp and never reset; tests only compare it with
    // earlier snapshots.
    int reports = 0;
};

// Commands on a document that is not being edited do nothing; Copy never marks the document modified,
// Undo does.
TEST_P(EditCommands, DesignModeAndModifiedRules) {
    // The normal tab shows the viewer page, where editing commands must leave the document
    // untouched.
    openDocument(QStringLiteral("<p>plain text</p>"), TabNormal);
    // The load counted may be an earlier one of the session; the page is read once it shows the text.
    QString before;
    // Reads the body repeatedly until the text appears. The last read stays in before for the
    // comparison after Bold.
    ASSERT_TRUE(waitFor([&] {
        before = body(pane->viewer()->page());
        return before.contains(QStringLiteral("plain text"));
    }));
    // Selects everything in the viewer, so Bold would have text to act on if it reached a document
    // that is not being edited.
    js(pane->viewer()->page(), QStringLiteral("getSelection().selectAllChildren(document.body); true"));
    command("btnBold")->trigger();
    EXPECT_EQ(body(pane->viewer()->page()), before);
    EXPECT_FALSE(pane->modified());

    // The test waits for designMode "on" before selecting, so that the commands below act on an
    // editable page.
    frame->documentTabs()->setCurrentIndex(TabEdit);
    ASSERT_TRUE(
        waitFor([&] { return js(editorPage(), QStringLiteral("document.designMode")) == QStringLiteral("on"); }));
    select(QStringLiteral("plain"), QStringLiteral("plain"));
    // Neither Copy nor Select All changes the content. processEvents delivers pending events
    // before modified is checked, so a late change of the flag would still be caught.
    command("btnCopy")->trigger();
    command("btnSelectAll")->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(pane->modified());
    select(QStringLiteral("plain"), QStringLiteral("plain"));
    command("btnBold")->trigger();
    EXPECT_TRUE(body(editorPage()).contains(QStringLiteral("<b>plain</b>"))) << body(editorPage()).toStdString();
    // Clearing the flag shows that Undo itself sets modified again, not the earlier Bold.
    pane->markModified(false);
    command("btnUndo")->trigger();
    EXPECT_TRUE(pane->modified());
    // The test waits for the body to lose the <b> instead of reading it at once.
    EXPECT_TRUE(waitFor([&] { return !body(editorPage()).contains(QStringLiteral("<b>")); }));
}

// "DateTime", "Line", letter spacing and anchors paste exactly these forms.
TEST_P(EditCommands, InsertionsProduceTheExactHtml) {
    openDocument(QStringLiteral("<p>one two</p>"), TabEdit);
    // With the caret at the end of the body, Line appends the <hr> as the body's last element.
    caretAtEnd();
    command("btnLine")->trigger();
    EXPECT_TRUE(body(editorPage()).endsWith(QStringLiteral("<hr>"))) << body(editorPage()).toStdString();
    // DateTime inserts after the hr. The regex demands a timestamp shaped yyyy-mm-dd hh:mm:ss
    // between escaped angle brackets, inside this exact nesting, and the $ pins it to the end of
    // the body.
    command("btnDateAndTime")->trigger();
    const QRegularExpression dateTime(QStringLiteral(
        "<hr><p><i><font size=\"4\"><b><font color=\"#000080\">&lt;\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d&gt;"
        "</font></b></font></i></p>$"));
    EXPECT_TRUE(dateTime.match(body(editorPage())).hasMatch()) << body(editorPage()).toStdString();
    EXPECT_TRUE(pane->modified());

    // Looked up directly with findChild; ASSERT_NE stops the test if no such action exists.
    auto space = frame->findChild<QAction*>(QStringLiteral("btnGrowFontSpace"));
    ASSERT_NE(space, nullptr);
    select(QStringLiteral("one"), QStringLiteral("one"));
    space->trigger();
    EXPECT_TRUE(
        body(editorPage()).startsWith(QStringLiteral("<p><span style=\"letter-spacing : 1px \">one</span> two")))
        << body(editorPage()).toStdString();
    select(QStringLiteral("one"), QStringLiteral("one"));
    // A second trigger on the same word yields 2px inside a single span, as the startsWith check
    // shows. Each press adds 1px to the existing span instead of nesting a new one.
    space->trigger();
    EXPECT_TRUE(
        body(editorPage()).startsWith(QStringLiteral("<p><span style=\"letter-spacing : 2px \">one</span> two")))
        << body(editorPage()).toStdString();

    // A link whose address carries a quote and markup stays inside its attribute.
    select(QStringLiteral("two"), QStringLiteral("two"));
    // Ignores every dialog except the bookmark form in link mode. The address given holds a double
    // quote, a closing bracket and a <b> tag.
    onDialog = [](QDialog* d) {
        auto* f = qobject_cast<TFrmBookmark*>(d);
        if (!f || !f->linkMode()) return false;
        f->addressEdit()->setText(QStringLiteral("Http://x/?a=\"><b>y"));
        return true;
    };
    command("btnInsertAnchor")->trigger();
    EXPECT_EQ(dialogs, 1);
    // The quote turns into &quot; and the brackets stay literal inside the href. The single anchor
    // and the absence of b inside an a show that the markup did not leave the attribute.
    EXPECT_TRUE(body(editorPage()).contains(QStringLiteral("<a href=\"Http://x/?a=&quot;><b>y\">two</a>")))
        << body(editorPage()).toStdString();
    const int anchors = js(editorPage(), QStringLiteral("document.querySelectorAll('a').length")).toInt();
    EXPECT_EQ(anchors, 1);
    EXPECT_EQ(js(editorPage(), QStringLiteral("document.querySelectorAll('a b').length")).toInt(), 0);

    // "&Delete" unwraps the anchor.
    select(QStringLiteral("two"), QStringLiteral("two"));
    // Acts only when the delete button is enabled, which it is here because the selection lies on
    // the anchor made above.
    onDialog = [](QDialog* d) {
        auto* f = qobject_cast<TFrmBookmark*>(d);
        if (!f || !f->deleteButton()->isEnabled()) return false;
        f->deleteButton()->click();
        return true;
    };
    command("btnInsertAnchor")->trigger();
    EXPECT_EQ(js(editorPage(), QStringLiteral("document.querySelectorAll('a').length")).toInt(), 0)
        << body(editorPage()).toStdString();
    // The word two remains in the body after the anchor is unwrapped.
    EXPECT_TRUE(body(editorPage()).contains(QStringLiteral("two")));
}

// Bookmarks: a selection over two paragraphs refuses links, a duplicate name keeps the dialog open.
TEST_P(EditCommands, BookmarkAndLinkChecks) {
    // The existing anchor named taken gives the duplicate-name check something to collide with.
    openDocument(QStringLiteral("<p>first <a name=\"taken\">mark</a></p><p>second</p>"), TabEdit);
    select(QStringLiteral("first"), QStringLiteral("second"));
    command("btnInsertAnchor")->trigger();
    // No dialog opens for a selection across two paragraphs. Instead exactly one message is passed
    // to informed, and it must equal the string with that id.
    EXPECT_EQ(dialogs, 0);
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_EQ(informed[0], GetString(40414));

    select(QStringLiteral("second"), QStringLiteral("second"));
    // Set inside the handler, because the duplicate check must be observed while the dialog is
    // still open.
    bool stayedOpen = false;
    onDialog = [&](QDialog* d) {
        auto* f = qobject_cast<TFrmBookmark*>(d);
        if (!f || f->linkMode()) return false;
        // The name field starts with the selected text. Delete is disabled because no anchor lies
        // under the selection, and the list shows the one existing anchor.
        EXPECT_EQ(f->nameEdit()->text(), QStringLiteral("second"));
        EXPECT_FALSE(f->deleteButton()->isEnabled());
        EXPECT_EQ(f->anchorList()->count(), 1);
        // OK with the taken name must neither accept nor close, and it adds a second informed
        // message. The next name, with a quote, is accepted.
        f->nameEdit()->setText(QStringLiteral("taken"));
        f->okButton()->click();
        stayedOpen = f->result() != QDialog::Accepted && informed.size() == 2 && informed[1] == GetString(40412);
        f->nameEdit()->setText(QStringLiteral("new\"one"));
        f->okButton()->click();
        return f->result() == QDialog::Accepted;
    };
    command("btnBookMark")->trigger();
    EXPECT_TRUE(stayedOpen);
    // The new anchor gets the escaped name and this fixed inline style.
    EXPECT_TRUE(body(editorPage())
                    .contains(QStringLiteral(
                        "<p><a name=\"new&quot;one\" style=\"text-decoration: underline; font-weight: bold; color: "
                        "#800080\">second</a></p>")))
        << body(editorPage()).toStdString();
    EXPECT_TRUE(pane->modified());
}

// "Grow Font 1pt" stops at size 7; the size box and the buttons follow the caret.
TEST_P(EditCommands, FontSizesAndStatesFollowTheCaret) {
    // Sizes 7 and 3, with a bold word between them, give the caret three distinct states to
    // report.
    openDocument(QStringLiteral("<p><font size=\"7\">big</font> <b>bold</b> <font size=\"3\">mid</font></p>"), TabEdit);
    int applied = 0;
    // A local counter with its own connection, so this wait depends only on signals emitted during
    // this test.
    QObject::connect(commands, &TEditCommands::statesApplied, [&] { ++applied; });
    select(QStringLiteral("big"), QStringLiteral("big"));
    // The size box index is the font size minus one: size 7 gives index 6, size 3 gives index 2.
    ASSERT_TRUE(waitFor([&] { return applied > 0 && commands->sizeBox()->currentIndex() == 6; }));
    // At size 7 the button is disabled. Calling growFont(1) directly also leaves the body
    // unchanged, so the limit is enforced in growFont itself, not only in the button's state.
    EXPECT_FALSE(command("btnGrowFont1Pt")->isEnabled());
    const QString before = body(editorPage());
    commands->growFont(1);
    EXPECT_EQ(body(editorPage()), before);

    select(QStringLiteral("mid"), QStringLiteral("mid"));
    ASSERT_TRUE(waitFor([&] { return commands->sizeBox()->currentIndex() == 2; }));
    EXPECT_TRUE(command("btnGrowFont1Pt")->isEnabled());
    // Growing from size 3 to 4 moves the box to index 3.
    command("btnGrowFont1Pt")->trigger();
    EXPECT_TRUE(waitFor([&] { return commands->sizeBox()->currentIndex() == 3; })) << body(editorPage()).toStdString();

    // The Bold button is checked inside the <b> and unchecked outside it.
    select(QStringLiteral("bold"), QStringLiteral("bold"));
    EXPECT_TRUE(waitFor([&] { return command("btnBold")->isChecked(); }));
    select(QStringLiteral("mid"), QStringLiteral("mid"));
    EXPECT_TRUE(waitFor([&] { return !command("btnBold")->isChecked(); }));
}

// The picture dialog: a new picture at the caret in the exact form, an existing one read and changed in
// place (and marked as not yet stored); a source with a quote stays inside its attribute.
TEST_P(EditCommands, PictureProperty) {
    // The second paragraph holds a picture whose source has %20 and whose alt, align, border and
    // hspace are set, for the dialog to read.
    openDocument(QStringLiteral("<p>text</p><p><img src=\"link://x/a%20b.png\" alt=\"old\" align=\"left\" "
                                "border=\"2\" hspace=\"3\"></p>"),
                 TabEdit);
    // A text selection makes btnPicture create a new picture instead of editing one.
    select(QStringLiteral("text"), QStringLiteral("text"));
    onDialog = [](QDialog* d) {
        auto* f = qobject_cast<TFrmImageProperty*>(d);
        if (!f) return false;
        EXPECT_TRUE(f->sourceEdit()->text().isEmpty());
        EXPECT_EQ(f->alignBox()->currentIndex(), 0);
        f->sourceEdit()->setText(QStringLiteral("new\"pic.png"));
        f->altEdit()->setText(QStringLiteral("a b"));
        // Align index 5 is written as align="middle". Border defaults to 0, vspace is 4, and
        // hspace is left out.
        f->alignBox()->setCurrentIndex(5);
        f->vspaceBox()->setValue(4);
        return true;
    };
    command("btnPicture")->trigger();
    // The src quote appears as &quot;, and the attributes come out in this exact order.
    EXPECT_EQ(js(editorPage(), QStringLiteral("document.images[0].outerHTML")).toString(),
              QStringLiteral("<img src=\"new&quot;pic.png\" alt=\"a b\" align=\"middle\" border=\"0\" vspace=\"4\">"));
    EXPECT_TRUE(pane->modified());

    // The existing picture as a control selection.
    js(editorPage(), QStringLiteral("var i=document.images[1];var r=document.createRange();r.selectNode(i);"
                                    "getSelection().removeAllRanges();getSelection().addRange(r);true"));
    // The dialog shows the source percent-decoded (%20 becomes a space), align left as index 1,
    // and border and hspace as numbers.
    onDialog = [](QDialog* d) {
        auto* f = qobject_cast<TFrmImageProperty*>(d);
        if (!f) return false;
        EXPECT_EQ(f->sourceEdit()->text(), QStringLiteral("link://x/a b.png"));
        EXPECT_EQ(f->altEdit()->text(), QStringLiteral("old"));
        EXPECT_EQ(f->alignBox()->currentIndex(), 1);
        EXPECT_EQ(f->borderBox()->value(), 2);
        EXPECT_EQ(f->hspaceBox()->value(), 3);
        // Align index 0 removes the attribute. The alt's surrounding spaces are trimmed when
        // stored.
        f->alignBox()->setCurrentIndex(0);
        f->altEdit()->setText(QStringLiteral(" new alt "));
        return true;
    };
    command("btnImageProperty")->trigger();
    const QVariantMap img =
        js(editorPage(), QStringLiteral("(function(){var i=document.images[1];return {alt:i.getAttribute('alt'),"
                                        "align:i.hasAttribute('align'),save:i.getAttribute('save'),"
                                        "border:i.getAttribute('border')};})()"))
            .toMap();
    EXPECT_EQ(img.value(QStringLiteral("alt")).toString(), QStringLiteral("new alt"));
    EXPECT_FALSE(img.value(QStringLiteral("align")).toBool());
    // Changing the picture sets save to the string "false", and the border keeps its old value of
    // 2.
    EXPECT_EQ(img.value(QStringLiteral("save")).toString(), QStringLiteral("false"));
    EXPECT_EQ(img.value(QStringLiteral("border")).toString(), QStringLiteral("2"));
}

// A local file is read at a save only when the user chose it in the picture dialog: changing another
// property of a picture the document came with does not make its source the user's choice.
TEST_P(EditCommands, PictureDialogSourcesAreTheOnlyLocalFilesASaveReads) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes bytes into the temporary directory and returns the file's file URL.
    auto file = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return QUrl::fromLocalFile(f.fileName()).toString();
    };
    const QString planted = file(QStringLiteral("secret.png"), "SECRET");
    const QString chosen = file(QStringLiteral("chosen.png"), "CHOSEN");
    // The document's own picture points at a local file the user never chose in the dialog.
    const QString id = openDocument(
        QStringLiteral("<p>text</p><p><img id=\"planted\" src=\"%1\" alt=\"old\"></p>").arg(planted), TabEdit);
    // Stays -1 unless a TFrmFileDownLoad dialog appears; when one does, its row count is stored
    // here.
    int offered = -1;
    // Inside this test, this name hides the fixture's dialogs counter. offered is captured by
    // reference, and src and alt by value, so the returned handler does not refer to this call's
    // parameters.
    auto dialogs = [&](const QString& src, const QString& alt) {
        return [&offered, src, alt](QDialog* d) {
            if (auto* rows = qobject_cast<TFrmFileDownLoad*>(d)) {
                offered = int(rows->rows().size());
                return true;
            }
            auto* f = qobject_cast<TFrmImageProperty*>(d);
            if (!f) return false;
            if (!src.isEmpty()) f->sourceEdit()->setText(src);
            f->altEdit()->setText(alt);
            return true;
        };
    };

    // The picture the document had, given a new caption.
    const int before = reports;
    js(editorPage(),
       QStringLiteral("var i=document.getElementById('planted');var r=document.createRange();"
                      "r.selectNode(i);getSelection().removeAllRanges();getSelection().addRange(r);true"));
    ASSERT_TRUE(waitFor([&] { return reports > before; }));
    // An empty src leaves the source field as read from the picture; only the alt changes.
    onDialog = dialogs({}, QStringLiteral("renamed"));
    command("btnImageProperty")->trigger();
    ASSERT_TRUE(pane->modified());
    ASSERT_TRUE(pane->saveDocument());
    // The save offers no file rows, stores no attachment, and keeps the original file URL in the
    // content.
    EXPECT_EQ(offered, -1);
    EXPECT_EQ(CountAttachments(db(), id), 0);
    EXPECT_TRUE(QString::fromUtf8(ReadDocumentContent(db(), id)).contains(planted));

    // A new picture whose file the user picks.
    select(QStringLiteral("text"), QStringLiteral("text"));
    // The user picks the chosen file. The save offers exactly one row and stores its bytes under
    // the file's name, while the document's other picture keeps its URL.
    onDialog = dialogs(chosen, QStringLiteral("mine"));
    command("btnPicture")->trigger();
    ASSERT_TRUE(pane->modified());
    ASSERT_TRUE(pane->saveDocument());
    EXPECT_EQ(offered, 1);
    ASSERT_EQ(CountAttachments(db(), id), 1);
    QByteArray bytes;
    ReadAttachmentById(db(), bytes, FindAttachmentId(db(), id, QStringLiteral("chosen.png")));
    EXPECT_EQ(bytes, QByteArray("CHOSEN"));
    EXPECT_TRUE(QString::fromUtf8(ReadDocumentContent(db(), id)).contains(planted)) << "the planted one stays";
}

// A file chosen with the "..." of the picture, link and background dialogs becomes a file URL whatever
// its name holds: the editor shows the picture, a save stores its bytes as an attachment the document
// points at, and a second choice starts where the field points.
TEST_P(EditCommands, FilesChosenInTheDialogsAreFileUrlsAndPicturesAreStoredAtTheSave) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Space, #, % and non-ASCII characters in the name make the URL encoding matter.
    const QString name = QStringLiteral("red pic #1 100% \u00e9\u6f22.png");
    const QString path = dir.filePath(name);
    // A 3 by 2 red PNG; its width of 3 is checked later to show that the editor decoded it.
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(path, "PNG"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Fully encoded, the URL must hold no raw space or #; the assert checks this before the
    // comparisons rely on it.
    const QString url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    ASSERT_FALSE(url.contains(u' ') || url.contains(u'#'));
    QStringList starts;
    // The replacement chooser records each start argument and returns path every time.
    DocAsk().chooseFile = [&](QWidget*, const QString&, const QString& start, const QString&) {
        starts << start;
        return path;
    };
    // Clicks the first enabled button labelled "...", and returns false when there is none, so a
    // dialog without a usable chooser fails the handler.
    auto clickChooser = [](QWidget* w) {
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
            if (b->text() == QStringLiteral("...") && b->isEnabled()) {
                b->click();
                return true;
            }
        return false;
    };
    const QString id = openDocument(QStringLiteral("<p>text</p><p>link</p>"), TabEdit);

    // The picture dialog.
    select(QStringLiteral("text"), QStringLiteral("text"));
    QString chosen;
    onDialog = [&](QDialog* d) {
        // The file list offered at the save is accepted unchanged.
        if (qobject_cast<TFrmFileDownLoad*>(d)) return true;
        auto* f = qobject_cast<TFrmImageProperty*>(d);
        if (!f || !clickChooser(f)) return false;
        chosen = f->sourceEdit()->text();
        return true;
    };
    command("btnPicture")->trigger();
    EXPECT_EQ(chosen, url);
    // A natural width of 3 means the editor loaded and decoded the picture from its file URL.
    EXPECT_TRUE(waitFor([&] {
        return js(editorPage(), QStringLiteral("document.images.length ? document.images[0].naturalWidth : 0"))
                   .toInt() == 3;
    })) << "the editor loads the chosen picture";
    // After the save the attachment is found by the file name and holds the same bytes. The
    // content refers to it as kCidPrefix plus its id, and it no longer contains the temporary
    // path.
    ASSERT_TRUE(pane->saveDocument());
    const QString attachment = FindAttachmentId(db(), id, name);
    ASSERT_FALSE(attachment.isEmpty());
    QByteArray stored;
    ReadAttachmentById(db(), stored, attachment);
    EXPECT_EQ(stored, bytes);
    QString html = QString::fromUtf8(ReadDocumentContent(db(), id));
    EXPECT_TRUE(html.contains(QString::fromUtf16(kCidPrefix) + attachment)) << html.toStdString();
    EXPECT_FALSE(html.contains(dir.path())) << html.toStdString();

    // The link dialog's file target.
    select(QStringLiteral("link"), QStringLiteral("link"));
    onDialog = [&](QDialog* d) {
        auto* f = qobject_cast<TFrmBookmark*>(d);
        if (!f || !f->linkMode()) return false;
        // setCurrentIndex does not emit activated, so the signal is emitted by hand to make the
        // dialog react as if the user had picked the file target.
        f->targetBox()->setCurrentIndex(1);
        emit f->targetBox()->activated(1);
        if (!clickChooser(f)) return false;
        chosen = f->addressEdit()->text();
        // Once more: the chooser starts at the file the field names.
        clickChooser(f);
        return true;
    };
    command("btnInsertAnchor")->trigger();
    EXPECT_EQ(chosen, url);
    EXPECT_EQ(js(editorPage(), QStringLiteral("document.querySelector('a').getAttribute('href')")).toString(), url);

    // The background picture of the property panel.
    QWidget* backgroundPage = frame->propertyTabs()->widget(3);
    ASSERT_TRUE(clickChooser(backgroundPage));
    EXPECT_TRUE(waitFor([&] {
        return js(editorPage(), QStringLiteral("document.body.getAttribute('background')")).toString() == url;
    }));
    ASSERT_TRUE(clickChooser(backgroundPage));
    // Five chooser calls: one from the picture, two from the link, two from the background. The
    // second call of each pair starts at the path behind the URL already in the field.
    ASSERT_EQ(starts.size(), 5); // picture, link twice, background twice
    EXPECT_EQ(starts[2], path) << "a file URL in the field is its path";
    EXPECT_EQ(starts[4], path);
    // Link and background keep the file URL in the saved content, and no message reaches informed.
    ASSERT_TRUE(pane->saveDocument());
    html = QString::fromUtf8(ReadDocumentContent(db(), id));
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"%1\"").arg(url))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("background=\"%1\"").arg(url))) << html.toStdString();
    EXPECT_TRUE(informed.empty());
}

// Zoom "Most" and "least" reach the ends of the engine's range, on the viewer and the editor.
TEST_P(EditCommands, ZoomEnds) {
    openDocument(QStringLiteral("<p>z</p>"), TabNormal);
    // 5.0 and 0.25 are the ends of QWebEngineView's zoom range. Both the viewer and the editor
    // take the new factor.
    command("btnMost")->trigger();
    EXPECT_DOUBLE_EQ(pane->viewer()->zoomFactor(), 5.0);
    EXPECT_DOUBLE_EQ(pane->editor()->zoomFactor(), 5.0);
    command("btnleast")->trigger();
    EXPECT_DOUBLE_EQ(pane->viewer()->zoomFactor(), 0.25);
    EXPECT_DOUBLE_EQ(pane->editor()->zoomFactor(), 0.25);
    // middling returns to 1.0; only the viewer is checked here.
    command("btnmiddling")->trigger();
    EXPECT_DOUBLE_EQ(pane->viewer()->zoomFactor(), 1.0);
}

// "Set to caption": a sibling with that caption refuses; otherwise the node is renamed.
TEST_P(EditCommands, SetToCaption) {
    // A sibling under the same parent "0" already has the caption Taken.
    add(QStringLiteral("0"), QStringLiteral("Taken"));
    const QString id = openDocument(QStringLiteral("<p>Taken</p><p>Fresh\nname</p>"), TabEdit, QStringLiteral("Doc"));
    select(QStringLiteral("Taken"), QStringLiteral("Taken"));
    // The refusal leaves a message and keeps both the tree caption and the stored name, which is
    // stored between slashes.
    command("btnSetCaption")->trigger();
    ASSERT_FALSE(informed.empty());
    EXPECT_EQ(informed.back(), GetString(40315));
    EXPECT_EQ(tree->tree()->findItem(id)->text(0), QStringLiteral("Doc"));
    EXPECT_EQ(GetChildName(db(), id), QStringLiteral("/Doc/"));
    // The selection spans a newline inside the text, and it becomes a single space in the new
    // caption.
    select(QStringLiteral("Fresh"), QStringLiteral("name"));
    command("btnSetCaption")->trigger();
    EXPECT_EQ(tree->tree()->findItem(id)->text(0), QStringLiteral("Fresh name"));
    EXPECT_EQ(GetChildName(db(), id), QStringLiteral("/Fresh name/"));
}

// The bookmark page adds, shows and removes bookmarks through the store; Show opens through the tree.
TEST_P(EditCommands, BookmarkPage) {
    TBookmarkPage* page = frame->bookmarks();
    // The page is bound to this test's database before any button is used.
    page->setDatabase(&db());
    const QString a = openDocument(QStringLiteral("<p>a</p>"), TabNormal, QStringLiteral("Alpha"));
    // Adds a bookmark for the open document. The list shows its caption, and the store records its
    // node id as a number.
    page->btnAddBookMarkClick();
    ASSERT_EQ(page->list()->topLevelItemCount(), 1);
    QTreeWidgetItem* item = page->list()->topLevelItem(0);
    EXPECT_EQ(item->text(0), QStringLiteral("Alpha"));
    ASSERT_EQ(FillBookmarkList(db()).size(), 1);
    EXPECT_EQ(FillBookmarkList(db()).first().nodeId, a.toLongLong());

    // Opening another document gives Show somewhere to navigate away from.
    openDocument(QStringLiteral("<p>b</p>"), TabNormal, QStringLiteral("Beta"));
    const int before = loads;
    page->list()->setCurrentItem(item);
    // Show loads node a into the pane and also makes it the tree's current node.
    page->btnshowBookMarkClick();
    ASSERT_TRUE(waitFor([&] { return loads > before; }));
    EXPECT_EQ(pane->state().nodeId, a);
    EXPECT_EQ(tree->currentId(), a);

    page->list()->setCurrentItem(item);
    // Remove empties both the list and the store.
    page->btnRemoveBookMarkClick();
    EXPECT_EQ(page->list()->topLevelItemCount(), 0);
    EXPECT_TRUE(FillBookmarkList(db()).isEmpty());
}

// Creates one run of every test for each database parameter.
ZEL_INSTANTIATE_DB_TEST(EditCommands);

} // namespace
} // namespace zel::test
