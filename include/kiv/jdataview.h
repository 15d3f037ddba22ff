/* Data views: the table model behind the lists and tables of the tool
   windows. A data view (class "jdataview", "nobox") keeps columns ("jcolumn"
   objects) and the order of opaque row references in sections; everything a
   cell shows comes from its client object by message. One component per
   patcher view shows it. Sections keep their rows in index maps.
   Main thread only, except jdataview_redrawrow / jdataview_redrawcell, which
   any thread may call. Data views and columns are passed as t_object *. */
#ifndef KIV_JDATAVIEW_H
#define KIV_JDATAVIEW_H

#include "kiv/jbox.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct _dictionary;
struct _jsurface;
typedef struct _jdv_section t_jdv_section;
typedef struct _indexmap t_indexmap;
/* A row as its client knows it: an object, a record or a small integer. */
typedef void *t_rowref;

/* ---- Set-up ---- */

#ifdef KIV_INTERNAL
/* Register "jcolumn" and "jdataview" in "nobox" (once). */
KIV_EXPORT void jdataview_initclass(void);
/* Make the "indexmap" class record (once). */
KIV_EXPORT void indexmap_initclass(void);
#endif

/* ---- The data view: creation and hosting ---- */

KIV_EXPORT t_object *jdataview_new(void);
KIV_EXPORT void jdataview_setclient(t_object *dv, t_object *client);
/* A box showing a data view calls these from "newpatcherview" and
   "freepatcherview". */
KIV_EXPORT void jdataview_patchervis(t_object *dv, t_object *pv, t_object *box);
KIV_EXPORT void jdataview_patcherinvis(t_object *dv, t_object *pv);
#ifdef KIV_INTERNAL
/* A component's container was resized: 1 when the out sizes are to be
   applied. */
KIV_EXPORT long jdataview_containersize(t_object *dv, t_object *box, double *width, double *height,
                                        double newwidth, double newheight);
#endif
/* The standard "containersizechange" method of a hosting box. */
KIV_EXPORT long jdataview_containersizechange(t_object *box, double *width, double *height, char autoright,
                                              char autobottom, double newwidth, double newheight);

/* ---- Sections ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT t_jdv_section *jdataview_newsection(t_object *dv, const char *name, void *assoc,
                                               struct _jsurface *icon, char open, char headervisible);
KIV_EXPORT long jdataview_numsections(t_object *dv);
KIV_EXPORT t_jdv_section *jdataview_getnthsection(t_object *dv, long index);
KIV_EXPORT char jdataview_section_isopen(t_object *dv, t_jdv_section *section);
KIV_EXPORT char jdataview_section_headervisible(t_object *dv, t_jdv_section *section);
KIV_EXPORT symbol *jdataview_section_getname(t_object *dv, t_jdv_section *section);
KIV_EXPORT struct _jsurface *jdataview_section_geticon(t_object *dv, t_jdv_section *section);
KIV_EXPORT long jdataview_section_getnumrows(t_object *dv, t_jdv_section *section);
KIV_EXPORT void jdataview_section_setopen(t_object *dv, t_jdv_section *section, char open);
KIV_EXPORT void jdataview_scrolltosection(t_object *dv, t_jdv_section *section);
KIV_EXPORT void jdataview_scrolltotop(t_object *dv);
#endif

/* ---- Rows ---- */

/* Appending a row a section already holds changes nothing. */
KIV_EXPORT void jdataview_addrow(t_object *dv, t_rowref rr);
KIV_EXPORT void jdataview_addrows(t_object *dv, long count, t_rowref *rrs);
#ifdef KIV_INTERNAL
KIV_EXPORT void jdataview_addrowtosection(t_object *dv, t_jdv_section *section, t_rowref rr);
KIV_EXPORT void jdataview_addrowstosection(t_object *dv, t_jdv_section *section, long count, t_rowref *rrs);
#endif
KIV_EXPORT void jdataview_deleterow(t_object *dv, t_rowref rr);
KIV_EXPORT void jdataview_deleterows(t_object *dv, long count, t_rowref *rrs);
#ifdef KIV_INTERNAL
KIV_EXPORT void jdataview_deleteselectedrows(t_object *dv);
KIV_EXPORT void jdataview_deleteselectedrowsforview(t_object *dv, t_object *pv);
#endif
KIV_EXPORT void jdataview_clear(t_object *dv);
KIV_EXPORT long jdataview_getnumrows(t_object *dv);
/* The row's index in the first section holding it (and that section), or -1
   and the first section. */
