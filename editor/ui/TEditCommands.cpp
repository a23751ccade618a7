/*
 * Connects the main frame's edit, format, zoom and print actions to the document pane. Each
 * command is routed by the current document tab to the source text edit, the viewer page or the
 * editor page, and most page edits are calls into a script object zel inside the page. The script
 * reports command states as JSON through a StateReporter registered on each page's web channel.
 * applyStates turns those reports into enabled and checked states of the actions and of the font,
 * size and style boxes, with updating_ keeping its own box changes from being sent back as
 * commands. enableByTab sets a coarse state whenever the tab or source changes. The font, picture,
 * anchor and print dialogs read the current state, show the dialog, write the result and mark the
 * pane modified when the script reports a change.
 */
#include "editor/ui/TEditCommands.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QEventLoop>
#include <QFontComboBox>
#include <QFontDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMimeData>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include "base/Strings.h"
#include "editor/DocumentSettings.h"
#include "editor/DocumentState.h"
#include "editor/EditMarkup.h"
#include "editor/ui/TDocumentPane.h"
#include "editor/ui/TFindCommands.h"
#include "editor/ui/TFrmBookmark.h"
#include "editor/ui/TFrmImageProperty.h"
#include "editor/ui/TTableCommands.h"
#include "exchange/ClipboardHtml.h"
#include "exchange/PageResources.h"
#include "shell/ui/TFrmMain.h"
#include "store/Content.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TvMain.h"

