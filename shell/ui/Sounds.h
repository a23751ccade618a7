#pragma once

#include <QString>
#include <QStringList>

namespace zel {

// Plays sound/<name> of the program's resources once and returns at once; nothing happens when the
// file or an audio output is missing. Call on the window's thread.
void PlaySound(const QString& name);
// The sounds asked for so far, in order (whether or not they could be heard).
QStringList RequestedSounds();

} // namespace zel
