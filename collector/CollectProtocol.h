#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// What the collector (libSheafer.so and its host) and the running program share: where the program's
// socket is, how a message is framed and how the hand-over text is made and split. Built into the
// collector and into the program's core, so both ends follow one definition.
namespace zel::collect {

constexpr quint32 kRestoreTag = 1133;
constexpr quint32 kHandOverTag = 13004;
// The largest request the browser's host takes (UTF-8 JSON), and the largest socket message: the same
// page in UTF-16 takes at most twice the bytes.
constexpr quint32 kMaxRequestBytes = 64u * 1024 * 1024;
constexpr quint32 kMaxMessageBytes = 2 * kMaxRequestBytes;

inline constexpr char16_t kEndType[] = u"<!--end type-->";
inline constexpr char16_t kEndUrl[] = u"<!--end url-->";
inline constexpr char16_t kEndTitle[] = u"<!--end title-->";

// The program's home folder as the program finds it without a --home option: $ZEL_HOME, else
// $XDG_DATA_HOME/zel, else ~/.local/share/zel.
QString DefaultHomeFolder();

// Whether path is a folder (not a link) of this user that nobody else may enter.
bool IsOwnPrivateFolder(const QString& path);

// The program's socket for a home folder: in $XDG_RUNTIME_DIR when that folder is private, else in the
// home folder when it is private, else in a private per-user folder of the temporary folder (made when
// makeFolder is set). Empty when there is no such place.
QString InstanceSocketPath(const QString& homeFolder, bool makeFolder);

// One message: 32-bit little-endian tag, 32-bit little-endian byte count, payload.
QByteArray FrameMessage(quint32 tag, const QByteArray& payload);

// The hand-over text: type, URL and title each followed by its marker, then the page. A whole page
// sends the document element's outer HTML; a selection sends "<html>" + the body's start tag + the
// selection's HTML + "</body></html>".
QString BuildHandOverText(bool part, const QString& url, const QString& title, const QString& pageHtml,
                          const QString& bodyTag, const QString& selectionHtml);
// The whole framed hand-over message (tag 13004, UTF-16 little-endian text) of the same pieces given in
// UTF-8: each piece is converted once, straight into the message (a page may be 64 MiB). bodyTag is the
// body's outer HTML or its start tag. nullopt when the text passes the socket's bound.
std::optional<QByteArray> HandOverMessage(bool part, QByteArrayView url, QByteArrayView title, QByteArrayView pageHtml,
                                          QByteArrayView bodyTag, QByteArrayView selectionHtml);
// The body's start tag of a body's outer HTML: everything up to its first ">".
QString BodyStartTag(const QString& bodyOuterHtml);

// UTF-16 little-endian bytes of a text, and back (an odd count is no text).
QByteArray Utf16Bytes(const QString& text);
std::optional<QString> TextOfUtf16(const QByteArray& bytes);

struct HandOverParts {
    QString type, url, title, html;
};
// Splits a hand-over text at the first occurrence of each marker, in order; nullopt when one of them is
// missing. A title holding the title marker is cut there, and the rest starts the HTML. A text moved in
// becomes the HTML without a copy.
std::optional<HandOverParts> SplitHandOverText(QString text);

} // namespace zel::collect
