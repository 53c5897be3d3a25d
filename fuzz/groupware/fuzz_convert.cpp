// The converter's text rewrites: Latin-1 to UTF-8 without length limit,
// and the HTML form of a note body (escaped, headings closed, never longer
// than its worst case).
#include "groupware/db_convert.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The old values are C texts: they end at their first NUL.
    const char *bytes = reinterpret_cast<const char *>(data);
    const void *nul = size > 0 ? std::memchr(bytes, 0, size) : nullptr;
    const std::string text
        = size == 0 ? std::string() : std::string(bytes, nul ? static_cast<const char *>(nul) - bytes : size);
    const char *utf8 = convert_latin1(text.c_str());
    if (utf8 == nullptr)
        std::abort();
    size_t high = 0;
    for (char c : text)
        high += static_cast<unsigned char>(c) >= 0x80;
    if (std::strlen(utf8) != text.size() + high)
        std::abort();
    const std::string copy(utf8);
    safe_string *html = safe_string_new(1024, 512);
    if (html == nullptr || !convert_note_html(copy.c_str(), html))
        std::abort();
    const std::string out(safe_string_text(html), html->length);
    // No markup of the body survives: every '<' opens one of the rewrite's own tags.
    for (size_t at = out.find('<'); at != std::string::npos; at = out.find('<', at + 1)) {
        static const char *const tags[]
            = { "<html>", "<body>", "</body>", "</html>", "<br/>", "<p ", "</p>", "<hr/>", "<p>", "<b>", "</b>" };
        bool known = false;
        for (const char *tag : tags)
            known = known || out.compare(at, std::strlen(tag), tag) == 0;
        if (!known)
            std::abort();
    }
    if (out.rfind("<html><body>", 0) != 0 || out.size() < 26 || out.compare(out.size() - 14, 14, "</body></html>") != 0)
        std::abort();
    safe_string_free(html);
    return 0;
}
