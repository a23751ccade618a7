/*
 * Builds the knowledge tree's part of the main window and wires it to the window's commands, tabs
 * and status panels. AttachKnowledgeTree places a TTreePanel on the content page and a TFileList
 * on the file-list page, and puts a TPropertyPanel on the window's property tabs. It binds the
 * window's actions to tree commands and sort numbers through two name tables. Window signals
 * (session opened or closing, language, user settings) drive the panel, and panel signals (node
 * opened, caption changed, file list wanted, status text) drive the window. An application-wide
 * event filter adds a node-picker button to the user-settings dialog whenever that dialog is
 * shown.
 */
#include "tree/ui/TreeBinding.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QTabWidget>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

#include "base/Strings.h"
#include "editor/EditMarkup.h"
#include "platform/Database.h"
#include "shell/ui/TFrmMain.h"
#include "store/Content.h"
#include "store/Nodes.h"
#include "store/Users.h"
#include "tree/ui/TFileList.h"
#include "tree/ui/TPropertyPanel.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TfrmSelectNode.h"
#include "tree/ui/TvMain.h"

namespace zel {

namespace {

// Indexes into the window's document tabs: the node-opened handler switches to the normal view,
// and the file-list tab triggers a refill when it becomes current.
constexpr int kNormalTab = 0;
constexpr int kFileListTab = 3;

// Pairs a tree command with the object name of the window's action; names the window does not have
// are skipped when binding.
struct Binding {
    TreeCommand command;
    const char16_t* name;
};
constexpr Binding kBindings[] = {
    {TreeCommand::NewDocument, u"btnNextItem"},
    {TreeCommand::NewSubDocument, u"btnChild"},
    {TreeCommand::Rename, u"btnReNameIndex"},
    {TreeCommand::Delete, u"btnDeleteIndex"},
    {TreeCommand::MoveTo, u"btnMoveTo"},
    {TreeCommand::MoveUp, u"btnMoveUp"},
    {TreeCommand::MoveDown, u"btnMoveDown"},
    {TreeCommand::DefaultDocument, u"btnDefaultDocument"},
    {TreeCommand::Property, u"btnFolderProperty"},
    {TreeCommand::MarkRead, u"btnRead"},
    {TreeCommand::MarkUnread, u"btnNoRead"},
    {TreeCommand::ColourSign, u"btnColorsign"},
    {TreeCommand::Restore, u"btnRestoreFile"},
    {TreeCommand::EmptyBin, u"btnEmptyRecycleBin"},
    {TreeCommand::Back, u"btnBack"},
    {TreeCommand::Forward, u"btnNext"},
    {TreeCommand::DefaultPage, u"btnIndex"},
    {TreeCommand::Open, u"btnOpenAddFile"},
    {TreeCommand::SetDocumentPassword, u"btnSetDocumentPassword"},
};

struct SortBinding {
    int number;
    const char16_t* name;
};
// Each window sort action maps to the sort number the panel's bindSortAction receives, in
// ascending and descending pairs.
constexpr SortBinding kSortBindings[] = {
    {0, u"btnCaptionAscend"},      {1, u"btnCaptionDescend"},   {16, u"btnCreateDateAscend"},
    {17, u"btnCreateDateDescend"}, {4, u"btnModifyDateAscend"}, {5, u"btnModifyDateDescend"},
    {6, u"btnCustomAscend"},       {7, u"btnCustomDescend"},
};

// The user-settings dialog's default-document field takes a name path; a button in the field picks the
// node with the node chooser instead of typing it.
class UserSetNodeField : public QObject {
public:
    // Parented to the panel, so it is destroyed with the panel, and Qt then drops it from the
    // application's filter list.
    explicit UserSetNodeField(TTreePanel* panel) : QObject(panel), panel_(panel) {}
    // Returns false every time so the Show event still reaches the dialog; only an object named
    // frmUserSet is decorated.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Show && watched->objectName() == QStringLiteral("frmUserSet"))
            decorate(static_cast<QWidget*>(watched));
        return false;
    }

private:
    void decorate(QWidget* dialog) {
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("edtDefaultDocument"));
        // The dialog can be shown many times; the property marks a field that already has the
        // button, so a later Show adds no second action.
        if (!field || field->property("zelNodeChooser").toBool()) return;
        field->setProperty("zelNodeChooser", true);
        QAction* pick =
            field->addAction(dialog->style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
        pick->setObjectName(QStringLiteral("btnSelectDefaultDocument"));
        pick->setText(GetString(40539));
        pick->setToolTip(pick->text());
        // The field is the connection's context, so the handler goes away with the field. The
        // typed name is turned back into a node id so that the chooser opens on it; a cancelled
        // chooser leaves the text as it was.
        QObject::connect(pick, &QAction::triggered, field, [this, field, dialog] {
            Database* db = panel_->database();
            // With no session open the panel has no database and the button does nothing.
            if (!db) return;
            const QString current = FindNodeByName(*db, field->text());
            if (const auto choice = TfrmSelectNode::choose(*db, current, dialog))
                field->setText(GetChildName(*db, choice->id));
        });
    }
    TTreePanel* panel_;
};

// Puts w into the container's layout, creating a margin-less vertical layout on first use; a null
// container leaves w unplaced.
void place(QWidget* container, QWidget* w) {
    if (!container) return;
    if (!container->layout()) new QVBoxLayout(container);
    container->layout()->setContentsMargins(0, 0, 0, 0);
    container->layout()->addWidget(w);
}

} // namespace

