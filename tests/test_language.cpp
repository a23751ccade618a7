// Language, topic and code tables: the text-table reader, lookups with fallback, and the shipped files.
#include <gtest/gtest.h>

#include "base/Resources.h"
#include "base/Strings.h"
#include "base/TcnResourceManager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace zel;

namespace {

// Column specs for language tables: name, a flag set only on ident, and a width; in the cases
// below only ident stops parsing on a non-number, and caption is cut to 255 and memo to 20.
const QList<TextTableColumn> kLanguage{
    {QStringLiteral("ident"), true, 0}, {QStringLiteral("caption"), false, 255}, {QStringLiteral("memo"), false, 20}};

// ZEL_SOURCE_DIR comes from the build, so the shipped resource files are read from the source
// tree.
QString sourceResources() {
    return QStringLiteral(ZEL_SOURCE_DIR "/resources/");
}

// One parse case: raw file bytes, expected rows as ident/caption/memo strings, and whether the
// table should be complete.
struct TableCase {
    const char* name;
    QByteArray data;
    QList<QStringList> rows;
    bool complete;
};

class TextTableTest : public ::testing::TestWithParam<TableCase> {};

// Compares the complete flag, then the row count, then each row in order, so a row that is missing
// or out of place fails with its index.
TEST_P(TextTableTest, Reads) {
    const TableCase& c = GetParam();
    const TextTable t = ParseTextTable(c.data, kLanguage);
    EXPECT_EQ(t.complete, c.complete);
    ASSERT_EQ(t.rows.size(), c.rows.size());
    for (qsizetype i = 0; i < t.rows.size(); ++i)
        EXPECT_EQ(t.rows[i], c.rows[i]) << "row " << i;
}

// memo defaults to empty because columns absent from a file come back as empty strings, as the
// two-column cases show.
QStringList row(const char* ident, const QString& caption, const QString& memo = {}) {
    return {QString::fromLatin1(ident), caption, memo};
}

// The cases show CR, LF and CRLF all end lines and a last line without a terminator is still read;
// the first non-numeric ident or a line with more values than header columns stops parsing,
// keeping the earlier rows, dropping the later ones, and clearing complete. The lambda turns each
// case name into its test suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextTableTest,
    ::testing::Values(
        TableCase{
            "crlf", "ident\tcaption\tmemo\r\n1\tOne\tm\r\n2\tTwo\t\r\n", {row("1", "One", "m"), row("2", "Two")}, true},
        TableCase{"cr_and_lf_mixed",
                  "ident\tcaption\r1\tOne\n2\tTwo\r\n3\tThree",
                  {row("1", "One"), row("2", "Two"), row("3", "Three")},
                  true},
        // Column names match without regard to case and in any order; unknown names are skipped.
        TableCase{"header_order_case_unknown", "Caption\tExtra\tIDENT\r\nHello\tx\t7\r\n", {row("7", "Hello")}, true},
        TableCase{"empty_value_and_empty_line", "ident\tcaption\r\n\r\n5\t\r\n", {row("5", QString())}, true},
        TableCase{"not_a_number_stops", "ident\tcaption\r\n1\tOne\r\nx\tBad\r\n2\tTwo\r\n", {row("1", "One")}, false},
        TableCase{"too_many_values_stops",
                  "ident\tcaption\r\n1\tOne\r\n2\tTwo\tthree\r\n3\tThree\r\n",
                  {row("1", "One")},
                  false},
        TableCase{"memo_cut_to_width",
                  "ident\tcaption\tmemo\r\n1\tA\t0123456789012345678901234\r\n",
                  {row("1", "A", "01234567890123456789")},
                  true},
        // UTF-8 with its marks kept as they are (the fullwidth comma of some messages).
        TableCase{"utf8",
                  "ident\tcaption\r\n9\tGr\xC3\xB6\xC3\x9F\x65\xEF\xBC\x8C ok\r\n",
                  {row("9", QStringLiteral("Gr\u00F6\u00DFe\uFF0C ok"))},
                  true},
        // Not UTF-8: the system code page (windows-1252).
        TableCase{
            "code_page", "ident\tcaption\r\n9\tPr\xFC\x66ung\r\n", {row("9", QStringLiteral("Pr\u00FCfung"))}, true}),
    [](const ::testing::TestParamInfo<TableCase>& i) { return std::string(i.param.name); });