namespace zel {

namespace {

// The project's home page ("Software Homepage").
constexpr const char* kHomePage = "https://zel.sourceforge.io/";

// What the editing script reports to: one object per page on that page's channel.
class StateReporter : public QObject {
    Q_OBJECT
public:
    // The reporter is parented to its owner, so it lives as long as the commands object; editor_
    // tells applyStates which page a report came from.
    StateReporter(TEditCommands* owner, bool editor) : QObject(owner), owner_(owner), editor_(editor) {}
public slots:
    // Invoked by the page script over the web channel with the states as a JSON text.
    void states(const QString& json) { owner_->applyStates(json, editor_); }

private:
    TEditCommands* owner_;
    bool editor_;
};

// tag is matched against each frame action's data(). engine is the command name passed to
// zel.exec, and action is a native page action used instead whenever it is not NoWebAction.
struct TagCommand {
    int tag;
    const char* engine;
    QWebEnginePage::WebAction action; // NoWebAction: run the engine command
};
// Tags 1 to 7 are also handled by the source-tab switch in dispatch; only Cut, Copy, Paste and
// SelectAll have native page actions.
const TagCommand kTags[] = {
    {1, "Cut", QWebEnginePage::Cut},
    {2, "Copy", QWebEnginePage::Copy},
    {3, "Paste", QWebEnginePage::Paste},
    {4, "Delete", QWebEnginePage::NoWebAction},
    {5, "SelectAll", QWebEnginePage::SelectAll},
    {6, "Undo", QWebEnginePage::NoWebAction},
    {7, "Redo", QWebEnginePage::NoWebAction},
    {12, "Bold", QWebEnginePage::NoWebAction},
    {13, "Italic", QWebEnginePage::NoWebAction},
    {14, "Underline", QWebEnginePage::NoWebAction},
    {15, "JustifyLeft", QWebEnginePage::NoWebAction},
    {16, "JustifyCenter", QWebEnginePage::NoWebAction},
    {17, "JustifyRight", QWebEnginePage::NoWebAction},
    {26, "Indent", QWebEnginePage::NoWebAction},
    {27, "Outdent", QWebEnginePage::NoWebAction},
    {36, "RemoveFormat", QWebEnginePage::NoWebAction},
    {56, "InsertOrderedList", QWebEnginePage::NoWebAction},
    {57, "InsertUnorderedList", QWebEnginePage::NoWebAction},
};

// A string as a script literal.
QString jsString(const QString& s) {
    // Wrapping the text in a one-element JSON array and cutting off the brackets leaves a quoted
    // and escaped JSON string, which is a valid script literal: a"b becomes ["a\"b"] and then
    // "a\"b".
    const QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

// Block formats of the "Style" box: shown name and the engine's tag.
// Block formats of the "Style" box by text ident (40485 on) and the engine's tag.
const char* const kBlocks[] = {"p", "pre", "address", "h1", "h2", "h3", "h4", "h5", "h6", "div"};

} // namespace

TEditCommands::TEditCommands(TFrmMain& frame, TDocumentPane* pane, TTreePanel* tree)
    : QObject(&frame), frame_(frame), pane_(pane), tree_(tree) {
    // The reporters go on the channels before any page loads: the script looks them up at load.
    pane_->editor()->page()->webChannel()->registerObject(QStringLiteral("commands"), new StateReporter(this, true));
    pane_->viewer()->page()->webChannel()->registerObject(QStringLiteral("commands"), new StateReporter(this, false));

    // Every frame action whose data equals a table tag is connected, except those whose names
    // start with btnCaption or equal btnRemoveSkin.
    for (const TagCommand& t : kTags) {
        for (QAction* a : frame_.commands()) {
            if (a->data().toInt() != t.tag || a->objectName().startsWith(QLatin1String("btnCaption"))) continue;
            if (a->objectName() == QLatin1String("btnRemoveSkin")) continue;
            connect(a, &QAction::triggered, this, [this, tag = t.tag] { dispatch(tag); });
        }
    }
    // Actions the frame does not have are skipped without error.
    auto on = [this](const char16_t* name, auto handler) {
        if (QAction* a = cmd(name)) connect(a, &QAction::triggered, this, handler);
    };
    on(u"btnDateAndTime", [this] { insertDateTime(); });
    on(u"btnLine", [this] { insertLine(); });
    on(u"btnGrowFont1Pt", [this] { growFont(1); });
    on(u"btnShinkFont1Pt", [this] { growFont(-1); });
    on(u"btnSetCaption", [this] { setToCaption(); });
    on(u"btnFont", [this] { fontDialog(); });
    on(u"btnFontColor", [this] { colour(false); });
    on(u"btnHightlight", [this] { colour(true); });
    on(u"btnPicture", [this] { picture(); });
    on(u"btnImageProperty", [this] { picture(); });
    on(u"btnBookMark", [this] { anchor(false); });
    on(u"btnInsertAnchor", [this] { anchor(true); });
    on(u"btnPrint", [this] { print(0); });
    on(u"btnPrintPreview", [this] { print(1); });
    on(u"btnPrintSetup", [this] { print(2); });
    on(u"btnIndexHtm", [] { DocAsk().openExternal(QUrl(QString::fromLatin1(kHomePage))); });
    // The position in this list is the tag that zoomFactor turns into a level.
    const char16_t* zooms[] = {u"btnMost", u"btnbiggish", u"btnmiddling", u"btnLess", u"btnleast"};
    for (int tag = 0; tag < 5; ++tag) {
        on(zooms[tag], [this, tag] { zoom(tag); });
        // Zoom, home page and page setup are enabled here once, because enableByTab never changes
        // them.
        if (QAction* a = cmd(zooms[tag])) a->setEnabled(true);
    }
    if (QAction* a = cmd(u"btnIndexHtm")) a->setEnabled(true);
    if (QAction* a = cmd(u"btnPrintSetup")) a->setEnabled(true);

    // "Grow/Sink Font Space" have no menu entries of their own: they live on the format bar.
    auto* growSpace = new QAction(GetString(40477), this);
    growSpace->setObjectName(QStringLiteral("btnGrowFontSpace"));
    auto* sinkSpace = new QAction(GetString(40478), this);
    sinkSpace->setObjectName(QStringLiteral("btnShinkFontSpace"));
    connect(growSpace, &QAction::triggered, this, [this] { fontSpace(1); });
    connect(sinkSpace, &QAction::triggered, this, [this] { fontSpace(-1); });
    // Registering the new actions with the frame's captions lets them be relabelled on a language
    // change like the rest.
    frame_.captions().action(growSpace, 40477);
    frame_.captions().action(sinkSpace, 40478);
    if (QMenu* m = frame_.menu(QStringLiteral("siFormat"))) m->addActions({growSpace, sinkSpace});
    frame_.toolBar(1)->addActions({growSpace, sinkSpace});

    // The boxes must exist before onTabChanged runs below, because enableByTab and applyStates use
    // them without a null check.
    buildBoxes();
    buildColourMenus();
    buildContextMenus();

    // The bookmark page (the frame's) opens nodes through the tree and follows the node opened last.
    if (tree_) {
        connect(&frame_, &TFrmMain::openNodeRequested, this,
                [this](const QString& url, const QString& id) { tree_->openNode(id, url); });
    }
    // sessionOpen_ gates applyStates, so reports that arrive with no session open change nothing.
    connect(&frame_, &TFrmMain::sessionOpened, this, [this](Database&, const QString&) { sessionOpen_ = true; });
    connect(&frame_, &TFrmMain::sessionClosing, this, [this] { sessionOpen_ = false; });
    connect(pane_, &TDocumentPane::documentLoaded, this, [this](bool) { fillStatus(); });
    connect(frame_.documentTabs(), &QTabWidget::currentChanged, this, &TEditCommands::onTabChanged);
    // Editing the source or moving its cursor repeats the source-tab enabling, but only while the
    // source tab is in front.
    connect(pane_->source(), &QPlainTextEdit::textChanged, this, [this] { enableByTab(TabSource); });
    connect(pane_->source(), &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (frame_.documentTabs()->currentIndex() == TabSource) enableByTab(TabSource);
    });
    connect(&frame_, &TFrmMain::languageChanged, this, [this] {
        // Only the item texts are relabelled; the tags stored as item data stay, so style matching
        // in applyStates is unaffected.
        for (int i = 0; i < 10; ++i)
            styleBox_->setItemText(i, GetString(40485 + i));
    });
    // Sets the initial enabled state for whichever tab is in front at construction.
    onTabChanged(frame_.documentTabs()->currentIndex());
}

TEditCommands::~TEditCommands() = default;

// Looks up a frame action by object name; the result may be null, and every caller checks it.
QAction* TEditCommands::cmd(const char16_t* name) const {
    return frame_.command(QString::fromUtf16(name));
}

QComboBox* TEditCommands::fontBox() const {
    return fontBox_;
}

QWebEnginePage* TEditCommands::activePage() const {
    // Only the Normal tab uses the viewer; every other tab, including Source, maps to the editor
    // page.
    return frame_.documentTabs()->currentIndex() == TabNormal ? pane_->viewer()->page() : pane_->editor()->page();
}

QVariant TEditCommands::js(const QString& script) {
    return pane_->run(activePage(), script);
}

// A page outside design mode is treated as read-only by dispatch, picture, anchor and the editor
// menu.
bool TEditCommands::designOn(QWebEnginePage* page) {
    return pane_->run(page, QStringLiteral("document.designMode === 'on'")).toBool();
}

void TEditCommands::dispatch(int tag) {
    const int tab = frame_.documentTabs()->currentIndex();
    // Copy (2) and Select All (5) leave the document as it is, so only the other tags mark it
    // modified.
    const bool marks = tag != 2 && tag != 5;
    // In the source tab, tags other than 1 to 7 return before anything is marked modified.
    if (tab == TabSource) {
        QPlainTextEdit* s = pane_->source();
        switch (tag) {
        case 1:
            s->cut();
            break;
        case 2:
            s->copy();
            break;
        case 3:
            s->paste();
            break;
        case 4:
            s->textCursor().removeSelectedText();
            break;
        case 5:
            s->selectAll();
            break;
        case 6:
            s->undo();
            break;
        case 7:
            s->redo();
            break;
        default:
            return;
        }
        if (marks) pane_->markModified(true);
        return;
    }
    // Any other tab, such as the child list, ignores these commands.
    if (tab != TabNormal && tab != TabEdit) return;
    const TagCommand* t = nullptr;
    for (const TagCommand& c : kTags)
        if (c.tag == tag) t = &c;
    if (!t) return;
    QWebEnginePage* page = activePage();
    // A document that is not being edited only copies and selects.
    if (!designOn(page)) {
        // Copy and Select All still work in a read-only page; every other command is dropped
        // there.
        if (t->action == QWebEnginePage::Copy || t->action == QWebEnginePage::SelectAll) page->triggerAction(t->action);
        return;
    }
    // HTML from a browser goes through the reader: its fragment with references made absolute.
    if (tag == 3 && pasteClipboardHtml(page)) return;
    if (t->action != QWebEnginePage::NoWebAction)
        page->triggerAction(t->action);
    else
        pane_->run(page, QStringLiteral("zel.exec(%1)").arg(jsString(QString::fromLatin1(t->engine))));
    if (marks) pane_->markModified(true);
}

// Returns false when the clipboard holds no HTML, and otherwise whatever pasteOutsideHtml returns;
// on false, dispatch falls back to the native paste. The source address is read from either of the
// two browser clipboard formats.
bool TEditCommands::pasteClipboardHtml(QWebEnginePage* page) {
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    static const QString kHtml = QStringLiteral("text/html");
    if (!mime || !mime->hasFormat(kHtml)) return false;
    const QString source = ReadSourceAddress(mime->data(QStringLiteral("text/x-moz-url-priv")),
                                             mime->data(QStringLiteral("chromium/x-source-url")));
    return pane_->pasteOutsideHtml(page, DecodeClipboardHtml(mime->data(kHtml)), source);
}

void TEditCommands::execValue(const QString& command, const QString& value) {
    js(QStringLiteral("zel.exec(%1, %2)").arg(jsString(command), jsString(value)));
}

void TEditCommands::insertDateTime() {
    // zel.paste returns true only when it inserted something, and only then is the pane marked
    // modified.
    if (js(QStringLiteral("zel.paste(%1)").arg(jsString(DateTimeHtml(QDateTime::currentDateTime())))).toBool())
        pane_->markModified(true);
}

void TEditCommands::insertLine() {
    if (js(QStringLiteral("zel.paste(%1)").arg(jsString(QString::fromLatin1(kLineHtml)))).toBool())
        pane_->markModified(true);
}

void TEditCommands::growFont(int delta) {
    const QVariantMap st = js(QStringLiteral("zel.states()")).toMap();
    if (!st.value(QStringLiteral("design")).toBool()) return;
    // The current size is the FontSize value from a fresh script report, on the engine's 1 to 7
    // scale.
    const int size = st.value(QStringLiteral("cmd"))
                         .toMap()
                         .value(QStringLiteral("FontSize"))
                         .toMap()
                         .value(QStringLiteral("value"))
                         .toInt();
    // A missing or zero size counts as 3: growing from it gives 4 and shrinking gives 2. From 7,
    // growing gives 8 and is refused.
    const int next = (size > 0 ? size : 3) + delta;
    if (next > 7 || next < 1) return;
    execValue(QStringLiteral("FontSize"), QString::number(next));
    pane_->markModified(true);
}

void TEditCommands::fontSpace(int delta) {
    // The style change is made here so that the script and the tests share one rule.
    const QString open = LetterSpacingOpenTag(delta);
    // The arguments fill in order: %1 is delta, %2 is the opening tag and %3 is delta again. The
    // function finds the first letter-spacing with a number and a two-letter unit and adds delta
    // to it, so letter-spacing: 2px with delta 1 becomes 3px. A style without a match comes back
    // unchanged.
    const QVariant done = js(QStringLiteral("zel.letterSpacing(%1, %2, function (style) {"
                                            "  var m = /(letter-spacing\\s*:\\s*)(-?\\d+(?:\\.\\d+)?)([a-zA-Z]{2})/i"
                                            "      .exec(style);"
                                            "  return m ? style.slice(0, m.index) + m[1] + (parseFloat(m[2]) + %3) +"
                                            "      m[3] + style.slice(m.index + m[0].length) : style; })")
                                 .arg(delta)
                                 .arg(jsString(open))
                                 .arg(delta));
    if (done.toBool()) pane_->markModified(true);
}

void TEditCommands::setToCaption() {
    const int tab = frame_.documentTabs()->currentIndex();
    if (!tree_ || (tab != TabNormal && tab != TabEdit)) return;
    QString text = js(QStringLiteral("zel.selectedText()")).toString();
    // Line breaks in the selection become spaces, so a caption taken from several lines stays on
    // one line.
    text.replace(u'\r', u' ').replace(u'\n', u' ');
    text = text.trimmed();
    QTreeWidgetItem* item = tree_->tree()->findItem(tree_->currentId());
    // Nothing is renamed for an empty selection, when no tree item is current, or when the text
    // already equals the caption.
    if (text.isEmpty() || !item || text == item->text(0)) return;
    // The tree checks the siblings (and says so) before the store renames the node.
    tree_->renameItem(item, text); // the banner follows through the tree
}

double TEditCommands::zoomFactor(int tag) {
    // The engine's zoom range is 0.25 to 5; tag 0 is its largest level, tag 4 its smallest.
    static const double levels[] = {5.0, 2.0, 1.0, 0.5, 0.25};
    // Out-of-range tags are clamped, so a tag of -1 gives 5.0 and a tag of 9 gives 0.25.
    return levels[qBound(0, tag, 4)];
}

void TEditCommands::zoom(int tag) {
    // Both views get the same factor, so switching tabs keeps the zoom.
    pane_->viewer()->setZoomFactor(zoomFactor(tag));
    pane_->editor()->setZoomFactor(zoomFactor(tag));
}

void TEditCommands::print(int kind) {
    const int tab = frame_.documentTabs()->currentIndex();
    // One printer is created and reused, so page setup choices carry over to later prints and
    // previews.
    if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // Page setup works in any tab, while printing and preview need the Normal or Edit tab.
    if (kind == 2) {
        QPageSetupDialog dialog(printer_.get(), &frame_);
        dialog.exec();
        return;
    }
    if (tab != TabNormal && tab != TabEdit) return;
    QWebEngineView* view = tab == TabNormal ? pane_->viewer() : pane_->editor();
    auto printOn = [view](QPrinter* printer) {
        // The engine prints asynchronously; the caller waits so that the preview gets its pages.
        QEventLoop loop;
        auto c = QObject::connect(view, &QWebEngineView::printFinished, &loop, &QEventLoop::quit);
        view->print(printer);
        loop.exec();
        // The connection is dropped so a later printFinished cannot reach a loop that no longer
        // exists.
        QObject::disconnect(c);
    };
    if (kind == 0) {
        QPrintDialog dialog(printer_.get(), &frame_);
        if (DocAsk().exec(&dialog)) printOn(printer_.get());
        return;
    }
    QPrintPreviewDialog preview(printer_.get(), &frame_);
    // The preview calls printOn with its own printer each time it needs its pages.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, printOn);
    DocAsk().exec(&preview);
}

void TEditCommands::fontDialog() {
    const QVariantMap st = js(QStringLiteral("zel.states()")).toMap();
    const QVariantMap c = st.value(QStringLiteral("cmd")).toMap();
    auto state = [&](const char* n, const char* field) {
        return c.value(QString::fromLatin1(n)).toMap().value(QString::fromLatin1(field));
    };
    // The dialog opens only when the script reports FontName as enabled.
    if (!state("FontName", "e").toBool()) return;
    // Only the first family of a CSS list is used, without quotes: "Times New Roman", serif gives
    // Times New Roman.
    QFont start(state("FontName", "value").toString().remove(u'"').section(u',', 0, 0).trimmed());
    // Point sizes for engine levels 1 to 7; a level outside that range leaves the dialog's default
    // size.
    const int sizes[] = {8, 10, 12, 14, 18, 24, 36};
    const int pos = state("FontSize", "value").toInt();
    if (pos >= 1 && pos <= 7) start.setPointSize(sizes[pos - 1]);
    start.setBold(state("Bold", "v").toBool());
    start.setItalic(state("Italic", "v").toBool());
    start.setUnderline(state("Underline", "v").toBool());
    QFontDialog dialog(start, &frame_);
    if (!DocAsk().exec(&dialog)) return;
    const QFont f = dialog.selectedFont();
    execValue(QStringLiteral("FontName"), f.family());
    // The size goes to the nearest of the engine's seven sizes.
    int size = 1;
    // The loop stops at the first level whose size is not below the chosen one: 13 pt passes 8, 10
    // and 12 and stops at level 4 (14 pt), and anything above 36 pt gives 7.
    while (size < 7 && f.pointSize() > sizes[size - 1])
        ++size;
    // A font sized in pixels has a pointSize of -1, so no size is sent.
    if (f.pointSize() > 0) execValue(QStringLiteral("FontSize"), QString::number(size));
    // These engine commands toggle, so each one is sent only when the chosen style differs from
    // the reported one.
    if (f.italic() != state("Italic", "v").toBool()) js(QStringLiteral("zel.exec('Italic')"));
    if (f.bold() != state("Bold", "v").toBool()) js(QStringLiteral("zel.exec('Bold')"));
    if (f.underline() != state("Underline", "v").toBool()) js(QStringLiteral("zel.exec('Underline')"));
    pane_->markModified(true);
}

// Applies the colour last picked from the button's menu, without opening a dialog, and only when
// the page is in design mode and the command is enabled.
void TEditCommands::colour(bool background) {
    const QVariantMap st = js(QStringLiteral("zel.states()")).toMap();
    const QString name = background ? QStringLiteral("BackColor") : QStringLiteral("ForeColor");
    if (!st.value(QStringLiteral("design")).toBool() ||
        !st.value(QStringLiteral("cmd")).toMap().value(name).toMap().value(QStringLiteral("e")).toBool())
        return;
    const QColor c = currentColour(background);
    execValue(name, ColourValue(c.red(), c.green(), c.blue()));
    pane_->markModified(true);
}

// Only stores the colour and redraws the icon; the colour is applied when the button itself is
// triggered.
void TEditCommands::setCurrentColour(bool background, const QColor& c) {
    (background ? back_ : fore_) = c;
    refreshColourIcon(background);
}

void TEditCommands::refreshColourIcon(bool background) {
    QAction* a = cmd(background ? u"btnHightlight" : u"btnFontColor");
    if (!a) return;
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QApplication::palette().color(QPalette::ButtonText));
    QFont f = p.font();
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 0, 20, 16), Qt::AlignCenter, background ? QStringLiteral("ab") : QStringLiteral("A"));
    // The current colour as a 4-pixel bar at the bottom.
    p.fillRect(QRect(0, 16, 20, 4), currentColour(background));
    p.end();
    a->setIcon(QIcon(pm));
}

