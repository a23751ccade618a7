// Incoming messages to documents: the corpus under tests/data/mime (one file per shape), header
// words and charsets, and storing on both databases with references rewritten to attachments.
#include <QFile>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

#include "mail/HtmlTree.h"
#include "mail/MailAccounts.h"
#include "mail/MailCharset.h"
#include "mail/TMimeDecorder.h"
#include "platform/CodePage.h"
#include "store/Content.h"
#include "store/Nodes.h"
#include "store/Users.h"
#include "support/TestKb.h"

using namespace zel;
using zel::test::DbTest;

namespace {

// Reads one file of the corpus directory named by ZEL_MIME_CORPUS. If the file cannot be opened,
// the expectation records a failure naming the file and readAll gives an empty array, so the case
// goes on with empty input instead of aborting.
QByteArray corpus(const char* name) {
    QFile f(QStringLiteral(ZEL_MIME_CORPUS "/") + QString::fromUtf8(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

// Lists the file name of each decoded part in the decoder's order, so comparisons against an
// expected list are order-sensitive and an empty list means no parts were found.
QStringList names(const TMimeDecorder& d) {
    QStringList out;
    for (const TMsgPartInfo& p : d.parts)
        out << p.fileName;
    return out;
}

// The deepest element nesting of the tree an HTML parser builds from html (nothing flattened).
int treeDepth(const QByteArray& html) {
    const HtmlTree tree(html, std::numeric_limits<int>::max());
    int deepest = 0;
    // Walks the tree with an explicit stack rather than by recursion, so the 300,000-deep fixtures
    // below cannot overflow the call stack. The document node counts as depth 0 and each child
    // adds one.
    std::vector<std::pair<const GumboNode*, int>> stack{{tree.document(), 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        // Nodes for which HtmlChildren gives no vector, such as text, are treated as leaves.
        if (const GumboVector* children = HtmlChildren(node))
            for (unsigned i = 0; i < children->length; ++i)
                stack.push_back({static_cast<const GumboNode*>(children->data[i]), depth + 1});
    }
    return deepest;
}

// Concatenates piece the given number of times, for example repeated("=?", 3) is "=?=?=?". Zero
// times gives an empty array. The reserve keeps megabyte-sized inputs from reallocating on every
// append.
QByteArray repeated(const QByteArray& piece, int times) {
    QByteArray out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Rounds of distinct formatting elements left open in a paragraph: the parser reopens all of them
// in the next paragraph, under which the next round nests.
QByteArray reopenedFormatting(int rounds, int perRound) {
    // Trace for rounds 2, perRound 2: "<p><b id=0><b id=1></p><p>x<b id=2><b id=3></p><p>x". The
    // id numbered r*perRound+k keeps every element distinct, so the HTML parser's limit of three
    // identical formatting entries does not discard them.
    QByteArray out = "<p>";
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < perRound; ++k)
            out += "<b id=" + QByteArray::number(r * perRound + k) + ">";
        out += "</p><p>x";
    }
    return out;
}

} // namespace

TEST(MimeCorpus, EachShapeBecomesTheRightDocument) {
    // Fixes the code page used for 8-bit header bytes that are not valid UTF-8, which the
    // 8bit-headers-codepage case depends on.
    setSystemCodePage("windows-1252");
    // bodyHas and bodyLacks are substrings that must or must not occur in the decoded html.
    // attachments is the exact, ordered list of part file names, and an empty list means the
    // message must yield no parts.
    struct Case {
        const char* file;
        QString caption;
        QStringList bodyHas;
        QStringList bodyLacks;
        QStringList attachments;
    };
    // Each entry names one corpus file and the subject it must decode to. In repeated-names, for
    // example, the second attachment is expected to carry " (2)" before its extension even though
    // its case differs from the first.
    const QList<Case> cases{
        {"nested-mixed-alternative-related.eml",
         QStringLiteral("Nested parts"),
         {QStringLiteral("<p>Rich version</p>"), QStringLiteral("src=\"cid:logo@example.org\"")},
         {QStringLiteral("Plain version"), QStringLiteral("multi-part message")},
         {QStringLiteral("logo.png"), QStringLiteral("report.pdf")}},
        {"base64-and-qp-soft-breaks.eml",
         QStringLiteral("Soft breaks"),
         {QStringLiteral("café au lait"), QStringLiteral("by the <br>"), QStringLiteral("with a soft break here.=")},
         {},
         {QStringLiteral("notes.txt")}},
        {"rfc2047-adjacent-words.eml", QStringLiteral("one two three and =?x plain"), {QStringLiteral("body")}, {}, {}},
        {"rfc2047-gb2312.eml", QStringLiteral("你好"), {QStringLiteral("中文正文")}, {}, {}},
        {"rfc2047-iso-2022-jp.eml", QStringLiteral("にほんご"), {QStringLiteral("日本語の本文")}, {}, {}},
        {"rfc2231-continuations.eml",
         QStringLiteral("Parameters"),
         {QStringLiteral("See the files.")},
         {},
         {QStringLiteral("€uro Plan.txt"), QStringLiteral("Report.PDF")}},
        {"no-charset-utf8-body.eml", QStringLiteral("No charset"), {QStringLiteral("Grüße aus Köln")}, {}, {}},
        {"no-charset-latin1-body.eml", QStringLiteral("Latin"), {QStringLiteral("Café crème")}, {}, {}},
        {"8bit-headers.eml", QStringLiteral("Grüße 😀 from Jörg"), {QStringLiteral("Text")}, {}, {}},
        {"8bit-headers-codepage.eml", QStringLiteral("Grüße"), {}, {}, {}},
        {"nameless-cid-pictures.eml",
         QStringLiteral("Pictures"),
         {QStringLiteral("cid:missing")},
         {},
         {QStringLiteral("image1.png"), QStringLiteral("image2.gif"), QStringLiteral("image3.gif")}},
        {"content-location.eml", QStringLiteral("Locations"), {}, {}, {QStringLiteral("a.gif")}},
        {"uuencode-in-body.eml",
         QStringLiteral("Old attachment"),
         {QStringLiteral("Here is the file:"), QStringLiteral("Bye.")},
         {QStringLiteral("begin 644"), QStringLiteral("%:&amp;5L")},
         {QStringLiteral("hello.txt")}},
        {"list-footer.eml",
         QStringLiteral("List post"),
         {QStringLiteral("<p>The post</p><hr>"), QStringLiteral("List mailing list footer")},
         {},
         {}},
        {"truncated.eml",
         QStringLiteral("Cut short"),
         {QStringLiteral("The beginning survives")},
         {},
         {QStringLiteral("half.bin")}},
        {"repeated-names.eml",
         QStringLiteral("Same names"),
         {QStringLiteral("Two files, one name.")},
         {QStringLiteral("first"), QStringLiteral("second")},
         {QStringLiteral("a.txt"), QStringLiteral("A (2).TXT")}},
        {"plain-text-escaped.eml",
         QStringLiteral("Markup as text"),
         {QStringLiteral("&lt;b&gt;not bold&lt;/b&gt; &amp; more<br>"), QStringLiteral("second &nbsp;line")},
         {QStringLiteral("<b>")},
         {}},
        {"boundary-trailing-blanks.eml",
         QStringLiteral("Boundaries"),
         {QStringLiteral("first part<br>\r\n--b1x is not a boundary")},
         {},
         {QStringLiteral("x.bin")}},
        {"html-only.eml", QStringLiteral("HTML alone"), {QStringLiteral("<html><body><p>Café</p>")}, {}, {}},
        {"html-meta-charset.eml", QStringLiteral("Meta"), {QStringLiteral("<body>ą</body>")}, {}, {}},
        // A calendar alone is the body, as text.
        {"calendar-only.eml",
         QStringLiteral("Meeting"),
         {QStringLiteral("BEGIN:VCALENDAR"), QStringLiteral("SUMMARY:Plan &lt;review&gt; &amp; lunch")},
         {QStringLiteral("<review>")},
         {}},
        // An html element inside a comment is no html element: the body is still wrapped.
        {"html-comment-root.eml",
         QStringLiteral("Commented root"),
         {QStringLiteral("<html><body><!-- <html> --><p>Body</p>")},
         {},
         {}},
        // Words that decode to markup stay text; control characters leave the caption.
        {"encoded-word-markup.eml", QStringLiteral("<script>x</script>abcd e"), {QStringLiteral("Text")}, {}, {}},
    };
    // SCOPED_TRACE tags every failure with the corpus file name. A fresh decoder per case keeps no
    // subject, html or parts from the previous message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TMimeDecorder d;
        d.decode(corpus(c.file));
        EXPECT_EQ(d.subject, c.caption);
        // Failure messages print the whole decoded html, so a wrong substring can be seen in
        // context.
        for (const QString& s : c.bodyHas)
            EXPECT_TRUE(d.html.contains(s)) << s.toStdString() << "\n in: " << d.html.toStdString();
        for (const QString& s : c.bodyLacks)
            EXPECT_FALSE(d.html.contains(s)) << s.toStdString() << "\n in: " << d.html.toStdString();
        EXPECT_EQ(names(d), c.attachments);
    }
}

TEST(MimeCorpus, PartsKeepTheirBytesAndIds) {
    TMimeDecorder d;
    d.decode(corpus("nested-mixed-alternative-related.eml"));
    // ASSERT stops the test here if the count differs, which keeps the indexed accesses below in
    // range.
    ASSERT_EQ(d.parts.size(), 2);
    EXPECT_EQ(d.parts[0].contentId, QByteArray("logo@example.org"));
    // The stored bytes begin with the PNG signature, so parts hold their decoded binary content
    // and not the transfer-encoded text.
    EXPECT_EQ(d.parts[0].data.left(4), QByteArray("\x89PNG"));
    EXPECT_EQ(d.parts[1].data, QByteArray("%PDF-1.4\n"));
    // The mail row keeps address lists as written, with display names and comma separators intact.
    EXPECT_EQ(d.mailRow.mailAddress, QStringLiteral("Bob <bob@example.org>, carol@example.org"));
    EXPECT_EQ(d.mailRow.ccList, QStringLiteral("dave@example.org"));
    EXPECT_EQ(d.mailRow.account, QStringLiteral("Ann <ann@example.org>"));
    EXPECT_EQ(d.mailRow.replyAddress, QStringLiteral("Ann <ann@example.org>"));

    // A uuencoded block in a plain body becomes a part of its own, decoded to its raw bytes.
    TMimeDecorder uu;
    uu.decode(corpus("uuencode-in-body.eml"));
    ASSERT_EQ(uu.parts.size(), 1);
    EXPECT_EQ(uu.parts[0].data, QByteArray("hello"));

    TMimeDecorder p;
    p.decode(corpus("rfc2231-continuations.eml"));
    ASSERT_EQ(p.parts.size(), 2);
    EXPECT_EQ(p.parts[0].data, QByteArray("euro"));

    // The subject is decoded once: text that looks like an encoded word after decoding stays.
    TMimeDecorder once;
    // Trace: =3D gives '=' and =3F gives '?', so the Q text decodes to "=?utf-8?Q?x?=". Because
    // decoding happens only once, that result is kept as literal text.
    once.decode("Subject: =?utf-8?Q?=3D=3Futf-8=3FQ=3Fx=3F=3D?=\r\n\r\nbody\r\n");
    EXPECT_EQ(once.subject, QStringLiteral("=?utf-8?Q?x?="));

    // Boundary lines followed by blanks still end the part, so the data carries no trailing line
    // break. The corpus case above shows that a line with other characters after the boundary,
    // such as "--b1x", does not end it.
    TMimeDecorder b;
    b.decode(corpus("boundary-trailing-blanks.eml"));
    ASSERT_EQ(b.parts.size(), 1);
    EXPECT_EQ(b.parts[0].data, QByteArray("data"));
}

TEST(MailHeaders, EncodedWordsAndEightBitText) {
    // The same code page as the corpus test, which the "Gr\xfc\xdf" case needs in order to read as
    // Grüß.
    setSystemCodePage("windows-1252");
    struct Case {
        QByteArray in;
        QString out;
    };
    // Two worked cases: in "a\r\n b\0c", the CR, the LF and the space each become a space and the
    // NUL is dropped, giving "a   bc". In "x=0D=0Ay", the decoded CR and LF also turn into spaces.
    // An unknown charset still yields the word's text, and an RFC 2231 language suffix after '*'
    // is ignored.
    const QList<Case> cases{
        {"plain text", QStringLiteral("plain text")},
        {"=?utf-8?B?w6Q=?=", QStringLiteral("ä")},
        {"=?UTF-8?q?a_b=3Dc?=", QStringLiteral("a b=c")},
        {"=?utf-8?q?a?= =?utf-8?q?b?=", QStringLiteral("ab")},      // blanks between words go
        {"=?utf-8?q?a?= x =?utf-8?q?b?=", QStringLiteral("a x b")}, // other text stays
        {"x =?utf-8?q?a?=  y", QStringLiteral("x a  y")},           // blanks next to plain text stay
        {"=?utf-8?B?4oK=?= =?utf-8?B?rA==?=", QStringLiteral("€")}, // a character split over two words
        {"cost =? 5", QStringLiteral("cost =? 5")},                 // not a word: once, unchanged
        {"=?utf-8?q?unterminated", QStringLiteral("=?utf-8?q?unterminated")},
        {"=?bogus-charset?q?abc?=", QStringLiteral("abc")},
        {"=?iso-8859-1?q?caf=E9?=", QStringLiteral("café")},
        {"=?utf-8*en?q?lang?=", QStringLiteral("lang")},
        {QByteArray("a\r\n b\0c", 7), QStringLiteral("a   bc")},
        {"Gr\xc3\xbc\xc3\x9f", QStringLiteral("Grüß")},   // 8-bit UTF-8
        {"Gr\xfc\xdf", QStringLiteral("Grüß")},           // 8-bit code page
        {"\xf0\x9f\x98\x80", QStringLiteral("😀")},        // four-byte form
        {"=?utf-8?q?x=0D=0Ay?=", QStringLiteral("x  y")}, // no line break survives
    };
    // The input bytes are printed with each failure so a mismatch can be identified.
    for (const Case& c : cases)
        EXPECT_EQ(DecodeHeaderWords(c.in), c.out) << c.in.toStdString();

    struct U {
        QByteArray in;
        bool looks;
    };
    // Rejected inputs include a lone lead byte "\xc3", Latin-1 bytes "\xe4\xf6", the overlong form
    // "\xc0\xaf" and the encoded surrogate "\xed\xa0\x80". Valid sequences of two to four bytes
    // pass, including one surrounded by ASCII.
    const QList<U> utf{{"ascii", false},           {"\xc3\xa4", true},      {"\xe2\x82\xac", true},
                       {"\xf0\x9f\x98\x80", true}, {"\xc3", false},         {"\xe4\xf6", false},
                       {"\xc0\xaf", false},        {"\xed\xa0\x80", false}, {"a\xc3\xa4z", true}};
    for (const U& u : utf)
        EXPECT_EQ(LooksLikeUtf8(u.in), u.looks) << u.in.toHex().toStdString();
}

TEST(MailHeaders, HeadersFullOfAlmostWordsDecodeInLinearTime) {
    // Each of these once made the decoder rescan the rest of the header per "=?" (minutes at 1 MB).
    const QList<QByteArray> cases{
        repeated("=?a", 350000),                        // no second '?'
        "=?utf-8?q?" + repeated("x?", 500000),          // a text that never closes
        repeated("=?a?q?x ", 125000),                   // words cut by a blank
        repeated("=?", 500000),                         // nothing but openers
        repeated("=?a=?b", 170000) + "?q?never closed", // openers inside a charset
    };
    for (const QByteArray& in : cases) {
        const QString out = DecodeHeaderWords(in);
        EXPECT_EQ(out, QString::fromLatin1(in)) << in.left(40).toStdString(); // no word: kept once, unchanged
    }
    // A real word after a megabyte of almost-words still decodes.
    EXPECT_EQ(DecodeHeaderWords(repeated("=?a", 100000) + " =?utf-8?q?caf=C3=A9?="),
              QString::fromLatin1(repeated("=?a", 100000)) + QStringLiteral(" café"));
}

TEST(MailHtml, DeepNestingIsFlattenedAndEverythingElseStays) {
    // unchanged means FlattenDeepHtml must return the input byte for byte. Otherwise the input
    // must be deeper than kMaxHtmlDepth and must come back shallower and shorter.
    struct Case {
        const char* what;
        QByteArray html;
        bool unchanged;
    };
    const QList<Case> cases{
        {"ordinary document", "<html><head><title>a<b></title></head><body><div><p>x<b>y</b></p></div></body></html>",
         true},
        {"unclosed paragraphs and items", repeated("<p>x", 2000) + repeated("<ul><li>a<li>b</ul>", 1000), true},
        {"table rows and cells", "<table>" + repeated("<tr><td>x<td>y", 2000) + "</table>", true},
        {"tags in comments, scripts and attributes",
         repeated("<!-- <div> -->", 1000) + "<script>" + repeated("<div>", 1000) + "</script>" +
             repeated("<img alt='<div>'>", 1000),
         true},
        {"many unmatched end tags", repeated("<div>", 300) + repeated("</span>", 5000) + repeated("<i>x", 50), true},
        {"300,000 nested spans", repeated("<span>", 300000) + "deep end" + repeated("</span>", 300000), false},
        {"nested lists", repeated("<ul><li>", 3000) + "deep end", false},
        {"list items each holding a list", repeated("<li><ol>", 1500) + "deep end", false},
        {"divs below an open paragraph", "<p>x" + repeated("<div><p>y", 1500) + "deep end", false},
        {"nested tables", repeated("<table><tr><td>", 1000) + "deep end", false},
        {"self-closed spans", repeated("<span/>", 3000) + "deep end", false},
        {"unmatched end tags between nestings", repeated(repeated("<div>", 300) + repeated("</x>", 300), 20), false},
        {"nesting in svg", "<svg>" + repeated("<g>", 3000) + repeated("<rect/>", 10) + "</svg>deep end", false},
        {"alike formatting left open per paragraph or cell",
         repeated("<p><font face=Arial>x", 2000) + "<table>" + repeated("<tr><td><b>x<td><i class=k>y", 1000) +
             "</table>",
         true},
        {"formatting reopened in every paragraph", reopenedFormatting(30, 390) + "deep end", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray flat = FlattenDeepHtml(c.html);
        if (c.unchanged) {
            EXPECT_EQ(flat, c.html);
            continue;
        }
        // Confirms that each deep fixture really exceeds the limit, so a passing result below
        // cannot be vacuous.
        ASSERT_GT(treeDepth(c.html), kMaxHtmlDepth); // the fixture is deep
        // Tables add implied rows and bodies: a parser's depth stays within a small factor of the limit.
        EXPECT_LE(treeDepth(flat), 2 * kMaxHtmlDepth);
        // Text is kept: every "deep end" of the input survives flattening.
        EXPECT_EQ(flat.count("deep end"), c.html.count("deep end"));
        // The output must be shorter than the input, showing that nesting tags were removed rather
        // than only rearranged.
        EXPECT_LT(flat.size(), c.html.size());
    }
}

TEST(MailHtml, MarkupThatMultipliesItselfIsRefusedWithinBounds) {
    // 399 formatting elements reopened in each of 10,000 paragraphs: some four million elements.
    const QByteArray html = reopenedFormatting(1, 399) + repeated("<p>x", 10000);
    EXPECT_FALSE(HtmlTree(html).ok());
    // Converted, it is shown as text.
    const QString stored = RewriteMailHtml(QString::fromLatin1(html), {});
    EXPECT_TRUE(stored.startsWith(QStringLiteral("<html><body><pre>&lt;p&gt;&lt;b id=0&gt;")))
        << stored.left(80).toStdString();
    // Control case: ordinary markup still builds a tree under the same default bounds.
    EXPECT_TRUE(HtmlTree(QByteArray("<p>ordinary</p>")).ok());
}

namespace {

// Database fixture whose tests run once per parameter. Each test converts messages into an "Inbox"
// node created fresh in SetUp.
class MimeStoreTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        // If the base skipped the test or failed fatally, there is no database to build on, so
        // setup stops here.
        if (IsSkipped() || HasFatalFailure()) return;
        createSchema();
        // Replaces the current user with a default record before setting code and name, so no
        // field from an earlier test remains.
        CurrentUser() = TuserReg{};
        CurrentUser().code = QStringLiteral("admin");
        CurrentUser().name = QStringLiteral("Admin");
        Tinfoproperty p;
        p.caption = QStringLiteral("Inbox");
        // Creates the folder with parent id "0" and keeps its id. An empty id means the insert
        // failed, and the ASSERT below stops the test.
        folder_ = InsertNode(db(), p, QStringLiteral("0"));
        ASSERT_FALSE(folder_.isEmpty());
    }
    // Id of the folder node that every converted message is stored under.
    QString folder_;
};

} // namespace

TEST_P(MimeStoreTest, ReferencesPointAtTheStoredAttachments) {
    const QString node = ConvertMessage(db(), corpus("nameless-cid-pictures.eml"), folder_, QStringLiteral("E"));
    // On failure, prints the database's last error next to the empty node id.
    ASSERT_FALSE(node.isEmpty()) << db().lastError().toStdString();
    // The parts without names are found under the names the decoder gave them: image1.png,
    // image2.gif and image3.gif.
    const QString one = FindAttachmentId(db(), node, QStringLiteral("image1.png"));
    const QString two = FindAttachmentId(db(), node, QStringLiteral("image2.gif"));
    const QString bg = FindAttachmentId(db(), node, QStringLiteral("image3.gif"));
    ASSERT_FALSE(one.isEmpty());
    const QString html = QString::fromUtf8(ReadDocumentContent(db(), node));
    EXPECT_TRUE(html.contains(QStringLiteral("<img src=\"link://document/__zel_@cid:/%1\">").arg(one)))
        << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<IMG SRC=\"link://document/__zel_@cid:/%1\">").arg(two)));
    EXPECT_TRUE(html.contains(QStringLiteral("<body background=\"link://document/__zel_@cid:/%1\">").arg(bg)));
    // Content ids compare exactly first, then without regard to case.
    EXPECT_TRUE(html.contains(QStringLiteral("<table background=\"link://document/__zel_@cid:/%1\">").arg(bg)));
    // A cid with no matching part is left exactly as written.
    EXPECT_TRUE(html.contains(QStringLiteral("<td background=\"cid:none\">")));
    EXPECT_TRUE(html.contains(QStringLiteral("<img src=\"cid:missing\">")));

    const QString loc = ConvertMessage(db(), corpus("content-location.eml"), folder_, QStringLiteral("E"));
    ASSERT_FALSE(loc.isEmpty());
    // Here the reference is matched through a part's Content-Location. An absolute URL that
    // matches no part stays untouched.
    const QString a = FindAttachmentId(db(), loc, QStringLiteral("a.gif"));
    const QString html2 = QString::fromUtf8(ReadDocumentContent(db(), loc));
    EXPECT_TRUE(html2.contains(QStringLiteral("src=\"link://document/__zel_@cid:/%1\"").arg(a))) << html2.toStdString();
    EXPECT_TRUE(html2.contains(QStringLiteral("src=\"http://example.org/other.gif\"")));

    // A declared charset becomes UTF-8: the stored text is Unicode.
    const QString meta = ConvertMessage(db(), corpus("html-meta-charset.eml"), folder_, QStringLiteral("I"));
    const QString html3 = QString::fromUtf8(ReadDocumentContent(db(), meta));
    // The stored meta declaration is rewritten to utf-8 to match the converted text.
    EXPECT_TRUE(html3.contains(QStringLiteral("content=\"text/html; charset=utf-8\""))) << html3.toStdString();
    EXPECT_TRUE(html3.contains(QStringLiteral("<body>ą</body>")));
}

