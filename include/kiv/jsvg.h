/* SVG drawings made from files, bundle resources or XML text, drawn into
   a drawing context under its current transform. Main thread only. */
#ifndef KIV_JSVG_H
#define KIV_JSVG_H

#include "kiv/jgraphics.h"

KIV_BEGIN_C

typedef struct _jsvg_drawing t_jsvg_drawing;

/* Null for text that is not an XML document (or nests too deeply). */
KIV_EXPORT t_jsvg_drawing *jsvg_create_from_xmlstring(const char *xml);
KIV_EXPORT t_jsvg_drawing *jsvg_create_from_file(const char *filename, short path);
/* name is a plain resource name, as for image resources. */
KIV_EXPORT t_jsvg_drawing *jsvg_create_from_resource(const void *bundle, const char *name);
KIV_EXPORT void jsvg_get_size(t_jsvg_drawing *d, double *width, double *height);
KIV_EXPORT void jsvg_render(t_jsvg_drawing *d, t_jgraphics *g);
KIV_EXPORT void jsvg_destroy(t_jsvg_drawing *d);

KIV_END_C

#endif
