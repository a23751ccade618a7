#pragma once

#include <QString>
#include <QStringList>

// The browser extension's native-messaging host registration.
namespace zel::collect {

inline constexpr char kHostName[] = "org.zel.collect";
// Fixed by the public key in the extension's manifest.
inline constexpr char kChromiumExtensionId[] = "glchppdmdbfpommlaegjpfhbkmfdgjhf";
inline constexpr char kFirefoxExtensionId[] = "collect@zel.invalid";

// The manifest files this user's browsers read: Chromium, Chrome, Firefox.
QStringList HostManifestPaths();
// Writes the three manifests naming hostPath, each through a new file renamed over the old one.
bool RegisterHost(const QString& hostPath, QString* error = nullptr);
// Removes the three manifests (only those files); true when none is left.
bool UnregisterHost();

} // namespace zel::collect
