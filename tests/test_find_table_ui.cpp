// Find and replace, and table editing, in the main window with the real Qt WebEngine offscreen, on both
// databases.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "base/Strings.h"
#include "base/TcnResourceManager.h"
#include "editor/FindReplace.h"
#include "editor/LinkUrl.h"
#include "editor/ui/TDocumentPane.h"
#include "editor/ui/TEditCommands.h"
#include "editor/ui/TFindCommands.h"
#include "editor/ui/TFrmFindText.h"
#include "editor/ui/TFrmTable.h"
#include "platform/Paths.h"
#include "shell/ui/AccessibleNames.h"
#include "shell/ui/Captions.h"
#include "shell/ui/TFrmMain.h"
#include "store/Content.h"
#include "support/MainWindowTest.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TvMain.h"

// Failures show the texts.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}

namespace zel::test {
namespace {

class DocumentTools : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        CurrentFind() = FindRequest{};
        openFrame(Commands);
        QObject::connect(commands, &TEditCommands::statesApplied, [this] { ++reports; });
    }
    QWebEnginePage* editorPage() { return pane->editor()->page(); }
    QVariant js(const QString& script) { return pane->run(editorPage(), script); }
    QString body() { return js(QStringLiteral("document.body.innerHTML")).toString(); }
    QString selected(QWebEnginePage* page = nullptr) {
        return pane->run(page ? page : editorPage(), QStringLiteral("getSelection().toString()")).toString();
    }
    // A node with that body, opened and shown in the tab; a marker at its end tells its page from the last one.
    QString openDocument(const QString& html, int tab) {
        const QString id = add(QStringLiteral("0"), QStringLiteral("Doc %1").arg(++docs));
        const QString marker = QStringLiteral("marker%1").arg(docs);
        EXPECT_TRUE(WriteDocumentText(db(), id,
                                      QStringLiteral("<html><body>") + html + QStringLiteral("<span id=\"") + marker +
                                          QStringLiteral("\"></span></body></html>")));
        tree->openSession(&db(), QStringLiteral("KB"));
        const int before = loads;
        EXPECT_TRUE(tree->tree()->selectNode(id));
        tree->openItem(tree->tree()->currentItem());
        EXPECT_TRUE(waitFor([&] { return loads > before; }));
        if (frame->documentTabs()->currentIndex() != tab) {
            const int shown = loads;
            frame->documentTabs()->setCurrentIndex(tab);
            EXPECT_TRUE(waitFor([&] { return loads > shown; }));
        }
        QWebEnginePage* page = tab == TabEdit ? editorPage() : pane->viewer()->page();
        EXPECT_TRUE(waitFor([&] {
            return pane
                ->run(page, QStringLiteral("!!window.zel && !!zel.find && !!document.getElementById('%1') && "
                                           "(%2 || document.designMode === 'on')")
                                .arg(marker, tab == TabEdit ? QStringLiteral("false") : QStringLiteral("true")))
                .toBool();
        }));
        return id;
    }
    // Puts the caret at the start of the element with that id (or at the document's start without one).
    void caretIn(const QString& id) {
        const int before = reports;
        js(QStringLiteral(
               "(function(){var e=%1?document.getElementById(%1):document.body;var r=document.createRange();"
               "r.setStart(e,0);r.collapse(true);getSelection().removeAllRanges();getSelection().addRange(r);"
               "return true;})()")
               .arg(id.isEmpty() ? QStringLiteral("''") : u'\'' + id + u'\''));
        EXPECT_TRUE(waitFor([&] { return reports > before; }));
    }
    // Selects from the start of one element to the end of another.
    void selectElements(const QString& from, const QString& to) {
        const int before = reports;
        js(QStringLiteral("(function(){var r=document.createRange();r.setStart(document.getElementById('%1'),0);"
                          "var e=document.getElementById('%2');r.setEnd(e,e.childNodes.length);"
                          "getSelection().removeAllRanges();getSelection().addRange(r);return true;})()")
               .arg(from, to));
        EXPECT_TRUE(waitFor([&] { return reports > before; }));
    }
    // A find or replace dialog answered with these texts and options.
    std::function<bool(QDialog*)> findDialog(const QString& search, const QString& replacement = QString(),
                                             bool up = false, bool word = false, bool caseSensitive = false,
                                             std::function<bool(QDialog*)> then = nullptr) {
        return [=, this](QDialog* d) {
            if (auto* f = qobject_cast<TFrmFindText*>(d)) {
                f->searchBox()->setEditText(search);
                if (f->replaceBox()) f->replaceBox()->setEditText(replacement);
                if (up) f->upButton()->setChecked(true);
                f->wordBox()->setChecked(word);
                f->caseBox()->setChecked(caseSensitive);
                f->okButton()->click();
                if (then) onDialog = then;
                return f->result() == QDialog::Accepted;
            }
            return false;
        };
    }
    static std::function<bool(QDialog*)> confirmAnswers(std::vector<TFrmReplaceText::Answer>* answers,
                                                        std::vector<QString>* messages = nullptr) {
        return [answers, messages](QDialog* d) {
            auto* r = qobject_cast<TFrmReplaceText*>(d);
            if (!r || answers->empty()) return false;
            if (messages) messages->push_back(r->message());
            const TFrmReplaceText::Answer a = answers->front();
            answers->erase(answers->begin());
            r->button(a)->click();
            return a != TFrmReplaceText::Cancel;
        };
    }
    // A table as rows of cell texts with their spans ("a^2" colspan 2, "av2" rowspan 2), "-" without a table.
    QString tableText() {
        return js(QStringLiteral(
                      "(function(){var t=document.querySelector('table');if(!t)return '-';var out=[];"
                      "for(var i=0;i<t.rows.length;++i){var row=[];for(var j=0;j<t.rows[i].cells.length;++j){"
                      "var c=t.rows[i].cells[j];var s=c.textContent.trim();var cs=c.getAttribute('colspan');"
                      "var rs=c.getAttribute('rowspan');if(cs&&cs!=='1')s+='^'+cs;if(rs&&rs!=='1')s+='v'+rs;"
                      "row.push(s);}out.push(row.join(','));}return out.join('/');})()"))
            .toString();
    }

