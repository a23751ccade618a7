// The SMTP client: header words, message form byte for byte, and its protocol against scripted
// servers that misbehave and the real test servers.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>

#include "mail/TSmtpCli.h"
#include "support/MailFakes.h"

using namespace zel;
using zel::test::FakeSmtp;

namespace {

// Converts to std::string so that gtest prints the bytes as readable text in a failure message.
// QByteArray itself does not print that way.
std::string s(const QByteArray& b) {
    return b.toStdString();
}

// Each case gives the input, the charset label, the encoding letter and the exact expected header
// text. The encoding letter's case is copied into the output: "B" stays "B". An encoding of "8"
// leaves even 8-bit bytes untouched.
TEST(EncodeHeaderWords, Table) {
    struct Case {
        QByteArray in, charset, enc, out;
    } cases[] = {
        {"plain words stay", "utf-8", "b", "plain words stay"},
        // A word with a special or an 8-bit byte is encoded; blanks before it and plain words are copied.
        {"Re: hello", "utf-8", "b", "=?utf-8?b?UmU6?= hello"},
        {"caf\xc3\xa9 au lait", "utf-8", "b", "=?utf-8?b?Y2Fmw6k=?= au lait"},
        // Adjacent words that need encoding form one run, the blank inside it encoded with them.
        {"x \xc3\xa9t\xc3\xa9 \xc3\xa0 y", "utf-8", "B", "x =?utf-8?B?w6l0w6kgw6A=?= y"},
        {"a=b?c_d \xe9", "iso-8859-1", "q", "a=b?c_d =?iso-8859-1?q?=E9?="},
        {"\xe9t\xe9 2", "iso-8859-1", "Q", "=?iso-8859-1?Q?=E9t=E9?= 2"},
        {"a \xc3\xa9_? b", "utf-8", "q", "a =?utf-8?q?=C3=A9=5F=3F?= b"},
        {"\xe9 8-bit", "utf-8", "8", "\xe9 8-bit"},
    };
    // The raw input is streamed after each comparison, so a failing row names its own case.
    for (const Case& c : cases)
        EXPECT_EQ(s(EncodeHeaderWords(c.in, c.charset, c.enc)), s(c.out)) << s(c.in);
}

TEST(EncodeHeaderWords, LongTextContinuesOnNewLinesWithoutSplittingCharacters) {
    // 60 bytes of UTF-8: two encoded words on two lines, at most 45 bytes each.
    const QByteArray sixty = QString(30, QChar(0xE9)).toUtf8();
    // The result is one header value. A continued line is joined to the next by CRLF and a tab.
    const QByteArray out = EncodeHeaderWords(sixty, "utf-8", "b");
    // Splitting on the LF alone leaves each line's CR in place. That is why the first line is
    // checked for ending in "?=\r".
    const QList<QByteArray> lines = out.split('\n');
    ASSERT_EQ(lines.size(), 2) << s(out);
    EXPECT_TRUE(lines[0].endsWith("?=\r"));
    EXPECT_TRUE(lines[1].startsWith("\t=?utf-8?b?"));
    QByteArray decoded;
    for (const QByteArray& l : lines) {
        const QByteArray w = l.trimmed();
        // The 2 added to the word length is room for the leading tab and the trailing CR, so a
        // full physical line stays within 76 bytes.
        ASSERT_LE(w.size() + 2, 76);
        // The word's 10-byte "=?utf-8?b?" prefix and 2-byte "?=" suffix are cut off, so only the
        // base64 text is decoded.
        decoded += QByteArray::fromBase64(w.mid(10, w.size() - 12));
        // Each word alone is whole UTF-8.
        EXPECT_FALSE(QString::fromUtf8(QByteArray::fromBase64(w.mid(10, w.size() - 12))).contains(QChar(0xFFFD)));
    }
    // Concatenating the decoded words must give back all 60 bytes. This shows that no byte is lost
    // or duplicated at the split.
    EXPECT_EQ(decoded, sixty);
    // Three-byte characters that do not divide 45 evenly still end words on a character boundary.
    const QByteArray cjk = QString(40, QChar(0x4E2D)).toUtf8();
    // Decoding a word that ends partway through a character would yield U+FFFD. Its absence on
    // every line proves the cut fell between characters.
    for (const QByteArray& l : EncodeHeaderWords(cjk, "utf-8", "b").split('\n')) {
        const QByteArray w = l.trimmed();
        EXPECT_FALSE(QString::fromUtf8(QByteArray::fromBase64(w.mid(10, w.size() - 12))).contains(QChar(0xFFFD)));
    }
}

TEST(QuotedPrintable, LinesStayShortAndCannotLookLikeBoundaries) {
    // 2000 bytes is far beyond one line, so the encoder has to insert many soft breaks. The
    // trailing blank after "end" tests that whitespace at a line end survives.
    const QByteArray longLine = QByteArray(2000, 'x') + "\xc3\xa9 end ";
    const QList<QByteArray> out = QuotedPrintableLines({longLine, "--boundary", ".dot", "tab\t", "a=b"});
    QByteArray joined;
    for (const QByteArray& l : out) {
        EXPECT_LE(l.size(), 76) << s(l);
        // A line starting with '-' could be read as a MIME delimiter. A line starting with '.'
        // would meet SMTP dot handling, so neither may begin an encoded line.
        EXPECT_FALSE(l.startsWith('-') || l.startsWith('.')) << s(l);
        joined += l + "\n";
    }
    // Decode: soft breaks join, =XX gives the byte.
    QByteArray decoded;
    // This minimal decoder treats a trailing '=' as a soft break, so no newline is added. It turns
    // each "=XX" into the byte with hex value XX and copies every other byte.
    for (const QByteArray& l : out) {
        QByteArray line = l;
        const bool soft = line.endsWith('=');
        if (soft) line.chop(1);
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (line[i] == '=') {
                decoded += char(line.mid(i + 1, 2).toInt(nullptr, 16));
                i += 2;
            } else {
                decoded += line[i];
            }
        }
        if (!soft) decoded += '\n';
    }
    // Each input line must come back exactly, followed by one newline. That includes the trailing
    // tab and the literal '=' in "a=b".
    EXPECT_EQ(s(decoded), s(longLine + "\n--boundary\n.dot\ntab\t\na=b\n"));
}

