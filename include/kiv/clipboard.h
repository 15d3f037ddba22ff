/* The system clipboard and the patcher model's view of it. The systemclip_
   functions reach JUCE's SystemClipboard when a display is there, else one
   clipboard for the whole process; sizes are in bytes. The "clipboard"
   class (nobox) tells the kinds of content the clipboard holds, counts the
   boxes of a copied patcher and converts between the clipboard text and
   dictionaries or message buffers. Main thread. */
#ifndef KIV_CLIPBOARD_H
#define KIV_CLIPBOARD_H

#include "kiv/sysmem.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct _dictionary;

/* Content kinds (bits). */
enum {
    CLIPBOARD_KIND_TEXT = 1,        /* any text */
    CLIPBOARD_KIND_BINBUF = 2,      /* a patcher in the older text format */
    CLIPBOARD_KIND_JSON = 4,        /* a JSON patcher, plain or compressed */
    CLIPBOARD_KIND_IMAGE = 8,       /* an image */
    CLIPBOARD_KIND_ATTRIBUTES = 16, /* a JSON attribute set */
    CLIPBOARD_KIND_PLAINTEXT = 256  /* one text's kind when it is none of 4, 16, 2 */
};

#ifdef KIV_INTERNAL
/* Puts length bytes on the clipboard as text. 0, or -1 for null text with a
   length. */
KIV_EXPORT long systemclip_puttext(const char *text, t_ptr_size length);
/* The clipboard text: *length its size in bytes and, with a handle, the text
   in it (resized to length + 1, zero-terminated). 0 when there is text, -1
   otherwise. Read once per user event (evnum_get) while a handle is given;
   a put of this process is seen at once. */
KIV_EXPORT long systemclip_gettext(t_ptr_size *length, t_handle h);
/* 0 when the clipboard holds an image (a PNG on the X11 clipboard), else
   -1. With surface, the image is read into a new image surface (null and -1
   when it cannot be). Headless there are no images. */
KIV_EXPORT long systemclip_getimage(void **surface);
/* Leaves the clipboard as it is. 0. */
KIV_EXPORT long systemclip_clear(void);

KIV_EXPORT void clipboard_initclass(void);

/* The methods of the class (the instance first). */
KIV_EXPORT long clipboard_hasdatatype(t_object *x, long kind);
KIV_EXPORT long clipboard_getdata(t_object *x, t_handle *h, long kind);
KIV_EXPORT long clipboard_getdatasize(t_object *x, long kind);
KIV_EXPORT long clipboard_setdata(t_object *x, t_ptr_size size, long kind, const char *text);
KIV_EXPORT long clipboard_getimage(t_object *x, void **surface);
KIV_EXPORT long clipboard_clear(t_object *x);
KIV_EXPORT long clipboard_objectcount(t_object *x);
KIV_EXPORT long clipboard_getcopytext(t_object *x, t_handle h);
KIV_EXPORT long clipboard_todictionary(t_object *x, struct _dictionary **d);
KIV_EXPORT long clipboard_fromdictionary(t_object *x, struct _dictionary *d);
KIV_EXPORT long clipboard_fromdictionary_compress(t_object *x, struct _dictionary *d, long compress);
KIV_EXPORT long clipboard_tobinbuf(t_object *x, void *binbuf, long *wrap);
KIV_EXPORT void clipboard_frombinbuf(t_object *x, void *binbuf);
KIV_EXPORT void clipboard_newfrom(t_object *x);

/* Kind 8 asks for the image (into *h as a surface); every other kind for the
   text's size and, with a handle, the text. The platform's answer. */
KIV_EXPORT long clipboard_info(long kind, t_ptr_size *size, t_handle h);
/* 1 JSON patcher (or compressed patcher text), 2 JSON attribute set, else 0. */
KIV_EXPORT long clipboard_ishandlejson(t_handle h);
/* 1 when the text begins, after white space, with "kiv v2;", "#P" or "#N". */
KIV_EXPORT long clipboard_ishandlebinbuf(t_handle h);
/* 4, else 16, else 2, else 256. */
KIV_EXPORT long clipboard_getdatatypeforhandle(t_handle h);
KIV_EXPORT long clipboard_objectcount_json(t_handle h);
KIV_EXPORT long clipboard_objectcount_binbuf(t_handle h);
/* 0 when the text after a "#P" begins a message that makes no object. */
KIV_EXPORT long clipboard_isobject(const char *afterP);
/* The position of pattern in the handle's text from byte start, or -1. */
KIV_EXPORT long clipboard_stringintext(const char *pattern, t_handle h, long start);
KIV_EXPORT long clipboard_symintext(symbol *s, t_handle h, long start);
/* The text after "window clipboard copytext" of a text-format copy, into
   the handle. 0, or -1 when there is none. */
KIV_EXPORT long clipboard_getcopytext_binbuf(t_handle text, t_handle h);
/* Not used: JSON copies carry no copy text. Does nothing. */
KIV_EXPORT long clipboard_getcopytext_json(t_handle text, t_handle h);
#endif

KIV_END_C

#endif