    // The buttons follow the page's reports: a command is run once its button is enabled.
    void triggerWhenEnabled(const char* name) {
        ASSERT_TRUE(waitFor([&] { return command(name)->isEnabled(); }, 5000)) << name;
        command(name)->trigger();
    }

    int reports = 0;
    int docs = 0;
};

// Find in the editor: options on non-ASCII text, direction, the first search starting at the selected text,
// the message at the end, and a search text of spaces refused in the dialog.
TEST_P(DocumentTools, FindWithOptions) {
    openDocument(QStringLiteral("<p id=\"p1\">Öl ölig ÖL</p><p id=\"p2\">Σοφια σοφια</p>"), TabEdit);
    caretIn(QString());
    onDialog = findDialog(QStringLiteral("öl"), QString(), false, true);
    command("btnFind")->trigger();
    EXPECT_EQ(selected(), QStringLiteral("Öl"));
    command("btnFindNext")->trigger();
    EXPECT_EQ(selected(), QStringLiteral("ÖL")) << "whole word skips ölig";
    command("btnFindNext")->trigger();
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_EQ(informed[0], GetString(40584));
    EXPECT_EQ(selected(), QStringLiteral("ÖL"));

    // Case sensitive, searching up from the end: the nearest match before the caret.
    js(QStringLiteral("(function(){var r=document.createRange();r.selectNodeContents(document.body);r.collapse(false);"
                      "getSelection().removeAllRanges();getSelection().addRange(r);return true;})()"));
    onDialog = findDialog(QStringLiteral("σοφια"), QString(), true, true, true);
    command("btnFind")->trigger();
    EXPECT_EQ(js(QStringLiteral("getSelection().anchorNode.parentNode.id")).toString(), QStringLiteral("p2"));
    EXPECT_EQ(js(QStringLiteral("getSelection().getRangeAt(0).startOffset")).toInt(), 6);
    command("btnFindNext")->trigger();
    EXPECT_EQ(informed.size(), 2u) << "the capitalised word does not match";

    // The selected text fills the dialog, and the first search finds that very text.
    selectElements(QStringLiteral("p1"), QStringLiteral("p1"));
    js(QStringLiteral("(function(){var t=document.getElementById('p1').firstChild;var r=document.createRange();"
                      "r.setStart(t,3);r.setEnd(t,7);getSelection().removeAllRanges();getSelection().addRange(r);"
                      "return true;})()"));
    QString started;
    onDialog = [&](QDialog* d) {
        auto* f = qobject_cast<TFrmFindText*>(d);
        if (!f) return false;
        started = f->searchBox()->currentText();
        f->okButton()->click();
        return true;
    };
    command("btnFind")->trigger();
    EXPECT_EQ(started, QStringLiteral("ölig"));
    EXPECT_EQ(js(QStringLiteral("getSelection().getRangeAt(0).startOffset")).toInt(), 3);

    // Spaces only: refused with the message, the dialog stays open.
    bool stayed = false;
    onDialog = [&](QDialog* d) {
        auto* f = qobject_cast<TFrmFindText*>(d);
        if (!f) return false;
        f->searchBox()->setEditText(QStringLiteral("   "));
        f->okButton()->click();
        stayed = f->result() != QDialog::Accepted && !informed.empty() && informed.back() == GetString(41004);
        return false;
    };
    command("btnFind")->trigger();
    EXPECT_TRUE(stayed);
    EXPECT_FALSE(pane->modified());

    // Whole words in a script without spaces follow its word boundaries.
    js(QStringLiteral("(function(){var p=document.createElement('p');p.id='p3';p.textContent='我们说中文吧';"
                      "document.body.appendChild(p);return true;})()"));
    const QString cjk =
        js(QStringLiteral("(function(){var s=new Intl.Segmenter(undefined,{granularity:'word'});"
                          "return Array.from(s.segment('我们说中文吧')).map(function(x){return x.segment;})"
                          ".join('|');})()"))
            .toString();
    caretIn(QStringLiteral("p3"));
    informed.clear();
    onDialog = findDialog(QStringLiteral("中文"), QString(), false, true);
    command("btnFind")->trigger();
    EXPECT_EQ(selected(), QStringLiteral("中文")) << cjk.toStdString();
    // The engine's segmenter keeps "中文" together, so "中" alone is no whole word here.
    caretIn(QStringLiteral("p3"));
    onDialog = findDialog(QStringLiteral("中"), QString(), false, true);
    command("btnFind")->trigger();
    EXPECT_EQ(informed.size(), 1u) << "segments: " << cjk.toStdString();

    // Both histories went to the home folder, newest first.
    const QStringList history = ReadHistory(QDir(homeFolder()).filePath(QStringLiteral("FindList.dat")));
    const QStringList expected{QStringLiteral("中"), QStringLiteral("中文"), QStringLiteral("ölig"),
                               QStringLiteral("σοφια"), QStringLiteral("öl")};
    EXPECT_EQ(history, expected);
}

