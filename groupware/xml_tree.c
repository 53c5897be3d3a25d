/*
** The users file's element tree over expat.
*/
#include "groupware/xml_tree.h"

#include <expat.h>
#include <stdio.h>
#include <string.h>

/* Holds a small element tree, builds it from bytes with expat and writes it back as text. During
   parsing the expat callbacks share one state: a start tag links a node and makes it current, text
   is added to the current node, and an end tag steps back to the parent. Input is read as
   ISO-8859-1 and each character below 256 turned back into its byte, so the tree holds the bytes
   of the document. The writer puts those bytes out unchanged apart from escapes and declares UTF-8
   or ISO-8859-1 to suit them. The first failure stops the parse, and the partial tree is freed. */
xml_node *xml_tree_new(const char *name)
{
    xml_node *node = sfl_calloc(sizeof *node);
    if (!node)
        return NULL;
    if (!(node->name = sfl_strdup(name ? name : ""))) {
        sfl_free(node);
        return NULL;
    }
    return node;
}

void xml_tree_free(xml_node *node)
{
    /* Iterative, so that a deep tree cannot exhaust the stack. */
    while (node) {
        /* The first child is unhooked before the walk goes down to it, so the parent's list
           already starts at the next sibling when the walk returns. For a root with children A and
           B the order is A, B, root. */
        if (node->first_child) {
            xml_node *child = node->first_child;
            node->first_child = child->next;
            child->parent = node;
            child->next = NULL;
            node = child;
            continue;
        }
        /* The parent is read before the node is freed. The walk ends at a node without a parent,
           so the function must be given a root or a node not yet linked; a linked child would take
           its parent along. */
        xml_node *up = node->parent;
        for (int i = 0; i < node->attr_count; ++i) {
            sfl_free(node->attrs[i].name);
            sfl_free(node->attrs[i].value);
        }
        sfl_free(node->attrs);
        safe_string_free(node->text);
        sfl_free(node->name);
        sfl_free(node);
        node = up;
    }
}

/* Links child as the last child of parent. */
static void append_child(xml_node *parent, xml_node *child)
{
    child->parent = parent;
    /* Keeping the last child makes each append a single step and preserves document order. */
    if (parent->last_child)
        parent->last_child->next = child;
    else
        parent->first_child = child;
    parent->last_child = child;
}

/* Appends bytes to the element's text, making it on first use. */
static int append_text(xml_node *node, const char *bytes, size_t length)
{
    /* A long first piece sets the starting size itself, while shorter ones start at 32. Later
       pieces are added to the same string, as expat may deliver the text of one element in several
       calls. */
    if (!node->text && !(node->text = safe_string_new(length > 32 ? (uint32_t)length : 32, 64)))
        return 0;
    return safe_string_append_bytes(node->text, bytes, (uint32_t)length);
}

xml_node *xml_tree_add_child(xml_node *parent, const char *name, const char *text)
{
    if (!parent)
        return NULL;
    xml_node *child = xml_tree_new(name);
    if (!child)
        return NULL;
    /* NULL text leaves the node without a string, which xml_tree_text reads as "". */
    if (text && !append_text(child, text, strlen(text))) {
        xml_tree_free(child);
        return NULL;
    }
    /* Linked last, so a failure above leaves the parent untouched and the child can be freed
       alone. */
    append_child(parent, child);
    return child;
}

int xml_tree_add_attr(xml_node *node, const char *name, const char *value)
{
    if (!node || !name)
        return 0;
    xml_attr *grown = sfl_realloc(node->attrs, (size_t)(node->attr_count + 1) * sizeof *grown);
    if (!grown)
        return 0;
    /* Stored at once, because the old block may be gone after the realloc even if copying the
       strings then fails. */
    node->attrs = grown;
    char *n = sfl_strdup(name), *v = sfl_strdup(value ? value : "");
    if (!n || !v) {
        sfl_free(n);
        sfl_free(v);
        return 0;
    }
    grown[node->attr_count].name = n;
    grown[node->attr_count].value = v;
    /* The count rises only when both strings are in place, so xml_tree_free never reads an
       unfilled slot. */
    ++node->attr_count;
    return 1;
}

