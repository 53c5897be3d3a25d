/*
** event_db: events with their participants, alarms, exception dates and
** properties.
*/
#include "groupware/event_db.h"

#include "groupware/storage_rows.h"

#include <stdlib.h>
#include <string.h>

/* Moves events between the database and event_object, as callbacks registered with the storage
   layer under one backend name and as two direct calls by id. Loading turns a row into an event
   through the setters, in an order that their rules depend on, and then queries the alarms and
   participants by the event's id. Storing writes the event row, its properties and its list
   entries between a begin and a commit. Exception dates have no table of their own: they travel as
   one text joined by semicolons, so the writer and the reader of that text must agree. */
static const char *const event_columns
    = "SELECT event.id AS id, event.folder_id AS folder_id, event.categories AS categories, event.creation_user_id AS "
      "creation_user_id, event.modify_user_id AS modify_user_id, event.creation_ts AS creation_ts, event.modify_ts AS "
      "modify_ts, event.deleted AS deleted, event.type AS type, event.summary AS summary, event.description AS "
      "description, event.location AS location, event.start_date AS start_date, event.end_date AS end_date, "
      "event.all_day AS all_day,event.rec_ref_id AS rec_ref_id, event.rec_exdate AS rec_exdate, event.rec_rule AS "
      "rec_rule, event.rec_count AS rec_count, event.rec_end_date AS rec_end_date, event.rec_day_mask AS "
      "rec_day_mask, event.rec_interval AS rec_interval, event.priority AS priority, event.status AS status, "
      "event.completed AS completed FROM ";

/* seq is the position that store_entries gave the entry, so sorting by it brings back the list
   order. */
static const char *const select_alarms = "SELECT * FROM event_alarm WHERE id=%q ORDER BY seq";
static const char *const select_participants = "SELECT * FROM event_participant WHERE id=%q ORDER BY seq";
static const char *const delete_participants = "DELETE FROM event_participant WHERE id=%s";
static const char *const delete_alarms = "DELETE FROM event_alarm WHERE id=%s";
/* The 25 columns, the placeholders and the arguments in store_event are matched by position only,
   so a new column has to go in at the same place in all three. The type letter must fit too: %i
   for the int fields, %q for the texts. */
static const char *const insert_event
    = "INSERT OR REPLACE INTO event (id, folder_id, categories, deleted, creation_user_id, modify_user_id, "
      "creation_ts, modify_ts, type, summary, description, start_date, end_date, all_day, location, rec_rule, "
      "rec_ref_id, rec_count, rec_end_date, rec_day_mask, rec_interval, rec_exdate, status, priority, completed ) "
      "VALUES (%q, %q, %q, %q, %q, %q, %q, %q, %i, %q, %q, %q, %q, %i, %q, %i, %q, %i, %q, %i, %i, %q, %i, %i, %i)";
static const char *const insert_participant
    = "INSERT INTO event_participant (ovm_id, id, type, value, name, preferred, seq) VALUES (%q, %q, %q, %q, %q, "
      "%q, %i)";
static const char *const insert_alarm
    = "INSERT INTO event_alarm (ovm_id, id, start, trigger, confirmed, type, user_id, parameters, seq) VALUES (%q, "
      "%q, %i, %i, %q, %q, %q, %q, %i)";

/* The column's integer, or the default for NULL and the empty text. */
static int int_or(dbvh_row *row, const char *column, int default_value)
{
    const char *text = storage_rows_text(row, column);
    /* Without the test atoi would turn an empty text into 0, which for rec_count means a limit of
       0 repetitions and not the absence of a count. */
    return *text ? atoi(text) : default_value;
}

static s_datetime datetime_of(dbvh_row *row, const char *column)
{
    return s_datetime_parse(storage_rows_text(row, column), S_FORMAT_ISO8601);
}

/* Splits the text at semicolons and adds the pieces that parse as valid datetimes; the others are
   passed over without ending the load. An empty text adds nothing. */
static void read_exdates(const char *text, event_object *event)
{
    char piece[64];
    while (*text) {
        const char *end = strchr(text, ';');
        const size_t n = end != NULL ? (size_t)(end - text) : strlen(text);
        /* A piece may have at most 63 characters, as the buffer also takes the closing zero.
           Longer ones are skipped, not cut. */
        if (n < sizeof piece) {
            memcpy(piece, text, n);
            piece[n] = '\0';
            const s_datetime d = s_datetime_parse(piece, S_FORMAT_ISO8601);
            if (s_datetime_valid(d))
                event_add_exdate(event, d);
        }
        /* Moves on even when the piece was skipped, otherwise the loop would not end. At the last
           piece text now stands on the closing zero; a semicolon at the end is stepped over and
           ends the loop as well. */
        text += n;
        if (*text == ';')
            ++text;
    }
}

