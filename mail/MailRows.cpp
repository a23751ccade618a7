/*
 * Reads and writes the header fields of one row of the mail table. ReadMailRow maps the columns to
 * a TMailmsgReg, reading 'Y' flags as true and a null priority as 3. UpdateMailRow writes the
 * record back after FitMailColumn cuts each text to its column width. Address lists are cut only
 * between whole entries. The received, sent and reply address columns are read but never written.
 */
#include "mail/MailRows.h"

#include <QTextBoundaryFinder>

#include "mail/MailSend.h"
#include "store/Sql.h"

namespace zel {

TMailmsgReg ReadMailRow(Database& db, const QString& mailId, bool* found) {
    TMailmsgReg rec;
    // With no matching row, found stays false and the record keeps its default values.
    if (found) *found = false;
    Query q(db,
            QStringLiteral("select account,subject,cclist,bcclist,priority,Reciept,bookmark,mailaddress,directsend,"
                           "anonymity,replyaddress,received,sent from mail where id=:id"),
            {{QStringLiteral(":id"), sql::idValue(mailId)}});
    if (!q.next()) return rec;
    if (found) *found = true;
    rec.account = q.text(0);
    rec.subject = q.text(1);
    rec.ccList = q.text(2);
    rec.bccList = q.text(3);
    rec.priority = q.value(4).isNull() ? 3 : int(q.integer(4));
    rec.receipt = q.text(5) == QStringLiteral("Y");
    rec.bookmark = q.text(6);
    rec.mailAddress = q.text(7);
    rec.directSend = q.text(8) == QStringLiteral("Y");
    rec.anonymity = q.text(9) == QStringLiteral("Y");
    rec.replyAddress = q.text(10);
    rec.received = dbDateTime(q.value(11));
    rec.sent = dbDateTime(q.value(12));
    return rec;
}

QString FitMailColumn(const QString& value, int width, bool addressList, bool* cut) {
    if (cut) *cut = false;
    // Text that fits, or a width under 2, is returned without a mark; a negative width gives an
    // empty string.
    if (value.size() <= width || width < 2) return value.left(qMax(width, 0));
    if (cut) *cut = true;
    static const QString kMark = QStringLiteral("\u2026");
    if (addressList) {
        // Whole entries only: half an address would go to somebody else. The mark is no address,
        // so a send reports it instead of quietly writing to fewer people.
        QString out;
        for (const QString& e : SplitAddressList(value)) {
            const QString next = out.isEmpty() ? e : out + u';' + e;
            // The +2 leaves room for ';' and the mark: with "a@x;b@y" and width 6, "a@x" fits
            // (3+2), the whole list does not (7+2), and the result is "a@x;…".
            if (next.size() + 2 > width) break;
            out = next;
        }
        return out.isEmpty() ? kMark : out + u';' + kMark;
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, value);
    // Cuts at the grapheme boundary at or before width-1, so the mark fits and no combining
    // sequence is split; "abcdefg" with width 5 gives "abcd…".
    graphemes.setPosition(width - 1);
    if (!graphemes.isAtBoundary()) graphemes.toPreviousBoundary();
    const qsizetype at = qMax<qsizetype>(graphemes.position(), 0);
    return value.left(at) + kMark;
}

bool UpdateMailRow(Database& db, const QString& mailId, const TMailmsgReg& rec) {
    // Returns the result of the exec. The account is fitted to kMailAccountWidth and every other
    // text to kMailColumnWidth, with the three address columns cut by whole entries.
    return db.exec(QStringLiteral("update mail set account=:account,subject=:subject,cclist=:cclist,"
                                  "mailaddress=:mailaddress,bcclist=:bcclist,priority=:priority,Reciept=:reciept,"
                                  "directsend=:directsend,anonymity=:anonymity,bookmark=:bookmark where id=:id"),
                   {{QStringLiteral(":account"), FitMailColumn(rec.account, kMailAccountWidth)},
                    {QStringLiteral(":subject"), FitMailColumn(rec.subject, kMailColumnWidth)},
                    {QStringLiteral(":cclist"), FitMailColumn(rec.ccList, kMailColumnWidth, true)},
                    {QStringLiteral(":mailaddress"), FitMailColumn(rec.mailAddress, kMailColumnWidth, true)},
                    {QStringLiteral(":bcclist"), FitMailColumn(rec.bccList, kMailColumnWidth, true)},
                    {QStringLiteral(":priority"), rec.priority},
                    {QStringLiteral(":reciept"), sql::yn(rec.receipt)},
                    {QStringLiteral(":directsend"), sql::yn(rec.directSend)},
                    {QStringLiteral(":anonymity"), sql::yn(rec.anonymity)},
                    {QStringLiteral(":bookmark"), FitMailColumn(rec.bookmark, kMailColumnWidth)},
                    {QStringLiteral(":id"), sql::idValue(mailId)}});
}

} // namespace zel
