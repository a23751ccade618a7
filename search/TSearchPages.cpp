/*
 * Holds the result pages as HTML strings and the index of the one on show; add() appends flushed
 * pages, setCount() pads empty slots for pages made later, and step() moves between them.
 */
#include "search/TSearchPages.h"

#include "search/SearchText.h"

#include <algorithm>

namespace zel {

void TSearchPages::clear() {
    pages_.clear();
    current_ = -1;
}

bool TSearchPages::add(const QString& html) {
    if (html.isEmpty()) return false;
    pages_ << html;
    if (current_ >= 0) return false;
    current_ = 0;
    return true;
}

void TSearchPages::setCount(int count) {
    while (pages_.size() < count)
        pages_ << QString();
    if (current_ < 0 && !pages_.isEmpty()) current_ = 0;
}

void TSearchPages::setPage(int index, const QString& html) {
    if (index >= 0 && index < pages_.size()) pages_[index] = html;
}

bool TSearchPages::step(bool next) {
    if (pages_.isEmpty()) return false;
    // At the last of three pages, next clamps 3 back to 2, so step() returns false.
    const int target = std::clamp(current_ + (next ? 1 : -1), 0, count() - 1);
    if (target == current_) return false;
    current_ = target;
    return true;
}

QString TSearchPages::label() const {
    return PageLabelText(current_, count());
}

} // namespace zel
