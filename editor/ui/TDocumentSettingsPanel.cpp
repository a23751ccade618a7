/*
 * Builds two property pages inside widgets the caller hands in: a background page with a picture
 * address, five colour boxes and a character-set box, and a margin page with two checkbox and
 * spin-box pairs. fill() loads a DocumentSettings into the fields while signals are blocked and
 * filling_ is set, so loading raises no change. Each user edit goes through emitChanged, which
 * reads the whole form back through settings() and emits it. When a database is set, the
 * background address is shown in path form and written back in id form. Captions relabel every
 * field in applyLanguage, and the panel starts disabled until setEnabled(true).
 */
#include "editor/ui/TDocumentSettingsPanel.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>
#include <QUrl>

#include "base/Strings.h"
#include "editor/LinkUrl.h"
#include "editor/ui/TDocumentPane.h"
#include "store/Content.h"
#include "tree/ui/TreeAsk.h"

namespace zel {

namespace {

// The three tables are read together by index i in the constructor, so entry i of each describes
// one colour box; their order must match the value order in fill() and settings(): bgColor, text,
// link, alink, vlink.
const char16_t* const kColourNames[5] = {u"cbBackColor", u"cbTextColor", u"cbLinkColor", u"cbALinkColor",
                                         u"cbVLinkColor"};
const char16_t* const kColourLabels[5] = {u"lblbackground", u"lbltext", u"lblAnchor", u"lblca", u"lblva"};
// Background, text, link, active link, visited link.
const int kColourIdents[5] = {40416, 40417, 40422, 40419, 40418};

// A page that has no layout gets a vertical one, so pageGrid always has something to add to; a
// page that already has a layout keeps it.
QLayout* layoutOf(QWidget* page) {
    if (!page->layout()) new QVBoxLayout(page);
    return page->layout();
}

// The grid sits on a new body widget added to the page's layout; callers get that body back
// through grid->parentWidget() and use it as the parent of their fields.
QGridLayout* pageGrid(QWidget* page) {
    auto* body = new QWidget(page);
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);
    layoutOf(page)->addWidget(body);
    return grid;
}

// Only the object name is set here; the text comes from captions_ when applyLanguage runs.
QLabel* label(QWidget* parent, const char16_t* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromUtf16(name));
    return l;
}

} // namespace

