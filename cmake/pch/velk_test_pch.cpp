// The unit that builds the precompiled header every test program of the tree shares (see cmake/velk.cmake).
