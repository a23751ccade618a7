// What the editing commands paste: exact forms, escaping of user values, and the picture source rule.
#include <QDateTime>
#include <gtest/gtest.h>

#include "editor/EditMarkup.h"

namespace zel::test {
namespace {

// The expected strings are compared whole, so every space, quote and attribute order in them is
// part of what the commands must paste.
TEST(EditMarkup, ExactInsertions) {
    const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 7));
    // The date and time are zero-padded, so 2026-03-04 05:06:07 comes from month 3, day 4 and
    // 5:06:07, and the angle brackets around the stamp are pasted escaped as &lt; and &gt;.
    EXPECT_EQ(DateTimeHtml(t), QStringLiteral("<p><i><font size=\"4\"><b><font color=\"#000080\">&lt;2026-03-04 "
                                              "05:06:07&gt;</font></b></font></i></p>"));
    EXPECT_EQ(QString::fromLatin1(kLineHtml), QStringLiteral("<hr>"));
    // The space before "px" and the one before the closing quote belong to the exact form.
    EXPECT_EQ(LetterSpacingOpenTag(1), QStringLiteral("<span style=\"letter-spacing : 1px \">"));
    // A negative step keeps its minus sign inside the style value.
    EXPECT_EQ(LetterSpacingOpenTag(-1), QStringLiteral("<span style=\"letter-spacing : -1px \">"));
    EXPECT_EQ(BookmarkHtml(QStringLiteral("top"), QStringLiteral("<b>x</b>")),
              QStringLiteral("<a name=\"top\" style=\"text-decoration: underline; font-weight: bold; color: "
                             "#800080\"><b>x</b></a>"));
    // The scheme's capital letter is kept as given, while the "&" in the query becomes "&amp;".
    EXPECT_EQ(LinkHtml(QStringLiteral("Http://a.b/?q=1&r=2"), QStringLiteral("x")),
              QStringLiteral("<a href=\"Http://a.b/?q=1&amp;r=2\">x</a>"));
    // An edited anchor keeps its other attribute.
    EXPECT_EQ(LinkHtml(QStringLiteral("#b"), QStringLiteral("x"), QStringLiteral("n")),
              QStringLiteral("<a href=\"#b\" name=\"n\" style=\"text-decoration: underline; font-weight: bold; "
                             "color: #800080\">x</a>"));
    // With both names given, the order of name and href follows the function called: BookmarkHtml
    // writes name first, and LinkHtml (line above) writes href first.
    EXPECT_EQ(BookmarkHtml(QStringLiteral("n"), QStringLiteral("x"), QStringLiteral("#b")),
              QStringLiteral("<a name=\"n\" href=\"#b\" style=\"text-decoration: underline; font-weight: bold; "
                             "color: #800080\">x</a>"));
}

TEST(EditMarkup, UserValuesCannotLeaveTheirAttribute) {
    // The value tries to leave its attribute three ways: a double quote followed by a handler, a
    // closing ">" with a script element, and a trailing apostrophe.
    const QString evil = QStringLiteral("a\" onmouseover=\"x()\"><script>1</script>'");
    for (const QString& html : {BookmarkHtml(evil, QStringLiteral("t")), LinkHtml(evil, QStringLiteral("t")),
                                ImageHtml({evil, evil, QString(), 0, 0, 0})}) {
        EXPECT_FALSE(html.contains(QStringLiteral("\" onmouseover"))) << html.toStdString();
        EXPECT_FALSE(html.contains(QStringLiteral("<script"))) << html.toStdString();
        // No apostrophe may survive anywhere, since single quotes are written as "&#39;".
        EXPECT_FALSE(html.contains(u'\'')) << html.toStdString();
    }
    EXPECT_EQ(AttrEscape(QStringLiteral("<&\">'")), QStringLiteral("&lt;&amp;&quot;&gt;&#39;"));
}

TEST(EditMarkup, PictureForms) {
    // With no alt and no align, both are left out, but border is written even when it is 0.
    EXPECT_EQ(ImageHtml({QStringLiteral("link://a/p.png"), QString(), QString(), 0, 0, 0}),
              QStringLiteral("<img src=\"link://a/p.png\" border=0  >"));
    // The alt text is trimmed: " two words " becomes "two words". The align value is written
    // without quotes.
    EXPECT_EQ(ImageHtml({QStringLiteral("p.png"), QStringLiteral(" two words "), QStringLiteral("absmiddle"), 2, 3, 4}),
              QStringLiteral("<img src=\"p.png\" alt=\"two words\" align=absmiddle border=2 hspace=3 vspace=4  >"));
    // "default" writes no align, and a zero hspace is left out while vspace 5 is written.
    EXPECT_EQ(ImageHtml({QStringLiteral("p.png"), QString(), QStringLiteral("default"), 1, 0, 5}),
              QStringLiteral("<img src=\"p.png\" border=1 vspace=5  >"));
    // The list holds 11 align values, starting at "default" and ending at "center".
    EXPECT_EQ(ImageAlignValues().size(), 11);
    EXPECT_EQ(ImageAlignValues().first(), QStringLiteral("default"));
    EXPECT_EQ(ImageAlignValues().last(), QStringLiteral("center"));
}

