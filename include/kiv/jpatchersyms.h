/* The patcher library's predefined symbols: interned once at start-up by
   jpatcher_syms_init and never changed. Each is named ps_ and its text, but
   "position" is ps_jp_position and "set" is ps__set (ps_set is the kernel's). */
#ifndef KIV_JPATCHERSYMS_H
#define KIV_JPATCHERSYMS_H

#include "kiv/types.h"

/* One list of variable and text pairs drives the patcher library's shared symbols, so that names
   and texts are kept in a single place. A user passes KIV_JPATCHER_SYMBOLS a two-argument macro,
   which is expanded once per entry in list order. Here that macro uses the variable and ignores
   the text: X(ps_jp_position, "position") becomes "extern KIV_EXPORT symbol *ps_jp_position;".
   These are declarations only, so each pointer still needs one definition elsewhere, and its value
   is usable only after jpatcher_syms_init has run. The list and the count are visible to every
   includer, while the pointers and the init function need KIV_INTERNAL. */
KIV_BEGIN_C

/* X(variable, "text") for every symbol, in the order they are interned. */
#define KIV_JPATCHER_SYMBOLS(X) \
    X(ps_object, "object") \
    X(ps_patcher, "patcher") \
    X(ps_jpatcher, "jpatcher") \
    X(ps_jpatchline, "jpatchline") \
    X(ps_patcherview, "patcherview") \
    X(ps_juiobject, "juiobject") \
    X(ps_patchernotify, "patchernotify") \
    X(ps_boxnotify, "boxnotify") \
    X(ps_linenotify, "linenotify") \
    X(ps_user, "user") \
    X(ps_rect, "rect") \
    X(ps_free, "free") \
    X(ps_imbed, "imbed") \
    X(ps_unimbed, "unimbed") \
    X(ps_snaptogrid, "snaptogrid") \
    X(ps_invis, "invis") \
    X(ps_toolbarvisible, "toolbarvisible") \
    X(ps_newobject, "newobject") \
    X(ps_redraw, "redraw") \
    X(ps_redrawcontents, "redrawcontents") \
    X(ps_textchanged, "textchanged") \
    X(ps_grabfocus, "grabfocus") \
    X(ps_bfixwidth, "bfixwidth") \
    X(ps_fontchanged, "fontchanged") \
    X(ps_inletoutlet, "inletoutlet") \
    X(ps_linechanged, "linechanged") \
    X(ps_box, "box") \
    X(ps_count, "count") \
    X(ps_locked, "locked") \
    X(ps_firstobject, "firstobject") \
    X(ps_lastobject, "lastobject") \
    X(ps_firstline, "firstline") \
    X(ps_firstview, "firstview") \
    X(ps_title, "title") \
    X(ps_name, "name") \
    X(ps_filepath, "filepath") \
    X(ps_savefilepath, "savefilepath") \
    X(ps_filename, "filename") \
    X(ps_dirty, "dirty") \
    X(ps_bglocked, "bglocked") \
    X(ps_bghidden, "bghidden") \
    X(ps_fghidden, "fghidden") \
    X(ps_showcaption, "showcaption") \
    X(ps_hidecaption, "hidecaption") \
    X(ps_font, "font") \
    X(ps_bgcolor, "bgcolor") \
    X(ps_editing_bgcolor, "editing_bgcolor") \
    X(ps_gridsize, "gridsize") \
    X(ps_controller, "controller") \
    X(ps_kivclass, "kivclass") \
    X(ps_parentclass, "parentclass") \
    X(ps_parentpatcher, "parentpatcher") \
    X(ps_toppatcher, "toppatcher") \
    X(ps_scrolloffset, "scrolloffset") \
    X(ps_scrollorigin, "scrollorigin") \
    X(ps_wind, "wind") \
    X(ps_noedit, "noedit") \
    X(ps_collective, "collective") \
    X(ps_cansave, "cansave") \
    X(ps_newdefault, "newdefault") \
    X(ps_connect, "connect") \
    X(ps_hiddenconnect, "hiddenconnect") \
    X(ps_disconnect, "disconnect") \
    X(ps_apply, "apply") \
    X(ps_applydeep, "applydeep") \
    X(ps_applyif, "applyif") \
    X(ps_applydeepif, "applydeepif") \
    X(ps_remove, "remove") \
    X(ps_getnamed, "getnamed") \
    X(ps_getlogical, "getlogical") \
    X(ps_bringtofront, "bringtofront") \
    X(ps_sendtoback, "sendtoback") \
    X(ps_unlockedinteraction, "unlockedinteraction") \
    X(ps_presentation_rect, "presentation_rect") \
    X(ps_patching_rect, "patching_rect") \
    X(ps_jp_position, "position") \
    X(ps_presentation_position, "presentation_position") \
    X(ps_patching_position, "patching_position") \
    X(ps_size, "size") \
    X(ps_presentation_size, "presentation_size") \
    X(ps_patching_size, "patching_size") \
    X(ps_hint, "hint") \
    X(ps_fontname, "fontname") \
    X(ps_fontsize, "fontsize") \
    X(ps_fontface, "fontface") \
    X(ps_textcolor, "textcolor") \
    X(ps_hidden, "hidden") \
    X(ps_nextobject, "nextobject") \
    X(ps_prevobject, "prevobject") \
    X(ps_varname, "varname") \
    X(ps_id, "id") \
    X(ps_canhilite, "canhilite") \
    X(ps_zorder, "zorder") \
    X(ps_color, "color") \
    X(ps_background, "background") \
    X(ps_ignoreclick, "ignoreclick") \
    X(ps_hide, "hide") \
    X(ps_show, "show") \
    X(ps_move, "move") \
    X(ps_offset, "offset") \
    X(ps_respondtoclick, "respondtoclick") \
    X(ps_drawfirstin, "drawfirstin") \
    X(ps_outline, "outline") \
    X(ps_growy, "growy") \
    X(ps_growboth, "growboth") \
    X(ps_nogrow, "nogrow") \
    X(ps_drawinlast, "drawinlast") \
    X(ps_transparent, "transparent") \
    X(ps_mousedragdelta, "mousedragdelta") \
    X(ps_textfield, "textfield") \
    X(ps_opaque, "opaque") \
    X(ps_useimagebuffer, "useimagebuffer") \
    X(ps_message, "message") \
    X(ps_help, "help") \
    X(ps_subpatcher, "subpatcher") \
    X(ps_understands, "understands") \
    X(ps_startpoint, "startpoint") \
    X(ps_endpoint, "endpoint") \
    X(ps_pending, "pending") \
    X(ps_nummidpoints, "nummidpoints") \
    X(ps_midpoints, "midpoints") \
    X(ps_box1, "box1") \
    X(ps_outletnum, "outletnum") \
    X(ps_box2, "box2") \
    X(ps_inletnum, "inletnum") \
    X(ps_boundingbox, "boundingbox") \
    X(ps_straightthresh, "straightthresh") \
    X(ps_straightstart, "straightstart") \
    X(ps_straightend, "straightend") \
    X(ps_nextline, "nextline") \
    X(ps_visible, "visible") \
    X(ps_presentation, "presentation") \
    X(ps_zoomfactor, "zoomfactor") \
    X(ps_nextview, "nextview") \
    X(ps_jgraphics, "jgraphics") \
    X(ps_topview, "topview") \
    X(ps_insertsegment, "insertsegment") \
    X(ps_removesegment, "removesegment") \
    X(ps_setmidpoint, "setmidpoint") \
    X(ps_completeconnection, "completeconnection") \
    X(ps_focusgained, "focusgained") \
    X(ps_focuslost, "focuslost") \
    X(ps_key, "key") \
    X(ps_keyfilter, "keyfilter") \
    X(ps_mouseenter, "mouseenter") \
    X(ps_mousemove, "mousemove") \
    X(ps_mousedown, "mousedown") \
    X(ps_mousedrag, "mousedrag") \
    X(ps_mouseup, "mouseup") \
    X(ps_mousedoubleclick, "mousedoubleclick") \
    X(ps_mousewheel, "mousewheel") \
    X(ps_mouseleave, "mouseleave") \
    X(ps_dropfiles, "dropfiles") \
    X(ps_moved, "moved") \
    X(ps_resized, "resized") \
    X(ps_vis, "vis") \
    X(ps_bcut, "bcut") \
    X(ps_bcopy, "bcopy") \
    X(ps_bpaste, "bpaste") \
    X(ps_bpastepic, "bpastepic") \
    X(ps_bclear, "bclear") \
    X(ps_bundo, "bundo") \
    X(ps_bredo, "bredo") \
    X(ps_owner, "owner") \
    X(ps_textmargins, "textmargins") \
    X(ps_editonclick, "editonclick") \
    X(ps_selectallonedit, "selectallonedit") \
    X(ps_noactivate, "noactivate") \
    X(ps_readonly, "readonly") \
    X(ps_wordwrap, "wordwrap") \
    X(ps_useellipsis, "useellipsis") \
    X(ps_autoscroll, "autoscroll") \
    X(ps_wantsreturn, "wantsreturn") \
    X(ps_wantstab, "wantstab") \
    X(ps_underline, "underline") \
    X(ps_autofixwidth, "autofixwidth") \
    X(ps_emptytext, "emptytext") \
    X(ps_justification, "justification") \
    X(ps_red, "red") \
    X(ps_green, "green") \
    X(ps_blue, "blue") \
    X(ps_alpha, "alpha") \
    X(ps_rgba, "rgba") \
    X(ps__set, "set") \
    X(ps_defaultname, "defaultname") \
    X(ps_varname_set, "varname_set") \
    X(ps_varname_unset, "varname_unset")

#ifdef KIV_INTERNAL
#define KIV_JPATCHER_SYM_DECLARE(v, text) extern KIV_EXPORT symbol *v;
KIV_JPATCHER_SYMBOLS(KIV_JPATCHER_SYM_DECLARE)
#undef KIV_JPATCHER_SYM_DECLARE
#endif

/* Number of predefined symbols. */
#define KIV_JPATCHER_SYMBOL_COUNT 187

#ifdef KIV_INTERNAL
/* Fills the predefined symbols (only jpatcher_api_init calls it; later calls
   change nothing). */
KIV_EXPORT void jpatcher_syms_init(void);
#endif

/* This closes the KIV_BEGIN_C block and, like it, stands outside the KIV_INTERNAL conditionals, so
   the pair stays balanced whether or not that macro is defined. When the list above changes,
   KIV_JPATCHER_SYMBOL_COUNT must change with it: it is a literal, not derived from the list, and
   nothing in this header compares the two. The list now has 187 entries, so one more X line means
   188. A new entry also needs a variable name not yet in the list and a backslash on every line
   but the last, since a line without one ends the macro there. */
KIV_END_C

#endif