TEST(FoldHeader, ListsFoldAtSeparatorsAndLineBreaksNeverReachTheHeader) {
    QByteArray list;
    // Twelve addresses of about 20 bytes each, joined by ", ", come to over 250 bytes. The header
    // therefore has to fold several times.
    for (int i = 0; i < 12; ++i)
        list += (i ? ", " : "") + QByteArray("person") + QByteArray::number(i) + "@example.test";
    // Each physical line of the folded header must stay within 78 bytes.
    const QByteArray h = FoldHeader("To", list);
    for (const QByteArray& l : h.split('\n'))
        EXPECT_LE(l.size(), 78);
    // Turning every CRLF-plus-tab back into one space restores the original list. So folding only
    // ever replaces a blank after a separator and never cuts inside an address.
    EXPECT_EQ(QByteArray(h).replace("\r\n\t", " "), "To: " + list);
    // The explicit length 13 keeps the embedded NUL byte. CR, LF and NUL each become a space,
    // giving "a  Bcc" with two spaces. The would-be "Bcc:" line therefore stays inside the Subject
    // value.
    EXPECT_EQ(s(FoldHeader("Subject", QByteArray("a\r\nBcc: x@y\0z", 13))), "Subject: a  Bcc: x@y z");
}

// The message as the client writes it, with the time-dependent lines masked.
TEST(TSmtpCliMessage, ByteForByte) {
    TSmtpCli c;
    c.HdrFrom = "me@zel.test";
    c.HdrTo = "a@example.test, b@example.test";
    // A Reply-To made only of blanks produces no Reply-To header in the expected text below.
    c.HdrReplyTo = "  ";
    c.HdrSubject = QStringLiteral("Plan");
    c.CharSet = "utf-8";
    // This boundary must match the delimiter lines the caller puts in MailMessage. The client
    // writes the first delimiter and the text/plain headers, and the caller supplies the later
    // parts.
    c.InnerBoundary = "=_Multipart_Boundary_002_1211261615";
    // The leading empty string becomes the blank line that opens the plain body. That is why two
    // CRLFs follow the plain part's headers in the expected text.
    c.MailMessage = {"",
                     "hello",
                     "",
                     "--=_Multipart_Boundary_002_1211261615",
                     "Content-Type: text/html; charset=\"utf-8\"",
                     "Content-Transfer-Encoding: 8bit",
                     "",
                     "<html><body>hello</body></html>"};
    SmtpFilePart f;
    f.name = QStringLiteral("data.bin");
    // 50 bytes encode to 68 base64 characters (17 groups of 4). They are written as a 60-character
    // line and an 8-character line, as shown in the expected text.
    f.data = QByteArray(50, 'z');
    c.EmailFiles = {f};
    QByteArray m = c.BuildMessage();
    // Date and Message-ID change on every call. The test finds each line's actual text and
    // replaces it literally with a fixed placeholder before comparing.
    m.replace(QRegularExpression(QStringLiteral("Date: [^\r]*")).match(QString::fromLatin1(m)).captured().toLatin1(),
              "Date: X");
    m.replace(
        QRegularExpression(QStringLiteral("Message-ID: <[^\r]*>")).match(QString::fromLatin1(m)).captured().toLatin1(),
        "Message-ID: <X>");
    // The outer boundary is fixed text written by the client. Its delimiter lines carry two extra
    // leading dashes, and the closing one carries two trailing dashes.
    const QByteArray expected = "From: me@zel.test\r\n"
                                "To: a@example.test, b@example.test\r\n"
                                "Subject: Plan\r\n"
                                "Sender: me@zel.test\r\n"
                                "Mime-Version: 1.0\r\n"
                                "Content-Type: multipart/mixed;\r\n"
                                "        boundary=\"----=_NextPart_000_005F_01C370D1.27826A80\"\r\n"
                                "Date: X\r\n"
                                "Message-ID: <X>\r\n"
                                "X-Mailer: Orvane Zel Edition V1.0.0\r\n"
                                "\r\n"
                                "This is a multipart MIME message.\r\n"
                                "\r\n"
                                "------=_NextPart_000_005F_01C370D1.27826A80\r\n"
                                "Content-Type: multipart/alternative;\r\n"
                                "    boundary=\"=_Multipart_Boundary_002_1211261615\"\r\n"
                                "\r\n"
                                "--=_Multipart_Boundary_002_1211261615\r\n"
                                "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                                "Content-Transfer-Encoding: 8bit\r\n"
                                "\r\n"
                                "\r\n"
                                "hello\r\n"
                                "\r\n"
                                "--=_Multipart_Boundary_002_1211261615\r\n"
                                "Content-Type: text/html; charset=\"utf-8\"\r\n"
                                "Content-Transfer-Encoding: 8bit\r\n"
                                "\r\n"
                                "<html><body>hello</body></html>\r\n"
                                "--=_Multipart_Boundary_002_1211261615--\r\n"
                                "------=_NextPart_000_005F_01C370D1.27826A80\r\n"
                                "Content-Type: application/octet-stream;\r\n"
                                "\tname=\"data.bin\"\r\n"
                                "Content-Transfer-Encoding: base64\r\n"
                                "Content-Disposition: attachment;\r\n"
                                "\tfilename=\"data.bin\"\r\n"
                                "\r\n"
                                "enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6\r\n"
                                "enp6eno=\r\n"
                                "\r\n"
                                "------=_NextPart_000_005F_01C370D1.27826A80--\r\n";
    // After this full comparison, the regex below checks a fresh BuildMessage call. It requires
    // the Date line format and that the Message-ID line follows Date directly.
    EXPECT_EQ(s(m), s(expected));
    // Message-ID right after Date.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d{1,2} [A-Z][a-z]{2} "
                                          "\\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\nMessage-ID: <[^@>]+@zel.invalid>\r\n"))
            .match(QString::fromLatin1(c.BuildMessage()))
            .hasMatch());
}

