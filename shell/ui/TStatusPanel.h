#pragma once

#include <QLabel>
#include <functional>

namespace zel {

// A panel of the status bar. A text made of language texts is given as a function, so that a change of
// language makes it again; screen readers read the text itself.
class TStatusPanel : public QLabel {
public:
    using Compose = std::function<QString()>;
    explicit TStatusPanel(QWidget* parent = nullptr) : QLabel(parent) {}

    // Shows compose() now and again after every change of language.
    void setMessage(Compose compose);
    // Makes the text again in the language in force; a text put there by setText or clear() stays.
    void relabel();

private:
    Compose compose_;
    QString shown_;
};

} // namespace zel