TDocumentSettingsPanel::TDocumentSettingsPanel(QWidget* backgroundPage, QWidget* marginPage, QObject* parent)
    : QObject(parent), pages_{backgroundPage, marginPage} {
    // Three rows side by side rather than seven under each other: the page is one tab high.
    QGridLayout* grid = pageGrid(backgroundPage);
    // The fields are children of this body widget. setEnabled only walks the pages' direct
    // children, which include the body, and disabling the body also disables every field under it.
    QWidget* bg = grid->parentWidget();
    auto* pictureRow = new QHBoxLayout;
    pictureRow->setSpacing(2);
    edtBackground_ = new QLineEdit(bg);
    edtBackground_->setObjectName(QStringLiteral("edtBackground"));
    btnBackground_ = new QToolButton(bg);
    btnBackground_->setObjectName(QStringLiteral("btnBackground"));
    btnBackground_->setText(QStringLiteral("..."));
    pictureRow->addWidget(edtBackground_, 1);
    pictureRow->addWidget(btnBackground_);
    QLabel* picture = label(bg, u"lblpicture");
    captions_.field(picture, edtBackground_, 40421);
    grid->addWidget(picture, 0, 0);
    grid->addLayout(pictureRow, 0, 1, 1, 3);
    for (int i = 0; i < 5; ++i) {
        colours_[i] = new QComboBox(bg);
        colours_[i]->setObjectName(QString::fromUtf16(kColourNames[i]));
        colours_[i]->setMinimumContentsLength(8);
        colours_[i]->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // Every box lists the same ColourCount() entries in the same order, so an entry's index is
        // the colour number used by NamedColour, ColourName and ColourIndexOf. An entry with no
        // valid named colour gets a transparent swatch.
        for (int c = 0; c < ColourCount(); ++c) {
            const QColor named(NamedColour(c));
            QPixmap swatch(12, 12);
            swatch.fill(named.isValid() ? named : QColor(Qt::transparent));
            colours_[i]->addItem(QIcon(swatch), ColourName(c));
        }
        QLabel* l = label(bg, kColourLabels[i]);
        captions_.field(l, colours_[i], kColourIdents[i]);
        // The five boxes fill three label and box pairs per row: for i = 4, row is 2 and pair is
        // 1, so the label goes in column 2 and the box in column 3.
        const int row = 1 + i / 3, pair = i % 3;
        grid->addWidget(l, row, pair * 2);
        grid->addWidget(colours_[i], row, pair * 2 + 1);
        // activated fires only on a user choice and not on setCurrentIndex, and i is captured so
        // colourChosen knows which of the five boxes changed.
        connect(colours_[i], &QComboBox::activated, this, [this, i](int index) { colourChosen(i, index); });
    }
    cbCharset_ = new QComboBox(bg);
    cbCharset_->setObjectName(QStringLiteral("cbCharset"));
    cbCharset_->addItems(CharsetNames());
    cbCharset_->setMinimumContentsLength(8);
    cbCharset_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    QLabel* charset = label(bg, u"lblCharset");
    captions_.field(charset, cbCharset_, 41193);
    grid->addWidget(charset, 0, 4);
    grid->addWidget(cbCharset_, 0, 5);
    // Columns 1, 3 and 5 hold the boxes and take the spare width; row 3, below the last colour
    // row, takes the spare height.
    for (int c : {1, 3, 5})
        grid->setColumnStretch(c, 1);
    grid->setRowStretch(3, 1);

    QGridLayout* mgrid = pageGrid(marginPage);
    QWidget* mg = mgrid->parentWidget();
    chkTop_ = new QCheckBox(mg);
    chkTop_->setObjectName(QStringLiteral("chkTopMargin"));
    spTop_ = new QSpinBox(mg);
    spTop_->setObjectName(QStringLiteral("seTopMargin"));
    // Each spin box starts at its default, so an unchecked margin shows the value that fill()
    // would also show.
    spTop_->setRange(0, 1000);
    spTop_->setValue(kDefaultTopMargin);
    chkLeft_ = new QCheckBox(mg);
    chkLeft_->setObjectName(QStringLiteral("chkLeftMargin"));
    spLeft_ = new QSpinBox(mg);
    spLeft_->setObjectName(QStringLiteral("seLeftMargin"));
    spLeft_->setRange(0, 1000);
    spLeft_->setValue(kDefaultLeftMargin);
    captions_.text(chkTop_, 41327);
    captions_.text(chkLeft_, 41328);
    const std::pair<QCheckBox*, QSpinBox*> rows[2] = {{chkTop_, spTop_}, {chkLeft_, spLeft_}};
    for (int r = 0; r < 2; ++r) {
        mgrid->addWidget(rows[r].first, r, 0);
        mgrid->addWidget(rows[r].second, r, 1);
        // Each row gets its own pixel label, with distinct object names for the two rows.
        QLabel* pixel = label(mg, r == 0 ? u"lblPixel" : u"lblPixel1");
        captions_.text(pixel, 41329);
        mgrid->addWidget(pixel, r, 2);
    }
    mgrid->setColumnStretch(3, 1);
    mgrid->setRowStretch(2, 1);
    // Called once here so the fields have captions before the pages are first shown.
    applyLanguage();

    connect(edtBackground_, &QLineEdit::editingFinished, this, [this] {
        // editingFinished also fires when focus leaves the field, so the text is compared with
        // shownBackground_ to avoid emitting when nothing was edited.
        if (edtBackground_->text() != shownBackground_) emitChanged();
    });
    connect(btnBackground_, &QToolButton::clicked, this, [this] {
        // The chooser starts at the local path of the current address; an empty result means the
        // choice was cancelled and nothing changes.
        const QString file = DocAsk().chooseFile(pages_[0], GetString(40416), LocalPathOf(edtBackground_->text()), {});
        if (file.isEmpty()) return;
        edtBackground_->setText(ChosenAddress(file));
        emitChanged();
    });
    connect(cbCharset_, &QComboBox::activated, this, [this](int) { emitChanged(); });
    for (QCheckBox* c : {chkTop_, chkLeft_})
        connect(c, &QCheckBox::toggled, this, [this] { emitChanged(); });
    for (QSpinBox* s : {spTop_, spLeft_})
        connect(s, &QSpinBox::valueChanged, this, [this] { emitChanged(); });
    // The fields stay disabled until the caller enables them for a loaded document.
    setEnabled(false);
}

void TDocumentSettingsPanel::applyLanguage() {
    captions_.apply();
    // The picture button and the spin fields are named after what they set.
    btnBackground_->setAccessibleName(PlainCaption(GetString(40421)));
    spTop_->setAccessibleName(PlainCaption(GetString(41327)));
    spLeft_->setAccessibleName(PlainCaption(GetString(41328)));
}

