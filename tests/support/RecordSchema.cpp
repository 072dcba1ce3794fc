/*
 * Checks JSON lines output against a table of events and builds sample result lines for tests.
 * CheckedEvents takes the text line by line, parses each line and compares its members with the
 * entry that Schema holds for its event; the first mismatch fails the running test and gives an
 * empty list. OfKind then picks the objects of one event from what came back. ResultLine works the
 * other way round and writes a line from usual values, of which a test replaces those it cares
 * about.
 */
#include "tests/support/RecordSchema.h"
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QTest>

namespace {
// The JSON lines schema, version 1: the members each event must carry beyond event, time and port,
// with their JSON types. A member that may be null says so.
struct TSchemaMember {
    const char* name;
    QJsonValue::Type type;
    // Null is allowed, but the member must still be there.
    bool nullable;
};
// Built at the first call and shared from then on. Whole numbers are listed as Double too, since
// QJsonValue has one type for all numbers.
const QMap<QString, QList<TSchemaMember>>& Schema()
{
    using T = QJsonValue::Type;
    static const QMap<QString, QList<TSchemaMember>> schema{
        {"carried", {{"version", T::String, false}, {"application", T::String, false}, {"size", T::Double, false},
                     {"blocks_total", T::Double, false}, {"sha256", T::String, false}}},
        {"line", {{"text", T::String, false}}},
        {"greeting", {{"radio", T::Double, false}}},
        {"identified", {{"radio", T::Double, false}, {"application", T::String, true}, {"version", T::String, true},
                        {"application_text", T::String, false}, {"version_text", T::String, false}}},
        {"progress", {{"blocks_written", T::Double, false}, {"blocks_total", T::Double, false}, {"percent", T::Double, false},
                      {"seconds_left", T::Double, false}}},
        {"result", {{"device", T::String, false}, {"source", T::String, false}, {"schema", T::Double, false},
                    {"radio", T::Double, false}, {"status", T::Double, false}, {"result", T::String, false}, {"reason", T::String, false}, {"blocks_written", T::Double, false},
                    {"blocks_total", T::Double, false}, {"seconds", T::Double, false}, {"carried", T::String, false},
                    {"carried_sha256", T::String, false}, {"application", T::String, true}, {"installed", T::String, true},
                    {"read_back", T::String, false}, {"after", T::String, true}, {"id", T::String, false}}},
        {"error", {{"text", T::String, false}}},
        {"firmware_refused", {{"expected_sha256", T::String, false}, {"sha256", T::String, false}, {"text", T::String, false}}},
        {"ask", {{"radio", T::Double, false}, {"what", T::String, false}, {"text", T::String, false}}},
        {"port_lost", {{"reason", T::String, false}}},
        {"port_reopened", {}},
        {"trace", {{"what", T::String, false}, {"bytes", T::Double, false}, {"head", T::String, false}}},
        {"port", {{"device", T::String, false}, {"present", T::Bool, false}, {"description", T::String, true},
                  {"manufacturer", T::String, true}, {"usb_id", T::String, true}, {"serial_number", T::String, true},
                  {"mapping", T::String, true}, {"map_to", T::String, true}}},
    };
    return schema;
}
} // namespace

const QString AnyPort = QStringLiteral("*");

