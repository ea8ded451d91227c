#pragma once
// The application object: the command line, the program log, the resource pack
// and the string tables, then the main window around the event loop. The
// program's start steps, in order, are RunProgram's (ProgramEntry.h).
#include <QApplication>
#include <string>

class PCApplication : public QApplication
{
public:
    PCApplication(int& argc, char** argv);

    // Log output (the log folder's "kestovapc.supp" unless a path is given),
    // resource pack, string tables, in this order.
    void Init(const std::string& logPath = std::string());
    // Builds the main window, runs the event loop, finishes the managers and
    // destroys the window; the event loop's exit code.
    int RunGUI();
    // Every window closed, then the event loop asked to end.
    static void Quit();

    // The critical box shown when the resource pack is missing; tests replace it
    // (it is modal and would wait for a click).
    static void SetMissingPackNotice(void (*notice)());

private:
    bool __RegisterResource();
    bool __LoadTranslation();
};
