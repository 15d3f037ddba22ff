// The "fpic" picture box: pictures found by name on the search path (PNG
// through the image reader, SVG through the SVG reader), names that would
// leave the search folders, and pictures given as bytes.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/fpic.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obj.h"
#include "kiv/searchpath.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

// The drawing is 40 by 30 while the PNG made in SetUp is 20 by 10, so the size a box reports tells
// which of the two pictures it loaded.
const char *kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30">)"
                   R"(<rect width="40" height="30" fill="#ff0000"/></svg>)";

// Builds a temporary tree with one folder, pics, on the search path and a valid picture beside
// that folder, then an empty patcher to hold the boxes.
class Fpic : public ::testing::Test {
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        fpic_initclass();
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kivfpicXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        juce::Image img(juce::Image::ARGB, 20, 10, true);
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream(img, out);
        fs::create_directories(root + "/pics/sub");
        juce::File((root + "/pics/fpictest.png").c_str()).replaceWithData(out.getData(), out.getDataSize());
        juce::File((root + "/pics/sub/fpicinner.png").c_str()).replaceWithData(out.getData(), out.getDataSize());
        kivtest::writeFile(root + "/pics/fpictest.svg", kSvg);
        // The same PNG bytes as the pictures inside pics: a box that reports 0 by 0 for this file
        // failed to find it, not to decode it.
        kivtest::writeFile(root + "/outside.png", std::string(static_cast<const char *>(out.getData()), out.getDataSize()));
        ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, (root + "/pics").c_str(), 0), 0);
        if (!path_getcache())
            path_buildcache();
        p = patchers.load(R"({"patcher":{"boxes":[],"lines":[]}})");
        ASSERT_NE(p, nullptr);
    }
    // Boxes go first, then the search path entry, then the files. The error_code form of
    // remove_all keeps a failed delete from throwing out of TearDown.
    void TearDown() override
    {
        patchers.freeAll();
        path_removenamed(PATHLIST_SEARCH, (root + "/pics").c_str());
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Both sides start at -1, so 0 by 0 in a result was written by fpic_getsize and is not a
    // leftover.
    std::pair<double, double> sizeOf(t_object *box)
    {
        double w = -1, h = -1;
        fpic_getsize(box, &w, &h);
        return {w, h};
    }
    t_object *withPic(const std::string &name)
    {
        t_object *box = newobject_sprintf(p, "@kivclass fpic @patching_rect 0 0 50 50 @autofit 1");
        if (box)
            object_attr_setsym(box, gensym("pic"), gensym(name.c_str()));
        return box;
    }
    patcherprobe::Patchers patchers;
    t_object *p = nullptr;
    std::string root;
};

TEST_F(Fpic, FindsPicturesByNameAndNothingOutsideTheSearchFolders)
{
    using Size = std::pair<double, double>;
    // A size of 0 by 0 stands for no picture. The plain names are found; a parent path, an
    // absolute path, the folder name ".." and even a path into a subfolder of pics are not.
    struct Case {
        std::string name;
        Size size;
    } cases[] = {
        {"fpictest.png", {20, 10}},
        {"fpictest.svg", {40, 30}},
        {"missing.png", {0, 0}},
        {"../outside.png", {0, 0}},
        {root + "/outside.png", {0, 0}},
        {"sub/fpicinner.png", {0, 0}},
        {"..", {0, 0}},
    };
    for (const Case &c : cases) {
        t_object *box = withPic(c.name);
        ASSERT_NE(box, nullptr) << c.name;
        EXPECT_EQ(sizeOf(box), c.size) << c.name;
    }
    EXPECT_EQ(object_attr_getsym(withPic("fpictest.png"), gensym("pic")), gensym("fpictest.png"));
}

TEST_F(Fpic, TakesAPictureAsBytes)
{
    t_object *box = newobject_sprintf(p, "@kivclass fpic @patching_rect 0 0 50 50 @autofit 1");
    ASSERT_NE(box, nullptr);
    const std::string svg = kSvg;
    std::vector<t_atom> bytes(svg.size());
    // One atom holds one byte. The cast through unsigned char keeps values from 128 up positive
    // where char is signed.
    for (size_t i = 0; i < svg.size(); ++i)
        atom_setlong(&bytes[i], static_cast<unsigned char>(svg[i]));
    object_attr_setvalueof(box, gensym("data"), long(bytes.size()), bytes.data());
    EXPECT_EQ(sizeOf(box), (std::pair<double, double>{40, 30}));
    // Index 3 is the g of "<svg". 300 lies above 255, and the box must then drop the 40 by 30
    // picture it already had.
    atom_setlong(&bytes[3], 300);
    object_attr_setvalueof(box, gensym("data"), long(bytes.size()), bytes.data());
    EXPECT_EQ(sizeOf(box), (std::pair<double, double>{0, 0})) << "a number that is no byte";
}

} // namespace

} // namespace KIV_TEST_UNIT