KIV_EXPORT long jdataview_row2id(t_object *dv, t_rowref rr, t_jdv_section **section);
KIV_EXPORT t_rowref jdataview_id2row(t_object *dv, t_jdv_section *section, long index);
/* New null-terminated lists the caller frees with sysmem_freeptr; null
   without a component. */
KIV_EXPORT t_rowref *jdataview_getallrows(t_object *dv);
KIV_EXPORT void jdataview_showrow(t_object *dv, t_rowref rr);
KIV_EXPORT void jdataview_redrawrow(t_object *dv, t_rowref rr);
KIV_EXPORT void jdataview_redrawcell(t_object *dv, symbol *colname, t_rowref rr);
#ifdef KIV_INTERNAL
KIV_EXPORT void jdataview_enablerow(t_object *dv, t_rowref rr, long enabled);
KIV_EXPORT void jdataview_enablecell(t_object *dv, symbol *colname, t_rowref rr, long enabled);
#endif

/* ---- Columns ---- */

KIV_EXPORT t_object *jdataview_addcolumn(t_object *dv, symbol *name, symbol *before);
KIV_EXPORT t_object *jdataview_addcolumn_hidden(t_object *dv, symbol *name, symbol *before);
KIV_EXPORT void jdataview_deletecolumn(t_object *dv, t_object *col);
KIV_EXPORT long jdataview_getnumcolumns(t_object *dv);
KIV_EXPORT t_object *jdataview_getnamedcolumn(t_object *dv, symbol *name);
KIV_EXPORT t_object *jdataview_id2column(t_object *dv, long id);
#ifdef KIV_INTERNAL
KIV_EXPORT symbol *jdataview_id2colname(t_object *dv, long id);
#endif
KIV_EXPORT long jdataview_colname2id(t_object *dv, symbol *name);
KIV_EXPORT long jdataview_colname2index(t_object *dv, symbol *name);
KIV_EXPORT t_object *jdataview_getnthcolumn(t_object *dv, long index);
/* *d becomes a new dictionary the caller frees: column name to width, 0 for
   a hidden column (empty without a component). */
KIV_EXPORT long jdataview_savecolumnwidths(t_object *dv, struct _dictionary **d);
KIV_EXPORT void jdataview_restorecolumnwidths(t_object *dv, struct _dictionary *d);

/* ---- Selection, scrolling and editing (answered by the components) ---- */

KIV_EXPORT t_rowref *jdataview_getselectedrows(t_object *dv);
#ifdef KIV_INTERNAL
KIV_EXPORT t_rowref *jdataview_getselectedrowsforview(t_object *dv, t_object *pv);
KIV_EXPORT long jdataview_selectedrowcount(t_object *dv);
KIV_EXPORT long jdataview_selectedrowcountforview(t_object *dv, t_object *pv);
#endif
KIV_EXPORT void jdataview_selectnone(t_object *dv);
#ifdef KIV_INTERNAL
KIV_EXPORT void jdataview_selectallforview(t_object *dv, t_object *pv);
#endif
KIV_EXPORT long jdataview_selectcell(t_object *dv, symbol *colname, t_rowref rr);
KIV_EXPORT void jdataview_selectcellinview(t_object *dv, t_object *pv, symbol *colname, t_rowref rr);
KIV_EXPORT void jdataview_forcecellvisible(t_object *dv, symbol *colname, t_rowref rr);
KIV_EXPORT void jdataview_setscrollvisible(t_object *dv, long vertical, long horizontal);
KIV_EXPORT void jdataview_setvertscrollvalues(t_object *dv, double start, double size);
KIV_EXPORT void jdataview_sethorizscrollvalues(t_object *dv, double start, double size);
/* 0, or -1 (outputs untouched) without a component or scroll bar. */
KIV_EXPORT long jdataview_getvertscrollvalues(t_object *dv, double *min, double *max, double *start, double *size);
KIV_EXPORT long jdataview_gethorizscrollvalues(t_object *dv, double *min, double *max, double *start, double *size);
#ifdef KIV_INTERNAL
KIV_EXPORT long jdataview_getsortcolumn(t_object *dv);
KIV_EXPORT void jdataview_sortcolumn(t_object *dv, symbol *colname, long fwd);
#endif
KIV_EXPORT void jdataview_resort(t_object *dv);
#ifdef KIV_INTERNAL
KIV_EXPORT void jdataview_cellcut(t_object *dv);
KIV_EXPORT void jdataview_cellcopy(t_object *dv);
KIV_EXPORT void jdataview_cellpaste(t_object *dv);
KIV_EXPORT long jdataview_iscelltextselected(t_object *dv, char forpaste);
#endif

