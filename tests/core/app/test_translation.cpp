// Localisation lookups and translation files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app/translation_internal.h"
#include "kiv/fileformat.h"
#include "kiv/json.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

// Looks a text up the way the program does, through symbols. A key without a translation comes
// back as itself, so tests can check for a missing entry by expecting the key.
std::string tr(const std::string &key)
{
    return symbol_tr(gensym(key.c_str()))->name;
}

// Each test starts with an empty translations folder, no recorded language choice and reset
// lookups. A test writes its language files and its choice first and then calls translation_init,
// which reads them.
class Translation : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override
    {
        obex_init();
        fileformat_init();
        jsonreader_initclass();
        jsonwriter_initclass();
        // Points the settings folder at the temporary home, so the choice file the tests write
        // under Orvanel is the one the code reads and saves.
        setenv("XDG_CONFIG_HOME", kivtest::tempHome().c_str(), 1);
        root = kivtest::tempHome() + "/l10n";
        fs::remove_all(root);
        // A choice left by an earlier test would otherwise select a language here.
        fs::remove_all(kivtest::tempHome() + "/Orvanel/translation.kivpref");
        fs::create_directories(root + "/translations");
        translation_reset();
        // The folder is created above, before its path ID is asked for, and the ID is set after
        // the reset.
        kiv::tr::setTranslationsFolder(kivtest::pathIdOf(root + "/translations"));
    }
    void TearDown() override
    {
        // The test folder is taken out before the reset, so nothing of this test's languages is
        // left for the next one.
        kiv::tr::setTranslationsFolder(0);
        translation_reset();
    }
    // Writes the choice file and does nothing else. The choice counts from the next
    // translation_init, so this has to be called before it.
    void choose(const std::string &name)
    {
        kivtest::writeFile(kivtest::tempHome() + "/Orvanel/translation.kivpref",
                  "{\"current_translation\": \"" + name + "\"}");
    }
};

TEST_F(Translation, EnglishHandsBackTheSamePointerAndMayquoteQuotesOnlyWhatNeedsIt)
{
    translation_init();
    const char *text = "Open Recent";
    // EXPECT_EQ on two char pointers compares addresses. Without a translation the caller gets its
    // own pointer back, and null stays null.
    EXPECT_EQ(str_tr(text), text);
    EXPECT_EQ(str_tr(nullptr), nullptr);
    EXPECT_EQ(translation_getactive(), nullptr);
    EXPECT_STREQ(translation_getcurrent()->name, "English (en)");

    const char *font = "Font";
    const char *quoted = "\"Default Font\"";
    // Text without a space and text that is already quoted come back as the same pointer. Text
    // with a space is returned as a quoted copy.
    EXPECT_EQ(mayquote(font), font);
    EXPECT_EQ(mayquote(quoted), quoted);
    EXPECT_STREQ(mayquote("Default Font"), "\"Default Font\"");
    // Too long for the buffer: cut inside the quotes, never mid-character.
    std::string longText(299, 'a');
    longText += " ";
    for (int i = 0; i < 200; ++i)
        longText += "\xc3\xa9"; // é
    // The text is 299 letters, a space and 200 two-byte characters. Of 509 bytes of room, 300 go
    // to the first part and 209 are left: 104 whole characters take 208, and the odd byte is
    // dropped. That makes 508 bytes and two quotes, 510.
    std::string q = mayquote(longText.c_str());
    ASSERT_EQ(q.size(), 510u) << "509 bytes less one split character, with quotes";
    EXPECT_EQ(q.front(), '"');
    EXPECT_EQ(q.back(), '"');
    EXPECT_EQ(q.substr(1, 300), longText.substr(0, 300));
    // The last three bytes are one whole two-byte character and the closing quote.
    EXPECT_EQ(q.substr(q.size() - 3, 2), "\xc3\xa9");
}

