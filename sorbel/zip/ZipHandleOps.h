#pragma once
// What the reader's and the writer's exported functions do alike around a handle: find the object
// of the right side behind it, and make a new handle for a freshly opened object.
#include <new>

#include "sorbel/zip/ZipHandle.h"
#include "sorbel/zip/ZipTypes.h"

namespace Sorbel
{
namespace Zip
{

// The `Object` of side `side` behind `hz`, or null with the code to return in `rc`.
template <typename Object>
Object* ZipObjectOf(HZIP hz, int side, unsigned long& rc)
{
    if (hz == nullptr)
    {
        rc = ZR_ARGS;
        return nullptr;
    }
    if (hz->side != side)
    {
        rc = ZR_ZMODE;
        return nullptr;
    }
    return static_cast<Object*>(hz->object);
}

// Runs `call(object)` on the `Object` of side `side` behind `hz` and returns its outcome, or the
// handle's fault when there is no such object; either is stored in `recent`.
template <typename Object, typename CallFn>
unsigned long CallZipObject(HZIP hz, int side, unsigned long& recent, CallFn call)
{
    unsigned long rc = ZR_OK;
    Object* object = ZipObjectOf<Object>(hz, side, rc);
    recent = object == nullptr ? rc : call(*object);
    return recent;
}

// Makes an `Object` and a handle of side `side` for it, and runs `open(object)`; keeps the handle
// only when that succeeds. The outcome (or ZR_NOALLOC) is stored in `recent`.
template <typename Object, typename OpenFn>
HZIP NewZipHandle(int side, unsigned long& recent, OpenFn open)
{
    Object* object = new (std::nothrow) Object();
    ZipHandle* h = new (std::nothrow) ZipHandle{side, object};
    if (object == nullptr || h == nullptr)
    {
        delete object;
        delete h;
        recent = ZR_NOALLOC;
        return nullptr;
    }
    const unsigned long rc = open(*object);
    recent = rc;
    if (rc != ZR_OK)
    {
        delete object;
        delete h;
        return nullptr;
    }
    return h;
}

}  // namespace Zip
}  // namespace Sorbel
