/*
 * Walks bytes one UTF-8 sequence at a time. SequenceLength gives the step, or 0 where no valid
 * sequence starts; RadioText then escapes that byte, while FirstNonUtf8 returns its position.
 * Valid sequences are copied by RadioText unless they are a backslash or, for a terminal, a
 * control character.
 */
#include "core/record/RadioText.h"

namespace {
const char Hex[] = "0123456789ABCDEF";

void AppendEscaped(std::string& out, unsigned char b)
{
    out += "\\x";
    // High half first and always two digits, so 0x0A gives \x0A and a reader knows where the
    // escape ends.
    out += Hex[b >> 4];
    out += Hex[b & 0x0F];
}

// The length of the valid UTF-8 sequence at s[i], or 0 when there is none.
std::size_t SequenceLength(std::string_view s, std::size_t i)
{
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = at(i);
    std::size_t n;
    unsigned min;
    unsigned cp;
    if (b < 0x80)
        return 1;
    // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only begin overlong forms, so
    // none of them may lead.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2, min = 0x80, cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, min = 0x800, cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, min = 0x10000, cp = b & 0x07u;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read; a sequence cut off by the end of the text
    // counts as invalid.
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
        // 0xE9.
        cp = (cp << 6) | (at(i + k) & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not valid UTF-8.
    if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return n;
}
} // namespace

std::string RadioText(const std::string& bytes, TTextTarget target)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        const std::size_t n = SequenceLength(bytes, i);
        if (n == 0) {
            AppendEscaped(out, b);
            // Steps over one byte only, so a valid character behind a broken lead survives: C3 41
            // becomes \xC3A.
            ++i;
            continue;
        }
        if (b == '\\') {
            out += "\\\\";
        } else if (target == TTextTarget::Terminal && (b < 0x20 || b == 0x7F)) {
            AppendEscaped(out, b);
        } else if (target == TTextTarget::Terminal && n == 2 && b == 0xC2 &&
                   static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
            // C1 controls (U+0080 to U+009F) steer terminals as much as ESC does.
            AppendEscaped(out, b);
            // Both bytes are written, as the text is escaped by byte and not by code point: C2 9B
            // becomes \xC2\x9B.
            AppendEscaped(out, static_cast<unsigned char>(bytes[i + 1]));
        } else {
            out.append(bytes, i, n);
        }
        i += n;
    }
    return out;
}

size_t FirstNonUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = SequenceLength(bytes, i);
        if (n == 0)
            return i;
        i += n;
    }
    return std::string_view::npos;
}