// Empty lines are skipped, so the line end after the last record does no harm, and an empty text
// gives an empty list without failing the test.
QList<QJsonObject> CheckedEvents(const QByteArray& text, const QString& port)
{
    QList<QJsonObject> events;
    // UTC with exactly three decimals: 2026-12-01T08:01:30.000Z passes, 2026-12-01T08:01:30Z does
    // not.
    static const QRegularExpression utcMillis(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        // QVERIFY2 and QCOMPARE leave the function they stand in with a plain return, which a
        // function returning a list cannot have. The lambda returns nothing, so they end only the
        // lambda, and the failure is picked up after it.
        [&] {
            // Looked for in the raw text, because a QJsonObject sorts its members and no longer
            // shows which came first.
            QVERIFY2(line.startsWith("{\"event\":"), line.constData());
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), line.constData());
            const QJsonObject o = doc.object();
            const QString event = o.value(QStringLiteral("event")).toString();
            QVERIFY2(Schema().contains(event), line.constData());
            QVERIFY2(utcMillis.match(o.value(QStringLiteral("time")).toString()).hasMatch(), line.constData());
            // A null QString and an empty one differ here: only the null one asks for a JSON null.
            // The member must be present even then, as a missing one is undefined and not null.
            if (port.isNull())
                QVERIFY2(o.value(QStringLiteral("port")).isNull(), line.constData());
            else if (port == AnyPort)
                QVERIFY2(o.value(QStringLiteral("port")).isString(), line.constData());
            else
                QCOMPARE(o.value(QStringLiteral("port")).toString(), port);
            for (const TSchemaMember& m : Schema()[event]) {
                const QJsonValue v = o.value(QLatin1String(m.name));
                // A missing member has the type Undefined, which matches no type in the table and
                // is not null either, so this also finds members left out.
                QVERIFY2(v.type() == m.type || (m.nullable && v.isNull()), qPrintable(QStringLiteral("%1 in %2").arg(QLatin1String(m.name), QString::fromUtf8(line))));
            }
            // A result says which radio and who only where a person said so: strings, never empty.
            int optional = 0;
            if (event == QLatin1String("result")) {
                static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
                QVERIFY2(uuid.match(o.value(QStringLiteral("id")).toString()).hasMatch(), line.constData());
                static const QStringList readBacks{QStringLiteral("match"), QStringLiteral("differs"), QStringLiteral("no answer"), QStringLiteral("not checked")};
                QVERIFY2(readBacks.contains(o.value(QStringLiteral("read_back")).toString()), line.constData());
            }
            if (event == QLatin1String("result"))
                for (const char* name : {"serial", "work_order", "technician", "technician_certificate", "technician_certificate_kind"}) {
                    // These may be left out altogether; those present are counted for the size
                    // check below.
                    const QJsonValue v = o.value(QLatin1String(name));
                    if (v.isUndefined())
                        continue;
                    // Counted in code points, not UTF-16 units: 64 characters outside the basic
                    // plane are 128 units and still pass.
                    QVERIFY2(v.isString() && !v.toString().isEmpty() && v.toString().toUcs4().size() <= 64, line.constData());
                    ++optional;
                }
            // The 3 are event, time and port. A result has 17 members in the table, so 20 in all,
            // or 21 with a serial; a member the table does not know makes the count too high and
            // fails.
            QCOMPARE(o.size(), Schema()[event].size() + 3 + optional);
            events << o;
        }();
        // This is also true when the test had failed before the call, and then the first line that
        // is not empty ends the check.
        if (QTest::currentTestFailed())
            return {};
    }
    return events;
}

QList<QJsonObject> OfKind(const QList<QJsonObject>& events, const char* event)
{
    QList<QJsonObject> out;
    for (const QJsonObject& o : events)
        if (o.value(QStringLiteral("event")).toString() == QLatin1String(event))
            out << o;
    return out;
}

// The usual members do not include read_back, after and id, so a line that is to pass
// CheckedEvents needs them in members.
QByteArray ResultLine(const QByteArray& members, const QByteArray& time)
{
    const QList<QPair<QByteArray, QByteArray>> usual{
        {"time", '"' + time + '"'}, {"port", "\"COM3\""}, {"device", "\"/dev/ttyUSB0\""}, {"source", "\"tavro-flash\""},
        {"schema", "1"}, {"radio", "1"}, {"status", "0"}, {"result", "\"written\""}, {"reason", "\"\""},
        {"blocks_written", "80"}, {"blocks_total", "80"}, {"seconds", "86.4"}, {"carried", "\"2.10.4\""},
        {"carried_sha256", "\"ab\""}, {"application", "\"TAVRO\""}, {"installed", "\"1.00.0\""}};
    // Event goes first because CheckedEvents insists on that order.
    QByteArrayList out{"\"event\":\"result\""};
    // A usual member is dropped when its quoted name and colon occur in members: "status":3
    // replaces the usual status of 0. The closing quote keeps "carried" apart from
    // "carried_sha256"; a space before the colon would hide the name and leave the member in
    // twice.
    for (const auto& [key, value] : usual)
        if (!members.contains('"' + key + "\":"))
            out << '"' + key + "\":" + value;
    // An empty entry would put a comma before the closing brace, which is not JSON.
    if (!members.isEmpty())
        out << members;
    return '{' + out.join(',') + '}';
}
