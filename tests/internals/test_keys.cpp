// The key and keyup boxes: joined to their class's shared outlets, every box
// hears one key event right to left; presses and releases stay apart; freed
// boxes leave the shared outlets behind; assistance and the keyboard mark.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/keys.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// Logs "BOX.OUTLET:value".
struct KeyRec {
    // It comes first so that a KeyRec pointer and a pointer to its ob are the same address; make()
    // stores &r->ob in recs and TearDown frees the recorder through it.
    t_object ob;
    // Box number times ten plus outlet index, set in make(), so a logged "23:98" means box 2,
    // outlet 3, value 98.
    long tag;
};
// Registered by the first SetUp and reused by later tests, as the null check there keeps the name
// from being registered again.
t_class *s_keyrec = nullptr;
// Shared by the recorders of all boxes, so it holds the true order of arrival across boxes; tests
// clear it between key events to look at one event at a time.
std::vector<std::string> s_heard;

void keyrec_int(KeyRec *r, t_atom_long n) { s_heard.push_back(std::to_string(r->tag) + ":" + std::to_string(n)); }
void *keyrec_new(symbol *, long, t_atom *) { return object_alloc(s_keyrec); }

class KeyBoxes : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        ASSERT_EQ(qnew_init(), 0);
        inout_init();
        key_initclass();
        keyup_initclass();
        key_initclass(); // start-up calls it twice
        if (!s_keyrec) {
            s_keyrec = class_new("kivtest_keyrec", as_method(keyrec_new), nullptr, sizeof(KeyRec), nullptr, A_GIMME, 0);
            class_addmethod(s_keyrec, as_method(keyrec_int), "int", A_LONG, 0);
            class_register(CLASS_NOBOX, s_keyrec);
        }
        s_heard.clear();
    }
    // Boxes go before recorders, because a box's outlets still point at the recorders hung on
    // them. A null slot is a box that drop() has already freed.
    void TearDown() override
    {
        for (t_object *o : boxes)
            if (o)
                object_free(o);
        for (t_object *o : recs)
            object_free(o);
    }
    // A box whose outlet i feeds a recorder tagged box*10 + i.
    t_object *make(const char *cls, long box)
    {
        auto *x = static_cast<t_object *>(object_new_typed(CLASS_BOX, gensym(cls), 0, nullptr));
        if (!x)
            return nullptr;
        // Stored before the recorders are hung, so TearDown owns the box from here on; callers
        // must use drop() rather than free it themselves.
        boxes.push_back(x);
        for (long i = 0; i < outlet_count(x); i++) {
            auto *r = static_cast<KeyRec *>(object_new(CLASS_NOBOX, gensym("kivtest_keyrec")));
            r->tag = box * 10 + i;
            recs.push_back(&r->ob);
            outlet_add(outlet_nth(x, i), r);
        }
        return x;
    }
    // The slot is set to null instead of being erased, so TearDown can't free the box twice. The
    // box's recorders stay in recs until TearDown.
    void drop(t_object *x)
    {
        for (t_object *&o : boxes)
            if (o == x) {
                object_free(o);
                o = nullptr;
            }
    }
    std::vector<t_object *> boxes, recs;
};

TEST_F(KeyBoxes, EveryBoxHearsEachEventRightToLeft)
{
    t_object *a = make("key", 1);
    t_object *b = make("key", 2);
    t_object *up = make("keyup", 3);
    ASSERT_TRUE(a && b && up);
    for (t_object *x : {a, b, up}) {
        EXPECT_EQ(outlet_count(x), 4);
        EXPECT_EQ(inlet_count(x), 0) << "no inlet";
    }
    ASSERT_TRUE(g_key_keyout && g_key_codeout && g_key_modout && g_key_picodeout);
    ASSERT_TRUE(g_keyup_keyout && g_keyup_codeout && g_keyup_modout && g_keyup_picodeout);

    // Keycode, modifiers, code, character, each to both key boxes; the keyup box hears nothing.
    EXPECT_EQ(kiv_unicodekeydown('a', 12, 0, 97), 1);
    std::vector<std::string> press;
    for (const char *v : {"3:97", "2:0", "1:12", "0:97"}) {
        // Prefixing the box digit turns "3:97" into "13:97" for box 1 and "23:97" for box 2, the
        // form in which keyrec_int logs them.
        std::string key = v;
        for (long box : {1, 2})
            press.push_back(std::to_string(box) + key);
    }
    std::sort(press.begin(), press.end());
    // A copy in arrival order: the loop below needs that order, and the sort after it would
    // destroy it.
    std::vector<std::string> heard = s_heard;
    // The order between the two boxes is the shared outlet's; the order of
    // outlets within a box is right to left.
    for (long box : {1, 2}) {
        // Picks one box's entries by their first character, which works because box numbers here
        // are a single digit, then strips that digit to leave "outlet:value".
        std::vector<std::string> mine;
        for (const std::string &h : heard)
            if (h[0] == char('0' + box))
                mine.push_back(h.substr(1));
        EXPECT_EQ(mine, (std::vector<std::string>{"3:97", "2:0", "1:12", "0:97"})) << "box " << box;
    }
    std::sort(heard.begin(), heard.end());
    // Comparing the complete sorted log also catches surplus entries, such as one from the keyup
    // box tagged 3x, that the per-box filter above would pass over.
    EXPECT_EQ(heard, press);

    // A release reaches the keyup box only.
    s_heard.clear();
    EXPECT_EQ(kiv_unicodekeyup('z', 6, 0, 122), 1);
    // Tags 33 down to 30 are box 3, outlets 3 to 0. Entries starting with 1 or 2 would mean the
    // release had leaked to the key boxes.
    EXPECT_EQ(s_heard, (std::vector<std::string>{"33:122", "32:0", "31:6", "30:122"}));
}

