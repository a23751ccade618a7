/*
 * Runs the welcome window: a tip pane filled with a topic from the resource manager, three link
 * buttons and a show-at-start check box. Clicking a link emits linkActivated with its tag.
 * Hovering a link or giving it focus shows topic tag+1, and a click in the tip pane can show a
 * random topic. The eventFilter installed on the pane's viewport and on each link drives these
 * topic changes. showTopic keeps the HTML it builds in html_ for tipHtml.
 */
#include "shell/ui/TFrmWelcome.h"

#include "base/Resources.h"
#include "base/Strings.h"
#include "base/TcnResourceManager.h"
#include "shell/ui/AccessibleNames.h"
#include "shell/ui/Sounds.h"
#include "store/KnowledgeBase.h"
#include "store/Users.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace zel {

namespace {
// Parallel arrays indexed by link: the tag each link emits and the language text of its caption.
// Tag 0 shows topic 1, tag 2 shows topic 3 and tag 3 shows topic 4.
const int kTags[3] = {0, 2, 3};
const int kIdents[3] = {41097, 41099, 41100};
// Links look like links: dark blue, red while the mouse is over them or the keyboard is on them.
const char* kLinkStyle = "QPushButton { color: rgb(0,0,160); text-decoration: underline; border: none; "
                         "background: transparent; text-align: left; padding: 2px; }"
                         "QPushButton:hover, QPushButton:focus { color: red; }";
} // namespace

TFrmWelcome::TFrmWelcome(QWidget* parent)
    : QDialog(parent), tip_(new QTextBrowser(this)), chkShow_(new QCheckBox(this)), btnClose_(new QPushButton(this)) {
    setObjectName(QStringLiteral("FrmWelcome"));
    PrepareDialog(this);
    tip_->setObjectName(QStringLiteral("wbTip"));
    // Lets the relative back.jpg and tip.bmp in the topic HTML resolve against the program
    // directory.
    tip_->setSearchPaths({programDirectory()});
    tip_->viewport()->installEventFilter(this);
    chkShow_->setObjectName(QStringLiteral("chkShowWelcome"));
    btnClose_->setObjectName(QStringLiteral("btnClose"));
    captions_.text(chkShow_, 41096);
    captions_.text(btnClose_, 40780);
    captions_.window(this, 41095);
    auto* links = new QVBoxLayout;
    for (int i = 0; i < 3; ++i) {
        links_[i] = new QPushButton(this);
        links_[i]->setObjectName(QStringLiteral("lblLink%1").arg(kTags[i]));
        links_[i]->setFlat(true);
        // Keeps focus on a link from making it the default button that Enter presses.
        links_[i]->setAutoDefault(false);
        links_[i]->setStyleSheet(QString::fromLatin1(kLinkStyle));
        links_[i]->setCursor(Qt::PointingHandCursor);
        links_[i]->installEventFilter(this);
        captions_.text(links_[i], kIdents[i]);
        links->addWidget(links_[i]);
        connect(links_[i], &QPushButton::clicked, this, [this, i] {
            PlaySound(QStringLiteral("start.wav"));
            emit linkActivated(kTags[i]);
        });
    }
    links->addStretch();
    links->addWidget(chkShow_);
    links->addWidget(btnClose_, 0, Qt::AlignRight);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(tip_, 1);
    layout->addLayout(links);
    captions_.apply();
    tip_->setAccessibleName(PlainCaption(GetString(41095)));
    resize(620, 340);
    chkShow_->setChecked(CurrentUser().showWelcome);
    // clicked, unlike toggled, fires only on a user click, so the setChecked above does not write
    // the setting back.
    connect(chkShow_, &QCheckBox::clicked, this,
            [](bool on) { SetShowWelcome(MainData().acGlint, CurrentUser().code, on); });
    // Escape closes the dialog by itself (reject); the button does the same.
    connect(btnClose_, &QPushButton::clicked, this, &QDialog::reject);
    setTabOrder(links_[2], chkShow_);
    setTabOrder(chkShow_, btnClose_);
    setTabOrder(btnClose_, tip_);
    // Topic 5 is the first one shown, before any link is hovered.
    showTopic(5);
}

void TFrmWelcome::present() {
    show();
    raise();
    activateWindow();
    links_[0]->setFocus(Qt::ActiveWindowFocusReason);
}

void TFrmWelcome::showTopic(int ident) {
    const Topic t = ResourceManager().GetTopic(ident);
    // Caption and text are HTML-escaped, so markup characters in a topic appear literally.
    html_ = QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<HTML><HEAD></HEAD>"
                           "<BODY background=\"back.jpg\"><P><IMG src=\"tip.bmp\"> <FONT color=#0000ff><STRONG>") +
            t.caption.toHtmlEscaped() +
            QStringLiteral("</STRONG></FONT></P><BLOCKQUOTE style=\"MARGIN-RIGHT: 0px\"><P>") + t.text.toHtmlEscaped() +
            QStringLiteral("</P></BLOCKQUOTE></BODY></HTML>");
    tip_->setHtml(html_);
}

QString TFrmWelcome::tipHtml() const {
    return html_;
}

bool TFrmWelcome::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tip_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const int count = ResourceManager().TopicCount();
        // bounded(count - 1) yields 0 to count-2, so topics 1 to count-1 are picked; with 6
        // topics, 1 to 5. With one topic or none the tip stays as it is.
        if (count > 1) showTopic(1 + int(QRandomGenerator::global()->bounded(count - 1)));
        PlaySound(QStringLiteral("enter.wav"));
        // Returning false lets the text browser still handle the release.
        return false;
    }
    // A link under the mouse or under the keyboard shows its topic.
    for (int i = 0; i < 3; ++i)
        if (watched == links_[i] && (event->type() == QEvent::Enter || event->type() == QEvent::FocusIn)) {
            showTopic(kTags[i] + 1);
            // The mouse entering a label is heard; keyboard focus moving through them is not.
            if (event->type() == QEvent::Enter) PlaySound(QStringLiteral("enter.wav"));
        }
    return QDialog::eventFilter(watched, event);
}

} // namespace zel
