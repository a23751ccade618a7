/*
 * Reads and writes the catalogue of connection entries in a self-describing table: a "Ver" tag, a
 * double version, a field count, one descriptor per field (size, type, name), then rows. In a row
 * an integer field has a presence byte and a value, and a text field has a length that counts its
 * trailing NUL. The table is compressed through CompressStream and written with QSaveFile with
 * owner-only permissions. Changes go through a lock file, so the read, the change and the write
 * happen as one step. A file that cannot be read is copied aside before it is replaced. The file
 * also turns an entry into a connection string.
 */
#include "store/Catalogue.h"

#include "base/FieldText.h"
#include "platform/CodePage.h"
#include "store/Compression.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QThread>
#include <QtEndian>
#include <cstring>

namespace zel {

namespace {

// size is written to the descriptor but is never read back. type 3 is read as a presence byte plus
// an integer, and any other type as length-prefixed text.
struct FieldDesc {
    const char* name;
    qint32 size;
    qint16 type; // 3 integer, 1 text
};

// The order gives each field's index: 0 is the only integer field, and 1 to 5 are the text fields
// that textField maps.
constexpr FieldDesc kFields[6] = {{"ServerType", 4, 3}, {"Name", 51, 1}, {"ServerName", 101, 1},
                                  {"DataBase", 51, 1},  {"User", 51, 1}, {"Password", 51, 1}};

// Little-endian whatever the host, matching Reader::get.
template <typename T> void put(QByteArray& out, T v) {
    char b[sizeof(T)];
    qToLittleEndian<T>(v, b);
    out.append(b, sizeof(T));
}

// A bounds-checked cursor. A read that would pass the end returns false and leaves the position
// where it was. It holds a reference, so the array must outlive the reader.
class Reader {
public:
    explicit Reader(const QByteArray& d) : d_(d) {}
    template <typename T> bool get(T& v) {
        // With 10 bytes and the position at 8, reading a qint32 needs 8+4=12 > 10 and fails.
        if (pos_ + qsizetype(sizeof(T)) > d_.size()) return false;
        v = qFromLittleEndian<T>(d_.constData() + pos_);
        pos_ += sizeof(T);
        return true;
    }
    bool bytes(qsizetype n, QByteArray& out) {
        // A negative length read from the file is refused along with overruns.
        if (n < 0 || pos_ + n > d_.size()) return false;
        out = d_.mid(pos_, n);
        pos_ += n;
        return true;
    }
    bool atEnd() const { return pos_ >= d_.size(); }

private:
    const QByteArray& d_;
    qsizetype pos_ = 0;
};

// Returns null for the integer field 0 and for any unknown index. serialize asks only for 1 to 5.
QByteArray* textField(CatalogueEntry& e, int field) {
    switch (field) {
    case 1:
        return &e.name;
    case 2:
        return &e.serverName;
    case 3:
        return &e.database;
    case 4:
        return &e.user;
    case 5:
        return &e.password;
    default:
        return nullptr;
    }
}

} // namespace

QString CatalogueEntry::nameText() const {
    return ReadFieldText(name);
}
QString CatalogueEntry::serverNameText() const {
    return ReadFieldText(serverName);
}
QString CatalogueEntry::databaseText() const {
    return ReadFieldText(database);
}
QString CatalogueEntry::userText() const {
    return ReadFieldText(user);
}
QString CatalogueEntry::passwordText() const {
    return ReadFieldText(password);
}

// The text fields are UTF-8. The password goes to the system code page, which
// BuildConnectionString reverses.
CatalogueEntry CatalogueEntry::make(qint32 type, const QString& name, const QString& server, const QString& database,
                                    const QString& user, const QString& password) {
    CatalogueEntry e;
    e.serverType = type;
    e.name = name.toUtf8();
    e.serverName = server.toUtf8();
    e.database = database.toUtf8();
    e.user = user.toUtf8();
    e.password = toSystemCodePage(password);
    return e;
}

// Writes the header, then each descriptor. The name length counts the NUL, so "ServerType" is
// stored with length 11.
QByteArray Catalogue::serialize(const QList<CatalogueEntry>& entries) {
    QByteArray out("Ver");
    put<double>(out, 1.7);
    put<qint32>(out, 6);
    for (const FieldDesc& f : kFields) {
        put<qint32>(out, f.size);
        put<qint16>(out, f.type);
        const auto len = qint16(std::strlen(f.name));
        put<qint16>(out, qint16(len + 1));
        out.append(f.name, len);
        out.append('\0');
    }
    // Taken by value because textField needs a non-const entry.
    for (CatalogueEntry e : entries) {
        // An absent type is written as presence 0 with the value 0.
        out.append(char(e.serverTypePresent ? 1 : 0));
        put<qint32>(out, e.serverTypePresent ? e.serverType : 0);
        for (int i = 1; i < 6; ++i) {
            const QByteArray& t = *textField(e, i);
            // "abc" is written as length 4 followed by a, b, c and a NUL.
            put<qint32>(out, qint32(t.size() + 1));
            out.append(t);
            out.append('\0');
        }
    }
    return out;
}

// Stored fields are matched to ours by name, whatever their order. Unknown fields are read and
// dropped. A field count outside 1 to 64, or any row cut short, fails the whole parse. Rows
// already complete stay in out when the parse fails, and read() clears them.
bool Catalogue::parse(const QByteArray& table, QList<CatalogueEntry>& out) {
    out.clear();
    Reader r(table);
    QByteArray sig;
    double version = 0;
    qint32 count = 0;
    if (!r.bytes(3, sig) || sig != "Ver" || !r.get(version) || !r.get(count) || count < 1 || count > 64) return false;
    // Map each stored field to ours by name, without regard to case.
    QList<int> map;
    QList<qint16> types;
    for (int i = 0; i < count; ++i) {
        qint32 size = 0;
        qint16 type = 0, nameLen = 0;
        QByteArray name;
        if (!r.get(size) || !r.get(type) || !r.get(nameLen) || !r.bytes(nameLen, name)) return false;
        if (name.endsWith('\0')) name.chop(1);
        int ours = -1;
        for (int k = 0; k < 6; ++k)
            if (qstricmp(name.constData(), kFields[k].name) == 0) ours = k;
        map << ours;
        types << type;
    }
    while (!r.atEnd()) {
        CatalogueEntry e;
        for (int i = 0; i < count; ++i) {
            if (types[i] == 3) {
                quint8 present = 0;
                qint32 v = 0;
                if (!r.get(present) || !r.get(v)) return false;
                if (map[i] == 0) {
                    e.serverTypePresent = present != 0;
                    e.serverType = present ? v : 0;
                }
            } else {
                qint32 len = 0;
                QByteArray t;
                if (!r.get(len) || !r.bytes(len, t)) return false;
                if (t.endsWith('\0')) t.chop(1);
                // map[i]>0 keeps out both unknown fields and a ServerType that was stored as text.
                if (QByteArray* f = map[i] > 0 ? textField(e, map[i]) : nullptr) *f = t;
            }
        }
        out << e;
    }
    return true;
}

bool Catalogue::LoadCatalogue(const QString& filePath) {
    path_ = filePath;
    return read();
}

// A missing file gives an empty, writable catalogue. A file that cannot be opened or parsed leaves
// no entries and sets unreadable_, so the next write keeps a copy first.
bool Catalogue::read() {
    entries_.clear();
    unreadable_ = false;
    QFile f(path_);
    if (!f.exists()) return true;
    if (!f.open(QIODevice::ReadOnly)) {
        unreadable_ = true;
        return false;
    }
    const QByteArray raw = f.readAll();
    // A file that does not expand is read as stored.
    if (f.error() == QFileDevice::NoError && parse(DecompressStream(raw), entries_)) return true;
    entries_.clear();
    unreadable_ = true;
    return false;
}

// A failure leaves the message in error when one is given.
bool Catalogue::write(QString* error) {
    auto fail = [&](const QString& message) {
        if (error) *error = message;
        return false;
    };
    if (unreadable_) {
        // Keep what could not be read, each time under a name of its own.
        QString copy;
        // Takes the first free suffix. If ".unreadable.1" exists, the copy becomes
        // ".unreadable.2".
        for (int n = 1; copy.isEmpty() || QFile::exists(copy); ++n)
            copy = path_ + QStringLiteral(".unreadable.%1").arg(n);
        // If the copy fails nothing is written, and unreadable_ stays set for the next try.
        if (!QFile::copy(path_, copy)) return fail(QStringLiteral("cannot keep a copy of %1").arg(path_));
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        unreadableCopy_ = copy;
        unreadable_ = false;
    }
    // The first write on a fresh machine makes the home folder.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target only at commit, so a failed
    // write leaves the old catalogue in place.
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly)) return fail(QStringLiteral("cannot write %1").arg(path_));
    // It may hold server passwords: the owner only, before anything is written.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray data = CompressStream(serialize(entries_));
    if (f.write(data) != data.size() || !f.commit()) return fail(QStringLiteral("cannot write %1").arg(path_));
    return true;
}

