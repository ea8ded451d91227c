#pragma once
// The streaming driver's view of the engine's publishing runs: whether a run
// it started is still going (connected or not), whether that run is live, its
// reconnects, and how many runs it stopped still owe their "stopped".
//
// The engine delivers each run's events in order, a run's "stopped" before
// the next run's "starting": while runs the driver stopped still owe their
// "stopped", every event belongs to them and none may make the driver live
// again. No lock of its own: the driver holds it under its run lock, so that
// an event cannot set what a stop has just cleared.
namespace ManagerNS
{
class CStreamRunState
{
public:
    // Before the engine is asked to start: a run that ends inside the
    // engine's Start (its "stopped" before Start returns) must find itself
    // recorded. Answers what Refused needs to undo it.
    bool Starting();
    // The engine refused that start: back to what was before it.
    void Refused(bool hadRun) { m_run = hadRun; }
    // A stop, of whatever there is: true when a run the driver started had
    // not been stopped yet; that run then owes its "stopped". The broadcast
    // ends here either way: the engine's "stopped" may come seconds later.
    bool Stop();
    // "started" or "reconnected": true when it makes the driver live, false
    // for an event of a stopped run.
    bool Connected();
    // "reconnecting": the live run's new count, 0 for an event of a stopped run.
    int Reconnecting();
    // "stopped": a stopped run's debt is paid; otherwise the current run ended
    // by itself and nothing is left to stop.
    void Stopped();
    // The engine sends nothing more: a later start begins afresh.
    void Reset() { *this = CStreamRunState(); }

    bool HasRun() const { return m_run; }
    bool Live() const { return m_live; }
    int ReconnectCount() const { return m_reconnects; }

private:
    bool __FromStoppedRun() const { return m_stoppedRuns > 0; }
    void __End();

    bool m_run = false;  // started by the driver and not stopped since
    bool m_live = false;
    int m_reconnects = 0;
    int m_stoppedRuns = 0;
};
}  // namespace ManagerNS