// F3 before any dialog does nothing; after a replace it asks again where replacing is allowed, and in
// "Normal" (where its menu is hidden) it only finds.
TEST_P(DocumentTools, FindNextBeforeAfterReplaceAndInNormal) {
    openDocument(QStringLiteral("<p>one x two x three x</p>"), TabEdit);
    caretIn(QString());
    command("btnFindNext")->trigger();
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(informed.empty());
    EXPECT_TRUE(selected().isEmpty());

    std::vector<TFrmReplaceText::Answer> answers{TFrmReplaceText::Yes, TFrmReplaceText::Cancel};
    onDialog = findDialog(QStringLiteral("x"), QStringLiteral("Y"), false, false, false, confirmAnswers(&answers));
    command("btnReplace")->trigger();
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(js(QStringLiteral("document.body.textContent")).toString().trimmed(),
              QStringLiteral("one Y two x three x"));
    EXPECT_TRUE(pane->modified());
    EXPECT_EQ(selected(), QStringLiteral("x"));
    // The confirmation sits next to the match without covering it, inside the screen.
    frame->show();
    auto* finder = frame->findChild<TFindCommands*>();
    QRect match, box;
    answers = {TFrmReplaceText::No};
    onDialog = [&](QDialog* d) {
        match = finder->matchRect();
        box = QRect(d->pos(), d->size());
        return confirmAnswers(&answers)(d);
    };
    caretIn(QString());
    command("btnFindNext")->trigger();
    ASSERT_FALSE(match.isEmpty());
    EXPECT_FALSE(box.intersects(match)) << box.y() << " " << match.y();
    EXPECT_TRUE(frame->screen()->availableGeometry().contains(box));
    frame->hide();
    informed.clear();
    const int toSelect = reports;
    js(QStringLiteral("(function(){var t=document.body.firstChild.firstChild;var i=t.data.indexOf('x');"
                      "getSelection().setBaseAndExtent(t,i,t,i+1);return true;})()"));
    ASSERT_TRUE(waitFor([&] { return reports > toSelect; }));

    // F3 asks again, for the match after the selected one; past the last match it says so.
    answers = {TFrmReplaceText::Yes};
    onDialog = confirmAnswers(&answers);
    const int before = dialogs;
    command("btnFindNext")->trigger();
    EXPECT_EQ(dialogs, before + 1);
    EXPECT_EQ(js(QStringLiteral("document.body.textContent")).toString().trimmed(),
              QStringLiteral("one Y two x three Y"));
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_EQ(informed[0], GetString(40584));

    // In "Normal" F3 only finds, through the window's own shortcut.
    ASSERT_TRUE(pane->saveDocument());
    const int loaded = loads;
    frame->documentTabs()->setCurrentIndex(TabNormal);
    ASSERT_TRUE(waitFor([&] { return loads > loaded; }));
    ASSERT_FALSE(frame->menu(QStringLiteral("siEdit"))->menuAction()->isVisible());
    QWebEnginePage* viewer = pane->viewer()->page();
    ASSERT_TRUE(waitFor(
        [&] { return pane->run(viewer, QStringLiteral("document.body.textContent")).toString().contains(u'Y'); }));
    pane->run(viewer, QStringLiteral("getSelection().removeAllRanges(); true"));
    frame->show();
    frame->activateWindow();
    QApplication::setActiveWindow(frame.get());
    const int asked = dialogs;
    QTest::keyClick(frame.get(), Qt::Key_F3);
    EXPECT_TRUE(waitFor([&] { return selected(viewer) == QStringLiteral("x"); }, 5000));
    EXPECT_EQ(dialogs, asked) << "no confirmation in the viewer";
    EXPECT_FALSE(pane->modified());
}

