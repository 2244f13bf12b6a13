/* Stands in for newlib's fdlibm.h, which the sources include only for this:
   the newer routines, not newlib's older ones. */
#define __OBSOLETE_MATH 0
