#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <unistd.h>

#include "editor/ui/TZelNSHandler.h"

namespace zel::bench {

// Before the application object of a bench that shows pages: offscreen unless told otherwise, no
// sandbox as root, and the link scheme registered.
inline void PrepareWebEngineBench() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    RegisterLinkScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

} // namespace zel::bench
