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

// Opens <folder>/dbf/contact.db, call_history.db and bill.db through the
// database registry with their callbacks (server flag 1), first writing an
// old contact database when fromVersion is 7 or 10 (0: none).
bool makeServerDbs(const std::string &folder, int fromVersion, std::string *error);

} // namespace zq::fixture
