/*
 * Runs the open, save and choose-folder dialogs against a scripted user instead of a real window.
 * A table of three fake platform functions records its arguments in s_user and answers from the
 * same struct, so a test fills in s_user, calls a dialog function and reads back what reached the
 * platform. The dialog module keeps keys, presets and remembered folders between calls, and the
 * tests rely on that within one test. The fixture resets this state, the two option globals and
 * s_user before each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/dialogfolders_internal.h"
#include "kiv/dialogfolders.h"
#include "kiv/fileformat.h"
#include "kiv/obj.h"
#include "kiv/options.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// A scripted user: answers each dialog with `answer`, choosing `chosen`.
struct User {
    // Zero means accepted. Other values are returned unchanged, and the fakes then leave the path
    // and type outputs untouched.
    short answer = 0;
    short chosen = 0;
    t_fourcc chosenType = 0;
    // Start value that differs from the 0 and -1 the tests expect, so a dialog that was not shown
    // can be told from one shown with those values.
    short lastStart = -999;
    short lastCount = -999;
    std::string lastProposed;
    short lastAuto = -1;
    t_fourcc typeSeen = 0;
};
User s_user;

short fakeGetfile(char *, short *path, t_fourcc *type, t_fourcc *, short count, short start, const char *,
                  const char *)
{
    s_user.lastStart = start;
    s_user.lastCount = count;
    if (s_user.answer == 0) {
        *path = s_user.chosen;
        // The type output is optional here, so it is written only if the caller passed a pointer.
        if (type)
            *type = s_user.chosenType;
    }
    return s_user.answer;
}

short fakeSavefile(char *, short *path, t_fourcc *type, t_fourcc *, short count, short start, const char *proposed,
                   const char *, const char *, short autosuffix)
{
    s_user.lastStart = start;
    s_user.lastCount = count;
    // A std::string cannot be built from a null pointer, so a missing proposal is recorded as
    // empty text.
    s_user.lastProposed = proposed ? proposed : "";
    s_user.lastAuto = autosuffix;
    // Must be read before the assignment below, which overwrites the preset type with the user's
    // choice.
    s_user.typeSeen = type ? *type : 0;
    if (s_user.answer == 0) {
        *path = s_user.chosen;
        if (type)
            *type = s_user.chosenType;
    }
    return s_user.answer;
}

short fakeChoosefolder(short *path, short start)
{
    s_user.lastStart = start;
    if (s_user.answer == 0)
        *path = s_user.chosen;
    return s_user.answer;
}

// The entries are positional: open, save, choose folder. The fixture passes the table's address to
// setPlatform, so it has static lifetime.
const kiv::dialogs::Platform kFake = {fakeGetfile, fakeSavefile, fakeChoosefolder};

const t_fourcc KEY = KIV_FOURCC('t', 'k', 'e', 'y');

class DialogFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        fileformat_init();
        kiv::dialogs::reset();
        kiv::dialogs::setPlatform(&kFake);
        g_kiv_testing_dialogsuppress = 0;
        g_kiv_setdlgtofilepath = 0;
        s_user = User();
        // mkdtemp replaces the six X characters in place, so it needs this writable string, and
        // dir is copied only afterwards.
        std::string t = kivtest::tempHome() + "/dfXXXXXX";
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t;
        t_fsref ref;
        snprintf(ref.path, sizeof ref.path, "%s", dir.c_str());
        id = path_fromfsref(&ref);
        // Folder ids made from a full path are expected to be negative, so id cannot be mistaken
        // for 0, which the tests treat as the default folder.
        ASSERT_LT(id, 0);
    }
    void TearDown() override
    {
        kiv::dialogs::setPlatform(nullptr);
        kiv::dialogs::reset();
    }
    std::string dir;
    short id = 0;
};

TEST_F(DialogFolders, TypeLists)
{
    // The flags combine as bits: 3 gives eight types, 7 is 3 + 4 and appends kv@c to the same
    // eight, 4 alone gives just kv@c, and 0 gives an empty list.
    struct Case {
        long flags;
        std::vector<std::string> types;
    } cases[] = {
        {3, {"iLaX", "kv64", "JSON", "kivb", "TEXT", "ZunX", "kPrj", "kZip"}},
        {7, {"iLaX", "kv64", "JSON", "kivb", "TEXT", "ZunX", "kPrj", "kZip", "kv@c"}},
        {4, {"kv@c"}},
        {0, {}},
    };
    for (const Case &c : cases) {
        t_fourcc types[TYPELIST_MAX];
        // Starts at -1 so that the empty case also proves that the count was written.
        short n = -1;
        EXPECT_EQ(typelist_make(types, c.flags, &n), short(c.types.size()));
        ASSERT_EQ(n, short(c.types.size()));
        for (short i = 0; i < n; ++i) {
            char s[5];
            EXPECT_EQ(std::string(fileformat_typetostring(types[i], s)), c.types[size_t(i)]) << c.flags;
        }
    }
    t_fourcc one[] = {KIV_FOURCC('T', 'E', 'X', 'T')};
    // With a count of 0 the list places no restriction, so JSON is included although the array
    // holds only TEXT. With a count of 1 the array is really searched.
    EXPECT_EQ(typelist_included(KIV_FOURCC('J', 'S', 'O', 'N'), one, 0), 1);
    EXPECT_EQ(typelist_included(KIV_FOURCC('J', 'S', 'O', 'N'), one, 1), 0);
    EXPECT_EQ(typelist_included(KIV_FOURCC('T', 'E', 'X', 'T'), one, 1), 1);
}

TEST_F(DialogFolders, KeyRemembersTheFolderOfTheLastDialog)
{
    char name[512] = "";
    short path = 0;
    t_fourcc type = 0;
    s_user.chosen = id;
    dialog_setkey(KEY);
    EXPECT_EQ(open_dialog(name, &path, &type, nullptr, 0), 0);
    EXPECT_EQ(s_user.lastCount, -1); // no types: any
    short stored = 0;
    ASSERT_EQ(fileutils_getdialogpath(KEY, &stored), 0);
    EXPECT_EQ(stored, id);

    // The next dialog under the key starts there; one without the key does not.
    dialog_setkey(KEY);
    open_dialog(name, &path, &type, nullptr, 0);
    EXPECT_EQ(s_user.lastStart, id);
    // No dialog_setkey here: the key set before the previous dialog was used up by it, so this one
    // starts at 0.
    open_dialog(name, &path, &type, nullptr, 0);
    EXPECT_EQ(s_user.lastStart, 0);

    // A cancelled save stores folder 0: the next open starts from the default.
    s_user.answer = 1;
    t_fourcc text[] = {KIV_FOURCC('T', 'E', 'X', 'T')};
    dialog_setkey(KEY);
    EXPECT_NE(saveasdialog_extended(name, &path, &type, text, 1), 0);
    ASSERT_EQ(fileutils_getdialogpath(KEY, &stored), 0);
    EXPECT_EQ(stored, 0);
    dialog_setkey(KEY);
    open_dialog(name, &path, &type, nullptr, 0);
    EXPECT_EQ(s_user.lastStart, 0);
    // A key that was not stored gives -1, which differs from the cancelled key above: that one is
    // found and holds folder 0.
    EXPECT_EQ(fileutils_getdialogpath(KIV_FOURCC('n', 'o', 'n', 'e'), &stored), -1);
}

TEST_F(DialogFolders, SavePresetsAreUsedOnce)
{
    char name[512] = "untitled.kivpat";
    short path = 0;
    t_fourcc type = 0;
    t_fourcc text[] = {KIV_FOURCC('T', 'E', 'X', 'T')};

    saveasdialog_pathset(id, 0); // no effect while the option is off
    saveasdialog_extended(name, &path, &type, text, 1);
    EXPECT_EQ(s_user.lastStart, 0);
    EXPECT_EQ(s_user.lastProposed, "untitled.kivpat");
    EXPECT_EQ(s_user.lastAuto, 1);

    // With 1 as second argument the folder is taken even though g_kiv_setdlgtofilepath is still 0.
    saveasdialog_pathset(id, 1);
    saveas_setselectedtype(KIV_FOURCC('J', 'S', 'O', 'N'));
    // The 5 is expected to arrive at the platform as 1, so the value is treated as on or off and
    // not passed through.
    saveas_autoextension(5);
    saveasdialog_extended(name, &path, &type, text, 1);
    EXPECT_EQ(s_user.lastStart, id);
    EXPECT_EQ(s_user.typeSeen, KIV_FOURCC('J', 'S', 'O', 'N'));
    EXPECT_EQ(s_user.lastAuto, 1);
    // The same call again shows that the folder and type presets were consumed by the first one:
    // both are back to 0.
    saveasdialog_extended(name, &path, &type, text, 1);
    EXPECT_EQ(s_user.lastStart, 0);
    EXPECT_EQ(s_user.typeSeen, 0u);

    // With the option on, a second argument of 0 is enough for the folder to take effect.
    g_kiv_setdlgtofilepath = 1;
    saveasdialog_pathset(id, 0);
    saveasdialog_extended(name, &path, &type, text, 1);
    EXPECT_EQ(s_user.lastStart, id);

    short format = -1;
    s_user.chosenType = KIV_FOURCC('k', 'i', 'v', 'b');
    EXPECT_EQ(saveas_dialog(name, &path, &format), 0);
    // Two types are offered, yet kivb yields format 2 and TEXT yields 0, so the format is a number
    // of its own and not an index into the offered list.
    EXPECT_EQ(s_user.lastCount, 2);
    EXPECT_EQ(format, 2);
    s_user.chosenType = KIV_FOURCC('T', 'E', 'X', 'T');
    saveas_dialog(name, &path, &format);
    EXPECT_EQ(format, 0);
    saveasdialog_extended(name, &path, &type, nullptr, 0); // count 0: a plain patcher save
    EXPECT_EQ(s_user.lastCount, 1);
}

TEST_F(DialogFolders, SuppressedDialogsReturnAtOnce)
{
    g_kiv_testing_dialogsuppress = 1;
    char name[512] = "";
    short path = 0;
    t_fourcc type = 0;
    t_fourcc text[] = {KIV_FOURCC('T', 'E', 'X', 'T')};
    // The suppressed results differ: open and save report 1, while getfolder reports -1.
    EXPECT_EQ(open_dialog(name, &path, &type, nullptr, 0), 1);
    EXPECT_EQ(saveasdialog_extended(name, &path, &type, text, 1), 1);
    EXPECT_EQ(getfolder(&path), -1);
    EXPECT_EQ(s_user.lastStart, -999); // nothing was shown
    short stored = 0;
    // getfolder remembers its folder under the key 'fold' without a dialog_setkey call. A
    // suppressed call must not create that entry.
    EXPECT_EQ(fileutils_getdialogpath(KIV_FOURCC('f', 'o', 'l', 'd'), &stored), -1);

    g_kiv_testing_dialogsuppress = 0;
    s_user.chosen = id;
    EXPECT_EQ(getfolder(&path), 0);
    EXPECT_EQ(path, id);
    // The second call starts in the folder that the first one stored.
    getfolder(&path);
    EXPECT_EQ(s_user.lastStart, id);
}

TEST_F(DialogFolders, RememberedFoldersAreSavedAsTextPreferences)
{
    char canonical[MAX_PATH_CHARS];
    ASSERT_EQ(path_topathname(id, "", canonical), 0);
    // Text keys become four characters: "ab" is padded with blanks to 'ab  ' and "longkey" is cut
    // to 'long'. The entry for a folder that does not exist is dropped, so 'gone' is not found
    // below.
    fileutils_setdialogpath(gensym("ab"), gensym(canonical));
    fileutils_setdialogpath(gensym("longkey"), gensym(canonical));
    fileutils_setdialogpath(gensym("gone"), gensym((std::string(canonical) + "/nosuchfolder").c_str()));
    short stored = 0;
    ASSERT_EQ(fileutils_getdialogpath(KIV_FOURCC('a', 'b', ' ', ' '), &stored), 0);
    EXPECT_EQ(stored, id);
    EXPECT_EQ(fileutils_getdialogpath(KIV_FOURCC('l', 'o', 'n', 'g'), &stored), 0);
    EXPECT_EQ(fileutils_getdialogpath(KIV_FOURCC('g', 'o', 'n', 'e'), &stored), -1);
    // The last argument marks the entry as cancelled, which keeps it out of the preferences file.
    fileutils_savedialogpath(KIV_FOURCC('c', 'a', 'n', 'c'), id, 1);

    fileutils_saveprefs();
    const char *xdg = getenv("XDG_CONFIG_HOME");
    ASSERT_NE(xdg, nullptr);
    std::ifstream in(std::string(xdg) + "/Orvanel/kivdialogpaths.txt");
    ASSERT_TRUE(in.good());
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    EXPECT_NE(text.find("kiv setdialogpath ab "), std::string::npos) << text;
    EXPECT_NE(text.find("kiv setdialogpath long "), std::string::npos) << text;
    EXPECT_NE(text.find(canonical), std::string::npos) << text;
    EXPECT_EQ(text.find("canc"), std::string::npos) << text; // cancelled entries are left out
}

} // namespace

} // namespace KIV_TEST_UNIT
