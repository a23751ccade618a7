/*
 * Edits either a bookmark name or a link address in a two-page dialog. Page 0 names an anchor and
 * lists the existing ones; page 1 builds the address from a target combo and a line edit. The
 * constructor builds the widgets and hands the AnchorStart to restart, which can be called again
 * to reload the dialog for another anchor. The caller reads linkMode, name and address after the
 * dialog closes. The Delete button closes it through accept with delete_ set, which skips the
 * duplicate-name check that OK runs in tryAccept.
 */
#include "editor/ui/TFrmBookmark.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "editor/LinkUrl.h"
#include "editor/ui/TDocumentPane.h"
#include "shell/ui/AccessibleNames.h"

namespace zel {

namespace {
// Indexed by the first three entries of cbTarget_: chooseTarget copies the chosen prefix into the
// address box, and index 0 is also the default address when there is no href.
const char16_t* const kPrefixes[] = {u"link://document/", u"File://", u"Http://"};
}

TFrmBookmark::TFrmBookmark(const AnchorStart& start, bool link, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TFrmBookmark"));
    setWindowTitle(GetString(40466));
    SetAccessibleCaption(this, windowTitle());
    auto* top = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    top->addWidget(pages_);

    auto* mark = new QWidget(pages_);
    auto* markLayout = new QVBoxLayout(mark);
    auto* nameRow = new QFormLayout;
    edtName_ = new QLineEdit(mark);
    edtName_->setObjectName(QStringLiteral("edtName"));
    SetAccessibleCaption(edtName_, GetString(40467));
    nameRow->addRow(GetString(40467), edtName_);
    markLayout->addLayout(nameRow);
    lstAnchors_ = new QListWidget(mark);
    lstAnchors_->setObjectName(QStringLiteral("lstAnchors"));
    SetAccessibleCaption(lstAnchors_, GetString(40472));
    markLayout->addWidget(new QLabel(GetString(40472), mark));
    markLayout->addWidget(lstAnchors_);
    pages_->addTab(mark, GetString(46104));

    auto* linkPage = new QWidget(pages_);
    auto* linkLayout = new QFormLayout(linkPage);
    cbTarget_ = new QComboBox(linkPage);
    cbTarget_->setObjectName(QStringLiteral("cbTarget"));
    SetAccessibleCaption(cbTarget_, GetString(40471));
    linkLayout->addRow(GetString(40471), cbTarget_);
    auto* addressRow = new QHBoxLayout;
    edtAddress_ = new QLineEdit(linkPage);
    edtAddress_->setObjectName(QStringLiteral("edtAddress"));
    SetAccessibleCaption(edtAddress_, GetString(40465));
    btnChoose_ = new QPushButton(QStringLiteral("..."), linkPage);
    // The button shows "..."; screen readers say what it chooses.
    SetAccessibleCaption(btnChoose_, GetString(kChooseFileText));
    addressRow->addWidget(edtAddress_);
    addressRow->addWidget(btnChoose_);
    linkLayout->addRow(GetString(40465), addressRow);
    pages_->addTab(linkPage, GetString(40469));

    auto* buttons = new QHBoxLayout;
    btnDelete_ = new QPushButton(GetString(40470), this);
    SetAccessibleCaption(btnDelete_, GetString(40470));
    btnOk_ = new QPushButton(GetString(43002), this);
    SetAccessibleCaption(btnOk_, GetString(43002));
    btnOk_->setDefault(true);
    auto* cancel = new QPushButton(GetString(43003), this);
    SetAccessibleCaption(cancel, GetString(43003));
    buttons->addWidget(btnDelete_);
    buttons->addStretch();
    buttons->addWidget(btnOk_);
    buttons->addWidget(cancel);
    top->addLayout(buttons);

    connect(btnOk_, &QPushButton::clicked, this, &TFrmBookmark::tryAccept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnDelete_, &QPushButton::clicked, this, [this] {
        delete_ = true;
        accept();
    });
    connect(cbTarget_, &QComboBox::activated, this, &TFrmBookmark::chooseTarget);
    // Double-clicking an anchor fills no field; it only emits anchorWanted with the item's text.
    connect(lstAnchors_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { emit anchorWanted(item->text()); });
    connect(btnChoose_, &QPushButton::clicked, this, [this] {
        // Files, stored attachments and documents alike.
        const QString file = DocAsk().chooseFile(this, GetString(40463), LocalPathOf(edtAddress_->text()),
                                                 GetString(40329) + QStringLiteral("(*.*)|*.*"));
        if (!file.isEmpty()) edtAddress_->setText(ChosenAddress(file));
    });
    restart(start);
    // Page index 1 is the link page, and linkMode later reads the same index.
    pages_->setCurrentIndex(link ? 1 : 0);
    edtAddress_->setFocus();
}

void TFrmBookmark::restart(const AnchorStart& start) {
    start_ = start;
    edtName_->setText(start.name);
    edtName_->setEnabled(start.nameEnabled);
    // Delete is offered only when an existing anchor is being edited and its name may be changed.
    btnDelete_->setEnabled(start.editing && start.nameEnabled);
    edtAddress_->setText(start.href.isEmpty() ? QString::fromUtf16(kPrefixes[0]) : start.href);
    lstAnchors_->clear();
    lstAnchors_->addItems(start.names);
    cbTarget_->clear();
    // The combo holds three fixed targets matching kPrefixes, then one '#name' entry per anchor,
    // so indexes from 3 on are in-document anchors.
    cbTarget_->addItems({GetString(40462), GetString(40463), GetString(40464)});
    for (const QString& n : start.names)
        cbTarget_->addItem(u'#' + n);
    // Example: href "#top" with names {"top","end"} selects index 3. An href of "#gone" that is
    // not in the list gives -1, and any href without a leading '#' selects index 0.
    cbTarget_->setCurrentIndex(start.href.startsWith(u'#') ? cbTarget_->findText(start.href) : 0);
    // A -1 index falls back to 0 and chooseTarget overwrites the address box. The next line puts a
    // non-empty href back, so only an empty href ends up showing a prefix.
    chooseTarget(cbTarget_->currentIndex() < 0 ? 0 : cbTarget_->currentIndex());
    if (!start.href.isEmpty()) edtAddress_->setText(start.href);
}

void TFrmBookmark::chooseTarget(int index) {
    if (index < 0) return;
    if (index < 3) {
        edtAddress_->setText(QString::fromUtf16(kPrefixes[index]));
        btnChoose_->setEnabled(index == 1);
    } else {
        edtAddress_->setText(cbTarget_->itemText(index));
        btnChoose_->setEnabled(false);
    }
}

bool TFrmBookmark::linkMode() const {
    return pages_->currentIndex() == 1;
}

QString TFrmBookmark::name() const {
    return edtName_->text().trimmed();
}

QString TFrmBookmark::address() const {
    return edtAddress_->text().trimmed();
}

void TFrmBookmark::tryAccept() {
    // The duplicate check runs only on the bookmark page, and only for a non-empty name that
    // differs from the starting one, so keeping the old name or clearing it is accepted without a
    // check.
    if (!linkMode() && !name().isEmpty() && name() != start_.name) {
        for (const QString& n : start_.names) {
            if (n == name()) {
                // A clash keeps the dialog open and puts focus back on the name.
                DocAsk().inform(this, GetString(40412));
                edtName_->setFocus();
                return;
            }
        }
    }
    accept();
}

} // namespace zel
