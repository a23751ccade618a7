#pragma once

#include <QString>
#include <sys/types.h>

class QFile;

namespace zel {

// The process's private temporary folder (declared in Paths.h as tempFolder()): made once with mkdtemp,
// mode 0700, under $XDG_RUNTIME_DIR when that is a private folder of this user, else under the temp path.
// Nobody else can create, replace or read anything in it, so names inside need only be unique within
// this process. Everything below is made through a descriptor of that folder, never through a path that
// another user could have swapped.

// A directory itself (not a link to one) of this user without group or other access: nobody else can
// put anything into it.
bool IsPrivateFolder(const QString& path);
// The folder's base: $XDG_RUNTIME_DIR when it is a private folder, else the system's temp path.
QString tempBase();

// A new empty file in the private folder, opened for writing into file (O_EXCL|O_NOFOLLOW, mode 0600).
// The name is prefix + a number of this process + suffix. Returns its path, empty on failure.
QString CreateTempFile(const QString& prefix, const QString& suffix, QFile& file);

// A new subfolder (mode 0700) of the private folder, named prefix + a number; returns its path with a
// trailing "/", empty on failure.
QString CreateTempSubfolder(const QString& prefix);

// A subfolder made by CreateTempSubfolder for one piece of work, removed with everything under it when
// this goes out of scope. path() has no trailing "/"; empty when the folder could not be made.
class TempSubfolder {
public:
    explicit TempSubfolder(const QString& prefix);
    ~TempSubfolder();
    TempSubfolder(const TempSubfolder&) = delete;
    TempSubfolder& operator=(const TempSubfolder&) = delete;
    bool isValid() const { return !path_.isEmpty(); }
    const QString& path() const { return path_; }

private:
    QString made_, path_;
};

// A new file named exactly fileName in the subfolder made by CreateTempSubfolder (O_EXCL|O_NOFOLLOW,
// 0600), opened for writing into file. The subfolder is reached through its own descriptor; false when it
// is not the folder this process made.
bool CreateFileInTempSubfolder(const QString& folder, const QString& fileName, QFile& file);

// Identity of a file: device and inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool valid() const { return inode != 0; }
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity IdentityOf(const QFile& openFile);

// Reads back fileName from a subfolder made by CreateTempSubfolder, for a copy handed to another program.
// Taken is only a regular file of this user, opened without following a link, that is either the file
// made (same identity) or one the program saved in its place with a single name (editors that save by
// renaming a new file over the old one); a link, a directory, a device, another user's file or a second
// name of some other file is refused. At most maxBytes are read; identity becomes the file read.
enum class ReadBack { Taken, Missing, Refused, TooLarge };
ReadBack ReadBackTempFile(const QString& folder, const QString& fileName, FileIdentity& identity, QByteArray& out,
                          qint64 maxBytes);

// Removes one entry of the private folder (given by its path) and everything under it, never following
// a link.
void RemoveTempEntry(const QString& path);

// Leaves this entry of the private folder (a file or a subfolder given by its path) in place when the
// folder is removed, for work the user has not taken in yet.
void KeepTempEntry(const QString& path);

// Removes what this process made in the private folder, then the folder itself unless something was
// kept. Links are removed, never followed; a folder that is not the one this process made is left alone.
void RemoveTempFolder();

} // namespace zel
