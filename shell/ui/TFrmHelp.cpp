#include "shell/ui/TFrmHelp.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QPointer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include "base/Strings.h"
#include "exchange/HelpFile.h"
#include "shell/ui/Messages.h"

namespace zel {

namespace {

const QByteArray kScheme = QByteArrayLiteral("zelhelp");
const QString kHost = QStringLiteral("help");

// QPointer clears itself when the window is deleted, whether by closing (WA_DeleteOnClose), by a
// change of help file or at quit, so a null value means a new window is needed.
QPointer<TFrmHelp> gWindow;

class HelpSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    HelpSchemeHandler(const HelpFilePages* pages, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), pages_(pages) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QUrl url = job->requestUrl();
        // Only the help host is served; any other host is reported as an invalid URL.
        if (url.host() != kHost) {
            job->fail(QWebEngineUrlRequestJob::UrlInvalid);
            return;
        }
        HelpFilePages::Page page = pages_->page(url.path(QUrl::FullyDecoded));
        if (!page.found) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The buffer is parented to the job, so it lives as long as the reply needs it.
        auto* buffer = new QBuffer(job);
        buffer->setData(page.data);
        buffer->open(QIODevice::ReadOnly);
        job->reply(page.mimeType, buffer);
    }

private:
    const HelpFilePages* pages_;
};

// The help pages load nothing from anywhere else: no web addresses, no local files.
class HelpOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (info.requestUrl().scheme().toLatin1() != kScheme) info.block(true);
    }
};

} // namespace

void RegisterHelpScheme() {
    // An unknown name gives a scheme with an empty name, so a non-empty name means the scheme is
    // already registered.
    if (!QWebEngineUrlScheme::schemeByName(kScheme).name().isEmpty()) return;
    QWebEngineUrlScheme scheme(kScheme);
    // zelhelp://help/PATH: the host makes relative links between pages resolve.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

TFrmHelp::TFrmHelp(std::unique_ptr<HelpFilePages> pages) : QWidget(nullptr), pages_(std::move(pages)) {
    setObjectName(QStringLiteral("FrmHelp"));
    setAttribute(Qt::WA_DeleteOnClose);
    // An own profile that keeps nothing on disk; the handler and the guard belong to it.
    profile_ = new QWebEngineProfile(this);
    profile_->installUrlSchemeHandler(kScheme, new HelpSchemeHandler(pages_.get(), profile_));
    profile_->setUrlRequestInterceptor(new HelpOnlyInterceptor(profile_));
    view_ = new QWebEngineView(this);
    view_->setObjectName(QStringLiteral("wbHelp"));
    // The page uses profile_, so the handler, the interceptor and the settings below apply to
    // every load in this view.
    auto* page = new QWebEnginePage(profile_, view_);
    QWebEngineSettings* s = page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    view_->setPage(page);

    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("tbHelp"));
    QAction* back = view_->pageAction(QWebEnginePage::Back);
    QAction* forward = view_->pageAction(QWebEnginePage::Forward);
    auto* index = new QAction(this);
    index->setObjectName(QStringLiteral("actHelpIndex"));
    captions_.action(back, 40028);
    captions_.action(forward, 40029);
    captions_.action(index, 40173);
    bar->addAction(back);
    bar->addAction(forward);
    bar->addAction(index);
    // The index page is named by the string with ident 41005 plus .htm.
    connect(index, &QAction::triggered, this, [this] { show(GetString(41005) + QStringLiteral(".htm")); });
    captions_.window(this, 48850);
    captions_.apply();
    view_->setAccessibleName(windowTitle());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(view_, 1);
    resize(760, 560);
    // A window without an owner still goes before the engine does.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { delete this; });
}

TFrmHelp::~TFrmHelp() {
    // The page goes before its profile.
    delete view_;
}

QUrl TFrmHelp::topicUrl(const QString& page) {
    QString path = page;
    QString fragment;
    if (const qsizetype hash = path.indexOf(u'#'); hash >= 0) {
        fragment = path.mid(hash + 1);
        path.truncate(hash);
    }
    QUrl url;
    url.setScheme(QString::fromLatin1(kScheme));
    url.setHost(kHost);
    url.setPath(u'/' + path);
    if (!fragment.isEmpty()) url.setFragment(fragment);
    return url;
}

void TFrmHelp::show(const QString& page) {
    view_->load(topicUrl(page));
}

TFrmHelp* TFrmHelp::current() {
    return gWindow.data();
}

TFrmHelp* TFrmHelp::showTopic(const QString& page) {
    const QString file = HelpFilePath();
    // After a language switch the other language's help file is shown.
    if (gWindow && gWindow->file_ != file) delete gWindow.data();
    if (!gWindow) {
        auto pages = std::make_unique<HelpFilePages>(file);
        QString error;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Opening the help file can fail; the message then puts the file path and error in place
        // of %s, and no window is created.
        const bool ok = pages->open(&error);
        QApplication::restoreOverrideCursor();
        if (!ok) {
            ShowInformation(QApplication::activeWindow(),
                            GetString(48851).replace(QStringLiteral("%s"), file + QStringLiteral(": ") + error));
            return nullptr;
        }
        gWindow = new TFrmHelp(std::move(pages));
        gWindow->file_ = file;
    }
    gWindow->show(page);
    // QWidget::show is named because show(page) in this class hides it.
    gWindow->QWidget::show();
    gWindow->raise();
    gWindow->activateWindow();
    return gWindow.data();
}

void ShowHelpTopic(const QString& page) {
    // The window pointer is not needed here, and a failure has already shown its message.
    TFrmHelp::showTopic(page);
}

} // namespace zel
