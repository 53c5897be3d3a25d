/*
** Communication entries, their type and kind names and the number compare.
*/
#include "groupware/communication.h"

#include "groupware/gw_object.h"

#include <string.h>

/* Index = type value. */
static const char *const type_names[] = { "fon", "mobile", "email", "web", "fax", "info", "voip" };
/* Taken from the table itself, so a name added there is covered by the parse and name functions at
   once. The order of the names must follow the COMMUNICATION_ type values. */
#define TYPE_COUNT ((int)(sizeof type_names / sizeof type_names[0]))

/* If the subobject cannot be set up, a plain free is enough, since the zeroed entry holds no texts
   yet. */
communication_object *communication_new(void)
{
    communication_object *entry = sfl_calloc(sizeof *entry);
    if (entry && !gw_subobject_init(&entry->sub)) {
        sfl_free(entry);
        return NULL;
    }
    return entry;
}

void communication_free(communication_object *entry)
{
    if (!entry)
        return;
    sfl_free(entry->number);
    sfl_free(entry->realnumber);
    sfl_free(entry->description);
    gw_subobject_deinit(&entry->sub);
    sfl_free(entry);
}

/* communication_new gives the copy a fresh ovm_id, which gw_subobject_copy_id then replaces with
   the source's. Original and copy therefore count as the same entry in communication_compare. */
communication_object *communication_dup(const communication_object *entry)
{
    if (!entry)
        return NULL;
    communication_object *copy = communication_new();
    if (!copy)
        return NULL;
    copy->type = entry->type;
    copy->kind = entry->kind;
    copy->rings = entry->rings;
    copy->powerdial = entry->powerdial;
    copy->standard = entry->standard;
    /* A failure at any of these copies drops the half-filled entry through communication_free, so
       the caller gets a whole copy or none. */
    if (!gw_subobject_copy_id(&copy->sub, &entry->sub) || !gw_object_text_set(&copy->number, entry->number)
        || !gw_object_text_set(&copy->realnumber, entry->realnumber)
        || !gw_object_text_set(&copy->description, entry->description)) {
        communication_free(copy);
        return NULL;
    }
    return copy;
}

/* Makes a setter and a getter for one text field. The argument is both the member name and part of
   the function names, so it must match the struct and the prototypes in the header. The getter
   returns the entry's own text, which is valid only until the field is set again or the entry is
   freed. */
#define COMM_TEXT(field)                                                                                               \
    int communication_set_##field(communication_object *entry, const char *text)                                       \
    {                                                                                                                  \
        return entry ? gw_object_text_set(&entry->field, text) : 0;                                                    \
    }                                                                                                                  \
    const char *communication_##field(const communication_object *entry) { return entry ? entry->field : NULL; }

/* The same pair for a number field. The value is stored unchecked, which is why the type and kind
   name functions must cope with values outside their range. */
#define COMM_INT(field)                                                                                                \
    void communication_set_##field(communication_object *entry, int value)                                             \
    {                                                                                                                  \
        if (entry)                                                                                                     \
            entry->field = value;                                                                                      \
    }                                                                                                                  \
    int communication_##field(const communication_object *entry) { return entry ? entry->field : 0; }

COMM_TEXT(number)
COMM_TEXT(realnumber)
COMM_TEXT(description)
COMM_INT(type)
COMM_INT(kind)
COMM_INT(rings)
COMM_INT(powerdial)
COMM_INT(standard)

int communication_type_parse(const char *name)
{
    /* The test of name in the loop condition makes a missing name skip the loop and fall through
       to the default. */
    for (int i = 0; name && i < TYPE_COUNT; ++i)
        if (strcmp(name, type_names[i]) == 0)
            return i;
    return COMMUNICATION_FON;
}

const char *communication_type_name(int type)
{
    /* The range is checked before the table is indexed: 6 gives "voip", while 7 or -1 falls back
       to "fon". */
    return type >= 0 && type < TYPE_COUNT ? type_names[type] : type_names[COMMUNICATION_FON];
}

const char *communication_kind_name(int kind) { return kind == COMMUNICATION_BUSINESS ? "business" : "private"; }

/* The defaults of the two kind functions differ: an unknown text parses as business, but an
   unknown value is named "private". A stored kind of 5 is thus written as "private" and read back
   as 0. */
int communication_kind_parse(const char *name)
{
    return name && strcmp(name, "private") == 0 ? COMMUNICATION_PRIVATE : COMMUNICATION_BUSINESS;
}

int communication_is_call_type(const communication_object *entry)
{
    return entry
        && (entry->type == COMMUNICATION_FON || entry->type == COMMUNICATION_MOBILE
            || entry->type == COMMUNICATION_VOIP);
}

/* Built from the two narrower tests, so a type added to communication_is_call_type counts as a
   number type as well. */
int communication_is_number_type(const communication_object *entry)
{
    return communication_is_call_type(entry) || communication_is_fax(entry);
}

int communication_is_email(const communication_object *entry) { return entry && entry->type == COMMUNICATION_EMAIL; }

int communication_is_web(const communication_object *entry) { return entry && entry->type == COMMUNICATION_WEB; }

int communication_is_fax(const communication_object *entry) { return entry && entry->type == COMMUNICATION_FAX; }

int communication_is_info(const communication_object *entry) { return entry && entry->type == COMMUNICATION_INFO; }

int communication_is_hash_number(const communication_object *entry)
{
    /* An empty number is fine here: its first byte is the terminator, which is not "#". */
    return entry && entry->number && entry->number[0] == '#';
}

/* Walks both texts in step without building cleaned copies. For "030 12" and "03012" the blank is
   passed over after the third digit, the rest matches and the result is 0. contact_merge relies on
   this to recognise a number written with other spacing. */
int communication_number_compare(const char *a, const char *b)
{
    /* Two missing numbers are equal; otherwise the one that is present sorts after the missing
       one. */
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    for (;;) {
        /* Blanks are skipped before the end test, so trailing ones do not count either: "12 "
           equals "12". */
        while (*a == ' ')
            ++a;
        while (*b == ' ')
            ++b;
        if (!*a || !*b)
            return 0;
        /* Compared as unsigned bytes, so that bytes above 127 sort after ASCII whether or not
           plain char is signed. */
        if (*a != *b)
            return (unsigned char)*a < (unsigned char)*b ? -1 : 1;
        ++a;
        ++b;
    }
}

int communication_compare(const communication_object *a, const communication_object *b)
{
    /* The number decides only between entries with equal ids. A missing entry is passed on as a
       missing id and a missing number. */
    const int r = gw_subobject_compare_ids(a ? &a->sub : NULL, b ? &b->sub : NULL);
    return r ? r : communication_number_compare(a ? a->number : NULL, b ? b->number : NULL);
}

/* These three wrappers give the typed functions the void pointer signatures of the descriptor;
   calling them through a cast function pointer would be undefined. */
static void destroy_entry(void *element) { communication_free(element); }

static int compare_entries(const void *a, const void *b) { return communication_compare(a, b); }

static void *copy_entry(const void *element) { return communication_dup(element); }

/* The slots are positional: destroy, compare, an empty one, copy, an empty one, then name and
   size. The lists of a contact are created with this descriptor. */
static const type_desc communication_type_desc
    = { destroy_entry, compare_entries, NULL, copy_entry, NULL, "communication_object", sizeof(communication_object) };

const type_desc *communication_object_type(void) { return &communication_type_desc; }
