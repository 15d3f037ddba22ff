/* The editable 16-entry box colour palette (kept in kivboxcolors.txt), the
   fixed 48-entry palette and the font-name maps filled by the kiv object. */
#ifndef KIV_BOXCOLOR_H
#define KIV_BOXCOLOR_H

#include "kiv/types.h"
#include "kiv/jbox.h" /* t_jrgba */

KIV_BEGIN_C

/* Three unsigned 16-bit components; 0xFFFF is full intensity. */
typedef struct _kivrgbcolor {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
} t_kivrgbcolor;

#ifdef KIV_INTERNAL
/* Reads kivboxcolors.txt (its "kiv boxcolor" lines). Start-up step. */
KIV_EXPORT short boxcolor_init(void);
/* Stores entry 1..15 (others do nothing); save nonzero rewrites the file. */
KIV_EXPORT void boxcolor_setcolor(long index, const t_kivrgbcolor *color, long save);
KIV_EXPORT void boxcolor_saveprefs(void);
/* The kiv object's "boxcolor": index 1..15, components 0..255, save flag. */
KIV_EXPORT void boxcolor_message(t_atom_long index, t_atom_long red, t_atom_long green, t_atom_long blue,
                                 t_atom_long save);
#endif
/* Copies entry 0..15: 0, or -1 for an index out of range (color untouched). */
KIV_EXPORT long box_getcolor(void *ignored, long index, t_kivrgbcolor *color);
/* The first entry equal to the colour (components rounded to 16 bits), or -1. */
KIV_EXPORT long boxcolor_rgb2index(const t_jrgba *color);
/* Entry 0..47 of the fixed palette: 0, or -1 out of range. */
KIV_EXPORT long palette_getcolor(void *ignored, long index, t_kivrgbcolor *color);
#ifdef KIV_INTERNAL
KIV_EXPORT long patcher_getcolor(void *ignored, long index, t_kivrgbcolor *color);

KIV_EXPORT void fontmap_init(void);
KIV_EXPORT void fontmap_add(void *x, t_symbol *from, t_symbol *to);
KIV_EXPORT void fontmap_addgeneric(void *x, t_symbol *from, t_symbol *to);
KIV_EXPORT void fontmap_addsave(void *x, t_symbol *from, t_symbol *to);
KIV_EXPORT void fontmap_addsavegeneric(void *x, t_symbol *from, t_symbol *to);
#endif
/* The mapped name and *found 1, else name and *found 0. */
KIV_EXPORT t_symbol *fontmap_getmapping(t_symbol *name, long *found);
#ifdef KIV_INTERNAL
KIV_EXPORT t_symbol *fontmap_getsavemapping(t_symbol *name);
#endif

KIV_END_C

#endif
