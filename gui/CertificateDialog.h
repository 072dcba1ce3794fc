// The technician's certificate, asked for once and kept for that name: printed in the block of the
// maintenance record that the technician signs.
#pragma once
#include <QDialog>

class QLineEdit;

class TCertificateDialog : public QDialog {
public:
    TCertificateDialog(const QString& technician, QWidget* parent);

    QLineEdit* numberEdit;
    QLineEdit* kindEdit;

    void accept() override;

private:
    QString technician;
};
