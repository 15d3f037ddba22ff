// What the markup tests share: the classes made, a component to lay into,
// and a layout's tokens and links as text.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "jpatcherlib/documentation/MarkupComponent.h"
#include "kiv/markup.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace markuptest {

inline void initClasses()
{
    juce::MessageManager::getInstance();
    ASSERT_TRUE(patcherprobe::initPatcherModel());
    markup_initclass();
}

// Each token as text/flags/colour ("b", "i", "u"; the colour as rrggbb when
// it has one); a whitespace token as one "_" per character; a line break
// token as "\r" or "\n".
inline std::string tokens(kiv::HypertextComponent &h)
{
    std::string out;
    const kiv::TextLayout &l = h.getTextLayout();
    for (int i = 0; i < l.getTokenCount(); ++i) {
        const auto &t = l.getToken(i);
        if (!out.empty())
            out += ' ';
        if (t.whitespace && !t.newline) {
            out += std::string(size_t(t.text.length()), '_');
            continue;
        }
        out += t.text.replace("\r", "\\r").replace("\n", "\\n").toStdString();
        std::string flags;
        if (t.font.isBold())
            flags += 'b';
        if (t.font.isItalic())
            flags += 'i';
        if (t.font.isUnderlined())
            flags += 'u';
        if (!flags.empty())
            out += "/" + flags;
        if (t.hasColour)
            out += "/" + t.colour.toDisplayString(false).toLowerCase().toStdString();
    }
    return out;
}

inline std::string links(kiv::HypertextComponent &h)
{
    std::string out;
    for (int i = 0; i < h.getNumLinks(); ++i) {
        const auto &l = h.getLink(i);
        out += "[" + l.target.toStdString() + "|" + l.tooltip.toStdString() + "|" + std::to_string(l.firstToken) +
               "-" + std::to_string(l.lastToken) + "]";
    }
    return out;
}

} // namespace markuptest
