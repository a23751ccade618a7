#pragma once

#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <functional>

namespace zel {
class Database;
}

namespace zel::bench {

// A long run of HTML paragraphs of made-up words; generated documents are slices of it.
QString MakeCorpus(QRandomGenerator& rng, qsizetype chars);

// "--name VALUE" options of a bench's command line.
class BenchArgs {
public:
    explicit BenchArgs(QStringList args) : args_(std::move(args)) {}
    QString option(const char* name, const QString& fallback = {}) const;
    int number(const char* name, int fallback) const;
    bool flag(const char* name) const { return args_.contains(QString::fromLatin1(name)); }

private:
    QStringList args_;
};

// A new SQLite knowledge base in that file with the administrator "admin" (empty password), open in db.
// Prints the reason and returns false when it cannot be made.
bool CreateBenchKnowledgeBase(Database& db, const QString& file);

// Runs work on a new knowledge base in a scratch database of the PostgreSQL server at host:port, named
// after prefix and this process, and drops that database afterwards. False, with the reason printed,
// when it cannot be made.
bool WithServerKnowledgeBase(const QString& server, const QString& user, const char* prefix,
                             const std::function<void(Database&)>& work);

// The process's peak resident memory in KB, -1 when it cannot be read.
long PeakMemoryKb();

} // namespace zel::bench