// Index 0 gives the font colour button and index 1 the highlight button.
void TEditCommands::buildColourMenus() {
    for (int i = 0; i < 2; ++i) {
        const bool background = i == 1;
        QAction* a = cmd(background ? u"btnHightlight" : u"btnFontColor");
        if (!a) continue;
        auto* menu = new QMenu(&frame_);
        menu->setObjectName(background ? QStringLiteral("pmHighLight") : QStringLiteral("pmFontColor"));
        connect(menu, &QMenu::aboutToShow, this, [this, menu, background] {
            // The menu is rebuilt each time it opens, so the check mark follows the current
            // colour.
            menu->clear();
            // The named colours from 1 up to, but not including, kColourCustom are listed; the
            // custom entry follows after a separator.
            for (int c = 1; c < kColourCustom; ++c) {
                const QColor colour(NamedColour(c));
                QPixmap swatch(14, 14);
                swatch.fill(colour);
                QAction* item = menu->addAction(QIcon(swatch), ColourName(c));
                item->setCheckable(true);
                item->setChecked(colour == currentColour(background));
                connect(item, &QAction::triggered, this,
                        [this, background, colour] { setCurrentColour(background, colour); });
            }
            menu->addSeparator();
            QAction* custom = menu->addAction(ColourName(kColourCustom) + QStringLiteral("..."));
            connect(custom, &QAction::triggered, this, [this, background] {
                const QColor c = QColorDialog::getColor(currentColour(background), &frame_);
                if (c.isValid()) setCurrentColour(background, c);
            });
        });
        a->setMenu(menu);
        // With this popup mode, clicking the button applies the current colour and its arrow opens
        // the menu.
        if (auto* button = qobject_cast<QToolButton*>(frame_.toolBar(1)->widgetForAction(a)))
            button->setPopupMode(QToolButton::MenuButtonPopup);
        refreshColourIcon(background);
    }
}

