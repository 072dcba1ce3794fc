/*
 * Turns typed or scanned text into a label in two passes: the first drops or replaces characters,
 * the second refuses what is left over and unfit. *cleaned is written only on success and *why
 * only on refusal; empty text passes as an empty label.
 */
#include "core/record/RecordLabels.h"
#include <QList>

bool CleanLabel(const QString& text, const QString& what, QString* cleaned, QString* why)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        // Dropped, not replaced: "AB", a tab and "12" become "AB12".
        if (c == u'\t' || c == u'\r' || c == u'\n')
            continue;
        // A no-break or other wide space would look like a space and never be found by one.
        out += c.category() == QChar::Separator_Space ? QChar(u' ') : c;
    }
    out = out.trimmed();
    // Counted in whole code points, so a character stored as a surrogate pair counts once and only
    // a lone surrogate is refused below.
    const QList<uint> codes = out.toUcs4();
    if (codes.size() > LongestLabel) {
        *why = QStringLiteral("The %1 is longer than %2 characters.").arg(what).arg(LongestLabel);
        return false;
    }
    for (uint code : codes) {
        switch (QChar::category(char32_t(code))) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            *why = QStringLiteral("The %1 holds a character that cannot be on a label (U+%2).")
                       .arg(what, QString::number(code, 16).toUpper().rightJustified(4, QLatin1Char('0')));
            return false;
        default:
            break;
        }
    }
    *cleaned = out;
    return true;
}
