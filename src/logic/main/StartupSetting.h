#pragma once
// The parsed command line: test servers and pages, the debug mode behind an
// access code, the log threshold, the test stream, English-only texts and the
// permission for optional updates. Filled once by the application object before
// anything else reads it, read-only afterwards (from any thread).
#include <string>

class StartupSetting
{
public:
    // The access code that "-debug" must be followed by, unless the environment
    // variable below names another (an empty value counts as unset).
    static constexpr const char* kDefaultDebugCode = "quartz41ridge";
    static constexpr const char* kDebugCodeVariable = "CORVANE_DEBUG_CODE";

    // Walks every argument, argv[0] included. Options match case-sensitively and
    // as a whole; the first match decides, anything else is skipped. An option
    // that needs a value and stands last is skipped. Nothing is logged: the log is
    // not open yet, and the arguments hold the access code.
    void Parse(int argc, char** argv);

    bool IsDebug() const { return bDebug; }
    int GetLogLevel() const { return nLogLevel; }
    // The fixed test stream "/live/hks" on the server of the active endpoint
    // set's test stream entry when "-teststream" was given, else empty. An
    // unconfigured entry logs an ERROR and gives empty.
    std::string GetTestStreamUrl() const;
    bool IsTestFlash() const { return bTestFlash; }
    bool IsEnglish() const { return bEnglish; }
    bool IsUpdate() const { return bUpdate; }

    // "-labtest": the lab-test endpoint set and test pages.
    bool bLabTest = false;

private:
    bool bDebug = false;
    int nLogLevel = 6;
    bool bTestStream = false;
    bool bTestFlash = false;
    bool bEnglish = false;
    bool bUpdate = false;
};

// The process-wide settings, built on first use so that objects built during
// static initialisation may read them whatever the order of their files.
StartupSetting& AppStartupSetting();
