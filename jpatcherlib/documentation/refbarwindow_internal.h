// What the sidebar, the hover help and their tests share.
#pragma once

#include <string>

#include "kiv/types.h"

namespace kiv::docwin {

// The text with & < > and " as entities, so that it shows as written in
// markup and cannot add elements or links.
std::string escapeMarkup(const std::string &text);

// The document file of a link: the name with ".kivtut.xml" for a
// tutorial, ".kivvig.xml" for a vignette, as it is for other types; empty
// when the name is not a safe file name.
std::string docFileName(symbol *type, symbol *name);

} // namespace kiv::docwin

namespace kiv::docwin {

// The word an operator stands for in help file names ("<=" is "lte"); any
// other name as it is.
std::string operatorFileWord(symbol *name);

// The text of a description without its markup: the text pieces joined by
// one blank, each run of white space one blank, double quotes made single.
// False when the description is not well-formed or holds no text.
bool stripTags(const std::string &text, std::string &out);

// The popup's markup: the operator's name as the "doc" link, then its
// description without tags, both escaped, whole however long.
std::string helpoverMarkup(const std::string &name, const std::string &description);

} // namespace kiv::docwin

namespace kiv::docwin {

// A sidebar's patcher, view and boxes (null for what is not made), and the
// view whose selection it follows; all null for anything but a sidebar.
struct SidebarParts {
    t_object *patcher, *view, *name, *comment, *refbar, *search, *operators, *details, *panel, *tracked;
};
SidebarParts sidebarParts(t_object *window);

} // namespace kiv::docwin
