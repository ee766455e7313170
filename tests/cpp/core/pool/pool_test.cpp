/*
 * Tests the work-stealing deque alone, then private pools built per test, then the process-wide
 * pool. range_sum supplies nested fork_joins with a known answer, so a lost or repeated range
 * shows up as a difference from closed_form. The cases compare calls made by outside threads with
 * calls made on a worker, and check which failure comes out and that both halves had ended by
 * then. Settings read from the environment are tested by running this binary again through
 * run_child; the PoolChild tests are the child side and skip themselves unless
 * CORVANE_POOL_TEST_CHILD names their mode. The fork test instead continues in a copy of this
 * process.
 */
#include "core/pool/worker_pool.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/failure/failure.hpp"
#include "core/pool/thread_sanitizer.hpp"
#include "core/pool/work_deque.hpp"

// POSIX leaves the declaration of this variable to the program; run_self copies the parent's
// environment from it.
extern char** environ;

namespace corvane {
namespace {

constexpr std::string_view kNotInitialized =
    "The global thread pool has not been initialized.: ";

// With one worker nobody else can take the second half of a nested fork_join, so that worker has
// to run both halves itself or hang; the larger sizes allow stealing.
const unsigned kPoolSizes[] = {1, 2, 5};

// Sum of [lo, hi) by halving with nested fork_joins down to `grain` elements.
std::uint64_t range_sum(WorkerPool& pool, std::uint64_t lo, std::uint64_t hi,
                        std::uint64_t grain) {
  // An empty range sums to 0. `grain` must be at least 1: with 0, a range of one element gives mid
  // == lo, and the right half would be the same range again without end.
  if (hi - lo <= grain) {
    std::uint64_t sum = 0;
    for (std::uint64_t i = lo; i < hi; ++i) sum += i;
    return sum;
  }
  // For [0, 20) and grain 8 the range splits at 10, then each half at 5 and 15, which makes three
  // fork_joins and four leaves of five elements.
  std::uint64_t mid = lo + (hi - lo) / 2;
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  // The halves write separate variables by reference into this frame. That needs no lock because
  // fork_join returns only once both have ended.
  pool.fork_join([&] { left = range_sum(pool, lo, mid, grain); },
                 [&] { right = range_sum(pool, mid, hi, grain); });
  return left + right;
}

// Sum of 0 to n - 1, so 4 gives 6. For n = 0 the subtraction wraps, but the product is still 0.
std::uint64_t closed_form(std::uint64_t n) { return n * (n - 1) / 2; }

// ---------------------------------------------------------------- deque ----

TEST(WorkDeque, OwnerPopsNewestThiefStealsOldestAcrossGrowth) {
  // Built with 4 and given 100 items before any is removed, so the order at both ends has to
  // survive growth. One steal takes 0, one pop takes 99, and the loop below takes the 98 items
  // left between them.
  pool_detail::WorkDeque<int> deque(4);
  std::vector<int> items(100);
  for (int i = 0; i < 100; ++i) {
    items[i] = i;
    deque.push(&items[i]);
  }
  EXPECT_TRUE(deque.looks_non_empty());
  int* stolen = nullptr;
  ASSERT_EQ(deque.steal(&stolen), pool_detail::WorkDeque<int>::StealResult::taken);
  EXPECT_EQ(*stolen, 0);
  EXPECT_EQ(*deque.pop(), 99);
  for (int expected = 98; expected >= 1; --expected) {
    int* item = deque.pop();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(*item, expected);
  }
  EXPECT_EQ(deque.pop(), nullptr);
  EXPECT_EQ(deque.steal(&stolen), pool_detail::WorkDeque<int>::StealResult::empty);
  EXPECT_FALSE(deque.looks_non_empty());
}

TEST(WorkDeque, EveryItemIsTakenExactlyOnceUnderConcurrentStealing) {
  constexpr int kItems = 20000;
  pool_detail::WorkDeque<int> deque(8);
  std::vector<int> items(kItems);
  // One counter per item, all starting at zero. The vector gets its full size here because atomics
  // cannot be moved by a later growth.
  std::vector<std::atomic<int>> taken(kItems);
  std::atomic<bool> owner_done{false};

  auto thief = [&] {
    while (true) {
      // The flag is read before the steal, so an empty result counts as final only if the owner
      // had already finished by then. An empty deque seen earlier is no reason to stop, since more
      // pushes may follow. A result that is neither taken nor empty just goes round again.
      const bool done = owner_done.load();
      int* item = nullptr;
      auto result = deque.steal(&item);
      if (result == pool_detail::WorkDeque<int>::StealResult::taken) {
        taken[*item].fetch_add(1);
      } else if (result == pool_detail::WorkDeque<int>::StealResult::empty &&
                 done) {
        return;
      }
    }
  };
  std::thread a(thief);
  std::thread b(thief);
  for (int i = 0; i < kItems; ++i) {
    items[i] = i;
    deque.push(&items[i]);
    // Mixes owner pops with pushes while the thieves are active. The pop may return null, because
    // the thieves can have emptied the deque since the push.
    if (i % 3 == 0) {
      if (int* item = deque.pop()) taken[*item].fetch_add(1);
    }
  }
  while (int* item = deque.pop()) taken[*item].fetch_add(1);
  // Set only after the owner has drained the deque, which lets the thieves leave. The counts are
  // read after both joins: 0 would mean a lost item, 2 an item handed out twice.
  owner_done.store(true);
  a.join();
  b.join();
  for (int i = 0; i < kItems; ++i) {
    ASSERT_EQ(taken[i].load(), 1) << "item " << i;
  }
}

// ---------------------------------------------------------- fork_join ----

TEST(WorkerPool, ForkJoinRunsBothHalvesFromOutsideOnWorkers) {
  for (unsigned n : kPoolSizes) {
    WorkerPool pool(n);
    EXPECT_EQ(pool.thread_count(), n);
    EXPECT_EQ(WorkerPool::current_worker(), -1);
    // -1 already stands for a thread outside the pool, so a remaining -2 shows that the half never
    // ran.
    int first_worker = -2;
    int second_worker = -2;
    std::thread::id first_thread, second_thread;
    pool.fork_join(
        [&] {
          first_worker = WorkerPool::current_worker();
          first_thread = std::this_thread::get_id();
        },
        [&] {
          second_worker = WorkerPool::current_worker();
          second_thread = std::this_thread::get_id();
        });
    EXPECT_GE(first_worker, 0) << n;
    EXPECT_LT(first_worker, static_cast<int>(n)) << n;
    EXPECT_GE(second_worker, 0) << n;
    EXPECT_LT(second_worker, static_cast<int>(n)) << n;
    // The outside caller runs no task.
    EXPECT_NE(first_thread, std::this_thread::get_id());
    EXPECT_NE(second_thread, std::this_thread::get_id());
  }
}

TEST(WorkerPool, NestedRecursiveSumMatchesClosedForm) {
  for (unsigned n : kPoolSizes) {
    WorkerPool pool(n);
    // Sizes 1 and 2 are within the grain and are summed on the calling thread without a fork_join;
    // the two larger ones reach the pool.
    for (std::uint64_t size : {std::uint64_t{1}, std::uint64_t{2},
                               std::uint64_t{1000}, std::uint64_t{200000}}) {
      // Grain 8 on 200000 elements makes about 25000 nested fork_joins.
      EXPECT_EQ(range_sum(pool, 0, size, 8), closed_form(size))
          << "threads " << n << " size " << size;
    }
  }
}

TEST(WorkerPool, EveryLeafRunsOnAWorkerOfThePool) {
  for (unsigned n : kPoolSizes) {
    WorkerPool pool(n);
    std::vector<std::atomic<int>> runs(4096);
    std::atomic<int> outside{0};
    // A std::function, so that the lambda can call itself by name. The top range is wider than one
    // leaf, so even the call from this outside thread passes through fork_join before any leaf
    // runs.
    std::function<void(int, int)> visit = [&](int lo, int hi) {
      if (hi - lo == 1) {
        int w = WorkerPool::current_worker();
        if (w < 0 || w >= static_cast<int>(n)) outside.fetch_add(1);
        runs[lo].fetch_add(1);
        return;
      }
      int mid = lo + (hi - lo) / 2;
      pool.fork_join([&] { visit(lo, mid); }, [&] { visit(mid, hi); });
    };
    visit(0, 4096);
    EXPECT_EQ(outside.load(), 0);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
  }
}

TEST(WorkerPool, ManyOutsideCallersAtOnce) {
  WorkerPool pool(3);
  constexpr int kCallers = 6;
  // Each caller writes only its own element and the test reads them after the joins, so plain
  // integers are enough.
  std::vector<std::uint64_t> wrong(kCallers, 0);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < 20; ++round) {
        // Each caller and round gets a different size, so a result that reached the wrong caller
        // would not match. Caller 2 in round 3 sums 5000 + 1954 + 3 = 6957 elements.
        std::uint64_t size = 5000 + static_cast<std::uint64_t>(c * 977 + round);
        if (WorkerPool::current_worker() != -1 ||
            range_sum(pool, 0, size, 16) != closed_form(size)) {
          ++wrong[c];
        }
      }
    });
  }
  for (std::thread& t : callers) t.join();
  for (int c = 0; c < kCallers; ++c) EXPECT_EQ(wrong[c], 0u) << "caller " << c;
}