TEST(TSmtpCliMessage, MessagePartsGoUnencodedOrNotAsMessages) {
    struct Case {
        QByteArray eml;
        bool eightBitOk;
        // The empty value means the part may not go as a message with an identity encoding.
        QByteArray encoding; // empty: cannot go unencoded
    } cases[] = {
        {"Subject: a\r\n\r\nplain\r\n", false, "7bit"},
        {"Subject: a\n\nbare line feeds\n", false, "7bit"},
        {"Subject: a\r\n\r\nno final line end", false, "7bit"},
        {"Subject: a\r\n\r\n\xc3\xa9\r\n", true, "8bit"},
        {"Subject: a\r\n\r\n\xc3\xa9\r\n", false, ""},
        {"Subject: a\r\n\r\n" + QByteArray(998, 'w') + "\r\n", false, "7bit"},
        {"Subject: a\r\n\r\n" + QByteArray(999, 'w') + "\r\n", true, ""},
        {QByteArray("Subject: a\r\n\r\nx") + '\0' + "y\r\n", true, ""},
        {"Subject: a\r\n\r\nbare\rreturn\r\n", true, ""},
        {"Subject: a\r\n\r\n--" + TSmtpCli::OuterBoundary + "--\r\n", true, ""},
        {"Subject: a\r\n\r\n--" + TSmtpCli::OuterBoundary.left(20) + "\r\n", true, "7bit"},
    };
    // Each row is judged on its own. The result is "7bit" or "8bit" when the bytes allow one, and
    // empty otherwise.
    for (const Case& c : cases)
        EXPECT_EQ(s(IdentityEncodingOf(c.eml, c.eightBitOk)), s(c.encoding)) << s(c.eml.left(40));

    // Two messages in a row keep every byte, their last line ends included; a message part someone
    // marked for base64 goes as application/octet-stream.
    TSmtpCli cli;
    cli.InnerBoundary = "inner";
    const QByteArray first = "Subject: one\r\n\r\n.starts with a dot\r\n";
    const QByteArray second = "Subject: two\r\n\r\nlast\r\n";
    // The fifth field is the transfer encoding asked for. Part c leaves it empty, so it cannot go
    // as message/rfc822.
    SmtpFilePart a{QStringLiteral("one.eml"), first, {}, "message/rfc822", "7bit"};
    SmtpFilePart b{QStringLiteral("two.eml"), second, {}, "message/rfc822", "7bit"};
    SmtpFilePart c{QStringLiteral("three.eml"), second, {}, "message/rfc822", {}};
    cli.EmailFiles = {a, b, c};
    const QByteArray m = cli.BuildMessage();
    const QByteArray delimiter = "\r\n--" + TSmtpCli::OuterBoundary;
    // The part's own final CRLF is kept, and the delimiter brings its own CRLF before the dashes.
    // Each part is followed by "\r\n--" plus the boundary, with nothing dropped.
    EXPECT_TRUE(m.contains("\r\n\r\n" + first + delimiter + "\r\n")) << s(m);
    EXPECT_TRUE(m.contains("\r\n\r\n" + second + delimiter + "\r\n")) << s(m);
    EXPECT_TRUE(m.contains("Content-Type: application/octet-stream;\r\n\tname=\"three.eml\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n"))
        << s(m);
    // The third part's 23 bytes become 32 base64 characters, short enough for a single line. That
    // line ends the message right before the closing outer delimiter.
    EXPECT_TRUE(m.endsWith(second.toBase64() + "\r\n\r\n--" + TSmtpCli::OuterBoundary + "--\r\n")) << s(m);
    // Only the first two parts are labelled message/rfc822. The third went out as
    // application/octet-stream.
    EXPECT_EQ(m.count("Content-Type: message/rfc822;"), 2);
}

