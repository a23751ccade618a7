// The link scheme's answers and navigation targets, the document views' stale flags and the choice of
// pictures to capture, on both databases.
#include "StoreFixture.h"

#include "base/Strings.h"
#include "editor/DocumentSettings.h"
#include "editor/DocumentState.h"
#include "editor/LinkUrl.h"
#include "editor/PictureCapture.h"
#include "store/Compression.h"
#include "store/Content.h"
#include "store/DocumentUnlocks.h"

namespace zel::test {
namespace {

// Fixture for the link tests: builds Work with My Notes and Other beneath it under root "0",
// stores an HTML body in My Notes, and saves two attachments there and one under Other. The node
// and attachment ids are kept as strings for use in URLs and expectations.
class Link : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // An ASSERT inside SetUp only returns from SetUp, so a skipped or already failed base
        // setup must stop here before anything is written to a store that is not ready.
        if (IsSkipped() || HasFatalFailure()) return;
        work = add(QStringLiteral("0"), QStringLiteral("Work"));
        notes = add(work, QStringLiteral("My Notes"));
        other = add(work, QStringLiteral("Other"));
        // The stored body whose text the store-sourced answers in AnswersByTheGrammar must
        // contain.
        ASSERT_TRUE(WriteDocumentText(db(), notes, QStringLiteral("<html><body>stored notes</body></html>")));
        // The ".gif" name makes this attachment's answer come back raw, while "pic one.png" has a
        // blank so the path-form URLs exercise "%20" decoding.
        gif = SaveAttachmentFromStream(db(), QByteArray("GIF89a-raw"), notes, QStringLiteral("pic.gif"));
        png = SaveAttachmentFromStream(db(), QByteArray("PNG-bytes"), notes, QStringLiteral("pic one.png"));
        otherPng = SaveAttachmentFromStream(db(), QByteArray("other-bytes"), other, QStringLiteral("o.png"));
        // An empty id means a save failed, and every later URL that splices these ids in would
        // then point at nothing.
        ASSERT_FALSE(gif.isEmpty() || png.isEmpty() || otherPng.isEmpty());
    }
    // Describes the open document to the link code: its URL, its node and a callback for unsaved
    // editor HTML. The default empty callback makes answers for this document fall back to the
    // stored body.
    CurrentLinkDocument current(std::function<QByteArray()> html = {}) {
        return {QStringLiteral("link://document/Work/My Notes.htm"), notes, std::move(html)};
    }
    QString work, notes, other, gif, png, otherPng;
};

// Table-driven check of AnswerLinkRequest: each URL is answered against the current document, and
// the data and MIME type are compared.
TEST_P(Link, AnswersByTheGrammar) {
    const QByteArray missing = ReadAttachmentByName(db(), QStringLiteral("0"), QStringLiteral("none"));
    const struct {
        const char* url;
        QByteArray data;
        const char* mime;
    } cases[] = {
        // The current document, from the store (content source 0), escapes decoded, anchors ignored.
        {"link://document/Work/My%20Notes.htm", "stored notes", "text/html;charset=utf-8"},
        {"link://document/Work/My%20Notes.htm%23part2", "stored notes", "text/html;charset=utf-8"},
        // Id form: raw ".gif", expanded otherwise; a non-numeric or unknown id gives empty data.
        {"link://document/__zel_@cid:/GIF", "GIF89a-raw", "image/gif"},
        {"link://document/__zel_@cid:/PNG", "PNG-bytes", "image/png"},
        {"LINK://Document/__ZEL_@cid:/PNG", "PNG-bytes", "image/png"},
        {"link://document/__zel_@cid:/abc", "", "application/octet-stream"},
        {"link://document/__zel_@cid:/999999", "", "application/octet-stream"},
        // Path form: another node's attachment by its name path; a missing one gives the page.
        {"link://document/Work/Other/o.png", "other-bytes", "image/png"},
        {"link://document/Work/Other/none.png", missing, "text/html"},
        {"link://document/Nowhere/x.png", missing, "text/html"},
    };
    for (const auto& c : cases) {
        QString url = QString::fromUtf8(c.url);
        // Swaps the GIF and PNG placeholders for the real ids, so "__zel_@cid:/PNG" becomes
        // "__zel_@cid:/" followed by the png id. The upper-case row is swapped the same way, and
        // its expected answer shows that scheme, host and prefix are matched without regard to
        // case.
        url.replace(QStringLiteral("GIF"), gif).replace(QStringLiteral("PNG"), png);
        const LinkAnswer a = AnswerLinkRequest(db(), url, current());
        EXPECT_TRUE(a.handled) << c.url;
        // Answers drawn from the store may wrap the stored body, so only containment is checked
        // for those rows. Every other row must match byte for byte.
        if (QByteArray(c.data) == "stored notes")
            EXPECT_TRUE(a.data.contains("stored notes")) << c.url;
        else
            EXPECT_EQ(a.data, c.data) << c.url;
        // For example, a ".gif" id gives image/gif, an unknown id gives application/octet-stream,
        // and a missing path gives plain text/html without a charset.
        EXPECT_EQ(a.mimeType, QByteArray(c.mime)) << c.url;
    }
    EXPECT_TRUE(missing.startsWith("<html><body>"));
    // Any other host, or any other scheme, is left unhandled for the caller to deal with.
    EXPECT_FALSE(AnswerLinkRequest(db(), QStringLiteral("link://other/x"), current()).handled);
    EXPECT_FALSE(AnswerLinkRequest(db(), QStringLiteral("http://document/x"), current()).handled);
}