TEST(EditMarkup, SourceOfAPicture) {
    const struct {
        const char* outer;
        const char* src;
    } cases[] = {
        {"<img src=\"a b.png\" alt=x>", "a b.png"},
        {"<img alt='q' SRC = 'c%20d.png' border=0>", "c d.png"},
        {"<img src=plain.png border=0>", "plain.png"},
        {"<img\nsrc=\"nl.png\">", "nl.png"},
        {"<img data-src=\"no\" src=\"yes.png\">", "yes.png"},   // "src" must follow a space
        {"<img srcset=\"x 1x\" src=\"real.png\">", "real.png"}, // its next non-blank must be "="
        {"<img src=\"open.png>", "open.png"},                   // no closing quote: to the end less one
        {"<img src=last>", "last"},                             // no space: to the end less one
        {"<img alt=x>", ""},
    };
    // Each case pairs a whole img tag with the src that should be read from it. "SRC" matches
    // whatever its case, quotes may be single, double or absent, and "%20" is decoded to a space.
    // When no src attribute is found, the result is empty.
    for (const auto& c : cases)
        EXPECT_EQ(ReadImgSrc(QString::fromLatin1(c.outer)), QString::fromLatin1(c.src)) << c.outer;
}

TEST(EditMarkup, LetterSpacingNumberChanges) {
    const struct {
        const char* style;
        int delta;
        const char* out;
    } cases[] = {
        {"letter-spacing : 1px ", 1, "letter-spacing : 2px "},
        {"color: red; letter-spacing:3pt", -1, "color: red; letter-spacing:2pt"},
        {"letter-spacing: 0px", -1, "letter-spacing: -1px"},
        {"color: red", 1, "color: red"},
    };
    // The number after letter-spacing moves by delta and its unit stays: 3pt with -1 gives 2pt,
    // and 0px with -1 gives -1px. A style without letter-spacing comes back unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(ChangeLetterSpacing(QString::fromLatin1(c.style), c.delta), QString::fromLatin1(c.out)) << c.style;
}

// Self-closed elements that HTML keeps open are written out empty; everything else stays byte for byte.
TEST(EditMarkup, SelfClosedElementsAreWrittenEmpty) {
    const std::pair<const char*, const char*> cases[] = {
        {R"(<p><a id="x"/>Text</p>)", R"(<p><a id="x"></a>Text</p>)"},
        {R"(<A NAME='n' />x<div/>)", R"(<A NAME='n' ></A>x<div></div>)"},
        {"<o:p/><span\n/>", "<o:p></o:p><span\n></span>"},
        // Empty elements keep their form.
        {"<br/><img src=\"a.png\"/><hr /><meta charset=\"utf-8\"/>",
         "<br/><img src=\"a.png\"/><hr /><meta charset=\"utf-8\"/>"},
        // A slash inside a value, quoted or not, closes nothing.
        {R"(<a href="/x/"/>)", R"(<a href="/x/"></a>)"},
        {"<a href=/x/>t</a>", "<a href=/x/>t</a>"},
        {R"(<a title="a/>b">t</a>)", R"(<a title="a/>b">t</a>)"},
        // Comments, CDATA, declarations and the text of raw-text elements are not touched.
        {"<?xml version=\"1.0\"?><!DOCTYPE html><!-- <a/> --><![CDATA[<b/>]]>",
         "<?xml version=\"1.0\"?><!DOCTYPE html><!-- <a/> --><![CDATA[<b/>]]>"},
        {"<script>if (a<b) x='<i/>';</script><i/>", "<script>if (a<b) x='<i/>';</script><i></i>"},
        {"<STYLE>a:after{content:'<b/>'}</style><b/>", "<STYLE>a:after{content:'<b/>'}</style><b></b>"},
        {"<script src=\"s.js\"/><p>after</p>", "<script src=\"s.js\"></script><p>after</p>"},
        // Broken markup stays as it came.
        {"a < b <3 </p <a id=\"x\"", "a < b <3 </p <a id=\"x\""},
        {"<a id=\"x/>", "<a id=\"x/>"},
        {"", ""},
    };
    // The input and the output are raw bytes, so any change outside the rewritten tags would show
    // as a mismatch.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(OpenSelfClosedElements(QByteArray(in)), QByteArray(out)) << in;
    // Text beyond ASCII passes through.
    const QByteArray utf8 = QStringLiteral("<p>Grüße 日本<a id=\"ü\"/></p>").toUtf8();
    // The UTF-8 bytes, including those inside the attribute value, must come back unchanged around
    // the added closing tag.
    EXPECT_EQ(OpenSelfClosedElements(utf8), QStringLiteral("<p>Grüße 日本<a id=\"ü\"></a></p>").toUtf8());
}

} // namespace
} // namespace zel::test