namespace {
// Held while the catalogue is read, changed and written, so that writers never lose each other's
// entries. A lock left by a process that died is taken over.
bool lockCatalogue(QLockFile& lock, QString* error) {
    QDir().mkpath(QFileInfo(lock.fileName()).absolutePath());
    // A lock older than 30 s is treated as left by a dead process.
    lock.setStaleLockTime(30000);
    // Short, steady waits: QLockFile's own doubles its pause up to seconds, while a holder keeps the
    // lock for a moment only.
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        if (lock.tryLock(0)) return true;
        // Errors other than a lock held by someone else, such as a folder that cannot be written,
        // end the wait at once.
        if (lock.error() != QLockFile::LockFailedError) break;
        QThread::msleep(20);
    }
    if (error) *error = QStringLiteral("the catalogue is locked by another program (%1)").arg(lock.fileName());
    return false;
}
} // namespace

// Writes the entries as held in memory, without reading the file again under the lock.
// UpdateCatalogue is the path that re-reads first.
bool Catalogue::SaveCatalogue() {
    if (path_.isEmpty()) return false;
    QLockFile lock(path_ + QStringLiteral(".lock"));
    if (!lockCatalogue(lock, nullptr)) return false;
    return write(nullptr);
}

// change sees the entries just read under the lock. If it returns false, nothing is written. The
// lock is released when the QLockFile goes out of scope.
bool Catalogue::UpdateCatalogue(const std::function<bool(QList<CatalogueEntry>&, QString*)>& change, QString* error) {
    if (path_.isEmpty()) return false;
    QLockFile lock(path_ + QStringLiteral(".lock"));
    if (!lockCatalogue(lock, error)) return false;
    read(); // an unreadable file is kept by write()
    if (!change(entries_, error)) return false;
    return write(error);
}

