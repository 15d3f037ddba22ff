// What the XML tree's sources share.
#pragma once

#include <string>

#include "kiv/obj.h"
#include "kiv/xmltree.h"

namespace kiv::xmltree {

enum Kind { Document, Element, Attribute, Text, Comment, Cdata, KindCount };

// The class of a node kind (the classes are made on first use).
t_class *classOf(Kind k);

// The entity written for one of the four characters " & < >, else null.
inline const char *entityFor(char c)
{
    switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
    }
}

// A new zero-terminated copy (sysmem); *length its length when given.
char *newText(const std::string &s, long *length = nullptr);

// Writing styles: no inline groups (plain) or both (reference page).
enum Style { Plain = 0, RefPage = 3 };

// The document as the bytes a write puts in its file, in the header's
// encoding; the whole write without a file (also used by the fuzz target).
std::string documentBytes(t_xmltree_document *x, Style style);

} // namespace kiv::xmltree
