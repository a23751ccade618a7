// The browser collector: the hand-over text, the host program against the program's real socket, the
// manifests, and storing a collected page on both databases.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtEndian>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "StoreFixture.h"
#include "base/Strings.h"
#include "collector/ActiveContent.h"
#include "collector/CollectProtocol.h"
#include "collector/CollectedPage.h"
#include "collector/CollectorLoader.h"
#include "collector/Registration.h"
#include "editor/LinkUrl.h"
#include "shell/SingleInstance.h"
#include "store/Content.h"

using namespace zel;
using namespace zel::collect;

namespace {

// Environment of this process for one test: restored afterwards.
class EnvScope {
public:
    // The old value is saved before the change, so the scope can put it back.
    void set(const char* name, const QByteArray& value) {
        remember(name);
        qputenv(name, value);
    }
    void unset(const char* name) {
        remember(name);
        qunsetenv(name);
    }
    // Runs backwards through the saved values, so a variable set twice ends on its value from
    // before the first change.
    ~EnvScope() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            if (it->second.has_value())
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
    }

private:
    void remember(const char* name) {
        // nullopt marks a variable that was absent, so it is removed on restore instead of being
        // set to empty.
        saved_.push_back({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
    }
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

} // namespace

// --- The hand-over text ------------------------------------------------------------------------------

TEST(HandOverText, BuildAndSplit) {
    // Each row is built and then split again. For a selection, the body tag and the selection are
    // wrapped as html/body. The title row shows that the split cuts at the first title marker.
    const struct {
        bool part;
        const char* title;
        const char* page;
        const char* bodyTag;
        const char* selection;
        const char* wantTitle;
        const char* wantHtml;
    } cases[] = {
        {false, "Plain", "<html><body>x</body></html>", "", nullptr, "Plain", "<html><body>x</body></html>"},
        // The selection keeps the body's start tag with its attributes.
        {true, "Sel", "", "<body bgcolor=red>", "<b>y</b>", "Sel", "<html><body bgcolor=red><b>y</b></body></html>"},
        // A title holding the title marker is cut there; the rest starts the page.
        {false, "A<!--end title-->B", "<p>z</p>", "", nullptr, "A", "B<!--end title--><p>z</p>"},
        {false, "", "", "", nullptr, "", ""},
    };
    // Example from the third row: title "A<!--end title-->B" and page "<p>z</p>" split into title
    // "A" and html "B<!--end title--><p>z</p>".
    for (const auto& c : cases) {
        const QString text =
            BuildHandOverText(c.part, QStringLiteral("https://example.org/a?b"), QString::fromUtf8(c.title),
                              QString::fromUtf8(c.page), QString::fromUtf8(c.bodyTag), QString::fromUtf8(c.selection));
        const auto parts = SplitHandOverText(text);
        ASSERT_TRUE(parts) << c.title;
        EXPECT_EQ(parts->type, c.part ? QStringLiteral("PART") : QStringLiteral("ALL"));
        EXPECT_EQ(parts->url, QStringLiteral("https://example.org/a?b"));
        EXPECT_EQ(parts->title, QString::fromUtf8(c.wantTitle));
        EXPECT_EQ(parts->html, QString::fromUtf8(c.wantHtml));
    }
    // Only the start tag with its attributes is kept; the text and the closing tag are dropped.
    EXPECT_EQ(BodyStartTag(QStringLiteral("<body class=\"a\">text<p>more</p></body>")),
              QStringLiteral("<body class=\"a\">"));
}

TEST(HandOverText, TextMissingAMarkerIsRefused) {
    // Refused when the url or title marker is missing, or when the type and url markers come in
    // the wrong order.
    for (const char* text : {"ALL<!--end type-->u<!--end url-->title only", "ALL<!--end type-->no url marker",
                             "no markers at all", "ALL<!--end url-->u<!--end type-->t<!--end title-->x"})
        EXPECT_FALSE(SplitHandOverText(QString::fromUtf8(text))) << text;
    // Odd byte counts are no UTF-16 text.
    EXPECT_FALSE(TextOfUtf16(QByteArray("abc")));
    // A round trip through UTF-16 bytes keeps non-ASCII text intact.
    EXPECT_EQ(TextOfUtf16(Utf16Bytes(QStringLiteral("Grüße ✓"))), QStringLiteral("Grüße ✓"));
}

// The message the library sends is the text above, framed; built from the UTF-8 the browser gives, each
// piece converted on its own.
TEST(HandOverText, MessageFromUtf8IsTheFramedText) {
    // The library gets raw UTF-8 pieces. The expected message is built by decoding each piece on
    // its own, cutting the body's outer HTML down to its start tag, and framing the UTF-16 of the
    // text.
    const struct {
        const char* name;
        bool part;
        QByteArray url, title, page, bodyTag, selection;
    } cases[] = {
        {"whole page", false, "https://example.org/a?b", "Grüße ✓ 😀", "<html><body>x</body></html>", "", ""},
        {"selection, body's outer HTML", true, "u", "S", "", "<body bgcolor=red>text<p>y</p></body>", "<b>ñ</b>"},
        {"selection, start tag only", true, "u", "S", "", "<body>", "z"},
        {"empty", false, "", "", "", "", ""},
        // A sequence cut off at the end of one piece is that piece's, not the start of the next one's.
        {"cut-off and stray bytes", false, "http://x/\xC3", "\xA4t\xFF", "\xE2\x82<p>\x80</p>", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QByteArray> message =
            HandOverMessage(c.part, c.url, c.title, c.page, c.bodyTag, c.selection);
        ASSERT_TRUE(message);
        const QString text =
            BuildHandOverText(c.part, QString::fromUtf8(c.url), QString::fromUtf8(c.title), QString::fromUtf8(c.page),
                              BodyStartTag(QString::fromUtf8(c.bodyTag)), QString::fromUtf8(c.selection));
        // The message is the hand-over tag and the UTF-16 bytes of the text, in the 8-byte header
        // FrameMessage writes.
        EXPECT_EQ(*message, FrameMessage(kHandOverTag, Utf16Bytes(text)));
    }
}

// The bound is on the UTF-16 bytes of the whole text. With framing F (the text length when every
// part is empty), the page gets kMaxMessageBytes/2 − F single-byte characters, so the text is
// kMaxMessageBytes/2 characters long.
TEST(HandOverText, MessageBoundAndSplitWithoutCopy) {
    // The socket's bound counts the UTF-16 bytes of the whole text: the largest page fits, one more
    // character does not.
    const qsizetype framing = BuildHandOverText(false, {}, {}, {}, {}, {}).size();
    QByteArray page(qsizetype(kMaxMessageBytes / 2) - framing, 'x');
    std::optional<QByteArray> message = HandOverMessage(false, {}, {}, page, {}, {});
    ASSERT_TRUE(message);
    // The message is the 8-byte header plus the text. Bytes 4 to 7 hold the length in
    // little-endian order.
    EXPECT_EQ(message->size(), 8 + qsizetype(kMaxMessageBytes));
    EXPECT_EQ(qFromLittleEndian<quint32>(message->constData() + 4), kMaxMessageBytes);
    // Frees the large message before the next one is built.
    message.reset();
    page += 'x';
    EXPECT_FALSE(HandOverMessage(false, {}, {}, page, {}, {}));
    page.clear();

    // A text moved into the split becomes the page where it lies.
    QString text =
        BuildHandOverText(false, QStringLiteral("u"), QStringLiteral("t"), QStringLiteral("<p>page</p>"), {}, {});
    // copy is kept to find the offset of "<p>". detach() gives text its own buffer, so the moved
    // text is unshared and the split can take its html from that buffer.
    const QString copy = text;
    text.detach();
    const QChar* const at = text.constData();
    const auto parts = SplitHandOverText(std::move(text));
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->html, QStringLiteral("<p>page</p>"));
    // The html starts inside the original buffer, exactly where "<p>" lay, which shows nothing was
    // copied.
    EXPECT_EQ(parts->html.constData(), at + copy.indexOf(u"<p>"));
    // A text still shared elsewhere is left as it was.
    ASSERT_TRUE(SplitHandOverText(copy));
    EXPECT_TRUE(copy.startsWith(u"ALL"));
}

// --- Active content ----------------------------------------------------------------------------------

TEST(ActiveContent, EveryKindIsRemovedAndTheRestKept) {
    // gone fragments are checked without regard to case; kept ones are checked exactly. Kept
    // fragments therefore show the rewritten form, e.g. alt=A comes out as alt="A".
    const struct {
        const char* html;
        std::vector<const char*> gone, kept;
    } cases[] = {
        {"<p>a<script>alert(1)</script>b</p>", {"<script", "alert"}, {"<p>a", "b</p>"}},
        {"<body onload=\"x()\"><img src=a.png onerror=y() alt=A></body>",
         {"onload", "onerror", "x()"},
         {"src=\"a.png\"", "alt=\"A\""}},
        {"<a href=\"javascript:alert(1)\">l</a><a href=\" JaVa\tScRiPt:go()\">m</a><a href=\"/ok\">n</a>",
         {"javascript", "JaVa", "go()"},
         {"href=\"/ok\"", ">l</a>", ">m</a>"}},
        {"<a href=\"&#106;avascript:x\">e</a><form action=\"vbscript:msgbox\"></form>",
         {"avascript", "vbscript"},
         {">e</a>"}},
        {"<head><meta http-equiv=Refresh content=\"0;url=http://evil\"><meta charset=utf-8></head>",
         {"Refresh", "evil"},
         {"charset=\"utf-8\""}},
        {"<object data=x.swf><embed src=y.swf></object><applet code=z></applet><p>after</p>",
         {"object", "embed", "applet", "x.swf", "y.swf"},
         {"<p>after</p>"}},
        {"<svg><script>bad()</script><circle r=\"1\"></circle></svg>", {"bad()"}, {"<circle"}},
        {"<iframe srcdoc=\"<script>s()</script>\"></iframe>", {"srcdoc", "s()"}, {"<iframe"}},
        // Text and styles stay as they read.
        {"<style>p > b { color: red }</style><p title='a\"b'>1 &lt; 2 &amp; 3</p>",
         {},
         {"p > b { color: red }", "title=\"a&quot;b\"", "1 &lt; 2 &amp; 3"}},
    };
    // Each case's output must lose every gone fragment and keep every kept one.
    for (const auto& c : cases) {
        const QString out = RemoveActiveContent(QString::fromUtf8(c.html));
        for (const char* g : c.gone)
            EXPECT_FALSE(out.contains(QString::fromUtf8(g), Qt::CaseInsensitive)) << c.html << "\n"
                                                                                  << out.toStdString();
        for (const char* k : c.kept)
            EXPECT_TRUE(out.contains(QString::fromUtf8(k))) << c.html << "\n" << out.toStdString();
    }
    // What was written out reads back the same: a second pass changes nothing.
    const QString once = RemoveActiveContent(QStringLiteral("<p a=1>x<br>y<!-- c --></p><table><td>1</table>"));
    EXPECT_EQ(RemoveActiveContent(once), once);
}

// --- The host against the program's socket --------------------------------------------------------

namespace {

// A home folder with the program's socket listening in it, as a running program has; the host finds
// it through ZEL_HOME.
class HostTest : public ::testing::Test {
protected:
    // The home folder is made owner-only, and ZEL_HOME points the host at it. The listener exists
    // but does not listen until listen() is called, so a test can first run the host with nobody
    // there. Each hand-over is recorded, and refuse_ makes the listener answer that it was not
    // taken.
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        QFile::setPermissions(home_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env_.set("ZEL_HOME", QFile::encodeName(home_.path()));
        env_.unset("XDG_RUNTIME_DIR");
        instance_ = std::make_unique<SingleInstance>(home_.path());
        QObject::connect(instance_.get(), &SingleInstance::restoreRequested, [this] { ++restores_; });
        QObject::connect(instance_.get(), &SingleInstance::handOverReceived, [this](const QString& text, bool* taken) {
            received_ << text;
            if (refuse_) *taken = false;
        });
    }
    void listen() {
        ASSERT_TRUE(instance_->listen());
        ASSERT_TRUE(instance_->listening());
    }

    // exitCode stays −1 if the host never starts. reply stays empty unless the output is one
    // complete frame.
    struct Run {
        int exitCode = -1;
        QByteArray out;
        QJsonObject reply;
    };
    // Runs the host with these arguments and this input, serving the socket meanwhile.
    Run host(const QStringList& args, const QByteArray& input) {
        QProcess p;
        p.start(QStringLiteral(ZEL_COLLECT_HOST), args);
        Run r;
        if (!p.waitForStarted(5000)) return r;
        p.write(input);
        p.closeWriteChannel();
        QEventLoop loop;
        QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        if (p.state() != QProcess::NotRunning) loop.exec();
        r.exitCode = p.exitCode();
        r.out = p.readAllStandardOutput();
        // A reply is a 4-byte length in the machine's byte order, followed by that many bytes of
        // JSON. E.g. length 15 and 19 bytes of output make a reply; any other total leaves it
        // empty.
        if (r.out.size() >= 4) {
            quint32 n = 0;
            std::memcpy(&n, r.out.constData(), 4);
            if (qsizetype(n) == r.out.size() - 4) r.reply = QJsonDocument::fromJson(r.out.mid(4)).object();
        }
        return r;
    }
    // The same 4-byte native-order length framing, used for requests to the host.
    static QByteArray framed(const QByteArray& json) {
        const quint32 n = quint32(json.size());
        QByteArray out(4, '\0');
        std::memcpy(out.data(), &n, 4);
        return out + json;
    }
    // selection is a JSON value so that a test can pass null for "no range".
    static QByteArray request(const char* type, const QString& title, const QString& html, const QJsonValue& selection,
                              const QString& bodyTag = QStringLiteral("<body class=\"c\">")) {
        QJsonObject o{{QStringLiteral("type"), QString::fromLatin1(type)},
                      {QStringLiteral("url"), QStringLiteral("http://127.0.0.1/page.html")},
                      {QStringLiteral("title"), title},
                      {QStringLiteral("html"), html},
                      {QStringLiteral("bodyTag"), bodyTag},
                      {QStringLiteral("selection"), selection}};
        return framed(QJsonDocument(o).toJson(QJsonDocument::Compact));
    }

    QTemporaryDir home_;
    EnvScope env_;
    std::unique_ptr<SingleInstance> instance_;
    QStringList received_;
    int restores_ = 0;
    bool refuse_ = false;
};

// The host's arguments as each browser family passes them: Chromium passes the caller's origin,
// Firefox the manifest path and the extension id.
const QStringList kChromiumArgs{QStringLiteral("chrome-extension://glchppdmdbfpommlaegjpfhbkmfdgjhf/")};
const QStringList kFirefoxArgs{QStringLiteral("/home/u/.mozilla/native-messaging-hosts/org.zel.collect.json"),
                               QStringLiteral("collect@zel.invalid")};

} // namespace

// One row per request. The host must exit 0 only for "ok". A readable request gets one restore
// even when it then fails (the selection without a range). One that cannot be read gets none, and
// neither does an oversized one.
TEST_F(HostTest, RequestsRepliesAndWhatTheProgramReceives) {
    listen();
    const QString page = QStringLiteral("<html><head><title>T</title></head><body>Grüße</body></html>");
    // A length prefix of 0xFFFFFFF0 with no body: far beyond the limit, so the host answers
    // tooLarge without reading further.
    const QByteArray huge = [] {
        QByteArray b(4, '\0');
        const quint32 n = 0xFFFFFFF0u;
        std::memcpy(b.data(), &n, 4);
        return b;
    }();
    const struct {
        const char* name;
        QStringList args;
        QByteArray input;
        const char* result;
        int restores;           // restore requests the program saw
        const char* handedOver; // the hand-over text, nullptr when none came
    } cases[] = {
        {"whole page, Chromium", kChromiumArgs, request("ALL", QStringLiteral("T"), page, QJsonValue::Null), "ok", 1,
         "ALL<!--end type-->http://127.0.0.1/page.html<!--end url-->T<!--end title--><html><head><title>T</title>"
         "</head><body>Grüße</body></html>"},
        {"selection, Firefox", kFirefoxArgs,
         request("PART", QStringLiteral("S"), QString(), QStringLiteral("<i>sel</i>")), "ok", 1,
         "PART<!--end type-->http://127.0.0.1/page.html<!--end url-->S<!--end title--><html><body class=\"c\">"
         "<i>sel</i></body></html>"},
        {"selection without a range", kChromiumArgs, request("PART", QStringLiteral("S"), page, QJsonValue::Null),
         "error", 1, nullptr},
        {"empty page", kChromiumArgs, request("ALL", QStringLiteral("E"), QString(), QJsonValue::Null), "ok", 1,
         "ALL<!--end type-->http://127.0.0.1/page.html<!--end url-->E<!--end title-->"},
        {"title holding the marker", kChromiumArgs,
         request("ALL", QStringLiteral("a<!--end title-->b"), QStringLiteral("<p>x</p>"), QJsonValue::Null), "ok", 1,
         "ALL<!--end type-->http://127.0.0.1/page.html<!--end url-->a<!--end title-->b<!--end title--><p>x</p>"},
        {"length over the limit", kChromiumArgs, huge, "tooLarge", 0, nullptr},
        {"cut-off request", kChromiumArgs, framed("{\"type\":\"ALL\",\"html\":\"<p>").left(20), "error", 0, nullptr},
        {"not JSON", kFirefoxArgs, framed("{type: ALL"), "error", 0, nullptr},
        {"JSON but no object", kChromiumArgs, framed("[1,2]"), "error", 0, nullptr},
        {"unknown type", kChromiumArgs, request("EVERYTHING", QStringLiteral("T"), page, QJsonValue::Null), "error", 0,
         nullptr},
        {"no request at all", kChromiumArgs, QByteArray(), "error", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        received_.clear();
        restores_ = 0;
        const Run r = host(c.args, c.input);
        // On a fault in the reply's framing, r.reply is empty and this prints the start of the raw
        // output.
        EXPECT_EQ(r.reply.value(QStringLiteral("result")).toString(), QString::fromLatin1(c.result))
            << r.out.left(200).toStdString();
        EXPECT_EQ(r.exitCode, std::strcmp(c.result, "ok") == 0 ? 0 : 1);
        EXPECT_EQ(restores_, c.restores);
        if (c.handedOver) {
            ASSERT_EQ(received_.size(), 1);
            EXPECT_EQ(received_[0], QString::fromUtf8(c.handedOver));
        } else {
            EXPECT_TRUE(received_.isEmpty());
        }
        // The browser takes no reply of a megabyte or more.
        EXPECT_LT(r.out.size(), 1024 * 1024);
    }
}

// The request is read as any JSON writer may put it: escapes, members in any order, other members of
// any kind. What is not JSON, or no object of it, is an error and reaches nobody.
TEST_F(HostTest, RequestJsonForms) {
    listen();
    const char* head = "ALL<!--end type-->http://x/<!--end url-->";
    const struct {
        const char* name;
        QByteArray json;
        const char* handedOver; // after the URL's marker; nullptr: an error, nothing handed over
    } cases[] = {
        {"escapes", R"({"type":"ALL","url":"http:\/\/x\/","title":"a\"b\\c\td","html":"<p>\u00fc\n\r\b\f</p>"})",
         "a\"b\\c\td<!--end title--><p>ü\n\r\b\f</p>"},
        {"pair and lone halves",
         R"({"type":"ALL","url":"http://x/","title":"\ud83d\ude00","html":"\udc00-\ud800-\ud800\u0041"})",
         "😀<!--end title-->\xEF\xBF\xBD-\xEF\xBF\xBD-\xEF\xBF\xBD"
         "A"},
        {"escaped name, other members, blanks",
         " {\n \"n\" : -1.5e+3 , \"o\":{\"a\":[true,false,null,{}],\"b\":[]}, \"\\u0068tml\":\"<i>h</i>\",\r\n"
         "\"type\":\"page\",\"url\":\"http://x/\",\"title\":\"T\"}\t",
         "T<!--end title--><i>h</i>"},
        {"a member named twice counts last",
         R"({"type":"ALL","url":"http://x/","title":"first","title":"last","html":"p"})", "last<!--end title-->p"},
        {"a title that is no string is empty", R"({"type":"ALL","url":"http://x/","title":7,"html":"p"})",
         "<!--end title-->p"},
        {"no UTF-8 in a string", "{\"type\":\"ALL\",\"url\":\"http://x/\",\"title\":\"\xFF\",\"html\":\"p\"}",
         "\xEF\xBF\xBD<!--end title-->p"},
        {"text after the object", R"({"type":"ALL","html":"p"} x)", nullptr},
        {"trailing comma", R"({"type":"ALL","html":"p",})", nullptr},
        {"raw line break in a string", "{\"type\":\"ALL\",\"html\":\"a\nb\"}", nullptr},
        {"unknown escape", R"({"type":"ALL","html":"\x41"})", nullptr},
        {"short \\u escape", R"({"type":"ALL","html":"\u00"})", nullptr},
        {"unterminated string", R"({"type":"ALL","html":"p)", nullptr},
        {"number with a leading zero", R"({"type":"ALL","n":01,"html":"p"})", nullptr},
        {"bare minus", R"({"type":"ALL","n":-,"html":"p"})", nullptr},
        {"misspelt literal", R"({"type":"ALL","n":nul,"html":"p"})", nullptr},
        {"missing colon", R"({"type" "ALL"})", nullptr},
        {"nested past any request", "{\"type\":\"ALL\",\"n\":" + QByteArray(100, '[') + QByteArray(100, ']') + "}",
         nullptr},
        {"string at the top", R"("ALL")", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        received_.clear();
        // Every row is sent as a Chromium request, so only the JSON differs.
        const Run r = host(kChromiumArgs, framed(c.json));
        EXPECT_EQ(r.reply.value(QStringLiteral("result")).toString(),
                  c.handedOver ? QStringLiteral("ok") : QStringLiteral("error"))
            << r.out.toStdString();
        if (c.handedOver) {
            ASSERT_EQ(received_.size(), 1);
            EXPECT_EQ(received_[0], QString::fromUtf8(head) + QString::fromUtf8(c.handedOver));
        } else {
            EXPECT_TRUE(received_.isEmpty());
        }
    }
}

// In order: with no listener the host reports notRunning. With a listener that refuses, the host
// reports error, even though the text did arrive. Then comes the script form.
TEST_F(HostTest, NotRunningRefusedAndTheScriptForm) {
    // Nobody listens yet: the program is not running.
    Run r = host(kChromiumArgs, request("ALL", QStringLiteral("T"), QStringLiteral("<p>x</p>"), QJsonValue::Null));
    EXPECT_EQ(r.reply.value(QStringLiteral("result")).toString(), QStringLiteral("notRunning"));
    listen();
    refuse_ = true;
    r = host(kChromiumArgs, request("ALL", QStringLiteral("T"), QStringLiteral("<p>x</p>"), QJsonValue::Null));
    EXPECT_EQ(r.reply.value(QStringLiteral("result")).toString(), QStringLiteral("error"));
    EXPECT_EQ(received_.size(), 1);
    refuse_ = false;
    received_.clear();

    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("page.html")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<b>ü</b>");
    f.close();
    // The script form: --send with url, title and file, and --part for a selection. It prints a
    // bare "ok" instead of a frame, and wraps the file's text as html/body.
    r = host({QStringLiteral("--send"), QStringLiteral("http://x/"), QStringLiteral("Titel"), f.fileName(),
              QStringLiteral("--part")},
             {});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.trimmed(), QByteArray("ok"));
    ASSERT_EQ(received_.size(), 1);
    EXPECT_EQ(received_[0], QStringLiteral("PART<!--end type-->http://x/<!--end url-->Titel<!--end "
                                           "title--><html><body><b>ü</b></body></html>"));
    // Too few arguments for --send: exit code 2.
    r = host({QStringLiteral("--send"), QStringLiteral("http://x/")}, {});
    EXPECT_EQ(r.exitCode, 2);
}

TEST_F(HostTest, SocketTakesExactlyTheCountAndRefusesOddOnes) {
    listen();
    // Connects, writes the bytes, and returns whatever has arrived by the first read, a hang-up or
    // 5 s.
    const auto exchange = [&](const QByteArray& bytes) {
        QLocalSocket s;
        s.connectToServer(instance_->serverName());
        EXPECT_TRUE(s.waitForConnected(3000));
        s.write(bytes);
        s.flush();
        QByteArray answer;
        QEventLoop loop;
        QObject::connect(&s, &QLocalSocket::readyRead, &loop, &QEventLoop::quit);
        QObject::connect(&s, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        return s.readAll();
    };
    const QString text =
        BuildHandOverText(false, QStringLiteral("u"), QStringLiteral("t"), QStringLiteral("<p>1</p>"), {}, {});
    // The count covers the text only: nothing behind it belongs to the hand-over (and no terminating
    // zero is looked for).
    QByteArray twice = FrameMessage(kHandOverTag, Utf16Bytes(text)) + FrameMessage(kHandOverTag, Utf16Bytes(text));
    EXPECT_EQ(exchange(twice).left(1), QByteArray(1, '\x01'));
    QCoreApplication::processEvents();
    ASSERT_GE(received_.size(), 1);
    EXPECT_EQ(received_[0], text);
    received_.clear();
    // One byte past the text makes the count odd, so it is no UTF-16 text: answered 0x00, nothing
    // handed over.
    EXPECT_EQ(exchange(FrameMessage(kHandOverTag, Utf16Bytes(text) + "x")), QByteArray(1, '\x00'));
    EXPECT_TRUE(received_.isEmpty());
}

// The library hands nothing to a socket of another user, even at the program's own path: that user
// could have taken it. The listener binds as this user and listens as "nobody" (the peer's user is
// fixed when it listens); the same listener without the change of user is the control.
TEST_F(HostTest, LibraryHandsNothingToAnotherUsersSocket) {
    // Dropping to another user needs root; listen() is never called, so the program's own path is
    // free for the child.
    if (::geteuid() != 0) GTEST_SKIP() << "listening as another user needs root";
    const QByteArray path = QFile::encodeName(instance_->serverName());
    ASSERT_FALSE(path.isEmpty());
    QTemporaryDir dir;
    QFile page(dir.filePath(QStringLiteral("page.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<p>x</p>");
    page.close();
    const struct {
        const char* name;
        bool otherUser;
        int exitCode;         // the host's
        const char* printed;  // the host's result
        int messagesReceived; // by the listener
    } cases[] = {
        {"same user", false, 0, "ok", 2},
        {"another user", true, 3, "notRunning", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.constData());
        // The child writes one byte once it listens, so the host runs only when the socket accepts
        // connections.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child binds at the program's path, optionally switches to user and group 65534,
        // listens, then reads framed messages and answers 0x01 to each. Its exit code is the
        // number of messages on a clean hang-up, or a code over 100 naming the step that failed.
        if (child == 0) {
            // Only system calls from here on: this is a copy of a process with threads.
            ::close(ready[0]);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // No terminating zero is copied; addr was zeroed, so the path must be shorter than
            // sun_path.
            std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(100);
            if (c.otherUser && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
                ::_exit(101);
            if (::listen(fd, 4) != 0) ::_exit(102);
            if (::write(ready[1], "r", 1) != 1) ::_exit(103);
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1) ::_exit(104);
            const int conn = ::accept(fd, nullptr, nullptr);
            int messages = 0;
            for (;;) {
                char head[8];
                size_t got = 0;
                while (got < 8) {
                    pollfd q{conn, POLLIN, 0};
                    if (::poll(&q, 1, 10000) != 1) ::_exit(105);
                    const ssize_t r = ::read(conn, head + got, 8 - got);
                    // A hang-up before any header byte is a clean end; a hang-up inside a header
                    // is 106.
                    if (r <= 0) ::_exit(got == 0 ? messages : 106);
                    got += size_t(r);
                }
                // Bytes 4 to 7 of the header are the body's length, little-endian; the body is
                // read and discarded.
                quint32 length = qFromLittleEndian<quint32>(head + 4);
                char sink[4096];
                while (length > 0) {
                    const ssize_t r = ::read(conn, sink, std::min<size_t>(sizeof sink, length));
                    if (r <= 0) ::_exit(107);
                    length -= quint32(r);
                }
                ++messages;
                if (::write(conn, "\x01", 1) != 1) ::_exit(108);
            }
        }
        ::close(ready[1]);
        char r = 0;
        ASSERT_EQ(::read(ready[0], &r, 1), 1);
        ::close(ready[0]);
        const Run run =
            host({QStringLiteral("--send"), QStringLiteral("http://x/"), QStringLiteral("T"), page.fileName()}, {});
        // The listener ends once the host has hung up (or after its own time limits, with a code over 100).
        int status = 0;
        // The same user should get the restore and the page (two messages). The other user's child
        // sees the host connect and hang up without a byte, so it exits 0.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out.trimmed(), QByteArray(c.printed));
        // What the listener was sent: the restore and the page, or, as another user, not a byte.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.messagesReceived);
    }
    ::unlink(path.constData());
}

// A message may come in any pieces: cut inside its header, inside a UTF-16 unit, with pauses. Each
// message is answered in turn; one of an unknown kind is read over and refused.
TEST_F(HostTest, SocketTakesMessagesInAnyPieces) {
    // Sends an unknown message with a 5000-byte body (5008 bytes framed), followed by the
    // hand-over, whose text is about 140,000 bytes. Each case cuts that one stream into separate
    // writes. The replies must be 0x00 for the unknown message and then 0x01.
    listen();
    const QString text = BuildHandOverText(false, QStringLiteral("u"), QStringLiteral("Grüße"),
                                           QStringLiteral("<p>%1</p>").arg(QString(70000, u'ü')), {}, {});
    const QByteArray handOver = FrameMessage(kHandOverTag, Utf16Bytes(text));
    const QByteArray stream = FrameMessage(4711, QByteArray(5000, 'z')) + handOver;
    const struct {
        const char* name;
        std::vector<qsizetype> cuts; // where the stream is cut into separate writes
    } cases[] = {
        {"whole", {}},
        {"inside the headers", {3, 5005, 5011}},
        {"inside a UTF-16 unit", {5008 + 8 + 1, 5008 + 8 + 77777}},
        {"byte by byte at the start", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        received_.clear();
        QLocalSocket s;
        s.connectToServer(instance_->serverName());
        ASSERT_TRUE(s.waitForConnected(3000));
        qsizetype from = 0;
        std::vector<qsizetype> cuts = c.cuts;
        cuts.push_back(stream.size());
        for (const qsizetype to : cuts) {
            s.write(stream.mid(from, to - from));
            // A write of nothing need not report bytes written, so it is excused.
            ASSERT_TRUE(s.waitForBytesWritten(3000) || to == from);
            // Let the program read what has come so far before the next piece.
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
            from = to;
        }
        QEventLoop loop;
        // Both reply bytes must be in before the check; one readyRead may bring only the first.
        QObject::connect(&s, &QLocalSocket::readyRead, &loop, [&] {
            if (s.bytesAvailable() >= 2) loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        if (s.bytesAvailable() < 2) loop.exec();
        EXPECT_EQ(s.readAll(), QByteArray("\x00\x01", 2));
        ASSERT_EQ(received_.size(), 1);
        EXPECT_EQ(received_[0], text);
    }
}

// --- Registration -----------------------------------------------------------------------------------

namespace {

// An unreadable file or one that is no JSON object gives an empty object.
QJsonObject readJson(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

// Loads the library and calls a function that takes nothing and returns an int. It gives −100 if
// the library fails to load and −101 if the entry is missing. The library is closed before
// returning.
int callEntry(const QString& library, const char* entry) {
    void* h = ::dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return -100;
    auto f = reinterpret_cast<int (*)()>(::dlsym(h, entry));
    const int status = f ? f() : -101;
    ::dlclose(h);
    return status;
}

} // namespace

// HOME and XDG_CONFIG_HOME point into a temporary home, so all three manifests land there. The
// first two take the allowed_origins form, the third the allowed_extensions form. Each names the
// host beside the library that registered it, and a re-registration from a moved copy repoints
// them. Unregistering removes only these three, and doing it twice still returns 0.
TEST(Registration, WrittenMovedAndRemoved) {
    QTemporaryDir home, install;
    EnvScope env;
    env.set("HOME", QFile::encodeName(home.path()));
    env.set("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    const QStringList manifests = HostManifestPaths();
    ASSERT_EQ(manifests.size(), 3);
    for (const QString& m : manifests)
        EXPECT_TRUE(m.startsWith(home.path())) << m.toStdString();

    // Canonical, so the expected host path matches the one registration writes, even through
    // symlinks.
    const QString built = QFileInfo(QStringLiteral(ZEL_SHEAFER)).canonicalFilePath();
    ASSERT_EQ(callEntry(built, "DllRegisterServer"), 0);
    const QString builtHost = QFileInfo(built).absolutePath() + QStringLiteral("/zel-collect-host");
    for (int i = 0; i < 3; ++i) {
        const QJsonObject o = readJson(manifests[i]);
        EXPECT_EQ(o.value(QStringLiteral("name")).toString(), QStringLiteral("org.zel.collect"));
        EXPECT_EQ(o.value(QStringLiteral("path")).toString(), builtHost);
        EXPECT_EQ(o.value(QStringLiteral("type")).toString(), QStringLiteral("stdio"));
        const QString allowed =
            QJsonDocument(
                o.value(i == 2 ? QStringLiteral("allowed_extensions") : QStringLiteral("allowed_origins")).toArray())
                .toJson(QJsonDocument::Compact);
        EXPECT_TRUE(allowed.contains(i == 2 ? QStringLiteral("collect@zel.invalid")
                                            : QStringLiteral("chrome-extension://glchppdmdbfpommlaegjpfhbkmfdgjhf/")))
            << allowed.toStdString();
    }
    // A file of another host in the same folder is none of ours.
    const QString other = QFileInfo(manifests[0]).absolutePath() + QStringLiteral("/com.other.host.json");
    QFile o(other);
    ASSERT_TRUE(o.open(QIODevice::WriteOnly));
    o.write("{}");
    o.close();

    // The installation moves: the next registration points at the new place.
    const QString moved = install.path() + QStringLiteral("/libSheafer.so");
    ASSERT_TRUE(QFile::copy(built, moved));
    ASSERT_EQ(callEntry(moved, "DllRegisterServer"), 0);
    for (const QString& m : manifests)
        EXPECT_EQ(readJson(m).value(QStringLiteral("path")).toString(),
                  QFileInfo(moved).canonicalPath() + QStringLiteral("/zel-collect-host"));
    // No temporary file is left beside the manifests.
    for (const QString& m : manifests)
        EXPECT_EQ(QDir(QFileInfo(m).absolutePath()).entryList(QDir::Files).filter(QStringLiteral(".tmp")).size(), 0);

    ASSERT_EQ(callEntry(moved, "DllUnregisterServer"), 0);
    for (const QString& m : manifests)
        EXPECT_FALSE(QFileInfo::exists(m)) << m.toStdString();
    // The other host's file survives unregistering, so removal goes by our own file names only.
    EXPECT_TRUE(QFileInfo::exists(other));
    // Unregistering twice is no failure.
    EXPECT_EQ(callEntry(moved, "DllUnregisterServer"), 0);
}

// Missing when no candidate library exists. Failed, with a detail text, when the file is not a
// loadable library. Registered from the built library's folder.
TEST(Registration, StartGoesOnWithoutTheLibrary) {
    QTemporaryDir empty, home;
    EnvScope env;
    env.set("HOME", QFile::encodeName(home.path()));
    env.set("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    QString detail;
    EXPECT_EQ(RegisterCollector(CollectorLibraryCandidates(empty.path()), &detail), CollectorRegistration::Missing);
    // A file that is no library fails without taking the program down.
    QFile junk(empty.path() + QStringLiteral("/libSheafer.so"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a library");
    junk.close();
    EXPECT_EQ(RegisterCollector(CollectorLibraryCandidates(empty.path()), &detail), CollectorRegistration::Failed);
    EXPECT_FALSE(detail.isEmpty());
    EXPECT_EQ(RegisterCollector(CollectorLibraryCandidates(QFileInfo(QStringLiteral(ZEL_SHEAFER)).absolutePath())),
              CollectorRegistration::Registered);
    EXPECT_TRUE(QFileInfo::exists(HostManifestPaths()[0]));
}

// --- Storing a collected page ------------------------------------------------------------------------

namespace zel::test {
namespace {

// The scripted web server of support/http_fixture.py.
class HttpFixture {
public:
    // A function-local static: started on first use, shared by every test in the process, and
    // stopped at exit.
    static HttpFixture& instance() {
        static HttpFixture f;
        return f;
    }
    QString url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QString::fromUtf8(path));
    }
    bool running() const { return port_ > 0; }

private:
    // The fixture prints its port as its first line. If no line comes within 10 s, port_ stays 0
    // and running() is false.
    HttpFixture() {
        server_.start(QStringLiteral("python3"), {QStringLiteral(ZEL_HTTP_FIXTURE), QStringLiteral("127.0.0.1")});
        if (server_.waitForReadyRead(10000)) port_ = server_.readLine().trimmed().toInt();
    }
    ~HttpFixture() {
        server_.kill();
        server_.waitForFinished(3000);
    }
    QProcess server_;
    int port_ = 0;
};

class CollectedPageTest : public StoreTest {
protected:
    // Shorter download limits (stall 3 s, total 10 s), so the broken-transfer case fails quickly.
    void SetUp() override {
        StoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(HttpFixture::instance().running());
        quick.stallTimeoutMs = 3000;
        quick.totalTimeoutMs = 10000;
    }
    int liveChildren(const QString& parent) {
        return db()
            .scalar(QStringLiteral("select count(*) from info where parentnode=:p and hasdelete='N'"),
                    {{QStringLiteral(":p"), parent.toLongLong()}})
            .toInt();
    }
    QString content(const QString& id) {
        return DecodeStoredContent(db().scalar(QStringLiteral("select content from info where id=:id"),
                                               {{QStringLiteral(":id"), id.toLongLong()}})
                                       .toByteArray());
    }
    QList<AttachmentItem> attachments(const QString& id) { return FillAttachmentList(db(), id); }
    DownloadOptions quick;
};

// Against /dir/index.html, pic.png, ./pic.png and the background resolve to /dir/pic.png, which is
// a different address from /pic.png. Only the absolute /pic.png reference counts as the one
// attachment here. Against /index.html, all four meet at /pic.png.
TEST_P(CollectedPageTest, PageWithPicturesScriptsAndACanary) {
    const QString parent = add(QStringLiteral("0"), QStringLiteral("Web"));
    QTemporaryDir dir;
    QFile canary(dir.filePath(QStringLiteral("canary.txt")));
    ASSERT_TRUE(canary.open(QIODevice::WriteOnly));
    canary.write("secret");
    canary.close();
    HttpFixture& http = HttpFixture::instance();
    const QString page =
        QStringLiteral("<html><head><title>t</title><script>steal()</script></head>"
                       "<body onload=\"go()\" background=\"pic.png\"><img src=\"pic.png\"><img src=\"%1\">"
                       "<img src=\"./pic.png\"><img src=\"%2\"><img src=\"missing\">"
                       "<img src=\"data:image/png;base64,AAAA\"><img src=\"ftp://h/x.png\">"
                       "<a href=\"javascript:x()\">j</a><a href=\"sub/page.html\">rel</a></body></html>")
            .arg(http.url("/pic.png"), QUrl::fromLocalFile(canary.fileName()).toString());
    const CollectedPageResult r =
        StoreCollectedPage(db(), {QStringLiteral("Pictures"), http.url("/dir/index.html"), page}, parent, quick);
    ASSERT_FALSE(r.nodeId.isEmpty()) << r.error.toStdString();
    // Relative, absolute and repeated references to one picture: one attachment.
    const QList<AttachmentItem> files = attachments(r.nodeId);
    ASSERT_EQ(files.size(), 1);
    const QString link = QString::fromUtf16(kCidPrefix) + QString::number(files[0].id);
    const QString html = content(r.nodeId);
    EXPECT_EQ(html.count(link), 1) << html.toStdString(); // /dir/pic.png is not /pic.png
    EXPECT_FALSE(html.contains(QStringLiteral("steal()")));
    EXPECT_FALSE(html.contains(QStringLiteral("onload")));
    EXPECT_FALSE(html.contains(QStringLiteral("javascript:")));
    // The canary of a web page stays as written and unread; other schemes stay as they are.
    EXPECT_TRUE(html.contains(QUrl::fromLocalFile(canary.fileName()).toString()));
    EXPECT_TRUE(html.contains(QStringLiteral("data:image/png;base64,AAAA")));
    EXPECT_TRUE(html.contains(QStringLiteral("ftp://h/x.png")));
    EXPECT_TRUE(html.contains(http.url("/dir/sub/page.html")));
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("caption"), r.nodeId), QStringLiteral("Pictures"));
    // The actor is the current user's name, cut to 20 characters.
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("actor"), r.nodeId), CurrentUser().name.left(20));

    // At the server's root the three references meet in one attachment, the background too.
    const CollectedPageResult root =
        StoreCollectedPage(db(), {QStringLiteral("Root"), http.url("/index.html"), page}, parent, quick);
    ASSERT_FALSE(root.nodeId.isEmpty()) << root.error.toStdString();
    const QList<AttachmentItem> rootFiles = attachments(root.nodeId);
    ASSERT_EQ(rootFiles.size(), 1);
    EXPECT_EQ(content(root.nodeId).count(QString::fromUtf16(kCidPrefix) + QString::number(rootFiles[0].id)), 4);
}

// Every picture of a page with many keeps its own attachment: the references are put in place after
// the pictures are stored, and "pending-1" must not take the place of "pending-10".
TEST_P(CollectedPageTest, ManyPicturesEachKeepTheirOwn) {
    // 23 pictures make ids run past 9, so a placeholder for 1 would be a prefix of the one for 10.
    // The test expects picture N (100 to 122) to hold N bytes, byte b being (b·7 + N) mod 256; for
    // N = 100 it starts 100, 107, 114.
    HttpFixture& http = HttpFixture::instance();
    constexpr int kPictures = 23;
    QString page = QStringLiteral("<p>");
    for (int i = 0; i < kPictures; ++i)
        page += QStringLiteral("<img src=\"/bytes?%1\">").arg(100 + i);
    const CollectedPageResult r =
        StoreCollectedPage(db(), {QStringLiteral("Many"), http.url("/index.html"), page + QStringLiteral("</p>")},
                           QStringLiteral("0"), quick);
    ASSERT_FALSE(r.nodeId.isEmpty()) << r.error.toStdString();
    const QString html = content(r.nodeId);
    const QRegularExpression reference(QRegularExpression::escape(QString::fromUtf16(kCidPrefix)) +
                                       QStringLiteral("(\\d+)\""));
    QStringList ids;
    // The ids are taken in document order, so ids[i] must hold picture i's bytes.
    for (const QRegularExpressionMatch& m : reference.globalMatch(html))
        ids << m.captured(1);
    ASSERT_EQ(ids.size(), kPictures) << html.toStdString();
    EXPECT_EQ(attachments(r.nodeId).size(), kPictures);
    for (int i = 0; i < kPictures; ++i) {
        SCOPED_TRACE(i);
        const int n = 100 + i;
        QByteArray want(n, '\0');
        for (int b = 0; b < n; ++b)
            want[b] = char((b * 7 + n) % 256);
        QByteArray stored;
        ReadAttachmentById(db(), stored, ids[i]);
        EXPECT_EQ(stored, want);
    }
}

// Two stores of the same page go under one parent. The parent's haschild turns Y, the second
// caption gets a "Same_" suffix and a later sorttype, a blank title falls back to string 41159,
// and storing under the root "0" works as well.
TEST_P(CollectedPageTest, CaptionsTitlesAndTheParentsFlag) {
    const QString parent = add(QStringLiteral("0"), QStringLiteral("Collapsed"));
    EXPECT_NE(column(QStringLiteral("info"), QStringLiteral("haschild"), parent), QStringLiteral("Y"));
    const CollectedPage page{QStringLiteral("Same"), QStringLiteral("http://127.0.0.1:1/"), QStringLiteral("<p>x</p>")};
    const CollectedPageResult a = StoreCollectedPage(db(), page, parent, quick);
    const CollectedPageResult b = StoreCollectedPage(db(), page, parent, quick);
    ASSERT_FALSE(a.nodeId.isEmpty()) << a.error.toStdString();
    ASSERT_FALSE(b.nodeId.isEmpty()) << b.error.toStdString();
    // The parent is marked whether or not any tree shows it.
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("haschild"), parent), QStringLiteral("Y"));
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("caption"), a.nodeId), QStringLiteral("Same"));
    const QString second = column(QStringLiteral("info"), QStringLiteral("caption"), b.nodeId);
    EXPECT_TRUE(second.startsWith(QStringLiteral("Same_"))) << second.toStdString();
    EXPECT_GT(column(QStringLiteral("info"), QStringLiteral("sorttype"), b.nodeId).toInt(),
              column(QStringLiteral("info"), QStringLiteral("sorttype"), a.nodeId).toInt());
    // An empty title gets the collected document's caption.
    const CollectedPageResult e = StoreCollectedPage(db(), {QStringLiteral("  "), page.url, page.html}, parent, quick);
    ASSERT_FALSE(e.nodeId.isEmpty());
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("caption"), e.nodeId), GetString(41159));
    // Under the root, too.
    const CollectedPageResult top = StoreCollectedPage(db(), page, QStringLiteral("0"), quick);
    ASSERT_FALSE(top.nodeId.isEmpty()) << top.error.toStdString();
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("parentnode"), top.nodeId), QStringLiteral("0"));
    expectPathsConsistent();
}

// Three cases. A transfer that breaks off stores neither the node nor the picture that did arrive.
// A parent in the recycle bin takes nothing. A picture the server lacks keeps its absolute
// address, and the page is stored.
TEST_P(CollectedPageTest, FailuresStoreNothing) {
    const QString parent = add(QStringLiteral("0"), QStringLiteral("Web"));
    HttpFixture& http = HttpFixture::instance();
    const int nodes = CountLiveNodes(db());
    const qint64 files = db().scalar(QStringLiteral("select count(*) from accessories")).toLongLong();
    // One picture arrives, the next breaks off in the middle of its transfer.
    const QString broken =
        QStringLiteral("<img src=\"%1\"><img src=\"%2\">").arg(http.url("/pic.png"), http.url("/short"));
    CollectedPageResult r = StoreCollectedPage(db(), {QStringLiteral("Broken"), http.url("/"), broken}, parent, quick);
    EXPECT_TRUE(r.nodeId.isEmpty());
    EXPECT_FALSE(r.error.isEmpty());
    // A parent in the recycle bin takes nothing.
    const QString binned = add(QStringLiteral("0"), QStringLiteral("Binned"));
    ASSERT_TRUE(db().exec(QStringLiteral("update info set hasdelete='Y' where id=:id"),
                          {{QStringLiteral(":id"), binned.toLongLong()}}));
    r = StoreCollectedPage(db(), {QStringLiteral("X"), http.url("/"), QStringLiteral("<img src=pic.png>")}, binned,
                           quick);
    EXPECT_TRUE(r.nodeId.isEmpty());
    EXPECT_EQ(CountLiveNodes(db()), nodes);
    EXPECT_EQ(db().scalar(QStringLiteral("select count(*) from accessories")).toLongLong(), files);
    // A picture the server does not have keeps its address, and the page is stored.
    r = StoreCollectedPage(db(), {QStringLiteral("Gap"), http.url("/"), QStringLiteral("<img src=missing>")}, parent,
                           quick);
    ASSERT_FALSE(r.nodeId.isEmpty()) << r.error.toStdString();
    // The relative "missing" was resolved against "/" before being kept.
    EXPECT_TRUE(content(r.nodeId).contains(http.url("/missing")));
}

// Four connections store the same page three times each, at once. All twelve must succeed, and
// their captions must differ even ignoring case. results[i] keeps only a thread's last failure.
TEST_P(CollectedPageTest, ConcurrentHandOversTakeDistinctCaptions) {
    const QString parent = add(QStringLiteral("0"), QStringLiteral("Busy"));
    const CollectedPage page{QStringLiteral("Twice"), QStringLiteral("http://127.0.0.1:1/"),
                             QStringLiteral("<p>x</p>")};
    constexpr int kWriters = 4;
    std::vector<std::unique_ptr<Database>> dbs;
    for (int i = 0; i < kWriters; ++i)
        dbs.push_back(openAnother());
    std::vector<CollectedPageResult> results(kWriters);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 3; ++k) {
                const CollectedPageResult r = StoreCollectedPage(*dbs[i], page, parent, quick);
                if (r.nodeId.isEmpty()) results[i] = r;
            }
        });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(liveChildren(parent), kWriters * 3);
    const int distinct =
        db().scalar(QStringLiteral("select count(distinct lower(caption)) from info where parentnode=:p"),
                    {{QStringLiteral(":p"), parent.toLongLong()}})
            .toInt();
    EXPECT_EQ(distinct, kWriters * 3);
}

