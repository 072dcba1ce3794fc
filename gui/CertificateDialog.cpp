/*
 * Edits the certificate number and kind kept for one technician. The constructor fills both fields
 * from what is stored under the name, and accept takes them back through TakeLabelField and saves
 * them under the same name. Saving happens only after both fields are taken, so Cancel or a
 * refused field leaves the stored certificate as it was.
 */
#include "gui/CertificateDialog.h"
#include "core/record/RecordLabels.h"
#include "core/settings/TechnicianCertificates.h"
#include "gui/LabelField.h"
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TCertificateDialog::TCertificateDialog(const QString& technician, QWidget* parent) : QDialog(parent), technician(technician)
{
    setWindowTitle(QStringLiteral("Technician's certificate"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("The certificate of %1, printed in the block of the maintenance record that the "
                                            "technician signs. It is kept for this name.")
                                 .arg(technician),
                             this);
    intro->setTextFormat(Qt::PlainText); // a name is shown as typed, never as markup
    intro->setWordWrap(true);
    layout->addWidget(intro);
    // Made without a parent: addLayout below gives it to the outer layout, which then owns it.
    auto* form = new QFormLayout;
    const TTechnicianCertificate kept = TechnicianCertificate(technician);
    numberEdit = new QLineEdit(kept.Number, this);
    kindEdit = new QLineEdit(kept.Kind, this);
    kindEdit->setPlaceholderText(QStringLiteral("for example A&P, or Part-66 B2"));
    for (QLineEdit* field : {numberEdit, kindEdit})
        field->setMaxLength(4 * LongestLabel); // longer than any label, so that what is too long is said
    form->addRow(QStringLiteral("Certificate &number"), numberEdit);
    form->addRow(QStringLiteral("Certificate &kind"), kindEdit);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so the base class's member pointer still reaches the override below.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(360, sizeHint().height());
}

void TCertificateDialog::accept()
{
    TTechnicianCertificate certificate;
    const struct {
        QLineEdit* field;
        const char* what;
        QString* into;
    } fields[] = {{numberEdit, "certificate number", &certificate.Number}, {kindEdit, "certificate kind", &certificate.Kind}};
    // The first refused field ends the attempt: the base class's accept is not reached, so the
    // dialog stays open and nothing is saved, even if the number was already taken.
    for (const auto& f : fields)
        if (!TakeLabelField(f.field, QString::fromLatin1(f.what), f.into))
            return;
    SaveTechnicianCertificate(technician, certificate);
    QDialog::accept();
}