void TEditCommands::buildBoxes() {
    // The frame owns the boxes; the style box gets the block formats here.
    fontBox_ = frame_.formatBox(QStringLiteral("cbFontName"));
    sizeBox_ = frame_.formatBox(QStringLiteral("cnFontSize"));
    styleBox_ = frame_.formatBox(QStringLiteral("btnStyle"));
    styleBox_->clear();
    for (int i = 0; i < 10; ++i)
        styleBox_->addItem(GetString(40485 + i), QString::fromLatin1(kBlocks[i]));
    connect(fontBox_, &QComboBox::activated, this, [this] { boxChanged(0); });
    connect(sizeBox_, &QComboBox::activated, this, [this] { boxChanged(1); });
    connect(styleBox_, &QComboBox::activated, this, [this] { boxChanged(2); });
}

void TEditCommands::boxChanged(int which) {
    // Set while applyStates moves the boxes, so its own changes are not sent back as commands.
    if (updating_) return;
    const QVariantMap c = js(QStringLiteral("zel.states()")).toMap().value(QStringLiteral("cmd")).toMap();
    const char* names[] = {"FontName", "FontSize", "FormatBlock"};
    if (!c.value(QString::fromLatin1(names[which])).toMap().value(QStringLiteral("e")).toBool()) return;
    if (which == 0)
        execValue(QStringLiteral("FontName"), fontBox_->currentText());
    else if (which == 1)
        execValue(QStringLiteral("FontSize"), QString::number(sizeBox_->currentIndex() + 1));
    else if (styleBox_->count() > 0)
        execValue(QStringLiteral("FormatBlock"), styleBox_->currentData().toString());
    pane_->markModified(true);
}