// A linear, case-sensitive search on the decoded name. Returns the first match, or -1.
int Catalogue::FindCatalogueEntry(const QString& name) const {
    for (qsizetype i = 0; i < entries_.size(); ++i)
        if (entries_[i].nameText() == name) return int(i);
    return -1;
}

// Types 1 and 2 name server providers. Any other type uses the file provider, whose server is a
// folder with a '/' added. Type 0 joins folder and database into the data source: server "/data"
// and database "kb.mdb" give "Data source=/data/kb.mdb". The user and the server password are
// added only for positive types. Type 0 takes its password as the database password.
QString BuildConnectionString(int serverType, const QString& serverName, const QString& database,
                              const QString& password, const QString& user) {
    QString provider;
    QString server = serverName;
    if (serverType == 1)
        provider = QStringLiteral("SQLOLEDb.1");
    else if (serverType == 2)
        provider = QStringLiteral("MsDAORA.1");
    else {
        provider = QStringLiteral("Microsoft.Jet.OLEDB.4.0");
        if (!server.trimmed().isEmpty() && !server.endsWith(u'/')) server += u'/';
    }
    QString s = QStringLiteral("provider=") + provider;
    if (serverType != 0)
        s += QStringLiteral("; initial catalog=") + database + QStringLiteral("; Data source=") + server;
    else
        s += QStringLiteral("; Data source=") + server + database;
    if (!user.isEmpty() && serverType > 0) s += QStringLiteral(";user id=") + user;
    if (serverType > 0 && !password.isEmpty())
        s += QStringLiteral(";password=") + password + QStringLiteral(";persist security info=true");
    if (serverType == 0 && !password.isEmpty()) s += QStringLiteral(";Jet OLEDb:Database password=") + password;
    return s;
}

// The password is turned back from the system code page, as make() stored it.
QString BuildConnectionString(const CatalogueEntry& e) {
    return BuildConnectionString(e.serverType, e.serverNameText(), e.databaseText(), fromSystemCodePage(e.password),
                                 e.userText());
}

} // namespace zel
