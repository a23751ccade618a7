#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace zel {

class Catalogue;
class TempSubfolder;
struct ChmImportReport;

// The program's help file: the text of ident 20001 in the program directory, else beside the running
// program (a build folder keeps it there); the program directory's path when neither holds it.
QString HelpFilePath();

// CreateDefaultKnowledgeBase, and a knowledge base it makes starts with the program's help file imported
// under the root. A missing or unreadable help file leaves the new knowledge base empty; report (when
// given) receives what the import did.
bool CreateDefaultKnowledgeBaseWithHelp(Catalogue& catalogue, const QString& adminCode, const QString& adminPassword,
                                        ChmImportReport* report = nullptr);

// The pages of a help file, unpacked once by the extraction helper into a private work folder that goes
// when this object goes. Unpacking is bounded in bytes, entries and time; a page is read only as a
// regular file inside that folder, reached by plain names.
class HelpFilePages {
public:
    explicit HelpFilePages(QString chmFile, QString helper = {});
    ~HelpFilePages();
    HelpFilePages(const HelpFilePages&) = delete;
    HelpFilePages& operator=(const HelpFilePages&) = delete;

    // Unpacks on the first call; later calls give the first result. error receives why it failed.
    bool open(QString* error = nullptr);

    struct Page {
        bool found = false;
        QByteArray data;
        QByteArray mimeType;
    };
    // A page by its path inside the help file ("manual/How to.htm", a leading "/" allowed). Paths with
    // empty, "." or ".." parts, backslashes or control characters find nothing.
    Page page(const QString& path) const;

    static constexpr qint64 kMaxBytes = 64LL * 1024 * 1024;
    static constexpr qint64 kMaxPageBytes = 16LL * 1024 * 1024;

private:
    QString file_, helper_;
    std::unique_ptr<TempSubfolder> folder_;
    bool tried_ = false, ok_ = false;
    QString error_;
};

} // namespace zel