TEST(WorkerPool, WorkArrivingAfterWorkersWentIdleIsPickedUp) {
  // Lets the workers run out of work and go to sleep between calls; a lost
  // wake-up would hang here.
  WorkerPool pool(5);
  for (int round = 0; round < 30; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(range_sum(pool, 0, 3000, 4), closed_form(3000));
  }
}

// ------------------------------------------------------------ failures ----

struct CustomError {
  // This type has no base class, so it crosses the pool only if any thrown object is carried, not
  // just Failure or the standard exceptions. The vector shows that a member owning memory arrives
  // intact.
  int code;
  std::vector<int> payload;
};

struct FailureCase {
  const char* name;
  bool first_throws;
  bool second_throws;
  const char* expected;  // message that must come out; null: none
};

// In "both" the first half's failure must win whichever half happened to throw earlier in time.
const FailureCase kFailureCases[] = {
    {"neither", false, false, nullptr},
    {"first", true, false, "first"},
    {"second", false, true, "second"},
    {"both", true, true, "first"},
};

// Runs one fork_join in which the throwing sides throw at once and the other
// side is slow; returns the message that came out ("" if none) and whether
// both sides had ended by the time fork_join returned.
struct Outcome {
  std::string message;
  bool both_ended;
};

Outcome run_case(WorkerPool& pool, const FailureCase& c) {
  std::atomic<bool> first_ended{false};
  std::atomic<bool> second_ended{false};
  auto side = [](bool throws, const char* name, std::atomic<bool>& ended) {
    return [throws, name, &ended] {
      if (throws) {
        // Set before the throw, as nothing after it would run.
        ended.store(true);
        throw Failure(name);
      }
      // The yields make it likely that this side is still running when the other throws. A
      // fork_join that returned on the first failure would then be caught with this flag still
      // false.
      for (int i = 0; i < 200; ++i) std::this_thread::yield();
      ended.store(true);
    };
  };
  Outcome outcome{"", false};
  try {
    pool.fork_join(side(c.first_throws, "first", first_ended),
                   side(c.second_throws, "second", second_ended));
  } catch (const Failure& f) {
    outcome.message = f.message();
  }
  outcome.both_ended = first_ended.load() && second_ended.load();
  return outcome;
}

