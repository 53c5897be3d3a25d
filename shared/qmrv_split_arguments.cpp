// The quoted-argument splitter.
#include "shared/qmrv_split_arguments.h"

QStringList splitQuotedArguments(const QString &text)
{
    QStringList arguments;
    // Empty pieces are kept while the mode alternates, so that an empty pair
    // of quotes still counts as an opening and a closing quote.
    const QStringList pieces = text.split(QLatin1Char('"'), Qt::KeepEmptyParts);
    for (int i = 0; i < pieces.size(); ++i) {
        const QString &piece = pieces.at(i);
        if (i % 2 == 1) {
            if (!piece.isEmpty())
                arguments.append(piece);
        } else {
            arguments.append(piece.split(QLatin1Char(' '), Qt::SkipEmptyParts));
        }
    }
    return arguments;
}