// The 1000 'c' characters fill the whole read window after "1\t", so "\textra" lies outside it,
// and the caption is then cut to its 255.
TEST(TextTable, OnlyTheFirstThousandCharactersAfterTheFirstTabAreRead) {
    // 1000 characters after the TAB: the caption takes its 255, and a third value beyond the cut is
    // never seen, so the line is not "too many values".
    const QByteArray caption(1000, 'c');
    const QByteArray data = "ident\tcaption\r\n1\t" + caption + "\textra\r\n";
    const TextTable t = ParseTextTable(data, kLanguage);
    EXPECT_TRUE(t.complete);
    ASSERT_EQ(t.rows.size(), 1);
    EXPECT_EQ(t.rows[0][1], QString(255, u'c'));
}

// The language folder under a temporary program directory is created, and the language strings are
// cleared before and after each test, so no active table leaks into another test's GetString.
class LanguageFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(dir_.path() + QStringLiteral("/language")));
        setProgramDirectory(dir_.path());
        SetLanguageStrings({});
    }
    void TearDown() override {
        setProgramDirectory(QString());
        SetLanguageStrings({});
    }
    // Writes raw bytes into the language folder and returns the full path; a failed open is
    // reported without stopping the test.
    QString write(const QString& name, const QByteArray& data) {
        const QString path = dir_.path() + QStringLiteral("/language/") + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return path;
    }
    QTemporaryDir dir_;
};

TEST_F(LanguageFolderTest, LookupFallsBackAndFirstEntryWins) {
    const QString path = write(QStringLiteral("test.lng"), "ident\tcaption\tmemo\r\n"
                                                           "20002\tTestish\t\r\n"
                                                           "40022\tFirst\t\r\n"
                                                           "40022\tSecond\t\r\n"
                                                           "40024\t\t\r\n"
                                                           "99999\tOnly here\t\r\n");
    TcnResourceManager m;
    // With no table loaded, GetString answers from the built-in table.
    EXPECT_EQ(GetString(40024), QStringLiteral("&Print")); // inactive table: built-in
    ASSERT_TRUE(m.LoadLanguage(path));
    // 40022 appears twice; the first row is kept.
    EXPECT_EQ(GetString(40022), QStringLiteral("First"));
    EXPECT_EQ(GetString(40024), QStringLiteral("&Print")); // empty caption: built-in
    EXPECT_EQ(GetString(99999), QStringLiteral("Only here"));
    EXPECT_EQ(GetString(99998), QString()); // in neither table
    // An ident missing from the file falls back to the built-in text.
    EXPECT_EQ(GetString(40323), QStringLiteral("Are you sure exit?"));
    // GetLanguageName returns the caption of ident 20002 from the given file, and an empty string
    // for a file that does not exist.
    EXPECT_EQ(m.GetLanguageName(path), QStringLiteral("Testish"));
    EXPECT_EQ(m.GetLanguageName(dir_.path() + QStringLiteral("/language/none.lng")), QString());
}

// The load stops at "nope": 40022 before it is active, 40024 after it is never read, and the topic
// file "English" is not loaded even though it exists.
TEST_F(LanguageFolderTest, MalformedFileKeepsWhatWasReadAndSkipsTheTopicFile) {
    write(QStringLiteral("English"), "ident\tcaption\tmemo\r\n1\tTip\tText one\r\n");
    const QString bad = write(QStringLiteral("bad.lng"), "ident\tcaption\r\n40022\tSpeichern\r\nnope\tx\r\n"
                                                         "40024\tDrucken\r\n");
    TcnResourceManager m;
    EXPECT_FALSE(m.LoadLanguage(bad));
    EXPECT_EQ(GetString(40022), QStringLiteral("Speichern"));
    EXPECT_EQ(GetString(40024), QStringLiteral("&Print"));
    // With no topic file loaded, GetTopic reports not found and a text that differs from the one
    // for a missing topic.
    const Topic t = m.GetTopic(1);
    EXPECT_FALSE(t.found);
    EXPECT_EQ(t.text, QStringLiteral("The topic file not fount"));
    // A missing file returns false and leaves the table from the earlier load in place.
    EXPECT_FALSE(m.LoadLanguage(dir_.path() + QStringLiteral("/language/missing.lng")));
    EXPECT_EQ(GetString(40022), QStringLiteral("Speichern")); // a missing file changes nothing
}

