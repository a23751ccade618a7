// HTML from outside: the clipboard and drag reader in each browser's shape, reference resolution, the
// Word tag cleaner, and the page-resource pass capturing pictures from a loopback web server into the
// knowledge base on both databases.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include "StoreFixture.h"
#include "exchange/ClipboardHtml.h"
#include "exchange/PageResources.h"
#include "store/Content.h"

namespace zel::test {
namespace {

// Writes each UTF-16 code unit low byte first, with an optional FF FE mark in front. Because it
// works per QChar, characters outside the BMP come out as surrogate pairs. For example 'ü'
// (U+00FC) gives the bytes FC 00.
QByteArray utf16le(const QString& s, bool mark) {
    QByteArray out = mark ? QByteArray("\xFF\xFE") : QByteArray();
    for (const QChar c : s) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

// Big-endian counterpart that always writes the FE FF mark; 'ü' gives 00 FC.
QByteArray utf16be(const QString& s) {
    QByteArray out("\xFE\xFF");
    for (const QChar c : s) {
        out += char(c.unicode() >> 8);
        out += char(c.unicode() & 0xFF);
    }
    return out;
}

TEST(ClipboardHtml, ReadsEachBrowsersShape) {
    // The non-ASCII word makes any wrong guess of the encoding show up as changed text.
    const QString body = QStringLiteral("<b>Grüße</b> <img src=\"a.png\">");
    const struct {
        const char* shape;
        QByteArray payload;
        QString fragment;
    } cases[] = {
        {"UTF-16 LE with mark", utf16le(body, true), body},
        {"UTF-16 LE without mark", utf16le(body, false), body},
        {"UTF-16 LE with a closing NUL", utf16le(body + QChar(0), false), body},
        {"UTF-16 BE with mark", utf16be(body), body},
        {"UTF-8 after a meta", "<meta charset='utf-8'>" + body.toUtf8(), body},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + body.toUtf8(), body},
        {"fragment comments",
         "<html><body>\r\n<!--StartFragment-->" + body.toUtf8() + "<!--EndFragment-->\r\n</body></html>", body},
        {"only a start comment", "<p>x<!--StartFragment-->y</p>", QStringLiteral("<p>x<!--StartFragment-->y</p>")},
        {"a meta without charset stays", "<meta name=x><p>y</p>", QStringLiteral("<meta name=x><p>y</p>")},
    };
    // Every payload must decode to the same fragment. A trailing NUL code unit must not survive,
    // and a fragment marked by both comments must be cut to the text between them. The last two
    // cases keep the whole input: a lone start comment is not treated as a fragment, and a meta
    // tag without a charset is not stripped.
    for (const auto& c : cases)
        EXPECT_EQ(ReadFragment(DecodeClipboardHtml(c.payload)), c.fragment) << c.shape;
}

TEST(ClipboardHtml, SourceAddressFromEitherBrowser) {
    const struct {
        QByteArray moz, chromium;
        const char* expected;
    } cases[] = {
        {utf16le(QStringLiteral("https://ex.org/a/b.html\nThe title"), false), {}, "https://ex.org/a/b.html"},
        {utf16le(QStringLiteral("http://ex.org/x?y=1"), true), "https://other/", "http://ex.org/x?y=1"},
        {{}, "https://ex.org/c.html\n", "https://ex.org/c.html"},
        {utf16le(QStringLiteral("javascript:alert(1)"), false), "data:text/html,x", ""},
        {{}, {}, ""},
        {{}, "file:///home/u/page.html", "file:///home/u/page.html"},
    };
    // The first argument is a UTF-16 value and the second a UTF-8 one. Only the first line of
    // either is used, and a trailing newline is dropped. When both are present the UTF-16 value
    // wins. Neither a javascript: nor a data: address is returned, while a file: address is kept.
    for (const auto& c : cases)
        EXPECT_EQ(ReadSourceAddress(c.moz, c.chromium), QString::fromUtf8(c.expected)) << c.expected;
}

TEST(ClipboardHtml, ResolvesReferences) {
    // RFC 3986, 5.4.1 and 5.4.2, base http://a/b/c/d;p?q
    const QString rfc = QStringLiteral("http://a/b/c/d;p?q");
    const struct {
        const char* base;
        const char* reference;
        const char* expected;
    } cases[] = {
        {nullptr, "g:h", "g:h"},
        {nullptr, "g", "http://a/b/c/g"},
        {nullptr, "./g", "http://a/b/c/g"},
        {nullptr, "g/", "http://a/b/c/g/"},
        {nullptr, "/g", "http://a/g"},
        {nullptr, "//g", "http://g"},
        {nullptr, "?y", "http://a/b/c/d;p?y"},
        {nullptr, "g?y", "http://a/b/c/g?y"},
        {nullptr, "#s", "http://a/b/c/d;p?q#s"},
        {nullptr, "g#s", "http://a/b/c/g#s"},
        {nullptr, "g?y#s", "http://a/b/c/g?y#s"},
        {nullptr, ";x", "http://a/b/c/;x"},
        {nullptr, "g;x", "http://a/b/c/g;x"},
        {nullptr, "g;x?y#s", "http://a/b/c/g;x?y#s"},
        {nullptr, "", "http://a/b/c/d;p?q"},
        {nullptr, ".", "http://a/b/c/"},
        {nullptr, "./", "http://a/b/c/"},
        {nullptr, "..", "http://a/b/"},
        {nullptr, "../", "http://a/b/"},
        {nullptr, "../g", "http://a/b/g"},
        {nullptr, "../..", "http://a/"},
        {nullptr, "../../", "http://a/"},
        {nullptr, "../../g", "http://a/g"},
        {nullptr, "../../../g", "http://a/g"},
        {nullptr, "../../../../g", "http://a/g"},
        {nullptr, "/./g", "http://a/g"},
        {nullptr, "/../g", "http://a/g"},
        {nullptr, "g.", "http://a/b/c/g."},
        {nullptr, ".g", "http://a/b/c/.g"},
        {nullptr, "g..", "http://a/b/c/g.."},
        {nullptr, "..g", "http://a/b/c/..g"},
        {nullptr, "./../g", "http://a/b/g"},
        {nullptr, "./g/.", "http://a/b/c/g/"},
        {nullptr, "g/./h", "http://a/b/c/g/h"},
        {nullptr, "g/../h", "http://a/b/c/h"},
        {nullptr, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {nullptr, "g;x=1/../y", "http://a/b/c/y"},
        {nullptr, "g?y/./x", "http://a/b/c/g?y/./x"},
        {nullptr, "g#s/../x", "http://a/b/c/g#s/../x"},
        {nullptr, "http:g", "http:g"},
        // Any scheme is absolute; "//host" takes the base's scheme.
        {"https://ex.org/a/page.html", "https://x/y.png", "https://x/y.png"},
        {"https://ex.org/a/page.html", "data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
        {"https://ex.org/a/page.html", "mailto:a@b.org", "mailto:a@b.org"},
        {"https://ex.org/a/page.html", "//cdn.ex.org/p.gif", "https://cdn.ex.org/p.gif"},
        {"https://ex.org/a/page.html", "  images/a.gif ", "https://ex.org/a/images/a.gif"},
        // Backslashes of Windows pages count as "/"; share paths stay.
        {"http://ex.org\\docs\\page.htm", "pic.png", "http://ex.org/docs/pic.png"},
        {"http://ex.org/docs/page.htm", "img\\pic.png", "http://ex.org/docs/img/pic.png"},
        {"http://ex.org/docs/page.htm", "\\\\server\\share\\x.png", "\\\\server\\share\\x.png"},
        // ".." stays below the root of local and link bases too.
        {"file:///home/u/p/page.html", "../../../../../x.png", "file:///x.png"},
        {"file:///home/u/p/page.html", "/etc/x.png", "file:///etc/x.png"},
        {"link://document/A/B/", "c.gif", "link://document/A/B/c.gif"},
        {"link://document/A/B/", "../../../c.gif", "link://document/c.gif"},
    };
    // Beyond the RFC table, the cases show several more rules. Surrounding spaces of a reference
    // are trimmed. Backslashes in the base or the reference act as "/", but a reference starting
    // with "\\\\" is returned unchanged. Leading ".." segments that climb past the root are
    // dropped for file: and link: bases, just as for http.
    for (const auto& c : cases) {
        // A case without its own base is resolved against the RFC base.
        const QString base = c.base ? QString::fromUtf8(c.base) : rfc;
        EXPECT_EQ(ResolveReference(QString::fromUtf8(c.reference), base), QString::fromUtf8(c.expected))
            << c.reference << " against " << base.toStdString();
    }
}

TEST(ClipboardHtml, DroppedFragmentsPointAtTheirOrigin) {
    const QString html =
        QStringLiteral("<p><a href=\"#top\">top</a> <a href=\"../up.html\">up</a> <a href=mailto:x@y.org>m</a>"
                       "<img src=images/a.gif alt=\"a &amp; b\"><img src=\"//cdn.ex.org/b.png\"></p>"
                       "<table background=\"bg.png\"><tr><td background=\"file:///etc/passwd\">x</td></tr></table>");
    const QString out = DroppedFragment(html, QStringLiteral("https://ex.org/dir/page.html"));
    EXPECT_EQ(
        out, QStringLiteral("<p><a href=\"#top\">top</a> <a href=\"https://ex.org/up.html\">up</a> <a "
                            "href=mailto:x@y.org>m</a><img src=\"https://ex.org/dir/images/a.gif\" alt=\"a &amp; b\">"
                            "<img src=\"https://cdn.ex.org/b.png\"></p><table background=\"https://ex.org/dir/bg.png\">"
                            "<tr><td background=\"file:///etc/passwd\">x</td></tr></table>"));
}

TEST(ClipboardHtml, CleansWordTags) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<p class=MsoNormal><span style='font-size:10pt'>Text</span></p>", "<p class=MsoNormal>Text</p>"},
        {"<v:shape id=x><v:imagedata src=\"a.png\" o:title=\"\"/></v:shape>", ""},
        {"<o:p></o:p><w:WordDocument>x</w:WordDocument>", "x"},
        {"<!--[if gte mso 9]><xml><o:p>x</o:p></xml><![endif]-->after", "after"},
        {"<![if !supportLists]>1.<![endif]>item", "1.item"},
        {"<!DOCTYPE html><html><body>b</body></html>", "<html><body>b</body></html>"},
        {"<BSTYLE>x</bstyle><SPAN>y</SPAN>", "x</bstyle>y"},
        {"a < b and <p title=\"x>y\">c</p>", "a < b and <p title=\"x>y\">c</p>"},
        {"<spanx>a</spanx>", "a"}, // a prefix, as the filter compares
        {"<img src=\"v:x.png\">", "<img src=\"v:x.png\">"},
    };
    // In these cases span, o:, w: and v: tags go away, along with v: contents that hold no text.
    // Conditional comments for mso vanish with their contents, while the <![if]> markers drop but
    // keep their text. The DOCTYPE is removed. Start tags match by prefix and regardless of case,
    // which is why "</bstyle>" survives. A bare "<" and a ">" inside a quoted attribute are not
    // treated as tags, and "v:" inside an attribute value is not a tag either.
    for (const auto& c : cases)
        EXPECT_EQ(CleanWordHtml(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;

    // The file keeps its 8-bit encoding; it is replaced whole.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("w.htm"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // These bytes are 8-bit text and not valid UTF-8, so the check below proves the cleaner
        // writes them back byte for byte.
        f.write("<p><span lang=DE>Gr\xFC\xDF\x65</span><o:p></o:p></p>");
    }
    ASSERT_TRUE(CleanWordHtmlFile(path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("<p>Gr\xFC\xDF\x65</p>"));
    // The folder, hidden files included, must hold only w.htm afterwards, so no temporary or
    // backup file may remain.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("w.htm")});
    EXPECT_FALSE(CleanWordHtmlFile(dir.filePath(QStringLiteral("missing.htm"))));
}

// The scripted web server of support/http_fixture.py.
class HttpServer {
public:
    // The script prints its port as the first line. If nothing arrives within 10 seconds, port_
    // stays 0 and running() reports false.
    HttpServer() {
        server_.start(QStringLiteral("python3"), {QStringLiteral(ZEL_HTTP_FIXTURE), QStringLiteral("127.0.0.1")});
        if (server_.waitForReadyRead(10000)) port_ = server_.readLine().trimmed().toInt();
    }
    // Killing the server and then waiting keeps the process from outliving the test.
    ~HttpServer() {
        server_.kill();
        server_.waitForFinished(3000);
    }
    // The trailing slash makes relative references such as "missing" resolve directly below the
    // server root.
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }
    bool running() const { return port_ > 0; }

private:
    QProcess server_;
    int port_ = 0;
};

// Each test runs once for every database that ZEL_INSTANTIATE_DB_TEST sets up.
class ResourceCapture : public StoreTest {};

TEST_P(ResourceCapture, PicturesAreStoredOnceAndLocalFilesStayUnread) {
    HttpServer http;
    ASSERT_TRUE(http.running());
    const QString node = add(QStringLiteral("0"), QStringLiteral("Page"));
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("secret.png"));
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("private");
    }
    const QString fileRef = QUrl::fromLocalFile(secret).toString();
    ResourcePass pass;
    // The "dir/../" segment must be resolved, so "bytes?10" and "/bytes?10" both land on the same
    // URL and are stored once.
    pass.base = http.base() + QStringLiteral("dir/../index.html");
    pass.capture = true;
    pass.db = &db();
    pass.nodeId = node;
    const QString html = QStringLiteral("<body background=\"/bytes?30\"><img src=\"/bytes?10\"><img src=bytes?10>"
                                        "<img src=\"bytes?20\"><img src=\"%1\"><img src=\"/missing\"></body>")
                             .arg(fileRef);
    // The server answers /bytes?N with N bytes, as the size checks below confirm. Captured names
    // are numbered in the order the pictures first appear: the background (30 bytes) is "bytes",
    // then 10 bytes is "bytes (2)" and 20 bytes is "bytes (3)".
    const QString out = RewritePageResources(html, pass);