TEST_P(CollectedPageTest, ConcurrentProcessesTakeDistinctCaptions) {
    const QString parent = add(QStringLiteral("0"), QStringLiteral("Shared"));
    constexpr int kProcesses = 4, kPages = 20;
    // All begin at the same moment, so their transactions overlap.
    const QString start = QString::number(QDateTime::currentMSecsSinceEpoch() + 2000);
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < kProcesses; ++i) {
        writers.push_back(std::make_unique<QProcess>());
        // Each writer gets the connection string, the parent, the title and the page count. The 80
        // pages must all be stored with distinct captions, and the parent flagged.
        writers.back()->start(
            QStringLiteral(ZEL_COLLECT_WRITER),
            {scratch().connectionString(), parent, QStringLiteral("Same page"), QString::number(kPages)});
    }
    for (auto& w : writers) {
        ASSERT_TRUE(w->waitForFinished(120000));
        EXPECT_EQ(w->exitCode(), 0) << w->readAllStandardOutput().toStdString();
    }
    EXPECT_EQ(liveChildren(parent), kProcesses * kPages);
    const int distinct =
        db().scalar(QStringLiteral("select count(distinct lower(caption)) from info where parentnode=:p"),
                    {{QStringLiteral(":p"), parent.toLongLong()}})
            .toInt();
    EXPECT_EQ(distinct, kProcesses * kPages);
    EXPECT_EQ(column(QStringLiteral("info"), QStringLiteral("haschild"), parent), QStringLiteral("Y"));
    expectPathsConsistent();
}

} // namespace

ZEL_INSTANTIATE_DB_TEST(CollectedPageTest);

} // namespace zel::test
