// Fuzzes the reply codec: any bytes as one line. Parsing must stay inside
// the line; whatever parses must survive being written and parsed again.
#include "callfetch/param_message.h"
#include "csupport/prop_map.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    param_message *m = param_message_new();
    if (!m)
        return 0;
    if (param_message_parse(m, reinterpret_cast<const char *>(data), uint32_t(size))) {
        // Rewrite every attribute in the binary form and read it back.
        safe_string *line = safe_string_new(64, 64);
        safe_string_append(line, "ok ");
        htab_iter *it = htab_iter_new(m->attributes);
        int count = 0;
        while (const kv *e = static_cast<const kv *>(htab_iter_next(it))) {
            if (!*e->key || std::strchr(e->key, '|') || std::strchr(e->key, '='))
                continue;
            param_append_binary(line, e->key, safe_string_data(e->value), e->value->length);
            ++count;
        }
        htab_iter_free(it);
        param_message *again = param_message_new();
        if (!param_message_parse(again, safe_string_data(line), line->length))
            std::abort();
        if (htab_count(again->attributes) != count)
            std::abort();
        param_message_free(again);
        safe_string_free(line);
    }
    param_message_free(m);
    return 0;
}
