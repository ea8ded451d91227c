#pragma once
// The program's one task dispatcher. Connections, timers, processors and
// managers post through it; the life cycle calls Init on the GUI thread at
// start-up and Stop after both connections are closed. Until Init every post is
// ignored, and after Stop posted tasks are released without running.
#include "brannic/taskmanager/TaskManager.h"

// Built on first use, so objects built during static initialisation can bind to
// it whatever the order of their files; destroyed at exit after every static
// object that was built before its first use.
ORLUTIL::CTaskManager& AppTaskManager();

// The "ui" queue's delayed call and its cancellation as plain functions: what
// the request objects schedule their reconnects with unless a test sets a clock.
void* UiDelayedCall(const boost::function<void()>& task, int delayMs);
void UiCancelDelayedCall(void* handle);
