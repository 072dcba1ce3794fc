// A long job on the window's thread (an export, a copy, a print of thousands of records) done in
// slices: the windows answer between them, and a progress dialog with Cancel shows once the job
// has taken a moment.
#pragma once
#include <QElapsedTimer>
#include <QString>
#include <memory>

class QProgressDialog;
class QWidget;

class TSliceProgress {
public:
    TSliceProgress(QWidget* parent, const QString& what, int total);
    ~TSliceProgress();

    // The count done so far; false once Cancel was chosen.
    bool Step(int done);

private:
    std::unique_ptr<QProgressDialog> dialog;
    QElapsedTimer sinceEvents;
};
