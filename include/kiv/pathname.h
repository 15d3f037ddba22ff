/* Path name text: styles, the one conversion routine every shown, stored or
   accepted path name passes through, and small name utilities.
   Canonical names look like "VOLUME:/folders/file"; the startup volume ("/")
   is called "Linux" unless KIV_BOOT_VOLUME names it otherwise. */
#ifndef KIV_PATHNAME_H
#define KIV_PATHNAME_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Every path name buffer holds this many bytes (2,047 characters and the
   terminating zero). Output buffers are never smaller; their size is not
   passed. */
#ifndef MAX_PATH_CHARS
#define MAX_PATH_CHARS 2048
#endif

/* Separator style of a converted name. Any other value acts as SLASH. */
typedef enum e_kiv_pathstyle {
    KIV_PATH_STYLE_DEFAULT = 0,   /* stored and shown names (output as SLASH) */
    KIV_PATH_STYLE_NATIVE = 1,    /* names handed to the file system (as SLASH) */
    KIV_PATH_STYLE_COLON = 2,     /* Vol:a:b, relative ":", rooted "^:" */
    KIV_PATH_STYLE_SLASH = 3,     /* Vol:/a/b, relative "./", rooted "/" */
    KIV_PATH_STYLE_BACKSLASH = 4  /* Vol:\a\b, relative ".\", rooted "\" */
} e_kiv_pathstyle;

/* What a name is converted into. Values above 8 act as NONE. */
typedef enum e_kiv_pathtype {
    KIV_PATH_TYPE_NONE = 0,       /* normalise separators only */
    KIV_PATH_TYPE_ABSOLUTE = 1,   /* begins with a volume name */
    KIV_PATH_TYPE_APP = 2,        /* relative to the application folder */
    KIV_PATH_TYPE_BOOT = 3,       /* rooted at the startup volume */
    KIV_PATH_TYPE_SUPPORT = 4,    /* relative to the support folder ("OV9:") */
    KIV_PATH_TYPE_SYSTEM = 5,     /* file-system path (as BOOT) */
    KIV_PATH_TYPE_DESKTOP = 6,    /* relative to the desktop ("Desktop:") */
    KIV_PATH_TYPE_HOME = 7,       /* relative to the home folder ("~:") */
    KIV_PATH_TYPE_TEMP = 8        /* relative to the temporary folder ("Tempfolder:") */
} e_kiv_pathtype;

/* Converts src into dst (MAX_PATH_CHARS bytes) in the given style and type.
   0 on success; -1 on failure, with dst emptied (untouched when src or dst
   is null). Names longer than 2,047 characters are cut. */
KIV_EXPORT short path_nameconform(const char *src, char *dst, long style, long type);

/* Style of a name from its first ':' or '/': 3 for '/', or for ":/"; 4 for
   ":\"; 2 for another ':'; -1 when the name has neither. */
KIV_EXPORT short path_getstyle(const char *name);

/* The first separator of a name ('/', ':' or '\'); ":/" counts as '/';
   0 when there is none. */
KIV_EXPORT short path_getseparator(const char *name);

/* 1 when the name begins with "./" or ".\" (*skip 2) or ":" (*skip 1);
   else 0 with *skip 0. skip may be null. */
KIV_EXPORT short path_nameisrelative(const char *name, long *skip);

#ifdef KIV_INTERNAL
/* 1 when the name holds a separator or begins with a relative prefix.
   *explicit_path becomes 1 when the name is plainly a path rather than a
   bare subfolder path like a/b (relative prefix, leading separator, or a
   first separator of ':' or '\'). explicit_path may be null. */
KIV_EXPORT short path_namehasseparators(const char *name, long *explicit_path);
#endif

/* Cuts a name at its last separator before its final character: a/b/ gives
   folder "a" and file "b". Without one, folder is the whole name less a
   trailing separator and file is empty. Returns strlen(file), or
   strlen(folder) when there was no separator. Buffers: MAX_PATH_CHARS. */
KIV_EXPORT long path_splitnames(const char *name, char *folder, char *file);

#ifdef KIV_INTERNAL
/* The last component, less a trailing separator. */
KIV_EXPORT void path_lastname(const char *name, char *out);

/* The text after the last separator (empty when the name ends in one);
   the whole name when it has none. */
KIV_EXPORT void path_namefrompathname(const char *name, char *out);

/* Appends the style's separator (':' for 2, '\' for 4, else '/') unless
   the name already ends in a separator. */
KIV_EXPORT void path_finalseparator(char *name, long style);

/* folder + file, with sep between them unless folder ends in a separator. */
KIV_EXPORT void path_concat(char *out, const char *folder, const char *file, char sep);

/* "file://" URL of a file found on the search path (a full name works too).
   A "#..." suffix (or "?..." when there is no '#') after the last separator
   is kept as is; the path is percent-encoded. 0, or -1 with url untouched
   when the file is not found. url: MAX_PATH_CHARS bytes. */
KIV_EXPORT short path_tourl(const char *name, char *url);

/* The startup volume's name as UTF-8: KIV_BOOT_VOLUME when set, else
   "Linux", cut at its first separator. Read once (path_readbootvolume, at
   start-up, or on first use). */
KIV_EXPORT const char *path_bootvolume(void);
/* Reads the startup volume's name again (start-up; tests that change
   KIV_BOOT_VOLUME). */
KIV_EXPORT void path_readbootvolume(void);

/* Any path name (canonical, rooted, relative or special) as a real Linux
   path. A name on another volume (Data:/x, or /Volumes/Data/x) becomes the
   first existing of /media/$USER/Data/x, /media/Data/x, /mnt/Data/x (the
   first candidate when none exists); /Volumes/<startup volume>/x becomes /x.
   0, or -1 with out emptied. out: MAX_PATH_CHARS bytes. */
KIV_EXPORT short path_tosystempath(const char *name, char *out);

/* A real, rooted Linux path as a canonical name: a path inside a volume's
   mount folder (as path_tosystempath would choose it) gives "Data:/x",
   anything else "<startup volume>:/path". Separators are collapsed and "."
   components dropped. 0, or -1 (not rooted, too long) with out emptied. */
KIV_EXPORT short path_fromsystempath(const char *syspath, char *out);

/* The target's name relative to the base, always with '/' ("." the base
   folder itself, "./" inside it, each "../" one folder up). A base that
   does not end in '/' is a file unless it names an existing folder. Names
   on different volumes give the target unchanged and -1; an empty name or
   a result longer than 2,047 characters gives an empty result and -1.
   result: MAX_PATH_CHARS bytes. */
KIV_EXPORT short path_torelativepath(const char *base, const char *target, char *result);
#endif

KIV_END_C

#endif
