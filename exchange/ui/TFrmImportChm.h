#pragma once

#include "exchange/ChmImport.h"
#include "exchange/ui/TFrmImportData.h"

namespace zel {

// Imports a compiled help file under a node: unpacking ("decompile"), reading the contents
// ("analyse") and storing the pages ("import"), each phase said in the message line. Cancel ends
// the unpacking helper at once, later phases after the entry at hand.
class TFrmImportChm : public TExchangeRun {
    Q_OBJECT
public:
    TFrmImportChm(Database& db, QString file, ChmImportOptions options, bool showCancel = true,
                  QWidget* parent = nullptr);
    ChmImportReport result() const { return result_; }

protected:
    QStringList work(Database& db, const std::atomic<bool>& cancel) override;

private:
    QString file_;
    ChmImportOptions options_;
    ChmImportReport result_;
};

} // namespace zel