static void read_alarms(dbvh *rows, const char *id, event_object *event)
{
    if (!dbvh_compile_p(rows, select_alarms, id))
        return;
    dbvh_row *row;
    while ((row = dbvh_next(rows)) != NULL) {
        event_alarm_object *a = event_alarm_new();
        /* The alarm is appended while still blank and filled in afterwards through the same
           pointer. If it cannot be made or appended, just this row is lost and the loop goes on;
           event_alarm_free accepts the missing one. */
        if (a == NULL || !dlist_append(&event->alarms, a)) {
            event_alarm_free(a);
            continue;
        }
        gw_subobject_read_row(&a->sub, row);
        event_alarm_set_start(a, storage_rows_int(row, "start"));
        event_alarm_set_trigger(a, storage_rows_int(row, "trigger"));
        event_alarm_set_type(a, storage_rows_text(row, "type"));
        event_alarm_set_parameters(a, storage_rows_text(row, "parameters"));
        event_alarm_set_confirmed(a, datetime_of(row, "confirmed"));
        event_alarm_set_user_id(a, storage_rows_text(row, "user_id"));
    }
}

/* Works like read_alarms and on the same rows handle, so the two must run one after the other and
   not interleaved. */
static void read_participants(dbvh *rows, const char *id, event_object *event)
{
    if (!dbvh_compile_p(rows, select_participants, id))
        return;
    dbvh_row *row;
    while ((row = dbvh_next(rows)) != NULL) {
        event_participant_object *p = event_participant_new();
        if (p == NULL || !dlist_append(&event->participants, p)) {
            event_participant_free(p);
            continue;
        }
        gw_subobject_read_row(&p->sub, row);
        event_participant_set_type(p, storage_rows_text(row, "type"));
        event_participant_set_value(p, storage_rows_text(row, "value"));
        event_participant_set_name(p, storage_rows_text(row, "name"));
        event_participant_set_preferred(p, storage_rows_text(row, "preferred"));
    }
}

static void *load_event(dbh *db, dbvh_row *row, dbvh *rows)
{
    event_object *e = event_new();
    if (e == NULL)
        return NULL;
    /* Has to come first, because the id taken from the record on the next line selects the alarms
       and participants further down. */
    storage_rows_read_record(db, rows, row, &e->record);
    const char *id = gw_object_id(&e->record.base);
    /* In this order: the setters keep their rules on the way. */
    event_set_type(e, storage_rows_int(row, "type"));
    event_set_summary(e, storage_rows_text(row, "summary"));
    event_set_description(e, storage_rows_text(row, "description"));
    event_set_location(e, storage_rows_text(row, "location"));
    event_set_start(e, datetime_of(row, "start_date"));
    event_set_end(e, datetime_of(row, "end_date"));
    /* The start and end must already be set: for a nonzero flag they are moved to whole days here,
       so the loaded times can differ from the columns. */
    event_set_all_day(e, storage_rows_int(row, "all_day"));
    /* Unlike the other texts this one can stay absent, and store_event likewise passes it on
       without or_empty. */
    event_set_rec_ref_id(e, storage_rows_text_or_none(row, "rec_ref_id"));
    event_set_rec_rule(e, storage_rows_int(row, "rec_rule"));
    /* An empty column gives -1, which the setter ignores, leaving the -1 from event_new. */
    event_set_rec_count(e, int_or(row, "rec_count", -1));
    event_set_rec_end_date(e, datetime_of(row, "rec_end_date")); /* ignored when not valid */
    /* Must follow the rule, since a weekly rule resets the mask. With a start on Wednesday and 1
       (Monday) in the column the result is 1 | 4 = 5. */
    event_set_rec_day_mask(e, storage_rows_int(row, "rec_day_mask"));
    const int interval = storage_rows_int(row, "rec_interval");
    /* The setter stores what it gets, so 0 and negative values are raised to 1 here; 2 and above
       pass unchanged. */
    event_set_rec_interval(e, interval < 2 ? 1 : interval);
    event_set_status(e, storage_rows_int(row, "status"));
    event_set_priority(e, int_or(row, "priority", -1));
    event_set_completed(e, storage_rows_int(row, "completed"));
    read_exdates(storage_rows_text(row, "rec_exdate"), e);
    read_alarms(rows, id, e);
    read_participants(rows, id, e);
    return e;
}

static char *where_event(dbh *db, const void *object)
{
    (void)db;
    /* The object is handed over as a bare pointer, which works only while the record with its base
       stays at the very start of event_object. */
    return object != NULL ? storage_rows_where("event", "id", gw_object_id(object)) : NULL;
}

static char *key_event(dbh *db, const void *object)
{
    (void)db;
    return storage_rows_key(object);
}

static storage_iter *select_event_ids(dbh *db, const char *selection)
{
    return storage_rows_select_ids(db, "event", "id", selection);
}

/* event_columns stops after FROM, so it is not a complete statement without what the selection
   adds. load_event builds the object for a row. */
static storage_iter *select_events(dbh *db, const char *selection)
{
    return storage_rows_select(db, event_columns, selection, load_event);
}

static const char *or_empty(const char *text) { return text != NULL ? text : ""; }

