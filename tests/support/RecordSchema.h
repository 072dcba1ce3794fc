// The JSON lines schema 1 that tavro-flash and the window write: every event's members and types.
#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// Every line is one object of the schema, with that port (null when port is a null QString, any
// when it is AnyPort); returns the objects, or fails the running test.
extern const QString AnyPort;
QList<QJsonObject> CheckedEvents(const QByteArray& text, const QString& port);
// The objects of one event.
QList<QJsonObject> OfKind(const QList<QJsonObject>& events, const char* event);
