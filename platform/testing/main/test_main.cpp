// The main of every test program: GoogleTest's own, and then oneTBB's worker threads stopped and
// joined before the process exits.
//
// Without that the workers are still alive when the program returns from main: nothing else ends
// them where oneTBB is linked statically (the Windows build, which has no oneTBB DLL whose detach
// could). A process may exit with threads alive, but Wine ends those threads while its own exit
// already runs: a killed worker can leave one of Wine's internal locks taken (the exit then spins
// for ever) or race the C library's exit handlers (a crash), so now and then a program died or
// hung after every test had passed.

#include <oneapi/tbb/global_control.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <new>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The handle finalize needs, taken before any test starts the scheduler.
    oneapi::tbb::task_scheduler_handle scheduler{oneapi::tbb::attach{}};
    const int status = RUN_ALL_TESTS();
    // A blocking finalize: it returns once every worker has ended. It refuses while anything
    // still holds the scheduler (a task_arena or global_control alive). On Windows the program
    // then fails rather than exit with workers running. Elsewhere exiting so is harmless, and
    // OpenCV, an oracle of the Linux tests, keeps a task_arena of its own for the life of the
    // process: the program says so and keeps its tests' status.
    if (!oneapi::tbb::finalize(scheduler, std::nothrow)) {
        std::fprintf(stderr, "test main: oneTBB's worker threads could not be stopped before exit "
                             "(a task_arena or global_control is still alive)\n");
#ifdef _WIN32
        return status != 0 ? status : 1;
#endif
    }
    return status;
}
