// Lines from standard input, one at a time when asked for, read on a thread of their own so that
// the run goes on (signals, the port's watch) while the operator scans a label. Works the same on a
// terminal and a pipe, and on Windows, where standard input cannot be waited on with the rest.
#pragma once
#include <QObject>
#include <QString>
#include <memory>

class TLineInput : public QObject {
    Q_OBJECT
public:
    explicit TLineInput(QObject* parent = nullptr);
    // A read under way is left to the thread, which hands nothing over afterwards.
    ~TLineInput() override;

    // Reads the next line; LineRead follows once it is there (or the input has ended).
    void Request();

signals:
    // The line without its line end; atEnd when the input ended before a line (text is then empty);
    // valid is false when the line is not UTF-8 (text then holds replacement characters).
    void LineRead(const QString& text, bool atEnd, bool valid);

private:
    struct TShared;
    std::shared_ptr<TShared> shared;
};