void TDocumentSettingsPanel::setEnabled(bool on) {
    // Only direct children are touched; the fields inside a body widget follow its enabled state.
    for (QWidget* p : pages_)
        for (QWidget* w : p->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            w->setEnabled(on);
}

void TDocumentSettingsPanel::colourChosen(int which, int index) {
    if (filling_) return;
    // The custom entry opens the colour function seeded with the last custom value. If that
    // function is absent, or returns no colour or an invalid one, the method returns without
    // emitting.
    if (index == kColourCustom) {
        const std::optional<QColor> c = Ask().colour ? Ask().colour(pages_[0], QColor(custom_[which])) : std::nullopt;
        if (!c || !c->isValid()) return;
        // The picked colour is kept as the text ColourValue makes from its red, green and blue
        // parts, and settings() writes that text.
        custom_[which] = ColourValue(c->red(), c->green(), c->blue());
    }
    emitChanged();
}

void TDocumentSettingsPanel::fill(const DocumentSettings& s) {
    filling_ = true;
    // The blockers release when fill returns; the colour boxes are blocked one at a time inside
    // the loop.
    const QSignalBlocker b0(edtBackground_), b1(cbCharset_), b2(chkTop_), b3(chkLeft_), b4(spTop_), b5(spLeft_);
    shownBackground_ = db_ ? CidUrlToPathUrl(*db_, s.background) : s.background;
    // An empty background stays empty whatever the conversion would return.
    if (s.background.isEmpty()) shownBackground_.clear();
    edtBackground_->setText(shownBackground_);
    const QString values[5] = {s.bgColor, s.text, s.link, s.alink, s.vlink};
    for (int i = 0; i < 5; ++i) {
        const QSignalBlocker b(colours_[i]);
        const int index = ColourIndexOf(values[i]);
        // custom_ keeps the document's own text only when it matches no named colour, so
        // settings() writes that value back unchanged.
        custom_[i] = index == kColourCustom ? values[i] : QString();
        colours_[i]->setCurrentIndex(index);
    }
    const int cs = CharsetIndex(s.charset);
    // A character set that is not in the list gives index -1, an empty filledCharset_ and a box
    // showing no entry.
    filledCharset_ = cs >= 0 ? CharsetNames().at(cs) : QString();
    cbCharset_->setCurrentIndex(cs);
    // A document already in UTF-8 keeps it.
    cbCharset_->setEnabled(cs != CharsetIndex(QStringLiteral("utf-8")));
    // An unspecified margin leaves the box unchecked and the spin box at the default, so checking
    // it later starts from the default.
    chkTop_->setChecked(MarginSpecified(s.topMargin, kDefaultTopMargin));
    spTop_->setValue(chkTop_->isChecked() ? s.topMargin.toInt() : kDefaultTopMargin);
    chkLeft_->setChecked(MarginSpecified(s.leftMargin, kDefaultLeftMargin));
    spLeft_->setValue(chkLeft_->isChecked() ? s.leftMargin.toInt() : kDefaultLeftMargin);
    filling_ = false;
}

DocumentSettings TDocumentSettingsPanel::settings() const {
    DocumentSettings s;
    const QString bg = edtBackground_->text().trimmed();
    // An empty address is written empty and is not converted.
    s.background = (db_ && !bg.isEmpty()) ? PathUrlToCidUrl(*db_, bg) : bg;
    QString* values[5] = {&s.bgColor, &s.text, &s.link, &s.alink, &s.vlink};
    for (int i = 0; i < 5; ++i) {
        const int index = colours_[i]->currentIndex();
        *values[i] = index == kColourCustom ? custom_[i] : NamedColour(index);
    }
    // Only a changed character set is written.
    if (cbCharset_->currentIndex() >= 0 && cbCharset_->currentText() != filledCharset_)
        s.charset = cbCharset_->currentText();
    // An unchecked margin is written as an empty string, whatever the spin box shows.
    s.topMargin = chkTop_->isChecked() ? QString::number(spTop_->value()) : QString();
    s.leftMargin = chkLeft_->isChecked() ? QString::number(spLeft_->value()) : QString();
    return s;
}

void TDocumentSettingsPanel::emitChanged() {
    if (filling_) return;
    // Taking the text as shown here means a later editingFinished on the same text does not emit a
    // second time.
    shownBackground_ = edtBackground_->text();
    emit changed(settings());
}

} // namespace zel
