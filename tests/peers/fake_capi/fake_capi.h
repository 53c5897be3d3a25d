// The fake CAPI 2.0 library of the tests: a shared library that exports the
// ten CAPI entry points and capi20_fileno like the system's libcapi20, plays
// an ISDN network with controllers of chosen B-channel counts, and puts a
// pluggable far end on the B channels (an echo of its own, or the exchange
// model). Safe to call from several threads at once.
//
// It reads and builds CAPI messages with a codec of its own, so that a
// misreading shared with the product cannot pass a test. Every message, the
// register parameters and every release go to a transcript, and each message
// again, field by field with its structs as sent (length byte first), to the
// decoded transcript. What a well-behaved application never does goes to the
// breach list: an indication left without its response (or a response to
// none), a call with an application id after its release, more unconfirmed
// DATA_B3_REQs than the registration allows, more data than the registered
// block length, and a DATA_B3_REQ without its 64-bit data pointer (22 bytes).
//
// The data of a DATA_B3_REQ is read only when its confirmation is handed out,
// so a sender that reuses the block before the confirmation is caught. The
// wait (capi20_waitformessage) is level-triggered: it returns at once while a
// message is due and leaves it queued; a release wakes a waiter with 0x1101.
//
// Control: the knobs come from the text of fake_capi_configure() (or
// fake_capi_set(), which keeps the network), or at load from the environment
// variable FAKE_CAPI_KNOBS: "key=value" pairs separated by ";":
//   installed=0            capi20_isinstalled reports no CAPI
//   controllers=N          controllers in the profile (default 1; 0: none)
//   b_channels=A,B,...     B channels per controller (default 2 each)
//   register_error=X       capi20_register fails with info X
//   connect_conf_info=X    CONNECT_CONF carries info X (no PLCI)
//   conf_info=NAME:X       that confirmation carries info X (NAME as CONNECT_B3,
//                          DISCONNECT, DISCONNECT_B3, DATA_B3)
//   hold_conf=NAME         that confirmation is held until the action release_held
//   late_conf=NAME late_conf_ms=M   that confirmation comes M ms late
//   put_error=NAME_SUB:X   capi20_put_message of that message returns X
//   get_delay_ms=M         capi20_get_message takes M ms before it looks
//   ignore=NAME_REQ        that request gets no answer at all (noted in the transcript)
//   no_answer=1            a call is never answered (silence after CONNECT_CONF)
//   busy_number=DIGITS busy_reason=X   calls to that number are cleared with X (default 0x34A1)
//   disconnect_reason=X    the call is cleared with reason X after CONNECT_CONF (busy 0x34A1, reject 0x34BE...)
//   accept_hlc=91B3        only this high-layer code is answered; another gets 0x34D8
//   incoming=NUMBER        after LISTEN_REQ a call comes in from NUMBER
//   ring=NUMBER            a call comes in from NUMBER as soon as an application registers
//   charge=N cause=X datetime=TEXT   INFO_IND after the call is active
//   clear_b3_after=N clear_call_after=N   cleared after N bytes from the PC (reason 0x3301)
//   lose_block=N corrupt_block=N late_block=N late_ms=M   the far end's N-th block (from 1)
//   repeat_reply=N         every reply of the far end goes out N more times at once
//   split=N                the far end's replies go out in blocks of N bytes
//   junk=HEX               these bytes go before every reply of the far end
//   other_plci=1 unknown_command=1   one such message once the call is active
//   rate=B                 bytes per millisecond on the B channel (8 = 64 kbit/s)
//   rtt_ms=M               the far end answers M ms after a block arrived
//   transcript=PATH        the transcript is appended to PATH too
//
// Actions of fake_capi_act(), the same "key=value" form; "call=K" picks the
// K-th call that is up (from 0, default 0):
//   clear=b3d|d|b3again    the far end clears B3 then the call, the call alone,
//                          or B3 and then offers B3 again; reason=X b3_reason=X
//   send=HEX               one DATA_B3_IND with these bytes
//   send_null=1            one DATA_B3_IND without a data pointer
//   ring=NUMBER            a call comes in now
//   wait_result=X          the next wait (a blocked one at once) returns X
//   get_error=X            the next get returns X
//   unknown_pair=1         a message of command 03 subcommand 80 arrives
//   facility=1             a FACILITY_IND arrives
//   stray_conf=1           a DATA_B3_CONF for a block never sent arrives
//   release_held=1         the held confirmations go out now
#pragma once

#include <cstddef>
#include <vector>

// What sits at the far end of the B channel. Not owned by the library. Called
// with the library's lock held.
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
// Replaces the knobs and resets the network (calls, queues, transcripts,
// breaches).
void fake_capi_configure(const char *knobs);
// Adds or changes knobs, keeping the network.
void fake_capi_set(const char *knobs);
// Runs actions (above); 1 when each could be done, else 0.
int fake_capi_act(const char *actions);
// The clock in milliseconds; null: CLOCK_MONOTONIC.
void fake_capi_set_clock(long long (*now)(void *context), void *context);
// null: the echo far end.
void fake_capi_set_far_end(FakeCapiFarEnd *farEnd);
// The transcript so far (a copy valid until the next call of it).
const char *fake_capi_transcript();
// The decoded transcript: one line per message, "PUT"/"GET", name, "#n" for
// the message number, then "field=value" with structs as hex bytes in [ ].
const char *fake_capi_decoded();
// The breach list, one line each; empty when the application behaved.
const char *fake_capi_breaches();
// Waits until the decoded transcript holds text (at most ms of real time);
// 1 when it does.
int fake_capi_wait_for(const char *text, int ms);
// The same for at least count occurrences of text.
int fake_capi_wait_count(const char *text, int count, int ms);
// Counters: "max_unconfirmed", "registered", "bytes_in", "bytes_out", "calls",
// "releases", "calls_up".
long long fake_capi_stat(const char *name);
}
