// A patcher dictionary that its loader owns and frees once the patcher is
// built: pasting it may free each box and cord description as soon as that
// box or cord is made, so that the parsed document and the patcher it
// describes are not both whole in memory at the end of a load.
//
// A loader may go further and hand the descriptions over one at a time: the
// dictionary's "boxes" and "lines" then hold one placeholder per element and
// an ElementSource makes each element when it is its turn.
#pragma once

#include "kiv/dictionary.h"

namespace kiv::load {

class ElementSource {
public:
    virtual ~ElementSource() = default;
    // Element i of the array `key` ("boxes" or "lines") as the whole document
    // would have held it: a new object the caller frees, or null for an
    // element that is not an object. With `inner` given, an element that is
    // an object of one key, "box" (or "patchline"), holding an object may be
    // answered by that inner object alone, *inner then set: what pasting
    // reads from the element, without the wrapper made and freed around it.
    // A "box" object holding a "box" key of its own is always answered whole.
    virtual t_object *element(symbol *key, long i, bool *inner = nullptr) = 0;
};

// The dictionary named by the innermost ConsumableDocument of this thread,
// and the source of its elements (null when it holds them itself).
t_dictionary *consumable_document();
ElementSource *consumable_source();

// Names `d` as consumable for its lifetime; the previous one comes back after.
class ConsumableDocument {
public:
    explicit ConsumableDocument(t_dictionary *d, ElementSource *source = nullptr);
    ~ConsumableDocument();
    ConsumableDocument(const ConsumableDocument &) = delete;
    ConsumableDocument &operator=(const ConsumableDocument &) = delete;

private:
    t_dictionary *saved_;
    ElementSource *savedSource_;
};

} // namespace kiv::load
