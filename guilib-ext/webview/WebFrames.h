// What the application and its web-view program (kivwebview) say to each
// other over their socket, and the small rules both sides share. Plain C++:
// the program links this without the GUI library.
//
// A frame is a 4-byte little-endian payload length, then the payload: the
// message kind, the count of numbers, the count of texts, each number as 8
// bytes little-endian, each text as a 4-byte little-endian length and its
// bytes. Each kind has a fixed count of numbers and texts, and each side
// accepts only the kinds meant for it; anything else ends the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::web {

enum class Kind : uint8_t {
    // To the program.
    Load = 1,      // text: the address ("" shows a blank page)
    Reload = 2,
    Find = 3,      // numbers: step (FindStep), match number; text: what to find
    Edit = 4,      // number: EditCommand
    // From the program.
    Plug = 64,            // number: the X window of its GtkPlug
    LoadStarted = 65,     // a load of the main frame began
    Title = 66,           // texts: the title, the page's address
    LoadFinished = 67,    // text: the page's address
    LocationChanged = 68, // texts: the new address, the page's title (a move within the page)
    LoadFailed = 69,      // text: the error's description
    ResourceStarted = 70,
    ResourceFinished = 71,
    ResourceFailed = 72,
    Link = 73,            // number: 0 "kiv:", 1 "kivmessage:"; texts: the whole link, the page's address
    EditState = 74,       // number: EditState bits
    FindWalked = 75,      // number: matches counted by a walk to the last one
    Key = 76,             // numbers: KeyKind, the key, KeyModifier bits (a key the page did not take)
};

enum class Direction { ToProgram, FromProgram };

enum FindStep : int64_t { FindNth = 0, FindWalkToLast = 1 };
enum EditCommand : int64_t { EditCopy = 0, EditCut = 1, EditPaste = 2, EditSelectAll = 3 };
enum EditStateBits : int64_t { CanCopyBit = 1, CanCutBit = 2, CanPasteBit = 4 };
// A key: a character (its code point, lower case; 8 for Backspace) or a
// function key (its number, 1 to 35), with the modifiers held.
enum KeyKind : int64_t { KeyCharacter = 1, KeyFunction = 2 };
enum KeyModifierBits : int64_t { KeyShift = 1, KeyAlt = 2, KeyCtrl = 4 };

struct Message {
    Kind kind = Kind::Load;
    std::vector<int64_t> numbers;
    std::vector<std::string> texts;
    bool operator==(const Message &) const = default;
};

// Payloads longer than this end the connection (addresses and titles are
// far shorter; a page cannot make the application hold more).
constexpr uint32_t kMaxPayload = 4u << 20;

// Whether the kind is one the direction carries, with its counts.
bool kindShape(Direction d, uint8_t kind, size_t &numbers, size_t &texts);

// The frame for a message; empty when its kind or counts are wrong for the
// direction or a text is too long.
std::string encodeFrame(Direction d, const Message &m);

// Takes bytes as they arrive and hands out whole messages.
class FrameReader {
public:
    explicit FrameReader(Direction d) : direction(d) {}
    void feed(const void *data, size_t size);
    // The next whole message, in order; false when none is complete yet or
    // the input broke the protocol (failed() then tells).
    bool next(Message &out);
    bool failed() const { return broken; }

private:
    Direction direction;
    std::string pending;
    size_t start = 0;
    bool broken = false;
};

// Whether a Key message can stand for one of the application's key
// commands, which are characters typed with Ctrl or function keys: only
// those come back from the page, and the application takes no other.
bool isKeyCommand(const Message &m);

// "kiv:" (0), "kivmessage:" (1) or neither (-1), by the address's scheme.
int specialLinkKind(std::string_view address);
// The text after the link's scheme, percent-decoded except "%2F" (any
// case), which stays as it is; false when an escape is malformed or the
// result is not UTF-8.
bool decodeSpecialLink(std::string_view address, std::string &out);

// One view's find counter. A forward step selects the counter's match from
// the top (wrapping) and counts on; a backward step steps back one, and
// from the first match walks to the last, the counter then holding the
// number of matches.
struct FindPlan {
    enum Action { Nothing, Nth, WalkToLast } action = Nothing;
    long n = 0;
};
class FindCounter {
public:
    FindPlan forward(bool reset);
    FindPlan backward(bool reset);
    void walked(long matches) { counter = matches; }
    long value() const { return counter; }

private:
    long counter = 1;
};

// How a failed load is reported: dropped (cancelled), taken as a finished
// load (a plug-in will handle it), or an error.
enum class LoadFailure { Ignore, Finished, Error };
LoadFailure classifyLoadFailure(std::string_view domain, int code);

} // namespace kiv::web
