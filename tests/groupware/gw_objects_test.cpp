// Groupware objects: the base, record and sub-object layers, and every
// kind's compares, copies and merges.
#include "groupware/cgroup.h"
#include "groupware/contact.h"
#include "groupware/cuser.h"
#include "groupware/event.h"
#include "groupware/folder.h"
#include "groupware/note.h"

#include "alloc_sweep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

// The free function is a template argument, so the deleter has no state and each alias below can
// be built from a bare pointer without passing a deleter along.
template <typename T, void (*F)(T *)> struct Deleter
{
    void operator()(T *p) const { F(p); }
};
using ContactPtr = std::unique_ptr<contact_object, Deleter<contact_object, contact_free>>;
using EventPtr = std::unique_ptr<event_object, Deleter<event_object, event_free>>;
using FolderPtr = std::unique_ptr<folder_object, Deleter<folder_object, folder_free>>;
using NotePtr = std::unique_ptr<note_object, Deleter<note_object, note_free>>;
using GroupPtr = std::unique_ptr<cgroup_object, Deleter<cgroup_object, cgroup_free>>;
using UserPtr = std::unique_ptr<cuser_object, Deleter<cuser_object, cuser_free>>;

// The length is compared first, which makes the loop's indexes valid and rejects ids that are too
// short or too long. A missing text is simply false, so callers can pass an id getter's result
// unchecked.
bool allDigits(const char *text, size_t length)
{
    if (!text || std::strlen(text) != length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

s_datetime at(int y, int mo, int d, int h = 10) { return s_datetime_set(y, mo, d, h, 0, 0, S_ZONE_LOCAL); }

// Returns a bare pointer because most callers append the entry to a list, which then owns it. A
// caller that keeps the entry out of a list has to free it, as the type table below does.
communication_object *number(const char *text, int type = COMMUNICATION_FON)
{
    communication_object *c = communication_new();
    communication_set_number(c, text);
    communication_set_type(c, type);
    return c;
}

// The id is filled in by address_new and the street is the one text set. The text may be null,
// which the street comparisons further down rely on.
address_object *street(const char *text)
{
    address_object *a = address_new();
    address_set_street(a, text);
    return a;
}

// A contact with every field, entry and the image set.
ContactPtr fullContact()
{
    // Each call makes a new object id and new entry ids. Two contacts from here therefore hold the
    // same texts but do not compare equal; use contact_dup when an equal one is needed.
    ContactPtr c(contact_new());
    gw_object_new_id(&c->record.base);
    gw_object_set_property(&c->record.base, "color", "blue");
    gw_record_set_folder_id(&c->record, "everybody_contacts");
    gw_record_set_creation_ts(&c->record, at(2024, 1, 2));
    contact_set_name(c.get(), "Muster");
    contact_set_firstname(c.get(), "Erika");
    contact_set_middlename(c.get(), "M");
    contact_set_nickname(c.get(), "Eri");
    contact_set_title(c.get(), "Dr.");
    contact_set_company(c.get(), "Tarnwick");
    contact_set_position(c.get(), "Lead");
    contact_set_department(c.get(), "R&D");
    contact_set_note(c.get(), "note");
    contact_set_customer_no(c.get(), "K-1");
    contact_set_birthday(c.get(), s_date_new(1980, 5, 17));
    contact_set_pb_flag(c.get(), 1);
    // The bytes contain a zero at index 4, and one more byte follows it. A copy or compare that
    // treated the image as a C string would miss that last byte, which the "image byte" row
    // changes.
    safe_string *image = safe_string_new(8, 8);
    safe_string_append_bytes(image, "\x89PNG\0\x01", 6);
    contact_set_image(c.get(), image);
    // Two entries of different types. Tests that change "the first entry" mean this one, the phone
    // number with blanks in it.
    dlist_append(&c->communications, number("+49 30 123"));
    dlist_append(&c->communications, number("erika@example.org", COMMUNICATION_EMAIL));
    dlist_append(&c->addresses, street("Hauptstr. 1"));
    return c;
}

TEST(GroupwareBase, NewObjectsIdsAndProperties)
{
    // The object lives on the stack, so it is set up with init and released with deinit rather
    // than freed.
    gw_object o;
    gw_object_init(&o);
    EXPECT_EQ(o.ref_count, 1);
    EXPECT_EQ(gw_object_id(&o), nullptr);
    EXPECT_EQ(o.properties, nullptr);
    // There is no property map yet. Both reading and removing have to cope with that, and neither
    // may create one.
    EXPECT_EQ(gw_object_property(&o, "x"), nullptr);
    EXPECT_EQ(gw_object_remove_property(&o, "x"), 0);
    EXPECT_EQ(o.properties, nullptr) << "removing makes no map";

    ASSERT_TRUE(gw_object_new_id(&o));
    // Kept as a string of its own, because the next call replaces the object's id and the pointer
    // could no longer be relied on.
    const std::string first = gw_object_id(&o);
    ASSERT_TRUE(gw_object_new_id(&o));
    EXPECT_TRUE(allDigits(gw_object_id(&o), 32));
    EXPECT_TRUE(allDigits(first.c_str(), 32));
    EXPECT_NE(first, gw_object_id(&o));

    ASSERT_TRUE(gw_object_set_property(&o, "a", "1"));
    EXPECT_STREQ(gw_object_property(&o, "a"), "1");
    // Reset by hand so that the next calls show who sets it. Removing a missing key leaves the
    // mark at 0, and removing a present one sets it to 1.
    o.properties->changed = 0;
    EXPECT_EQ(gw_object_remove_property(&o, "missing"), 0);
    EXPECT_EQ(o.properties->changed, 0);
    EXPECT_EQ(gw_object_remove_property(&o, "a"), 1);
    EXPECT_EQ(o.properties->changed, 1);
    EXPECT_EQ(gw_object_property(&o, "a"), nullptr);

    // Copying a base without properties frees the target's map.
    gw_object bare;
    gw_object_init(&bare);
    gw_object_set_id(&bare, "everybody_notes");
    // Gives the target a map again, so that the copy from a bare source has something to free.
    gw_object_set_property(&o, "b", "2");
    ASSERT_TRUE(gw_object_copy(&o, &bare));
    EXPECT_EQ(o.properties, nullptr);
    EXPECT_STREQ(gw_object_id(&o), "everybody_notes");
    // And one with properties replaces the target's entries.
    gw_object_set_property(&bare, "c", "3");
    gw_object_set_property(&o, "old", "x");
    ASSERT_TRUE(gw_object_copy(&o, &bare));
    EXPECT_STREQ(gw_object_property(&o, "c"), "3");
    EXPECT_EQ(gw_object_property(&o, "old"), nullptr);
    // A missing id is copied too: the target ends up without one instead of keeping
    // "everybody_notes".
    gw_object_set_id(&bare, nullptr);
    ASSERT_TRUE(gw_object_copy(&o, &bare));
    EXPECT_EQ(gw_object_id(&o), nullptr);
    gw_object_deinit(&bare);
    gw_object_deinit(&o);
}

TEST(GroupwareBase, SubObjectIdsAndLists)
{
    communication_object *c = communication_new();
    ASSERT_TRUE(c);
    EXPECT_TRUE(allDigits(gw_subobject_id(&c->sub), 10)) << "an entry has its id from the start";
    // Copied to a string before the renewal, which replaces the id text.
    const std::string old = gw_subobject_id(&c->sub);
    gw_subobject_renew_id(&c->sub);
    EXPECT_TRUE(allDigits(gw_subobject_id(&c->sub), 10));
    EXPECT_NE(old, gw_subobject_id(&c->sub));

    // The list is created with the type's descriptor, so dlist_deinit can destroy the entries
    // itself. That is why none of the three is freed by hand.
    dlist list;
    dlist_init(&list, communication_object_type());
    dlist_append(&list, c);
    communication_object *second = number("2");
    // A fixed id makes the lookup predictable, and the entry sits at index 1 behind c.
    gw_subobject_set_id(&second->sub, "0000000002");
    dlist_append(&list, second);
    communication_object *none = number("3");
    // An entry can lose its id. The search below treats that as "", which finds this entry at
    // index 2.
    gw_subobject_set_id(&none->sub, nullptr);
    dlist_append(&list, none);
    EXPECT_EQ(gw_subobject_list_index(&list, "0000000002"), 1);
    EXPECT_EQ(gw_subobject_list_find(&list, "0000000002"), second);
    EXPECT_EQ(gw_subobject_list_index(&list, ""), 2) << "a missing id counts as the empty text";
    EXPECT_EQ(gw_subobject_list_index(&list, "9999999999"), -1);
    EXPECT_EQ(gw_subobject_list_find(&list, "9999999999"), nullptr);
    dlist_deinit(&list);

    // The two arrays run in step: a name belongs to the type at the same place. Put a new type
    // with a compare function before cgroup_object_type, and raise the limit of 5 in the loop.
    const type_desc *types[]
        = { communication_object_type(), address_object_type(), contact_object_type(), event_participant_object_type(),
              event_alarm_object_type(), cgroup_object_type(), cuser_object_type(), acl_object_type() };
    const char *names[] = { "communication_object", "address_object", "contact_object", "event_participant_object",
        "event_alarm_object", "cgroup_object", "cuser_object", "acl_object" };
    for (size_t i = 0; i < sizeof types / sizeof types[0]; ++i) {
        EXPECT_STREQ(types[i]->name, names[i]);
        EXPECT_TRUE(types[i]->destroy && types[i]->copy) << names[i];
        EXPECT_EQ(types[i]->to_string, nullptr) << names[i];
        EXPECT_EQ(types[i]->hash, nullptr) << names[i];
        // The first five types, which are list entries and the contact, bring a compare function.
        // Groups, users and rights entries must not have one.
        EXPECT_EQ(types[i]->compare != nullptr, i < 5) << names[i];
    }
}

// The kind of a folder is read from its id alone. Trash wins over the other marks: an id with both
// "private" and "trash" in it is trash, and so is "everybody_trash".
TEST(GroupwareKinds, FoldersRightsAndIdKinds)
{
    struct Kind
    {
        const char *id;
        int kind;
    } kinds[] = {
        { "U1_private_events_trash", FOLDER_KIND_TRASH },
        { "U1_private_contacts", FOLDER_KIND_PRIVATE },
        { "everybody_contacts", FOLDER_KIND_EVERYBODY },
        { "U1_reminders", FOLDER_KIND_REMINDERS },
        { "sync_conflict_events", FOLDER_KIND_SYNC_CONFLICT },
        { "orphaned_notes", FOLDER_KIND_ORPHANED },
        { "everybody_trash", FOLDER_KIND_TRASH },
        { "plain", FOLDER_KIND_OTHER },
        { "", FOLDER_KIND_OTHER },
    };
    for (const Kind &k : kinds)
        EXPECT_EQ(folder_id_kind(k.id), k.kind) << k.id;
    EXPECT_EQ(folder_id_kind(nullptr), FOLDER_KIND_OTHER);

    // Walks the five single bits 1, 2, 4, 8 and 16 and joins their letters, which pins down both
    // the letters and their order.
    std::string letters;
    for (int bit = 1; bit <= 16; bit <<= 1)
        letters += acl_right_letter(bit);
    EXPECT_EQ(letters, "rwcdf");
    // 3 is read and write together. A letter stands for exactly one bit, so a combination has
    // none.
    EXPECT_EQ(acl_right_letter(3), nullptr);
    // The way back from letter to bit accepts a single lower-case letter. Everything else in the
    // table yields 0, which means no right and can be or-ed into a mask without effect.
    struct Letter
    {
        const char *text;
        int bit;
    } bits[] = { { "r", 1 }, { "w", 2 }, { "c", 4 }, { "d", 8 }, { "f", 16 }, { "R", 0 }, { "rw", 0 }, { "", 0 },
        { "x", 0 } };
    for (const Letter &l : bits)
        EXPECT_EQ(acl_right_bit(l.text), l.bit) << l.text;

    FolderPtr f(folder_new());
    // The answer follows the name at the time of the call: renaming the same folder turns it from
    // a system folder into an ordinary one.
    folder_set_name(f.get(), "@private");
    EXPECT_TRUE(folder_is_system(f.get()));
    folder_set_name(f.get(), "Team");
    EXPECT_FALSE(folder_is_system(f.get()));
    // A group without an entry has no rights. Asking does not need the entry to exist.
    EXPECT_EQ(folder_rights(f.get(), "g"), 0);
    folder_set_rights(f.get(), "g", FOLDER_RIGHTS_ALL);
    // 5 is read (1) plus create (4). Setting replaces the earlier mask instead of adding to it.
    folder_set_rights(f.get(), "g", 5);
    EXPECT_EQ(dlist_count(&f->acl), 1) << "the entry is replaced";
    EXPECT_EQ(folder_rights(f.get(), "g"), 5);
    EXPECT_EQ(folder_rights(f.get(), "G"), 0) << "group ids compare exactly";
    // Starting from 5, adding write (2) gives 7 and taking read (1) away leaves 6. Other bits stay
    // as they were, which is the difference from folder_set_rights.
    folder_change_rights(f.get(), "g", FOLDER_RIGHT_WRITE, 1);
    folder_change_rights(f.get(), "g", FOLDER_RIGHT_READ, 0);
    EXPECT_EQ(folder_rights(f.get(), "g"), 6);
    folder_change_rights(f.get(), "users", FOLDER_RIGHT_CREATE, 0);
    ASSERT_EQ(dlist_count(&f->acl), 2) << "a missing entry is appended even when clearing";
    EXPECT_EQ(folder_rights(f.get(), "users"), 0);
    folder_change_rights(f.get(), "other", FOLDER_RIGHT_CREATE, 1);
    EXPECT_EQ(folder_rights(f.get(), "other"), 4);

    // By now the list holds "g", "users" and "other". The copy needs its own three entries, since
    // the original's list is emptied below.
    FolderPtr copy(folder_dup(f.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(folder_rights(copy.get(), "g"), 6);
    EXPECT_STREQ(folder_name(copy.get()), "Team");
    // Entries are removed by pointer, not by group id. The copy's entry is not in this folder's
    // list, so the second call finds nothing and leaves the copy alone.
    EXPECT_TRUE(folder_remove_acl(f.get(), static_cast<acl_object *>(dlist_first(&f->acl))));
    EXPECT_FALSE(folder_remove_acl(f.get(), static_cast<acl_object *>(dlist_first(&copy->acl))));
    EXPECT_EQ(folder_rights(f.get(), "g"), 0);
    EXPECT_EQ(dlist_count(&copy->acl), 3) << "the copy is independent";
    folder_clear_acl(f.get());
    EXPECT_EQ(dlist_count(&f->acl), 0);
}

TEST(GroupwareKinds, CommunicationTypesKindsAndNumbers)
{
    const char *names[] = { "fon", "mobile", "email", "web", "fax", "info", "voip" };
    // The position in the array is the type's number. Both directions are checked, so a new type
    // must be appended at the place of its value.
    for (int t = 0; t < 7; ++t) {
        EXPECT_EQ(communication_type_parse(names[t]), t);
        EXPECT_STREQ(communication_type_name(t), names[t]);
    }
    // Parsing is case-sensitive, and an unknown or missing name falls back to the phone type.
    // Numbers outside 0 to 6 likewise give "fon".
    EXPECT_EQ(communication_type_parse("Fax"), COMMUNICATION_FON);
    EXPECT_EQ(communication_type_parse(nullptr), COMMUNICATION_FON);
    EXPECT_STREQ(communication_type_name(7), "fon");
    EXPECT_STREQ(communication_type_name(-1), "fon");
    EXPECT_STREQ(communication_kind_name(1), "business");
    EXPECT_STREQ(communication_kind_name(0), "private");
    // The fallbacks differ by direction: an unknown number is named "private", but an unknown or
    // missing name is parsed as 1, business. "Private" with a capital therefore becomes business.
    EXPECT_STREQ(communication_kind_name(5), "private");
    EXPECT_EQ(communication_kind_parse("private"), 0);
    EXPECT_EQ(communication_kind_parse("business"), 1);
    EXPECT_EQ(communication_kind_parse("Private"), 1);
    EXPECT_EQ(communication_kind_parse(nullptr), 1);

    // Types 0, 1 and 6 can be called. Fax, type 4, holds a number too but is no call type, so the
    // first two columns differ in that row alone.
    struct Tests
    {
        int type;
        bool call, number, email, web, fax, info;
    } tests[] = {
        { 0, 1, 1, 0, 0, 0, 0 },
        { 1, 1, 1, 0, 0, 0, 0 },
        { 2, 0, 0, 1, 0, 0, 0 },
        { 3, 0, 0, 0, 1, 0, 0 },
        { 4, 0, 1, 0, 0, 1, 0 },
        { 5, 0, 0, 0, 0, 0, 1 },
        { 6, 1, 1, 0, 0, 0, 0 },
    };
    for (const Tests &t : tests) {
        communication_object *c = number("1", t.type);
        // The results are converted to bool because these functions return a truth value whose
        // exact number does not matter here.
        EXPECT_EQ(bool(communication_is_call_type(c)), t.call) << t.type;
        EXPECT_EQ(bool(communication_is_number_type(c)), t.number) << t.type;
        EXPECT_EQ(bool(communication_is_email(c)), t.email) << t.type;
        EXPECT_EQ(bool(communication_is_web(c)), t.web) << t.type;
        EXPECT_EQ(bool(communication_is_fax(c)), t.fax) << t.type;
        EXPECT_EQ(bool(communication_is_info(c)), t.info) << t.type;
        communication_free(c);
    }
    communication_object *hash = number("#31");
    // The test looks at the very first character. A blank before the hash is enough to fail,
    // although the number compare below skips blanks.
    EXPECT_TRUE(communication_is_hash_number(hash));
    communication_set_number(hash, " #31");
    EXPECT_FALSE(communication_is_hash_number(hash));
    communication_free(hash);

    // A missing number sorts before a present one, and blanks do not count. As the shorter text
    // ends the compare, "030" equals both "0301" and "0302", which differ from each other, so this
    // compare does not give a reliable sort order. Bytes count as unsigned: 0xe4 is 228 and comes
    // after "a", which is 97.
    struct Compare
    {
        const char *a, *b;
        int sign;
    } compares[] = {
        { nullptr, nullptr, 0 }, { nullptr, "1", -1 }, { "1", nullptr, 1 }, { "+49 30 123", "+4930123", 0 },
        { "  0 3 0", "030", 0 }, { "030", "0301234", 0 }, // the shorter text ends the compare
        { "030 1", "030 2", -1 }, { "0302", "0301", 1 }, { "", "123", 0 }, { "\xe4", "a", 1 }, // byte order
    };
    for (const Compare &c : compares) {
        // Reduces any positive or negative result to 1 or -1, since the size of the returned
        // number is not promised.
        const int r = communication_number_compare(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "(none)") << " / " << (c.b ? c.b : "(none)");
    }
}

TEST(GroupwareKinds, ContactCompareCopyAndDisplayName)
{
    ContactPtr a = fullContact();
    ContactPtr copy(contact_dup(a.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(contact_compare(a.get(), copy.get()), 0);
    EXPECT_STREQ(gw_object_id(&copy->record.base), gw_object_id(&a->record.base));
    EXPECT_STREQ(gw_object_property(&copy->record.base, "color"), "blue");
    EXPECT_STREQ(gw_record_folder_id(&copy->record), "everybody_contacts");
    EXPECT_TRUE(s_datetime_equal(gw_record_creation_ts(&copy->record), at(2024, 1, 2)));
    // The list returns untyped pointers. Reading one as gw_subobject works because the sub-object
    // is the first member of its entry type, so it has to stay first.
    EXPECT_STREQ(gw_subobject_id(static_cast<gw_subobject *>(dlist_first(&copy->communications))),
        gw_subobject_id(static_cast<gw_subobject *>(dlist_first(&a->communications))))
        << "copies keep the entries' ovm_ids";
    // The copy has an image of its own. Otherwise changing a byte in a copy would change the
    // original as well, and the row for it could not tell them apart.
    EXPECT_NE(copy->image, a->image);

    // One field changed at a time: every compared field tells the copies apart.
    using Change = std::function<void(contact_object *)>;
    // Each row changes one thing in a fresh copy. Rows marked true record what the compare leaves
    // out: the customer number, an address's city, blanks in a number and the folder. A field
    // added to contact_compare needs a row here.
    struct Row
    {
        const char *what;
        Change change;
        bool equal;
    } rows[] = {
        { "name", [](contact_object *c) { contact_set_name(c, "Other"); }, false },
        { "missing name", [](contact_object *c) { contact_set_name(c, nullptr); }, false },
        { "firstname", [](contact_object *c) { contact_set_firstname(c, "x"); }, false },
        { "middlename", [](contact_object *c) { contact_set_middlename(c, "x"); }, false },
        { "nickname", [](contact_object *c) { contact_set_nickname(c, "x"); }, false },
        { "title", [](contact_object *c) { contact_set_title(c, "x"); }, false },
        { "company", [](contact_object *c) { contact_set_company(c, "x"); }, false },
        { "department", [](contact_object *c) { contact_set_department(c, "x"); }, false },
        { "position", [](contact_object *c) { contact_set_position(c, "x"); }, false },
        { "note", [](contact_object *c) { contact_set_note(c, "x"); }, false },
        { "pb flag", [](contact_object *c) { contact_set_pb_flag(c, 0); }, false },
        { "birthday", [](contact_object *c) { contact_set_birthday(c, 0); }, false },
        { "image", [](contact_object *c) { contact_set_image(c, nullptr); }, false },
        { "image byte", [](contact_object *c) { c->image->buffer[5] = 2; }, false },
        { "communication number",
            [](contact_object *c) {
                // Replaces the number but keeps the entry and its id, so the difference can come
                // from the number alone.
                communication_set_number(static_cast<communication_object *>(dlist_first(&c->communications)), "1");
            },
            false },
        { "communication ovm_id",
            [](contact_object *c) {
                // The opposite case: the number stays and the id changes. Two contacts with the
                // same numbers still differ if their entries were created separately.
                gw_subobject_renew_id(static_cast<gw_subobject *>(dlist_first(&c->communications)));
            },
            false },
        { "address count", [](contact_object *c) { dlist_append(&c->addresses, street("x")); }, false },
        { "address street",
            [](contact_object *c) {
                address_set_street(static_cast<address_object *>(dlist_first(&c->addresses)), "y");
            },
            false },
        { "customer_no", [](contact_object *c) { contact_set_customer_no(c, "K-2"); }, true },
        { "address city",
            [](contact_object *c) { address_set_city(static_cast<address_object *>(dlist_first(&c->addresses)), "x"); },
            true },
        { "communication blanks",
            [](contact_object *c) {
                // "+49 30 123" without its blanks. contact_compare goes through the blank-skipping
                // number compare, so this is no change.
                communication_set_number(
                    static_cast<communication_object *>(dlist_first(&c->communications)), "+4930123");
            },
            true },
        { "folder", [](contact_object *c) { gw_record_set_folder_id(&c->record, "x"); }, true },
    };
    for (const Row &r : rows) {
        // A new copy per row keeps the changes from adding up. One earlier difference left in
        // place would make the rows that expect equality fail.
        ContactPtr b(contact_dup(a.get()));
        r.change(b.get());
        EXPECT_EQ(contact_compare(a.get(), b.get()) == 0, r.equal) << r.what;
        // Calls the compare again through the type descriptor and with the sides swapped, so a
        // field that is missing on one side is seen from both.
        EXPECT_EQ(contact_object_type()->compare(b.get(), a.get()) == 0, r.equal) << r.what;
    }

    // The parts present are joined by single blanks, and an empty text counts as missing. With the
    // flag at 1 the company follows the name. With 0 it appears only when there is no name to
    // show. With nothing set the result is an empty text.
    struct Name
    {
        const char *title, *first, *name, *company;
        int flag;
        const char *expected;
    } names[] = {
        { "Dr.", "Erika", "Muster", "Tarnwick", 0, "Dr. Erika Muster" },
        { "Dr.", "Erika", "Muster", "Tarnwick", 1, "Dr. Erika Muster Tarnwick" },
        { nullptr, "Erika", nullptr, "Tarnwick", 0, "Erika" },
        { nullptr, nullptr, "Muster", nullptr, 0, "Muster" },
        { "", "", "", "Tarnwick", 0, "Tarnwick" },
        { "Prof.", nullptr, "Muster", nullptr, 0, "Prof. Muster" },
        { nullptr, nullptr, nullptr, nullptr, 1, "" },
    };
    for (const Name &n : names) {
        ContactPtr c(contact_new());
        contact_set_title(c.get(), n.title);
        contact_set_firstname(c.get(), n.first);
        contact_set_name(c.get(), n.name);
        contact_set_company(c.get(), n.company);
        // A new buffer per row, so that one name cannot be appended to the one before.
        safe_string *out = safe_string_new(16, 16);
        ASSERT_TRUE(contact_display_name(c.get(), n.flag, out));
        EXPECT_EQ(std::string(out->buffer), n.expected);
        safe_string_free(out);
    }

    // The lambda tells the sweep whether the copy came out whole: a contact that exists but
    // differs from the source counts as failed. The copy is released on both paths, so
    // contact_free has to accept null when the copy failed.
    cstest::sweepAllocations("contact_dup", [&] {
        contact_object *c = contact_dup(a.get());
        const bool ok = c && contact_compare(a.get(), c) == 0;
        contact_free(c);
        return ok;
    });
}

// The two contacts share no ids, so whatever the merge recognizes as already present it must
// recognize by content.
TEST(GroupwareKinds, ContactMerge)
{
    ContactPtr a(contact_new());
    contact_set_name(a.get(), "Muster");
    contact_set_company(a.get(), "Old");
    contact_set_note(a.get(), "kept");
    dlist_append(&a->communications, number("+49 30 123"));
    dlist_append(&a->addresses, street("Hauptstr. 1"));

    ContactPtr b(contact_new());
    // An empty name must not wipe out an existing one.
    contact_set_name(b.get(), "");
    contact_set_firstname(b.get(), "Erika");
    contact_set_company(b.get(), "New");
    // The note and the title are outside the merge altogether. The target has a note but no title,
    // and neither is touched, so the merge is not a general filling of gaps.
    contact_set_note(b.get(), "not taken");
    contact_set_title(b.get(), "not taken");
    // Matches "+49 30 123" by the compare that skips blanks, so this entry is not added although
    // its id differs.
    dlist_append(&b->communications, number("+4930123")); // same number without blanks
    dlist_append(&b->communications, number("0170 5"));
    dlist_append(&b->addresses, street("Hauptstr. 1"));
    dlist_append(&b->addresses, street("Nebenweg 2"));
    ASSERT_TRUE(contact_merge(a.get(), b.get()));
    EXPECT_STREQ(contact_name(a.get()), "Muster") << "an empty text is not taken";
    EXPECT_STREQ(contact_firstname(a.get()), "Erika");
    EXPECT_STREQ(contact_company(a.get()), "New");
    EXPECT_STREQ(contact_note(a.get()), "kept");
    EXPECT_EQ(contact_title(a.get()), nullptr);
    ASSERT_EQ(dlist_count(&a->communications), 2);
    // New entries go to the end, so the added number is the last one.
    const communication_object *added = static_cast<communication_object *>(dlist_last(&a->communications));
    EXPECT_STREQ(added->number, "0170 5");
    // The added entry carries the id of the source's entry. Both contacts free their lists on
    // their own, so it has to be a copy and not the same object.
    EXPECT_STREQ(
        gw_subobject_id(&added->sub), gw_subobject_id(static_cast<gw_subobject *>(dlist_last(&b->communications))));
    // The equal street is recognized despite its own id, and only the second address is added.
    ASSERT_EQ(dlist_count(&a->addresses), 2);
    EXPECT_STREQ(static_cast<address_object *>(dlist_last(&a->addresses))->street, "Nebenweg 2");

    // Merging the same again adds nothing.
    ASSERT_TRUE(contact_merge(a.get(), b.get()));
    EXPECT_EQ(dlist_count(&a->communications), 2);
    EXPECT_EQ(dlist_count(&a->addresses), 2);
}

TEST(GroupwareKinds, NotesGroupsUsersAddresses)
{
    NotePtr n(note_new());
    note_set_summary(n.get(), "s");
    note_set_body(n.get(), "b");
    note_set_contact_id(n.get(), "c");
    gw_object_set_id(&n->record.base, "n1");
    NotePtr copy(note_dup(n.get()));
    EXPECT_EQ(note_compare(n.get(), copy.get()), 0);
    EXPECT_STREQ(gw_object_id(&copy->record.base), "n1");
    // A missing contact id against "c" is a difference. Setting the other side to "" below makes
    // them equal again, because notes treat missing and empty texts alike.
    note_set_contact_id(copy.get(), nullptr);
    EXPECT_NE(note_compare(n.get(), copy.get()), 0);
    note_set_contact_id(n.get(), "");
    EXPECT_EQ(note_compare(n.get(), copy.get()), 0) << "a missing text counts as empty";

    GroupPtr g(cgroup_new());
    gw_object_set_id(&g->base, "admins");
    cgroup_set_name(g.get(), "admins");
    // Members are plain texts, and the same one may be added twice. The list is now u1, u2, u1.
    cgroup_add_member(g.get(), "u1");
    cgroup_add_member(g.get(), "u2");
    cgroup_add_member(g.get(), "u1");
    EXPECT_TRUE(cgroup_remove_member(g.get(), "u1"));
    ASSERT_EQ(dlist_count(&g->members), 2) << "only the first equal member goes";
    EXPECT_STREQ(static_cast<char *>(dlist_first(&g->members)), "u2");
    EXPECT_FALSE(cgroup_remove_member(g.get(), "u9"));
    // The second "u1" is still there, so the user remains a member after one removal. Taking a
    // user out for good needs a call per entry.
    EXPECT_TRUE(cgroup_has_member(g.get(), "u1"));
    // Copies through the type descriptor, which is how generic list code would do it. It works on
    // untyped pointers, hence the cast.
    GroupPtr gc(static_cast<cgroup_object *>(cgroup_object_type()->copy(g.get())));
    ASSERT_TRUE(gc);
    EXPECT_EQ(dlist_count(&gc->members), 2);
    EXPECT_STREQ(gw_object_id(&gc->base), "admins");

    UserPtr u(cuser_new());
    cuser_set_login_name(u.get(), "erika");
    cuser_set_full_name(u.get(), "Erika Muster");
    UserPtr uc(cuser_dup(u.get()));
    EXPECT_STREQ(cuser_login_name(uc.get()), "erika");
    EXPECT_STREQ(cuser_full_name(uc.get()), "Erika Muster");

    // Unlike notes, addresses tell a missing street from an empty one: missing sorts first.
    struct Street
    {
        const char *a, *b;
        int sign;
    } streets[]
        = { { nullptr, nullptr, 0 }, { nullptr, "", -1 }, { "", nullptr, 1 }, { "A", "B", -1 }, { "A", "A", 0 } };
    for (const Street &s : streets) {
        address_object *x = street(s.a), *y = street(s.b);
        // Both addresses get the same id, so the street alone decides the result. Each has a new
        // id of its own otherwise.
        gw_subobject_set_id(&y->sub, gw_subobject_id(&x->sub));
        const int r = address_compare(x, y);
        EXPECT_EQ((r > 0) - (r < 0), s.sign);
        address_free(x);
        address_free(y);
    }
}

// The start must be set before the rule. 1 January 2024 is a Monday, so the weekly rule sets bit
// 0, and the mask call then adds Thursday, bit 3, for a mask of 9.
EventPtr fullEvent()
{
    EventPtr e(event_new());
    gw_object_set_id(&e->record.base, "e1");
    event_set_summary(e.get(), "Weekly");
    event_set_location(e.get(), "Room 1");
    event_set_start(e.get(), at(2024, 1, 1));
    event_set_end(e.get(), at(2024, 1, 1, 11));
    event_set_rec_rule(e.get(), EVENT_REC_WEEKLY);
    event_set_rec_day_mask(e.get(), 1 << 3);
    // A count and an end date exclude each other, so this event has no end date. The merge test
    // later switches it over.
    event_set_rec_count(e.get(), 8);
    event_add_exdate(e.get(), at(2024, 1, 8));
    event_participant_object *p = event_participant_new();
    event_participant_set_value(p, "erika@example.org");
    // The list owns the participant from here on, as it does the alarm below. Neither is freed
    // separately.
    dlist_append(&e->participants, p);
    event_alarm_object *a = event_alarm_new();
    event_alarm_set_start(a, -15);
    event_alarm_set_type(a, "popup");
    event_alarm_set_confirmed(a, at(2024, 1, 1, 9));
    dlist_append(&e->alarms, a);
    return e;
}

TEST(GroupwareKinds, EventCompareCopyAndMerge)
{
    EventPtr e = fullEvent();
    EventPtr copy(event_dup(e.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(event_compare(e.get(), copy.get()), 0);
    // 9, Monday and Thursday: the copy has to carry the mask over as it is, although setting a
    // weekly rule would reset it to the start's weekday.
    EXPECT_EQ(copy->rec_day_mask, 1 | 1 << 3);
    EXPECT_EQ(dlist_count(&copy->rec_exdate), 1);

    using Change = std::function<void(event_object *)>;
    // Most rows write the fields directly, because some setters change more than one.
    // event_set_rec_end_date would also put the count to -1, and the row would no longer show
    // which field was noticed. The rows marked true are fields the compare ignores.
    struct Row
    {
        const char *what;
        Change change;
        bool equal;
    } rows[] = {
        { "summary", [](event_object *x) { event_set_summary(x, "x"); }, false },
        { "description", [](event_object *x) { event_set_description(x, "x"); }, false },
        { "start", [](event_object *x) { x->start_date = at(2024, 1, 2); }, false },
        { "end", [](event_object *x) { x->end_date = at(2024, 1, 2); }, false },
        { "all day", [](event_object *x) { x->all_day = 1; }, false },
        { "rule", [](event_object *x) { x->rec_rule = 1; }, false },
        { "count", [](event_object *x) { x->rec_count = 2; }, false },
        { "mask", [](event_object *x) { x->rec_day_mask = 1; }, false },
        { "interval", [](event_object *x) { x->rec_interval = 2; }, false },
        { "end date", [](event_object *x) { x->rec_end_date = at(2025, 1, 1); }, false },
        { "exception", [](event_object *x) { event_add_exdate(x, at(2024, 1, 15)); }, false },
        { "participant", [](event_object *x) { dlist_append(&x->participants, event_participant_new()); }, false },
        { "alarm trigger",
            [](event_object *x) {
                // Changes the trigger in the copy's own alarm. The original's alarm must not
                // follow, or the two would still compare equal.
                event_alarm_set_trigger(static_cast<event_alarm_object *>(dlist_first(&x->alarms)), 1);
            },
            false },
        { "alarm ovm_id",
            [](event_object *x) { gw_subobject_renew_id(static_cast<gw_subobject *>(dlist_first(&x->alarms))); },
            false },
        { "alarm confirmed",
            [](event_object *x) {
                // When an alarm was confirmed does not make it a different alarm, so the events
                // stay equal.
                event_alarm_set_confirmed(static_cast<event_alarm_object *>(dlist_first(&x->alarms)), at(2030, 1, 1));
            },
            true },
        { "priority", [](event_object *x) { event_set_priority(x, 3); }, true },
        { "status", [](event_object *x) { event_set_status(x, 3); }, true },
    };
    for (const Row &r : rows) {
        EventPtr b(event_dup(e.get()));
        r.change(b.get());
        EXPECT_EQ(event_compare(e.get(), b.get()) == 0, r.equal) << r.what;
    }

    // Merge into a different event.
    EventPtr target(event_new());
    event_set_summary(target.get(), "kept?");
    event_set_description(target.get(), "kept");
    // Friday is bit 4, value 16. The mask expected after the merge is 9, so nothing of the old
    // start's weekday may be left in it.
    event_set_start(target.get(), at(2023, 5, 5)); // a Friday
    event_add_exdate(target.get(), at(2024, 1, 8));
    // An alarm with the same content but a new id. event_compare would see a difference here,
    // while the merge has to ignore the id, or merging would pile up equal alarms.
    event_alarm_object *same = event_alarm_dup(static_cast<event_alarm_object *>(dlist_first(&e->alarms)));
    gw_subobject_renew_id(&same->sub);
    dlist_append(&target->alarms, same);
    ASSERT_TRUE(event_merge(target.get(), e.get()));
    EXPECT_STREQ(event_summary(target.get()), "Weekly");
    EXPECT_STREQ(event_description(target.get()), "kept") << "texts the other lacks stay";
    EXPECT_STREQ(event_location(target.get()), "Room 1");
    // Start, end and the recurrence fields are taken over together. The mask belongs to the
    // start's weekday, so mixing the two events' values would give a different series.
    EXPECT_TRUE(s_datetime_equal(target->start_date, e->start_date));
    EXPECT_TRUE(s_datetime_equal(target->end_date, e->end_date));
    EXPECT_EQ(target->rec_rule, EVENT_REC_WEEKLY);
    EXPECT_EQ(target->rec_count, 8);
    EXPECT_EQ(target->rec_day_mask, 1 | 1 << 3);
    EXPECT_EQ(dlist_count(&target->rec_exdate), 1) << "an exception it has is not added again";
    EXPECT_EQ(dlist_count(&target->alarms), 1) << "an alarm equal but for its ovm_id is not added";
    EXPECT_EQ(dlist_count(&target->participants), 0) << "participants are not merged";

    // The user id now sets this alarm apart from the one the target has, so the next merge appends
    // it and the target ends with two.
    event_alarm_set_user_id(static_cast<event_alarm_object *>(dlist_first(&e->alarms)), "u1");
    event_add_exdate(e.get(), at(2024, 1, 22));
    // Setting the end date clears the source's count of 8. The merge has to pass on both: the
    // target's count goes back to -1 and the end date becomes valid.
    event_set_rec_end_date(e.get(), at(2024, 3, 1));
    ASSERT_TRUE(event_merge(target.get(), e.get()));
    EXPECT_EQ(dlist_count(&target->alarms), 2);
    EXPECT_EQ(dlist_count(&target->rec_exdate), 2);
    EXPECT_EQ(target->rec_count, -1);
    EXPECT_TRUE(s_datetime_valid(target->rec_end_date));

    // The source now has two exceptions, a participant and an alarm. A copy that lost one of them
    // on the way fails the compare and does not count as complete.
    cstest::sweepAllocations("event_dup", [&] {
        event_object *c = event_dup(e.get());
        const bool ok = c && event_compare(e.get(), c) == 0;
        event_free(c);
        return ok;
    });
}

TEST(GroupwareKinds, CopiesUnderAllocationFailure)
{
    FolderPtr f(folder_new());
    gw_object_set_id(&f->base, "U1_reminders");
    // Properties and two rights entries give the copy several separate pieces to build, so there
    // are several places where it can fail half-way.
    gw_object_set_property(&f->base, "p", "v");
    folder_set_name(f.get(), "@reminder");
    folder_set_rights(f.get(), "U1", FOLDER_RIGHTS_ALL);
    folder_set_rights(f.get(), "users", FOLDER_RIGHT_CREATE);
    cstest::sweepAllocations("folder_dup", [&] {
        folder_object *c = folder_dup(f.get());
        // Looks at the entry that was added last. A copy that stopped after the first one would
        // not have it.
        const bool ok = c && folder_rights(c, "users") == FOLDER_RIGHT_CREATE;
        folder_free(c);
        return ok;
    });
    GroupPtr g(cgroup_new());
    cgroup_set_name(g.get(), "admins");
    cgroup_add_member(g.get(), "u1");
    cgroup_add_member(g.get(), "u2");
    cstest::sweepAllocations("cgroup_dup", [&] {
        cgroup_object *c = cgroup_dup(g.get());
        const bool ok = c && dlist_count(&c->members) == 2;
        cgroup_free(c);
        return ok;
    });
    // This sweep changes the group itself instead of a copy. The count is therefore read anew in
    // each run, and a failed add must leave the list as long as it was.
    cstest::sweepAllocations("cgroup_add_member", [&] {
        const int32_t before = dlist_count(&g->members);
        const bool ok = cgroup_add_member(g.get(), "u3");
        EXPECT_EQ(dlist_count(&g->members), before + (ok ? 1 : 0));
        return ok;
    });
    ContactPtr a = fullContact();
    ContactPtr b = fullContact();
    // The two contacts hold the same numbers and street, so this extra number is the one entry the
    // merge has to copy and append.
    dlist_append(&b->communications, number("0170 99"));
    cstest::sweepAllocations("contact_merge", [&] {
        // Each run merges into a fresh copy, because a merge that fails may stop part of the way.
        // The contact in a stays as it was for the next run.
        contact_object *c = contact_dup(a.get());
        const bool ok = c && contact_merge(c, b.get());
        contact_free(c);
        return ok;
    });
}

} // namespace