// showStoredPage decides whether an opened node's stored page is rendered in the browser view; the
// banner is updated either way.
TTreePanel* AttachKnowledgeTree(TFrmMain& frame, bool showStoredPage) {
    auto* panel = new TTreePanel(frame.contentPage());
    place(frame.contentPage(), panel);
    auto* list = new TFileList(frame.fileListPage());
    place(frame.fileListPage(), list);
    panel->setFileList(list);

    // The property fields go onto the window's own property tabs: "Property" (1), "Security" (4),
    // "Memo" (6), "Mail" (7).
    QTabWidget* tabs = frame.propertyTabs();
    // The property panel is parented to the frame, not to the tree panel.
    auto* props = new TPropertyPanel(tabs->widget(1), tabs->widget(4), tabs->widget(6), tabs->widget(7), &frame);
    QObject::connect(&frame, &TFrmMain::languageChanged, props, &TPropertyPanel::applyLanguage);
    panel->setPropertyPanel(props);
    // Edited properties make "Save" available; saving stores them (the first step of every save).
    if (QAction* save = frame.command(QStringLiteral("btnSave"))) {
        // Only a true value acts: clearing the modified state leaves Save's enabled state to other
        // code.
        QObject::connect(props, &TPropertyPanel::modifiedChanged, save, [save](bool modified) {
            if (modified) save->setEnabled(true);
        });
        // Unmodified properties are not written again when Save is triggered.
        QObject::connect(save, &QAction::triggered, props, [props] {
            if (props->modified()) props->store();
        });
    }

    for (const Binding& b : kBindings)
        if (QAction* a = frame.command(QString::fromUtf16(b.name))) panel->bindAction(b.command, a);
    for (const SortBinding& b : kSortBindings)
        if (QAction* a = frame.command(QString::fromUtf16(b.name))) panel->bindSortAction(b.number, a);
    // Commands the window's table does not have go into its menus as the tree's own actions.
    if (QMenu* file = frame.menu(QStringLiteral("siFile"));
        file && !frame.command(QStringLiteral("btnSetDocumentPassword")))
        file->addAction(panel->action(TreeCommand::SetDocumentPassword));
    if (QMenu* index = frame.menu(QStringLiteral("siIndex")); index && !frame.command(QStringLiteral("btnOpenAddFile")))
        index->insertAction(index->actions().value(0), panel->action(TreeCommand::Open));
    // Enabled by the current session state here, then toggled by the session-opened and
    // session-closing handlers below.
    if (QAction* compact = frame.command(QStringLiteral("btnCompactAndRepair"))) {
        QObject::connect(compact, &QAction::triggered, panel, &TTreePanel::maintenance);
        compact->setEnabled(frame.sessionOpen());
    }

    QObject::connect(&frame, &TFrmMain::languageChanged, panel, &TTreePanel::applyLanguage);
    // openSession gives the panel its database; every handler below reads it back through
    // panel->database().
    QObject::connect(&frame, &TFrmMain::sessionOpened, panel, [panel, &frame](Database& db, const QString& name) {
        panel->openSession(&db, name);
        if (QAction* compact = frame.command(QStringLiteral("btnCompactAndRepair"))) compact->setEnabled(true);
    });
    QObject::connect(&frame, &TFrmMain::sessionClosing, panel, [panel, &frame] {
        panel->closeSession();
        if (QAction* compact = frame.command(QStringLiteral("btnCompactAndRepair"))) compact->setEnabled(false);
    });

    // An opened node shows its stored page, read-only, in the "Normal" view.
    QObject::connect(
        panel, &TTreePanel::nodeOpened, &frame, [panel, &frame, showStoredPage](const QString& id, const QString& url) {
            Database* db = panel->database();
            // Ids that are not positive numbers (root "0", bin "-1", non-numeric text, which
            // toLongLong reads as 0) render nothing.
            if (!db || id.toLongLong() <= 0) return;
            if (!showStoredPage) return;
            QString status;
            bool damaged = false;
            const QByteArray stored = ReadDocumentContent(*db, id, &status, &damaged);
            // The stored bytes are rewritten before rendering, but the size shown in the status
            // bar is that of the stored bytes.
            const QByteArray html = OpenSelfClosedElements(stored);
            // Relative references resolve through the link scheme once it is registered.
            const bool linkScheme = !QWebEngineUrlScheme::schemeByName(QByteArrayLiteral("link")).name().isEmpty();
            frame.viewBrowser()->setHtml(QString::fromUtf8(html), linkScheme ? QUrl(url) : QUrl());
            // The page is loaded either way; with the file list in front neither the tab nor
            // status panel 2 changes.
            if (frame.documentTabs()->currentIndex() == kFileListTab) return; // the list stays in front
            frame.documentTabs()->setCurrentIndex(kNormalTab);
            const qint64 size = stored.size();
            // An empty status clears panel 2; otherwise the message is given as a function that
            // yields the damaged-document text or a size text built from the byte count.
            if (status.isEmpty())
                frame.statusPanel(2)->clear();
            else
                frame.statusPanel(2)->setMessage(
                    [size, damaged] { return damaged ? GetString(41420) : DocumentSizeText(size); });
        });
    // The banner names the opened node and follows its renames and moves.
    QObject::connect(panel, &TTreePanel::nodeOpened, &frame, [panel, &frame](const QString& id, const QString&) {
        // The caption comes from the loaded tree item, so a node not present in the tree leaves
        // the banner unchanged.
        if (QTreeWidgetItem* item = panel->tree()->findItem(id)) frame.setCurrentNode(id, item->text(0));
    });
    QObject::connect(panel, &TTreePanel::currentCaptionChanged, &frame, &TFrmMain::setCurrentNode);
    QObject::connect(panel, &TTreePanel::fileListWanted, &frame,
                     [&frame](const QString&) { frame.documentTabs()->setCurrentIndex(kFileListTab); });
    // currentChanged fires only when the tab actually changes, so a fileListWanted request while
    // the list is already in front does not refill it; an empty current id also skips the fill.
    QObject::connect(frame.documentTabs(), &QTabWidget::currentChanged, panel, [panel, list](int tab) {
        if (tab == kFileListTab && !panel->currentId().isEmpty()) list->fill(panel->currentId());
    });
    // A sort order chosen in the user settings applies at once.
    QObject::connect(&frame, &TFrmMain::userSettingsChanged, panel, [panel] {
        // Re-sorts only with a session open and only when the user's order differs from the
        // tree's.
        if (panel->database() && panel->tree()->sortNumber() != CurrentUser().sortOrder)
            panel->sortBy(CurrentUser().sortOrder);
    });
    // Panel 3 is shared by the list's attachment count and the panel's status text; whichever
    // arrives last is shown.
    QObject::connect(list, &TFileList::countShown, &frame,
                     [&frame](qint64 n) { frame.statusPanel(3)->setMessage([n] { return AttachmentCountText(n); }); });
    QObject::connect(panel, &TTreePanel::statusText, &frame,
                     [&frame](const QString& t) { frame.statusPanel(3)->setText(t); });
    // Installed on qApp, the filter sees events of every object in the program, which is how it
    // catches the settings dialog.
    qApp->installEventFilter(new UserSetNodeField(panel));
    return panel;
}

} // namespace zel
