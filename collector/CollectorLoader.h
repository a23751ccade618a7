#pragma once

#include <QString>
#include <QStringList>

namespace zel {

enum class CollectorRegistration { Registered, Missing, Failed };

// Where the program looks for libSheafer.so: beside itself (build folder), then PREFIX/lib/zel.
QStringList CollectorLibraryCandidates(const QString& programFolder);

// Loads the first library of the list that exists, calls its DllRegisterServer (the browser host
// manifests are written anew, so a moved installation repairs itself) and unloads it. A missing library
// or entry point is no error for the caller: the program starts without browser collection.
CollectorRegistration RegisterCollector(const QStringList& candidates, QString* detail = nullptr);

} // namespace zel
