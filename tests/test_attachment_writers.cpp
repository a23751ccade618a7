// Attachment names under concurrent writers: zel-cli processes of their own, on both databases, storing
// and renaming attachments of one node at the same time.
#include <QStringList>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "StoreFixture.h"
#include "store/Content.h"
#include "support/CliKbTest.h"

namespace zel::test {
namespace {

class AttachmentWriters : public CliKbTest {
protected:
    // The live attachments of a node, as "attach ls" lists them: name per row.
    QStringList names(const QString& node) {
        QStringList out;
        for (const QString& line : ok({QStringLiteral("attach"), QStringLiteral("ls"), node}).split(u'\n'))
            if (!line.isEmpty()) out << line.section(u'\t', 1, 1);
        return out;
    }
    // Runs all at once; their results.
    std::vector<CliRun> together(const std::vector<QStringList>& runs) {
        std::vector<std::unique_ptr<QProcess>> procs;
        for (const QStringList& args : runs)
            procs.emplace_back(start(args));
        std::vector<CliRun> results;
        for (auto& p : procs)
            results.push_back(finish(p.get()));
        return results;
    }
};

TEST_P(AttachmentWriters, ConcurrentStoresOfOneNameKeepOneRow) {
    const QString node =
        ok({QStringLiteral("node"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("Doc")});
    std::vector<QStringList> runs;
    for (int i = 0; i < 6; ++i)
        runs.push_back({QStringLiteral("attach"), QStringLiteral("add"), node,
                        file(QStringLiteral("f%1.bin").arg(i), QByteArray(2000 + i, char('a' + i))),
                        QStringLiteral("--name"), QStringLiteral("Same.bin")});
    for (const CliRun& r : together(runs))
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(names(node), QStringList{QStringLiteral("Same.bin")});
}

TEST_P(AttachmentWriters, ConcurrentRenamesToOneNameLetOneThrough) {
    const QString node =
        ok({QStringLiteral("node"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("Doc")});
    std::vector<QString> ids;
    for (int i = 0; i < 6; ++i)
        ids.push_back(ok({QStringLiteral("attach"), QStringLiteral("add"), node,
                          file(QStringLiteral("r%1.txt").arg(i), QByteArray::number(i))}));
    std::vector<QStringList> runs;
    for (int i = 0; i < 6; ++i)
        runs.push_back({QStringLiteral("attach"), QStringLiteral("rename"), ids[i],
                        i % 2 ? QStringLiteral("target.txt") : QStringLiteral("TARGET.txt")});
    int renamed = 0;
    for (const CliRun& r : together(runs)) {
        if (r.status == 0)
            ++renamed;
        else
            EXPECT_TRUE(r.err.contains(QStringLiteral("File Can't rename"))) << r.err.toStdString();
    }
    EXPECT_EQ(renamed, 1);
    const QStringList now = names(node);
    EXPECT_EQ(now.filter(QStringLiteral("target.txt"), Qt::CaseInsensitive).size(), 1) << now.join(u',').toStdString();
    EXPECT_EQ(now.size(), 6);

    // Names that lead out of a folder are refused.
    for (const char* bad : {"..", ".", "a/b", "a\\b"})
        EXPECT_NE(cli({QStringLiteral("attach"), QStringLiteral("rename"), ids[1], QString::fromLatin1(bad)}).status, 0)
            << bad;
}

// The same stores from threads with connections of their own, released at one moment: the lookups of
// all of them meet, which separate processes rarely manage.
class AttachmentThreads : public StoreTest {};

TEST_P(AttachmentThreads, SimultaneousStoresOfOneNameKeepOneRow) {
    const QString node = add(QStringLiteral("0"), QStringLiteral("Doc"));
    constexpr int kThreads = 8;
    std::vector<std::unique_ptr<Database>> connections;
    for (int i = 0; i < kThreads; ++i)
        connections.push_back(openAnother());
    std::latch start(kThreads);
    std::vector<QString> ids(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            for (int attempt = 0; attempt < 5 && ids[i].isEmpty(); ++attempt)
                ids[i] = SaveAttachmentFromStream(*connections[i], QByteArray(100 + i, char('a' + i)), node,
                                                  QStringLiteral("same.bin"));
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_FALSE(ids[i].isEmpty()) << i;
    EXPECT_EQ(CountAttachments(db(), node), 1);
}

} // namespace

ZEL_INSTANTIATE_DB_TEST(AttachmentWriters);
ZEL_INSTANTIATE_DB_TEST(AttachmentThreads);

} // namespace zel::test