/* The exceptions in list order, form 1, joined by ";"; new, or none. */
static char *exdate_text(const event_object *e)
{
    /* An event without exceptions yields an empty text, not none; store_event relies on this, as
       it takes none for lack of memory. */
    safe_string *s = safe_string_new(64, 64);
    if (s == NULL)
        return NULL;
    int ok = 1;
    char text[32];
    for (const dlist_node *n = e->rec_exdate.next; n != (const dlist_node *)&e->rec_exdate; n = n->next) {
        /* The separator goes before every date except the first, so three dates are joined by two
           semicolons and read_exdates finds no empty piece. */
        if (n != e->rec_exdate.next)
            ok &= safe_string_append_char(s, ';');
        ok &= safe_string_append(s, storage_rows_datetime_text(*(const s_datetime *)n->element, text, sizeof text));
    }
    if (!ok) {
        safe_string_free(s);
        return NULL;
    }
    /* The caller owns the text; store_event frees it after the insert. */
    return safe_string_release(s);
}

/* Writes both lists in order, numbering from 0 again for the alarms, so two participants and one
   alarm get seq 0, 1 and 0. */
static void store_entries(dbh *db, const char *id, const event_object *e)
{
    int seq = 0;
    for (const dlist_node *n = e->participants.next; n != (const dlist_node *)&e->participants; n = n->next) {
        const event_participant_object *p = n->element;
        storage_rows_exec(db, insert_participant, p->sub.ovm_id, id, or_empty(p->type), or_empty(p->value),
            or_empty(p->name), or_empty(p->preferred), seq++);
    }
    seq = 0;
    /* One buffer serves the whole loop, since its text is needed only during the call that writes
       the row. */
    char confirmed[32];
    for (const dlist_node *n = e->alarms.next; n != (const dlist_node *)&e->alarms; n = n->next) {
        const event_alarm_object *a = n->element;
        storage_rows_exec(db, insert_alarm, a->sub.ovm_id, id, a->start, a->trigger,
            storage_rows_datetime_text(a->confirmed, confirmed, sizeof confirmed), or_empty(a->type),
            or_empty(a->user_id), or_empty(a->parameters), seq++);
    }
}

static int store_event(dbh *db, void *object)
{
    event_object *e = object;
    const char *id = e != NULL ? gw_object_id(&e->record.base) : NULL;
    if (db == NULL || id == NULL) {
        storage_rows_report(db, "event_db: an event without id is not stored");
        return 0;
    }
    /* Built before the begin, so running out of memory here returns with no transaction left open. */
    char *exdates = exdate_text(e);
    if (exdates == NULL) {
        storage_rows_report(db, "event_db: out of memory storing %s", id);
        return 0;
    }
    const gw_record *r = &e->record;
    /* Five separate buffers, because all five texts are arguments of the same call; a shared one
       would hold just the text written last. */
    char created[32], modified[32], start[32], end[32], rec_end[32];
    const int begun = storage_rows_begin(db);
    storage_rows_exec(db, delete_participants, id);
    storage_rows_exec(db, delete_alarms, id);
    storage_rows_exec(db, insert_event, id, r->folder_id, or_empty(r->categories), or_empty(r->deleted),
        r->creation_user_id, r->modify_user_id, storage_rows_datetime_text(r->creation_ts, created, sizeof created),
        storage_rows_datetime_text(r->modify_ts, modified, sizeof modified), e->type, or_empty(e->summary),
        or_empty(e->description), storage_rows_datetime_text(e->start_date, start, sizeof start),
        storage_rows_datetime_text(e->end_date, end, sizeof end), e->all_day, or_empty(e->location), e->rec_rule,
        e->rec_ref_id, e->rec_count, storage_rows_datetime_text(e->rec_end_date, rec_end, sizeof rec_end),
        e->rec_day_mask, e->rec_interval, exdates, e->status, e->priority, e->completed);
    sfl_free(exdates);
    storage_rows_write_properties(db, id, &r->base);
    store_entries(db, id, e);
    storage_rows_commit(db, begun);
    return 1;
}

/* The name given here is the one event_db_remove passes to storage_delete, so the two must stay
   the same. Counting, deleting and the last two callbacks are shared functions, not written for
   events. */
int event_db_register(void)
{
    return storage_register("event_db", where_event, key_event, select_event_ids, select_events, storage_rows_count,
        store_event, storage_rows_delete, storage_same_serial, storage_handle_hooks);
}

/* Hands load_event over directly instead of naming the backend, so the event comes back built just
   as in select_events. */
event_object *event_db_get(dbh *db, const char *id)
{
    return storage_rows_get_by(db, event_columns, "event", "id", id, load_event);
}

int event_db_remove(dbh *db, const char *id)
{
    char *selection = storage_rows_where("event", "id", id);
    /* Without a selection nothing is deleted and the result is 0, so a failure to build the
       condition cannot turn into a delete without one. */
    const int result = selection != NULL ? storage_delete("event_db", db, selection) : 0;
    sfl_free(selection);
    return result;
}