TEST_P(Link, TheCurrentDocumentComesFromItsLiveSourceAndItsAttachmentsWithoutLookup) {
    // The editor's unsaved HTML stands in for the stored content.
    const LinkAnswer live = AnswerLinkRequest(db(), QStringLiteral("link://document/Work/My%20Notes.htm"),
                                              current([] { return QByteArray("<p>unsaved edit</p>"); }));
    // Exactly the callback's bytes come back, with nothing of the stored "stored notes" body.
    EXPECT_EQ(live.data, QByteArray("<p>unsaved edit</p>"));
    // The current document's own attachments: its node is taken as it is, even when the name path no
    // longer finds it (renamed by another user meanwhile).
    ASSERT_TRUE(db().exec(QStringLiteral("update info set caption='Renamed' where id=:id"),
                          {{QStringLiteral(":id"), notes.toLongLong()}}));
    // FindNodeByName answering "0" shows that the old name path no longer resolves to any node.
    ASSERT_EQ(FindNodeByName(db(), QStringLiteral("/Work/My Notes")), QStringLiteral("0"));
    // The path prefix "Work/My Notes" is the current document's own, so its node id is used as it
    // is and "pic one.png" is still found despite the rename.
    const LinkAnswer own =
        AnswerLinkRequest(db(), QStringLiteral("link://document/Work/My%20Notes/pic%20one.png"), current());
    EXPECT_EQ(own.data, QByteArray("PNG-bytes"));
}

// ResolveLinkNavigation classifies each clicked URL against the current document's URL and reports
// the target's kind, node, file name and anchor.
TEST_P(Link, NavigationTargets) {
    const QString cur = QStringLiteral("link://document/Work/My Notes.htm");
    const struct {
        const char* url;
        LinkTarget::Kind kind;
        const char* node; // "notes", "other" or ""
        const char* file;
        const char* anchor;
    } cases[] = {
        {"http://example.org/a", LinkTarget::External, "", "", ""},
        {"https://example.org/a", LinkTarget::External, "", "", ""},
        {"mailto:someone@example.org", LinkTarget::External, "", "", ""},
        {"file:///etc/passwd", LinkTarget::Refused, "", "", ""},
        {"javascript:alert(1)", LinkTarget::Refused, "", "", ""},
        {"link://document/Work/My%20Notes.htm%23part2", LinkTarget::ScrollOnly, "", "", "part2"},
        {"link://document/Work/Other.htm", LinkTarget::Document, "other", "", ""},
        {"link://document/work/other.HTML", LinkTarget::Document, "other", "", ""},
        {"link://document/Work/Other.shtml#sec", LinkTarget::Document, "other", "", "sec"},
        {"link://document/Work/Other/o.png", LinkTarget::Attachment, "other", "o.png", ""},
        {"link://document/Work/My%20Notes/pic%20one.png", LinkTarget::Attachment, "notes", "pic one.png", ""},
        {"link://document/Work/Missing.htm", LinkTarget::NotFound, "", "", ""},
    };
    for (const auto& c : cases) {
        // cur is passed unescaped, yet the escaped "%20"/"%23" form of the same document is
        // expected to resolve to ScrollOnly.
        const LinkTarget t = ResolveLinkNavigation(db(), QString::fromUtf8(c.url), cur);
        EXPECT_EQ(t.kind, c.kind) << c.url;
        // Maps the table's node tag to the fixture's id, and an empty tag means an empty nodeId is
        // expected.
        const QString node = QByteArray(c.node) == "notes" ? notes : QByteArray(c.node) == "other" ? other : QString();
        EXPECT_EQ(t.nodeId, node) << c.url;
        EXPECT_EQ(t.fileName, QString::fromUtf8(c.file)) << c.url;
        EXPECT_EQ(t.anchor, QString::fromUtf8(c.anchor)) << c.url;
    }
    // The URL built for a node is the unescaped form with ".htm" appended, identical to cur.
    EXPECT_EQ(DocumentUrlForNode(db(), notes), cur);
    // Only the blank and the '#' inside a name are escaped, as "%20" and "%23". The scheme, the
    // slashes and the extension are left alone.
    EXPECT_EQ(EncodeLinkUrlForEngine(QStringLiteral("link://document/A b/C#1.htm")),
              QStringLiteral("link://document/A%20b/C%231.htm"));
}