TEST(TSmtpCliMessage, DateFormat) {
    // The day of the month has no leading zero, while hours, minutes and seconds are zero-padded.
    // The zone is written as GMT for a UTC time.
    EXPECT_EQ(s(TSmtpCli::FormatDate(QDateTime(QDate(2026, 12, 1), QTime(7, 5, 9), Qt::UTC))),
              "Tue, 1 Dec 2026 07:05:09 GMT");
    EXPECT_EQ(s(TSmtpCli::FormatDate(QDateTime(QDate(2027, 3, 14), QTime(23, 59, 0), Qt::UTC))),
              "Sun, 14 Mar 2027 23:59:00 GMT");
}

// A connected client on a fake server, through EHLO.
struct Session {
    FakeSmtp server;
    TSmtpCli cli;
    int open() {
        cli.Host = QStringLiteral("127.0.0.1");
        // The fake server's start() supplies the port the client connects to.
        cli.Port = server.start();
        cli.Timeout = 10;
        cli.Record = true;
        int code = cli.Connect();
        // Returns the first nonzero code. A failed connect skips EHLO, and 0 means both succeeded.
        return code ? code : cli.Ehlo();
    }
};

TEST(TSmtpCliProtocol, RejectedRecipientDoesNotStopTheOthersAndDotsAreStuffed) {
    Session t;
    // The fake answers successive RCPT commands with these lines in order. The first recipient is
    // therefore refused and the second accepted.
    t.server.rcptReplies = {"550 5.1.1 no such user", "250 ok"};
    ASSERT_EQ(t.open(), 0);
    // Only the address inside the angle brackets goes into MAIL FROM and RCPT TO, as the expected
    // command text below shows.
    t.cli.FromName = QStringLiteral("Me <me@zel.test>");
    t.cli.RcptName = {QStringLiteral("nobody@example.test"), QStringLiteral("Some One <one@example.test>")};
    EXPECT_EQ(t.cli.MailFrom(), 0);
    // RcptTo still returns 0 when at least one recipient was accepted. The refusal is recorded in
    // RejectedRcpt as "<address>: reply".
    EXPECT_EQ(t.cli.RcptTo(), 0);
    EXPECT_EQ(t.cli.AcceptedRcpt, 1);
    ASSERT_EQ(t.cli.RejectedRcpt.size(), 1);
    EXPECT_TRUE(t.cli.RejectedRcpt[0].startsWith("<nobody@example.test>: 550"));
    // Dot stuffing adds one dot to each line that starts with '.'. So "." becomes ".." and "..two"
    // becomes "...two". The fake keeps the body exactly as sent, so the stuffed form appears in
    // messages().
    t.cli.PreparedMessage = "Subject: x\r\n\r\n.\r\n..two\r\nend\r\n";
    EXPECT_EQ(t.cli.Data(), 0);
    EXPECT_EQ(t.cli.Quit(), 0);
    t.server.stop();
    const QByteArray got = t.server.received();
    EXPECT_TRUE(got.startsWith("EHLO ")) << s(got);
    EXPECT_TRUE(got.contains("\r\nMAIL FROM:<me@zel.test>\r\nRCPT TO:<nobody@example.test>\r\n"
                             "RCPT TO:<one@example.test>\r\nDATA\r\n"))
        << s(got);
    ASSERT_EQ(t.server.messages().size(), 1);
    EXPECT_EQ(s(t.server.messages()[0]), "Subject: x\r\n\r\n..\r\n...two\r\nend\r\n");
    // The terminating ".\r\n" line precedes QUIT.
    EXPECT_TRUE(got.endsWith(".\r\nQUIT\r\n"));
}