void TEditCommands::picture() {
    const QVariantMap info = js(QStringLiteral("zel.imageInfo()")).toMap();
    const QString kind = info.value(QStringLiteral("kind")).toString();
    // The command needs a caret in text (to insert) or on an image (to edit); any other kind of
    // place does nothing.
    if (kind != QLatin1String("img") && kind != QLatin1String("text")) return;
    if (!designOn(activePage())) return;
    Database* db = pane_->database();
    TFrmImageProperty dialog(&frame_);
    ImageFields f;
    // The fields of an existing image are read from the page; for a text place the dialog starts
    // from ImageFields as built.
    if (kind == QLatin1String("img")) {
        f.src = ReadImgSrc(info.value(QStringLiteral("outer")).toString());
        // The dialog shows the path form, and the id form is restored before writing.
        if (db) f.src = CidUrlToPathUrl(*db, f.src);
        f.alt = info.value(QStringLiteral("alt")).toString();
        f.align = info.value(QStringLiteral("align")).toString();
        f.border = info.value(QStringLiteral("border")).toInt();
        f.hspace = info.value(QStringLiteral("hspace")).toInt();
        f.vspace = info.value(QStringLiteral("vspace")).toInt();
    }
    dialog.setFields(f);
    if (!DocAsk().exec(&dialog)) return;
    ImageFields out = dialog.fields();
    if (out.src.isEmpty()) return;
    // A source the user chose here may be read from disk at the next save; one the picture already had
    // came with the document and may not.
    if (kind != QLatin1String("img") || out.src != f.src) pane_->notePicturesPut({out.src});
    if (db) out.src = PathUrlToCidUrl(*db, out.src);
    bool done;
    if (kind == QLatin1String("img")) {
        // The attributes go to the script as a compact JSON object, which is also a valid script
        // object literal; numbers are passed as text.
        QJsonObject v{{QStringLiteral("src"), out.src},
                      {QStringLiteral("alt"), out.alt},
                      {QStringLiteral("align"), out.align},
                      {QStringLiteral("border"), QString::number(out.border)},
                      {QStringLiteral("hspace"), QString::number(out.hspace)},
                      {QStringLiteral("vspace"), QString::number(out.vspace)}};
        done = js(QStringLiteral("zel.setImage(%1)")
                      .arg(QString::fromUtf8(QJsonDocument(v).toJson(QJsonDocument::Compact))))
                   .toBool();
    } else {
        done = js(QStringLiteral("zel.paste(%1)").arg(jsString(ImageHtml(out)))).toBool();
    }
    if (done) pane_->markModified(true);
}

