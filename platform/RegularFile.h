#pragma once

#include <QByteArray>
#include <QString>

namespace zel {

// Reads a regular file without following a link at its last step; fails for anything else (folders,
// FIFOs, devices, links) and for a file over maxBytes, with the reason in error.
bool ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray& out, QString& error);

} // namespace zel
