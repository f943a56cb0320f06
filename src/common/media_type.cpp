/*
 * Copies and frees media types together with what they own. new_media_type builds on
 * copy_media_type, and delete_media_type on free_media_type, adding only the allocation of the
 * structure itself.
 */
#include "media_type.h"

#include <objbase.h>

#include <cstring>

void free_media_type(AM_MEDIA_TYPE& type) {
    if (type.cbFormat != 0 || type.pbFormat != nullptr) CoTaskMemFree(type.pbFormat);
    type.cbFormat = 0;
    type.pbFormat = nullptr;
    if (type.pUnk != nullptr) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

bool copy_media_type(AM_MEDIA_TYPE& target, const AM_MEDIA_TYPE& source) {
    // Overwrites `target` without freeing it, so it must own nothing beforehand; new_media_type
    // passes raw memory.
    target = source;
    target.pbFormat = nullptr;
    target.cbFormat = 0;
    if (source.cbFormat != 0 && source.pbFormat != nullptr) {
        target.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source.cbFormat));
        if (target.pbFormat == nullptr) {
            // The plain assignment left the source's pUnk here without a reference of its own;
            // clearing it keeps a later free from releasing the source's.
            target.pUnk = nullptr;
            return false;
        }
        std::memcpy(target.pbFormat, source.pbFormat, source.cbFormat);
        target.cbFormat = source.cbFormat;
    }
    if (target.pUnk != nullptr) target.pUnk->AddRef();
    return true;
}

AM_MEDIA_TYPE* new_media_type(const AM_MEDIA_TYPE& source) {
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (type == nullptr) return nullptr;
    if (!copy_media_type(*type, source)) {
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

void delete_media_type(AM_MEDIA_TYPE* type) {
    if (type == nullptr) return;
    free_media_type(*type);
    CoTaskMemFree(type);
}
