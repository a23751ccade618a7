/*
 * setMessage stores the composer and shows its result; relabel recomposes only while the label
 * still shows that result.
 */
#include "shell/ui/TStatusPanel.h"

namespace zel {

void TStatusPanel::setMessage(Compose compose) {
    compose_ = std::move(compose);
    shown_ = compose_ ? compose_() : QString();
    setText(shown_);
}

void TStatusPanel::relabel() {
    if (!compose_ || text() != shown_) return;
    shown_ = compose_();
    setText(shown_);
}

} // namespace zel
