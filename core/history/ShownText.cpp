/*
 * Makes a text harmless to display: each character is decoded, classified and replaced where
 * needed, and only the finished result is cut to length.
 */
#include "core/history/ShownText.h"

bool ShownAsCode(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Format:        // bidirectional controls, zero-width characters
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Surrogate:     // a lone half of a pair
        return true;
    default:
        return false;
    }
}

QString Elided(const QString& text, int length)
{
    return text.size() <= length ? text : text.left(length - 1) + QChar(0x2026);
}

QString ShownText(const QString& text, int longest)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // A pair is joined first so that the whole character is classified; a lone half passes
        // through and comes out as a code, such as "[U+D800]".
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            ++i;
        }
        if (c != u' ' && QChar::category(c) == QChar::Separator_Space)
            out += u' ';
        else if (ShownAsCode(c))
            out += QStringLiteral("[U+%1]").arg(QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
        else
            out += QString::fromUcs4(&c, 1);
    }
    // The cut counts the replacements too: one U+202E takes eight of the `longest` places.
    return longest < 0 ? out : Elided(out, longest);
}
