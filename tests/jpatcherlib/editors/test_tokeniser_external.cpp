// A function name an external object registers through syntax_addtoken is
// coloured by an editor showing it once the editor next rebuilds its rows.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guilib-ext/codeeditor/CodeEditorComponent.h"
#include "guilib-ext/codeeditor/CodeTokenisers.h"
#include "kiv/atom.h"
#include "kiv/externals.h"
#include "kiv/fileformat.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// Pixels in the object functions' pink.
int pinkIn(kiv::CodeEditorComponent &editor)
{
    juce::Image image(juce::Image::RGB, editor.getWidth(), editor.getHeight(), true);
    {
        // The inner block ends the Graphics object, and with it the drawing, before any pixel is
        // read back.
        juce::Graphics g(image);
        editor.paintEntireComponent(g, true);
    }
    int pink = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x) {
            const juce::Colour c = image.getPixelAt(x, y);
            // The bounds sit around the object function colour 0xfff2059f: red 242, green 5 and
            // blue 159 pass all three. The keyword colour 0xffbe230d, used for "var", fails on red
            // 190 and blue 13.
            pink += c.getRed() > 200 && c.getGreen() < 90 && c.getBlue() > 120 ? 1 : 0;
        }
    return pink;
}

TEST(TokeniserExternal, RegisteredNameIsColouredAtTheNextRebuild)
{
    juce::MessageManager::getInstance();
    obex_init();
    fileformat_init();
    juce::CodeDocument doc;
    doc.replaceAllContent("var a = kivtestextcall(1);\nkivtestextcall(2);\n");
    kiv::JSCodeTokeniser tokeniser;
    kiv::CodeEditorComponent editor(doc, &tokeniser);
    editor.setSize(400, 120);
    // The name is not registered yet, so a count of zero here shows that later pink comes from the
    // registration.
    EXPECT_EQ(pinkIn(editor), 0);

    char file[MAX_PATH_CHARS] = "";
    short path = 0;
    ASSERT_EQ(path_frompathname((std::string(KIV_TEST_BUNDLES) + "/").c_str(), &path, file), 0);
    {
        kivtest::PostCapture cap;
        ASSERT_EQ(external_load("kivtestsyntax.kvo", path, gensym("kivtestsyntax")), 0) << cap.log();
        t_atom av[3];
        atom_setsym(av, gensym(".js"));
        atom_setsym(av + 1, gensym("kivtestextcall"));
        // Kind 1 marks an object function; 0 would make it a core function, which has another
        // colour.
        atom_setlong(av + 2, 1);
        auto *x = static_cast<t_object *>(object_new_typed(CLASS_BOX, gensym("kivtestsyntax"), 3, av));
        ASSERT_NE(x, nullptr) << cap.log();
        EXPECT_EQ(cap.texts(), std::vector<std::string>{"added kivtestextcall"}) << cap.log();
        // The registered name outlives the object: the last check finds it coloured after this
        // call.
        object_free(x);
    }
    // The rows on screen keep their tokens until they are rebuilt.
    EXPECT_EQ(pinkIn(editor), 0);
    // JUCE ignores a setSize that changes nothing, so the height grows by one pixel to force the
    // rebuild.
    editor.setSize(400, 121);
    // A lower bound, because the exact count depends on how the font is drawn.
    EXPECT_GT(pinkIn(editor), 20);
}

} // namespace

} // namespace KIV_TEST_UNIT
