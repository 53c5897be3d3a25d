// System and text utilities, and the thread, event and lock wrappers.
#include "csupport/array.h"
#include "csupport/bit.h"
#include "csupport/cs_thread.h"
#include "csupport/sfl/sfl_mem.h"
#include "csupport/socket_option.h"
#include "csupport/util_system.h"
#include "csupport/util_text.h"

#include "test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs util_split_args on a copy of the text and returns the arguments as strings. Besides the
// result it checks that unused slots come back null and that util_free_args clears the first slot.
// count must be at least 1, because args[0] is read even when no argument was found.
std::vector<std::string> split(const std::string &text, int count)
{
    // util_split_args takes a writable buffer, so the text is copied and given its own terminating
    // NUL.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    // The slots start as the non-null pointer 1. A slot that the call leaves alone would then show
    // up below instead of passing as cleared.
    std::vector<char *> args(size_t(count), reinterpret_cast<char *>(1));
    const int n = util_split_args(buffer.data(), args.data(), count);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.emplace_back(args[size_t(i)]);
    for (int i = n; i < count; ++i)
        EXPECT_EQ(args[size_t(i)], nullptr) << "unused slots are cleared";
    // The strings were copied into out before this point, so the result does not depend on the
    // freed arguments. The full count is passed, so null slots are handed in as well.
    util_free_args(args.data(), count);
    EXPECT_EQ(args[0], nullptr);
    return out;
}

using Args = std::vector<std::string>;

TEST(SplitArgs, BlanksAndQuotes)
{
    struct Row
    {
        const char *text;
        int count;
        Args expected;
    };
    // A blank ends an argument, so two in a row enclose an empty one, while a blank at the very
    // end adds nothing. A missing closing quote ends at the end of the text. With count 2, "a b c
    // d" stops after "b" and the rest is dropped.
    const Row rows[] = {
        { "a  b", 5, { "a", "", "b" } }, { "a \"b c\" d", 5, { "a", "b c", "d" } }, { "\"x\"", 5, { "x" } },
        { "\"open quote", 5, { "open quote" } }, { "a b c d", 2, { "a", "b" } }, { "", 5, {} }, { "a ", 5, { "a" } },
        { "\"\" b", 5, { "", "b" } },
        { "\"q\"x y", 5, { "q", "", "y" } }, // the character after the closing quote is skipped
    };
    for (const Row &r : rows)
        EXPECT_EQ(split(r.text, r.count), r.expected) << r.text;
}

// The size counts the sign and the NUL: -1 fits into 3 bytes, -10 needs 4 and is refused. A
// refused call returns 0 and leaves an empty string. Base 35 is accepted, bases 1 and 36 are not.
TEST(Itoa, BasesSignsAndRoom)
{
    struct Row
    {
        long value;
        size_t size;
        int base;
        int ok;
        const char *text;
    };
    // With letters counting from a = 10, the value 34 is the digit "y", the highest one in base
    // 35. The null text marks the LONG_MIN row, whose expected string is built below.
    const Row rows[] = {
        { 255, 8, 16, 1, "ff" },
        { -5, 8, 10, 1, "-5" },
        { 5, 8, 36, 0, "" },
        { 5, 8, 1, 0, "" },
        { 0, 2, 10, 1, "0" },
        { 10, 2, 10, 0, "" },
        { -1, 3, 10, 1, "-1" },
        { -10, 3, 10, 0, "" },
        { 34, 8, 35, 1, "y" },
        { LONG_MIN, 80, 2, 1, nullptr },
        { 7, 1, 10, 0, "" },
    };
    for (const Row &r : rows) {
        char buffer[80];
        // Filled with 'x' so that the empty text of a refused call must have been written by that
        // call.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(util_itoa(r.value, buffer, r.size, r.base), r.ok) << r.value << " base " << r.base;
        if (r.text) {
            EXPECT_STREQ(buffer, r.text);
        } else {
            // With a 64-bit long, LONG_MIN is -2^63: a sign, a 1 and 63 zeros. Its magnitude does
            // not fit into a long, so negating the value first would overflow.
            EXPECT_EQ(std::string(buffer), "-1" + std::string(63, '0'));
        }
    }
}

