// The records of data views, their columns, sections and index maps, and the
// interface through which a data view talks to its components (one per
// patcher view; DataViewComponent implements it).
#pragma once

#include <mutex>
#include <unordered_map>
#include <vector>

#include "kiv/jdataview.h"
#include "kiv/jgraphics.h"
#include "kiv/qelem.h"

namespace juce {
class Component;
class ScrollBar;
} // namespace juce

struct _dictionary;

struct _indexmap_entry {
    long index; // equal to its position in the array
    void *data;
    long deletemark; // set only during a multiple delete
};
typedef struct _indexmap_entry t_indexmap_entry;

struct _indexmap {
    t_object ob;
    t_indexmap_entry **lookup; // item (entry->data) to its entry; open addressing, null: free slot
    long slotcount;            // starts at 1,021, grows to keep the table at most half full
    t_indexmap_entry **entries; // in index order
    long capacity;              // room in entries; doubles as it fills
    long count;
    std::mutex *mutex; // changes only; readers take none
};

struct _jdv_section {
    symbol *name;
    char open;
    char headervisible;
    t_indexmap *rows;
    void *assoc; // the client's
    t_jsurface *icon;
};

// Argument of the row and cell notifications; colid -1 stands for the row.
struct _celldesc {
    long row;
    long colid;
    t_jdv_section *section;
    long value;
};
typedef struct _celldesc t_celldesc;

struct _jdv_notifier {
    t_object *dv;
    symbol *name;
    void *arg;
};
typedef struct _jdv_notifier t_jdv_notifier;

struct _jcolumn {
    t_object ob;
    symbol *name;
    t_object *dataview;
    t_int32 id;
    long width;
    long maxwidth;
    long minwidth;
    char autosize;
    symbol *label;
    symbol *customsort;
    char overridesort;
    symbol *custompaint;
    symbol *valuemsg;
    symbol *beginchangemsg;
    symbol *endchangemsg;
    symbol *rowcomponentmsg;
    symbol *custommenu_setmsg;
    symbol *custommenu_resultmsg;
    char sortable;
    long initiallysorted;
    long sortdirection; // 1 forward, 0 backward
    long component;     // fixed editing component: 0 none, 1 check box
    char hideable;
    char hidden;
    char numeric;
    char draggable;
    void *reference;
    double indentspacing;
    symbol *insertbefore;
    symbol *cellcluemsg;
    symbol *celltextcolormsg;
    symbol *celltextstylemsg;
};
typedef struct _jcolumn t_jcolumn;

namespace kiv::dataview {
class DataViewComponentHost;
struct NavEntry;
} // namespace kiv::dataview

struct _jdataview {
    t_object ob;
    std::vector<kiv::dataview::DataViewComponentHost *> *components; // in the order made
    t_object *client;
    std::unordered_map<symbol *, t_jcolumn *> *columnsbyname;
    std::unordered_map<long, t_jcolumn *> *columnsbyid;
    std::vector<t_jcolumn *> *columns; // owns them
    std::vector<t_jcolumn *> *retired; // deleted columns, kept for clients holding them
    long numcolumns;
    double rowheight;
    t_jrgba rowcolor1;
    t_jrgba rowcolor2;
    t_jrgba selectcolor;
    t_jrgba bordercolor;
    char hasbordercolor;
    char canselectmultiple;
    long inset;
    char autosizeright;
    char autosizebottom;
    char dragenabled;
    symbol *fontname;
    double fontsize;
    symbol *columnheadercluemsg;
    char autosizerightcolumn;
    char customselectcolor;
    t_qelem *redrawqelem;
    double columnheaderheight;
    char drawgrid;
    long rowinsettop;
    long rowinsetbottom;
    long borderthickness;
    char keyfocusable;
    char enabledeletekey;
    char usegradient;
    char inchange;
    char horizscrollvisible;
    char vertscrollvisible;
    char scrollvisibleset;
    char overridefocus;
    char usesystemfont;
    t_jcolumn *searchcolumn;
    t_jcolumn *returnkeycolumn;
    std::vector<kiv::dataview::NavEntry> *navcache; // type-ahead; null when none
    char usecharheightfont;
    std::vector<t_jdv_section *> *sections; // display order; the first is "default"
    char paintcellseparator;
    t_jcolumn *pendingsortcolumn;
};
typedef struct _jdataview t_jdataview;

// Sort record: one for the program, filled before each sort; a client's
// ordering predicate reads it.
struct _sortrec {
    t_jcolumn *column;
    char fwd;
    t_object *client;
    t_object *dv;
};
typedef struct _sortrec t_sortrec;

