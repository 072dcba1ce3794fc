/*
 * Puts the cleaned text back into the field when CleanLabel accepts it; a refused text stays as it
 * was typed.
 */
#include "gui/LabelField.h"
#include "core/record/RecordLabels.h"
#include "gui/TavroApplication.h"
#include <QLineEdit>

bool TakeLabelField(QLineEdit* field, const QString& what, QString* cleaned)
{
    QString why;
    if (!CleanLabel(field->text(), what, cleaned, &why)) {
        ShowMessage(why);
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
        return false;
    }
    field->setText(*cleaned);
    return true;
}
