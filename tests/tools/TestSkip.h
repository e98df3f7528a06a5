/*******************************************************************************
 *	TestSkip.h	Skipping a test for want of a tool, except in CI
 *******************************************************************************
 *
 * A test that needs a tool or facility of the machine (python3, a locale,
 * umockdev, /dev/full, a private network namespace, ...) skips with the
 * reason when it is missing. In CI (the environment variable CI is "true")
 * the scripts install every tool, so a missing one is a failure there:
 * KALTRION_SKIP_MISSING(why) skips, or fails when CI is true.
 *
 * The one exception is a private network namespace under TSan: without root
 * a namespace needs a new user namespace, which the kernel gives only to a
 * single-threaded process, and the TSan runtime runs a thread of its own.
 * KALTRION_SKIP_NO_NAMESPACE(why) therefore stays a skip in a TSan build.
 *
 * ctest reports a GTEST_SKIP as a skip; with CI=true, scripts/test.sh fails
 * the stage on any skip but one whose output says "keeps this a skip in CI",
 * as that of KALTRION_SKIP_NO_NAMESPACE under TSan does.
 *
 * Both return from the calling function (as GTEST_SKIP does), so they are
 * used in a test body or a fixture's SetUp.
 */
#ifndef TestSkip_h
#define TestSkip_h

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>

/// The tests run in CI: the environment variable CI is "true".
inline bool testInCi(){
	const char*	ci = getenv("CI");
	return ci && (strcmp(ci, "true") == 0);
}

/// This program was built with ThreadSanitizer.
inline bool testUnderTsan(){
#if defined(__SANITIZE_THREAD__)
	return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
	return true;
#else
	return false;
#endif
#else
	return false;
#endif
}

#define KALTRION_SKIP_MISSING(why) do { \
		const std::string kaltrionWhy_ = (why); \
		if(testInCi()) \
			GTEST_FAIL() << "missing in CI (the CI scripts install every tool): " << kaltrionWhy_; \
		else \
			GTEST_SKIP() << kaltrionWhy_; \
	} while(0)

#define KALTRION_SKIP_NO_NAMESPACE(why) do { \
		const std::string kaltrionWhyNs_ = std::string("no private network namespace: ") + (why); \
		if(testUnderTsan()) \
			GTEST_SKIP() << kaltrionWhyNs_ << " (a TSan build keeps this a skip in CI)"; \
		KALTRION_SKIP_MISSING(kaltrionWhyNs_); \
	} while(0)

#endif
