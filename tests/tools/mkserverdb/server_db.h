// The server's three databases as a fresh server writes them, and contact
// databases as they stood at older schema versions, for the database
// layer's tests and the tools built on it.
#pragma once

#include <string>

namespace zq::fixture {

// Writes a contact database as it stood at version 7 or 10 (the current
// schema without what the later upgrade steps add) with a few rows: two
// contacts with numbers and addresses, an event with an alarm and a
// participant, a note, a contact in a conflict folder, a user, a device
// with its anchor and map rows. Returns false with *error set on failure.
bool writeOldContactDb(const std::string &path, int version, std::string *error);

struct ServerDbOptions
{
    int fromVersion = 0; // 7 or 10: first write an old contact database
    int users = 0; // users of <folder>/users.xml, synced into the database
    int objects = 0; // contacts (and half as many notes and events)
};

// Opens <folder>/dbf/contact.db, call_history.db and bill.db through the
// database registry with their callbacks (server flag 1), the six storage
// backends registered. With users, writes the users file "users.xml" (the
// first user is "admin", every third one more has the right admin) and
// runs the user sync. With objects, stores contacts with two numbers, an
// address, a property and an image file beside the database; notes; and
// weekly events with an alarm and an exception, spread over the folders.
bool makeServerDbs(const std::string &folder, const ServerDbOptions &options, std::string *error);

} // namespace zq::fixture