TEST(WorkerPool, FailureRuleFromOutsideAndFromWorkers) {
  for (unsigned n : kPoolSizes) {
    WorkerPool pool(n);
    for (const FailureCase& c : kFailureCases) {
      const std::string expected = c.expected ? c.expected : "";
      for (int round = 0; round < 20; ++round) {
        Outcome outside = run_case(pool, c);
        EXPECT_EQ(outside.message, expected) << c.name << " threads " << n;
        EXPECT_TRUE(outside.both_ended) << c.name << " threads " << n;

        // The same fork_join made on a worker, with an idle partner around to
        // steal the second half.
        Outcome inside{"unset", false};
        // The outer fork_join serves only to get onto a worker. run_case catches the failure in
        // there, so nothing reaches the outer call, and "unset" would remain if the first half
        // never ran.
        pool.fork_join([&] { inside = run_case(pool, c); }, [] {});
        EXPECT_EQ(inside.message, expected) << c.name << " threads " << n;
        EXPECT_TRUE(inside.both_ended) << c.name << " threads " << n;
      }
    }
  }
}

// Leaves of a tree over [0, leaves) throw when listed in `throwing`; all
// leaves still run, and the failure of the leftmost throwing leaf wins.
TEST(WorkerPool, NestedFailuresFromBothHalvesOverManyRounds) {
  struct TreeCase {
    std::vector<int> throwing;
    int expected;  // -1: no failure
  };
  // The tree splits at 1024, so leaves 1023 and 1024 fail in different top halves, while 5 and 700
  // part only at 512. {1999, 3} is listed out of order to show that position in the tree decides.
  // Since each fork_join prefers its first half's failure, the leftmost one wins at the top.
  const TreeCase cases[] = {
      {{}, -1},
      {{0}, 0},
      {{2047}, 2047},
      {{1024}, 1024},
      {{1023, 1024}, 1023},
      {{5, 700, 1500, 2000}, 5},
      {{1999, 3}, 3},
  };
  constexpr int kLeaves = 2048;
  for (unsigned n : kPoolSizes) {
    WorkerPool pool(n);
    for (const TreeCase& c : cases) {
      std::vector<char> throws(kLeaves, 0);
      for (int leaf : c.throwing) throws[leaf] = 1;
      std::atomic<int> ran{0};
      std::function<void(int, int)> visit = [&](int lo, int hi) {
        if (hi - lo == 1) {
          // Counted before the throw, so the total reaches 2048 only if a failure in one half
          // never cancels the other.
          ran.fetch_add(1);
          if (throws[lo]) throw Failure("leaf " + std::to_string(lo));
          return;
        }
        int mid = lo + (hi - lo) / 2;
        pool.fork_join([&] { visit(lo, mid); }, [&] { visit(mid, hi); });
      };
      std::string message = "none";
      try {
        visit(0, kLeaves);  // the top level is an outside call
      } catch (const Failure& f) {
        message = f.message();
      }
      const std::string expected =
          c.expected < 0 ? "none" : "leaf " + std::to_string(c.expected);
      EXPECT_EQ(message, expected) << "threads " << n;
      EXPECT_EQ(ran.load(), kLeaves) << "threads " << n;
    }
    // The pool is still in working order afterwards.
    EXPECT_EQ(range_sum(pool, 0, 10000, 8), closed_form(10000));
  }
}

