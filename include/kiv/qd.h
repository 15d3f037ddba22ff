/* The pen-and-port drawing calls of older external objects over a drawing
   context: a "qd" state object carries the pen, the colours and the
   context; integer records convert to the drawing interface's doubles. */
#ifndef KIV_QD_H
#define KIV_QD_H

#include "kiv/jgraphics.h"

/* Declares drawing that works through state kept between calls: a t_qd holds the pen position and
   size, three colours and the context, so a call such as qd_LineTo needs only the end point.
   Shapes can be drawn directly from a rectangle, or recorded between an open and a close call,
   which yields a t_jpath for the frame and paint calls. Colours and rectangles come in two forms,
   16-bit integer records and the drawing interface's own types, with converters between them.
   Calls inside KIV_INTERNAL blocks are visible only to code that defines that macro. */
KIV_BEGIN_C

typedef struct Rect {
    /* Vertical comes before horizontal here, so the brace initialiser {10, 20, 30, 40} means top
       10, left 20, bottom 30, right 40. */
    short top, left, bottom, right;
} Rect;

/* Passed by value as one 32-bit word: v in the low half, h in the high half. */
typedef struct Point {
    /* The field order fixes the packing: on a little-endian machine v = 5, h = 2 is the word
       0x00020005. Swapping the fields would exchange the coordinates for callers that pass the
       packed word. */
    short v, h;
} Point;

typedef struct RGBColor {
    /* Each channel spans 0 to 65535. There is no alpha field, so a colour passed through this
       record cannot carry its transparency along. */
    unsigned short red, green, blue;
} RGBColor;

typedef struct _qd {
    /* Must stay the first member, so that a pointer to the t_qd is also a valid pointer to its
       object header. */
    t_object ob;
    double penx, peny;
    t_jgraphics *g;
    t_jrgba forecolor;
    t_jrgba backcolor;
    double penwidth, penheight;
    /* One field covers both kinds of shape, so a polygon and a region cannot be marked open at the
       same time. */
    short openshape;    /* 0 nothing, 1 a polygon, 2 a region */
    /* The reserved fields sit before opcolor; removing or resizing them can move it and break code
       already built against this layout. */
    double reserved_d[2];
    void *reserved_p;
    short reserved_s[3];
    t_jrgba opcolor;
} t_qd;

#ifdef KIV_INTERNAL
KIV_EXPORT void qd_initclass(void);
#endif
KIV_EXPORT t_qd *qd_new(t_jgraphics *g);
KIV_EXPORT void qd_initialize(t_qd *qd, t_jgraphics *g);
KIV_EXPORT void qd_copystate(t_qd *dst, const t_qd *src);

KIV_EXPORT void qd_PenNormal(t_qd *qd);
KIV_EXPORT void qd_PenSize(t_qd *qd, double width, double height);
#ifdef KIV_INTERNAL
KIV_EXPORT void qd_GetPenSize(t_qd *qd, double *width, double *height);
#endif
KIV_EXPORT void qd_GetPenLoc(t_qd *qd, double *x, double *y);
KIV_EXPORT void qd_MoveTo(t_qd *qd, double x, double y);
KIV_EXPORT void qd_Move(t_qd *qd, double dx, double dy);
KIV_EXPORT void qd_LineSegment(t_qd *qd, double x1, double y1, double x2, double y2);
KIV_EXPORT void qd_LineTo(t_qd *qd, double x, double y);
KIV_EXPORT void qd_Line(t_qd *qd, double dx, double dy);

KIV_EXPORT void qd_RGBForeColor(t_qd *qd, const RGBColor *rgb);
KIV_EXPORT void qd_SetForeJColor(t_qd *qd, const t_jrgba *c);
KIV_EXPORT void qd_GetForeJColor(t_qd *qd, t_jrgba *c);
KIV_EXPORT void qd_GetForeColor(t_qd *qd, RGBColor *rgb);
KIV_EXPORT void qd_Black(t_qd *qd);
KIV_EXPORT void qd_White(t_qd *qd);
KIV_EXPORT void qd_BoxcolorIndexForeColor(t_qd *qd, long index);
KIV_EXPORT void qd_RGBBackColor(t_qd *qd, const RGBColor *rgb);
KIV_EXPORT void qd_SetBackJColor(t_qd *qd, const t_jrgba *c);
KIV_EXPORT void qd_GetBackJColor(t_qd *qd, t_jrgba *c);
KIV_EXPORT void qd_GetBackColor(t_qd *qd, RGBColor *rgb);
KIV_EXPORT void qd_OpColor(t_qd *qd, const RGBColor *rgb);
KIV_EXPORT void qd_SetOpJColor(t_qd *qd, const t_jrgba *c);
KIV_EXPORT void qd_GetOpJColor(t_qd *qd, t_jrgba *c);
KIV_EXPORT void qd_GetPortOpColor(t_qd *qd, RGBColor *rgb);
KIV_EXPORT void qd_RGBColorToJRGBA(const RGBColor *rgb, t_jrgba *c);
KIV_EXPORT void qd_JRGBAToRGBColor(const t_jrgba *c, RGBColor *rgb);

