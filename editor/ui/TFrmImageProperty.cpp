/*
 * Edits an image's source, alternative text, alignment, border and spacing in a dialog. setFields
 * loads an ImageFields into the controls and fields reads them back trimmed, so the caller fills
 * the dialog, runs it and then reads the result. The constructor starts from a default ImageFields
 * through setFields.
 */
#include "editor/ui/TFrmImageProperty.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "editor/LinkUrl.h"
#include "editor/ui/TDocumentPane.h"
#include "shell/ui/AccessibleNames.h"

namespace zel {

namespace {
// Border and spacing boxes all accept 0 to 100, and QSpinBox clamps any larger loaded value to
// 100.
QSpinBox* spin(QWidget* parent, int ident) {
    auto* s = new QSpinBox(parent);
    s->setRange(0, 100);
    SetAccessibleCaption(s, GetString(ident));
    return s;
}
} // namespace

TFrmImageProperty::TFrmImageProperty(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TFrmImageProperty"));
    setWindowTitle(GetString(40440));
    SetAccessibleCaption(this, windowTitle());
    auto* top = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* srcRow = new QHBoxLayout;
    edtSrc_ = new QLineEdit(this);
    SetAccessibleCaption(edtSrc_, GetString(40441));
    auto* choose = new QPushButton(QStringLiteral("..."), this);
    // The button shows "..."; screen readers say what it chooses.
    SetAccessibleCaption(choose, GetString(kChoosePictureText));
    srcRow->addWidget(edtSrc_);
    srcRow->addWidget(choose);
    form->addRow(GetString(40441), srcRow);
    edtAlt_ = new QLineEdit(this);
    SetAccessibleCaption(edtAlt_, GetString(40442));
    form->addRow(GetString(40442), edtAlt_);
    top->addLayout(form);

    auto* layout = new QGroupBox(GetString(40443), this);
    auto* layoutForm = new QFormLayout(layout);
    cbAlign_ = new QComboBox(layout);
    SetAccessibleCaption(cbAlign_, GetString(40444));
    // Adds eleven captions from consecutive string idents, each storing the matching entry of
    // ImageAlignValues as item data. That list therefore needs at least eleven entries, kept in
    // the same order as the captions.
    for (int i = 0; i < 11; ++i)
        cbAlign_->addItem(GetString(40451 + i), ImageAlignValues().at(i));
    spBorder_ = spin(layout, 40445);
    layoutForm->addRow(GetString(40444), cbAlign_);
    layoutForm->addRow(GetString(40445), spBorder_);
    top->addWidget(layout);

    auto* spacing = new QGroupBox(GetString(40446), this);
    auto* spacingForm = new QFormLayout(spacing);
    spH_ = spin(spacing, 40447);
    spV_ = spin(spacing, 40448);
    spacingForm->addRow(GetString(40447), spH_);
    spacingForm->addRow(GetString(40448), spV_);
    top->addWidget(spacing);

    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(GetString(43002), this);
    SetAccessibleCaption(ok, GetString(43002));
    ok->setDefault(true);
    auto* cancel = new QPushButton(GetString(43003), this);
    SetAccessibleCaption(cancel, GetString(43003));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(choose, &QPushButton::clicked, this, [this] {
        const QString file = DocAsk().chooseFile(this, GetString(40441), LocalPathOf(edtSrc_->text()), {});
        // A URL, not a path: the engine resolves a bare path against the document's own address.
        if (!file.isEmpty()) edtSrc_->setText(ChosenAddress(file));
    });
    setFields({});
}

void TFrmImageProperty::setFields(const ImageFields& f) {
    edtSrc_->setText(f.src);
    edtAlt_->setText(f.alt);
    // The loaded value is lowercased before it is looked up in ImageAlignValues; an unknown or
    // empty align selects entry 0.
    const int at = ImageAlignValues().indexOf(f.align.toLower());
    cbAlign_->setCurrentIndex(at < 0 ? 0 : at);
    spBorder_->setValue(f.border);
    spH_->setValue(f.hspace);
    spV_->setValue(f.vspace);
    edtSrc_->setFocus();
}

ImageFields TFrmImageProperty::fields() const {
    ImageFields f;
    f.src = edtSrc_->text().trimmed();
    f.alt = edtAlt_->text().trimmed();
    // Entry 0 always yields an empty align whatever its item data, so an unknown align loaded by
    // setFields comes back from fields as empty.
    f.align = cbAlign_->currentIndex() <= 0 ? QString() : cbAlign_->currentData().toString();
    f.border = spBorder_->value();
    f.hspace = spH_->value();
    f.vspace = spV_->value();
    return f;
}

} // namespace zel
