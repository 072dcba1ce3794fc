// The window's records appended on a thread of their own, in the order they were made: a record
// file whose lock another bench holds, or a slow share, costs that record up to the lock's wait,
// never the window's answering. What was queued is written before the appender goes.
#pragma once
#include <QObject>
#include <QString>
#include <memory>
#include <string>

class TRecordAppender : public QObject {
    Q_OBJECT
public:
    explicit TRecordAppender(QObject* parent = nullptr);
    // Writes what is still queued, then ends the thread: no record is lost when the program ends.
    ~TRecordAppender() override;

    // Queues one line for the file at the path (its folder is made when missing).
    void Append(const QString& path, const std::string& line);
    // Lines queued and not yet written (or failed).
    int Pending() const;

signals:
    // One for each line, in order, on the thread that queued it.
    void Appended(bool written, const QString& why);

private:
    struct TShared;
    std::shared_ptr<TShared> shared;
};