const char *xml_tree_attr(const xml_node *node, const char *name)
{
    for (int i = 0; node && name && i < node->attr_count; ++i)
        if (strcmp(node->attrs[i].name, name) == 0)
            return node->attrs[i].value;
    return NULL;
}

const char *xml_tree_text(const xml_node *node) { return node && node->text ? node->text->buffer : ""; }

/* Parsing. */

typedef struct parse_state
{
    XML_Parser parser;
    xml_node *root;
    xml_node *current; /* open element, none before the root and after it closes */
    /* Number of open elements, raised by on_start and lowered by on_end, checked against
       XML_TREE_MAX_DEPTH. */
    int depth;
    const char *failure; /* our own reason for stopping, or none */
} parse_state;

/* Expat hands over UTF-8; every character below 256 goes back to the byte it
   was in the ISO-8859-1 reading. Returns a new text, none when out of memory. */
static char *to_bytes(const char *utf8, size_t length)
{
    /* The result is never longer than the input, since two bytes become one and the others are
       copied singly. */
    char *out = sfl_alloc(length + 1);
    if (!out)
        return NULL;
    size_t o = 0;
    for (size_t i = 0; i < length;) {
        const unsigned char c = (unsigned char)utf8[i];
        /* Lead bytes up to 0xc3 cover the characters below 256: c3 a9 becomes (3 << 6) | 0x29 =
           e9. Longer sequences, such as those from a character reference above 255, are copied as
           they are. */
        if ((c & 0xe0) == 0xc0 && i + 1 < length && c <= 0xc3) {
            out[o++] = (char)(((c & 0x03) << 6) | ((unsigned char)utf8[i + 1] & 0x3f));
            i += 2;
        } else {
            out[o++] = (char)c;
            ++i;
        }
    }
    out[o] = '\0';
    return out;
}

static void stop(parse_state *state, const char *why)
{
    /* The first reason is kept. Expat may still make some calls after being stopped, which is why
       each callback checks failure before doing anything. */
    if (!state->failure)
        state->failure = why;
    XML_StopParser(state->parser, XML_FALSE);
}

static void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **attrs)
{
    parse_state *state = data;
    if (state->failure)
        return;
    if (++state->depth > XML_TREE_MAX_DEPTH) {
        stop(state, "elements nested too deeply");
        return;
    }
    char *bytes = to_bytes(name, strlen(name));
    xml_node *node = bytes ? xml_tree_new(bytes) : NULL;
    sfl_free(bytes);
    if (!node) {
        stop(state, "out of memory");
        return;
    }
    /* The node is linked before its attributes are read, so that if one of them fails it is still
       reached from the root and freed with it. */
    if (state->current)
        append_child(state->current, node);
    else
        state->root = node;
    state->current = node;
    /* Expat passes names and values in turn, ended by a NULL. */
    for (int i = 0; attrs[i] && attrs[i + 1]; i += 2) {
        char *n = to_bytes(attrs[i], strlen(attrs[i]));
        char *v = to_bytes(attrs[i + 1], strlen(attrs[i + 1]));
        const int ok = n && v && xml_tree_add_attr(node, n, v);
        sfl_free(n);
        sfl_free(v);
        if (!ok) {
            stop(state, "out of memory");
            return;
        }
    }
}

static void XMLCALL on_end(void *data, const XML_Char *name)
{
    (void)name;
    parse_state *state = data;
    if (state->failure || !state->current)
        return;
    --state->depth;
    /* Closing the root makes this NULL, as the root has no parent. */
    state->current = state->current->parent;
}

static void XMLCALL on_text(void *data, const XML_Char *text, int length)
{
    parse_state *state = data;
    /* Line breaks and indentation between child elements also arrive here and become text of the
       enclosing element; the writer leaves them out for elements with children. */
    if (state->failure || !state->current || length <= 0)
        return;
    char *bytes = to_bytes(text, (size_t)length);
    const int ok = bytes && append_text(state->current, bytes, strlen(bytes));
    sfl_free(bytes);
    if (!ok)
        stop(state, "out of memory");
}

