// One JSON object on one line, its members in the order they were added (so "event" comes first).
#pragma once
#include <cstdint>
#include <string>

class TJsonLine {
public:
    TJsonLine& Add(const char* key, const std::string& utf8); // a string, escaped as JSON needs
    TJsonLine& Add(const char* key, const char* utf8);
    TJsonLine& Add(const char* key, std::int64_t number);
    TJsonLine& Add(const char* key, int number) { return Add(key, static_cast<std::int64_t>(number)); }
    TJsonLine& Add(const char* key, double number, int decimals);
    TJsonLine& Add(const char* key, bool value);
    TJsonLine& AddNull(const char* key);
    // The string where it is known, else null.
    TJsonLine& AddKnown(const char* key, bool known, const std::string& utf8)
    {
        return known ? Add(key, utf8) : AddNull(key);
    }

    // The object with its closing brace, without a line end.
    std::string Text() const { return text + "}"; }

private:
    void Key(const char* key);
    std::string text = "{";
};

// s as a JSON string literal, quotes included; a zero byte and every control character escaped.
std::string JsonString(const std::string& utf8);

// Now, as every record's "time": UTC, ISO 8601 with milliseconds ("2026-12-15T16:11:03.631Z").
std::string JsonTimeNow();
