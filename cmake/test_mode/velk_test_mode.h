#pragma once
// Present on the include path of test programs only (cmake/velk.cmake, velk_tests): common/test_build.h
// asks whether this header can be found, which is what makes a unit a test program's.
