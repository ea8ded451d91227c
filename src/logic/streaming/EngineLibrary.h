#pragma once
// The streaming engine library, loaded with dlopen from an absolute path the
// first time a factory is needed and never unloaded (objects and callbacks of
// the engine may live until exit). A missing library or factory makes the
// factories answer null and the destroy functions do nothing.
#include <memory>
#include <mutex>
#include <string>

#include "platform/merrow/StreamSDK.h"

namespace ManagerNS
{
class CEngineLibrary
{
public:
    // `path` must be absolute.
    explicit CEngineLibrary(std::string path);
    CEngineLibrary(const CEngineLibrary&) = delete;
    CEngineLibrary& operator=(const CEngineLibrary&) = delete;

    // "libmerrow.so" in the program folder, or the absolute path in
    // $CORVANE_ENGINE_LIBRARY (test builds name a stand-in there).
    static std::string DefaultPath();

    bool IsLoaded();
    const std::string& Path() const { return m_path; }

    // Engine objects in shared pointers whose deleters call the engine's
    // destroy functions; empty when the library or factory is missing.
    std::shared_ptr<nsStreamSDK::Castor> CreateCastor();
    std::shared_ptr<nsStreamSDK::Data> CreateData();

private:
    void Load();

    std::string m_path;
    std::once_flag m_once;
    void* m_handle = nullptr;
    CreateCastorFn m_createCastor = nullptr;
    DestoryCastorFn m_destroyCastor = nullptr;
    CreateDataFn m_createData = nullptr;
    DestoryDataFn m_destroyData = nullptr;
};

// The program's engine library at DefaultPath().
CEngineLibrary& AppEngineLibrary();
}  // namespace ManagerNS
