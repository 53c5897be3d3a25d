// Fuzz target of the language module reader: any bytes as a module. Checks:
// no crash; a module that loads holds every required text and every
// tool-bar glyph; one that does not load leaves nothing behind.
#include "zqflash/core/language_module.h"

#include <cstdint>
#include <cstdlib>

using namespace zq::flash;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    LanguageModule module;
    const bool loaded
        = module.loadData(QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)), QString());
    for (int number : requiredTextNumbers())
        if (module.text(number).isNull() == loaded)
            std::abort();
    for (int command : toolBarCommands())
        if (module.glyph(command).isEmpty() == loaded)
            std::abort();
    if (!loaded && module.errorString().isEmpty())
        std::abort();
    return 0;
}
