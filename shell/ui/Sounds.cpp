#include "shell/ui/Sounds.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QStringList>
#include <QUrl>

#include "base/Resources.h"

namespace zel {

namespace {

QStringList& requested() {
    static QStringList names;
    return names;
}

} // namespace

void PlaySound(const QString& name) {
    requested() << name;
    if (name.contains(u'/') || name.startsWith(u'.')) return;
    const QString path = programDirectory() + QStringLiteral("sound/") + name;
    if (!QFileInfo(path).isFile()) return;
    // Without an output device a sound is skipped: nothing waits for one.
    if (QMediaDevices::audioOutputs().isEmpty()) return;
    static QHash<QString, QSoundEffect*> effects;
    QSoundEffect*& effect = effects[name];
    if (!effect) {
        // Loaded once and kept: QSoundEffect decodes on its own and plays without blocking.
        effect = new QSoundEffect(QCoreApplication::instance());
        effect->setSource(QUrl::fromLocalFile(path));
    }
    effect->play();
}

QStringList RequestedSounds() {
    return requested();
}

} // namespace zel
