// TEMPORARY for the cord drawing tests: the cord end points, until the cord
// geometry (patchline_geometry.cpp) is merged; delete this file then.
#include "kiv/jbox.h"
#ifndef KIV_JRGBA_DEFINED
#define KIV_JRGBA_DEFINED
#endif
#ifndef KIV_RECT_DEFINED
#define KIV_RECT_DEFINED
#endif
#include "kiv/jboxports.h"
#include "kiv/jpatchline.h"

// Works out where a patch cord starts and ends. An end on a box adds the port's place within the
// box to the box's patching rectangle; a loose end takes the first or last point of the trail. A
// nonzero result means no point was found.
extern "C" long jpatchline_getstartpoint(t_jpatchline *x, double *px, double *py)
{
    if (x->box1) {
        t_rect port{};
        long r = jbox_ioplacement(x->box1, nullptr, x->outletnum, &port, nullptr, 1);
        // A box at (10, 50) with an outlet port at (5, 18) sized 10 by 4 gives (20, 71): the
        // port's middle, on its last row.
        const t_rect &b = reinterpret_cast<t_jbox *>(x->box1)->patching_rect;
        *px = r ? 0 : b.x + port.x + port.width * 0.5;
        *py = r ? 0 : b.y + port.y + port.height - 1;
        return r;
    }
    if (!x->trail || x->trail->count == 0)
        return -1;
    *px = x->trail->points[0];
    *py = x->trail->points[1];
    return 0;
}

extern "C" long jpatchline_getendpoint(t_jpatchline *x, double *px, double *py)
{
    if (x->box2) {
        t_rect port{};
        long r = jbox_ioplacement(x->box2, nullptr, x->inletnum, &port, nullptr, 0);
        const t_rect &b = reinterpret_cast<t_jbox *>(x->box2)->patching_rect;
        *px = r ? 0 : b.x + port.x + port.width * 0.5;
        *py = r ? 0 : b.y + port.y;
        return r;
    }
    if (!x->trail || x->trail->count == 0)
        return -1;
    // Points are stored as x, y pairs: with a count of 3, n is 2 and the end is at indexes 4 and
    // 5.
    long n = x->trail->count - 1;
    *px = x->trail->points[2 * n];
    *py = x->trail->points[2 * n + 1];
    return 0;
}
