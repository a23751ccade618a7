/*
 * Builds the document pane in the main frame and wires it to the tree panel, the session signals,
 * the document settings panel and the toolbar commands. Session open hands the database to the
 * pane and the settings panel, and session close takes it back from both. Actions that only make
 * sense on the Edit tab follow the current tab. The tree and the frame both call the pane's
 * leaveDocument before the document changes, the program closes or the session is replaced. The
 * accessories panel is attached here too.
 */
#include "editor/ui/DocumentBinding.h"

#include <QAction>
#include <QTabWidget>

#include "editor/ui/TAccessoryPanel.h"
#include "editor/ui/TDocumentPane.h"
#include "editor/ui/TDocumentSettingsPanel.h"
#include "shell/ui/TFrmMain.h"
#include "tree/ui/TTreePanel.h"

namespace zel {

TDocumentPane* AttachDocuments(TFrmMain& frame, TTreePanel& tree) {
    auto* pane =
        new TDocumentPane(frame.documentTabs(), frame.viewBrowser(), frame.editPage(), frame.sourcePage(), &frame);
    pane->setStatusPanels(frame.statusPanel(0), frame.statusPanel(1));
    pane->setSaveAction(frame.command(QStringLiteral("btnSave")));
    if (QAction* editModal = frame.command(QStringLiteral("btnEditModal"))) {
        pane->setEditMode(editModal->isChecked());
        QObject::connect(editModal, &QAction::toggled, pane, [pane](bool on) { pane->setEditMode(on); });
    }
    // The opener and several handlers below capture the tree by reference, so the tree has to
    // outlive the pane.
    pane->setNodeOpener([&tree](const QString& id, const QString& url) { return tree.openNode(id, url); });
    // The tree calls this before it leaves the current node. leaveDocument's result decides
    // whether the tree may go on.
    tree.setLeaveGuard([pane] { return pane->leaveDocument(true); });

    // The tree opens the user's default document from its own session handler, which may run before
    // this one: show whatever it opened once the pane has the connection.
    QObject::connect(&frame, &TFrmMain::sessionOpened, pane, [pane, &tree](Database& db, const QString&) {
        pane->setDatabase(&db);
        // The document is reopened only when the tree holds a real node (id above 0) that the pane
        // already names but has not loaded yet. That is the case when the tree opened the node
        // before the pane had a database.
        if (tree.currentId().toLongLong() > 0 && pane->state().nodeId == tree.currentId() &&
            pane->state().url.isEmpty())
            pane->openNode(tree.currentId(), tree.currentUrl());
    });
    QObject::connect(&frame, &TFrmMain::sessionClosing, pane, [pane] {
        // The pane leaves the document while it still has the database, then shows node "0" and
        // only after that drops the connection.
        pane->leaveDocument(true);
        pane->openNode(QStringLiteral("0"), {});
        pane->setDatabase(nullptr);
    });
    QObject::connect(&tree, &TTreePanel::nodeOpened, pane,
                     [pane](const QString& id, const QString& url) { pane->openNode(id, url); });
    QObject::connect(&tree, &TTreePanel::editRequested, pane, [pane, &tree](const QString& id) {
        // An edit request for any node other than the tree's current one is ignored. The current
        // node is reopened with the extra flag set.
        if (id == tree.currentId()) pane->openNode(id, tree.currentUrl(), true);
    });
    // The "Background" (3) and "Margin" (5) property tabs hold the document settings, live in "Edit" only.
    auto* settings = new TDocumentSettingsPanel(frame.propertyTabs()->widget(3), frame.propertyTabs()->widget(5), pane);
    QObject::connect(pane, &TDocumentPane::settingsRead, settings, &TDocumentSettingsPanel::fill);
    QObject::connect(&frame, &TFrmMain::languageChanged, settings, &TDocumentSettingsPanel::applyLanguage);
    QObject::connect(settings, &TDocumentSettingsPanel::changed, pane, &TDocumentPane::applySettings);
    QObject::connect(frame.documentTabs(), &QTabWidget::currentChanged, settings,
                     [settings](int tab) { settings->setEnabled(tab == TabEdit); });
    QObject::connect(&frame, &TFrmMain::sessionOpened, settings,
                     [settings](Database& db, const QString&) { settings->setDatabase(&db); });
    QObject::connect(&frame, &TFrmMain::sessionClosing, settings, [settings] { settings->setDatabase(nullptr); });
    if (QAction* property = frame.command(QStringLiteral("btnDocProperty"))) {
        QObject::connect(property, &QAction::triggered, pane, [pane] { pane->documentProperty(); });
        // The signal fires only when the tab changes, so the starting state is set here from the
        // current tab. The same pattern is used for the commands below.
        property->setEnabled(frame.documentTabs()->currentIndex() == TabEdit);
        QObject::connect(frame.documentTabs(), &QTabWidget::currentChanged, property,
                         [property](int tab) { property->setEnabled(tab == TabEdit); });
    }
    if (QAction* all = frame.command(QStringLiteral("btnDownAll"))) {
        QObject::connect(all, &QAction::triggered, pane, [pane] { pane->downloadAllPictures(); });
        all->setEnabled(frame.documentTabs()->currentIndex() == TabEdit);
        QObject::connect(frame.documentTabs(), &QTabWidget::currentChanged, all,
                         [all](int tab) { all->setEnabled(tab == TabEdit); });
    }
    if (QAction* ext = frame.command(QStringLiteral("btnExtendEditor"))) {
        QObject::connect(ext, &QAction::triggered, pane, [pane] { pane->externalEdit(); });
        // Enabled while a document shows in one of its views: there is a page to hand to the editor.
        const auto update = [ext, pane, &frame] {
            const int tab = frame.documentTabs()->currentIndex();
            // Needs a real node id and one of the Normal, Edit or Source tabs. Any other tab, or
            // node "0", disables the command.
            ext->setEnabled(pane->state().nodeId.toLongLong() > 0 &&
                            (tab == TabNormal || tab == TabEdit || tab == TabSource));
        };
        // Runs once now, then again on every event that can change either the node or the tab.
        update();
        QObject::connect(pane, &TDocumentPane::documentLoaded, ext, update);
        QObject::connect(&tree, &TTreePanel::nodeOpened, ext, update);
        QObject::connect(frame.documentTabs(), &QTabWidget::currentChanged, ext, update);
        QObject::connect(&frame, &TFrmMain::sessionClosing, ext, update); // after the pane let go
    }
    AttachAccessories(frame, tree);
    // Closing the main window waits on the same leave prompt as the tree.
    frame.addCloseGuard([pane] { return pane->leaveDocument(true); });
    // Before a login replaces the session the prompt has Cancel, which keeps the session.
    frame.addSessionGuard([pane] { return pane->leaveDocument(true, true); });
    return pane;
}

} // namespace zel