/* Pixel access takes a surface instead of a t_qd, so no pen, colour state or context is passed in. */
KIV_EXPORT void qd_GetCPixel(t_jsurface *s, double x, double y, RGBColor *rgb);
KIV_EXPORT void qd_SetCPixel(t_jsurface *s, double x, double y, const RGBColor *rgb);

/* The arguments run left, top, right, bottom, unlike the field order of Rect; copying an
   initialiser's values across unchanged would swap the axes. */
KIV_EXPORT void qd_SetRect(Rect *r, short left, short top, short right, short bottom);
KIV_EXPORT void qd_InsetRect(Rect *r, short dh, short dv);
KIV_EXPORT void qd_OffsetRect(Rect *r, short dh, short dv);
#ifdef KIV_INTERNAL
KIV_EXPORT long qd_EqualRect(const Rect *a, const Rect *b);
KIV_EXPORT long qd_PtInRect(Point pt, const Rect *r);
KIV_EXPORT void qd_SetTRect(t_rect *t, double left, double top, double right, double bottom);
#endif
KIV_EXPORT void qd_InsetTRect(t_rect *t, double dx, double dy);
KIV_EXPORT void qd_OffsetTRect(t_rect *t, double dx, double dy);
KIV_EXPORT long qd_EqualTRect(const t_rect *a, const t_rect *b);
/* The rectangle comes first here, whereas qd_PtInRect takes the point first. */
KIV_EXPORT long qd_TPtInTRect(const t_rect *t, double x, double y);
/* The target's fields are shorts, so only whole coordinates from -32768 to 32767 can be
   represented and fractions cannot survive. */
KIV_EXPORT void qd_TRectToRect(const t_rect *t, Rect *r);
KIV_EXPORT void qd_RectToTRect(const Rect *r, t_rect *t);
KIV_EXPORT void qd_TRectToRectZero(const t_rect *t, Rect *r);
#ifdef KIV_INTERNAL
KIV_EXPORT void qd_TRectToTRectZero(const t_rect *t, t_rect *u);
KIV_EXPORT void qd_PointToTPt(Point pt, t_pt *p);
KIV_EXPORT void qd_TPtToPoint(const t_pt *p, Point *pt);
#endif

KIV_EXPORT void qd_FrameRect(t_qd *qd, const Rect *r);
KIV_EXPORT void qd_PaintRect(t_qd *qd, const Rect *r);
KIV_EXPORT void qd_PaintTRect(t_qd *qd, const t_rect *t);
KIV_EXPORT void qd_EraseRect(t_qd *qd, const Rect *r);
#ifdef KIV_INTERNAL
KIV_EXPORT void qd_EraseTRect(t_qd *qd, const t_rect *t);
#endif
KIV_EXPORT void qd_FrameOval(t_qd *qd, const Rect *r);
KIV_EXPORT void qd_PaintOval(t_qd *qd, const Rect *r);
#ifdef KIV_INTERNAL
KIV_EXPORT void qd_PaintTOval(t_qd *qd, const t_rect *t);
#endif
KIV_EXPORT void qd_FrameRoundRect(t_qd *qd, const Rect *r, double ovalwidth, double ovalheight);
KIV_EXPORT void qd_PaintRoundRect(t_qd *qd, const Rect *r, double ovalwidth, double ovalheight);
#ifdef KIV_INTERNAL
KIV_EXPORT void qd_PaintRoundTRect(t_qd *qd, const t_rect *t, double ovalwidth, double ovalheight);
#endif
KIV_EXPORT void qd_FrameArc(t_qd *qd, const Rect *r, double startangle, double arcangle);
KIV_EXPORT void qd_PaintArc(t_qd *qd, const Rect *r, double startangle, double arcangle);
#ifdef KIV_INTERNAL
KIV_EXPORT void qd_FramePie(t_qd *qd, const Rect *r, double startangle, double arcangle);
#endif

KIV_EXPORT void qd_OpenPoly(t_qd *qd);
/* The returned path is what qd_FramePoly and qd_PaintPoly take; pass it to qd_KillPoly after its
   last use, not before. Regions use the same t_jpath type, so the compiler cannot tell the two
   kinds apart. */
KIV_EXPORT t_jpath *qd_ClosePoly(t_qd *qd);
KIV_EXPORT void qd_OpenRgn(t_qd *qd);
KIV_EXPORT t_jpath *qd_CloseRgn(t_qd *qd);
KIV_EXPORT void qd_FramePoly(t_qd *qd, t_jpath *path);
KIV_EXPORT void qd_FrameRgn(t_qd *qd, t_jpath *path);
KIV_EXPORT void qd_PaintPoly(t_qd *qd, t_jpath *path);
KIV_EXPORT void qd_PaintRgn(t_qd *qd, t_jpath *path);
KIV_EXPORT void qd_KillPoly(t_qd *qd, t_jpath *path);
KIV_EXPORT void qd_DisposeRgn(t_qd *qd, t_jpath *path);

KIV_END_C

#endif