    // Three distinct pictures, the one used twice stored once; two of one file name both kept.
    ASSERT_EQ(CountAttachments(db(), node), 3) << out.toStdString();
    const QString id10 = FindAttachmentId(db(), node, QStringLiteral("bytes (2)"));
    const QString id30 = FindAttachmentId(db(), node, QStringLiteral("bytes"));
    const QString id20 = FindAttachmentId(db(), node, QStringLiteral("bytes (3)"));
    ASSERT_FALSE(id10.isEmpty());
    ASSERT_FALSE(id20.isEmpty());
    ASSERT_FALSE(id30.isEmpty());
    QByteArray bytes;
    ReadAttachmentById(db(), bytes, id10);
    EXPECT_EQ(bytes.size(), 10);
    ReadAttachmentById(db(), bytes, id20);
    EXPECT_EQ(bytes.size(), 20);
    // A captured picture is rewritten to this prefix followed by its attachment id. The file:
    // reference stays as written and is not stored. The failed "/missing" keeps its address
    // resolved against the server.
    const QString cid = QStringLiteral("link://document/__zel_@cid:/");
    EXPECT_EQ(out, QStringLiteral("<body background=\"%1%2\"><img src=\"%1%3\"><img src=\"%1%3\"><img src=\"%1%4\">"
                                  "<img src=\"%5\"><img src=\"%6missing\"></body>")
                       .arg(cid, id30, id10, id20, fileRef, http.base()));

