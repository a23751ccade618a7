#pragma once

#include <QString>
#include <QStringList>
#include <atomic>

namespace zel {

struct OfficeOptions {
    QString program = QStringLiteral("soffice");
    // Files handed to one start of the converter; a start costs seconds, a file a fraction of one.
    int filesPerStart = 40;
    // Each start may take this long plus perFileMs for every file it converts.
    int startTimeoutMs = 120000;
    int perFileMs = 30000;
    const std::atomic<bool>* cancel = nullptr;
};

// Whether the office converter can be found on the PATH (or at the path given).
bool OfficeAvailable(const QString& program = QStringLiteral("soffice"));

// What the converter makes of the files.
enum class OfficeTarget {
    Html,   // a web page, its pictures as files beside it
    Word97, // a word file in the 97 format
};

// Converts every input file into outDir (which must exist and be private) with a private profile made
// for the run, several files per start. The result holds, for each input in order, the file made, or
// an empty string when none was made; the exit status of the converter is not trusted, the output is
// checked (there, a regular file, not empty, of the expected kind). Inputs of one run must have
// distinct base names: the converter names its output after them.
struct OfficeResult {
    QStringList outputs;
    QString error; // the converter could not be run at all
    bool cancelled = false;
};
OfficeResult ConvertWithOffice(const QStringList& inputs, const QString& outDir, OfficeTarget target,
                               const OfficeOptions& options = {});

} // namespace zel
