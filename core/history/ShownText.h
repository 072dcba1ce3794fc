// One rule for any text of a record that a person reads, on screen or on paper: the table, its
// tooltips, Copy and the printed sheet. Texts come from other programs and people, so none may
// steer how it is shown: control and bidirectional characters are made visible ("[U+202E]"),
// never applied; every kind of space is a plain one; a long text is cut with an ellipsis.
#pragma once
#include <QString>

// Texts longer than this are cut short where they are shown.
constexpr int LongestShownText = 200;

// The text as it is shown; `longest` < 0 cuts nothing.
QString ShownText(const QString& text, int longest = LongestShownText);

// A text cut to at most `length` characters, with an ellipsis where it was cut.
QString Elided(const QString& text, int length);

// Whether the character is shown as "[U+XXXX]" instead of being applied.
bool ShownAsCode(char32_t c);