TEST_P(MimeStoreTest, NodeAndMailRowCarryTheMessage) {
    const QString node =
        ConvertMessage(db(), corpus("nested-mixed-alternative-related.eml"), folder_, QStringLiteral("I"));
    ASSERT_FALSE(node.isEmpty()) << db().lastError().toStdString();
    EXPECT_EQ(GetNodeCaption(db(), node), QStringLiteral("Nested parts"));
    EXPECT_EQ(CountAttachments(db(), node), 2);
    // Joins the info node to its mail row through mailid to read the stored header fields and
    // placement in one row.
    Query q(db(),
            QStringLiteral("select m.subject,m.mailaddress,m.cclist,m.replyaddress,m.account,m.received,i.mailtype,"
                           "i.parentnode from info i join mail m on m.id=i.mailid where i.id=:id"),
            {{QStringLiteral(":id"), node.toLongLong()}});
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.text(0), QStringLiteral("Nested parts"));
    EXPECT_EQ(q.text(1), QStringLiteral("Bob <bob@example.org>, carol@example.org"));
    EXPECT_EQ(q.text(2), QStringLiteral("dave@example.org"));
    EXPECT_EQ(q.text(3), QStringLiteral("Ann <ann@example.org>"));
    EXPECT_EQ(q.text(4), QStringLiteral("Ann <ann@example.org>"));
    // The received time must be a valid date-time, whatever the message's Date header contains.
    EXPECT_TRUE(dbDateTime(q.value(5)).isValid());
    // The mail type stored on the node is the letter passed to ConvertMessage, and the parent is
    // the Inbox folder.
    EXPECT_EQ(q.text(6), QStringLiteral("I"));
    EXPECT_EQ(q.integer(7), folder_.toLongLong());

    // Values longer than their columns are cut, not refused (PostgreSQL checks widths).
    QByteArray big = "From: " + QByteArray(300, 'f') + "@example.org\r\nSubject: " + QByteArray(400, 's') +
                     "\r\nTo: " + QByteArray(600, 't') + "\r\n\r\nx\r\n";
    const QString longNode = ConvertMessage(db(), big, folder_, QStringLiteral("I"));
    ASSERT_FALSE(longNode.isEmpty()) << db().lastError().toStdString();
    // The caption keeps the first 120 of the 400 's' characters.
    EXPECT_EQ(GetNodeCaption(db(), longNode), QString(120, u's'));
}