/* ---- Appearance and behaviour ---- */

KIV_EXPORT void jdataview_setheight(t_object *dv, long height);
#ifdef KIV_INTERNAL
KIV_EXPORT long jdataview_getheight(t_object *dv);
#endif
KIV_EXPORT void jdataview_setcolumnheaderheight(t_object *dv, double height);
#ifdef KIV_INTERNAL
KIV_EXPORT double jdataview_getcolumnheaderheight(t_object *dv);
#endif
KIV_EXPORT void jdataview_setrowcolor1(t_object *dv, t_jrgba *c);
KIV_EXPORT void jdataview_setrowcolor2(t_object *dv, t_jrgba *c);
KIV_EXPORT void jdataview_setselectcolor(t_object *dv, t_jrgba *c);
#ifdef KIV_INTERNAL
KIV_EXPORT void jdataview_getselectcolor(t_object *dv, t_jrgba *c);
#endif
KIV_EXPORT void jdataview_setbordercolor(t_object *dv, t_jrgba *c);
#ifdef KIV_INTERNAL
/* 0 and c untouched until a border colour was set. */
KIV_EXPORT long jdataview_getbordercolor(t_object *dv, t_jrgba *c);
#endif
KIV_EXPORT void jdataview_setborderthickness(t_object *dv, long thickness);
#ifdef KIV_INTERNAL
KIV_EXPORT long jdataview_getborderthickness(t_object *dv);
#endif
KIV_EXPORT void jdataview_setfontname(t_object *dv, symbol *name);
KIV_EXPORT symbol *jdataview_getfontname(t_object *dv);
KIV_EXPORT void jdataview_setfontsize(t_object *dv, double size);
KIV_EXPORT double jdataview_getfontsize(t_object *dv);
#ifdef KIV_INTERNAL
KIV_EXPORT void jdataview_setcanselectmultiple(t_object *dv, long way);
KIV_EXPORT long jdataview_getcanselectmultiple(t_object *dv);
#endif
KIV_EXPORT void jdataview_setkeyfocusable(t_object *dv, long way);
#ifdef KIV_INTERNAL
KIV_EXPORT long jdataview_getkeyfocusable(t_object *dv);
#endif
KIV_EXPORT void jdataview_setusegradient(t_object *dv, long way);
#ifdef KIV_INTERNAL
KIV_EXPORT long jdataview_getusegradient(t_object *dv);
#endif
KIV_EXPORT void jdataview_setautosizeright(t_object *dv, long way);
KIV_EXPORT void jdataview_setautosizebottom(t_object *dv, long way);
KIV_EXPORT void jdataview_setautosizerightcolumn(t_object *dv, long way);
#ifdef KIV_INTERNAL
KIV_EXPORT long jdataview_getautosizerightcolumn(t_object *dv);
#endif
KIV_EXPORT void jdataview_setdragenabled(t_object *dv, long way);
#ifdef KIV_INTERNAL
KIV_EXPORT long jdataview_getdragenabled(t_object *dv);
#endif
KIV_EXPORT void jdataview_setcustomselectcolor(t_object *dv, char way);
#ifdef KIV_INTERNAL
KIV_EXPORT char jdataview_getcustomselectcolor(t_object *dv);
#endif
KIV_EXPORT void jdataview_setdrawgrid(t_object *dv, char way);
#ifdef KIV_INTERNAL
KIV_EXPORT char jdataview_getdrawgrid(t_object *dv);
KIV_EXPORT void jdataview_setpaintcellseparator(t_object *dv, char way);
KIV_EXPORT char jdataview_getpaintcellseparator(t_object *dv);
KIV_EXPORT void jdataview_setenabledeletekey(t_object *dv, long way);
KIV_EXPORT long jdataview_getenabledeletekey(t_object *dv);
KIV_EXPORT void jdataview_setoverridefocus(t_object *dv, long way);
KIV_EXPORT long jdataview_getoverridefocus(t_object *dv);
#endif
KIV_EXPORT void jdataview_setusesystemfont(t_object *dv, long way);
#ifdef KIV_INTERNAL
KIV_EXPORT long jdataview_getusesystemfont(t_object *dv);
#endif
KIV_EXPORT void jdataview_setusecharheightfont(t_object *dv, long way);
#ifdef KIV_INTERNAL
KIV_EXPORT void jdataview_setrowinset(t_object *dv, long top, long bottom);
KIV_EXPORT void jdataview_getrowinset(t_object *dv, long *top, long *bottom);
KIV_EXPORT void jdataview_setsearchcolumn(t_object *dv, t_object *col);
KIV_EXPORT void jdataview_setreturnkeycolumn(t_object *dv, t_object *col);
KIV_EXPORT t_object *jdataview_getreturnkeycolumn(t_object *dv);
#endif
KIV_EXPORT void jdataview_setcolumnheadercluemsg(t_object *dv, symbol *msg);
#ifdef KIV_INTERNAL
KIV_EXPORT long jdataview_getinset(t_object *dv);
#endif