void TEditCommands::anchor(bool link) {
    if (!designOn(activePage())) return;
    auto read = [this] {
        const QVariantMap m = js(QStringLiteral("zel.anchorInfo()")).toMap();
        AnchorStart s;
        s.editing = m.value(QStringLiteral("editing")).toBool();
        // Naming is possible only when the selection touches at most one anchor and is not a
        // multiple selection.
        s.nameEnabled = m.value(QStringLiteral("anchors")).toInt() <= 1 && !m.value(QStringLiteral("multi")).toBool();
        s.name = s.editing ? m.value(QStringLiteral("name")).toString() : m.value(QStringLiteral("text")).toString();
        s.href = m.value(QStringLiteral("href")).toString();
        s.names = m.value(QStringLiteral("names")).toStringList();
        return std::make_pair(s, m);
    };
    auto [start, info] = read();
    // An empty answer from the script stops the command before any dialog opens.
    if (info.isEmpty()) return;
    if (link && !start.nameEnabled) {
        // The message chosen depends on whether the selection holds more than one anchor.
        DocAsk().inform(&frame_, GetString(info.value(QStringLiteral("anchors")).toInt() > 1 ? 40413 : 40414));
        return;
    }
    TFrmBookmark dialog(start, link, &frame_);
    QVariantMap current = info;
    // Choosing an anchor in the dialog selects it in the page and reads it again, so current
    // always describes the anchor that will be written. The references captured here stay valid
    // because the dialog runs modally inside this function.
    connect(&dialog, &TFrmBookmark::anchorWanted, this, [&](const QString& name) {
        if (!js(QStringLiteral("zel.selectAnchor(%1)").arg(jsString(name))).toBool()) return;
        auto [again, m] = read();
        current = m;
        dialog.restart(again);
    });
    if (!DocAsk().exec(&dialog)) return;
    const bool editing = current.value(QStringLiteral("editing")).toBool();
    if (dialog.deleteChosen()) {
        if (js(QStringLiteral("zel.unwrapAnchor()")).toBool()) pane_->markModified(true);
        return;
    }
    const QString html = current.value(QStringLiteral("html")).toString();
    QString out;
    if (dialog.linkMode()) {
        if (dialog.address().isEmpty()) return;
        // When an anchor is being edited, writing a link keeps its existing name, and writing a
        // bookmark below keeps its existing href.
        out = LinkHtml(dialog.address(), html, editing ? current.value(QStringLiteral("name")).toString() : QString());
    } else {
        if (dialog.name().isEmpty()) return;
        out = BookmarkHtml(dialog.name(), html, editing ? current.value(QStringLiteral("href")).toString() : QString());
    }
    if (js(QStringLiteral("zel.paste(%1)").arg(jsString(out))).toBool()) pane_->markModified(true);
}

