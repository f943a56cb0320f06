// AM_MEDIA_TYPE ownership, as DirectShow's rules have it: the format block and
// a structure handed across an interface are allocated with CoTaskMemAlloc
// and freed with CoTaskMemFree by whoever receives them; pUnk holds a
// reference.
#pragma once

#define STRSAFE_NO_DEPRECATE
#include <strmif.h>

// Frees what `type` owns (format block, pUnk) and leaves it empty; the
// structure itself stays.
void free_media_type(AM_MEDIA_TYPE& type);

// Makes `target` a deep copy of `source` (its format block copied, pUnk
// shared). False when memory ran out; `target` is then empty.
bool copy_media_type(AM_MEDIA_TYPE& target, const AM_MEDIA_TYPE& source);

// A new CoTaskMemAlloc'd deep copy of `source`, as IEnumMediaTypes::Next and
// IAMStreamConfig::GetFormat hand out; null when memory ran out.
AM_MEDIA_TYPE* new_media_type(const AM_MEDIA_TYPE& source);

// Frees one handed-out type: what it owns, then the structure.
void delete_media_type(AM_MEDIA_TYPE* type);