TEST(WorkerPool, ExceptionsCrossUnchanged) {
  enum class Kind { failure, custom, standard };
  struct TypeCase {
    Kind kind;
    bool in_first;
    bool on_worker;
  };
  // Three kinds, two halves and two calling sides make twelve cases, all on the same pool, which
  // must keep working after each failure.
  std::vector<TypeCase> cases;
  for (Kind kind : {Kind::failure, Kind::custom, Kind::standard}) {
    for (bool in_first : {true, false}) {
      for (bool on_worker : {true, false}) {
        cases.push_back({kind, in_first, on_worker});
      }
    }
  }
  WorkerPool pool(2);
  for (const TypeCase& c : cases) {
    auto thrower = [&c] {
      switch (c.kind) {
        case Kind::failure:
          throw Failure("carried failure");
        case Kind::custom:
          throw CustomError{42, {1, 2, 3}};
        case Kind::standard:
          throw std::out_of_range("carried range");
      }
    };
    auto quiet = [] {};
    auto call = [&] {
      if (c.in_first) {
        pool.fork_join(thrower, quiet);
      } else {
        pool.fork_join(quiet, thrower);
      }
    };
    int matched = 0;
    try {
      if (c.on_worker) {
        // The exception is caught on the worker and carried out by pointer, so the outer fork_join
        // does not transport it and only the inner crossing is tested. If nothing was thrown the
        // pointer stays null and `matched` stays 0.
        std::exception_ptr inner;
        pool.fork_join(
            [&] {
              try {
                call();
              } catch (...) {
                inner = std::current_exception();
              }
            },
            quiet);
        if (inner) std::rethrow_exception(inner);
      } else {
        call();
      }
    } catch (const Failure& f) {
      // The handler's type alone is not enough: the kind must also be the one this case threw,
      // with its contents unchanged.
      matched = c.kind == Kind::failure && f.message() == "carried failure";
    } catch (const CustomError& e) {
      matched = c.kind == Kind::custom && e.code == 42 &&
                e.payload == std::vector<int>{1, 2, 3};
    } catch (const std::out_of_range& e) {
      matched = c.kind == Kind::standard && std::string(e.what()) == "carried range";
    }
    EXPECT_EQ(matched, 1) << "kind " << static_cast<int>(c.kind) << " first "
                          << c.in_first << " worker " << c.on_worker;
  }
}

