/*
 * Loads and saves the per-machine settings, held in one process-wide TRuntimeReg, as name=value
 * lines of a UTF-8 file in the home folder. Values are escaped on writing and unescaped on
 * reading, so each one stays on a single line. The remembered user code and password pass through
 * the password scrambler. LoadSettings resets the record and fills it in a fixed order, then
 * resolves the language placeholder. SaveSettings writes every value back under the names the
 * reader expects.
 */
#include "base/RuntimeSettings.h"

#include "base/Scramble.h"
#include "platform/Paths.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <optional>

namespace zel {

namespace {

// Values are single lines: control characters, "\" and line ends are written as escapes.
QString escape(const QString& s) {
    QString out;
    for (const QChar c : s) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\x%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString unescape(const QString& s) {
    QString out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // A backslash that ends the text, or that starts neither "\\" nor a valid "\xHH", is
        // copied unchanged.
        if (s[i] == u'\\' && i + 1 < s.size()) {
            if (s[i + 1] == u'\\') {
                out += u'\\';
                ++i;
                continue;
            }
            // i + 3 < size makes sure both hex digits are present; i += 3 plus the loop's
            // increment then skips all four characters.
            if (s[i + 1] == u'x' && i + 3 < s.size()) {
                bool ok = false;
                const int v = s.mid(i + 2, 2).toInt(&ok, 16);
                if (ok) {
                    out += QChar(char16_t(v));
                    i += 3;
                    continue;
                }
            }
        }
        out += s[i];
    }
    return out;
}

class Values {
public:
    explicit Values(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return;
        const auto lines = QString::fromUtf8(f.readAll()).split(u'\n');
        for (QString line : lines) {
            if (line.endsWith(u'\r')) line.chop(1);
            // Section headers such as "[ZEL]" and ";" comments are skipped, and eq > 0 also drops
            // lines with an empty name. A repeated name keeps its last value, since insert
            // replaces.
            if (line.isEmpty() || line.startsWith(u'[') || line.startsWith(u';')) continue;
            const qsizetype eq = line.indexOf(u'=');
            if (eq > 0) map_.insert(line.left(eq), unescape(line.mid(eq + 1)));
        }
    }
    QString string(const QString& name) const { return map_.value(name); }
    bool has(const QString& name) const { return map_.contains(name); }
    // Empty when the name is absent or its trimmed value is not a whole number; either case stops
    // readSettings.
    std::optional<qint32> integer(const QString& name) const {
        if (!map_.contains(name)) return std::nullopt;
        bool ok = false;
        const qint32 v = map_.value(name).trimmed().toInt(&ok);
        return ok ? std::optional<qint32>(v) : std::nullopt;
    }
    std::optional<bool> flag(const QString& name) const {
        if (!map_.contains(name)) return std::nullopt;
        // Case is ignored. Only "true", "1", "false" and "0" are read; any other text counts as
        // unreadable.
        const QString v = map_.value(name).trimmed().toLower();
        if (v == QStringLiteral("true") || v == QStringLiteral("1")) return true;
        if (v == QStringLiteral("false") || v == QStringLiteral("0")) return false;
        return std::nullopt;
    }

private:
    QHash<QString, QString> map_;
};

} // namespace

TRuntimeReg& RuntimeSettings() {
    // Built on the first call and shared by every caller for the rest of the process.
    static TRuntimeReg reg;
    return reg;
}

QString settingsFilePath() {
    return homeFolder() + QStringLiteral("zel.ini");
}

namespace {
void readSettings(bool (*languageExists)(const QString&)) {
    TRuntimeReg& r = RuntimeSettings();
    // Starting from a fresh record keeps values from an earlier load out when a later field is
    // missing.
    r = TRuntimeReg{};
    r.language = QStringLiteral("default.lng");
    const Values v(settingsFilePath());
    // The catalogue name and store root are read before any early return, so they are taken
    // whenever present.
    r.catalogueName = v.string(QStringLiteral("1004"));
    r.storeRoot = v.string(QStringLiteral("Store Root"));

    // Reading stops at the first missing or unreadable number or flag.
    const auto remember = v.flag(QStringLiteral("1003"));
    if (!remember) return;
    r.rememberLogin = *remember;
    // The user code is kept even when the password does not unscramble; remembering is then turned
    // off and the password stays empty.
    if (r.rememberLogin) {
        QString code, password;
        if (UnscramblePassword(v.string(QStringLiteral("1001")), &code)) {
            r.userCode = code;
            r.rememberLogin = UnscramblePassword(v.string(QStringLiteral("1002")), &password);
            if (r.rememberLogin) r.password = password;
        } else {
            r.rememberLogin = false;
        }
    }
    const QString language = v.string(QStringLiteral("language"));
    if (!language.isEmpty()) r.language = language;
    // A saved language whose file is gone falls back to the placeholder, which LoadSettings then
    // resolves.
    if (languageExists && !languageExists(r.language)) r.language = QStringLiteral("default.lng");

    const auto showProperty = v.flag(QStringLiteral("ShowProperty"));
    // A missing flag here means true, unlike the struct's default of false, and it does not stop
    // the reading.
    r.showProperty = showProperty.value_or(true);
    r.skinFile = v.string(QStringLiteral("skinfile")).trimmed();

    struct IntField {
        const char16_t* name;
        qint32* target;
    };
    const IntField ints[] = {{u"Windowstate", &r.windowState},
                             {u"Left", &r.left},
                             {u"Top", &r.top},
                             {u"Width", &r.width},
                             {u"Height", &r.height},
                             {u"pnlindexWidth", &r.indexWidth}};
    // Fields are set in table order. A missing "Top" leaves Top, Width, Height, the index width
    // and all three later flags at their defaults.
    for (const IntField& f : ints) {
        const auto x = v.integer(QString::fromUtf16(f.name));
        if (!x) return;
        *f.target = *x;
    }
    struct FlagField {
        const char16_t* name;
        bool* target;
    };
    const FlagField flags[] = {
        {u"EditModal", &r.editMode}, {u"NewMsg", &r.newDocumentMessage}, {u"SHowMailRoll", &r.mailRoll}};
    for (const FlagField& f : flags) {
        const auto x = v.flag(QString::fromUtf16(f.name));
        if (!x) return;
        *f.target = *x;
    }
}

} // namespace

void LoadSettings(bool (*languageExists)(const QString&), QString (*systemLanguage)()) {
    readSettings(languageExists);
    // "default.lng" is never loaded: it stands for the system's language.
    TRuntimeReg& r = RuntimeSettings();
    if (r.language == QStringLiteral("default.lng")) {
        // Whitespace around the chooser's answer is dropped; an empty answer, or no chooser, gives
        // "english.lng".
        r.language = systemLanguage ? systemLanguage().trimmed() : QString();
        if (r.language.isEmpty()) r.language = QStringLiteral("english.lng");
    }
}

bool SaveSettings() {
    if (!ensureHomeFolder()) return false;
    const TRuntimeReg& r = RuntimeSettings();
    auto b = [](bool x) { return x ? QStringLiteral("true") : QStringLiteral("false"); };
    const std::pair<QString, QString> values[] = {
        {QStringLiteral("1004"), r.catalogueName},
        {QStringLiteral("1001"), ScramblePassword(r.userCode)},
        {QStringLiteral("1002"), ScramblePassword(r.rememberLogin ? r.password : QString())},
        {QStringLiteral("1003"), b(r.rememberLogin)},
        {QStringLiteral("EditModal"), b(r.editMode)},
        {QStringLiteral("NewMsg"), b(r.newDocumentMessage)},
        {QStringLiteral("ShowProperty"), b(r.showProperty)},
        {QStringLiteral("SHowMailRoll"), b(r.mailRoll)},
        {QStringLiteral("skinfile"), r.skinFile},
        {QStringLiteral("language"), r.language},
        {QStringLiteral("Store Root"), r.storeRoot},
        {QStringLiteral("Windowstate"), QString::number(r.windowState)},
        {QStringLiteral("Left"), QString::number(r.left)},
        {QStringLiteral("Top"), QString::number(r.top)},
        {QStringLiteral("Width"), QString::number(r.width)},
        {QStringLiteral("Height"), QString::number(r.height)},
        {QStringLiteral("pnlindexWidth"), QString::number(r.indexWidth)},
    };
    // The header starts with "[", so Values skips it when the file is read again.
    QString text = QStringLiteral("[ZEL]\n");
    for (const auto& [name, value] : values)
        text += name + u'=' + escape(value) + u'\n';
    const QString path = settingsFilePath();
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old settings in place.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // The file holds the remembered login: owner only, before anything is written to it.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(text.toUtf8());
    if (!f.commit()) return false;
    // After the commit the permissions are applied to the final path as well; a failure there also
    // gives false.
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace zel