// Another document's protected attachment is served only once that document was opened with its
// password in this session; a damaged one is never served as data.
TEST_P(Link, ProtectedAndDamagedAttachmentsAreNotServed) {
    // Clears the session's set of unlocked documents, so that an unlock left by an earlier test
    // cannot make Other readable.
    ForgetUnlockedDocuments();
    // From here on, Other's attachments need password "pw" to be served.
    ASSERT_TRUE(SetDocumentPassword(db(), other, QStringLiteral("pw")));
    // The same attachment in id form, in path form, and in path form with different case: all
    // three must be refused alike.
    const QStringList urls{QStringLiteral("link://document/__zel_@cid:/") + otherPng,
                           QStringLiteral("link://document/Work/Other/o.png"),
                           QStringLiteral("link://document/work/other/O.PNG")};
    for (const QString& url : urls) {
        const LinkAnswer a = AnswerLinkRequest(db(), url, current());
        EXPECT_TRUE(a.handled) << url.toStdString();
        EXPECT_FALSE(a.data.contains("other-bytes")) << url.toStdString();
        // The refusal is an HTML page carrying string 41422, escaped the way the page embeds it.
        EXPECT_TRUE(a.data.contains(GetString(41422).toHtmlEscaped().toUtf8())) << url.toStdString();
        EXPECT_TRUE(a.mimeType.startsWith("text/html")) << url.toStdString();
    }
    // A callback that returns "no" fails the check, and the next line confirms that the attachment
    // stays locked.
    EXPECT_FALSE(
        CheckDocumentPassword(db(), other, [](const QString&, const QString&) { return QStringLiteral("no"); }));
    EXPECT_FALSE(AnswerLinkRequest(db(), urls[0], current()).data.contains("other-bytes"));
    // With the right password Other is unlocked for this session, after which every URL form
    // serves the raw bytes.
    ASSERT_TRUE(
        CheckDocumentPassword(db(), other, [](const QString&, const QString&) { return QStringLiteral("pw"); }));
    for (const QString& url : urls)
        EXPECT_EQ(AnswerLinkRequest(db(), url, current()).data, QByteArray("other-bytes")) << url.toStdString();
    // Forgetting the unlocked set locks Other again, with no need for a new password check.
    ForgetUnlockedDocuments();
    EXPECT_FALSE(AnswerLinkRequest(db(), urls[1], current()).data.contains("other-bytes")) << "locked again";

    // A flipped byte in a compressed attachment.
    const QString text = SaveAttachmentFromStream(db(), QByteArray("some words to compress ").repeated(40), notes,
                                                  QStringLiteral("words.txt"));
    // Reads the stored blob straight from the accessories table, bypassing the attachment reader.
    QByteArray blob = db().scalar(QStringLiteral("select document from accessories where id=:id"),
                                  {{QStringLiteral(":id"), text.toLongLong()}})
                          .toByteArray();
    // The blob must be long enough that both the middle byte and the slice at offsets 10..17 used
    // below lie inside it.
    ASSERT_GT(blob.size(), 20);
    // XOR with 0x10 flips one bit of the middle byte; in a 100-byte blob that is index 50.
    blob[blob.size() / 2] = char(blob[blob.size() / 2] ^ 0x10);
    ASSERT_TRUE(db().exec(QStringLiteral("update accessories set document=:d where id=:id"),
                          {{QStringLiteral(":d"), blob}, {QStringLiteral(":id"), text.toLongLong()}}));
    for (const QString& url : {QStringLiteral("link://document/__zel_@cid:/") + text,
                               QStringLiteral("link://document/Work/My%20Notes/words.txt")}) {
        const LinkAnswer a = AnswerLinkRequest(db(), url, current());
        // No slice of the damaged stored bytes may reach the answer.
        EXPECT_FALSE(a.data.contains(blob.mid(10, 8))) << url.toStdString();
        // Instead the answer is the page carrying string 41421.
        EXPECT_TRUE(a.data.contains(GetString(41421).toHtmlEscaped().toUtf8())) << url.toStdString();
    }
}

