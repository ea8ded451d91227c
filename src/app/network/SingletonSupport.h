#pragma once
// Process-wide objects that must exist before the first static object that
// needs them: built on the first call of Instance (guarded, so concurrent first
// calls build one object), destroyed at exit in reverse order of construction.

template <class T>
class CSingletonSupportT
{
public:
    static T* Instance()
    {
        static T instance;
        return &instance;
    }

protected:
    CSingletonSupportT() = default;
    ~CSingletonSupportT() = default;
    CSingletonSupportT(const CSingletonSupportT&) = delete;
    CSingletonSupportT& operator=(const CSingletonSupportT&) = delete;
};
