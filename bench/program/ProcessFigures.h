#pragma once
// What /proc says about a process: CPU time (whole process, its main thread,
// its other threads), resident set, threads, open descriptors, and the
// browser-engine helpers it started. Clock ticks are 1/100 s here.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace benchprogram
{
struct CpuTicks
{
    long long utime = 0;
    long long stime = 0;
    long long Total() const { return utime + stime; }
};

// Fields of a /proc/.../stat line after the command name.
inline std::vector<std::string> StatFields(const std::string& path, std::string* command = nullptr)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return {};
    if (command)
        *command = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;
    std::string field;
    while (rest >> field) fields.push_back(field);
    return fields;  // fields[0] is the state (field 3 of the line)
}

inline CpuTicks TicksOf(const std::string& statPath)
{
    const std::vector<std::string> f = StatFields(statPath);
    CpuTicks ticks;
    if (f.size() > 12)
    {
        ticks.utime = std::stoll(f[11]);  // field 14
        ticks.stime = std::stoll(f[12]);  // field 15
    }
    return ticks;
}

inline CpuTicks ProcessTicks(pid_t pid) { return TicksOf("/proc/" + std::to_string(pid) + "/stat"); }
inline CpuTicks ThreadTicks(pid_t pid, pid_t tid)
{
    return TicksOf("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
}

inline std::vector<std::string> FolderNames(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str()))
    {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

inline size_t ThreadCount(pid_t pid) { return FolderNames("/proc/" + std::to_string(pid) + "/task").size(); }
// Open descriptors, less the one the listing itself holds when pid is this process.
inline size_t DescriptorCount(pid_t pid)
{
    const size_t n = FolderNames("/proc/" + std::to_string(pid) + "/fd").size();
    return pid == ::getpid() && n > 0 ? n - 1 : n;
}

inline double RssMb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
    long long size = 0, resident = 0;
    in >> size >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Descendants of `root` whose command name starts with `prefix` (the browser
// engine's helper processes, for instance).
inline std::vector<pid_t> Descendants(pid_t root, const std::string& prefix)
{
    std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, ppid)
    std::vector<std::pair<pid_t, std::string>> names;
    for (const std::string& name : FolderNames("/proc"))
    {
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string command;
        const std::vector<std::string> f = StatFields("/proc/" + name + "/stat", &command);
        if (f.size() < 2)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        parents.emplace_back(pid, static_cast<pid_t>(std::stol(f[1])));
        names.emplace_back(pid, command);
    }
    std::vector<pid_t> family{root};
    for (bool grew = true; grew;)
    {
        grew = false;
        for (const auto& p : parents)
        {
            bool known = false, parentKnown = false;
            for (pid_t f : family)
            {
                known |= f == p.first;
                parentKnown |= f == p.second;
            }
            if (parentKnown && !known)
            {
                family.push_back(p.first);
                grew = true;
            }
        }
    }
    std::vector<pid_t> out;
    for (const auto& n : names)
        for (size_t i = 1; i < family.size(); ++i)
            if (family[i] == n.first && n.second.compare(0, prefix.size(), prefix) == 0)
                out.push_back(n.first);
    return out;
}

// CPU of a process split into its main thread and the rest, plus the helper
// processes named by a prefix; taken twice, the difference is the window's use.
struct CpuSample
{
    CpuTicks process;
    CpuTicks mainThread;
    long long helpers = 0;
    double helpersRssMb = 0;

    static CpuSample Take(pid_t pid, const std::string& helperPrefix)
    {
        CpuSample s;
        s.process = ProcessTicks(pid);
        s.mainThread = ThreadTicks(pid, pid);
        for (pid_t helper : Descendants(pid, helperPrefix))
        {
            s.helpers += ProcessTicks(helper).Total();
            s.helpersRssMb += RssMb(helper);
        }
        return s;
    }
};

// Percent of one core used over `seconds` between two ticks counts.
inline double Percent(long long ticks, double seconds)
{
    return seconds > 0 ? 100.0 * double(ticks) / double(::sysconf(_SC_CLK_TCK)) / seconds : 0.0;
}
}  // namespace benchprogram