// Ident 20003 names the topic file in the same folder, read in the same table format with caption
// and memo as topic title and text.
TEST_F(LanguageFolderTest, TopicsFollowIdent20003) {
    write(QStringLiteral("Tips"), "ident\tcaption\tmemo\r\n1\tFirst tip\tText one\r\n2\tSecond\tText two\r\n");
    write(QStringLiteral("English"), "ident\tcaption\tmemo\r\n1\tDefault tip\tBuilt-in name\r\n");
    const QString named = write(QStringLiteral("a.lng"), "ident\tcaption\r\n20003\tTips\r\n");
    const QString unnamed = write(QStringLiteral("b.lng"), "ident\tcaption\r\n40022\tx\r\n");
    TcnResourceManager m;
    ASSERT_TRUE(m.LoadLanguage(named));
    EXPECT_EQ(m.TopicCount(), 2);
    Topic t = m.GetTopic(2);
    EXPECT_TRUE(t.found);
    EXPECT_EQ(t.caption, QStringLiteral("Second"));
    EXPECT_EQ(t.text, QStringLiteral("Text two"));
    // An ident absent from the topic file gives found=false, the caption "Welcome" and a not-found
    // text.
    t = m.GetTopic(7);
    EXPECT_FALSE(t.found);
    EXPECT_EQ(t.caption, QStringLiteral("Welcome"));
    EXPECT_EQ(t.text, QStringLiteral("The topic not fount"));
    // Without 20003 the built-in name "English" is looked for.
    ASSERT_TRUE(m.LoadLanguage(unnamed));
    // Loading b.lng replaces the topic table with English's single topic instead of merging it
    // with the earlier two.
    EXPECT_EQ(m.TopicCount(), 1);
    EXPECT_EQ(m.GetTopic(1).caption, QStringLiteral("Default tip"));
}

TEST_F(LanguageFolderTest, SystemLanguageThroughTheCodeTable) {
    write(QStringLiteral("x.lng"), "ident\tcaption\r\n");
    {
        TcnResourceManager noCodes;
        // A manager built before localCode.ini exists has no code table; the block ends it, and a
        // new manager is built after the file is written.
        EXPECT_EQ(noCodes.ChooseLanguageBySystem(0x0407), QString()); // no localCode.ini
        EXPECT_FALSE(noCodes.codeTableActive());
    }
    // Codes are decimal: 0x0407 is 4*256+7 = 1031, mapped to "german", and the chooser appends
    // ".lng"; an entry that is only blanks gives an empty result.
    write(QStringLiteral("localCode.ini"), "code\tfilename\r\n1031\tgerman\r\n1033\tenglish\r\n2055\t  \r\n");
    TcnResourceManager m;
    // Only .lng files are listed; localCode.ini in the same folder is not.
    EXPECT_EQ(m.languageFiles(), QStringList{dir_.path() + QStringLiteral("/language/x.lng")});
    EXPECT_EQ(m.ChooseLanguageBySystem(LanguageIdOfLocale(QStringLiteral("de_DE.UTF-8"))),
              QStringLiteral("german.lng"));
    EXPECT_EQ(m.ChooseLanguageBySystem(LanguageIdOfLocale(QStringLiteral("en_US"))), QStringLiteral("english.lng"));
    EXPECT_EQ(m.ChooseLanguageBySystem(LanguageIdOfLocale(QStringLiteral("de_CH"))), QString()); // blank name
    EXPECT_EQ(m.ChooseLanguageBySystem(LanguageIdOfLocale(QStringLiteral("fr_FR"))), QString());
}

