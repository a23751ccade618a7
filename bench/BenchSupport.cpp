/*
 * Helpers shared by the benchmark programs. They provide a seeded generator of filler HTML and a
 * reader of "--name VALUE" options. They also create a scratch knowledge base in an SQLite file or
 * on a PostgreSQL server, and read the process's peak memory.
 */
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <iterator>

#include "platform/Database.h"
#include "platform/SqliteFile.h"
#include "store/Catalogue.h"
#include "store/KnowledgeBase.h"
#include "store/Schema.h"

namespace zel::bench {

QString MakeCorpus(QRandomGenerator& rng, qsizetype chars) {
    static const char* syllables[] = {"ka", "lo", "mi",  "ne",  "ru",  "sa",  "ti",  "vo",  "ze", "qu", "an", "el",
                                      "or", "ux", "ber", "dan", "fel", "gor", "hul", "jin", "ké", "lü", "ñe", "ça"};
    QString s;
    s.reserve(chars + 200);
    // The length is checked only between paragraphs, so the result can exceed chars by up to one
    // paragraph.
    while (s.size() < chars) {
        s += QStringLiteral("<p>");
        // Each paragraph holds 20 to 79 words of one to four syllables; the same generator state
        // gives the same text.
        const int words = 20 + int(rng.bounded(60));
        for (int w = 0; w < words; ++w) {
            const int n = 1 + int(rng.bounded(4));
            for (int i = 0; i < n; ++i)
                s += QString::fromUtf8(syllables[rng.bounded(int(std::size(syllables)))]);
            s += u' ';
        }
        s += QStringLiteral("</p>\n");
    }
    return s;
}

QString BenchArgs::option(const char* name, const QString& fallback) const {
    const qsizetype i = args_.indexOf(QString::fromLatin1(name));
    // The value is the argument after the name; a name that is absent or given last yields the
    // fallback.
    return i >= 0 && i + 1 < args_.size() ? args_[i + 1] : fallback;
}

int BenchArgs::number(const char* name, int fallback) const {
    bool ok = false;
    const int n = option(name).toInt(&ok);
    // A missing value, or one that is not an integer, gives the fallback.
    return ok ? n : fallback;
}

bool CreateBenchKnowledgeBase(Database& db, const QString& file) {
    const QFileInfo fi(file);
    if (!createSqliteFile(fi.absoluteFilePath()) ||
        !db.open(BuildConnectionString(0, fi.absolutePath() + u'/', fi.fileName(), QString(), QString())) ||
        !CreateSchema(db, QStringLiteral("admin"), QString()) || !UpgradeSchema(db)) {
        std::fprintf(stderr, "cannot make the SQLite knowledge base: %s\n", qPrintable(db.lastError()));
        return false;
    }
    return true;
}

bool WithServerKnowledgeBase(const QString& server, const QString& user, const char* prefix,
                             const std::function<void(Database&)>& work) {
    // The process id keeps concurrent runs on one server from sharing a database.
    const QString name = QString::fromLatin1(prefix) + QString::number(QCoreApplication::applicationPid());
    Database admin;
    if (!TryConnect(admin, 1, server, QString(), user, QString()) || !CreateServerDatabase(admin, name)) {
        std::fprintf(stderr, "cannot make the PostgreSQL database: %s\n", qPrintable(admin.lastError()));
        return false;
    }
    bool ok = false;
    {
        Database db;
        if (db.open(BuildConnectionString(1, server, name, QString(), user)) &&
            CreateSchema(db, QStringLiteral("admin"), QString()) && UpgradeSchema(db)) {
            work(db);
            ok = true;
        } else {
            std::fprintf(stderr, "cannot open the PostgreSQL database: %s\n", qPrintable(db.lastError()));
        }
    }
    // The name is ours (prefix and a number), never user text.
    admin.exec(QStringLiteral("drop database if exists ") + name + QStringLiteral(" with (force)"));
    return ok;
}

long PeakMemoryKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace zel::bench
