// Function names added from another thread while an editor tokenises and
// paints on this one (run it under the thread sanitizer too:
// scripts/sanitize.sh thread).
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "guilib-ext/codeeditor/CodeEditorComponent.h"
#include "guilib-ext/codeeditor/CodeTokenisers.h"
#include "kiv/symbol.h"
#include "kiv/syntax.h"

namespace KIV_TEST_UNIT {

namespace {

TEST(CodeTokeniserThreads, NamesAddedWhileAnEditorPaints)
{
    juce::MessageManager::getInstance();
    juce::String text;
    for (int i = 0; i < 120; ++i)
        text << "kivthread" << i << "(x); while (y) kivthread" << (i * 7) % 120 << "(z); // " << i << "\n";
    juce::CodeDocument doc;
    doc.replaceAllContent(text);
    kiv::JSCodeTokeniser tokeniser;
    kiv::CodeEditorComponent editor(doc, &tokeniser);
    editor.setSize(640, 480);
    juce::Image image(juce::Image::RGB, 640, 480, true);

    constexpr int kNames = 400;
    std::atomic<int> added{0};
    std::thread adder([&] {
        symbol *js = gensym(".js");
        for (int i = 0; i < kNames; ++i) {
            syntax_addtoken(js, ("kivthread" + std::to_string(i % 120)).c_str(), i & 1);
            // Relaxed: the count orders nothing, so only the lists' own
            // guard stands between the two threads.
            added.store(i + 1, std::memory_order_relaxed);
        }
    });
    int paints = 0;
    while (added.load(std::memory_order_relaxed) < kNames || paints < 3) {
        // A new size and a scroll each rebuild the rows on screen.
        editor.setSize(640, 480 - paints % 2);
        editor.scrollBy(paints % 2 ? -3 : 3);
        juce::Graphics g(image);
        editor.paintEntireComponent(g, true);
        ++paints;
    }
    adder.join();

    // Odd numbers were added as object functions, even ones as core functions.
    juce::CodeDocument names;
    names.replaceAllContent("kivthread1 kivthread0 kivthread119");
    juce::CodeDocument::Iterator it(names);
    EXPECT_EQ(tokeniser.readNextToken(it), kiv::syntaxUserFunction);
    EXPECT_EQ(tokeniser.readNextToken(it), kiv::syntaxCoreFunction);
    EXPECT_EQ(tokeniser.readNextToken(it), kiv::syntaxUserFunction);
}

} // namespace

} // namespace KIV_TEST_UNIT
