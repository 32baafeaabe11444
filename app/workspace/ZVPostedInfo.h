// ZVPostedInfo: while one lives on a thread other than main, the info that
// ZVFileEntry::refreshNow reads there goes to main by a posted call, in order with the
// thread's other posts, instead of a blocking call per file; the end of the outermost one
// waits until main has applied all of it. For a loop that reads no entry's info back
// before that end (a run's pass over its files).
#pragma once

class ZVPostedInfo {
public:
    ZVPostedInfo();
    ~ZVPostedInfo();
    ZVPostedInfo(const ZVPostedInfo &) = delete;
    ZVPostedInfo &operator=(const ZVPostedInfo &) = delete;

    // Whether the calling thread is inside one (never on main).
    static bool isPosting();
};