void TEditCommands::applyStates(const QString& json, bool fromEditor) {
    const int tab = frame_.documentTabs()->currentIndex();
    if (!sessionOpen_) return;
    const QJsonObject root = QJsonDocument::fromJson(json.toUtf8()).object();
    // An empty object means the JSON failed to parse or held no fields.
    if (root.isEmpty()) return; // a failed report keeps the previous states
    const QJsonObject c = root.value(QStringLiteral("cmd")).toObject();
    auto supported = [&](const char* n) {
        return c.value(QString::fromLatin1(n)).toObject().value(QStringLiteral("s")).toBool();
    };
    auto enabled = [&](const char* n) {
        return c.value(QString::fromLatin1(n)).toObject().value(QStringLiteral("e")).toBool();
    };
    auto pressed = [&](const char* n) {
        return c.value(QString::fromLatin1(n)).toObject().value(QStringLiteral("v")).toBool();
    };
    // Viewer reports only set Copy, and only while Normal is in front.
    if (!fromEditor) {
        if (tab == TabNormal) {
            if (QAction* a = cmd(u"btnCopy")) a->setEnabled(enabled("Copy"));
        }
        emit statesApplied();
        return;
    }
    // Editor reports are used only while the Edit tab is in front, since the boxes and actions
    // then belong to it.
    if (tab != TabEdit) return;
    updating_ = true;
    struct Plain {
        const char* engine;
        const char16_t* action;
    };
    static const Plain plain[] = {{"Cut", u"btnCut"},
                                  {"Copy", u"btnCopy"},
                                  {"Paste", u"btnPaste"},
                                  {"Delete", u"btndelete"},
                                  {"SelectAll", u"btnSelectAll"},
                                  {"Undo", u"btnUndo"},
                                  {"Redo", u"btnRedo"},
                                  {"CreateBookmark", u"btnBookMark"},
                                  {"CreateLink", u"btnInsertAnchor"},
                                  {"InsertImage", u"btnPicture"},
                                  {"InsertImage", u"btnImageProperty"},
                                  {"RemoveFormat", u"btnDeleteFormat"},
                                  {"ForeColor", u"btnFontColor"},
                                  {"BackColor", u"btnHightlight"}};
    // Commands the engine does not support keep the state enableByTab gave them.
    for (const Plain& p : plain)
        if (supported(p.engine))
            if (QAction* a = cmd(p.action)) a->setEnabled(enabled(p.engine));
    if (supported("FormatBlock")) styleBox_->setEnabled(enabled("FormatBlock"));
    static const Plain toggles[] = {{"Bold", u"btnBold"},
                                    {"Italic", u"btnItalic"},
                                    {"Underline", u"btnUnderline"},
                                    {"JustifyCenter", u"btnCenter"},
                                    {"JustifyRight", u"btnAlignRight"},
                                    {"Indent", u"btnIncreaseIndent"},
                                    {"Outdent", u"btnDecreaseIndent"},
                                    {"InsertOrderedList", u"btnNumberList"},
                                    {"InsertUnorderedList", u"btnBullets"},
                                    {"JustifyLeft", u"btnAlignLeft"}};
    for (const Plain& p : toggles) {
        // JustifyLeft is set from the report even when it is not reported as supported.
        if (!supported(p.engine) && qstrcmp(p.engine, "JustifyLeft") != 0) continue;
        if (QAction* a = cmd(p.action)) {
            a->setEnabled(enabled(p.engine));
            if (a->isCheckable()) a->setChecked(pressed(p.engine));
        }
    }
    const bool fontOn = enabled("FontName");
    if (QAction* a = cmd(u"btnFont")) a->setEnabled(fontOn);
    fontBox_->setEnabled(fontOn);
    const QString family = c.value(QStringLiteral("FontName"))
                               .toObject()
                               .value(QStringLiteral("value"))
                               .toString()
                               .remove(u'"')
                               .section(u',', 0, 0)
                               .trimmed();
    if (!family.isEmpty() && fontBox_->currentText() != family) {
        // The match ignores case; a family not in the list is shown as edit text.
        const int at = fontBox_->findText(family, Qt::MatchFixedString);
        if (at >= 0)
            fontBox_->setCurrentIndex(at);
        else
            fontBox_->setEditText(family);
    }
    sizeBox_->setEnabled(enabled("FontSize"));
    const int size = c.value(QStringLiteral("FontSize")).toObject().value(QStringLiteral("value")).toVariant().toInt();
    // Engine levels 1 to 7 become rows 0 to 6, and a missing size gives -1, which clears the box.
    // Shrinking then needs row 1 or above and growing needs row 5 or below.
    const int pos = size >= 1 ? size - 1 : -1;
    sizeBox_->setCurrentIndex(pos);
    if (QAction* a = cmd(u"btnShinkFont1Pt")) a->setEnabled(pos > 0);
    if (QAction* a = cmd(u"btnGrowFont1Pt")) a->setEnabled(pos >= 0 && pos < 6);
    const QString block = c.value(QStringLiteral("FormatBlock")).toObject().value(QStringLiteral("value")).toString();
    // An empty block value is treated as a paragraph, and tags are lowercased to match the data
    // stored from kBlocks.
    const int blockAt = styleBox_->findData(block.isEmpty() ? QStringLiteral("p") : block.toLower());
    if (blockAt >= 0) styleBox_->setCurrentIndex(blockAt);
    // Cleared before the signals, so slots that move the boxes are treated as user actions again.
    updating_ = false;
    emit tableStateReported(root.value(QStringLiteral("table")).toObject().toVariantMap());
    emit statesApplied();
}

void TEditCommands::enableByTab(int tab) {
    const bool viewing = tab == TabNormal || tab == TabEdit || tab == TabSource;
    const bool editing = tab == TabEdit || tab == TabSource;
    for (const char16_t* n : {u"btnCopy", u"btnSelectAll"})
        if (QAction* a = cmd(n)) a->setEnabled(viewing);
    for (const char16_t* n : {u"btnUndo", u"btnRedo", u"btnCut", u"btnPaste", u"btndelete", u"btnSetCaption"})
        if (QAction* a = cmd(n)) a->setEnabled(editing);
    // This overrides the loop above for btnSetCaption: it is enabled on Normal and Edit but not on
    // Source.
    if (QAction* a = cmd(u"btnSetCaption")) a->setEnabled(tab == TabEdit || tab == TabNormal);
    const bool edit = tab == TabEdit;
    for (const char16_t* n :
         {u"btnDateAndTime",  u"btnLine",        u"btnPicture",        u"btnImageProperty",  u"btnBookMark",
          u"btnInsertAnchor", u"btnFont",        u"btnBold",           u"btnItalic",         u"btnUnderline",
          u"btnFontColor",    u"btnHightlight",  u"btnGrowFont1Pt",    u"btnShinkFont1Pt",   u"btnAlignLeft",
          u"btnCenter",       u"btnAlignRight",  u"btnIncreaseIndent", u"btnDecreaseIndent", u"btnNumberList",
          u"btnBullets",      u"btnDeleteFormat"})
        if (QAction* a = cmd(n)) a->setEnabled(edit);
    // These two actions were created as children of this object, not of the frame, so they are
    // looked up here rather than through cmd.
    for (const char* n : {"btnGrowFontSpace", "btnShinkFontSpace"})
        if (auto* a = findChild<QAction*>(QString::fromLatin1(n))) a->setEnabled(edit);
    fontBox_->setEnabled(edit);
    sizeBox_->setEnabled(edit);
    styleBox_->setEnabled(edit);
    if (QAction* a = cmd(u"btnPrintPreview")) a->setEnabled(tab == TabNormal || tab == TabEdit);
    if (QAction* a = cmd(u"btnPrint")) a->setEnabled(tab == TabNormal || tab == TabEdit);
}

