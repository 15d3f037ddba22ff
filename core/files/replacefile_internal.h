// Whole-file replacement shared by the preference file, the text preference
// files and the kiv object's file writers, and the check that a file name
// handed with a folder stays inside it.
#pragma once

#include <cstddef>
#include <string>

struct _dictionary;

namespace kiv::prefs {
// A plain file name: not empty, not "." or "..", no '/'.
bool safe_component(const char *name);

// Writes bytes as folder/name through a temporary file in the same folder
// renamed over the target, so a failed write leaves the old file whole.
// 0, or a sysfile error with errno left at its cause. unchangedIsDone: a regular file that already holds
// exactly these bytes is left untouched.
short replaceFile(const std::string &folder, const char *name, const char *bytes, size_t size,
                  bool unchangedIsDone = false);

// Moves folder/name aside as name.damaged (replacing an older one, so there
// is one generation) and posts one error naming the file and what happens
// now (outcome). False when it could not be moved.
bool setAside(const std::string &folder, const char *name, const char *outcome);

// The longest part of a cut or damaged JSON text that ends after a whole
// element of the containers open there, with those containers closed: what
// the text still holds whole. Empty when no element is whole.
std::string closedPrefix(const std::string &text);

// Reads a preference file of the folder path as a dictionary, as
// dictionary_read does. A file that is there but cannot be read is not
// lost: it is set aside, what could be read of it (closedPrefix) is written
// back as the file and answered, and the error says which happened.
long readDictionary(const char *name, short path, ::_dictionary **d);
} // namespace kiv::prefs
