// Reference pages written from a live class: the skeleton passes xmllint,
// merges with a hand-edited page and reads back with the edited texts; page
// names that are not file names are refused with a post.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "jpatcherlib/documentation/refpage_internal.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/charset.h"
#include "kiv/externals.h"
#include "kiv/fileformat.h"
#include "kiv/jbox.h"
#include "kiv/obex.h"
#include "kiv/internals.h"
#include "kiv/operators.h"
#include "kiv/options.h"
#include "kiv/xmltree.h"
#include "kivtest.h"
#include "tests/jpatcherlib/documentation/refpage_fixture.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

extern char **environ;

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
using kiv::objsys::as_method;
using refpagetest::at;

struct Gen {
    t_object ob;
    void *obex;
    t_atom_long active, mode, hidden;
};

t_class *s_gen = nullptr;

void gen_nothing(Gen *) {}
void gen_assist(Gen *, void *, long io, long n, char *dst)
{
    if (io == ASSIST_INLET)
        std::snprintf(dst, ASSIST_STRING_MAX, "%s", n == 0 ? "(int)  Interval in ms" : "Ignored");
    else
        std::snprintf(dst, ASSIST_STRING_MAX, "%s", "(bang) Tick");
}

void *gen_new(symbol *, long, t_atom *)
{
    auto *x = static_cast<Gen *>(object_alloc(s_gen));
    if (!x)
        return nullptr;
    outlet_new(x, nullptr);
    inlet_new(x, nullptr);
    return x;
}

t_class *genClass()
{
    if (s_gen)
        return s_gen;
    t_class *c = class_new("kivci_gen", as_method(gen_new), nullptr, sizeof(Gen), nullptr, A_GIMME, 0);
    class_obexoffset_set(c, offsetof(Gen, obex));
    class_addmethod(c, as_method(gen_nothing), "bang", 0);
    class_addmethod(c, as_method(gen_nothing), "int", A_LONG, 0);
    class_addmethod(c, as_method(gen_nothing), "set", A_SYM, A_DEFFLOAT, 0);
    class_addmethod(c, as_method(gen_nothing), "mousedown", A_CANT, 0);
    class_addmethod(c, as_method(gen_assist), "assist", A_CANT, 0);
    symbol *lng = gensym("long");
    class_addattr(c, attr_offset_new("active", lng, 0, nullptr, nullptr, offsetof(Gen, active)));
    class_attr_addattr_parse(c, "active", "label", gensym("symbol"), 0, "\"Ticking <on> & off\"");
    class_attr_addattr_parse(c, "active", "style", gensym("symbol"), 0, "onoff");
    class_addattr(c, attr_offset_new("mode", lng, 0, nullptr, nullptr, offsetof(Gen, mode)));
    class_attr_addattr_parse(c, "mode", "style", gensym("symbol"), 0, "enumindex");
    class_attr_addattr_parse(c, "mode", "enumvals", gensym("atom"), 0, "slow fast");
    class_addattr(c, attr_offset_new("hidden", lng, 0, nullptr, nullptr, offsetof(Gen, hidden)));
    class_attr_addattr_parse(c, "hidden", "invisible", lng, 0, "1");
    class_register(CLASS_BOX, c);
    s_gen = c;
    return c;
}