    // A local page captures regular files below its own folder only.
    QDir(dir.path()).mkdir(QStringLiteral("page"));
    QDir(dir.path()).mkdir(QStringLiteral("page/img"));
    {
        QFile f(dir.filePath(QStringLiteral("page/img/in.png")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("inside");
    }
    // A symbolic link placed inside the page folder but pointing at the file outside it.
    ASSERT_TRUE(QFile::link(secret, dir.filePath(QStringLiteral("page/img/link.png"))));
    const QString local = add(QStringLiteral("0"), QStringLiteral("Local"));
    ResourcePass localPass;
    localPass.base = QUrl::fromLocalFile(dir.filePath(QStringLiteral("page/index.html"))).toString();
    localPass.capture = true;
    localPass.db = &db();
    localPass.nodeId = local;
    // Of the four references, only the regular file below the page folder is captured. The one
    // outside via "..", the symbolic link and the directory "img" are all skipped, so the count is
    // 1.
    RewritePageResources(QStringLiteral("<img src=\"img/in.png\"><img src=\"../secret.png\"><img src=\"img/link.png\">"
                                        "<img src=\"img\">"),
                         localPass);
    EXPECT_EQ(CountAttachments(db(), local), 1);
    EXPECT_EQ(ReadAttachmentByName(db(), local, QStringLiteral("in.png")), QByteArray("inside"));
    // The local pass stores onto its own node and leaves the first node's three attachments
    // untouched.
    EXPECT_EQ(CountAttachments(db(), node), 3);
}

ZEL_INSTANTIATE_DB_TEST(ResourceCapture);

} // namespace
} // namespace zel::test