TEST_F(KeyBoxes, SharedOutletsOutliveTheBoxes)
{
    t_object *a = make("key", 1);
    t_object *b = make("key", 2);
    ASSERT_TRUE(a && b);
    // Kept to compare with the global later: the outlet must be the very same one after both boxes
    // are gone and after a new box joins.
    t_outlet *shared = g_key_keyout;
    drop(a);
    s_heard.clear();
    EXPECT_EQ(kiv_unicodekeydown('b', 1, 0, 98), 1);
    EXPECT_EQ(s_heard, (std::vector<std::string>{"23:98", "22:0", "21:1", "20:98"})) << "only the box left";
    drop(b);
    s_heard.clear();
    EXPECT_EQ(kiv_unicodekeydown('c', 2, 0, 99), 1) << "the shared outlets are still there";
    EXPECT_TRUE(s_heard.empty());
    EXPECT_EQ(g_key_keyout, shared);
    // A new box joins the same shared outlets.
    make("key", 4);
    EXPECT_EQ(g_key_keyout, shared);
    s_heard.clear();
    kiv_unicodekeydown('d', -1, 0, 100);
    // The code passed was -1, and outlet 1 stays silent for it: there is no "41:" entry, while the
    // other three outlets send as usual.
    EXPECT_EQ(s_heard, (std::vector<std::string>{"43:100", "42:0", "40:100"}));
}

TEST_F(KeyBoxes, AssistanceAndKeyboardMark)
{
    struct Case {
        const char *cls;
        // In outlet order from left to right, the reverse of the order in which the outlets fire.
        const char *texts[4];
    } cases[] = {
        {"key",
         {"ASCII Code of Key Pressed", "Platform-Specific Keyboard Code of Key Pressed",
          "Modifier Keys of Key Pressed", "Platform-Independent Keyboard Code of Key Pressed"}},
        {"keyup",
         {"ASCII Code of Key Released", "Platform-Specific Keyboard Code of Key Released",
          "Modifier Keys of Key Released", "Platform-Independent Keyboard Code of Key Released"}},
    };
    for (const Case &c : cases) {
        t_object *x = make(c.cls, 5);
        ASSERT_NE(x, nullptr) << c.cls;
        for (long i = 0; i < 4; i++) {
            char text[ASSIST_STRING_MAX] = "";
            object_method(x, gensym("assist"), nullptr, (long)ASSIST_OUTLET, i, text);
            EXPECT_STREQ(text, c.texts[i]) << c.cls << " outlet " << i;
        }
        // Filled beforehand so that the comparison shows the inlet request left the buffer
        // untouched, which an empty buffer could not tell from an empty text.
        char text[ASSIST_STRING_MAX] = "unchanged";
        object_method(x, gensym("assist"), nullptr, (long)ASSIST_INLET, 0L, text);
        EXPECT_STREQ(text, "unchanged") << "no inlet to describe";

        t_class *k = class_findbyname(CLASS_BOX, gensym(c.cls));
        ASSERT_NE(k, nullptr);
        method m = zgetfn(x, gensym("(keyboard)"));
        ASSERT_NE(m, nullptr) << c.cls;
        // The method is fetched and called through a cast to its real signature; only a non-null
        // result matters, as it stands for true.
        EXPECT_NE(reinterpret_cast<void *(*)(void *)>(m)(x), nullptr) << "answers true";
        // The mark is checked as an attribute on the method's own object, not on the box or its
        // class.
        auto *mo = static_cast<t_object *>(class_getmethod_object(k, gensym("(keyboard)")));
        ASSERT_NE(mo, nullptr);
        EXPECT_EQ(object_attr_getlong(mo, gensym("documentable")), 1) << c.cls;
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
