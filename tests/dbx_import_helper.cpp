// Imports one mail file under a node, in a process of its own: CONNECTION FILE PARENT [COPIES].
// Prints one line per message ("OK" or the failure) and exits 1 when any failed.
#include <QCoreApplication>
#include <cstdio>

#include "exchange/DbxImport.h"
#include "platform/Database.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() < 4) return 2;
    zel::Database db;
    if (!db.open(a[1])) {
        std::fprintf(stderr, "cannot open: %s\n", qPrintable(db.lastError()));
        return 2;
    }
    const auto file = zel::ReadDbxMailFile(a[2]);
    if (!file) return 2;
    zel::DbxImportOptions options;
    options.parentId = a[3];
    int failed = 0;
    const int copies = a.size() > 4 ? a[4].toInt() : 1;
    for (int c = 0; c < copies; ++c)
        for (const zel::ImportRow& r : zel::ImportDbx(db, {*file}, options).rows) {
            std::printf("%s\n", r.ok ? "OK" : qPrintable(r.message));
            failed += r.ok ? 0 : 1;
        }
    return failed ? 1 : 0;
}
