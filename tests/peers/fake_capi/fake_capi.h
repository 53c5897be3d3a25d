// The fake CAPI 2.0 library of the tests: a shared library that exports the
// ten CAPI entry points and capi20_fileno like the system's libcapi20, plays
// an ISDN network with one controller, and puts a pluggable far end on the B
// channel (an echo of its own, or the exchange model).
//
// It reads and builds CAPI messages with a codec of its own, so that a
// misreading shared with the product cannot pass a test. Every message, the
// register parameters and every release go to a transcript.
//
// Control: the knobs come from the text of fake_capi_configure() or, at
// load, from the environment variable FAKE_CAPI_KNOBS: "key=value" pairs
// separated by ";":
//   installed=0            capi20_isinstalled reports no CAPI
//   register_error=X       capi20_register fails with info X
//   connect_conf_info=X    CONNECT_CONF carries info X (no PLCI)
//   no_answer=1            a call is never answered
//   disconnect_reason=X    the call is cleared with reason X after CONNECT_CONF (busy 0x34A1, reject 0x34BE...)
//   accept_hlc=91B3        only this high-layer code is answered; another gets 0x34D8
//   incoming=NUMBER        after LISTEN_REQ a call comes in from NUMBER
//   charge=N cause=X datetime=TEXT   INFO_IND after the call is active
//   clear_b3_after=N clear_call_after=N   cleared after N bytes from the PC (reason 0x3301)
//   lose_block=N corrupt_block=N late_block=N late_ms=M   the far end's N-th block (from 1)
//   repeat_reply=N         every reply of the far end goes out N more times at once
//   other_plci=1 unknown_command=1   one such message once the call is active
//   rate=B                 bytes per millisecond on the B channel (8 = 64 kbit/s)
//   rtt_ms=M               the far end answers M ms after a block arrived
//   transcript=PATH        the transcript is appended to PATH too
#pragma once

#include <cstddef>
#include <vector>

// What sits at the far end of the B channel. Not owned by the library.
class FakeCapiFarEnd
{
public:
    virtual ~FakeCapiFarEnd() = default;
    // The B channel is up.
    virtual void onConnected() { }
    // Bytes from the PC; returns the bytes the far end answers with, each
    // inner vector one B3 block (split further at the block length).
    virtual std::vector<std::vector<unsigned char>> onData(const unsigned char *data, std::size_t length) = 0;
};

extern "C" {
// Replaces the knobs and resets the network (calls, queues, transcript).
void fake_capi_configure(const char *knobs);
// The clock in milliseconds; null: CLOCK_MONOTONIC.
void fake_capi_set_clock(long long (*now)(void *context), void *context);
// null: the echo far end.
void fake_capi_set_far_end(FakeCapiFarEnd *farEnd);
// The transcript so far (valid until the next call).
const char *fake_capi_transcript();
// Counters: "max_unconfirmed", "registered", "bytes_in", "bytes_out", "calls".
long long fake_capi_stat(const char *name);
}
