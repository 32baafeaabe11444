// Calls between the work thread and the main thread.
//
// Built on std::mutex and std::condition_variable; Qt only wakes the main event
// loop. A blocking call made on the main thread runs directly. While the main thread
// waits inside a blocking call of its own or shows a prompt, calls posted to it still
// run, so a worker waiting on main never deadlocks with a prompt.
#pragma once

#include <functional>

namespace VLMainThread {

bool isMainThread();

// Runs fn later on the main thread, in posting order. Any thread.
void post(std::function<void()> fn);

// Runs fn on the main thread and waits for it to finish. Answers false without running
// fn once quitting has begun (the caller treats that as "cancel").
bool blockingCall(const std::function<void()> &fn);

// Quitting: from now on blocking calls answer false at once, and callers already
// waiting are released.
void beginShutdown();
bool isShuttingDown();
// For tests: leave the shut-down state (the job queues' too).
void resetShutdown();
// For tests: how many callers wait inside blockingCall for main right now.
int pendingBlockingCalls();

// Runs the calls posted so far (main thread only). Event loops do this by themselves;
// code that waits on main without an event loop calls it.
void processPosted();

} // namespace VLMainThread
