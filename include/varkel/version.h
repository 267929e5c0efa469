// The version of the varkel core, the same as that of the Python package
// (setup.py and CMakeLists.txt read it from here).
#ifndef VARKEL_VERSION_H
#define VARKEL_VERSION_H

#define VARKEL_VERSION_MAJOR 0
#define VARKEL_VERSION_MINOR 1
#define VARKEL_VERSION_PATCH 0

#define VARKEL_VERSION_STR_(x) #x
#define VARKEL_VERSION_STR(x) VARKEL_VERSION_STR_(x)
// "MAJOR.MINOR.PATCH"
#define VARKEL_VERSION_STRING                                          \
  VARKEL_VERSION_STR(VARKEL_VERSION_MAJOR) "." VARKEL_VERSION_STR(     \
      VARKEL_VERSION_MINOR) "." VARKEL_VERSION_STR(VARKEL_VERSION_PATCH)

#endif
