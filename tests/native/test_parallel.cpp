// The engine's parallel loop (parallel_indexes): every index once, on threads numbered below the count asked
// for, the lowest failure thrown, whether the process's helper threads take the call or, while they are taken
// (another caller, a call from inside a call, a child after fork), threads of its own; a call does not wait for
// a helper that has not come to it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "standin/imaging/parallel.h"

namespace {

// Runs `count` indexes on `threads` threads; true when each ran once on a thread numbered below `threads`.
bool each_once(size_t count, unsigned threads, bool nested = false) {
    std::vector<std::atomic<int>> hits(count);
    std::atomic<bool> numbered{true}, inner{true};
    imaging::parallel_indexes(count, threads, [&](unsigned thread, size_t k) {
        hits[k]++;
        if (thread >= std::max(threads, 1u)) numbered = false;
        if (nested && k == 0) inner = inner && each_once(9, 4);
    });
    for (auto& h : hits)
        if (h != 1) return false;
    return numbered && inner;
}

TEST(ParallelIndexes, EveryIndexOnceOnThreadsNumberedBelowTheCount) {
    for (size_t count : {0, 1, 2, 7, 64, 1000})
        for (unsigned threads : {0u, 1u, 2u, 5u, 15u, 40u}) EXPECT_TRUE(each_once(count, threads)) << count << " " << threads;
}

TEST(ParallelIndexes, ACallFromInsideACallOrFromAnotherThreadRunsWhole) {
    for (int round = 0; round < 50; ++round) EXPECT_TRUE(each_once(30, 8, true));
    std::atomic<bool> all{true};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int round = 0; round < 100; ++round) all = all && each_once(40, 6);
        });
    for (std::thread& t : callers) t.join();
    EXPECT_TRUE(all);
}

TEST(ParallelIndexes, TheLowestFailureIsThrownAndEveryLowerIndexRan) {
    for (int round = 0; round < 50; ++round) {
        std::vector<std::atomic<int>> hits(100);
        try {
            imaging::parallel_indexes(100, 8, [&](unsigned, size_t k) {
                hits[k]++;
                if (k == 17 || k == 60) throw std::runtime_error(std::to_string(k));
            });
            ADD_FAILURE() << "no failure thrown";
        } catch (const std::runtime_error& e) {
            const size_t failed = std::stoul(e.what());
            for (size_t k = 0; k < failed; ++k) ASSERT_EQ(hits[k], 1) << k;
        }
    }
    EXPECT_TRUE(each_once(100, 8));  // the helpers are free again
}

TEST(ParallelIndexes, AForkedChildRunsCallsOfItsOwn) {
    ASSERT_TRUE(each_once(50, 8));  // the parent's helpers made
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(each_once(50, 8) && each_once(50, 8) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::atomic<bool> held{false};

TEST(ParallelIndexes, ACallDoesNotWaitForAHelperThatHasNotComeToIt) {
    // In a child: one helper held in a signal handler for two seconds, as a busy machine may keep a woken
    // thread from running; a call whose work the others have done returns without it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<std::atomic<pid_t>> tids(8);
        imaging::parallel_indexes(64, 8, [&](unsigned thread, size_t) {
            tids[thread] = gettid();
            usleep(2000);
        });
        pid_t helper = 0;
        for (unsigned t = 1; t < 8 && helper == 0; ++t) helper = tids[t];
        if (helper == 0) _exit(2);  // no helper came to the first call
        struct sigaction hold {};
        hold.sa_handler = [](int) {
            held = true;
            const timespec two{2, 0};
            nanosleep(&two, nullptr);
        };
        sigaction(SIGUSR1, &hold, nullptr);
        tgkill(getpid(), helper, SIGUSR1);
        while (!held) usleep(100);
        const auto start = std::chrono::steady_clock::now();
        const bool whole = each_once(8, 8);
        const auto took = std::chrono::steady_clock::now() - start;
        _exit(whole && took < std::chrono::seconds(1) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no helper took part in the first call";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