// Runs every Link test once per database the macro instantiates.
ZEL_INSTANTIATE_DB_TEST(Link);

// Walks a TInfoState through a sequence of tab and edit events without any database, checking the
// three stale flags and the content source after each step.
TEST(DocumentStateTable, StaleFlagsAndContentSource) {
    using E = DocumentEvent;
    // One expected state: the event, then the flags and the content source that must hold after
    // it.
    struct Row {
        E event;
        bool editorStale, viewerStale, sourceStale;
        ContentSource source;
    };
    // Opened in the viewer, edited in "Edit", looked at in "Normal", then in "Source", edited there,
    // then back to "Edit".
    TInfoState s;
    const Row steps[] = {
        {E::OpenedInViewer, true, false, true, ContentSource::Store},
        {E::EnterEdit, false, false, true, ContentSource::Viewer},
        {E::Modified, false, true, true, ContentSource::Viewer},
        {E::EnterNormal, false, false, true, ContentSource::Editor},
        {E::EnterSource, false, false, false, ContentSource::Editor},
        {E::SourceEdited, true, true, false, ContentSource::Editor},
        {E::EnterEdit, false, true, false, ContentSource::Source},
        {E::OpenedInEditor, false, true, true, ContentSource::Store},
    };
    // Step counter, used to leave a tab just before particular steps.
    int i = 0;
    for (const Row& r : steps) {
        // The tab left before an entry is the one that was in front.
        if (i == 3) LeaveTab(s, TabEdit);
        // Leaving Source before step 6 (EnterEdit) is what makes the expected content source
        // Source at that step.
        if (i == 6) LeaveTab(s, TabSource);
        // Updates s in place. The returned TabSync is ignored here and checked in the second walk.
        ApplyDocumentEvent(s, r.event);
        EXPECT_EQ(s.editorStale, r.editorStale) << "step " << i;
        EXPECT_EQ(s.viewerStale, r.viewerStale) << "step " << i;
        EXPECT_EQ(s.sourceStale, r.sourceStale) << "step " << i;
        EXPECT_EQ(int(s.contentSource), int(r.source)) << "step " << i;
        ++i;
    }
    // Entering a stale view asks for a reload; a fresh one is left alone.
    TInfoState t;
    ApplyDocumentEvent(t, E::OpenedInViewer);
    // The viewer was filled by OpenedInViewer, so it is fresh and needs no reload.
    EXPECT_FALSE(ApplyDocumentEvent(t, E::EnterNormal).reloadViewer);
    // OpenedInViewer leaves the editor stale (step 0 above), so entering Edit asks for a reload.
    EXPECT_TRUE(ApplyDocumentEvent(t, E::EnterEdit).reloadEditor);
    // The source view is still stale, so entering it asks to be filled, and the fill comes from
    // the editor.
    const TabSync src = ApplyDocumentEvent(t, E::EnterSource);
    EXPECT_TRUE(src.fillSource);
    EXPECT_TRUE(src.sourceFromEditor);
    // A second entry finds the source fresh, so nothing is filled again.
    EXPECT_FALSE(ApplyDocumentEvent(t, E::EnterSource).fillSource);
}

