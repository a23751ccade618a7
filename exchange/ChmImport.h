#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

namespace zel {

class Database;

// --- Table of contents ---------------------------------------------------------------------------

// One entry of a help file's table of contents, in file order.
struct HhcEntry {
    QString caption;
    QString local;   // the page as written in the file, character references decoded
    int parent = -1; // index of the enclosing entry; -1: the import's target
};

struct HhcContents {
    QList<HhcEntry> entries;
    bool tooDeep = false; // lists nested past kMaxHhcDepth: their entries stay at that level
    bool cancelled = false;
};

inline constexpr int kMaxHhcDepth = 100;

// Reads a table of contents: the text decoded by its byte-order mark, declared charset, as UTF-8 when
// valid, else the system code page; tags found by a tokenizer that follows <UL> nesting with a stack of
// parents. An entry is an OBJECT whose "Name" (or "zel_unicodeName", encoded words in UTF-8) gives a
// caption; entries without one are left out.
HhcContents ParseHhc(const QByteArray& bytes, const std::atomic<bool>* cancel = nullptr);

// A tag's attribute as the table of contents writes it: quoted or bare, name without regard to case;
// nullopt-like null string when absent.
QString HhcAttribute(const QString& tag, const QString& name);
// HTML character references (named and numeric) decoded.
QString DecodeCharacterReferences(const QString& text);

// --- Unpacking -----------------------------------------------------------------------------------

struct ChmLimits {
    qint64 maxBytes = 512LL * 1024 * 1024;
    int maxEntries = 100000;
    int cpuSeconds = 60;
    int memoryMb = 1024;
    int timeoutMs = 120000; // wall clock; a hung helper is ended
};

struct ChmUnpackResult {
    bool ok = false;
    bool cancelled = false;
    QString error;
    QStringList dropped; // entries left out: their names climb out, are absolute or not plain
};

// The helper program: $ZEL_CHM_EXTRACT, else zel-chm-extract beside the running program, else in
// PREFIX/lib/zel.
QString ChmHelperPath();

// Unpacks file into folder (which must exist and be empty) by the helper process; ends it on cancel or
// past the time limit.
ChmUnpackResult UnpackChm(const QString& file, const QString& folder, const ChmLimits& limits = {},
                          const std::atomic<bool>* cancel = nullptr, const QString& helper = ChmHelperPath());

// --- Import --------------------------------------------------------------------------------------

enum class ChmPhase { Decompile, Analyse, Import };

struct ChmImportOptions {
    QString parentId = QStringLiteral("0");
    const std::atomic<bool>* cancel = nullptr;
    ChmLimits limits;
    QString helper = ChmHelperPath();
    qint64 maxPageBytes = 32LL * 1024 * 1024;
    // (phase, done, total, caption of the entry at hand); called on the calling thread.
    std::function<void(ChmPhase, int done, int total, const QString& caption)> progress;
};

struct ChmImportReport {
    bool cancelled = false;
    bool cancelledUnpacking = false;
    bool noContents = false; // no table of contents: nothing was made
    QString error;           // the run could not start or unpack
    QStringList failures;    // one line per entry not imported (text 41350)
    QStringList dropped;     // entries of the file the helper left out
    QStringList notes;       // references kept as written, unread
    QStringList nodeIds;     // made, in contents order
};

// Imports a help file under a node: the file unpacked into a fresh private work folder that is removed
// at the end, its contents become nodes with the same nesting, each page with its pictures and links
// is stored in one transaction. Nothing outside the work folder is read.
ChmImportReport ImportChm(Database& db, const QString& chmFile, const ChmImportOptions& options = {});

// A relative document link's path: each caption with "%" as "%25", "#" as "%23", blanks as "%20".
QString EncodeLinkPathPart(const QString& caption);

} // namespace zel
