/* "ezquery": SQL queries over the file database for the object box's
   completion list ("box" namespace, made without arguments).

   Messages (all A_CANT):
     "sqlstring_bound" (const char *sql, long argc, const t_atom *argv,
         t_atom *result): runs sql on the file database with its "?"
         parameters bound from argv in order (long, float, symbol; anything
         else NULL). result gets the result object (an "ezquery_result")
         when the statement yields rows, else nothing. Answers 0, or the
         engine's code; -1 when the database is off.
     "sqlstring" (const char *sql, t_atom *result): the same without values.

   "ezquery_result": "getsize" answers the row count; "getatoms" (long
   *count, t_atom **rows) hands out its row objects (still the result's:
   free only the result, with object_free). A row ("ezquery_row") answers
   "getindex" (long column, t_atom *value): the column's text as a symbol,
   nothing for NULL or a column out of range; 0, or -1 out of range. */
#ifndef KIV_EZQUERY_H
#define KIV_EZQUERY_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Makes the three classes ("ezquery" in "box", the others in "nobox").
   Later calls do nothing. */
KIV_EXPORT void ezquery_initclass(void);
#endif

KIV_END_C

#endif
