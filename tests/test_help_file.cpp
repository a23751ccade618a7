// The program's manual: the compiled help files the build makes, their pages read back through the
// extraction helper, and a new default knowledge base that starts with the manual imported.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include "base/Resources.h"
#include "base/RuntimeSettings.h"
#include "base/Strings.h"
#include "base/TcnResourceManager.h"
#include "exchange/ChmImport.h"
#include "exchange/HelpFile.h"
#include "platform/Paths.h"
#include "store/Content.h"
#include "store/KnowledgeBase.h"
#include "support/PathCheck.h"

using namespace zel;

namespace {

const QString kBuild = QStringLiteral(ZEL_BUILD_DIR);
const QString kHelper = QStringLiteral(ZEL_CHM_EXTRACT);
const QString kLanguages = QStringLiteral(ZEL_SOURCE_DIR "/resources/language/");

// Every page of a help file with the targets of its links, resolved the way the help window resolves them.
QStringList brokenLinks(const HelpFilePages& pages, const QStringList& names) {
    QStringList broken;
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    for (const QString& name : names) {
        const HelpFilePages::Page p = pages.page(name);
        if (!p.found) {
            broken << name + QStringLiteral(" (the page itself)");
            continue;
        }
        const QUrl base(QStringLiteral("zelhelp://help/") + name);
        for (const QRegularExpressionMatch& m : href.globalMatch(QString::fromUtf8(p.data))) {
            const QUrl target = base.resolved(QUrl(m.captured(1)));
            const HelpFilePages::Page t = pages.page(target.path(QUrl::FullyDecoded));
            if (!t.found)
                broken << name + QStringLiteral(" -> ") + m.captured(1);
            else if (target.hasFragment() &&
                     !t.data.contains("id=\"" + target.fragment(QUrl::FullyDecoded).toUtf8() + '"'))
                broken << name + QStringLiteral(" -> ") + m.captured(1) + QStringLiteral(" (no such anchor)");
        }
    }
    return broken;
}

QStringList pageNames(const QString& language) {
    QStringList names;
    QDir dir(QStringLiteral(ZEL_SOURCE_DIR "/docs/help/") + language);
    for (const QString& f : dir.entryList({QStringLiteral("*.htm")}, QDir::Files))
        names << f;
    for (const QString& f :
         QDir(dir.filePath(QStringLiteral("manual"))).entryList({QStringLiteral("*.htm")}, QDir::Files))
        names << QStringLiteral("manual/") + f;
    return names;
}

} // namespace

// Each language file names a help file the build made, and that file holds the index topic and the
// first-steps topic the language names; every link between its pages reaches a page (and its anchor).
TEST(HelpFile, EachLanguageFindsItsManualAndEveryLinkResolves) {
    const struct {
        const char* language;
        const char* sources;
        const char* expectedFile;
        const char* indexWord; // a word of the index topic, in that language
    } cases[] = {
        {"english.lng", "en", "zelen.chm", "knowledge base"},
        {"german.lng", "de", "zelde.chm", "Wissensdatenbank"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_TRUE(ResourceManager().LoadLanguage(kLanguages + QLatin1String(c.language)));
        EXPECT_EQ(GetString(20001), QLatin1String(c.expectedFile));
        HelpFilePages pages(kBuild + u'/' + GetString(20001), kHelper);
        QString error;
        ASSERT_TRUE(pages.open(&error)) << error.toStdString();
        const HelpFilePages::Page index = pages.page(GetString(41005) + QStringLiteral(".htm"));
        ASSERT_TRUE(index.found) << GetString(41005).toStdString();
        EXPECT_EQ(index.mimeType, QByteArrayLiteral("text/html"));
        EXPECT_TRUE(QString::fromUtf8(index.data).contains(QLatin1String(c.indexWord)));
        EXPECT_TRUE(pages.page(GetString(41006) + QStringLiteral(".htm")).found) << GetString(41006).toStdString();
        const QStringList names = pageNames(QLatin1String(c.sources));
        EXPECT_GE(names.size(), 9);
        const QStringList broken = brokenLinks(pages, names);
        EXPECT_TRUE(broken.isEmpty()) << broken.join(u'\n').toStdString();
    }
    ASSERT_TRUE(ResourceManager().LoadLanguage(kLanguages + QStringLiteral("english.lng")));
}

// Only plain paths inside the unpacked file are read; the work folder goes with the object.
TEST(HelpFile, PagesAreReadOnlyByPlainPathsInsideTheWorkFolder) {
    QString folder;
    {
        HelpFilePages pages(kBuild + QStringLiteral("/zelen.chm"), kHelper);
        ASSERT_TRUE(pages.open());
        const HelpFilePages::Page welcome = pages.page(QStringLiteral("/Welcom.htm"));
        ASSERT_TRUE(welcome.found);
        const struct {
            const char* path;
            bool found;
        } cases[] = {
            {"Welcom.htm", true},
            {"manual/How to.htm", true},
            {"manual/../Welcom.htm", false},
            {"../Welcom.htm", false},
            {"./Welcom.htm", false},
            {"manual//Tree.htm", false},
            {"manual\\Tree.htm", false},
            {"manual", false}, // a folder
            {"Welcom.htm\n", false},
            {"", false},
            {"missing.htm", false},
        };
        for (const auto& c : cases)
            EXPECT_EQ(pages.page(QString::fromUtf8(c.path)).found, c.found) << c.path;
        // The unpacked page is the one compiled from the sources.
        QFile source(QStringLiteral(ZEL_SOURCE_DIR "/docs/help/en/Welcom.htm"));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        EXPECT_EQ(welcome.data, source.readAll());
    }
    // A file that is missing or is no help file opens nothing, and says why.
    QTemporaryDir dir;
    QFile junk(dir.filePath(QStringLiteral("junk.chm")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    for (const QString& file : {dir.filePath(QStringLiteral("none.chm")), junk.fileName()}) {
        HelpFilePages pages(file, kHelper);
        QString error;
        EXPECT_FALSE(pages.open(&error)) << file.toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(pages.page(QStringLiteral("Welcom.htm")).found);
    }
}

namespace {
class DefaultKnowledgeBaseHelp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid() && program_.isValid());
        setHomeFolder(home_.path());
        setProgramDirectory(program_.path());
        qputenv("ZEL_CHM_EXTRACT", kHelper.toUtf8());
        RuntimeSettings() = TRuntimeReg{};
        catalogue_.LoadCatalogue(catalogueFilePath());
    }
    void TearDown() override {
        qunsetenv("ZEL_CHM_EXTRACT");
        setProgramDirectory(QString());
        setHomeFolder(QString());
    }
    std::unique_ptr<Database> open() {
        auto db = std::make_unique<Database>();
        EXPECT_TRUE(db->open(BuildConnectionString(0, home_.path() + QStringLiteral("/data/"),
                                                   QStringLiteral("DefaultKM.skm"), {}, {})));
        return db;
    }
    QTemporaryDir home_, program_;
    Catalogue catalogue_;
};
} // namespace