static void *mem_alloc(size_t size) { return sfl_alloc(size); }

static void *mem_realloc(void *block, size_t size) { return sfl_realloc(block, size); }

static void mem_free(void *block) { sfl_free(block); }

static void set_error(char *error, size_t size, const char *format, const char *what, unsigned long line)
{
    /* Formats without a place for the line number simply ignore the extra argument, as C allows. */
    if (error && size)
        snprintf(error, size, format, what, line);
}

xml_node *xml_tree_parse(const void *bytes, size_t size, char *error, size_t error_size)
{
    /* Gives the caller's buffer a valid empty text even when the parse succeeds. */
    set_error(error, error_size, "%s", "", 0);
    const unsigned char *p = bytes;
    /* A UTF-8 byte order mark would be three characters before the root in
       the ISO-8859-1 reading. */
    if (size >= 3 && p && p[0] == 0xef && p[1] == 0xbb && p[2] == 0xbf) {
        p += 3;
        size -= 3;
    }
    const XML_Memory_Handling_Suite memory = { mem_alloc, mem_realloc, mem_free };
    parse_state state = { NULL, NULL, NULL, 0, NULL };
    /* The encoding given here overrides the document's declaration. */
    state.parser = XML_ParserCreate_MM("ISO-8859-1", &memory, NULL);
    if (!state.parser) {
        set_error(error, error_size, "%s", "out of memory", 0);
        return NULL;
    }
    XML_SetUserData(state.parser, &state);
    XML_SetElementHandler(state.parser, on_start, on_end);
    XML_SetCharacterDataHandler(state.parser, on_text);
    int ok = 1;
    /* Fed in pieces: expat takes an int length. */
    const size_t piece = 1 << 20;
    /* The body runs at least once, so empty input still gets a final call and expat reports its
       error. For 2.5 MiB the pieces are 1, 1 and 0.5 MiB, and only the last satisfies n == size,
       which marks the end. */
    do {
        const size_t n = size > piece ? piece : size;
        if (XML_Parse(state.parser, (const char *)p, (int)n, n == size) != XML_STATUS_OK) {
            ok = 0;
            break;
        }
        p += n;
        size -= n;
    } while (size > 0);
    if (!ok || state.failure || !state.root) {
        /* Our own reason comes first, since expat would only report that parsing was aborted. The
           message and line must be fetched before the parser is freed. */
        if (state.failure)
            set_error(error, error_size, "%s (line %lu)", state.failure,
                (unsigned long)XML_GetCurrentLineNumber(state.parser));
        else if (!ok)
            set_error(error, error_size, "%s (line %lu)", XML_ErrorString(XML_GetErrorCode(state.parser)),
                (unsigned long)XML_GetCurrentLineNumber(state.parser));
        else
            set_error(error, error_size, "%s", "no root element", 0);
        xml_tree_free(state.root);
        XML_ParserFree(state.parser);
        return NULL;
    }
    XML_ParserFree(state.parser);
    return state.root;
}

/* Writing. */

/* Length of the UTF-8 character at s that XML 1.0 can carry, 0 when the
   bytes are no such character. */
static size_t xml_utf8_length(const unsigned char *s)
{
    const unsigned c = s[0];
    /* Control characters pass here as well; append_escaped is what refuses them. */
    if (c < 0x80)
        return 1;
    unsigned cp;
    size_t n;
    /* 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII characters. */
    if (c >= 0xc2 && c <= 0xdf) {
        cp = c & 0x1f;
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        cp = c & 0x0f;
        n = 3;
    } else if (c >= 0xf0 && c <= 0xf4) {
        cp = c & 0x07;
        n = 4;
    } else
        return 0;
    for (size_t i = 1; i < n; ++i) {
        /* The closing NUL fails this test too, so a sequence cut off at the end of the text is
           never read past. */
        if ((s[i] & 0xc0) != 0x80)
            return 0;
        cp = cp << 6 | (s[i] & 0x3f);
    }
    /* Smallest value allowed for each length, indexed by n. The bytes e0 80 af give 0x2f, which is
       below 0x800, so this overlong form is refused. */
    static const unsigned least[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffe || cp == 0xffff)
        return 0;
    return n;
}

