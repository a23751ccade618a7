/*
 * Builds three modal dialogs for tables: table properties (also used to insert a table), cell
 * properties, and cell splitting. Each dialog is filled from a TableFields value or from an
 * attribute map whose keys are named like HTML table and cell attributes. It is read back the same
 * way, so a caller can fill it, take a snapshot with attributes(), run it, and compare the two.
 * ColourBox maps "#RRGGBB" strings to list entries, and ReadSize splits width and height strings
 * into a number and a percent flag. TFrmSplitCell, and TFrmTable when inserting, override accept()
 * to refuse values out of range and keep the dialog open.
 */
#include "editor/ui/TFrmTable.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "editor/DocumentSettings.h"
#include "editor/LinkUrl.h"
#include "editor/ui/TDocumentPane.h"
#include "shell/ui/AccessibleNames.h"

namespace zel {

// Combo box whose items carry a colour string as item data. It is filled from the colour list in
// index order, so for the listed colours a list index and an item index are the same. Values
// outside the list are appended as extra items after the last one.
class ColourBox : public QComboBox {
public:
    ColourBox(QWidget* parent, int ident) : QComboBox(parent) {
        SetAccessibleCaption(this, GetString(ident));
        for (int i = 0; i < ColourCount(); ++i)
            addItem(ColourName(i), NamedColour(i));
        // Only the Custom entry reacts. A colour picked in the dialog goes to setValue, which
        // selects the matching list entry or appends a new one. If the dialog is cancelled, the
        // box stays on Custom, whose value() is empty.
        connect(this, &QComboBox::activated, this, [this](int at) {
            if (at != kColourCustom) return;
            const QColor c = QColorDialog::getColor(QColor(value()), this);
            if (c.isValid()) setValue(ColourValue(c.red(), c.green(), c.blue()));
        });
    }
    // "#RRGGBB" or "" for default.
    QString value() const { return currentIndex() == kColourCustom ? QString() : currentData().toString(); }
    // Selection order: an empty v selects the default entry. A value that ColourIndexOf places
    // above index 0, and not on Custom, selects that entry. Otherwise an item already holding v is
    // reused; MatchFixedString compares without case. Only then is a new item, with v as both text
    // and data, appended and selected.
    void setValue(const QString& v) {
        if (v.isEmpty()) {
            setCurrentIndex(kColourDefault);
            return;
        }
        const int at = ColourIndexOf(v);
        if (at != kColourCustom && at > 0) {
            setCurrentIndex(at);
            return;
        }
        // A value of the document outside the list stays as it is.
        const int found = findData(v, Qt::UserRole, Qt::MatchFixedString);
        if (found >= 0) {
            setCurrentIndex(found);
            return;
        }
        // Because of the lookup above, a second call with the same unlisted value reuses this item
        // instead of adding another.
        addItem(v, v);
        setCurrentIndex(count() - 1);
    }
};

namespace {

// Spin box from 0 to max with an accessible caption; callers that need a higher minimum raise it
// afterwards, as the row and column boxes do.
QSpinBox* Spin(QWidget* parent, int ident, int max) {
    auto* s = new QSpinBox(parent);
    s->setRange(0, max);
    SetAccessibleCaption(s, GetString(ident));
    return s;
}

// Two-entry size-mode box: setFields, fields and the cell dialog all read index 0 as percent and
// index 1 as pixels.
QComboBox* ModeBox(QWidget* parent, int ident) {
    auto* b = new QComboBox(parent);
    b->addItem(GetString(48455));
    b->addItem(GetString(48456));
    b->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    SetAccessibleCaption(b, GetString(ident));
    return b;
}

// Five-entry alignment box whose index is what HorizontalAlignIndex/VerticalAlignIndex return and
// what HorizontalAlignValue/VerticalAlignValue take; vertical picks the second caption list and
// the second accessible caption.
QComboBox* AlignBox(QWidget* parent, bool vertical) {
    auto* b = new QComboBox(parent);
    const int horizontal[] = {40451, 40481, 40482, 40483, 48469};
    const int verticalIdents[] = {40451, 40454, 40456, 40458, 40459};
    for (int i = 0; i < 5; ++i)
        b->addItem(GetString(vertical ? verticalIdents[i] : horizontal[i]));
    SetAccessibleCaption(b, GetString(vertical ? 48464 : 48457));
    return b;
}

// The picture row: a box that says whether there is one, the address, and "..." to choose a file.
QHBoxLayout* PictureRow(QWidget* parent, QCheckBox*& use, QLineEdit*& edit) {
    // use and edit are out parameters that set the caller's member pointers, so those are valid as
    // soon as this returns.
    auto* row = new QHBoxLayout;
    use = new QCheckBox(GetString(48459), parent);
    SetAccessibleCaption(use, use->text());
    edit = new QLineEdit(parent);
    SetAccessibleCaption(edit, GetString(48459));
    auto* choose = new QPushButton(QStringLiteral("..."), parent);
    SetAccessibleCaption(choose, GetString(48470));
    row->addWidget(use);
    row->addWidget(edit, 1);
    row->addWidget(choose);
    // The lambda keeps its own copies of the two pointers instead of the reference parameters,
    // which name the caller's variables.
    QLineEdit* e = edit;
    QCheckBox* u = use;
    // The connection's context is parent, so it ends when the dialog is destroyed. The file dialog
    // starts from the local path of the current address. A chosen file replaces the address with
    // its file URL and ticks the box; cancelling changes nothing.
    QObject::connect(choose, &QPushButton::clicked, parent, [parent, e, u] {
        const QString file = DocAsk().chooseFile(parent, GetString(48470), LocalPathOf(e->text()),
                                                 QStringLiteral("*.png *.jpg *.jpeg *.gif *.bmp *.svg *.webp"));
        if (file.isEmpty()) return;
        e->setText(LocalFileUrl(file));
        u->setChecked(true);
    });
    return row;
}

// OK is the default button, so Enter triggers it. It is connected through a pointer to the virtual
// QDialog::accept, so a dialog's own accept() override runs and can refuse.
void Buttons(QDialog* d, QVBoxLayout* top) {
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(GetString(43002), d);
    SetAccessibleCaption(ok, ok->text());
    ok->setDefault(true);
    auto* cancel = new QPushButton(GetString(43003), d);
    SetAccessibleCaption(cancel, cancel->text());
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
}

// "50%" -> (50, percent), "120" -> (120, pixel).
std::pair<int, bool> ReadSize(const QString& v) {
    QString s = v.trimmed();
    const bool percent = s.endsWith(u'%');
    if (percent) s.chop(1);
    return {qRound(s.toDouble()), percent};
}

} // namespace

// insert decides the title, whether the rows and columns group is shown, and whether accept()
// checks the cell count.
TFrmTable::TFrmTable(bool insert, QWidget* parent) : QDialog(parent), insert_(insert) {
    setObjectName(QStringLiteral("TFrmTable"));
    setWindowTitle(GetString(insert ? 46141 : 46150));
    SetAccessibleCaption(this, windowTitle());
    auto* top = new QVBoxLayout(this);
    size_ = new QGroupBox(GetString(48453), this);
    SetAccessibleCaption(size_, size_->title());
    auto* sizeForm = new QFormLayout(size_);
    rows_ = Spin(size_, 48451, 999);
    columns_ = Spin(size_, 48452, 999);
    // Rows and columns start at 1 instead of the 0 that Spin allows, so a table built from these
    // boxes has at least one cell.
    rows_->setMinimum(1);
    columns_->setMinimum(1);
    sizeForm->addRow(GetString(48451), rows_);
    sizeForm->addRow(GetString(48452), columns_);
    top->addWidget(size_);
    // The group is hidden, not removed, when editing an existing table, so rows_ and columns_ stay
    // valid for setFields, fields and accept.
    size_->setVisible(insert);

    auto* layout = new QGroupBox(GetString(48471), this);
    SetAccessibleCaption(layout, layout->title());
    auto* form = new QFormLayout(layout);
    auto* widthRow = new QHBoxLayout;
    // Width goes up to 999 in both modes; the mode box beside it says whether the number is
    // percent or pixels.
    width_ = Spin(layout, 48454, 999);
    widthMode_ = ModeBox(layout, 48454);
    widthRow->addWidget(width_);
    widthRow->addWidget(widthMode_);
    form->addRow(GetString(48454), widthRow);
    align_ = AlignBox(layout, false);
    form->addRow(GetString(48457), align_);
    bgColour_ = new ColourBox(layout, 48458);
    form->addRow(GetString(48458), bgColour_);
    form->addRow(PictureRow(this, usePicture_, picture_));
    borderColour_ = new ColourBox(layout, 48460);
    form->addRow(GetString(48460), borderColour_);
    border_ = Spin(layout, 48461, 100);
    spacing_ = Spin(layout, 48462, 100);
    padding_ = Spin(layout, 48463, 100);
    form->addRow(GetString(48461), border_);
    form->addRow(GetString(48462), spacing_);
    form->addRow(GetString(48463), padding_);
    top->addWidget(layout);
    Buttons(this, top);
    // Fills every widget from a default-constructed TableFields, so all of them start from one
    // known state.
    setFields({});
}

QComboBox* TFrmTable::bgColourBox() const {
    return bgColour_;
}

QComboBox* TFrmTable::borderColourBox() const {
    return borderColour_;
}

// Copies each field into its widget; QSpinBox clamps values outside a box's range, and the picture
// box is ticked exactly when the background is non-empty.
void TFrmTable::setFields(const TableFields& f) {
    rows_->setValue(f.rows);
    columns_->setValue(f.columns);
    width_->setValue(f.width);
    widthMode_->setCurrentIndex(f.percent ? 0 : 1);
    align_->setCurrentIndex(f.align);
    bgColour_->setValue(f.bgColor);
    usePicture_->setChecked(!f.background.isEmpty());
    picture_->setText(f.background);
    borderColour_->setValue(f.borderColor);
    border_->setValue(f.border);
    spacing_->setValue(f.spacing);
    padding_->setValue(f.padding);
}

// An unticked picture box yields an empty background whatever the address field holds; a ticked
// one yields the trimmed address.
TableFields TFrmTable::fields() const {
    TableFields f;
    f.rows = rows_->value();
    f.columns = columns_->value();
    f.width = width_->value();
    f.percent = widthMode_->currentIndex() == 0;
    f.align = align_->currentIndex();
    f.bgColor = bgColour_->value();
    f.background = usePicture_->isChecked() ? picture_->text().trimmed() : QString();
    f.borderColor = borderColour_->value();
    f.border = border_->value();
    f.spacing = spacing_->value();
    f.padding = padding_->value();
    return f;
}

// Missing keys read as empty strings or 0. An empty or missing width means 100 percent: "" gives
// 100 with percent, "50%" gives 50 with percent, and "120" gives 120 in pixels.
void TFrmTable::setAttributes(const QVariantMap& a) {
    TableFields f;
    const auto [w, percent] = ReadSize(a.value(QStringLiteral("width")).toString());
    f.width = a.value(QStringLiteral("width")).toString().isEmpty() ? 100 : w;
    f.percent = a.value(QStringLiteral("width")).toString().isEmpty() || percent;
    f.align = HorizontalAlignIndex(a.value(QStringLiteral("align")).toString());
    f.bgColor = a.value(QStringLiteral("bgcolor")).toString();
    f.borderColor = a.value(QStringLiteral("bordercolor")).toString();
    f.background = a.value(QStringLiteral("background")).toString();
    // toInt gives 0 for a missing or non-numeric value.
    f.border = a.value(QStringLiteral("border")).toInt();
    f.spacing = a.value(QStringLiteral("cellspacing")).toInt();
    f.padding = a.value(QStringLiteral("cellpadding")).toInt();
    setFields(f);
}

// Every key is always present. Numeric fields go out as decimal strings, so a zero border becomes
// "0" rather than an empty value.
QVariantMap TFrmTable::attributes() const {
    const TableFields f = fields();
    return {{QStringLiteral("width"), SizeValue(f.width, f.percent)},
            {QStringLiteral("align"), HorizontalAlignValue(f.align)},
            {QStringLiteral("bgcolor"), f.bgColor},
            {QStringLiteral("bordercolor"), f.borderColor},
            {QStringLiteral("background"), f.background},
            {QStringLiteral("border"), QString::number(f.border)},
            {QStringLiteral("cellspacing"), QString::number(f.spacing)},
            {QStringLiteral("cellpadding"), QString::number(f.padding)}};
}

// Only an insert is checked. Rows times columns is computed in 64 bits, for example 999 by 999
// gives 998001, and must not exceed kMaxTableCells. Over the limit, the message with %s replaced
// by the count is shown and the dialog stays open.
void TFrmTable::accept() {
    const qint64 cells = qint64(rows_->value()) * columns_->value();
    if (insert_ && cells > kMaxTableCells) {
        DocAsk().inform(this, GetString(48450).replace(QStringLiteral("%s"), QString::number(cells)));
        return;
    }
    QDialog::accept();
}

// Unlike the table dialog, it fills nothing here; the widgets keep their plain Qt state until
// setAttributes is called.
TFrmCell::TFrmCell(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TFrmCell"));
    setWindowTitle(GetString(46151));
    SetAccessibleCaption(this, windowTitle());
    auto* top = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    bgColour_ = new ColourBox(this, 48458);
    form->addRow(GetString(48458), bgColour_);
    borderColour_ = new ColourBox(this, 48460);
    form->addRow(GetString(48460), borderColour_);
    align_ = AlignBox(this, false);
    form->addRow(GetString(48457), align_);
    valign_ = AlignBox(this, true);
    form->addRow(GetString(48464), valign_);
    // Builds one optional size row: a tick box saying whether the size is set, a 0-to-1000 spin
    // box and a mode box. The widgets are handed back through the reference parameters.
    auto sizeRow = [this, form](int checkIdent, int ident, QCheckBox*& use, QSpinBox*& value, QComboBox*& mode) {
        auto* row = new QHBoxLayout;
        use = new QCheckBox(GetString(checkIdent), this);
        SetAccessibleCaption(use, use->text());
        value = Spin(this, ident, 1000);
        mode = ModeBox(this, ident);
        row->addWidget(use);
        row->addWidget(value);
        row->addWidget(mode);
        form->addRow(GetString(ident), row);
    };
    sizeRow(48467, 48454, useWidth_, width_, widthMode_);
    sizeRow(48468, 48465, useHeight_, height_, heightMode_);
    noWrap_ = new QCheckBox(GetString(48466), this);
    SetAccessibleCaption(noWrap_, noWrap_->text());
    form->addRow(noWrap_);
    form->addRow(PictureRow(this, usePicture_, picture_));
    top->addLayout(form);
    Buttons(this, top);
}

QComboBox* TFrmCell::bgColourBox() const {
    return bgColour_;
}

QComboBox* TFrmCell::borderColourBox() const {
    return borderColour_;
}

// Missing keys read as empty. A non-empty width or height ticks its box. The mode shows percent
// when the value ends in % or is empty, so "40" gives 40 in pixels, and a missing height gives 0
// in percent with the box unticked.
void TFrmCell::setAttributes(const QVariantMap& a) {
    auto text = [&](const char* n) { return a.value(QString::fromLatin1(n)).toString(); };
    bgColour_->setValue(text("bgcolor"));
    borderColour_->setValue(text("bordercolor"));
    align_->setCurrentIndex(HorizontalAlignIndex(text("align")));
    valign_->setCurrentIndex(VerticalAlignIndex(text("valign")));
    const auto [w, wp] = ReadSize(text("width"));
    useWidth_->setChecked(!text("width").isEmpty());
    width_->setValue(w);
    widthMode_->setCurrentIndex(text("width").isEmpty() || wp ? 0 : 1);
    const auto [h, hp] = ReadSize(text("height"));
    useHeight_->setChecked(!text("height").isEmpty());
    height_->setValue(h);
    heightMode_->setCurrentIndex(text("height").isEmpty() || hp ? 0 : 1);
    noWrap_->setChecked(a.value(QStringLiteral("nowrap")).toBool());
    usePicture_->setChecked(!text("background").isEmpty());
    picture_->setText(text("background"));
}

// Every key is always present. An unticked width, height or picture gives an empty string, and
// nowrap is a bool rather than a string.
QVariantMap TFrmCell::attributes() const {
    return {{QStringLiteral("bgcolor"), bgColour_->value()},
            {QStringLiteral("bordercolor"), borderColour_->value()},
            {QStringLiteral("align"), HorizontalAlignValue(align_->currentIndex())},
            {QStringLiteral("valign"), VerticalAlignValue(valign_->currentIndex())},
            {QStringLiteral("width"),
             useWidth_->isChecked() ? SizeValue(width_->value(), widthMode_->currentIndex() == 0) : QString()},
            {QStringLiteral("height"),
             useHeight_->isChecked() ? SizeValue(height_->value(), heightMode_->currentIndex() == 0) : QString()},
            {QStringLiteral("nowrap"), noWrap_->isChecked()},
            {QStringLiteral("background"), usePicture_->isChecked() ? picture_->text().trimmed() : QString()}};
}

TFrmSplitCell::TFrmSplitCell(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TFrmSplitCell"));
    setWindowTitle(GetString(41019));
    SetAccessibleCaption(this, windowTitle());
    auto* top = new QVBoxLayout(this);
    rows_ = new QRadioButton(GetString(41020), this);
    columns_ = new QRadioButton(GetString(41021), this);
    // Splitting starts on columns, with the number 2 set below.
    columns_->setChecked(true);
    for (QRadioButton* b : {rows_, columns_}) {
        SetAccessibleCaption(b, b->text());
        top->addWidget(b);
    }
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(GetString(41023), this);
    number_ = new QSpinBox(this);
    // The box accepts 0 to 999, wider than the allowed 2 to 100. Out-of-range numbers are
    // therefore caught in accept() with a message instead of being clamped silently.
    number_->setRange(0, 999);
    number_->setValue(2);
    SetAccessibleCaption(number_, GetString(48475));
    label->setBuddy(number_);
    row->addWidget(label);
    row->addWidget(number_);
    top->addLayout(row);
    // The label swaps with the rows button. toggled also fires when the button is unchecked by
    // choosing columns, since the two buttons share a parent and are exclusive.
    connect(rows_, &QRadioButton::toggled, this, [label](bool on) { label->setText(GetString(on ? 41022 : 41023)); });
    Buttons(this, top);
}

bool TFrmSplitCell::intoRows() const {
    return rows_->isChecked();
}

int TFrmSplitCell::number() const {
    return number_->value();
}

void TFrmSplitCell::accept() {
    // Shows a message and keeps the dialog open for a number below 2 or above 100.
    if (number() < 2 || number() > 100) {
        DocAsk().inform(this, GetString(41024));
        return;
    }
    QDialog::accept();
}

} // namespace zel