void TEditCommands::onTabChanged(int tab) {
    enableByTab(tab);
    // On the Edit tab a fresh report is requested, so applyStates can refine the coarse states
    // just set; the guard keeps the call harmless before the script is loaded.
    if (tab == TabEdit)
        pane_->editor()->page()->runJavaScript(QStringLiteral("window.zel && zel.report && zel.report()"),
                                               QWebEngineScript::ApplicationWorld);
}

void TEditCommands::buildContextMenus() {
    // The engine's own menu is replaced by ours in the editor and the source memo.
    pane_->editor()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pane_->editor(), &QWidget::customContextMenuRequested, this, &TEditCommands::editorMenu);
    pane_->source()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pane_->source(), &QWidget::customContextMenuRequested, this, &TEditCommands::sourceMenu);
}

void TEditCommands::editorMenu(const QPoint& pos) {
    QWebEnginePage* page = pane_->editor()->page();
    if (!designOn(page)) return;
    // The script classifies the point clicked, and that kind chooses the menu's entries and object
    // name.
    const QString hit = pane_->run(page, QStringLiteral("zel.hitKind(%1, %2)").arg(pos.x()).arg(pos.y())).toString();
    QList<const char16_t*> names;
    if (hit == QLatin1String("IMG"))
        names = {u"btnUndo",  u"btnRedo",   u"btnCut", u"btnCopy",
                 u"btnPaste", u"btndelete", nullptr,   u"btnImageProperty"};
    else if (hit == QLatin1String("TABLE"))
        names = {u"btnUndo",        u"btnRedo",       u"btnCut",        u"btnCopy",
                 u"btnPaste",       u"btnSelectAll",  nullptr,          u"btnInsertRow",
                 u"btnInsertCol",   u"btnSplitCells", u"btnMergeCells", u"btnTableProperty",
                 u"btnCellProperty"};
    else
        names = {u"btnUndo",      u"btnRedo",     u"btnCut",          u"btnCopy",    u"btnPaste",  u"btndelete",
                 u"btnSelectAll", nullptr,        u"btnFont",         u"btnBold",    u"btnItalic", u"btnUnderline",
                 nullptr,         u"btnBookMark", u"btnInsertAnchor", u"btnPicture", nullptr,      u"btnSetCaption"};
    QMenu menu(pane_->editor());
    menu.setObjectName(hit == QLatin1String("IMG")     ? QStringLiteral("pmImage")
                       : hit == QLatin1String("TABLE") ? QStringLiteral("pmTable")
                                                       : QStringLiteral("pmEdit"));
    // A null entry becomes a separator, and names the frame lacks are skipped. The frame's own
    // actions are reused, so their enabled states apply in the menu too.
    for (const char16_t* n : names) {
        if (!n)
            menu.addSeparator();
        else if (QAction* a = cmd(n))
            menu.addAction(a);
    }
    menu.exec(pane_->editor()->mapToGlobal(pos));
}

void TEditCommands::sourceMenu(const QPoint& pos) {
    QMenu menu(pane_->source());
    menu.setObjectName(QStringLiteral("pmSource"));
    const QList<const char16_t*> names = {u"btnUndo",  u"btnRedo",     u"btnCut",       u"btnCopy",
                                          u"btnPaste", u"btndelete",   u"btnSelectAll", nullptr,
                                          u"btnFind",  u"btnFindNext", u"btnReplace"};
    for (const char16_t* n : names) {
        if (!n)
            menu.addSeparator();
        else if (QAction* a = cmd(n))
            menu.addAction(a);
    }
    menu.exec(pane_->source()->mapToGlobal(pos));
}

void TEditCommands::fillStatus() {
    Database* db = pane_->database();
    const QString id = pane_->state().nodeId;
    // With no database, or a node id that is not positive, both status panels are cleared.
    if (!db || id.toLongLong() <= 0) {
        frame_.statusPanel(2)->clear();
        frame_.statusPanel(3)->clear();
        return;
    }
    const qint64 attachments = CountAttachments(*db, id);
    frame_.statusPanel(3)->setMessage([attachments] { return AttachmentCountText(attachments); });
    // The size of the document as loaded, in UTF-8: the editor holds it when "Edit" is in front, else the
    // viewer (the child list or the source may be in front meanwhile). Read without waiting, the panel
    // fills when it answers.
    QPointer<TStatusPanel> panel = frame_.statusPanel(2);
    QWebEnginePage* page =
        frame_.documentTabs()->currentIndex() == TabEdit ? pane_->editor()->page() : pane_->viewer()->page();
    // The callback may run after this object is gone; the QPointer turns self into null then.
    QPointer<TEditCommands> self = this;
    page->runJavaScript(
        QStringLiteral("document.documentElement ? new Blob([document.documentElement.outerHTML]).size : -1"),
        QWebEngineScript::ApplicationWorld, [panel, self](const QVariant& v) {
            const qint64 size = v.toLongLong();
            // The script returns -1 when the page has no document element yet.
            if (size < 0) {
                // The page was between two documents: read again shortly, a bounded number of times.
                if (self && self->statusRetries_++ < 50)
                    QTimer::singleShot(100, self, [self] {
                        if (self) self->fillStatus();
                    });
                return;
            }
            if (self) self->statusRetries_ = 0;
            if (panel) panel->setMessage([size] { return DocumentSizeText(size); });
        });
}

TEditCommands* AttachEditCommands(TFrmMain& frame, TDocumentPane* pane, TTreePanel* tree) {
    // The commands object is parented to the frame; the table commands are attached after it
    // because they take it as an argument.
    auto* commands = new TEditCommands(frame, pane, tree);
    AttachFindCommands(frame, pane);
    AttachTableCommands(frame, pane, commands);
    return commands;
}

} // namespace zel

#include "TEditCommands.moc"