TEST(TSmtpCliProtocol, AllRecipientsRejectedFailsWithTheLastCode) {
    Session t;
    t.server.rcptReplies = {"550 no", "553 also no"};
    ASSERT_EQ(t.open(), 0);
    t.cli.FromName = QStringLiteral("me@zel.test");
    t.cli.RcptName = {QStringLiteral("a@example.test"), QStringLiteral("b@example.test")};
    ASSERT_EQ(t.cli.MailFrom(), 0);
    // When every recipient is refused, the code of the last refusal is returned, here 553.
    EXPECT_EQ(t.cli.RcptTo(), 553);
    EXPECT_EQ(t.cli.RejectedRcpt.size(), 2);
    // A failed RcptTo leaves the session usable, so RSET still succeeds.
    EXPECT_EQ(t.cli.Rset(), 0);
}

TEST(TSmtpCliProtocol, RefusedEhloThenHeloAndMultiLineRepliesJudgedOnTheLastLine) {
    Session t;
    t.server.ehlo = {"500 5.5.1 what is EHLO"};
    // A refused EHLO fails open() with the server's code and leaves Esmtp false. The connection
    // stays open for HELO.
    ASSERT_EQ(t.open(), 500);
    EXPECT_FALSE(t.cli.Esmtp);
    EXPECT_EQ(t.cli.Helo(), 0);
    // Without ESMTP there is no AUTH.
    t.cli.AuthType = smtpAuthLogin;
    t.cli.AllowPlainAuth = true;
    // AUTH is refused locally without sending anything, because HELO advertises no extensions.
    EXPECT_EQ(t.cli.Auth(), 500);
    EXPECT_EQ(s(t.cli.ErrorMessage), "500 ESMTP not supported.");

    Session m;
    // Only the last line "250 " ends a multi-line reply and decides its code. The earlier "250-"
    // lines carry the extension list.
    m.server.ehlo = {"250-fake.test", "250-AUTH PLAIN LOGIN", "250 STARTTLS"};
    ASSERT_EQ(m.open(), 0);
    EXPECT_TRUE(m.cli.Esmtp);
    // Extension names are matched regardless of case: "starttls" finds "STARTTLS".
    EXPECT_TRUE(m.cli.hasExtension(QStringLiteral("starttls")));
    // Mechanisms come back in the order the server offered them.
    EXPECT_EQ(m.cli.authMechanisms(), (QStringList{QStringLiteral("PLAIN"), QStringLiteral("LOGIN")}));
}

TEST(TSmtpCliProtocol, GreetingOtherThan220FailsConnect) {
    Session t;
    t.server.greeting = "554 5.3.2 go away";
    // Any greeting other than 220 fails Connect with that code and leaves the client disconnected.
    EXPECT_EQ(t.open(), 554);
    EXPECT_FALSE(t.cli.connected());
}

TEST(TSmtpCliProtocol, CredentialsNeverGoWithoutVerifiedTls) {
    Session t;
    t.server.ehlo = {"250-fake.test", "250 AUTH LOGIN PLAIN"};
    ASSERT_EQ(t.open(), 0);
    t.cli.AuthType = smtpAuthAutoSelect;
    t.cli.Username = QStringLiteral("alice");
    t.cli.Password = QStringLiteral("secret");
    // With no TLS on the connection and plain mechanisms not allowed, Auth refuses with 530 before
    // sending.
    EXPECT_EQ(t.cli.Auth(), 530);
    // No STARTTLS offered: securing the connection fails before anything is sent.
    EXPECT_EQ(t.cli.StartTls(), 530);
    t.cli.Quit();
    t.server.stop();
    // The server log proves that neither command was ever written.
    EXPECT_FALSE(t.server.received().contains("AUTH"));
    EXPECT_FALSE(t.server.received().contains("STARTTLS"));
}