static int is_xml_utf8(const char *text)
{
    for (const unsigned char *s = (const unsigned char *)text; *s;) {
        const size_t n = xml_utf8_length(s);
        if (!n)
            return 0;
        s += n;
    }
    return 1;
}

/* 1 when every text of the tree is UTF-8 that XML can carry. */
static int tree_is_utf8(const xml_node *node)
{
    /* Siblings are handled by the loop and children by recursion, so the stack grows with the
       depth of the tree and not with its width. */
    for (; node; node = node->next) {
        if (!is_xml_utf8(node->name) || !is_xml_utf8(xml_tree_text(node)))
            return 0;
        for (int i = 0; i < node->attr_count; ++i)
            if (!is_xml_utf8(node->attrs[i].name) || !is_xml_utf8(node->attrs[i].value))
                return 0;
        if (!tree_is_utf8(node->first_child))
            return 0;
    }
    return 1;
}

/* Appends text escaped for content (attribute = 0) or a quoted attribute
   value; 0 for a control byte XML cannot carry, or out of memory. */
static int append_escaped(safe_string *out, const char *text, int attribute)
{
    for (const unsigned char *s = (const unsigned char *)text; *s; ++s) {
        const char *entity = NULL;
        char ref[8];
        switch (*s) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '"':
            /* A quote needs escaping only where it would end the attribute value. */
            entity = attribute ? "&quot;" : NULL;
            break;
        case '\r':
            entity = "&#13;"; /* a reader would turn it into a line feed */
            break;
        case '\t':
        case '\n':
            if (attribute) { /* attribute values turn them into blanks */
                snprintf(ref, sizeof ref, "&#%d;", *s);
                entity = ref;
            }
            break;
        default:
            /* One such byte makes the whole write fail. Bytes from 0x80 up are copied unchanged
               and rely on the declared encoding. */
            if (*s < 0x20)
                return 0;
        }
        if (!(entity ? safe_string_append(out, entity) : safe_string_append_char(out, (char)*s)))
            return 0;
    }
    return 1;
}

static int append_indent(safe_string *out, int depth)
{
    for (int i = 0; i < depth; ++i)
        if (!safe_string_append(out, "  "))
            return 0;
    return 1;
}

static int write_node(const xml_node *node, safe_string *out, int depth)
{
    if (!append_indent(out, depth) || !safe_string_append_char(out, '<') || !append_escaped(out, node->name, 0))
        return 0;
    for (int i = 0; i < node->attr_count; ++i)
        if (!safe_string_append_char(out, ' ') || !append_escaped(out, node->attrs[i].name, 0)
            || !safe_string_append(out, "=\"") || !append_escaped(out, node->attrs[i].value, 1)
            || !safe_string_append_char(out, '"'))
            return 0;
    /* An element without children is written on one line with no added blanks, because these would
       become part of its text when read back. */
    if (!node->first_child) {
        if (!safe_string_append_char(out, '>') || !append_escaped(out, xml_tree_text(node), 0))
            return 0;
    } else {
        /* Elements with children carry no text of their own in this format. */
        if (!safe_string_append(out, ">\n"))
            return 0;
        for (const xml_node *child = node->first_child; child; child = child->next)
            if (!write_node(child, out, depth + 1))
                return 0;
        if (!append_indent(out, depth))
            return 0;
    }
    return safe_string_append(out, "</") && append_escaped(out, node->name, 0) && safe_string_append(out, ">\n");
}

int xml_tree_write(const xml_node *root, safe_string *out)
{
    if (!root || !out)
        return 0;
    /* One text that is not valid UTF-8 makes the whole document ISO-8859-1, for example a single
       byte e9 followed by a letter. The choice does not affect xml_tree_parse, which ignores the
       declaration. When writing fails, out may already hold part of the document. */
    const char *encoding = tree_is_utf8(root) ? "UTF-8" : "ISO-8859-1";
    return safe_string_append(out, "<?xml version=\"1.0\" encoding=\"") && safe_string_append(out, encoding)
        && safe_string_append(out, "\"?>\n") && write_node(root, out, 0);
}
