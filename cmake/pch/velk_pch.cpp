// The unit that builds the precompiled header every library of the tree shares (see cmake/velk.cmake).
