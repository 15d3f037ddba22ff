// A test client for data views and a stand-in component that records the
// notifications it gets and answers the selection and header queries from
// plain fields.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/dataview_private.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace dvtest {

using kiv::dataview::DataViewComponentHost;
using kiv::objsys::as_method;

// The row number itself is carried in the pointer, so a row reference must never be dereferenced.
// R(0) is a null pointer and still a valid row.
inline t_rowref R(long i) { return reinterpret_cast<t_rowref>(static_cast<t_ptr_int>(i)); }
inline long I(t_rowref r) { return long(reinterpret_cast<t_ptr_int>(r)); }

// ---- The client ----

struct Client {
    // The object header comes first, so a Client pointer and its t_object pointer are the same
    // address. What the client answers is kept in state(), not here.
    t_object ob;
};

struct ClientState {
    std::map<std::pair<std::string, long>, std::string> texts; // (column, row) -> text
    std::map<std::pair<std::string, long>, double> values;
    std::vector<std::string> heard; // messages received, with arguments
    // Stays -1 until cl_getcellmenu runs, which tells "never asked" from a capacity of 0. The
    // description field below works the same way.
    long menuCapacity = -1;
    long descriptionCapacity = -1;
    long selectedAnswer = 7;
    std::vector<long> sortdataRows; // row counts seen by "sortdata"
};

// One instance shared by all clients, because the methods are plain functions. The fixture resets
// it before each test.
inline ClientState &state()
{
    static ClientState s;
    return s;
}

inline std::string key(symbol *col) { return col ? col->name : "(none)"; }

// Leaves the buffer untouched when the cell has no text, so the caller's own initial contents show
// through.
inline void cl_getcelltext(Client *, symbol *col, t_rowref rr, char *buf, long size)
{
    auto it = state().texts.find({key(col), I(rr)});
    if (it != state().texts.end() && size > 0) {
        // strncpy adds no terminator when the text is too long, hence the next line. With a size
        // of 4, "hello" becomes "hel".
        std::strncpy(buf, it->second.c_str(), size_t(size) - 1);
        buf[size - 1] = 0;
    }
}

// The count goes in as the capacity and comes out as the number of atoms written; 0 means the cell
// has no value.
inline void cl_getcellvalue(Client *, symbol *col, t_rowref rr, long *count, t_atom *av)
{
    auto it = state().values.find({key(col), I(rr)});
    if (it == state().values.end() || *count < 1) {
        *count = 0;
        return;
    }
    atom_setfloat(av, it->second);
    *count = 1;
}

// Nine items, as many as the capacity allows.
inline void cl_getcellmenu(Client *, symbol *, t_rowref, long *count, t_atom *av, char **, long *ticked)
{
    // Recorded before the count is overwritten below with the number of items.
    state().menuCapacity = *count;
    const long n = std::min(9L, *count);
    for (long i = 0; i < n; ++i)
        atom_setlong(av + i, i);
    *count = n;
    *ticked = 2;
}

// Fills the buffer to its last byte: a size of 8 gives seven letters and the terminator. The size
// is recorded but not changed.
inline void cl_getcelldescription(Client *, symbol *, t_rowref, char *buf, long *size)
{
    state().descriptionCapacity = *size;
    const std::string text(size_t(std::max(*size - 1, 0L)), 'd');
    std::memcpy(buf, text.c_str(), text.size() + 1);
}

// Logs the column and row, as in "selected name 3", and returns whatever answer the test has put
// in the state.
inline t_ptr_int cl_selected(Client *, symbol *col, t_rowref rr)
{
    state().heard.push_back("selected " + key(col) + " " + std::to_string(I(rr)));
    return state().selectedAnswer;
}

inline void cl_sortdata(Client *, symbol *, t_sortrec *rec)
{
    state().heard.push_back(std::string("sortdata ") + (rec && rec->fwd ? "fwd" : "back"));
}

// Logs the number of atoms and the first one as an integer. With a count of 0 the atoms are not
// read and 0 is logged.
inline void cl_value(Client *, symbol *col, t_rowref rr, long count, t_atom *av)
{
    state().heard.push_back("value " + key(col) + " " + std::to_string(I(rr)) + " " + std::to_string(count) + " " +
                            std::to_string(count ? atom_getlong(av) : 0));
}
inline void cl_begin(Client *, symbol *col, t_rowref rr)
{
    state().heard.push_back("begin " + key(col) + " " + std::to_string(I(rr)));
}
inline void cl_end(Client *, symbol *col, t_rowref rr)
{
    state().heard.push_back("end " + key(col) + " " + std::to_string(I(rr)));
}

// Row 2 answers with a null text, so a test can reach the case of a clue that has only a headline.
// The strings are literals and outlive the call.
inline void cl_cellclue(Client *, symbol *, t_rowref rr, const char **headline, const char **text, char *ismessage,
                        char *usertext)
{
    state().heard.push_back("cellclue");
    *headline = "Cell";
    *text = I(rr) == 2 ? nullptr : "about the cell";
    *usertext = 1;
    (void)ismessage;
}