// A caller that polls a started pair: wait_for says whether both ended and
// rethrows nothing, wait() then continues as fork_join would. Each pair holds
// `first` until released, so the early polls cannot find it ended.
TEST(WorkerPool, StartedForkJoinCanBePolled) {
  for (unsigned n : {1u, 2u}) {
    WorkerPool pool(n);
    for (const FailureCase& c : kFailureCases) {
      std::atomic<bool> released{false};
      std::atomic<int> ended{0};
      auto first = [&] {
        while (!released.load()) std::this_thread::yield();
        ended.fetch_add(1);
        if (c.first_throws) throw Failure("first");
      };
      auto second = [&] {
        ended.fetch_add(1);
        if (c.second_throws) throw Failure("second");
      };
      auto started = pool.start_fork_join(first, second);
      // `first` cannot have ended yet, so these results do not depend on timing. Zero and the most
      // negative duration must simply report false. An ASSERT here would leave the test on failure
      // while `first` still spins on `released`.
      EXPECT_FALSE(started.wait_for(std::chrono::milliseconds(1))) << c.name;
      EXPECT_FALSE(started.wait_for(std::chrono::nanoseconds::zero())) << c.name;
      EXPECT_FALSE(started.wait_for(std::chrono::nanoseconds::min())) << c.name;
      released.store(true);
      // "Forever" must wait, not overflow into a deadline already past.
      EXPECT_TRUE(started.wait_for(std::chrono::nanoseconds::max())) << c.name;
      // Both halves count before they throw, so 2 is expected in the failing cases too.
      EXPECT_EQ(ended.load(), 2) << c.name;
      EXPECT_TRUE(started.wait_for(std::chrono::nanoseconds::zero())) << c.name;
      std::string message;
      try {
        // The polls above reported the end without throwing; the failure comes out only here, by
        // the same first-half rule as fork_join.
        started.wait();
      } catch (const Failure& f) {
        message = f.message();
      }
      EXPECT_EQ(message, c.expected ? c.expected : "") << c.name << " threads " << n;
    }
  }
}

// ------------------------------------------ child processes (global pool) ----

