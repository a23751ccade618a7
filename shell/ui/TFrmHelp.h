#pragma once

#include <QUrl>
#include <QWidget>
#include <memory>

#include "shell/ui/Captions.h"

class QWebEngineProfile;
class QWebEngineView;

namespace zel {

class HelpFilePages;

// Makes "zelhelp" known to the engine; must run before the application object exists.
void RegisterHelpScheme();

// The help window: pages of the program's help file in a web view of its own profile, served through
// the "zelhelp" scheme from one unpacking of the file; the pages' scripts never run and nothing but
// those pages is loaded. One window per process, without an owner.
class TFrmHelp : public QWidget {
    Q_OBJECT
public:
    ~TFrmHelp() override;

    // The window showing page of the help file, made (and the file unpacked) on first use; nullptr, after
    // saying why, when the help file cannot be opened.
    static TFrmHelp* showTopic(const QString& page);
    // The open help window, if any.
    static TFrmHelp* current();
    static QUrl topicUrl(const QString& page);

    QWebEngineView* view() const { return view_; }

private:
    explicit TFrmHelp(std::unique_ptr<HelpFilePages> pages);
    void show(const QString& page);

    std::unique_ptr<HelpFilePages> pages_;
    QString file_;
    QWebEngineProfile* profile_ = nullptr;
    QWebEngineView* view_ = nullptr;
    Captions captions_;
};

// Shows a page of the program's help file, e.g. "Welcom.htm".
void ShowHelpTopic(const QString& page);

} // namespace zel