TEST(Hex, EncodeAndDecode)
{
    char *h = util_hex_encode("\x01\xab", 2, ':');
    EXPECT_STREQ(h, "01:ab");
    sfl_free(h);
    // Null data gives zeros over the full length that three bytes with separators take, 3 * 2 + 2
    // = 8, and no colon appears.
    h = util_hex_encode(nullptr, 3, ':');
    EXPECT_STREQ(h, "00000000");
    sfl_free(h);
    // No bytes still give an allocated, empty string that has to be freed like the others.
    h = util_hex_encode("x", 0, 0);
    EXPECT_STREQ(h, "");
    sfl_free(h);
    struct Row
    {
        const char *text;
        int32_t maximum;
        std::string bytes;
    };
    // Blanks between digits are skipped, and a single digit at the end becomes a byte of its own,
    // "a" giving 0x0a. Decoding stops at the first other character: "01g1" yields one byte and
    // "zz" none. The maximum cuts the output without an error.
    const Row rows[] = {
        { "01ab", 8, "\x01\xab" },
        { "01 AB  ff", 8, "\x01\xab\xff" },
        { "0102", 1, "\x01" },
        { "01a", 8, "\x01\x0a" },
        { "zz", 8, "" },
        { "01g1", 8, "\x01" },
    };
    for (const Row &r : rows) {
        // Starts at -1 so that a call that never sets the count cannot pass for an empty result.
        int32_t count = -1;
        unsigned char *bytes = util_hex_decode(r.text, r.maximum, &count);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), size_t(count)), r.bytes) << r.text;
        for (int32_t i = count; i < r.maximum; ++i)
            EXPECT_EQ(bytes[i], 0) << "the rest stays zero";
        sfl_free(bytes);
    }
}

TEST(Wildcard, CaseInsensitiveGlob)
{
    struct Row
    {
        const char *text;
        const char *pattern;
        int expected;
    };
    // The pattern has to cover the whole text, so "abc" fails against "ab". In "abcbc" against
    // "a*bc" the first "bc" leaves text over, so the star must take in more and try again at the
    // second one.
    const Row rows[] = {
        { "README.TXT", "*.txt", 1 },
        { "README.TXT", "r?adme.txt", 1 },
        { "README.TXT", "*.doc", 0 },
        { "a.txt", "a.txt*", 1 },
        { "", "*", 1 },
        { "", "?", 0 },
        { "abc", "a*b*c", 1 },
        { "abcbc", "a*bc", 1 },
        { "ab", "abc", 0 },
        { "abc", "ab", 0 },
        { "x.tar.gz", "*.gz", 1 },
        { "x.tar.gz", "*.tar", 0 },
    };
    for (const Row &r : rows)
        EXPECT_EQ(util_wildcard_match(r.text, r.pattern), r.expected) << r.text << " ~ " << r.pattern;
}

