#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace zel {

// What a modified, unsaved document held at one moment: kept in the home folder so that a crash or a
// kill loses no more than a few seconds of work.
struct RecoveryCopy {
    QString source;        // which knowledge base (RecoverySourceOf), never with a password
    QString knowledgeBase; // its catalogue name, for the user
    QString userCode;
    QString nodeId;
    QString caption;
    bool hasContent = false; // the document's HTML was changed
    QString html;
    bool hasProperties = false; // the property panel was changed
    QString keywords;
    QString memo;
    bool isProtected = false;
    bool hidden = false;
    QDateTime kept;
};

// Names the knowledge base a connection string reaches without its password: the same file or the
// same server database gives the same text.
QString RecoverySourceOf(const QString& connectionString);

// The folder of recovery copies: one file per knowledge base, user and node, private to the user (0700
// folder, 0600 files). Files are created without following links and replaced atomically, so a
// reader sees the old or the new copy, never half of one; files that are not ours are never read.
class RecoveryFolder {
public:
    // dir is made when missing; an existing one must be a real folder of this user.
    explicit RecoveryFolder(const QString& dir);
    ~RecoveryFolder();
    RecoveryFolder(const RecoveryFolder&) = delete;
    RecoveryFolder& operator=(const RecoveryFolder&) = delete;

    bool usable() const { return fd_ >= 0; }
    QString path() const { return dir_; }
    bool write(const RecoveryCopy& copy);
    bool remove(const QString& source, const QString& userCode, const QString& nodeId);
    // The copies of one knowledge base and user, oldest first. Unreadable or foreign files are skipped.
    QList<RecoveryCopy> list(const QString& source, const QString& userCode) const;
    // The file name of a node's copy for one user of a knowledge base.
    static QString fileName(const QString& source, const QString& userCode, const QString& nodeId);

    // Copies larger than this are neither written nor read.
    static constexpr qint64 kMaxBytes = 256LL * 1024 * 1024;

private:
    QString dir_;
    int fd_ = -1;
};

// "<home>/recovery".
QString RecoveryFolderPath();

} // namespace zel
