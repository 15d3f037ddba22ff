/* Text measuring and line layout for box text. One interface with two
   measurers: a deterministic one (headless runs and tests: each character
   advances half the font size, a line is 4/3 of the size high) and the GUI
   library's fonts, chosen once a GUI exists. Main thread only. */
#ifndef KIV_TEXTMEASURE_H
#define KIV_TEXTMEASURE_H

#include "kiv/types.h"

KIV_BEGIN_C

/* What a layout reports; widths and heights include the margins. */
typedef struct _textmeasure_layout {
    double width;     /* longest laid-out line */
    double height;    /* all lines */
    long lines;       /* 0 for an empty text */
    double minwidth;  /* one character */
    double minheight; /* one line */
} t_textmeasure_layout;

/* Margins a text field keeps around its text: left, top, right, bottom. */
#define TEXTMEASURE_MARGIN_LEFT 4.
#define TEXTMEASURE_MARGIN_TOP 3.
#define TEXTMEASURE_MARGIN_RIGHT 4.
#define TEXTMEASURE_MARGIN_BOTTOM 3.

#ifdef KIV_INTERNAL
/* 1: measure with the GUI library's fonts; 0: the deterministic measurer. */
KIV_EXPORT void textmeasure_usefonts(long on);
KIV_EXPORT long textmeasure_usingfonts(void);

/* The installed family that stands for a requested one (the platform's
   alias table; names it does not list come back unchanged). */
KIV_EXPORT symbol *textmeasure_fontalias(symbol *name);

/* Width of one line of UTF-8 text (no wrapping). face: 1 bold, 2 italic. */
KIV_EXPORT double textmeasure_textwidth(const char *text, symbol *fontname, double size, long face);
/* Height of one line. */
KIV_EXPORT double textmeasure_lineheight(symbol *fontname, double size, long face);
/* The font's height-to-character-height ratio; 1 without a typeface. */
KIV_EXPORT double textmeasure_heighttocharheightratio(symbol *fontname, double size, long face);

/* Lays text out at width (margins included): words wrap at spaces, a word
   wider than a line breaks between characters, '\n' and '\r' end lines.
   margins: left, top, right, bottom, or null for the defaults above. */
KIV_EXPORT void textmeasure_layout(const char *text, symbol *fontname, double size, long face, double width,
                                   const double *margins, t_textmeasure_layout *out);
#endif

KIV_END_C

#endif
