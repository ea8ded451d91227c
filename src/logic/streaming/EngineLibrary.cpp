/*
 * Loads the streaming engine's shared library lazily and wraps its factory functions. Each Create
 * call first runs Load, which checks under a once flag that the path is absolute, opens the
 * library with immediate binding and looks up the create and destroy symbols. The objects come
 * back in shared pointers whose deleter is the matching destroy function. AppEngineLibrary hands
 * out the program-wide instance at DefaultPath.
 */
#include "src/logic/streaming/EngineLibrary.h"

#include <dlfcn.h>

#include <cstdlib>

#include "brannic/string/StringHelper.h"
#include "src/GUI/src/log/Logger.h"
#include "src/app/path/PathManager.h"

namespace ManagerNS
{
CEngineLibrary::CEngineLibrary(std::string path) : m_path(std::move(path)) {}

std::string CEngineLibrary::DefaultPath()
{
    // An empty variable counts as unset; a relative value is logged and ignored, so the program
    // folder's library is used instead.
    const char* chosen = std::getenv("CORVANE_ENGINE_LIBRARY");
    if (chosen && *chosen)
    {
        if (chosen[0] == '/')
            return chosen;
        LOG_WRITE(LOG_LEVEL_ERROR, "CORVANE_ENGINE_LIBRARY is not an absolute path; using the program's engine");
    }
    return ORLUTIL::StringHelper::WtoUTF8(PathNS::CPathManager::GetAppFolder()) + "/libmerrow.so";
}

void CEngineLibrary::Load()
{
    // The once flag runs the body a single time even when it returns early, so a bad path or a
    // failed dlopen is never retried and every later call sees m_handle null.
    std::call_once(m_once,
                   [this]
                   {
                       if (m_path.empty() || m_path[0] != '/')
                       {
                           LOG_WRITE(LOG_LEVEL_ERROR, "engine library path is not absolute: %s", m_path.c_str());
                           return;
                       }
                       // RTLD_NODELETE: the library stays even if someone closes the handle.
                       m_handle = ::dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
                       if (!m_handle)
                       {
                           LOG_WRITE(LOG_LEVEL_ERROR, "cannot load the streaming engine: %s", ::dlerror());
                           return;
                       }
                       // Each symbol is looked up on its own: a missing one leaves only its
                       // pointer null, so that factory answers null or that destroy does nothing,
                       // while IsLoaded still reports true.
                       m_createCastor = reinterpret_cast<CreateCastorFn>(::dlsym(m_handle, "CreateCastor"));
                       m_destroyCastor = reinterpret_cast<DestoryCastorFn>(::dlsym(m_handle, "DestoryCastor"));
                       m_createData = reinterpret_cast<CreateDataFn>(::dlsym(m_handle, "CreateData"));
                       m_destroyData = reinterpret_cast<DestoryDataFn>(::dlsym(m_handle, "DestoryData"));
                       if (!m_createCastor || !m_destroyCastor || !m_createData || !m_destroyData)
                           LOG_WRITE(LOG_LEVEL_ERROR, "the streaming engine lacks a factory function");
                   });
}

bool CEngineLibrary::IsLoaded()
{
    Load();
    return m_handle != nullptr;
}

namespace
{
// An engine object in a shared pointer whose deleter is the engine's own destroy function.
template <class T, class Create, class Destroy>
std::shared_ptr<T> Hold(Create create, Destroy destroy)
{
    T* object = create ? create() : nullptr;
    if (!object)
        return nullptr;
    // The deleter keeps its own copy of the destroy pointer; when that pointer is null the object
    // is not released at all.
    return std::shared_ptr<T>(object,
                              [destroy](T* o)
                              {
                                  if (destroy)
                                      destroy(o);
                              });
}
}  // namespace

std::shared_ptr<nsStreamSDK::Castor> CEngineLibrary::CreateCastor()
{
    Load();
    return Hold<nsStreamSDK::Castor>(m_createCastor, m_destroyCastor);
}

std::shared_ptr<nsStreamSDK::Data> CEngineLibrary::CreateData()
{
    Load();
    return Hold<nsStreamSDK::Data>(m_createData, m_destroyData);
}

CEngineLibrary& AppEngineLibrary()
{
    // Never destroyed: engine objects may be released by other static objects at exit.
    static CEngineLibrary* library = new CEngineLibrary(CEngineLibrary::DefaultPath());
    return *library;
}
}  // namespace ManagerNS