/* ---- The client protocol: cell queries (-1 when not sent) ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT long jdataview_getcelltext(t_object *dv, symbol *colname, t_rowref rr, char *text, long maxlen);
KIV_EXPORT long jdataview_getcelltextlength(t_object *dv, symbol *colname, t_rowref rr, long *length);
/* *count is the capacity of av on entry, the number written on return. */
KIV_EXPORT long jdataview_getcellvalue(t_object *dv, symbol *colname, t_rowref rr, long *count, t_atom *av);
KIV_EXPORT long jdataview_getcellunits(t_object *dv, symbol *colname, t_rowref rr, char *text, long maxlen);
KIV_EXPORT long jdataview_setcellunits(t_object *dv, symbol *colname, t_rowref rr, symbol *unit);
/* The client allocates *av with sysmem_newptr; the caller frees it. */
KIV_EXPORT long jdataview_getcellunitsyms(t_object *dv, symbol *colname, t_rowref rr, long *count, t_atom **av);
/* *count is the capacity of av on entry, the number of items on return;
   *enabled (caller frees, null: all enabled); *ticked the ticked item. */
KIV_EXPORT long jdataview_getcellmenu(t_object *dv, symbol *colname, t_rowref rr, long *count, t_atom *av,
                                      char **enabled, long *ticked);
KIV_EXPORT void jdataview_getcellicon(t_object *dv, symbol *colname, t_rowref rr, struct _jsurface **surface);
KIV_EXPORT long jdataview_getcelltooltip(t_object *dv, symbol *colname, t_rowref rr, t_rect *cellrect, char *text,
                                         long maxlen);
/* size is the capacity of text in bytes, null included. */
KIV_EXPORT long jdataview_getcelldescription(t_object *dv, symbol *colname, t_rowref rr, char *text, long size);
KIV_EXPORT symbol *jdataview_getcellfilterval(t_object *dv, symbol *colname, t_rowref rr);
KIV_EXPORT long jdataview_getcellfiletypes(t_object *dv, symbol *colname, t_rowref rr, long *count,
                                           t_fourcc **types, char *mustfree);