// Replace all searching up with a replacement that holds the search text ends, is one undo step that
// restores the exact HTML, and marks the document modified; markup in a replacement is literal text.
TEST_P(DocumentTools, ReplaceAllAndLiteralReplacements) {
    const QString html = QStringLiteral("<p>aa <b>a</b>a <i>x</i> aa</p><p>end aa</p>");
    openDocument(html, TabEdit);
    js(QStringLiteral("(function(){var r=document.createRange();r.selectNodeContents(document.body);r.collapse(false);"
                      "getSelection().removeAllRanges();getSelection().addRange(r);return true;})()"));
    const QString original = body();
    std::vector<TFrmReplaceText::Answer> answers{TFrmReplaceText::All};
    onDialog = findDialog(QStringLiteral("aa"), QStringLiteral("aaa"), true, false, false, confirmAnswers(&answers));
    command("btnReplace")->trigger();
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(js(QStringLiteral("document.body.textContent")).toString().trimmed(),
              QStringLiteral("aaa aaa x aaaend aaa"));
    EXPECT_TRUE(pane->modified());
    EXPECT_TRUE(informed.empty()) << "replace all in the editor ends silently";
    triggerWhenEnabled("btnUndo");
    EXPECT_EQ(body(), original);
    triggerWhenEnabled("btnRedo");
    EXPECT_EQ(js(QStringLiteral("document.body.textContent")).toString().trimmed(),
              QStringLiteral("aaa aaa x aaaend aaa"));
    triggerWhenEnabled("btnUndo");
    EXPECT_EQ(body(), original);

    // A replacement with markup is text, in the page and in the question.
    caretIn(QString());
    std::vector<QString> messages;
    answers = {TFrmReplaceText::Yes, TFrmReplaceText::Cancel};
    onDialog = findDialog(QStringLiteral("x"), QStringLiteral("<b onclick=\"z()\">y</b>"), false, false, false,
                          confirmAnswers(&answers, &messages));
    command("btnReplace")->trigger();
    EXPECT_TRUE(body().contains(QStringLiteral("&lt;b onclick=\"z()\"&gt;y&lt;/b&gt;"))) << body().toStdString();
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('b').length")).toInt(), 1);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], GetString(40582).replace(QStringLiteral("%s"), QStringLiteral("<b onclick=\"z()\">y</b>")));
    ASSERT_TRUE(pane->saveDocument());
    const QString stored = QString::fromUtf8(ReadDocumentContent(db(), pane->state().nodeId));
    EXPECT_TRUE(stored.contains(QStringLiteral("&lt;b onclick")));

    // The source text: replace all is one undo step and ends with the message.
    const int loaded = loads;
    frame->documentTabs()->setCurrentIndex(TabSource);
    ASSERT_TRUE(
        waitFor([&] { return loads > loaded || pane->source()->toPlainText().contains(QStringLiteral("aa")); }));
    QPlainTextEdit* source = pane->source();
    QTextCursor start(source->document());
    source->setTextCursor(start);
    const QString text = source->toPlainText();
    informed.clear();
    answers = {TFrmReplaceText::All};
    onDialog =
        findDialog(QStringLiteral("aa"), QStringLiteral("<i>aa</i>"), false, false, false, confirmAnswers(&answers));
    command("btnReplace")->trigger();
    EXPECT_EQ(source->toPlainText().count(QStringLiteral("<i>aa</i>")), text.count(QStringLiteral("aa")));
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_EQ(informed[0], GetString(40584));
    EXPECT_TRUE(pane->modified());
    source->undo();
    EXPECT_EQ(source->toPlainText(), text);
}