TEST_P(MimeStoreTest, HostileMessagesConvertInBoundedTime) {
    // 300,000 spans on each side make about 1.8 MB of tags around one cid picture.
    const QByteArray deep =
        repeated("<span>", 300000) + "<img src=\"cid:pic@x\">deep end" + repeated("</span>", 300000);
    // 5,000 attachment parts that all carry the file name same.txt, each with its number as body.
    QByteArray sameNames = "Subject: Same\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int k = 1; k <= 5000; ++k)
        sameNames += "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=same.txt\r\n\r\n" +
                     QByteArray::number(k) + "\r\n";
    sameNames += "--b--\r\n";
    // 350,000 repetitions of "=?a" give 1,050,000 bytes with no complete word.
    const QByteArray almostWords = repeated("=?a", 350000);
    struct Case {
        const char* what;
        QByteArray raw;
        // Receives the id of the converted node and checks what was stored for it.
        std::function<void(const QString& node)> check;
    };
    const QList<Case> cases{
        {"300,000 nested spans",
         "Subject: Deep\r\nContent-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: "
         "text/html\r\n\r\n" +
             deep + "\r\n--r\r\nContent-Type: image/gif\r\nContent-ID: <pic@x>\r\n\r\nGIF89a\r\n--r--\r\n",
         [&](const QString& node) {
             const QByteArray html = ReadDocumentContent(db(), node);
             EXPECT_TRUE(html.contains("deep end"));
             // After flattening, the stored html stays within a small margin above the flattening
             // limit.
             EXPECT_LE(treeDepth(html), kMaxHtmlDepth + 10);
             const QString pic = FindAttachmentId(db(), node, QStringLiteral("image1.gif"));
             ASSERT_FALSE(pic.isEmpty());
             // Even after flattening, the image reference points at the stored GIF, in the link
             // form AttachmentLinkUrl builds.
             EXPECT_TRUE(html.contains("<img src=\"" + AttachmentLinkUrl(pic).toUtf8() + "\">deep end"));
         }},
        {"5,000 parts named same.txt", sameNames,
         [&](const QString& node) {
             EXPECT_EQ(CountAttachments(db(), node), 5000);
             // All 5,000 stored names must differ even when compared in lower case.
             EXPECT_EQ(db().scalar(QStringLiteral("select count(distinct lower(filename)) from accessories where "
                                                  "infoid=:id"),
                                   {{QStringLiteral(":id"), node.toLongLong()}})
                           .toLongLong(),
                       5000);
             bool found = false;
             // The first part keeps the plain name and the 5,000th is stored as "same (5000).txt".
             // Only the found flag of the last lookup is checked.
             EXPECT_EQ(ReadAttachmentByName(db(), node, QStringLiteral("same.txt"), &found), QByteArray("1"));
             EXPECT_EQ(ReadAttachmentByName(db(), node, QStringLiteral("same (5000).txt"), &found), QByteArray("5000"));
             EXPECT_TRUE(found);
         }},
        {"1 MB of =? in the subject", "Subject: " + almostWords + "\r\n\r\nbody\r\n",
         [&](const QString& node) {
             // The caption is the first 120 characters of the undecodable subject, unchanged.
             EXPECT_EQ(GetNodeCaption(db(), node), QString::fromLatin1(almostWords.left(120)));
         }},
        {"a calendar alone", corpus("calendar-only.eml"),
         [&](const QString& node) {
             // A calendar that is the whole message is stored as the body, not as an attachment.
             EXPECT_TRUE(ReadDocumentContent(db(), node).contains("BEGIN:VCALENDAR"));
             EXPECT_EQ(CountAttachments(db(), node), 0);
         }},
        {"a subject that decodes to markup", corpus("encoded-word-markup.eml"),
         [&](const QString& node) {
             EXPECT_EQ(GetNodeCaption(db(), node), QStringLiteral("<script>x</script>abcd e"));
             EXPECT_FALSE(ReadDocumentContent(db(), node).contains("<script")); // shown as text only
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every hostile message must still produce a node. The check then inspects what was stored
        // for it.
        const QString node = ConvertMessage(db(), c.raw, folder_, QStringLiteral("I"));
        ASSERT_FALSE(node.isEmpty()) << db().lastError().toStdString();
        c.check(node);
    }
}

// Instantiates the fixture's tests once per database parameter.
ZEL_INSTANTIATE_DB_TEST(MimeStoreTest);
