#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace zel {

// The rules of the program's own file chooser that need no window: filters, masks, typed names and
// the listing of a folder. The listing runs on any thread.

// One entry of the chooser's type box: its description and its mask ("*.*", "*.txt" or "*.jpg;*.png").
struct FileFilter {
    QString description;
    QString mask;
};
// "Desc|mask|Desc|mask": descriptions and masks alternating, each followed by "|" (the last may end
// without). A description without a mask is dropped.
QList<FileFilter> ParseFilterString(const QString& text);

// The mask lists everything ("*.*", "*" or empty).
bool MaskListsAll(const QString& mask);
// The file name matches one of the mask's patterns as a whole, letter case ignored: "x.h" does not
// match "*.htm", and a name without an extension matches only a mask that lists everything.
bool MaskMatches(const QString& mask, const QString& fileName);
// The extension a single-pattern mask gives a typed name (".txt" for "*.txt"); empty for a mask that
// lists everything, has several patterns or wildcards in its extension.
QString MaskExtension(const QString& mask);
// The value with the mask's extension appended when it has another one; an attachment given by its id
// ("link://document/__zel_@cid:/57") is left alone.
QString WithMaskExtension(const QString& value, const QString& mask);

// The lower-case extension after the last "." of the part after the last "/" or "\", with its dot.
QString LowerExtension(const QString& value);
// The part after the last "/" or "\".
QString LastPathPart(const QString& value);

// A typed name is used as it stands: an absolute path, "~/...", or an address with a scheme.
bool IsAbsoluteChoice(const QString& text);
// The typed name in the file system: absolute as it stands ("~/" means the home folder), else below the
// folder. Letter case is kept.
QString ResolveTypedPath(const QString& text, const QString& folder);

// One entry of a listed folder.
struct FolderEntry {
    QString name;
    QString path;
    bool folder = false;
    qint64 size = 0;
    QDateTime modified; // in UTC; invalid when the entry could not be read
    QString typeName;
    QString iconName; // freedesktop icon name of the type
};
// What a folder holds: folders always, files that match the mask; hidden entries too. Symbolic links
// are listed as what they lead to; a link that leads nowhere as a file. An unreadable folder lists
// nothing. Folders come first, each group by name.
QList<FolderEntry> ListFolder(const QString& folder, const QString& mask);
// The subfolders only (for the folder tree), hidden ones included, by name.
QList<FolderEntry> ListSubfolders(const QString& folder);

// The file-system folders from the root down to folder ("/", "/home", "/home/u"), folder cleaned.
QStringList FolderChain(const QString& folder);

} // namespace zel
