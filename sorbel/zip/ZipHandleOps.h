#pragma once
// What the reader's and the writer's exported functions do alike around a handle: find the object
// of the right side behind it, call it, make a new handle for a freshly opened object, and keep the
// side's most recent result.
#include <atomic>
#include <new>

#include "sorbel/zip/ZipHandle.h"
#include "sorbel/zip/ZipTypes.h"

namespace Sorbel
{
namespace Zip
{

// One side of the handles: its `Object`, its tag in the handle and where its most recent result goes.
template <typename Object, int kSide, std::atomic<unsigned long>* kRecent>
struct CZipSide
{
    static unsigned long Recent(unsigned long rc)
    {
        kRecent->store(rc, std::memory_order_relaxed);
        return rc;
    }

    // The object behind `hz`, or null with the code to return in `rc`.
    static Object* Of(HZIP hz, unsigned long& rc)
    {
        if (hz == nullptr)
        {
            rc = ZR_ARGS;
            return nullptr;
        }
        if (hz->side != kSide)
        {
            rc = ZR_ZMODE;
            return nullptr;
        }
        return static_cast<Object*>(hz->object);
    }

    // Runs `call(object)` on the object behind `hz` and returns its outcome, or the handle's fault
    // when there is no such object; either becomes the most recent result.
    template <typename CallFn>
    static unsigned long Call(HZIP hz, CallFn call)
    {
        unsigned long rc = ZR_OK;
        Object* object = Of(hz, rc);
        return Recent(object == nullptr ? rc : call(*object));
    }

    // Makes an object and a handle for it, and runs `open(object)`; keeps the handle only when that
    // succeeds. The outcome (or ZR_NOALLOC) becomes the most recent result.
    template <typename OpenFn>
    static HZIP New(OpenFn open)
    {
        Object* object = new (std::nothrow) Object();
        ZipHandle* h = new (std::nothrow) ZipHandle{kSide, object};
        if (object == nullptr || h == nullptr)
        {
            delete object;
            delete h;
            Recent(ZR_NOALLOC);
            return nullptr;
        }
        if (Recent(open(*object)) != ZR_OK)
        {
            delete object;
            delete h;
            return nullptr;
        }
        return h;
    }
};

}  // namespace Zip
}  // namespace Sorbel