// Row and column commands work on the table's visual grid; each is one undo step and marks the document
// modified, so leaving it asks to save.
TEST_P(DocumentTools, TableRowsAndColumns) {
    struct Case {
        const char* name;
        QString table;
        const char* command;
        QString from, to; // caret in `from`, or the selection from `from` to `to`
        QString expected;
    };
    const QString spans = QStringLiteral(
        "<table><tr><td id=\"a\" colspan=\"2\">a</td><td id=\"b\">b</td></tr>"
        "<tr><td id=\"c\">c</td><td id=\"d\">d</td><td id=\"e\" bgcolor=\"#FF0000\">e</td></tr></table>");
    const QString rowspan = QStringLiteral(
        "<table><tr><td id=\"a\" rowspan=\"2\">a</td><td id=\"b\">b</td></tr><tr><td id=\"c\">c</td></tr></table>");
    const QString three = QStringLiteral(
        "<table><tr><td id=\"a\">a</td><td id=\"b\">b</td></tr><tr><td id=\"c\">c</td><td id=\"d\">d</td></tr>"
        "<tr><td id=\"e\">e</td><td id=\"f\">f</td></tr></table>");
    const QString shortRow =
        QStringLiteral("<table><tr><td id=\"a\">a</td><td id=\"b\">b</td><td id=\"c\" bgcolor=\"#00FF00\">c</td></tr>"
                       "<tr><td id=\"d\">d</td></tr></table>");
    const Case cases[] = {
        {"insert row at the first row with a colspan", spans, "btnInsertRow", QStringLiteral("a"), QString(),
         QStringLiteral("^2,/a^2,b/c,d,e")},
        {"insert row under a rowspan", rowspan, "btnInsertRow", QStringLiteral("c"), QString(),
         QStringLiteral("av3,b//c")},
        {"delete a column with a colspan in another row", spans, "btnDeleteCol", QStringLiteral("d"), QString(),
         QStringLiteral("a,b/c,e")},
        {"delete rows over a selection of two rows", three, "btnDeleteRow", QStringLiteral("a"), QStringLiteral("c"),
         QStringLiteral("e,f")},
        {"insert row over a selection of two rows", three, "btnInsertRow", QStringLiteral("c"), QStringLiteral("e"),
         QStringLiteral("a,b/,/c,d/e,f")},
        {"insert column at the last column with a short row", shortRow, "btnInsertCol", QStringLiteral("c"), QString(),
         QStringLiteral("a,b,,c/d,")},
        {"delete a row whose rowspan reaches down", rowspan, "btnDeleteRow", QStringLiteral("b"), QString(),
         QStringLiteral("a,c")},
        {"delete every row removes the table", three, "btnDeleteRow", QStringLiteral("a"), QStringLiteral("f"),
         QStringLiteral("-")},
        {"insert cell before the caret cell", three, "btnInsertCell", QStringLiteral("b"), QString(),
         QStringLiteral("a,,b/c,d/e,f")},
        {"delete the selected cells", three, "btnDeleteCell", QStringLiteral("b"), QStringLiteral("c"),
         QStringLiteral("a/d/e,f")},
        {"merge the selected cells of a row", three, "btnMergeCells", QStringLiteral("a"), QStringLiteral("b"),
         QStringLiteral("ab^2/c,d/e,f")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openDocument(QStringLiteral("<p>before</p>") + c.table + QStringLiteral("<p>after</p>"), TabEdit);
        const QString original = body();
        if (c.to.isEmpty())
            caretIn(c.from);
        else
            selectElements(c.from, c.to);
        ASSERT_TRUE(waitFor([&] { return command(c.command)->isEnabled(); }, 5000));
        command(c.command)->trigger();
        EXPECT_EQ(tableText(), c.expected);
        EXPECT_TRUE(pane->modified());
        // Ctrl+Z undoes the command, restoring the exact HTML.
        triggerWhenEnabled("btnUndo");
        EXPECT_EQ(body(), original);
        triggerWhenEnabled("btnRedo");
        EXPECT_EQ(tableText(), c.expected);
        // Leaving the node asks to save.
        asked.clear();
        answers = {false};
        EXPECT_TRUE(pane->leaveDocument(true));
        EXPECT_EQ(asked.size(), 1u);
    }
    // The attributes come from the cell that was at the new cell's place; a short row's new cell has none.
    openDocument(shortRow, TabEdit);
    caretIn(QStringLiteral("c"));
    ASSERT_TRUE(waitFor([&] { return command("btnInsertCol")->isEnabled(); }, 5000));
    command("btnInsertCol")->trigger();
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('[bgcolor]').length")).toInt(), 2);
    EXPECT_FALSE(
        js(QStringLiteral("document.querySelector('table').rows[1].cells[1].hasAttribute('bgcolor')")).toBool());

    // "Split Cell" refuses a number outside 2 to 100 and keeps its dialog; a split into columns widens the
    // cell below, and is one undo step.
    openDocument(QStringLiteral("<table><tr><td id=\"a\">a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>"),
                 TabEdit);
    const QString before = body();
    caretIn(QStringLiteral("a"));
    ASSERT_TRUE(waitFor([&] { return command("btnSplitCells")->isEnabled(); }, 5000));
    bool refused = false;
    onDialog = [&](QDialog* d) {
        auto* f = qobject_cast<TFrmSplitCell*>(d);
        if (!f) return false;
        f->numberBox()->setValue(101);
        f->accept();
        refused = f->result() != QDialog::Accepted && !informed.empty() && informed.back() == GetString(41024);
        f->numberBox()->setValue(2);
        f->accept();
        return f->result() == QDialog::Accepted;
    };
    command("btnSplitCells")->trigger();
    EXPECT_TRUE(refused);
    EXPECT_EQ(tableText(), QStringLiteral("a,,b/c^2,d"));
    triggerWhenEnabled("btnUndo");
    EXPECT_EQ(body(), before);
    // Ctrl+Z typed in the editor undoes the last command once, whoever takes the key.
    caretIn(QStringLiteral("a"));
    ASSERT_TRUE(waitFor([&] { return command("btnInsertRow")->isEnabled(); }, 5000));
    command("btnInsertRow")->trigger();
    ASSERT_NE(body(), before);
    frame->show();
    frame->activateWindow();
    QApplication::setActiveWindow(frame.get());
    QWidget* target = pane->editor()->focusProxy() ? pane->editor()->focusProxy() : pane->editor();
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return body() == before; }, 5000)) << body().toStdString();
    waitFor([] { return false; }, 300);
    EXPECT_EQ(body(), before);

    // Typing after a command is undone first, then the command.
    caretIn(QStringLiteral("a"));
    ASSERT_TRUE(waitFor([&] { return command("btnInsertRow")->isEnabled(); }, 5000));
    command("btnInsertRow")->trigger();
    const QString withRow = body();
    TypeAtEnd(*pane, QStringLiteral("typed"));
    ASSERT_TRUE(waitFor([&] { return body().contains(QStringLiteral("typed")); }));
    triggerWhenEnabled("btnUndo");
    EXPECT_TRUE(waitFor([&] { return body() == withRow; }, 5000)) << body().toStdString();
    triggerWhenEnabled("btnUndo");
    EXPECT_EQ(body(), before);
}

