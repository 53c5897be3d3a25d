// The fake CAPI library's own rules, driven with raw messages: what it puts
// on its breach list, its level-triggered wait that a release wakes, and the
// data it reads only when it confirms. The driver's tests rely on these.
#include "fake_capi_handle.h"
#include "platform/capi.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

using zq::platform::CapiLibrary;
using zq::test::FakeCapiHandle;

namespace {

using Bytes = std::vector<unsigned char>;

// Appends fields after the 8-byte CAPI header, each multi-byte value low byte first. The length in
// bytes 0 and 1 stays 0 until done() fills it in, so done() comes after the last field.
struct Message
{
    Bytes b;
    Message(unsigned appl, unsigned cmd, unsigned sub, unsigned number)
    {
        u16(0);
        u16(appl);
        b.push_back(static_cast<unsigned char>(cmd));
        b.push_back(static_cast<unsigned char>(sub));
        u16(number);
    }
    Message &u16(unsigned v)
    {
        b.push_back(static_cast<unsigned char>(v & 0xFF));
        b.push_back(static_cast<unsigned char>(v >> 8));
        return *this;
    }
    Message &u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Message &u64(std::uint64_t v)
    {
        return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32));
    }
    // An empty CAPI struct parameter is a single length byte of 0, so it must still be written or
    // every later field would shift.
    Message &empty()
    {
        b.push_back(0);
        return *this;
    }
    // The pointer leads into the vector and dies with the message or when another field is added.
    // Calling it twice is harmless, as it only rewrites the length.
    unsigned char *done()
    {
        b[0] = static_cast<unsigned char>(b.size());
        b[1] = static_cast<unsigned char>(b.size() >> 8);
        return b.data();
    }
};

std::uint32_t u32At(const unsigned char *m, int at)
{
    // Only the top byte is cast before its shift: a byte of 0x80 or more shifted by 24 would not
    // fit a signed int, while the lower three do.
    return m[at] | (m[at + 1] << 8) | (m[at + 2] << 16) | (std::uint32_t(m[at + 3]) << 24);
}

class FakeRules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.isLoaded());
        ASSERT_EQ(capi.load(FakeCapiHandle::libraryFile()), CapiLibrary::Status::Loaded) << capi.errorString();
        fake.configure("rate=512");
        // The 7 and 512 are the limits this application registers, blocks unconfirmed and bytes
        // per block. BreachesOfTheRules goes one past each of them.
        ASSERT_EQ(capi.entry().capi20_register(2, 7, 512, &appl), 0u);
    }
    unsigned put(Message &m) { return capi.entry().capi20_put_message(appl, m.done()); }
    // The next message, with a bounded wait.
    unsigned char *get()
    {
        timeval t { 5, 0 };
        if (capi.entry().capi20_waitformessage(appl, &t) != 0)
            return nullptr;
        unsigned char *m = nullptr;
        // The message stays in the library's buffer and is valid only until the next get, so
        // callers copy out what they need first.
        return capi.entry().capi20_get_message(appl, &m) == 0 ? m : nullptr;
    }
    // Messages passed over on the way are dropped and not answered. Null means that a wait or get
    // failed, or that 20 messages went by without a match.
    unsigned char *getUntil(unsigned cmd, unsigned sub)
    {
        for (int i = 0; i < 20; ++i) {
            unsigned char *m = get();
            if (!m || (m[4] == cmd && m[5] == sub))
                return m;
        }
        return nullptr;
    }
    void answer(const unsigned char *ind, const Bytes &tail)
    {
        // A response repeats the indication's command and message number, with subcommand 0x83.
        // The tail is whatever follows the header, here the connection's identifier.
        Message r(appl, ind[4], 0x83, ind[6] | (ind[7] << 8));
        r.b.insert(r.b.end(), tail.begin(), tail.end());
        put(r);
    }
    // A call with its B3 connection up; the NCCI.
    std::uint32_t connect()
    {
        Message c(appl, 0x02, 0x80, 1);
        // Controller and CIP value, then the nine struct parameters of CONNECT_REQ, all left
        // empty.
        c.u32(1).u16(2).empty().empty().empty().empty().empty().empty().empty().empty().empty();
        EXPECT_EQ(put(c), 0u);
        const unsigned char *conf = getUntil(0x02, 0x81);
        // A missing confirmation gives PLCI 0. The steps then run on and the result is normally 0,
        // which callers must check before they send data.
        const std::uint32_t plci = conf ? u32At(conf, 8) : 0;
        const Bytes plciBytes = { static_cast<unsigned char>(plci), static_cast<unsigned char>(plci >> 8),
            static_cast<unsigned char>(plci >> 16), static_cast<unsigned char>(plci >> 24) };
        const unsigned char *active = getUntil(0x03, 0x82);
        if (active)
            answer(active, plciBytes);
        Message b3(appl, 0x82, 0x80, 2);
        b3.u32(plci).empty();
        put(b3);
        const unsigned char *b3active = getUntil(0x83, 0x82);
        const std::uint32_t ncci = b3active ? u32At(b3active, 8) : 0;
        if (b3active)
            answer(b3active, { b3active[8], b3active[9], b3active[10], b3active[11] });
        return ncci;
    }
    unsigned data(std::uint32_t ncci, const unsigned char *bytes, unsigned length, unsigned handle, bool form64 = true)
    {
        Message d(appl, 0x86, 0x80, 10 + handle);
        // The fixed part is 8 + 4 + 4 + 2 + 2 + 2 = 22 bytes with the 32-bit pointer left 0. The
        // 64-bit pointer makes it 30, and without it the block has no address.
        d.u32(ncci).u32(0).u16(length).u16(handle).u16(0);
        if (form64)
            d.u64(reinterpret_cast<std::uintptr_t>(bytes));
        return put(d);
    }

    FakeCapiHandle fake;
    CapiLibrary capi;
    unsigned appl = 0;
};