namespace kiv::dataview {

// One per patcher view showing a data view. The patcher view owns it once
// handed over by "setcontainedcomponent"; the data view never deletes it.
class DataViewComponentHost {
public:
    virtual ~DataViewComponentHost() = default;
    virtual juce::Component *asComponent() = 0; // what "setcontainedcomponent" gets
    virtual t_object *getPatcherView() const = 0;
    virtual void patchervis(t_object *patcherview) = 0;
    virtual void patcherinvis(t_object *patcherview) = 0;
    virtual void deferredInitHack() = 0;
    // Reacts, then passes the notification on to the data view's observers.
    virtual void handleNotification(t_jdataview *dv, t_symbol *name, void *arg) = 0;
    // Null-terminated, sysmem_newptr'd; null when nothing is selected.
    virtual void **getSelection() = 0;
    virtual void **getRowsForSection(t_jdv_section *s, long *count) = 0;
    virtual long selectedRowCount() = 0;
    virtual void deselect() = 0;
    virtual void selectAll() = 0;
    virtual void selectRowInSection(t_jdv_section *s, long rowIndex) = 0; // alone, scrolled to
    // Selects these rows (null-terminated) wherever they now are, and only them.
    virtual void reselect(void **) {}
    virtual void scrollToSection(t_jdv_section *s) = 0;
    virtual void forceCellVisible(t_jdv_section *s, long rowIndex, long colid) = 0;
    virtual void setScrollVisible(bool vert, bool horiz) = 0;
    virtual long getSortColumn() = 0;
    // The rows were sorted by that column: the header shows it as the sort
    // column without sorting them again.
    virtual void showSortColumn(long, bool) {}
    virtual long getColumnIdOfIndex(long index, bool onlyVisible) = 0;
    virtual void appendColumnInfo(struct _dictionary *d) = 0;
    virtual juce::ScrollBar *getVertScrollBar() = 0;
    virtual juce::ScrollBar *getHorizScrollBar() = 0;
    virtual void cellCut() = 0;
    virtual void cellCopy() = 0;
    virtual void cellPaste() = 0;
    virtual void cellClear() = 0;
    virtual bool enableCellTextMenu(bool forPaste) = 0;
    // The data view is being freed: drop it and send it nothing more.
    virtual void dataViewFreed() = 0;
};

using ComponentFactory = DataViewComponentHost *(*)(t_jdataview *dv);
// Replaces the maker of new components (tests); answers the previous one.
// Null restores the default.
ComponentFactory dataview_setcomponentfactory(ComponentFactory f);

// Type-ahead cache entry: the first 31 bytes of the row's search-column text,
// ASCII letters upper-cased.
struct NavEntry {
    char text[32];
    t_rowref row;
};

inline t_jdataview *asDataView(t_object *x) { return reinterpret_cast<t_jdataview *>(x); }
inline t_jcolumn *asColumn(t_object *x) { return reinterpret_cast<t_jcolumn *>(x); }
// The column as an object: the whole record rather than its first member, so
// that the compiler does not take writes to its other fields through
// asColumn for writes past that member.
inline t_object *columnObject(t_jcolumn *c) { return reinterpret_cast<t_object *>(c); }

} // namespace kiv::dataview

// Made by DataViewComponent.cpp.
kiv::dataview::DataViewComponentHost *dataviewcomponent_new(t_jdataview *dv);

// A component going away without "freepatcherview" leaves the list.
void jdataview_forgetcomponent(t_object *dv, kiv::dataview::DataViewComponentHost *c);
// Notifies every component, in list order.
void jdataview_notify(t_jdataview *dv, symbol *name, void *arg);
// The sort record of the sort in progress.
t_sortrec *jdataview_getsortrec(void);
// Appends the items in order under one lock (those held already are left).
extern "C" void indexmap_append_multi(t_indexmap *x, long count, void **data);
// A new column's defaults, with the next id.
void jcolumn_fill(t_jcolumn *c);
// 1 forward, 0 backward.
long jcolumn_getsortdirection(t_object *col);
// The column's own menu for a cell, from its custom menu set message: item
// texts and enabled flags stay the client's; the count stays 0 unless a row
// and a client are given.
void jdataview_getcolumnmenuforcell(t_object *dv, t_symbol *colname, t_rowref rr, long *count, t_atom **items,
                                    char **enabled);
// The chosen item (from 1) to the column's custom menu result message.
void jdataview_cellcolumnmenuresult(t_object *dv, t_symbol *colname, t_rowref rr, long result);
