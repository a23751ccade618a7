/*
 * Provides the find, find-next and replace commands of the main window over the three document
 * tabs. The viewer ("Normal") and editor pages are searched through the page script, and the
 * source tab is searched in its plain text widget. All search state lives in the shared
 * CurrentFind() request: find() and replace() fill it from the dialog, and findNext() reuses it.
 * replaceRun() loops over the matches, placing the replace dialog next to each one until the user
 * cancels or chooses All, or no match is left. The actions are enabled by the current tab, both at
 * start and on each tab change or opened session.
 */
#include "editor/ui/TFindCommands.h"

#include <QAction>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "base/Strings.h"
#include "editor/DocumentState.h"
#include "editor/FindReplace.h"
#include "editor/ui/TDocumentPane.h"
#include "editor/ui/TFrmFindText.h"
#include "shell/ui/TFrmMain.h"

namespace zel {

namespace {

// Builds the compact JSON object that the page script receives as the argument of zel.find and
// zel.replaceAll; start asks the script to search from the beginning of the scope.
QString Options(const FindRequest& r, bool start) {
    QJsonObject o{{QStringLiteral("text"), r.text},         {QStringLiteral("caseSensitive"), r.caseSensitive},
                  {QStringLiteral("word"), r.wholeWord},    {QStringLiteral("up"), r.up},
                  {QStringLiteral("first"), r.firstSearch}, {QStringLiteral("start"), start}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Turns a string into a quoted, escaped script literal: it serializes {"v":s}, then cuts the five
// leading characters {"v": and the closing brace, so a"b becomes "a\"b".
QString Literal(const QString& s) {
    const QByteArray a = QJsonDocument(QJsonObject{{QStringLiteral("v"), s}}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(5, a.size() - 6));
}

} // namespace

// The frame is the QObject parent, so the commands are deleted with the window.
TFindCommands::TFindCommands(TFrmMain& frame, TDocumentPane* pane) : QObject(&frame), frame_(frame), pane_(pane) {
    auto on = [this](const char16_t* name, auto handler) {
        if (QAction* a = cmd(name)) {
            connect(a, &QAction::triggered, this, handler);
            // The window holds the action too: in "Normal" the menu with it is hidden, and a shortcut of an
            // action that sits only in hidden menus never fires.
            frame_.addAction(a);
        }
    };
    on(u"btnFind", [this] { find(); });
    on(u"btnFindNext", [this] { findNext(); });
    on(u"btnReplace", [this] { replace(); });
    connect(frame_.documentTabs(), &QTabWidget::currentChanged, this, &TFindCommands::enableByTab);
    connect(&frame_, &TFrmMain::sessionOpened, this,
            [this](Database&, const QString&) { enableByTab(frame_.documentTabs()->currentIndex()); });
    enableByTab(frame_.documentTabs()->currentIndex());
}

QAction* TFindCommands::cmd(const char16_t* name) const {
    return frame_.command(QString::fromUtf16(name));
}

// Find works in all three tabs, but replace works only in the editable ones, the same set that
// replacing() checks.
void TFindCommands::enableByTab(int tab) {
    const bool viewing = tab == TabNormal || tab == TabEdit || tab == TabSource;
    if (QAction* a = cmd(u"btnFind")) a->setEnabled(viewing);
    if (QAction* a = cmd(u"btnFindNext")) a->setEnabled(viewing);
    if (QAction* a = cmd(u"btnReplace")) a->setEnabled(tab == TabEdit || tab == TabSource);
}

// Read again on each call, so every step of a replace loop acts on the tab shown at that moment.
int TFindCommands::target() const {
    return frame_.documentTabs()->currentIndex();
}

bool TFindCommands::replacing() const {
    return target() == TabEdit || target() == TabSource;
}

QString TFindCommands::selectedText() {
    const int tab = target();
    if (tab == TabSource) return pane_->source()->textCursor().selectedText();
    QWebEngineView* view = tab == TabNormal ? pane_->viewer() : pane_->editor();
    return pane_->run(view->page(), QStringLiteral("zel.selectedText()")).toString();
}

void TFindCommands::find() {
    const int tab = target();
    if (tab != TabNormal && tab != TabEdit && tab != TabSource) return;
    TFrmFindText dialog(false, tab == TabSource, &frame_);
    dialog.setSearchText(selectedText());
    if (!DocAsk().exec(&dialog)) return;
    CurrentFind() = dialog.request();
    findNextMatch(true);
}

void TFindCommands::replace() {
    if (!replacing()) return;
    TFrmFindText dialog(true, target() == TabSource, &frame_);
    dialog.setSearchText(selectedText());
    if (!DocAsk().exec(&dialog)) return;
    CurrentFind() = dialog.request();
    replaceRun();
}

// Empty text means no search has been made yet. A request stored with replaceMark goes back into
// the replace loop when the tab is editable; otherwise it is a plain search.
void TFindCommands::findNext() {
    const FindRequest& r = CurrentFind();
    if (r.text.isEmpty()) return;
    if (r.replaceMark && replacing())
        replaceRun();
    else
        findNextMatch(true);
}

// entireScope starts the search at the top of the text. Both that flag and firstSearch are cleared
// after any attempt, found or not, so later calls go on from the selection.
bool TFindCommands::findNextMatch(bool showMessage) {
    FindRequest& r = CurrentFind();
    const int tab = target();
    if (r.text.isEmpty() || (tab != TabNormal && tab != TabEdit && tab != TabSource)) return false;
    const bool start = r.entireScope;
    bool found = false;
    if (tab == TabSource) {
        QPlainTextEdit* s = pane_->source();
        QTextCursor c = s->textCursor();
        const QString text = s->toPlainText();
        qsizetype from = start ? 0 : c.selectionEnd();
        // On a first search, a selection that already equals the text counts as the first match.
        // For example, with "foo" selected at 10..13, the search starts at 10 and keeps that match
        // instead of skipping to the next one.
        if (!start && r.firstSearch && c.hasSelection() &&
            c.selectedText().compare(r.text, r.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0)
            from = c.selectionStart();
        const TextMatch m = FindNextMatch(text, r.text, from, r.caseSensitive, false, false);
        if (m.start >= 0) {
            c.setPosition(int(m.start));
            c.setPosition(int(m.start + m.length), QTextCursor::KeepAnchor);
            s->setTextCursor(c);
            s->ensureCursorVisible();
            found = true;
        }
        // The source text says so whenever nothing is found.
        showMessage = true;
    } else {
        QWebEngineView* view = tab == TabNormal ? pane_->viewer() : pane_->editor();
        const QVariant v = pane_->run(view->page(), QStringLiteral("zel.find(%1)").arg(Options(r, start)));
        // The script's answer is a match only when it is a map holding "start".
        found = v.isValid() && !v.isNull() && v.toMap().contains(QStringLiteral("start"));
    }
    r.entireScope = false;
    r.firstSearch = false;
    if (!found && showMessage) DocAsk().inform(&frame_, GetString(40584));
    return found;
}

// Gives the current match in screen coordinates, for placing the replace dialog. In the source
// tab, the rect spans the cursor rects of both selection ends; normalized() covers either order of
// those ends.
QRect TFindCommands::matchRect() {
    if (target() == TabSource) {
        QPlainTextEdit* s = pane_->source();
        QTextCursor start = s->textCursor();
        start.setPosition(s->textCursor().selectionStart());
        const QRect a = s->cursorRect(start);
        const QRect b = s->cursorRect();
        return QRect(s->viewport()->mapToGlobal(a.topLeft()), s->viewport()->mapToGlobal(b.bottomRight())).normalized();
    }
    QWebEngineView* view = target() == TabNormal ? pane_->viewer() : pane_->editor();
    const QVariantMap m = pane_
                              ->run(view->page(), QStringLiteral("(function(){var s=getSelection();"
                                                                 "if(!s.rangeCount)return null;"
                                                                 "var r=s.getRangeAt(0).getBoundingClientRect();"
                                                                 "return {x:r.left,y:r.top,w:r.width,h:r.height};})()"))
                              .toMap();
    // getBoundingClientRect gives page pixels, so they are scaled by the view's zoom. With no
    // selection, the map is empty and the rect has zero size at the view's origin.
    const double zoom = view->zoomFactor();
    const QRect local(
        qRound(m.value(QStringLiteral("x")).toDouble() * zoom), qRound(m.value(QStringLiteral("y")).toDouble() * zoom),
        qRound(m.value(QStringLiteral("w")).toDouble() * zoom), qRound(m.value(QStringLiteral("h")).toDouble() * zoom));
    return QRect(view->mapToGlobal(local.topLeft()), local.size());
}

void TFindCommands::replaceRun() {
    if (!replacing()) return;
    if (!findNextMatch(true)) return;
    for (;;) {
        TFrmReplaceText dialog(CurrentFind().replacement, &frame_);
        dialog.adjustSize();
        // Next to the match, above it when the match is low in the window, always inside the screen.
        const QRect match = matchRect();
        const QRect client(frame_.mapToGlobal(QPoint(0, 0)), frame_.size());
        const QSize size = dialog.size();
        int left, top;
        // A dialog wider than the window is centred over it. Otherwise it is aligned with the
        // match but kept inside the window's right edge. For example, with the window at 0..999, a
        // dialog 300 wide and a match at 900, left = min(900, 699) = 699.
        if (size.width() >= client.width())
            left = client.left() - (size.width() - client.width()) / 2;
        else
            left = std::min(match.left(), client.right() - size.width());
        // A match below two thirds of the window puts the dialog 15 px above it; otherwise the
        // dialog goes 4 px below. With top 0 and height 900, the threshold is 600.
        if (match.bottom() > client.top() + client.height() * 2 / 3)
            top = match.top() - size.height() - 15;
        else
            top = match.bottom() + 4;
        if (QScreen* screen = frame_.screen()) {
            const QRect avail = screen->availableGeometry();
            // std::max keeps the upper bound no lower than the lower one when the dialog is larger
            // than the screen, as std::clamp requires.
            left = std::clamp(left, avail.left(), std::max(avail.left(), avail.right() - size.width()));
            top = std::clamp(top, avail.top(), std::max(avail.top(), avail.bottom() - size.height()));
        }
        lastPos_ = QPoint(left, top);
        dialog.move(lastPos_);
        DocAsk().exec(&dialog);
        // Yes and No both move to the next match, and the loop ends when findNextMatch finds none;
        // that call has already shown the message.
        switch (dialog.answer()) {
        case TFrmReplaceText::Yes:
            replaceSelection();
            if (!findNextMatch(true)) return;
            break;
        case TFrmReplaceText::No:
            if (!findNextMatch(true)) return;
            break;
        case TFrmReplaceText::All:
            replaceAll();
            return;
        case TFrmReplaceText::Cancel:
            return;
        }
    }
}

// Only the source and edit tabs are changed; the document is marked modified only when a
// replacement was made.
bool TFindCommands::replaceSelection() {
    const QString text = CurrentFind().replacement;
    bool done = false;
    if (target() == TabSource) {
        QPlainTextEdit* s = pane_->source();
        QTextCursor c = s->textCursor();
        if (!c.hasSelection()) return false;
        const int start = c.selectionStart();
        c.insertText(text);
        // The new text stays selected, so the next search goes on after it (before it, searching up).
        c.setPosition(start);
        c.setPosition(start + int(text.size()), QTextCursor::KeepAnchor);
        s->setTextCursor(c);
        done = true;
    } else if (target() == TabEdit) {
        done =
            pane_->run(pane_->editor()->page(), QStringLiteral("zel.replaceSelection(%1)").arg(Literal(text))).toBool();
    }
    if (done) pane_->markModified(true);
    return done;
}

// In the source tab, the "not found" message is shown even when nothing was replaced.
int TFindCommands::replaceAll() {
    FindRequest& r = CurrentFind();
    int count = 0;
    if (target() == TabSource) {
        count = ReplaceAllInSource(pane_->source(), r);
        if (count) pane_->markModified(true);
        // Its last search finds nothing more, and says so.
        DocAsk().inform(&frame_, GetString(40584));
        return count;
    }
    if (target() != TabEdit) return 0;
    // firstSearch makes the script count the selected match, and start false runs it from the
    // selection on rather than from the top.
    FindRequest all = r;
    all.firstSearch = true;
    count = pane_
                ->run(pane_->editor()->page(),
                      QStringLiteral("zel.replaceAll(%1, %2)").arg(Options(all, false), Literal(r.replacement)))
                .toInt();
    if (count) pane_->markModified(true);
    return count;
}

// Works last to first, so each replacement leaves the offsets of earlier matches unchanged. The
// loop stops at the first match before from. For example, with matches at 5, 20 and 40 and from =
// 20, it replaces 40, then 20, and returns 2.
int ReplaceAllInSource(QPlainTextEdit* source, const FindRequest& r) {
    // Every match from the selected one on, collected first and replaced last to first in one undo step.
    const QTextCursor c = source->textCursor();
    const qsizetype from = c.hasSelection() ? c.selectionStart() : c.position();
    const QList<TextMatch> all = FindAllMatches(source->toPlainText(), r.text, r.caseSensitive, false);
    int count = 0;
    QTextCursor edit(source->document());
    edit.beginEditBlock();
    for (qsizetype i = all.size() - 1; i >= 0 && all[i].start >= from; --i) {
        edit.setPosition(int(all[i].start));
        edit.setPosition(int(all[i].start + all[i].length), QTextCursor::KeepAnchor);
        edit.insertText(r.replacement);
        ++count;
    }
    edit.endEditBlock();
    return count;
}

// The result is owned by the frame through its QObject parent.
TFindCommands* AttachFindCommands(TFrmMain& frame, TDocumentPane* pane) {
    return new TFindCommands(frame, pane);
}

} // namespace zel
