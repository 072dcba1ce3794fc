/*
 * Builds a JSON object as text: each Add lets Key place the comma and the escaped name, then
 * appends the value, and Text closes a copy, so members can still be added afterwards. Names are
 * not checked for duplicates.
 */
#include "core/record/JsonLine.h"
#include <QDateTime>
#include <cstdio>

std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    for (const char c : s) {
        // Where char is signed, the byte 0xC3 would compare as -61, below 0x20, and be escaped
        // instead of copied.
        const unsigned char b = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (b < 0x20 || b == 0x7F) {
                char u[8];
                std::snprintf(u, sizeof u, "\\u%04x", b);
                out += u;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

void TJsonLine::Key(const char* key)
{
    // A lone "{" has size 1 and gets no comma; {"a":1 has size 6 and gets one before the next
    // name.
    if (text.size() > 1)
        text += ',';
    text += JsonString(key);
    text += ':';
}

TJsonLine& TJsonLine::Add(const char* key, const std::string& utf8)
{
    Key(key);
    text += JsonString(utf8);
    return *this;
}

// Without this overload a string literal would go to the bool one, as pointer to bool is a
// built-in conversion and wins over std::string.
TJsonLine& TJsonLine::Add(const char* key, const char* utf8)
{
    return Add(key, std::string(utf8));
}

TJsonLine& TJsonLine::Add(const char* key, std::int64_t number)
{
    Key(key);
    text += std::to_string(number);
    return *this;
}

TJsonLine& TJsonLine::Add(const char* key, double number, int decimals)
{
    Key(key);
    char buffer[64];
    // 1.5 with 2 decimals gives 1.50. The number must be finite: JSON has no form for nan or inf.
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, number);
    text += buffer;
    return *this;
}

TJsonLine& TJsonLine::Add(const char* key, bool value)
{
    Key(key);
    text += value ? "true" : "false";
    return *this;
}

TJsonLine& TJsonLine::AddNull(const char* key)
{
    Key(key);
    text += "null";
    return *this;
}

std::string JsonTimeNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}
