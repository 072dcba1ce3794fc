// Text that came from the radio or from a container, made safe to print and exact to keep: valid
// UTF-8 stays as it is, every byte that is not valid UTF-8 becomes \xHH, and a backslash becomes \\,
// so that the record can always be read back to the bytes that were said.
#pragma once
#include <string>
#include <string_view>

enum class TTextTarget {
    Record,   // a JSON string: control characters stay (JSON escapes them), a zero byte included
    Terminal, // a line of text: control characters (ESC, BEL, a zero byte, ...) become \xHH too
};

std::string RadioText(const std::string& bytes, TTextTarget target);

// Where the bytes stop being valid UTF-8; std::string_view::npos when all of them are.
size_t FirstNonUtf8(std::string_view bytes);
