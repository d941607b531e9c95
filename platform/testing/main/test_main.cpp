// The main of every test program: GoogleTest's own, and then oneTBB's worker threads stopped and
// joined before the process exits.
//
// Without that the workers are still alive when the program returns from main: nothing else ends
// them where oneTBB is linked statically (the Windows build, which has no oneTBB DLL whose detach
// could). A process may exit with threads alive, but Wine ends those threads while its own exit
// already runs (its C library's exit handlers race threads that are still being torn down), and
// now and then the program then dies after every test passed: a crash or a kill instead of the
// tests' status.

#include <oneapi/tbb/global_control.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <new>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Taken before any test runs, so that the scheduler it holds is the one the tests use.
    oneapi::tbb::task_scheduler_handle scheduler{oneapi::tbb::attach{}};
    const int status = RUN_ALL_TESTS();
    // A blocking finalize: it returns once every worker has ended. It refuses while anything
    // still holds the scheduler (a task_arena or global_control left alive by a test); that is a
    // fault of the tests, and the program fails rather than exit with workers running.
    if (!oneapi::tbb::finalize(scheduler, std::nothrow)) {
        std::fprintf(stderr, "test main: oneTBB's worker threads could not be stopped before exit "
                             "(a task_arena or global_control is still alive)\n");
        return status != 0 ? status : 1;
    }
    return status;
}
