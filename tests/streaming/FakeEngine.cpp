#include "FakeEngine.h"

#include <cstdio>
#include <thread>

using namespace nsStreamSDK;

namespace
{
// Lives in this library, so the tests reach the same state through the exported
// FakeEngineStateGet.
FakeEngineState g_state;

class FakeData : public Data
{
public:
    // liveData is atomic because Data objects may be created and dropped on any thread.
    FakeData() { ++g_state.liveData; }
    ~FakeData() override { --g_state.liveData; }
    void SetInt(const char* key, int64_t value, bool isDefault) override
    {
        Add(key, std::to_string(value), isDefault);
    }
    void SetString(const char* key, const char* value, bool isDefault) override { Add(key, value, isDefault); }
    bool GetInt(const char*, int64_t*) const override { return false; }
    bool GetString(const char*, std::string*) const override { return false; }
    std::string text;

private:
    void Add(const char* key, const std::string& value, bool isDefault)
    {
        // SetInt("w", 1280, false) followed by SetString("d", "x", true) gives "w=1280;d=x!".
        text += (text.empty() ? "" : ";") + std::string(key) + "=" + value + (isDefault ? "!" : "");
    }
};

class FakeSource : public Source
{
public:
    explicit FakeSource(std::string n) : name(std::move(n)) {}
    ~FakeSource() override { g_state.Record("drop " + name); }
    std::string name;
};

class FakeItem : public SceneItem
{
public:
    explicit FakeItem(std::string n) : name(std::move(n)) {}
    ~FakeItem() override { g_state.Record("drop " + name); }
    std::string name;
};

std::string Text(const std::shared_ptr<Data>& data)
{
    // Data that did not come from this library prints as "[?]" instead of its values.
    auto* fake = dynamic_cast<FakeData*>(data.get());
    return "[" + (fake ? fake->text : std::string("?")) + "]";
}

std::string Name(const std::shared_ptr<Source>& source)
{
    auto* fake = dynamic_cast<FakeSource*>(source.get());
    // A null or foreign source prints as "null".
    return fake ? fake->name : "null";
}

std::string Name(const std::shared_ptr<SceneItem>& item)
{
    auto* fake = dynamic_cast<FakeItem*>(item.get());
    return fake ? fake->name : "null";
}

std::string Rect(const SceneRect* r)
{
    char text[96];
    // Six integers in field order; for example the fixture's full-canvas rectangle prints "0 0
    // 1280 720 2 1".
    std::snprintf(text, sizeof text, "%d %d %d %d %d %d", r->x, r->y, r->width, r->height, r->scaleMode, r->visible);
    return text;
}

std::string Number(double value)
{
    char text[32];
    // Four decimals keep recorded floats stable, for example 0.5 prints "0.5000".
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

class FakeCastor : public Castor
{
public:
    bool Init() override
    {
        g_state.Record("Init");
        return g_state.initResult;
    }
    std::shared_ptr<CameraList> GetCameraList() override
    {
        g_state.Record("GetCameraList");
        std::lock_guard<std::mutex> lock(g_state.mutex);
        // The camera list is copied under the mutex, so later changes to g_state do not affect a
        // list already returned.
        return std::make_shared<CameraList>(g_state.cameras);
    }
    void GetCanvasSize(int* width, int* height) override
    {
        g_state.Record("GetCanvasSize");
        *width = g_state.canvasWidth;
        *height = g_state.canvasHeight;
    }
    bool ApplyGlobalSetting(std::shared_ptr<Data> data) override
    {
        g_state.Record("ApplyGlobalSetting" + Text(data));
        return g_state.applyResult;
    }
    std::shared_ptr<Source> CreateSource(int type, std::shared_ptr<Data> data) override
    {
        std::shared_ptr<Source> source;
        // When creation is set to fail, the call is still recorded, with "->null", and the source
        // counter does not advance.
        if (!g_state.createSourceFails)
            source = std::make_shared<FakeSource>("s" + std::to_string(g_state.nextSource++));
        g_state.Record("CreateSource(" + std::to_string(type) + ")" + Text(data) + "->" + Name(source));
        return source;
    }
    void UpdateSource(std::shared_ptr<Source> source, std::shared_ptr<Data> data) override
    {
        g_state.Record("UpdateSource(" + Name(source) + ")" + Text(data));
    }
    void SetSourceVolume(std::shared_ptr<Source> source, float volume) override
    {
        g_state.Record("SetSourceVolume(" + Name(source) + "," + Number(volume) + ")");
    }
    void SetSourceFilter(std::shared_ptr<Source> source, SourceFilterInterface* filter) override
    {
        g_state.Record("SetSourceFilter(" + Name(source) + "," + (filter ? "sink" : "null") + ")");
    }
    std::shared_ptr<SceneItem> AddSceneItem(int scene, std::shared_ptr<Source> source, const SceneRect* rect) override
    {
        auto item = std::make_shared<FakeItem>("i" + std::to_string(g_state.nextItem++));
        g_state.Record("AddSceneItem(" + std::to_string(scene) + "," + Name(source) + "," + Rect(rect) + ")->" +
                       item->name);
        return item;
    }
    void UpdateSceneItem(std::shared_ptr<SceneItem> item, const SceneRect* rect) override
    {
        g_state.Record("UpdateSceneItem(" + Name(item) + "," + Rect(rect) + ")");
    }
    void SetSceneItemFactor(std::shared_ptr<SceneItem> item, float factor) override
    {
        g_state.Record("SetSceneItemFactor(" + Name(item) + "," + Number(factor) + ")");
    }
    void SetEventHandler(EventInterface* handler) override
    {
        g_state.Record(std::string("SetEventHandler(") + (handler ? "set" : "null") + ")");
        // The handler is stored under the mutex because Start reads it from there.
        std::lock_guard<std::mutex> lock(g_state.mutex);
        g_state.handler = handler;
    }
    void SetStreamConfig(std::shared_ptr<Data> data) override { g_state.Record("SetStreamConfig" + Text(data)); }
    bool Start() override
    {
        g_state.Record("Start");
        EventInterface* handler;
        std::function<void(EventInterface&)> during;
        {
            std::lock_guard<std::mutex> lock(g_state.mutex);
            // The handler and the hook are copied under the lock, so the hook runs without holding
            // the mutex that Record needs.
            handler = g_state.handler;
            during = g_state.duringStart;
        }
        if (handler && during)
            std::thread([&] { during(*handler); }).join();
        return g_state.startResult;
    }
    void Stop() override { g_state.Record("Stop"); }
    // Not recorded; it only returns the configured encoder type.
    int GetEncoderType() override { return g_state.encoderType; }
    void SetSourceVolumeDb(std::shared_ptr<Source> source, double decibels) override
    {
        g_state.Record("SetSourceVolumeDb(" + Name(source) + "," + Number(decibels) + ")");
    }
    void SetPreviewFilter(SourceFilterInterface* filter) override
    {
        g_state.Record(std::string("SetPreviewFilter(") + (filter ? "sink" : "null") + ")");
    }
    // Always reports zeroed statistics, so no frames ever count as sent.
    void GetStatistics(StreamStatistics* stats) override { *stats = StreamStatistics{}; }
};
}  // namespace

// C linkage and default visibility let the exported functions be found by name through dlsym.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT Castor* CreateCastor()
{
    return new FakeCastor();
}
FAKE_EXPORT void DestoryCastor(Castor* castor)
{
    // Records how many Data objects are still alive when the castor is destroyed. The exported
    // names are spelled exactly as the loader looks them up.
    g_state.Record("DestoryCastor, data objects alive " + std::to_string(g_state.liveData.load()));
    delete castor;
}
FAKE_EXPORT Data* CreateData()
{
    return new FakeData();
}
FAKE_EXPORT void DestoryData(Data* data)
{
    delete data;
}
FAKE_EXPORT FakeEngineState* FakeEngineStateGet()
{
    return &g_state;
}