std::string read_text(const std::string& path) {
  // A file that cannot be opened gives an empty string, which then fails the caller's search for
  // expected text.
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs this test binary again, restricted to `test`, with `extra_env` added
// and the child's output (stdout and stderr) sent to `stderr_path`. Returns the wait status.
int run_self(const std::string& test, const std::vector<std::string>& extra_env,
             const std::string& stderr_path) {
  // The extra settings replace inherited ones of the same name, so the child never sees two values
  // for one variable.
  std::vector<std::string> env_strings(extra_env);
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    bool overridden = false;
    for (const std::string& extra : extra_env) {
      // Compares the name together with its "=", so CORVANE_THREADS=7 replaces CORVANE_THREADS=2
      // but not CORVANE_THREADS_X=2. Each extra entry must contain "=": without one, find gives
      // npos, the compared length wraps to 0 and every inherited entry would count as overridden.
      if (entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0) {
        overridden = true;
      }
    }
    if (!overridden) env_strings.push_back(entry);
  }
  // These pointers refer into env_strings, which must not change from here until the spawn. The
  // closing null marks the end of the list.
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // On Linux this path names the running binary, whatever the working directory or the name it was
  // started by.
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test;
  std::vector<char*> argv{exe.data(), filter.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Comes after the open, so that stdout becomes a copy of the already redirected stderr. Both
  // then share one file offset and do not overwrite each other's output.
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(),
                       envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error instead of setting errno. The -1 is not the status of a normal
  // exit, so the WIFEXITED check in the calling test fails.
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool child_mode(const char* mode) {
  const char* value = std::getenv("CORVANE_POOL_TEST_CHILD");
  return value != nullptr && std::string(value) == mode;
}

struct ChildRun {
  int status;          // as waitpid gives it
  std::string output;  // what the child wrote on stdout and stderr
};

// Runs the child test `test` of this binary in mode `mode`, with `extra_env`.
ChildRun run_child(const char* mode, const std::string& test,
                   std::vector<std::string> extra_env) {
  // The mode and the parent's process id keep runs going on at the same time from sharing an
  // output file.
  const std::string path = testing::TempDir() + "corvane_pool_" + mode + "_" +
                           std::to_string(getpid()) + ".txt";
  extra_env.push_back(std::string("CORVANE_POOL_TEST_CHILD=") + mode);
  int status = run_self(test, extra_env, path);
  ChildRun run{status, read_text(path)};
  std::remove(path.c_str());
  return run;
}

// Child side: started by GlobalPoolCreationFailureIsFinal.
TEST(PoolChild, CreationFailure) {
  if (!child_mode("creation")) GTEST_SKIP() << "runs only as a child";
  // A hang ends the child by SIGALRM, which the parent sees as an exit that was not normal.
  alarm(120);
  std::string first_message, second_message, private_message;
  try {
    // The private pool fails first on purpose: the check for "already" below shows that its
    // failure does not count as the process-wide pool's one attempt.
    WorkerPool pool(2);
  } catch (const Failure& f) {
    private_message = f.message();
  }
  try {
    WorkerPool::instance();
  } catch (const Failure& f) {
    first_message = f.message();
  }
  try {
    WorkerPool::instance();
  } catch (const Failure& f) {
    second_message = f.message();
  }
  for (const std::string& m : {private_message, first_message}) {
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(m.rfind(kNotInitialized, 0), 0u) << m;
    EXPECT_NE(m.find(": error "), std::string::npos) << m;
    EXPECT_EQ(m.find("already"), std::string::npos) << m;
  }
  EXPECT_EQ(second_message.rfind(kNotInitialized, 0), 0u) << second_message;
  EXPECT_NE(second_message.find("already been set up"), std::string::npos)
      << second_message;
}

TEST(WorkerPool, GlobalPoolCreationFailureIsFinal) {
  // The setting reaches only the child's environment, where it must make both the private and the
  // process-wide creation fail; pools in this process are unaffected.
  auto [status, child_stderr] = run_child("creation", "PoolChild.CreationFailure",
                                          {"CORVANE_MIN_STACK=1000000000000000000"});
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << child_stderr;
  EXPECT_EQ(WEXITSTATUS(status), 0) << child_stderr;
  // Each failure was reported from the pool's own code.
  EXPECT_NE(child_stderr.find("/src/core/pool/"), std::string::npos)
      << child_stderr;
  EXPECT_NE(child_stderr.find("The global thread pool has not been initialized.: "
                              "cannot"),
            std::string::npos)
      << child_stderr;
}

// Child side: started by GlobalPoolFollowsTheThreadCountSettings.
TEST(PoolChild, ThreadCount) {
  if (!child_mode("count")) GTEST_SKIP() << "runs only as a child";
  alarm(120);
  WorkerPool& pool = WorkerPool::instance();
  EXPECT_EQ(&pool, &WorkerPool::instance());
  EXPECT_EQ(pool.thread_count(), 3u);
  EXPECT_EQ(range_sum(pool, 0, 50000, 8), closed_form(50000));
}

TEST(WorkerPool, GlobalPoolFollowsTheThreadCountSettings) {
  // The two settings disagree so that the child's count tells which one is used: 3 means
  // CORVANE_NUM_THREADS wins and its leading plus sign is accepted.
  auto [status, child_stderr] = run_child(
      "count", "PoolChild.ThreadCount", {"CORVANE_NUM_THREADS=+3", "CORVANE_THREADS=7"});
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << child_stderr;
  EXPECT_EQ(WEXITSTATUS(status), 0) << child_stderr;
}

TEST(WorkerPool, ForkedChildGetsAFreshGlobalPool) {
  if (kThreadSanitizer) {
    GTEST_SKIP() << "fork() with running threads is not supported under "
                    "the thread sanitizer";
  }
  // The parent's pool is put to work before the fork, so its workers exist. fork copies only the
  // calling thread: the child inherits this pool's memory but none of its workers, and has to get
  // another pool.
  WorkerPool& parent_pool = WorkerPool::instance();
  ASSERT_EQ(range_sum(parent_pool, 0, 10000, 8), closed_form(10000));

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(60);  // a hang ends the child with SIGALRM
    // Each check has its own code, as the child reports through its exit status alone; if several
    // fail, the last one is seen.
    int code = 0;
    try {
      WorkerPool& pool = WorkerPool::instance();
      if (&pool == &parent_pool) code = 2;
      if (&WorkerPool::instance() != &pool) code = 3;
      if (range_sum(pool, 0, 20000, 8) != closed_form(20000)) code = 4;
      std::atomic<int> both{0};
      pool.fork_join([&] { both.fetch_add(1); }, [&] { both.fetch_add(1); });
      if (both.load() != 2) code = 5;
    } catch (...) {
      code = 6;
    }
    // _exit skips static destructors and exit handlers, which would otherwise run in the child on
    // state copied from the parent. It also keeps the child from going on with the remaining
    // tests.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent's pool still works after the fork.
  EXPECT_EQ(range_sum(parent_pool, 0, 10000, 8), closed_form(10000));
}

}  // namespace
}  // namespace corvane
