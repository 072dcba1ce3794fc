// Which radio and who: the radio's serial number, the work order and the technician, as a person
// types them or a barcode scanner (a keyboard that types the label, then Enter) fills them in.
#pragma once
#include <QString>
#include <string>

struct TRecordLabels {
    std::string Serial; // UTF-8; empty when not given
    std::string WorkOrder;
    std::string Technician;
    // The technician's own certificate (its number, and its kind: "A&P", "Part-66 B2", ...), kept per
    // user like the name, for the printed record's block that the technician signs.
    std::string Certificate;
    std::string CertificateKind;
};

// The longest label a record takes.
constexpr int LongestLabel = 64;

// A label as it goes into the record: trimmed, the tabs and line ends that scanners send dropped,
// every kind of space (a no-break space, ...) a plain one.
// False, with *why a sentence for the person ("The serial number is longer than 64 characters."),
// when it is too long or holds a character that cannot be on a label (a control character, an
// invisible format character, a private or unassigned code).
bool CleanLabel(const QString& text, const QString& what, QString* cleaned, QString* why);
