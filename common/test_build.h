#pragma once
// Whether this unit is compiled into a test program. Test code reads the settings it tests and names the
// threads it tests, so the compile-time checks of settings' readers and threads' start sites leave it be.
//
// The answer is a property of the build, not of the source: only the test programs' targets have
// cmake/test_mode on their include path (velk_tests in cmake/velk.cmake), and no source file can change the
// include path it is compiled with. A product source that defines a macro or includes that folder's header
// by its path still reads as product code here.

namespace common {

#if __has_include(<velk_test_mode.h>)
constexpr bool TEST_BUILD = true;
#else
constexpr bool TEST_BUILD = false;
#endif

}  // namespace common