// Encoding suffixes (".UTF-8", ".GB2312") and the "@euro" modifier do not change the id, a bare
// "de" gives the same id as de_DE, and an unknown locale gives 0.
TEST(LanguageIds, LocaleNamesMapToWindowsIdentifiers) {
    const std::pair<const char*, quint16> cases[] = {
        {"en_US.UTF-8", 0x0409},  {"en_GB", 0x0809}, {"de_DE", 0x0407}, {"de_AT@euro", 0x0C07}, {"de", 0x0407},
        {"zh_CN.GB2312", 0x0804}, {"zh_TW", 0x0404}, {"pt_BR", 0x0416}, {"fr_CA", 0x0C0C},      {"xx_YY", 0},
    };
    for (const auto& [name, id] : cases)
        EXPECT_EQ(LanguageIdOfLocale(QString::fromLatin1(name)), id) << name;
}

// The shipped files: every built-in text is in english.lng word for word, every ident of english.lng
// has a German text, every built-in ident is in both files, and both load completely with their topic
// files.
TEST(ShippedLanguages, CompleteAndConsistent) {
    // The program directory points at the source resources so the topic files and the page folder
    // resolve there, and the strings are cleared so GetString answers from the built-in table.
    setProgramDirectory(sourceResources());
    SetLanguageStrings({});
    TextTable english, german;
    ASSERT_TRUE(LoadTextTable(sourceResources() + QStringLiteral("language/english.lng"), kLanguage, &english));
    ASSERT_TRUE(LoadTextTable(sourceResources() + QStringLiteral("language/german.lng"), kLanguage, &german));
    QHash<int, QString> en, de;
    // Keyed by numeric ident, so the sizes compared below count distinct idents.
    for (const QStringList& r : english.rows)
        en.insert(r[0].toInt(), r[1]);
    for (const QStringList& r : german.rows)
        de.insert(r[0].toInt(), r[1]);
    EXPECT_GT(en.size(), 600);
    for (auto it = en.cbegin(); it != en.cend(); ++it) {
        // 20004 is skipped because the built-in table has no text for it, as asserted after the
        // loop.
        if (it.key() != 20004) {
            EXPECT_EQ(GetString(it.key()), it.value()) << it.key();
        }
        EXPECT_TRUE(de.contains(it.key()) && !de.value(it.key()).isEmpty()) << "no German text for " << it.key();
    }
    // Equal sizes, together with every English ident having a German text, mean both files hold
    // the same set of idents.
    EXPECT_EQ(de.size(), en.size());
    // And the other way round: a text the program shows is in both files, or German users read English.
    for (const int ident : BuiltInIdents()) {
        EXPECT_TRUE(en.contains(ident)) << "english.lng lacks " << ident;
        EXPECT_TRUE(de.contains(ident)) << "german.lng lacks " << ident;
    }
    EXPECT_EQ(GetString(20004), QString()); // only language files name the page folder
    TcnResourceManager m;
    ASSERT_TRUE(m.LoadLanguage(sourceResources() + QStringLiteral("language/german.lng")));
    EXPECT_EQ(GetString(40022), QStringLiteral("&Speichern"));
    // The shipped German topic file has at least five topics.
    EXPECT_GE(m.TopicCount(), 5);
    EXPECT_TRUE(m.GetTopic(5).found);
    // The page folder is the 20004 text of the German table now active, and all three pages must
    // exist inside it.
    for (const char* page : {"welcome.htm", "intro.htm", "finish.htm"})
        EXPECT_TRUE(QFile::exists(sourceResources() + QStringLiteral("language/") + GetString(20004) + u'/' +
                                  QString::fromLatin1(page)))
            << page;
    ASSERT_TRUE(m.LoadLanguage(sourceResources() + QStringLiteral("language/english.lng")));
    EXPECT_TRUE(m.GetTopic(5).found);
    // The shipped localCode.ini maps the German id 0x0407 to german.lng.
    EXPECT_EQ(m.ChooseLanguageBySystem(0x0407), QStringLiteral("german.lng"));
    // Global language state and program directory are reset so later tests start clean.
    SetLanguageStrings({});
    setProgramDirectory(QString());
}

} // namespace