int xmllint(const std::string &file)
{
    const char *argv[] = {"xmllint", "--noout", "--nonet", file.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xmllint", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char *kEditPage = R"(<?xml version="1.0" encoding="utf-8"?>
<ov9object name="kivci_gen" module="kiv" category="Timing, Control" private="1">
	<digest>Ticks <o>bang</o> out</digest>
	<description>Edited description</description>
	<metadatalist><metadata name="author">Someone</metadata></metadatalist>
	<inletlist><inlet id="0" name="left" type="int"><digest>Edited inlet</digest></inlet></inletlist>
	<objarglist>
		<objarg name="interval" optional="1" type="int"><digest>Time between ticks</digest></objarg>
	</objarglist>
	<methodlist>
		<method name="bang"><digest>Tick now</digest><description>One tick</description></method>
		<method name="set">
			<arglist><arg name="rate" optional="0" type="symbol" /></arglist>
			<digest>TEXT_HERE</digest>
		</method>
		<method name="list"><digest>Several values</digest></method>
	</methodlist>
	<attributelist>
		<attribute name="active" get="1" set="1" type="int" size="1"><digest>Edited but unused</digest>
			<description>Edited attribute</description></attribute>
	</attributelist>
	<seealsolist><seealso name="line" /></seealsolist>
</ov9object>
)";

class Refgen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        charset_init();
        xmltree_init();
        fileformat_init();
        genClass();
        char tmpl[] = "/tmp/kivrefgenXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directories(root + "/edits");
        fs::create_directories(root + "/out");
    }
    void TearDown() override
    {
        for (t_dictionary *d : made)
            object_free(d);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The dictionary read back from a written page.
    t_dictionary *readBack(const std::string &file, const char *classname)
    {
        const std::string text = kivtest::readFile(file);
        t_xmltree_document *doc = xmltree_document_new();
        EXPECT_EQ(xmltree_document_read_frombuffer(doc, text.data(), long(text.size())), 0);
        t_dictionary *d = object_refpage_getdictionary_fromdocument(doc, gensym(classname));
        object_free(doc);
        if (d)
            made.push_back(d);
        return d;
    }
    std::string root;
    std::vector<t_dictionary *> made;
};

TEST_F(Refgen, TheSkeletonOfALiveClassIsWellFormed)
{
    ASSERT_EQ(object_refpage_fromname(nullptr, gensym("kivci_gen"), nullptr, (root + "/out").c_str(), 0), 0);
    const std::string file = root + "/out/kivci_gen_ref.xml";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(xmllint(file), 0) << kivtest::readFile(file);
    const std::string text = kivtest::readFile(file);
    EXPECT_NE(text.find("<?xml-stylesheet href=\"./_ov9_ref.xsl\" type=\"text/xsl\"?>"), std::string::npos);
    EXPECT_NE(text.find("need to be filled in"), std::string::npos);

    t_dictionary *d = readBack(file, "kivci_gen");
    ASSERT_NE(d, nullptr);
    const struct {
        const char *path;
        const char *expected;
    } cases[] = {
        {"ov9object", "kivci_gen"},
        {"digest", "<none>"}, // a placeholder
        {"objargs", "{}"},    // only the placeholder argument
        // Documented messages in their order (by message name); mouse
        // messages under their display name, without arguments; internal
        // "assist" left out.
        {"methods", "{bang,int,(mouse),set}"},
        {"methods|(mouse)|args", "<none>"},
        {"methods|set|args", "{0,1}"},
        {"methods|set|args|0|name", "ARG_NAME_0"},
        {"methods|set|args|0|type", "symbol"},
        {"methods|set|args|1|type", "float"},
        // Attributes by name, invisible ones left out; the label is the digest.
        {"attributes", "{active,mode}"},
        {"attributes|active|digest", "Ticking <on> & off "},
        {"attributes|active|type", "int"},
        {"attributes|active|style", "onoff"},
        {"attributes|mode|enums", "{slow,fast}"},
        {"seealsos", "{bogus}"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(at(d, c.path), c.expected) << c.path;
    // Inlet and outlet types come from the assistance texts.
    EXPECT_NE(text.find("type=\"int\""), std::string::npos);
    EXPECT_NE(text.find("Interval in ms"), std::string::npos);
    EXPECT_NE(text.find("INLET_TYPE"), std::string::npos);
    EXPECT_NE(text.find("type=\"bang\""), std::string::npos);
}

TEST_F(Refgen, TheMergedPageReadsBackWithTheEditedTexts)
{
    kivtest::writeFile(root + "/edits/kivci_gen_ref.xml", kEditPage);
    ASSERT_EQ(object_refpage_fromname(nullptr, gensym("kivci_gen"), (root + "/edits").c_str(),
                                      (root + "/out").c_str(), 1),
              0);
    const std::string file = root + "/out/kivci_gen.kivref.xml";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(xmllint(file), 0) << kivtest::readFile(file);
    const std::string text = kivtest::readFile(file);
    EXPECT_NE(text.find("DO NOT EDIT THIS FILE DIRECTLY"), std::string::npos);
    EXPECT_NE(text.find("private=\"1\""), std::string::npos);
    EXPECT_NE(text.find("Edited inlet"), std::string::npos);

    t_dictionary *d = readBack(file, "kivci_gen");
    ASSERT_NE(d, nullptr);
    const struct {
        const char *path;
        const char *expected;
    } cases[] = {
        {"digest", "Ticks bang out "}, // the writer's line break, as one space
        {"description", "Edited description "},
        {"module", "kiv"},
        {"category", "Timing, Control"},
        {"objargs", "{interval}"},
        // Edited texts replace placeholders; the edited "list" is added; the
        // edited argument list replaces the generated one.
        {"methods", "{bang,int,(mouse),set,list}"},
        {"methods|bang|digest", "Tick now "},
        {"methods|int|digest", "<none>"},
        {"methods|set|args", "{0}"},
        {"methods|set|args|0|name", "rate"},
        {"methods|list|digest", "Several values "},
        // A generated attribute digest with text is kept; the description is edited.
        {"attributes|active|digest", "Ticking <on> & off "},
        {"attributes|active|description", "Edited attribute "},
        {"seealsos", "{line}"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(at(d, c.path), c.expected) << c.path;
}

void *slash_new(symbol *, long, t_atom *);
t_class *slashClass()
{
    static t_class *c = [] {
        t_class *k = class_new("kivci_slash", as_method(slash_new), nullptr, sizeof(t_object), nullptr, A_GIMME, 0);
        class_addmethod(k, as_method(gen_nothing), "bang", 0);
        class_register(CLASS_BOX, k);
        // Its page name climbs out of the folder, as operators' names would.
        nametab_add(gensym("kivci_slash"), gensym("kivci_slash"), gensym("../kivci_escaped"));
        return k;
    }();
    return c;
}
void *slash_new(symbol *, long, t_atom *) { return object_alloc(slashClass()); }

TEST_F(Refgen, PageNamesThatAreNotFileNamesAreRefused)
{
    slashClass();
    for (const char *name : {"kivci_slash", "/", "!/", "..", "a/../../escape"}) {
        for (long merging : {0L, 1L}) {
            kivtest::PostCapture posts;
            EXPECT_EQ(object_refpage_fromname(nullptr, gensym(name), (root + "/edits").c_str(),
                                              (root + "/out").c_str(), merging),
                      -1)
                << name;
            bool told = false;
            for (const std::string &line : posts.texts())
                told = told || line.find("cannot be a file name") != std::string::npos;
            EXPECT_TRUE(told) << name;
        }
    }
    EXPECT_TRUE(fs::is_empty(root + "/out"));
    EXPECT_FALSE(fs::exists(root + "/kivci_escaped_ref.xml"));
    EXPECT_FALSE(fs::exists(root + "/kivci_escaped.kivref.xml"));
}

std::set<std::string> filesIn(const std::string &folder)
{
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

bool posted(const kivtest::PostCapture &posts, const std::string &text)
{
    for (const std::string &line : posts.texts())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

std::string consoleText(const kivtest::PostCapture &posts)
{
    std::string all;
    for (const std::string &line : posts.texts())
        all += line + "\n";
    return all;
}

// Whole runs never open a dialog here: a missing folder is a cancelled one.
struct DialogsCancelled {
    DialogsCancelled() { g_kiv_testing_dialogsuppress = 1; }
    ~DialogsCancelled() { g_kiv_testing_dialogsuppress = 0; }
};

TEST_F(Refgen, ListRunsWriteEachClassAndSkipTheRest)
{
    DialogsCancelled cancelled;
    slashClass();
    kivtest::writeFile(root + "/edits/kivci_gen_ref.xml", kEditPage);
    const std::string edits = root + "/edits", out = root + "/out";
    for (bool merging : {false, true}) {
        SCOPED_TRACE(merging);
        fs::remove_all(out);
        fs::create_directories(out);
        // A class whose page name is no file name, one that does not exist
        // and a float are skipped; the run goes on.
        t_atom av[5];
        atom_setsym(av + 0, gensym("kivci_slash"));
        atom_setsym(av + 1, gensym("kivci_gen"));
        atom_setsym(av + 2, gensym("kivci_nonesuch"));
        atom_setfloat(av + 3, 1.5);
        atom_setlong(av + 4, 0); // whatever its value, a last integer asks for merging
        kivtest::PostCapture posts;
        EXPECT_EQ(object_refpage_fromlist(merging ? 5 : 4, av, edits.c_str(), out.c_str()), 1);
        EXPECT_TRUE(posted(posts, "cannot be a file name"));
        EXPECT_TRUE(posted(posts, "no object kivci_nonesuch")) << consoleText(posts);
        const std::string page = merging ? "kivci_gen.kivref.xml" : "kivci_gen_ref.xml";
        EXPECT_EQ(filesIn(out), std::set<std::string>{page});
        EXPECT_EQ(kivtest::readFile(out + "/" + page).find("Edited description") != std::string::npos, merging);
    }
    EXPECT_FALSE(fs::exists(root + "/kivci_escaped_ref.xml"));
    EXPECT_FALSE(fs::exists(root + "/kivci_escaped.kivref.xml"));
}

void *plain_new(symbol *, long, t_atom *);
t_class *plainClass()
{
    static t_class *c = [] {
        t_class *k = class_new("kivci_plain", as_method(plain_new), nullptr, sizeof(t_object), nullptr, A_GIMME, 0);
        class_addmethod(k, as_method(gen_nothing), "bang", 0);
        class_register(CLASS_BOX, k);
        return k;
    }();
    return c;
}
void *plain_new(symbol *, long, t_atom *) { return object_alloc(plainClass()); }

TEST_F(Refgen, FolderRunsTakeTheClassesTheNameTableListsForEachFile)
{
    DialogsCancelled cancelled;
    slashClass();
    // Both classes listed under one external file; the file's own name has
    // no class. Files of other types are not looked at.
    plainClass();
    nametab_add(gensym("kivci_gen"), gensym("kivci_pack"), gensym("kivci_gen"));
    nametab_add(gensym("kivci_slash"), gensym("kivci_pack"), gensym("../kivci_escaped"));
    nametab_add(gensym("kivci_plain"), gensym("kivci_sound"), gensym("kivci_plain"));
    const std::string source = root + "/source", out = root + "/out";
    fs::create_directories(source);
    kivtest::writeFile(source + "/kivci_pack.kvo", "");
    kivtest::writeFile(source + "/kivci_sound.wav", "");
    kivtest::PostCapture posts;
    EXPECT_EQ(object_refpage_fromfolder(0, 0, nullptr, out.c_str(), source.c_str()), 1);
    EXPECT_EQ(filesIn(out), std::set<std::string>{"kivci_gen_ref.xml"});
    EXPECT_TRUE(posted(posts, "cannot be a file name"));
    EXPECT_TRUE(posted(posts, "no object kivci_pack"));
    EXPECT_FALSE(posted(posts, "kivci_sound")) << consoleText(posts);
    EXPECT_FALSE(fs::exists(root + "/kivci_escaped_ref.xml"));
}

TEST_F(Refgen, MergedFolderRunsAlsoTakeTheHandMadePages)
{
    DialogsCancelled cancelled;
    const std::string source = root + "/source", edits = root + "/edits", out = root + "/out";
    fs::create_directories(source);
    for (const char *page : {"rvx.group-mop_ref.xml", "host.path_ref.xml", "parameters_ref.xml"})
        kivtest::writeFile(edits + "/" + page, kEditPage);
    const struct {
        long kind;
        std::set<std::string> pages;
        bool verbatim;
    } cases[] = {
        // The matrix groups' pages go through the writer; the workstation's are copied.
        {4, {"rvx.group-mop.kivref.xml"}, false},
        {5, {"host.path.kivref.xml", "parameters.kivref.xml"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        fs::remove_all(out);
        fs::create_directories(out);
        // The extension folders are not here: the folder given stands in.
        EXPECT_EQ(object_refpage_fromfolder(c.kind, 1, edits.c_str(), out.c_str(), source.c_str()), 0);
        EXPECT_EQ(filesIn(out), c.pages);
        for (const std::string &page : c.pages) {
            EXPECT_EQ(xmllint(out + "/" + page), 0);
            EXPECT_EQ(kivtest::readFile(out + "/" + page) == kEditPage, c.verbatim) << page;
        }
    }
}

TEST_F(Refgen, TheBuiltInRunWritesWellFormedPagesUnderTheOperatorsHelpNames)
{
    DialogsCancelled cancelled;
    obj2_init();
    internals_initclass();
    const std::string out = root + "/out";
    const long done = object_refpage_fromfolder(1, 0, nullptr, out.c_str(), nullptr);
    const std::set<std::string> files = filesIn(out);
    EXPECT_EQ(done, long(files.size()));
    for (const char *page : {"div_ref.xml", "plus_ref.xml", "modulo_ref.xml", "abs_ref.xml", "value_ref.xml",
                             "trigger_ref.xml", "jbox_ref.xml"})
        EXPECT_EQ(files.count(page), 1u) << page;
    for (const std::string &f : files)
        EXPECT_EQ(xmllint(out + "/" + f), 0) << f;
}

TEST_F(Refgen, RunsWithoutTheirFoldersEndBeforeAnyClass)
{
    DialogsCancelled cancelled;
    const std::string edits = root + "/edits", out = root + "/out", missing = root + "/missing";
    t_atom merge[2];
    atom_setsym(merge, gensym("kivci_gen"));
    atom_setlong(merge + 1, 1);
    const struct {
        const char *what;
        long result;
    } cases[] = {
        {"source folder missing", object_refpage_fromfolder(0, 0, nullptr, out.c_str(), missing.c_str())},
        {"no source folder", object_refpage_fromfolder(2, 0, nullptr, out.c_str(), nullptr)},
        {"output folder missing", object_refpage_fromfolder(1, 0, nullptr, missing.c_str(), nullptr)},
        {"edits folder missing", object_refpage_fromlist(2, merge, missing.c_str(), out.c_str())},
        {"no output folder", object_refpage_fromlist(1, merge, nullptr, nullptr)},
        {"no such kind", object_refpage_fromfolder(6, 0, nullptr, out.c_str(), edits.c_str())},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.result, -1) << c.what;
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(Refgen, TheBoxPageListsTheAttributesSharedByAllBoxes)
{
    ASSERT_EQ(object_refpage_fromname(nullptr, gensym("jbox"), nullptr, (root + "/out").c_str(), 0), 0);
    const std::string file = root + "/out/jbox_ref.xml";
    EXPECT_EQ(xmllint(file), 0) << kivtest::readFile(file);
    t_dictionary *d = readBack(file, "jbox");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(at(d, "ov9object"), "jbox");
    EXPECT_NE(at(d, "attributes|patching_rect"), "<none>") << at(d, "attributes");
    EXPECT_EQ(at(d, "objargs"), "<none>") << "no inlets, outlets or arguments on the box page";
}

TEST_F(Refgen, HandMadePagesAreCopiedOrRewritten)
{
    kivtest::writeFile(root + "/edits/host.path_ref.xml", kEditPage);
    const std::string edits = root + "/edits", out = root + "/out";
    for (long rewrite : {0L, 1L}) {
        SCOPED_TRACE(rewrite);
        const std::string name = rewrite ? "host.path.kivref.xml" : "host.path.copy.xml";
        ASSERT_EQ(object_refpage_manual_merge(edits.c_str(), out.c_str(), "host.path_ref.xml", name.c_str(), rewrite),
                  0);
        EXPECT_EQ(xmllint(out + "/" + name), 0);
        t_dictionary *d = readBack(out + "/" + name, "host.path");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(at(d, "methods|bang|description"), rewrite ? "One tick " : "One tick");
    }
    kivtest::PostCapture posts;
    EXPECT_EQ(object_refpage_manual_merge(edits.c_str(), out.c_str(), "host.path_ref.xml", "../escaped.xml", 1), -1);
    EXPECT_EQ(object_refpage_manual_merge(edits.c_str(), out.c_str(), "missing_ref.xml", "x.xml", 1), -1);
    EXPECT_EQ(posts.texts().size(), 2u);
    EXPECT_FALSE(fs::exists(root + "/escaped.xml"));
}

TEST_F(Refgen, TypeAndDisplayNames)
{
    const struct {
        long code;
        const char *name;
    } args[] = {{A_LONG, "int"},     {A_DEFLONG, "int"}, {A_FLOAT, "float"}, {A_DEFFLOAT, "float"},
                {A_SYM, "symbol"},   {A_DEFSYM, "symbol"}, {A_GIMME, "list"}, {A_CANT, ""}};
    for (const auto &a : args)
        EXPECT_STREQ(object_refpage_argtype2sym(a.code)->name, a.name) << a.code;
    const struct {
        const char *type, *kiv;
    } types[] = {{"char", "int"}, {"long", "int"}, {"float32", "float"}, {"float64", "float"}, {"symbol", "symbol"}};
    for (const auto &t : types)
        EXPECT_STREQ(object_refpage_attr2kivtype(gensym(t.type))->name, t.kiv);
    const struct {
        const char *mess, *display;
        bool args;
    } messages[] = {{"input1", "(MIDI)", false},  {"input", "(MIDI)", false},    {"mousedrag", "(mouse)", false},
                    {"dblclick", "(mouse)", false}, {"dropfiles", "(drag)", false}, {"set", "set", true}};
    for (const auto &m : messages) {
        symbol *d = object_refpage_mess2sym(gensym(m.mess));
        EXPECT_STREQ(d->name, m.display);
        EXPECT_EQ(object_refpage_mess_can_have_args(d) != 0, m.args) << m.mess;
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