TEST_F(Translation, FormatsMatchOnlyWithTheSameArguments)
{
    // Flags, width and precision may differ, but the arguments taken must agree in number, order
    // and size. "%%" takes none, and "%c" matches "%d" because both read an int. "%ld" against
    // "%d" and "%f" against "%Lf" fail on size. Numbered arguments, "*", "%n", an unknown letter
    // and a lone percent sign are refused.
    struct Case {
        const char *original, *translated;
        short match;
    } cases[] = {
        {"Open %s", "Ouvrir %s", 1},
        {"%d of %s", "%5d de %-10s", 1},
        {"%.2f Hz", "%8.3f Hz", 1},
        {"%ld items", "%ld éléments", 1},
        {"100%% done", "100 %% fini", 1},
        {"%d items", "%s éléments", 0},
        {"%ld items", "%d éléments", 0},
        {"%s", "%s %s", 0},
        {"%s %s", "%s", 0},
        {"%s", "%n", 0},
        {"%s and %d", "%2$d et %1$s", 0},
        {"%d", "%*d", 0},
        {"%s", "%", 0},
        {"%s", "%k", 0},
        {"%c", "%d", 1},
        {"%f", "%Lf", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(translation_formatsmatch(c.original, c.translated), c.match)
            << c.original << " / " << c.translated;
}

TEST_F(Translation, CommaSeparatedLines)
{
    // Covers the reader's edge cases: a doubled quote stands for one, a comma inside quotes is
    // text, and with three fields the last one is the value. A line with a single field maps to
    // the empty text, a backslash is dropped and the character after it kept, and the carriage
    // return of a Windows line end stays in the value. The last line needs no line end.
    const std::string text = "\"Open\",\"Ouvrir\"\n"
                             "Close,Fermer\r\n"
                             "\"Say \"\"hi\"\"\",\"Dis \"\"salut\"\"\"\n"
                             "\"a, b\",\"c, d\"\n"
                             "one,two,three\n"
                             "Alone\n"
                             "back\\n,slash\\\"q\n"
                             "Last,Dernier";
    translation_readcsv(text.data(), text.size());
    struct Case {
        const char *key, *value;
    } cases[] = {
        {"Open", "Ouvrir"},
        {"Close", "Fermer\r"},
        {"Say \"hi\"", "Dis \"salut\""},
        {"a, b", "c, d"},
        {"one", "three"},
        {"Alone", ""},
        {"backn", "slash\"q"},
        {"Last", "Dernier"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tr(c.key), c.value) << c.key;
    // An unterminated quote keeps only what was complete.
    const std::string open = "Cut,\"half";
    // The first field was complete and so became a key, but its half-read value is dropped, which
    // leaves "Cut" mapped to the empty text.
    translation_readcsv(open.data(), open.size());
    EXPECT_EQ(tr("Cut"), "");
    // Nothing ever maps the empty text.
    const std::string empty = ",Nothing\n";
    translation_readcsv(empty.data(), empty.size());
    EXPECT_EQ(tr(""), "");
}

TEST_F(Translation, QuotedPairs)
{
    // The reader puts a space before a format that has none, in key and value alike: "Saving%s" is
    // found as "Saving %s", and "%d items" as " %d items". "Loading %s" has its space already, and
    // a percent sign that ends the text, as in "50%", gets none.
    const std::string text = "\"Loading %s\" = \"Chargement de %s\";\n"
                             "\"Saving%s\" = \"Enregistrement%s\";\n"
                             "\"%d items\" = \"%d éléments\";\n"
                             "\"50%\" = \"50 %\";\n"
                             "\"Esc\\\"aped\\\\\\n\" = \"Ok\";\n"
                             "\"Broken\" = \"never closed";
    // The result is the number of complete pairs. The sixth has no closing quote and is not
    // counted.
    EXPECT_EQ(translation_readquoted(text.data(), text.size()), 5);
    EXPECT_EQ(tr("Loading %s"), "Chargement de %s");
    EXPECT_EQ(tr("Saving %s"), "Enregistrement %s");
    EXPECT_EQ(tr(" %d items"), " %d éléments");
    EXPECT_EQ(tr("50%"), "50 %");
    EXPECT_EQ(tr("Esc\"apedn"), "Ok") << "an escape escapes the next character; backslashes never stay";
    EXPECT_EQ(tr("Broken"), "Broken");

    // An over-long string is skipped with its pair; reading goes on.
    std::string big = "\"" + std::string(5000, 'x') + "\" = \"y\"\n\"After\" = \"Après\"\n";
    // The answer is 1 because only the "After" pair is stored.
    EXPECT_EQ(translation_readquoted(big.data(), big.size()), 1);
    EXPECT_EQ(tr("After"), "Après");
    EXPECT_EQ(tr(std::string(4000, 'x')), std::string(4000, 'x'));
}

TEST_F(Translation, ALanguageFolderChangesTheLookupsAndFormats)
{
    // The folder's name is the language code, and the version in this file is what
    // translation_getlanguage reports below.
    kivtest::writeFile(root + "/translations/fr/versioninfo.json", "{\"version\": 7}");
    // Besides plain words, this holds the three kinds of format line used further down: one that
    // fits, one that takes another argument type and one that is longer than the original.
    kivtest::writeFile(root + "/translations/fr/a.csv", "\"Open\",\"Ouvrir\"\n"
                                               "\"%d files in folder %s\",\"%d fichiers dans %s\"\n"
                                               "\"%d items\",\"%s éléments\"\n"
                                               "\"Size %d\",\"Taille de l'objet en octets %d\"\n"
                                               "Later,First");
    kivtest::writeFile(root + "/translations/fr/b.csv", "Later,Second\n");
    kivtest::writeFile(root + "/translations/fr/menus.txt", "\"Quit\" = \"Quitter\";\n");
    kivtest::writeFile(root + "/translations/de/a.csv", "Open,Öffnen\n");
    choose("Français (fr)");
    translation_init();

    ASSERT_EQ(translation_languagecount(), 2);
    symbol *name = nullptr;
    t_int64 version = -1;
    // French is at index 1 although its folder was written first, so the German one comes before
    // it.
    ASSERT_EQ(translation_getlanguage(1, &name, &version), 0);
    EXPECT_STREQ(name->name, "fr");
    EXPECT_EQ(version, 7);
    ASSERT_NE(translation_getactive(), nullptr);
    // The active language is the folder name, while the current one is the full text of the
    // choice. The code in brackets links the two.
    EXPECT_STREQ(translation_getactive()->name, "fr");
    EXPECT_STREQ(translation_getcurrent()->name, "Français (fr)");

    EXPECT_STREQ(str_tr("Open"), "Ouvrir");
    EXPECT_STREQ(str_tr("Quit"), "Quitter");
    EXPECT_STREQ(str_tr("Later"), "Second") << "the later file wins";
    const char *unknown = "Not translated";
    EXPECT_STREQ(str_tr(unknown), unknown);
    // The translated text comes back as an interned symbol, so it is the same pointer that gensym
    // gives for that text.
    EXPECT_EQ(gensym_tr("Open"), gensym("Ouvrir"));

    char buf[64];
    // The translation may be used because its arguments match and its result, 17 characters, is
    // shorter than the 19 of "3 files in folder x".
    EXPECT_EQ(sprintf_tr(buf, "%d files in folder %s", 3, "x"), 17);
    EXPECT_STREQ(buf, "3 fichiers dans x");
    // A translation taking other arguments is never used.
    sprintf_tr(buf, "%d items", 4);
    EXPECT_STREQ(buf, "4 items");
    // Longer than the untranslated text: the caller's buffer may not hold it.
    char tight[8];
    EXPECT_EQ(sprintf_tr(tight, "Size %d", 12), 7);
    EXPECT_STREQ(tight, "Size 12");
    char big[64];
    // This call is told the size of the buffer, so the longer translation, 30 characters, can be
    // used.
    EXPECT_EQ(snprintf_tr(big, sizeof big, "Size %d", 12), 30);
    EXPECT_STREQ(big, "Taille de l'objet en octets 12");
    // As with snprintf, the result is the full length of 30 even though 7 characters and the
    // closing zero are all that fit.
    EXPECT_EQ(snprintf_tr(tight, sizeof tight, "Size %d", 12), 30);
    EXPECT_STREQ(tight, "Taille ");
}

TEST_F(Translation, ChoiceMatchingAndFallbackToEnglish)
{
    kivtest::writeFile(root + "/translations/de/a.csv", "Open,Öffnen\n");
    // The code is taken from the brackets, or the choice may be the bare code. "Dansk (da)" is
    // well formed, but there is no folder for it, so the texts stay English.
    struct Case {
        const char *choice;
        bool german;
    } cases[] = {{"Deutsch (de)", true}, {"de", true}, {"Dansk (da)", false}, {"English (en)", false}};
    for (const Case &c : cases) {
        // The order matters: the reset drops the language of the previous case, the new choice is
        // written, and translation_init then reads it.
        translation_reset();
        choose(c.choice);
        translation_init();
        EXPECT_EQ(translation_getactive() != nullptr, c.german) << c.choice;
        EXPECT_STREQ(str_tr("Open"), c.german ? "Öffnen" : "Open") << c.choice;
    }
    // No folder for the language, or no file at all: English, silently.
    fs::remove_all(root + "/translations/de");
    translation_reset();
    choose("Deutsch (de)");
    translation_init();
    EXPECT_EQ(translation_getactive(), nullptr);
    fs::remove(kivtest::tempHome() + "/Orvanel/translation.kivpref");
    translation_reset();
    translation_init();
    EXPECT_EQ(translation_getactive(), nullptr);
}

TEST_F(Translation, SetRecordsTheChoiceForTheNextStartOnly)
{
    kivtest::writeFile(root + "/translations/fr/a.csv", "Open,Ouvrir\n");
    const std::string file = kivtest::tempHome() + "/Orvanel/translation.kivpref";
    // The second key has nothing to do with languages. It is there to show that saving a choice
    // changes one key and does not rewrite the file from nothing.
    kivtest::writeFile(file, "{\"current_translation\": \"English (en)\", \"kept\": 5}");
    translation_init();
    EXPECT_EQ(translation_getactive(), nullptr);

    // The name is accepted because its code has a folder. The current name changes at once, but
    // the loaded lookups stay as they are.
    EXPECT_EQ(translation_set(gensym("French (fr)")), 0);
    EXPECT_STREQ(translation_getcurrent()->name, "French (fr)");
    EXPECT_STREQ(str_tr("Open"), "Open") << "takes effect at the next start";
    std::string saved = kivtest::readFile(file);
    EXPECT_NE(saved.find("French (fr)"), std::string::npos) << saved;
    EXPECT_NE(saved.find("kept"), std::string::npos) << "other keys survive: " << saved;

    {
        kivtest::PostCapture posts;
        // A language without a folder is refused with one line on the console, and the check after
        // the block shows that the earlier choice is still the current one.
        EXPECT_EQ(translation_set(gensym("Klingon (tlh)")), -1);
        ASSERT_EQ(posts.lines().size(), 1u);
        EXPECT_NE(posts.lines()[0].text.find("Klingon (tlh): no such translation"), std::string::npos);
    }
    EXPECT_STREQ(translation_getcurrent()->name, "French (fr)");

    EXPECT_EQ(translation_set(gensym("English (en)")), 0);
    // The name itself, not its quoted menu entry (which grew quotes at every save).
    EXPECT_STREQ(translation_getcurrent()->name, "English (en)");
    EXPECT_NE(kivtest::readFile(file).find("\"English (en)\""), std::string::npos) << kivtest::readFile(file);
    // A backslash followed by a quote in the file would mean that quotes had been saved as part of
    // the name.
    EXPECT_EQ(kivtest::readFile(file).find("\\\""), std::string::npos) << kivtest::readFile(file);

    // The next start reads the recorded choice.
    translation_set(gensym("French (fr)"));
    // Reset and init together stand in for a new start of the program.
    translation_reset();
    translation_init();
    EXPECT_STREQ(str_tr("Open"), "Ouvrir");

    // The result is one text with each name in quotes and a space between them, English first. The
    // caller owns it and releases it with sysmem_freeptr.
    char *values = translation_enumvalues();
    ASSERT_NE(values, nullptr);
    EXPECT_STREQ(values, "\"English (en)\" \"French (fr)\"");
    sysmem_freeptr(values);
}

// A cut choice file keeps its whole keys for the next save and is set aside.
TEST_F(Translation, ACutChoiceFileIsSetAsideWithItsWholeKeysKept)
{
    kivtest::writeFile(root + "/translations/fr/a.csv", "Open,Ouvrir\n");
    const std::string file = kivtest::tempHome() + "/Orvanel/translation.kivpref";
    // The text stops inside an array, after two whole keys. The raw string needs its j delimiter
    // because the content has a bracket followed by a quote, which would end a plain one early.
    const std::string cut = R"j({"current_translation": "French (fr)", "kept": 5, "lost": [1)j";
    kivtest::writeFile(file, cut);
    {
        kivtest::PostCapture posts;
        translation_init();
        EXPECT_EQ(posts.texts(), std::vector<std::string>{"translation.kivpref could not be read: kept as "
                                                          "translation.kivpref.damaged, what was readable is kept"});
    }
    // The choice was one of the whole keys, so French is active although the file was cut.
    EXPECT_STREQ(str_tr("Open"), "Ouvrir");
    EXPECT_EQ(kivtest::readFile(file + ".damaged"), cut);
    // The save writes a new file that includes the rescued "kept" key, and the damaged copy must
    // stay byte for byte as it was.
    EXPECT_EQ(translation_set(gensym("English (en)")), 0);
    const std::string saved = kivtest::readFile(file);
    EXPECT_NE(saved.find("kept"), std::string::npos) << saved;
    EXPECT_EQ(kivtest::readFile(file + ".damaged"), cut);
    // SetUp removes the choice file but not this copy, so the test clears it away itself.
    fs::remove(file + ".damaged");
}

TEST_F(Translation, InterfaceFilesComeFromTheLanguageWhenItHasThem)
{
    kivtest::writeFile(root + "/translations/fr/a.csv", "Open,Ouvrir\n");
    kivtest::writeFile(root + "/translations/fr/interfaces/kivmenus.json", "{}");
    choose("fr");
    translation_init();
    // Has to come after translation_init, which settles the language whose folders are used here.
    translation_initpaths();
    short own = kivtest::pathIdOf(root + "/translations/fr/interfaces");
    short path = 0;
    ASSERT_EQ(translation_getinterfacepath("kivmenus.json", &path), 0);
    EXPECT_EQ(path, own);
    short standard = 0;
    // The language has no such file. The standard one may be missing where the tests run, so an
    // error is accepted, but a file that is found must not come from the language's folder.
    short err = translation_getinterfacepath("kivelements.json", &standard);
    if (err == 0)
        EXPECT_NE(standard, own);
}

TEST_F(Translation, TheLanguagesHelpFoldersJoinTheSearchPath)
{
    kivtest::writeFile(root + "/translations/fr/a.csv", "Open,Ouvrir\n");
    // The folder is nested on purpose: both "frhelpdocs" and the "inner" folder below it must be
    // found by name.
    kivtest::writeFile(root + "/translations/fr/help/frhelpdocs/inner/x.kivhelp", "{}");
    choose("fr");
    translation_init();
    translation_initpaths();
    short id = 0;
    ASSERT_EQ(nameinpath("frhelpdocs", &id), 0);
    EXPECT_EQ(id, kivtest::pathIdOf(root + "/translations/fr/help/frhelpdocs"));
    ASSERT_EQ(nameinpath("inner", &id), 0);
    EXPECT_EQ(id, kivtest::pathIdOf(root + "/translations/fr/help/frhelpdocs/inner"));
    // The search path is shared by the whole process, so the two folders are taken out again
    // before later tests look up names.
    path_removepath(kivtest::pathIdOf(root + "/translations/fr/help/frhelpdocs"));
    path_removepath(kivtest::pathIdOf(root + "/translations/fr/help/frhelpdocs/inner"));
}

TEST_F(Translation, PreferredLanguageFollowsTheEnvironment)
{
    // LANGUAGE goes before LANG, and the first entry of its list counts without the region:
    // "fr_CA:en" gives fr. An empty LANGUAGE is passed over, the "C" locale means English, and a
    // code without a known name serves as its own name.
    struct Case {
        const char *language, *lang, *code, *name;
    } cases[] = {
        {"fr_CA:en", "de_DE.UTF-8", "fr", "French"},
        {"", "de_DE.UTF-8", "de", "German"},
        {"", "C", "en", "English"},
        {"", "xx_YY", "xx", "xx"},
    };
    const char *oldLanguage = getenv("LANGUAGE");
    // The value is copied because the setenv calls below may make the pointer from getenv invalid.
    // Afterwards the pointer is used only to tell whether the variable was set.
    std::string savedLanguage = oldLanguage ? oldLanguage : "";
    const char *oldLang = getenv("LANG");
    std::string savedLang = oldLang ? oldLang : "";
    // By the usual locale rules these two go before LANG and would hide the values set in the
    // loop.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    for (const Case &c : cases) {
        setenv("LANGUAGE", c.language, 1);
        setenv("LANG", c.lang, 1);
        char *code = nullptr, *name = nullptr;
        ASSERT_EQ(translation_getpreferredlanguage(&code, &name), 0);
        EXPECT_STREQ(code, c.code);
        EXPECT_STREQ(name, c.name);
        // Both texts are handed over to the caller, who must free each of them.
        sysmem_freeptr(code);
        sysmem_freeptr(name);
    }
    // A variable that was not set before is removed again and not left behind as an empty one.
    oldLanguage ? setenv("LANGUAGE", savedLanguage.c_str(), 1) : unsetenv("LANGUAGE");
    oldLang ? setenv("LANG", savedLang.c_str(), 1) : unsetenv("LANG");
}

} // namespace

} // namespace KIV_TEST_UNIT