TEST(TextUtilities, FilterStripAndBits)
{
    // With the last argument 1 whole UTF-8 characters are compared. The two umlauts share the lead
    // byte 0xc3, so a comparison by bytes would keep a stray 0xc3 from the second.
    char *f = util_filter_chars("a1b2\xc3\xa4\xc3\xb6", "ab\xc3\xa4", 1);
    EXPECT_STREQ(f, "ab\xc3\xa4");
    sfl_free(f);
    f = util_filter_chars("a1b2", "0123456789", 0);
    EXPECT_STREQ(f, "12");
    sfl_free(f);
    char q[] = "\"quoted\"'\"";
    // Three quotes of either kind go from the end here, but the next case shows that just one is
    // taken from the front.
    EXPECT_STREQ(util_strip_quotes(q), "quoted");
    char q2[] = "''x";
    EXPECT_STREQ(util_strip_quotes(q2), "'x");
    EXPECT_EQ(util_strnlen("abc", 2), 2u);
    EXPECT_EQ(util_strnlen("abc", 9), 3u);
    EXPECT_EQ(bit_highest(8, 0), 3);
    // For the value zero the second argument decides the answer: -1 when it is 0, and 0 when it is
    // 1.
    EXPECT_EQ(bit_highest(0, 0), -1);
    EXPECT_EQ(bit_highest(0, 1), 0);
    EXPECT_EQ(bit_highest(0x80000000u, 0), 31);
    EXPECT_EQ(bit_lowest(8), 3);
    EXPECT_EQ(bit_lowest(0), -1);
    EXPECT_EQ(bit_count(0xF0), 4);
    char r[] = "abcde";
    // The two ends may come in either order and both are included: positions 1 to 3, "bcd", turn
    // into "dcb".
    util_reverse(r + 3, r + 1);
    EXPECT_STREQ(r, "adcbe");
    // Room for 32 digits and the terminating NUL that strspn and the set rely on.
    char digits[33];
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        util_random_digits(digits, 32);
        EXPECT_EQ(std::strspn(digits, "0123456789"), 32u);
        ids.insert(digits);
    }
    EXPECT_EQ(ids.size(), 50u);
    // Ids do not follow the C library's generator, whose sequence any
    // srand() call in the program would make known.
    std::srand(1);
    std::string predicted;
    for (int i = 0; i < 32; ++i)
        predicted += static_cast<char>('0' + std::rand() % 10);
    // Seeded again with the same value, so digits drawn from rand() would start at the point where
    // the prediction did.
    std::srand(1);
    util_random_digits(digits, 32);
    EXPECT_NE(std::string(digits), predicted);
}

// Parent and child each draw 32 digits after the fork and must get different ones. The child sends
// its digits back through a pipe.
TEST(Bits, ForkedChildrenDrawOtherDigitsThanTheirParent)
{
    // The digits come from a buffered block of the system source: a child
    // must not hand out the block its parent is still using.
    char first[33];
    // Drawn before the fork so that the parent's block is already filled and the child inherits a
    // copy of it.
    util_random_digits(first, 32);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char digits[33];
        util_random_digits(digits, 32);
        const ssize_t n = write(fds[1], digits, 32);
        // _exit skips the exit handlers and the stdio buffers copied from the parent, so the child
        // cannot print or clean up on the test program's behalf.
        _exit(n == 32 ? 0 : 1);
    }
    char fromChild[33] = {};
    // A write this small to a pipe is atomic, so one read gets all 32 bytes.
    ASSERT_EQ(read(fds[0], fromChild, 32), 32);
    close(fds[0]);
    close(fds[1]);
    int status = 0;
    waitpid(child, &status, 0);
    char mine[33];
    // This is the parent's first draw since the fork, the same position at which the child drew.
    // An inherited block would give identical digits.
    util_random_digits(mine, 32);
    EXPECT_NE(std::string(fromChild), std::string(mine));
}

