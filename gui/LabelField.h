// A field of the record's labels as the record takes it: cleaned, or refused with a message and the
// focus on the field, its text selected to be typed over.
#pragma once
#include <QString>

class QLineEdit;

// `what` names the field in the message ("serial number").
bool TakeLabelField(QLineEdit* field, const QString& what, QString* cleaned);