// "Insert Table", the properties of a table and of several cells, "SHow Borders" and the command states;
// the stored HTML is what the editor shows.
TEST_P(DocumentTools, TableDialogsBordersAndStates) {
    const QString id = openDocument(QStringLiteral("<p id=\"p\">text</p>"), TabEdit);
    caretIn(QStringLiteral("p"));
    ASSERT_TRUE(waitFor([&] { return command("btnInsertTable")->isEnabled(); }, 5000));
    EXPECT_FALSE(command("btnInsertRow")->isEnabled());
    EXPECT_TRUE(command("btnShowBodar")->isEnabled());
    EXPECT_TRUE(command("btnReplace")->isEnabled());
    const QString original = body();

    // Too many cells is refused in the dialog.
    bool refused = false;
    onDialog = [&](QDialog* d) {
        auto* t = qobject_cast<TFrmTable*>(d);
        if (!t) return false;
        t->rowsBox()->setValue(200);
        t->columnsBox()->setValue(100);
        t->accept();
        refused = t->result() != QDialog::Accepted && !informed.empty();
        t->rowsBox()->setValue(2);
        t->columnsBox()->setValue(3);
        t->accept();
        return t->result() == QDialog::Accepted;
    };
    command("btnInsertTable")->trigger();
    EXPECT_TRUE(refused);
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('td[width=\"33%\"]').length")).toInt(), 6);
    EXPECT_EQ(js(QStringLiteral("document.querySelector('table').parentNode === document.body")).toBool(), true)
        << "never inside the paragraph";
    EXPECT_TRUE(pane->modified());
    triggerWhenEnabled("btnUndo");
    EXPECT_EQ(body(), original);
    triggerWhenEnabled("btnRedo");

    // The caret in a cell enables the row commands; two cells selected get only the changed field.
    js(QStringLiteral(
        "(function(){var c=document.querySelectorAll('td');c[0].id='c0';c[1].id='c1';"
        "c[0].setAttribute('bgcolor','#FF0000');c[1].setAttribute('bgcolor','#0000FF');return true;})()"));
    caretIn(QStringLiteral("c0"));
    ASSERT_TRUE(waitFor([&] { return command("btnInsertRow")->isEnabled(); }, 5000));
    EXPECT_TRUE(command("btnCellProperty")->isEnabled());
    selectElements(QStringLiteral("c0"), QStringLiteral("c1"));
    ASSERT_TRUE(waitFor([&] { return command("btnMergeCells")->isEnabled(); }, 5000));
    onDialog = [](QDialog* d) {
        auto* c = qobject_cast<TFrmCell*>(d);
        if (!c) return false;
        EXPECT_EQ(c->bgColourBox()->currentData().toString(), QStringLiteral("#FF0000"));
        c->valignBox()->setCurrentIndex(1);
        return true;
    };
    command("btnCellProperty")->trigger();
    EXPECT_EQ(js(QStringLiteral("document.getElementById('c0').getAttribute('valign')+','+"
                                "document.getElementById('c1').getAttribute('valign')+','+"
                                "document.getElementById('c1').getAttribute('bgcolor')"))
                  .toString(),
              QStringLiteral("top,top,#0000FF"));

    // Table properties: a picture name with a space and a quote stays one quoted attribute.
    caretIn(QStringLiteral("c0"));
    ASSERT_TRUE(waitFor([&] { return command("btnTableProperty")->isEnabled(); }, 5000));
    onDialog = [](QDialog* d) {
        auto* t = qobject_cast<TFrmTable*>(d);
        if (!t) return false;
        EXPECT_FALSE(t->sizeGroup()->isVisibleTo(t));
        t->borderBox()->setValue(3);
        t->pictureCheck()->setChecked(true);
        t->pictureEdit()->setText(QStringLiteral("http://example.invalid/my \"pic\".png"));
        return true;
    };
    command("btnTableProperty")->trigger();
    EXPECT_EQ(js(QStringLiteral("document.querySelector('table').getAttribute('border')")).toString(),
              QStringLiteral("3"));
    EXPECT_EQ(js(QStringLiteral("document.querySelector('table').getAttribute('background')")).toString(),
              QStringLiteral("http://example.invalid/my \"pic\".png"));

    // A table selected as a whole: "Insert Table" opens its properties instead.
    const int toSelect = reports;
    js(QStringLiteral("(function(){var t=document.querySelector('table');var i=Array.prototype.indexOf.call("
                      "document.body.childNodes,t);var r=document.createRange();r.setStart(document.body,i);"
                      "r.setEnd(document.body,i+1);getSelection().removeAllRanges();getSelection().addRange(r);"
                      "return true;})()"));
    ASSERT_TRUE(waitFor([&] { return reports > toSelect; }));
    ASSERT_TRUE(waitFor([&] { return command("btnInsertTable")->isEnabled(); }, 5000));
    EXPECT_FALSE(command("btnInsertRow")->isEnabled());
    bool properties = false;
    onDialog = [&](QDialog* d) {
        auto* t = qobject_cast<TFrmTable*>(d);
        properties = t && !t->sizeGroup()->isVisibleTo(t) && t->borderBox()->value() == 3;
        return false;
    };
    command("btnInsertTable")->trigger();
    EXPECT_TRUE(properties);
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('table').length")).toInt(), 1);

    // Borders shown are a sheet of the page only.
    command("btnShowBodar")->trigger();
    ASSERT_TRUE(waitFor([&] { return js(QStringLiteral("document.adoptedStyleSheets.length")).toInt() == 1; }));
    ASSERT_TRUE(pane->saveDocument());
    const QString stored = QString::fromUtf8(ReadDocumentContent(db(), id));
    EXPECT_FALSE(stored.contains(QStringLiteral("dashed")));
    EXPECT_TRUE(stored.contains(QStringLiteral("valign=\"top\"")));
    EXPECT_TRUE(stored.contains(QStringLiteral("background=\"http://example.invalid/my &quot;pic&quot;.png\"")))
        << stored.toStdString();
    command("btnShowBodar")->trigger();
    ASSERT_TRUE(waitFor([&] { return js(QStringLiteral("document.adoptedStyleSheets.length")).toInt() == 0; }));

    // Outside "Edit" every table command is off and replacing is not offered.
    const int loaded = loads;
    frame->documentTabs()->setCurrentIndex(TabNormal);
    ASSERT_TRUE(waitFor([&] { return loads > loaded; }));
    EXPECT_FALSE(command("btnInsertRow")->isEnabled());
    EXPECT_FALSE(command("btnInsertTable")->isEnabled());
    EXPECT_FALSE(command("btnShowBodar")->isEnabled());
    EXPECT_FALSE(command("btnReplace")->isEnabled());
    EXPECT_TRUE(command("btnFindNext")->isEnabled());
}