TEST(Arrays, RecordsInPlace)
{
    int a[5] = { 1, 2, 3, 4, 0 };
    const int nine = 9;
    // Four records are in use and the array has a fifth slot, which the insert needs to move the
    // tail up by one.
    EXPECT_EQ(array_insert_at(a, 4, sizeof(int), 1, &nine), 1);
    EXPECT_EQ(std::vector<int>(a, a + 5), (std::vector<int> { 1, 9, 2, 3, 4 }));
    const int zero = 0;
    // The tail moves down over the removed record, and the freed last slot is filled from the
    // value passed in, here zero.
    EXPECT_EQ(array_remove_at(a, 5, sizeof(int), 0, &zero), 1);
    EXPECT_EQ(std::vector<int>(a, a + 5), (std::vector<int> { 9, 2, 3, 4, 0 }));
    // Valid positions run from 0 to count - 1, so 5 and -1 are refused and the array stays as it
    // was.
    EXPECT_EQ(array_set_at(a, 5, sizeof(int), 5, &nine), 0);
    EXPECT_EQ(array_insert_at(a, 5, sizeof(int), -1, &nine), 0);
    EXPECT_EQ(array_element(a, 5, sizeof(int), 5), nullptr);
    EXPECT_EQ(array_element(a, 5, sizeof(int), 2), &a[2]);
    EXPECT_EQ(array_set_at(a, 5, sizeof(int), 4, &nine), 1);
    // The array is now 9, 2, 3, 4, 9: the search answers the first position, the count covers
    // both.
    EXPECT_EQ(array_find(a, 5, sizeof(int), &nine), 0);
    EXPECT_EQ(array_count(a, 5, sizeof(int), &nine), 2);
    const int missing = 77;
    EXPECT_EQ(array_find(a, 5, sizeof(int), &missing), -1);
}

