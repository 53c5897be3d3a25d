// The fetch tool's dialogue on one connection: it logs in with "ses", logs
// out, logs in again with "job", logs out and logs in with "bil". A
// LoginChain inside each handler answers "logout" and then takes the next
// greeting itself, handing every later line to the new prefix's handler.
//
// Knobs: refuse_login=<prefix>,... (refuse a later login), version_<prefix>
// (that login's version, else the knob version), close_at=<prefix>:<what>[:n]
// (close instead of answering the n-th such line; <what> is a command or
// "login").
#pragma once

#include "sim_handler.h"

namespace zqsim {

class LoginChain
{
public:
    // True when the line belongs to a later login (a greeting after logout,
    // or anything its handler now owns).
    bool take(Connection &c, const Line &line);
    // Answers "logout" of a `prefix` login; the next line is a greeting.
    void logout(Connection &c, const QString &prefix);

private:
    void greeting(Connection &c, const Line &line);

    bool m_loggedOut = false;
    std::unique_ptr<Handler> m_next;
};

// True (and the connection closed) when close_at names this line.
bool closeAt(Connection &c, const QString &prefix, const QString &what);

// "get_profile key=\"device:interface\"": "ok" with the interface profile.
// Knobs: profile (default "capi_b,p,9997"), profile_reply (the status word),
// profile_no_value.
void answerGetProfile(Connection &c, const Line &line);

} // namespace zqsim
