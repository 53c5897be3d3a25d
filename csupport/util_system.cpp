// What the C support library knows of the system: temporary files, the
// version text and the user's language.
#include "csupport/util_system.h"
#include "csupport/sfl/sfl_file.h"

#include <cctype>
#include <cstring>

namespace {

// Primary Windows language numbers of the POSIX language codes we name.
struct LanguageRow
{
    const char *posix;
    const char *code;
};
const LanguageRow kLanguages[] = {
    { "da", "da" },
    { "el", "gr" },
    { "en", "en" },
    { "es", "es" },
    { "fr", "fr" },
    { "hu", "hu" },
    { "it", "it" },
    { "nl", "nl" },
    { "no", "no" },
    { "nb", "no" },
    { "nn", "no" },
    { "pt", "pt" },
    { "sv", "se" },
};

char g_version[30] = "Windows";

} // namespace

extern "C" {

FILE *util_temp_file(char **path)
{
    const char *folder = sfl_env_value("TEMP");
    if (!folder)
        folder = sfl_env_value("TMP");
    if (!folder)
        folder = ".";
    return sfl_temp_create(folder, "tmp", path);
}

const char *util_windows_version(int detailed)
{
    // There is no Windows version to read here; the text stays as it was.
    (void)detailed;
    return g_version;
}

const char *util_ui_language(void)
{
    const char *locale = sfl_env_value("LC_ALL");
    if (!locale)
        locale = sfl_env_value("LC_MESSAGES");
    if (!locale)
        locale = sfl_env_value("LANG");
    if (locale) {
        for (const LanguageRow &row : kLanguages) {
            const size_t n = std::strlen(row.posix);
            if (std::strncmp(locale, row.posix, n) == 0 && !std::isalpha(static_cast<unsigned char>(locale[n])))
                return row.code;
        }
    }
    return "de";
}

} // extern "C"
