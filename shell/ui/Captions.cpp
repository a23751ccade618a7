/*
 * Keeps a list of text assignments for widgets, actions, menus, tabs, tree headers and windows,
 * and carries them out later in one pass. Each registering method stores only string identifiers
 * and targets; apply() looks each string up at call time, puts the caption with its mnemonics
 * where it shows, and gives screen readers the plain form through PlainCaption. A program-wide
 * dialog font is kept here too: MainWindowFont, SetMainWindowFont and PrepareDialog all share it.
 */
#include "shell/ui/Captions.h"

#include "base/Strings.h"
#include "shell/ui/AccessibleNames.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>

namespace zel {

namespace {
// Copied from the application font on the first call only, so the application object and its font
// must exist before then.
QFont& mainFont() {
    static QFont font = QApplication::font();
    return font;
}
} // namespace

// Drops each single "&", keeps one "&" of each "&&", then trims the result: "Save && &Exit "
// becomes "Save & Exit", and a trailing lone "&" vanishes.
QString PlainCaption(const QString& caption) {
    QString s;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&') {
            if (i + 1 < caption.size() && caption[i + 1] == u'&') {
                s += u'&';
                ++i;
            }
            continue;
        }
        s += caption[i];
    }
    return s.trimmed();
}

void Captions::text(QWidget* w, int ident, const QString& prefix) {
    entries_.append({Kind::Text, w, nullptr, ident, 0, 0, prefix});
}
void Captions::field(QLabel* label, QWidget* field, int ident) {
    // The label becomes the field's buddy here, at once; its text and the field's accessible name
    // wait for apply().
    label->setBuddy(field);
    entries_.append({Kind::Field, label, field, ident, 0, 0, {}});
}
void Captions::action(QAction* a, int captionIdent, int hintIdent) {
    entries_.append({Kind::Action, a, nullptr, captionIdent, hintIdent, 0, {}});
}
void Captions::menu(QMenu* m, int captionIdent, int hintIdent) {
    entries_.append({Kind::Menu, m, nullptr, captionIdent, hintIdent, 0, {}});
}
void Captions::tab(QTabWidget* t, int index, int ident) {
    entries_.append({Kind::Tab, t, nullptr, ident, 0, index, {}});
}
void Captions::header(QTreeWidget* t, int column, int ident) {
    entries_.append({Kind::Header, t, nullptr, ident, 0, column, {}});
}
void Captions::window(QWidget* w, int ident) {
    entries_.append({Kind::Window, w, nullptr, ident, 0, 0, {}});
}

// Every call reads every string anew; entries run in the order they were added.
void Captions::apply() const {
    for (const Entry& e : entries_) {
        // An entry whose target now reads as null is skipped, not an error.
        if (!e.target) continue;
        // A prefix is put before the caption and, like the caption, is trimmed away in the
        // accessible name.
        const QString caption = e.prefix + GetString(e.ident);
        const QString plain = PlainCaption(caption);
        switch (e.kind) {
        case Kind::Text:
        case Kind::Field: {
            QWidget* w = static_cast<QWidget*>(e.target.data());
            if (auto* l = qobject_cast<QLabel*>(w))
                l->setText(caption);
            else if (auto* b = qobject_cast<QAbstractButton*>(w))
                b->setText(caption);
            else if (auto* g = qobject_cast<QGroupBox*>(w))
                g->setTitle(caption);
            else
                w->setWindowTitle(caption);
            // The field of a Field entry gets the label's name, so a reader announces the field by
            // its caption.
            SetAccessibleCaption(w, caption);
            if (e.kind == Kind::Field && e.other) SetAccessibleCaption(e.other, caption);
            break;
        }
        case Kind::Action: {
            auto* a = static_cast<QAction*>(e.target.data());
            a->setText(caption);
            a->setIconText(plain);
            // With hint identifier 0, the tooltip and status tip fall back to the plain caption.
            const QString hint = e.hint ? PlainCaption(GetString(e.hint)) : plain;
            a->setToolTip(hint);
            a->setStatusTip(hint);
            break;
        }
        case Kind::Menu: {
            auto* m = static_cast<QMenu*>(e.target.data());
            m->setTitle(caption);
            m->setAccessibleName(plain);
            if (e.hint) m->menuAction()->setStatusTip(PlainCaption(GetString(e.hint)));
            break;
        }
        case Kind::Tab: {
            auto* t = static_cast<QTabWidget*>(e.target.data());
            // Tabs not yet added are skipped, so an index past the count is harmless.
            if (e.index < t->count()) {
                t->setTabText(e.index, caption);
                t->widget(e.index)->setAccessibleName(plain);
            }
            break;
        }
        case Kind::Header: {
            auto* t = static_cast<QTreeWidget*>(e.target.data());
            // Headers have no mnemonics: the plain caption is both what shows and what is read.
            if (e.index < t->columnCount()) t->headerItem()->setText(e.index, plain);
            break;
        }
        case Kind::Window: {
            auto* w = static_cast<QWidget*>(e.target.data());
            w->setWindowTitle(caption);
            SetAccessibleCaption(w, caption);
            break;
        }
        }
    }
}

QFont MainWindowFont() {
    return mainFont();
}
void SetMainWindowFont(const QFont& font) {
    mainFont() = font;
}
void PrepareDialog(QWidget* dialog) {
    dialog->setFont(mainFont());
}

} // namespace zel
