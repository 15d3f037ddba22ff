// The "alsa" MIDI driver: ALSA sequencer ports through JUCE's MidiInput and
// MidiOutput. The device-to-port mapping and the byte conversions are plain
// functions so that they can be checked without a sequencer.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "kiv/types.h"

namespace kiv::midisys::alsa {

// Largest piece of a system-exclusive message put into the input ring as one
// packet; the dispatch carries a message across pieces.
constexpr std::size_t kSysexPiece = 256;
// An outgoing system-exclusive message longer than this is dropped rather
// than held without bound.
constexpr std::size_t kSysexMax = 1 << 20;

struct Device {
    std::string name;
    std::string identifier;
};

struct PortPlan {
    std::string name;        // the port's name: never empty, unique among taken and earlier plans
    std::string identifier;  // what the device is opened by
};

// One port per listed device, in listing order. Names are trimmed, control
// characters become spaces, an empty name falls back to the identifier, and
// a name already taken gets " 2", " 3" ... appended.
std::vector<PortPlan> planPorts(const std::vector<Device> &devices, const std::set<std::string> &taken = {});

// Calls fn(bytes, length) for each ring packet of one incoming message: the
// message whole, except that a system-exclusive message is cut into pieces
// of at most maxPiece bytes. Nothing for an empty message. Allocates nothing.
template <class Fn>
void forEachInputPacket(const unsigned char *bytes, std::size_t n, Fn &&fn, std::size_t maxPiece = kSysexPiece)
{
    if (!bytes || n == 0 || maxPiece == 0)
        return;
    if (bytes[0] != 0xF0) {
        fn(bytes, n);
        return;
    }
    for (std::size_t at = 0; at < n; at += maxPiece)
        fn(bytes + at, n - at < maxPiece ? n - at : maxPiece);
}

// Turns the bytes the output function receives (often one at a time) into
// whole messages: running status, system-exclusive messages gathered up to
// their end byte, real-time bytes passed at once even inside one.
class OutputAssembler {
public:
    // emit(const unsigned char *bytes, std::size_t length) for every complete message.
    template <class Fn>
    void feed(unsigned char b, Fn &&emit)
    {
        if (b >= 0xF8) {
            emit(&b, 1);
            return;
        }
        if (b & 0x80) {
            if (m_inSysex) {
                // Any status byte ends an open system-exclusive message.
                m_inSysex = false;
                if (!m_sysexTooLong) {
                    m_sysex.push_back(0xF7);
                    emit(m_sysex.data(), m_sysex.size());
                }
                m_sysex.clear();
                if (b == 0xF7)
                    return;
            }
            m_have = 0;
            if (b == 0xF0) {
                m_status = 0;
                m_inSysex = true;
                m_sysexTooLong = false;
                m_sysex.assign(1, b);
                return;
            }
            if (b == 0xF6) {
                m_status = 0;
                emit(&b, 1);
                return;
            }
            // F4, F5 and a stray F7 are not messages: they only clear running status.
            m_status = dataCount(b) >= 0 ? b : 0;
            return;
        }
        if (m_inSysex) {
            if (m_sysex.size() + 1 >= kSysexMax)
                m_sysexTooLong = true;
            else
                m_sysex.push_back(b);
            return;
        }
        if (!m_status)
            return;  // data without a status
        m_data[m_have++] = b;
        if (m_have < dataCount(m_status))
            return;
        unsigned char msg[3] = {m_status, m_data[0], m_data[1]};
        std::size_t len = std::size_t(1 + m_have);
        m_have = 0;
        // System common messages have no running status.
        if (m_status >= 0xF0)
            m_status = 0;
        emit(msg, len);
    }

    void reset()
    {
        m_status = 0;
        m_have = 0;
        m_inSysex = false;
        m_sysexTooLong = false;
        m_sysex.clear();
    }

    // Data bytes that follow a status byte; -1 when it takes none by running status.
    static int dataCount(unsigned char status)
    {
        switch (status & 0xF0) {
        case 0xC0:
        case 0xD0:
            return 1;
        case 0xF0:
            return status == 0xF1 || status == 0xF3 ? 1 : status == 0xF2 ? 2 : -1;
        default:
            return 2;
        }
    }

private:
    unsigned char m_status = 0;
    unsigned char m_data[2] = {0, 0};
    int m_have = 0;
    bool m_inSysex = false;
    bool m_sysexTooLong = false;
    std::vector<unsigned char> m_sysex;
};

// Whether the ALSA sequencer device exists.
bool present(const char *seqPath = "/dev/snd/seq");

// Makes the driver and adds it to the system when the sequencer exists;
// called by sysmidi_init after the built-in "virtual" driver.
void install();

} // namespace kiv::midisys::alsa