TEST(TSmtpCliProtocol, AuthExchangesByteForByte) {
    // PLAIN: an empty authorization identity, the user name as authentication identity.
    // LOGIN is preferred when offered.
    struct Case {
        QByteArray offered;
        QByteArray expected;
    } cases[] = {
        {"250 AUTH PLAIN", "AUTH PLAIN " +
                               QByteArray("\0al\xc3\xaf"
                                          "ce\0p\xc3\xa4"
                                          "ss",
                                          13)
                                   .toBase64() +
                               "\r\n"},
        {"250 AUTH PLAIN LOGIN", "AUTH LOGIN\r\n" +
                                     QByteArray("al\xc3\xaf"
                                                "ce")
                                         .toBase64() +
                                     "\r\n" + QByteArray("p\xc3\xa4ss").toBase64() + "\r\n"},
    };
    for (const Case& c : cases) {
        Session t;
        t.server.ehlo = {"250-fake.test", c.offered};
        ASSERT_EQ(t.open(), 0);
        t.cli.AuthType = smtpAuthAutoSelect;
        t.cli.AllowPlainAuth = true;
        // The non-ASCII letters check that names and passwords are sent as UTF-8.
        t.cli.Username = QStringLiteral("al\u00efce");
        t.cli.Password = QStringLiteral("p\u00e4ss");
        EXPECT_EQ(t.cli.Auth(), 0) << s(t.cli.ErrorMessage);
        t.cli.Quit();
        t.server.stop();
        const QByteArray got = t.server.received();
        // The compared slice runs from the first "AUTH" up to the QUIT, covering exactly the
        // client's side of the exchange.
        const qsizetype at = got.indexOf("AUTH");
        ASSERT_GE(at, 0);
        EXPECT_EQ(s(got.mid(at, got.indexOf("QUIT") - at)), s(c.expected));
    }
}

TEST(TSmtpCliProtocol, CommandsCarryNoLineBreaksFromTheirArguments) {
    Session t;
    ASSERT_EQ(t.open(), 0);
    // The sender text carries a CRLF followed by a whole second command. The test only checks that
    // no RCPT line reaches the server.
    t.cli.FromName = QStringLiteral("me@zel.test>\r\nRCPT TO:<victim@example.test");
    t.cli.MailFrom();
    t.cli.Quit();
    t.server.stop();
    EXPECT_FALSE(t.server.received().contains("\r\nRCPT")) << s(t.server.received());
}

TEST(TSmtpCliProtocol, StalledServerTimesOutAndCancelEndsAWaitAtOnce) {
    Session t;
    // The fake accepts the connection and then sends nothing, so EHLO waits for a reply.
    t.server.stall = true;
    t.cli.Host = QStringLiteral("127.0.0.1");
    t.cli.Port = t.server.start();
    t.cli.Timeout = 1;
    ASSERT_EQ(t.cli.Connect(), 0);
    // With Timeout of 1 second, EHLO gives up with kSmtpTimeout and drops the connection.
    EXPECT_EQ(t.cli.Ehlo(), kSmtpTimeout);
    EXPECT_FALSE(t.cli.connected());

    // With a minute to wait, the cancel flag ends the wait instead.
    std::atomic<bool> cancel{false};
    t.cli.Timeout = 60;
    // The client polls this flag while waiting, so setting it ends the 60-second wait early.
    t.cli.Cancel = &cancel;
    ASSERT_EQ(t.cli.Connect(), 0);
    // Setting the flag after 200 ms lets EHLO start waiting first. The result must then be
    // kSmtpCancelled rather than a timeout.
    std::thread canceller([&] {
        QThread::msleep(200);
        cancel = true;
    });
    EXPECT_EQ(t.cli.Ehlo(), kSmtpCancelled);
    canceller.join();
}

TEST(TSmtpCliProtocol, ConnectionClosedDuringARequestFails) {
    Session t;
    // The fake accepts one message and then closes the socket.
    t.server.closeAfterData = true;
    ASSERT_EQ(t.open(), 0);
    t.cli.FromName = QStringLiteral("me@zel.test");
    t.cli.RcptName = {QStringLiteral("a@example.test")};
    ASSERT_EQ(t.cli.MailFrom(), 0);
    ASSERT_EQ(t.cli.RcptTo(), 0);
    t.cli.PreparedMessage = "Subject: x\r\n\r\nbody\r\n";
    EXPECT_EQ(t.cli.Data(), 0);
    // The next command finds the connection closed and returns kSmtpClosed rather than a server
    // code.
    EXPECT_EQ(t.cli.MailFrom(), kSmtpClosed);
}

