#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>

class QAction;
class QPlainTextEdit;

namespace zel {

class TDocumentPane;
struct FindRequest;
class TFrmMain;

// "&Find...", "Find &Next..." and "&Replace..." over the viewer ("Normal", find only), the editor ("Edit")
// and the source text ("Source").
class TFindCommands : public QObject {
    Q_OBJECT
public:
    TFindCommands(TFrmMain& frame, TDocumentPane* pane);

    void find();
    void findNext(); // F3: repeats the last request; replacing again only where replacing is allowed
    void replace();
    // Selects the next match of the current request; false (with the message when asked) when there is none.
    bool findNextMatch(bool showMessage);
    // The screen rectangle of the selected match.
    QRect matchRect();
    // Where the last confirmation was placed (top left, screen coordinates).
    QPoint lastConfirmationPos() const { return lastPos_; }

private:
    int target() const;
    bool replacing() const;
    QString selectedText();
    void replaceRun();
    bool replaceSelection();
    int replaceAll();
    void enableByTab(int tab);
    QAction* cmd(const char16_t* name) const;

    TFrmMain& frame_;
    TDocumentPane* pane_;
    QPoint lastPos_;
};

// Replace all in the source text: every match of r from the selection (or caret) on, as one undo step; the
// count replaced.
int ReplaceAllInSource(QPlainTextEdit* source, const FindRequest& r);

TFindCommands* AttachFindCommands(TFrmMain& frame, TDocumentPane* pane);

} // namespace zel