// CaptureCandidates groups pictures that share a source into rows and leaves out those it must not
// capture. CaptureFileName derives a file name for saving.
TEST(PictureCapture, CandidatesAndNames) {
    const QList<PictureInfo> pictures = {
        {0, QStringLiteral("file:///tmp/a%20b.png"), {}, true},
        {1, QStringLiteral("http://h/x/p.jpg?size=2"), {}},
        {2, QStringLiteral("file:///tmp/a b.png"), {}, true}, // the same source as 0 once "%20" is a blank
        {3, QStringLiteral("link://document/__zel_@cid:/5"), {}},
        {4, QStringLiteral("HTTPS://h/q.gif"), QStringLiteral("true")}, // present at load
        {5, QStringLiteral("data:image/png;base64,AAAA"), {}},
        {6, QStringLiteral("http://h/x/p.jpg?size=2"), QStringLiteral("false")},
        // A local file the user did not put in: came with the content, never read.
        {7, QStringLiteral("file:///home/u/.ssh/id_rsa"), {}},
        {8, QStringLiteral("FILE:///etc/passwd"), QStringLiteral("true")},
    };
    const QList<CaptureRow> rows = CaptureCandidates(pictures, false);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].shown, QStringLiteral("file:///tmp/a b.png"));
    // Picture 0's "%20" decodes to a blank, which makes it the same source as picture 2. The row
    // shows the decoded form.
    EXPECT_EQ(rows[0].pictures, QList<int>({0, 2}));
    // Pictures 1 and 6 share an identical URL, so they form one row.
    EXPECT_EQ(rows[1].pictures, QList<int>({1, 6}));
    // "Download all Picture" takes the web pictures present at load too, but no local file it was not given.
    const QList<CaptureRow> all = CaptureCandidates(pictures, true);
    // The "all" flag adds the HTTPS picture 4 as a third row.
    ASSERT_EQ(all.size(), 3);
    // Pictures 7 and 8, local files not given by the user, never show up in any row, whatever the
    // flag.
    for (const CaptureRow& r : all)
        EXPECT_FALSE(r.pictures.contains(7) || r.pictures.contains(8)) << r.source.toStdString();

    const struct {
        const char* source;
        const char* name;
    } names[] = {
        {"file:///tmp/a%20b.png", "a b.png"}, {"http://h/x/p.jpg?size=2#f", "p.jpg"},  {"http://h/", "picture"},
        {"file:C:\\pics\\w.gif", "w.gif"},    {"http://h/..%2F..%2Fetc", ".._.._etc"},
    };
    // The name is the last path segment, percent-decoded, with the query and fragment dropped.
    // "picture" is used when there is no segment, a backslash path yields its last part, and a
    // decoded '/' becomes '_', so the name stays a single component.
    for (const auto& n : names)
        EXPECT_EQ(CaptureFileName(QString::fromUtf8(n.source)), QString::fromUtf8(n.name)) << n.source;
}

// Checks the lookups behind the document settings: colour indexes and values, charset indexes, and
// whether a margin counts as specified.
TEST(DocumentSettingsValues, ColoursCharsetsAndMargins) {
    const struct {
        const char* value;
        int index;
    } colours[] = {{"", kColourDefault}, {"#000000", 1},
                   {"#800000", 2},       {"#c0dcc0", 17},
                   {"#A0A0A4", 20},      {"#123456", kColourCustom},
                   {"red", 10},          {"nonsense", kColourCustom}};
    // An empty value gives the default index. Hex values match regardless of case ("#c0dcc0" and
    // "#A0A0A4"), and so does the name "red". Any other value, hex or word, gives kColourCustom.
    for (const auto& c : colours)
        EXPECT_EQ(ColourIndexOf(QString::fromUtf8(c.value)), c.index) << c.value;
    // Each channel becomes two upper-case hex digits, keeping the leading zero: 0x0c gives "0C".
    EXPECT_EQ(ColourValue(0xab, 0x0c, 0xff), QStringLiteral("#AB0CFF"));
    EXPECT_EQ(NamedColour(18), QStringLiteral("#A6CAF0"));
    // The default entry has no colour value at all.
    EXPECT_TRUE(NamedColour(kColourDefault).isEmpty());
    EXPECT_EQ(ColourName(17), QStringLiteral("MoneyGreen"));
    // There are 19 names, so valid indexes run 0..18; iso-8859-2 is last, at 18. The alias latin1
    // is not in the list, so it gives -1.
    EXPECT_EQ(CharsetNames().size(), 19);
    EXPECT_EQ(CharsetIndex(QStringLiteral("UTF-8")), 3);
    EXPECT_EQ(CharsetIndex(QStringLiteral("iso-8859-2")), 18);
    EXPECT_EQ(CharsetIndex(QStringLiteral("latin1")), -1);
    // "15" counts as unspecified against the top margin's default but as specified against the
    // left one. An empty value never counts as specified, and "0" always does.
    EXPECT_FALSE(MarginSpecified(QStringLiteral("15"), kDefaultTopMargin));
    EXPECT_FALSE(MarginSpecified(QString(), kDefaultTopMargin));
    EXPECT_TRUE(MarginSpecified(QStringLiteral("0"), kDefaultTopMargin));
    EXPECT_TRUE(MarginSpecified(QStringLiteral("15"), kDefaultLeftMargin));
}

} // namespace
} // namespace zel::test