// A background picture chosen from a file for a cell is stored with the document as an attachment and named in
// id form, one quoted attribute even with a space in the file name.
TEST_P(DocumentTools, CellBackgroundPictureIsStoredAsAttachment) {
    QTemporaryDir files;
    const QString picture = files.filePath(QStringLiteral("my pic.png"));
    {
        QFile f(picture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("PNGBYTES");
    }
    DocAsk().chooseFile = [&](QWidget*, const QString&, const QString&, const QString&) { return picture; };
    const QString id =
        openDocument(QStringLiteral("<table><tr><td id=\"a\">a</td><td id=\"b\">b</td></tr></table>"), TabEdit);
    caretIn(QStringLiteral("a"));
    ASSERT_TRUE(waitFor([&] { return command("btnCellProperty")->isEnabled(); }, 5000));
    onDialog = [](QDialog* d) {
        auto* c = qobject_cast<TFrmCell*>(d);
        if (!c) return false;
        for (QPushButton* b : c->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("...")) b->click();
        EXPECT_TRUE(c->pictureCheck()->isChecked());
        return true;
    };
    command("btnCellProperty")->trigger();
    EXPECT_EQ(CountAttachments(db(), id), 1);
    const QString background = js(QStringLiteral("document.getElementById('a').getAttribute('background')")).toString();
    EXPECT_TRUE(background.startsWith(QString::fromUtf16(kCidPrefix))) << background.toStdString();
    EXPECT_FALSE(js(QStringLiteral("document.getElementById('b').hasAttribute('background')")).toBool());
    ASSERT_TRUE(pane->saveDocument());
    const QString stored = QString::fromUtf8(ReadDocumentContent(db(), id));
    EXPECT_TRUE(stored.contains(QStringLiteral("background=\"") + background + u'"')) << stored.toStdString();
}

// The dialogs in German: every caption from the language file, and every control named by its caption.
TEST(DocumentToolsTexts, DialogsInGerman) {
    const QString resources = QStringLiteral(ZEL_SOURCE_DIR "/resources/language/");
    ASSERT_TRUE(ResourceManager().LoadLanguage(resources + QStringLiteral("german.lng")));
    {
        TFrmFindText find(true, false);
        EXPECT_EQ(find.windowTitle(), QStringLiteral("Text ersetzen"));
        TFrmTable table(true);
        EXPECT_EQ(table.sizeGroup()->title(), QStringLiteral("Größe"));
        TFrmCell cell;
        EXPECT_EQ(cell.noWrapCheck()->text(), QStringLiteral("Kein Zeilenumbruch"));
        TFrmSplitCell split;
        EXPECT_EQ(split.windowTitle(), QStringLiteral("Zelle teilen"));
        TFrmReplaceText confirm(QStringLiteral("<b>"));
        EXPECT_EQ(confirm.message(), QStringLiteral("Aktuellen Text durch <b> ersetzen?"));
        for (QDialog* d : std::initializer_list<QDialog*>{&find, &table, &cell, &split, &confirm}) {
            for (QAbstractButton* b : d->findChildren<QAbstractButton*>()) {
                if (b->text() != QStringLiteral("...")) {
                    EXPECT_EQ(b->accessibleName(), PlainCaption(b->text())) << d->objectName().toStdString();
                }
            }
        }
    }
    ASSERT_TRUE(ResourceManager().LoadLanguage(resources + QStringLiteral("english.lng")));
}

ZEL_INSTANTIATE_DB_TEST(DocumentTools);

} // namespace
} // namespace zel::test