KIV_EXPORT void jdataview_getcellcolor(t_object *dv, symbol *colname, t_rowref rr, long odd, t_jrgba *c);
KIV_EXPORT long jdataview_colorbycell(t_object *dv);
KIV_EXPORT void jdataview_getrowcolor(t_object *dv, t_rowref rr, long odd, t_jrgba *c);
KIV_EXPORT long jdataview_getcelleditable(t_object *dv, symbol *colname, t_rowref rr);
KIV_EXPORT double jdataview_getcellindent(t_object *dv, symbol *colname, t_rowref rr);
KIV_EXPORT void jdataview_getcelltextcolor(t_object *dv, symbol *colname, t_rowref rr, t_jrgba *color);
KIV_EXPORT void jdataview_getcelltextstyle(t_object *dv, symbol *colname, t_rowref rr, long *style, long *second);
/* Editing component kind: 0 none, 1 check box, 2 text, 3 slider, 4 colour,
   5 menu. */
KIV_EXPORT long jdataview_getcellcomponent(t_object *dv, symbol *colname, t_rowref rr, long *options);
KIV_EXPORT t_object *jdataview_getrowobject(t_object *dv, t_rowref rr);
#endif

/* ---- Cell changes, events, clues, painting ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT void jdataview_setcellvalue(t_object *dv, symbol *colname, t_rowref rr, long count, t_atom *av);
KIV_EXPORT void jdataview_begincellchange(t_object *dv, symbol *colname, t_rowref rr);
KIV_EXPORT void jdataview_endcellchange(t_object *dv, symbol *colname, t_rowref rr);
#endif
KIV_EXPORT void jdataview_editcell(t_object *dv, symbol *colname, t_rowref rr);
#ifdef KIV_INTERNAL
KIV_EXPORT void jdataview_entermodalstate(t_object *dv, long flag);
KIV_EXPORT void jdataview_selectedrow(t_object *dv, t_rowref rr);
KIV_EXPORT long jdataview_selected(t_object *dv, symbol *colname, t_rowref rr);
KIV_EXPORT void jdataview_doubleclick(t_object *dv, symbol *colname, t_rowref rr);
KIV_EXPORT void jdataview_contextualclick(t_object *dv, symbol *colname, t_rowref rr);
KIV_EXPORT void jdataview_cellenter(t_object *dv, symbol *colname, t_rowref rr);
KIV_EXPORT void jdataview_cellexit(t_object *dv, symbol *colname, t_rowref rr);
/* event: 0 enter, 1 move, 2 exit. */
KIV_EXPORT void jdataview_columnheadermouse(t_object *dv, t_object *col, long event);
KIV_EXPORT void jdataview_clientpaintcell(t_object *dv, symbol *msg, t_object *pv, symbol *colname, t_rowref rr,
                                          double width, double height, long selected);
/* *text becomes a new buffer (caller frees with sysmem_freeptr) unless the
   rows give no text. */
KIV_EXPORT void jdataview_gettextinrows(t_object *dv, t_rowref *rows, const char *separator, char **text);
KIV_EXPORT void jdataview_updatefontpanelforclient(t_object *dv, long show);
#endif
KIV_EXPORT void jdataview_sort(t_object *dv, symbol *colname, long fwd);
#ifdef KIV_INTERNAL
KIV_EXPORT long jdataview_keynavigate(t_object *dv, const char *text);
#endif

/* ---- Columns ---- */

