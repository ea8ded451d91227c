// The four functions the program looks up by name.
#include "platform/merrow/StreamSDK.h"
#include "platform/merrow/engine/Castor.h"
#include "platform/merrow/engine/EngineData.h"

// C linkage and default visibility keep these exact names findable by a lookup in the loaded
// library.
#define MERROW_EXPORT extern "C" __attribute__((visibility("default")))

MERROW_EXPORT nsStreamSDK::Castor* CreateCastor()
{
    return new merrow::CastorEngine();
}

// Deletes through the base pointer, so it is given only what CreateCastor returned.
MERROW_EXPORT void DestoryCastor(nsStreamSDK::Castor* castor)
{
    delete castor;
}

MERROW_EXPORT nsStreamSDK::Data* CreateData()
{
    return new merrow::EngineData();
}

MERROW_EXPORT void DestoryData(nsStreamSDK::Data* data)
{
    delete data;
}