// The highest resident size of this process so far, in MB.
long peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// A reply the client cannot match to its command must end the connection: judging the next command
// on what is left of it puts every later reply one behind.
TEST(TSmtpCliProtocol, RepliesThatBreakTheProtocolDropTheConnection) {
    struct Case {
        QByteArray reply; // to MAIL FROM
        int code;
        bool stillConnected;
    } cases[] = {
        {"250 2.1.0 ok", 0, true},
        {"250", 0, true},
        {"250-first\r\n250-second\r\n250 last", 0, true},
        {"550 5.7.1 refused", 550, true},
        {"2500 ok", kSmtpBadReply, false},
        {"25 ok", kSmtpBadReply, false},
        {"25o ok", kSmtpBadReply, false},
        {"250ok", kSmtpBadReply, false},
        {"xyz", kSmtpBadReply, false},
        {" ", kSmtpBadReply, false},
        {"650 out of range", kSmtpBadReply, false},
        {"150 out of range", kSmtpBadReply, false},
        {"250-x\r\nxyz\r\n250 ok", kSmtpBadReply, false},
        {"250-x\r\n550 ok", kSmtpBadReply, false},
        {"250 ok\r\n250 a second reply", kSmtpBadReply, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(s(c.reply));
        Session t;
        // The fake answers MAIL with this scripted text in place of its normal reply.
        t.server.scripted.insert("MAIL", {c.reply});
        ASSERT_EQ(t.open(), 0);
        t.cli.FromName = QStringLiteral("me@zel.test");
        const int code = t.cli.MailFrom();
        EXPECT_EQ(code, c.code) << s(t.cli.ErrorMessage);
        EXPECT_EQ(t.cli.connected(), c.stillConnected);
        if (!c.stillConnected) {
            // Each protocol break is reported with an error message that starts with "500 ".
            EXPECT_TRUE(t.cli.ErrorMessage.startsWith("500 ")) << s(t.cli.ErrorMessage);
            // Nothing more goes out on the dropped connection, and using the client stays safe.
            EXPECT_EQ(t.cli.Rset(), 500);
        } else {
            EXPECT_EQ(t.cli.Rset(), 0);
        }
        // Quit returns 0 whether or not the connection is still up.
        EXPECT_EQ(t.cli.Quit(), 0);
        t.server.stop();
        // RSET reaches the server exactly when the connection survived the reply.
        EXPECT_EQ(t.server.received().contains("RSET"), c.stillConnected) << s(t.server.received());
    }
}

TEST(TSmtpCliProtocol, EndlessMultiLineReplyIsCutOffInBoundedMemory) {
    Session t;
    t.server.endlessEhlo = true;
    const long before = peakRssMb();
    // The endless EHLO reply is cut off with kSmtpBadReply and the connection is dropped. Growth
    // in peak memory must stay under 64 MB.
    EXPECT_EQ(t.open(), kSmtpBadReply) << s(t.cli.ErrorMessage);
    EXPECT_FALSE(t.cli.connected());
    EXPECT_FALSE(t.cli.Esmtp);
    EXPECT_LT(peakRssMb() - before, 64) << "MB grown while reading one reply";
    t.server.stop();
}

TEST(TSmtpCliProtocol, UnansweredQuitEndsTheSession) {
    Session t;
    // The fake never answers QUIT, so the 1-second timeout is what ends the wait.
    t.server.silentQuit = true;
    ASSERT_EQ(t.open(), 0);
    t.cli.Timeout = 1;
    EXPECT_EQ(t.cli.Quit(), 0);
    EXPECT_FALSE(t.cli.connected());
    // The client is usable again afterwards: a request fails plainly, a new session opens.
    EXPECT_EQ(t.cli.MailFrom(), 500);
    t.cli.Timeout = 10;
    EXPECT_EQ(t.cli.Connect(), 0);
    t.cli.Timeout = 1;
    EXPECT_EQ(t.cli.Quit(), 0);
    // The same client opened a second connection to the fake.
    EXPECT_EQ(t.server.connections(), 2);
}

TEST(TSmtpCliProtocol, ConnectFailureGivesASocketCode) {
    TSmtpCli c;
    c.Host = QStringLiteral("127.0.0.1");
    FakeSmtp probe;
    c.Port = probe.start();
    // The port came from a server that has now stopped, so the connect is refused.
    probe.stop(); // nothing listens there any more
    c.Timeout = 5;
    const int code = c.Connect();
    // Socket-level failures use codes at or above kSmtpSocketError, which keeps them apart from
    // server reply codes.
    EXPECT_GE(code, kSmtpSocketError);
    EXPECT_TRUE(c.ErrorMessage.startsWith("500 "));
}

// --- Against the real servers ---------------------------------------------------------------------

struct Real {
    QString host;
    quint16 port = 0;
};
// Reads a "host:port" value from env. The part before the first colon is the host. A missing or
// non-numeric port becomes 0 through toUInt.
Real endpoint(const QHash<QString, QString>& env, const char* name) {
    const QString v = env.value(QString::fromLatin1(name));
    return {v.section(u':', 0, 0), quint16(v.section(u':', 1).toUInt())};
}

// The whole exchange for one mode; returns the first failing code.
int deliver(TSmtpCli& c, const QString& subject) {
    // Each step runs only while every earlier step returned 0. The first nonzero code is kept and
    // returned.
    int code = c.Connect();
    if (!code) code = c.Ehlo();
    if (!code && c.Tls == SmtpTlsMode::StartTls) code = c.StartTls();
    // After STARTTLS, EHLO is sent again because the session restarts under TLS.
    if (!code && c.Tls == SmtpTlsMode::StartTls) code = c.Ehlo();
    if (!code && c.AuthType != smtpAuthNone) code = c.Auth();
    c.FromName = QStringLiteral("me@zel.test");
    c.RcptName = {QStringLiteral("you@example.test")};
    c.HdrFrom = "me@zel.test";
    c.HdrTo = "you@example.test";
    c.HdrSubject = subject;
    c.CharSet = "utf-8";
    c.InnerBoundary = "=_inner";
    c.MailMessage = {"", "hello " + subject.toUtf8(), ""};
    if (!code) code = c.MailFrom();
    if (!code) code = c.RcptTo();
    if (!code) code = c.Data();
    // Quit is always sent, even after a failure, and its result does not change the returned code.
    c.Quit();
    return code;
}

TEST(TSmtpCliReal, EveryModeAndMechanism) {
    // The macro provides env, which the rest of the test reads.
    ZEL_REQUIRE_MAIL_SERVERS(env);
    const QString ca = env.value(QStringLiteral("SEND_CA_FILE"));
    struct Case {
        const char* server;
        const char* label;
        SmtpTlsMode tls;
        TSmtpAuthType auth;
        const char* user;
        QString password;
    } cases[] = {
        {"SMTP_PLAIN", "plain", SmtpTlsMode::None, smtpAuthLogin, "alice", QStringLiteral("secret-pw")},
        {"SMTP_STARTTLS", "starttls", SmtpTlsMode::StartTls, smtpAuthAutoSelect, "alice", QStringLiteral("secret-pw")},
        {"SMTPS", "smtps", SmtpTlsMode::Implicit, smtpAuthAutoSelect, "alice", QStringLiteral("secret-pw")},
        {"SMTP_CRAM", "cram", SmtpTlsMode::None, smtpAuthAutoSelect, "bob", QString(80, u'b')},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        // The number of spooled messages for this label is taken before sending. The wait below
        // can then look for exactly one new arrival.
        const int before = int(zel::test::SpoolOf(env, QString::fromLatin1(k.label)).size());
        TSmtpCli c;
        const Real r = endpoint(env, k.server);
        c.Host = r.host;
        c.Port = r.port;
        c.Tls = k.tls;
        c.CaFile = ca;
        c.AuthType = k.auth;
        // Plain mechanisms are allowed only on connections without TLS, which have nothing else to
        // fall back on.
        c.AllowPlainAuth = k.tls == SmtpTlsMode::None;
        c.Username = QString::fromLatin1(k.user);
        c.Password = k.password;
        c.Timeout = 20;
        ASSERT_EQ(deliver(c, QString::fromLatin1(k.label)), 0) << s(c.ErrorMessage);
        const auto got = zel::test::WaitForSpool(env, QString::fromLatin1(k.label), before + 1);
        ASSERT_EQ(got.size(), before + 1);
        // The JSON sidecar of the newest spooled message records which login the server saw and
        // whether TLS was in use.
        const QJsonObject meta = QJsonDocument::fromJson(got.last().json).object();
        EXPECT_EQ(meta.value(QStringLiteral("login")).toString(), QString::fromLatin1(k.user));
        EXPECT_EQ(meta.value(QStringLiteral("tls")).toBool(), k.tls != SmtpTlsMode::None);
        EXPECT_TRUE(got.last().eml.contains("hello " + QByteArray(k.label)));
    }
}

TEST(TSmtpCliReal, WrongPasswordAndUntrustedCertificateFail) {
    ZEL_REQUIRE_MAIL_SERVERS(env);
    TSmtpCli c;
    Real r = endpoint(env, "SMTP_PLAIN");
    c.Host = r.host;
    c.Port = r.port;
    c.AllowPlainAuth = true;
    c.AuthType = smtpAuthPlain;
    c.Username = QStringLiteral("alice");
    c.Password = QStringLiteral("wrong");
    ASSERT_EQ(c.Connect(), 0);
    ASSERT_EQ(c.Ehlo(), 0);
    // The server rejects the bad password with 535.
    EXPECT_EQ(c.Auth(), 535);
    c.Quit();

    TSmtpCli u;
    r = endpoint(env, "SMTP_UNTRUSTED");
    u.Host = r.host;
    u.Port = r.port;
    u.CaFile = env.value(QStringLiteral("SEND_CA_FILE"));
    u.Tls = SmtpTlsMode::StartTls;
    ASSERT_EQ(u.Connect(), 0);
    ASSERT_EQ(u.Ehlo(), 0);
    // Certificate verification against the given CA file fails. StartTls returns a socket-level
    // code and the connection is left unverified.
    EXPECT_GE(u.StartTls(), kSmtpSocketError);
    EXPECT_FALSE(u.verified());
}

} // namespace