inline void cl_headerclue(Client *, t_object *, long event, const char **headline, const char **text, char *)
{
    state().heard.push_back("headerclue " + std::to_string(event));
    *headline = "Header";
    *text = "about the column";
}

// A custom ordering predicate: called with the two rows only; descending by
// row number.
inline long cl_descending(void *a, void *b) { return I(a) >= I(b); }

inline t_object *newClient()
{
    static t_class *c = nullptr;
    // The class is built and registered on the first call only; each call then allocates a new
    // object, which the caller frees.
    if (!c) {
        c = class_new("dvtest_client", nullptr, nullptr, sizeof(Client), nullptr, 0, 0);
        class_addmethod(c, as_method(cl_getcelltext), "getcelltext", A_CANT, 0);
        class_addmethod(c, as_method(cl_getcellvalue), "getcellvalue", A_CANT, 0);
        class_addmethod(c, as_method(cl_getcellmenu), "getcellmenu", A_CANT, 0);
        class_addmethod(c, as_method(cl_getcelldescription), "getcelldescription", A_CANT, 0);
        class_addmethod(c, as_method(cl_selected), "selected", A_CANT, 0);
        class_addmethod(c, as_method(cl_sortdata), "sortdata", A_CANT, 0);
        // Bound as "setvalue", while the log entry it leaves starts with "value".
        class_addmethod(c, as_method(cl_value), "setvalue", A_CANT, 0);
        class_addmethod(c, as_method(cl_begin), "beginchange", A_CANT, 0);
        class_addmethod(c, as_method(cl_end), "endchange", A_CANT, 0);
        class_addmethod(c, as_method(cl_descending), "descending", A_CANT, 0);
        class_addmethod(c, as_method(cl_cellclue), "cellclue", A_CANT, 0);
        class_addmethod(c, as_method(cl_headerclue), "headerclue", A_CANT, 0);
        class_register(CLASS_NOBOX, c);
    }
    return static_cast<t_object *>(object_alloc(c));
}

// ---- The stand-in component ----

struct Heard {
    // The description is a copy that stays readable after the notification returns. The raw
    // argument is kept only as a pointer.
    std::string name;
    t_celldesc desc{}; // for the cell notifications
    void *arg = nullptr;
};

class FakeComponent : public DataViewComponentHost {
public:
    explicit FakeComponent(t_jdataview *dv) : dv(dv) {}
    // Signs off only while the data view is still attached. patcherinvis and dataViewFreed clear
    // the pointer, so a freed data view is not touched here.
    ~FakeComponent() override
    {
        if (dv)
            jdataview_forgetcomponent(&dv->ob, this);
    }
    juce::Component *asComponent() override { return nullptr; }
    t_object *getPatcherView() const override { return view; }
    void patchervis(t_object *pv) override
    {
        view = pv;
        log("patchervis");
    }
    // As the real component: once out of the data view's list it lets the
    // data view go, which may be freed before this component is.
    void patcherinvis(t_object *) override
    {
        log("patcherinvis");
        dv = nullptr;
    }
    void deferredInitHack() override { log("deferredInitHack"); }
    void handleNotification(t_jdataview *, t_symbol *name, void *arg) override
    {
        Heard h{name->name, {}, arg};
        // Only for these names is the argument read as a cell description. For the others the
        // pointer is stored without being looked into.
        static const char *cells[] = {"rowchanged", "rowenabled", "1cellchanged", "cellenabled", "selectcell",
                                      "editcell"};
        for (const char *c : cells)
            if (h.name == c && arg)
                h.desc = *static_cast<t_celldesc *>(arg);
        heard.push_back(h);
    }
    // Gives null for an empty selection, otherwise a new array with one cleared slot at the end:
    // two rows take three slots. This class keeps no pointer to it.
    void **getSelection() override
    {
        if (selection.empty())
            return nullptr;
        auto **out = reinterpret_cast<void **>(sysmem_newptrclear((selection.size() + 1) * sizeof(void *)));
        std::copy(selection.begin(), selection.end(), out);
        return out;
    }
    // Rows come in the section's current order. An empty section still gives an array, holding
    // just the null end slot, unlike getSelection. The data view must still be attached.
    void **getRowsForSection(t_jdv_section *s, long *count) override
    {
        *count = jdataview_section_getnumrows(&dv->ob, s);
        auto **out = reinterpret_cast<void **>(sysmem_newptrclear(size_t(*count + 1) * sizeof(void *)));
        for (long i = 0; i < *count; ++i)
            out[i] = jdataview_id2row(&dv->ob, s, i);
        return out;
    }
    long selectedRowCount() override { return long(selection.size()); }
    void deselect() override
    {
        // Really empties the selection, so later queries see it gone. selectAll and
        // selectRowInSection only log and leave it as it was.
        selection.clear();
        log("deselect");
    }
    void selectAll() override { log("selectAll"); }
    void selectRowInSection(t_jdv_section *, long row) override { log("selectRow " + std::to_string(row)); }
    void scrollToSection(t_jdv_section *s) override { log(std::string("scrollToSection ") + s->name->name); }
    void forceCellVisible(t_jdv_section *, long row, long) override { log("forceCellVisible " + std::to_string(row)); }
    void setScrollVisible(bool v, bool h) override
    {
        // The vertical flag comes first: "setScrollVisible 10" means vertical shown, horizontal
        // hidden.
        log(std::string("setScrollVisible ") + (v ? "1" : "0") + (h ? "1" : "0"));
    }
    long getSortColumn() override { return sortColumn; }
    long getColumnIdOfIndex(long index, bool) override
    {
        // An index outside the header order gives 0 instead of reading past the end.
        return index >= 0 && size_t(index) < headerOrder.size() ? headerOrder[size_t(index)] : 0;
    }
    // As the real component: each column of the data view with its width, 0
    // when hidden.
    void appendColumnInfo(t_dictionary *d) override
    {
        for (t_jcolumn *c : *dv->columns)
            dictionary_appendlong(d, c->name, c->hidden ? 0 : c->width);
    }
    juce::ScrollBar *getVertScrollBar() override { return nullptr; }
    juce::ScrollBar *getHorizScrollBar() override { return nullptr; }
    void cellCut() override { log("cellCut"); }
    void cellCopy() override { log("cellCopy"); }
    void cellPaste() override { log("cellPaste"); }
    void cellClear() override {}
    bool enableCellTextMenu(bool) override { return true; }
    void dataViewFreed() override
    {
        log("dataViewFreed");
        dv = nullptr;
    }