TEST_F(FakeRules, CleanCallHasNoBreach)
{
    ASSERT_NE(connect(), 0u) << fake.decoded();
    EXPECT_EQ(capi.entry().capi20_release(appl), 0u);
    EXPECT_EQ(fake.breaches(), "");
}

TEST_F(FakeRules, BreachesOfTheRules)
{
    const std::uint32_t ncci = connect();
    ASSERT_NE(ncci, 0u);
    // Static, since the fake reads a block only at its confirmation. Its 600 bytes also cover the
    // 513-byte request.
    static unsigned char block[600];
    // A breach does not show in the return value: the put still gives 0, and the breach list alone
    // tells of it.
    EXPECT_EQ(data(ncci, block, 9, 1, false), 0u); // the 22-byte form
    EXPECT_EQ(data(ncci, block, 513, 2), 0u);
    for (unsigned h = 3; h < 11; ++h)
        data(ncci, block, 10, h); // the 8th is one too many
    ASSERT_NE(getUntil(0x86, 0x82), nullptr) << fake.decoded(); // an echo, left unanswered
    EXPECT_EQ(capi.entry().capi20_release(appl), 0u);
    unsigned char *m = nullptr;
    EXPECT_EQ(capi.entry().capi20_get_message(appl, &m), 0x1101u);
    const std::string b = fake.breaches();
    // Each line is looked for anywhere in the list, so neither the order nor further breaches
    // matter.
    for (const char *line : { "22-byte DATA_B3_REQ", "DATA_B3_REQ of 513 bytes, over the block length 512",
             "DATA_B3_REQ over 7 unconfirmed", "use after release: capi20_get_message",
             "unanswered indication: DATA_B3_IND" })
        EXPECT_NE(b.find(line), std::string::npos) << line << "\n" << b;
}

// The wait reports a due message until it is taken; a release wakes a
// waiter with 0x1101.
TEST_F(FakeRules, LevelTriggeredWaitAndReleaseWakesTheWaiter)
{
    ASSERT_TRUE(fake.act("ring=5"));
    timeval none { 0, 0 };
    EXPECT_EQ(capi.entry().capi20_waitformessage(appl, &none), 0u);
    EXPECT_EQ(capi.entry().capi20_waitformessage(appl, &none), 0u);
    unsigned char *m = nullptr;
    ASSERT_EQ(capi.entry().capi20_get_message(appl, &m), 0u);
    EXPECT_EQ(capi.entry().capi20_waitformessage(appl, &none), 0x1104u);
    unsigned woken = 0;
    // A null timeout waits without limit, so only the release can end this call. The plain
    // variable is read after the join, which orders the two threads.
    std::thread waiter([&] { woken = capi.entry().capi20_waitformessage(appl, nullptr); });
    ASSERT_TRUE(fake.waitFor("GET CONNECT_IND"));
    EXPECT_EQ(capi.entry().capi20_release(appl), 0u);
    waiter.join();
    EXPECT_EQ(woken, 0x1101u);
}

// The block is read when its confirmation is handed out, not when it is put.
TEST_F(FakeRules, DataIsReadAtTheConfirmation)
{
    const std::uint32_t ncci = connect();
    ASSERT_NE(ncci, 0u);
    static unsigned char block[4] = { 1, 2, 3, 4 };
    ASSERT_EQ(data(ncci, block, 4, 1), 0u);
    // Changed after the put and before the confirmation is fetched: the transcript must show 09,
    // where a copy taken at the put would show 01.
    block[0] = 9;
    ASSERT_NE(getUntil(0x86, 0x81), nullptr);
    EXPECT_NE(fake.decoded().find("bytes=[09 02 03 04]"), std::string::npos) << fake.decoded();
}

} // namespace
