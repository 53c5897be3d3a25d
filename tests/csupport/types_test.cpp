// Type descriptors, the string hash and the failure flag.
#include "csupport/base64.h"
#include "csupport/cs_types.h"
#include "csupport/dlist.h"
#include "csupport/htab.h"
#include "csupport/prop_map.h"
#include "csupport/safe_string.h"
#include "csupport/tokenizer.h"

#include "alloc_sweep.h"

#include <cstring>
#include <functional>
#include <string>

namespace {

// Each byte is shifted left by its index before it is added, so "ab" gives 97 + 196 = 293 and the
// order of the letters matters. Bytes count as unsigned here, while safe_string_hash takes them as
// signed.
TEST(TextHash, ShiftsEachByteByItsIndex)
{
    EXPECT_EQ(text_hash(""), 0u);
    EXPECT_EQ(text_hash("ab"), 97u + (98u << 1));
    EXPECT_EQ(text_hash("\xff"), 255u);
    // Index 32 shifts by 0 again; the sum wraps at 32 bits.
    std::string longText(33, 'a');
    uint32_t expected = 0;
    for (uint32_t i = 0; i < 33; ++i)
        expected += 97u << (i % 32);
    // Letters 0 and 32 both add a plain 97, so this text catches a shift that does not start over
    // after 31.
    EXPECT_EQ(text_hash(longText.c_str()), expected);
}

// These types keep the value in the pointer-sized word itself and not in memory behind it. Signed
// types are ordered as unsigned too: 0x8000 is -32768 as a 16-bit number but sorts above 0x7FFF.
TEST(PlainDescriptors, CompareAsUnsigned32Bit)
{
    struct Row
    {
        const type_desc *type;
        uintptr_t a, b;
        int expected;
    };
    const Row rows[] = {
        { cint32_type(), uintptr_t(uint32_t(-1)), 1, 1 }, // -1 sorts after 1
        { cint32_type(), 1, 1, 0 },
        { cint32_type(), 1, 2, -1 },
        { cuint32_type(), 0xFFFFFFFFu, 0, 1 },
        { cint16_type(), 0x8000, 0x7FFF, 1 },
        { cbyte_type(), 3, 200, -1 },
        { cchar_type(), 'b', 'a', 1 },
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.type->compare(CS_WORD(r.a), CS_WORD(r.b)), r.expected) << r.type->name;
}

TEST(PlainDescriptors, TextForms)
{
    struct Row
    {
        const type_desc *type;
        uintptr_t value;
        const char *text;
    };
    // The word is cut to the width of the type before printing: 0x1FFFF leaves 0xFFFF, which is -1
    // signed and 65535 unsigned, and 0x1FF leaves 255.
    const Row rows[] = {
        { cint32_type(), uint32_t(-42), "-42" },
        { cuint32_type(), 4000000000u, "4000000000" },
        { cint16_type(), 0x1FFFF, "-1" },
        { cuint16_type(), 0x1FFFF, "65535" },
        { cbyte_type(), 0x1FF, "255" },
        { cchar_type(), 65, "A" },
    };
    for (const Row &r : rows) {
        char buffer[16];
        // Filling the buffer first makes sure that the zero in its last byte was written by the
        // call.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_STREQ(r.type->to_string(CS_WORD(r.value), buffer, sizeof buffer), r.text) << r.type->name;
        EXPECT_EQ(buffer[sizeof buffer - 1], '\0') << "the whole buffer is cleared";
        char *made = r.type->to_string(CS_WORD(r.value), nullptr, 0);
        EXPECT_STREQ(made, r.text);
        sfl_free(made);
        // The hash takes the low 32 bits without cutting them to the type: for cint16, 0x1FFFF
        // hashes to 131071 although it prints as -1.
        EXPECT_EQ(r.type->hash(CS_WORD(r.value)), uint32_t(r.value));
        // A copy is the same word, so there is nothing to allocate or free.
        EXPECT_EQ(r.type->copy(CS_WORD(r.value)), CS_WORD(r.value));
    }
    char small[3];
    // Three bytes hold two digits and the terminator, so a number that is too long is cut without
    // notice.
    EXPECT_STREQ(cint32_type()->to_string(CS_WORD(12345), small, sizeof small), "12");
}

TEST(CStringDescriptor, OwnsComparesAndPrints)
{
    const type_desc *t = cstring_type();
    EXPECT_EQ(t->compare("abc", "abd"), -1);
    EXPECT_EQ(t->compare("b", "a"), 1);
    EXPECT_EQ(t->compare("\xe4", "a"), 1) << "bytes compare unsigned";
    EXPECT_EQ(t->hash("ab"), text_hash("ab"));
    // Unlike the plain types, this copy has memory of its own and must be given back through
    // destroy.
    char *copy = static_cast<char *>(t->copy("text"));
    EXPECT_STREQ(copy, "text");
    t->destroy(copy);
    char buffer[4];
    // Null prints as an empty text.
    EXPECT_STREQ(t->to_string(nullptr, buffer, sizeof buffer), "");
    EXPECT_STREQ(t->to_string("long text", buffer, sizeof buffer), "lon");
}

// Unequal values give 1 in both directions, so these descriptors can find a value but cannot sort.
TEST(EqualityDescriptors, TellOnlyEqualFromUnequal)
{
    for (const type_desc *t : { s_date_type(), s_time_type() }) {
        EXPECT_EQ(t->compare(CS_WORD(5), CS_WORD(5)), 0);
        EXPECT_EQ(t->compare(CS_WORD(5), CS_WORD(9)), 1);
        EXPECT_EQ(t->compare(CS_WORD(9), CS_WORD(5)), 1);
    }
    // A descriptor may leave an operation out, so code that takes any descriptor must check for
    // null before calling compare.
    EXPECT_EQ(cstruct_type()->compare, nullptr);
    EXPECT_NE(cstruct_type()->destroy, nullptr);
}

TEST(SafeStringDescriptor, DelegatesToTheStringOperations)
{
    const type_desc *t = safe_string_type();
    EXPECT_STREQ(t->name, "safe_string");
    safe_string *a = safe_string_new(4, 4);
    safe_string_append(a, "text");
    // The copy is a separate string, which is why both are destroyed at the end.
    safe_string *b = static_cast<safe_string *>(t->copy(a));
    EXPECT_EQ(t->compare(a, b), 0);
    EXPECT_EQ(t->hash(a), safe_string_hash(b));
    char buffer[3];
    EXPECT_STREQ(t->to_string(a, buffer, sizeof buffer), "te");
    char *made = t->to_string(a, nullptr, 0);
    EXPECT_STREQ(made, "text");
    sfl_free(made);
    t->destroy(a);
    t->destroy(b);
}

TEST(LastCallFailed, FollowsTheLatestAllocation)
{
    {
        // The inner block ends the guard's life, so that it cannot affect the creation further
        // down.
        cstest::FailNextAllocation fail;
        EXPECT_EQ(safe_string_new(8, 8), nullptr);
    }
    // The flag keeps the failure until a later creation succeeds and sets it back to 0.
    EXPECT_EQ(last_call_failed, 1);
    safe_string *s = safe_string_new(8, 8);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(last_call_failed, 0);
    safe_string_free(s);
}

// Every creating operation returns none for every failed allocation on its
// way, frees what it had made, and leaves the flag at 1.
TEST(LastCallFailed, EveryCreatorFailsCleanly)
{
    // The buffer and the text are declared outside the lambdas, which capture them by reference,
    // so they outlive each object built on them.
    char fixedBuffer[8];
    char text[] = "a,b";
    // Each entry frees its result without checking it, so after a failed creation the matching
    // free function is called with null and has to accept that.
    const std::pair<const char *, std::function<bool()>> creators[] = {
        { "safe_string_new",
            [] {
                safe_string *s = safe_string_new(4, 4);
                safe_string_free(s);
                return s != nullptr;
            } },
        { "safe_string_new_fixed",
            [&] {
                safe_string *s = safe_string_new_fixed(fixedBuffer, 8);
                safe_string_free(s);
                return s != nullptr;
            } },
        { "dlist_new",
            [] {
                dlist *l = dlist_new(cint32_type());
                dlist_free(l);
                return l != nullptr;
            } },
        { "htab_new",
            [] {
                htab *t = htab_new(7, cstring_type());
                htab_free(t);
                return t != nullptr;
            } },
        { "ihtab_new",
            [] {
                ihtab *t = ihtab_new(7, cstring_type());
                ihtab_free(t);
                return t != nullptr;
            } },
        { "prop_new",
            [] {
                prop_map *m = prop_new();
                prop_free(m);
                return m != nullptr;
            } },
        { "kv_new",
            [] {
                kv *e = kv_new("k", "v");
                kv_free(e);
                return e != nullptr;
            } },
        { "kvc_new",
            [] {
                kvc *e = kvc_new("k", "v");
                kvc_free(e);
                return e != nullptr;
            } },
        { "kvg_new",
            [] {
                kvg *e = kvg_new("k", nullptr, nullptr);
                kvg_free(e);
                return e != nullptr;
            } },
        { "tokenizer_new",
            [&] {
                tokenizer *t = tokenizer_new(text, ",");
                tokenizer_free(t);
                return t != nullptr;
            } },
        { "s_blob_new",
            [] {
                s_blob *b = s_blob_new();
                s_blob_free(b);
                return b != nullptr;
            } },
    };
    for (const auto &c : creators) {
        cstest::sweepAllocations(c.first, [&] {
            const bool ok = c.second();
            if (!ok) {
                // By now the creator has also called its free function, so this shows too that
                // freeing null leaves the flag at 1.
                EXPECT_EQ(last_call_failed, 1) << c.first;
            }
            return ok;
        });
    }
}

} // namespace