    void log(const std::string &s) { heard.push_back(Heard{s}); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const Heard &h : heard)
            out.push_back(h.name);
        return out;
    }
    long count(const std::string &name) const
    {
        return long(std::count_if(heard.begin(), heard.end(), [&](const Heard &h) { return h.name == name; }));
    }

    // Null once the data view has let go. getRowsForSection and appendColumnInfo use it unchecked,
    // so they must not be called after that.
    t_jdataview *dv;
    t_object *view = nullptr;
    std::vector<Heard> heard;
    std::vector<void *> selection;
    std::vector<long> headerOrder;
    long sortColumn = 0;
};

// Components made through the factory, in order; the test owns them.
inline std::vector<FakeComponent *> &made()
{
    static std::vector<FakeComponent *> m;
    return m;
}

inline DataViewComponentHost *makeFake(t_jdataview *dv)
{
    // The pointer returned is the one kept in made(), so the data view must not delete it; the
    // fixture does.
    made().push_back(new FakeComponent(dv));
    return made().back();
}

class DataView : public ::testing::Test {
protected:
    // GoogleTest calls this once per test suite, not per test, so class setup is shared by the
    // tests while objects are made anew in SetUp.
    static void SetUpTestSuite()
    {
        obex_init();
        jdataview_initclass();
    }
    void SetUp() override
    {
        // Installed before the data view exists, so any component it asks for is a fake. The old
        // factory is kept so that TearDown can put it back.
        previous = kiv::dataview::dataview_setcomponentfactory(makeFake);
        state() = ClientState{};
        dv = jdataview_new();
        ASSERT_NE(dv, nullptr);
        client = newClient();
        jdataview_setclient(dv, client);
    }
    void TearDown() override
    {
        // A test that frees the data view itself must set dv to null. Freeing it before the
        // components relies on their having been told to drop their pointer, or their destructors
        // would use it.
        if (dv)
            object_free(dv);
        for (FakeComponent *c : made())
            delete c;
        made().clear();
        // Freed after the data view, which was given this client in SetUp and so never outlives
        // it.
        object_free(client);
        kiv::dataview::dataview_setcomponentfactory(previous);
        sched_dequeue();
    }
    // A component, as a patcher view showing the data view would make it.
    FakeComponent *addComponent(t_object *view = nullptr)
    {
        jdataview_patchervis(dv, view, nullptr);
        // Returns the newest fake of the whole test, which is the one for this view only if the
        // call above made one. Null means none has been made yet.
        return made().empty() ? nullptr : made().back();
    }
    // Setting the same column and row again replaces the earlier text.
    void text(const char *col, long row, const std::string &t) { state().texts[{col, row}] = t; }
    // Reads the row ids in display order, so a test can compare sorting results with a plain list
    // such as {3, 1, 2}.
    std::vector<long> rowsOf(t_jdv_section *s)
    {
        std::vector<long> out;
        for (long i = 0; i < jdataview_section_getnumrows(dv, s); ++i)
            out.push_back(I(jdataview_id2row(dv, s, i)));
        return out;
    }
    t_jdv_section *first() { return jdataview_getnthsection(dv, 0); }

    t_object *dv = nullptr;
    t_object *client = nullptr;
    kiv::dataview::ComponentFactory previous = nullptr;
};

} // namespace dvtest
