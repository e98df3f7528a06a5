/*******************************************************************************
 *	ChildRun.h	Running a test's body in a child process with a deadline
 *******************************************************************************
 *
 * For behaviour that must end promptly (a parser that must not loop, a thread
 * that must notice the end of its line): the body runs in a child process,
 * and a body that never ends fails the test at the deadline instead of holding
 * it until ctest's time-out. The child's exit status is the body's return
 * value (0: passed); it reports its own details on standard error.
 *
 * Call it from the test's thread while the test program has no other thread
 * of its own (each ctest test runs in a process of its own).
 */
#ifndef ChildRun_h
#define ChildRun_h

#include <functional>
#include <string>

/// Runs body in a forked child and waits at most seconds for it. True when the
/// child returned 0 in time; otherwise why says what happened (status, signal,
/// or the deadline, after which the child is killed).
bool	runInChild(const std::function<int()>& body, double seconds, std::string& why);

#endif