TEST(TempFile, ExclusiveOwnerOnlyFiles)
{
    const std::string dir = zq::test::makeTempDir(QStringLiteral("tmp")).toStdString();
    setenv("TEMP", dir.c_str(), 1);
    std::set<std::string> names;
    for (int i = 0; i < 3; ++i) {
        char *path = nullptr;
        FILE *f = util_temp_file(&path);
        ASSERT_NE(f, nullptr);
        ASSERT_NE(path, nullptr);
        const std::string p = path;
        EXPECT_EQ(p.substr(0, dir.size() + 1), dir + "/");
        // One slash, eight hexadecimal digits and ".tmp" follow the folder.
        EXPECT_EQ(p.size(), dir.size() + 1 + 12);
        EXPECT_EQ(p.substr(p.size() - 4), ".tmp");
        struct stat st;
        ASSERT_EQ(stat(path, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        names.insert(p);
        std::fclose(f);
        sfl_free(path);
    }
    EXPECT_EQ(names.size(), 3u);
    // The next name is taken by a link planted there: it is passed over,
    // and the file the link points to stays untouched.
    const std::string last = *names.rbegin();
    // The names have a fixed width, so the last one in the sorted set also has the highest number.
    // The next candidate is that number plus one.
    const unsigned long n = std::strtoul(last.substr(dir.size() + 1, 8).c_str(), nullptr, 16);
    char planted[16];
    std::snprintf(planted, sizeof planted, "%08lX.tmp", n + 1);
    const std::string victim = dir + "/victim";
    std::fclose(std::fopen(victim.c_str(), "w"));
    ASSERT_EQ(symlink(victim.c_str(), (dir + "/" + planted).c_str()), 0);
    char *path = nullptr;
    FILE *f = util_temp_file(&path);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(std::string(path), dir + "/" + planted);
    std::fputs("data", f);
    std::fclose(f);
    sfl_free(path);
    struct stat st;
    // The four bytes written above would be in this file if the link had been followed.
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // A folder that cannot be written gives no file rather than a wrong one.
    setenv("TEMP", (dir + "/missing").c_str(), 1);
    // Preset to a non-null value, so the null below must come from the failed call.
    path = reinterpret_cast<char *>(1);
    EXPECT_EQ(util_temp_file(&path), nullptr);
    EXPECT_EQ(path, nullptr);
    unsetenv("TEMP");
}

TEST(SystemTexts, LanguageVersionAndKeepAlive)
{
    struct Row
    {
        const char *lang;
        const char *code;
    };
    for (const Row &r : { Row { "sv_SE.UTF-8", "se" }, Row { "el_GR", "gr" }, Row { "nb_NO.UTF-8", "no" },
             Row { "en_US", "en" }, Row { "ja_JP", "de" }, Row { "C", "de" } }) {
        // LC_ALL takes precedence over the other locale variables, so the row decides whatever the
        // environment holds. ja_JP and C have no code of their own here and end up as "de".
        setenv("LC_ALL", r.lang, 1);
        EXPECT_STREQ(util_ui_language(), r.code) << r.lang;
    }
    unsetenv("LC_ALL");
    EXPECT_STREQ(util_windows_version(0), "Windows");
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(socket_set_keepalive(s), 1);
    int on = 0;
    socklen_t len = sizeof on;
    getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, &len);
    EXPECT_EQ(on, 1);
    close(s);
    // An invalid descriptor is reported as 0.
    EXPECT_EQ(socket_set_keepalive(-1), 0);
}

// State shared by the test and its four workers: go lets a worker start, done reports that it has
// finished. It lives on the test's stack, so the workers must be joined before it goes away.
struct Shared
{
    cs_mutex lock;
    cs_event *go = nullptr;
    cs_event *done = nullptr;
    // Atomic so that the test can read it without taking the lock.
    std::atomic<int> counter { 0 };
};

void worker(void *p)
{
    Shared *s = static_cast<Shared *>(p);
    event_wait(s->go);
    for (int i = 0; i < 1000; ++i) {
        mutex_lock(&s->lock);
        mutex_lock(&s->lock); // re-entered by its owner
        // Load and store are two separate steps, so two workers inside at once could both read 5
        // and both write 6. The lock is what prevents such a lost update.
        s->counter.store(s->counter.load() + 1);
        mutex_unlock(&s->lock);
        // The lock counts its entries, so two locks need two unlocks before another thread can
        // enter.
        mutex_unlock(&s->lock);
    }
    event_signal(s->done);
}

TEST(Threads, EventsReleaseOneWaiterAndLocksReenter)
{
    Shared s;
    ASSERT_EQ(mutex_init(&s.lock), 1);
    ASSERT_EQ(event_create(&s.go), 1);
    ASSERT_EQ(event_create(&s.done), 1);
    cs_thread *threads[4];
    for (cs_thread *&t : threads)
        ASSERT_EQ(thread_start(&t, worker, &s), 1);
    // Auto-reset: each signal lets exactly one worker through.
    for (int i = 0; i < 4; ++i) {
        // A signal sent before any worker waits is kept, so it does not matter how far the threads
        // have started.
        event_signal(s.go);
        EXPECT_EQ(event_wait_ms(s.done, 10000), 1);
        // One worker adds 1000, so the total is 1000, then 2000, up to 4000. The next signal goes
        // out after this check.
        EXPECT_EQ(s.counter.load(), (i + 1) * 1000);
    }
    for (cs_thread *t : threads) {
        EXPECT_EQ(thread_join(t), 1);
        // The handle stays usable after the join, so a second join can answer 0. It is released by
        // thread_close.
        EXPECT_EQ(thread_join(t), 0) << "joined once";
        EXPECT_EQ(thread_close(t), 1);
    }
    // Closed after all the joins, since a worker may still be inside event_signal when the wait
    // for done returns.
    EXPECT_EQ(event_close(s.go), 1);
    EXPECT_EQ(event_close(s.done), 1);
    EXPECT_EQ(mutex_destroy(&s.lock), 1);
}

struct Contender
{
    cs_mutex *lock;
    cs_event *done;
};

// Signals done after it has held the lock, so the event tells the test that the lock could be
// taken.
void takeLockOnce(void *p)
{
    Contender *c = static_cast<Contender *>(p);
    mutex_lock(c->lock);
    mutex_unlock(c->lock);
    event_signal(c->done);
}

TEST(Threads, ReenteredLockExcludesOthersUntilFullyReleased)
{
    cs_mutex lock;
    ASSERT_EQ(mutex_init(&lock), 1);
    Contender c { &lock, nullptr };
    // The event exists before the thread starts, because takeLockOnce reads the pointer from c.
    ASSERT_EQ(event_create(&c.done), 1);
    ASSERT_EQ(mutex_lock(&lock), 1);
    ASSERT_EQ(mutex_lock(&lock), 1);
    cs_thread *t = nullptr;
    ASSERT_EQ(thread_start(&t, takeLockOnce, &c), 1);
    ASSERT_EQ(mutex_unlock(&lock), 1);
    // Still held once: the other thread must wait (a slow machine can only
    // make this pass, never fail).
    EXPECT_EQ(event_wait_ms(c.done, 50), 0);
    ASSERT_EQ(mutex_unlock(&lock), 1);
    EXPECT_EQ(event_wait_ms(c.done, 30000), 1);
    EXPECT_EQ(thread_join(t), 1);
    thread_close(t);
    event_close(c.done);
    EXPECT_EQ(mutex_destroy(&lock), 1);
}

// A thread gets a stack a real program can use, whatever small size the
// callers once asked for.
void deepStack(void *p)
{
    // volatile keeps the compiler from dropping the writes, which are what makes the thread use
    // its stack.
    volatile char frame[256 * 1024];
    // A step of 512 bytes is smaller than a memory page, so the loop touches all pages of the
    // frame.
    for (size_t i = 0; i < sizeof frame; i += 512)
        frame[i] = static_cast<char>(i);
    *static_cast<int *>(p) = frame[1024];
}

TEST(Threads, StackHoldsALargeFrame)
{
    int result = -1;
    cs_thread *t = nullptr;
    ASSERT_EQ(thread_start(&t, deepStack, &result), 1);
    ASSERT_EQ(thread_join(t), 1);
    thread_close(t);
    // 1024 is a multiple of the step, so that element was written, and as a char it is 0. The
    // initial -1 would remain if the thread had not run.
    EXPECT_EQ(result, 0);
}

TEST(Threads, TimeoutsAndFailuresAreReported)
{
    cs_event *e = nullptr;
    ASSERT_EQ(event_create(&e), 1);
    // Taken before the wait, from a clock that changes of the system time do not move.
    const auto start = std::chrono::steady_clock::now();
    // event_wait_ms has three answers: 1 for a signal, 0 for a timeout and, as shown below, -1 for
    // a null event.
    EXPECT_EQ(event_wait_ms(e, 10), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
    event_signal(e);
    event_signal(e); // a second signal without a waiter is not counted
    EXPECT_EQ(event_wait_ms(e, 0), 1);
    EXPECT_EQ(event_wait_ms(e, 0), 0);
    event_close(e);
    EXPECT_EQ(event_wait_ms(nullptr, 1), -1);
    EXPECT_EQ(event_create(nullptr), 0);

    cs_thread *t = reinterpret_cast<cs_thread *>(1);
    EXPECT_EQ(thread_start(&t, nullptr, nullptr), 0);
    EXPECT_EQ(t, nullptr);
    // Makes the next allocation fail, so thread_start has to report 0 instead of starting
    // anything.
    sfl_alloc_fail_at(1);
    EXPECT_EQ(thread_start(
                  &t, [](void *) {}, nullptr),
        0);
    sfl_alloc_fail_at(1);
    EXPECT_EQ(event_create(&e), 0);
    // e still held the pointer of the event closed above, so the failed call must have overwritten
    // it.
    EXPECT_EQ(e, nullptr);
    // Switches the forced failure off for the tests that follow.
    sfl_alloc_fail_at(0);

    cs_mutex m;
    std::memset(&m, 0, sizeof m);
    EXPECT_EQ(mutex_lock(&m), 0) << "an uninitialised lock is refused";
    ASSERT_EQ(mutex_init(&m), 1);
    EXPECT_EQ(mutex_unlock(&m), 0) << "unlocking a lock not held fails";
    EXPECT_EQ(mutex_lock(&m), 1);
    EXPECT_EQ(mutex_unlock(&m), 1);
    EXPECT_EQ(mutex_destroy(&m), 1);
    // The first destroy leaves the lock marked as unusable, so the second is refused like the
    // zeroed one.
    EXPECT_EQ(mutex_destroy(&m), 0);
}

} // namespace
