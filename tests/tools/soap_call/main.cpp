// soap_call URL METHOD [NAME=TYPE:VALUE ...]: one SOAP call with the suite's
// client, the return data or the fault printed on standard output.
// TYPE: s text, i int, d double, b bool (true/false), x bytes in hex,
// dt date-time (ISO 8601), date (yyyy-MM-dd). Exit code 0 on a result,
// 1 on a fault, 2 on a bad command line.
#include "shared/qmrv_soap_client.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

namespace {

QString show(const QmrvSoapValue &value)
{
    // Structs and arrays recurse through their members, so nested data comes out on one line, as
    // in {a: 1, b: [x, y]}. Strings are printed bare, without quotes or escapes.
    switch (value.kind()) {
    case QmrvSoapValue::StringKind:
        return value.toString();
    case QmrvSoapValue::IntKind:
        return QString::number(value.toInt());
    case QmrvSoapValue::BoolKind:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QmrvSoapValue::DoubleKind:
        // 17 significant digits are enough to read the same double back; 0.1 therefore prints as
        // 0.10000000000000001.
        return QString::number(value.toDouble(), 'g', 17);
    case QmrvSoapValue::BytesKind:
        return QString::fromLatin1(value.toBytes().toHex());
    case QmrvSoapValue::StructKind:
    case QmrvSoapValue::ArrayKind: {
        QStringList items;
        const bool isStruct = value.kind() == QmrvSoapValue::StructKind;
        for (const QmrvSoapValue &member : value.members())
            items << (isStruct ? member.name() + QStringLiteral(": ") : QString()) + show(member);
        return (isStruct ? QStringLiteral("{") : QStringLiteral("[")) + items.join(QStringLiteral(", "))
            + (isStruct ? QStringLiteral("}") : QStringLiteral("]"));
    }
    default:
        return QStringLiteral("(none)");
    }
}

// Fills one parameter from "NAME=TYPE:VALUE"; false when it cannot be read.
bool fill(QmrvSoapClient &client, const QString &argument)
{
    const int equals = argument.indexOf(QLatin1Char('='));
    // The colon is looked for after the first '=', and the value is all that follows it, so it may
    // contain both signs: "when=dt:2024-01-02T10:00:00" splits into when, dt and
    // 2024-01-02T10:00:00. An empty name or a missing sign is refused below.
    const int colon = argument.indexOf(QLatin1Char(':'), equals + 1);
    if (equals <= 0 || colon < 0)
        return false;
    const QString name = argument.left(equals);
    const QString type = argument.mid(equals + 1, colon - equals - 1);
    const QString text = argument.mid(colon + 1);
    bool ok = true;
    QmrvSoapValue value = client.param(name);
    if (type == QLatin1String("s")) {
        value = text;
    } else if (type == QLatin1String("i")) {
        // toInt clears ok for text that is no number and for one beyond 32 bits, such as
        // 2147483648.
        const int number = text.toInt(&ok);
        value = number;
    } else if (type == QLatin1String("d")) {
        const double number = text.toDouble(&ok);
        value = number;
    } else if (type == QLatin1String("b")) {
        // Just the two lower-case words count; "TRUE" or "1" is refused instead of being sent as
        // false.
        ok = text == QLatin1String("true") || text == QLatin1String("false");
        value = text == QLatin1String("true");
    } else if (type == QLatin1String("x")) {
        const QByteArray hex = text.toLatin1();
        // fromHex skips characters that are not hex digits, so converting back and comparing finds
        // them: "zz" decodes to nothing, which differs from "zz". Upper-case digits pass because
        // the input is lowered first, and an empty text gives zero bytes.
        ok = hex.size() % 2 == 0 && QByteArray::fromHex(hex).toHex() == hex.toLower();
        value = QByteArray::fromHex(hex);
    } else if (type == QLatin1String("dt")) {
        const QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
        ok = moment.isValid();
        value = moment;
    } else if (type == QLatin1String("date")) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        // A date that does not exist, such as 2023-02-30, parses to an invalid QDate and is
        // refused.
        ok = day.isValid();
        value = day;
    } else {
        ok = false;
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        err << "usage: soap_call URL METHOD [NAME=TYPE:VALUE ...]\n"
               "TYPE: s text, i int, d double, b bool, x hex bytes, dt date-time, date\n";
        return 2;
    }
    const QUrl url(args.at(0));
    // QUrl accepts relative references, so "host/path" is valid in its eyes; the scheme test turns
    // it away.
    if (!url.isValid() || url.scheme().isEmpty()) {
        err << "soap_call: not a URL: " << args.at(0) << '\n';
        return 2;
    }
    QmrvSoapClient client(url, args.at(1));
    for (const QString &argument : args.mid(2)) {
        // Parameters are filled in command-line order, and the first unreadable one ends the
        // program before a call is made.
        if (!fill(client, argument)) {
            err << "soap_call: cannot read the parameter " << argument << '\n';
            return 2;
        }
    }
    if (client.executeSync()) {
        out << show(client.returnData()) << '\n';
        return 0;
    }
    out << "fault " << client.errorCategory() << ": " << client.errorText();
    if (!client.faultCodeText().isEmpty())
        out << " (" << client.faultCodeText() << ')';
    out << '\n';
    return 1;
}
