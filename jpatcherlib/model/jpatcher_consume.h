// A patcher dictionary that its loader owns and frees once the patcher is
// built: pasting it may free each box and cord description as soon as that
// box or cord is made, so that the parsed document and the patcher it
// describes are not both whole in memory at the end of a load.
#pragma once

#include "kiv/dictionary.h"

namespace kiv::load {

// The dictionary named by the innermost ConsumableDocument of this thread.
t_dictionary *consumable_document();

// Names `d` as consumable for its lifetime; the previous one comes back after.
class ConsumableDocument {
public:
    explicit ConsumableDocument(t_dictionary *d);
    ~ConsumableDocument();
    ConsumableDocument(const ConsumableDocument &) = delete;
    ConsumableDocument &operator=(const ConsumableDocument &) = delete;

private:
    t_dictionary *saved_;
};

} // namespace kiv::load
