/* Put in front of libjpeg-turbo's jpeglib.h for the Windows build.

   Its Windows jconfig.h leaves out "typedef unsigned char boolean" once
   <rpcndr.h> has been read, so that the two do not clash. The framework reads
   <windows.h> first and then looks for libjpeg's own boolean inside the
   namespace it wraps the library in, so the typedef must be there: hide the
   guard while the real header is read. Both types are unsigned char. */
#pragma push_macro("__RPCNDR_H__")
#undef __RPCNDR_H__
#include_next <jpeglib.h>
#pragma pop_macro("__RPCNDR_H__")