KIV_EXPORT void jcolumn_setwidth(t_object *col, long width);
KIV_EXPORT void jcolumn_setminwidth(t_object *col, long width);
KIV_EXPORT void jcolumn_setmaxwidth(t_object *col, long width);
KIV_EXPORT void jcolumn_setlabel(t_object *col, symbol *label);
KIV_EXPORT void jcolumn_setvisible(t_object *col, long way);
KIV_EXPORT void jcolumn_sethideable(t_object *col, long way);
KIV_EXPORT void jcolumn_setdraggable(t_object *col, long way);
KIV_EXPORT void jcolumn_setsortable(t_object *col, long way);
KIV_EXPORT void jcolumn_setnumeric(t_object *col, long way);
KIV_EXPORT void jcolumn_setcustomsort(t_object *col, symbol *msg);
KIV_EXPORT void jcolumn_setoverridesort(t_object *col, char way);
KIV_EXPORT void jcolumn_setcustompaint(t_object *col, symbol *msg);
KIV_EXPORT void jcolumn_setvaluemsg(t_object *col, symbol *msg, symbol *beginmsg, symbol *endmsg);
KIV_EXPORT void jcolumn_setcheckbox(t_object *col, symbol *msg);
KIV_EXPORT void jcolumn_setrowcomponentmsg(t_object *col, symbol *msg);
KIV_EXPORT void jcolumn_setinitiallysorted(t_object *col, long way);
KIV_EXPORT void jcolumn_setreference(t_object *col, void *ref);
KIV_EXPORT void jcolumn_setindentspacing(t_object *col, double spacing);
KIV_EXPORT void jcolumn_setcellcluemsg(t_object *col, symbol *msg);
#ifdef KIV_INTERNAL
KIV_EXPORT void jcolumn_setcelltextcolormsg(t_object *col, symbol *msg);
#endif
KIV_EXPORT void jcolumn_setcelltextstylemsg(t_object *col, symbol *msg);

KIV_EXPORT symbol *jcolumn_getname(t_object *col);
KIV_EXPORT long jcolumn_getid(t_object *col);
#ifdef KIV_INTERNAL
KIV_EXPORT long jcolumn_getwidth(t_object *col);
KIV_EXPORT long jcolumn_getmaxwidth(t_object *col);
KIV_EXPORT long jcolumn_getminwidth(t_object *col);
KIV_EXPORT char jcolumn_getautosize(t_object *col);
KIV_EXPORT symbol *jcolumn_getlabel(t_object *col);
KIV_EXPORT symbol *jcolumn_getcustompaint(t_object *col);
KIV_EXPORT symbol *jcolumn_getrowcomponentmsg(t_object *col);
KIV_EXPORT symbol *jcolumn_getcustommenu_setmsg(t_object *col);
KIV_EXPORT long jcolumn_getsortable(t_object *col);
KIV_EXPORT t_int32 jcolumn_getinitiallysorted(t_object *col);
KIV_EXPORT long jcolumn_getcomponent(t_object *col);
KIV_EXPORT long jcolumn_gethideable(t_object *col);
#endif
KIV_EXPORT long jcolumn_getvisible(t_object *col);
#ifdef KIV_INTERNAL
KIV_EXPORT long jcolumn_getnumeric(t_object *col);
KIV_EXPORT long jcolumn_getdraggable(t_object *col);
#endif
KIV_EXPORT void *jcolumn_getreference(t_object *col);
#ifdef KIV_INTERNAL
KIV_EXPORT symbol *jcolumn_getinsertbefore(t_object *col);
#endif
/* Tell every component of the column's data view to re-read the column. */
KIV_EXPORT void jcolumn_update(t_object *col, const char *msg);

/* ---- Index maps: ordered items with lookups both ways ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT t_indexmap *indexmap_new(void);
KIV_EXPORT void indexmap_free(t_indexmap *x);
KIV_EXPORT long indexmap_getsize(t_indexmap *x);
KIV_EXPORT void *indexmap_datafromindex(t_indexmap *x, long index);
/* 0 when found (*index written), else an error code. */
KIV_EXPORT kernel_err indexmap_indexfromdata(t_indexmap *x, void *data, long *index);
/* An item the map holds already is not added again. */
KIV_EXPORT void indexmap_append(t_indexmap *x, void *data);
/* 0, or -1 when the item is not in the map. */
KIV_EXPORT long indexmap_delete(t_indexmap *x, void *data);
KIV_EXPORT long indexmap_delete_multi(t_indexmap *x, long count, void **data);
/* fn(a, b) nonzero: a goes before b; a stable merge on such predicates. */
KIV_EXPORT void indexmap_sort(t_indexmap *x, long (*fn)(void *a, void *b));
KIV_EXPORT void indexmap_clear(t_indexmap *x);
#endif

KIV_END_C

#endif
