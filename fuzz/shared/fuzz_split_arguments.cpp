// Fuzz target of the argument splitter: no crash on any text, never an empty
// argument, no quote inside one, and the unquoted words hold no blank.
#include "fuzz/fuzz_check.h"
#include "shared/qmrv_split_arguments.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const QStringList arguments = splitQuotedArguments(text);
    int characters = 0;
    for (const QString &argument : arguments) {
        CHECK(!argument.isEmpty());
        CHECK(!argument.contains(QLatin1Char('"')));
        characters += argument.size();
    }
    CHECK(characters <= text.size());
    // Without quotes it is a plain split at blanks.
    if (!text.contains(QLatin1Char('"')))
        CHECK(arguments == text.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    return 0;
}
