// AM_MEDIA_TYPE ownership, as DirectShow's rules have it: the format block and
// a structure handed across an interface are allocated with CoTaskMemAlloc
// and freed with CoTaskMemFree by whoever receives them; pUnk holds a
// reference.
#pragma once

#define STRSAFE_NO_DEPRECATE
#include <strmif.h>

// A FOURCC code as DWORD: its first character in the lowest byte.
constexpr DWORD fourcc(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<unsigned char>(a)) | static_cast<DWORD>(static_cast<unsigned char>(b)) << 8 |
           static_cast<DWORD>(static_cast<unsigned char>(c)) << 16 |
           static_cast<DWORD>(static_cast<unsigned char>(d)) << 24;
}

// The media subtype of an uncompressed FOURCC format,
// {FOURCC-0000-0010-8000-00AA00389B71}; the toolchain's headers name some
// (YUY2, NV12), not all (I420).
inline GUID fourcc_subtype(DWORD code) {
    return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}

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
