/*
** A small XML element tree for the users file: parse bytes into elements
** with attributes and text, and write a tree back as a document.
**
** The tree is byte-transparent. Files of the previous generation hold 8-bit
** texts in no declared encoding, so the parser reads every document as
** ISO-8859-1 and hands back each character below 256 as its own byte; names,
** attributes and texts come back exactly as the file's bytes (a character
** reference beyond 255 comes back in UTF-8). The writer declares UTF-8 when
** every text is UTF-8 that XML may carry and ISO-8859-1 otherwise, so that
** the written file is well-formed for any reader and reads back byte for
** byte here.
** Exports the prefixes xml_tree_, xml_ (the types) and XML_TREE_.
*/
#ifndef GROUPWARE_XML_TREE_H
#define GROUPWARE_XML_TREE_H

#include "csupport/safe_string.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct xml_attr
{
    char *name; /* owned */
    char *value; /* owned */
} xml_attr;

typedef struct xml_node
{
    char *name; /* element name, owned */
    safe_string *text; /* the element's own character data, or none */
    xml_attr *attrs; /* attr_count attributes in document order */
    int attr_count;
    struct xml_node *parent; /* none for the root */
    struct xml_node *first_child; /* child elements in document order */
    struct xml_node *last_child;
    struct xml_node *next; /* next sibling */
} xml_node;

/* Deepest element nesting the parser accepts. */
#define XML_TREE_MAX_DEPTH 256

/* A new element without parent; none when out of memory. */
xml_node *xml_tree_new(const char *name);
/* Frees the element with its children; none does nothing. Unlink it from a parent first. */
void xml_tree_free(xml_node *node);
/* A new child element appended to parent, with the text when not none; none when out of memory. */
xml_node *xml_tree_add_child(xml_node *parent, const char *name, const char *text);
/* Appends an attribute (copies); 0 when out of memory. */
int xml_tree_add_attr(xml_node *node, const char *name, const char *value);
/* The value of the first attribute of that name, or none. */
const char *xml_tree_attr(const xml_node *node, const char *name);
/* The element's text; the empty text when it has none. */
const char *xml_tree_text(const xml_node *node);
/* Parses a whole document; the root element, or none with a message in
   error (when given) for a document that is not well-formed, too deep, or
   when memory ran out. */
xml_node *xml_tree_parse(const void *bytes, size_t size, char *error, size_t error_size);
/* Appends the document (declaration, then the tree indented by two blanks)
   to out. 0 when out of memory or when a text holds a control byte that XML
   cannot carry; out then holds a partial text. */
int xml_tree_write(const xml_node *root, safe_string *out);

#ifdef __cplusplus
}
#endif

#endif