// A new default knowledge base holds the manual under the root, nested as its contents, with links
// between its documents; a knowledge base that already existed gets nothing again.
TEST_F(DefaultKnowledgeBaseHelp, NewDefaultKnowledgeBaseStartsWithTheManual) {
    ASSERT_TRUE(QFile::copy(kBuild + QStringLiteral("/zelen.chm"), program_.filePath(QStringLiteral("zelen.chm"))));
    EXPECT_EQ(HelpFilePath(), program_.filePath(QStringLiteral("zelen.chm")));
    ChmImportReport report;
    ASSERT_TRUE(CreateDefaultKnowledgeBaseWithHelp(catalogue_, QStringLiteral("admin"), QString(), &report));
    EXPECT_TRUE(report.error.isEmpty()) << report.error.toStdString();
    EXPECT_TRUE(report.failures.isEmpty()) << report.failures.join(u'\n').toStdString();
    EXPECT_EQ(report.nodeIds.size(), 9);
    EXPECT_EQ(catalogue_.FindCatalogueEntry(GetString(40406)), 0);

    const auto kb = open();
    Database& db = *kb;
    const QString welcome =
        db.scalar(QStringLiteral("select id from info where parentnode=0 and caption='Welcome'")).toString();
    ASSERT_FALSE(welcome.isEmpty());
    QStringList children;
    {
        Query q(db, QStringLiteral("select caption from info where parentnode=:p order by sorttype,id"),
                {{QStringLiteral(":p"), welcome.toLongLong()}});
        while (q.next())
            children << q.text(0);
    }
    EXPECT_EQ(children, (QStringList{"First start", "The tree", "Documents", "Search", "Mail", "Import and export",
                                     "Knowledge bases", "Users"}));
    const QString page = QString::fromUtf8(ReadDocumentContent(db, welcome));
    EXPECT_TRUE(page.contains(QStringLiteral("Welcome/First%20start"))) << page.toStdString();
    EXPECT_TRUE(test::PathProblems(db).isEmpty());
    const qint64 nodes = db.scalar(QStringLiteral("select count(*) from info")).toLongLong();
    db.close();

    ASSERT_TRUE(CreateDefaultKnowledgeBaseWithHelp(catalogue_, QStringLiteral("admin"), QString()));
    EXPECT_EQ(open()->scalar(QStringLiteral("select count(*) from info")).toLongLong(), nodes);
}

// Without a help file, or with one that cannot be unpacked, the knowledge base is made all the same.
TEST_F(DefaultKnowledgeBaseHelp, MissingOrDamagedHelpFileLeavesAnEmptyKnowledgeBase) {
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "missing");
        QDir(home_.path()).removeRecursively();
        QDir().mkpath(home_.path());
        catalogue_.LoadCatalogue(catalogueFilePath());
        if (damaged) {
            QFile f(program_.filePath(QStringLiteral("zelen.chm")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("ITSF" + QByteArray(8000, '\x7f'));
        }
        ChmImportReport report;
        ASSERT_TRUE(CreateDefaultKnowledgeBaseWithHelp(catalogue_, QStringLiteral("admin"), QString(), &report));
        EXPECT_TRUE(report.nodeIds.isEmpty());
        EXPECT_EQ(report.error.isEmpty() && !report.noContents, !damaged);
        EXPECT_EQ(open()
                      ->scalar(QStringLiteral("select count(*) from info where parentnode=0 and caption='Welcome'"))
                      .toLongLong(),
                  0);
    }
}
