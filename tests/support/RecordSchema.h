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

// A result line as the programs write it (no line end): a written update by tavro-flash, whose
// members named in `members` (raw JSON) take the place of the usual ones.
QByteArray ResultLine(const QByteArray& members, const QByteArray& time = "2026-12-01T08:01:30.000Z");
